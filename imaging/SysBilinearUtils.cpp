/*
 * Resizes bitmaps of matching pixel format by bilinear interpolation, in 8-, 24- or 32-bit pixels.
 * BilinearResize turns each bitmap into a TBitmapParams of row pointers and picks the byte size;
 * Resize picks a row function (copy, fill or resample); ResizeRows walks the destination rows,
 * blending two source rows into a shared buffer through LerpRowProc before resampling horizontally
 * with a column map built from the two widths. Weights are in 1/256 steps, and both axes map end
 * to end, so the first and last destination pixels land exactly on the source's first and last.
 */
#include "imaging/SysBilinearUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/CpuFeatures.h"

namespace {

const char* const SysBilinearUtilsUnit = "SysBilinearUtils";

// Whole bytes per pixel, rounded up: 1 bit gives 1, 24 gives 3, 32 gives 4.
int32_t BytesOf(int32_t bits) { return (bits - 1) / 8 + 1; }

// Ties to even, as the default rounding mode does.
int32_t RoundWeight(double fraction) { return int32_t(std::nearbyint(fraction * 256)); }

// Each destination column gets the source index to its left and a weight 0..256 toward index + 1.
// With sourceWidth 3 and destWidth 5 the step is 0.5: columns give (0, 0), (0, 128), (1, 0), (1,
// 128), and column 4 would be (2, 0), which reads a pixel 3, so it is replaced by (1, 256).
void BuildMap(TBilinearParams& p, int32_t sourceWidth, int32_t destWidth) {
  p.Map.assign(size_t(destWidth), TMap{});
  // A single destination column gets step 0 and samples source column 0.
  double step = destWidth < 2 ? 0 : double(sourceWidth - 1) / double(destWidth - 1);
  for (int32_t i = 0; i < destWidth; ++i) {
    double x = i * step;
    int32_t index = int32_t(x);
    p.Map[size_t(i)] = TMap{index, RoundWeight(x - index)};
  }
  // The last column is the last source column exactly; no entry reads past it.
  if (sourceWidth > 1) p.Map.back() = TMap{sourceWidth - 2, 256};
  p.SourceWidth = sourceWidth;
  p.DestWidth = destWidth;
}

// out = s0 + floor(w × (s1 − s0) / 256) per channel byte.
template <int Size>
void ResampleRow(const TBilinearParams& p, uint8_t* dest, const uint8_t* source) {
  const TMap* map = p.Map.data();
  for (int32_t i = 0; i < p.DestWidth; ++i, dest += Size) {
    const uint8_t* s0 = source + size_t(map[i].Index) * Size;
    const uint8_t* s1 = s0 + Size;
    int32_t w = map[i].Weight;
    // The shift of a negative product rounds down, so a pixel between 200 and 100 at weight 128
    // gives 200 − 50 = 150.
    for (int c = 0; c < Size; ++c) dest[c] = uint8_t(s0[c] + ((w * (s1[c] - s0[c])) >> 8));
  }
}

#ifdef OSTREL_X86
// 32-bit pixels, two per step in 16-bit lanes. floor(w × d / 256) is
// (|d| × w) shr 8 for d ≥ 0 and −((|d| × w + 255) shr 8) below; both fit an
// unsigned lane since |d| × w + 255 ≤ 65535.
template <>
void ResampleRow<4>(const TBilinearParams& p, uint8_t* dest, const uint8_t* source) {
  const TMap* map = p.Map.data();
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi16(255);
  int32_t i = 0;
  for (; i + 2 <= p.DestWidth; i += 2, dest += 8) {
    // Pixels Index and Index + 1 of both columns: s0, s0', s1, s1'.
    __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + size_t(map[i].Index) * 4));
    __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + size_t(map[i + 1].Index) * 4));
    // Lanes now hold s0 of column i, s0 of column i + 1, then the two s1 pixels; the byte unpacks
    // widen them to 16-bit lanes.
    __m128i pairs = _mm_unpacklo_epi32(first, second);
    __m128i s0 = _mm_unpacklo_epi8(pairs, zero);
    __m128i s1 = _mm_unpackhi_epi8(pairs, zero);
    // Spread so each of the four channel lanes of a column carries that column's weight.
    __m128i weights = _mm_cvtsi32_si128(map[i].Weight | (map[i + 1].Weight << 16));
    weights = _mm_unpacklo_epi16(weights, weights);
    weights = _mm_unpacklo_epi32(weights, weights);
    __m128i d = _mm_sub_epi16(s1, s0);
    // All ones in lanes where s1 < s0; the xor and subtract below negate q only there.
    __m128i sign = _mm_srai_epi16(d, 15);
    __m128i magnitude = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    __m128i product = _mm_add_epi16(_mm_mullo_epi16(magnitude, weights), _mm_and_si128(sign, bias));
    __m128i q = _mm_srli_epi16(product, 8);
    __m128i out = _mm_add_epi16(s0, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), _mm_packus_epi16(out, out));
  }
  // An odd last column is done one pixel at a time.
  for (; i < p.DestWidth; ++i, dest += 4) {
    const uint8_t* s0 = source + size_t(map[i].Index) * 4;
    for (int c = 0; c < 4; ++c) dest[c] = uint8_t(s0[c] + ((map[i].Weight * (s0[c + 4] - s0[c])) >> 8));
  }
}
#endif

template <int Size>
void CopyRow(const TBilinearParams& p, uint8_t* dest, const uint8_t* source) {
  // Used only when the widths match, so the row is taken as is.
  std::memcpy(dest, source, size_t(p.DestWidth) * Size);
}

template <int Size>
void FillRow(const TBilinearParams& p, uint8_t* dest, const uint8_t* source) {
  // A one-pixel source row: its only pixel fills the whole destination row.
  for (int32_t i = 0; i < p.DestWidth; ++i, dest += Size) std::memcpy(dest, source, Size);
}

template <int Size>
void ResizeRows(TBilinearParams& p, const TBitmapParams& dest, const TBitmapParams& source) {
  int32_t sw = source.Width, sh = source.Height, dw = dest.Width, dh = dest.Height;
  // Empty source or destination leaves dest untouched.
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  size_t rowBytes = size_t(sw) * Size;
  // A one-pixel row is resampled with weight 0 against a pixel 1 that must
  // exist in the buffer.
  size_t bufferBytes = sw == 1 ? 2 * rowBytes : rowBytes;
  if (p.Buffer.size() < bufferBytes) p.Buffer.resize(bufferBytes);
  // The map is kept while the widths stay the same, including when RowFunc never reads it.
  if (p.Map.empty() || p.SourceWidth != sw || p.DestWidth != dw) BuildMap(p, sw, dw);
  double step = dh < 2 ? 0 : double(sh - 1) / double(dh - 1);
  for (int32_t y = 0; y < dh; ++y) {
    uint8_t* out = dest.Rows[size_t(y)];
    // With one source row, every row after the first reuses the buffer built for row 0.
    if (y > 0 && sh <= 1) {
      p.RowFunc(p, out, p.Buffer.data());
      continue;
    }
    double t = y * step;
    int32_t k = int32_t(t);
    int32_t w = RoundWeight(t - k);
    // A row that lands exactly on source row k skips blending and is resampled straight from the
    // source; one-pixel rows always go through the buffer, whose second pixel exists.
    if (w <= 0 && sh != 1 && sw != 1) {
      p.RowFunc(p, out, source.Rows[size_t(k)]);
      continue;
    }
    const uint8_t* upper = source.Rows[size_t(k)];
    // On the last row there is no k + 1, so row k is paired with itself.
    const uint8_t* lower = source.Rows[size_t(k + 1 < sh ? k + 1 : k)];
    // LerpRowProc starts as null and must be assigned before a resize reaches this line.
    LerpRowProc(p.Buffer.data(), lower, upper, int32_t(rowBytes), w);
    p.RowFunc(p, out, p.Buffer.data());
  }
}

template <int Size>
void Resize(const TBitmapParams& dest, const TBitmapParams& source) {
  TBilinearParams p;
  // Resampling the row once here keeps ResizeRows from resampling the same buffer again for every
  // destination row.
  if (source.Height == 1) {
    // Resample the single row once, then spread it down the destination.
    if (dest.Width < 1 || dest.Height < 1 || source.Width < 1) return;
    std::vector<uint8_t> line(size_t(dest.Width) * Size);
    TBitmapParams row{dest.Width, 1, source.BitsPerPixel, {line.data()}};
    p.RowFunc = &ResampleRow<Size>;
    ResizeRows<Size>(p, row, source);
    p.RowFunc = &CopyRow<Size>;
    ResizeRows<Size>(p, dest, row);
    return;
  }
  // Equal widths copy rows, a one-pixel source fills them, and anything else resamples.
  if (source.Width == dest.Width)
    p.RowFunc = &CopyRow<Size>;
  else if (source.Width == 1)
    p.RowFunc = &FillRow<Size>;
  else
    p.RowFunc = &ResampleRow<Size>;
  ResizeRows<Size>(p, dest, source);
}

// Both bitmaps' bits per pixel must lie in low..high; line is the number the assertion reports.
void CheckBits(const TBitmapParams& dest, const TBitmapParams& source, int32_t low, int32_t high, int line) {
  bool ok = dest.BitsPerPixel >= low && dest.BitsPerPixel <= high && source.BitsPerPixel >= low &&
            source.BitsPerPixel <= high;
  Assert(ok, u"", SysBilinearUtilsUnit, line);
}

// System bitmaps are described whole and direct bitmaps over their full rectangle; any other type
// makes BilinearResize return false.
bool Describe(TBitmap* bitmap, TBitmapParams& p) {
  if (auto* sys = dynamic_cast<TSysBitmap*>(bitmap)) {
    InitBitmapParams(p, sys);
    return true;
  }
  if (auto* direct = dynamic_cast<TDirectBitmap*>(bitmap)) {
    InitDirectBitmapParams(p, direct, TRect{0, 0, direct->Width, direct->Height});
    return true;
  }
  return false;
}

}  // namespace

TLerpRowProc LerpRowProc = nullptr;

void InitBitmapParams(TBitmapParams& p, TSysBitmap* bitmap) {
  p.Width = bitmap->Width;
  p.Height = bitmap->Height;
  p.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  p.Rows = bitmap->RowTable();
}

void InitDirectBitmapParams(TBitmapParams& p, TDirectBitmap* bitmap, const TRect& r) {
  TRect area = IntersectRects(r, TRect{0, 0, bitmap->Width, bitmap->Height});
  p.BitsPerPixel = bitmap->PixelFormat->BitsPerPixel;
  p.Width = area.Width();
  p.Height = area.Height();
  p.Rows.resize(size_t(p.Height));
  // Each row pointer starts at the clipped area's left edge, in bytes.
  size_t left = size_t(area.Left) * size_t(BytesOf(p.BitsPerPixel));
  for (int32_t i = 0; i < p.Height; ++i) p.Rows[size_t(i)] = bitmap->Row(area.Top + i) + left;
}

bool BilinearResize(TBitmap* dest, TBitmap* source) {
  // The formats must match, so one byte size serves both sides; 9 to 16 bits falls through to
  // false.
  if (!dest || !source || dest->PixelFormat != source->PixelFormat) return false;
  TBitmapParams d, s;
  if (!Describe(dest, d) || !Describe(source, s)) return false;
  int32_t bits = source->PixelFormat->BitsPerPixel;
  if (bits >= 1 && bits <= 8) {
    BilinearResize8(d, s);
  } else if (bits >= 17 && bits <= 24) {
    BilinearResize24(d, s);
  } else if (bits >= 25 && bits <= 32) {
    // At equal size every weight is 0, so colours never mix and the alpha step is skipped.
    if (!HasStraightAlpha(source->PixelFormat) || (s.Width == d.Width && s.Height == d.Height)) {
      BilinearResize32(d, s);
      return true;
    }
    // Colours are blended weighted by their alpha: a transparent pixel's
    // colour does not bleed into its neighbours.
    std::vector<TFColorA> premultiplied;
    // weighted's rows point into premultiplied, which must outlive the resize.
    TBitmapParams weighted = PremultipliedCopy(s, premultiplied);
    BilinearResize32(d, weighted);
    // Fully transparent results take the colour of TARGB 0.
    UnpremultiplyRows(d, 0);
  } else {
    return false;
  }
  return true;
}

bool HasStraightAlpha(TPixelFormat* format) {
  return format == PixelFormatA8R8G8B8 || format == PixelFormatA8B8G8R8;
}

TBitmapParams PremultipliedCopy(const TBitmapParams& source, std::vector<TFColorA>& pixels) {
  TBitmapParams copy{source.Width, source.Height, 32, {}};
  // Negative sizes count as 0, giving an empty copy.
  const size_t width = size_t(std::max(source.Width, 0));
  pixels.resize(width * size_t(std::max(source.Height, 0)));
  copy.Rows.resize(size_t(std::max(source.Height, 0)));
  for (int32_t y = 0; y < source.Height; ++y) {
    TFColorA* row = pixels.data() + size_t(y) * width;
    std::memcpy(row, source.Rows[size_t(y)], width * 4);
    PremultiplyRow255(row, source.Width);
    copy.Rows[size_t(y)] = reinterpret_cast<uint8_t*>(row);
  }
  return copy;
}

void UnpremultiplyRows(const TBitmapParams& area, TARGB empty) {
  const TFColorA none = ARGBToFColorA(empty);
  for (int32_t y = 0; y < area.Height; ++y) {
    auto* row = reinterpret_cast<TFColorA*>(area.Rows[size_t(y)]);
    for (int32_t x = 0; x < area.Width; ++x) {
      TFColorA& p = row[x];
      // Opaque pixels keep their colour unchanged.
      if (p.A == 255) continue;
      if (p.A == 0) {
        p = none;
        continue;
      }
      const uint32_t a = p.A;
      // Divided by alpha with rounding and capped at 255: alpha 128 and premultiplied 64 give
      // (16320 + 64) / 128 = 128.
      p.B = uint8_t(std::min<uint32_t>(255, (p.B * 255u + a / 2) / a));
      p.G = uint8_t(std::min<uint32_t>(255, (p.G * 255u + a / 2) / a));
      p.R = uint8_t(std::min<uint32_t>(255, (p.R * 255u + a / 2) / a));
    }
  }
}

void BilinearResize8(const TBitmapParams& dest, const TBitmapParams& source) {
  // Every format from 1 to 8 bits is resized as one byte per pixel.
  CheckBits(dest, source, 1, 8, 411);
  Resize<1>(dest, source);
}

void BilinearResize24(const TBitmapParams& dest, const TBitmapParams& source) {
  CheckBits(dest, source, 17, 24, 431);
  Resize<3>(dest, source);
}

void BilinearResize32(const TBitmapParams& dest, const TBitmapParams& source) {
  CheckBits(dest, source, 25, 32, 451);
  Resize<4>(dest, source);
}
