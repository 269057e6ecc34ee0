/*
 * Unit tests for the Windows menu wrapper. TKvMenu holds TKvMenuItem objects, and each item takes
 * a command id from a process-wide allocator when it is added. It gives the id back only when the
 * last reference to the item goes. The tests build menus through New, change captions, states,
 * shortcuts and sub-menus, then check the native text, the lookup by id, the dirty flag and how
 * window messages reach the item they name. The id allocator and PopupMenuHook are globals, so the
 * tests that touch them put them back as they found them.
 */
#include "platform/win/winMenu2.h"

#include <gtest/gtest.h>

#include "imaging/SysBitmap.h"
#include "tests/support/AssertionText.h"

namespace {

// Collects the native text of the items the menu reports as shown, in that order, so hidden items
// drop out while the menu's own indices stay unchanged.
std::vector<UnicodeString> ShownTexts(const TKvMenu& menu) {
  std::vector<UnicodeString> texts;
  for (TKvMenuItem* item : menu.ShownItems()) texts.push_back(item->NativeText());
  return texts;
}

TEST(winMenu2, HiddenItemsKeepTheirIdsAndTheOrderOfTheOthers) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* a = menu->AddItem();
  TKvMenuItem* c = menu->AddItem();
  // InsertItem(1) places b between a and c, so the order by index is A, B, C.
  TKvMenuItem* b = menu->InsertItem(1);
  a->SetCaption(u"A");
  b->SetCaption(u"B");
  c->SetCaption(u"C");
  // Hiding B removes it only from the shown list: GetItem still finds it at index 1, and its
  // command id stays reserved and distinct from the others.
  b->SetState(MenuItemHidden);
  EXPECT_EQ(ShownTexts(*menu), (std::vector<UnicodeString>{u"A", u"C"}));
  EXPECT_EQ(menu->GetItem(1), b);
  EXPECT_NE(b->CommandId, 0);
  EXPECT_NE(b->CommandId, a->CommandId);
  EXPECT_NE(b->CommandId, c->CommandId);
  TKvMenuItem* found = nullptr;
  ASSERT_TRUE(menu->FindItemByCommand(b->CommandId, found));
  EXPECT_EQ(found, b);
  // With three items the valid indices are 0 to 2, so 3 and -1 both stop on the same range
  // assertion.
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
  // Each case gives the caption and shortcut for a new item, the native text expected and whether
  // the item counts as a separator. Only a caption of exactly one dash is a separator, and the tab
  // and shortcut text are added only when a key is set.
  const TCase cases[] = {
      {u"-", 0, 0, u"-", true},
      {u"Open", 'O', ssCtrl, u"Open\tCtrl+O", false},
      {u"Plain", 0, ssCtrl, u"Plain", false},  // no key: no shortcut text
      {u"--", 0, 0, u"--", false},
  };
  TRef<TKvMenu> menu = New<TKvMenu>();
  for (const TCase& test : cases) {
    // The expected text's length tags each case in failure output.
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
  // DeleteItem hands the removed item back as a reference and clears its Menu link. While that
  // reference lives, the item's command id stays taken.
  TRef<TKvMenuItem> deleted = menu->DeleteItem(0);
  EXPECT_EQ(menu->GetCount(), 0);
  EXPECT_EQ(deleted->Menu, nullptr);
  TKvMenuItem* other = menu->AddItem();
  EXPECT_NE(other->CommandId, id);  // still in use
  // Dropping the last reference frees the id. The allocator hands out the lowest free id, so the
  // next item gets the deleted one's id back.
  deleted = nullptr;
  EXPECT_EQ(menu->AddItem()->CommandId, id);  // the first free one again
}

TEST(winMenu2, TheIdSetDoublesWhenFull) {
  int32_t capacity = MenuCommandIdCapacity();
  TRef<TKvMenu> menu = New<TKvMenu>();
  // Adds items until the capacity changes. The add that forces the doubling receives the id equal
  // to the old capacity, so every id from 1 to capacity - 1 had already fit.
  uint16_t last = 0;
  while (MenuCommandIdCapacity() == capacity) last = menu->AddItem()->CommandId;
  EXPECT_EQ(last, capacity);  // every id below it was in use
  EXPECT_EQ(MenuCommandIdCapacity(), capacity * 2);
  EXPECT_EQ(menu->AddItem()->CommandId, capacity + 1);
  // Destroying the menu releases its items' ids. The lowest one, 1, is then taken and freed again
  // by hand, which leaves the shared allocator as the test found it.
  menu = nullptr;
  EXPECT_EQ(AllocMenuCommandId(), 1);  // the menu's items gave theirs back
  FreeMenuCommandId(1);
}

TEST(winMenu2, ChangesOnlyMarkTheMenuDirtyDuringUpdates) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* item = menu->AddItem();
  EXPECT_FALSE(menu->Dirty);
  // Dirty is set only while UpdateCount is above zero. The SetState below, made with UpdateCount
  // at 0, leaves it false.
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
  // The sub-menu hangs from the first item, and after is added later, so a depth-first search goes
  // through sub before it reaches after.
  parent->SetSubMenu(sub);
  TKvMenuItem* after = menu->AddItem();
  TKvMenuItem* found = nullptr;
  ASSERT_TRUE(menu->FindItemByCommand(inner->CommandId, found));
  EXPECT_EQ(found, inner);
  ASSERT_TRUE(menu->FindItemByCommand(after->CommandId, found));
  EXPECT_EQ(found, after);
  // Command id 0 is never handed out, so looking it up fails.
  EXPECT_FALSE(menu->FindItemByCommand(0, found));
  int clicks = 0;
  inner->OnClick = [&](TKvMenuItem* item) { clicks += item == inner; };
  // found holds after here, which has no OnClick, so this click adds nothing. The handler counts
  // only clicks whose item argument is inner.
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

namespace {

// Builds a TImage of the given size with every pixel set to one colour. It fills a 32-bit ARGB
// system bitmap row by row and turns it into an image.
TRef<TImage> PictureOf(int32_t width, int32_t height, TFColorA pixel) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) bitmap->Rows32(y)[x] = pixel;
  return ImageFromBitmap(bitmap.get(), true, u"");
}

TEST(winMenu2Pictures, ItemPicturesArePremultipliedBottomUp) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* item = menu->AddItem();
  // With no image set there is no menu bitmap.
  EXPECT_FALSE(item->GetMenuBitmap());
  // Each case pairs the picture's pixel with the pixel expected in the menu bitmap. Each colour
  // channel becomes channel times alpha shifted right by 8: 200 * 128 >> 8 = 100 and 255 * 255 >>
  // 8 = 254. An alpha of 0 zeroes every channel.
  struct {
    TFColorA Pixel;
    TFColorA Premultiplied;
  } cases[] = {
      {{50, 100, 200, 128}, {25, 50, 100, 128}},
      {{50, 100, 200, 0}, {0, 0, 0, 0}},
      {{255, 255, 255, 255}, {254, 254, 254, 255}},
  };
  for (const auto& c : cases) {
    item->Image = PictureOf(3, 2, c.Pixel);
    // Clearing the cached Bitmap makes GetMenuBitmap build it again from the new Image. Without
    // this, every case would get the first case's bitmap.
    item->Bitmap = nullptr;
    TFastDIB* dib = item->GetMenuBitmap();
    ASSERT_TRUE(dib);
    EXPECT_EQ(dib->Width(), 3);
    // A positive height means row 0 is the picture's bottom row. Since the picture is uniform,
    // only the colour conversion is checked.
    EXPECT_GT(dib->Height(), 0);  // bottom-up
    EXPECT_EQ(dib->Rows32(0)[2], c.Premultiplied);
    // The second call returns the cached bitmap instead of building a new one.
    EXPECT_EQ(item->GetMenuBitmap(), dib);  // made once
  }
}

TEST(winMenu2Messages, MeasuringDrawingAndCommands) {
  TRef<TKvMenu> menu = New<TKvMenu>();
  TKvMenuItem* plain = menu->AddItem();
  TKvMenuItem* pictured = menu->AddItem();
  pictured->Image = PictureOf(40, 30, {1, 2, 3, 255});
  TRef<TKvMenu> sub = New<TKvMenu>();
  TKvMenuItem* inner = sub->AddItem();
  int32_t clicks = 0;
  inner->OnClick = [&](TKvMenuItem*) { ++clicks; };
  plain->SetSubMenu(sub);

  // Sends one message straight to the menu's handler and returns whether it was handled together
  // with the result. The result starts at -7, so a result left untouched shows up.
  auto send = [&](TKvMenu* target, uint32_t msg, WPARAM wParam, void* data) {
    TWndMessage message{msg, wParam, reinterpret_cast<LPARAM>(data), -7};
    bool handled = false;
    target->HandleMenuMessage(0, message, handled);
    return std::make_pair(handled, message.Result);
  };
  // A picture sets the size whatever the owner drawing says.
  TMeasureItemStruct measure{0, 0, 0, 5, 20, reinterpret_cast<uintptr_t>(pictured)};
  // The item data carries the item pointer. The handler finds the pictured item, answers 1 and
  // writes a size taken from the picture over the 5 by 20 passed in.
  EXPECT_EQ(send(menu.get(), WM_MEASUREITEM, 0, &measure), std::make_pair(true, LRESULT(1)));
  EXPECT_EQ(measure.ItemWidth, 25u);
  EXPECT_EQ(measure.ItemHeight, 30u);
  TMeasureItemStruct plainMeasure{0, 0, 0, 5, 20, reinterpret_cast<uintptr_t>(plain)};
  // With owner drawing off and no picture, the plain item is left unhandled.
  EXPECT_FALSE(send(menu.get(), WM_MEASUREITEM, 0, &plainMeasure).first);
  menu->SetOwnerDraw(true);
  // Once owner drawing is on, OnMeasureItem decides the size of items that have no picture.
  menu->OnMeasureItem = [](TKvMenuItem*, uint32_t& w, uint32_t& h) { w = 77, h = 11; };
  EXPECT_TRUE(send(menu.get(), WM_MEASUREITEM, 0, &plainMeasure).first);
  EXPECT_EQ(plainMeasure.ItemWidth, 77u);
  // Items of another menu are not this menu's.
  TMeasureItemStruct foreign{0, 0, 0, 5, 20, reinterpret_cast<uintptr_t>(inner)};
  EXPECT_FALSE(send(menu.get(), WM_MEASUREITEM, 0, &foreign).first);

  bool drawnSelected = false;
  menu->OnDrawItem = [&](TKvMenuItem*, HDC, TRect&, bool selected) { drawnSelected = selected; };
  TDrawItemStruct draw{};
  // The state bits given here are reported to OnDrawItem as selected, as the check below shows.
  draw.ItemState = 0x40;
  draw.ItemData = reinterpret_cast<uintptr_t>(plain);
  EXPECT_EQ(send(menu.get(), WM_DRAWITEM, 0, &draw), std::make_pair(true, LRESULT(1)));
  EXPECT_TRUE(drawnSelected);
  menu->SetOwnerDraw(false);
  // With owner drawing off again, the same draw message is not handled.
  EXPECT_FALSE(send(menu.get(), WM_DRAWITEM, 0, &draw).first);

  // Commands reach items of sub-menus; lParam must be 0.
  EXPECT_EQ(send(menu.get(), WM_COMMAND, inner->CommandId, nullptr), std::make_pair(true, LRESULT(0)));
  EXPECT_EQ(clicks, 1);
  // A non-null lParam leaves the command unhandled, and so does an id no item holds; in neither
  // case is inner clicked.
  EXPECT_FALSE(send(menu.get(), WM_COMMAND, inner->CommandId, &draw).first);
  EXPECT_FALSE(send(menu.get(), WM_COMMAND, 0xFFFF, nullptr).first);
  EXPECT_EQ(clicks, 1);
  // No native menu: nothing opens.
  EXPECT_FALSE(send(menu.get(), WM_INITMENUPOPUP, 0, nullptr).first);
  // Popups go to the drawn toolkit's menu; without one nothing is shown.
  EXPECT_EQ(PopupMenuAt(menu.get(), 10, 10, true), nullptr);
  // The hook receives the menu to show and returns the item picked, here inner from the first
  // item's sub-menu. PopupMenuAt then clicks that item, which raises clicks to 2.
  PopupMenuHook = [](TKvMenu* shown, int32_t, int32_t, bool) {
    return shown->GetItem(1)->SubMenu ? nullptr : shown->GetItem(0)->SubMenu->GetItem(0);
  };
  EXPECT_EQ(PopupMenuAt(menu.get(), 10, 10, true), inner);
  EXPECT_EQ(clicks, 2);
  // A null menu still gives nullptr while a hook is set.
  EXPECT_EQ(PopupMenuAt(nullptr, 10, 10, true), nullptr);
  // The hook is a global, so it is cleared before the test ends.
  PopupMenuHook = nullptr;
  // Attaching to a null window leaves the menu without a native handle. DetachMainMenu then undoes
  // the attach.
  AttachMainMenu(nullptr, menu.get());
  EXPECT_EQ(menu->Handle, 0u);
  DetachMainMenu(menu.get());
}

}  // namespace
