// What OpenGL windows show. With a display every top-level window is an
// OpenGL window of the process's one context, presented with a buffer swap:
// - a draw device that covers a window 1:1 draws its frames into the
//   window's own drawable, and presenting is the swap;
// - everything else (a device over a part of the window or of another size,
//   the pixels of drawn forms and controls painted in software) is written
//   into the window's picture, a texture of the window's size kept between
//   swaps, where each present overwrites its rectangle (the last one wins);
//   the picture is drawn into the drawable, scaled linearly when the sizes
//   differ, and swapped.
// Nothing is read back on this road. Main thread only.
#pragma once

#include <cstdint>

#include "platform/win/winWindowSystem.h"

struct SDL_Window;

// What the present roads did, for tests and measurements.
struct TGLPresentCounters {
  uint64_t Swaps = 0;      // buffer swaps of OpenGL windows
  uint64_t ReadBacks = 0;  // frames read back into a window's software framebuffer
  // The swap interval the last device swap asked for (the present interval
  // mode: 1 at the vertical blank, 0 at once) and what the driver took
  // (-1: at the blank, a late frame at once); -2 before the first.
  int32_t IntervalAsked = -2;
  int32_t IntervalSet = -2;
};
TGLPresentCounters& GLPresentCounters();

// Whether window is an OpenGL window of the context.
bool IsGLWindow(SDL_Window* window);
// The size of the window's client area as SDL knows it now (it may run
// ahead of the window layer's while the window is resized).
TPoint GLWindowSize(SDL_Window* window);
// Whether a device whose back buffer of size shows at rect of the window's
// client area draws straight into the window's drawable: it covers all of
// it 1:1 and nothing painted in software shows in the window.
bool DrawsIntoWindow(SDL_Window* window, const TRect& rect, TPoint size);
// Binds the window's drawable (framebuffer 0) for drawing; its height (for
// OpenGL's bottom-up rows), 0 when it cannot be bound.
int32_t BindWindowDrawable(SDL_Window* window);

// Presents what a device drew into the window's drawable: the swap, at the
// interval of intervalMode. The device result. waitsForBlank tells whether
// the driver took an interval that waits for the vertical blank.
uint32_t SwapDeviceWindow(SDL_Window* window, uint8_t intervalMode, bool& waitsForBlank);
// Writes source of a back buffer's framebuffer (top row first) to dest of
// the window's picture, linearly scaled when the sizes differ, and presents
// the picture.
uint32_t PresentFramebufferInWindow(SDL_Window* window, uint32_t framebuffer, const TRect& source, const TRect& dest,
                                    uint8_t intervalMode, bool& waitsForBlank);
// Software pixels (24-bit BGR rows) into the window's picture, presented.
bool PresentPixelsInGLWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest);
// Drops what was kept for a window that goes.
void ForgetGLWindow(SDL_Window* window);
// SDL's swap of the bound window and nothing else: the baseline the
// present roads are measured against.
void SwapWindowOnly(SDL_Window* window);
