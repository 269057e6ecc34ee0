#include "platform/host/video/HostLostDisplay.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/sxInstanceMutex.h"
#include "core/sxLog.h"

namespace {
// Xlib calls this once a connection is lost; it must not return.
int EndOnLostDisplay(Display* display) {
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

void WatchForLostDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // SDL loads the same libX11 the program links, so the handler is the one
  // its connection reports to.
  if (driver && std::strcmp(driver, "x11") == 0) XSetIOErrorHandler(&EndOnLostDisplay);
}
