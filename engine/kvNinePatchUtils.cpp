/*
 * Draws nine-patches. Set copies the source part into the patch's own A8R8G8B8 bitmap, scales the
 * margins for the level and checks whether the centre cell is one colour. DrawNinePatchClipped
 * then cuts the destination and the source into matching 3 x 3 cells with NinePatchCell. It fills,
 * copies or bilinearly scales each cell, depending on that flag and on whether the two cell sizes
 * match. Every write is limited to the intersection of clip and the destination picture.
 */
#include "engine/kvNinePatchUtils.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/PictureLimits.h"
#include "imaging/kvColors.h"

namespace {

const char* const KvNinePatchUtilsUnit = "kvNinePatchUtils";

// One destination column (or row) of a scaled cell: the two source columns
// it mixes and the weight of the second, a 16.16 fraction.
struct TPatchMap {
  int32_t X0 = 0;
  int32_t X1 = 0;
  int32_t Weight = 0;
};

// The samples of count destination pixels over the source span [lo, hi)
// of a picture size pixels long; the first and the last destination pixel
// hit the first and the last source pixel exactly.
std::vector<TPatchMap> MapAxis(int32_t count, int32_t lo, int32_t hi, int32_t size) {
  // A negative count gives an empty map.
  std::vector<TPatchMap> map(size_t(std::max(count, 0)));
  // k spreads i over 0..1, so that i = count - 1 lands on the last source pixel of the span. A
  // one-pixel cell gets k = 0 and samples lo only.
  double k = count - 1 >= 1 ? 1.0 / (count - 1) : 0.0;
  // limit keeps samples inside both the span and the picture; max(limit, 0) pins them to pixel 0
  // when limit is negative.
  int32_t limit = std::min(hi, size) - 1;
  for (int32_t i = 0; i < count; ++i) {
    double p = i * k * (hi - lo - 1);
    double whole = std::trunc(p);
    int32_t x0 = std::clamp(lo + int32_t(whole), 0, std::max(limit, 0));
    int32_t x1 = std::min(x0 + 1, std::max(limit, 0));
    // The fractional part becomes a 16.16 weight, rounded after subtracting half a unit and kept
    // within 0..65535. For example, p = 2.25 gives x0 = lo + 2 and a weight of about 16384.
    int32_t w = int32_t(std::nearbyint((p - whole) * 65536 - 0.5));
    map[size_t(i)] = TPatchMap{x0, x1, std::clamp(w, 0, 65535)};
  }
  return map;
}

// Steps from a toward b by w/65536, truncated by integer division: w = 32768 between 0 and 255
// gives 127.
uint8_t Mix(int32_t a, int32_t b, int32_t w) { return uint8_t(a + int64_t(w) * (b - a) / 65536); }

TFColorA Bilinear(TFColorA a, TFColorA b, TFColorA c, TFColorA e, int32_t wx, int32_t wy) {
  // For one channel, mixes the top pair and the bottom pair with wx, then mixes those two results
  // with wy. The member pointer applies the same steps to B, G, R and A.
  auto channel = [&](uint8_t TFColorA::*ch) {
    int32_t top = Mix(a.*ch, b.*ch, wx);
    int32_t bottom = Mix(c.*ch, e.*ch, wx);
    return Mix(top, bottom, wy);
  };
  return TFColorA{channel(&TFColorA::B), channel(&TFColorA::G), channel(&TFColorA::R), channel(&TFColorA::A)};
}

void FillCentre(TSysBitmap* dest, const TRect& area, TFColorA color) {
  // A fully transparent colour leaves the destination unchanged. An opaque one is stored directly;
  // anything in between is blended.
  if (color.A == 0) return;
  TARGB argb = FColorAToARGB(color);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    TFColorA* row = dest->Rows32(y);
    for (int32_t x = area.Left; x < area.Right; ++x) {
      if (color.A == 255)
        row[x] = color;
      else
        BlendPixelOver(row[x], argb);
    }
  }
}

void CopyCell(TSysBitmap* dest, const TRect& d, const TRect& clip, TDirectBitmap* source, const TRect& s) {
  BlendClippedPart(dest, d, clip, source, TPoint{s.Left, s.Top});
}

// The whole cell is mapped onto d; only the part inside clip is written.
void ScaleCell(TSysBitmap* dest, const TRect& d, const TRect& clip, TDirectBitmap* source, const TRect& s) {
  // The maps are built for the whole cell d, so the samples do not shift when clip cuts the cell;
  // they are indexed relative to d's corner.
  TRect area = IntersectRects(d, clip);
  if (area.IsEmpty()) return;
  std::vector<TPatchMap> columns = MapAxis(d.Width(), s.Left, s.Right, source->Width);
  std::vector<TPatchMap> rows = MapAxis(d.Height(), s.Top, s.Bottom, source->Height);
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    const TPatchMap& r = rows[size_t(y - d.Top)];
    const TFColorA* top = source->Rows32(r.X0);
    const TFColorA* bottom = source->Rows32(r.X1);
    TFColorA* row = dest->Rows32(y);
    for (int32_t x = area.Left; x < area.Right; ++x) {
      const TPatchMap& c = columns[size_t(x - d.Left)];
      TFColorA p = Bilinear(top[c.X0], top[c.X1], bottom[c.X0], bottom[c.X1], c.Weight, r.Weight);
      BlendPixelOver(row[x], FColorAToARGB(p));
    }
  }
}

bool CentreIsUniform(TDirectBitmap* bitmap, const TRect& centre) {
  // An empty centre never counts as uniform, so the flag is set only when there is a pixel to take
  // the fill colour from.
  if (centre.IsEmpty()) return false;
  TFColorA first = bitmap->Rows32(centre.Top)[centre.Left];
  for (int32_t y = centre.Top; y < centre.Bottom; ++y) {
    const TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = centre.Left; x < centre.Right; ++x)
      if (!(row[x] == first)) return false;
  }
  return true;
}

}  // namespace

void T9Patch::Set(TBitmap* source, const TRect& sourceRect, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  int32_t level) {
  // Everything is cleared first, so a Set that returns early leaves an empty patch that draws
  // nothing.
  Bitmap = nullptr;
  Flags = 0;
  SourceRect = TRect{};
  Margins = SourceMargins = TNinePatchMargins{};
  if (!source || sourceRect.IsEmpty() || !PictureSizeAllowed(sourceRect.Width(), sourceRect.Height())) return;
  Bitmap = New<TDirectBitmap>(sourceRect.Width(), sourceRect.Height(), PixelFormatA8R8G8B8);
  Bitmap->CopyRect(TRect{0, 0, sourceRect.Width(), sourceRect.Height()}, source,
                   TPoint{sourceRect.Left, sourceRect.Top});
  SourceRect = TRect{0, 0, Bitmap->Width, Bitmap->Height};
  // A negative margin would put a cell outside the picture.
  Margins = TNinePatchMargins{std::max(left, 0), std::max(top, 0), std::max(right, 0), std::max(bottom, 0)};
  auto atLevel = [level](int32_t margin) {
    // Halves the margin level times, rounding to the nearest integer, with level capped at 30. For
    // example, margin 10 at level 2 gives lround(2.5) = 3.
    return level <= 0 ? margin : int32_t(std::lround(std::ldexp(double(margin), -std::min(level, 30))));
  };
  SourceMargins = TNinePatchMargins{atLevel(Margins.Left), atLevel(Margins.Top), atLevel(Margins.Right),
                                    atLevel(Margins.Bottom)};
  TRect centre;
  // Uniformity is tested on the same source cell that drawing reads, cut with SourceMargins.
  NinePatchCell(centre, 1, 1, SourceRect, SourceMargins);
  if (CentreIsUniform(Bitmap.get(), centre)) Flags |= npUniformCentre;
}

void T9Patch::SetFromBitmap(TBitmap* source, int32_t left, int32_t top, int32_t right, int32_t bottom,
                            int32_t level) {
  TRect whole = source ? TRect{0, 0, source->Width, source->Height} : TRect{};
  Set(source, whole, left, top, right, bottom, level);
}

int32_t NinePatchLine(int32_t k, int32_t lo, int32_t hi, int32_t marginStart, int32_t marginEnd) {
  // 64 bits: margins come from show data and may be anything.
  int64_t start = int64_t(lo) + marginStart, end = int64_t(hi) - marginEnd;
  int64_t mid = std::clamp<int64_t>((start + end) / 2, lo, std::max(lo, hi));
  switch (k) {
    case 0:
      return lo;
    case 1:
      return int32_t(std::min(start, mid));
    case 2:
      return int32_t(std::max(end, mid));
    default:
      return hi;
  }
}

void NinePatchCell(TRect& cell, int32_t col, int32_t row, const TRect& rect, const TNinePatchMargins& margins) {
  cell.Left = NinePatchLine(col, rect.Left, rect.Right, margins.Left, margins.Right);
  cell.Right = NinePatchLine(col + 1, rect.Left, rect.Right, margins.Left, margins.Right);
  cell.Top = NinePatchLine(row, rect.Top, rect.Bottom, margins.Top, margins.Bottom);
  cell.Bottom = NinePatchLine(row + 1, rect.Top, rect.Bottom, margins.Top, margins.Bottom);
}

void DrawNinePatchClipped(TSysBitmap* dest, const TRect& destRect, const TRect& clip, const T9Patch& patch) {
  Assert(dest->PixelFormat == PixelFormatA8R8G8B8, u"Destination must be A8R8G8B8", KvNinePatchUtilsUnit, 101);
  TDirectBitmap* source = patch.Bitmap.get();
  if (!source) return;
  Assert(source->PixelFormat == PixelFormatA8R8G8B8, u"Nine-patch picture must be A8R8G8B8", KvNinePatchUtilsUnit, 103);
  // Nothing is ever written outside the destination picture.
  TRect area = IntersectRects(clip, TRect{0, 0, dest->Width, dest->Height});
  // A destination rectangle lying wholly outside the writable area returns before any cell is cut.
  if (IntersectRects(destRect, area).IsEmpty()) return;
  for (int32_t row = 0; row < 3; ++row) {
    for (int32_t col = 0; col < 3; ++col) {
      TRect d, s;
      NinePatchCell(d, col, row, destRect, patch.Margins);
      NinePatchCell(s, col, row, patch.SourceRect, patch.SourceMargins);
      // Cells emptied by a small rectangle or by wide margins are skipped.
      if (d.IsEmpty() || s.IsEmpty()) continue;
      // The fill takes the source centre's top-left pixel; the flag guarantees that every other
      // centre pixel equals it.
      if (col == 1 && row == 1 && (patch.Flags & npUniformCentre))
        FillCentre(dest, IntersectRects(d, area), source->Rows32(s.Top)[s.Left]);
      else if (d.Width() == s.Width() && d.Height() == s.Height())
        CopyCell(dest, d, area, source, s);
      else
        ScaleCell(dest, d, area, source, s);
    }
  }
}

void DrawNinePatch(TSysBitmap* dest, const TRect& destRect, const T9Patch& patch) {
  DrawNinePatchClipped(dest, destRect, TRect{0, 0, dest->Width, dest->Height}, patch);
}
