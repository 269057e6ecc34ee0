#include "platform/host/video/HostEarlyKeys.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstring>

namespace {
// Only the main thread starts and ends the watch.
Display* Watcher = nullptr;
}  // namespace

void WatchKeysBeforeTheWindow() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (Watcher || !driver || std::strcmp(driver, "x11") != 0) return;
  // The display SDL opened (DISPLAY): the one whose screen the person sees.
  Watcher = XOpenDisplay(nullptr);
  if (!Watcher) return;
  XSelectInput(Watcher, DefaultRootWindow(Watcher), KeyPressMask);
  XFlush(Watcher);
}

int32_t TakeEscapesBeforeTheWindow() {
  if (!Watcher) return 0;
  // Every key the server sent before the window took the keyboard.
  XSync(Watcher, False);
  int32_t escapes = 0;
  XEvent event;
  while (XCheckTypedEvent(Watcher, KeyPress, &event))
    if (XLookupKeysym(&event.xkey, 0) == XK_Escape) ++escapes;
  XCloseDisplay(Watcher);
  Watcher = nullptr;
  return escapes;
}
