#include "text/kvRasterizerUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/kvScopeEnd.h"
#include "core/sxExceptions.h"
#include "imaging/kvColors.h"
#include "text/kvSvgUtils.h"

namespace {

constexpr char Unit[] = "kvRasterizerUtils";

// Beyond the limit a coordinate is cut to it; a NaN (a degenerate transform)
// counts as 0, so that curves through it still end.
float LimitCoordinate(float v) {
  if (std::isnan(v)) return 0;
  return std::clamp(v, -PathCoordinateLimit, PathCoordinateLimit);
}

// The curve at item i is the first piece of its figure.
bool FigureStart(const TPathItem* items, int32_t i) { return i > 0 && items[i - 1].Kind == pkMove; }

// No point of the figure follows the curve that ends before item next.
bool FigureEnd(const TPathItem* items, int32_t count, int32_t next) {
  return next >= count || items[next].Kind == pkMove || items[next].Kind == pkClose;
}

// The last of the cells from..to that are 256 without a break, cells[from]
// being one; four cells are compared at a time.
int32_t FullCellsEnd(const uint16_t* cells, int32_t from, int32_t to) {
  constexpr uint64_t Full4 = 0x0100010001000100ull;
  int32_t x = from + 1;
  for (; x + 3 <= to; x += 4) {
    uint64_t four;
    std::memcpy(&four, cells + x, sizeof four);
    if (four != Full4) break;
  }
  while (x <= to && cells[x] == 256) ++x;
  return x - 1;
}

}  // namespace

void TRasterHelper::Create() {
  TRefObject::Create();
  ClipRect = TRect{0, 0, INT32_MAX, INT32_MAX};
  Rasterizer = New<TRasterizer>();
  Outline = New<TOutline>();
  Outline->OnSpan = [this](TOutline*, int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage) {
    PaintSpan(y, x1, x2, coverage);
  };
  Color = 0xFFFFFFFF;
  ResetTransform();
}

void TRasterHelper::Dispose() {
  Assert(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed", Unit, 318);
  Outline.reset();
  Rasterizer.reset();
  TRefObject::Dispose();
}

void TRasterHelper::ResetTransform() {
  OnTransform = [](TRasterHelper*, const TPathItem& item) { return TFloatPoint{item.X, item.Y}; };
}

void TRasterHelper::BeginPaint(TDirectBitmap* bitmap) {
  Assert(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed", Unit, 341);
  Assert(bitmap != nullptr, u"ABitmap Parameter Not Assigned", Unit, 342);
  TPixelFormat* format = bitmap->PixelFormat;
  Assert(format == PixelFormatA8R8G8B8 || format == PixelFormatA8B8G8R8 || format == PixelFormatA8r8g8b8,
         u"Ivalid ABitmap PixelFormat", Unit, 343);
  Bitmap = TRef<TDirectBitmap>::Share(bitmap);
}

void TRasterHelper::BeginPaint(int32_t w, int32_t h, TARGB back) {
  Assert(!Bitmap, u"Previous TRasterHelper.BeginPaint not Closed", Unit, 332);
  Assert(w >= 1 && h >= 1, u"TRasterHelper.BeginPaint: W or H = 0", Unit, 336);
  Bitmap = New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  FillDirectBitmapRect(Bitmap.get(), TRect{0, 0, w, h}, back);
}

void TRasterHelper::BeginPaint(int32_t w, int32_t h) { BeginPaint(w, h, StripAlpha(Color)); }

TRef<TDirectBitmap> TRasterHelper::EndPaint() {
  Assert(bool(Bitmap), u"No Previous Call of TRasterHelper.BeginPaint", Unit, 360);
  TRef<TDirectBitmap> result = std::move(Bitmap);
  Bitmap.reset();
  return result;
}

bool TRasterHelper::StrokePath(const TPath& path, float width, bool closed) {
  PenWidth = width;
  StrokeMode = closed ? 1 : 2;
  TAtScopeEnd restore([this] { StrokeMode = 0; });
  return FillPath(path, false);
}

TFloatPoint TRasterHelper::TransformItem(const TPathItem& item) {
  TFloatPoint p = OnTransform(this, item);
  return TFloatPoint{LimitCoordinate(p.X), LimitCoordinate(p.Y)};
}

bool TRasterHelper::FillPath(const TPath& path, bool evenOdd) {
  Assert(bool(OnTransform), u"", Unit, 528);
  // Painting needs a target; without a pass there is none.
  if (!Bitmap) AssertFailure(u"No Previous Call of TRasterHelper.BeginPaint", Unit, 360);
  Outline->Reset();
  if (StrokeMode == 0) {
    Outline->EvenOdd = evenOdd;
  } else {
    if (PenWidth < 0.0001f) return true;
    StrokeCount = 0;
    Outline->EvenOdd = false;
  }

  // Curves beyond the rasterised area (widened by the pen for strokes) are
  // followed by chords only: that changes no pixel. A closed stroke starts
  // its two figures with offsets of a figure's first and last chords, and
  // the edges closing them may cross the bitmap: those chords stay exact.
  const int32_t width = std::min(ClipRect.Right, Bitmap->Width);
  const int32_t height = std::min(ClipRect.Bottom, Bitmap->Height);
  const float margin = StrokeMode == 0 ? 0 : PenWidth / 2 + 1;
  const TFloatRect area{-margin, -margin, float(width) + margin, float(height) + margin};
  const bool keepEnds = StrokeMode == 1;
  auto lineTo = [this](TFloatPoint p) { LineTo(p); };
  const TPathItem* items = path.Items.data();
  const int32_t count = std::min<int32_t>(path.Count, int32_t(path.Items.size()));
  bool needMove = true;
  TFloatPoint previous;
  for (int32_t i = 0; i < count; ++i) {
    const TPathItem& item = items[i];
    if (needMove) {
      if (item.Kind != pkMove) return false;
      needMove = false;
    }
    switch (item.Kind) {
      case pkMove:
        previous = TransformItem(item);
        StartFigure(previous);
        break;
      case pkLine:
        previous = TransformItem(item);
        LineTo(previous);
        break;
      case pkQuadratic: {
        if (count - i < 2) return false;
        TFloatPoint control = TransformItem(item);
        TFloatPoint end = TransformItem(items[i + 1]);
        FlattenQuadratic(previous, control, end, lineTo, area, keepEnds && FigureStart(items, i),
                         keepEnds && FigureEnd(items, count, i + 2));
        previous = end;
        i += 1;
        break;
      }
      case pkCubic: {
        if (count - i < 3) return false;
        TFloatPoint control1 = TransformItem(item);
        TFloatPoint control2 = TransformItem(items[i + 1]);
        TFloatPoint end = TransformItem(items[i + 2]);
        FlattenCubic(previous, control1, control2, end, lineTo, area, keepEnds && FigureStart(items, i),
                     keepEnds && FigureEnd(items, count, i + 3));
        previous = end;
        i += 2;
        break;
      }
      case pkClose:
        needMove = true;
        break;
      default:
        AssertFailure(u"Unknown Path Command", Unit, 585);
    }
  }
  if (StrokeMode != 0) FlushStroke();

  if (width > 0 && height > 0) Rasterizer->Rasterize(Outline.get(), width, height);
  return true;
}

void TRasterHelper::StartFigure(TFloatPoint p) {
  if (StrokeMode == 0) {
    Outline->MoveTo(p);
  } else {
    FlushStroke();
    AddStrokePoint(p);
  }
}

void TRasterHelper::LineTo(TFloatPoint p) {
  if (StrokeMode == 0)
    Outline->AddPoint(p);
  else
    AddStrokePoint(p);
}

void TRasterHelper::AddStrokePoint(TFloatPoint p) {
  int32_t capacity = int32_t(StrokePoints.size());
  if (StrokeCount >= capacity) {
    int64_t grown = std::min<int64_t>(capacity == 0 ? 64 : int64_t(capacity) * 2, INT32_MAX);
    StrokePoints.resize(size_t(grown));
    Assert(StrokeCount < grown, u"", Unit, 512);
  }
  StrokePoints[size_t(StrokeCount++)] = p;
}

void TRasterHelper::StrokeEdge(TFloatPoint from, TFloatPoint to, bool startFigure) {
  // The segment turned a quarter turn, scaled to half the pen width.
  TFlatVector v{to.Y - from.Y, from.X - to.X};
  TFlatVector d = DivideVector(v, VectorLength(v) * (2 / PenWidth));
  if (startFigure)
    Outline->MoveTo(AddVectorToPoint(from, d));
  else
    Outline->AddPoint(AddVectorToPoint(from, d));
  Outline->AddPoint(AddVectorToPoint(to, d));
}

void TRasterHelper::FlushStroke() {
  // A closed figure's edge back to its start is stroked like the others.
  if (StrokeMode == 1 && StrokeCount > 2) {
    const TFloatPoint first = StrokePoints[0], last = StrokePoints[size_t(StrokeCount) - 1];
    if (first.X != last.X || first.Y != last.Y) AddStrokePoint(first);
  }
  if (StrokeCount > 1 && PenWidth > 0.0001f) {
    const TFloatPoint* points = StrokePoints.data();
    int32_t last = StrokeCount - 1;
    // One side forward, then the other side backward: an open line is one
    // band; a closed figure two rings of opposite direction.
    for (int32_t j = 1; j <= last; ++j) StrokeEdge(points[j - 1], points[j], j == 1);
    for (int32_t j = 1; j <= last; ++j) StrokeEdge(points[last - j + 1], points[last - j], j == 1 && StrokeMode == 1);
  }
  StrokeCount = 0;
}

void TRasterHelper::PaintSpan(int32_t y, int32_t x1, int32_t x2, std::span<const uint16_t> coverage) {
  if (y < ClipRect.Top) return;
  x1 = std::max(x1, ClipRect.Left);
  TFColorA* row = Bitmap->Rows32(y);
  const uint16_t* cells = coverage.data();
  const uint32_t alpha = AlphaOf(Color);
  const TARGB rgb = StripAlpha(Color);
  const TFColorA solid = ARGBToFColorA(Color);
  for (int32_t x = x1; x <= x2; ++x) {
    uint32_t c = cells[x];
    if (c == 256) {
      if (alpha == 255) {
        // An opaque colour replaces fully covered pixels: fill the stretch.
        int32_t last = FullCellsEnd(cells, x, x2);
        std::fill(row + x, row + last + 1, solid);
        x = last;
      } else {
        BlendPixelOver(row[x], Color);
      }
    } else if (c != 0) {
      BlendPixelOver(row[x], rgb | (((alpha * c) >> 8) << 24));
    }
  }
}
