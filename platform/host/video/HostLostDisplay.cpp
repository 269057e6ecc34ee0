#include "platform/host/video/HostLostDisplay.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/sxInstanceMutex.h"
#include "core/sxLog.h"

namespace {
std::string Unreachable;

// The variable's value; empty when unset.
std::string Variable(const char* name) {
  const char* value = SDL_getenv(name);
  return value ? value : "";
}

// A display named that does not answer may be there in a moment: a kiosk's
// X server still starting at boot, or one that refuses a client for a while
// (a server at its client limit). It is tried again for this long before the
// player gives up on it; a display that is truly absent costs that much.
constexpr auto DisplayWait = std::chrono::milliseconds(2000);
constexpr auto DisplayRetryGap = std::chrono::milliseconds(100);

bool StartVideoWithinTheWait() {
  const auto giveUp = std::chrono::steady_clock::now() + DisplayWait;
  while (std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(DisplayRetryGap);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  }
  return false;
}

// Xlib calls this once a connection is lost; it must not return.
int EndOnLostDisplay(Display* display) {
  // Each connection of the process (SDL's, the GL driver's, the early key
  // watch) reports the loss, on its own thread: one says it and ends the
  // process, the others wait for that end.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  const char* name = display ? XDisplayString(display) : nullptr;
  std::string line = std::string("Display: the connection to the X server ") + (name ? name : "") +
                     " is lost; the player ends (exit code " + std::to_string(LostDisplayExitCode) + ")";
  TLog* log = GetLog();
  // Once on standard error: a log that writes there ("-log") says it.
  if (!dynamic_cast<TStdLog*>(log)) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  try {
    if (log) log->Write(StdUtf8ToUnicode(line));
  } catch (...) {
    // The line is on standard error already, or the log is standard error.
  }
  // The process ends here, not through its usual end: its lock file goes.
  CloseInstanceMutex();
  _exit(LostDisplayExitCode);
}
}  // namespace

// The handler before ours: SDL's, which hands on to Xlib's (that one
// prints the error and ends the program).
XErrorHandler OtherErrors = nullptr;

// A request about the input focus or the stacking order may meet a window
// the window manager has not shown yet (a frame it maps later: BadMatch) or
// one already gone (BadWindow). Window managers differ there, and nothing
// is lost: the error is noted once in the log and the player goes on. Any
// other error goes where it went before.
int PassFocusAndStackingErrors(Display* display, XErrorEvent* error) {
  const bool focusOrStacking = error->request_code == X_SetInputFocus || error->request_code == X_ConfigureWindow ||
                               error->request_code == X_CirculateWindow;
  if (!focusOrStacking || (error->error_code != BadMatch && error->error_code != BadWindow))
    return OtherErrors ? OtherErrors(display, error) : 0;
  static std::atomic_flag noted = ATOMIC_FLAG_INIT;
  if (!noted.test_and_set())
    if (TLog* log = GetLog())
      log->Write(StdUtf8ToUnicode(std::string("Display: the X server refused a request about ") +
                                  (error->request_code == X_SetInputFocus ? "the input focus" : "the stacking order") +
                                  (error->error_code == BadMatch ? " (BadMatch: a window not shown yet)"
                                                                 : " (BadWindow: a window gone)") +
                                  "; the player goes on"));
  return 0;
}

void WatchForLostDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL loads the same libX11 the program links, so the handlers are the
  // ones its connection reports to. SDL's own handler is in place by now;
  // the ones it sets for a moment (making a GL context) put ours back.
  if (driver && std::strcmp(driver, "x11") == 0) {
    XSetIOErrorHandler(&EndOnLostDisplay);
    OtherErrors = XSetErrorHandler(&PassFocusAndStackingErrors);
  }
}

bool StartVideo() {
  std::string asked = Variable("SDL_VIDEODRIVER"), x = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
  // SDL falls back to its offscreen driver when x11 and wayland fail: the
  // show would play unseen, with its music, and never end.
  if (asked.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, x.empty() && wayland.empty() ? "offscreen" : "x11,wayland");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
  if (asked == "offscreen" || asked == "dummy" || (asked.empty() && x.empty() && wayland.empty())) return false;
  if (StartVideoWithinTheWait()) return true;
  if (!asked.empty())
    Unreachable = "the video driver \"" + asked + "\" (SDL_VIDEODRIVER) cannot start" +
                  (x.empty() ? "" : " on the X display \"" + x + "\" (DISPLAY)");
  else if (wayland.empty())
    Unreachable = "the X display \"" + x + "\" (DISPLAY) cannot be opened";
  else if (x.empty())
    Unreachable = "the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY) cannot be opened";
  else
    Unreachable = "neither the X display \"" + x + "\" (DISPLAY) nor the Wayland display \"" + wayland +
                  "\" (WAYLAND_DISPLAY) can be opened";
  // Off screen, the program still writes its log and its messages.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

const std::string& UnreachableDisplay() { return Unreachable; }
