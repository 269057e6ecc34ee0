/*
 * Tests the menu services in four areas. First, PostPopup defers showing a popup menu to a posted
 * event. Its last argument says whether the services take over the description or the caller keeps
 * it. Second, main-menu items batch bar rebuilds between BeginUpdate and EndUpdate and keep their
 * indexes. Third, TMenuDesc::Select reports the chosen id to click subscribers. Fourth, Assign
 * deep-copies submenus. The tracking subclass records every popup shown and every bar rebuild, so
 * the tests can check timing without a real menu.
 */
#include "ui/kvMenuServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/FormTestUtils.h"

namespace {

// Records the chosen id of every Click it hears, with the tag, and counts
// the descriptions that went.
class TChoices : public TEventHandler {
 public:
  // MenuWatchedBy subscribes with tag 0, so any tag-0 event counts as a description going away.
  // Any other tag is treated as a click, and data is read as the clicked TMenuDesc.
  void HandleEvent(TRefObject*, uint32_t tag, void* data) override {
    if (tag == 0) {
      ++Gone;
      return;
    }
    Seen.push_back({static_cast<TMenuDesc*>(data)->GetSelectedId(), int32_t(tag)});
  }
  std::vector<std::pair<int32_t, int32_t>> Seen;
  int32_t Gone = 0;
};

// Records the popups it is asked to show and the bar rebuilds.
class TTrackingMenus : public TMenuServices {
 public:
  struct TShown {
    int32_t X, Y;
    TMenuDesc* Menu;
    bool PendingMeanwhile;
  };
  // PendingMeanwhile captures IsPopupPending while the popup is being tracked. OnTrack lets a test
  // act from inside tracking, for example by releasing the services.
  void TrackPopupMenu(int32_t x, int32_t y, TMenuDesc* menu) override {
    Shown.push_back({x, y, menu, IsPopupPending()});
    if (OnTrack) OnTrack();
  }
  void RebuildMenuBar() override { ++Rebuilds; }
  std::vector<TShown> Shown;
  std::function<void()> OnTrack;
  int32_t Rebuilds = 0;
};

// Items get ids 1..items and are all enabled; with items 0 the description is empty, which
// PostPopup treats like a missing one.
TRef<TMenuDesc> MenuWatchedBy(TChoices* watcher, int32_t items) {
  TRef<TMenuDesc> menu = New<TMenuDesc>(u"m");
  for (int32_t i = 0; i < items; ++i) menu->AddItemId(u"Item", i + 1, true);
  menu->Subscribe(0, watcher);
  return menu;
}

class kvMenuServicesPopup : public TFormTest {
 protected:
  // A test may already have released Menus; reset on a null reference is harmless, and the
  // services must go before the base teardown.
  void TearDown() override {
    Menus.reset();
    TFormTest::TearDown();
  }
  TRef<TTrackingMenus> Menus = New<TTrackingMenus>();
  TRef<TChoices> Watcher = New<TChoices>();
};

// Both posts return without registering an event. The empty description was handed over (true), so
// it is released at once, which makes Gone 1.
TEST_F(kvMenuServicesPopup, AnEmptyOrMissingDescriptionPostsNothing) {
  Menus->PostPopup(1, 2, nullptr, true);
  Menus->PostPopup(1, 2, MenuWatchedBy(Watcher.get(), 0).Detach(), true);
  EXPECT_FALSE(Menus->IsPopupPending());
  EXPECT_EQ(Menus->PopupEventId, 0) << "no event registered";
  EXPECT_EQ(Watcher->Gone, 1) << "a description handed over goes at once";
  Pump(30);
  EXPECT_TRUE(Menus->Shown.empty());
}

// The first post passes false, so the caller keeps its description; the second passes true and
// hands its description over.
TEST_F(kvMenuServicesPopup, ThePopupShowsFromThePostedEventAndTheDescriptionGoesAfterIt) {
  TRef<TMenuDesc> kept = MenuWatchedBy(Watcher.get(), 2);
  Menus->PostPopup(30, 40, kept.get(), false);
  Menus->PostPopup(50, 60, MenuWatchedBy(Watcher.get(), 1).Detach(), true);
  EXPECT_TRUE(Menus->IsPopupPending());
  EXPECT_TRUE(Menus->Shown.empty()) << "not inside the call that asked for it";
  EXPECT_NE(Menus->PopupEventId, 0);
  // The handed-over description going away marks the end of the second popup, so the pump stops
  // there.
  Pump(200, [&] { return Watcher->Gone == 1; });
  ASSERT_EQ(Menus->Shown.size(), 2u);
  EXPECT_EQ(Menus->Shown[0].X, 30);
  EXPECT_EQ(Menus->Shown[0].Y, 40);
  EXPECT_EQ(Menus->Shown[0].Menu, kept.get());
  // The second popup still reports pending while it is tracked; pending ends only after tracking
  // returns and the request is released.
  EXPECT_TRUE(Menus->Shown[1].PendingMeanwhile) << "pending until its request is released";
  EXPECT_FALSE(Menus->IsPopupPending());
  EXPECT_EQ(Watcher->Gone, 1) << "the handed-over description went, the caller's stays";
  // Dropping the caller's last reference releases the kept description, which makes Gone 2.
  kept.reset();
  EXPECT_EQ(Watcher->Gone, 2);
}

TEST_F(kvMenuServicesPopup, ServicesThatGoFirstShowNothingAndLeaveNoDescriptionBehind) {
  Menus->PostPopup(1, 2, MenuWatchedBy(Watcher.get(), 1).Detach(), true);
  // The services go before the posted event runs, so nothing is tracked, yet the handed-over
  // description is still released.
  Menus.reset();
  Pump(30);
  EXPECT_EQ(Watcher->Gone, 1);
}

TEST_F(kvMenuServicesPopup, ServicesReleasedWhileTheirPopupShowsLiveUntilItCloses) {
  // OnTrack drops the fixture's reference during tracking; the raw pointer is only used to post
  // before that.
  Menus->OnTrack = [this] { Menus.reset(); };
  TTrackingMenus* services = Menus.get();
  services->PostPopup(1, 2, MenuWatchedBy(Watcher.get(), 1).Detach(), true);
  Pump(200, [&] { return Watcher->Gone == 1; });
  EXPECT_EQ(Menus, nullptr);
  EXPECT_EQ(Watcher->Gone, 1);
}

// The three items created inside BeginUpdate only mark RebuildPending; EndUpdate then rebuilds
// once, which makes Rebuilds 1.
TEST(kvMenuServicesBar, ItemsKeepTheirIndexesAndTheBarRebuildsOnceAfterAnUpdate) {
  TRef<TTrackingMenus> menus = New<TTrackingMenus>();
  menus->BeginUpdate();
  TRef<TMainMenuItem> a = menus->CreateMainMenuItem(nullptr, u"A", nullptr);
  TRef<TMainMenuItem> b = menus->CreateMainMenuItem(nullptr, u"B", nullptr);
  int32_t clicks = 0;
  TRef<TMainMenuItem> c = menus->CreateMainMenuItem(nullptr, u"C", [&](TMainMenuItem*) { ++clicks; });
  EXPECT_EQ(menus->Rebuilds, 0);
  EXPECT_TRUE(menus->RebuildPending);
  menus->EndUpdate();
  EXPECT_EQ(menus->Rebuilds, 1);
  EXPECT_EQ(c->Caption, u"C");
  c->Click();
  EXPECT_EQ(clicks, 1);

  b.reset();  // releasing an item takes it off the bar
  ASSERT_EQ(menus->MainItems.size(), 2u);
  // C moves from index 2 to 1, and that removal outside any update rebuilds again, which makes
  // Rebuilds 2.
  EXPECT_EQ(menus->MainItems[1], c.get());
  EXPECT_EQ(c->Index, 1);
  EXPECT_EQ(menus->Rebuilds, 2);
  // RemoveMainItem detaches A from the services and shifts C down to index 0.
  menus->RemoveMainItem(0);
  EXPECT_EQ(a->Services, nullptr);
  EXPECT_EQ(c->Index, 0);
  menus.reset();  // items that outlive their services stay safe
  EXPECT_EQ(c->Services, nullptr);
}

// Select(2) reaches "Two" with id 12 because the separator takes index 1. The item is disabled but
// is still reported. Index 5 is past the three items and reports -1. Tag 7 is SubscribeClick's
// third argument.
TEST(kvMenuServices, SelectTellsTheChosenIdOnlyDuringClick) {
  TRef<TMenuDesc> menu = New<TMenuDesc>(u"m");
  menu->AddItemId(u"One", 11, true);
  menu->AddSeparator();
  menu->AddItemId(u"Two", 12, false);
  TRef<TChoices> choices = New<TChoices>();
  menu->SubscribeClick(choices.get(), false, 7);
  menu->Select(2);
  menu->Select(5);  // outside the items
  EXPECT_EQ(choices->Seen, (std::vector<std::pair<int32_t, int32_t>>{{12, 7}, {-1, 7}}));
  EXPECT_EQ(menu->GetSelectedId(), -1);
  EXPECT_TRUE(menu->Items[2].Disabled);
}

// Assign drops the copy's "Old" item. The submenu becomes a new object with the same name.
// SubscribeClick with true reaches the copied submenu but not the source's.
TEST(kvMenuServices, AssignCopiesSubMenusDeeplyAndSubscribesThemToo) {
  TRef<TMenuDesc> source = New<TMenuDesc>(u"m");
  source->AddItemId(u"Sub", 1, true);
  source->Items[0].SubMenu = New<TMenuDesc>(u"s");
  source->Items[0].SubMenu->AddItemId(u"Deep", 21, true);
  TRef<TMenuDesc> copy = New<TMenuDesc>(u"c");
  copy->AddItemId(u"Old", 9, true);
  copy->Assign(source.get());
  ASSERT_EQ(copy->Count(), 1);
  TMenuDesc* sub = copy->Items[0].SubMenu.get();
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(sub, source->Items[0].SubMenu.get());
  EXPECT_EQ(sub->Name, u"s");
  TRef<TChoices> choices = New<TChoices>();
  copy->SubscribeClick(choices.get(), true, 3);
  sub->Select(0);
  source->Items[0].SubMenu->Select(0);  // the source hears nothing of the copy's handler
  EXPECT_EQ(choices->Seen, (std::vector<std::pair<int32_t, int32_t>>{{21, 3}}));
}

}  // namespace
