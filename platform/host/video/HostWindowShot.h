// What a top-level window shows, read from outside the program's drawing:
// from the X server under SDL's x11 driver (what the desktop shows), else
// from the window's own framebuffer (SDL's offscreen driver, where frames
// are read back into it). For screenshots and tests; nothing draws through
// it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win/winWindowSystem.h"

// Main thread: the window's client area as 0x00RRGGBB, row by row; false
// when it cannot be read (no SDL window, an OpenGL window off x11).
bool ReadShownWindowPixels(HWND window, std::vector<uint32_t>& pixels, TPoint& size);

// Main thread: whether the X server sends the keys to the window (its input
// focus is the window's own); false off x11.
bool HasXInputFocus(HWND window);

// Main thread: whether the X server shows the window (it and the window
// manager's frame around it are mapped); false off x11.
bool IsXViewable(HWND window);

// Main thread: whether the X server shows upper's window above lower's (the
// top-level windows that hold them, a window manager's frames, in the
// root's stacking order), both viewable; false off x11.
bool IsShownAbove(HWND upper, HWND lower);
