#include "platform/host/video/HostFocus.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

bool FocusWhenShown(SDL_Window* window) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) ||
        attributes.map_state != IsViewable)
      return false;
  }
  return SDL_SetWindowInputFocus(window) == 0;
}
