/*
 * Resizes a rectangle of a 32-bit picture with alpha by bilinear interpolation in 16.16 fixed
 * point. ResizeBitmap32 first maps each destination column to two source columns and a weight
 * (MapAt), and makes a premultiplied copy of the source rows it may read. For each destination row
 * it maps the row the same way and blends the four neighbouring pixels per channel: two at a time
 * in SSE2 lanes on x86, one at a time for the rest. At the end the written rectangle is divided
 * back by its alpha.
 */
#include "imaging/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/CpuFeatures.h"
#include "imaging/SysBilinearUtils.h"

namespace {

const char* const SysBitmapResizeUnit = "SysBitmapResize";

// One destination column or row: the two source ones and the 16.16 share
// of the second.
struct TWeightedMap {
  int32_t Index0 = 0;
  int32_t Index1 = 0;
  int32_t Weight = 0;
};

// t is the offset in source pixels from first and is never negative here, so int32_t(t) is its
// floor. Index1 is clamped, so at last both indices equal last. The weight is the fraction scaled
// to 0..65535 and rounded after subtracting a half. Example: t = 2.25, first = 10, last = 20 gives
// 12, 13 and nearbyint(16383.5) = 16384; t = 0 gives weight 0.
TWeightedMap MapAt(double t, int32_t first, int32_t last) {
  int32_t whole = int32_t(t);
  TWeightedMap m;
  m.Index0 = std::clamp(whole + first, 0, last);
  m.Index1 = std::clamp(m.Index0 + 1, 0, last);
  m.Weight = int32_t(std::nearbyint((t - whole) * 65536 - 0.5));
  return m;
}

// The product fits in int32_t because weight is below 65536 and |b − a| is at most 255. The
// division truncates toward zero, which LerpLanes reproduces.
inline int32_t Lerp(int32_t a, int32_t b, int32_t weight) { return a + (weight * (b - a)) / 65536; }

// One destination pixel from the two source rows.
inline TFColorA ResizedPixel(const TFColorA* upper, const TFColorA* lower, const TWeightedMap& m, int32_t wy, TFColorA none) {
  // Each pixel is read as four bytes starting at its B field, the fourth byte being alpha. The
  // columns are blended first, then the two rows by wy.
  const uint8_t* a0 = &upper[m.Index0].B;
  const uint8_t* a1 = &upper[m.Index1].B;
  const uint8_t* b0 = &lower[m.Index0].B;
  const uint8_t* b1 = &lower[m.Index1].B;
  uint8_t pixel[4];
  for (int c = 0; c < 4; ++c) {
    int32_t a = Lerp(a0[c], a1[c], m.Weight);
    int32_t b = Lerp(b0[c], b1[c], m.Weight);
    pixel[c] = uint8_t(Lerp(a, b, wy));
  }
  return pixel[3] == 0 ? none : TFColorA{pixel[0], pixel[1], pixel[2], pixel[3]};
}

#ifdef OSTREL_X86
// Two pixels as 16-bit lanes, four per pixel.
inline __m128i Lanes(const TFColorA& p, const TFColorA& q) {
  uint32_t a, b;
  std::memcpy(&a, &p, 4);
  std::memcpy(&b, &q, 4);
  __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(a)), _mm_cvtsi32_si128(int32_t(b)));
  return _mm_unpacklo_epi8(pair, _mm_setzero_si128());
}

// a + trunc(w × (b − a) / 65536) per lane: the quotient is
// sign(b − a) × ((|b − a| × w) shr 16), the high half of an unsigned
// 16-bit product.
inline __m128i LerpLanes(__m128i a, __m128i b, __m128i weights) {
  __m128i d = _mm_sub_epi16(b, a);
  __m128i sign = _mm_srai_epi16(d, 15);
  // |d| is at most 255, so max(d, −d) is the magnitude, and (q xor sign) − sign negates q where d
  // is negative. Example: a = 10, b = 7, w = 32768 gives d = −3, q = 1 and result 9, the same as
  // the scalar Lerp: 10 + (−98304 / 65536) = 9.
  __m128i magnitude = _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
  __m128i q = _mm_mulhi_epu16(magnitude, weights);
  return _mm_add_epi16(a, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
}

// Lanes [w0 × 4, w1 × 4]; weights are below 65536.
inline __m128i WeightLanes(int32_t w0, int32_t w1) {
  // w0 fills the low 16 bits and w1 the next 16; the two unpacks repeat each of them four times.
  __m128i w = _mm_cvtsi32_si128(int32_t(uint32_t(w0) | (uint32_t(w1) << 16)));
  w = _mm_unpacklo_epi16(w, w);
  return _mm_unpacklo_epi32(w, w);
}
#endif

}  // namespace

void ResizeBitmap32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                    TARGB empty) {
  Assert(dest && dest->PixelFormat == PixelFormatA8R8G8B8, u"", SysBitmapResizeUnit, 201);
  Assert(source && source->PixelFormat == PixelFormatA8R8G8B8, u"", SysBitmapResizeUnit, 202);
  int32_t dw = destRect.Width(), dh = destRect.Height();
  int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
  int32_t lastColumn = std::min(sourceRect.Right, source->Width) - 1;
  int32_t lastRow = std::min(sourceRect.Bottom, source->Height) - 1;
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || lastColumn < 0 || lastRow < 0) return;

  // The destination columns and rows that lie inside dest.
  int32_t left = std::max(destRect.Left, 0), right = std::min(destRect.Right, dest->Width);
  int32_t top = std::max(destRect.Top, 0), bottom = std::min(destRect.Bottom, dest->Height);
  if (left >= right || top >= bottom) return;

  // t runs from 0 at destRect.Left to sw − 1 at destRect.Right − 1, so the corner pixels match.
  // Example: sw = 3, dw = 5 gives t = 0, 0.5, 1, 1.5, 2. A single destination column reads t = 0.
  double sx = dw < 2 ? 0 : 1.0 / (dw - 1);
  std::vector<TWeightedMap> columns(size_t(right - left));
  for (int32_t x = left; x < right; ++x) {
    double t = (x - destRect.Left) * sx * (sw - 1);
    columns[size_t(x - left)] = MapAt(t, sourceRect.Left, lastColumn);
  }

  // Colours are blended weighted by their alpha, from a premultiplied copy
  // of the rows read, and divided by the blended alpha after.
  const int32_t firstRow = std::clamp(sourceRect.Top, 0, lastRow);
  TBitmapParams sourceRows;
  InitBitmapParams(sourceRows, source);
  // The window starts at column 0, so the absolute column indices from MapAt address it directly.
  // rowOf turns an absolute row into a window index, and MapAt's clamping keeps every row index
  // between firstRow and lastRow.
  TBitmapParams window{lastColumn + 1, lastRow + 1 - firstRow, 32,
                       {sourceRows.Rows.begin() + firstRow, sourceRows.Rows.begin() + lastRow + 1}};
  std::vector<TFColorA> premultiplied;
  TBitmapParams weighted = PremultipliedCopy(window, premultiplied);
  auto rowOf = [&](int32_t y) { return reinterpret_cast<const TFColorA*>(weighted.Rows[size_t(y - firstRow)]); };

  const TFColorA none{};  // made the empty colour with the division
  for (int32_t y = top; y < bottom; ++y) {
    double t = dh < 2 ? 0 : double(y - destRect.Top) * (sh - 1) / (dh - 1);
    TWeightedMap row = MapAt(t, sourceRect.Top, lastRow);
    const TFColorA* upper = rowOf(row.Index0);
    const TFColorA* lower = rowOf(row.Index1);
    TFColorA* out = dest->Rows32(y) + left;
    const TWeightedMap* map = columns.data();
    size_t count = columns.size(), i = 0;
#ifdef OSTREL_X86
    __m128i rowWeights = WeightLanes(row.Weight, row.Weight);
    // Two destination pixels per pass. The scalar loop below takes the odd pixel left over, or
    // every pixel when OSTREL_X86 is not defined.
    for (; i + 2 <= count; i += 2) {
      const TWeightedMap& m0 = map[i];
      const TWeightedMap& m1 = map[i + 1];
      __m128i weights = WeightLanes(m0.Weight, m1.Weight);
      __m128i above = LerpLanes(Lanes(upper[m0.Index0], upper[m1.Index0]),
                                Lanes(upper[m0.Index1], upper[m1.Index1]), weights);
      __m128i below = LerpLanes(Lanes(lower[m0.Index0], lower[m1.Index0]),
                                Lanes(lower[m0.Index1], lower[m1.Index1]), weights);
      __m128i pixels = LerpLanes(above, below, rowWeights);
      // The lanes already hold 0..255, so the saturating pack only narrows them to bytes; the low
      // 8 bytes are the two pixels.
      pixels = _mm_packus_epi16(pixels, pixels);
      TFColorA two[2];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(two), pixels);
      out[i] = two[0].A == 0 ? none : two[0];
      out[i + 1] = two[1].A == 0 ? none : two[1];
    }
#endif
    for (; i < count; ++i) out[i] = ResizedPixel(upper, lower, map[i], row.Weight, none);
  }
  // Covers only the written rectangle, its row pointers starting at left, so the division touches
  // no other destination pixels.
  TBitmapParams written{right - left, bottom - top, 32, {}};
  for (int32_t y = top; y < bottom; ++y) written.Rows.push_back(reinterpret_cast<uint8_t*>(dest->Rows32(y) + left));
  UnpremultiplyRows(written, empty);
}
