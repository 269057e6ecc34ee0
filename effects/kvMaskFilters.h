// Mask filters with straight edges: lines from a centre line, diagonal
// lines at 45°, and the mosaic that reveals a grid of cells in a seeded
// random order.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/kvDrawFilter.h"

// Distance |x − cx|: bands span the full height.
class THLines : public TCommonFilter {
 public:
  void Create(float centerX, float centerY);

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};

// Distance |y − cy|: bands span the full width.
class TVLines : public TCommonFilter {
 public:
  void Create(float centerX, float centerY);

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};

// Family 8: opens from the centre diagonal; family 10: sweeps from a corner.
class TDiagLines : public TCommonFilter {
 public:
  void Create(int32_t family, int32_t variant);

  uint8_t Mode = 0;
  uint8_t Mirror = 0;
  float TopShift = 0;
  float BottomShift = 0;

 protected:
  void ComputeExtent() override;
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override;
};

class TRandomFilter : public TDrawFilter {
 public:
  // Columns and rows from the show are kept within 1 .. 256.
  void Create(int32_t columns, int32_t rows, int32_t seed);
  void Setup(const TRect& rect, float duration, float softness) override;
  void Apply(TEffController* controller) override;
  // The reveal threshold T of the current Time.
  int32_t Threshold() const;

  int32_t Columns = 1;
  int32_t Rows = 1;
  std::vector<std::vector<int32_t>> Cells;  // [column][row]
  int32_t Seed = 0;
  float Spread = 0;
};
