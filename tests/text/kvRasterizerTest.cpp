/*
 * Tests the scanline rasterizer. TOutline turns points into edges kept in 1/16-pixel sub-pixel
 * units, and TRasterizer walks those edges and passes coverage, 256 for a full pixel, to the
 * outline's OnSpan handler. The tests attach a TCoverageRecorder as that handler and compare what
 * it collected, under both fill rules, with 256 times PixelArea or with SampledCoverage. Other
 * tests cover sub-pixel rounding and saturation, the edge records, closing figures, reusing one
 * rasterizer, and a handler that throws.
 */
#include "text/kvRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/text/RasterTestUtils.h"

namespace {

TRef<TOutline> PolygonOutline(const std::vector<TPolygon>& figures, bool evenOdd) {
  TRef<TOutline> outline = New<TOutline>();
  for (const TPolygon& figure : figures) {
    // Each figure starts with MoveTo, which closes any figure still open; the last figure is left
    // open here, and figure[0] needs a non-empty figure.
    outline->MoveTo(figure[0]);
    for (size_t i = 1; i < figure.size(); ++i) outline->AddPoint(figure[i]);
  }
  // The fill rule belongs to the outline, not to the rasterizer.
  outline->EvenOdd = evenOdd;
  return outline;
}

TPolygon Rect(float left, float top, float right, float bottom) {
  // Clockwise with y down: top-left, top-right, bottom-right, bottom-left.
  return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
}

TCoverageRecorder Rasterize(const std::vector<TPolygon>& figures, int32_t width, int32_t height,
                            bool evenOdd = false) {
  TRef<TOutline> outline = PolygonOutline(figures, evenOdd);
  TCoverageRecorder recorder(width, height);
  recorder.Attach(outline.get());
  // A fresh rasterizer per call; the recorder gets the spans through the outline it is attached
  // to.
  New<TRasterizer>()->Rasterize(outline.get(), width, height);
  return recorder;
}

TEST(kvRasterizerTest, SubPixelPoints) {
  struct Case {
    float In;
    int32_t Out;
  } cases[] = {{0, 0},        {1, 16},          {0.5f, 8},         {1.0f / 32, 0},      {3.0f / 32, 2},
               {-1.0f / 32, 0}, {-3.0f / 32, -2}, {-2.25f, -36},    {1e12f, 2147483647}, {-1e12f, -2147483647},
               {NAN, 0}};
  // 16 sub-pixels per pixel, so 0.5 gives 8 and -2.25 gives -36. Halves go to the even neighbour:
  // 1/32 is half a sub-pixel and gives 0, and 3/32 is 1.5 and gives 2. Values beyond int32
  // saturate to ±2147483647, and NaN gives 0.
  for (const Case& c : cases) EXPECT_EQ(ToSubPixel(c.In), c.Out) << c.In;
}

TEST(kvRasterizerTest, EdgesKeepTheirUpperEndDirectionAndSlope) {
  TRef<TOutline> outline = New<TOutline>();
  outline->MoveTo({1, 1});
  outline->AddPoint({3, 5});   // down
  outline->AddPoint({7, 5});   // horizontal: dropped
  outline->AddPoint({5, 2});   // up
  ASSERT_EQ(outline->Count, 2);
  const TOutlineItem& down = outline->Items[0];
  // The upper end (1,1) is 16,16 in sub-pixels; DY 64 is the drop from y 1 to 5, positive for a
  // downward edge.
  EXPECT_EQ(down.X, 16);
  EXPECT_EQ(down.Y, 16);
  EXPECT_EQ(down.DY, 64);
  // Slope is the change in x per unit of y: 2 over 4 is 0.5.
  EXPECT_FLOAT_EQ(down.Slope, 0.5f);
  const TOutlineItem& up = outline->Items[1];
  // An upward edge is stored from its upper end (5,2), that is 80,32, with a negative DY to keep
  // its direction; its slope runs from x 80 to 112 over 48, so 32/48.
  EXPECT_EQ(up.X, 80);
  EXPECT_EQ(up.Y, 32);
  EXPECT_EQ(up.DY, -48);
  EXPECT_FLOAT_EQ(up.Slope, 32.0f / 48.0f);
  EXPECT_FALSE(outline->Closed);

  // Close adds the edge back to the start and sorts by upper end, then index.
  outline->Close();
  EXPECT_TRUE(outline->Closed);
  ASSERT_EQ(outline->Count, 3);
  // The closing edge runs from (5,2) back to (1,1), so its upper end is at y 16.
  EXPECT_EQ(outline->Items[2].Y, 16);
  // Items 0 and 2 share upper y 16 and keep index order; item 1 starts lower, at 32.
  EXPECT_EQ(std::vector<int32_t>(outline->Order.begin(), outline->Order.begin() + 3), (std::vector<int32_t>{0, 2, 1}));
  outline->Close();
  // Closing an outline that is already closed adds nothing.
  EXPECT_EQ(outline->Count, 3);
}

TEST(kvRasterizerTest, AddPointNeedsAnOpenFigure) {
  TRef<TOutline> outline = New<TOutline>();
  const char* message = "TOutline.AddPoint Error: No Start Point or Closed Outline (kvRasterizer, line 159)";
  // The message must match exactly, so changing the assertion text breaks this test.
  EXPECT_EQ(AssertionMessage([&] { outline->AddPoint({1, 1}); }), message);
  outline->MoveTo({0, 0});
  outline->AddPoint({1, 1});
  outline->Close();
  EXPECT_EQ(AssertionMessage([&] { outline->AddPoint({2, 2}); }), message);
  // MoveTo on an open figure closes it first.
  outline->Reset();
  outline->MoveTo({0, 0});
  outline->AddPoint({0, 4});
  outline->MoveTo({8, 8});
  EXPECT_EQ(outline->Count, 2);
  // The second MoveTo closed the first figure by adding the edge from (0,4) back up to (0,0).
  EXPECT_EQ(outline->Items[1].DY, -64);
}

// Rectangles whose edges lie on sub-pixel positions are covered exactly:
// every pixel gets 256 × its covered area.
TEST(kvRasterizerTest, RectanglesCoverTheirExactArea) {
  // All edges lie on multiples of 1/16; the 1/16-wide rect covers 16 of 256 in each pixel it
  // crosses. Some rects reach beyond the 32 × 24 field and must be clipped, and the last has no
  // width.
  const TPolygon rects[] = {
      Rect(10.5f, 0, 20, 10),          Rect(0.25f, 0.25f, 3.75f, 2.5f), Rect(2, 3, 2.0625f, 9),
      Rect(5.125f, 5.5f, 5.875f, 5.75f), Rect(-4, -4, 3.5f, 2.5f),      Rect(28, 20, 40, 40),
      Rect(0, 0, 32, 24),              Rect(7, 7, 7, 9),  // empty
  };
  for (const TPolygon& r : rects) {
    // A single rectangle is wound once, so both fill rules must give the same result.
    for (bool evenOdd : {false, true}) {
      TCoverageRecorder rec = Rasterize({r}, 32, 24, evenOdd);
      for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 32; ++x)
          ASSERT_EQ(rec.At(x, y), int32_t(std::lround(256 * PixelArea(r, x, y))))
              << "rect " << r[0].X << "," << r[0].Y << "-" << r[2].X << "," << r[2].Y << " pixel " << x << "," << y;
    }
  }
}

TEST(kvRasterizerTest, TrianglesMatchTheirAreaWithinTolerance) {
  const TPolygon triangles[] = {
      {{2, 1}, {30, 6}, {9, 22}},
      {{16, -10}, {40, 23.5f}, {-8, 23.5f}},  // starts above row 0, runs past both sides
      {{0.3f, 0.7f}, {5.1f, 19.9f}, {3.3f, 2.2f}},  // thin, off the sub-pixel grid
      {{31, 0}, {31, 24}, {1, 12}},
  };
  for (const TPolygon& t : triangles) {
    TCoverageRecorder rec = Rasterize({t}, 32, 24);
    double exactTotal = 0;
    for (int32_t y = 0; y < 24; ++y)
      for (int32_t x = 0; x < 32; ++x) {
        double exact = 256 * PixelArea(t, x, y);
        exactTotal += exact;
        // Vertices off the grid are rounded to sub-pixels, so each pixel may differ by up to 10 of
        // 256.
        ASSERT_NEAR(rec.At(x, y), exact, 10) << "pixel " << x << "," << y;
      }
    // The total may drift by 1% of the exact area plus 64.
    EXPECT_NEAR(double(rec.Total()), exactTotal, exactTotal * 0.01 + 64);
  }
}

TEST(kvRasterizerTest, FillRules) {
  TPolygon a = Rect(2, 2, 12, 12), b = Rect(6, 6, 16, 16);
  TPolygon bReversed(b.rbegin(), b.rend());
  // Pixel 8,8 lies in both squares. With the same direction its winding is 2, which is full under
  // non-zero and empty under even-odd; with b reversed it is 0, empty under both. Pixels 3,3 and
  // 14,14 each lie in one square only.
  struct Case {
    TPolygon Second;
    bool EvenOdd;
    int32_t Overlap;
  } cases[] = {{b, false, 256}, {b, true, 0}, {bReversed, false, 0}, {bReversed, true, 0}};
  for (const Case& c : cases) {
    TCoverageRecorder rec = Rasterize({a, c.Second}, 20, 20, c.EvenOdd);
    EXPECT_EQ(rec.At(8, 8), c.Overlap) << c.EvenOdd;
    EXPECT_EQ(rec.At(3, 3), 256);
    EXPECT_EQ(rec.At(14, 14), 256);
    EXPECT_EQ(rec.At(0, 0), 0);
  }
}

TEST(kvRasterizerTest, NothingWithoutSpanHandlerOrEdges) {
  TRef<TRasterizer> rasterizer = New<TRasterizer>();
  TRef<TOutline> outline = PolygonOutline({Rect(0, 0, 4, 4)}, false);
  // With no span handler the fill must still run without error.
  rasterizer->Rasterize(outline.get(), 8, 8);  // no OnSpan: must not fail
  TCoverageRecorder rec(8, 8);
  TRef<TOutline> empty = New<TOutline>();
  rec.Attach(empty.get());
  // An empty outline, one with only a horizontal edge, a zero width and a negative height must
  // each produce no span.
  rasterizer->Rasterize(empty.get(), 8, 8);
  empty->MoveTo({1, 1});
  empty->AddPoint({5, 1});  // horizontal only
  rasterizer->Rasterize(empty.get(), 8, 8);
  rec.Attach(outline.get());
  rasterizer->Rasterize(outline.get(), 0, 8);
  rasterizer->Rasterize(outline.get(), 8, -1);
  EXPECT_EQ(rec.Runs, 0);
}

TEST(kvRasterizerTest, HugeCoordinatesSaturate) {
  // ±1e9 × 16 is past the int32 range and saturates, yet the rect still covers every pixel fully.
  TCoverageRecorder rec = Rasterize({Rect(-1e9f, -1e9f, 1e9f, 1e9f)}, 6, 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(rec.At(x, y), 256);
  TCoverageRecorder thin = Rasterize({{{-1e12f, 1}, {1e12f, 2}, {1e12f, 3}}}, 6, 4);
  // Row 0 lies above the triangle's top at y 1, so it must stay empty even with saturated x.
  EXPECT_EQ(thin.At(0, 0), 0);
}

// One rasterizer serves fills of growing widths: its coverage row grows and
// stays clean between fills; far-apart figures in one fill are both painted.
TEST(kvRasterizerTest, ReusedAcrossFillsAndGaps) {
  TRef<TRasterizer> rasterizer = New<TRasterizer>();
  // The width drops to 5 between the larger ones, so any coverage left over from a wider fill
  // would show.
  for (int32_t width : {8, 20, 5, 300}) {
    // top spans nearly the full width near row 0; bottom sits at row 40, so many rows with no
    // edges lie between the two, and bottom is added first.
    TPolygon top = Rect(1, 0.5f, float(width) - 1, 1.5f), bottom = Rect(0.5f, 40.25f, 2, 41);
    TRef<TOutline> outline = PolygonOutline({bottom, top}, false);
    TCoverageRecorder rec(width, 48);
    rec.Attach(outline.get());
    rasterizer->Rasterize(outline.get(), width, 48);
    double exact = 0;
    for (int32_t y = 0; y < 48; ++y)
      for (int32_t x = 0; x < width; ++x) {
        double area = 256 * (PixelArea(top, x, y) + PixelArea(bottom, x, y));
        exact += area;
        ASSERT_EQ(rec.At(x, y), int32_t(std::lround(area))) << width << ": " << x << "," << y;
      }
    EXPECT_EQ(rec.Total(), int64_t(std::lround(exact)));
  }
}

// A span handler that raises does not spoil the next fill.
TEST(kvRasterizerTest, RaisingSpanHandler) {
  TRef<TRasterizer> rasterizer = New<TRasterizer>();
  TRef<TOutline> outline = PolygonOutline({Rect(0.5f, 0.5f, 7.5f, 3.5f)}, false);
  outline->OnSpan = [](TOutline*, int32_t, int32_t, int32_t, std::span<const uint16_t>) {
    throw TCommonException(u"stop");
  };
  // The exception passes out of Rasterize to the caller.
  EXPECT_THROW(rasterizer->Rasterize(outline.get(), 8, 4), TCommonException);
  TCoverageRecorder rec(8, 4);
  // Attaching the recorder must replace the throwing handler, or this fill would throw as well.
  rec.Attach(outline.get());
  rasterizer->Rasterize(outline.get(), 8, 4);
  EXPECT_EQ(rec.At(3, 1), 256);
  // The corner pixel is a quarter covered, 64; the 7 × 3 area sums to 7 × 3 × 256.
  EXPECT_EQ(rec.At(0, 0), 64);
  EXPECT_EQ(rec.Total(), 7 * 3 * 256);
}

// Figures that cross themselves: the star has its crossings change order
// now and then; in the fan every edge passes through one point, so all
// crossings reverse their order at once. Both fill rules match the winding
// sampled at the sub-pixel centres.
TEST(kvRasterizerTest, SelfCrossingFiguresMatchSampledWinding) {
  TPolygon star, fan;
  for (int32_t i = 0; i < 11; ++i) {
    // Stepping four vertices each time draws the star's crossing edges.
    double angle = 2 * M_PI * ((i * 4) % 11) / 11;  // a {11/4} star: its centre is wound 4 times
    // On sub-pixel positions, so that only the crossings are rounded.
    star.push_back({std::round(float(20 + 18 * std::cos(angle)) * 16) / 16,
                    std::round(float(20 + 18 * std::sin(angle)) * 16) / 16});
  }
  for (int32_t i = 0; i < 12; ++i) {
    float x = 2.3125f + 3.0625f * float(i);
    // Even points lie on the top row at y 1.6875, odd points on the bottom row at y 38.3125 with x
    // mirrored as 40 - x.
    fan.push_back(i % 2 == 0 ? TFloatPoint{x, 1.6875f} : TFloatPoint{40 - x, 38.3125f});
  }
  for (const TPolygon& figure : {star, fan})
    for (bool evenOdd : {false, true}) {
      TCoverageRecorder rec = Rasterize({figure}, 40, 40, evenOdd);
      for (int32_t y = 0; y < 40; ++y)
        for (int32_t x = 0; x < 40; ++x)
          ASSERT_NEAR(rec.At(x, y), SampledCoverage({figure}, x, y, evenOdd), 4)
              << (figure.size() == 11 ? "star" : "fan") << " even-odd " << evenOdd << " pixel " << x << "," << y;
    }
  // The centre is wound 4 times, an even count, so it is empty under even-odd and full under
  // non-zero.
  EXPECT_EQ(Rasterize({star}, 40, 40, true).At(20, 20), 0);
  EXPECT_EQ(Rasterize({star}, 40, 40, false).At(20, 20), 256);
}

}  // namespace
