// Drawing a picture under a 2D affine map (scale, rotation, shear) into a
// 24-bit bitmap on the CPU. The destination is cut into bands and cells:
// cells the picture only partly covers run a routine that checks every
// sample, cells wholly inside the picture run one that needs no checks.
// Source positions step in 16.16 fixed point.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/kvGeometry.h"

// Kinds of cells.
enum : int32_t {
  ckSkip = 0,
  ckEdge = 1,    // partly covered: checked samples
  ckInner = 2,   // both neighbours of every sample exist
  ckOpaque = 3,  // inner, and the source is opaque
};

// One cell of the destination.
struct TMarker {
  TRect Rect;             // its destination pixels
  TFloatPoint SourcePos;  // source position of its first pixel (pixel centres are integers)
  TFixedPoint Start;      // the same in 16.16
  int32_t Kind = ckSkip;
};
using TMarkers = std::vector<TMarker>;

// The cells of one band.
struct TMarkerLine {
  int32_t First = 0;  // column of the first cell, in cell widths
  int32_t Count = 0;
  TMarkers Markers;
};

class TAffineDrawer;
using TCellRoutine = void (*)(TAffineDrawer* drawer, TSysBitmap* dest, const TMarker& cell);

class TAffineDrawer : public TRefObject {
 public:
  // Cells of cellWidth × bandHeight destination pixels (8 × 8 here).
  void Create(int32_t cellWidth, int32_t bandHeight);

  // Chooses the source areas and the cell routines; false when there is
  // nothing to draw.
  virtual bool PrepareTarget() = 0;
  // Draws the planned cells into a 24-bit dest at least ClipRect.Right wide
  // and ClipRect.Bottom high.
  virtual void Render(TSysBitmap* dest);

  // Plans the cells of destRect (left and top not negative) that the
  // picture covers when source position (s, t) lands on
  // origin + s u + t v. A degenerate map plans nothing.
  void Prepare(const TRect& destRect, TFloatPoint origin, TFlatVector u, TFlatVector v);

  TPoint SourceSize;
  // 0..255.
  int32_t Opacity = 255;
  TFrame2D Frame;
  int32_t CellWidth = 0;
  int32_t BandHeight = 0;
  double InvCellWidth = 0;
  // The source area drawn.
  TRect SourceRect;
  // Sample positions whose right and lower neighbours exist.
  TRect InnerRect;
  // Sample positions for opaque cells; empty when no cell is to be opaque.
  TRect OpaqueRect;
  // Destination area of the current plan.
  TRect ClipRect;
  int32_t BandFirst = 0;
  int32_t BandCount = 0;
  std::vector<TMarkerLine> Bands;
  bool Ready = false;
  // Source steps per destination pixel to the right and per row down.
  TFixedPoint PixelStep;
  TFixedPoint RowStep;
  TCellRoutine EdgeRoutine = nullptr;
  TCellRoutine InnerRoutine = nullptr;
  TCellRoutine OpaqueRoutine = nullptr;
  // Bounding box of the drawn quad before clipping.
  TRect QuadBounds;

 private:
  void MarkInside(const TRect& area, int32_t kind);
  bool CellStaysInside(const TMarker& cell, const TRect& area) const;
};

// An affine drawer whose source is a system bitmap ("R8G8B8" or
// "A8R8G8B8").
class TImageDrawer : public TAffineDrawer {
 public:
  // Takes bitmap as the source (with owns the drawer keeps it alive) and
  // chooses the routines for it; the plan is dropped.
  void SetSourceBitmap(TSysBitmap* bitmap, bool owns);

  TSysBitmap* Source = nullptr;
  bool OwnsSource = false;

 protected:
  void Dispose() override;

 private:
  TRef<TSysBitmap> SourceReference;
};
