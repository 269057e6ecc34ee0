/*
 * Straight-edged mask filters. The line filters give TCommonFilter two things: an extent, which is
 * the largest band distance needed to cover the picture, and AddBand, which turns the band between
 * an inner and an outer distance into quads whose alpha runs from inner to outer. TRandomFilter
 * draws its own grid instead: Setup gives each cell a seeded random delay, and Apply draws every
 * cell that has started as two alpha triangles.
 */
#include "effects/kvMaskFilters.h"

#include <algorithm>
#include <cmath>

#include "effects/kvTriangler2.h"

void THLines::Create(float centerX, float centerY) {
  TCommonFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
}

// The farther side from the centre column plus Softness, so the last soft edge also passes that
// side; e.g. a centre at 100 in 0..300 with softness 20 gives 220.
void THLines::ComputeExtent() {
  Extent = std::max(std::abs(CenterPxX - static_cast<float>(Rect.Left)),
                    std::abs(CenterPxX - static_cast<float>(Rect.Right))) +
           Softness;
}

void THLines::AddBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const auto top = static_cast<float>(Rect.Top), bottom = static_cast<float>(Rect.Bottom);
  const float cx = CenterPxX;
  // Each band is mirrored about the centre: one full-height quad from cx − outer to cx − inner and
  // one from cx + inner to cx + outer.
  EmitQuad({cx - b, top, alphaB}, {cx - a, top, alphaA}, {cx - a, bottom, alphaA}, {cx - b, bottom, alphaB});
  EmitQuad({cx + a, top, alphaA}, {cx + b, top, alphaB}, {cx + b, bottom, alphaB}, {cx + a, bottom, alphaA});
}

void TVLines::Create(float centerX, float centerY) {
  TCommonFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
}

void TVLines::ComputeExtent() {
  Extent = std::max(std::abs(CenterPxY - static_cast<float>(Rect.Top)),
                    std::abs(CenterPxY - static_cast<float>(Rect.Bottom))) +
           Softness;
}

void TVLines::AddBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const auto left = static_cast<float>(Rect.Left), right = static_cast<float>(Rect.Right);
  const float cy = CenterPxY;
  EmitQuad({left, cy - b, alphaB}, {right, cy - b, alphaB}, {right, cy - a, alphaA}, {left, cy - a, alphaA});
  EmitQuad({left, cy + a, alphaA}, {right, cy + a, alphaA}, {right, cy + b, alphaB}, {left, cy + b, alphaB});
}

void TDiagLines::Create(int32_t family, int32_t variant) {
  TCommonFilter::Create();
  CenterX = 0;
  CenterY = 0;
  // Family 8 draws both sides of the diagonal (Mode 1); family 10 draws only the positive side
  // (Mode 0) or, for variants 2 and 4, only the negative side (Mode 2). Other families keep Mode
  // and Mirror as they were.
  if (family == 8) {
    Mode = 1;
    Mirror = variant > 2;
    Reverse = variant == 1 || variant == 3;
  } else if (family == 10) {
    Mode = (variant == 2 || variant == 4) ? 2 : 0;
    Mirror = variant > 2;
  }
}

void TDiagLines::ComputeExtent() {
  const int32_t w = Rect.Width();
  const int32_t h = Rect.Height();
  // Offset of the line at the top edge: 0, half of w + h (integer), or w + h. The bottom edge sits
  // h further left, giving 45°; e.g. w 640, h 480 in Mode 1 gives 560 and 80, a line through the
  // centre (320, 240).
  TopShift = Mode == 0 ? 0.0f : Mode == 1 ? static_cast<float>((w + h) / 2) : static_cast<float>(w + h);
  BottomShift = TopShift - static_cast<float>(h);
  // From the centre diagonal TopShift reaches both corners; the corner sweeps must cross all of w
  // + h.
  Extent = Mode == 1 ? TopShift + Softness : static_cast<float>(w + h) + Softness;
  // Swapping the shifts tilts the line the other way.
  if (Mirror) std::swap(TopShift, BottomShift);
}

void TDiagLines::AddBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const auto left = static_cast<float>(Rect.Left);
  const auto top = static_cast<float>(Rect.Top), bottom = static_cast<float>(Rect.Bottom);
  if (Mode != 2)
    EmitQuad({left + TopShift + a, top, alphaA}, {left + TopShift + b, top, alphaB},
             {left + BottomShift + b, bottom, alphaB}, {left + BottomShift + a, bottom, alphaA});
  if (Mode != 0)
    EmitQuad({left + TopShift - b, top, alphaB}, {left + TopShift - a, top, alphaA},
             {left + BottomShift - a, bottom, alphaA}, {left + BottomShift - b, bottom, alphaB});
}

void TRandomFilter::Create(int32_t columns, int32_t rows, int32_t seed) {
  TDrawFilter::Create();
  // Unchecked grid sizes from a show would crash or exhaust memory.
  Columns = std::clamp(columns, 1, 256);
  Rows = std::clamp(rows, 1, 256);
  Seed = seed;
}

void TRandomFilter::Setup(const TRect& rect, float duration, float softness) {
  TDrawFilter::Setup(rect, duration, softness);
  // Delays lie in 0 .. Spread·100 after truncation; with Spread 0 every cell gets 0 and all cells
  // fade together.
  const auto range = static_cast<int32_t>(Spread * 100);
  Cells.assign(Columns, std::vector<int32_t>(Rows));
  // The grid is drawn from the global generator right after seeding it with Seed, row by row.
  SetGlobalSeed(static_cast<uint32_t>(Seed));
  for (int32_t i = 0; i < Rows; ++i)
    for (int32_t j = 0; j < Columns; ++j) Cells[j][i] = static_cast<int32_t>(NextGlobalFloat() * range);
}

int32_t TRandomFilter::Threshold() const {
  // T runs from −256 at Progress 0 to Spread·100 at Progress 1; e.g. Spread 2 gives a span of 456,
  // and Progress 0.5 gives −28.
  const float span = Spread * 100 + 256;
  return static_cast<int32_t>(static_cast<float>(span * Progress() - 256));
}

void TRandomFilter::Apply(TEffController* controller) {
  if (!controller || DrawRect.IsEmpty()) return;
  const int32_t t = Threshold();
  TEffTile* tile = controller->GetWholeTile();
  tile->BeginBatch(1, 0);
  // Fractional cell sizes make the grid cover DrawRect exactly even when it does not divide
  // evenly.
  const auto cellW = static_cast<float>(static_cast<double>(DrawRect.Width()) / Columns);
  const auto cellH = static_cast<float>(static_cast<double>(DrawRect.Height()) / Rows);
  const auto left = static_cast<float>(DrawRect.Left), top = static_cast<float>(DrawRect.Top);
  for (int32_t i = 0; i < Rows; ++i) {
    for (int32_t j = 0; j < Columns; ++j) {
      // v is the delay minus T. If v ≥ 255 the cell has not started and is skipped; if v < 0 it is
      // opaque; in between its alpha is 255 − v. At the start T is −256, so every v is at least
      // 256 and nothing is drawn.
      const int32_t v = Cells[j][i] - t;
      if (v >= 255) continue;
      const auto alpha = static_cast<float>(v < 0 ? 255 : 255 - v);
      const float x0 = left + j * cellW, x1 = left + (j + 1) * cellW;
      const float y0 = top + i * cellH, y1 = top + (i + 1) * cellH;
      const TEffPoint first[3] = {{x0, y0, alpha}, {x1, y0, alpha}, {x0, y1, alpha}};
      const TEffPoint second[3] = {{x1, y0, alpha}, {x1, y1, alpha}, {x0, y1, alpha}};
      tile->AddAlphaTriangle(first, 2);
      tile->AddAlphaTriangle(second, 2);
    }
  }
  tile->EndBatch();
}
