/*
 * Tests the themed tab control made by CreateTabControlProc: page activation, tab layout and
 * scrolling, arrow auto-repeat, keyboard page switching, painting, auto size and page removal.
 * SetUp swaps the global tick source for FakeClock so arrow repeats follow FakeNow, and TearDown
 * restores it. The helpers reach pages, their tab buttons and tab bounds by index, and Key sends a
 * keyboard record through UnhandledKeyEvent and reports whether it was handled. TTabSurface
 * records every image draw with its clip and point.
 */
#include "ui/kvThemedTabControl.h"

#include <gtest/gtest.h>

#include "core/kvTimer2.h"
#include "tests/ui/StyledTestUtils.h"
#include "ui/kvCommFrameControls.h"

namespace {

using namespace styled_test;

uint32_t FakeNow = 1000;
// The tab arrows read time from here; tests add to FakeNow and call DoAnimate themselves.
uint32_t FakeClock() { return FakeNow; }

// Records where pictures are drawn.
class TTabSurface : public TFrameRecordingSurface {
 public:
  struct TDraw {
    TImage* Image;
    TRect Clip;
    TPoint At;
  };
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override {
    Draws.push_back(TDraw{image, clip, TPoint{x, y}});
  }
  std::vector<TDraw> Draws;
};

// A 300 × 200 tab control on the fake device: tabs 19 pixels high in a
// 21-pixel strip; the arrows, 19 pixels square, leave 262 pixels of strip.
class kvThemedTabControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OldTicks = SetTickSource(&FakeClock);
    ASSERT_NE(CreateTabControlProc, nullptr);
    // dynamic_cast together with the asserts stops the test early if the factory's control is not
    // themed or has no theme.
    Tabs = dynamic_cast<TThemedTabControl*>(CreateTabControlProc(F.Root->CreateChildFrame(), u"tabs"));
    ASSERT_NE(Tabs, nullptr);
    ASSERT_NE(Tabs->Theme, nullptr);
    Tabs->SetSize(300, 200);
  }
  void TearDown() override { SetTickSource(OldTicks); }

  // count pages with tabs of a fixed width.
  void AddPages(int32_t count, int32_t tabWidth = 60) {
    // The width applies to every tab; a width of 0 is used for the 2000-tab case.
    Tabs->SetTabWidth(tabWidth);
    for (int32_t i = 0; i < count; ++i) Tabs->AddPage();
  }
  TThemedPage* Page(int32_t i) { return static_cast<TThemedPage*>(Tabs->GetPage(i)); }
  TThemedTabButton* Tab(int32_t i) { return Page(i)->TabButton; }
  TRect TabRect(int32_t i) { return Tab(i)->GetBoundsRect(); }
  bool Shows(int32_t i) { return !Page(i)->Hidden; }
  // Key 9 with fsCtrl is the page-switch combination; the kind defaults to a character record.
  bool Key(uint16_t key, uint32_t shift, int32_t kind = kkChar) {
    TRef<TKeyboardData> record = New<TKeyboardData>(key, shift, kind);
    Tabs->UnhandledKeyEvent(record.get());
    return record->Handled;
  }
  int32_t ActiveIndex() {
    for (int32_t i = 0; i < Tabs->GetPageCount(); ++i)
      if (Tabs->GetActivePage() == Tabs->GetPage(i)) return i;
    // Returns −1 when no page is active.
    return -1;
  }

  TStyledFixture F;
  TThemedTabControl* Tabs = nullptr;
  TTickSource OldTicks = nullptr;
};

TEST_F(kvThemedTabControlTest, PagesAddedAndActivated) {
  EXPECT_EQ(Tabs->GetActivePage(), nullptr);
  AddPages(3);
  ASSERT_EQ(Tabs->GetPageCount(), 3);
  EXPECT_EQ(Tabs->GetPage(-1), nullptr);
  EXPECT_EQ(Tabs->GetPage(3), nullptr);
  for (int32_t i = 0; i < 3; ++i) {
    // Tabs sit side by side from 0, running from 2 down to 21; only the active page is enabled, so
    // none is before activation.
    EXPECT_EQ(TabRect(i), (TRect{60 * i, 2, 60 * i + 60, 21})) << i;
    EXPECT_FALSE(Page(i)->IsEnabled());
    EXPECT_EQ(Page(i)->GetCaptionControl(), Tab(i)->CaptionControl);
  }
  EXPECT_EQ(Tab(0)->Edge, tekFirstAtStripEnd);
  EXPECT_EQ(Tab(1)->Edge, tekMiddle);
  EXPECT_EQ(Tab(2)->Edge, tekLast);
  EXPECT_FALSE(Tabs->Arrows[0]->Shown);

  int32_t changes = 0;
  class TCounter : public TEventHandler {
   public:
    void HandleEvent(TRefObject*, uint32_t, void*) override { ++*Count; }
    int32_t* Count = nullptr;
  };
  TRef<TCounter> counter = New<TCounter>();
  counter->Count = &changes;
  Tabs->GetEvents()->Subscribe(ceChange, counter.get());
  Tabs->SetActivePage(Page(1));
  Tabs->SetActivePage(Page(1));
  // Activating the already active page fires no second change.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(ActiveIndex(), 1);
  EXPECT_TRUE(Page(1)->Active && Page(1)->IsEnabled() && Page(1)->Frame->IsVisible());
  // The page area is inset 6 on three sides and starts 26 down, below the 21-pixel strip.
  EXPECT_EQ(Page(1)->GetBoundsRect(), (TRect{6, 26, 294, 194}));
  Tabs->SetActivePage(Page(2));
  EXPECT_FALSE(Page(1)->Active || Page(1)->IsEnabled() || Page(1)->Frame->IsVisible());
  // Pages of other kinds or controls are refused.
  Tabs->SetActivePage(static_cast<TFramePage*>(Tabs->GetCommonPage()));
  Tabs->SetActivePage(nullptr);
  EXPECT_EQ(ActiveIndex(), 2);
  Tabs->GetEvents()->Unsubscribe(ceChange, counter.get());
}

TEST_F(kvThemedTabControlTest, ClickingATabActivatesItsPage) {
  AddPages(3);
  // x = 130 is inside the third tab at 120..180; the second press shows that activation happens on
  // the press, before any release.
  F.Press(130, 10);
  F.Release(130, 10);
  EXPECT_EQ(ActiveIndex(), 2);
  F.Press(10, 10);
  EXPECT_EQ(ActiveIndex(), 0);
}

TEST_F(kvThemedTabControlTest, OverflowShowsArrowsAndScrollsByWholeTabs) {
  AddPages(10);
  ASSERT_TRUE(Tabs->Arrows[0]->Shown && Tabs->Arrows[1]->Shown);
  // Arrow 0 takes the right edge and arrow 1 sits to its left, leaving the strip 0..262.
  EXPECT_EQ(Tabs->Arrows[0]->GetBoundsRect(), (TRect{281, 0, 300, 19}));
  EXPECT_EQ(Tabs->Arrows[1]->GetBoundsRect(), (TRect{262, 0, 281, 19}));
  // Tab 4 (240..300) is cut at 262, tab 5 hidden.
  EXPECT_TRUE(Shows(4));
  EXPECT_EQ(Tab(4)->ClipFlags, tcfRight);
  EXPECT_FALSE(Shows(5));
  EXPECT_EQ(Tab(9)->Edge, tekLast);

  // Holding arrow 0 reveals the cut tab, with 12 pixels of the next one,
  // then one more tab each 120 ms.
  F.Move(290, 9);
  F.Press(290, 9);
  EXPECT_TRUE(Tabs->Arrows[0]->Held);
  EXPECT_EQ(Tabs->ScrollOffset, 0);
  FakeNow += 119;
  Tabs->Arrows[0]->DoAnimate();
  EXPECT_EQ(Tabs->ScrollOffset, 0);
  FakeNow += 1;
  Tabs->Arrows[0]->DoAnimate();
  // The first step waits 120 ms, then scrolls so the cut tab's right end, 300, plus 12 pixels
  // lands on 262: 300 + 12 − 262 = 50.
  EXPECT_EQ(Tabs->ScrollOffset, 50);
  EXPECT_EQ(TabRect(4), (TRect{190, 2, 250, 21}));
  EXPECT_EQ(Tab(4)->ClipFlags, 0);
  EXPECT_EQ(Tab(5)->ClipFlags, tcfRight);
  EXPECT_EQ(Tab(0)->ClipFlags, tcfLeft);
  EXPECT_EQ(Tab(1)->ClipFlags, 0);
  FakeNow += 120;
  Tabs->Arrows[0]->DoAnimate();
  // Later steps move by one tab width, 60.
  EXPECT_EQ(Tabs->ScrollOffset, 110);
  F.Release(290, 9);
  EXPECT_FALSE(Tabs->Arrows[0]->Held);
  FakeNow += 500;
  Tabs->Arrows[0]->DoAnimate();
  // The release clicked once more.
  EXPECT_EQ(Tabs->ScrollOffset, 170);

  // Scrolling right to the end stops there; the last tab ends at the strip end.
  for (int32_t i = 0; i < 20; ++i) Tabs->Arrows[0]->Click();
  // Ten 60-pixel tabs make 600, so the largest offset is 600 − 262 = 338.
  EXPECT_EQ(Tabs->ScrollOffset, 600 - 262);
  EXPECT_EQ(TabRect(9).Right, 262);
  EXPECT_EQ(Tab(9)->Edge, tekLastAtStripEnd);
  // And back left to the start.
  for (int32_t i = 0; i < 20; ++i) Tabs->Arrows[1]->Click();
  EXPECT_EQ(Tabs->ScrollOffset, 0);
  EXPECT_TRUE(Shows(0));
  EXPECT_EQ(Tab(0)->ClipFlags, 0);
}

TEST_F(kvThemedTabControlTest, ActivatingAScrolledOutPageScrollsItIntoView) {
  AddPages(10);
  // Tab 8 spans 480..540; bringing it in with 12 pixels to spare gives offset 540 + 12 − 262 =
  // 290, which places it at 190..250.
  Tabs->SetActivePage(Page(8));
  EXPECT_TRUE(Shows(8));
  EXPECT_EQ(Tab(8)->ClipFlags, 0);
  EXPECT_EQ(TabRect(8), (TRect{190, 2, 250, 21}));
  EXPECT_EQ(Tab(9)->ClipFlags, tcfRight);
  Tabs->SetActivePage(Page(9));
  EXPECT_EQ(TabRect(9).Right, 262);
  Tabs->SetActivePage(Page(3));
  // Going left, tab 3's left edge at 180 is shown with 12 pixels before it.
  EXPECT_EQ(Tabs->ScrollOffset, 180 - 12);
  Tabs->SetActivePage(Page(0));
  EXPECT_EQ(Tabs->ScrollOffset, 0);
}

TEST_F(kvThemedTabControlTest, CentredTabsAndStretchedLayout) {
  // Mode 1 centres tabs that fit: 180 pixels in 300 start at 60.
  Tabs->SetArrowsMode(1);
  AddPages(3);
  EXPECT_EQ(TabRect(0).Left, 60);
  EXPECT_EQ(TabRect(2).Right, 240);
  EXPECT_EQ(Tab(0)->Edge, tekFirst);
  // Overflowing tabs start at the left like mode 0.
  AddPages(7);
  EXPECT_EQ(TabRect(0).Left, 0);
  EXPECT_TRUE(Tabs->Arrows[0]->Shown);

  // Stretched: ten tabs fill the whole strip edge to edge, without arrows,
  // and show even when scrolled out before.
  Tabs->SetActivePage(Page(9));
  ASSERT_FALSE(Shows(0));
  Tabs->SetTabLayout(tlStretched);
  EXPECT_FALSE(Tabs->Arrows[0]->Shown || Tabs->Arrows[1]->Shown);
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(TabRect(i), (TRect{30 * i, 2, 30 * i + 30, 21})) << i;
    EXPECT_TRUE(Shows(i)) << i;
    EXPECT_EQ(Tab(i)->ClipFlags, 0);
  }
  // Seven visible tabs of 300 / 7 pixels touch and end at the strip end.
  for (int32_t i = 7; i < 10; ++i) Page(i)->SetTabVisible(false);
  // Seven tabs of 100 overflow 300, so each is squeezed to about 42.86 with no gaps.
  Tabs->SetTabWidth(100);
  for (int32_t i = 0; i < 7; ++i) {
    EXPECT_NEAR(TabRect(i).Width(), 300.0 / 7, 1) << i;
    if (i > 0) {
      EXPECT_EQ(TabRect(i).Left, TabRect(i - 1).Right);
    }
  }
  EXPECT_EQ(TabRect(6).Right, 300);
  // Tabs that fit keep their widths.
  Tabs->SetTabWidth(20);
  // Seven 20-pixel tabs take 140 and start at 80, so tab 3 starts at 140.
  EXPECT_EQ(TabRect(3), (TRect{140, 2, 160, 21}));  // centred
  EXPECT_TRUE(Tabs->NaturalWidths);
}

TEST_F(kvThemedTabControlTest, PageSwitchKeys) {
  AddPages(4);
  Page(2)->SetTabVisible(false);
  Tabs->SetActivePage(Page(3));
  struct {
    uint32_t Shift;
    int32_t Kind;
    int32_t From, To;
    bool Handled;
  } cases[] = {
      {fsCtrl, kkChar, 3, 0, true},                 // wraps to the first
      {fsCtrl, kkChar, 1, 3, true},                 // skips the hidden tab
      {fsCtrl | fsShiftKey, kkChar, 0, 3, true},    // backward wraps
      {fsCtrl | fsShiftKey, kkChar, 3, 1, true},    // backward skips
      {fsCtrl | fsLeftButton, kkChar, 0, 1, true},  // mouse buttons do not count
      {fsCtrl, kkDown, 0, 0, false},                // not a character
      {fsCtrl | fsAlt, kkChar, 0, 0, false},
  };
  for (auto& c : cases) {
    Tabs->SetActivePage(Page(c.From));
    // Key 9 is sent with each modifier set; unhandled cases leave the page where it was.
    EXPECT_EQ(Key(9, c.Shift, c.Kind), c.Handled) << c.Shift << " " << c.From;
    EXPECT_EQ(ActiveIndex(), c.To) << c.Shift << " " << c.From;
  }
}

TEST_F(kvThemedTabControlTest, SingleTabTabsAtBottomAndPictures) {
  AddPages(1);
  // A lone tab gets tekSingle.
  EXPECT_EQ(Tab(0)->Edge, tekSingle);
  AddPages(1);
  Tabs->SetActivePage(Page(1));
  TRef<TTabSurface> surface = New<TTabSurface>();
  Tabs->Paint(surface.get());
  // Strip, the plain tab, then the selected one, raised and wider.
  ASSERT_EQ(surface->Draws.size(), 3u);
  // The selected tab is drawn 2 pixels further out on each side and raised: 64 × 23 at (58, 0),
  // against the plain tab's 60 wide at (0, 2).
  EXPECT_EQ(surface->Draws[1].At, (TPoint{0, 2}));
  EXPECT_EQ(surface->Draws[1].Image->GetBitmap()->Width, 60);
  EXPECT_EQ(surface->Draws[2].At, (TPoint{58, 0}));
  EXPECT_EQ(surface->Draws[2].Image->GetBitmap()->Width, 64);
  EXPECT_EQ(surface->Draws[2].Image->GetBitmap()->Height, 23);

  Tabs->SetTabsAtBottom(true);
  // Moving the strip to the bottom drops the cached strip image.
  EXPECT_EQ(Tabs->StripImage, nullptr);
  Tabs->SetSize(300, 201);
  // With the strip at the bottom, tabs end 2 pixels above the control's bottom, and the page area
  // starts 4 down and ends 28 above the bottom; the common page shares those bounds.
  EXPECT_EQ(TabRect(0), (TRect{0, 180, 60, 199}));
  EXPECT_EQ(Page(1)->GetBoundsRect(), (TRect{6, 4, 294, 173}));
  EXPECT_EQ(Tabs->GetCommonPage()->GetBoundsRect(), (TRect{6, 4, 294, 173}));
}

TEST_F(kvThemedTabControlTest, AutoSizeShrinksToTheContentButNotBelow50) {
  AddPages(2);
  TFramePanel* panel = CreatePanel(Page(1)->CreateChildFrame(), u"content");
  panel->SetBoundsRect(TRect{10, 10, 110, 60});
  Tabs->SetAutoSizeFlags(tasWidth | tasHeight);
  // The page area loses 12 × 32 pixels to the strip and the insets.
  EXPECT_EQ(Tabs->Width, 110 + 12);
  EXPECT_EQ(Tabs->Height, 60 + 32);
  panel->SetBoundsRect(TRect{0, 0, 1, 1});
  // A 1 × 1 panel would need only 13 × 33, which is below the 50-pixel floor.
  EXPECT_EQ(Tabs->Width, 50);
  EXPECT_EQ(Tabs->Height, 50);
}

TEST_F(kvThemedTabControlTest, ExtremeInputDoesNotBreak) {
  TRef<TTabSurface> surface = New<TTabSurface>();
  // No pages.
  Key(9, fsCtrl);
  EXPECT_EQ(Tabs->GetActivePage(), nullptr);
  EXPECT_EQ(Tabs->FindNextPage(1), nullptr);
  Tabs->Arrows[0]->Click();
  Tabs->SetTabLayout(tlStretched);
  Tabs->Paint(surface.get());
  // Zero and tiny sizes.
  AddPages(3);
  for (TPoint size : {TPoint{0, 0}, TPoint{1, 1}, TPoint{30, 10}}) {
    Tabs->SetSize(size.X, size.Y);
    Tabs->SetTabLayout(tlScrolling);
    Tabs->SetTabLayout(tlStretched);
    Tabs->SetActivePage(Page(2));
    Tabs->SetActivePage(Page(0));
    Tabs->Paint(surface.get());
  }
  // Every tab hidden.
  Tabs->SetSize(300, 200);
  for (int32_t i = 0; i < 3; ++i) Page(i)->SetTabVisible(false);
  // With every tab hidden, the key is still handled.
  EXPECT_TRUE(Key(9, fsCtrl));
  Tabs->Paint(surface.get());
  for (int32_t i = 0; i < 3; ++i) Page(i)->SetTabVisible(true);
  // Many tabs, both layouts, scrolled to the end.
  AddPages(2000, 0);
  Tabs->SetActivePage(Page(1999));
  Tabs->SetTabLayout(tlScrolling);
  Tabs->SetActivePage(Page(1500));
  EXPECT_TRUE(Shows(1500));
  for (int32_t i = 0; i < 5; ++i) Tabs->Arrows[0]->Click();
  Tabs->Paint(surface.get());
}

TEST_F(kvThemedTabControlTest, RemovingTheActivePageTakesItsTab) {
  AddPages(3);
  Tabs->SetActivePage(Page(1));
  TThemedPage* removed = Page(1);
  int32_t children = Tabs->ChildCount;
  int32_t frames = Tabs->Frame->ChildCount;
  // Removing a page takes its tab button with it: two fewer child controls but only one fewer
  // frame, and no page is active afterwards.
  TRef<TFrameControl> held = Tabs->RemoveChildControl(removed->Index);
  EXPECT_EQ(Tabs->GetPageCount(), 2);
  EXPECT_EQ(Tabs->GetActivePage(), nullptr);
  EXPECT_EQ(Tabs->ChildCount, children - 2);
  EXPECT_EQ(Tabs->Frame->ChildCount, frames - 1);
  // The former third tab moves to 60.
  EXPECT_EQ(TabRect(1).Left, 60);
  held.reset();
  TRef<TTabSurface> surface = New<TTabSurface>();
  Tabs->Paint(surface.get());
  EXPECT_TRUE(Key(9, fsCtrl));
  // Starting from no active page, Ctrl with key 9 selects page 0.
  EXPECT_EQ(ActiveIndex(), 0);
}

TEST(kvThemedTabControl, TabsTakeTheirTitlesWidths) {
  TStyledFixture f(96, true);
  auto* tabs = static_cast<TThemedTabControl*>(CreateTabControlProc(f.Root->CreateChildFrame(), u"tabs"));
  tabs->SetSize(400, 200);
  TFramePage* first = tabs->AddPage();
  TFramePage* second = tabs->AddPage();
  first->GetCaptionControl()->SetText(u"General");
  second->GetCaptionControl()->SetText(u"A much longer title");
  int32_t w1 = first->GetCaptionControl()->GetAutoWidth();
  int32_t w2 = second->GetCaptionControl()->GetAutoWidth();
  ASSERT_GT(w2, w1);
  ASSERT_GT(w1, 0);
  // Each tab is its title's auto width plus 14, and the tabs are laid side by side.
  EXPECT_EQ(first->GetTabButton()->Width, w1 + 14);
  EXPECT_EQ(second->GetTabButton()->GetBoundsRect().Left, w1 + 14);
  EXPECT_EQ(second->GetTabButton()->Width, w2 + 14);
  // The caption sits inside the tab's insets, 2 pixels higher when selected.
  EXPECT_EQ(first->GetCaptionControl()->GetPosition(), (TPoint{7, 2}));
  tabs->SetActivePage(first);
  EXPECT_EQ(first->GetCaptionControl()->GetPosition(), (TPoint{7, 0}));
}

}  // namespace
