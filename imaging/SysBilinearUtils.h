// Separable bilinear resampling of 8-, 24- and 32-bit bitmaps. Each output
// row blends the two nearest source rows, then resamples that row through a
// column map computed once per width pair. Integer arithmetic with weights
// in 1/256 steps; channel bytes are blended as they are, alpha included.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

// A bitmap area as raw rows.
struct TBitmapParams {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitsPerPixel = 0;
  std::vector<uint8_t*> Rows;  // first byte of each row of the area
};

// One destination column: the left source column and the right one's share.
struct TMap {
  int32_t Index = 0;
  int32_t Weight = 0;  // 0..256
};

struct TBilinearParams;
// Writes Params.DestWidth pixels from a source row.
using TBilinearRowFunc = void (*)(const TBilinearParams& params, uint8_t* dest, const uint8_t* source);

struct TBilinearParams {
  TBilinearRowFunc RowFunc = nullptr;
  std::vector<uint8_t> Buffer;  // one source row after the vertical blend
  std::vector<TMap> Map;
  int32_t SourceWidth = 0;  // the widths Map was built for
  int32_t DestWidth = 0;
};

// Byte-row interpolation: dest[i] = b[i] + trunc((a[i] − b[i]) × weight / 256).
using TLerpRowProc = void (*)(uint8_t* dest, const uint8_t* a, const uint8_t* b, int32_t count, int32_t weight);
// Installed by SysBitmapAlphaUtils' start.
extern TLerpRowProc LerpRowProc;

void InitBitmapParams(TBitmapParams& p, TSysBitmap* bitmap);
// Describes r clipped to the bitmap; an empty clip describes nothing.
void InitDirectBitmapParams(TBitmapParams& p, TDirectBitmap* bitmap, const TRect& r);

// Resizes source into the whole of dest. Both must have the same format
// object of 8, 24 or 32 bits per pixel and be system or direct bitmaps;
// otherwise false, and dest is left as it was. Pictures with straight
// alpha are blended premultiplied (a pixel of alpha 0 comes out as four
// zero bytes).
bool BilinearResize(TBitmap* dest, TBitmap* source);
// "A8R8G8B8" and "A8B8G8R8": alpha beside colours that are not weighted by it.
bool HasStraightAlpha(TPixelFormat* format);
// A premultiplied copy of 32-bit rows, held by pixels.
TBitmapParams PremultipliedCopy(const TBitmapParams& source, std::vector<TFColorA>& pixels);
// Divides 32-bit premultiplied rows by their alpha in place; alpha 0 gives empty.
void UnpremultiplyRows(const TBitmapParams& area, TARGB empty);
void BilinearResize8(const TBitmapParams& dest, const TBitmapParams& source);
void BilinearResize24(const TBitmapParams& dest, const TBitmapParams& source);
void BilinearResize32(const TBitmapParams& dest, const TBitmapParams& source);
