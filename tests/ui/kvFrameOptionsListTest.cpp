/*
 * Checks the options list frame: how it stacks lines, shows a vertical scroll bar when they
 * overflow, and scrolls by wheel, by bar and by focus. It also checks how properties are placed in
 * columns from a line format. Each test builds a 200 × 100 list in a styled fixture at 96 DPI and
 * reads positions straight from Inner, Lines and ScrollBar.
 */
#include "ui/kvFrameOptionsList.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"
#include "ui/kvFrameOptionsProps.h"

namespace {

using namespace styled_test;

// A spacer line is 16 pixels high: 8 and the margins 4 and 4.
constexpr int32_t SpacerLine = 16;

class kvFrameOptionsListTest : public ::testing::Test {
 protected:
  kvFrameOptionsListTest() {
    List = New<TFrameOptionsList>(F.Root.get()).get();
    List->SetSize(200, 100);
  }
  // Each spacer goes on its own format-0 line, so count lines stack to count × SpacerLine pixels.
  void AddSpacerLines(int32_t count) {
    for (int32_t i = 0; i < count; ++i) List->AddLine(0)->AddProp(&CreateSpacerProp, u"", u"");
  }
  int32_t InnerY() const { return List->Inner->GetPosition().Y; }

  TStyledFixture F{96, false, ListStylesText()};
  TFrameOptionsList* List = nullptr;
};

TEST_F(kvFrameOptionsListTest, ABarAppearsWhenTheLinesDoNotFitAndTheWheelScrolls) {
  AddSpacerLines(6);
  EXPECT_FALSE(List->IsScrollBarShown());
  EXPECT_EQ(List->Inner->GetPosition(), (TPoint{0, 0}));
  EXPECT_EQ(List->Lines[5]->GetPosition().Y, 5 * SpacerLine);
  EXPECT_EQ(List->Lines[0]->Width, 200);
  EXPECT_EQ(List->Relayout(0), 6 * SpacerLine);

  // Twelve lines make 192 pixels in a 100-pixel list, so the 16-pixel bar shows at the right edge
  // and leaves 184 for the lines.
  AddSpacerLines(6);
  ASSERT_TRUE(List->IsScrollBarShown());
  EXPECT_EQ(List->ScrollBar->GetBoundsRect(), (TRect{184, 0, 200, 100}));
  EXPECT_EQ(List->Lines[0]->Width, 184) << "narrowed by the bar";
  EXPECT_EQ(List->Inner->Height, 12 * SpacerLine);
  EXPECT_EQ(List->GetClientSize(), (TPoint{184, 12 * SpacerLine}));

  F.Move(50, 50);
  // One notch down moves Inner up 32 pixels, two lines; the range is 192 − 100 = 92, so the bar
  // reads 32/92.
  F.Device->MouseWheel(F.Device->Root.get(), 0, -1);
  EXPECT_EQ(InnerY(), -32);
  EXPECT_FLOAT_EQ(List->ScrollBar->Position, 32.0f / 92);
  // Five notches would reach −192 but stop at −92; one notch back then gives −60.
  F.Device->MouseWheel(F.Device->Root.get(), 0, -5);
  EXPECT_EQ(InnerY(), -92) << "clamped to the range";
  F.Device->MouseWheel(F.Device->Root.get(), 0, 1);
  EXPECT_EQ(InnerY(), -60);
  List->ScrollBar->SetPosition(0, List->ScrollBar->PageSize, true);
  EXPECT_EQ(InnerY(), 0);

  // The focused line comes into view.
  List->SetFocus();
  List->Lines[10]->SetFocus();
  EXPECT_EQ(InnerY(), 100 - 11 * SpacerLine);

  // Taller: every line fits again, the bar goes, Inner returns to the top.
  List->SetSize(200, 400);
  EXPECT_FALSE(List->IsScrollBarShown());
  EXPECT_EQ(InnerY(), 0);
  EXPECT_EQ(List->Lines[0]->Width, 200);
}

TEST_F(kvFrameOptionsListTest, ColumnsFollowTheLineFormat) {
  // With MinToRight on, column 0 starts at the smaller stop, 60, and a column past the last stop
  // starts at the line width, 200.
  TOptionsLineFormat* format = List->GetFormat(1);
  format->AddStop(100);
  format->AddStop(60);
  format->MinToRight = true;
  EXPECT_EQ(List->GetFormat(-1), nullptr);
  TOptionsLine* line = List->AddLine(1);
  EXPECT_EQ(line->ColumnX(0), 60);
  EXPECT_EQ(line->ColumnX(1), 60);
  EXPECT_EQ(line->ColumnX(2), 200);
  format->MinToRight = false;
  EXPECT_EQ(line->ColumnX(0), 100);
  EXPECT_EQ(line->ColumnX(1), 60);

  // Format 0: one stop at 12; a property spans from there to the edge, less
  // its margins, and the line is as high as the highest property.
  List->Insets = TRect{5, 0, 5, 0};
  TOptionsLine* plain = List->AddLine(0);
  TOptionsProp* text = plain->AddProp(&CreateTextProp, u"a&&b &c", u"");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetText(), u"a&b c") << "a doubled mark leaves one";
  // The line is 200 − 5 − 5 = 190 wide; the property runs from 5 + 12 + 3 = 20 to 5 + 190 − 3 =
  // 192, 4 pixels down and 15 high.
  EXPECT_EQ(text->GetBoundsRect(), (TRect{5 + 12 + 3, 4, 5 + 190 - 3, 4 + 15}));
  EXPECT_EQ(plain->Height, 15 + 8);
  EXPECT_EQ(text->ValueControl, text->CaptionControl);
  // The line holds one property, so index 5 is out of range and nothing is inserted.
  EXPECT_EQ(plain->InsertProp(5, &CreateSpacerProp, u"", u""), nullptr);
}

}  // namespace
