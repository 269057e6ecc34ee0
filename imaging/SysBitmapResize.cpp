#include "imaging/SysBitmapResize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const char* const Unit = "SysBitmapResize";

// One destination column or row: the two source ones and the 16.16 share
// of the second.
struct TMap {
  int32_t Index0 = 0;
  int32_t Index1 = 0;
  int32_t Weight = 0;
};

TMap MapAt(double t, int32_t first, int32_t last) {
  int32_t whole = int32_t(t);
  TMap m;
  m.Index0 = std::clamp(whole + first, 0, last);
  m.Index1 = std::clamp(m.Index0 + 1, 0, last);
  m.Weight = int32_t(std::nearbyint((t - whole) * 65536 - 0.5));
  return m;
}

inline int32_t Lerp(int32_t a, int32_t b, int32_t weight) { return a + (weight * (b - a)) / 65536; }

}  // namespace

void ResizeBitmap32(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                    TARGB empty) {
  Assert(dest && dest->PixelFormat == PixelFormatA8R8G8B8, u"", Unit, 201);
  Assert(source && source->PixelFormat == PixelFormatA8R8G8B8, u"", Unit, 202);
  int32_t dw = destRect.Width(), dh = destRect.Height();
  int32_t sw = sourceRect.Width(), sh = sourceRect.Height();
  int32_t lastColumn = std::min(sourceRect.Right, source->Width) - 1;
  int32_t lastRow = std::min(sourceRect.Bottom, source->Height) - 1;
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || lastColumn < 0 || lastRow < 0) return;

  // The destination columns and rows that lie inside dest.
  int32_t left = std::max(destRect.Left, 0), right = std::min(destRect.Right, dest->Width);
  int32_t top = std::max(destRect.Top, 0), bottom = std::min(destRect.Bottom, dest->Height);
  if (left >= right || top >= bottom) return;

  double sx = dw < 2 ? 0 : 1.0 / (dw - 1);
  std::vector<TMap> columns(size_t(right - left));
  for (int32_t x = left; x < right; ++x) {
    double t = (x - destRect.Left) * sx * (sw - 1);
    columns[size_t(x - left)] = MapAt(t, sourceRect.Left, lastColumn);
  }

  TFColorA none = ARGBToFColorA(empty);
  for (int32_t y = top; y < bottom; ++y) {
    double t = dh < 2 ? 0 : double(y - destRect.Top) * (sh - 1) / (dh - 1);
    TMap row = MapAt(t, sourceRect.Top, lastRow);
    const TFColorA* upper = source->Rows32(row.Index0);
    const TFColorA* lower = source->Rows32(row.Index1);
    TFColorA* out = dest->Rows32(y) + left;
    for (const TMap& m : columns) {
      const uint8_t* a0 = &upper[m.Index0].B;
      const uint8_t* a1 = &upper[m.Index1].B;
      const uint8_t* b0 = &lower[m.Index0].B;
      const uint8_t* b1 = &lower[m.Index1].B;
      uint8_t pixel[4];
      for (int c = 0; c < 4; ++c) {
        int32_t a = Lerp(a0[c], a1[c], m.Weight);
        int32_t b = Lerp(b0[c], b1[c], m.Weight);
        pixel[c] = uint8_t(Lerp(a, b, row.Weight));
      }
      *out++ = pixel[3] == 0 ? none : TFColorA{pixel[0], pixel[1], pixel[2], pixel[3]};
    }
  }
}
