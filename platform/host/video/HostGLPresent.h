// Presenting a back buffer into its window. The one context has no window
// surface of its own, so a present reads the rectangle back and writes it
// into the SDL window's framebuffer: only that rectangle of the window
// changes, with any SDL video driver (x11, wayland, offscreen).
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

// Main thread: copies source of the framebuffer (top row first) to dest of
// window's client area, scaled with the nearest pixel when the sizes
// differ. The device result: 0 also when the window cannot show it now.
uint32_t PresentToWindow(THandle window, uint32_t framebuffer, const TRect& source, const TRect& dest);
