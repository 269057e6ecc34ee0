/*
 * Checks TFrameDialogForm on a styled root at 144 dpi, a scale of 1.5. The dialog holds a content
 * panel above a buttons panel; buttons are laid out right to left, the newest at the right edge,
 * and centred vertically in the row. Add turns off a button's automatic sizing and asks the form
 * to arrange again. The fake services record the result the form closes with, so the tests can see
 * which buttons close it. Removing the buttons panel lets the content fill the form.
 */
#include "ui/kvFrameDialogForm.h"

#include <gtest/gtest.h>

#include "tests/ui/FakeFormServices.h"
#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class kvFrameDialogForm : public ::testing::Test, public TStyledFixture {
 protected:
  kvFrameDialogForm() : TStyledFixture(144) {
    Services = New<TFakeServices>(3);
    Services->SetRootControl(Root.get());
    Dialog = New<TFrameDialogForm>(Root.get(), true, true, true);
  }
  // The dialog is released while the root is still attached to the services, and only then is the
  // root detached.
  ~kvFrameDialogForm() override {
    Dialog.reset();
    Services->SetRootControl(nullptr);
  }
  TFrameButton* Add(int32_t w, int32_t h, const char16_t* name = u"") {
    TFrameButton* button = Dialog->GetButtonsPanel()->AddButton(u"B", name, Dialog.get());
    // Free sizes; the form looks again as a caller would after sizing.
    button->SetAutoWidthMode(0);
    button->SetAutoHeightMode(0);
    button->SetSize(w, h);
    Dialog->Arrange();
    return button;
  }

  TRef<TFakeServices> Services;
  TRef<TFrameDialogForm> Dialog;
};

TEST_F(kvFrameDialogForm, ButtonsLineUpAtTheRightEdgeInTheirOrder) {
  TButtonsPanel* panel = Dialog->GetButtonsPanel();
  EXPECT_EQ(panel->Insets, (TRect{15, 20, 15, 20})) << "10, 13 and 8 scaled by 1.5, ties to even";
  // 8 scaled by 1.5.
  EXPECT_EQ(panel->Spacing, 12);
  EXPECT_EQ(panel->GetAutoWidth(), 0);
  EXPECT_EQ(panel->GetAutoHeight(0), 0);
  TFrameButton* a = Add(100, 30);
  // The automatic width is the insets plus the buttons and the spacing between them.
  EXPECT_EQ(panel->GetAutoWidth(), 15 + 100 + 15);
  TFrameButton* b = Add(80, 41);
  panel->ArrangeButtons();
  EXPECT_EQ(panel->GetAutoHeight(0), 20 + 41 + 20);
  EXPECT_EQ(panel->Height, 81) << "the panel takes its automatic height";
  // The root is 640 wide, so b starts at 640 - 15 - 80 = 545, at the top inset because it is the
  // tallest.
  EXPECT_EQ(b->GetPosition(), (TPoint{640 - 15 - 80, 20}));
  // a is 11 pixels shorter than the 41-pixel row; half of that, 5.5, becomes 5, giving 20 + 5 =
  // 25.
  EXPECT_EQ(a->GetPosition(), (TPoint{640 - 15 - 80 - 12 - 100, 25})) << "an odd difference rounds toward the top";
  TFrameButton* c = Add(60, 41);
  panel->ArrangeButtons();
  EXPECT_EQ(c->GetPosition().X, 640 - 15 - 60) << "the newest at the right edge";
  // The new button pushes b left by its own 60 plus one spacing of 12.
  EXPECT_EQ(b->GetPosition().X, 640 - 15 - 80 - 60 - 12);
  EXPECT_EQ(panel->GetAutoWidth(), 15 + 100 + 80 + 60 + 2 * 12 + 15);
  Dialog->RemoveChildControl(panel->Index).reset();
  // Removing the panel clears the form's reference to it.
  EXPECT_EQ(Dialog->ButtonsPanel, nullptr);
  EXPECT_EQ(Dialog->ContentPanel->GetBoundsRect(), (TRect{0, 0, 640, 480})) << "without buttons the content fills";
}

TEST_F(kvFrameDialogForm, ContentAboveTheButtonsFollowsTheForm) {
  ASSERT_NE(Dialog->ContentPanel, nullptr) << "made with the content";
  EXPECT_EQ(Dialog->ContentPanel->Colour, Root->Styles->DialogFone);
  Add(100, 30);
  Dialog->GetButtonsPanel()->ArrangeButtons();
  // The buttons panel is 20 + 30 + 20 = 70 tall at the bottom, and the content takes the remaining
  // 410.
  EXPECT_EQ(Dialog->ButtonsPanel->GetBoundsRect(), (TRect{0, 480 - 70, 640, 480}));
  EXPECT_EQ(Dialog->ContentPanel->GetBoundsRect(), (TRect{0, 0, 640, 410}));
  Root->SetSize(500, 300);
  EXPECT_EQ(Dialog->ButtonsPanel->GetBoundsRect(), (TRect{0, 230, 500, 300}));
  EXPECT_EQ(Dialog->ContentPanel->GetBoundsRect(), (TRect{0, 0, 500, 230}));
}

TEST_F(kvFrameDialogForm, TheReservedButtonsCloseTheForm) {
  TFrameButton* other = Add(50, 20, u"other");
  TFrameButton* ok = Add(50, 20, DialogOkButtonName);
  TFrameButton* cancel = Add(50, 20, DialogCancelButtonName);
  other->Click();
  // Before any close the recorded result is -1; an unreserved button does not close the form.
  EXPECT_EQ(Services->ClosedWith, -1);
  ok->Click();
  EXPECT_EQ(Services->ClosedWith, 1);
  cancel->Click();
  EXPECT_EQ(Services->ClosedWith, 0);
}

TEST_F(kvFrameDialogForm, AButtonThatGoesLeavesTheRow) {
  TButtonsPanel* panel = Dialog->GetButtonsPanel();
  Add(100, 30);
  TFrameButton* b = Add(80, 30);
  panel->RemoveChildControl(b->Index).reset();
  // A removed button also leaves the panel's Buttons list, so the width is back to one button's
  // 130.
  EXPECT_EQ(panel->Buttons.size(), 1u);
  panel->ArrangeButtons();
  EXPECT_EQ(panel->GetAutoWidth(), 15 + 100 + 15);
}

}  // namespace
