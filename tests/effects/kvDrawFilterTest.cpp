/*
 * Tests the draw-filter base and three kinds of filter built on it. The alpha fade is checked
 * through the values on its recorded vertices. The soft-band logic of TCommonFilter is checked
 * through TBandRecorder, which records each AddBand call instead of drawing. The slide and push
 * moves are checked through the offset between the source and target triangles they record. Each
 * test calls Setup(rect, duration, softness), then SetTime, then Apply into a TRecController whose
 * tiles record batches, triangles, alpha and targets.
 */
#include "effects/kvDrawFilter.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/effects/EffTestTiles.h"

namespace {

TEST(TDrawFilter, SetTimeStaysWithinTheDuration) {
  TRef<TAlphaFilter> filter = New<TAlphaFilter>();
  filter->Setup(TRect{0, 0, 100, 100}, 1000, 0);
  // SetTime clamps to 0..duration; with a zero duration Progress still gives 0.
  filter->SetTime(-5);
  EXPECT_EQ(filter->Time, 0);
  filter->SetTime(1001);
  EXPECT_EQ(filter->Time, 1000);
  filter->Setup(TRect{0, 0, 100, 100}, 0, 0);
  filter->SetTime(0);
  EXPECT_EQ(filter->Progress(), 0);
}

TEST(TAlphaFilter, HalfWayHandsHalfAlphaToEveryVertex) {
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(TRect{0, 0, 1920, 1080});
  TRef<TAlphaFilter> filter = New<TAlphaFilter>();
  filter->Setup(TRect{0, 0, 1920, 1080}, 1000, 0);
  filter->DrawRect = TRect{0, 0, 1920, 1080};
  filter->SetTime(500);
  filter->Apply(controller.get());
  const TRecTile* tile = controller->Recorded(0, 0);
  ASSERT_EQ(tile->Alpha.size(), 2u);
  // One cell records two triangles, and at 500 of 1000 each vertex gets 255 × 0.5 = 127.5.
  for (const auto& triangle : tile->Alpha)
    for (const TEffPoint& p : triangle) EXPECT_FLOAT_EQ(p.Value, 127.5f);
  // Applying to a null controller is expected to return without drawing.
  filter->Apply(nullptr);
}

// Records the bands instead of drawing them.
class TBandRecorder : public TCommonFilter {
 public:
  // One AddBand call: inner and outer positions, the alpha at each, and the band index, where −1
  // marks the fully covered core.
  struct Band {
    float Inner, Outer, InnerAlpha, OuterAlpha;
    int32_t Index;
  };
  std::vector<Band> Bands;

 protected:
  // A fixed extent of 1000 lets band positions be checked against plain numbers, such as 990 and
  // 1000 in the reverse test.
  void ComputeExtent() override { Extent = 1000; }
  void AddBand(float inner, float outer, float innerAlpha, float outerAlpha, int32_t index) override {
    Bands.push_back({inner, outer, innerAlpha, outerAlpha, index});
  }
};

TEST(TCommonFilter, EaseTableRunsFromZeroTo255) {
  EXPECT_EQ(EaseTableY(0), 0);
  EXPECT_EQ(EaseTableY(14), 255);
  // Ease squares and divides by 128: 63.75² = 4064.0625, then / 128.
  EXPECT_FLOAT_EQ(Ease(63.75f), 4064.0625f / 128);
}

TEST(TCommonFilter, SoftEdgeAcrossTheCentreHasNoCore) {
  TRef<TBandRecorder> filter = New<TBandRecorder>();
  filter->Setup(TRect{0, 0, 100, 100}, 1000, 40);
  // With softness 40 the edge runs from −10 to 30, so position 0 is 10/40 of the way in, which is
  // 255 × 0.25 = 63.75; the first band starts at 0 with index 0, and there is no core.
  filter->AddSoftBands(-10, 30);
  ASSERT_FALSE(filter->Bands.empty());
  EXPECT_EQ(filter->Bands[0].Index, 0);
  EXPECT_EQ(filter->Bands[0].Inner, 0);
  EXPECT_FLOAT_EQ(filter->Bands[0].InnerAlpha, 255 - Ease(63.75f));
  EXPECT_EQ(filter->Bands.back().OuterAlpha, 0);
}

TEST(TCommonFilter, NoSoftnessGivesCoreAndOneEmptyBand) {
  TRef<TBandRecorder> filter = New<TBandRecorder>();
  filter->Setup(TRect{0, 0, 100, 100}, 1000, 0);
  // With zero softness the core ends at 5, followed by one empty band 5..5 that drops from 255 to
  // 0.
  filter->AddSoftBands(5, 5);
  ASSERT_EQ(filter->Bands.size(), 2u);
  EXPECT_EQ(filter->Bands[0].Index, -1);
  EXPECT_EQ(filter->Bands[0].Outer, 5);
  EXPECT_EQ(filter->Bands[1].Inner, 5);
  EXPECT_EQ(filter->Bands[1].Outer, 5);
  EXPECT_EQ(filter->Bands[1].InnerAlpha, 255);
  EXPECT_EQ(filter->Bands[1].OuterAlpha, 0);
}

TEST(TCommonFilter, ReverseCoversAllAtStartAndNothingAtEnd) {
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(TRect{0, 0, 100, 100});
  TRef<TBandRecorder> filter = New<TBandRecorder>();
  filter->Setup(TRect{0, 0, 100, 100}, 1000, 10);
  filter->DrawRect = TRect{0, 0, 100, 100};
  // Reversed at time 0, the core reaches 1000 − 10 = 990 and the soft band ends at the full extent
  // 1000; at the end no bands are drawn.
  filter->Reverse = 1;
  filter->SetTime(0);
  filter->Apply(controller.get());
  ASSERT_FALSE(filter->Bands.empty());
  EXPECT_EQ(filter->Bands[0].Outer, 990);
  EXPECT_EQ(filter->Bands.back().Outer, 1000);
  filter->Bands.clear();
  filter->SetTime(1000);
  filter->Apply(controller.get());
  EXPECT_TRUE(filter->Bands.empty());
}

TEST(TCommonFilter, EmptyRectangleDrawsNothing) {
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(TRect{0, 0, 100, 100});
  TRef<TBandRecorder> filter = New<TBandRecorder>();
  // A zero-width rectangle draws no bands and opens no batch on the tile.
  filter->Setup(TRect{0, 0, 0, 100}, 1000, 10);
  filter->SetTime(500);
  filter->Apply(controller.get());
  EXPECT_TRUE(filter->Bands.empty());
  EXPECT_EQ(controller->Recorded(0, 0)->Batches, 0);
}

// Dx and Dy are the expected target-minus-source offset of every vertex.
struct MoveCase {
  bool Push;
  int32_t Direction;
  float Time;  // of 1000
  TRect Clip;
  float Dx, Dy;
};

class SlideAndPush : public ::testing::TestWithParam<MoveCase> {};

TEST_P(SlideAndPush, MovesThePicture) {
  const MoveCase& c = GetParam();
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(c.Clip);
  TRef<TSlideFilter> filter = c.Push ? TRef<TSlideFilter>(New<TPushFilter>(c.Direction))
                                     : New<TSlideFilter>(c.Direction);
  // Both slide and push are expected to extend edges.
  EXPECT_EQ(filter->ExtendEdges, 1);
  filter->Setup(c.Clip, 1000, 0);
  filter->SetTime(c.Time);
  filter->Apply(controller.get());
  const TRecTile* tile = controller->Recorded(0, 0);
  ASSERT_EQ(tile->Targets.size(), 2u);
  for (size_t t = 0; t < 2; ++t)
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(tile->Targets[t][i].X - tile->Sources[t][i].X, c.Dx);
      EXPECT_FLOAT_EQ(tile->Targets[t][i].Y - tile->Sources[t][i].Y, c.Dy);
      EXPECT_EQ(tile->Sources[t][i].Value, 255);
    }
}

// The remaining distance is the clip size times (1 − progress): 800 × 0.75 = 600, 800 at the
// start, 0 at the end, and 600 × 0.5 = 300 for the push; the sign follows the direction.
INSTANTIATE_TEST_SUITE_P(Cases, SlideAndPush,
                         ::testing::Values(MoveCase{false, 2, 250, TRect{0, 0, 800, 600}, 600, 0},
                                           MoveCase{false, 1, 0, TRect{0, 0, 800, 600}, -800, 0},
                                           MoveCase{false, 4, 1000, TRect{0, 0, 800, 600}, 0, 0},
                                           MoveCase{true, 3, 500, TRect{0, 0, 800, 600}, 0, -300}));

TEST(TPushFilter, ReverseMovesTheOutgoingPictureTheSameWay) {
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(TRect{0, 0, 800, 600});
  TRef<TPushFilter> filter = New<TPushFilter>(3);
  filter->Setup(TRect{0, 0, 800, 600}, 1000, 0);
  filter->SetTime(500);
  // ReverseDirection swaps 3 and 4 and maps time t to 1000 − t, so 500 stays 500 and 0 becomes
  // 1000, and the move goes +300 instead of −300.
  filter->ReverseDirection();
  EXPECT_EQ(filter->Direction, 4);
  filter->Apply(controller.get());
  filter->ReverseDirection();
  EXPECT_EQ(filter->Direction, 3);
  EXPECT_EQ(filter->Time, 500);
  const TRecTile* tile = controller->Recorded(0, 0);
  EXPECT_FLOAT_EQ(tile->Targets[0][0].Y - tile->Sources[0][0].Y, 300);
  filter->SetTime(0);
  filter->ReverseDirection();
  EXPECT_EQ(filter->Time, 1000);
}

// The part of the slide a move shows: the clip moved back by the move,
// within the clip, with two texels around it for filtering.
TEST(TSlideFilter, PartInSightIsWhatTheMoveBringsIntoTheClip) {
  struct TCase {
    int32_t Direction;
    float Time;
    TRect Clip;
    TRect Part;
  } cases[] = {
      {1, 250, {0, 0, 160, 90}, {118, -2, 162, 92}},     // coming in from the left: its right part
      {2, 250, {0, 0, 160, 90}, {-2, -2, 42, 92}},       // from the right: its left part
      {3, 500, {0, 0, 160, 90}, {-2, 43, 162, 92}},      // from the top: its lower half
      {4, 0, {0, 0, 160, 90}, {-2, -2, 162, 2}},         // from below, not yet in: a margin
      {1, 1000, {0, 0, 160, 90}, {-2, -2, 162, 92}},     // all there
      {2, 437.7f, {10, 20, 170, 110}, {8, 18, 83, 112}},  // 70.03 pixels in, a clip away from the origin
  };
  // Direction 2 at 250: the picture is 160 × 0.75 = 120 away, so the clip moved back spans
  // −120..40, which is cut to 0..40 and widened to −2..42. In the last case 80.03 + 2 = 82.03
  // rounds out to 83.
  for (const TCase& c : cases) {
    TRef<TSlideFilter> filter = New<TSlideFilter>(c.Direction);
    filter->Setup(c.Clip, 1000, 0);
    filter->SetTime(c.Time);
    const TRect part = filter->PartInSight(c.Clip);
    EXPECT_EQ(part, c.Part) << c.Direction << " at " << c.Time << ": " << part.Left << "," << part.Top << ","
                            << part.Right << "," << part.Bottom;
  }
}

TEST(TSlideFilter, TileOutsideTheClipOpensNoBatch) {
  TRef<TRecController> controller = New<TRecController>();
  const float xs[] = {0, 400, 800};
  const float ys[] = {0, 600};
  // There are two tiles side by side, but the clip covers only the left one; the right tile must
  // get no batch.
  controller->SetGrid(xs, 2, ys, 1);
  controller->Clip = TRect{0, 0, 400, 600};
  TRef<TSlideFilter> filter = New<TSlideFilter>(1);
  filter->Setup(TRect{0, 0, 800, 600}, 1000, 0);
  filter->SetTime(500);
  filter->Apply(controller.get());
  EXPECT_EQ(controller->Recorded(0, 0)->Batches, 1);
  EXPECT_EQ(controller->Recorded(1, 0)->Batches, 0);
}

}  // namespace
