/*
 * Tests of the overlay drawn above the slides: where its logo goes and at which picture level,
 * when it has a navigation panel, in what order and in which coordinate space it draws, how its
 * pictures are uploaded, how pointer events reach the bar and dialogs, how the hidden bar fades,
 * and how the dialog stack opens and closes. The fixture serves a button bar and solid pictures
 * from memory, and Make builds a project from its options plus ShowText before building the
 * overlay on it. Make also takes the bar that the panel's worker made, so the bar is placed by the
 * time Make returns. TRecordingCanvas turns each draw call into one text line, so a whole frame
 * can be compared as a list. The composer fixture adds a recording 3D back-end for the texture
 * test.
 */
#include "engine/QivThirdSlide3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/sxStringUtils.h"
#include "engine/NavBar2.h"
#include "engine/kvRootItem.h"
#include "render3d/Dev3DTexStore.h"
#include "tests/engine/NavTestUtils.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/RecordingComposer.h"
#include "tests/support/Utf8Text.h"

namespace {

// One slide, a help dialog that pauses, "Info" that does not, "About"
// that pauses and "Pane" with a 320 x 180 box in its middle.
const std::string ShowText = R"([Times]
opt_slidescount=1
opt_synchpos1=5000
[Slide1]
object Container:Root
GUID=root
end
[dialog_1_]
help=1
object Container:Root
GUID=root
end
[dialog_2_]
DialogPause=0
object Container:Root
GUID=root
end
[dialog_About]
object Container:Root
GUID=root
end
[dialog_Pane]
object Container:Root
GUID=root
object o:Box
GUID=pane
Size=320,180
W=320
H=180
FitMode=None
end
end
)";

// Logo at the bottom right, a button bar (forward, then exit) at the
// bottom centre of the design.
const std::string Options = R"(opt_logo=1
opt_logo_fn=logo.png
opt_logo_pos=7
opt_fcp=1
opt_nav_inifile=nav\bar.ini
opt_cp=bottom
opt_nav_wndbottom=0
opt_newnavbuttons_count=2
opt_newnavbutton1=forward
opt_newnavbutton2=exit
opt_customdialogscount=2
custom_dialog2=Info
)";

// Records what the overlay draws, one line per call.
class TRecordingCanvas : public TOverlayCanvas {
 public:
  // The window is 1280 x 720 and its view and logical size match it, so one logical unit is one
  // pixel.
  TRecordingCanvas() {
    View.PixelRect = TRect{0, 0, 1280, 720};
    View.ViewRect = TFloatRect{0, 0, 1280, 720};
    View.LogicalSize = TFloatPoint{1280, 720};
  }
  void GetViewParams(TDrawParams& params) override { params = View; }
  // Each switch of coordinate space is recorded as a "space" line, so the lines show which space
  // each later picture is drawn in.
  void SetViewParams(const TDrawParams& params) override { Calls.push_back("space " + Place(params)); }
  void DrawItemAt(TDrawItem* item, const TDrawParams& params) override {
    auto* dialog = dynamic_cast<TQivDialog*>(item);
    Calls.push_back("dialog " + (dialog ? UnicodeToStdUtf8(dialog->Name) : "?") + " " + Place(params));
  }
  void DrawImage(TImage* image, const T3DPoint& origin, TFloatPoint, const T3DPoint& u, const T3DPoint& v,
                 const TImageDrawParams& params) override {
    // Axis length times picture size gives the drawn size in view units; e.g. "image logo.png
    // 1776,972 144x108 100" is a 144 x 108 logo drawn at full opacity.
    Calls.push_back("image " + UnicodeToStdUtf8(image->Info.Name) + " " + N(origin.X) + "," + N(origin.Y) + " " +
                    N(u.X * float(image->Info.Size.X)) + "x" + N(v.Y * float(image->Info.Size.Y)) + " " +
                    N(params.Opacity));
  }
  // Only the red channel is written: the root's back colour 7,7,7 is recorded as "fill 7".
  void FillOutsideView(TFColor c) override { Calls.push_back("fill " + std::to_string(c.R)); }
  // No grading table is given, so the overlay draws with none.
  TCustomColoringTexture* GradeTable(TColorGradeWrapper*, TSysBitmap*) override { return nullptr; }

  static std::string N(double v) { return TRecordingComposer::Number(v); }
  static std::string Place(const TDrawParams& p) { return TRecordingComposer::Place(p); }

  TDrawParams View;
  std::vector<std::string> Calls;
};

class QivThirdSlide3Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before InitNavBar2 runs, so TearDown can put back the hook exactly as the test found
    // it.
    SavedHook = CreateNavBarHook;
    InitNavBar2();
    Source = New<MemorySource>();
    Source->Files[u"nav\\bar.ini"] = ButtonBar;
    Source->Pictures[u"nav\\cell.png"] = Solid(4, 4, 0xFF204060);
    Source->Pictures[u"nav\\button.png"] = Solid(20, 20, 0xFFC0C0C0);
    Provider = Source->ServePictures();
    Accessor = New<TFileAccessor>(Source.get());
    Root = New<TRootItem>(true);
    // The letterbox fill drawn by the overlay takes this colour.
    Root->BackColor = TFColor{7, 7, 7};
  }
  void TearDown() override {
    // The overlay, and with it its panel and bar, goes first, while the bar code set up by
    // InitNavBar2 is still in place.
    Overlay = nullptr;
    DoneNavBar2();
    CreateNavBarHook = SavedHook;
  }

  void Make(const std::string& main, bool noNavPanel = false, bool noNavigation = false) {
    // Each call builds a new project, source, producer and overlay, so one test may call Make
    // several times with other options.
    Project = LoadIni("[Main]\r\n" + main + "\r\n" + ShowText);
    ASSERT_TRUE(Project);
    SlideSource = New<TQivSource>(Accessor.get(), Project.get());
    Producer = New<TSlideProducer>(SlideSource.get(), false, TQivSlideHost::TEffectResourceCallback(), nullptr);
    Producer->CurrentTiming = New<TRefObject>();
    // The producer lays dialogs out in a 1920 x 1080 design, while the overlay is given a 1280 x
    // 720 window.
    Producer->SetViewSize({1920, 1080}, 100, 100, false);
    TOverlayCallbacks callbacks;
    callbacks.IsPlaying = [] { return true; };
    Overlay = New<TThirdSlide>(Accessor.get(), Project.get(), 60000.0, 1.0, TPoint{1280, 720}, callbacks, noNavPanel,
                               noNavigation, Root.get(), nullptr);
    // Without this the bar made aside would not yet be the panel's, and NavBarItem and NavBarRect
    // would not be set.
    FinishBar();
  }
  // The bar made on the panel's worker becomes the panel's.
  void FinishBar() {
    // Does nothing when there is no overlay or when its options gave it no panel.
    if (Overlay && Overlay->NavPanel) Overlay->NavPanel->FinishLoad(true);
  }
  TRef<TQivDialog> Dialog(const char16_t* name) {
    TRef<TQivDialog> dialog = Producer->CreateDialog(name);
    EXPECT_TRUE(dialog) << UnicodeToStdUtf8(name);
    return dialog;
  }
  std::vector<std::string> Draw() {
    TRecordingCanvas canvas;
    // A fresh canvas per call, so the returned lines are those of this one frame.
    Overlay->DrawWith(&canvas);
    return canvas.Calls;
  }
  bool Mouse(int32_t kind, int32_t x, int32_t y, TQivActionInfo& action) {
    TQivObject* hit = nullptr;
    // In these tests kind 0 moves the pointer, 1 presses and 2 releases; kind 4 is rejected with
    // an error.
    return Overlay->HandleMouse(TSlideMouse{0, x, y, 1, kind}, action, hit);
  }
  // Runs the frame step until done() holds (5 s at most).
  bool UpdateUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      Overlay->Update(0);
      if (done()) return true;
      // Drawing between updates matters: a dialog's fade does not start before its first draw.
      Draw();
      // The short sleep lets real time pass for the time-based fades; after 5 s the loop gives up
      // and returns false, so a fade that never finishes fails the test instead of hanging it.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Valid only once a bar item exists; NavBarItem indexes Items.
  float BarOpacity() { return Overlay->Items[size_t(Overlay->NavBarItem)].Params.Opacity; }

  TCreateNavBarHook SavedHook = nullptr;
  TRef<MemorySource> Source;
  TRef<TCallbackHandle> Provider;
  TRef<TFileAccessor> Accessor;
  TRef<TRootItem> Root;
  TRef<TIniFile> Project;
  TRef<TQivSource> SlideSource;
  TRef<TSlideProducer> Producer;
  TRef<TThirdSlide> Overlay;
};

// The overlay beside a frame composer of the recording back-end.
class QivThirdSlide3Composer : public QivThirdSlide3Test {
 protected:
  void SetUp() override {
    QivThirdSlide3Test::SetUp();
    // The recording back-end must be installed before the device, screen and drawer are made on
    // it.
    InstallRecordingBackEnd();
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(TRect{0, 0, 640, 480}, TPoint{0, 0}, 0);
    Screen = New<T3DScreen>();
    Screen->AssignDevice(Device.get());
    Drawer = New<T3DDrawer>(Screen.get());
  }
  void TearDown() override {
    // Torn down in reverse order of making: the overlay's textures go before the drawer, screen
    // and device, and the 3D engine is released before the base fixture's end.
    Overlay = nullptr;
    Drawer.reset();
    Screen.reset();
    Device.reset();
    Release3DEngine();
    QivThirdSlide3Test::TearDown();
  }

  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<T3DDrawer> Drawer;
};

TEST(QivThirdSlide3Placement, PositionOptionsGiveCodesAndPercentages) {
  // Options outside the table, such as 9 and -1, fall back to code 8, as 4 does.
  const struct { int32_t Option, Code; } logo[] = {{0, 7}, {4, 8}, {7, 4}, {8, 6}, {9, 8}, {-1, 8}};
  for (const auto& c : logo) EXPECT_EQ(LogoPositionCode(c.Option), c.Code) << c.Option;
  EXPECT_EQ(NavPositionCode(u"right-bottom"), 4);
  // Names are matched without regard to case, and an empty name gives code 8.
  EXPECT_EQ(NavPositionCode(u"LEFT"), 7);
  EXPECT_EQ(NavPositionCode(u"Middle"), 8);
  EXPECT_EQ(NavPositionCode(u""), 8);
  TFloatPoint point, anchor;
  // Code 2 with a margin of 10 puts the point 10 % in from the right and top edges, (90, -90), and
  // anchors the box by its corner, (100, -100).
  PlacementPercents(2, 10, point, anchor);
  EXPECT_EQ(point, (TFloatPoint{90, -90}));
  EXPECT_EQ(anchor, (TFloatPoint{100, -100}));
  PlacementPercents(12, 10, point, anchor);
  EXPECT_EQ(point, (TFloatPoint{0, 0}));
}

TEST_F(QivThirdSlide3Test, LogoIsDrawnFromALevelHalvedWhileTwiceTooLargeAndPlacedByItsPosition) {
  Source->Pictures[u"logo.png"] = Solid(4000, 3000, 0xFF102030);
  Make(Options);
  ASSERT_EQ(Overlay->LogoItem, 0);
  EXPECT_EQ(Overlay->LogoImage->Info.Size, (TPoint{4000, 3000})) << "the picture itself, not a copy";
  EXPECT_EQ(Overlay->LogoLut, nullptr) << "an sRGB picture on the default display needs no table";
  const TBmpData& item = Overlay->Items[0];
  // 4000 x 3000 halved four times is 250 x 187.5, rounded to 188; one more halving, 125 x 94,
  // would fall below the 144 x 108 the logo is drawn at.
  EXPECT_EQ(item.Params.Level, 4) << "4000 x 3000 halved to 250 x 188, the least above 144 x 108";
  // Bottom right of the design: 1920 - 144 = 1776 and 1080 - 108 = 972.
  EXPECT_EQ(item.Origin, (TFloatPoint{1776, 972}));
  EXPECT_FLOAT_EQ(item.AxisX.X * 4000, 144);
  EXPECT_FLOAT_EQ(item.AxisY.Y * 3000, 108);
  // A level exactly as large as the logo is drawn is passed over for the
  // one above it, as on every road (MipLevelForSize).
  Source->Pictures[u"exact.png"] = Solid(2304, 1728, 0xFF102030);
  std::string exact = Options;
  // 2304 x 1728 halved four times is exactly 144 x 108.
  exact.replace(exact.find("logo.png"), 8, "exact.png");
  Make(exact);
  EXPECT_EQ(Overlay->Items[0].Params.Level, 3) << "2304 x 1728 halved to 288 x 216, not to 144 x 108";

  // A size of 0 must end the halving loop instead of going on forever.
  Make("opt_logo=1\r\nopt_logo_size=0\r\nopt_logo_fn=logo.png\r\n");
  EXPECT_EQ(Overlay->Items[0].AxisY.Y, 0) << "a logo of no size is drawn at none (and not halved forever)";
  // Without a file name there is no logo item at all.
  Make("opt_logo=1\r\n");
  EXPECT_EQ(Overlay->LogoItem, -1);
  EXPECT_TRUE(Overlay->Items.empty());
}

TEST_F(QivThirdSlide3Test, NavigationPanelNeedsFullControlAndAVisibleCursor) {
  const struct {
    std::string Main;
    bool NoNavPanel, NoNavigation, Panel;
  } cases[] = {
      {Options, false, false, true},
      {Options + "opt_fcp=0\r\n", false, false, false},
      {Options + "opt_hidecursor=1\r\n", false, false, false},
      {Options, true, false, false},
      {Options, false, true, false},
  };
  // Only the first case has a panel: each of the others loses it to opt_fcp=0, a hidden cursor or
  // one of the two constructor flags.
  for (const auto& c : cases) {
    Make(c.Main, c.NoNavPanel, c.NoNavigation);
    EXPECT_EQ(Overlay->NavPanel != nullptr, c.Panel) << c.Main;
    Overlay->SetViewSize({800, 600}, false, false);
    FinishBar();
    // The reference size is taken only when a panel exists.
    EXPECT_EQ(Overlay->RefSize, c.Panel ? (TPoint{800, 600}) : (TPoint{0, 0})) << c.Main;
    EXPECT_EQ(Overlay->ViewSize, (TPoint{800, 600})) << "dialogs follow the window, bar or none";
    if (!c.Panel) {
      EXPECT_EQ(Overlay->GetNavState(), 0);
    }
  }
}

TEST_F(QivThirdSlide3Test, DrawOrderIsDialogsLogoLetterboxThenBarInWindowSpace) {
  Source->Pictures[u"logo.png"] = Solid(144, 108, 0xFF102030);
  Make(Options);
  ASSERT_EQ(Overlay->NavBarItem, 1);
  EXPECT_EQ(Overlay->NavBarRect, (TRect{600, 972, 1320, 1080}));
  Overlay->ShowDialog(Dialog(u"help"));
  // The dialog's 1920 x 1080 design is centred in the 1280 x 720 window: (1280 - 1920) / 2 = -320
  // and (720 - 1080) / 2 = -180; the bar then draws in window space.
  EXPECT_EQ(Draw(), (std::vector<std::string>{"dialog help -320,-180 1920x1080", "space -320,-180 1920x1080",
                                              "image logo.png 1776,972 144x108 100", "fill 7", "space 0,0 1280x720",
                                              "image NavBar 600,972 720x108 100", "space 0,0 1280x720"}));
  // A frame just drawn with nothing moving leaves nothing to redraw.
  EXPECT_FALSE(Overlay->NeedsRedraw());

  // A captured frame has no bar: the letterbox comes last.
  Overlay->HideNavOnDraw = true;
  std::vector<std::string> calls = Draw();
  EXPECT_EQ(calls.back(), "fill 7");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "fill 7"), 1);
  EXPECT_EQ(calls[calls.size() - 3], "image logo.png 1776,972 144x108 100");

  // Without a panel, too.
  Make("opt_logo=1\r\nopt_logo_fn=logo.png\r\n");
  calls = Draw();
  // Without a panel the frame has four lines, the letterbox fill last.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], "fill 7");
}

// The pictures shown at once (logo and bar) get their textures before
// the first frame asks for them.
TEST_F(QivThirdSlide3Composer, PreloadUploadsThePicturesShownNow) {
  Source->Pictures[u"logo.png"] = Solid(144, 108, 0xFF102030);
  Make(Options);
  ASSERT_EQ(Overlay->Items.size(), 2u);
  // Preload puts the logo and the bar on the drawer's textures before any frame.
  Overlay->Preload(Drawer.get());
  for (const TBmpData& item : Overlay->Items) {
    TTexStore* store = GetTexStore(item.Image.get(), false);
    ASSERT_NE(store, nullptr);
    TTexItem* entry = store->Find(Drawer->TextureSource->Manager.get(), TTexKey());
    ASSERT_NE(entry, nullptr);
    ASSERT_FALSE(entry->Texture->Tiles.empty());
    // Each tile counts one upload.
    for (const auto& tile : entry->Texture->Tiles) EXPECT_EQ(tile->Uploaded, 1);
  }
}

TEST_F(QivThirdSlide3Test, PointerOverTheBarIsTakenAndItsClicksBecomeActions) {
  Make(Options + "opt_nav_hideinterval=60\r\n");
  TQivActionInfo action;
  // A move away from the bar is not taken and leaves the action code 0.
  EXPECT_FALSE(Mouse(0, 100, 100, action));
  EXPECT_EQ(action.Code, 0);
  // The bar lies in the 1920 x 1080 design, which the 1280 x 720 window
  // shows at two thirds: (600, 972) .. (1320, 1080) is (400, 648) .. (880, 720).
  EXPECT_FALSE(Mouse(0, 700, 1000, action)) << "design units are not the window's";
  // 467 x 1.5 = 700.5 and 667 x 1.5 = 1000.5, inside the bar's design rectangle.
  EXPECT_TRUE(Mouse(0, 467, 667, action));
  EXPECT_EQ(action.Code, 20);
  EXPECT_EQ(Overlay->GetNavState(), 2);
  // The first button (forward) lies at (924, 1008) .. (960, 1044) in the design.
  EXPECT_TRUE(Mouse(1, 627, 683, action));
  EXPECT_TRUE(Mouse(2, 627, 683, action));
  EXPECT_EQ(action.Code, pcNextSlide);
  EXPECT_FALSE(Mouse(0, 100, 100, action));
  EXPECT_EQ(Overlay->GetNavState(), 1) << "the pointer just moved";
  // Kinds other than move, press and release raise an error.
  EXPECT_EQ(MessageOf([&] { Mouse(4, 0, 0, action); }), "Unknown pointer event (QivThirdSlide3, line 420)");
}

TEST_F(QivThirdSlide3Test, HiddenBarFadesInUnderThePointerAndOutWhenItLeaves) {
  // The bar starts hidden and fades in and out over 60.
  Make(Options + "opt_hidenavbar=1\r\nopt_nav_fadein=60\r\nopt_nav_hidefadeout=60\r\n");
  Overlay->Update(0);
  EXPECT_EQ(BarOpacity(), 0);
  EXPECT_FALSE(Overlay->IsBusy());
  TQivActionInfo action;
  Mouse(0, 100, 100, action);
  Mouse(0, 300, 300, action);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Overlay->Update(0);
  // Moving elsewhere on the window, without a rest interval set, keeps the bar at opacity 0.
  EXPECT_EQ(BarOpacity(), 0) << "movement alone does not show the bar without a rest interval";
  Mouse(0, 467, 667, action);
  EXPECT_TRUE(Overlay->IsBusy());
  EXPECT_TRUE(UpdateUntil([&] { return BarOpacity() == 100; }));
  Mouse(0, 100, 100, action);
  EXPECT_TRUE(UpdateUntil([&] { return BarOpacity() == 0; }));
  EXPECT_TRUE(Overlay->NavHidden);
}

TEST_F(QivThirdSlide3Test, DialogsFadeInToggleAndFadeOutOneCloseAtATime) {
  Make(Options);
  Overlay->ShowDialog(Dialog(u"help"));
  ASSERT_TRUE(Overlay->HasPausingDialog());
  Overlay->Update(0);
  EXPECT_EQ(Overlay->TopDialog()->Opacity, 0) << "no fade before the first draw";
  Draw();
  EXPECT_TRUE(UpdateUntil([&] { return Overlay->TopDialog()->Opacity == 100; }));

  // Showing the dialog on top again closes it instead of stacking a copy.
  Overlay->ShowDialog(Dialog(u"help"));  // again: it closes
  EXPECT_TRUE(Overlay->DialogClosing);
  EXPECT_EQ(Overlay->Dialogs.size(), 1u);
  // While a close is running, a new dialog is dropped.
  Overlay->ShowDialog(Dialog(u"Info"));  // during a close: dropped
  EXPECT_EQ(Overlay->Dialogs.size(), 1u);
  EXPECT_TRUE(UpdateUntil([&] { return !Overlay->HasDialog(); }));
  EXPECT_FALSE(Overlay->DialogClosing);
  EXPECT_FALSE(Overlay->HasPausingDialog());
  // With the stack empty, index 0 names no dialog and raises an error.
  EXPECT_EQ(MessageOf([&] { Overlay->RemoveDialog(0); }), "No such dialog (QivThirdSlide3, line 480)");
}

TEST_F(QivThirdSlide3Test, ClosingPausingDialogsKeepsOnlyTheTopOneFadingOut) {
  Make(Options);
  Overlay->ShowDialog(Dialog(u"help"));
  Overlay->ShowDialog(Dialog(u"Info"));
  Overlay->ShowDialog(Dialog(u"About"));
  // "help" and "About" pause and "Info" does not: "help" is removed at once, "Info" stays, and
  // "About", on top, is kept only to fade out.
  Overlay->ClosePausingDialogs();
  ASSERT_EQ(Overlay->Dialogs.size(), 2u);
  EXPECT_EQ(Overlay->Dialogs[0].Dialog->Name, u"Info");
  EXPECT_TRUE(Overlay->DialogClosing);
  EXPECT_EQ(Overlay->DialogIndex, 1);
  int32_t index = -1;
  EXPECT_EQ(Overlay->FindDialog(u"About", index), Overlay->TopDialog());
  EXPECT_EQ(index, 1);
}

TEST_F(QivThirdSlide3Test, BarThatFollowsTheWindowIsPlacedAgainOnResize) {
  Make(Options + "opt_nav_wndbottom=1\r\n");
  const int32_t bar = Overlay->NavBarItem;
  ASSERT_EQ(bar, 1) << "after the logo's (a placeholder: there is no picture)";
  // Placed in the 1280 x 720 window: two thirds of (600, 972) .. (1320, 1080).
  EXPECT_EQ(Overlay->NavBarRect, (TRect{400, 648, 880, 720})) << "placed in the window it was made for";
  Overlay->Items[1].Params.Opacity = 40;
  // The third argument marks the size as full-screen; it gives no reference size, so the bar goes
  // back to its design rectangle.
  Overlay->SetViewSize({1920, 1080}, false, true);
  FinishBar();
  EXPECT_EQ(Overlay->RefSize, (TPoint{0, 0})) << "a full-screen size is no reference";
  EXPECT_EQ(Overlay->NavBarItem, bar);
  EXPECT_EQ(Overlay->Items.size(), 2u);
  EXPECT_EQ(Overlay->NavBarRect, (TRect{600, 972, 1320, 1080}));
  // The bar's item is reused in place, so an opacity set by a running fade is kept.
  EXPECT_EQ(Overlay->Items[1].Params.Opacity, 40) << "a running fade keeps its opacity";
}

TEST_F(QivThirdSlide3Test, PointerOnADialogsObjectIsTakenBeforeTheSlide) {
  Make(Options);
  Overlay->ShowDialog(Dialog(u"Pane"));
  TQivActionInfo action;
  TQivObject* hit = nullptr;
  // The 1920 x 1080 dialog fits the 1280 x 720 window: its middle is the window's.
  EXPECT_TRUE(Overlay->HandleMouse(TSlideMouse{0, 640, 360, 1, 1}, action, hit));
  EXPECT_NE(hit, nullptr);
  // A point outside the box is not taken and clears the hit.
  EXPECT_FALSE(Overlay->HandleMouse(TSlideMouse{0, 10, 10, 1, 1}, action, hit));
  EXPECT_EQ(hit, nullptr);
}

}  // namespace
