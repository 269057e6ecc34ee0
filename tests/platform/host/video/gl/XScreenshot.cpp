/*
 * Reads a rectangle of the X root window into a row-major vector of 0x00RRGGBB values, opening and
 * closing its own display connection on each call.
 */
#include "tests/platform/host/video/gl/XScreenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool GrabScreen(int x, int y, int width, int height, std::vector<uint32_t>& pixels) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), AllPlanes,
                           ZPixmap);
  if (shot) {
    // Cleared only after a successful grab.
    pixels.clear();
    for (int row = 0; row < height; ++row)
      for (int column = 0; column < width; ++column)
        pixels.push_back(uint32_t(XGetPixel(shot, column, row) & 0xFFFFFF));
    XDestroyImage(shot);
  }
  XCloseDisplay(display);
  return shot != nullptr;
}
