// A controller whose tiles record every kind of triangle with the batch it
// came in, for the filters that draw textured, coloured and 3-D triangles.
#pragma once

#include <array>
#include <vector>

#include "core/sxExceptions.h"
#include "effects/kvTriController.h"

struct TRec3DTriangle {
  int32_t Batch;                      // index into the tile's Batches
  std::array<TEffPoint, 3> Source;    // mapped, coloured, alpha and colour triangles
  std::array<TEffPoint3D, 3> Target;  // mapped and vertex-colour triangles
  std::array<uint32_t, 3> Colours;    // vertex-colour and colour triangles
  enum { Alpha, Color, Mapped, VertexColor } Kind;
};

// A fringe asked for along the marked sides of a mapped polygon.
struct TRec3DFringe {
  int32_t Batch;
  std::vector<TEffPoint> Source;
  std::vector<TEffPoint3D> Target;
  uint32_t Sides;
};

struct TRec3DBatch {
  int32_t Textured;
  int32_t Option;
  int32_t Sequence;  // order among all batches of the controller
};

class TRec3DController;

class TRec3DTile : public TEffTile {
 public:
  void BeginBatch(int32_t textured, int32_t option) override;
  void AddAlphaTriangle(const TEffPoint* p, int32_t) override {
    Triangles.push_back({Current(), {p[0], p[1], p[2]}, {}, {}, TRec3DTriangle::Alpha});
  }
  void AddColorTriangle(const TEffPoint* p, int32_t, const uint32_t* c) override {
    Triangles.push_back({Current(), {p[0], p[1], p[2]}, {}, {c[0], c[1], c[2]}, TRec3DTriangle::Color});
  }
  void AddColoredTriangle(const TEffPoint*, int32_t, const TEffPoint*) override {}
  void AddVertexColorTriangle(const TEffPoint3D* p, int32_t, const uint32_t* c) override {
    Triangles.push_back({Current(), {}, {p[0], p[1], p[2]}, {c[0], c[1], c[2]}, TRec3DTriangle::VertexColor});
  }
  void AddMappedTriangle(const TEffPoint* s, int32_t, const TEffPoint3D* p) override {
    Triangles.push_back({Current(), {s[0], s[1], s[2]}, {p[0], p[1], p[2]}, {}, TRec3DTriangle::Mapped});
  }
  void AddMappedFringe(const TEffPoint* s, const TEffPoint3D* p, int32_t count, uint32_t sides) override {
    Fringes.push_back({Current(), {s, s + count}, {p, p + count}, sides});
  }
  void EndBatch() override {
    Assert(Open, u"", "Eff3DTestTiles", __LINE__);
    Open = false;
  }
  void Clear() {
    Batches.clear();
    Triangles.clear();
    Fringes.clear();
  }

  bool Open = false;
  std::vector<TRec3DBatch> Batches;
  std::vector<TRec3DTriangle> Triangles;
  std::vector<TRec3DFringe> Fringes;

 private:
  int32_t Current() {
    Assert(Open, u"", "Eff3DTestTiles", __LINE__);
    return static_cast<int32_t>(Batches.size()) - 1;
  }
};

class TRec3DController : public TEffController {
 public:
  // A grid of columns × rows equal cells over rect; the clip is rect.
  void SetCells(const TRect& rect, int32_t columns = 1, int32_t rows = 1) {
    std::vector<float> xs, ys;
    for (int32_t i = 0; i <= columns; ++i)
      xs.push_back(static_cast<float>(rect.Left + (rect.Right - rect.Left) * i / columns));
    for (int32_t j = 0; j <= rows; ++j)
      ys.push_back(static_cast<float>(rect.Top + (rect.Bottom - rect.Top) * j / rows));
    SetGrid(xs, columns, ys, rows);
    Clip = rect;
  }
  TRect GetClipRect() override { return Clip; }
  TRec3DTile* Recorded(int32_t column, int32_t row) { return static_cast<TRec3DTile*>(GetTile(column, row)); }
  void ClearAll() {
    for (int32_t c = 0; c < GetColumns(); ++c)
      for (int32_t r = 0; r < GetRows(); ++r) Recorded(c, r)->Clear();
    Sequence = 0;
  }
  // Every triangle of every tile.
  std::vector<TRec3DTriangle> All() {
    std::vector<TRec3DTriangle> all;
    for (int32_t c = 0; c < GetColumns(); ++c)
      for (int32_t r = 0; r < GetRows(); ++r)
        for (const TRec3DTriangle& t : Recorded(c, r)->Triangles) all.push_back(t);
    return all;
  }

  TRect Clip;
  int32_t Sequence = 0;

 protected:
  TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) override {
    return New<TRec3DTile>(this, rect, column, row);
  }
};

inline void TRec3DTile::BeginBatch(int32_t textured, int32_t option) {
  Assert(!Open, u"", "Eff3DTestTiles", __LINE__);
  Open = true;
  Batches.push_back({textured, option, static_cast<TRec3DController*>(Controller)->Sequence++});
}
