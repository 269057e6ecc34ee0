/*
 * Builds the geometry for three band filters whose shape grows from a centre in pixels.
 * ComputeExtent uses the centre and Rect to set Offset, the distance at which the shape first
 * reaches the rectangle, and Extent, how far it must grow to cover it, plus Softness. AddBand then
 * emits triangles or quads for the band between distances a and b, both pushed out by Offset, with
 * alphaA on the inner edge and alphaB on the outer one. Offset, and Ratio for the square, must be
 * set by ComputeExtent before AddBand runs.
 */
#include "effects/kvShapeFilters.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
// Gaps from the centre to the rectangle along each axis (0 inside).
float GapX(float cx, const TRect& r) {
  // GapX is how far the centre lies outside the rectangle along x (0 inside). FarX is the distance
  // to the rectangle's farther side.
  return std::max({static_cast<float>(r.Left) - cx, cx - static_cast<float>(r.Right), 0.0f});
}
float GapY(float cy, const TRect& r) {
  return std::max({static_cast<float>(r.Top) - cy, cy - static_cast<float>(r.Bottom), 0.0f});
}
float FarX(float cx, const TRect& r) {
  return std::max(std::abs(cx - static_cast<float>(r.Left)), std::abs(cx - static_cast<float>(r.Right)));
}
float FarY(float cy, const TRect& r) {
  return std::max(std::abs(cy - static_cast<float>(r.Top)), std::abs(cy - static_cast<float>(r.Bottom)));
}
}  // namespace

void TCircleFilter::Create(float centerX, float centerY, bool reverse) {
  TCommonFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
  Reverse = reverse;
  Segments = 128;
}

void TCircleFilter::ComputeExtent() {
  const float fx = FarX(CenterPxX, Rect), fy = FarY(CenterPxY, Rect);
  // FarDistance reaches the farthest corner and Offset the nearest point. For rect 0..100 × 0..50
  // with centre (150, 25): FarDistance ≈ 152.1, Offset 50, and Extent ≈ 102.1 + Softness.
  FarDistance = std::sqrt(fx * fx + fy * fy);
  const float gx = GapX(CenterPxX, Rect), gy = GapY(CenterPxY, Rect);
  Offset = std::sqrt(gx * gx + gy * gy);
  Extent = FarDistance - Offset + Softness;
  if (Offset > 0) Segments = 256;
}

// A zig-zag strip: inner and outer vertices 2l apart on their circles and
// offset by l from each other; the last step reuses the start angles so the
// ring closes exactly.
void TCircleFilter::AddBand(float a, float b, float alphaA, float alphaB, int32_t index) {
  const float ri = a + Offset;
  const float ro = b + Offset;
  // l is half the vertex spacing: each circle's vertices are 2l apart, and Segments steps, split
  // between the two circles, go round once. With 128 segments, each circle has 64 vertices.
  const double l = 2 * std::numbers::pi / Segments;
  // Index parity chooses which circle starts at angle 0; a negative index counts as odd.
  const bool even = index >= 0 && index % 2 == 0;
  const double innerStart = even ? 0 : l;
  const double outerStart = even ? l : 0;
  double inner = innerStart;
  double outer = outerStart;
  auto at = [&](float r, double angle, float alpha) {
    return TEffPoint{static_cast<float>(CenterPxX + r * static_cast<float>(std::cos(angle))),
                     static_cast<float>(CenterPxY + r * static_cast<float>(std::sin(angle))), alpha};
  };
  bool innerKind = even;
  for (int32_t i = 1; i <= Segments; ++i) {
    const bool last = i == Segments;
    if (innerKind) {
      // next snaps back to the start angle on the last step, or within half a step of a full turn,
      // so accumulated error cannot leave a gap.
      const double next = (last || inner + 2 * l >= innerStart + 2 * std::numbers::pi - l / 2) ? innerStart
                                                                                                  : inner + 2 * l;
      // With ri ≤ 0 the inner triangles would collapse at the centre, so they are not emitted.
      if (ri > 0) EmitTriangle(at(ri, inner, alphaA), at(ro, outer, alphaB), at(ri, next, alphaA));
      inner = inner + 2 * l;
    } else {
      const double next = (last || outer + 2 * l >= outerStart + 2 * std::numbers::pi - l / 2) ? outerStart
                                                                                                  : outer + 2 * l;
      EmitTriangle(at(ri, inner, alphaA), at(ro, outer, alphaB), at(ro, next, alphaB));
      outer = outer + 2 * l;
    }
    innerKind = !innerKind;
  }
}

void TRhombFilter::Create(float centerX, float centerY) {
  TCommonFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
}

void TRhombFilter::ComputeExtent() {
  // City-block distance: Offset is the sum of both gaps. For centre (150, 25) on 0..100 × 0..50:
  // Offset 50 and Extent 150 + 25 − 50 + Softness = 125 + Softness.
  Offset = GapX(CenterPxX, Rect) + GapY(CenterPxY, Rect);
  Extent = FarX(CenterPxX, Rect) + FarY(CenterPxY, Rect) - Offset + Softness;
}

void TRhombFilter::AddBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float ia = a + Offset, ob = b + Offset;
  const float cx = CenterPxX, cy = CenterPxY;
  // One quad per quadrant, between the diamonds with half-diagonals ia and ob.
  for (const float sx : {-1.0f, 1.0f})
    for (const float sy : {-1.0f, 1.0f})
      EmitQuad({cx + sx * ob, cy, alphaB}, {cx, cy + sy * ob, alphaB}, {cx, cy + sy * ia, alphaA},
               {cx + sx * ia, cy, alphaA});
}

void TSquareFilter::Create(float centerX, float centerY) {
  TCommonFilter::Create();
  CenterX = centerX;
  CenterY = centerY;
}

void TSquareFilter::ComputeExtent() {
  const double w = Rect.Width(), h = Rect.Height();
  // Ratio is W/H while the extent is measured, so vertical distances count in horizontal units; it
  // ends as H/W for AddBand. For 200 × 100 with centre (100, 50): FarX 100, FarY 50 × 2 = 100, so
  // Extent is 100 + Softness.
  Ratio = w / h;
  const float gx = GapX(CenterPxX, Rect), gy = GapY(CenterPxY, Rect);
  if (gx == 0 && gy == 0) {
    Offset = 0;
    Extent = static_cast<float>(std::max<double>(FarX(CenterPxX, Rect), FarY(CenterPxY, Rect) * Ratio)) + Softness;
  } else {
    // With the centre outside, the extent is the rectangle's width, and the offset is the larger
    // gap in horizontal units.
    Extent = static_cast<float>(w) + Softness;
    Offset = static_cast<float>(std::max<double>(gx, gy * Ratio));
  }
  Ratio = h / w;
}

void TSquareFilter::AddBand(float a, float b, float alphaA, float alphaB, int32_t) {
  const float ia = a + Offset, ob = b + Offset;
  // Half-heights are the half-widths scaled by H/W, keeping the rectangle's proportions. The four
  // quads form a frame.
  const auto ha = static_cast<float>(ia * Ratio), hb = static_cast<float>(ob * Ratio);
  const float cx = CenterPxX, cy = CenterPxY;
  // top, bottom, left, right
  EmitQuad({cx - ob, cy - hb, alphaB}, {cx + ob, cy - hb, alphaB}, {cx + ia, cy - ha, alphaA},
           {cx - ia, cy - ha, alphaA});
  EmitQuad({cx - ia, cy + ha, alphaA}, {cx + ia, cy + ha, alphaA}, {cx + ob, cy + hb, alphaB},
           {cx - ob, cy + hb, alphaB});
  EmitQuad({cx - ob, cy - hb, alphaB}, {cx - ia, cy - ha, alphaA}, {cx - ia, cy + ha, alphaA},
           {cx - ob, cy + hb, alphaB});
  EmitQuad({cx + ia, cy - ha, alphaA}, {cx + ob, cy - hb, alphaB}, {cx + ob, cy + hb, alphaB},
           {cx + ia, cy + ha, alphaA});
}
