// The painter: fills and strokes point lists anti-aliased into 32-bit
// bitmaps through the outline and the rasterizer.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvGeometry.h"
#include "text/kvRasterizer.h"
#include "text/kvRasterizerTypes.h"

class TRasterHelper;

// Maps a point of a path to pixels of the target bitmap.
using TPathTransform = std::function<TFloatPoint(TRasterHelper* sender, const TPathItem& item)>;

// Painting limit of path coordinates after the transform, in pixels.
constexpr float PathCoordinateLimit = 67108864.0f;

// Calling order: set Color, ClipRect and OnTransform as wanted; BeginPaint;
// any number of FillPath / StrokePath (changing Color between them as
// wanted); EndPaint. A painter serves one thread at a time and any number of
// passes.
class TRasterHelper : public TRefObject {
 public:
  void Create();

  // OnTransform becomes the identity.
  void ResetTransform();

  // A pass on the caller's bitmap: A8R8G8B8, A8B8G8R8 or premultiplied
  // A8r8g8b8 (the colour is blended into the pixel word as given, so a
  // caller painting A8B8G8R8 passes its colour in that byte order).
  void BeginPaint(TDirectBitmap* bitmap);
  // A pass on a new w × h A8R8G8B8 bitmap filled with back.
  void BeginPaint(int32_t w, int32_t h, TARGB back);
  // The same filled with the fill colour at alpha 0, so that partly covered
  // edge pixels blend towards the fill colour, not towards black. Set Color
  // first.
  void BeginPaint(int32_t w, int32_t h);
  // Closes the pass; the target (a bitmap made by BeginPaint is the
  // caller's now).
  TRef<TDirectBitmap> EndPaint();

  // Fills the point list with the fill rule (or, inside StrokePath, strokes
  // it). False for a malformed list (no leading move, no move after a close,
  // a curve short of points); nothing is painted then.
  bool FillPath(const TPath& path, bool evenOdd);
  // Strokes with a pen width pixels wide: an open line becomes one band with
  // square-cut ends, a closed figure a ring. Segments are joined by straight
  // edges (no round joins, no mitres).
  bool StrokePath(const TPath& path, float width, bool closed);

  bool InPass() const { return bool(Bitmap); }

  // 0 fill, 1 stroke of a closed figure, 2 stroke of an open line.
  int32_t StrokeMode = 0;
  float PenWidth = 0;
  TARGB Color = 0xFFFFFFFF;
  TPathTransform OnTransform;
  TRect ClipRect{0, 0, INT32_MAX, INT32_MAX};

 protected:
  void Dispose() override;

 private:
  void PaintSpan(int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage);
  TFloatPoint TransformItem(const TPathItem& item);
  // Figure starts and points, in fill or stroke mode.
  void StartFigure(TFloatPoint p);
  void LineTo(TFloatPoint p);
  void AddStrokePoint(TFloatPoint p);
  // Turns the collected stroke points into the outline of the band.
  void FlushStroke();
  void StrokeEdge(TFloatPoint from, TFloatPoint to, bool startFigure);

  TRef<TRasterizer> Rasterizer;
  TRef<TOutline> Outline;
  TRef<TDirectBitmap> Bitmap;
  int32_t StrokeCount = 0;
  std::vector<TFloatPoint> StrokePoints;
};
