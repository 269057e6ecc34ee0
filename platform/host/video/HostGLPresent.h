// Presenting a back buffer into a window that is no OpenGL window (SDL's
// offscreen driver, or a window that could not get the context): the
// rectangle is read back and written into the SDL window's framebuffer;
// only that rectangle of the window changes. OpenGL windows are presented
// with a swap (HostGLWindows).
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Main thread: copies source of the framebuffer (top row first) to dest of
// window's client area, scaled with the nearest pixel when the sizes
// differ. The device result: 0 also when the window cannot show it now.
uint32_t PresentToWindow(THandle window, uint32_t framebuffer, const TRect& source, const TRect& dest);
