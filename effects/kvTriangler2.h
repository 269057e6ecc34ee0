// Polygon splitting and the effect random generator. The separators cut
// convex polygons whose vertices carry a value (alpha) along vertical or
// horizontal lines and collect the pieces per cell, so a whole-area tile can
// hand each tile of its grid only the triangles that fall into it. The
// random generators are linear congruential; a global one drives the mosaic.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/SysObj.h"

struct TSepPoint {
  float X;
  float Y;
  float Value;
};

// Polygon k consists of the points from PolygonEnds[k − 1] (0 for k = 0) up
// to PolygonEnds[k] − 1. The arrays may be longer than the counts.
struct TSepCell {
  std::vector<TSepPoint> Points;
  int32_t PointCount = 0;
  std::vector<int32_t> PolygonEnds;
  int32_t PolygonCount = 0;

  int32_t PolygonStart(int32_t k) const { return k == 0 ? 0 : PolygonEnds[k - 1]; }
};

class TXSeparator : public TRefObject {
 public:
  // cuts holds high + 1 ascending positions; high (the number of cells)
  // below 1 or too few cuts is an assertion failure ("kvTriangler2").
  void Create(std::span<const float> cuts, int32_t high);

  // Cuts points[first .. last], a convex polygon in border order, along the
  // vertical (SplitX) or horizontal (SplitY) lines and appends the pieces to
  // the cells. SplitX closes the pieces as polygons, SplitY leaves them open.
  // A polygon with a non-finite coordinate or value is dropped whole.
  void SplitX(std::span<const TSepPoint> points, int32_t first, int32_t last);
  void SplitY(std::span<const TSepPoint> points, int32_t first, int32_t last);
  void ClearCells();
  void CloseCellPolygons();

  int32_t GetCount() const { return Count; }
  const TSepCell& GetCellRef(int32_t index) const { return Cells[index]; }

 protected:
  std::vector<float> Bounds;
  std::vector<TSepCell> Cells;
  int32_t Count = 0;

 private:
  void Split(std::span<const TSepPoint> points, int32_t first, int32_t last, int axis, bool close);
  int32_t PositionCode(float e, int32_t& interval) const;
  void LineTo(const TSepPoint& point, int32_t code, int axis, bool crossingsOnly);
  void Emit(const TSepPoint& point, int32_t code);
  void AddPoint(int32_t cell, const TSepPoint& point);

  TSepPoint Current{};
  int32_t CurrentCode = 0;
  int32_t Emitted = 0;
};

class T2DSeparator : public TXSeparator {
 public:
  // xCuts: xHigh + 1 column lines; yCuts: yHigh + 1 row lines.
  void Create(std::span<const float> xCuts, int32_t xHigh, std::span<const float> yCuts, int32_t yHigh);
  // Distributes the polygon points[first .. last] over the grid's cells.
  void AddPolygon(std::span<const TSepPoint> points, int32_t first, int32_t last);
  TSepCell GetCell(int32_t column, int32_t row) const;
  const TSepCell& CellRef(int32_t column, int32_t row) const;
  void Clear();
  int32_t GetColumnCount() const { return ColumnCount; }
  int32_t GetRowCount() const { return RowCount; }

 protected:
  void Dispose() override;

 private:
  std::vector<TRef<TXSeparator>> RowSeparators;
  int32_t ColumnCount = 0;
  int32_t RowCount = 0;
};

class TRandomGenerator : public TRefObject {
 public:
  // 0 when n ≤ 0 (the generator does not advance), else NextRaw mod n.
  virtual uint32_t Next(int32_t n);
  // A descendant overrides at least NextRaw: the base NextRaw and NextFloat
  // are defined by each other.
  virtual uint32_t NextRaw();
  // [0, 1): the low 23 bits of NextRaw as the mantissa of a single in [1, 2), minus 1.
  virtual float NextFloat();
  // Seeds the process generator from the clock once, then SetSeed from it.
  virtual void Randomize();
  virtual void SetSeed(uint32_t seed) = 0;
};

class TKhnutLewisRandom : public TRandomGenerator {
 public:
  uint32_t NextRaw() override;
  void SetSeed(uint32_t seed) override { Seed = seed; }
  uint32_t GetSeed() const { return Seed; }

 private:
  uint32_t Seed = 0;
};

// The low 23 bits of raw as a single in [0, 1).
float RawToUnitFloat(uint32_t raw);

// A new generator, randomized when asked; installed as the generator hook.
TRef<TRandomGenerator> CreateRandomGenerator(bool randomize);
using TRandomGeneratorCreator = TRef<TRandomGenerator> (*)(bool randomize);
extern TRandomGeneratorCreator RandomGeneratorCreator;

// The global effect generator (main thread only).
void SetGlobalSeed(uint32_t seed);
uint32_t NextGlobalRaw();
float NextGlobalFloat();

void InitKvTriangler2();
