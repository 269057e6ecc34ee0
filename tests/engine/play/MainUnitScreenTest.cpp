// What the main form's window shows while the plain test show plays in this
// process, read from outside the drawing: from the X server when CTest runs
// it under Xvfb (an OpenGL window presented by swaps), from the window's own
// framebuffer under SDL's offscreen driver (frames read back into it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowShot.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/kvAppPostman.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

namespace {

class MainUnitScreen : public TMainFormTest {
 protected:
  void SetUp() override {
    const char* source = getenv("OSTREL_SOURCE_DIR");
    if (!source) GTEST_SKIP() << "needs OSTREL_SOURCE_DIR";
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    std::string command =
        std::string("python3 '") + source + "/tests/fixtures/make-plain-show.py' '" + Temp.HostPath().string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string show = (Temp.HostPath() / "demo.qivshow").string();
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show) + u"\""));
  }

  TTempFolder Temp;
};

struct TRgb {
  int R = -1, G = -1, B = -1;
};

// The mean of a 9 x 9 block at the centre of the window's pixels.
TRgb CentreOf(const std::vector<uint32_t>& pixels, TPoint size) {
  TRgb mean{0, 0, 0};
  for (int y = size.Y / 2 - 4; y <= size.Y / 2 + 4; ++y)
    for (int x = size.X / 2 - 4; x <= size.X / 2 + 4; ++x) {
      uint32_t p = pixels[size_t(y) * size_t(size.X) + size_t(x)];
      mean.R += int(p >> 16 & 255);
      mean.G += int(p >> 8 & 255);
      mean.B += int(p & 255);
    }
  return TRgb{mean.R / 81, mean.G / 81, mean.B / 81};
}

}  // namespace

// Before the first frame the show's hider colour; then the red slide at 1 s,
// the fade's blend at 3.25 s, the blue slide at 5 s, each read right after
// the frame step that presented it; the blend is checked against the time
// that frame showed.
TEST_F(MainUnitScreen, TheWindowShowsTheSlidesAndTheFadeAtTheirTimes) {
  ASSERT_TRUE(Form->Start());
  TQivShowViewer* viewer = Form->Viewer.get();
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  bool onX = std::string(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "") == "x11";
  struct TSample {
    int32_t Wanted;
    double Shown = -1;  // the show time of the frame read
    bool Read = false;
    TRgb Colour;
  };
  std::vector<TSample> samples;
  for (int32_t wanted : {1000, 3250, 5000}) samples.push_back(TSample{wanted, -1, false, TRgb{}});
  size_t next = 0;
  TGLPresentCounters before = GLPresentCounters();
  bool glWindow = false;
  TRgb first;
  TAnimatorTick tick = viewer->Animator->OnTick;
  viewer->Animator->OnTick = [&](double time, bool stopped) {
    // Before the show's first frame: what the form's first paints showed.
    std::vector<uint32_t> pixels;
    TPoint size;
    if (first.R < 0 && ReadShownWindowPixels(window, pixels, size) && size.X >= 9 && size.Y >= 9)
      first = CentreOf(pixels, size);
    const TStepResult step = tick(time, stopped);
    if (next >= samples.size() || viewer->Time < samples[next].Wanted) return step;
    TSample& sample = samples[next++];
    sample.Shown = viewer->Engine->LoaderTime();
    sample.Read = ReadShownWindowPixels(window, pixels, size) && size.X >= 9 && size.Y >= 9;
    if (sample.Read) sample.Colour = CentreOf(pixels, size);
    glWindow = IsGLWindow(HostWindowSystem()->NativeWindow(window));
    if (next == samples.size()) WndAPI()->PostMessage(window, WM_KEYDOWN, VK_ESCAPE, 1);
    return step;
  };
  Play();
  EXPECT_EQ(RunTimeExitCode, 0);
  // The show's hider colour (black in the plain show) or, once it is
  // decoded, the first slide (red) even before the show starts to play; never
  // a light flash.
  std::printf("[ screen ] before the show plays: R %d G %d B %d\n", first.R, first.G, first.B);
  EXPECT_TRUE(first.R + first.G + first.B < 24 || (first.R > 200 && first.G < 40 && first.B < 40))
      << "the window flashed before the first frame";
  for (const TSample& s : samples) {
    SCOPED_TRACE(testing::Message() << "at " << s.Wanted << " ms, showing " << s.Shown << " ms");
    ASSERT_TRUE(s.Read) << "the window's pixels could not be read";
    const TRgb& c = s.Colour;
    std::printf("[ screen ] at %d ms: shows %.1f ms, centre R %d G %d B %d\n", s.Wanted, s.Shown, c.R, c.G, c.B);
    EXPECT_LT(c.G, 24);
    if (s.Wanted == 1000) {
      EXPECT_GT(c.R, 230);
      EXPECT_LT(c.B, 24);
    } else if (s.Wanted == 5000) {
      EXPECT_GT(c.B, 230);
      EXPECT_LT(c.R, 24);
    } else {
      // The second slide fades in over 3000-3500 ms.
      ASSERT_LT(s.Shown, 3450) << "the frame came too late for the fade";
      double blue = (s.Shown - 3000) / 500 * 255;
      EXPECT_NEAR(c.B, blue, 40);
      EXPECT_NEAR(c.R, 255 - blue, 40);
    }
  }
  // On the X server the frames were swapped into an OpenGL window, never
  // read back; only changed pictures are swapped: the fade's frames at least.
  if (onX) {
    EXPECT_TRUE(glWindow);
    EXPECT_EQ(GLPresentCounters().ReadBacks, before.ReadBacks);
    EXPECT_GT(GLPresentCounters().Swaps, before.Swaps + 10);
  }
}

// On an X server without a window manager (a kiosk) nobody gives the keys
// back: once the show's box closes, the show's window must take the input
// focus again itself, or Escape and the arrows do nothing for the rest of
// the show. CTest runs it under Xvfb, which has no window manager.
TEST_F(MainUnitScreen, TheKeysComeBackToTheWindowWhenTheBoxCloses) {
  if (std::string(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "") != "x11")
    GTEST_SKIP() << "needs an X server";
  ASSERT_TRUE(Form->Start());
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  struct TAfter {
    bool Asked = false, Focused = false;
  };
  std::vector<TAfter> boxes;
  // Twice the show asks about its own address (as a slide's start event
  // does, through the engine's event); each box is answered "Don't open"
  // with Escape, and the focus read once the box is gone.
  enum { Idle, Asking, Answered } phase = Idle;
  int64_t since = GetTimeMs();
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    auto* box = form && wnd != window && form->Services->IsVisible()
                    ? dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild())
                    : nullptr;
    int64_t now = GetTimeMs();
    if (phase == Idle && now - since >= 700) {
      if (boxes.size() == 2) {
        person.Stop();
        WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
        return;
      }
      Form->Consent = {};
      boxes.push_back({});
      phase = Asking;
      Form->Viewer->Engine->ProcessAction(TQivActionInfo{pcOpenWebSite, 0, u"https://example.org/"},
                                          TActionOrigin::Show);
    } else if (phase == Asking && box && box->AcceptsInput()) {
      boxes.back().Asked = true;
      WindowSystem().PostMessage(wnd, WM_KEYDOWN, VK_ESCAPE, 0);
      phase = Answered;
      since = now;
    } else if (phase == Answered && !box && now - since >= 300) {
      boxes.back().Focused = HasXInputFocus(window);
      phase = Idle;
      since = now;
    }
  };
  person.SetActive(true);
  Play();
  ASSERT_EQ(boxes.size(), 2u);
  for (const TAfter& after : boxes) {
    EXPECT_TRUE(after.Asked);
    EXPECT_TRUE(after.Focused) << "the X input focus is not the show's window after the box";
  }
}

// A person clicking on through a show that asks to run a program: the
// pointer lies where the centred box's "Run" lies (found with a first box),
// then the show asks again. Clicks at the pointer's place 0.3, 0.6, 1 and
// 1.5 s after the box came up run nothing; a move onto "Run" and a click
// run the program once. The pointer moves and clicks are the X server's
// own (xdotool); CTest runs it under Xvfb.
TEST_F(MainUnitScreen, ClickingOnThroughTheShowNeverRunsItsProgram) {
  if (std::string(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "") != "x11")
    GTEST_SKIP() << "needs an X server";
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  namespace fs = std::filesystem;
  // A program beside the show, named as a show names it.
  fs::path program = Temp.HostPath() / "ostrel-ran", ran = Temp.HostPath() / "ran.txt";
  std::ofstream(program) << "#!/bin/sh\necho ran >> '" << ran.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  auto runs = [&] {
    std::ifstream in(ran);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  };
  auto pointer = [](const std::string& command) { return std::system(("xdotool " + command).c_str()) == 0; };
  auto middleOf = [](TFrameControl* control) {
    TPoint at = control->ClientToScreen(0, 0);
    return TPoint{at.X + control->Width / 2, at.Y + control->Height / 2};
  };
  auto moveTo = [&](TPoint p) { return pointer("mousemove " + std::to_string(p.X) + " " + std::to_string(p.Y)); };

  ASSERT_TRUE(Form->Start());
  // The show holds its first slide: it must not end meanwhile.
  Form->Viewer->SetPaused(true);
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  ASSERT_TRUE(drawn && drawn->Form && drawn->Form->Controller);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  const int64_t startedAt = GetTimeMs();
  // The show asks through a posted message, as the engine carries out a
  // slide's own request (the paused engine would hold that one); the box's
  // loop runs in its delivery.
  TRef<TAppPostBox> show = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
    Form->Consent = {};
    Form->ExecuteAction(TQivActionInfo{pcRunApp, 0, u"ostrel-ran"}, TActionOrigin::Show);
  });
  auto ask = [&] { show->Post(0, nullptr); };
  enum { Start, Probing, Placing, Placed, Clicking, Deliberate, Waiting } phase = Start;
  TPoint runWhenCentred{-1, -1};
  int64_t since = startedAt, shownAt = 0;
  int clicks = 0, runsAfterTheClicks = -1;
  bool askingAfterTheClicks = false, movedOntoRun = false, pointerMoved = true, buttonUnderThePointer = false;
  const int64_t clickTimes[] = {300, 600, 1000, 1500};
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    auto* box = form && wnd != window && form->Services->IsVisible()
                    ? dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild())
                    : nullptr;
    int64_t now = GetTimeMs();
    auto end = [&] {
      person.Stop();
      WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
    };
    if (now - startedAt >= 60000) return end();
    if (phase == Start && now - since >= 700) {
      // The pointer away from where any box comes: the first box is centred.
      pointerMoved = moveTo({2, 2});
      phase = Probing;
      ask();
    } else if (phase == Probing && box && box->AcceptsInput()) {
      runWhenCentred = middleOf(box->Buttons[0]);
      WindowSystem().PostMessage(wnd, WM_KEYDOWN, VK_ESCAPE, 0);
      phase = Placing;
      since = now;
    } else if (phase == Placing && !box && now - since >= 300) {
      pointerMoved = pointerMoved && moveTo(runWhenCentred);
      phase = Placed;
      since = now;
    } else if (phase == Placed && now - since >= 300) {
      // The person's click on the show, which asks at once.
      phase = Clicking;
      ask();
    } else if (phase == Clicking) {
      if (box && shownAt == 0) {
        shownAt = now;
        for (TFrameButton* button : box->Buttons) {
          TPoint at = button->ClientToScreen(0, 0);
          buttonUnderThePointer =
              buttonUnderThePointer || (runWhenCentred.X >= at.X && runWhenCentred.X < at.X + button->Width &&
                                        runWhenCentred.Y >= at.Y && runWhenCentred.Y < at.Y + button->Height);
        }
      }
      if (shownAt == 0) return;
      if (clicks < 4 && now - shownAt >= clickTimes[clicks]) {
        pointer("click 1");
        ++clicks;
      } else if (clicks == 4 && now - shownAt >= 2000) {
        askingAfterTheClicks = box != nullptr;
        runsAfterTheClicks = runs();
        if (!box) return end();
        movedOntoRun = moveTo(middleOf(box->Buttons[0]));
        phase = Deliberate;
        since = now;
      }
    } else if (phase == Deliberate && now - since >= 200) {
      pointer("click 1");
      phase = Waiting;
      since = now;
    } else if (phase == Waiting && (runs() > 0 || now - since >= 5000) && now - since >= 500) {
      end();
    }
  };
  person.SetActive(true);
  Play();
  ASSERT_TRUE(pointerMoved) << "xdotool could not move the pointer";
  ASSERT_NE(runWhenCentred.X, -1) << "the first box never came";
  EXPECT_FALSE(buttonUnderThePointer) << "the box came up with a button under the pointer";
  EXPECT_EQ(runsAfterTheClicks, 0) << "a click meant for the show ran the program";
  EXPECT_TRUE(askingAfterTheClicks) << "the clicks answered the box";
  EXPECT_TRUE(movedOntoRun);
  EXPECT_EQ(runs(), 1) << "a move onto \"Run\" and a click run it once";
}
