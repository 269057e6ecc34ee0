/*
 * Builds a 100 by 100 TFrameListBox over twenty items in the styled fixture and gives its list the
 * focus. Each test then checks the box's layout and vertical bar, and how keys dispatched from the
 * root, or the mouse wheel, move the focus and scroll the client. ClientY reads the client's
 * offset, which goes negative as the content scrolls up.
 */
#include "ui/kvFrameListBox.h"

#include <gtest/gtest.h>

#include "platform/win/winWindowSystem.h"
#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class kvFrameListBoxTest : public ::testing::Test {
 protected:
  // A 100-pixel high box over twenty 21-pixel items.
  kvFrameListBoxTest() {
    Box = New<TFrameListBox>(F.Root->CreateChildFrame()).get();
    Box->SetSize(100, 100);
    for (int32_t i = 0; i < 20; ++i) Box->List->AddTextItem(u"item");
    Box->List->SetFocus();
  }
  void Key(uint16_t key, uint32_t shift = 0) {
    TRef<TKeyboardData> record = New<TKeyboardData>(key, shift, kkDown);
    TFrameControl::DispatchKey(F.Root.get(), record.get());
    LastHandled = record->Handled;
  }
  int32_t Focused() const {
    TFrameListItem* item = Box->List->GetFocusedItem();
    return item ? item->ItemIndex : -1;
  }
  int32_t ClientY() const { return Box->Client->GetPosition().Y; }

  TStyledFixture F{96, false, ListStylesText()};
  TFrameListBox* Box = nullptr;
  bool LastHandled = false;
};

TEST_F(kvFrameListBoxTest, TheContentFollowsTheList) {
  EXPECT_EQ(Box->List->GetName(), u"list");
  ASSERT_NE(Box->VertBar, nullptr);
  EXPECT_EQ(Box->HorzBar, nullptr);
  // 84 is the 100-pixel box less 16 for the vertical bar, the same 16 that GetAutoWidth adds to
  // the list's own 12.
  EXPECT_EQ(Box->Client->Width, 84) << "as wide as the viewport";
  EXPECT_EQ(Box->Client->Height, 20 * ListItemHeight);
  EXPECT_EQ(Box->List->Width, 12) << "its own width unless fitted to the client";
  EXPECT_EQ(Box->GetAutoWidth(), 12 + 16);

  Box->FitListToClient = true;
  Box->UpdateLayout();
  EXPECT_EQ(Box->List->Width, 84);

  // Fewer items: the bar goes and the content returns to the top.
  Box->SetClientY(-100);
  Box->List->BeginUpdate();
  while (Box->List->Count() > 3) Box->List->RemoveChildControl(Box->List->ChildCount - 1);
  Box->List->EndUpdate();
  EXPECT_EQ(Box->VertBar, nullptr);
  EXPECT_EQ(ClientY(), 0);
  EXPECT_EQ(Box->List->Width, 100);
}

TEST_F(kvFrameListBoxTest, PageKeysMoveTheFocusByAPage) {
  // Four 21-pixel items (84 pixels) fit wholly in the 100-pixel view, so the first Page Down from
  // item 0 stops at 3. From 3 it goes a page of three on, to 6, whose bottom at 147 is scrolled to
  // the view's bottom: 100 - 147 = -47. Page Up mirrors this: item 3, at 63, is the first wholly
  // below the view's top at 47.
  struct Step {
    uint16_t Key;
    int32_t Focused, ClientY;
  } steps[] = {
      {VK_NEXT, 0, 0},    // nothing focused: the first item
      {VK_NEXT, 3, 0},    // the last item wholly in view
      {VK_NEXT, 6, -47},  // already there: a page further, scrolled into view
      {VK_PRIOR, 3, -47}, {VK_PRIOR, 0, 0},
  };
  for (const Step& step : steps) {
    Key(step.Key);
    EXPECT_TRUE(LastHandled);
    EXPECT_EQ(Focused(), step.Focused) << "key " << step.Key;
    EXPECT_EQ(ClientY(), step.ClientY) << "key " << step.Key;
  }
  Key(VK_NEXT, fsCtrl);
  EXPECT_FALSE(LastHandled);
  Key(VK_END);
  EXPECT_EQ(Focused(), 19);
  // End brings the last item's bottom to the view's: 100 - 420 = -320.
  EXPECT_EQ(ClientY(), 100 - 20 * ListItemHeight);
}

TEST_F(kvFrameListBoxTest, TheWheelScrollsByItems) {
  F.Move(10, 10);
  F.Device->MouseWheel(F.Device->Root.get(), 0, -2);
  EXPECT_EQ(ClientY(), -2 * ListItemHeight);
  F.Device->MouseWheel(F.Device->Root.get(), 0, 5);
  EXPECT_EQ(ClientY(), 0) << "clamped at the top";
  // With this flag one notch scrolls 8 pixels instead of a whole item.
  Box->Flags |= lbfWheelBySmallStep;
  F.Device->MouseWheel(F.Device->Root.get(), 0, -1);
  EXPECT_EQ(ClientY(), -8);
}

}  // namespace
