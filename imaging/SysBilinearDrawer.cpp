#include "imaging/SysBilinearDrawer.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const SysBilinearDrawerUnit = "SysBilinearDrawer";

// The four bilinear weights of a 16.16 position's fractions; they sum to
// 65536.
struct TWeights {
  int32_t W00, W10, W01, W11;
};

inline TWeights WeightsOf(uint32_t fx, uint32_t fy) {
  int32_t w11 = int32_t((fx * fy) >> 16);
  return TWeights{int32_t(65536 - fx - fy) + w11, int32_t(fx) - w11, int32_t(fy) - w11, w11};
}

// One channel from its four neighbours p00, p10 (right), p01 (below), p11.
inline int32_t MixCorners(const TWeights& w, int32_t p00, int32_t p10, int32_t p01, int32_t p11) {
  return (w.W00 * p00 + w.W10 * p10 + w.W01 * p01 + w.W11 * p11) >> 16;
}

// A sample of Size-byte pixels from rows r0 and r1 at columns x0 and x1.
template <int Size>
inline void Sample(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t x0, int32_t x1, const TWeights& w) {
  const uint8_t* a = r0 + size_t(x0) * Size;
  const uint8_t* b = r0 + size_t(x1) * Size;
  const uint8_t* c = r1 + size_t(x0) * Size;
  const uint8_t* d = r1 + size_t(x1) * Size;
  for (int k = 0; k < Size; ++k) out[k] = uint8_t(MixCorners(w, a[k], b[k], c[k], d[k]));
}

// The sample of a position whose neighbours all exist (x0 + 1 and the row
// below are inside the source): the fast cells' sampler. On a pixel centre
// (both fractions 0, as in unscaled drawing) the sums give the pixel itself.
template <int Size>
inline void SampleInside(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int32_t x0, uint32_t fx, uint32_t fy) {
  if ((fx | fy) == 0)
    std::memcpy(out, r0 + size_t(x0) * Size, Size);
  else
    Sample<Size>(out, r0, r1, x0, x0 + 1, WeightsOf(fx, fy));
}

// Writers of one sample s over a 24-bit destination pixel d.
struct TWrite24Checked {
  static inline void Write(uint8_t* d, const uint8_t* s, int32_t opacity) {
    if (opacity >= 255) {
      d[0] = s[0], d[1] = s[1], d[2] = s[2];
    } else {
      for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + (opacity * (s[k] - d[k])) / 256);
    }
  }
};

struct TWrite24Copy {
  static inline void Write(uint8_t* d, const uint8_t* s, int32_t) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }
};

struct TWrite24Blend {
  static inline void Write(uint8_t* d, const uint8_t* s, int32_t opacity) {
    for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + ((opacity * (s[k] - d[k])) >> 8));
  }
};

// Straight alpha: the sample's alpha, scaled by the opacity below 255.
struct TWrite32 {
  static inline void Write(uint8_t* d, const uint8_t* s, int32_t opacity) {
    int32_t a = s[3];
    int32_t f;
    if (opacity >= 255) {
      if (a == 255) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
        return;
      }
      f = a;
    } else {
      f = a == 255 ? opacity : (opacity * a) >> 8;
    }
    for (int k = 0; k < 3; ++k) d[k] = uint8_t(d[k] + ((f * (s[k] - d[k])) >> 8));
  }
};

// The unchecked walk: every position has both neighbours inside the source.
template <int Size, class Writer>
void FastCell(TAffineDrawer* drawer, TSysBitmap* dest, const TMarker& cell) {
  auto* self = static_cast<TBilinearDrawer*>(drawer);
  uint8_t* const* rows = self->Source->RowTable().data();
  int32_t opacity = std::clamp(self->Opacity, 0, 255);
  // Positions step in unsigned arithmetic: only the positions inside the
  // cell are used, and the step past its last pixel may wrap.
  uint32_t psx = uint32_t(self->PixelStep.X), psy = uint32_t(self->PixelStep.Y);
  uint32_t rowU = uint32_t(cell.Start.X), rowV = uint32_t(cell.Start.Y);
  int32_t width = cell.Rect.Width();
  for (int32_t y = cell.Rect.Top; y < cell.Rect.Bottom; ++y) {
    uint8_t* out = dest->Row(y) + size_t(cell.Rect.Left) * 3;
    uint32_t u = rowU, v = rowV;
    for (int32_t i = 0; i < width; ++i, out += 3, u += psx, v += psy) {
      int32_t x0 = int32_t(u) >> 16, y0 = int32_t(v) >> 16;
      uint8_t s[4];
      SampleInside<Size>(s, rows[y0], rows[y0 + 1], x0, u & 0xFFFF, v & 0xFFFF);
      Writer::Write(out, s, opacity);
    }
    rowU += uint32_t(self->RowStep.X);
    rowV += uint32_t(self->RowStep.Y);
  }
}

// The checked walk: a position counts when its nearest pixel lies in the
// source; its neighbours are limited to the source's last column and row.
template <int Size, class Writer>
void CheckedCell(TAffineDrawer* drawer, TSysBitmap* dest, const TMarker& cell) {
  auto* self = static_cast<TBilinearDrawer*>(drawer);
  int32_t opacity = std::min(self->Opacity, 255);
  if (opacity <= 0) return;
  uint8_t* const* rows = self->Source->RowTable().data();
  int64_t w = self->SourceSize.X, h = self->SourceSize.Y;
  int64_t psx = self->PixelStep.X, psy = self->PixelStep.Y;
  int64_t rowU = cell.Start.X, rowV = cell.Start.Y;
  int32_t width = cell.Rect.Width();
  for (int32_t y = cell.Rect.Top; y < cell.Rect.Bottom; ++y) {
    uint8_t* out = dest->Row(y) + size_t(cell.Rect.Left) * 3;
    int64_t u = rowU, v = rowV;
    for (int32_t i = 0; i < width; ++i, out += 3, u += psx, v += psy) {
      int64_t nearestX = (u + 0x8000) >> 16, nearestY = (v + 0x8000) >> 16;
      if (nearestX < 0 || nearestX >= w || nearestY < 0 || nearestY >= h) continue;
      int64_t x0 = u >> 16, y0 = v >> 16;
      int32_t x1 = int32_t(std::min(x0 + 1, w - 1)), y1 = int32_t(std::min(y0 + 1, h - 1));
      int32_t xa = int32_t(std::max<int64_t>(x0, 0)), ya = int32_t(std::max<int64_t>(y0, 0));
      uint8_t s[4];
      Sample<Size>(s, rows[ya], rows[y1], xa, x1, WeightsOf(uint32_t(u & 0xFFFF), uint32_t(v & 0xFFFF)));
      if (Size == 4 && s[3] == 0) continue;
      Writer::Write(out, s, opacity);
    }
    rowU += self->RowStep.X;
    rowV += self->RowStep.Y;
  }
}

}  // namespace

bool TBilinearDrawer::PrepareTarget() {
  if (!Source) return false;
  int32_t w = SourceSize.X, h = SourceSize.Y;
  if (w < 1 || h < 1) return false;
  SourceRect = TRect{0, 0, w, h};
  InnerRect = TRect{0, 0, w - 1, h - 1};
  if (Source->PixelFormat == PixelFormatR8G8B8) {
    bool opaque = Opacity >= 255;
    OpaqueRect = opaque ? InnerRect : TRect{};
    EdgeRoutine = &CheckedCell<3, TWrite24Checked>;
    InnerRoutine = opaque ? &FastCell<3, TWrite24Copy> : &FastCell<3, TWrite24Blend>;
    OpaqueRoutine = InnerRoutine;
    return true;
  }
  if (Source->PixelFormat == PixelFormatA8R8G8B8) {
    OpaqueRect = TRect{};
    EdgeRoutine = &CheckedCell<4, TWrite32>;
    InnerRoutine = &FastCell<4, TWrite32>;
    OpaqueRoutine = InnerRoutine;
    return true;
  }
  AssertFailure(u"", SysBilinearDrawerUnit, 147);
}
