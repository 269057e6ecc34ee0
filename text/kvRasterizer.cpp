/*
 * Turns figures given in float pixels into anti-aliased pixel rows. TOutline collects straight
 * edges in 16ths of a pixel, each stored from its upper end with the sign of its drawing
 * direction, and Close sorts them by that end. TRasterizer::Rasterize closes the outline; Sweep
 * then walks the sub-scanlines, takes in edges as their top is reached, computes and orders their
 * crossings, and adds the inside stretches with AddCoverage. After every 16 sub-scanlines Flush
 * sums the row, hands its covered runs to OnSpan and zeroes it, so Coverage and Runs are clean for
 * the next row and the next fill.
 */
#include "text/kvRasterizer.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/sxExceptions.h"

namespace {

// Sub-pixel values stay within ±MaxSub, so INT32_MIN never appears and a coordinate can always be
// negated.
constexpr int64_t MaxSub = 2147483647;

int32_t Saturate(int64_t v) { return int32_t(std::clamp(v, -MaxSub, MaxSub)); }

}  // namespace

int32_t ToSubPixel(float v) {
  if (std::isnan(v)) return 0;
  // Example: 1.53 px gives 24.48, which rounds to 24.
  float p = v * float(RasterSubPixels);
  // Tested before converting, because llrintf has no defined result beyond the 64-bit range; -2^31
  // itself saturates to -MaxSub.
  if (p < -2147483648.0f) return -int32_t(MaxSub);
  if (p >= 2147483648.0f) return int32_t(MaxSub);
  return Saturate(std::llrintf(p));
}

// TOutline

void TOutline::Create() {
  TRefObject::Create();
  Reset();
}

void TOutline::Reset() {
  Count = 0;
  Closed = true;
}

TOutlineItem& TOutline::NewItem() {
  int32_t capacity = static_cast<int32_t>(Items.size());
  if (Count >= capacity) {
    // Capacity starts at 16 and doubles, capped at INT32_MAX; the assertion fires only when that
    // cap is already full.
    int64_t grown = std::min<int64_t>(capacity == 0 ? 16 : int64_t(capacity) * 2, INT32_MAX);
    Items.resize(size_t(grown));
    Assert(Count < grown, u"", "kvRasterizer", 135);
  }
  return Items[size_t(Count++)];
}

void TOutline::MoveTo(TFloatPoint p) {
  // An open figure is first closed with an edge back to its start.
  if (Closed)
    Closed = false;
  else
    AddPoint(StartPoint);
  StartPoint = p;
  CurrentX = ToSubPixel(p.X);
  CurrentY = ToSubPixel(p.Y);
}

void TOutline::AddPoint(TFloatPoint p) {
  // Tested first: building the message's view scans the text on every call.
  if (Closed) AssertFailure(u"TOutline.AddPoint Error: No Start Point or Closed Outline", "kvRasterizer", 159);
  int32_t x = ToSubPixel(p.X), y = ToSubPixel(p.Y);
  // An edge spanning more than 2^31 sub-scanlines (only near the coordinate
  // limits) is kept as two halves, so that its length fits its field.
  int64_t dy = int64_t(y) - CurrentY;
  // The difference of two int32 values spans about ±2^32, so each half fits: from -2147483647 to
  // 2147483647 gives halves of 2147483647.
  if (dy > INT32_MAX || dy < -int64_t(INT32_MAX)) {
    int32_t midY = int32_t(CurrentY + dy / 2);
    int32_t midX = int32_t(CurrentX + (int64_t(x) - CurrentX) / 2);
    AddEdge(CurrentX, CurrentY, midX, midY);
    AddEdge(midX, midY, x, y);
  } else {
    AddEdge(CurrentX, CurrentY, x, y);
  }
  CurrentX = x;
  CurrentY = y;
}

void TOutline::AddEdge(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  int32_t dy = y1 - y0;
  // A horizontal edge crosses no sub-scanline centre and adds nothing to the winding.
  if (dy == 0) return;
  TOutlineItem& edge = NewItem();
  edge.DY = dy;
  // Example: (0,0) to (16,32) and (16,32) to (0,0) both give X 0, Y 0 and Slope 0.5, with DY 32
  // and -32; only the sign of DY tells the direction.
  if (dy < 0) {
    edge.X = x1;
    edge.Y = y1;
    edge.Slope = float(double(int64_t(x0) - x1) / double(-dy));
  } else {
    edge.X = x0;
    edge.Y = y0;
    edge.Slope = float(double(int64_t(x1) - x0) / double(dy));
  }
}

void TOutline::Close() {
  if (Closed) return;
  AddPoint(StartPoint);
  // Order only grows, so entries past Count are stale.
  if (Order.size() < size_t(Count)) Order.resize(size_t(Count));
  std::iota(Order.begin(), Order.begin() + Count, 0);
  const TOutlineItem* items = Items.data();
  // Ties on Y are broken by index, so the result does not depend on the sort's stability.
  std::sort(Order.begin(), Order.begin() + Count, [items](int32_t a, int32_t b) {
    return items[a].Y < items[b].Y || (items[a].Y == items[b].Y && a < b);
  });
  Closed = true;
}

// TRasterizer

void TRasterizer::Create() { TRefObject::Create(); }

[[gnu::always_inline]] inline void TRasterizer::AddCoverage(int32_t from, int32_t to) {
  int32_t last = to - 1;
  // Example: from 8 to 40 gives cell 0 +8 and cell 2 +8, with runs[1] +16 and runs[2] -16, so cell
  // 1 gets its 16 when Flush sums the runs.
  int32_t c0 = from >> 4, r0 = from & 15;
  int32_t c1 = last >> 4, r1 = last & 15;
  uint16_t* cells = Coverage.data();
  if (c0 == c1) {
    cells[c0] = uint16_t(cells[c0] + (r1 - r0 + 1));
  } else {
    cells[c0] = uint16_t(cells[c0] + (16 - r0));
    cells[c1] = uint16_t(cells[c1] + (r1 + 1));
    if (c1 > c0 + 1) {
      int16_t* runs = Runs.data();
      runs[c0 + 1] = int16_t(runs[c0 + 1] + 16);
      runs[c1] = int16_t(runs[c1] - 16);
    }
  }
  // The range of touched cells tells Flush where to work; MaxCell >= MinCell means a row is
  // pending.
  MinCell = std::min(MinCell, c0);
  MaxCell = std::max(MaxCell, c1);
}

void TRasterizer::Rasterize(TOutline* outline, int32_t width, int32_t height) {
  if (!outline->OnSpan || outline->Count == 0 || width <= 0 || height <= 0) return;
  try {
    Sweep(outline, width, height);
  } catch (...) {
    // A span handler that raised left a row half built: the next fill
    // starts from clean rows again.
    std::fill(Coverage.begin(), Coverage.end(), uint16_t(0));
    std::fill(Runs.begin(), Runs.end(), int16_t(0));
    throw;
  }
}

void TRasterizer::Sweep(TOutline* outline, int32_t width, int32_t height) {
  outline->Close();
  Outline = outline;
  // With -1 any non-zero winding counts as inside; with 1 only an odd one does.
  FillMask = outline->EvenOdd ? 1 : -1;
  ActiveCount = 0;
  // The first sub-scanline below the last row.
  const int64_t bottom = std::min<int64_t>(int64_t(height) * RasterSubPixels, MaxSub);
  RightLimit = int32_t(std::min<int64_t>(int64_t(width) * RasterSubPixels, MaxSub));
  RowWidth = width;

  // Growth doubles the current size, and assign also zeroes; Runs is kept at the same length.
  if (Coverage.empty()) {
    Coverage.resize(size_t(width));
  } else if (Coverage.size() < size_t(width)) {
    size_t length = Coverage.size();
    while (length < size_t(width)) length *= 2;
    Coverage.assign(length, 0);
  }
  if (Runs.size() != Coverage.size()) Runs.assign(Coverage.size(), 0);
  if (Active.size() < 16) Active.resize(16);

  const TOutlineItem* items = outline->Items.data();
  const int32_t* order = outline->Order.data();
  const int32_t count = outline->Count;
  int32_t next = 0;
  int32_t nextY = items[order[0]].Y;
  // Edges starting above the bitmap still get in on the first pass, since their Y is at most s.
  int64_t s = std::max(nextY, 0);
  MinCell = INT32_MAX;
  MaxCell = 0;

  while (s < bottom) {
    while (nextY <= s) {
      if (ActiveCount == int32_t(Active.size())) {
        Active.resize(Active.size() * 2);
        Assert(ActiveCount < int32_t(Active.size()), u"", "kvRasterizer", 206);
      }
      const TOutlineItem& edge = items[order[next]];
      Active[size_t(ActiveCount++)] = TActiveEdge{edge.X, edge.Y, edge.DY < 0 ? -edge.DY : edge.DY,
                                                  edge.DY < 0 ? -1 : 1, edge.Slope, 0};
      ++next;
      nextY = next < count ? items[order[next]].Y : INT32_MAX;
    }

    // Crossings of this sub-scanline, sampled at its centre; ended edges
    // leave the list, the others keep their order.
    int32_t kept = 0, outOfOrder = 0, largest = INT32_MIN;
    TActiveEdge* active = Active.data();
    for (int32_t i = 0; i < ActiveCount; ++i) {
      int64_t d = s - active[i].Y0;
      // An edge covers sub-scanlines Y0 to Y0 + Length - 1; past that it has ended and is dropped
      // here.
      if (d < 0 || d >= active[i].Length) continue;
      // Example: X0 0 and Slope 0.5 give offset 0.25 at d 0 (x 0) and 1.75 at d 3 (x 2).
      float offset = (float(d) + 0.5f) * active[i].Slope;
      int32_t x = Saturate(int64_t(active[i].X0) + std::llrintf(std::clamp(offset, -4.5e9f, 4.5e9f)));
      // A crossing left of the largest one so far is out of place; with none, the list is already
      // sorted.
      if (x < largest)
        ++outOfOrder;
      else
        largest = x;
      if (kept != i) active[kept] = active[i];
      active[kept++].X = x;
    }
    ActiveCount = kept;

    if (kept > 0) {
      if (outOfOrder > 0) SortCrossings(outOfOrder);
      // spanStart begins at 0 and x is capped at RightLimit, so only columns 0 to RightLimit - 1
      // get coverage; crossings left of 0 change only the winding.
      int32_t spanStart = 0, winding = 0;
      for (int32_t i = 0; i < kept; ++i) {
        const TActiveEdge& edge = Active[size_t(i)];
        int32_t x = std::min(edge.X, RightLimit);
        if (spanStart < x) {
          if (winding & FillMask) AddCoverage(spanStart, x);
          spanStart = x;
        }
        winding += edge.Dir;
        if (edge.X >= RightLimit) break;
      }
    } else if (next >= count) {
      // No edges are left, so the last row is handed over here.
      if (MaxCell >= MinCell) Flush(int32_t(s));
      return;
    } else if (nextY > s + 1) {
      // A gap between figures: go straight to the next edge, handing over
      // the row first when the edge starts in a later one.
      if (MaxCell >= MinCell) {
        // The next edge starts in the same pixel row, so its coverage keeps adding to the pending
        // row.
        if ((nextY >> 4) == (s >> 4)) {
          s = nextY;
          continue;
        }
        Flush(int32_t(s));
      }
      s = nextY;
      continue;
    }
    ++s;
    // s has reached a multiple of 16, so the row of s - 1 is complete; for example, s 32 hands
    // over row 1.
    if ((s & 15) == 0 && MaxCell >= MinCell) Flush(int32_t(s - 1));
  }
}

void TRasterizer::SortCrossings(int32_t outOfOrder) {
  TActiveEdge* active = Active.data();
  // Edges rarely swap between neighbouring sub-scanlines: a few steps of
  // insertion put them back; many crossings out of place take a full sort.
  if (outOfOrder <= 4) {
    for (int32_t i = 1; i < ActiveCount; ++i) {
      TActiveEdge edge = active[i];
      int32_t j = i;
      while (j > 0 && active[j - 1].X > edge.X) {
        active[j] = active[j - 1];
        --j;
      }
      active[j] = edge;
    }
  } else {
    std::sort(active, active + ActiveCount, [](const TActiveEdge& a, const TActiveEdge& b) { return a.X < b.X; });
  }
}

void TRasterizer::Flush(int32_t s) {
  const int32_t row = s >> 4;
  uint16_t* cells = Coverage.data();
  int16_t* runs = Runs.data();
  const std::span<const uint16_t> coverage(cells, size_t(RowWidth));
  // One pass: the full stretches are summed in (their entries lie in
  // MinCell + 1 .. MaxCell) and each run of covered cells goes out as soon
  // as its end is known.
  int32_t inside = 0, first = -1;
  // Summing the runs turns each +16 into 16 per cell up to the matching -16; over 16 sub-scanlines
  // a fully covered cell reaches 256.
  for (int32_t c = MinCell; c <= MaxCell; ++c) {
    inside += runs[c];
    runs[c] = 0;
    uint16_t cell = uint16_t(cells[c] + inside);
    cells[c] = cell;
    if (cell != 0) {
      if (first < 0) first = c;
    } else if (first >= 0) {
      Outline->OnSpan(Outline, row, first, c - 1, coverage);
      // The run is zeroed only after the handler, restoring the clean row for the next one.
      std::fill(cells + first, cells + c, uint16_t(0));
      first = -1;
    }
  }
  if (first >= 0) {
    Outline->OnSpan(Outline, row, first, MaxCell, coverage);
    std::fill(cells + first, cells + MaxCell + 1, uint16_t(0));
  }
  // An empty range: MinCell above MaxCell means nothing is pending.
  MinCell = INT32_MAX;
  MaxCell = 0;
}
