#include "platform/host/video/HostPointer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/win/winWindowSystem.h"

bool QueryServerPointer(SDL_Window* window, TPoint& screen, TPoint& origin) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int buttons = 0;
  // False when the pointer is on another screen than the window.
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &windowX, &windowY,
                     &buttons))
    return false;
  screen = {rootX, rootY};
  origin = {rootX - windowX, rootY - windowY};
  return true;
}

bool QueryServerButtons(SDL_Window* window, uint32_t& buttons) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
  unsigned int mask = 0;
  // The buttons come also when the pointer is on another screen.
  XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  buttons = ((mask & Button1Mask) ? MK_LBUTTON : 0) | ((mask & Button3Mask) ? MK_RBUTTON : 0) |
            ((mask & Button2Mask) ? MK_MBUTTON : 0);
  return true;
}
