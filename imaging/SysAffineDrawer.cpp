#include "imaging/SysAffineDrawer.h"

#include <algorithm>
#include <cmath>

namespace {

const char* const SysAffineDrawerUnit = "SysAffineDrawer";

// The four corners of rect, (Left, Top), (Right, Top), (Right, Bottom),
// (Left, Bottom), moved by shift and mapped through the frame (in double,
// so that planning never loses a pixel to rounding).
struct TQuad {
  double X[4];
  double Y[4];
};

TQuad MapQuad(const TFrame2D& f, const TRect& r, double shift) {
  const double xs[4] = {double(r.Left), double(r.Right), double(r.Right), double(r.Left)};
  const double ys[4] = {double(r.Top), double(r.Top), double(r.Bottom), double(r.Bottom)};
  TQuad q;
  for (int i = 0; i < 4; ++i) {
    double s = xs[i] + shift, t = ys[i] + shift;
    q.X[i] = f.Origin.X + s * f.U.X + t * f.V.X;
    q.Y[i] = f.Origin.Y + s * f.U.Y + t * f.V.Y;
  }
  return q;
}

bool IsFinite(const TQuad& q) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q.X[i]) || !std::isfinite(q.Y[i])) return false;
  return true;
}

int32_t Clamp32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// The x-range of edge (x0, y0) → (x1, y1) within the rows y from top to
// bottom; false when the edge does not reach them.
bool EdgeRangeInBand(double x0, double y0, double x1, double y1, double top, double bottom, double& low,
                     double& high) {
  double edgeTop = std::min(y0, y1), edgeBottom = std::max(y0, y1);
  if (edgeBottom < top || edgeTop > bottom) return false;
  if (y0 == y1) {
    low = std::min(x0, x1);
    high = std::max(x0, x1);
    return true;
  }
  double ya = std::max(top, edgeTop), yb = std::min(bottom, edgeBottom);
  double xa = x0 + (x1 - x0) * (ya - y0) / (y1 - y0);
  double xb = x0 + (x1 - x0) * (yb - y0) / (y1 - y0);
  // Limited to the edge's own extent against rounding.
  double edgeLeft = std::min(x0, x1), edgeRight = std::max(x0, x1);
  xa = std::clamp(xa, edgeLeft, edgeRight);
  xb = std::clamp(xb, edgeLeft, edgeRight);
  low = std::min(xa, xb);
  high = std::max(xa, xb);
  return true;
}

}  // namespace

void TAffineDrawer::Create(int32_t cellWidth, int32_t bandHeight) {
  TRefObject::Create();
  Assert(cellWidth >= 1 && bandHeight >= 1, u"", SysAffineDrawerUnit, 120);
  CellWidth = cellWidth;
  BandHeight = bandHeight;
  InvCellWidth = 1.0 / cellWidth;
  Opacity = 255;
}

void TAffineDrawer::Prepare(const TRect& destRect, TFloatPoint origin, TFlatVector u, TFlatVector v) {
  Assert(destRect.Left >= 0 && destRect.Top >= 0, u"", SysAffineDrawerUnit, 384);
  Ready = false;
  if (!(origin == Frame.Origin && u == Frame.U && v == Frame.V)) {
    if (!InitFrame2D(Frame, origin, u, v)) {
      BandCount = 0;
      return;
    }
    PixelStep = FloatPointToFixed(FrameCoords2D(Frame, OffsetFloatPoint(origin, 1, 0)));
    RowStep = FloatPointToFixed(FrameCoords2D(Frame, OffsetFloatPoint(origin, 0, 1)));
  }
  // The same degenerate map again: the stored frame cannot be solved.
  if (Frame.InvDet == 0) {
    BandCount = 0;
    return;
  }
  if (!PrepareTarget()) {
    BandCount = 0;
    return;
  }

  // The quad of the source pixels: a sample position p (pixel centres are
  // integers) belongs to the pixel area from p − 0.5 to p + 0.5, so the
  // area of SourceRect is its corners taken as they are.
  TQuad quad = MapQuad(Frame, SourceRect, 0);
  if (!IsFinite(quad)) {
    BandCount = 0;
    return;
  }
  double minX = *std::min_element(quad.X, quad.X + 4), maxX = *std::max_element(quad.X, quad.X + 4);
  double minY = *std::min_element(quad.Y, quad.Y + 4), maxY = *std::max_element(quad.Y, quad.Y + 4);
  QuadBounds = TRect{Clamp32(std::trunc(minX)), Clamp32(std::trunc(minY)), Clamp32(std::ceil(maxX)),
                     Clamp32(std::ceil(maxY))};
  ClipRect = IntersectRects(QuadBounds, destRect);
  if (ClipRect.IsEmpty()) {
    BandCount = 0;
    return;
  }
  BandFirst = ClipRect.Top / BandHeight;
  BandCount = (ClipRect.Bottom - 1) / BandHeight - BandFirst + 1;
  if (BandCount <= 0) {
    BandCount = 0;
    return;
  }
  if (int32_t(Bands.size()) < BandCount) Bands.resize(size_t(BandCount));

  for (int32_t b = 0; b < BandCount; ++b) {
    TMarkerLine& line = Bands[size_t(b)];
    line.First = 0;
    line.Count = 0;
    line.Markers.clear();
    // The x-range the quad covers within the band's rows.
    double top = double(BandFirst + b) * BandHeight, bottom = top + BandHeight;
    double low = INFINITY, high = -INFINITY;
    for (int i = 0; i < 4; ++i) {
      int j = (i + 1) % 4;
      double l, h;
      if (EdgeRangeInBand(quad.X[i], quad.Y[i], quad.X[j], quad.Y[j], top, bottom, l, h))
        low = std::min(low, l), high = std::max(high, h);
    }
    low = std::max(low, double(destRect.Left));
    high = std::min(high, double(destRect.Right));
    if (!(low < high)) continue;
    int32_t first = Clamp32(std::trunc(low * InvCellWidth));
    int32_t last = Clamp32(std::ceil(high * InvCellWidth)) - 1;
    if (last < first) continue;
    line.First = first;
    line.Count = last - first + 1;
    line.Markers.resize(size_t(line.Count));
    int32_t y0 = int32_t(top), y1 = y0 + BandHeight;
    for (int32_t c = 0; c < line.Count; ++c) {
      TMarker& cell = line.Markers[size_t(c)];
      int32_t x0 = (first + c) * CellWidth;
      cell.Rect = TRect{std::max(ClipRect.Left, x0), std::max(ClipRect.Top, y0), std::min(x0 + CellWidth, ClipRect.Right),
                        std::min(y1, ClipRect.Bottom)};
      if (cell.Rect.IsEmpty()) {
        cell.Kind = ckSkip;
        continue;
      }
      TFloatPoint at = FrameCoords2D(Frame, TFloatPoint{float(cell.Rect.Left + 0.5), float(cell.Rect.Top + 0.5)});
      cell.SourcePos = TFloatPoint{at.X - 0.5f, at.Y - 0.5f};
      cell.Start = FloatPointToFixed(cell.SourcePos);
      cell.Kind = ckEdge;
    }
  }

  if (!InnerRect.IsEmpty()) {
    MarkInside(InnerRect, ckInner);
    if (!OpaqueRect.IsEmpty()) MarkInside(OpaqueRect, ckOpaque);
  }
  Ready = true;
}

// Gives kind to the cells lying wholly inside the quad of the sample
// positions of area. Per band, edges going down bound the covered columns
// on the right, edges going up on the left; a horizontal edge within the
// band means it is not wholly covered.
void TAffineDrawer::MarkInside(const TRect& area, int32_t kind) {
  // Sample positions are pixel centres: the quad of area's positions is its
  // corners moved by half a pixel in the pixel-area space of the frame.
  TQuad quad = MapQuad(Frame, area, 0.5);
  for (int32_t b = 0; b < BandCount; ++b) {
    TMarkerLine& line = Bands[size_t(b)];
    if (line.Count == 0) continue;
    double top = double(BandFirst + b) * BandHeight, bottom = top + BandHeight;
    double left = -INFINITY, right = INFINITY;
    bool haveLeft = false, haveRight = false, horizontal = false;
    for (int i = 0; i < 4; ++i) {
      int j = (i + 1) % 4;
      double low, high;
      if (!EdgeRangeInBand(quad.X[i], quad.Y[i], quad.X[j], quad.Y[j], top, bottom, low, high)) continue;
      if (quad.Y[i] == quad.Y[j]) {
        horizontal = true;
        break;
      }
      if (quad.Y[j] > quad.Y[i]) {
        right = std::min(right, low);
        haveRight = true;
      } else {
        left = std::max(left, high);
        haveLeft = true;
      }
    }
    if (horizontal || (!haveLeft && !haveRight)) continue;
    Assert(haveLeft && haveRight, u"INTERNAL ERROR: invalid flags combination", SysAffineDrawerUnit, 329);
    if (!(left < right)) continue;
    int32_t first = std::max(Clamp32(std::ceil(left * InvCellWidth)), line.First);
    int32_t last = std::min(Clamp32(std::trunc(right * InvCellWidth)) - 1, line.First + line.Count - 1);
    for (int32_t c = first; c <= last; ++c) {
      TMarker& cell = line.Markers[size_t(c - line.First)];
      // The fast routines read both neighbours unchecked: a cell whose
      // stepped positions leave the area by rounding stays checked.
      if (cell.Kind != ckSkip && CellStaysInside(cell, area)) cell.Kind = kind;
    }
  }
}

// Every position the cell routine steps through lies in area: the
// positions are Start + i PixelStep + j RowStep, so the corners bound them.
bool TAffineDrawer::CellStaysInside(const TMarker& cell, const TRect& area) const {
  int64_t lastColumn = cell.Rect.Width() - 1, lastRow = cell.Rect.Height() - 1;
  for (int64_t j : {int64_t(0), lastRow})
    for (int64_t i : {int64_t(0), lastColumn}) {
      int64_t u = cell.Start.X + i * PixelStep.X + j * RowStep.X;
      int64_t v = cell.Start.Y + i * PixelStep.Y + j * RowStep.Y;
      int64_t x = u >> 16, y = v >> 16;
      if (x < area.Left || x >= area.Right || y < area.Top || y >= area.Bottom) return false;
    }
  return true;
}

void TAffineDrawer::Render(TSysBitmap* dest) {
  if (!Ready) return;
  Assert(dest && dest->Width >= ClipRect.Right && dest->Height >= ClipRect.Bottom, u"", SysAffineDrawerUnit, 454);
  Assert(dest->GetBytesPerPixel() == 3, u"", SysAffineDrawerUnit, 455);
  for (int32_t b = 0; b < BandCount; ++b) {
    const TMarkerLine& line = Bands[size_t(b)];
    for (int32_t c = 0; c < line.Count; ++c) {
      const TMarker& cell = line.Markers[size_t(c)];
      switch (cell.Kind) {
        case ckSkip: break;
        case ckEdge: EdgeRoutine(this, dest, cell); break;
        case ckInner: InnerRoutine(this, dest, cell); break;
        case ckOpaque: OpaqueRoutine(this, dest, cell); break;
        default: AssertFailure(u"", SysAffineDrawerUnit, 464);
      }
    }
  }
}

void TImageDrawer::SetSourceBitmap(TSysBitmap* bitmap, bool owns) {
  Assert(bitmap && (bitmap->PixelFormat == PixelFormatR8G8B8 || bitmap->PixelFormat == PixelFormatA8R8G8B8),
         u"Unsupported PixelFormat", SysAffineDrawerUnit, 485);
  TRef<TSysBitmap> previous = std::move(SourceReference);
  BandCount = 0;
  Ready = false;
  Source = bitmap;
  OwnsSource = owns;
  if (owns) SourceReference = TRef<TSysBitmap>::Share(bitmap);
  SourceSize = TPoint{bitmap->Width, bitmap->Height};
  PrepareTarget();
}

void TImageDrawer::Dispose() {
  SourceReference.reset();
  Source = nullptr;
  TAffineDrawer::Dispose();
}
