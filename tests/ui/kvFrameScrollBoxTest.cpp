/*
 * Checks the scroll box frame: which bars it shows for a given client size, and how the bars and
 * the client position drive each other. It also checks the minimum bar length and the fixed choice
 * of bars. Each test puts a 100 × 100 box in a child frame of the styled fixture.
 */
#include "ui/kvFrameScrollBox.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class kvFrameScrollBoxTest : public ::testing::Test {
 protected:
  // A 100 × 100 box; the styles' bars are 16 pixels thick.
  kvFrameScrollBoxTest() {
    Box = New<TFrameScrollBox>(F.Root->CreateChildFrame()).get();
    Box->SetSize(100, 100);
  }

  TStyledFixture F{96, false, ListStylesText()};
  TFrameScrollBox* Box = nullptr;
};

TEST_F(kvFrameScrollBoxTest, BarsAppearWhenTheContentNeedsThem) {
  struct Case {
    int32_t W, H;
    int32_t Bars;
    TPoint Viewport;
  } cases[] = {
      {100, 100, 0, {100, 100}},
      {100, 101, sbsHorizontal | sbsVertical, {84, 84}},  // the vertical bar narrows the viewport
      {84, 101, sbsVertical, {84, 100}},
      {101, 84, sbsHorizontal, {100, 84}},
      {101, 85, sbsHorizontal | sbsVertical, {84, 84}},
      {10, 10, 0, {100, 100}},
  };
  // A bar takes 16 pixels from the other axis, so one bar can force the second: 100 × 101 needs
  // the vertical bar, which leaves 84 across, so the horizontal bar comes too; 101 × 85 works the
  // same way from the other side.
  for (const Case& c : cases) {
    Box->Client->SetSize(c.W, c.H);
    EXPECT_EQ(Box->ScrollBars, c.Bars) << c.W << " x " << c.H;
    EXPECT_EQ(Box->VertBar != nullptr, (c.Bars & sbsVertical) != 0) << c.W << " x " << c.H;
    EXPECT_EQ(Box->HorzBar != nullptr, (c.Bars & sbsHorizontal) != 0) << c.W << " x " << c.H;
    EXPECT_EQ(Box->Viewport->Width, c.Viewport.X) << c.W << " x " << c.H;
    EXPECT_EQ(Box->Viewport->Height, c.Viewport.Y) << c.W << " x " << c.H;
    // With both bars, each stops at 84, so the bottom-right 16 × 16 corner is left free.
    if (c.Bars == (sbsHorizontal | sbsVertical)) {
      EXPECT_EQ(Box->VertBar->GetBoundsRect(), (TRect{84, 0, 100, 84}));
      EXPECT_EQ(Box->HorzBar->GetBoundsRect(), (TRect{0, 84, 84, 100}));
    }
  }
  EXPECT_EQ(Box->ChildCount, 1) << "freed bars leave only the viewport";
}

TEST_F(kvFrameScrollBoxTest, BarsMoveTheContentAndTheContentMovesTheBars) {
  Box->Client->SetSize(80, 300);
  ASSERT_NE(Box->VertBar, nullptr);
  // The view shows 100 of 300 pixels, so the range is 200; the default steps of 8 and 64 pixels
  // read as fractions of that range.
  EXPECT_FLOAT_EQ(Box->VertBar->PageSize, 100.0f / 300);
  EXPECT_FLOAT_EQ(Box->VertBar->SmallStep, 8.0f / 200);
  EXPECT_FLOAT_EQ(Box->VertBar->LargeStep, 64.0f / 200);
  // Half the 200-pixel range moves the client up by 100.
  Box->VertBar->SetPosition(0.5f, Box->VertBar->PageSize, true);
  EXPECT_EQ(Box->Client->GetPosition().Y, -100);
  Box->SetClientY(-500);  // clamped to the range
  EXPECT_EQ(Box->Client->GetPosition().Y, -200);
  EXPECT_FLOAT_EQ(Box->VertBar->Position, 1.0f);
  Box->SetVertSteps(TScrollSteps{20, 100});
  EXPECT_FLOAT_EQ(Box->VertBar->SmallStep, 20.0f / 200);

  // Grown until everything fits: no bar, back at the start.
  Box->SetSize(100, 400);
  EXPECT_EQ(Box->VertBar, nullptr);
  EXPECT_EQ(Box->Client->GetPosition().Y, 0);
}

TEST_F(kvFrameScrollBoxTest, BarsKeepAMinimumLengthAndFixedChoicesHold) {
  // In a 30 × 30 box, 30 × 100 content needs the vertical bar, which leaves 14 across, so the
  // horizontal bar shows too; the vertical bar's height is held at MinScrollBarLength.
  Box->SetSize(30, 30);
  Box->Client->SetSize(30, 100);
  ASSERT_NE(Box->VertBar, nullptr);
  EXPECT_EQ(Box->VertBar->Height, MinScrollBarLength);

  Box->SetScrollBars(sbsHorizontal);
  EXPECT_EQ(Box->ScrollBars, sbsVertical | sbsHorizontal) << "ignored while automatic";
  // With automatic choice off, the box shows just the bars asked for, even one with nothing to
  // scroll.
  Box->SetAutoBars(false);
  Box->SetScrollBars(sbsHorizontal);
  EXPECT_EQ(Box->VertBar, nullptr);
  ASSERT_NE(Box->HorzBar, nullptr);
  EXPECT_FALSE(Box->HorzBar->IsEnabled()) << "nothing to scroll across";
  EXPECT_EQ(Box->HorzBar->Width, MinScrollBarLength);
}

}  // namespace
