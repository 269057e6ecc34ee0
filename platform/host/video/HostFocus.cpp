#include "platform/host/video/HostFocus.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <vector>

bool XWindowOf(SDL_Window* window, Display*& display, Window& xwindow) {
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return true;
}

namespace {

// Sets the input field of the window's WM_HINTS, keeping the rest.
void SetInputHint(Display* display, Window xwindow, bool input) {
  XWMHints* hints = XGetWMHints(display, xwindow);
  if (!hints) hints = XAllocWMHints();
  if (!hints) return;
  hints->flags |= InputHint;
  hints->input = input ? True : False;
  XSetWMHints(display, xwindow, hints);
  XFree(hints);
}

}  // namespace

bool FocusWhenShown(SDL_Window* window) {
  if (!window) return false;
  Display* display = nullptr;
  Window xwindow = None;
  if (XWindowOf(window, display, xwindow)) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xwindow, &attributes) || attributes.map_state != IsViewable) return false;
  }
  return SDL_SetWindowInputFocus(window) == 0;
}

bool ShowWithoutFocus(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = None;
  if (!XWindowOf(window, display, xwindow)) return false;
  const long zero = 0;
  XChangeProperty(display, xwindow, XInternAtom(display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&zero), 1);
  SetInputHint(display, xwindow, false);
  XMapRaised(display, xwindow);
  // As SDL's own show, it returns once the window is mapped (a window
  // manager maps it a moment later, within a bound here), and SDL takes the
  // map in: the window then counts as shown for SDL's hide.
  for (int waited = 0; waited < 2000; waited += 5) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xwindow, &attributes) && attributes.map_state != IsUnmapped) break;
    SDL_Delay(5);
  }
  SDL_PumpEvents();
  return true;
}

void AllowFocus(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = None;
  if (XWindowOf(window, display, xwindow)) SetInputHint(display, xwindow, true);
}

bool IsShownByDisplay(SDL_Window* window) {
  Display* display = nullptr;
  Window xwindow = None;
  XWindowAttributes attributes;
  return !XWindowOf(window, display, xwindow) ||
         (XGetWindowAttributes(display, xwindow, &attributes) && attributes.map_state == IsViewable);
}

bool KeyboardInWindows(std::span<SDL_Window* const> windows) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && std::strcmp(driver, "wayland") == 0) {
    SDL_Window* focused = SDL_GetKeyboardFocus();
    return focused && std::find(windows.begin(), windows.end(), focused) != windows.end();
  }
  Display* display = nullptr;
  std::vector<Window> ours;
  for (SDL_Window* window : windows) {
    Window xwindow = None;
    if (XWindowOf(window, display, xwindow)) ours.push_back(xwindow);
  }
  if (!display) return true;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  if (focus == PointerRoot) {
    // The keys go to the top-level window under the pointer: without a
    // window manager that is the program's window itself.
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask);
    focus = child;
  }
  return focus != None && std::find(ours.begin(), ours.end(), focus) != ours.end();
}

namespace {

// Only the display events that tell something reach the queue: each one
// queued wakes the program's wait for events, and a frame's swap alone
// brings several.
int KeepWindowNews(void*, SDL_Event* event) {
  unsigned long xwindow = 0;
  return event->type != SDL_SYSWMEVENT ||
         (event->syswm.msg && WindowNewsOf(*event->syswm.msg, xwindow) != TWindowNews::Nothing);
}

}  // namespace

bool WatchDisplayEvents() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::strcmp(driver, "x11") != 0) return false;
  SDL_SetEventFilter(&KeepWindowNews, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

TWindowNews WindowNewsOf(const SDL_SysWMmsg& message, unsigned long& xwindow) {
  if (message.subsystem != SDL_SYSWM_X11) return TWindowNews::Nothing;
  const XEvent& event = message.msg.x11.event;
  switch (event.type) {
    case FocusIn:
    case FocusOut: {
      const XFocusChangeEvent& focus = event.xfocus;
      // A grab's start and end leave the focus where it was.
      if (focus.mode != NotifyNormal && focus.mode != NotifyWhileGrabbed) return TWindowNews::Nothing;
      xwindow = focus.window;
      if (event.type == FocusIn)
        return focus.detail == NotifyInferior || focus.detail == NotifyPointer || focus.detail == NotifyPointerRoot ||
                       focus.detail == NotifyDetailNone
                   ? TWindowNews::Nothing
                   : TWindowNews::KeyboardIn;
      // Only to another top-level window: one that went back to its parent
      // (the window unmapped) gives the keys to nobody else.
      return focus.detail == NotifyNonlinear || focus.detail == NotifyNonlinearVirtual ? TWindowNews::KeyboardOut
                                                                                          : TWindowNews::Nothing;
    }
    case ClientMessage: {
      const XClientMessageEvent& client = event.xclient;
      if (client.format != 32 || client.message_type != XInternAtom(client.display, "WM_PROTOCOLS", False) ||
          static_cast<Atom>(client.data.l[0]) != XInternAtom(client.display, "WM_TAKE_FOCUS", False))
        return TWindowNews::Nothing;
      xwindow = client.window;
      return TWindowNews::FocusOffered;
    }
    case UnmapNotify: xwindow = event.xunmap.window; return TWindowNews::Unmapped;
    default: return TWindowNews::Nothing;
  }
}

bool IsXWindow(SDL_Window* window, unsigned long xwindow) {
  Display* display = nullptr;
  Window own = None;
  return XWindowOf(window, display, own) && own == xwindow;
}

std::vector<unsigned long> ManagedWindows(SDL_Window* window) {
  std::vector<unsigned long> managed;
  Display* display = nullptr;
  Window own = None;
  if (!XWindowOf(window, display, own)) return managed;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False), 0,
                         1 << 16, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && type == XA_WINDOW && format == 32) {
    // Format 32 comes as longs.
    const auto* windows = reinterpret_cast<const unsigned long*>(data);
    managed.assign(windows, windows + count);
  }
  if (data) XFree(data);
  return managed;
}
