/*
 * Draws gate, wipe, diagonal and mosaic mask filters into a recording controller and checks which
 * points of the single cell get alpha triangles, and with what alpha. MaskRun fixes the order of
 * calls each filter needs: set up for the rectangle with a 1000 ms span and a softness, set the
 * draw rectangle, set the time, then apply. AlphaAt returns -1 at a point that no triangle covers.
 */
#include "effects/kvMaskFilters.h"

#include <gtest/gtest.h>

#include "tests/effects/EffTestTiles.h"

namespace {

struct MaskRun {
  TRef<TRecController> Controller = New<TRecController>();

  // The same rectangle serves as the recorder's only cell, the setup rectangle and the draw
  // rectangle. The result refers to the controller's recording of cell (0, 0).
  const std::vector<TRecTile::Triangle>& Draw(TDrawFilter* filter, const TRect& rect, float softness, float time) {
    Controller->SetOneCell(rect);
    filter->Setup(rect, 1000, softness);
    filter->DrawRect = rect;
    filter->SetTime(time);
    filter->Apply(Controller.get());
    return Controller->Recorded(0, 0)->Alpha;
  }
};

TEST(THLines, GatesOpenFromTheCentreLine) {
  MaskRun run;
  TRef<THLines> lines = New<THLines>(0.5f, 0.5f);
  const auto& mask = run.Draw(lines.get(), TRect{0, 0, 1000, 600}, 100, 500);
  // Horizontal gates measure their extent along the 600-pixel height.
  EXPECT_FLOAT_EQ(lines->Extent, 600);
  // x = 300 at p = 0.5: opaque up to 200 from the centre, clear beyond 300.
  EXPECT_FLOAT_EQ(AlphaAt(mask, 500, 300), 255);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 320, 10), 255);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 680, 590), 255);
  const float soft = AlphaAt(mask, 250, 300);
  EXPECT_GT(soft, 0);
  EXPECT_LT(soft, 255);
  EXPECT_EQ(AlphaAt(mask, 150, 300), -1);
  EXPECT_EQ(AlphaAt(mask, 850, 300), -1);
}

TEST(TVLines, WipeFromTheTop) {
  MaskRun run;
  TRef<TVLines> lines = New<TVLines>(0.0f, 0.0f);
  // With softness 0 and the top anchor, at half-time the edge sits at y 300: 290 is covered and
  // 310 is not.
  const auto& mask = run.Draw(lines.get(), TRect{0, 0, 1000, 600}, 0, 500);
  EXPECT_FLOAT_EQ(lines->Extent, 600);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 500, 290), 255);
  EXPECT_EQ(AlphaAt(mask, 500, 310), -1);
}

struct DiagCase {
  int32_t Family, Variant;
  uint8_t Mode, Mirror, Reverse;
  float TopShift, BottomShift, Extent;
};

class DiagLinesCases : public ::testing::TestWithParam<DiagCase> {};

TEST_P(DiagLinesCases, ModeAndShifts) {
  const DiagCase& c = GetParam();
  TRef<TDiagLines> lines = New<TDiagLines>(c.Family, c.Variant);
  lines->Setup(TRect{0, 0, 1000, 600}, 1000, 0);
  EXPECT_EQ(lines->Mode, c.Mode);
  EXPECT_EQ(lines->Mirror, c.Mirror);
  EXPECT_EQ(lines->Reverse, c.Reverse);
  EXPECT_FLOAT_EQ(lines->TopShift, c.TopShift);
  EXPECT_FLOAT_EQ(lines->BottomShift, c.BottomShift);
  EXPECT_FLOAT_EQ(lines->Extent, c.Extent);
}

// Family 8's extent, 800, is half of 1000 + 600, and family 10's extent is the full 1600. Variant
// 4 mirrors the diagonal, which swaps family 8's shifts (800/200 to 200/800) and moves family 10
// from 0/-600 to 1000/1600.
INSTANTIATE_TEST_SUITE_P(Cases, DiagLinesCases,
                         ::testing::Values(DiagCase{8, 1, 1, 0, 1, 800, 200, 800},
                                           DiagCase{8, 4, 1, 1, 0, 200, 800, 800},
                                           DiagCase{10, 1, 0, 0, 0, 0, -600, 1600},
                                           DiagCase{10, 4, 2, 1, 0, 1000, 1600, 1600}));

TEST(TDiagLines, CornerSweepCoversTheTopLeftFirst) {
  MaskRun run;
  TRef<TDiagLines> lines = New<TDiagLines>(10, 1);
  // At time 250, a quarter of the 1600 extent is covered. A point near the top-left is inside;
  // points far down or far right are not.
  const auto& mask = run.Draw(lines.get(), TRect{0, 0, 1000, 600}, 0, 250);  // x = 400
  EXPECT_FLOAT_EQ(AlphaAt(mask, 100, 10), 255);
  EXPECT_EQ(AlphaAt(mask, 100, 590), -1);
  EXPECT_EQ(AlphaAt(mask, 900, 10), -1);
}

// The part of the slide a shape shows: nothing before it opens, the
// bounds of what it draws while it grows (with two texels of margin, within
// the clip and that margin), all of the clip once it is open.
TEST(TCommonFilter, PartInSightHoldsWhatTheShapeDraws) {
  const TRect clip{0, 0, 1000, 600};
  MaskRun run;
  TRef<THLines> gates = New<THLines>(0.5f, 0.5f);
  run.Draw(gates.get(), clip, 100, 0);
  EXPECT_TRUE(gates->PartInSight(clip).IsEmpty()) << "not open yet";
  // x = 300 at p = 0.5: the bands reach 300 either side of the centre line.
  run.Draw(gates.get(), clip, 100, 500);
  // Centre 500 ± 300 gives 200–800. The two-texel margin widens this to 198–802, and vertically to
  // -2–602, past the clip by that margin.
  EXPECT_EQ(gates->PartInSight(clip), (TRect{198, -2, 802, 602}));
  run.Draw(gates.get(), clip, 100, 1000);
  EXPECT_EQ(gates->PartInSight(clip), (TRect{-2, -2, 1002, 602}));
}

TEST(TRandomFilter, CellsFadeInAroundTheThreshold) {
  MaskRun run;
  TRef<TRandomFilter> mosaic = New<TRandomFilter>(10, 10, 42);
  mosaic->Spread = 1000;
  run.Controller->SetOneCell(TRect{0, 0, 1000, 1000});
  mosaic->Setup(TRect{0, 0, 1000, 1000}, 1000, 0);
  mosaic->DrawRect = TRect{0, 0, 1000, 1000};
  mosaic->SetTime(500);
  // Every other cell is pushed far above the threshold, so only the three chosen cells can draw. A
  // cell at the threshold is opaque, one 254 above it gets alpha 1, and one 255 above is skipped.
  // That leaves two quads, which is four triangles.
  EXPECT_EQ(mosaic->Threshold(), 49872);
  for (auto& column : mosaic->Cells) std::fill(column.begin(), column.end(), 1000000);
  mosaic->Cells[0][0] = 49872;
  mosaic->Cells[1][0] = 50126;
  mosaic->Cells[2][0] = 50127;
  mosaic->Apply(run.Controller.get());
  const auto& mask = run.Controller->Recorded(0, 0)->Alpha;
  EXPECT_EQ(mask.size(), 4u);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 50, 50), 255);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 150, 50), 1);
  EXPECT_EQ(AlphaAt(mask, 250, 50), -1);
}

TEST(TRandomFilter, SameSeedSamePatternAndClampedGrid) {
  TRef<TRandomFilter> a = New<TRandomFilter>(10, 10, 7);
  TRef<TRandomFilter> b = New<TRandomFilter>(10, 10, 7);
  a->Spread = b->Spread = 50;
  a->Setup(TRect{0, 0, 100, 100}, 1000, 0);
  b->Setup(TRect{0, 0, 100, 100}, 1000, 0);
  // The same seed gives the same cells. With spread 50 on a 10 × 10 grid, each value lies in [0,
  // 5000).
  EXPECT_EQ(a->Cells, b->Cells);
  for (const auto& column : a->Cells)
    for (int32_t v : column) {
      EXPECT_GE(v, 0);
      EXPECT_LT(v, 5000);
    }
  TRef<TRandomFilter> odd = New<TRandomFilter>(0, 100000, 1);
  // Columns below 1 are raised to 1 and rows are capped at 256.
  EXPECT_EQ(odd->Columns, 1);
  EXPECT_EQ(odd->Rows, 256);
  EXPECT_EQ(New<TRandomFilter>(-5, 3, 1)->Columns, 1);
}

}  // namespace
