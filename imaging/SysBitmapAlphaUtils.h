// Premultiplied-alpha utilities: alpha recovered from a render on black and
// one on white, un-premultiplying, the test whether a bitmap uses its alpha,
// and the byte-row interpolation the bilinear resampler calls.
#pragma once

#include "imaging/SysBitmap.h"

// Recovers alpha into black ("A8R8G8B8" or "A8r8g8b8") from the two renders
// over black's whole size, keeping black's (then premultiplied) colours;
// white is "R8G8B8" and at least as large. Fully transparent pixels become
// TransparentColor.
void RecoverAlpha(TSysBitmap* black, TSysBitmap* white);
// As RecoverAlpha, and divides the colours by the alpha; black must be
// "A8R8G8B8"; fully transparent pixels become empty.
void RecoverAlphaStraight(TSysBitmap* black, TSysBitmap* white, TARGB empty);
// Un-premultiplies an "A8R8G8B8" bitmap in place; alpha 0 becomes empty.
void UnpremultiplyBitmap(TSysBitmap* bitmap, TARGB empty);
// True when some pixel of an "A8R8G8B8" or "A8r8g8b8" bitmap has an alpha
// other than 0; allZero says whether every pixel scanned was 0.
bool BitmapHasAlpha(TSysBitmap* bitmap, bool& allZero);
// dest[i] = b[i] + trunc((a[i] − b[i]) × weight / 256); weight 0 gives b,
// 256 gives a.
void LerpRowBytes(uint8_t* dest, const uint8_t* a, const uint8_t* b, int32_t count, int32_t weight);

// Unit start: installs LerpRowBytes as the resampler's row interpolation.
void InitSysBitmapAlphaUtils();
void DoneSysBitmapAlphaUtils();
