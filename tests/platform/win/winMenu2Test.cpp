#include "platform/win/winMenu2.h"

#include <gtest/gtest.h>

#include "tests/support/AssertionText.h"

namespace {

std::vector<UnicodeString> ShownTexts(const TKvMenu& menu) {
  std::vector<UnicodeString> texts;
  for (TKvMenuItem* item : menu.ShownItems()) texts.push_back(item->NativeText());
  return texts;
}

TEST(winMenu2, HiddenItemsKeepTheirIdsAndTheOrderOfTheOthers) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* a = menu->AddItem();
  TKvMenuItem* c = menu->AddItem();
  TKvMenuItem* b = menu->InsertItem(1);
  a->SetCaption(u"A");
  b->SetCaption(u"B");
  c->SetCaption(u"C");
  b->SetState(MenuItemHidden);
  EXPECT_EQ(ShownTexts(*menu), (std::vector<UnicodeString>{u"A", u"C"}));
  EXPECT_EQ(menu->GetItem(1), b);
  EXPECT_NE(b->CommandId, 0);
  EXPECT_NE(b->CommandId, a->CommandId);
  EXPECT_NE(b->CommandId, c->CommandId);
  TKvMenuItem* found = nullptr;
  ASSERT_TRUE(menu->FindItemByCommand(b->CommandId, found));
  EXPECT_EQ(found, b);
  EXPECT_EQ(AssertionText([&] { menu->GetItem(3); }), "Assertion failed (winMenu2, line 383)");
  EXPECT_EQ(AssertionText([&] { menu->GetItem(-1); }), "Assertion failed (winMenu2, line 383)");
}

TEST(winMenu2, SeparatorsAndShortcutTexts) {
  struct TCase {
    UnicodeString Caption;
    uint16_t Key;
    uint32_t Shift;
    UnicodeString Text;
    bool Separator;
  };
  const TCase cases[] = {
      {u"-", 0, 0, u"-", true},
      {u"Open", 'O', ssCtrl, u"Open\tCtrl+O", false},
      {u"Plain", 0, ssCtrl, u"Plain", false},  // no key: no shortcut text
      {u"--", 0, 0, u"--", false},
  };
  TRef<TKvMenu> menu = New<TKvMenu>();
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.Text.size());
    TKvMenuItem* item = menu->AddItem();
    item->SetCaption(test.Caption);
    item->ShortCut = TShortcut{test.Key, test.Shift};
    EXPECT_EQ(item->NativeText(), test.Text);
    EXPECT_EQ(item->IsSeparator(), test.Separator);
  }
}

TEST(winMenu2, DeletingKeepsTheIdInUseAndReleasingGivesItBack) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* first = menu->AddItem();
  uint16_t id = first->CommandId;
  TRef<TKvMenuItem> deleted = menu->DeleteItem(0);
  EXPECT_EQ(menu->GetCount(), 0);
  EXPECT_EQ(deleted->Menu, nullptr);
  TKvMenuItem* other = menu->AddItem();
  EXPECT_NE(other->CommandId, id);  // still in use
  deleted = nullptr;
  EXPECT_EQ(menu->AddItem()->CommandId, id);  // the first free one again
}

TEST(winMenu2, TheIdSetDoublesWhenFull) {
  int32_t capacity = MenuCommandIdCapacity();
  TRef<TKvMenu> menu = New<TKvMenu>();
  uint16_t last = 0;
  while (MenuCommandIdCapacity() == capacity) last = menu->AddItem()->CommandId;
  EXPECT_EQ(last, capacity);  // every id below it was in use
  EXPECT_EQ(MenuCommandIdCapacity(), capacity * 2);
  EXPECT_EQ(menu->AddItem()->CommandId, capacity + 1);
  menu = nullptr;
  EXPECT_EQ(AllocMenuCommandId(), 1);  // the menu's items gave theirs back
  FreeMenuCommandId(1);
}

TEST(winMenu2, ChangesOnlyMarkTheMenuDirtyDuringUpdates) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* item = menu->AddItem();
  EXPECT_FALSE(menu->Dirty);
  menu->UpdateCount = 1;
  item->SetCaption(u"Changed");
  EXPECT_TRUE(menu->Dirty);
  menu->UpdateCount = 0;
  item->SetState(MenuItemChecked);
  EXPECT_FALSE(menu->Dirty);
  menu->UpdateCount = 2;
  menu->SetRefreshFlag(false);  // the same value does nothing
  EXPECT_FALSE(menu->Dirty);
  menu->SetRefreshFlag(true);
  EXPECT_TRUE(menu->Dirty);
}

TEST(winMenu2, SubMenusAreSearchedDepthFirstAndClicksReachTheItem) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* parent = menu->AddItem();
  TRef<TKvMenu> sub = New<TKvMenu>();
  TKvMenuItem* inner = sub->AddItem();
  parent->SetSubMenu(sub);
  TKvMenuItem* after = menu->AddItem();
  TKvMenuItem* found = nullptr;
  ASSERT_TRUE(menu->FindItemByCommand(inner->CommandId, found));
  EXPECT_EQ(found, inner);
  ASSERT_TRUE(menu->FindItemByCommand(after->CommandId, found));
  EXPECT_EQ(found, after);
  EXPECT_FALSE(menu->FindItemByCommand(0, found));
  int clicks = 0;
  inner->OnClick = [&](TKvMenuItem* item) { clicks += item == inner; };
  found->Click();  // after has no handler
  inner->Click();
  EXPECT_EQ(clicks, 1);
  // No popup menus and no shell menu on this desktop.
  EXPECT_EQ(PopupMenuAt(menu.get(), 10, 10, true), nullptr);
  EXPECT_EQ(PopupMenuAt(nullptr, 10, 10, false), nullptr);
  TRef<TKvExplorerMenu> explorer = New<TKvExplorerMenu>(0, u"/tmp", u"a;b");
  EXPECT_FALSE(explorer->HasShellMenu());
}

}  // namespace
