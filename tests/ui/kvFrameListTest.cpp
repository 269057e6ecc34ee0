/*
 * Tests TFrameList, a vertical stack of text items and dividers, on a 200 by 300 list in the
 * styled fixture. The fixture counts the list's ceChange events and adds items by text, with "-"
 * standing for a divider. Tests check item positions and ItemIndex numbering, update brackets,
 * focus by keys and mouse, deletion and reordering. Through TFillRecorder they also check the
 * rectangles the list theme fills for highlighted items.
 */
#include "ui/kvFrameList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/sxExceptions.h"
#include "platform/win/winWindowSystem.h"
#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TFillRecorder : public TFrameRecordingSurface {
 public:
  struct TFill {
    TRect Rect;
    TARGB Colour;
  };
  // Keeps each fill's rectangle and colour in call order and ignores the third argument, so a test
  // can read the theme's fills by position.
  void FillRect(const TRect& r, TARGB colour, float) override { Fills.push_back(TFill{r, colour}); }
  std::vector<TFill> Fills;
};

class kvFrameListTest : public ::testing::Test {
 protected:
  kvFrameListTest() {
    List = New<TFrameList>(F.Root->CreateChildFrame()).get();
    List->SetSize(200, 300);
    List->GetEvents()->Subscribe(ceChange, Changes.get());
  }
  void AddItems(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts) {
      if (UnicodeString(text) == u"-")
        List->InsertDivider(List->Count(), -1);
      else
        List->AddTextItem(text);
    }
  }
  void Key(uint16_t key, uint32_t shift = 0, int32_t kind = kkDown) {
    TRef<TKeyboardData> record = New<TKeyboardData>(key, shift, kind);
    TFrameControl::DispatchKey(F.Root.get(), record.get());
    LastHandled = record->Handled;
  }
  int32_t FocusedIndex() const {
    TFrameListItem* item = List->GetFocusedItem();
    return item ? item->ItemIndex : -1;
  }
  std::vector<int32_t> SelectedIndexes() const {
    std::vector<int32_t> result;
    for (TFrameListItem* item : List->Items)
      if (item->Selected) result.push_back(item->ItemIndex);
    return result;
  }

  TStyledFixture F{96, false, ListStylesText()};
  TFrameList* List = nullptr;
  TRef<TCounter> Changes = New<TCounter>();
  bool LastHandled = false;
};

TEST_F(kvFrameListTest, ItemsStackAndInvisibleOnesTakeNoRoom) {
  ASSERT_NE(List->Theme, nullptr);
  AddItems({u"one", u"two", u"-", u"three"});
  ASSERT_EQ(List->Count(), 4);
  TDivItem* divider = dynamic_cast<TDivItem*>(List->GetItem(2));
  ASSERT_NE(divider, nullptr);
  EXPECT_EQ(divider->Height, 8) << "margins 3 + 3 and two lines";
  // Two text items above it plus the 8-pixel divider.
  EXPECT_EQ(List->GetItem(3)->GetPosition().Y, 2 * ListItemHeight + 8);
  EXPECT_EQ(List->GetItem(3)->Width, 200);
  EXPECT_EQ(List->ContentHeight, 3 * ListItemHeight + 8);
  EXPECT_EQ(List->GetAutoHeight(200), 3 * ListItemHeight + 8);
  EXPECT_EQ(List->GetAutoWidth(), 12) << "the fake device measures no text: margins only";
  EXPECT_EQ(List->GetItem(0)->GetCaption(false)->Text, u"one");
  // The caption is inset 6 pixels on each side of the 200-pixel item, matching the 12 pixels of
  // margins that the auto width reports.
  EXPECT_EQ(List->GetItem(0)->GetCaption(false)->GetBoundsRect(), (TRect{6, 3, 194, 18}));

  // Hiding an item keeps its ItemIndex but takes its height out of the stack, so the divider moves
  // up to where it stood.
  List->GetItem(1)->SetVisible(false);
  EXPECT_EQ(List->GetItem(1)->ItemIndex, 1);
  EXPECT_EQ(List->GetItem(2)->GetPosition().Y, ListItemHeight);
  EXPECT_EQ(List->ContentHeight, 2 * ListItemHeight + 8);

  // Insertion keeps list order and frame order together.
  TFrameListItem* first = List->InsertTextItem(0, u"zero");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ItemIndex, 0);
  EXPECT_EQ(List->GetItem(1)->ItemIndex, 1);
  EXPECT_EQ(List->GetItem(1)->GetPosition().Y, ListItemHeight);
  // After the insert there are five items, so index 9 lies past the end and -1 before the start;
  // both are refused with nullptr.
  EXPECT_EQ(List->InsertTextItem(9, u"far"), nullptr);
  EXPECT_EQ(List->InsertTextItem(-1, u"before"), nullptr);
}

TEST_F(kvFrameListTest, UpdateBracketsGiveOneChange) {
  List->BeginUpdate();
  AddItems({u"a", u"b", u"c"});
  // Inside the bracket no change is raised and the layout is not redone; both happen once, at the
  // matching EndUpdate.
  EXPECT_EQ(Changes->Count, 0);
  EXPECT_EQ(List->ContentHeight, 0);
  List->EndUpdate();
  EXPECT_EQ(Changes->Count, 1);
  EXPECT_EQ(List->ContentHeight, 3 * ListItemHeight);
  EXPECT_THROW(List->EndUpdate(), EAssertionFailed);
  // Reset by hand after the unmatched EndUpdate, so Clear runs outside any bracket and raises the
  // second change at once.
  List->UpdateCount = 0;
  List->Clear();
  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->ContentHeight, 0);
  EXPECT_EQ(Changes->Count, 2);
}

TEST_F(kvFrameListTest, KeysMoveBetweenSelectableItemsWithoutWrapping) {
  // Indexes 0, 3 and 5 are dividers and item 2 is disabled below, so only 1 and 4 can take the
  // focus. Down from nothing lands on 1, and a second Down skips 2 and 3 to reach 4. Up at 1 and
  // Down at 4 stay put but are still handled, while Page Down is left unhandled.
  AddItems({u"-", u"a", u"b", u"-", u"c", u"-"});
  List->GetItem(2)->SetEnabled(false);
  List->SetFocus();
  ASSERT_TRUE(List->TabStop);
  struct Step {
    uint16_t Key;
    int32_t Focused;
    bool Handled;
  } steps[] = {
      {VK_DOWN, 1, true}, {VK_UP, 1, true},  {VK_DOWN, 4, true}, {VK_DOWN, 4, true},
      {VK_HOME, 1, true}, {VK_END, 4, true}, {VK_LEFT, 4, true}, {VK_NEXT, 4, false},
  };
  for (const Step& step : steps) {
    Key(step.Key);
    EXPECT_EQ(FocusedIndex(), step.Focused) << "key " << step.Key;
    EXPECT_EQ(LastHandled, step.Handled) << "key " << step.Key;
  }
  // Focus by key also selects the focused item alone and makes it the anchor.
  EXPECT_EQ(SelectedIndexes(), std::vector<int32_t>{4});
  EXPECT_EQ(List->Anchor, List->GetItem(4));
  EXPECT_FALSE(List->TabStop) << "the focused item carries the tab stop";
  EXPECT_TRUE(List->GetItem(4)->TabStop);
  EXPECT_FALSE(List->GetItem(1)->TabStop);

  // Ctrl+Space toggles the focused item's selection and stays unhandled.
  Key(VK_SPACE, fsCtrl);
  EXPECT_FALSE(LastHandled);
  EXPECT_TRUE(SelectedIndexes().empty());

  TRef<TCounter> clicks = New<TCounter>();
  List->GetItem(4)->GetEvents()->Subscribe(ceClick, clicks.get());
  // Enter sent as a character record fires the focused item's ceClick.
  Key(13, 0, kkChar);
  EXPECT_TRUE(LastHandled);
  EXPECT_EQ(clicks->Count, 1);

  // Nothing selectable: Home stays unhandled.
  List->Clear();
  AddItems({u"-"});
  Key(VK_HOME);
  EXPECT_FALSE(LastHandled);
  EXPECT_EQ(FocusedIndex(), -1);
}

TEST_F(kvFrameListTest, DeletingTheFocusedItemMovesTheFocusOn) {
  AddItems({u"a", u"b", u"-", u"c"});
  List->SetFocus();
  List->SetFocusedChild(List->GetItem(1));
  // The returned reference is dropped at once. Removal alone does not move the focus, so nothing
  // is focused, and the items after it are renumbered (c is now 2).
  List->RemoveChildControl(List->GetItem(1)->Index).reset();  // taken out without moving the focus
  EXPECT_EQ(FocusedIndex(), -1);
  ASSERT_EQ(List->Count(), 3);
  EXPECT_EQ(List->GetItem(2)->ItemIndex, 2);

  List->SetFocusedChild(List->GetItem(0));
  // Released: its clean-up moves the focus past the divider.
  List->GetItem(0)->Release();
  ASSERT_EQ(List->Count(), 2);
  EXPECT_EQ(FocusedIndex(), 1);
  EXPECT_EQ(List->GetFocusedItem()->GetCaption(false)->Text, u"c");
  EXPECT_EQ(SelectedIndexes(), std::vector<int32_t>{1});
  EXPECT_EQ(List->GetItem(1)->GetPosition().Y, 8);

  // The last one goes: the focus moves back, past the divider, to nothing.
  List->GetItem(1)->Release();
  EXPECT_EQ(FocusedIndex(), -1);
  EXPECT_EQ(List->Anchor, nullptr);
  // With no item focused, the list itself carries the tab stop again.
  EXPECT_TRUE(List->TabStop);
}

TEST_F(kvFrameListTest, MovingAnItemRenumbersTheItemsBetween) {
  // Checks every item's ItemIndex and that its Y is i * ListItemHeight, then returns the captions
  // in order.
  auto texts = [this] {
    UnicodeString order;
    for (int32_t i = 0; i < List->Count(); ++i) {
      EXPECT_EQ(List->GetItem(i)->ItemIndex, i);
      EXPECT_EQ(List->GetItem(i)->GetPosition().Y, i * ListItemHeight);
      order += List->GetItem(i)->GetCaption(false)->Text;
    }
    return order;
  };
  // For {1, 3}, b leaves index 1 and c and d move up one, giving acdbe. A target past the end,
  // such as 9, lands last, and a negative one lands first. Only an actual move raises a change, so
  // {2, 2} raises none.
  struct Case {
    int32_t From, To;
    const char16_t* Order;
  } cases[] = {{1, 3, u"acdbe"}, {3, 0, u"dabce"}, {0, 4, u"bcdea"}, {4, 3, u"abced"},
               {2, 2, u"abcde"}, {1, 9, u"acdeb"}, {3, -2, u"dabce"}};
  for (const Case& c : cases) {
    List->Clear();
    AddItems({u"a", u"b", u"c", u"d", u"e"});
    int32_t changes = Changes->Count;
    List->GetItem(c.From)->SetItemIndex(c.To);
    EXPECT_EQ(texts(), c.Order) << c.From << " to " << c.To;
    EXPECT_EQ(Changes->Count - changes, c.From == c.To ? 0 : 1) << c.From << " to " << c.To;
  }

  // The keys follow the new order; the focus and the selection stay.
  List->Clear();
  AddItems({u"a", u"b", u"c", u"d"});
  List->SetFocus();
  List->SetFocusedChild(List->GetItem(1));
  // a b c d becomes a c d b. The focus and selection follow b to index 3, so Up then reaches d,
  // and Home then Down reaches c.
  List->GetItem(1)->SetItemIndex(3);
  EXPECT_EQ(FocusedIndex(), 3);
  EXPECT_EQ(SelectedIndexes(), std::vector<int32_t>{3});
  Key(VK_UP);
  EXPECT_EQ(List->GetFocusedItem()->GetCaption(false)->Text, u"d");
  Key(VK_HOME);
  Key(VK_DOWN);
  EXPECT_EQ(List->GetFocusedItem()->GetCaption(false)->Text, u"c");

  // The item below the moved range stays in place but repaints: its upper
  // neighbour, whose outline it may share, changed.
  F.Device->Layout();
  // Clears what the earlier layout recorded, so only the move's repaints are checked.
  F.Device->ClearRecords();
  List->GetItem(0)->SetItemIndex(1);  // c a d b: "d" keeps its place
  F.Device->Layout();
  TRect below{0, 2 * ListItemHeight, 200, 3 * ListItemHeight};
  EXPECT_NE(std::find(F.Device->Repaints.begin(), F.Device->Repaints.end(), below), F.Device->Repaints.end());

  // An item outside the list's items has no place to move from.
  TRef<TFrameListItem> loose = New<TFrameListItem>(List, -1);
  loose->SetItemIndex(0);
  EXPECT_EQ(loose->ItemIndex, -1);
  EXPECT_EQ(List->Count(), 4);
}

TEST_F(kvFrameListTest, MouseFocusesAndHotTrackingFollowsTheMouse) {
  AddItems({u"a", u"-", u"b", u"c"});
  TRef<TCounter> clicks = New<TCounter>();
  List->GetItem(3)->GetEvents()->Subscribe(ceClick, clicks.get());
  // The rows are a at 0, the divider at ListItemHeight for 8 pixels, then b, then c. So 8 + 2 *
  // ListItemHeight + 5 lies 5 pixels into c, at index 3.
  F.Press(10, 8 + 2 * ListItemHeight + 5);
  EXPECT_TRUE(List->Focused);
  EXPECT_EQ(FocusedIndex(), 3);
  F.Release(10, 8 + 2 * ListItemHeight + 5);
  EXPECT_EQ(clicks->Count, 1);
  F.Press(10, ListItemHeight + 2);  // the divider
  EXPECT_EQ(FocusedIndex(), 3);
  F.Release(10, ListItemHeight + 2);

  List->HotTracking = true;
  F.Move(10, 5);
  EXPECT_EQ(FocusedIndex(), 0);
  // 5 pixels into b, past a and the divider.
  F.Move(10, ListItemHeight + 8 + 5);
  EXPECT_EQ(FocusedIndex(), 2);
  EXPECT_EQ(SelectedIndexes(), std::vector<int32_t>{2});
  F.Move(300, 400);  // off the list
  EXPECT_EQ(FocusedIndex(), -1);
  EXPECT_TRUE(SelectedIndexes().empty());
}

TEST_F(kvFrameListTest, HighlightedRunsShareOneOutline) {
  TListTheme* theme = List->Theme.get();
  TRef<TFillRecorder> recorder = New<TFillRecorder>();
  TFillRecorder& surface = *recorder;
  TRect r{0, 0, 50, 20};
  theme->PaintItemBackground(true, true, lisSelected, 0, 0, &surface, r);
  // A lone selected item gets its fill and then a one-pixel outline: the full top row, the sides
  // between the top and bottom rows, and the full bottom row.
  ASSERT_EQ(surface.Fills.size(), 5u) << "fill and four sides";
  TARGB fill = surface.Fills[0].Colour;
  TARGB line = surface.Fills[1].Colour;
  EXPECT_NE(fill, line);
  EXPECT_EQ(surface.Fills[0].Rect, r);
  EXPECT_EQ(surface.Fills[1].Rect, (TRect{0, 0, 50, 1}));
  EXPECT_EQ(surface.Fills[2].Rect, (TRect{0, 1, 1, 19}));
  EXPECT_EQ(surface.Fills[3].Rect, (TRect{49, 1, 50, 19}));
  EXPECT_EQ(surface.Fills[4].Rect, (TRect{0, 19, 50, 20}));

  // Below a highlighted item: no top row, the sides start at the top.
  surface.Fills.clear();
  // With the item above selected, the top row is left out and the sides run from y 0, so the two
  // items share one outline.
  theme->PaintItemBackground(true, true, lisFocused | lisSelected, lisSelected, 0, &surface, r);
  ASSERT_EQ(surface.Fills.size(), 4u);
  EXPECT_EQ(surface.Fills[1].Rect, (TRect{0, 0, 1, 19}));
  EXPECT_EQ(surface.Fills[3].Rect, (TRect{0, 19, 50, 20}));

  // A plain item has no fill of its own; an inactive list's selection is
  // another colour than an active one's.
  surface.Fills.clear();
  // A state of 0 paints nothing, even under a selected item.
  theme->PaintItemBackground(true, true, 0, lisSelected, 0, &surface, r);
  EXPECT_TRUE(surface.Fills.empty());
  theme->PaintItemBackground(false, true, lisSelected | lisFocused, 0, 0, &surface, r);
  ASSERT_FALSE(surface.Fills.empty());
  EXPECT_NE(surface.Fills[0].Colour, fill);
  EXPECT_EQ(theme->GetItemHeight(List->Frame), ListItemHeight);
}

}  // namespace
