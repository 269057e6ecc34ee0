/*
 * Works on 32-bit premultiplied pixels. It recovers alpha from a render over black and one over
 * white, divides colours back by alpha, tests whether a bitmap uses its alpha channel, and blends
 * byte rows for the bilinear resampler. The divisions share one compile-time reciprocal table
 * through Unpremultiplied. The row blend is reached only through LerpRowProc, which
 * InitSysBitmapAlphaUtils sets and DoneSysBitmapAlphaUtils clears.
 */
#include "imaging/SysBitmapAlphaUtils.h"

#include <algorithm>

#include "imaging/CpuFeatures.h"
#include "imaging/SysBilinearUtils.h"

namespace {

const char* const SysBitmapAlphaUtilsUnit = "SysBitmapAlphaUtils";

// 65280 div a; 256 for a = 0.
struct TReciprocals {
  // 65280 is 255 × 256, so c × Of[a] >> 8 approximates c × 255 / a. Example: a 128 gives 510, and
  // c 64 gives 64 × 510 >> 8 = 127. Entry 0 returns c unchanged.
  uint32_t Of[256];
  constexpr TReciprocals() : Of() {
    Of[0] = 256;
    for (uint32_t a = 1; a < 256; ++a) Of[a] = 65280 / a;
  }
};
constexpr TReciprocals Reciprocal;

// Colours above their alpha would exceed 255, so the result is clamped to 255.
uint8_t Unpremultiplied(uint32_t c, uint32_t a) { return uint8_t(std::min<uint32_t>((c * Reciprocal.Of[a]) >> 8, 255)); }

// On black a channel is alpha × colour, on white alpha × colour + (255 −
// alpha): the difference gives the alpha.
void Recover(TSysBitmap* black, TSysBitmap* white, bool straight, TARGB empty) {
  Assert(white->PixelFormat == PixelFormatR8G8B8, u"", SysBitmapAlphaUtilsUnit, 63);
  Assert(white->Width >= black->Width && white->Height >= black->Height, u"", SysBitmapAlphaUtilsUnit, 64);
  // Premultiplied output uses TransparentColor for fully transparent pixels; straight output uses
  // the caller's colour.
  TFColorA transparent = ARGBToFColorA(straight ? empty : TransparentColor);
  for (int32_t y = 0; y < black->Height; ++y) {
    TFColorA* k = black->Rows32(y);
    const TFColor* w = white->Rows24(y);
    for (int32_t x = 0; x < black->Width; ++x) {
      TFColorA& p = k[x];
      // The channels promote to int, so the differences may be negative. Example: black 60 and
      // white 160 on one channel give 60 − 160 + 255 = 155. The channel with the smallest spread
      // decides the alpha.
      int32_t alpha = std::max({p.B - w[x].B, p.G - w[x].G, p.R - w[x].R}) + 255;
      if (alpha >= 255) {
        // Opaque pixels keep their colour bytes unchanged.
        p.A = 255;
      } else if (alpha < 1) {
        p = transparent;
      } else {
        p.A = uint8_t(alpha);
        if (straight) {
          p.B = Unpremultiplied(p.B, uint32_t(alpha));
          p.G = Unpremultiplied(p.G, uint32_t(alpha));
          p.R = Unpremultiplied(p.R, uint32_t(alpha));
        }
      }
    }
  }
}

}  // namespace

void RecoverAlpha(TSysBitmap* black, TSysBitmap* white) {
  Assert(black->PixelFormat == PixelFormatA8R8G8B8 || black->PixelFormat == PixelFormatA8r8g8b8, u"", SysBitmapAlphaUtilsUnit, 91);
  Recover(black, white, false, TransparentColor);
}

void RecoverAlphaStraight(TSysBitmap* black, TSysBitmap* white, TARGB empty) {
  Assert(black->PixelFormat == PixelFormatA8R8G8B8, u"", SysBitmapAlphaUtilsUnit, 101);
  Recover(black, white, true, empty);
}

void UnpremultiplyBitmap(TSysBitmap* bitmap, TARGB empty) {
  Assert(bitmap->PixelFormat == PixelFormatA8R8G8B8, u"", SysBitmapAlphaUtilsUnit, 121);
  TFColorA cleared = ARGBToFColorA(empty);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      // Opaque pixels need no division.
      if (p.A == 255) continue;
      if (p.A == 0) {
        p = cleared;
        continue;
      }
      // A colour above its alpha was never premultiplied: it saturates.
      p.B = Unpremultiplied(p.B, p.A);
      p.G = Unpremultiplied(p.G, p.A);
      p.R = Unpremultiplied(p.R, p.A);
    }
  }
}

bool BitmapHasAlpha(TSysBitmap* bitmap, bool& allZero) {
  Assert(bitmap->PixelFormat == PixelFormatA8R8G8B8 || bitmap->PixelFormat == PixelFormatA8r8g8b8, u"", SysBitmapAlphaUtilsUnit, 151);
  allZero = true;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      if (row[x] == TFColorA{}) continue;
      allZero = false;
      // The scan stops at the first nonzero alpha; allZero is already false by then.
      if (row[x].A != 0) return true;
    }
  }
  return false;
}

// Example: a 200, b 100, weight 64 gives 100 + 100 × 64 / 256 = 125; swapping them gives 200 +
// (−100 × 64) / 256 = 175. The division truncates toward zero.
void LerpRowBytes(uint8_t* dest, const uint8_t* a, const uint8_t* b, int32_t count, int32_t weight) {
  int32_t i = 0;
#ifdef OSTREL_X86
  // 16 bytes per step in 16-bit lanes: trunc(d × w / 256) is the sign of d
  // times (|d| × w) shr 8, and |d| × w ≤ 65280 fits an unsigned lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(int16_t(weight));
  auto lerp = [&](__m128i from, __m128i to) {
    __m128i d = _mm_sub_epi16(to, from);
    // sign is all ones for negative lanes, so the xor and subtract negate q there, matching the
    // scalar truncation toward zero.
    __m128i sign = _mm_srai_epi16(d, 15);
    __m128i magnitude = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    __m128i q = _mm_srli_epi16(_mm_mullo_epi16(magnitude, w), 8);
    return _mm_add_epi16(from, _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
  };
  if (weight >= 0 && weight <= 256) {
    for (; i + 16 <= count; i += 16) {
      __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      // b is the start and a the end of the blend; bytes are widened to 16 bits with zeros.
      __m128i low = lerp(_mm_unpacklo_epi8(vb, zero), _mm_unpacklo_epi8(va, zero));
      __m128i high = lerp(_mm_unpackhi_epi8(vb, zero), _mm_unpackhi_epi8(va, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), _mm_packus_epi16(low, high));
    }
  }
#endif
  // Finishes the bytes left after the 16-byte steps, or every byte when the vector path does not
  // run.
  for (; i < count; ++i) dest[i] = uint8_t(b[i] + (int32_t(a[i]) - int32_t(b[i])) * weight / 256);
}

void InitSysBitmapAlphaUtils() { LerpRowProc = &LerpRowBytes; }

// The resampler must not run after this, since LerpRowProc is null then.
void DoneSysBitmapAlphaUtils() { LerpRowProc = nullptr; }
