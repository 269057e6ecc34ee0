// Effect controllers and triangle tiles. Transition filters never talk to the
// 3D interface: they draw triangles into the tiles of a controller's grid,
// or anywhere through the whole-area tile, which cuts them along the grid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "effects/kvTriangler2.h"

class TEffController;

// (x, y, value): value is alpha, shade or ignored, as each call says.
using TEffPoint = TSepPoint;

struct TEffPoint3D {
  float X;
  float Y;
  float Z;
  float W;  // ignored
};

// The sides of a polygon (source points in border order) that run along
// outline's edges, as AddMappedFringe marks them: the picture's own outline,
// never the cuts between pieces or tiles.
uint32_t OutlineSides(const TEffPoint* sourcePoints, int32_t count, const TRect& outline);

class TEffTile : public TRefObject {
 public:
  void Create(TEffController* controller, const TRect& rect, int32_t column, int32_t row);

  // textured = 1: the triangles sample the rendered slide; option is the
  // vertex buffer's coloured-quad flag. Every triangle call lies between
  // BeginBatch and EndBatch; high is always 2.
  virtual void BeginBatch(int32_t textured, int32_t option) = 0;
  virtual void AddAlphaTriangle(const TEffPoint* points, int32_t high) = 0;
  virtual void AddColorTriangle(const TEffPoint* points, int32_t high, const uint32_t* colours) = 0;
  virtual void AddColoredTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint* targetPoints) = 0;
  virtual void AddVertexColorTriangle(const TEffPoint3D* points, int32_t high, const uint32_t* colours) = 0;
  virtual void AddMappedTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint3D* points) = 0;
  virtual void EndBatch() = 0;
  // A one-pixel fringe on the screen outside the marked sides of a convex
  // polygon drawn with AddMappedTriangle (points in border order; bit i marks
  // the side from point i to the next, the last to the first): the slide at
  // the side's source points in their shade, fading to transparent outwards,
  // as still pictures' edges do. In a textured batch, after the polygon.
  // Tiles that draw no pixels ignore it.
  virtual void AddMappedFringe(const TEffPoint* /*sourcePoints*/, const TEffPoint3D* /*points*/, int32_t /*count*/,
                               uint32_t /*sides*/) {}

  const TRect& GetRect() const { return Rect; }
  int32_t GetColumn() const { return Column; }
  int32_t GetRow() const { return Row; }

 protected:
  TEffController* Controller = nullptr;  // not counted: the controller owns the tile
  TRect Rect;
  int32_t Column = 0;
  int32_t Row = 0;
};

// The whole-area tile: alpha triangles anywhere, cut along the grid at
// EndBatch and drawn through every grid tile (each opened and closed, even
// when empty). Other triangle kinds are not supported.
class TMultiTile : public TEffTile {
 public:
  void Create(TEffController* controller);
  void BeginBatch(int32_t textured, int32_t option) override;
  void AddAlphaTriangle(const TEffPoint* points, int32_t high) override;
  void AddColorTriangle(const TEffPoint* points, int32_t high, const uint32_t* colours) override;
  void AddColoredTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint* targetPoints) override;
  void AddVertexColorTriangle(const TEffPoint3D* points, int32_t high, const uint32_t* colours) override;
  void AddMappedTriangle(const TEffPoint* sourcePoints, int32_t high, const TEffPoint3D* points) override;
  void EndBatch() override;

 protected:
  void Dispose() override;

 private:
  TRef<T2DSeparator> Separator;
};

class TEffController : public TRefObject {
 public:
  // Frees all tiles, then takes columns + 1 and rows + 1 ascending lines.
  void SetGrid(std::span<const float> xEdges, int32_t columns, std::span<const float> yEdges, int32_t rows);
  // A column or row beyond the grid is an assertion failure ("kvTriController").
  TEffTile* GetTile(int32_t column, int32_t row);
  TMultiTile* GetWholeTile();
  TRect GetBounds() const;
  virtual TRect GetClipRect() = 0;

  int32_t GetColumns() const { return Columns; }
  int32_t GetRows() const { return Rows; }
  const std::vector<float>& GetXEdges() const { return XEdges; }
  const std::vector<float>& GetYEdges() const { return YEdges; }

 protected:
  void Dispose() override;
  virtual TRef<TEffTile> CreateTile(const TRect& rect, int32_t column, int32_t row) = 0;

 private:
  void FreeTiles();

  TRef<TMultiTile> WholeTile;
  std::vector<float> XEdges;
  std::vector<float> YEdges;
  int32_t Columns = 0;
  int32_t Rows = 0;
  std::vector<std::vector<TRef<TEffTile>>> Tiles;  // [column][row]
};
