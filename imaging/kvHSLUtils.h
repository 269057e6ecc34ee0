// Hue, saturation and lightness on a 0..255 scale for all three (a full
// turn of hue is 256 steps): the recolouring of generated buttons, the
// navigation bar and the HSL filter of show objects. Callers give their
// shifts in degrees and percent.
#pragma once

#include <cstdint>

#include "imaging/SysBitmap.h"

// In place: R, G, B (0..255) become H, S, L, each rounded to the nearest
// integer with halves to even.
void RGBToHSL255(int32_t& r, int32_t& g, int32_t& b);
// In place: H, S, L become R, G, B, rounded the same way. The round trip is
// not exact: pure red comes back as (255, 1, 1).
void HSLToRGB255(int32_t& h, int32_t& s, int32_t& l);

// Recolours rect of an "A8R8G8B8" bitmap in place, alpha kept: the hue
// turns by hueShift degrees (wrapping), saturation and lightness move by
// percent of the full scale (clamped). Nothing happens when all shifts are
// 0 or the format is another. The load callback is asked with context after
// each row; false stops the work there. rect is cut to the bitmap.
void ShiftBitmapHSL(TSysBitmap* bitmap, const TRect& rect, void* context, int32_t hueShift, int32_t satShift,
                    int32_t lightShift);
