/*
 * Checks the circle, rhomb and square mask filters over a 1920 × 1080 screen: Extent and segment
 * counts after Setup, and, through Draw, which points of the alpha mask are opaque, partly covered
 * or uncovered, with the tests reading an AlphaAt result of −1 as uncovered.
 */
#include "effects/kvShapeFilters.h"

#include <gtest/gtest.h>

#include "tests/effects/EffTestTiles.h"

namespace {

const TRect ShapeScreen{0, 0, 1920, 1080};

// Sets up a single cell, then the filter with a 1000 ms duration and the given softness, and
// applies it at the given time; the returned reference points into the controller's record of tile
// (0, 0).
const std::vector<TRecTile::Triangle>& Draw(TRecController* controller, TCommonFilter* filter, float softness,
                                            float time) {
  controller->SetOneCell(ShapeScreen);
  filter->Setup(ShapeScreen, 1000, softness);
  filter->DrawRect = ShapeScreen;
  filter->SetTime(time);
  filter->Apply(controller);
  return controller->Recorded(0, 0)->Alpha;
}

TEST(TCircleFilter, ExtentAndSegments) {
  // Centred, Extent is half the screen diagonal, √(960² + 540²) ≈ 1101.45; a centre at −0.5 gives
  // Offset 960 and twice the segments.
  TRef<TCircleFilter> centred = New<TCircleFilter>(0.5f, 0.5f, false);
  centred->Setup(ShapeScreen, 1000, 0);
  EXPECT_NEAR(centred->Extent, 1101.45f, 0.01f);
  EXPECT_EQ(centred->Segments, 128);
  TRef<TCircleFilter> outside = New<TCircleFilter>(-0.5f, 0.5f, false);
  outside->Setup(ShapeScreen, 1000, 0);
  EXPECT_FLOAT_EQ(outside->Offset, 960);
  EXPECT_EQ(outside->Segments, 256);
}

TEST(TCircleFilter, MaskCoversTheDiscAndFadesAtItsEdge) {
  TRef<TRecController> controller = New<TRecController>();
  TRef<TCircleFilter> circle = New<TCircleFilter>(0.5f, 0.5f, false);
  const auto& mask = Draw(controller.get(), circle.get(), 100, 500);  // x ≈ 600: core to 500
  EXPECT_NEAR(AlphaAt(mask, 960, 540), 255, 0.01f);
  EXPECT_NEAR(AlphaAt(mask, 960 + 400, 540), 255, 0.01f);
  EXPECT_NEAR(AlphaAt(mask, 960, 540 - 300), 255, 0.01f);
  // 550 lies in the soft band between 500 and about 600, so its alpha is strictly between 0 and
  // 255, while 620 lies outside.
  const float soft = AlphaAt(mask, 960 + 550, 540);
  EXPECT_GT(soft, 0);
  EXPECT_LT(soft, 255);
  EXPECT_EQ(AlphaAt(mask, 960 + 620, 540), -1);
  EXPECT_EQ(AlphaAt(mask, 10, 10), -1);
}

TEST(TRhombFilter, ExtentAndCoverage) {
  TRef<TRecController> controller = New<TRecController>();
  TRef<TRhombFilter> rhomb = New<TRhombFilter>(0.5f, 0.5f);
  const auto& mask = Draw(controller.get(), rhomb.get(), 0, 500);
  // Extent is the city-block distance from the centre to a corner, 960 + 540 = 1500, half of which
  // is 750 at time 500.
  EXPECT_FLOAT_EQ(rhomb->Extent, 960 + 540);
  // x = 750: city-block distance 700 is inside, 800 outside.
  EXPECT_FLOAT_EQ(AlphaAt(mask, 960 + 400, 540 + 300), 255);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 960 - 400, 540 - 300), 255);
  EXPECT_EQ(AlphaAt(mask, 960 + 500, 540 + 300), -1);
}

TEST(TSquareFilter, ExtentAndCoverage) {
  TRef<TSquareFilter> corner = New<TSquareFilter>(0, 0);
  corner->Setup(ShapeScreen, 1000, 50);
  // Placed at the corner, Extent is the full width plus the softness, 1920 + 50.
  EXPECT_FLOAT_EQ(corner->Extent, 1920 + 50);
  TRef<TRecController> controller = New<TRecController>();
  TRef<TSquareFilter> square = New<TSquareFilter>(0.5f, 0.5f);
  const auto& mask = Draw(controller.get(), square.get(), 0, 500);  // half size: 480 × 270
  EXPECT_FLOAT_EQ(square->Extent, 960);
  // Half-way the square reaches 480 × 270 from the centre: offsets 470, 260 are inside, 490 or 280
  // outside.
  EXPECT_FLOAT_EQ(AlphaAt(mask, 960 + 470, 540 + 260), 255);
  EXPECT_FLOAT_EQ(AlphaAt(mask, 960 - 470, 540 - 260), 255);
  EXPECT_EQ(AlphaAt(mask, 960 + 490, 540), -1);
  EXPECT_EQ(AlphaAt(mask, 960, 540 + 280), -1);
}

}  // namespace
