/*
 * Tests TPopupForm and TPopupMenu against a real owner form. A probe control acts as the anchor,
 * and a replaceable screen-areas source supplies a single monitor placed by each case. Popup
 * places the form below or above the anchor and keeps it on the monitor. ClosePopup, Esc or moving
 * the owner closes it and fires OnClose. The menu subclass also sizes a list box to its items and
 * reports the chosen index or a cancel.
 */
#include "ui/kvPopupForm.h"

#include <gtest/gtest.h>

#include "platform/win/winWindowSystem.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"

namespace {

// One monitor, placed by the test.
TRect PopupMonitor;
// The monitor's bounds and work area are both PopupMonitor, so each placement case clamps to
// exactly that rectangle.
std::vector<TScreenArea> OnePopupMonitor() { return {TScreenArea{PopupMonitor, PopupMonitor, true}}; }

class kvPopupForm : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    Owner = CreateFormServices(1, false);
    Owner->SetBounds({100, 80, 500, 380});
    Anchor = New<TProbeControl>(Owner->RootControl->CreateChildFrame());
    Anchor->SetBoundsRect({10, 10, 90, 34});
    Owner->Show(nullptr);
    // Waiting for the anchor's first paint means the owner form is on screen before anything uses
    // anchor screen coordinates.
    Pump(500, [&] { return Anchor->Paints > 0; });
  }
  void TearDown() override {
    // Restores the screen-areas source that SavedSource captured when the fixture was built, so
    // later tests see the real monitors.
    ScreenAreasSource = SavedSource;
    // Popups are held only through their forms, so each one is freed explicitly before the owner
    // goes.
    for (TPopupForm* popup : Popups) popup->FreeForm();
    Anchor.reset();
    if (auto* services = dynamic_cast<TDrawFormServices*>(Owner.get()); services && services->Form)
      services->Form->Hide();
    Owner.reset();
    TFormTest::TearDown();
  }
  template <class T, class... A>
  T* MakePopup(A... args) {
    T* popup = New<T>(args...).get();  // its form's root control holds it
    Popups.push_back(popup);
    popup->OnClose = [this](TPopupForm*) { ++Closes; };
    return popup;
  }
  void Key(uint16_t key, int32_t kind = kkDown) {
    // Keys enter through the owner form's keyboard handler, the same path Esc and arrows take when
    // the popup is open.
    static_cast<TDrawFormServices*>(Owner.get())->Form->DoKeyboard(0, key, kind);
  }
  TPoint PopupPosition(TPopupForm* popup) {
    TRect bounds = popup->Services->GetBounds();
    return TPoint{bounds.Left, bounds.Top};
  }

  TRef<TFormServices> Owner;
  TRef<TProbeControl> Anchor;
  std::vector<TPopupForm*> Popups;
  int32_t Closes = 0;
  TScreenAreasSource SavedSource = ScreenAreasSource;
};

TEST_F(kvPopupForm, PlacementKeepsThePopupOnItsMonitor) {
  // The popup is 100 by 60 for every case. For example, "pulled up to the bottom" has its monitor
  // end 30 pixels below the anchor, so the top lands at below.Y + 30 - 60. "Right-aligned" puts
  // the right edges level: below.X + anchor width - 100.
  TPopupForm* popup = MakePopup<TPopupForm>(0);
  popup->SetSize(100, 60);
  ASSERT_EQ(popup->Services->GetBounds().Width(), 100);
  TPoint below = Anchor->ClientToScreen(0, Anchor->Height);
  TPoint top = Anchor->ClientToScreen(0, 0);
  ScreenAreasSource = &OnePopupMonitor;
  struct Case {
    const char* Name;
    TRect Monitor;
    bool Above, AlignRight;
    TPoint Expected;
  } cases[] = {
      {"fits below", {0, 0, 4000, 3000}, false, false, below},
      {"pulled up to the bottom", {0, 0, 4000, below.Y + 30}, false, false, {below.X, below.Y + 30 - 60}},
      {"pushed down to the top", {0, top.Y - 20, 4000, 3000}, true, false, {top.X, top.Y - 20}},
      {"pushed right onto it", {below.X + 5, 0, below.X + 50, 3000}, false, false, {below.X + 5, below.Y}},
      {"right-aligned", {0, 0, 4000, 3000}, false, true, {below.X + Anchor->Width - 100, below.Y}},
  };
  for (const Case& c : cases) {
    PopupMonitor = c.Monitor;
    ASSERT_TRUE(popup->Popup(Anchor.get(), c.Above, c.AlignRight)) << c.Name;
    EXPECT_EQ(popup->OwnerServices, Owner.get()) << c.Name;
    EXPECT_TRUE(popup->Services->IsVisible()) << c.Name;
    EXPECT_EQ(PopupPosition(popup), c.Expected) << c.Name;
    // ShowAt refuses while the popup is already showing.
    EXPECT_FALSE(popup->ShowAt(Owner.get(), TPoint{0, 0})) << "shown already";
    popup->ClosePopup();
    EXPECT_EQ(popup->OwnerServices, nullptr) << c.Name;
    EXPECT_FALSE(popup->Services->IsVisible()) << c.Name;
  }
  // Each of the five cases closes once through ClosePopup, so OnClose ran five times.
  EXPECT_EQ(Closes, 5);
  EXPECT_EQ(popup->Services->CloseAction, 0) << "closing a popup never ends the program";
}

TEST_F(kvPopupForm, MovingTheOwnerOrEscClosesThePopup) {
  TPopupForm* popup = MakePopup<TPopupForm>(0);
  popup->SetSize(100, 60);
  ASSERT_TRUE(popup->Popup(Anchor.get(), false, false));
  // Widening the owner from 500 to 520 counts as a move and closes the popup from a later event,
  // hence the pump.
  Owner->SetBounds({100, 80, 520, 380});
  Pump(500, [&] { return !popup->OwnerServices; });
  EXPECT_EQ(popup->OwnerServices, nullptr);
  EXPECT_EQ(Closes, 1);

  ASSERT_TRUE(popup->Popup(Anchor.get(), false, false));
  Key(VK_ESCAPE);
  EXPECT_EQ(popup->OwnerServices, nullptr);
  EXPECT_EQ(Closes, 2);
  // Without an anchor Popup fails.
  EXPECT_FALSE(popup->Popup(nullptr, false, false));
}

TEST_F(kvPopupForm, AMenuReportsTheChoiceOrTheCancel) {
  TPopupMenu* menu = MakePopup<TPopupMenu>(Owner.get());
  // The default height limit is the primary work area's height less 2.
  EXPECT_EQ(menu->MaxHeight, PrimaryWorkArea().Height() - 2);
  EXPECT_EQ(menu->ListBox->GetName(), u"MenuListBox");
  EXPECT_EQ(menu->GetList()->GetName(), u"MenuList");
  menu->AddItem(u"first");
  menu->AddDivider();
  menu->AddItem(u"second");
  menu->SizeToContent(200);
  // Edges is the difference between the form's outer width and the menu control's width. Asking
  // for 200 leaves 200 - edges - 2 for the list box, the 2 matching the extra pixels the menu's
  // height shows below.
  int32_t edges = menu->Services->GetBounds().Width() - menu->Width;
  EXPECT_EQ(menu->Services->GetBounds().Width(), 200) << "as wide as asked";
  EXPECT_EQ(menu->ListBox->Width, 200 - edges - 2);
  EXPECT_EQ(menu->Height, menu->GetList()->ContentHeight + 2);

  ASSERT_TRUE(menu->Popup(Anchor.get(), false, false));
  Key(VK_ESCAPE);
  EXPECT_TRUE(menu->Cancelled);
  EXPECT_EQ(menu->Chosen, nullptr);
  EXPECT_EQ(menu->GetChosenIndex(), -1);

  // Down, Down skips the divider; Enter chooses.
  ASSERT_TRUE(menu->Popup(Anchor.get(), false, false));
  // The divider sits at index 1, so two Downs reach "second" at index 2.
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(13, kkChar);
  EXPECT_FALSE(menu->Cancelled);
  EXPECT_EQ(menu->GetChosenIndex(), 2);
  EXPECT_EQ(Closes, 2);

  // A later close without a click is a cancel again.
  ASSERT_TRUE(menu->Popup(Anchor.get(), false, false));
  // Closing without a choice marks a cancel and clears the earlier choice.
  menu->ClosePopup();
  EXPECT_TRUE(menu->Cancelled);
  EXPECT_EQ(menu->GetChosenIndex(), -1);
}

TEST_F(kvPopupForm, ALongMenuScrollsAndMakesRoomForTheBar) {
  TPopupMenu* menu = MakePopup<TPopupMenu>(Owner.get());
  // Thirty items exceed the 100-pixel limit. The list box is capped at 100 and gains a vertical
  // bar. The box widens by the bar's width so the viewport keeps the widest item's auto width. The
  // menu adds 2 each way, which gives a height of 102.
  menu->MaxHeight = 100;
  for (int32_t i = 0; i < 30; ++i) menu->AddItem(i == 7 ? u"the widest item of all" : u"item");
  menu->SizeToContent(0);
  ASSERT_NE(menu->ListBox->VertBar, nullptr);
  int32_t bar = menu->ListBox->VertBar->Width;
  EXPECT_GT(bar, 0);
  EXPECT_EQ(menu->ListBox->Height, 100);
  EXPECT_EQ(menu->ListBox->Width, menu->GetList()->GetAutoWidth() + bar);
  EXPECT_EQ(menu->ListBox->Viewport->Width, menu->GetList()->GetAutoWidth());
  EXPECT_EQ(menu->Width, menu->ListBox->Width + 2);
  EXPECT_EQ(menu->Height, 102);
}

}  // namespace
