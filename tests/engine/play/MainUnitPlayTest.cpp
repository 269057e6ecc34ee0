// The main form plays the plain test show in this process (offscreen video,
// OpenGL on llvmpipe): the show ends by itself; Escape ends it early; printed
// frames follow the slides and their objects. A show of one slide shows its
// way in; a transition's frames take no fresh pages. One show runs per
// process (the application's loop ends once): ctest runs each test on its
// own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/SystemInfoAPI.h"
#include "core/kvApplication.h"
#include "core/sxFileUtils.h"
#include "engine/MainUnit.h"
#include "engine/kvBmpWriter.h"
#include "engine/kvMainFormSlides.h"
#include "imaging/SysImage.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "platform/host/HostPath.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/ContainerBuilder.h"
#include "tests/support/PlatformFakes.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"

namespace {

class MainUnitPlay : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    // The build's plain show, copied: a test may write beside it.
    std::string show = (Temp.HostPath() / "demo.qivshow").string();
    ASSERT_TRUE(std::filesystem::copy_file(OSTREL_PLAIN_SHOW, show)) << OSTREL_PLAIN_SHOW;
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show) + u"\""));
  }

  TTempFolder Temp;
};

// A key pressed once the window is there, before the first picture is
// drawn, is kept: Right takes the show to its second slide as it starts.
TEST_F(MainUnitPlay, AKeyPressedBeforeTheFirstPictureIsKept) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  Form->Services->ShowForm();
  ASSERT_FALSE(viewer->Engine->GetPlayState().FirstFramePosted) << "the key is to come before the first picture";
  WndAPI()->PostMessage(window, WM_KEYDOWN, VK_RIGHT, 1);
  const int32_t second = SlideStartTime(Form->Show->GetSource(), 1);
  double startedAt = -1;
  AfterEachTick(viewer, [&] {
    if (startedAt >= 0 || !viewer->Engine->GetPlayState().Playing()) return;
    startedAt = viewer->Time;
    WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
  });
  Play();
  EXPECT_GE(startedAt, second) << "the show started on its first slide: the key was lost";
}

TEST_F(MainUnitPlay, TheShowEndsByItself) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  int64_t ms = Play();
  EXPECT_LT(ms, 10000 * SanitizerSlowdown);
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_GE(viewer->Time, 6000) << "the show ended before its length";
  std::printf("[ play ] %lld ms, pump: %lld frames, %lld late, %lld stalls\n", static_cast<long long>(ms),
              static_cast<long long>(viewer->Animator->Frames), static_cast<long long>(viewer->Animator->LateFrames),
              static_cast<long long>(viewer->Animator->Stalls));
}

TEST_F(MainUnitPlay, EscapeEndsTheShowCleanly) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  bool pressed = false;
  int32_t pressedAt = 0;
  AfterEachTick(viewer, [&] {
    if (!pressed && viewer->Time >= 1500) {
      pressed = true;
      pressedAt = viewer->Time;
      WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
    }
  });
  Play();
  EXPECT_TRUE(pressed);
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_LT(viewer->Time, pressedAt + 1000) << "the show ended on the key, not at its end";
  EXPECT_TRUE(viewer->Paused);
}

// The mean colour of a 9 x 9 block centred at (x, y), in parts of the
// picture's width and height.
TFColorA MeanColour(TImage* image, double x, double y) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width < 9 || bitmap->Height < 9) return {};
  const int32_t cx = std::clamp(int32_t(bitmap->Width * x), 4, bitmap->Width - 5);
  const int32_t cy = std::clamp(int32_t(bitmap->Height * y), 4, bitmap->Height - 5);
  std::vector<TFColorA> row(9);
  int32_t r = 0, g = 0, b = 0;
  for (int32_t py = cy - 4; py <= cy + 4; ++py) {
    bitmap->GetPixels32(row, 0, cx - 4, py, 9);
    for (const TFColorA& p : row) {
      r += p.R;
      g += p.G;
      b += p.B;
    }
  }
  return TFColorA{uint8_t(b / 81), uint8_t(g / 81), uint8_t(r / 81), 255};
}

// The share of light grey to white pixels (a caption's letters) in a band
// from x0 to x1 and y0 to y1, in parts of the picture's size.
double LightShare(TImage* image, double x0, double x1, double y0, double y1) {
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return 0;
  const int32_t left = int32_t(bitmap->Width * x0), right = int32_t(bitmap->Width * x1);
  const int32_t top = int32_t(bitmap->Height * y0), bottom = int32_t(bitmap->Height * y1);
  std::vector<TFColorA> row(size_t(right - left));
  int32_t light = 0;
  for (int32_t y = top; y < bottom; ++y) {
    bitmap->GetPixels32(row, 0, left, y, right - left);
    for (const TFColorA& p : row) light += p.R > 200 && p.G > 200 && p.B > 200;
  }
  return double(light) / double((right - left) * (bottom - top));
}

// What a printed frame of the demo shows: the slide's colour in its middle,
// the first slide's green picture at the top left, the captions at the top
// centre and nothing at the top right.
struct TFrameLook {
  TFColorA Centre, Picture, Corner;
  double Caption = 0, Empty = 0;
  void Take(TImage* image) {
    Centre = MeanColour(image, 0.5, 0.5);
    Picture = MeanColour(image, 0.15, 0.2);
    Corner = MeanColour(image, 0.85, 0.2);
    Caption = LightShare(image, 0.35, 0.65, 0.08, 0.22);
    Empty = LightShare(image, 0.72, 0.98, 0.08, 0.22);
  }
};

// Frames printed through the viewer while the show plays with its music on
// SDL's disk driver: red at 1 s, the fade's blend at 3.25 s, blue at 5 s;
// the slides' objects (a picture, captions) on them.
// A print is taken at the next frame step, before that step moves the time:
// the time the engine stood at when the print was asked is the time the
// picture shows, so the blend is checked against it, not against the wish.
TEST_F(MainUnitPlay, PrintedFramesShowTheSlidesTheirObjectsAndTheFade) {
  std::filesystem::path sound = Temp.HostPath() / "sound.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", sound.c_str(), 1);
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  struct TPrint {
    int32_t Wanted;
    double Shown = -1;  // the show time the picture holds
    bool Got = false;
    TFrameLook Look{};
  };
  std::vector<TPrint> prints{{1000}, {3250}, {5000}};
  size_t next = 0;
  int32_t waiting = -1;
  viewer->OnPrint = [&](TImage* image) {
    if (waiting < 0) return;
    prints[size_t(waiting)].Got = image != nullptr;
    prints[size_t(waiting)].Look.Take(image);
    waiting = -1;
  };
  AfterEachTick(viewer, [&] {
    if (waiting >= 0 || next >= prints.size() || viewer->Time < prints[next].Wanted) return;
    prints[next].Shown = viewer->Engine->LoaderTime();
    waiting = int32_t(next++);
    viewer->Print();
  });
  int64_t ms = Play();
  EXPECT_EQ(RunTimeExitCode, 0);
  for (const TPrint& p : prints) {
    SCOPED_TRACE(testing::Message() << "print at " << p.Wanted << " ms, showing " << p.Shown << " ms");
    ASSERT_TRUE(p.Got) << "no picture came back";
    const TFColorA& c = p.Look.Centre;
    std::printf(
        "[ play ] print at %d ms: shows %.1f ms, centre R %d G %d B %d, picture R %d G %d B %d, "
        "caption %.3f, empty %.3f\n",
        p.Wanted, p.Shown, c.R, c.G, c.B, p.Look.Picture.R, p.Look.Picture.G, p.Look.Picture.B, p.Look.Caption,
        p.Look.Empty);
    EXPECT_LT(c.G, 24);
    EXPECT_EQ(p.Look.Empty, 0) << "no object at the top right";
    EXPECT_LT(p.Look.Corner.G, 24);
    if (p.Wanted == 1000) {
      EXPECT_LT(p.Shown, 2900);
      EXPECT_GT(c.R, 230);
      EXPECT_LT(c.B, 24);
      EXPECT_GT(p.Look.Picture.G, 230) << "the green picture";
      EXPECT_LT(p.Look.Picture.R, 24);
      EXPECT_GT(p.Look.Caption, 0.05) << "the caption's letters";
      EXPECT_GT(p.Look.Corner.R, 230);
    } else if (p.Wanted == 5000) {
      EXPECT_LT(p.Shown, 5900);
      EXPECT_GT(c.B, 230);
      EXPECT_LT(c.R, 24);
      EXPECT_LT(p.Look.Picture.G, 24) << "the second slide has no picture";
      EXPECT_GT(p.Look.Caption, 0.05) << "the caption's letters";
    } else {
      // The second slide fades in over 3000-3500 ms; a slow frame may land
      // late, but still well inside the fade.
      ASSERT_LT(p.Shown, 3450) << "the frame came too late for the fade";
      double blue = (p.Shown - 3000) / 500 * 255;
      EXPECT_NEAR(c.B, blue, 40);
      EXPECT_NEAR(c.R, 255 - blue, 40);
      EXPECT_GT(c.R, 40);
      EXPECT_GT(c.B, 40);
    }
  }
  std::error_code error;
  EXPECT_GT(std::filesystem::file_size(sound, error), 0u) << "the music did not reach the disk driver";
  std::printf("[ play ] %lld ms, pump: %lld frames, %lld late, %lld stalls\n", static_cast<long long>(ms),
              static_cast<long long>(viewer->Animator->Frames), static_cast<long long>(viewer->Animator->LateFrames),
              static_cast<long long>(viewer->Animator->Stalls));
}

// Takes the print instead of the desktop, noting whether the show was
// paused while it printed.
class TPrintRecorder : public TFakeShellAPI {
 public:
  int32_t ShellExecute(const UnicodeString& verb, const UnicodeString& file, const UnicodeString&, const UnicodeString&,
                       int32_t) override {
    Calls.push_back(verb + u"|" + file);
    PausedWhilePrinting = Viewer && Viewer->Paused;
    return SE_STARTED;
  }
  TQivShowViewer* Viewer = nullptr;
  std::vector<UnicodeString> Calls;
  bool PausedWhilePrinting = false;
};

TEST_F(MainUnitPlay, ThePrintActionPrintsTheShownFrame) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  TPrintRecorder shell;
  shell.Viewer = viewer;
  bool asked = false, ended = false, playingAfter = false;
  AfterEachTick(viewer, [&] {
    if (!asked && viewer->Time >= 1000) {
      asked = true;
      TQivActionInfo print;
      print.Code = pcPrint;
      EXPECT_TRUE(Form->ExecuteAction(print));
    }
    if (!ended && !shell.Calls.empty()) {
      ended = true;
      playingAfter = !viewer->Paused;
      WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
    }
  });
  Play();
  ASSERT_EQ(shell.Calls.size(), 1u);
  EXPECT_TRUE(shell.PausedWhilePrinting);
  EXPECT_TRUE(playingAfter) << "the show plays on after the print";
  UnicodeString file = shell.Calls[0].substr(6);
  EXPECT_EQ(shell.Calls[0].substr(0, 6), u"print|");
  EXPECT_EQ(ExtractFileExt(file), u".bmp");
  std::string host;
  ASSERT_TRUE(ToHostPath(file, host));
  std::ifstream stored(host, std::ios::binary);
  std::vector<uint8_t> header(54);
  ASSERT_TRUE(stored.read(reinterpret_cast<char*>(header.data()), 54));
  auto dword = [&](size_t at) {
    return header[at] | header[at + 1] << 8 | header[at + 2] << 16 | header[at + 3] << 24;
  };
  EXPECT_EQ(header[0], 'B');
  EXPECT_EQ(header[1], 'M');
  EXPECT_GT(dword(18), 0);  // a frame of the show's size
  EXPECT_GT(dword(22), 0);
  EXPECT_EQ(std::filesystem::file_size(host), uint64_t(dword(2)));
}

// The demo asks for a navigation bar: it sits at the bottom centre of the
// window, and a click on its pause button pauses the show.
TEST_F(MainUnitPlay, TheNavigationBarsPauseButtonPausesTheShow) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  TRect bar;
  bool clicked = false, pausedByBar = false;
  AfterEachTick(viewer, [&] {
    if (clicked || viewer->Time < 1500) return;
    clicked = true;
    bar = viewer->Engine->GetOverlay()->NavBarRect;
    // The pause button: the middle one of three, 200 .. 220 of the bar's 420 pixels.
    int32_t x = bar.Left + bar.Width() * 210 / 420, y = bar.Top + bar.Height() * 30 / 60;
    Form->MouseAction(0, x, y, 0, 0);
    Form->MouseAction(16, x, y, 1, 1);
    Form->MouseAction(0, x, y, 1, 2);
  });
  TQivShowViewer::TActionCallback action = viewer->OnSlideAction;
  viewer->OnSlideAction = [&](const TQivActionInfo& a, TActionOrigin origin) {
    action(a, origin);
    if (a.Code != pcPause) return;
    pausedByBar = viewer->Paused;
    WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
  };
  Play();
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_EQ(bar, (TRect{194, 324, 446, 360})) << "a 420 x 60 bar shown 36 high in a 640 x 360 window";
  EXPECT_TRUE(pausedByBar);
  EXPECT_LT(viewer->Time, 5000) << "the show ended on the key, not at its end";
}

// F1 opens the demo's help dialog, which holds the show; Escape then closes
// the dialog instead of ending the show, which plays on to its end.
TEST_F(MainUnitPlay, HelpHoldsTheShowAndEscapeClosesIt) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  enum { Playing, HelpAsked, Held, Closed } stage = Playing;
  int32_t heldAt = 0, ticks = 0;
  bool heldStill = false, printedPane = false;
  viewer->OnPrint = [&](TImage* image) { printedPane = MeanColour(image, 0.5, 0.5).R < 200; };
  AfterEachTick(viewer, [&] {
    uint16_t key = 0;
    switch (stage) {
      case Playing:
        if (viewer->Time < 1500) return;
        key = 112;
        Form->KeyPressed(0, key, 1);
        stage = HelpAsked;
        return;
      case HelpAsked:
        if (!viewer->Engine->GetOverlay()->HasPausingDialog()) return;
        stage = Held;
        heldAt = viewer->Time;
        return;
      case Held:
        if (++ticks == 20) viewer->Print();
        if (ticks < 60) return;
        heldStill = viewer->Time - heldAt < 100;
        key = 27;
        Form->KeyPressed(0, key, 1);
        stage = Closed;
        return;
      case Closed:
        return;
    }
  });
  Play();
  EXPECT_EQ(stage, Closed);
  EXPECT_TRUE(heldStill) << "the show went on under the help dialog";
  EXPECT_TRUE(printedPane) << "the printed frame shows the dark pane over the red slide";
  EXPECT_EQ(RunTimeExitCode, 0);
  EXPECT_GE(viewer->Time, 6000) << "Escape ended the show instead of closing the dialog";
}

// One slide of 3 s on a red background picture, its green box in the middle
// of a 320 x 180 window, with a dissolve of 1000 ms into it.
std::string FadingProject() {
  return "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=320\r\nopt_scr_height=180\r\n"
         "opt_withoutborder=0\r\nopt_repeat=close\r\nopt_pausewheninactive=0\r\n"
         "object TheEffect:AnEffect\r\ntime=1000\r\nobject dissolve:dissolve\r\nstdidx=2\r\nchecked=1\r\nend\r\nend\r\n"
         "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=3000\r\n"
         "[Slide1]\r\nbstyle=2\r\nbfn=red.bmp\r\nbsize=100\r\n"
         "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=1000\r\nend\r\n"
         "object Container:Root\r\nobject o:Box\r\nGUID=box\r\nSize=160,90\r\nW=160\r\nH=90\r\nFitMode=None\r\n"
         "Color1=0,255,0\r\nend\r\nend\r\n";
}

class MainUnitFirstSlide : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    TRef<TSysBitmap> red = NewSysBitmap(16, 9, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < 9; ++y)
      for (int32_t x = 0; x < 16; ++x) reinterpret_cast<TARGB*>(red->Row(y))[x] = MakeARGB(255, 0, 0, 255);
    ASSERT_TRUE(WriteBmpFile(red.get(), Temp / u"red.bmp"));
    std::filesystem::path show = Temp.HostPath() / "fade.qivshow";
    WriteTestContainer(show, {"--entry", "Project.qiv", "0", FadingProject(), "--entry-file", "red.bmp", "0",
                              (Temp.HostPath() / "red.bmp").string()});
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show.string()) + u"\""));
  }
  TTempFolder Temp;
};

// The first slide comes in over its transition from the show's start: the
// frame before it holds the slide's background without its objects, so the
// background stands from the first frame and the box dissolves in over the
// slide's 1000 ms.
TEST_F(MainUnitFirstSlide, DissolvesInOverItsTransition) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  struct TPrint {
    int32_t Wanted;
    double Shown = -1;
    TFColorA Box{}, Background{};
  };
  std::vector<TPrint> prints{{0}, {250}, {500}, {750}, {1500}};
  size_t next = 0;
  int32_t waiting = -1;
  viewer->OnPrint = [&](TImage* image) {
    if (waiting < 0) return;
    prints[size_t(waiting)].Box = MeanColour(image, 0.5, 0.5);
    prints[size_t(waiting)].Background = MeanColour(image, 0.1, 0.1);
    waiting = -1;
  };
  AfterEachTick(viewer, [&] {
    if (waiting >= 0 || next >= prints.size() || viewer->Time < prints[next].Wanted) return;
    prints[next].Shown = viewer->Engine->LoaderTime();
    waiting = int32_t(next++);
    viewer->Print();
  });
  Play();
  EXPECT_EQ(RunTimeExitCode, 0);
  for (const TPrint& p : prints) {
    SCOPED_TRACE(testing::Message() << "print at " << p.Wanted << " ms, showing " << p.Shown << " ms");
    std::printf("[ play ] first slide at %.1f ms: box R %d G %d, background R %d G %d\n", p.Shown, p.Box.R, p.Box.G,
                p.Background.R, p.Background.G);
    ASSERT_GE(p.Shown, 0) << "no print";
    EXPECT_GT(p.Background.R, 230);
    EXPECT_LT(p.Background.G, 24);
    const double in = std::clamp(p.Shown / 1000, 0.0, 1.0);
    EXPECT_NEAR(p.Box.G, 255 * in, 30);
    EXPECT_NEAR(p.Box.R, 255 * (1 - in), 30);
  }
  EXPECT_LT(prints[0].Shown, 50) << "the first frame is the show's start";
  EXPECT_LT(prints[3].Shown, 950) << "a frame inside the transition";
}

#ifndef OSTREL_INSTRUMENTED_BUILD  // the sanitizers' allocator maps and unmaps large blocks itself
// Two slides of a red and a blue picture in a 640 x 360 window, the second
// coming in by a dissolve of 6 s from 2 s.
std::string DissolvingProject() {
  return "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=640\r\nopt_scr_height=360\r\n"
         "opt_withoutborder=0\r\nopt_repeat=close\r\nopt_pausewheninactive=0\r\n"
         "object TheEffect:AnEffect\r\ntime=6000\r\nobject dissolve:dissolve\r\nstdidx=2\r\nchecked=1\r\nend\r\nend\r\n"
         "[Times]\r\nopt_slidescount=2\r\nopt_synchpos1=2000\r\nopt_synchpos2=10000\r\n"
         "[Slide1]\r\nbstyle=2\r\nbfn=red.bmp\r\nbsize=100\r\n"
         "[Slide2]\r\nbstyle=2\r\nbfn=blue.bmp\r\nbsize=100\r\n"
         "object TheEffect:AnEffect\r\nref=dissolve\r\ntime=6000\r\nend\r\n";
}

class MainUnitSteadyFrames : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    if (SystemInfoAPI().GetPageFaults() < 0) GTEST_SKIP() << "the system counts no page faults";
    std::vector<std::string> args{"--entry", "Project.qiv", "0", DissolvingProject()};
    for (auto [name, colour] : {std::pair{"red", MakeARGB(255, 0, 0, 255)}, std::pair{"blue", MakeARGB(0, 0, 255, 255)}}) {
      TRef<TSysBitmap> picture = NewSysBitmap(16, 9, PixelFormatA8R8G8B8);
      for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 16; ++x) reinterpret_cast<TARGB*>(picture->Row(y))[x] = colour;
      const std::string file = std::string(name) + ".bmp";
      ASSERT_TRUE(WriteBmpFile(picture.get(), Temp / StdUtf8ToUnicode(file)));
      args.insert(args.end(), {"--entry-file", file, "0", (Temp.HostPath() / file).string()});
    }
    std::filesystem::path show = Temp.HostPath() / "dissolve.qivshow";
    WriteTestContainer(show, args);
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show.string()) + u"\""));
  }
  TTempFolder Temp;
};

// Frames of a transition whose slides are both made take no fresh pages
// from the system: the blocks a frame takes and lets go (its read-back
// copy, the driver's) are the heap's, used again frame after frame. A
// fresh page is zeroed by the system on its first touch; with every such
// block a mapping of its own, the headless demo played at half its rate.
TEST_F(MainUnitSteadyFrames, ATransitionsFramesTakeNoFreshPages) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  // From the transition's second second to its last, or 300 frames.
  constexpr double From = 3000, To = 7500;
  constexpr int64_t MostFrames = 300;
  int64_t faults = -1, frames = 0, firstFrame = 0, firstFaults = 0;
  bool ended = false;
  AfterEachTick(viewer, [&] {
    if (ended || viewer->Time < From) return;
    const int64_t now = SystemInfoAPI().GetPageFaults();
    if (faults < 0) {
      faults = 0;
      firstFaults = now;
      firstFrame = viewer->Animator->Frames;
      return;
    }
    frames = viewer->Animator->Frames - firstFrame;
    faults = now - firstFaults;
    if (frames >= MostFrames || viewer->Time >= To) {
      ended = true;
      WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
    }
  });
  Play();
  std::printf("[ play ] %lld frames of the transition, %lld page faults\n", static_cast<long long>(frames),
              static_cast<long long>(faults));
  ASSERT_TRUE(ended) << "the show ended before the transition's frames";
  ASSERT_GE(frames, 20) << "too few frames to tell";
  // A few for the rare block a thread takes; a read-back frame of fresh
  // pages alone is 225 of them.
  EXPECT_LE(faults, 64 + frames / 4) << "over " << frames << " frames";
}
#endif

}  // namespace
