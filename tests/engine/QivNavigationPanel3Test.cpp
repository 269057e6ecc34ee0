#include "engine/QivNavigationPanel3.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/kvScopeEnd.h"
#include "core/sxStringUtils.h"
#include "engine/NavBar2.h"
#include "engine/VideoNavBar.h"
#include "imaging/PictureBudget.h"
#include "imaging/kvColors.h"
#include "tests/core/IniTestUtils.h"
#include "tests/engine/EngineTestUtils.h"
#include "tests/engine/NavTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/Utf8Text.h"

namespace {

// 800 wide at scale 1 with the bar 20 high: play 2..12, backward 12..22,
// forward 22..32, the track from 36, exit button 10 x 10.
const std::string VideoBar = R"(
[Common]
VideoStyle=1
[Pixel positions]
BarSize=800,20
TrackHeight=4
BtnSize=10,10
DigitSize=6,10
VolumeControlLength=40
LeftSpace=2
ButtonsTrackSpace=4
[Trackbar]
flnm_Line=line.png
flnm_Polzun=knob.png
[Buttons]
flnm_Normal=strip.png
flnm_Hover=strip.png
flnm_Click=strip.png
)";

struct Shown {
  TRect Rect;
  int32_t Index;
  friend bool operator==(const Shown&, const Shown&) = default;
};

class NavPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SavedHook = CreateNavBarHook;
    InitNavBar2();
    InitVideoNavBar();
    Source = New<MemorySource>();
    Source->Files[u"nav\\bar.ini"] = ButtonBar;
    Source->Files[u"video.ini"] = VideoBar;
    Source->Pictures[u"nav\\cell.png"] = Solid(4, 4, 0xFF204060);
    Source->Pictures[u"nav\\button.png"] = Solid(20, 20, 0xFFC0C0C0);
    Source->Pictures[u"line.png"] = Solid(8, 4, 0xFF808080);
    Source->Pictures[u"knob.png"] = Solid(4, 8, 0xFFFFFFFF);
    Source->Pictures[u"strip.png"] = Solid(70, 10, 0xFF00FF00);
    Provider = Source->ServePictures();
    Panel = New<TNavPanel>();
    Panel->Accessor = New<TFileAccessor>(Source.get());
    Panel->ButtonNames->Add(u"Home");  // not offered: the bar says "home"
    Panel->ButtonNames->Add(u"exit");
    Panel->ButtonNames->Add(u"pause");  // not offered
    Panel->ButtonNames->Add(u"forward");
    Panel->ShowBackground = true;
    Panel->IsPlaying = [] { return true; };
    Panel->Seek = [this](double t) { Seeks.push_back(t); };
    Panel->SetVolume = [this](double v) { Volumes.push_back(v); };
    Panel->SetNavBarImage = [this](TImage* image, const TImageDrawParams&, const TRect& r, int32_t& index) {
      EXPECT_TRUE(image);
      if (index < 0) index = NextItem++;
      BarShown.push_back({r, index});
    };
    Panel->SetNavExitImage = [this](TImage* image, const TImageDrawParams&, const TRect& r, int32_t& index) {
      EXPECT_TRUE(image);
      if (index < 0) index = NextItem++;
      ExitShown.push_back({r, index});
    };
  }
  void TearDown() override {
    Panel = nullptr;
    DoneVideoNavBar();
    DoneNavBar2();
    CreateNavBarHook = SavedHook;
  }

  int32_t Down(int32_t x, int32_t y, int32_t button = 1) {
    TQivActionInfo action;
    Panel->MouseDown(button, 16, x, y, action);
    return action.Code;
  }
  int32_t Move(int32_t x, int32_t y) {
    TQivActionInfo action;
    Panel->MouseMove(0, x, y, action);
    return action.Code;
  }
  int32_t Up(int32_t x, int32_t y) {
    TQivActionInfo action;
    Panel->MouseUp(1, 0, x, y, action);
    return action.Code;
  }

  TCreateNavBarHook SavedHook = nullptr;
  TRef<MemorySource> Source;
  TRef<TCallbackHandle> Provider;
  TRef<TNavPanel> Panel;
  std::vector<Shown> BarShown, ExitShown;
  std::vector<double> Seeks, Volumes;
  int32_t NextItem = 0;
};

TEST(PlaceRectByPercent, PlacesTheAnchorOfTheBoxAtThePoint) {
  const TRect r{0, 0, 1920, 1080};
  EXPECT_EQ(PlaceRectByPercent({0, 100}, {0, 100}, r, 720, 108), (TRect{600, 972, 1320, 1080}));
  EXPECT_EQ(PlaceRectByPercent({-100, -100}, {-100, -100}, r, 10, 10), (TRect{0, 0, 10, 10}));
  EXPECT_EQ(PlaceRectByPercent({0, 0}, {0, 0}, TRect{10, 20, 20, 30}, 5, 5), (TRect{13, 23, 18, 28}));  // 2.5 to even
}

// Made aside, a button bar becomes the panel's at the first update after
// its worker made it, shown as one made at once; a reload meanwhile gives
// the first one up, and the panel's end waits for its worker.
TEST_F(NavPanelTest, ABarMadeAsideIsTakenAtAnUpdate) {
  Panel->LoadsAside = true;
  Panel->SetPlacement(10, {0, 100}, {0, 100}, TRect{0, 0, 1920, 1080});
  Panel->Load(u"nav\\bar.ini", 60000, 1, false, true);
  EXPECT_FALSE(Panel->Bar) << "not before an update takes it";
  Panel->Load(u"nav\\bar.ini", 60000, 1, false, true);
  EXPECT_TRUE(Panel->FinishLoad(true));
  ASSERT_TRUE(dynamic_cast<TNavBar*>(Panel->Bar.get()));
  EXPECT_EQ(Panel->Bar->Buttons, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(BarShown.size(), 1u) << "the given-up bar showed nothing";
  EXPECT_EQ(BarShown.back(), (Shown{TRect{600, 972, 1320, 1080}, 0}));
  EXPECT_FALSE(Panel->FinishLoad(true)) << "nothing left to take";
  EXPECT_EQ(Down(940, 1025), NavEventConsumed);
  EXPECT_EQ(Up(940, 1025), pcExit);

  Panel->Load(u"nav\\bar.ini", 60000, 1, false, true);
  Panel = nullptr;  // its worker is waited for
}

TEST_F(NavPanelTest, ButtonBarIsScaledPlacedAndMapsClicksToActions) {
  Panel->SetPlacement(10, {0, 100}, {0, 100}, TRect{0, 0, 1920, 1080});
  Panel->Load(u"nav\\bar.ini", 60000, 1, false, true);
  ASSERT_TRUE(dynamic_cast<TNavBar*>(Panel->Bar.get()));
  // "Home" and "pause" are skipped; exit and forward keep the project's order.
  EXPECT_EQ(Panel->Bar->Buttons, (std::vector<int32_t>{1, 2}));
  ASSERT_FALSE(BarShown.empty());
  EXPECT_EQ(BarShown.back(), (Shown{TRect{600, 972, 1320, 1080}, 0}));
  EXPECT_TRUE(ExitShown.empty());

  // The picture is shown 1.8 times its size: its first button, at
  // (180, 20) .. (200, 40), is at (924, 1008) .. (960, 1044) on screen.
  EXPECT_TRUE(Panel->HitTest(600, 972));
  EXPECT_FALSE(Panel->HitTest(1320, 1000));
  EXPECT_EQ(Move(700, 1000), NavEventConsumed);
  EXPECT_EQ(Down(940, 1025), NavEventConsumed);
  EXPECT_TRUE(Panel->Pressed);
  EXPECT_EQ(Up(940, 1025), pcExit);
  EXPECT_FALSE(Panel->Pressed);
  EXPECT_EQ(Down(970, 1025), NavEventConsumed);
  EXPECT_EQ(Up(970, 1025), pcNextSlide);
  // Only the left button clicks.
  EXPECT_EQ(Down(940, 1025, 2), pcNone);

  // Leaving the bar is routed once; then a press outside is no one's.
  EXPECT_EQ(Move(100, 100), pcNone);
  EXPECT_FALSE(Panel->Hovered);
  EXPECT_EQ(Down(100, 100), pcNone);
  EXPECT_FALSE(Panel->Pressed);

  // A press on the bar released outside it still reaches the bar and
  // clicks nothing.
  EXPECT_EQ(Down(940, 1025), NavEventConsumed);
  EXPECT_EQ(Up(100, 100), pcNone);
  EXPECT_FALSE(Panel->Pressed);
  EXPECT_FALSE(Panel->Hovered);

  // A reload (a window resize) keeps the overlay item.
  Panel->SetPlacement(10, {0, 100}, {0, 100}, TRect{0, 0, 960, 540});
  Panel->Load(u"nav\\bar.ini", 60000, 1, false, true);
  EXPECT_EQ(BarShown.back(), (Shown{TRect{300, 486, 660, 540}, 0}));
  EXPECT_EQ(NextItem, 1);

  // The overlay may still draw the last picture after the bar is gone.
  ASSERT_TRUE(Panel->BarImage);
  TRef<TImage> last = Panel->BarImage;
  Panel->Load(u"nav\none.ini", 60000, 1, false, true);
  EXPECT_FALSE(Panel->Bar);
  ASSERT_TRUE(last->GetBitmap());
  EXPECT_EQ(last->GetBitmap()->Width, 400);
}

TEST_F(NavPanelTest, VideoBarSitsAtTheBottomWithItsExitAtTheTopRight) {
  Panel->SetPlacement(2, {0, 0}, {0, 0}, TRect{0, 0, 800, 1000});
  // The description lies at the root of the show: its folder is empty.
  Panel->Load(u"video.ini", 3600000, 0.5, true, true);
  auto* bar = dynamic_cast<TVideoNavBar*>(Panel->Bar.get());
  ASSERT_TRUE(bar);
  EXPECT_FLOAT_EQ(bar->Scale, 1);  // 2 % of 1000 pixels is the bar's own 20
  EXPECT_TRUE(bar->LongTime);
  EXPECT_EQ(bar->Volume, 0.5);
  EXPECT_EQ(bar->Buttons, (std::vector<int32_t>{1}));
  ASSERT_FALSE(BarShown.empty());
  EXPECT_EQ(BarShown.back(), (Shown{TRect{0, 980, 800, 1000}, 0}));
  ASSERT_FALSE(ExitShown.empty());
  EXPECT_EQ(ExitShown.back(), (Shown{TRect{780, 0, 800, 20}, 1}));

  // The upper half talks to the exit picture only; the video-style bar
  // clicks on the press.
  EXPECT_EQ(Down(790, 10), pcExit);
  EXPECT_EQ(Up(790, 10), NavEventConsumed);
  EXPECT_EQ(Down(7, 990), pcPause);
  Up(7, 990);
  EXPECT_EQ(Down(17, 990), pcNextSlide);
  Up(17, 990);
  // The track seeks through the engine's callback.
  Down(400, 990);
  Up(400, 990);
  EXPECT_EQ(Seeks.size(), 1u);

  // Without exit permission there is no exit picture, and the place of the
  // one before takes no events.
  ExitShown.clear();
  Panel->Load(u"video.ini", 60000, 1, true, false);
  EXPECT_TRUE(ExitShown.empty());
  EXPECT_FALSE(Panel->Bar->OnIsExitVisible);
  EXPECT_EQ(Down(790, 10), pcNone);
}

TEST_F(NavPanelTest, MissingOrDamagedDescriptionsLeaveNoBar) {
  Panel->SetPlacement(10, {0, 100}, {0, 100}, TRect{0, 0, 1920, 1080});
  Panel->Load(u"nav\\none.ini", 60000, 1, false, true);
  EXPECT_FALSE(Panel->Bar);
  Panel->Update(1000);
  TQivActionInfo action{pcHelp, 0, u""};
  Panel->MouseDown(1, 16, 0, 0, action);
  EXPECT_EQ(action.Code, pcHelp);  // untouched
  EXPECT_FALSE(Panel->Hovered);
  EXPECT_TRUE(BarShown.empty());

  // A button bar whose grid names a missing cell fails clearly and keeps
  // no half-loaded bar; the next event finds none.
  Source->Files[u"nav\\broken.ini"] = "[Common]\nColsCount=2\nRowsCount=1\n[CellWithObjects]\nCell=1,1\n";
  EXPECT_NE(MessageOf([&] { Panel->Load(u"nav\\broken.ini", 60000, 1, false, true); }).find("Bounds"),
            std::string::npos);
  EXPECT_FALSE(Panel->Bar);
  EXPECT_EQ(Move(960, 1070), pcNone);

  // A video bar without a size stays inert and shows nothing.
  Source->Files[u"video.ini"] = "[Common]\nVideoStyle=1\n[Pixel positions]\nBarSize=oops\n";
  Panel->Load(u"video.ini", 60000, 1, true, true);
  ASSERT_TRUE(Panel->Bar);
  EXPECT_FALSE(Panel->Bar->Bitmap);
  EXPECT_TRUE(BarShown.empty());
  Panel->Update(1000);
  EXPECT_EQ(Down(400, 1070), pcNone);

  Panel->Accessor = nullptr;
  EXPECT_NE(MessageOf([&] { Panel->Load(u"video.ini", 0, 1, true, true); }).find("accessor"), std::string::npos);
}

// Made aside, a video-style bar is the panel's at the first update after
// its worker made its pictures, each at the level it is drawn at and
// charged to the decoded pictures' budget, its exit picture shown with it.
// Pictures that do not fit in what is left leave the panel without a bar,
// with one log line, and the show's updates and events go on.
TEST_F(NavPanelTest, AVideoBarIsMadeAsideWithinTheBudgetOrLeftOut) {
  // The track line, drawn about 700 x 4: a level of 1024 x 128 is as wide.
  TBytes png = EncodePng({.Width = 2048, .Height = 256, .Pixel = [](int, int) { return 0x808080u; }});
  const AnsiString bytes(png.begin(), png.end());
  std::string description = VideoBar;
  description.replace(description.find("line.png"), 8, "big.png");
  const int64_t whole = int64_t(2048) * 256 * 3;
  TPictureBudget& budget = DecodedPictures();
  const int64_t saved = budget.GetLimit();
  TAtScopeEnd restore([&] { budget.SetLimit(saved); });
  const struct {
    const char* Name;
    int64_t Room;  // of the budget, beyond what is in use
    bool Made;
  } cases[] = {{"room for it", 64 << 20, true}, {"no room for it", 64 << 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    BarShown.clear();
    ExitShown.clear();
    Source->Files[u"video.ini"] = description;
    TRef<TCallbackHandle> files = Source->AddCallback([&](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
      return name == u"big.png" ? LoadImageFromBytes(bytes, name) : nullptr;
    });
    TRef<TKeptLinesLog> log = New<TKeptLinesLog>();
    TRef<TLog> previous = TRef<TLog>::Share(GetLog());
    TAtScopeEnd putBack([&] { SetLog(previous); });
    SetLog(log);
    const int64_t start = budget.InUse();
    budget.SetLimit(start + c.Room);
    Panel->LoadsAside = true;
    Panel->SetPlacement(2, {0, 0}, {0, 0}, TRect{0, 0, 800, 1000});
    Panel->Load(u"video.ini", 60000, 1, true, true);
    EXPECT_FALSE(Panel->Bar) << "the panel does not wait for its pictures";
    EXPECT_TRUE(Panel->FinishLoad(true));
    auto* bar = dynamic_cast<TVideoNavBar*>(Panel->Bar.get());
    if (c.Made) {
      ASSERT_TRUE(bar);
      EXPECT_EQ(bar->Pictures[TVideoNavBar::bpLine].Level, 1);
      const int64_t held = budget.InUse() - start;
      EXPECT_GT(held, 0) << "charged while the bar draws from it";
      EXPECT_LT(held, whole) << "never decoded whole";
      ASSERT_FALSE(BarShown.empty());
      EXPECT_EQ(BarShown.back().Rect, (TRect{0, 980, 800, 1000}));
      ASSERT_FALSE(ExitShown.empty()) << "drawn once the panel's callbacks are set";
      EXPECT_EQ(ExitShown.back().Rect, (TRect{780, 0, 800, 20}));
      EXPECT_EQ(Down(7, 990), pcPause);
      Up(7, 990);
    } else {
      EXPECT_FALSE(bar);
      EXPECT_TRUE(BarShown.empty());
      EXPECT_EQ(budget.InUse(), start) << "nothing was made";
      Panel->Update(1000);
      EXPECT_EQ(Down(7, 990), pcNone);
    }
    EXPECT_EQ(log->Count("Navigation bar not loaded: The navigation bar's pictures take"), c.Made ? 0 : 1);
    Panel = nullptr;
    files = nullptr;
    EXPECT_EQ(budget.InUse(), start) << "given back with the panel";
  }
}

}  // namespace
