// A controller whose tiles record the triangles handed to them, for tests
// of the filters and the whole-area tile without a 3D device.
#pragma once

#include <array>
#include <vector>

#include "core/sxExceptions.h"
#include "effects/kvTriController.h"

// A tile that records alpha triangles and coloured source and target pairs, ignores the other
// kinds, and counts its batches. Open enforces strict BeginBatch/EndBatch pairing through
// assertions.
class TRecTile : public TEffTile {
 public:
  using Triangle = std::array<TEffPoint, 3>;
  void BeginBatch(int32_t, int32_t) override {
    Assert(!Open, u"", "EffTestTiles", __LINE__);
    Open = true;
    ++Batches;
  }
  void AddAlphaTriangle(const TEffPoint* p, int32_t) override { Alpha.push_back({p[0], p[1], p[2]}); }
  void AddColorTriangle(const TEffPoint*, int32_t, const uint32_t*) override {}
  // Sources and Targets grow together, so index k of each belongs to the same triangle.
  void AddColoredTriangle(const TEffPoint* source, int32_t, const TEffPoint* target) override {
    Sources.push_back({source[0], source[1], source[2]});
    Targets.push_back({target[0], target[1], target[2]});
  }
  void AddVertexColorTriangle(const TEffPoint3D*, int32_t, const uint32_t*) override {}
  void AddMappedTriangle(const TEffPoint*, int32_t, const TEffPoint3D*) override {}
  void EndBatch() override {
    Assert(Open, u"", "EffTestTiles", __LINE__);
    Open = false;
  }

  bool Open = false;
  int32_t Batches = 0;
  std::vector<Triangle> Alpha;
  std::vector<Triangle> Sources;
  std::vector<Triangle> Targets;
};

class TRecController : public TEffController {
 public:
  // Builds a one-cell grid from the rect's edges and makes the same rect the clip returned by
  // GetClipRect.
  void SetOneCell(const TRect& rect) {
    const float xs[] = {static_cast<float>(rect.Left), static_cast<float>(rect.Right)};
    const float ys[] = {static_cast<float>(rect.Top), static_cast<float>(rect.Bottom)};
    SetGrid(xs, 1, ys, 1);
    Clip = rect;
  }
  TRect GetClipRect() override { return Clip; }
  TRecTile* Recorded(int32_t column, int32_t row) { return static_cast<TRecTile*>(GetTile(column, row)); }

  TRect Clip;

 protected:
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
    return New<TRecTile>(this, rect, column, row);
  }
};

// The alpha at (x, y) of the first recorded triangle covering it, by
// barycentric interpolation as a rasteriser would; −1 when uncovered.
inline float AlphaAt(const std::vector<TRecTile::Triangle>& triangles, float x, float y) {
  for (const TRecTile::Triangle& t : triangles) {
    // d is twice the triangle's signed area. When it is zero the triangle is degenerate, and
    // skipping it avoids dividing by zero.
    const float d = (t[1].Y - t[2].Y) * (t[0].X - t[2].X) + (t[2].X - t[1].X) * (t[0].Y - t[2].Y);
    if (d == 0) continue;
    const float l0 = ((t[1].Y - t[2].Y) * (x - t[2].X) + (t[2].X - t[1].X) * (y - t[2].Y)) / d;
    const float l1 = ((t[2].Y - t[0].Y) * (x - t[2].X) + (t[0].X - t[2].X) * (y - t[2].Y)) / d;
    const float l2 = 1 - l0 - l1;
    // The small negative tolerance lets points on an edge count as covered despite float rounding.
    const float eps = -1e-5f;
    // For example, at a vertex its own weight is 1, so the result is that vertex's Value.
    if (l0 >= eps && l1 >= eps && l2 >= eps) return l0 * t[0].Value + l1 * t[1].Value + l2 * t[2].Value;
  }
  return -1;
}
