#include "platform/host/video/HostLostDisplay.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
// Nothing named will come, and a server that refuses the player's
// credentials will not change its mind: those end at once.
constexpr auto DisplayWait = std::chrono::milliseconds(2000);
constexpr auto DisplayRetryGap = std::chrono::milliseconds(100);

// Standard error as it was while a TStderrKept keeps it aside; -1 when not.
std::atomic<int> RealStderr{-1};

// Keeps what the calls in its life write on standard error (Xlib writes the
// server's refusal there at every try, libwayland its complaints), in a
// file of its own, until Text.
class TStderrKept {
 public:
  TStderrKept() {
    std::fflush(stderr);
    File = memfd_create("ostrel-stderr", MFD_CLOEXEC);
    if (File < 0) return;
    Saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (Saved >= 0 && dup2(File, STDERR_FILENO) < 0) {
      close(Saved);
      Saved = -1;
    }
    RealStderr = Saved;
  }
  TStderrKept(const TStderrKept&) = delete;
  TStderrKept& operator=(const TStderrKept&) = delete;
  ~TStderrKept() { Text(); }

  // Standard error as it was; what was written meanwhile.
  std::string Text() {
    std::string text;
    if (Saved >= 0) {
      std::fflush(stderr);
      RealStderr = -1;
      dup2(Saved, STDERR_FILENO);
      close(Saved);
      Saved = -1;
      char buffer[4096];
      for (off_t at = 0;;) {
        ssize_t n = pread(File, buffer, sizeof buffer, at);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        at += n;
      }
    }
    if (File >= 0) close(File);
    File = -1;
    return text;
  }

 private:
  int File = -1, Saved = -1;
};

// One start of SDL's video: whether it started, and its lines on standard
// error.
struct TVideoTry {
  bool Started = false;
  std::vector<std::string> Lines;
};

TVideoTry TryVideo() {
  TStderrKept kept;
  TVideoTry attempt;
  attempt.Started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  const std::string text = kept.Text();
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) attempt.Lines.push_back(line);
    start = end + 1;
  }
  return attempt;
}

// The X server's answer when it refuses the player's credentials (no
// cookie, a wrong one, a host not let in); empty for any other.
std::string CredentialsRefused(const TVideoTry& attempt) {
  for (const std::string& line : attempt.Lines)
    for (const char* answer : {"Authorization required", "No protocol specified", "Invalid MIT-MAGIC-COOKIE"})
      if (line.find(answer) != std::string::npos) return line;
  return "";
}

// The try's lines on standard error, each only the first time it comes.
void PassOn(const TVideoTry& attempt, std::vector<std::string>& said) {
  for (const std::string& line : attempt.Lines)
    if (std::find(said.begin(), said.end(), line) == said.end()) {
      std::fprintf(stderr, "%s\n", line.c_str());
      said.push_back(line);
    }
  std::fflush(stderr);
}

// Says the connection to the X server named is lost and ends the process;
// the first of the threads to come here does, the others wait for that end.
[[noreturn]] void EndForLostDisplay(const char* name) {
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set())
    for (;;) pause();
  std::string line = std::string("Display: the connection to the X server ") + (name ? name : "") +
                     " is lost; the player ends (exit code " + std::to_string(LostDisplayExitCode) + ")";
  // Lost while SDL's video starts: its standard error was kept aside.
  if (const int real = RealStderr.load(); real >= 0) {
    std::fflush(stderr);
    dup2(real, STDERR_FILENO);
  }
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

// Xlib calls this once a connection is lost; it must not return. Each
// connection of the process (SDL's, the GL driver's, the early key watch)
// reports the loss, on its own thread.
int EndOnLostDisplay(Display* display) { EndForLostDisplay(display ? XDisplayString(display) : nullptr); }

// Not every loss reaches Xlib's handler. The GL driver talks to the server
// through XCB, and Mesa's GLX reads the replies it never got and faults
// (the server killed while the player makes its context, at start or as
// its window is made); a request written to the closed connection raises
// SIGPIPE, which ends the process at once. Either, while the X server of
// the display is gone, is that loss, said as such; any other goes where it
// went before (the sanitizers' report, a core, the end a broken pipe
// brings).
std::string WatchedName;
sockaddr_un ServerSocket{};
bool ServerSocketKnown = false;
constexpr int EndingSignals[] = {SIGSEGV, SIGBUS, SIGPIPE};
struct sigaction EndingSignalsBefore[std::size(EndingSignals)];

// The local socket of the server a display name such as ":0", ":1.0" or
// "unix:2" names; a server on another host is not known.
void NoteServerSocket(const std::string& name) {
  size_t colon = name.rfind(':');
  if (colon == std::string::npos || (colon != 0 && name.compare(0, colon, "unix") != 0)) return;
  std::string number = name.substr(colon + 1, name.find('.', colon) - colon - 1);
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return std::isdigit(uint8_t(c)); }))
    return;
  const std::string path = "/tmp/.X11-unix/X" + number;
  ServerSocket.sun_family = AF_UNIX;
  std::memcpy(ServerSocket.sun_path, path.c_str(), path.size() + 1);
  ServerSocketKnown = true;
}

// Whether the server takes no connection at its socket, named or abstract
// (the server makes both; a killed one leaves the named file behind). Only
// async-signal-safe calls: it is asked in a signal's handler.
bool ServerGone() {
  if (!ServerSocketKnown) return false;
  const size_t length = std::strlen(ServerSocket.sun_path);
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), ServerSocket.sun_path, length);
    const socklen_t size = socklen_t(offsetof(sockaddr_un, sun_path) + length + (abstract ? 1 : 0));
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    const bool answered = connect(probe, reinterpret_cast<const sockaddr*>(&address), size) == 0;
    close(probe);
    if (answered) return false;
  }
  return true;
}

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  if (ServerGone()) EndForLostDisplay(WatchedName.c_str());
  size_t i = 0;
  while (EndingSignals[i] != signal) ++i;
  const struct sigaction& before = EndingSignalsBefore[i];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
    return;
  }
  // The default again: delivered on return (or met again by the fault), it
  // ends the process as it would have.
  sigaction(signal, &before, nullptr);
  raise(signal);
}

void WatchEndingSignals(const std::string& name) {
  // Once: a second time would take this handler for the one before.
  static bool watching = false;
  if (std::exchange(watching, true)) return;
  WatchedName = name;
  NoteServerSocket(name);
  struct sigaction action {};
  action.sa_sigaction = &OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(EndingSignals); ++i)
    sigaction(EndingSignals[i], &action, &EndingSignalsBefore[i]);
}
}  // namespace

// The handler before ours: SDL's, which hands on to Xlib's (that one
// prints the error and ends the program).
XErrorHandler OtherErrors = nullptr;

// A request about the input focus or the stacking order may meet a window
// the window manager has not shown yet (a frame it maps later: BadMatch) or
// one already gone (BadWindow). Window managers differ there, and nothing
// is lost: the error is noted once in the log and the player goes on. So
// does an event sent to a window gone: SDL wakes its wait for events from
// another thread by one sent, on a connection of its own, to a window the
// main thread may destroy meanwhile (a box just answered), and only that
// wake-up is lost. So does SDL's question of where a window gone stands
// (it asks as windows are framed and moved; the answer goes unused once the
// window is gone). Any other error goes where it went before.
int PassFocusAndStackingErrors(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow &&
      (error->request_code == X_SendEvent || error->request_code == X_TranslateCoords)) {
    static std::atomic_flag noted = ATOMIC_FLAG_INIT;
    if (!noted.test_and_set())
      if (TLog* log = GetLog())
        log->Write(error->request_code == X_SendEvent
                       ? u"Display: an event was sent to a window already gone (BadWindow); the player goes on"
                       : u"Display: a window's place was asked after it had gone (BadWindow); the player goes on");
    return 0;
  }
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
    WatchEndingSignals(Variable("DISPLAY"));
  }
}

bool StartVideo() {
  std::string asked = Variable("SDL_VIDEODRIVER"), x = Variable("DISPLAY"), wayland = Variable("WAYLAND_DISPLAY");
  // SDL falls back to its offscreen driver when x11 and wayland fail: the
  // show would play unseen, with its music, and never end. Only the drivers
  // of the displays named are tried: a driver's own default (wayland-0) is
  // no display anybody named.
  if (asked.empty())
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x.empty() && wayland.empty() ? "offscreen"
                                      : wayland.empty()             ? "x11"
                                      : x.empty()                   ? "wayland"
                                                                    : "x11,wayland");
  const bool named = asked == "x11"       ? !x.empty()
                     : asked == "wayland" ? !wayland.empty()
                                          : !x.empty() || !wayland.empty();
  // A connection lost while SDL's video starts (the server killed then)
  // ends the player as one lost later does: Xlib's own handler ended it
  // with 1, its words kept aside with standard error, its lock file left.
  XSetIOErrorHandler(&EndOnLostDisplay);
  std::vector<std::string> said;
  TVideoTry attempt = TryVideo();
  std::string refused = attempt.Started ? "" : CredentialsRefused(attempt);
  if (refused.empty()) PassOn(attempt, said);
  if (attempt.Started) return true;
  if (asked == "offscreen" || asked == "dummy" || (asked.empty() && !named)) return false;
  const auto giveUp = std::chrono::steady_clock::now() + DisplayWait;
  while (named && refused.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(DisplayRetryGap);
    attempt = TryVideo();
    refused = attempt.Started ? "" : CredentialsRefused(attempt);
    if (refused.empty()) PassOn(attempt, said);
    if (attempt.Started) return true;
  }
  if (!asked.empty() && !named)
    Unreachable = "the video driver \"" + asked + "\" (SDL_VIDEODRIVER) cannot start: no display is named (" +
                  (asked == "wayland" ? "WAYLAND_DISPLAY" : asked == "x11" ? "DISPLAY" : "DISPLAY, WAYLAND_DISPLAY") + ")";
  else if (!asked.empty())
    Unreachable = "the video driver \"" + asked + "\" (SDL_VIDEODRIVER) cannot start" +
                  (x.empty() ? "" : " on the X display \"" + x + "\" (DISPLAY)");
  else if (wayland.empty())
    Unreachable = "the X display \"" + x + "\" (DISPLAY) cannot be opened";
  else if (x.empty())
    Unreachable = "the Wayland display \"" + wayland + "\" (WAYLAND_DISPLAY) cannot be opened";
  else
    Unreachable = "neither the X display \"" + x + "\" (DISPLAY) nor the Wayland display \"" + wayland +
                  "\" (WAYLAND_DISPLAY) can be opened";
  if (!refused.empty()) Unreachable += ": its server refuses the player's credentials (" + refused + ")";
  // Off screen, the program still writes its log and its messages.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

const std::string& UnreachableDisplay() { return Unreachable; }
