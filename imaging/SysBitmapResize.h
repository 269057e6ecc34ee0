// Bilinear resizing of 32-bit pictures that keeps their alpha channel:
// window-ready copies of pictures with transparency.
#pragma once

#include "imaging/SysBitmap.h"

// Resizes sourceRect of source onto destRect of dest (both "A8R8G8B8")
// with 16.16 weights, the corner pixels of both rectangles matching, and
// the colours weighted by their alpha. Destination pixels outside dest are
// skipped; a result whose alpha is 0 is written as empty.
void ResizeBitmap32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                    TARGB empty);
