// What the main form's window shows while the plain test show plays in this
// process, read from outside the drawing: from the X server when CTest runs
// it under Xvfb (an OpenGL window presented by swaps), from the window's own
// framebuffer under SDL's offscreen driver (frames read back into it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "engine/MainUnit.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostInputActs.h"
#include "platform/host/video/HostWindowShot.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/kvAppPostman.h"
#include "platform/win/winWndAPI.h"
#include "show/container/kvQivLoader2.h"
#include "tests/engine/play/PlayTestUtils.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/support/StandInShell.h"
#include "tests/support/TempFolder.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameMessageBox.h"

namespace {

bool OnX() { return std::string(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "") == "x11"; }

bool HasXdotool() { return std::system("command -v xdotool > /dev/null") == 0; }

// Acts through the X server's test extension at once, waited for until the
// server has them: a program started for each (xdotool) held the player's
// loop for a second or more on a busy machine. False without the extension.
bool ActNow(std::vector<THostInputAct> acts) {
  // Kept to the process's end: its connection may outlive the X server.
  static THostInputActs* const now = new THostInputActs;
  if (!now->Play(std::move(acts), GetTimeMs())) return false;
  while (!now->Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// The X server's own pointer moved to p, or clicked where it is.
bool MovePointerTo(TPoint p) { return ActNow({{0, THostInputAct::Move, p, 1, {}}}); }
bool ClickWhereThePointerIs() {
  return ActNow({{0, THostInputAct::ButtonDown, {}, 1, {}}, {0, THostInputAct::ButtonUp, {}, 1, {}}});
}

class MainUnitScreen : public TMainFormTest {
 protected:
  void SetUp() override {
    if (ShowRanBefore()) GTEST_SKIP() << "one show per process";
    // The build's plain show, copied: a test may write beside it.
    std::string show = (Temp.HostPath() / "demo.qivshow").string();
    ASSERT_TRUE(std::filesystem::copy_file(OSTREL_PLAIN_SHOW, show)) << OSTREL_PLAIN_SHOW;
    ASSERT_TRUE(MakeForm(u"ostrel -exename \"" + StdUtf8ToUnicode(show) + u"\""));
  }

  // The person at the show: the form started and shown, they press a key
  // in its window (Shift, which the show takes for nothing) once it has held
  // the keyboard for over a second. The show's own requests then find the
  // keyboard theirs; a window that took the keyboard as it mapped holds
  // none of their keys. The application's messages run meanwhile, the
  // show held. False without xdotool.
  bool StartWithThePersonAtTheShow() {
    if (!Form->Start()) return false;
    Form->Viewer->SetPaused(true);
    if (!Form->Services->IsVisible()) Form->Services->ShowForm();
    auto runFor = [](int64_t ms) {
      for (int64_t until = GetTimeMs() + ms; GetTimeMs() < until;) {
        Application->ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    // A second from when its window holds the keyboard, however long the
    // machine took to show it.
    auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
    const HWND window = drawn && drawn->Form && drawn->Form->Controller ? HWND(drawn->Form->Controller->GetHandle()) : 0;
    for (int64_t until = GetTimeMs() + 5000; !HasXInputFocus(window) && GetTimeMs() < until;) runFor(20);
    runFor(1300);
    const bool pressed = std::system("xdotool key shift > /dev/null 2>&1") == 0;
    runFor(200);
    Form->Viewer->SetPaused(false);
    return pressed;
  }

  // Writes "ostrel-ran" beside the show: a program that notes each run,
  // and counts its runs.
  void WriteRecordingProgram() {
    WriteStandInScript(Temp.HostPath() / "ostrel-ran", "echo ran >> '" + RunsFile().string() + "'\n");
  }
  int ProgramRuns() const {
    std::ifstream in(RunsFile());
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
  }

  TTempFolder Temp;

 private:
  std::filesystem::path RunsFile() const { return Temp.HostPath() / "ran.txt"; }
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
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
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
  TBoxLimit boxLimit(10000 * SanitizerSlowdown);
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    auto* box = form && wnd != window && form->Services->IsVisible()
                    ? dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild())
                    : nullptr;
    boxLimit.Check(box);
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
// own (its test extension); CTest runs it under Xvfb.
TEST_F(MainUnitScreen, ClickingOnThroughTheShowNeverRunsItsProgram) {
  if (std::string(getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "") != "x11")
    GTEST_SKIP() << "needs an X server";
  if (std::system("command -v xdotool > /dev/null") != 0) GTEST_SKIP() << "needs xdotool";
  // A program beside the show, named as a show names it.
  WriteRecordingProgram();
  auto runs = [&] { return ProgramRuns(); };
  auto middleOf = [](TFrameControl* control) {
    TPoint at = control->ClientToScreen(0, 0);
    return TPoint{at.X + control->Width / 2, at.Y + control->Height / 2};
  };
  auto moveTo = MovePointerTo;

  ASSERT_TRUE(StartWithThePersonAtTheShow());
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
  TBoxLimit boxLimit(10000 * SanitizerSlowdown);
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND wnd = WindowSystem().GetActiveWindow();
    auto* form = dynamic_cast<TServiceForm*>(FindFormByHandle(wnd));
    auto* box = form && wnd != window && form->Services->IsVisible()
                    ? dynamic_cast<TFrameMessageBox*>(form->Services->RootControl->FirstChild())
                    : nullptr;
    boxLimit.Check(box);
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
        ClickWhereThePointerIs();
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
      ClickWhereThePointerIs();
      phase = Waiting;
      since = now;
    } else if (phase == Waiting && (runs() > 0 || now - since >= 5000) && now - since >= 500) {
      end();
    }
  };
  person.SetActive(true);
  Play();
  ASSERT_TRUE(pointerMoved) << "the pointer could not be moved";
  ASSERT_NE(runWhenCentred.X, -1) << "the first box never came";
  EXPECT_FALSE(buttonUnderThePointer) << "the box came up with a button under the pointer";
  EXPECT_EQ(runsAfterTheClicks, 0) << "a click meant for the show ran the program";
  EXPECT_TRUE(askingAfterTheClicks) << "the clicks answered the box";
  EXPECT_TRUE(movedOntoRun);
  EXPECT_EQ(runs(), 1) << "a move onto \"Run\" and a click run it once";
}

TPoint MiddleOf(const TRect& r) { return {(r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2}; }

bool Inside(const TRect& r, TPoint p) { return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom; }

std::string Text(const TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + " - " + std::to_string(r.Right) + "," +
         std::to_string(r.Bottom);
}

// Where control, in the box's window, lies on the screen as the X server
// has it now: after a window manager's move too.
TRect ShownRectOf(HWND window, TFrameControl* control) {
  TPoint screen, client, corner{0, 0};
  WindowSystem().QueryPointer(window, screen, client);
  WindowSystem().ClientToScreen(window, corner);
  TPoint at = control->ClientToScreen(0, 0);
  int32_t left = screen.X - client.X + at.X - corner.X, top = screen.Y - client.Y + at.Y - corner.Y;
  return {left, top, left + control->Width, top + control->Height};
}

// Whether the program saw the pointer's last move (where its windows last
// saw the pointer is p).
bool PointerSeenAt(TPoint p) {
  TPoint seen;
  return WindowSystem().GetCursorPos(seen) && seen == p;
}

// How the show comes to ask while the pointer rests.
enum class TAsked { ByTheShow, OnAClickOnTheShow };

const char* NameOf(TAsked asked) { return asked == TAsked::ByTheShow ? "ByTheShow" : "OnAClickOnTheShow"; }
std::ostream& operator<<(std::ostream& out, TAsked asked) { return out << NameOf(asked); }

// What clicks where the pointer rests did to the run box.
struct TClicksWhereThePointerRests {
  TPoint ShowSize;                  // the show's window as the X server shows it
  TRect Run;                        // "Run" of a box asked with the pointer away
  bool PointerMoved = true;         // the pointer moved and clicked
  bool RunUnderThePointer = false;  // at a click without a move
  int RunsAfterTheClicks = -1;
  bool AskingAfterTheClicks = false;  // the clicks answered nothing
  int Runs = -1;                      // after a move off "Run", back onto it and a click
};

class MainUnitScreenClicks : public MainUnitScreen {
 protected:
  // The show, its window at showBounds (empty: where the show puts it),
  // asks to run a program beside it with arguments (named by its path: a
  // program with arguments is looked for in the search path, not beside
  // the show). A first box, asked with the pointer away, shows where "Run"
  // comes up; the pointer then moves along rest(run) and rests, and the show
  // asks again (after a click there when asked says so). Clicks without a
  // move come 1.1, 1.5 and 2.5 s after that box came up (with a twitch, the
  // pointer moves by it at 1.2 s, and the first click comes at 1.3 s); then
  // the pointer moves off "Run" and back onto it, and a click runs the
  // program.
  TClicksWhereThePointerRests ClickWhereThePointerRests(TAsked asked, const std::string& arguments,
                                                         const TRect& showBounds,
                                                         const std::function<std::vector<TPoint>(const TRect&)>& rest,
                                                         TPoint twitch = {0, 0}) {
    WriteRecordingProgram();
    auto runs = [&] { return ProgramRuns(); };
    TClicksWhereThePointerRests seen;
    // The show holds its first slide: it must not end meanwhile.
    Form->Viewer->SetPaused(true);
    auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
    HWND window = HWND(drawn->Form->Controller->GetHandle());
    // The show asks through a posted message, as the engine carries out a
    // slide's own request; the box's loop runs in its delivery, which ends
    // a while after the box is gone on a slow machine: the next request
    // waits for it.
    const UnicodeString command = (Temp / u"ostrel-ran ") + StdUtf8ToUnicode(arguments);
    bool asking = false;
    TRef<TAppPostBox> show = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
      asking = true;
      Form->Consent = {};
      Form->ExecuteAction(TQivActionInfo{pcRunApp, 0, command}, TActionOrigin::Show);
      asking = false;
    });
    enum { Start, Sizing, Probing, Resting, Rested, Clicking, Answered, Leaving, Entering, Waiting } phase = Start;
    const int64_t startedAt = GetTimeMs(), clickTimes[] = {twitch == TPoint{0, 0} ? 1100 : 1300, 1500, 2500};
    bool twitched = twitch == TPoint{0, 0};
    int64_t since = startedAt, shownAt = 0;
    size_t clicks = 0, restStep = 0;
    std::vector<TPoint> restPath;
    TPoint target;
    // Past what the script gives the box: 3 s of clicks, then up to 5 s for
    // each of two moves to be seen, and a moment for the last click.
    TBoxLimit boxLimit((3000 + 2 * 5000 + 2000) * SanitizerSlowdown);
    TMultiTimerLink person;
    person.Interval = 20;
    person.Callback = [&](TTimerEvent*) {
      HWND boxWindow = 0;
      TFrameMessageBox* box = ShownBox(window, boxWindow);
      boxLimit.Check(box);
      int64_t now = GetTimeMs();
      auto end = [&] {
        person.Stop();
        WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
      };
      // A move into the program's windows is waited for until they saw it
      // (5 s at most); one outside them for 500 ms.
      auto moved = [&](bool intoOurWindows) {
        return now - since >= 5000 || (intoOurWindows ? PointerSeenAt(target) && now - since >= 200 : now - since >= 500);
      };
      if (now - startedAt >= 90000) return end();
      if (phase == Start && now - since >= 700) {
        if (!showBounds.IsEmpty()) Form->Services->SetBounds(showBounds);
        phase = Sizing;
        since = now;
      } else if (phase == Sizing) {
        // Once the X server shows the window at its size (5 s at most).
        std::vector<uint32_t> pixels;
        ReadShownWindowPixels(window, pixels, seen.ShowSize);
        TPoint wanted{showBounds.Width(), showBounds.Height()};
        if (!showBounds.IsEmpty() && seen.ShowSize != wanted && now - since < 5000) return;
        // The pointer away from where any box comes: the first box is centred.
        seen.PointerMoved = MovePointerTo({2, 2});
        phase = Probing;
        show->Post(0, nullptr);
      } else if (phase == Probing && box && box->AcceptsInput()) {
        seen.Run = ShownRectOf(boxWindow, box->Buttons[0]);
        restPath = rest(seen.Run);
        WindowSystem().PostMessage(boxWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        phase = Resting;
        since = now;
      } else if (phase == Resting && !box && !asking && moved(false)) {
        if (restStep == restPath.size()) {
          phase = Rested;
        } else {
          target = restPath[restStep++];
          seen.PointerMoved = seen.PointerMoved && MovePointerTo(target);
        }
        since = now;
      } else if (phase == Rested) {
        if (asked == TAsked::OnAClickOnTheShow) seen.PointerMoved = seen.PointerMoved && ClickWhereThePointerIs();
        phase = Clicking;
        show->Post(0, nullptr);
      } else if (phase == Clicking && box) {
        if (shownAt == 0) shownAt = now;
        if (!twitched && now - shownAt >= 1200) {
          TPoint pointer, client;
          WindowSystem().QueryPointer(0, pointer, client);
          seen.PointerMoved = seen.PointerMoved && MovePointerTo({pointer.X + twitch.X, pointer.Y + twitch.Y});
          twitched = true;
        } else if (clicks < std::size(clickTimes) && now - shownAt >= clickTimes[clicks]) {
          // Where the box is at the click, after any window manager's move.
          TPoint pointer, client;
          WindowSystem().QueryPointer(0, pointer, client);
          seen.RunUnderThePointer =
              seen.RunUnderThePointer || Inside(ShownRectOf(boxWindow, box->Buttons[0]), pointer);
          seen.PointerMoved = seen.PointerMoved && ClickWhereThePointerIs();
          ++clicks;
        } else if (clicks == std::size(clickTimes) && now - shownAt >= 3000) {
          seen.AskingAfterTheClicks = true;
          seen.RunsAfterTheClicks = runs();
          // Off "Run" onto the text, which the box sees.
          target = MiddleOf(ShownRectOf(boxWindow, box->TextPanel));
          seen.PointerMoved = seen.PointerMoved && MovePointerTo(target);
          phase = Leaving;
          since = now;
        }
      } else if (phase == Clicking && shownAt != 0) {
        // A click answered the box: what it started has a moment to run.
        phase = Answered;
        since = now;
      } else if (phase == Answered && (runs() > 0 || now - since >= 10000)) {
        seen.RunsAfterTheClicks = runs();
        end();
      } else if (phase == Leaving && box && moved(true)) {
        target = MiddleOf(ShownRectOf(boxWindow, box->Buttons[0]));
        seen.PointerMoved = seen.PointerMoved && MovePointerTo(target);
        phase = Entering;
        since = now;
      } else if (phase == Entering && box && moved(true)) {
        seen.PointerMoved = seen.PointerMoved && ClickWhereThePointerIs();
        phase = Waiting;
        since = now;
      } else if (phase == Waiting && ((runs() > 0 && now - since >= 500) || now - since >= 15000)) {
        end();
      }
    };
    person.SetActive(true);
    Play();
    seen.Runs = runs();
    return seen;
  }
};

// A small windowed show asks by itself to run a program with twelve long
// arguments: its box, taller than the window, has "Run" below it. The
// pointer crossed the window and rests outside it where "Run" comes up:
// the box is placed from where the X server has the pointer, not from where
// the window last saw it, and clicks without a move run nothing. CTest
// runs it under Xvfb.
TEST_F(MainUnitScreenClicks, APointerRestingOutsideTheWindowWhereRunComesUpRunsNothing) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  const TRect window{480, 200, 800, 380};
  std::string arguments;
  for (int i = 0; i < 12; ++i) arguments += " --setting-number-" + std::to_string(10 + i) + "=some-long-value-here";
  TClicksWhereThePointerRests seen =
      ClickWhereThePointerRests(TAsked::ByTheShow, arguments, window, [&](const TRect& run) -> std::vector<TPoint> {
        EXPECT_FALSE(Inside(window, MiddleOf(run))) << "\"Run\" came up inside the window";
        // Across the window, then out of it to where "Run" comes up.
        return {MiddleOf(window), {MiddleOf(window).X, window.Bottom - 2}, MiddleOf(run)};
      });
  ASSERT_TRUE(seen.PointerMoved) << "the pointer could not be moved";
  ASSERT_EQ(seen.ShowSize, (TPoint{320, 180})) << "the show's window is not at its size";
  EXPECT_FALSE(seen.RunUnderThePointer) << "the box came up with \"Run\" under the resting pointer";
  EXPECT_EQ(seen.RunsAfterTheClicks, 0) << "a click without a move ran the program";
  EXPECT_TRUE(seen.AskingAfterTheClicks) << "the clicks answered the box";
  EXPECT_EQ(seen.Runs, 1) << "a move off \"Run\", back onto it and a click run it once";
}

// What a person does while the show asks to run a program, at times after
// the box came up: "to F", the pointer F of the way from where it rests,
// near the show window's top left corner, to the middle of "Run"; "on
// text": the pointer to the middle of the box's text; "on show": into the
// show's window beside the box; "click",
// "press", "release": the left
// button; "key K", "hold K", "let go K": the key K (X's names, "shift+",
// "alt+" or "ctrl+" before it for a modifier held, to whichever window
// holds the keyboard); "once it holds the keys": the acts after it wait
// until the box has held the X server's keyboard focus for 300 ms (a
// window manager's switch takes its time on a busy machine, and may pass
// the focus on once more), 5 s at most, and their times count on from
// then as if it had come at this act's. A thread of the
// test's plays a script's acts through the X server (its test extension),
// each at its time: the player's loop goes on meanwhile.
struct TAct {
  int64_t At;
  std::string What;
};
struct TScript {
  const char* Name;
  std::vector<TAct> Acts;
};
// What came of a script: runs of the program, whether "Run" ever had the
// focus, whether the pointer was on "Run" when the box began to take
// input, whether the box was still up after the last act, whether the box
// had the X server's input focus while it waited for a click.
struct TOutcome {
  int Runs = -1;
  bool RunFocused = false;
  bool OnRunWhenReady = false;
  bool StillAsking = false;
  bool FocusedWhileWaiting = false;
};

class MainUnitScreenPerson : public MainUnitScreen {
 protected:
  // Off by less than this an act keeps its side of the box's first second
  // in every script (the nearest is 175 ms after its end).
  static constexpr int64_t ActsLateMs = 150;
  static constexpr int64_t KeyGapMs = 6;

  // Plays the scripts one after another, the show asking anew for each
  // (after beforeAsking(script's index)); a script's times count from when
  // the X server shows the box, and until it does, whileUnseen(script's
  // index, ms since the program put the box up) is called on every tick. A
  // box left up 1 s after a script's last act is closed with Escape, or
  // closed when it takes no keys. A script of which an act reached the X
  // server over ActsLateMs from its time (the acts' thread, or the
  // server, held up on a busy machine), or whose box began its first
  // moments that far from when the test saw it come, or whose keys went to
  // another program while the acts that waited for the box to hold them
  // were played (the case is then not made), is played again, its
  // outcome dropped, four times at most; beforeAsking is then called with
  // the same index again. The play ends after the last script (or when one
  // ended the show).
  std::vector<TOutcome> Act(const std::vector<TScript>& scripts, const std::function<void(size_t)>& beforeAsking = {},
                            const std::function<void(size_t, int64_t)>& whileUnseen = {}) {
    WriteRecordingProgram();
    std::vector<TOutcome> outcomes;
    THostInputActs person;
    if (!person.Usable()) {
      ADD_FAILURE() << "the X server's test extension cannot be had (libxtst6)";
      return outcomes;
    }
    Form->Viewer->SetPaused(true);
    auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
    HWND window = HWND(drawn->Form->Controller->GetHandle());
    // The next request waits for the last one's delivery to end.
    bool asking = false;
    TRef<TAppPostBox> show = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
      asking = true;
      Form->Consent = {};
      Form->ExecuteAction(TQivActionInfo{pcRunApp, 0, u"ostrel-ran"}, TActionOrigin::Show);
      asking = false;
    });
    enum { Idle, Asked, Acting, Settling } phase = Idle;
    const TRect shown = Form->Services->GetBounds();
    const TPoint rest{shown.Left + 10, shown.Top + 10};
    const int64_t startedAt = GetTimeMs();
    int64_t since = startedAt, upAt = 0;
    // When the acts were due to begin, what each was planned at, and when
    // the box began its first moments by its own clock (0: not known, as
    // for a box that waited for a click).
    int64_t launchedAt = 0, boxShownAt = 0;
    bool boxCountsFromItsMap = false;
    std::vector<int64_t> planned;
    // The acts that wait for the box to hold the keys, from the time of
    // the wait; the times the acts before them reached the server.
    std::vector<THostInputAct> later;
    int64_t laterFrom = 0, focusedSince = 0;
    // Whether the keyboard left the show (its box and its window, whose keys
    // are the box's) while the acts that waited for the box to hold it were
    // played: a busy window manager may pass the focus on once more after
    // its switch, and the keys then go to another program.
    bool watchingTheKeys = false, keysLeftTheBox = false;
    std::vector<int64_t> doneBefore;
    int replays = 0;  // of the script played now
    bool again = false;
    int runsBefore = 0;
    bool ready = false;
    TBoxLimit boxLimit(10000 * SanitizerSlowdown);
    TMultiTimerLink watch;
    watch.Interval = 20;
    watch.Callback = [&](TTimerEvent*) {
      HWND boxWindow = 0;
      TFrameMessageBox* box = ShownBox(window, boxWindow);
      boxLimit.Check(box);
      int64_t now = GetTimeMs();
      auto end = [&] {
        watch.Stop();
        WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
      };
      if (now - startedAt >= 360000) return end();
      if (phase == Idle && !box && !asking && now - since >= 500) {
        if (outcomes.size() == scripts.size() && !again) return end();
        std::printf("[ person ] the show's window %s, the pointer at %d,%d\n", Text(shown).c_str(), rest.X, rest.Y);
        MovePointerTo(rest);
        runsBefore = ProgramRuns();
        if (again)
          outcomes.back() = {};
        else
          outcomes.emplace_back();
        ready = false;
        watchingTheKeys = keysLeftTheBox = false;
        phase = Asked;
        since = now;
        upAt = 0;
        if (beforeAsking) beforeAsking(outcomes.size() - 1);
        show->Post(0, nullptr);
      } else if (phase == Asked && box && !IsXViewable(boxWindow)) {
        if (!upAt) upAt = now;
        if (whileUnseen) whileUnseen(outcomes.size() - 1, now - upAt);
      } else if (phase == Asked && box) {
        TPoint run = MiddleOf(ShownRectOf(boxWindow, box->Buttons[0]));
        std::vector<THostInputAct> acts;
        later.clear();
        doneBefore.clear();
        bool waits = false;
        auto add = [&](const THostInputAct& act) { (waits ? later : acts).push_back(act); };
        auto move = [&](int64_t at, TPoint to) { add({at, THostInputAct::Move, to, 1, {}}); };
        auto button = [&](int64_t at, THostInputAct::TKind kind) { add({at, kind, {}, 1, {}}); };
        auto key = [&](int64_t at, THostInputAct::TKind kind, const std::string& name) { add({at, kind, {}, 1, name}); };
        for (const TAct& act : scripts[outcomes.size() - 1].Acts) {
          const std::string& what = act.What;
          if (what == "once it holds the keys") {
            waits = true;
            laterFrom = act.At;
          } else if (what.starts_with("to ")) {
            double f = std::stod(what.substr(3));
            move(act.At, {rest.X + int32_t((run.X - rest.X) * f), rest.Y + int32_t((run.Y - rest.Y) * f)});
          } else if (what == "on text") {
            move(act.At, MiddleOf(ShownRectOf(boxWindow, box->TextPanel)));
          } else if (what == "on show") {
            // Beside the box, in the show's window where the X server has it
            // (below a window manager's title bar).
            TPoint screen, client;
            WindowSystem().QueryPointer(window, screen, client);
            move(act.At, {screen.X - client.X + 10, screen.Y - client.Y + shown.Height() / 2});
          } else if (what == "click" || what == "press" || what == "release") {
            if (what != "release") button(act.At, THostInputAct::ButtonDown);
            if (what != "press") button(act.At, THostInputAct::ButtonUp);
          } else if (what.starts_with("key ") || what.starts_with("hold ") || what.starts_with("let go ")) {
            // Modifiers first, as a person holds them ("shift+Tab").
            std::string named = what.substr(what.find(' ', what.starts_with("let go ") ? 4 : 0) + 1);
            std::vector<std::string> keys;
            for (size_t plus; (plus = named.find('+')) != std::string::npos && plus > 0; named = named.substr(plus + 1)) {
              const std::string modifier = named.substr(0, plus);
              keys.push_back(modifier == "shift" ? "Shift_L"
                             : modifier == "alt" ? "Alt_L"
                             : modifier == "ctrl" ? "Control_L"
                                                  : modifier);
            }
            keys.push_back(named);
            // A few ms apart, as a person's keys and xdotool's come: a window
            // manager's switch on Alt+Tab reads the modifier's state.
            int64_t at = act.At;
            if (!what.starts_with("let go "))
              for (const std::string& name : keys) {
                key(at, THostInputAct::KeyDown, name);
                at += KeyGapMs;
              }
            if (!what.starts_with("hold "))
              for (auto name = keys.rbegin(); name != keys.rend(); ++name) {
                key(at, THostInputAct::KeyUp, *name);
                at += KeyGapMs;
              }
          }
        }
        planned.clear();
        for (const auto* part : {&acts, &later})
          for (const THostInputAct& act : *part) planned.push_back(act.At);
        const int64_t lastAt = planned.empty() ? 0 : planned.back();
        // From the tick that saw the box come, as the box's own first
        // moments are counted.
        launchedAt = now;
        boxShownAt = 0;
        boxCountsFromItsMap = !box->WaitsForClick();
        if (!person.Play(std::move(acts), launchedAt)) {
          ADD_FAILURE() << "the X server has no key of script " << scripts[outcomes.size() - 1].Name;
          return end();
        }
        since = now + lastAt;
        phase = Acting;
      }
      if (phase == Acting) {
        if (box && box->ButtonPanel->FocusedChild == box->Buttons[0]) outcomes.back().RunFocused = true;
        if (box && box->WaitsForClick() && HasXInputFocus(boxWindow)) outcomes.back().FocusedWhileWaiting = true;
        if (box && !ready && box->AcceptsInput()) {
          ready = true;
          if (boxCountsFromItsMap) boxShownAt = box->IgnoreInputUntil - box->InputDelayMs;
          TPoint pointer, client;
          WindowSystem().QueryPointer(0, pointer, client);
          outcomes.back().OnRunWhenReady = Inside(ShownRectOf(boxWindow, box->Buttons[0]), pointer);
        }
        const bool focused = box && HasXInputFocus(boxWindow);
        focusedSince = !focused ? 0 : focusedSince ? focusedSince : now;
        if (watchingTheKeys && !person.Done() && box && !focused && !HasXInputFocus(window)) keysLeftTheBox = true;
        if (person.Done()) watchingTheKeys = false;
        if (!later.empty() && person.Done() &&
            (!box || (focused && now - focusedSince >= 300) || now - launchedAt >= laterFrom + 5000)) {
          const int64_t shift = std::max<int64_t>(0, now - launchedAt - laterFrom);
          std::printf("[ person ] the acts went on %lld ms after the box came, %s\n", (long long)(now - launchedAt),
                      !box ? "the box gone" : focused ? "the box holding the keys" : "the box never held the keys");
          doneBefore = person.TimesDone();
          for (size_t i = doneBefore.size(); i < planned.size(); ++i) planned[i] += shift;
          since += shift;
          person.Play(std::move(later), launchedAt + shift);
          later.clear();
          watchingTheKeys = focused;
        }
        if (now >= since && later.empty()) phase = Settling;
      } else if (phase == Settling && now - since >= (box ? 1300 : 2300) && (person.Done() || now - since >= 20000) &&
                 // A box answered "Run": its program's run, which a busy
                 // machine may start seconds later (15 s at most), is this
                 // script's, not the next one's.
                 (box || Form->Consent.Refused || ProgramRuns() > runsBefore || now - since >= 15000)) {
        // How far from its time the act furthest from it reached the X
        // server, counted from the box's own first moment where it counts
        // from its map, else from the tick that saw it come.
        std::vector<int64_t> done = doneBefore;
        for (int64_t at : person.TimesDone()) done.push_back(at);
        const int64_t from = boxShownAt ? boxShownAt : launchedAt;
        int64_t off = done.size() == planned.size() ? 0 : now - since;
        for (size_t i = 0; i < done.size() && i < planned.size(); ++i)
          off = std::max(off, std::abs(done[i] - from - planned[i]));
        std::printf("[ person ] an act reached the X server at most %lld ms from its time (the box came %lld ms "
                    "after it was seen)\n",
                    (long long)off, (long long)(boxShownAt ? boxShownAt - launchedAt : 0));
        if (keysLeftTheBox)
          std::printf("[ person ] the keyboard left the show while the acts that waited for the box to hold it came\n");
        again = (off > ActsLateMs || keysLeftTheBox) && replays < 4;
        if (again) std::printf("[ person ] played again\n");
        replays = again ? replays + 1 : 0;
        outcomes.back().StillAsking = box != nullptr;
        outcomes.back().Runs = ProgramRuns() - runsBefore;
        if (box && box->AcceptsInput())
          WindowSystem().PostMessage(boxWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        else if (box)
          box->Services->Close(0);
        phase = Idle;
        since = now;
      }
    };
    watch.SetActive(true);
    Play();
    if (!outcomes.empty() && outcomes.back().Runs < 0) outcomes.back().Runs = ProgramRuns() - runsBefore;
    return outcomes;
  }
};

// A show that has taught a person to click a spot puts "Run" there. A glide
// onto "Run" in the box's first second, with clicks from 1 s to 2 s, runs
// nothing, nor does a drag onto it whose button was held as the box came,
// let go at 1.2 s and followed by a click, nor such a drag after 1.2 s; the
// glide after 1.2 s and a click at 1.6 s run the program. CTest runs it
// under Xvfb.
TEST_F(MainUnitScreenPerson, AMoveOntoRunInTheBoxsFirstSecondRunsNothing) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  const std::vector<TAct> glide = {{100, "to 0.25"}, {300, "to 0.5"}, {500, "to 0.75"}, {700, "to 1"}};
  std::vector<TAct> lateGlide;
  for (const TAct& act : glide) lateGlide.push_back({act.At / 4 + 1175, act.What});
  auto with = [](std::vector<TAct> acts, const std::vector<TAct>& more) {
    acts.insert(acts.end(), more.begin(), more.end());
    return acts;
  };
  const struct {
    TScript Script;
    bool OnRunWhenReady, Runs;
  } cases[] = {
      {{"a glide in the first second, clicks until 2 s",
        with(glide, {{1000, "click"}, {1300, "click"}, {1600, "click"}, {2000, "click"}})},
       true, false},
      {{"a drag in the first second, let go at 1.2 s, a click",
        with(with({{0, "press"}}, glide), {{1200, "release"}, {1500, "click"}})},
       true, false},
      {{"a drag after 1.2 s, let go, a click", with(with({{0, "press"}}, lateGlide), {{1500, "release"}, {1800, "click"}})},
       false, false},
      {{"the glide after 1.2 s, a click at 1.6 s", with(lateGlide, {{1600, "click"}})}, false, true},
  };
  std::vector<TScript> scripts;
  for (const auto& c : cases) scripts.push_back(c.Script);
  std::vector<TOutcome> outcomes = Act(scripts);
  ASSERT_EQ(outcomes.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(scripts[i].Name);
    EXPECT_EQ(outcomes[i].OnRunWhenReady, cases[i].OnRunWhenReady) << "the glide's time is not as the case needs";
    EXPECT_EQ(outcomes[i].Runs, cases[i].Runs ? 1 : 0);
    EXPECT_EQ(outcomes[i].StillAsking, !cases[i].Runs);
  }
}

// Keys through the X server: an arrow held from the box's first moment
// (the server repeats it) moves no focus, and Enter then answers "Don't
// run"; Up once the box takes input moves nothing; Right Right then Enter
// stops at "End the show" instead of going round to "Run", and ends the
// show. CTest runs it under Xvfb.
TEST_F(MainUnitScreenPerson, AHeldKeyOrArrowsPastTheRowsEndRunNothing) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  const std::vector<TScript> scripts = {
      {"Right held for 2 s, then Enter", {{0, "hold Right"}, {2000, "let go Right"}, {2200, "key Return"}}},
      {"Up after 1 s, then Enter", {{1200, "key Up"}, {1400, "key Return"}}},
      {"Right Right after 1 s, then Enter", {{1200, "key Right"}, {1300, "key Right"}, {1500, "key Return"}}},
  };
  std::vector<TOutcome> outcomes = Act(scripts);
  ASSERT_EQ(outcomes.size(), scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(scripts[i].Name);
    EXPECT_EQ(outcomes[i].Runs, 0);
    EXPECT_FALSE(outcomes[i].RunFocused) << "a key moved the focus to \"Run\"";
    EXPECT_FALSE(outcomes[i].StillAsking) << "Enter answered nothing";
  }
}

// Another program on the X server that holds the keyboard: xev's window,
// which writes each key pressed in it to a file.
class TOtherProgram {
 public:
  explicit TOtherProgram(const std::filesystem::path& folder) : Log(folder / "xev.log"), Pid(folder / "xev.pid") {
    std::system(("xev -event keyboard -geometry 320x120+900+560 > '" + Log.string() + "' 2>&1 & echo $! > '" +
                 Pid.string() + "'")
                    .c_str());
    FILE* search = popen("timeout 20 xdotool search --sync --name '^Event Tester$' 2> /dev/null", "r");
    char line[64] = {};
    if (search && std::fgets(line, sizeof line, search)) Window = std::strtoul(line, nullptr, 10);
    if (search) pclose(search);
  }
  ~TOtherProgram() {
    std::ifstream pid(Pid);
    long number = 0;
    if (pid >> number && number > 0) std::system(("kill " + std::to_string(number)).c_str());
  }
  bool Started() const { return Window != 0; }
  // The program takes the keyboard as a person's click on it would give it
  // (a window manager's activation, or the X server's focus without one).
  bool TakeKeyboard() const {
    const std::string id = std::to_string(Window);
    return std::system(("xdotool windowactivate --sync " + id + " > /dev/null 2>&1 || xdotool windowfocus --sync " +
                        id + " > /dev/null 2>&1")
                           .c_str()) == 0;
  }
  // The key presses it saw.
  int Keys() const {
    std::ifstream in(Log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.starts_with("KeyPress event") ? 1 : 0;
    return n;
  }

 private:
  std::filesystem::path Log, Pid;
  unsigned long Window = 0;
};

bool HasXev() { return std::system("command -v xev > /dev/null") == 0; }

// The window manager the test runs under (its wrapper gives its process in
// OSTREL_WINDOW_MANAGER_PID), held still a moment as a busy machine's is:
// a window the program shows meanwhile is mapped once it goes on.
class TWindowManagerHold {
 public:
  TWindowManagerHold() : Pid(getenv("OSTREL_WINDOW_MANAGER_PID") ? getenv("OSTREL_WINDOW_MANAGER_PID") : "") {}
  ~TWindowManagerHold() { Resume(); }
  bool Known() const { return !Pid.empty(); }
  void Hold() {
    if (Known() && !Held) Held = std::system(("kill -STOP " + Pid).c_str()) == 0;
  }
  void Resume() {
    if (Held) std::system(("kill -CONT " + Pid).c_str());
    Held = false;
  }

 private:
  std::string Pid;
  bool Held = false;
};

bool HasWindowManager() { return std::system("xdotool get_num_desktops > /dev/null 2>&1") == 0; }

// A person types into another program (xev) while the show asks by itself
// to run a program. Keys typed 1.3 s after the box came up (Left and
// Enter, Left and Space, Shift+Tab and Enter, an edit and Enter) stay the
// other program's and run nothing, nor do they after the show's window was
// minimised; the box never holds the keyboard before the person's click.
// A click on the box's text, then a deliberate move onto "Run" and a
// click, runs it; after a click on the show's window the box takes the
// keys, those of its first second doing nothing, Left and Enter after it
// running the program. A click on the box 200 ms after it came (meant for
// what was there) ends no wait. The show's window shown anew, as a player
// started from the other program is, takes the keyboard as it maps: keys
// meant for the other program then reach the show, where they answer
// nothing but Escape, which refuses; a click on the box after its first
// second, then Left and Enter a second later, runs the program. Under a
// window manager the person comes to the show by Alt+Tab: the box then
// takes the keyboard, Left and Enter in its next second doing nothing,
// after it running the program, and Escape refusing at once. A box the
// window manager maps late (held still 0.7 s after the program showed it,
// as on a busy machine) counts its first second from when it is seen: a
// click on it in that second, then Left and Enter, ends no wait; a click
// after it, then Left and Enter a second later, runs the program. CTest
// runs it under Xvfb alone, under openbox and under fluxbox.
TEST_F(MainUnitScreenPerson, TheBoxOfAShowsOwnRequestTakesNoKeysFromAnotherProgram) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  if (!HasXev()) GTEST_SKIP() << "needs xev (x11-utils)";
  const bool windowManager = HasWindowManager();
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  TOtherProgram other(Temp.HostPath());
  ASSERT_TRUE(other.Started()) << "xev's window never came";
  // What the show's window goes through once the person types into the
  // other program, before the show asks; or the window manager held still
  // as the show asks.
  enum TBefore { Nothing, Minimized, ShownAnew, MapLate };
  TWindowManagerHold windowManagerHold;
  enum TEnd { StillAsks, Refused, Runs };
  const struct {
    TScript Script;
    int KeysElsewhere;  // key presses the other program sees (Shift and Alt count)
    TBefore Before;
    bool NeedsWindowManager;
    TEnd End;
  } cases[] = {
      {{"Left and Enter at 1.3 s", {{1300, "key Left"}, {1350, "key Return"}}}, 2, Nothing, false, StillAsks},
      {{"Left and Space at 1.3 s", {{1300, "key Left"}, {1350, "key space"}}}, 2, Nothing, false, StillAsks},
      {{"Shift+Tab and Enter at 1.3 s", {{1300, "key shift+Tab"}, {1350, "key Return"}}}, 3, Nothing, false, StillAsks},
      {{"an edit and Enter at 1.3 s",
        {{1300, "key Left"}, {1330, "key Left"}, {1360, "key BackSpace"}, {1390, "key x"}, {1420, "key Return"}}},
       5, Nothing, false, StillAsks},
      {{"Left and Enter at 1.3 s, a click on the box, a move onto Run, a click",
        {{1300, "key Left"}, {1350, "key Return"}, {1600, "on text"}, {1700, "click"}, {4000, "to 1"}, {4300, "click"}}},
       2, Nothing, false, Runs},
      {{"a click on the show's window, Left and Enter in the next second and after it",
        {{1300, "on show"}, {1400, "click"}, {1800, "key Left"}, {1850, "key Return"}, {3600, "key Left"},
         {3650, "key Return"}}},
       0, Nothing, false, Runs},
      {{"a click on the box 200 ms after it came, Left and Enter at 1.5 s",
        {{0, "on text"}, {200, "click"}, {1500, "key Left"}, {1550, "key Return"}}},
       2, Nothing, false, StillAsks},
      {{"the show's window minimised, Left and Enter at 1.3 s", {{1300, "key Left"}, {1350, "key Return"}}},
       2, Minimized, true, StillAsks},
      {{"the show's window shown anew, Left and Enter at 1.3 s", {{1300, "key Left"}, {1350, "key Return"}}},
       0, ShownAnew, false, StillAsks},
      {{"the show's window shown anew, Escape at 1.3 s", {{1300, "key Escape"}}}, 0, ShownAnew, false, Refused},
      {{"the show's window shown anew, a click on the box at 1.3 s, Left and Enter at 2.6 s",
        {{1200, "on text"}, {1300, "click"}, {2600, "key Left"}, {2650, "key Return"}}},
       0, ShownAnew, false, Runs},
      {{"Alt+Tab to the show at 1.3 s, Left and Enter 0.3 s and 1.5 s after the box holds the keys",
        {{1300, "key alt+Tab"}, {1300, "once it holds the keys"}, {1600, "key Left"}, {1650, "key Return"},
         {2800, "key Left"}, {2850, "key Return"}}},
       1, Nothing, true, Runs},
      {{"Alt+Tab to the show at 1.3 s, Escape 0.3 s after the box holds the keys",
        {{1300, "key alt+Tab"}, {1300, "once it holds the keys"}, {1600, "key Escape"}}},
       1, Nothing, true, Refused},
      {{"the box mapped late, a click on it at 0.4 s, Left and Enter at 1 s and at 1.7 s",
        {{0, "on text"}, {400, "click"}, {1000, "key Left"}, {1050, "key Return"}, {1700, "key Left"},
         {1750, "key Return"}}},
       4, MapLate, true, StillAsks},
      {{"the box mapped late, a click on it at 1.3 s, Left and Enter at 2.6 s",
        {{1200, "on text"}, {1300, "click"}, {2600, "key Left"}, {2650, "key Return"}}},
       0, MapLate, true, Runs},
  };
  std::vector<TScript> scripts;
  for (const auto& c : cases)
    if ((windowManager || !c.NeedsWindowManager) && (c.Before != MapLate || windowManagerHold.Known()))
      scripts.push_back(c.Script);
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  auto caseOf = [&](size_t script) -> const auto& {
    for (const auto& c : cases)
      if (std::string(c.Script.Name) == scripts[script].Name) return c;
    return cases[0];
  };
  bool typedInto = true, shownAnewFocused = true, mappedLate = true;
  int typed = 0;
  // The keys the other program saw from a script played again (its acts
  // came late), counted as they came.
  size_t lastScript = SIZE_MAX;
  int keysBeforeActs = 0, keysOfReplays = 0;
  // A box mapped late is seen 0.7 s after the program showed it.
  constexpr int64_t MapLateByMs = 700;
  int64_t unseenFor = 0;
  auto whileUnseen = [&](size_t script, int64_t upFor) {
    unseenFor = upFor;
    if (caseOf(script).Before == MapLate && upFor >= MapLateByMs) windowManagerHold.Resume();
  };
  std::vector<TOutcome> outcomes = Act(scripts, [&](size_t script) {
    if (lastScript != SIZE_MAX && caseOf(lastScript).Before == MapLate)
      mappedLate = mappedLate && unseenFor >= MapLateByMs;
    unseenFor = 0;
    windowManagerHold.Resume();
    if (script == lastScript) keysOfReplays += other.Keys() - keysBeforeActs;
    lastScript = script;
    if (caseOf(script).Before == Minimized) WindowSystem().ShowWindow(window, SW_MINIMIZE);
    // The person works in the other program: it holds the keyboard and
    // takes what they type.
    const int before = other.Keys();
    typedInto = other.TakeKeyboard() && typedInto;
    std::system("xdotool key a");
    for (int waited = 0; other.Keys() == before && waited < 2000; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    typedInto = typedInto && other.Keys() > before;
    ++typed;
    keysBeforeActs = other.Keys();
    if (caseOf(script).Before == ShownAnew) {
      // As the player starts: its window maps and takes the keyboard, and
      // keeps it once the window manager has seen the map (a loaded one
      // may hand it back to the program it took it from a moment later).
      // A window new to the window manager has no time of a last input of
      // the person's in it (openbox would not focus one older than the
      // other program's).
      WindowSystem().ShowWindow(window, SW_HIDE);
      std::system("for w in $(xdotool search --name '^Ostrel demo$'); do "
                  "xprop -id $w -remove _NET_WM_USER_TIME; done > /dev/null 2>&1");
      WindowSystem().ShowWindow(window, SW_SHOW);
      int held = 0;
      for (int waited = 0; held < 500 && waited < 4000; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = HasXInputFocus(window) ? held + 20 : 0;
      }
      shownAnewFocused = shownAnewFocused && held >= 500;
    }
    if (caseOf(script).Before == MapLate) windowManagerHold.Hold();
  }, whileUnseen);
  windowManagerHold.Resume();
  if (!scripts.empty() && caseOf(scripts.size() - 1).Before == MapLate)
    mappedLate = mappedLate && unseenFor >= MapLateByMs;
  ASSERT_TRUE(typedInto) << "the other program did not take the keys typed into it";
  ASSERT_TRUE(shownAnewFocused) << "the show's window shown anew did not take the keyboard: the case is not made";
  ASSERT_TRUE(mappedLate) << "a box was not mapped late: the case is not made";
  ASSERT_EQ(outcomes.size(), scripts.size());
  // Every key typed while the box waited reached the other program, none
  // after the box took the keyboard (counted in all: a loaded machine may
  // type a script's keys late).
  int keysElsewhere = typed + keysOfReplays;
  for (size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(scripts[i].Name);
    EXPECT_FALSE(outcomes[i].FocusedWhileWaiting) << "the box took the keyboard before a click";
    EXPECT_EQ(outcomes[i].Runs, caseOf(i).End == Runs ? 1 : 0);
    EXPECT_EQ(outcomes[i].StillAsking, caseOf(i).End == StillAsks);
    keysElsewhere += caseOf(i).KeysElsewhere;
  }
  for (int waited = 0; other.Keys() < keysElsewhere && waited < 3000; waited += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(other.Keys(), keysElsewhere) << "keys went elsewhere than the program that held the keyboard";
}

// Under a window manager that gives the box a title bar, the box comes up
// lower than it was placed. The pointer rests on the lowest rows of the
// real "Run", beyond the margin the placing keeps from the buttons it
// reckons with, so the window manager's move brings "Run" under it; clicks
// without a move run nothing, whether the show asked by itself or on a
// first click at that spot. CTest runs them under Xvfb with openbox.
class MainUnitScreenWindowManager : public MainUnitScreenClicks, public testing::WithParamInterface<TAsked> {};

TEST_P(MainUnitScreenWindowManager, ABoxMovedUnderTheRestingPointerRunsNothing) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  TClicksWhereThePointerRests seen = ClickWhereThePointerRests(
      GetParam(), "--a-setting", TRect{}, [](const TRect& run) -> std::vector<TPoint> { return {{MiddleOf(run).X, run.Bottom - 2}}; });
  ASSERT_TRUE(seen.PointerMoved) << "the pointer could not be moved";
  ASSERT_TRUE(seen.RunUnderThePointer) << "\"Run\" was not under the resting pointer: the case is not made";
  EXPECT_EQ(seen.RunsAfterTheClicks, 0) << "a click without a move ran the program";
  EXPECT_TRUE(seen.AskingAfterTheClicks) << "the clicks answered the box";
  EXPECT_EQ(seen.Runs, 1) << "a move off \"Run\", back onto it and a click run it once";
}

// The box comes up under openbox with the pointer resting 2 px under the
// real "Run", beyond the margin the placing kept from where the box was
// asked to be; at 1.2 s the pointer twitches 4 px up onto "Run", and clicks
// follow: nothing runs. The pointer must come from the margin away.
TEST_F(MainUnitScreenClicks, UnderAWindowManagerATwitchOntoRunFromBesideItRunsNothing) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  TClicksWhereThePointerRests seen = ClickWhereThePointerRests(
      TAsked::ByTheShow, "--a-setting", TRect{},
      [](const TRect& run) -> std::vector<TPoint> { return {{MiddleOf(run).X, run.Bottom + 1}}; }, {0, -4});
  ASSERT_TRUE(seen.PointerMoved) << "the pointer could not be moved";
  ASSERT_TRUE(seen.RunUnderThePointer) << "\"Run\" was not under the pointer after the twitch: the case is not made";
  EXPECT_EQ(seen.RunsAfterTheClicks, 0) << "a twitch onto \"Run\" and a click ran the program";
  EXPECT_TRUE(seen.AskingAfterTheClicks) << "the clicks answered the box";
  EXPECT_EQ(seen.Runs, 1) << "a move off \"Run\", back onto it and a click run it once";
}

INSTANTIATE_TEST_SUITE_P(Asked, MainUnitScreenWindowManager,
                         testing::Values(TAsked::ByTheShow, TAsked::OnAClickOnTheShow),
                         [](const testing::TestParamInfo<TAsked>& info) { return std::string(NameOf(info.param)); });

// The show asks about a program with a 426-character argument and about a
// 530-character address on a 1280 x 720 screen: each box lies within the
// work area with every row of its text; the program's path, and the
// address's scheme and host, stand whole on a row; "Don't run" ("Don't
// open") stands beside "Run" ("Open"), every button on the screen.
TEST_F(MainUnitScreen, ABoxForALongArgumentOrAddressFitsTheScreen) {
  if (!OnX()) GTEST_SKIP() << "needs an X server";
  if (!HasXdotool()) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(StartWithThePersonAtTheShow());
  Form->Viewer->SetPaused(true);
  WriteStandInScript(Temp.HostPath() / "ostrel-ran", "");
  const UnicodeString program = Temp / u"ostrel-ran";
  const UnicodeString host = u"https://downloads.real-host.example";
  UnicodeString argument = u"--payload=";
  while (argument.size() < 426) argument += u"0123456789abcdef";
  argument.resize(426);
  // A harmless site's name in the middle of the address.
  UnicodeString address = host + u"/";
  while (address.size() < 250) address += u"x/";
  address += u"harmless-site.example.org/";
  while (address.size() < 530) address += u"y/";
  address.resize(530);
  const struct {
    TQivActionInfo Ask;
    UnicodeString Whole;  // on one row
  } cases[] = {{{pcRunApp, 0, program + u" " + argument}, u"ostrel-ran"}, {{pcOpenWebSite, 0, address}, host}};
  auto* drawn = dynamic_cast<TDrawFormServices*>(Form->Services);
  HWND window = HWND(drawn->Form->Controller->GetHandle());
  struct TSeen {
    TRect Bounds, Work;
    std::vector<TRect> Rows, Buttons;
    bool WholeOnARow = false;
    int32_t Gap = 0;
  };
  std::vector<TSeen> seen;
  size_t next = 0;
  int64_t since = GetTimeMs();
  // The next request waits for the last one's delivery to end.
  bool asking = false;
  TRef<TAppPostBox> show = AppPostman()->CreateBox([&](int32_t, TRefObject*&) {
    asking = true;
    Form->Consent = {};
    Form->ExecuteAction(cases[next - 1].Ask, TActionOrigin::Show);
    asking = false;
  });
  TBoxLimit boxLimit(10000 * SanitizerSlowdown);
  TMultiTimerLink person;
  person.Interval = 20;
  person.Callback = [&](TTimerEvent*) {
    HWND boxWindow = 0;
    TFrameMessageBox* box = ShownBox(window, boxWindow);
    boxLimit.Check(box);
    int64_t now = GetTimeMs();
    if (!box && !asking && seen.size() == next && now - since >= 500) {
      if (next == std::size(cases)) {
        person.Stop();
        WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
        return;
      }
      ++next;
      show->Post(0, nullptr);
      since = now;
    } else if (box && seen.size() < next && box->AcceptsInput()) {
      TSeen s;
      s.Bounds = box->Services->GetBounds();
      s.Work = PrimaryWorkArea();
      auto onScreen = [](TFrameControl* c) {
        TPoint at = c->ClientToScreen(0, 0);
        return TRect{at.X, at.Y, at.X + c->Width, at.Y + c->Height};
      };
      for (TFrameCaption* row : box->Lines) {
        s.Rows.push_back(onScreen(row));
        s.WholeOnARow = s.WholeOnARow || row->Text.find(cases[next - 1].Whole) != UnicodeString::npos;
      }
      for (TFrameButton* button : box->Buttons) s.Buttons.push_back(onScreen(button));
      s.Gap = box->Sc(8);
      seen.push_back(s);
      WindowSystem().PostMessage(boxWindow, WM_KEYDOWN, VK_ESCAPE, 0);
      since = now;
    } else if (now - since >= 60000) {
      person.Stop();
      WndAPI()->PostMessage(window, WM_CLOSE, 0, 0);
    }
  };
  person.SetActive(true);
  Play();
  ASSERT_EQ(seen.size(), std::size(cases)) << "a box never came";
  for (const TSeen& s : seen) {
    SCOPED_TRACE(&s == &seen[0] ? "the long argument" : "the long address");
    EXPECT_EQ(s.Work, (TRect{0, 0, 1280, 720})) << Text(s.Work);
    EXPECT_EQ(IntersectRects(s.Bounds, s.Work), s.Bounds) << "the box at " << Text(s.Bounds);
    // Blank rows between paragraphs are empty.
    for (const TRect& row : s.Rows)
      EXPECT_TRUE(row.IsEmpty() || IntersectRects(row, s.Bounds) == row) << "a row at " << Text(row);
    EXPECT_TRUE(s.WholeOnARow) << "the program, or the scheme and host, not whole on a row";
    ASSERT_EQ(s.Buttons.size(), 3u);
    for (const TRect& button : s.Buttons) EXPECT_EQ(IntersectRects(button, s.Bounds), button) << "a button at " << Text(button);
    EXPECT_EQ(s.Buttons[1].Left, s.Buttons[0].Right + s.Gap) << "\"Don't run\" is not beside \"Run\"";
    EXPECT_EQ(s.Buttons[1].Top, s.Buttons[0].Top);
  }
}

}  // namespace
