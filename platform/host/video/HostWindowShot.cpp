/*
 * Reads what a top-level window shows and asks the X server about its focus, mapping and stacking.
 * Under SDL's x11 subsystem, pixels are grabbed from the root window through a second X
 * connection. Otherwise they come from the SDL window surface, converted pixel by pixel to
 * 0x00RRGGBB. The X queries go through the window's own connection and answer false when the
 * window has no X window. Nothing is kept between calls: the extra connection, images and child
 * lists are freed before returning.
 */
#include "platform/host/video/HostWindowShot.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

#include "platform/host/video/HostFocus.h"
#include "platform/host/video/HostWindowSystem.h"

namespace {
// The screen where the window lies, through a connection of its own once
// the window's connection has sent everything drawn (the swap's picture).
bool FromXServer(SDL_Window* native, Display* windowDisplay, std::vector<uint32_t>& pixels, TPoint& size) {
  // Waits until the window's connection has had every queued request processed, so its drawing
  // lands before the grab on the other connection.
  XSync(windowDisplay, False);
  Display* display = XOpenDisplay(DisplayString(windowDisplay));
  if (!display) return false;
  int x = 0, y = 0;
  SDL_GetWindowPosition(native, &x, &y);
  SDL_GetWindowSize(native, &size.X, &size.Y);
  // The part on the screen: a grab past the root's edge fails.
  int right = std::min(x + size.X, DisplayWidth(display, DefaultScreen(display)));
  int bottom = std::min(y + size.Y, DisplayHeight(display, DefaultScreen(display)));
  XImage* shot = nullptr;
  if (x >= 0 && y >= 0 && right > x && bottom > y)
    shot = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(right - x), unsigned(bottom - y), AllPlanes,
                     ZPixmap);
  if (shot) {
    // Zero-filled at full window size, so columns and rows off the screen read as black.
    pixels.assign(size_t(size.X) * size_t(size.Y), 0);
    for (int row = 0; row < bottom - y; ++row)
      for (int column = 0; column < right - x; ++column)
        pixels[size_t(row) * size_t(size.X) + size_t(column)] = uint32_t(XGetPixel(shot, column, row) & 0xFFFFFF);
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  return shot != nullptr;
}

bool FromFramebuffer(SDL_Window* native, std::vector<uint32_t>& pixels, TPoint& size) {
  // OpenGL windows are not read from a window surface here.
  if (SDL_GetWindowFlags(native) & SDL_WINDOW_OPENGL) return false;
  SDL_Surface* surface = SDL_GetWindowSurface(native);
  if (!surface) return false;
  size = {surface->w, surface->h};
  // resize suffices because the loop writes every element.
  pixels.resize(size_t(size.X) * size_t(size.Y));
  for (int row = 0; row < size.Y; ++row)
    for (int column = 0; column < size.X; ++column) {
      uint32_t value = 0;
      // The byte offset is row times pitch plus column times bytes per pixel; pitch may exceed the
      // width in bytes.
      std::memcpy(&value,
                  static_cast<const uint8_t*>(surface->pixels) + size_t(row) * size_t(surface->pitch) +
                      size_t(column) * surface->format->BytesPerPixel,
                  surface->format->BytesPerPixel);
      uint8_t r = 0, g = 0, b = 0;
      // SDL_GetRGB decodes the surface's format into 8-bit channels, which are packed as
      // 0x00RRGGBB.
      SDL_GetRGB(value, surface->format, &r, &g, &b);
      pixels[size_t(row) * size_t(size.X) + size_t(column)] = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    }
  return true;
}
}  // namespace

bool ReadShownWindowPixels(HWND window, std::vector<uint32_t>& pixels, TPoint& size) {
  // Fails with no window system or no SDL window, as for child windows or unknown handles.
  SDL_Window* native = HostWindowSystem() ? HostWindowSystem()->NativeWindow(window) : nullptr;
  if (!native) return false;
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo requires the version field to be filled first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(native, &info) && info.subsystem == SDL_SYSWM_X11)
    return FromXServer(native, info.info.x11.display, pixels, size);
  return FromFramebuffer(native, pixels, size);
}

bool HasXInputFocus(HWND window) {
  SDL_Window* native = HostWindowSystem() ? HostWindowSystem()->NativeWindow(window) : nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!native || !SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(info.info.x11.display, &focus, &revert);
  // True only when the focus is exactly the SDL window's X window.
  return focus == info.info.x11.window;
}

namespace {
// The window's X window and connection; false off x11.
bool XWindowOfHandle(HWND window, Display*& display, Window& xwindow) {
  return HostWindowSystem() && XWindowOf(HostWindowSystem()->NativeWindow(window), display, xwindow);
}

// The child of the root that holds xwindow (itself without a window
// manager); None when it cannot be told.
Window TopLevelOf(Display* display, Window xwindow) {
  // Climbs one parent per XQueryTree round trip until the parent is the root.
  for (;;) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, xwindow, &root, &parent, &children, &count)) return None;
    if (children) XFree(children);
    if (parent == root || parent == None) return xwindow;
    xwindow = parent;
  }
}
}  // namespace

bool IsXViewable(HWND window) {
  Display* display = nullptr;
  Window xwindow = None;
  XWindowAttributes attributes;
  return XWindowOfHandle(window, display, xwindow) && XGetWindowAttributes(display, xwindow, &attributes) &&
         attributes.map_state == IsViewable;
}

bool IsShownAbove(HWND upper, HWND lower) {
  Display* display = nullptr;
  Window upperWindow = None, lowerWindow = None;
  if (!XWindowOfHandle(upper, display, upperWindow) || !XWindowOfHandle(lower, display, lowerWindow)) return false;
  XWindowAttributes attributes;
  for (Window each : {upperWindow, lowerWindow})
    if (!XGetWindowAttributes(display, each, &attributes) || attributes.map_state != IsViewable) return false;
  // The root's children are what its stacking order covers, so the top-levels holding the windows
  // are compared.
  upperWindow = TopLevelOf(display, upperWindow);
  lowerWindow = TopLevelOf(display, lowerWindow);
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return false;
  // Bottom first.
  int upperAt = -1, lowerAt = -1;
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == upperWindow) upperAt = int(i);
    if (children[i] == lowerWindow) lowerAt = int(i);
  }
  if (children) XFree(children);
  // A higher index is higher in the stack. A None top-level matches nothing, and the same
  // top-level for both gives equal indices, so either returns false.
  return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}
