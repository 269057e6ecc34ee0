/*
 * Exercises TRasterHelper, which paints anti-aliased fills and strokes of TPath figures into a
 * 32-bit bitmap during a pass opened by BeginPaint and closed by EndPaint. Every point goes
 * through the OnTransform hook before it is rasterized, and Color, ClipRect and the transform set
 * on the helper carry over from one pass to the next. Most tests read back pixel alpha and compare
 * it with coverage worked out by hand, by sampling or from an exact area. Malformed paths make the
 * paint calls answer false, while misuse of the pass or of a path raises assertions whose messages
 * are matched exactly.
 */
#include "text/kvRasterizerUtils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "imaging/kvColors.h"
#include "text/kvSvgUtils.h"
#include "tests/text/RasterTestUtils.h"

namespace {

constexpr TARGB Red = 0xFFFF0000;

// Reads row y, column x with no bounds check, so callers must stay inside Width × Height.
TFColorA Pixel(TDirectBitmap* bitmap, int32_t x, int32_t y) { return bitmap->Rows32(y)[x]; }

// Pixels of a bitmap, to tell whether a call changed any.
std::vector<TFColorA> Pixels(TDirectBitmap* bitmap) {
  // Rows go top to bottom, Width pixels each, so two results are equal only when every pixel
  // matches in the same order.
  std::vector<TFColorA> all;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    all.insert(all.end(), bitmap->Rows32(y), bitmap->Rows32(y) + bitmap->Width);
  return all;
}

// The first point becomes a move and the others lines; nothing closes the figure, so callers add a
// close item when they need one. The list must not be empty, since points[0] is read
// unconditionally.
TPath Polygon(const TPolygon& points) {
  TPath path;
  PathAddPoint(path, points[0].X, points[0].Y, pkMove);
  for (size_t i = 1; i < points.size(); ++i) PathAddPoint(path, points[i].X, points[i].Y, pkLine);
  return path;
}

// PathAddRect returns to its start point, so the result is a closed outline of five items.
TPath RectPath(float x, float y, float w, float h) {
  TPath path;
  PathAddRect(path, x, y, w, h);
  return path;
}

// Alpha of each pixel after filling with an opaque colour over alpha 0: the
// coverage scaled to 0..255 ((255 × c) shr 8).
int32_t AlphaFor(int32_t coverage) { return (255 * coverage) >> 8; }

class TRasterHelperTest : public ::testing::Test {
 protected:
  // A fresh helper for each test, so Color, ClipRect and OnTransform set by one test never reach
  // another.
  TRef<TRasterHelper> Painter = New<TRasterHelper>();

  // A failed ASSERT can leave a pass open; this closes it. InPass guards the call because EndPaint
  // without a pass raises, as PassChecks shows.
  void TearDown() override {
    if (Painter->InPass()) Painter->EndPaint();
  }
};

TEST_F(TRasterHelperTest, StartsOpaqueWhiteUnclippedWithIdentity) {
  // Defaults: opaque white, a clip as large as int32 allows and stroke mode 0.
  EXPECT_EQ(Painter->Color, 0xFFFFFFFFu);
  EXPECT_EQ(Painter->ClipRect, (TRect{0, 0, INT32_MAX, INT32_MAX}));
  EXPECT_EQ(Painter->StrokeMode, 0);
  // The default transform is the identity: it returns the item's X and Y whatever its Kind.
  EXPECT_EQ(Painter->OnTransform(Painter.get(), TPathItem{3.5f, -2, pkLine}), (TFloatPoint{3.5f, -2}));
}

// The square from (10.5, 0) to (20, 10): inner pixels get the colour, the
// half-covered column 10 gets it with alpha 127; the background is the fill
// colour at alpha 0.
TEST_F(TRasterHelperTest, HalfCoveredColumn) {
  Painter->Color = Red;
  Painter->BeginPaint(24, 12);
  // The rectangle spans x 10.5..20 and y 0..10, so column 10 is half covered (coverage 128 of 256)
  // and AlphaFor(128) = (255 × 128) >> 8 = 127.
  EXPECT_TRUE(Painter->FillPath(RectPath(10.5f, 0, 9.5f, 10), false));
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 24; ++x) {
      // Every pixel starts as the background and is overridden for full coverage (columns 11..19,
      // rows 0..9) or for the half-covered column.
      TFColorA expected = ARGBToFColorA(StripAlpha(Red));
      if (y < 10 && x >= 11 && x <= 19) expected = ARGBToFColorA(Red);
      // Only alpha differs there: the half-covered pixel keeps the fill's colour channels, which
      // the background shares.
      if (y < 10 && x == 10) expected.A = 127;
      ASSERT_EQ(Pixel(bitmap.get(), x, y), expected) << x << "," << y;
    }
}

// Partly covered pixels blend the colour with the coverage as extra opacity,
// the same way into any background.
TEST_F(TRasterHelperTest, BlendsWithCoverageOverTheBackground) {
  struct Case {
    TARGB Back, Color;
  } cases[] = {{0xFFFFFFFF, 0xFF0000FF}, {0xFF102030, 0x80FF8000}, {0x40808080, 0xC0204060}, {0, 0xFF00FF00}};
  for (const Case& c : cases) {
    Painter->Color = c.Color;
    // The three-argument BeginPaint starts the bitmap at the given background colour.
    Painter->BeginPaint(8, 4, c.Back);
    // Column 2 covered 3/4, column 5 a quarter, columns 3..4 fully.
    EXPECT_TRUE(Painter->FillPath(RectPath(2.25f, 0, 3, 4), false));
    TRef<TDirectBitmap> bitmap = Painter->EndPaint();
    // The rectangle runs from x 2.25 to 5.25: column 2 gets 0.75 × 256 = 192, column 5 gets 64,
    // column 1 stays background. Row 1 serves for all rows, since the rectangle spans the full
    // height.
    for (auto [x, coverage] : {std::pair{1, 0}, {2, 192}, {3, 256}, {4, 256}, {5, 64}}) {
      TFColorA expected = ARGBToFColorA(c.Back);
      // Expected pixels blend the colour over the background with its alpha scaled by
      // coverage/256; for 0x80FF8000 at coverage 192 the alpha becomes (128 × 192) >> 8 = 96.
      if (coverage == 256)
        BlendPixelOver(expected, c.Color);
      else if (coverage > 0)
        BlendPixelOver(expected, StripAlpha(c.Color) | (((AlphaOf(c.Color) * uint32_t(coverage)) >> 8) << 24));
      EXPECT_EQ(Pixel(bitmap.get(), x, 1), expected) << std::hex << c.Back << " " << c.Color << " x " << x;
    }
  }
}

TEST_F(TRasterHelperTest, PathsThatPaintNothing) {
  TPath empty, moveOnly, closed;
  PathAddPoint(moveOnly, 3, 3, pkMove);
  PathAddPoint(closed, 3, 3, pkMove);
  PathAddPoint(closed, 0, 0, pkClose);
  // Painting into an existing opaque black bitmap gives a known state, so any change to it shows.
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(8, 8, PixelFormatA8R8G8B8);
  FillDirectBitmapRect(bitmap.get(), TRect{0, 0, 8, 8}, 0xFF000000);
  std::vector<TFColorA> before = Pixels(bitmap.get());
  Painter->BeginPaint(bitmap.get());
  // All three count as well formed and answer true, although none encloses any area.
  for (const TPath* path : {&empty, &moveOnly, &closed}) EXPECT_TRUE(Painter->FillPath(*path, false));
  Painter->EndPaint();
  EXPECT_EQ(Pixels(bitmap.get()), before);
}

// Malformed lists answer false and leave the bitmap alone, even when a good
// figure came before the fault.
TEST_F(TRasterHelperTest, MalformedPathsAreRefused) {
  auto path = [](std::initializer_list<TPathItem> items) {
    TPath p;
    for (const TPathItem& i : items) PathAddPoint(p, i.X, i.Y, i.Kind);
    return p;
  };
  // In order: a line with no move before it, a line after a close with no new move, a quadratic
  // control point with no end point, a cubic control point followed directly by a line, and a
  // close alone.
  TPath cases[] = {
      path({{1, 1, pkLine}, {5, 5, pkLine}}),
      path({{1, 1, pkMove}, {6, 1, pkLine}, {6, 6, pkLine}, {0, 0, pkClose}, {1, 6, pkLine}}),
      path({{1, 1, pkMove}, {6, 1, pkLine}, {6, 6, pkQuadratic}}),
      path({{1, 1, pkMove}, {6, 1, pkLine}, {6, 6, pkCubic}, {1, 6, pkLine}}),
      path({{0, 0, pkClose}}),
  };
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(8, 8, PixelFormatA8R8G8B8);
  Painter->BeginPaint(bitmap.get());
  for (const TPath& p : cases) {
    // The stroke must refuse the same lists as the fill.
    EXPECT_FALSE(Painter->FillPath(p, false));
    EXPECT_FALSE(Painter->StrokePath(p, 2, false));
  }
  // Comparing with a fresh bitmap of the same size shows nothing was painted, not even the valid
  // square before the stray line in the second case.
  EXPECT_EQ(Pixels(bitmap.get()), Pixels(New<TDirectBitmap>(8, 8, PixelFormatA8R8G8B8).get()));
  Painter->EndPaint();
}

TEST_F(TRasterHelperTest, FillRulesAndFrames) {
  // Both squares run the same way, so their overlap 4..7 has winding 2: the nonzero rule fills (5,
  // 5), even-odd leaves it empty, while (2, 2) and (8, 8) lie in one square only and are painted
  // either way.
  TPath overlapping = RectPath(1, 1, 6, 6);
  TPath second = RectPath(4, 4, 6, 6);
  // Copies the second square's items, its move included, so it begins a new figure within the same
  // path.
  for (int32_t i = 0; i < second.Count; ++i) PathAddPoint(overlapping, second.Items[i].X, second.Items[i].Y, second.Items[i].Kind);
  TPath frame;
  PathAddFrame(frame, 4, 4, 8, 8, 1);
  for (bool evenOdd : {false, true}) {
    Painter->BeginPaint(16, 16, 0);
    Painter->FillPath(overlapping, evenOdd);
    TRef<TDirectBitmap> bitmap = Painter->EndPaint();
    EXPECT_EQ(Pixel(bitmap.get(), 5, 5).A, evenOdd ? 0 : 255);
    EXPECT_EQ(Pixel(bitmap.get(), 2, 2).A, 255);
    EXPECT_EQ(Pixel(bitmap.get(), 8, 8).A, 255);

    // A frame of thickness 1 is a ring 2 pixels wide on the rectangle's border.
    Painter->BeginPaint(16, 16, 0);
    Painter->FillPath(frame, evenOdd);
    bitmap = Painter->EndPaint();
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        // Outer edge 4 − 1 = 3 to 4 + 8 + 1 = 13, inner edge 5 to 11; the inner figure runs the
        // other way, so both fill rules leave the hole empty.
        bool outer = x >= 3 && x < 13 && y >= 3 && y < 13, inner = x >= 5 && x < 11 && y >= 5 && y < 11;
        ASSERT_EQ(Pixel(bitmap.get(), x, y).A, outer && !inner ? 255 : 0) << x << "," << y << " even-odd " << evenOdd;
      }
  }
}

TEST_F(TRasterHelperTest, ClipRectLimitsPainting) {
  // Right and bottom are exclusive: TRect{5, 5, 8, 8} keeps the 3 × 3 block of columns and rows
  // 5..7. The clip is set on the helper before BeginPaint here.
  Painter->ClipRect = TRect{5, 5, 8, 8};
  Painter->BeginPaint(12, 12, 0);
  EXPECT_TRUE(Painter->FillPath(RectPath(0, 0, 12, 12), false));
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(Pixel(bitmap.get(), x, y).A, x >= 5 && x < 8 && y >= 5 && y < 8 ? 255 : 0) << x << "," << y;
}

// Coordinates are cut at ±67108864 pixels: huge figures still fill what they
// cover, and a NaN from the transform neither hangs nor crashes.
TEST_F(TRasterHelperTest, HugeAndInvalidCoordinates) {
  Painter->BeginPaint(10, 6, 0);
  // The rectangle spans −1e12 to 2e12 on both axes, far past the cut, yet every pixel of the 10 ×
  // 6 bitmap comes out fully covered.
  EXPECT_TRUE(Painter->FillPath(RectPath(-1e12f, -1e12f, 3e12f, 3e12f), false));
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(Pixel(bitmap.get(), x, y).A, 255);

  TPath curve;
  PathAddPoint(curve, 0, 0, pkMove);
  // A cubic in the SVG parser's marking, as in the circle below: first control pkCubic, second
  // control pkQuadratic, end pkLine.
  PathAddPoint(curve, 1, 5, pkCubic);
  PathAddPoint(curve, 2, 5, pkQuadratic);
  PathAddPoint(curve, 3, 0, pkLine);
  // Every X becomes NaN, and Y becomes infinite, or NaN where Y is 0; the only expectation is that
  // FillPath finishes and returns true.
  Painter->OnTransform = [](TRasterHelper*, const TPathItem& item) {
    return TFloatPoint{item.X * NAN, item.Y * INFINITY};
  };
  Painter->BeginPaint(10, 6, 0);
  EXPECT_TRUE(Painter->FillPath(curve, false));
  Painter->EndPaint();
}

// A circle of four cubics and a rounded rectangle of quadratics: the curves
// are flattened finely enough that the coverage matches the exact area.
TEST_F(TRasterHelperTest, CurvesFlattenToTheirArea) {
  // k is the usual control distance for a quarter circle of radius r drawn as one cubic, 0.5522847
  // × r.
  const float k = 0.5522847f * 40, cx = 50, cy = 50, r = 40;
  TPath circle;
  // Four quarters from the rightmost point; three mark both controls and the end pkCubic, the
  // second quarter uses the SVG parser's marking, so both forms must flatten alike.
  PathAddPoint(circle, cx + r, cy, pkMove);
  PathAddPoint(circle, cx + r, cy + k, pkCubic);
  PathAddPoint(circle, cx + k, cy + r, pkCubic);
  PathAddPoint(circle, cx, cy + r, pkCubic);
  PathAddPoint(circle, cx - k, cy + r, pkCubic);
  PathAddPoint(circle, cx - r, cy + k, pkQuadratic);  // the SVG parser's marking
  PathAddPoint(circle, cx - r, cy, pkLine);
  PathAddPoint(circle, cx - r, cy - k, pkCubic);
  PathAddPoint(circle, cx - k, cy - r, pkCubic);
  PathAddPoint(circle, cx, cy - r, pkCubic);
  PathAddPoint(circle, cx + k, cy - r, pkCubic);
  PathAddPoint(circle, cx + r, cy - k, pkCubic);
  PathAddPoint(circle, cx + r, cy, pkCubic);
  TPath round;
  PathAddRoundRect(round, 5, 5, 60, 40, 10);
  // The rounded rectangle's corners are quadratics with the corner as control
  // point: each leaves out a sixth of its corner square.
  struct Case {
    const TPath* Path;
    double Area;
  } cases[] = {{&circle, M_PI * r * r}, {&round, 60.0 * 40 - 4 * (10.0 * 10.0 / 6.0)}};
  for (const Case& c : cases) {
    Painter->Color = 0xFF000000;
    Painter->BeginPaint(100, 100);
    EXPECT_TRUE(Painter->FillPath(*c.Path, false));
    TRef<TDirectBitmap> bitmap = Painter->EndPaint();
    double alphaSum = 0;
    for (const TFColorA& p : Pixels(bitmap.get())) alphaSum += p.A;
    // Dividing the alpha sum by 255 turns it into covered pixel area, which must lie within 0.2 %
    // of the exact value.
    EXPECT_NEAR(alphaSum / 255, c.Area, c.Area * 0.002);
  }
  // Every pixel of the circle stays within a tolerance of its exact share
  // (sampled 32 × 32 per pixel).
  Painter->BeginPaint(100, 100);
  Painter->FillPath(circle, false);
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      // 32 × 32 = 1024 samples per pixel; inside / 4 maps the count onto the 0..256 coverage scale
      // before AlphaFor, and each pixel may differ from that by 10.
      int32_t inside = 0;
      for (int32_t j = 0; j < 32; ++j)
        for (int32_t i = 0; i < 32; ++i) {
          double dx = x + (i + 0.5) / 32 - cx, dy = y + (j + 0.5) / 32 - cy;
          inside += dx * dx + dy * dy < double(r) * r;
        }
      ASSERT_NEAR(Pixel(bitmap.get(), x, y).A, AlphaFor(inside / 4), 10) << x << "," << y;
    }
}

// A single curve whose ends meet (a teardrop) keeps its area.
TEST_F(TRasterHelperTest, ClosedLoopCurveKeepsItsArea) {
  // p3 equals p0, so the single cubic closes on itself with no straight closing edge.
  const TFloatPoint p0{30, 5}, p1{70, 55}, p2{-10, 55}, p3{30, 5};
  TPath loop;
  PathAddPoint(loop, p0.X, p0.Y, pkMove);
  PathAddPoint(loop, p1.X, p1.Y, pkCubic);
  PathAddPoint(loop, p2.X, p2.Y, pkCubic);
  PathAddPoint(loop, p3.X, p3.Y, pkCubic);
  TPolygon exact;
  // 2000 points along the same cubic form a polygon whose area approximates the exact one; the
  // painted area must lie within 0.5 % of it.
  for (int32_t i = 0; i < 2000; ++i) {
    double t = i / 2000.0;
    exact.push_back({float(CubicBezierPoint(double(p0.X), double(p1.X), double(p2.X), double(p3.X), t)),
                     float(CubicBezierPoint(double(p0.Y), double(p1.Y), double(p2.Y), double(p3.Y), t))});
  }
  Painter->BeginPaint(60, 60, 0);
  EXPECT_TRUE(Painter->FillPath(loop, false));
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  double alphaSum = 0;
  for (const TFColorA& p : Pixels(bitmap.get())) alphaSum += p.A;
  EXPECT_NEAR(alphaSum / 255, PolygonArea(exact), PolygonArea(exact) * 0.005);
}

// Curves reaching far beyond every side of the bitmap paint the same pixels
// as in a larger bitmap that shows them whole, filled and stroked; a curve
// of huge size costs only its visible part.
TEST_F(TRasterHelperTest, CurvesBeyondTheBitmap) {
  TPath figure;
  PathAddPoint(figure, 10, -30, pkMove);
  PathAddPoint(figure, 90, -60, pkCubic);  // above, then far right
  PathAddPoint(figure, 140, 20, pkCubic);
  PathAddPoint(figure, 35, 25, pkCubic);
  PathAddPoint(figure, 60, 90, pkQuadratic);  // below
  PathAddPoint(figure, 20, 28, pkLine);
  PathAddPoint(figure, -70, 40, pkCubic);  // left, crossing back in
  PathAddPoint(figure, -50, -5, pkCubic);
  PathAddPoint(figure, 12, 12, pkCubic);
  PathAddPoint(figure, 5, 5, pkLine);
  const int32_t margin = 100;
  // Mode 0 fills with the even-odd rule, mode 1 strokes 3 pixels wide as a closed figure, mode 2
  // as an open line.
  for (int32_t mode : {0, 1, 2}) {
    auto paint = [&](int32_t w, int32_t h, float shift) {
      // Shifting every point by the margin lets the large bitmap hold the whole figure; its pixel
      // (x + 100, y + 100) must match pixel (x, y) of the small one within 1 alpha step.
      Painter->OnTransform = [shift](TRasterHelper*, const TPathItem& item) {
        return TFloatPoint{item.X + shift, item.Y + shift};
      };
      Painter->BeginPaint(w, h, 0);
      if (mode == 0)
        Painter->FillPath(figure, true);
      else
        Painter->StrokePath(figure, 3, mode == 1);
      return Painter->EndPaint();
    };
    TRef<TDirectBitmap> small = paint(40, 30, 0);
    TRef<TDirectBitmap> large = paint(40 + 2 * margin, 30 + 2 * margin, float(margin));
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x)
        ASSERT_NEAR(Pixel(small.get(), x, y).A, Pixel(large.get(), x + margin, y + margin).A, 1)
            << "mode " << mode << " pixel " << x << "," << y;
  }

  // The left side of a circle of radius 10^7 passes through column 20: a
  // nearly straight edge.
  const float r = 1e7f, k = 0.5522847f * r, cx = 20 + r, cy = 50;
  // cx − r is exactly 20 in single precision, and over rows 0..99 the arc leaves x 20 by at most
  // about 50² / (2 × 10⁷) ≈ 0.000125 pixel, so columns below 20 stay empty and the rest fill
  // completely.
  TPath circle;
  PathAddPoint(circle, cx - r, cy, pkMove);
  PathAddPoint(circle, cx - r, cy - k, pkCubic);
  PathAddPoint(circle, cx - k, cy - r, pkCubic);
  PathAddPoint(circle, cx, cy - r, pkCubic);
  PathAddPoint(circle, cx + k, cy - r, pkCubic);
  PathAddPoint(circle, cx + r, cy - k, pkCubic);
  PathAddPoint(circle, cx + r, cy, pkCubic);
  PathAddPoint(circle, cx + r, cy + k, pkCubic);
  PathAddPoint(circle, cx + k, cy + r, pkCubic);
  PathAddPoint(circle, cx, cy + r, pkCubic);
  PathAddPoint(circle, cx - k, cy + r, pkCubic);
  PathAddPoint(circle, cx - r, cy + k, pkCubic);
  PathAddPoint(circle, cx - r, cy, pkCubic);
  // Drops the shifting transform left by the last paint call, so the circle is drawn unmoved.
  Painter->ResetTransform();
  Painter->BeginPaint(40, 100, 0);
  EXPECT_TRUE(Painter->FillPath(circle, false));
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(Pixel(bitmap.get(), x, y).A, x < 20 ? 0 : 255) << x << "," << y;
  // Its outline 2 pixels wide, as a closed figure and as an open line.
  for (bool closed : {true, false}) {
    Painter->BeginPaint(40, 100, 0);
    // A pen of 2 centred on x 20 covers exactly columns 19 and 20, for the closed and the open
    // outline alike.
    EXPECT_TRUE(Painter->StrokePath(circle, 2, closed));
    bitmap = Painter->EndPaint();
    for (int32_t y = 0; y < 100; ++y)
      for (int32_t x = 0; x < 40; ++x)
        ASSERT_EQ(Pixel(bitmap.get(), x, y).A, x == 19 || x == 20 ? 255 : 0) << x << "," << y << " closed " << closed;
  }
}

// The edge closing a figure is as wide as the others, whether the figure
// returns to its start or is only closed.
TEST_F(TRasterHelperTest, ClosedStrokeHasEdgesOfEqualWidth) {
  // RectPath returns to (4, 4) by a line; the polygon stops at (4, 16) and relies on the close
  // item for its left edge.
  TPath returning = RectPath(4, 4, 12, 12);
  TPath closedOnly = Polygon({{4, 4}, {16, 4}, {16, 16}, {4, 16}});
  PathAddPoint(closedOnly, 0, 0, pkClose);
  for (const TPath* square : {&returning, &closedOnly}) {
    SCOPED_TRACE(square == &returning ? "returning" : "closed only");
    Painter->BeginPaint(20, 20, 0);
    EXPECT_TRUE(Painter->StrokePath(*square, 2, true));
    TRef<TDirectBitmap> bitmap = Painter->EndPaint();
    int32_t top = 0, bottom = 0, left = 0, right = 0;
    // Each sum reads ten pixels inward from one side along row or column 10 and crosses exactly
    // one edge, which a 2-wide stroke covers as 2 × 255.
    for (int32_t i = 0; i < 10; ++i) {
      top += Pixel(bitmap.get(), 10, i).A;
      bottom += Pixel(bitmap.get(), 10, 19 - i).A;
      left += Pixel(bitmap.get(), i, 10).A;
      right += Pixel(bitmap.get(), 19 - i, 10).A;
    }
    EXPECT_EQ(top, 2 * 255);
    EXPECT_EQ(bottom, top);
    EXPECT_EQ(left, top);
    EXPECT_EQ(right, top);
  }
}

TEST_F(TRasterHelperTest, TransformMapsEveryPoint) {
  Painter->OnTransform = [](TRasterHelper*, const TPathItem& item) {
    // Both coordinates map to 2v + 1, so the rectangle 1..3 × 1..4 lands on 3..7 × 3..9.
    return TFloatPoint{item.X * 2 + 1, item.Y * 2 + 1};
  };
  Painter->BeginPaint(12, 12, 0);
  Painter->FillPath(RectPath(1, 1, 2, 3), false);
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x)
      ASSERT_EQ(Pixel(bitmap.get(), x, y).A, x >= 3 && x < 7 && y >= 3 && y < 9 ? 255 : 0) << x << "," << y;
  Painter->ResetTransform();
  EXPECT_EQ(Painter->OnTransform(Painter.get(), TPathItem{4, 5, pkLine}), (TFloatPoint{4, 5}));
}

TEST_F(TRasterHelperTest, StrokesOpenLinesAndClosedFigures) {
  // An open line 2 pixels wide: a band with square-cut ends.
  TPath line = Polygon({{2, 5}, {18, 5}});
  Painter->BeginPaint(20, 10, 0);
  // The ends are cut square at the end points: nothing extends the band past x 2 or 18, and the
  // pen of 2 spans rows 4 and 5.
  EXPECT_TRUE(Painter->StrokePath(line, 2, false));
  // After the stroke, StrokeMode is back at 0 while PenWidth keeps the width last used.
  EXPECT_EQ(Painter->StrokeMode, 0);
  EXPECT_EQ(Painter->PenWidth, 2);
  TRef<TDirectBitmap> bitmap = Painter->EndPaint();
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x)
      ASSERT_EQ(Pixel(bitmap.get(), x, y).A, x >= 2 && x < 18 && y >= 4 && y < 6 ? 255 : 0) << x << "," << y;

  // A closed rectangle 1 pixel wide: a ring centred on its border.
  TPath rect = RectPath(4, 4, 10, 6);
  Painter->BeginPaint(20, 14, 0);
  // Pen 2 on the border y 4 covers rows 3 and 4, the right edge x 14 covers column 14 at row 7,
  // and (8, 6) inside and (8, 2) outside stay empty.
  EXPECT_TRUE(Painter->StrokePath(rect, 2, true));
  bitmap = Painter->EndPaint();
  EXPECT_EQ(Pixel(bitmap.get(), 8, 3).A, 255);
  EXPECT_EQ(Pixel(bitmap.get(), 8, 4).A, 255);
  EXPECT_EQ(Pixel(bitmap.get(), 8, 6).A, 0);
  EXPECT_EQ(Pixel(bitmap.get(), 14, 7).A, 255);
  EXPECT_EQ(Pixel(bitmap.get(), 8, 2).A, 0);

  // A diagonal stroke covers about its length times its width.
  Painter->BeginPaint(40, 40, 0);
  Painter->StrokePath(Polygon({{5, 5}, {35, 35}}), 3, false);
  bitmap = Painter->EndPaint();
  double alphaSum = 0;
  for (const TFColorA& p : Pixels(bitmap.get())) alphaSum += p.A;
  // Length 30√2 ≈ 42.4 times width 3 gives about 127.3 pixels, with a margin of 3.
  EXPECT_NEAR(alphaSum / 255, 30 * std::sqrt(2.0) * 3, 3);
}

TEST_F(TRasterHelperTest, StrokesThatPaintNothing) {
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(10, 10, PixelFormatA8R8G8B8);
  Painter->BeginPaint(bitmap.get());
  TPath single;
  PathAddPoint(single, 5, 5, pkMove);
  // A pen of 0.00005 leaves every pixel unchanged and a lone move strokes nothing, yet both calls
  // answer true.
  EXPECT_TRUE(Painter->StrokePath(RectPath(1, 1, 8, 8), 0.00005f, true));
  EXPECT_TRUE(Painter->StrokePath(single, 3, false));
  Painter->EndPaint();
  EXPECT_EQ(Pixels(bitmap.get()), Pixels(New<TDirectBitmap>(10, 10, PixelFormatA8R8G8B8).get()));
}

TEST_F(TRasterHelperTest, PassChecks) {
  // EndPaint without an open pass raises.
  EXPECT_EQ(AssertionMessage([&] { Painter->EndPaint(); }),
            "No Previous Call of TRasterHelper.BeginPaint (kvRasterizerUtils, line 360)");
  EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(nullptr); }),
            "ABitmap Parameter Not Assigned (kvRasterizerUtils, line 342)");
  TRef<TDirectBitmap> rgb = New<TDirectBitmap>(4, 4, PixelFormatR8G8B8);
  EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(rgb.get()); }),
            "Ivalid ABitmap PixelFormat (kvRasterizerUtils, line 343)");
  // A zero and a negative size raise the same message.
  EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(0, 5); }),
            "TRasterHelper.BeginPaint: W or H = 0 (kvRasterizerUtils, line 336)");
  EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(5, -1, 0); }),
            "TRasterHelper.BeginPaint: W or H = 0 (kvRasterizerUtils, line 336)");
  // Each of these three formats is accepted; a second BeginPaint of either overload inside the
  // pass raises, and EndPaint hands back the bitmap that was passed in.
  for (TPixelFormat* format : {PixelFormatA8R8G8B8, PixelFormatA8B8G8R8, PixelFormatA8r8g8b8}) {
    TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(4, 4, format);
    Painter->BeginPaint(bitmap.get());
    EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(bitmap.get()); }),
              "Previous TRasterHelper.BeginPaint not Closed (kvRasterizerUtils, line 341)");
    EXPECT_EQ(AssertionMessage([&] { Painter->BeginPaint(3, 3); }),
              "Previous TRasterHelper.BeginPaint not Closed (kvRasterizerUtils, line 332)");
    EXPECT_EQ(Painter->EndPaint(), bitmap);
  }
  // Painting needs a pass.
  EXPECT_EQ(AssertionMessage([&] { Painter->FillPath(RectPath(0, 0, 1, 1), false); }),
            "No Previous Call of TRasterHelper.BeginPaint (kvRasterizerUtils, line 360)");
}

TEST_F(TRasterHelperTest, PathChecks) {
  // This pass is still open when the test ends; TearDown closes it.
  Painter->BeginPaint(4, 4);
  TPath unknown;
  PathAddPoint(unknown, 0, 0, pkMove);
  // 5 is no known path kind, so filling or stroking this path raises.
  PathAddPoint(unknown, 1, 1, 5);
  EXPECT_EQ(AssertionMessage([&] { Painter->FillPath(unknown, false); }),
            "Unknown Path Command (kvRasterizerUtils, line 585)");
  // The stroke mode is restored even when the fill raises.
  EXPECT_EQ(AssertionMessage([&] { Painter->StrokePath(unknown, 1, true); }),
            "Unknown Path Command (kvRasterizerUtils, line 585)");
  EXPECT_EQ(Painter->StrokeMode, 0);
  // Without a transform hook the fill raises a plain assertion instead of painting.
  Painter->OnTransform = nullptr;
  EXPECT_EQ(AssertionMessage([&] { Painter->FillPath(unknown, false); }),
            "Assertion failed (kvRasterizerUtils, line 528)");
}

}  // namespace
