/*
 * Pixel operations on system bitmaps, several of which go row by row through TRowProgress so that
 * the caller can stop them between rows. The halvings share one separable 3 × 3 filter. HalveRows
 * picks three clamped source rows per output row, HalveRowOf sums them per byte into a reusable
 * scratch vector, and HalvePixel combines three of those column sums. AlphaBlendBitmap takes its
 * factors from a 256 × 256 table that GetBlendTable builds on first use and DoneSysBitmapUtils
 * frees.
 */
#include "imaging/SysBitmapUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/SysPixelFormat.h"

namespace {

const char* const SysBitmapUtilsUnit = "SysBitmapUtils";

// One output pixel of the halving from the column sums of three rows,
// rounded to the nearest: a sum cut down would darken every level by half a
// step on average, one more with each halving.
template <int Size>
inline void HalvePixel(const uint16_t* sums, int32_t x0, int32_t x1, int32_t x2, uint8_t* out) {
  // Each sum is at most 4 × 255, so the weighted total plus 8 stays below 4096 and the shift by 4
  // yields 0..255. Example: sums 400, 410 and 400 give (400 + 820 + 400 + 8) >> 4 = 101, where
  // 1620 / 16 = 101.25.
  for (int k = 0; k < Size; ++k)
    out[k] = uint8_t((sums[x0 * Size + k] + 2 * sums[x1 * Size + k] + sums[x2 * Size + k] + 8) >> 4);
}

// The 3 × 3 filter is separable: an output row first sums its three source
// rows (1 2 1) per byte, then each output pixel sums three of those columns.
template <int Size>
void HalveRowOf(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int32_t sw, int32_t dw,
                std::vector<uint16_t>& sums, uint8_t* out) {
  // Output x reads columns up to 2x + 1, which is at most 2 × dw − 1, so no column past 2 × dw + 2
  // or the source width is summed. The vector only grows, so reusing it across rows stops
  // reallocation.
  const int32_t columns = int32_t(std::min<int64_t>(sw, 2 * int64_t(dw) + 2));
  if (sums.size() < size_t(columns) * Size) sums.resize(size_t(columns) * Size);
  // Outputs from 1 to this bound read only columns inside the source.
  const int32_t inner = std::min(dw, sw / 2);
  uint16_t* s = sums.data();
  for (int32_t c = 0; c < columns * Size; ++c) s[c] = uint16_t(r0[c] + 2 * r1[c] + r2[c]);
  auto edge = [&](int32_t x) {
    int64_t cx = 2 * int64_t(x);
    HalvePixel<Size>(s, int32_t(std::clamp<int64_t>(cx - 1, 0, sw - 1)), int32_t(std::clamp<int64_t>(cx, 0, sw - 1)),
                     int32_t(std::clamp<int64_t>(cx + 1, 0, sw - 1)), out + size_t(x) * Size);
  };
  // Output 0 reads column −1 and so always takes the clamped path. Example: sw = 5, dw = 3 gives
  // inner = 2. Output 0 reads columns 0, 0 and 1, output 1 reads 1, 2 and 3, and output 2 reads 3,
  // 4 and 4.
  edge(0);
  for (int32_t x = 1; x < inner; ++x) HalvePixel<Size>(s, 2 * x - 1, 2 * x, 2 * x + 1, out + size_t(x) * Size);
  // Starting at max(inner, 1) keeps output 0 from being written twice when inner is 0.
  for (int32_t x = std::max(inner, 1); x < dw; ++x) edge(x);
}

// rowOf(y) gives source row y (0 <= y < sh); the three rows of one output
// row are asked together and must stay valid until the next output row.
template <int Size, class RowOf>
void HalveRows(int32_t sw, int32_t sh, const RowOf& rowOf, TSysBitmap* dest) {
  int32_t dw = dest->Width, dh = dest->Height;
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return;
  std::vector<uint16_t> sums;
  TRowProgress progress(dest, dh);
  for (int32_t y = 0; y < dh; ++y) {
    // A false answer returns at once, leaving the later rows untouched and skipping Done.
    if (!progress.Next()) return;
    int64_t centre = 2 * int64_t(y);
    // Rows are clamped like the columns, so the top output row weights source row 0 three times
    // and row 1 once.
    const uint8_t* r0 = rowOf(int32_t(std::clamp<int64_t>(centre - 1, 0, sh - 1)));
    const uint8_t* r1 = rowOf(int32_t(std::clamp<int64_t>(centre, 0, sh - 1)));
    const uint8_t* r2 = rowOf(int32_t(std::clamp<int64_t>(centre + 1, 0, sh - 1)));
    HalveRowOf<Size>(r0, r1, r2, sw, dw, sums, dest->Row(y));
  }
  progress.Done();
}

template <int Size>
void Halve(TSysBitmap* source, TSysBitmap* dest) {
  HalveRows<Size>(source->Width, source->Height, [source](int32_t y) -> const uint8_t* { return source->Row(y); },
                  dest);
}

template <class TPixel>
TPixel* PixelRow(TSysBitmap* bitmap, int32_t y) {
  return reinterpret_cast<TPixel*>(bitmap->Row(y));
}

template <class TPixel>
void HalfTurn(TSysBitmap* bitmap) {
  int32_t w = bitmap->Width, h = bitmap->Height;
  // Each pass swaps row y with row h − 1 − y, mirrored, so both rows turn at once. With an odd
  // height the middle row meets itself and is only reversed. Example: h = 3 gives two passes, rows
  // 0 and 2 swapped, then row 1 reversed; h = 0 gives none.
  int32_t pairs = (h + 1) / 2;
  TRowProgress progress(bitmap, pairs);
  for (int32_t y = 0; y < pairs; ++y) {
    if (!progress.Next()) return;
    TPixel* top = PixelRow<TPixel>(bitmap, y);
    TPixel* bottom = PixelRow<TPixel>(bitmap, h - 1 - y);
    if (top == bottom) {
      std::reverse(top, top + w);
    } else {
      for (int32_t x = 0; x < w; ++x) std::swap(top[x], bottom[w - 1 - x]);
    }
  }
  progress.Done();
}

// Dest(H − 1 − y, x) = Source(x, y) clockwise; Dest(y, W − 1 − x) = Source(x, y)
// counter-clockwise.
template <class TPixel>
void QuarterTurn(TSysBitmap* source, TSysBitmap* dest, bool clockwise) {
  int32_t w = source->Width, h = source->Height;
  // Progress counts source rows, and each source row becomes one dest column. Example: a 2 × 3
  // source turned clockwise puts source (0, 0) at dest row 0, column 2.
  TRowProgress progress(dest, h);
  for (int32_t y = 0; y < h; ++y) {
    if (!progress.Next()) return;
    const TPixel* row = PixelRow<TPixel>(source, y);
    for (int32_t x = 0; x < w; ++x) {
      if (clockwise)
        PixelRow<TPixel>(dest, x)[h - 1 - y] = row[x];
      else
        PixelRow<TPixel>(dest, w - 1 - x)[y] = row[x];
    }
  }
  progress.Done();
}

// QuarterTurn writes dest row x for each source column x without clipping, so these sizes must
// hold.
void CheckQuarterTurn(TSysBitmap* source, TSysBitmap* dest, int32_t bits, int line) {
  Assert(source->PixelFormat->BitsPerPixel == bits && dest->PixelFormat->BitsPerPixel == bits, u"", SysBitmapUtilsUnit, line);
  Assert(source->Width == dest->Height && source->Height == dest->Width, u"", SysBitmapUtilsUnit, line + 1);
}

void Grey(TSysBitmap* bitmap, bool disabled) {
  if (!bitmap || bitmap->GetBytesPerPixel() != 4) return;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      uint8_t grey = uint8_t((p.R + p.G + p.B) / 3);
      p.B = p.G = p.R = grey;
      if (disabled) p.A = uint8_t(p.A >> 2);
    }
  }
}

// Straight-alpha compositing factors by (destination alpha, source alpha).
struct TBlendEntry {
  uint32_t ResultAlpha;  // 255 − (255 − sa) × (255 − da) div 255
  uint32_t DestWeight;   // da × (255 − sa) div 255
  uint32_t Scale;        // round(2^20 / ResultAlpha), 4113 for 255
};

std::atomic<TBlendEntry*> BlendTable{nullptr};
std::mutex BlendTableLock;

const TBlendEntry* GetBlendTable() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the filled entries. The second load under the lock stops two threads from both building
  // the table.
  TBlendEntry* table = BlendTable.load(std::memory_order_acquire);
  if (table) return table;
  std::lock_guard<std::mutex> guard(BlendTableLock);
  table = BlendTable.load(std::memory_order_acquire);
  if (table) return table;
  table = new TBlendEntry[256 * 256];
  for (uint32_t da = 0; da < 256; ++da)
    for (uint32_t sa = 0; sa < 256; ++sa) {
      TBlendEntry& e = table[da * 256 + sa];
      // ResultAlpha is 0 only for da = sa = 0. AlphaBlendBitmap skips sa = 0 before any lookup, so
      // the Scale of 0 there is never used.
      e.ResultAlpha = 255 - (255 - sa) * (255 - da) / 255;
      e.DestWeight = da * (255 - sa) / 255;
      // Scale turns the division by ResultAlpha into a multiply and a shift by 20. Example: with
      // da = 255 and sa = 128, DestWeight is 127 and a white pixel's sum is 65025. That gives
      // 65025 × 4112 >> 20 = 254, but 255 with 4113.
      e.Scale = e.ResultAlpha ? uint32_t(std::nearbyint(1048576.0 / e.ResultAlpha)) : 0;
      // So that opaque sums reach 255.
      if (e.Scale == 4112) e.Scale = 4113;
    }
  BlendTable.store(table, std::memory_order_release);
  return table;
}

}  // namespace

void SetAlphaRect(TSysBitmap* bitmap, const TRect& rect, uint8_t alpha) {
  Assert(bitmap->GetBytesPerPixel() == 4, u"", SysBitmapUtilsUnit, 121);
  TRect area = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (area.IsEmpty()) return;
  TRowProgress progress(bitmap, area.Height());
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    if (!progress.Next()) return;
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = area.Left; x < area.Right; ++x) row[x].A = alpha;
  }
}

void HalveBitmap24(TSysBitmap* source, TSysBitmap* dest) {
  Assert(source->PixelFormat->BitsPerPixel == 24 && dest->PixelFormat->BitsPerPixel == 24, u"", SysBitmapUtilsUnit, 161);
  Halve<3>(source, dest);
}

void HalveBitmap(TSysBitmap* source, TSysBitmap* dest) {
  Assert(source->GetBytesPerPixel() == 4 && dest->GetBytesPerPixel() == 4, u"", SysBitmapUtilsUnit, 231);
  Halve<4>(source, dest);
}

void HalveRow(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int32_t sourceWidth, int32_t destWidth,
              int32_t bytesPerPixel, std::vector<uint16_t>& sums, uint8_t* dest) {
  if (sourceWidth < 1 || destWidth < 1) return;
  if (bytesPerPixel == 1)
    HalveRowOf<1>(r0, r1, r2, sourceWidth, destWidth, sums, dest);
  else if (bytesPerPixel == 3)
    HalveRowOf<3>(r0, r1, r2, sourceWidth, destWidth, sums, dest);
  else
    HalveRowOf<4>(r0, r1, r2, sourceWidth, destWidth, sums, dest);
}

void HalveBitmapConverted(TSysBitmap* source, TSysBitmap* dest) {
  const int32_t bytes = dest->GetBytesPerPixel();
  Assert(bytes == 3 || bytes == 4, u"", SysBitmapUtilsUnit, 232);
  const int32_t width = source->Width;
  // Rows 2y - 1, 2y and 2y + 1 of one output row fall in distinct slots.
  std::array<std::vector<uint8_t>, 3> rows;
  std::array<int32_t, 3> held = {-1, -1, -1};
  // As a whole copy would convert (TSysBitmap::CopyRect), a row at a time.
  const bool sameFormat = source->PixelFormat == dest->PixelFormat;
  TPixelConverter* converter = sameFormat ? nullptr : GetPixelConverter(dest->PixelFormat, source->PixelFormat);
  auto rowOf = [&](int32_t y) -> const uint8_t* {
    const size_t slot = size_t(y % 3);
    std::vector<uint8_t>& row = rows[slot];
    // held starts at −1, so no slot matches at first. Row 2y + 1 of one output row is row 2(y + 1)
    // − 1 of the next, so it stays in its slot and each source row is normally converted once.
    // Clamped repeats at the edges find the row already held.
    if (held[slot] != y) {
      row.resize(size_t(width) * size_t(bytes));
      if (sameFormat)
        std::memcpy(row.data(), source->Row(y), row.size());
      else
        converter->ConvertRow8(row.data(), source->Row(y), 0, 0, width);
      held[slot] = y;
    }
    return row.data();
  };
  if (bytes == 3)
    HalveRows<3>(width, source->Height, rowOf, dest);
  else
    HalveRows<4>(width, source->Height, rowOf, dest);
}

bool IsBitmapOpaque(TSysBitmap* bitmap) {
  if (!bitmap) return false;
  if (!bitmap->PixelFormat->HasAlpha) return true;
  TCommonPixelFormat* format = AsCommonPixelFormat(bitmap->PixelFormat);
  const TPixValue& top = format->Channels.Items.back();
  // When the last listed channel of a 32-bit format is an 8-bit A, the alpha byte is read straight
  // from each pixel. The scan stops at the first value below 255.
  if (format->BitsPerPixel == 32 && top.Letter == 'A' && top.Bits == 8) {
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      const TFColorA* row = bitmap->Rows32(y);
      for (int32_t x = 0; x < bitmap->Width; ++x)
        if (row[x].A != 255) return false;
    }
    return true;
  }
  // Other layouts: the alpha of each row as "A8" bytes.
  TPixelConverter* toAlpha = GetPixelConverter(PixelFormatA8, bitmap->PixelFormat);
  std::vector<uint8_t> alpha(size_t(bitmap->Width));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    toAlpha->ConvertRow8(alpha.data(), bitmap->Row(y), 0, 0, bitmap->Width);
    if (std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 255; })) return false;
  }
  return true;
}

void BlackToAlpha(TSysBitmap* bitmap) {
  Assert(bitmap->PixelFormat == PixelFormatA8R8G8B8, u"", SysBitmapUtilsUnit, 281);
  TRowProgress progress(bitmap, bitmap->Height);
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    if (!progress.Next()) return;
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      // Alpha comes from the original channels, before they are lightened below. l + m == 0 means
      // R = G = B, which includes black.
      p.A = std::max({p.R, p.G, p.B});
      int32_t l = std::abs(p.G - p.B), m = std::abs(p.R - p.G), n = std::abs(p.R - p.B);
      if (l + m == 0) {
        p.B = p.G = p.R = 255;
        continue;
      }
      // Near-greys move toward white, saturated colours keep their hue.
      int64_t w = int64_t(255 - l) * (255 - m) * (255 - n);
      for (uint8_t* c : {&p.B, &p.G, &p.R}) *c = uint8_t(*c + (w * (255 - *c)) / 16581375);
    }
  }
  progress.Done();
}

void Rotate180(TSysBitmap* bitmap) {
  Assert(bitmap->PixelFormat->BitsPerPixel == 32, u"", SysBitmapUtilsUnit, 331);
  HalfTurn<TFColorA>(bitmap);
}

void Rotate180Rgb(TSysBitmap* bitmap) {
  Assert(bitmap->PixelFormat->BitsPerPixel == 24, u"", SysBitmapUtilsUnit, 351);
  HalfTurn<TFColor>(bitmap);
}

void RotateClockwise24(TSysBitmap* source, TSysBitmap* dest) {
  CheckQuarterTurn(source, dest, 24, 371);
  QuarterTurn<TFColor>(source, dest, true);
}

void RotateClockwise32(TSysBitmap* source, TSysBitmap* dest) {
  CheckQuarterTurn(source, dest, 32, 391);
  QuarterTurn<TFColorA>(source, dest, true);
}

void RotateCounterClockwise24(TSysBitmap* source, TSysBitmap* dest) {
  CheckQuarterTurn(source, dest, 24, 411);
  QuarterTurn<TFColor>(source, dest, false);
}

void RotateCounterClockwise32(TSysBitmap* source, TSysBitmap* dest) {
  CheckQuarterTurn(source, dest, 32, 431);
  QuarterTurn<TFColorA>(source, dest, false);
}

void GrayscaleBitmap(TSysBitmap* bitmap) { Grey(bitmap, false); }

void MakeDisabledBitmap(TSysBitmap* bitmap) { Grey(bitmap, true); }

void TileBitmapRect(TSysBitmap* dest, TSysBitmap* source, const TRect& destRect, const TRect& sourceRect,
                    const TRect& clipRect) {
  Assert(dest->GetBytesPerPixel() == 4 && source->GetBytesPerPixel() == 4, u"", SysBitmapUtilsUnit, 501);
  TRect area = IntersectRects(destRect, clipRect);
  int32_t tileWidth = sourceRect.Width(), tileHeight = sourceRect.Height();
  if (area.IsEmpty() || tileWidth <= 0 || tileHeight <= 0) return;
  // The first tile is the one holding the area's top-left corner.
  int32_t firstLeft = destRect.Left + (area.Left - destRect.Left) / tileWidth * tileWidth;
  int32_t firstTop = destRect.Top + (area.Top - destRect.Top) / tileHeight * tileHeight;
  // 64-bit counters keep the step past the last tile from wrapping near the int32_t limit.
  for (int64_t top = firstTop; top < area.Bottom; top += tileHeight)
    for (int64_t left = firstLeft; left < area.Right; left += tileWidth) {
      TRect tile{int32_t(left), int32_t(top), int32_t(left + tileWidth), int32_t(top + tileHeight)};
      TRect part = IntersectRects(tile, area);
      if (part.IsEmpty()) continue;
      // origin is the point of sourceRect that matches part's top-left corner, offset by part's
      // distance from the tile's corner.
      TPoint origin{sourceRect.Left + part.Left - tile.Left, sourceRect.Top + part.Top - tile.Top};
      dest->CopyRect(part, source, origin, pmNone);
    }
}

void AlphaBlendBitmap(TSysBitmap* dest, int32_t x, int32_t y, int32_t w, int32_t h, TSysBitmap* source,
                      int32_t sourceX, int32_t sourceY) {
  Assert(dest->PixelFormat->BitsPerPixel == 32 && source->PixelFormat->BitsPerPixel == 32, u"", SysBitmapUtilsUnit, 551);
  if (!ClipCopyRects(x, y, w, h, sourceX, sourceY, TPoint{dest->Width, dest->Height},
                     TPoint{source->Width, source->Height}))
    return;
  const TBlendEntry* table = GetBlendTable();
  for (int32_t i = 0; i < h; ++i) {
    TFColorA* d = dest->Rows32(y + i) + x;
    const TFColorA* s = source->Rows32(sourceY + i) + sourceX;
    for (int32_t j = 0; j < w; ++j) {
      uint32_t sa = s[j].A, da = d[j].A;
      // A transparent source leaves dest unchanged. An opaque source, or a dest with alpha 0, is
      // copied as is, so the table is used only when both alphas are partial.
      if (sa == 0) continue;
      if (sa == 255 || da == 0) {
        d[j] = s[j];
        continue;
      }
      const TBlendEntry& e = table[da * 256 + sa];
      // Each channel is the alpha-weighted sum of dest and source, divided by the result alpha
      // through Scale.
      d[j].B = uint8_t(((d[j].B * e.DestWeight + s[j].B * sa) * e.Scale) >> 20);
      d[j].G = uint8_t(((d[j].G * e.DestWeight + s[j].G * sa) * e.Scale) >> 20);
      d[j].R = uint8_t(((d[j].R * e.DestWeight + s[j].R * sa) * e.Scale) >> 20);
      d[j].A = uint8_t(e.ResultAlpha);
    }
  }
}

// exchange leaves the pointer null, so a later GetBlendTable builds a new table. Deleting null,
// when no table was built, does nothing.
void DoneSysBitmapUtils() { delete[] BlendTable.exchange(nullptr); }
