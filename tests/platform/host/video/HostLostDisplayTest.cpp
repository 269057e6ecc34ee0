// A player whose X server goes away while the GL driver talks to it.
#include "platform/host/video/HostLostDisplay.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/XServer.h"

namespace {
// SDL's video on the X server of display, watched as the player watches it
// (the test program's own video, off screen, given up first).
void WatchVideoOn(const std::string& display) {
  while (SDL_WasInit(SDL_INIT_VIDEO)) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  setenv("DISPLAY", display.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  if (!StartVideo() || std::string(SDL_GetCurrentVideoDriver()) != "x11") std::_Exit(20);
  WatchForLostDisplay();
}
}  // namespace

// The GL driver reads the replies of a connection lost under it through
// XCB, which tells Xlib nothing, and faults (Mesa, the server killed while
// the player made its context), and a request written to the closed
// connection raises SIGPIPE: either ends the player as a lost display does,
// with its code and line (it died of the signal, its lock file left
// behind: a fault 5 of 24 times the server was killed in the player's first
// second and a half on two busy cores, and once in 50 runs of the player's
// lost-display test). The same signals with the server still there are no
// lost display.
TEST(HostLostDisplayDeathTest, AFaultOrBrokenPipeOnceTheXServerWentEndsThePlayerAsALostDisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the process has threads
  // Each statement runs in a process of its own, started anew: the server
  // it uses is its own, and ends once that process has gone.
  TXServerOptions once;
  once.UntilLastClient = true;
  TXServer server = StartXServer(once);
  if (server.Pid < 0) GTEST_SKIP() << "needs Xvfb";
  for (const int signal : {SIGSEGV, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signal));
    EXPECT_EXIT(
        {
          WatchVideoOn(server.Display);
          kill(server.Pid, SIGKILL);
          waitpid(server.Pid, nullptr, 0);
          raise(signal);
          std::_Exit(21);
        },
        testing::ExitedWithCode(LostDisplayExitCode),
        "Display: the connection to the X server :[0-9]+ is lost; the player ends \\(exit code 3\\)");
    EXPECT_EXIT(
        {
          WatchVideoOn(server.Display);
          raise(signal);
          std::_Exit(21);
        },
        [signal](int status) {
          // Killed by the signal, or ended by the sanitizers' report of the fault.
          return (WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                 (signal == SIGSEGV && WIFEXITED(status) && WEXITSTATUS(status) == 1);
        },
        "");
  }
  kill(server.Pid, SIGKILL);
  waitpid(server.Pid, nullptr, 0);
}
