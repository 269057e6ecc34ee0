#include "engine/VideoNavBar.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/sxStringUtils.h"
#include "imaging/PictureBudget.h"
#include "imaging/kvColors.h"
#include "tests/core/IniTestUtils.h"
#include "tests/engine/NavTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/Utf8Text.h"

namespace {

// At scale 1 with two buttons: play 2..12, buttons 12..32, track 36..270,
// digits up to 342, sound button 345..355, volume track 358..398. The
// knob is 4 x 8, buttons 10 x 10, the bar 20 high.
const std::string VideoBarDescription = R"(
[Common]
VideoStyle=1
DefaultScale=7.5
BgLeft=1
BgRight=1
[Pixel positions]
BarSize=400, 20
TrackHeight=4
BtnSize=10,10
DigitSize=6,10
VolumeControlLength=40
LeftSpace=2
ButtonsTrackSpace=4
TrackDigitsSpace=2
DigitsSoundBtnSpace=3
SoundBtnTrackSpace=3
RightSpace=2
[Trackbar]
flnm_Line=line.png
flnm_Polzun=knob.png
[Buttons]
flnm_Normal=normal.png
flnm_Hover=hover.png
flnm_Click=click.png
)";

constexpr TARGB Back = 0xFF101010, Line = 0xFF808080, KnobColor = 0xFFFF00FF;

// Picture k of strip s (0 normal, 1 hover, 2 click).
constexpr TARGB StripColor(int32_t s, int32_t k) {
  return 0xFF000000u | uint32_t((s + 1) * 0x40) << 16 | uint32_t((k + 1) * 0x20) << 8;
}

TRef<TSysBitmap> Strip(int32_t s) {
  TRef<TSysBitmap> b = Solid(70, 10, 0);
  for (int32_t k = 0; k < 7; ++k) FillSysBitmapRect(b.get(), TRect{k * 10, 0, k * 10 + 10, 10}, StripColor(s, k));
  return b;
}

class VideoNavBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files[u"show/back.png"] = Solid(8, 20, Back);
    Files[u"show/line.png"] = Solid(8, 4, Line);
    Files[u"show/knob.png"] = Solid(4, 8, KnobColor);
    Files[u"show/normal.png"] = Strip(0);
    Files[u"show/hover.png"] = Strip(1);
    Files[u"show/click.png"] = Strip(2);
    Bar = New<TVideoNavBar>();
    Bar->OnLoadPicture = [this](TCustomNavBar*, const UnicodeString& path) -> TRef<TImage> {
      auto found = Files.find(path);
      if (found != Files.end()) return ImageFromBitmap(found->second.get(), true, path);
      auto picture = Pictures.find(path);
      return picture == Pictures.end() ? nullptr : picture->second;
    };
    Bar->OnButtonClick = [this](TCustomNavBar*, int32_t index) { Clicks.push_back(index); };
    Bar->OnSeek = [this](double t) { Seeks.push_back(t); };
    Bar->OnSetVolume = [this](double v) { Volumes.push_back(v); };
    Bar->OnGetDuration = [this] { return Duration; };
    Bar->OnIsPlaying = [this](TCustomNavBar*) { return Playing; };
    Bar->OnBitmapChanged = [this](TCustomNavBar*, const TRect&) { ++Changes; };
  }

  // The description with the background picture, sized and with backward
  // and forward shown.
  void Show(const std::string& extra = "[Common]\nflnm_back=back.png\n", int32_t length = 400) {
    Bar->LoadDescription(LoadIni(VideoBarDescription + extra), u"show/");
    Bar->SetBarSize(length);
    Bar->SetScale(1);
    Bar->SetButtons(std::vector<int32_t>{0, 1});
  }
  TARGB Pixel(int32_t x, int32_t y) { return FColorAToARGB(Bar->Bitmap->Rows32(y)[x]); }
  // The pixels of the digits' box.
  std::vector<TARGB> Digits() {
    std::vector<TARGB> pixels;
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 270; x < 342; ++x) pixels.push_back(Pixel(x, y));
    return pixels;
  }
  void Press(int32_t x, int32_t y) { Bar->HandleMouse(1, 16, x, y, 1); }
  void Move(int32_t x, int32_t y) { Bar->HandleMouse(1, 0, x, y, 0); }
  void Release(int32_t x, int32_t y) { Bar->HandleMouse(1, 0, x, y, 2); }

  std::map<UnicodeString, TRef<TSysBitmap>> Files;
  // Pictures as their files load them (levels made from the file).
  std::map<UnicodeString, TRef<TImage>> Pictures;
  std::vector<int32_t> Clicks;
  std::vector<double> Seeks;
  std::vector<double> Volumes;
  double Duration = 60000;
  bool Playing = true;
  int32_t Changes = 0;
  TRef<TVideoNavBar> Bar;
};

TEST_F(VideoNavBarTest, LaysOutAndDrawsEveryPart) {
  Show();
  EXPECT_FLOAT_EQ(Bar->DefaultScale, 7.5f);
  EXPECT_EQ(Bar->ActionNames->GetCount(), 2);
  EXPECT_EQ(Bar->ActionNames->GetString(1), u"forward");
  TVideoNavBar::TLayout l = Bar->Layout();
  EXPECT_EQ((std::vector<int32_t>{l.TrackLeft, l.TrackRight, l.DigitsRight, l.SoundLeft, l.VolumeLeft, l.VolumeRight}),
            (std::vector<int32_t>{36, 270, 342, 345, 358, 398}));
  ASSERT_TRUE(Bar->Bitmap);
  EXPECT_EQ(Bar->Bitmap->Width, 400);
  EXPECT_EQ(Bar->Bitmap->Height, 20);
  EXPECT_FALSE(Bar->ExitBitmap);

  struct Case {
    int32_t X, Y;
    TARGB Color;
  };
  const Case cases[] = {
      {7, 10, StripColor(0, 1)},    // play while playing
      {7, 4, Back},                 // above the button band
      {17, 10, StripColor(0, 4)},   // backward
      {27, 10, StripColor(0, 5)},   // forward
      {38, 7, KnobColor},           // the knob at the start of the track
      {150, 10, Line},              // the track
      {150, 7, Back},               // above the track
      {350, 10, StripColor(0, 2)},  // sound, not muted
      {380, 10, Line},              // the volume track
      {360, 7, KnobColor},          // volume knob at the left before a volume is known
      {399, 10, Back},
  };
  for (const Case& c : cases) EXPECT_EQ(Pixel(c.X, c.Y), c.Color) << c.X << "," << c.Y;

  // The time is drawn in white between the track and the sound button.
  std::vector<TARGB> digits = Digits();
  EXPECT_NE(std::find_if(digits.begin(), digits.end(), [](TARGB c) { return (c & 0xFFFFFF) > 0xC0C0C0; }),
            digits.end());
}

// A bar designed sixteen times larger than it is shown, whose pictures are
// larger still, makes each picture from its file at the level it is drawn
// at (the smallest still larger than its place in the bar) and draws as
// the bar of the small design does; the levels are charged to the decoded
// pictures' budget, none of the pictures is decoded whole, and the charge
// goes with the bar. Pictures that do not fit in what is left of the budget
// leave the bar unmade, with nothing charged.
TEST_F(VideoNavBarTest, PicturesAreMadeAtTheLevelTheyAreDrawnAt) {
  const std::string large = R"(
[Common]
VideoStyle=1
BgLeft=16
BgRight=16
flnm_back=back.png
[Pixel positions]
BarSize=400, 320
TrackHeight=64
BtnSize=160,160
DigitSize=96,160
VolumeControlLength=640
LeftSpace=2
ButtonsTrackSpace=4
TrackDigitsSpace=2
DigitsSoundBtnSpace=3
SoundBtnTrackSpace=3
RightSpace=2
[Trackbar]
flnm_Line=line.png
flnm_Polzun=knob.png
[Buttons]
flnm_Normal=normal.png
flnm_Hover=hover.png
flnm_Click=click.png
)";
  auto png = [](int width, int height, std::function<uint32_t(int x, int y)> pixel) {
    TBytes bytes = EncodePng({.Width = width, .Height = height, .Pixel = std::move(pixel)});
    return AnsiString(bytes.begin(), bytes.end());
  };
  auto strip = [&](int32_t s) {
    return png(7 * 160, 160, [s](int x, int) { return StripColor(s, x / 160) & 0xFFFFFF; });
  };
  const std::pair<const char16_t*, AnsiString> files[] = {
      {u"show/back.png", png(2048, 2048, [](int, int) { return Back & 0xFFFFFF; })},
      {u"show/line.png", png(1024, 256, [](int, int) { return Line & 0xFFFFFF; })},
      {u"show/knob.png", png(64, 128, [](int, int) { return KnobColor & 0xFFFFFF; })},
      {u"show/normal.png", strip(0)},
      {u"show/hover.png", strip(1)},
      {u"show/click.png", strip(2)}};
  Files.clear();
  // Opened from their headers while the whole budget is left.
  auto open = [&] {
    for (const auto& [name, bytes] : files) Pictures[name] = LoadImageFromBytes(bytes, name);
  };
  auto load = [&] {
    Bar->LoadDescription(LoadIni(large), u"show/");
    Bar->SetBarSize(400);
    Bar->SetPixelHeight(20);
    Bar->SetButtons(std::vector<int32_t>{0, 1});
  };
  TPictureBudget& budget = DecodedPictures();
  const int64_t start = budget.InUse();
  open();
  load();
  EXPECT_FLOAT_EQ(Bar->Scale, 1.0f / 16);
  // The background fills 400 x 20 (a quarter of 2048 is still wider), the
  // track line 234 x 4, the knob 4 x 8 and the button cells 10 x 10: each
  // from the smallest level still larger (the knob's and the cells' at an
  // eighth, since a sixteenth is exactly as large).
  std::vector<int32_t> levels;
  for (const TVideoNavBar::TBarPicture& p : Bar->Pictures) levels.push_back(p.Level);
  EXPECT_EQ(levels, (std::vector<int32_t>{2, 2, 3, 3, 3, 3}));
  ASSERT_TRUE(Bar->Bitmap);
  EXPECT_EQ(Bar->Bitmap->Width, 400);
  EXPECT_EQ(Bar->Bitmap->Height, 20);
  struct Case {
    int32_t X, Y;
    TARGB Color;
  };
  const Case cases[] = {
      {7, 10, StripColor(0, 1)},  {7, 4, Back},       {17, 10, StripColor(0, 4)}, {27, 10, StripColor(0, 5)},
      {38, 7, KnobColor},         {150, 10, Line},    {150, 7, Back},             {350, 10, StripColor(0, 2)},
      {380, 10, Line},            {360, 7, KnobColor}, {399, 10, Back},
  };
  for (const Case& c : cases) EXPECT_EQ(Pixel(c.X, c.Y), c.Color) << c.X << "," << c.Y;
  const int64_t held = budget.InUse() - start;
  EXPECT_GT(held, 0) << "the levels are charged";
  EXPECT_LT(held, int64_t(2048) * 2048 * 3) << "less than the background whole";
  Bar = nullptr;
  Pictures.clear();
  EXPECT_EQ(budget.InUse(), start) << "given back with the bar";

  SetUp();
  Files.clear();
  open();
  const int64_t opened = budget.InUse();
  const int64_t saved = budget.GetLimit();
  budget.SetLimit(opened + 100 * 1024);
  const std::string message = MessageOf(load);
  budget.SetLimit(saved);
  EXPECT_EQ(message.rfind("The navigation bar's pictures take", 0), 0u) << message;
  EXPECT_FALSE(Bar->Bitmap);
  EXPECT_EQ(budget.InUse(), opened) << "nothing was made";
  Bar = nullptr;
  Pictures.clear();
}

TEST_F(VideoNavBarTest, TimeDigitsWrapAndSwitchToHours) {
  Show();
  Bar->Update(10000);
  std::vector<TARGB> ten = Digits();
  Bar->Update(11000);
  EXPECT_NE(Digits(), ten);
  // Past the end the position counts from the start again.
  Bar->Update(70000);
  EXPECT_EQ(Bar->ShownSeconds(), 10);
  EXPECT_EQ(Digits(), ten);
  EXPECT_EQ(Bar->KnobX(), 36 + 10000 * 230 / 60000 + 2);

  // A new second redraws; a time within the same second and knob pixel not.
  int32_t changes = Changes;
  Bar->Update(70001);
  EXPECT_EQ(Changes, changes);

  struct Case {
    double Duration;
    int32_t TrackRight;
  };
  for (Case c : {Case{3599000, 270}, Case{3600000, 234}}) {
    Duration = c.Duration;
    Show();
    EXPECT_EQ(Bar->LongTime, c.TrackRight == 234) << c.Duration;
    EXPECT_EQ(Bar->Layout().TrackRight, c.TrackRight) << c.Duration;
  }
}

TEST_F(VideoNavBarTest, DraggingTheKnobPausesSeeksAndResumes) {
  Show();
  Bar->Update(0);
  // Grab the knob one pixel right of its centre (38): it keeps the offset.
  Press(39, 10);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{-1}));
  EXPECT_TRUE(Bar->DraggingPosition);
  Playing = false;
  Move(100, 10);
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(Seeks[0], (99.0 - 38) / 230 * 60000);
  EXPECT_EQ(Bar->KnobX(), 99);
  EXPECT_EQ(Pixel(99, 7), KnobColor);
  EXPECT_EQ(Pixel(38, 7), Back);
  // The frame clock does not move a dragged knob.
  Bar->Update(0);
  EXPECT_EQ(Bar->KnobX(), 99);
  // Past the end of the track the knob stops there.
  Move(300, 10);
  EXPECT_EQ(Seeks.size(), 1u);
  Release(500, 10);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{-1, -1}));
  EXPECT_FALSE(Bar->DraggingPosition);
  EXPECT_FALSE(Bar->Paused);

  // Pressing the track away from the knob jumps the knob centre there.
  Clicks.clear();
  Seeks.clear();
  Playing = false;
  Bar->Update(Bar->Position);
  Press(200, 10);
  EXPECT_TRUE(Clicks.empty());  // a paused show stays paused
  Release(200, 10);
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(Seeks[0], (200.0 - 38) / 230 * 60000);
  EXPECT_TRUE(Clicks.empty());

  // A release on the track without a drag still seeks to the pointer.
  Seeks.clear();
  Press(300, 10);  // on the digits: nothing
  Release(100, 10);
  ASSERT_EQ(Seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(Seeks[0], (100.0 - 38) / 230 * 60000);
}

TEST_F(VideoNavBarTest, VolumeKnobAndMute) {
  Show();
  Bar->SetVolume(0.5);
  EXPECT_EQ(Bar->VolumeKnobX(), 376 + 2);  // 18 of 36 pixels of travel
  EXPECT_EQ(Pixel(377, 7), KnobColor);
  EXPECT_EQ(Pixel(360, 7), Back);

  // Muting twice gives back the volume before.
  Press(350, 10);
  EXPECT_EQ(Pixel(350, 10), StripColor(2, 3));
  Release(350, 10);
  EXPECT_EQ(Pixel(350, 10), StripColor(0, 3));
  EXPECT_EQ(Pixel(360, 7), KnobColor);
  Press(350, 10);
  Release(350, 10);
  EXPECT_EQ(Volumes, (std::vector<double>{0, 0.5}));
  EXPECT_EQ(Pixel(350, 10), StripColor(0, 2));

  // Dragging the volume knob to the end of its track and past it.
  Volumes.clear();
  Press(378, 10);
  Bar->SetVolume(0.2);  // ignored while dragged
  Move(390, 10);
  Move(500, 10);  // off the track: ignored
  Release(500, 10);
  ASSERT_EQ(Volumes.size(), 1u);
  EXPECT_FLOAT_EQ(float(Volumes[0]), (390.0f - 360) / 36);
  EXPECT_FALSE(Bar->DraggingVolume);
}

TEST_F(VideoNavBarTest, PointerStatesAndButtons) {
  Show();
  Move(7, 10);
  EXPECT_EQ(Pixel(7, 10), StripColor(1, 1));
  Move(27, 10);
  EXPECT_EQ(Pixel(7, 10), StripColor(0, 1));
  EXPECT_EQ(Pixel(27, 10), StripColor(1, 5));
  Press(27, 10);
  EXPECT_EQ(Pixel(27, 10), StripColor(2, 5));
  // A pressed control holds its look until the release.
  Move(7, 10);
  EXPECT_EQ(Pixel(27, 10), StripColor(2, 5));
  Release(7, 10);
  EXPECT_EQ(Pixel(27, 10), StripColor(0, 5));
  // The play button toggles its picture at once.
  Press(7, 10);
  EXPECT_TRUE(Bar->Paused);
  EXPECT_EQ(Pixel(7, 10), StripColor(2, 0));
  EXPECT_EQ(Clicks, (std::vector<int32_t>{1, -1}));

  // The show's own pause reaches the play picture on the next frame.
  Release(7, 10);
  Playing = true;
  Bar->Update(Bar->Position);
  EXPECT_EQ(Pixel(7, 10), StripColor(0, 1));
  Playing = false;
  Bar->Update(Bar->Position);
  EXPECT_EQ(Pixel(7, 10), StripColor(0, 0));
}

TEST_F(VideoNavBarTest, ExitPictureTakesThePointerWhenShown) {
  bool exitShown = false;
  Bar->OnIsExitVisible = [&] { return exitShown; };
  std::vector<TRect> exitChanges;
  Bar->OnExitBitmapChanged = [&](TCustomNavBar*, const TRect& r) { exitChanges.push_back(r); };
  Show();
  ASSERT_TRUE(Bar->ExitBitmap);
  EXPECT_EQ(exitChanges, (std::vector<TRect>{TRect{0, 0, 20, 20}}));
  EXPECT_EQ(FColorAToARGB(Bar->ExitBitmap->Rows32(10)[10]), StripColor(0, 6));
  EXPECT_EQ(AlphaOf(FColorAToARGB(Bar->ExitBitmap->Rows32(2)[2])), 0);

  exitShown = true;
  Move(10, 10);
  EXPECT_EQ(FColorAToARGB(Bar->ExitBitmap->Rows32(10)[10]), StripColor(1, 6));
  EXPECT_EQ(Pixel(7, 10), StripColor(0, 1));  // the play button under the same point is not touched
  Press(10, 10);
  Release(10, 10);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{-2}));
  EXPECT_FALSE(Bar->Paused);
  Press(1, 1);  // outside the exit button
  EXPECT_EQ(Clicks, (std::vector<int32_t>{-2}));
}

TEST_F(VideoNavBarTest, SizingShrinksTheScaleOrLeavesTheBarInert) {
  // Too narrow for the knob: nothing is drawn and the pointer does nothing.
  Show("", 110);
  EXPECT_TRUE(Bar->TooSmall);
  EXPECT_FALSE(Bar->Bitmap);
  Press(7, 10);
  Bar->Update(1000);
  Bar->SetVolume(1);
  EXPECT_TRUE(Clicks.empty());
  EXPECT_EQ(Changes, 0);

  // Halved until the knob has 100 pixels of travel.
  Show("", 200);
  EXPECT_FALSE(Bar->TooSmall);
  EXPECT_FLOAT_EQ(Bar->Scale, 0.5f);
  EXPECT_GE(Bar->Layout().TrackRight - Bar->Layout().TrackLeft - Bar->Layout().KW, 100);

  // The spaces do not scale: when no scale gives 100 pixels the bar keeps
  // the one asked for instead of halving for ever.
  Bar->SetBarSize(110);
  Bar->SetScale(0.1f);
  EXPECT_FALSE(Bar->TooSmall);
  EXPECT_FLOAT_EQ(Bar->Scale, 0.1f);

  // A pixel height scales from the bar's own height.
  Bar->SetBarSize(400);
  Bar->SetPixelHeight(10);
  EXPECT_FLOAT_EQ(Bar->Scale, 0.5f);
  // Buttons take their room from the track when they come.
  std::string wide = VideoBarDescription;
  wide.replace(wide.find("BtnSize=10,10"), 13, "BtnSize=200,10");
  Bar->LoadDescription(LoadIni(wide), u"show/");
  Bar->SetBarSize(800);
  Bar->SetScale(1);
  EXPECT_FLOAT_EQ(Bar->Scale, 1);
  EXPECT_FALSE(Bar->TooSmall);
  Bar->SetButtons(std::vector<int32_t>{0, 1});
  EXPECT_TRUE(Bar->TooSmall);
  EXPECT_FALSE(Bar->Bitmap);
}

TEST_F(VideoNavBarTest, DamagedDescriptionsFailClearlyOrStayInert) {
  // A bar size without two values is no size: the bar stays inert.
  Bar->LoadDescription(LoadIni("[Pixel positions]\nBarSize=400,20,5\n"), u"show/");
  Bar->SetBarSize(400);
  Bar->SetPixelHeight(20);
  EXPECT_TRUE(Bar->TooSmall);
  Bar->SetButtons(std::vector<int32_t>{0});
  EXPECT_FALSE(Bar->Bitmap);

  // Missing pictures draw nothing, ids the bar does not offer are dropped.
  Bar->LoadDescription(LoadIni(VideoBarDescription + "[Buttons]\nflnm_Normal=none.png\n"), u"");
  Bar->SetBarSize(400);
  Bar->SetScale(1);
  Bar->SetButtons(std::vector<int32_t>{1, 7, -1});
  EXPECT_EQ(Bar->Buttons, (std::vector<int32_t>{1}));
  ASSERT_TRUE(Bar->Bitmap);
  EXPECT_EQ(AlphaOf(Pixel(7, 10)), 0);
  Press(17, 10);
  EXPECT_EQ(Clicks, (std::vector<int32_t>{0}));

  EXPECT_NE(MessageOf([&] { Bar->LoadDescription(LoadIni(VideoBarDescription), u"show"); }).find("slash"), std::string::npos);
  EXPECT_NE(MessageOf([&] {
              Bar->LoadDescription(LoadIni(VideoBarDescription + "[Pixel positions]\nBarSize=400,99999999\n"), u"show/");
              Bar->SetBarSize(400);
              Bar->SetScale(1);
            }).find("too large"),
            std::string::npos);
  Bar->OnLoadPicture = nullptr;
  EXPECT_NE(MessageOf([&] { Bar->LoadDescription(LoadIni(VideoBarDescription), u"show/"); }).find("OnLoadPicture"),
            std::string::npos);
}

TEST(VideoNavBarHook, TakesTheNameVideoAndPassesOthersOn) {
  TCreateNavBarHook saved = CreateNavBarHook;
  static int passed;
  passed = 0;
  CreateNavBarHook = [](const UnicodeString&) -> TRef<TCustomNavBar> {
    ++passed;
    return nullptr;
  };
  InitVideoNavBar();
  EXPECT_TRUE(dynamic_cast<TVideoNavBar*>(CreateNavBarHook(u"video").get()));
  EXPECT_EQ(passed, 0);
  EXPECT_FALSE(CreateNavBarHook(u""));
  EXPECT_EQ(passed, 1);
  DoneVideoNavBar();
  CreateNavBarHook(u"video");
  EXPECT_EQ(passed, 2);
  CreateNavBarHook = saved;
}

}  // namespace
