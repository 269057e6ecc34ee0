#include "platform/host/video/HostPointer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/win/winWindowSystem.h"

namespace {

struct TServerPointer {
  int RootX = 0, RootY = 0, WindowX = 0, WindowY = 0;
  unsigned int Mask = 0;
  bool SameScreen = false;
};

// Asks the X server where the pointer is; false when the window is not an
// X11 one.
bool AskServer(SDL_Window* window, TServerPointer& pointer) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Window root = 0, child = 0;
  pointer.SameScreen = XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &pointer.RootX,
                                     &pointer.RootY, &pointer.WindowX, &pointer.WindowY, &pointer.Mask);
  return true;
}

}  // namespace

bool QueryServerPointer(SDL_Window* window, TPoint& screen, TPoint& origin) {
  TServerPointer pointer;
  // False when the pointer is on another screen than the window.
  if (!AskServer(window, pointer) || !pointer.SameScreen) return false;
  screen = {pointer.RootX, pointer.RootY};
  origin = {pointer.RootX - pointer.WindowX, pointer.RootY - pointer.WindowY};
  return true;
}

bool QueryServerButtons(SDL_Window* window, uint32_t& buttons) {
  TServerPointer pointer;
  // The buttons come also when the pointer is on another screen.
  if (!AskServer(window, pointer)) return false;
  buttons = ((pointer.Mask & Button1Mask) ? MK_LBUTTON : 0) | ((pointer.Mask & Button3Mask) ? MK_RBUTTON : 0) |
            ((pointer.Mask & Button2Mask) ? MK_MBUTTON : 0);
  return true;
}
