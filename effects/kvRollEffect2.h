// Page roll: one slide drawn as a sheet rolled onto a cylinder. The roller
// cuts the page into strips across the roll direction, shades them by the
// cylinder's angle and maps every page point onto the cylinder; the filter
// distributes the strips over the controller's tiles and draws them as
// shaded, textured 3-D triangles (the back of the paper optionally in a flat
// colour).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "effects/kvDrawFilter.h"
#include "effects/kvTriangler2.h"

// Receives each strip triangle: three (x, y, shade) page points; back is set
// for the part of the paper beyond the cylinder's front silhouette.
using TRollSink = std::function<void(const TEffPoint* points, bool back)>;

class TRoller3 : public TRefObject {
 public:
  // type: 1 rolls from the left edge, 2 right, 3 bottom, 4 top, 5 top-left
  // corner, 6 bottom-left, 7 top-right, 8 bottom-right. Any other type is an
  // assertion failure ("kvRollEffect2").
  void Create(float x0, float y0, float x1, float y1, int32_t type, bool depth, float depthScale);

  void SetRadius(float r) { Radius = r; }
  // Moves the fold line and hands the strips' triangles to the Sink.
  void SetPosition(float position);
  // The fold line's positions with the page wound up (start) and flat (end).
  void GetEnds(float& start, float& end) const;
  // Cells in the order the roll meets them.
  void ForEachCell(const std::function<void(int32_t column, int32_t row)>& procedure, int32_t columns,
                   int32_t rows) const;
  // Where a page point lands on the cylinder (z = 0 without depth; negative z
  // is towards the viewer).
  TEffPoint3D Map(float x, float y) const;
  // Map's movement along the roll direction and depth for roll coordinate u:
  // the point lands at (x + Along × DirX, y + Along × DirY, Z).
  void MapAlong(float u, float& along, float& z) const;
  // Shade of the strip line at roll coordinate u (x for the left and right
  // rolls, y for top and bottom, the diagonal coordinate otherwise).
  float ShadeAt(float u) const;
  // The roll coordinate of a page point.
  float RollCoordinate(float x, float y) const;

  static float SilhouetteAngle(float r, float b, float c);
  // The roll coordinate of the strip line where the part of the paper seen
  // from the front ends on the cylinder: its silhouette, with what lies
  // beneath the page beyond it.
  float FrontEnd() const { return Position + Dir * Radius * FrontEndAngle(); }

  float DirX = 0;
  float DirY = 0;
  float Position = 0;
  float StartX = 0;
  float StartY = 0;
  float Width = 0;
  float Height = 0;
  float EndX = 0;
  float EndY = 0;
  float HalfWidthX = 0;
  float HalfHeightX = 0;
  float DiagonalRef = 0;
  float Sign = 0;
  float Radius = 2;
  uint8_t Depth = 0;
  float DepthScale = 0;
  float MaxAngle = 0;
  float BrightShade = 255;
  float DarkShade = 50;
  float Step = 3;
  TRollSink Sink;

 private:
  float FrontEndAngle() const;
  void MakeStrips();
  // The strip between the lines at d and g with their shades.
  void EmitStrip(float d, float g, float sd, float sg, bool back);
  // The two ends of the diagonal strip line at roll coordinate u.
  void DiagonalLineEnds(float u, float shade, TEffPoint& first, TEffPoint& second) const;

  bool Diagonal = false;
  float Dir = 1;        // the direction component the roll is measured with
  float StartEdge = 0;  // roll coordinates of the start and end edges
  float EndEdge = 0;
};

struct TRollBackColor {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
};

class TRollEffect2 : public TDrawFilter {
 public:
  // mode 14 rolls along an axis, 15 along a diagonal; directions 1..4 unroll
  // the incoming slide, 5..8 roll the outgoing one up (Reverse).
  void Create(int32_t mode, int32_t direction);
  void Apply(TEffController* controller) override;
  // The part of target (pixels, as the clip) beside the page's flat part at
  // the current Time: Apply's triangles cover that part with the page's own
  // pixels, so whatever is drawn there before them is never seen. None
  // before the first Apply, for a diagonal roll, when the clip has changed
  // or does not span target across the roll, or when nothing is flat.
  std::optional<TRect> PartBesideFlat(const TRect& clip, const TRect& target) const override;

  int32_t Mode = 14;
  int32_t Direction = 1;
  TRef<TRoller3> Roller;
  TRef<T2DSeparator> BackPieces;
  TRef<T2DSeparator> FrontPieces;
  uint8_t FullTurn = 0;
  int32_t Radius = 0;
  uint8_t PaintBack = 0;
  TRollBackColor BackColor;
  uint8_t Depth = 0;
  uint8_t SwapEnds = 0;
  float DepthScale = 0;
  float StartPos = 0;
  float EndPos = 0;
  std::vector<int32_t> ColumnMap;
  std::vector<int32_t> RowMap;
  TEffController* Controller = nullptr;

 protected:
  void Dispose() override;

 private:
  // The first Apply's preparation; false when the clip meets no tile.
  bool Prepare();
  // The fold line's roll coordinate at the current Time.
  float PositionNow() const;
  void DrawPieces(T2DSeparator* pieces, bool back);
  // One piece as a fan: textured, or in the back colour.
  // A piece of the front (back: false) or back; colour: the back painted.
  void DrawPiece(TEffTile* tile, const TEffPoint* points, int32_t count, bool back, bool colour);

  bool Prepared = false;
  TRect Outline;  // the page: pieces' sides along it get fringes
  // With one cell covering the whole clip the strip triangles are already
  // that cell's pieces: they skip the separators.
  bool OneCell = false;
  std::vector<TEffPoint> FrontTriangles;
  std::vector<TEffPoint> BackTriangles;
  std::vector<TEffPoint3D> Mapped;  // one piece's mapped points
  float FrontEnd = NAN;             // Roller->FrontEnd() at this Apply
  // Neighbouring points mostly share a strip line: the mappings of the last
  // two roll coordinates of the frame are remembered.
  float CacheU[2] = {NAN, NAN};
  float CacheAlong[2] = {0, 0};
  float CacheZ[2] = {0, 0};
  int32_t CacheNext = 0;
};
