/*
 * Cuts polygons along the lines of a grid and supplies simple random number generators. A
 * TXSeparator splits a polygon's border along one axis into cells between ascending cuts, adding
 * an interpolated crossing wherever an edge crosses a cut. T2DSeparator splits first into row
 * bands along Y, then each band's points along X into that row's cells. Cell storage only grows;
 * clearing resets counts. The generators are 32-bit linear congruential steps.
 */
#include "effects/kvTriangler2.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>

#include "core/kvRandom.h"
#include "core/sxExceptions.h"

namespace {
// Outer bounds past any finite coordinate, so every finite point finds an interval.
constexpr float FarBound = 3.4e38f;
constexpr uint32_t LcgMultiplier = 1664525;
constexpr uint32_t LcgIncrement = 1013904223;

bool PolygonIsFinite(std::span<const TSepPoint> points, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i) {
    const TSepPoint& p = points[i];
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Value)) return false;
  }
  return true;
}

float Coord(const TSepPoint& p, int axis) { return axis == 0 ? p.X : p.Y; }
}  // namespace

void TXSeparator::Create(std::span<const float> cuts, int32_t high) {
  TRefObject::Create();
  Assert(high >= 1 && cuts.size() >= static_cast<size_t>(high) + 1, u"", "kvTriangler2", __LINE__);
  Count = high;
  Bounds.resize(static_cast<size_t>(Count) + 3);
  Bounds[0] = -FarBound;
  for (int32_t i = 0; i <= Count; ++i) Bounds[i + 1] = cuts[i];
  Bounds[Count + 2] = FarBound;
  Cells.resize(Count);
}

void TXSeparator::SplitX(std::span<const TSepPoint> points, int32_t first, int32_t last) {
  Split(points, first, last, 0, true);
}

void TXSeparator::SplitY(std::span<const TSepPoint> points, int32_t first, int32_t last) {
  // Bands along Y are not closed into polygons: T2DSeparator reads each band's points at once and
  // then clears them.
  Split(points, first, last, 1, false);
}

// Interval i (−1 .. Count) lies between Bounds[i + 1] and Bounds[i + 2]; the
// walk starts from the previous point's interval because polygon neighbours
// are usually near.
int32_t TXSeparator::PositionCode(float e, int32_t& interval) const {
  int32_t i = interval;
  while (e < Bounds[i + 1]) {
    --i;
    Assert(i >= -1, u"", "kvTriangler2", __LINE__);
  }
  while (e > Bounds[i + 2]) {
    ++i;
    Assert(i <= Count, u"", "kvTriangler2", __LINE__);
  }
  interval = i;
  // Odd codes mark a cut and even codes an interval's inside. Example: cuts 0, 10, 20 give Bounds
  // −F, 0, 10, 20, F; 5 lies in interval 0 (code 2), 10 gives code 3 from either side, and 25 lies
  // in interval 2 (code 6).
  if (e == Bounds[i + 1]) return 2 * i + 1;
  if (e == Bounds[i + 2]) return 2 * i + 3;
  return 2 * i + 2;
}

void TXSeparator::Split(std::span<const TSepPoint> points, int32_t first, int32_t last, int axis, bool close) {
  if (first > last || first < 0 || static_cast<size_t>(last) >= points.size()) return;
  // A non-finite vertex would send the interval walk off the bounds.
  if (!PolygonIsFinite(points, first, last)) return;
  Emitted = 0;
  int32_t interval = Count / 2;
  int32_t firstCode = 0;
  for (int32_t k = first; k <= last; ++k) {
    const int32_t code = PositionCode(Coord(points[k], axis), interval);
    if (k == first) {
      firstCode = code;
      Current = points[k];
      CurrentCode = code;
      Emit(Current, code);
    } else {
      LineTo(points[k], code, axis, false);
    }
  }
  // The closing edge back to the first point adds only its crossings, because that point was
  // emitted first.
  LineTo(points[first], firstCode, axis, true);
  if (close) CloseCellPolygons();
}

void TXSeparator::LineTo(const TSepPoint& point, int32_t code, int axis, bool crossingsOnly) {
  int32_t c = CurrentCode;
  if (code != c) {
    const int32_t d = c < code ? 1 : -1;
    // Starting on a cut, the walk steps into the next interval. Ending on a cut, it stops one
    // short, so that cut is emitted only once, by the point itself.
    if (c & 1) c += d;
    const int32_t e = (code & 1) ? code - d : code;
    // Interpolation always runs from the endpoint lower along the axis, so an edge walked either
    // way gives the same crossings.
    const TSepPoint& s = CurrentCode < code ? Current : point;
    const TSepPoint& end = CurrentCode < code ? point : Current;
    const float span = Coord(end, axis) - Coord(s, axis);
    const float across = axis == 0 ? end.Y - s.Y : end.X - s.X;
    float slope = 0;
    float valueSlope = 0;
    if (span > 0) {
      slope = across / span;
      valueSlope = (end.Value - s.Value) / span;
    }
    while (c != e) {
      c += d;
      // Cut code c maps to Bounds[(c − 1) / 2 + 1]. Example with cuts 0, 10, 20: from x = 5 (code
      // 2) to 25 (code 6), crossings are emitted at 10 (code 3) and 20 (code 5), and the end point
      // falls to cell 2, which does not exist, so it is dropped.
      const float cut = Bounds[(c - 1) / 2 + 1];
      const float t = cut - Coord(s, axis);
      TSepPoint crossing;
      crossing.Value = s.Value + t * valueSlope;
      if (axis == 0) {
        crossing.X = cut;
        crossing.Y = s.Y + t * slope;
      } else {
        crossing.Y = cut;
        crossing.X = s.X + t * slope;
      }
      Emit(crossing, c);
      c += d;
    }
  }
  if (!crossingsOnly) {
    Current = point;
    CurrentCode = code;
    Emit(point, code);
  }
}

// A point on a cut belongs to both intervals beside it; points beyond the
// outermost cuts have no cell and are dropped.
void TXSeparator::Emit(const TSepPoint& point, int32_t code) {
  ++Emitted;
  if (code & 1) {
    // Code 3 is the cut between cells 0 and 1; code 1, the lowest cut, reaches only cell 0.
    const int32_t left = (code - 1) / 2 - 1;
    const int32_t right = (code + 1) / 2 - 1;
    if (left >= 0 && left < Count) AddPoint(left, point);
    if (right >= 0 && right < Count) AddPoint(right, point);
  } else {
    const int32_t cell = code / 2 - 1;
    if (cell >= 0 && cell < Count) AddPoint(cell, point);
  }
}

void TXSeparator::AddPoint(int32_t index, const TSepPoint& point) {
  TSepCell& cell = Cells[index];
  // Storage starts at 32 points and doubles; PointCount, not the size, tells how many points are
  // used.
  if (cell.PointCount >= static_cast<int32_t>(cell.Points.size()))
    cell.Points.resize(cell.Points.empty() ? 32 : cell.Points.size() * 2);
  cell.Points[cell.PointCount++] = point;
}

void TXSeparator::ClearCells() {
  for (TSepCell& cell : Cells) {
    cell.PointCount = 0;
    cell.PolygonCount = 0;
  }
}

void TXSeparator::CloseCellPolygons() {
  for (TSepCell& cell : Cells) {
    const int32_t lastEnd = cell.PolygonCount == 0 ? 0 : cell.PolygonEnds[cell.PolygonCount - 1];
    // A cell that got no points since its last polygon ended gets no new polygon.
    if (cell.PointCount <= lastEnd) continue;
    if (cell.PolygonCount >= static_cast<int32_t>(cell.PolygonEnds.size()))
      cell.PolygonEnds.resize(cell.PolygonEnds.empty() ? 8 : cell.PolygonEnds.size() * 2);
    cell.PolygonEnds[cell.PolygonCount++] = cell.PointCount;
  }
}

void T2DSeparator::Create(std::span<const float> xCuts, int32_t xHigh, std::span<const float> yCuts, int32_t yHigh) {
  // The base separator takes the Y cuts, so Count is the row count, with one X separator for each
  // row.
  TXSeparator::Create(yCuts, yHigh);
  Assert(xHigh >= 1 && xCuts.size() >= static_cast<size_t>(xHigh) + 1, u"", "kvTriangler2", __LINE__);
  RowSeparators.reserve(Count);
  for (int32_t row = 0; row < Count; ++row) RowSeparators.push_back(New<TXSeparator>(xCuts, xHigh));
  ColumnCount = xHigh;
  RowCount = yHigh;
}

void T2DSeparator::AddPolygon(std::span<const TSepPoint> points, int32_t first, int32_t last) {
  SplitY(points, first, last);
  for (int32_t row = 0; row < Count; ++row) {
    const TSepCell& band = Cells[row];
    if (band.PointCount == 0) continue;
    RowSeparators[row]->SplitX(std::span<const TSepPoint>(band.Points.data(), band.PointCount), 0,
                               band.PointCount - 1);
  }
  // Band cells are emptied after every polygon, so only the row separators keep pieces until
  // Clear.
  ClearCells();
}

TSepCell T2DSeparator::GetCell(int32_t column, int32_t row) const { return CellRef(column, row); }

const TSepCell& T2DSeparator::CellRef(int32_t column, int32_t row) const {
  return RowSeparators[row]->GetCellRef(column);
}

void T2DSeparator::Clear() {
  for (const TRef<TXSeparator>& row : RowSeparators) row->ClearCells();
}

void T2DSeparator::Dispose() {
  RowSeparators.clear();
  TXSeparator::Dispose();
}

float RawToUnitFloat(uint32_t raw) {
  // The low 23 bits become the fraction of a float in [1, 2), less one: raw 0 gives 0, and all 23
  // bits set give 1 − 2^-23. The high 9 bits are not read.
  return std::bit_cast<float>((raw & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
}

uint32_t TRandomGenerator::Next(int32_t n) {
  if (n <= 0) return 0;
  return NextRaw() % static_cast<uint32_t>(n);
}

uint32_t TRandomGenerator::NextRaw() {
  // This and NextFloat call each other, so a subclass must override one of them. With the
  // NextFloat here, the result is the 23-bit fraction times 2^9, so its low 9 bits are always
  // zero.
  return static_cast<uint32_t>(static_cast<uint64_t>(std::llround(static_cast<double>(NextFloat()) * 4294967296.0)));
}

float TRandomGenerator::NextFloat() { return RawToUnitFloat(NextRaw()); }

void TRandomGenerator::Randomize() {
  static std::atomic<bool> seeded{false};
  // The process-wide seed is set from the steady clock only on the first call made by any
  // generator.
  if (!seeded.exchange(true)) {
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    RandSeed = static_cast<uint32_t>(ticks.count());
  }
  // Two draws from Random make the 32-bit seed: the first shifted left by one, with the second
  // XORed in.
  const uint32_t high = static_cast<uint32_t>(Random(2147483647)) << 1;
  SetSeed(high ^ static_cast<uint32_t>(Random(2147483647)));
}

uint32_t TKhnutLewisRandom::NextRaw() {
  // Unsigned arithmetic wraps modulo 2^32.
  Seed = Seed * LcgMultiplier + LcgIncrement;
  return Seed;
}

TRef<TRandomGenerator> CreateRandomGenerator(bool randomize) {
  TRef<TRandomGenerator> generator = New<TKhnutLewisRandom>();
  if (randomize) generator->Randomize();
  return generator;
}

TRandomGeneratorCreator RandomGeneratorCreator = nullptr;

namespace {
// A single sequence is shared by every caller of SetGlobalSeed and NextGlobalRaw, apart from any
// generator object.
uint32_t GlobalSeed = 0;
}

void SetGlobalSeed(uint32_t seed) { GlobalSeed = seed; }

uint32_t NextGlobalRaw() {
  GlobalSeed = GlobalSeed * LcgMultiplier + LcgIncrement;
  return GlobalSeed;
}

float NextGlobalFloat() { return RawToUnitFloat(NextGlobalRaw()); }

void InitKvTriangler2() { RandomGeneratorCreator = &CreateRandomGenerator; }
