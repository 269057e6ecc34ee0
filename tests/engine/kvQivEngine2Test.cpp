#include "engine/kvQivEngine2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "tests/core/IniTestUtils.h"
#include "tests/engine/EngineTestUtils.h"
#include "tests/media/MusicTestProjects.h"
#include "tests/support/FakeMusicDevice.h"

namespace {

using TPositionEvent = std::tuple<int32_t, int32_t, bool>;  // time, length, ended

struct TOtherEvent {
  int32_t Id;
  std::vector<int32_t> Ints;
  std::string Text;
};

class kvQivEngine2 : public ::testing::Test {
 protected:
  void SetUp() override {
    Log = New<TKeptLinesLog>();
    SetLog(TRef<TLog>::Share(Log.get()));
    TTestEngine::WithPlayer = false;
    TTestEngine::FailPlayer = false;
    App = New<TTestApplication>();
    Engine = New<TTestEngine>(App.get(), nullptr, true, false);
    Engine->SetActionsEnabled(true);
    Engine->OnPosition = [this](TCustomQivEngine*, int32_t time, int32_t length, bool ended) {
      Positions.emplace_back(time, length, ended);
    };
    Engine->OnFirstFrame = [this](TCustomQivEngine*) { ++FirstFrames; };
    Engine->OnOtherEvent = [this](TCustomQivEngine*, TQivEventData* data) {
      auto* text = dynamic_cast<TStrValue*>(data->Obj);
      Others.push_back({data->Id, data->Ints, text ? UnicodeToStdUtf8(text->Text) : ""});
    };
    Engine->OnRedrawRequest = [this] { ++Redraws; };
  }
  void TearDown() override {
    Engine.reset();
    App->DispatchAllPosted();
    App.reset();
    SetLog(nullptr);
  }

  // Opens the show; the slides reach the engine when they cover the start.
  void Open(const TMusicShow& show, std::vector<TRef<TFakeSlideEntry>> slides, int32_t start = 0) {
    Supplier->Wanted = int32_t(slides.size());
    size_t count = slides.size();
    Supplier->Publish(std::move(slides));
    TRef<TIniFile> project = LoadIni(show.Text());
    Engine->Open(DefaultAccessor.get(), project.get(), false, start);
    if (count) {
      ASSERT_TRUE(PumpUntil(App.get(), [&] { return Engine->GetSlides().Count() == int32_t(count); }));
    }
  }
  // Opens the show as the program does: it plays from before its slides
  // arrive.
  void OpenPlaying(const TMusicShow& show, std::vector<TRef<TFakeSlideEntry>> slides) {
    Supplier->Wanted = int32_t(slides.size());
    const int32_t count = int32_t(slides.size());
    Supplier->Publish(std::move(slides));
    TRef<TIniFile> project = LoadIni(show.Text());
    Engine->Open(DefaultAccessor.get(), project.get(), false, 0);
    Engine->SetPause(false);
    ASSERT_TRUE(PumpUntil(App.get(), [&] { return Engine->GetSlides().Count() == count; }));
  }
  void Play() {
    Engine->SetPause(false);
    Engine->Paint(false);
    ASSERT_TRUE(Engine->GetPlayState().Playing());
  }
  void Frame(double ms) {
    Engine->Clock += ms;
    Engine->Paint(false);
  }
  // Waits until the loader's worker has reported n sets, then delivers them.
  void Deliver(int32_t n) {
    ASSERT_TRUE(PumpUntil(App.get(), [&] { return Supplier->Reported.load() >= n; }));
    App->DispatchAllPosted();
  }
  std::vector<TOtherEvent> OthersOf(int32_t id) {
    std::vector<TOtherEvent> found;
    for (const TOtherEvent& e : Others)
      if (e.Id == id) found.push_back(e);
    return found;
  }
  // Draws unseen until WarmNextTransition has nothing left: each draw's
  // first composer call and the times slide b was given meanwhile.
  struct TWarmed {
    std::vector<std::string> FirstCalls;
    std::vector<double> Times;
  };
  TWarmed WarmAll(TFakeSlideEntry* b) {
    TFakeDrawController* controller = Engine->Controller();
    b->Container->Times.clear();
    controller->Composer.Calls.clear();
    TWarmed warmed;
    for (int i = 0; i < 50; ++i) {
      const size_t before = controller->Composer.Calls.size();
      if (!Engine->WarmNextTransition()) break;
      warmed.FirstCalls.push_back(controller->Composer.Calls.size() > before ? controller->Composer.Calls[before]
                                                                             : std::string());
    }
    warmed.Times = b->Container->Times;
    return warmed;
  }
  // Slide A, then B by a cut with the record: B is drawn unseen alone, just
  // after its start and at moments across its time, and goes back to its
  // time after each.
  void ExpectCutDrawnUnseenAlone(TQivFilter* record) {
    TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
    TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000), record);
    Open(TMusicShow({20000}), {a, b});
    Play();
    TFakeDrawController* controller = Engine->Controller();
    controller->Composer.Names = {{a->Container.get(), "A"}, {b->Container.get(), "B"}};
    Frame(1000);
    const TWarmed warmed = WarmAll(b.get());
    EXPECT_EQ(controller->UnseenFrames, 5);
    ASSERT_EQ(warmed.FirstCalls.size(), 5u);
    for (const std::string& call : warmed.FirstCalls) EXPECT_EQ(call.rfind("item B", 0), 0u) << call;
    ASSERT_EQ(warmed.Times.size(), 10u);
    EXPECT_GT(warmed.Times[0], 5000) << "drawn without the outgoing slide";
    EXPECT_LT(warmed.Times[0], 5001);
    EXPECT_EQ(std::vector<double>(warmed.Times.begin() + 1, warmed.Times.end()),
              (std::vector<double>{5000, 5625, 5000, 6250, 5000, 7500, 5000, 8750, 5000}));
  }
  static TRef<TFakeSlideEntry> Slide(const char* name, TTransitionSpan span) {
    return New<TFakeSlideEntry>(name, span);
  }
  // One step of the show with music: the device's clock moves on by ms.
  // Plays on to the show time at (after set has changed the show), draws
  // that frame, then takes one more step there, which has nothing to draw:
  // its answer is left in step.
  void StepAgainAt(double at, const std::function<void()>& set, TStepResult& step) {
    Engine->SetPause(false);
    Engine->Paint(false);
    set();
    Engine->Clock += at - Engine->LoaderTime();
    Engine->StepFrame(false);
    Engine->DrawSteppedFrame();
    ASSERT_DOUBLE_EQ(Engine->LoaderTime(), at);
    step = Engine->StepFrame(false);
    EXPECT_FALSE(step.Changed);
  }
  TStepResult StepMusic(TFakeMusicDeviceScope& fake, double ms) {
    fake->Advance(ms);
    return Engine->Paint(false);
  }
  // Plays a show with music from slide A, then jumps to 7000 (slide B) and
  // waits until the engine plays there again; returns the frames drawn
  // before the jump, checking that none was drawn since.
  int32_t PlayThenJump(TFakeMusicDeviceScope& fake) {
    TTestEngine::WithPlayer = true;
    Open(TMusicShow({5000, 10000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"))),
         {Slide("A", Span(0, 5000))});
    Engine->SetPause(false);
    EXPECT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 10);
      return Engine->GetPlayState().Playing() && Engine->LoaderTime() > 100;
    }));
    const int32_t frames = Engine->Controller()->Frames, redraws = Redraws;
    Engine->SetPosition(7000);
    Supplier->Publish({Slide("B", Span(5000, 10000))});
    EXPECT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 0);
      return Engine->GetPlayState().Playing();
    }));
    EXPECT_EQ(Redraws, redraws) << "no repaint for the new place";
    EXPECT_EQ(Engine->Controller()->Frames, frames) << "the old picture stays while the music opens";
    EXPECT_EQ(Engine->LoaderTime(), 7000);
    fake->TakeJournal();
    return frames;
  }

  // Plays a show with music whose first slide, a moving one, loops (back
  // to 0 at 5000) from 4800 until the clock passes the slide's end and waits until the
  // engine plays at the loop's start again; returns the frames drawn before
  // the loop, checking that none was drawn since.
  int32_t PlayThenLoop(TFakeMusicDeviceScope& fake) {
    TTestEngine::WithPlayer = true;
    TMusicShow show({5000, 10000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000")));
    show.Slides[1] = "Pers_EndAction=loop\r\n";
    // A slide that moves: every step draws it, unless the picture waits.
    TRef<TFakeSlideEntry> moving = Slide("A", Span(0, 5000));
    moving->Container->Dirty = true;
    Open(show, {moving}, 4800);
    Engine->SetPause(false);
    int32_t frames = 0;
    EXPECT_TRUE(PumpUntil(App.get(), [&] {
      frames = Engine->Controller()->Frames;
      StepMusic(fake, 10);
      return Engine->LoaderTime() < 1000;
    }));
    const int32_t redraws = Redraws;
    EXPECT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 0);
      return Engine->GetPlayState().Playing();
    }));
    EXPECT_EQ(Redraws, redraws) << "no repaint for the loop's start";
    EXPECT_EQ(Engine->Controller()->Frames, frames) << "the old picture stays while the music opens";
    EXPECT_LT(Engine->LoaderTime(), 50);
    fake->TakeJournal();
    return frames;
  }

  TRef<TKeptLinesLog> Log;
  TFakeSupplierScope Supplier;
  TRef<TTestApplication> App;
  TRef<TTestEngine> Engine;
  std::vector<TPositionEvent> Positions;
  std::vector<TOtherEvent> Others;
  int32_t FirstFrames = 0;
  int32_t Redraws = 0;
  std::atomic<bool> InUpdate{false}, Release{false};
};

TEST_F(kvQivEngine2, SecondPositionRequestSupersedesTheFirst) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  int32_t redraws = Redraws;
  Engine->SetPosition(1000);
  EXPECT_EQ(Engine->LoaderTime(), 1000);  // processed at once
  Engine->Paint(false);
  Engine->SetPosition(2000);
  Engine->Paint(false);
  App->DispatchAllPosted();
  EXPECT_EQ(Positions, (std::vector<TPositionEvent>{{2000, 20000, false}}));
  EXPECT_EQ(Engine->GetRequestId(), 2);
  EXPECT_EQ(Redraws, redraws + 2);
  Engine->SetPosition(-1);
  EXPECT_EQ(Engine->GetRequestId(), 2);
}

TEST_F(kvQivEngine2, StartPastTheEndOpensAtTheEnd) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))}, 99999);
  EXPECT_EQ(Engine->LoaderTime(), 20000);
  EXPECT_EQ(Engine->GetTime(), 20000);
  App->DispatchAllPosted();
  ASSERT_EQ(OthersOf(qePlacement).size(), 1u);  // window placement of the first open
}

TEST_F(kvQivEngine2, ClosingWhileTheLoaderIsBusyReturnsAtOnce) {
  // The flags outlive the test's body: the loader leaves its update after it.
  std::atomic<bool>& inUpdate = InUpdate;
  std::atomic<bool>& release = Release;
  Supplier->OnUpdate = [&inUpdate, &release] {
    inUpdate = true;
    for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inUpdate = false;
  };
  Open(TMusicShow({20000}), {});
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return inUpdate.load(); }));
  Engine->Stop();
  EXPECT_TRUE(inUpdate.load());  // the loader is still busy: the close did not wait for it
  EXPECT_EQ(Engine->GetSlideLoader(), nullptr);
  release = true;
}

TEST_F(kvQivEngine2, PositionEventsNeedMoreThanTwentyMilliseconds) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  Play();
  App->DispatchAllPosted();
  EXPECT_EQ(Positions, (std::vector<TPositionEvent>{{0, 20000, false}}));
  Frame(20);
  App->DispatchAllPosted();
  EXPECT_EQ(Positions.size(), 1u);
  Frame(0.5);
  App->DispatchAllPosted();
  EXPECT_EQ(Positions.back(), (TPositionEvent{20, 20000, false}));
  EXPECT_EQ(FirstFrames, 1);
}

// The data of a position event is used again once the owner has let it
// go, never while it waits in the queue.
TEST_F(kvQivEngine2, QueuedPositionEventsKeepTheirTimes) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  Play();
  App->DispatchAllPosted();
  for (int32_t queued : {3, 1, 2, 1}) {
    for (int32_t i = 0; i < queued; ++i) Frame(30);
    App->DispatchAllPosted();
  }
  EXPECT_EQ(Positions, (std::vector<TPositionEvent>{{0, 20000, false},
                                                    {30, 20000, false},
                                                    {60, 20000, false},
                                                    {90, 20000, false},
                                                    {120, 20000, false},
                                                    {150, 20000, false},
                                                    {180, 20000, false},
                                                    {210, 20000, false}}));
}

// A repeating show whose slides all end at 0 has no slide that ends after
// any time: the search for the next stop ends at once (it went on through
// two billion repeats).
TEST_F(kvQivEngine2, BarrierSearchEndsInAShowOfNoLength) {
  TMusicShow show({0, 0});
  show.Slides[1] = "Pers_EndAction=pause\r\n";
  Open(show, {});
  for (double t : {0.0, 1000.0}) EXPECT_FALSE(Engine->FindBarrier(t).Found) << t;
}

TEST_F(kvQivEngine2, BarriersStopOrLoopBack) {
  struct TCase {
    double LoopLength;
    double Late;  // how far past the barrier the frame comes
    double ContinuesAt;
    bool Waiting;
  } cases[] = {
      {3000, 16, 7016, false},          // a loop continues as far past its start
      {3000, 6100, 7000 + 100, false},  // more than one loop behind: one step
      {0, 40, 10000, true},             // a stop point stops at exactly its time
      {-5, 40, 10000, true},            // a loop of no length stops too
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.LoopLength);
    Engine.reset();
    Engine = New<TTestEngine>(App.get(), nullptr, true, false);
    Engine->SetActionsEnabled(true);
    Supplier.Next = New<TFakeSlideSupplier>();
    Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
    Engine->SetPosition(9990);
    Play();
    TEngineTestAccess::SetBarrier(Engine.get(), TRepStopInfo{true, 0, 10000, c.LoopLength});
    Frame(10 + c.Late);
    EXPECT_FALSE(Engine->GetPlayState().Playing());
    EXPECT_EQ(Engine->LoaderTime(), c.ContinuesAt);
    EXPECT_EQ(Engine->GetBaseTime(), c.ContinuesAt);
    EXPECT_EQ(Engine->GetPlayState().AtBarrier(), c.Waiting);
    Engine->Paint(false);
    EXPECT_EQ(Engine->GetPlayState().Playing(), !c.Waiting);
    Frame(100);
    EXPECT_EQ(Engine->LoaderTime(), c.ContinuesAt + (c.Waiting ? 0 : 100));
  }
}

// The frame covers the whole view, the slide centred inside it: the
// letterbox bars and the overlay's window-bound bar lie outside the slide.
TEST_F(kvQivEngine2, LetterboxedFrameSpansTheViewWithTheSlideInside) {
  Engine->Controller()->SetViewRect(TRect{0, 0, 1000, 600});
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 20000));
  Engine->Controller()->Composer.Names[a->GetContainer()] = "A";
  Open(TMusicShow({20000}), {a});
  Engine->Paint(true);
  const TDrawParams& frame = Engine->GetRootItem().DrawParams;
  EXPECT_EQ(frame.PixelRect, (TRect{0, 0, 1000, 600}));
  EXPECT_EQ(frame.ViewRect, (TFloatRect{100, 0, 900, 600}));
  ASSERT_FALSE(Engine->Controller()->Composer.Calls.empty());
  EXPECT_EQ(Engine->Controller()->Composer.Calls[0], "item A 100,0 800x600");
}

TEST_F(kvQivEngine2, DeviceLossPausesOneStepAndSendsTheFirstFrameAgain) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  Play();
  Frame(16);
  App->DispatchAllPosted();
  EXPECT_EQ(FirstFrames, 1);
  TFakeDrawController* controller = Engine->Controller();
  controller->RndLost(seRendererReleased);
  controller->ComposerDevice = false;
  EXPECT_EQ(controller->GetState(), uint32_t(dsHasDevice | dsDeviceLost));
  Frame(16);
  controller->ComposerDevice = true;
  Frame(16);
  EXPECT_FALSE(Engine->GetPlayState().Playing());
  EXPECT_EQ(Log->Count("TQivDrawController.GetState: Inited, not Reinited"), 1);
  EXPECT_EQ(Log->Count("TQivDrawController.RndLost"), 1);
  App->DispatchAllPosted();
  EXPECT_EQ(FirstFrames, 2);
  Frame(16);
  EXPECT_TRUE(Engine->GetPlayState().Playing());
  EXPECT_EQ(controller->GetState(), uint32_t(dsHasDevice | dsComposerReady));
  EXPECT_EQ(Log->Count("TQivDrawController.GetState: Inited, not Reinited"), 1);
}

TEST_F(kvQivEngine2, ShowThatDoesNotRepeatEndsWithOneEndedEvent) {
  Open(TMusicShow({1000}, "opt_repeat=stop\r\n"), {Slide("A", Span(0, 1000))});
  Play();
  for (int i = 0; i < 200; ++i) Frame(16.7);
  App->DispatchAllPosted();
  int32_t ended = 0;
  for (const TPositionEvent& e : Positions) ended += std::get<2>(e);
  EXPECT_EQ(ended, 1);
  ASSERT_FALSE(Positions.empty());
  EXPECT_EQ(Positions.back(), (TPositionEvent{1000, 1000, true}));
}

// Frames lead the clock by their time to the screen; the show still ends
// when the clock reaches its end, not a lead before, so that the last
// picture is seen for its whole time.
TEST_F(kvQivEngine2, FramesLeadingTheClockDoNotEndTheShowEarly) {
  Open(TMusicShow({1000}, "opt_repeat=stop\r\n"), {Slide("A", Span(0, 1000))});
  const double start = Engine->Clock;
  Play();
  TEngineTestAccess::SetFrameLead(Engine.get(), 40);
  double endedAt = -1;
  for (int i = 0; i < 150 && endedAt < 0; ++i) {
    Frame(10);
    App->DispatchAllPosted();
    if (!Positions.empty() && std::get<2>(Positions.back()))
      endedAt = Engine->Clock - start;
    else
      EXPECT_LT(Engine->LoaderTime(), 1000) << "at " << Engine->Clock - start;
  }
  EXPECT_GE(endedAt, 1000);
  EXPECT_LE(endedAt, 1010);
  EXPECT_EQ(Engine->LoaderTime(), 1000);
}

TEST_F(kvQivEngine2, ThePlayingTimeNeverGoesBackAndStillFollowsTheClock) {
  // A clock that reads a few milliseconds back now and then, and a frame
  // lead that shrinks: each draw gets a time no earlier than the last, and
  // once the clock runs evenly the time is the clock's plus the lead again.
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  Play();
  const double startClock = Engine->Clock, startTime = Engine->LoaderTime();
  double last = startTime;
  const double steps[] = {17, 16, -3, 19, 16, 14, -2, 20, 16, 15};
  for (int i = 0; i < 200; ++i) {
    TEngineTestAccess::SetFrameLead(Engine.get(), (i / 25) % 2 == 0 ? 12 : 9);
    Frame(steps[i % 10]);
    EXPECT_GE(Engine->LoaderTime(), last) << "frame " << i;
    last = Engine->LoaderTime();
  }
  for (int i = 0; i < 60; ++i) {
    TEngineTestAccess::SetFrameLead(Engine.get(), 9);
    Frame(16);
    EXPECT_GE(Engine->LoaderTime(), last) << "even frame " << i;
    last = Engine->LoaderTime();
  }
  EXPECT_NEAR(Engine->LoaderTime(), startTime + (Engine->Clock - startClock) + 9, 1.0);
}

// A show of no length ends whatever its repeat: repeating nothing showed
// an empty window for ever.
TEST_F(kvQivEngine2, ShowOfNoLengthEndsWhateverItsRepeat) {
  for (const char* repeat : {"opt_repeat=stop\r\n", "opt_repeat=close\r\n", "opt_repeat=repeat\r\n", ""}) {
    SCOPED_TRACE(repeat);
    Engine.reset();
    Engine = New<TTestEngine>(App.get(), nullptr, true, false);
    Engine->OnPosition = [this](TCustomQivEngine*, int32_t time, int32_t length, bool ended) {
      Positions.emplace_back(time, length, ended);
    };
    Supplier.Next = New<TFakeSlideSupplier>();
    Positions.clear();
    Open(TMusicShow({0, 0, 0}, repeat), {Slide("A", Span(0, 0))});
    Play();
    for (int i = 0; i < 5; ++i) Frame(16.7);
    App->DispatchAllPosted();
    ASSERT_FALSE(Positions.empty());
    EXPECT_EQ(Positions.back(), (TPositionEvent{0, 0, true}));
  }
}

TEST_F(kvQivEngine2, NamedEventRunsItsProgramOnceAsTheShowsOwn) {
  TMusicShow show({2000, 4000});
  show.Slides[2] = "Pers_RunApp=1\r\nRunAppFN=calc.exe\r\n";
  Open(show, {Slide("A", Span(0, 2000)), Slide("B", Span(2000, 4000))}, 1900);
  EXPECT_EQ(Engine->GetNamedEvent().Time, 2001);
  Play();
  for (int i = 0; i < 10; ++i) Frame(50);
  App->DispatchAllPosted();
  std::vector<TOtherEvent> actions = OthersOf(qeAction);
  ASSERT_EQ(actions.size(), 1u);
  // The slide asks by itself: no person's click is behind it.
  EXPECT_EQ(actions[0].Ints, (std::vector<int32_t>{pcRunApp, 0, int32_t(TActionOrigin::Show)}));
  EXPECT_EQ(actions[0].Text, "calc.exe");
}

TEST_F(kvQivEngine2, PausedSeekKeepsTheOldStackUntilOneCoversTheTime) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000));
  Open(TMusicShow({5000, 10000}), {a});
  int32_t redraws = Redraws;
  Engine->SetPosition(7000);
  Supplier->Publish({a});  // does not cover 7000
  Deliver(2);
  EXPECT_EQ(Engine->GetSlides().Item(0), a.get());
  EXPECT_EQ(Redraws, redraws + 1);  // the request's own repaint only
  TRef<TFakeSlideEntry> b = Slide("B", Span(5000, 10000));
  Supplier->Publish({b});
  Deliver(3);
  EXPECT_EQ(Engine->GetSlides().Item(0), b.get());
  EXPECT_EQ(Redraws, redraws + 2);
}

TEST_F(kvQivEngine2, PlayingTakesEveryNewStack) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000));
  Open(TMusicShow({5000, 10000}), {a});
  Play();
  TRef<TFakeSlideEntry> b = Slide("B", Span(5000, 10000));
  Supplier->Publish({b});  // does not cover the time now
  Deliver(2);
  EXPECT_EQ(Engine->GetSlides().Item(0), b.get());
  EXPECT_EQ(Engine->GetSlides().Count(), 1);
  EXPECT_EQ(a->GetRefCount(), 1);
}

TEST_F(kvQivEngine2, ShowWithoutSlideLoaderOpensAndReportsNothing) {
  Supplier.Next.reset();
  TRef<TIniFile> project = LoadIni(TMusicShow({20000}).Text());
  Engine->Open(DefaultAccessor.get(), project.get(), false, 0);
  EXPECT_EQ(Engine->GetSlideLoader(), nullptr);
  EXPECT_EQ(Log->Count("TQivEngine: no slide loader: "), 1);
  Engine->SetPause(false);
  Engine->Paint(false);
  Frame(100);
  EXPECT_FALSE(Engine->GetPlayState().Playing());
}

TEST_F(kvQivEngine2, ShowWithoutMusicPlayerPlaysOnTheProgramClock) {
  TTestEngine::FailPlayer = true;
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  EXPECT_EQ(Log->Count("TQivEngine: no music player: No sound device"), 1);
  Play();
  Frame(500);
  EXPECT_TRUE(Engine->GetPlayState().Playing());
  EXPECT_EQ(Engine->LoaderTime(), 500);
}

TEST_F(kvQivEngine2, RequestsOfTheOwnerAndMouseActions) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 20000));
  a->Action = TQivActionInfo{pcNextSlide, 0, u""};
  Open(TMusicShow({20000}), {a}, 100);
  Engine->GetEvents()->Post(qrCaptureFrame, nullptr);  // no composer: nothing captured
  Engine->GetEvents()->Post(qrCloseDialog, nullptr);
  Engine->Paint(false);
  Engine->HandleMouse(TEngineMouse{0, 400, 300, 1, 1}, TQivActionInfo{pcPause, 0, u""});
  App->DispatchAllPosted();
  std::vector<TOtherEvent> actions = OthersOf(qeAction);
  ASSERT_EQ(actions.size(), 1u);  // the slide's button wins over the owner's action
  EXPECT_EQ(actions[0].Ints, (std::vector<int32_t>{pcNextSlide, 0, int32_t(TActionOrigin::Person)}));
  EXPECT_EQ(a->LastMouse.X, 400);
  EXPECT_EQ(a->LastMouse.Y, 300);
  EXPECT_EQ(OthersOf(qeCapturedFrame).size(), 0u);
  EXPECT_TRUE(Engine->GetHoverHasAction());
}

TEST_F(kvQivEngine2, PointerIsMappedIntoTheSlideAsItMovesAndTheViewChanges) {
  Supplier->SlideSize = TPoint{1600, 600};  // letterboxed in the view
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 20000));
  Open(TMusicShow({20000}), {a});
  struct TCase {
    TRect View;
    int32_t X, Y, SlideX, SlideY;
  };
  for (const TCase& c : {TCase{{0, 0, 800, 600}, 400, 300, 800, 300}, TCase{{0, 0, 800, 600}, 200, 150, 400, 0},
                         TCase{{0, 0, 400, 600}, 200, 150, 800, -300}}) {
    Engine->Controller()->SetViewRect(c.View);
    Engine->HandleMouse(TEngineMouse{0, c.X, c.Y, 0, 0}, TQivActionInfo{});
    EXPECT_EQ(a->LastMouse.X, c.SlideX) << c.X << "," << c.Y << " in " << c.View.Width();
    EXPECT_EQ(a->LastMouse.Y, c.SlideY) << c.X << "," << c.Y << " in " << c.View.Width();
  }
  // A drawn frame refreshes the hover with the stored pointer in the new view.
  Engine->Controller()->SetViewRect(TRect{0, 0, 800, 600});
  Engine->Paint(true);
  EXPECT_EQ(a->LastMouse.X, 400);
  EXPECT_EQ(a->LastMouse.Y, 0);
}

TEST_F(kvQivEngine2, DialogActionsStayWithTheOverlay) {
  TRef<TIniFile> dialogs = LoadIni(
      "[Main]\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=20000\r\n[dialog_1_]\r\nhelp=1\r\n"
      "object Container:Root\r\nGUID=root\r\nend\r\n[dialog_About]\r\nobject Container:Root\r\nGUID=root\r\nend\r\n");
  TRef<TQivSource> source = New<TQivSource>(DefaultAccessor.get(), dialogs.get());
  TRef<TSlideProducer> producer =
      New<TSlideProducer>(source.get(), false, TQivSlideHost::TEffectResourceCallback(), nullptr);
  producer->CurrentTiming = New<TRefObject>();
  Supplier->MakeDialog = [&](const UnicodeString& name) { return producer->CreateDialog(name); };
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  ASSERT_TRUE(Engine->GetOverlay());
  TQivActionInfo about{pcOpenDialog, 0, u"About"};
  EXPECT_TRUE(Engine->ProcessAction(about, TActionOrigin::Person));
  ASSERT_TRUE(Engine->GetOverlay()->HasPausingDialog());
  bool changed = false;
  EXPECT_TRUE(Engine->UpdatePausedOverlay(changed)) << "a shown dialog fades on while paused";
  EXPECT_TRUE(changed);
  Engine->SetPause(false);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->GetPlayState().Playing()) << "a pausing dialog holds the show";
  EXPECT_TRUE(Engine->ProcessAction(TQivActionInfo{NavEventConsumed, 0, u""}, TActionOrigin::Person));
  EXPECT_TRUE(Engine->ProcessAction(TQivActionInfo{pcCloseDialog, 0, u""}, TActionOrigin::Person));
  EXPECT_TRUE(Engine->GetOverlay()->DialogClosing);
  App->DispatchAllPosted();
  EXPECT_TRUE(OthersOf(qeAction).empty()) << "dialog actions and consumed pointer events stay in the engine";

  TEngineTestAccess::Overlay(Engine.get())->RemoveDialog(-1);
  Engine->GetEvents()->Post(qrShowHelp, nullptr);
  Engine->Paint(false);
  ASSERT_TRUE(Engine->GetOverlay()->HasDialog());
  EXPECT_EQ(Engine->GetOverlay()->TopDialog()->Name, u"help");
  // A step to another slide closes the pausing dialog and goes on to the owner.
  EXPECT_TRUE(Engine->ProcessAction(TQivActionInfo{pcNextSlide, 0, u""}, TActionOrigin::Person));
  EXPECT_TRUE(Engine->GetOverlay()->DialogClosing);
  TEngineTestAccess::Overlay(Engine.get())->RemoveDialog(-1);
  EXPECT_TRUE(Engine->ProcessAction(TQivActionInfo{pcCloseDialog, 0, u""}, TActionOrigin::Person));
  EXPECT_FALSE(Engine->UpdatePausedOverlay(changed)) << "nothing in motion without dialogs and bar";
  App->DispatchAllPosted();
  std::vector<TOtherEvent> actions = OthersOf(qeAction);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].Ints[0], pcNextSlide);
  EXPECT_EQ(actions[1].Ints[0], pcCloseDialog) << "no dialog to close: the owner ends the program";
}

TEST_F(kvQivEngine2, MusicPlayerGivesTheClock) {
  TFakeMusicDeviceScope fake;
  TTestEngine::WithPlayer = true;
  // A show with music: one with nothing to play runs on the program's clock.
  Open(TMusicShow({20000}, MusicObject(MusicItem("m.wav", "Duration=20000"))), {Slide("A", Span(0, 20000))});
  ASSERT_NE(TEngineTestAccess::MusicPlayer(Engine.get()), nullptr);
  Engine->SetPause(false);
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    fake->Advance(10);
    Engine->Paint(false);
    return Engine->GetPlayState().Playing() && Engine->LoaderTime() > 0;
  }));
  double t = Engine->LoaderTime();
  for (int i = 0; i < 10; ++i) {  // steady frames: the smoothed clock stays on the device's
    fake->Advance(10);
    Engine->Paint(false);
  }
  EXPECT_NEAR(Engine->LoaderTime(), t + 100, 15);
  Engine->SetPause(true);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->GetPlayState().Playing());
  double paused = Engine->LoaderTime();
  fake->Advance(100);
  Engine->Paint(false);
  EXPECT_EQ(Engine->LoaderTime(), paused);
}

// A jump while the music plays keeps the old picture while the music opens
// at the new place and while its clock runs up to it (the sound's start
// lead): the new slide is first drawn at the time jumped to, with its
// music.
TEST_F(kvQivEngine2, AJumpKeepsThePictureUntilTheMusicPlaysAtTheNewPlace) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  const int32_t frames = PlayThenJump(fake);
  TFakeDrawController* controller = Engine->Controller();
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    StepMusic(fake, 1);
    return controller->Frames > frames;
  }));
  EXPECT_TRUE(TEngineTestAccess::MusicPlayer(Engine.get())->IsClockRunning())
      << "drawn once the clock runs at the new place";
  EXPECT_NEAR(Engine->LoaderTime(), 7000, 5);
  EXPECT_EQ(fake->TakeJournal(), std::vector<std::string>{"play m.wav@7000"});
  EXPECT_EQ(Log->Count("The picture waited "), 0);
}

// The step that ends the wait comes when the clock gets to the new place:
// while the clock runs through the sound's start lead, a step says when.
TEST_F(kvQivEngine2, AJumpSaysWhenTheWaitForTheMusicEnds) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  const int32_t frames = PlayThenJump(fake);
  TStepResult step;
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    step = StepMusic(fake, 0);
    return step.ChangeInMs > 0;
  }));
  const double left = step.ChangeInMs;
  EXPECT_LE(left, 51) << "the start lead and a clock's tick";
  step = StepMusic(fake, left - 2);
  // The player's thread starts the sound within the lead; the clock waits
  // until it is heard (at once here). No frame is asked for meanwhile.
  for (int i = 0; i < 5000 && fake->TakeJournal().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(Engine->Controller()->Frames, frames) << "still in the lead";
  EXPECT_DOUBLE_EQ(step.ChangeInMs, 2);
  StepMusic(fake, 2);
  EXPECT_EQ(Engine->Controller()->Frames, frames + 1) << "drawn at the new place";
  EXPECT_NEAR(Engine->LoaderTime(), 7000, 1);
}

// A clock that never gets there (a device that stalls) is waited for a
// second: the show goes on, and says so.
TEST_F(kvQivEngine2, AJumpWaitsForTheMusicAtMostASecond) {
  TFakeMusicDeviceScope fake;
  const int32_t frames = PlayThenJump(fake);
  TFakeDrawController* controller = Engine->Controller();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    StepMusic(fake, 0);
    return controller->Frames > frames;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(Log->Count("The picture waited "), 1);
}

// A loop back at the end of a slide is a jump: the picture at the slide's
// end stays until the music plays at the loop's start.
TEST_F(kvQivEngine2, ALoopBackKeepsThePictureUntilTheMusicPlaysAtItsStart) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  const int32_t frames = PlayThenLoop(fake);
  const double start = Engine->LoaderTime();
  TFakeDrawController* controller = Engine->Controller();
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    StepMusic(fake, 1);
    return controller->Frames > frames;
  }));
  EXPECT_TRUE(TEngineTestAccess::MusicPlayer(Engine.get())->IsClockRunning())
      << "drawn once the clock runs at the loop's start";
  EXPECT_NEAR(Engine->LoaderTime(), start, 5);
  EXPECT_EQ(fake->TakeJournal(), std::vector<std::string>{"play m.wav@" + std::to_string(int32_t(start))});
  EXPECT_EQ(Log->Count("The picture waited "), 0);
}

// The play state's rules are checked as each step ends: a state that no
// step may leave (here a frame to note as shown that was never drawn) fails
// the step rather than going on unseen.
TEST_F(kvQivEngine2, AStepThatLeavesABrokenPlayStateFails) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  Play();
  Frame(16);
  TPlayState& state = TEngineTestAccess::PlayState(Engine.get());
  state.HasDrawn = false;
  state.FrameToShow = true;
  state.FirstFramePosted = false;
  Engine->Clock += 16;
  EXPECT_THROW(Engine->Paint(false), EAssertionFailed);
  state.HasDrawn = true;
  Engine->Clock += 16;
  EXPECT_NO_THROW(Engine->Paint(false));
}

// A still slide is drawn once: the steps after it find nothing changed and
// draw nothing until its item changes, the view moves or the window asks
// for the whole frame.
TEST_F(kvQivEngine2, StepsDrawOnlyWhenThePictureChanged) {
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 20000));
  Open(TMusicShow({20000}), {a});
  Play();
  TFakeDrawController* controller = Engine->Controller();
  int32_t frames = controller->Frames;
  EXPECT_GE(frames, 1) << "the first frame is drawn";
  for (int i = 0; i < 5; ++i) Frame(16);
  EXPECT_EQ(controller->Frames, frames) << "a still picture is not drawn again";

  struct TCase {
    const char* What;
    std::function<void()> Change;
  };
  const TCase cases[] = {
      {"the slide's item changed", [&] { a->Container->Dirty = true; }},
      {"the view moved", [&] { controller->SetViewRect(TRect{0, 0, 1000, 600}); }},
      {"the window needs the whole frame", [&] { controller->MarkChanged(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    c.Change();
    Engine->Clock += 16;
    ASSERT_TRUE(Engine->StepFrame(false).Changed);
    EXPECT_EQ(controller->Frames, frames) << "the step itself draws nothing";
    Engine->DrawSteppedFrame();
    EXPECT_EQ(controller->Frames, ++frames);
    Engine->DrawSteppedFrame();
    EXPECT_EQ(controller->Frames, frames) << "one draw per step";
    a->Container->Dirty = false;
    Engine->Clock += 16;
    EXPECT_FALSE(Engine->StepFrame(false).Changed);
  }
}

// A step that draws nothing says how long the picture stays: up to the
// next slide time or the soonest an item says it changes; nothing while
// paused, in a transition or once an item may move at any time.
TEST_F(kvQivEngine2, AStepThatDrawsNothingSaysHowLongThePictureStays) {
  TRef<TQivFilter> dissolve = New<TQivFilter>(New<TQivEffect>(2).get(), 1000, 0.0f);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000, 0, 1000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000, 1000, 0), dissolve.get());
  Open(TMusicShow({20000}), {a, b});
  Play();
  struct TCase {
    const char* What;
    double At;  // the show's time of the step
    std::function<void()> Set;
    double StillMs;
  };
  const TCase cases[] = {
      {"until B comes in", 1000, [] {}, 4000},
      {"until an item changes", 1000, [&] { a->Container->StillTill = 1500; }, 500},
      {"an item that may change at any time", 1000, [&] { a->Container->StillTill = 0; }, 0},
      {"paused", 1000, [&] { Engine->SetPause(true); }, 0},
      {"in the transition", 5500, [] {}, 0},
      {"after it, until B goes", 6500, [] {}, 3500},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    a->Container->StillTill = b->Container->StillTill = 1e300;
    TStepResult step;
    ASSERT_NO_FATAL_FAILURE(StepAgainAt(c.At, c.Set, step));
    EXPECT_DOUBLE_EQ(step.StillMs, c.StillMs);
  }
}

// Such a step also says when the picture next passes a slide's time, also
// while it moves (the pump's next tick comes then, not up to an interval
// later): a millisecond after that time, as the picture at the time itself
// is still the one before it.
TEST_F(kvQivEngine2, AStepThatDrawsNothingSaysWhenTheNextSlideTimeIsPassed) {
  TRef<TQivFilter> dissolve = New<TQivFilter>(New<TQivEffect>(2).get(), 1000, 0.0f);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000, 0, 1000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000, 1000, 0), dissolve.get());
  Open(TMusicShow({20000}), {a, b});
  Play();
  struct TCase {
    const char* What;
    double At;  // the show's time of the step
    std::function<void()> Set;
    double ChangeInMs;
  } const cases[] = {
      {"a still picture", 1000, [] {}, 4001},
      {"a moving picture", 1000, [&] { a->Container->StillTill = 0; }, 4001},
      {"at B's start itself", 5000, [] {}, 1},
      {"in the transition", 5500, [] {}, 501},
      {"paused", 5500, [&] { Engine->SetPause(true); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    a->Container->StillTill = b->Container->StillTill = 1e300;
    TStepResult step;
    ASSERT_NO_FATAL_FAILURE(StepAgainAt(c.At, c.Set, step));
    EXPECT_DOUBLE_EQ(step.ChangeInMs, c.ChangeInMs);
  }
}

// The pump's repaint may not reach the engine (a hidden form paints
// nothing): what a step found changed is drawn by a later step, even though
// that one finds the same slides.
TEST_F(kvQivEngine2, AChangeNotDrawnStaysOwed) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000)), Slide("B", Span(1000, 20000))});
  Play();
  TFakeDrawController* controller = Engine->Controller();
  int32_t frames = controller->Frames;
  Engine->Clock += 1000;
  ASSERT_TRUE(Engine->StepFrame(false).Changed) << "slide B comes";
  Engine->Clock += 16;
  ASSERT_TRUE(Engine->StepFrame(false).Changed) << "still owed";
  Engine->DrawSteppedFrame();
  EXPECT_EQ(controller->Frames, frames + 1);
  Engine->Clock += 16;
  EXPECT_FALSE(Engine->StepFrame(false).Changed);
}

// While a still slide rests, what the next change draws is drawn unseen
// ahead of it: its transition at its first frame, early, late and at its
// last frame, then the incoming slide alone from the transition's end on,
// across its time; the slides go back to their times and nothing is
// presented.
TEST_F(kvQivEngine2, NextTransitionIsDrawnUnseenAheadOfIt) {
  TRef<TQivFilter> dissolve = New<TQivFilter>(New<TQivEffect>(2).get(), 1000, 0.0f);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000, 0, 1000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000, 1000, 0), dissolve.get());
  Open(TMusicShow({20000}), {a, b});
  EXPECT_FALSE(Engine->WarmNextTransition()) << "not before the show plays";
  Play();
  TFakeDrawController* controller = Engine->Controller();
  controller->Composer.Names = {{a->Container.get(), "A"}, {b->Container.get(), "B"}};
  int32_t frames = controller->Frames;
  Frame(1000);
  b->State = 1;
  EXPECT_FALSE(Engine->WarmNextTransition()) << "the next slide is not ready";
  b->State = 2;
  const TWarmed warmed = WarmAll(b.get());
  EXPECT_EQ(controller->UnseenFrames, 9);
  EXPECT_EQ(controller->Frames, frames) << "nothing presented";
  ASSERT_EQ(warmed.FirstCalls.size(), 9u);
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(warmed.FirstCalls[i].rfind(i < 4 ? "transition A B" : "item B", 0), 0u) << warmed.FirstCalls[i];
  ASSERT_EQ(warmed.Times.size(), 18u);
  EXPECT_EQ(std::vector<double>(warmed.Times.begin(), warmed.Times.begin() + 8),
            (std::vector<double>{5000, 5000, 5250, 5000, 5750, 5000, 5984, 5000}));
  EXPECT_GT(warmed.Times[8], 6000) << "alone once the outgoing slide has gone";
  EXPECT_LT(warmed.Times[8], 6001);
  EXPECT_EQ(std::vector<double>(warmed.Times.begin() + 9, warmed.Times.end()),
            (std::vector<double>{5000, 6500, 5000, 7000, 5000, 8000, 5000, 9000, 5000}));
  EXPECT_EQ(a->Container->Times.back(), 1000);
}

// The change after the next one is drawn too where the stack holds its
// slide: a slide that moves all its time leaves no spare time for it.
TEST_F(kvQivEngine2, TheChangeAfterTheNextIsDrawnUnseenToo) {
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000));
  TRef<TFakeSlideEntry> c = New<TFakeSlideEntry>("C", Span(10000, 15000));
  Open(TMusicShow({20000}), {a, b, c});
  Play();
  TFakeDrawController* controller = Engine->Controller();
  controller->Composer.Names = {{a->Container.get(), "A"}, {b->Container.get(), "B"}, {c->Container.get(), "C"}};
  Frame(1000);
  c->State = 1;
  const TWarmed first = WarmAll(b.get());
  ASSERT_EQ(first.FirstCalls.size(), 5u) << "B alone; C is not ready";
  c->State = 2;
  c->Container->Times.clear();
  const TWarmed rest = WarmAll(b.get());
  ASSERT_EQ(rest.FirstCalls.size(), 5u);
  for (const std::string& call : rest.FirstCalls) EXPECT_EQ(call.rfind("item C", 0), 0u) << call;
  ASSERT_FALSE(c->Container->Times.empty());
  EXPECT_EQ(c->Container->Times.back(), 10000) << "back to its start";
  EXPECT_EQ(b->Container->Times.back(), 5000);
}

// A cut (no transition record, or one of no length, as a dissolve of time
// 0 is) has its next slide drawn unseen once, alone, just after its start,
// where its first frame is drawn (a clip's first picture builds its
// program there); the slide goes back to its time.
TEST_F(kvQivEngine2, NextSlideOfACutIsDrawnUnseenAheadOfIt) { ExpectCutDrawnUnseenAlone(nullptr); }

TEST_F(kvQivEngine2, NextSlideAfterATransitionOfNoLengthIsDrawnUnseenAheadOfIt) {
  ExpectCutDrawnUnseenAlone(New<TQivFilter>(New<TQivEffect>(2).get(), 0, 0.0f).get());
}

TEST_F(kvQivEngine2, NoUnseenDrawCloseToTheTransitionOrWhilePaused) {
  TRef<TQivFilter> dissolve = New<TQivFilter>(New<TQivEffect>(2).get(), 1000, 0.0f);
  TRef<TFakeSlideEntry> a = New<TFakeSlideEntry>("A", Span(0, 5000, 0, 1000));
  TRef<TFakeSlideEntry> b = New<TFakeSlideEntry>("B", Span(5000, 10000, 1000, 0), dissolve.get());
  Open(TMusicShow({20000}), {a, b});
  Play();
  Frame(1000);
  Engine->SetPause(true);
  Engine->Paint(false);
  EXPECT_FALSE(Engine->WarmNextTransition()) << "paused";
  Engine->SetPause(false);
  Engine->Paint(false);
  Frame(5000 - TQivEngine::WarmLeadMs + 1 - Engine->LoaderTime());
  EXPECT_FALSE(Engine->WarmNextTransition()) << "too close to the transition";
  EXPECT_EQ(Engine->Controller()->UnseenFrames, 0);
}

// Loading music would take the processor from the first frame: the loader
// waits for the step after the first one with slides.
TEST_F(kvQivEngine2, MusicLoaderStartsAfterTheFirstFrame) {
  TFakeMusicDeviceScope fake;
  TTestEngine::WithPlayer = true;
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  TMusicLoader* loader = TEngineTestAccess::MusicPlayer(Engine.get())->GetLoader();
  EXPECT_FALSE(loader->IsRunning());
  Engine->Paint(false);
  EXPECT_EQ(Engine->Controller()->Frames, 1);
  EXPECT_FALSE(loader->IsRunning());
  Engine->Paint(false);
  EXPECT_TRUE(loader->IsRunning());
  // The show then starts as before: the music is loaded meanwhile.
  Engine->SetPause(false);
  EXPECT_TRUE(PumpUntil(App.get(), [&] {
    fake->Advance(10);
    Engine->Paint(false);
    return Engine->GetPlayState().Playing();
  }));
}

// A show about to play shows its first picture once its music is open,
// and plays once that picture is drawn: the sound then follows the picture
// a start's lead later, instead of the picture standing silent while the
// music opens. Music that takes too long is waited for a second at most.
TEST_F(kvQivEngine2, TheFirstPictureWaitsForTheMusicAndPlayForThePicture) {
  struct TCase {
    const char* Name;
    bool OpensInTime;
  };
  for (const TCase c : {TCase{"music that opens", true}, TCase{"music that takes too long", false}}) {
    SCOPED_TRACE(c.Name);
    TFakeMusicDeviceScope fake;
    fake->OpensHeld = true;
    TTestEngine::WithPlayer = true;
    Open(TMusicShow({20000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=20000"))),
         {Slide("A", Span(0, 20000))});
    Engine->SetPause(false);
    TFakeDrawController* controller = Engine->Controller();
    for (int i = 0; i < 20; ++i) {
      StepMusic(fake, 10);
      App->DispatchAllPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(TEngineTestAccess::MusicPlayer(Engine.get())->GetLoader()->IsRunning()) << "opened at once";
    EXPECT_EQ(controller->Frames, 0) << "no picture while the music opens";
    EXPECT_FALSE(Engine->GetPlayState().Playing());
    const auto start = std::chrono::steady_clock::now();
    if (c.OpensInTime) fake->OpensHeld = false;
    ASSERT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 0);
      return controller->Frames > 0;
    }));
    EXPECT_FALSE(Engine->GetPlayState().Playing()) << "the picture is drawn before the show plays";
    EXPECT_EQ(Log->Count("The first picture waited "), c.OpensInTime ? 0 : 1);
    if (!c.OpensInTime) {
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
      fake->OpensHeld = false;
    }
    EXPECT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 10);
      return Engine->GetPlayState().Playing();
    }));
    Engine.reset();
    Engine = New<TTestEngine>(App.get(), nullptr, true, false);
  }
}

// The start's first sound, on the device's clock (a fake one, which the
// steady clock follows): when it is heard after the first picture, and the
// log's line of it. The start's lead: the clock sets out 50 ms short.
struct TFirstSound {
  double PictureMs;
  double HeardMs;
};
constexpr double StartLeadMs = 50;

// Steps the show as the pump does until its first sound is heard (or two
// seconds of real time pass). The clock stands until the player's thread
// has set it going (a few real milliseconds after the step that asked),
// then moves a millisecond a step.
TFirstSound StepUntilHeard(TTestApplication* app, TTestEngine* engine, TFakeMusicDeviceScope& fake,
                           const double& pictureMs) {
  TQivMusicPlayer* player = TEngineTestAccess::MusicPlayer(engine);
  bool going = false;
  for (int i = 0; i < 2000 && std::isnan(player->StartHeardAt()); ++i) {
    going = going || player->UntilClockRuns() > 0 || player->IsClockRunning();
    if (going) fake->Advance(1);
    engine->Paint(false);
    app->DispatchAllPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  TFirstSound sound{pictureMs, player->StartHeardAt()};
  // The step after the sound is heard writes the line.
  engine->Paint(false);
  return sound;
}

// The frames after the first picture may be slow (they send the next
// slides' pictures to the device: 300 ms here on a busy machine). None
// comes between the picture and the start: the picture waits until the
// slides play needs are made, and a stack handed over again after it is
// taken by the next step, which starts play first. The sound follows the
// picture by the start's lead.
TEST_F(kvQivEngine2, ASlowFrameAfterTheFirstPictureDoesNotHoldUpItsSound) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  TTestEngine::WithPlayer = true;
  TFakeDrawController* controller = Engine->Controller();
  double pictureMs = std::nan("");
  controller->OnDraw = [&] {
    if (controller->Frames == 0) pictureMs = fake->GetClockTime();
    else fake->Advance(300);
  };
  // A window repaint while the pump runs, as the viewer's.
  Engine->OnRedrawRequest = [this] { Engine->Paint(true, false); };
  TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000)), b = Slide("B", Span(5000, 10000));
  b->State = 0;
  OpenPlaying(TMusicShow({5000, 10000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"))),
              {a, b});
  TQivMusicPlayer* player = TEngineTestAccess::MusicPlayer(Engine.get());
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    StepMusic(fake, 1);
    return player->IsMusicReady();
  }));
  StepMusic(fake, 1);
  // The worker hands the stack over again (the second slide still being
  // made), then once it has made it.
  Supplier->Publish({a, b});
  Deliver(2);
  b->State = 2;
  Supplier->Publish({a, b});
  Deliver(3);
  // The picture comes at a step of its own once it has what it waits for,
  // however late the worker's hand-over came (the sound's clock stands).
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    if (controller->Frames == 0) Engine->Paint(false);
    return controller->Frames >= 1;
  }));
  const TFirstSound sound = StepUntilHeard(App.get(), Engine.get(), fake, pictureMs);
  ASSERT_FALSE(std::isnan(sound.HeardMs)) << "never heard";
  EXPECT_GE(sound.HeardMs - sound.PictureMs, 0);
  EXPECT_LE(sound.HeardMs - sound.PictureMs, StartLeadMs + 2) << "heard the start's lead after the picture";
}

// On a busy machine the loader may take seconds to make the slides play
// needs (full-HD photos), more than a second after the first one is here;
// on two cores beside a loaded machine it took 5-40 s. While it makes them
// the first picture waits for them, however long, so that the start comes
// right after it and the sound follows it by the start's lead; slides the
// loader has made all it will of and that are still not ready are waited
// for a second at most.
TEST_F(kvQivEngine2, TheFirstPictureWaitsForTheSlidesTheLoaderStillMakes) {
  struct TCase {
    const char* Name;
    bool Making;            // the worker is still making slide B
    double MakingMs;        // on the show's clock, from the music's readiness
    double PictureAfterMs;  // from the music's readiness, at most
  };
  // The worker makes B while the flag is down and it has nothing to hand
  // over (a minute at most). The flag outlives the test's body: the worker
  // leaves its update after it.
  std::atomic<bool>& release = Release;
  TFakeSlideSupplier* supplier = Supplier.Next.get();
  Supplier->OnUpdate = [supplier, &release] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!release && supplier->Published() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  for (const TCase c : {TCase{"B takes 1.5 s to make", true, 1500, 1600},
                        TCase{"B takes 8 s to make", true, 8000, 8100},
                        TCase{"B is made, never ready", false, 1500, 1100}}) {
    SCOPED_TRACE(c.Name);
    TFakeMusicDeviceScope fake;
    TFakeSteadyClock steady(fake.Device.get());
    TTestEngine::WithPlayer = true;
    TFakeDrawController* controller = Engine->Controller();
    double pictureMs = std::nan("");
    controller->OnDraw = [&] {
      if (controller->Frames == 0) pictureMs = fake->GetClockTime();
    };
    release = !c.Making;
    const int32_t waitedLines = Log->Count("The first picture waited ");
    TRef<TFakeSlideEntry> a = Slide("A", Span(0, 5000)), b = Slide("B", Span(5000, 10000));
    if (!c.Making) b->State = 0;
    Supplier->Wanted = 2;
    Supplier->Publish(c.Making ? std::vector<TRef<TFakeSlideEntry>>{a} : std::vector<TRef<TFakeSlideEntry>>{a, b});
    TRef<TIniFile> project = LoadIni(
        TMusicShow({5000, 10000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"))).Text());
    Engine->Open(DefaultAccessor.get(), project.get(), false, 0);
    Engine->SetPause(false);
    ASSERT_TRUE(PumpUntil(App.get(), [&] { return Engine->GetSlides().Count() == (c.Making ? 1 : 2); }));
    TQivMusicPlayer* player = TEngineTestAccess::MusicPlayer(Engine.get());
    ASSERT_TRUE(PumpUntil(App.get(), [&] {
      StepMusic(fake, 1);
      return player->IsMusicReady();
    }));
    // Made all it will: the worker's pass after B's found nothing to make.
    if (!c.Making) {
      ASSERT_TRUE(PumpUntil(App.get(), [&] { return Engine->GetSlideLoader()->IsSettledAt(0); }));
    }
    const double readyMs = fake->GetClockTime();
    for (int i = 0; i < c.MakingMs / 10; ++i) {
      StepMusic(fake, 10);
      App->DispatchAllPosted();
    }
    if (c.Making) {
      EXPECT_EQ(controller->Frames, 0) << "the picture waits while B is made";
      const int32_t reported = Supplier->Reported.load();
      Supplier->Publish({a, b});
      release = true;
      Deliver(reported + 1);
      Engine->Paint(false);
    }
    ASSERT_EQ(controller->Frames, 1);
    EXPECT_LE(pictureMs - readyMs, c.PictureAfterMs);
    if (!c.Making) {
      EXPECT_EQ(Log->Count("The first picture waited "), waitedLines + 1);
      b->State = 2;
    }
    const TFirstSound sound = StepUntilHeard(App.get(), Engine.get(), fake, pictureMs);
    ASSERT_FALSE(std::isnan(sound.HeardMs)) << "never heard";
    EXPECT_GE(sound.HeardMs - sound.PictureMs, 0);
    if (c.Making) {
      EXPECT_LE(sound.HeardMs - sound.PictureMs, StartLeadMs + 2) << "heard the start's lead after the picture";
    }
    Engine.reset();
    Engine = New<TTestEngine>(App.get(), nullptr, true, false);
  }
}

// Music that is ready only after the first picture's wait for it would
// have ended (an Ogg Vorbis file on a loaded machine) never sounds before
// the picture: play waits for the picture from when it could start, not
// from when the picture began to wait. The log says when it was heard.
TEST_F(kvQivEngine2, MusicReadyLateNeverSoundsBeforeTheFirstPicture) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  fake->OpensHeld = true;
  TTestEngine::WithPlayer = true;
  TFakeDrawController* controller = Engine->Controller();
  double pictureMs = std::nan("");
  controller->OnDraw = [&] {
    if (controller->Frames == 0) pictureMs = fake->GetClockTime();
  };
  OpenPlaying(TMusicShow({20000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=20000"))),
              {Slide("A", Span(0, 20000))});
  for (int i = 0; i < 5; ++i) StepMusic(fake, 1);
  ASSERT_EQ(controller->Frames, 0) << "the picture waits for the music";
  fake->OpensHeld = false;
  TQivMusicPlayer* player = TEngineTestAccess::MusicPlayer(Engine.get());
  ASSERT_TRUE(PumpUntil(App.get(), [&] { return player->IsMusicReady(); }));
  // Ready just past the picture's bound.
  fake->Advance(1100);
  const TFirstSound sound = StepUntilHeard(App.get(), Engine.get(), fake, pictureMs);
  ASSERT_FALSE(std::isnan(sound.HeardMs)) << "never heard";
  ASSERT_FALSE(std::isnan(sound.PictureMs)) << "heard before the picture was drawn";
  EXPECT_GE(sound.HeardMs, sound.PictureMs) << "heard before the picture";
  EXPECT_LE(sound.HeardMs - sound.PictureMs, StartLeadMs + 2);
  EXPECT_EQ(Log->Count("Start-up: first sound "), 1);
  EXPECT_EQ(Log->Count("The show waited "), 0);
}

// A pause typed before the first picture is handled after a repaint of the
// window that came first (the window mapped): that repaint leaves the start
// to the pump's next step, which comes after the pause. Not a frame of the
// music is played.
TEST_F(kvQivEngine2, APauseBeforeTheFirstPictureLetsNoSoundOut) {
  TFakeMusicDeviceScope fake;
  TFakeSteadyClock steady(fake.Device.get());
  TTestEngine::WithPlayer = true;
  Open(TMusicShow({20000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=20000"))),
       {Slide("A", Span(0, 20000))});
  Engine->SetPause(false);
  TFakeDrawController* controller = Engine->Controller();
  ASSERT_TRUE(PumpUntil(App.get(), [&] {
    fake->Advance(1);
    Engine->StepFrame(false);
    Engine->DrawSteppedFrame();
    return controller->Frames > 0;
  }));
  fake->TakeJournal();
  Engine->Paint(true, false);
  // The sound's time passes until the pause is handled: a start would have
  // begun its sound by then.
  std::vector<std::string> journal;
  for (int i = 0; i < 100 && journal.empty(); ++i) {
    fake->Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    journal = fake->TakeJournal();
  }
  Engine->SetPause(true);
  for (int i = 0; i < 20; ++i) {
    StepMusic(fake, 10);
    App->DispatchAllPosted();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(Engine->GetPlayState().Playing());
  for (const std::string& line : fake->TakeJournal()) journal.push_back(line);
  EXPECT_EQ(journal, std::vector<std::string>{}) << "no sound started";
}

TEST_F(kvQivEngine2, MusicLoaderStartsAtOnceWithoutSlideLoader) {
  TFakeMusicDeviceScope fake;
  TTestEngine::WithPlayer = true;
  Supplier.Next.reset();
  TRef<TIniFile> project = LoadIni(TMusicShow({20000}).Text());
  Engine->Open(DefaultAccessor.get(), project.get(), false, 0);
  ASSERT_NE(TEngineTestAccess::MusicPlayer(Engine.get()), nullptr);
  EXPECT_TRUE(TEngineTestAccess::MusicPlayer(Engine.get())->GetLoader()->IsRunning());
}

TEST_F(kvQivEngine2, ClosingBeforeTheFirstFrameEndsTheWaitingLoader) {
  TFakeMusicDeviceScope fake;
  TTestEngine::WithPlayer = true;
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  ASSERT_FALSE(TEngineTestAccess::MusicPlayer(Engine.get())->GetLoader()->IsRunning());
  // The player and its loader that never ran end with the engine.
  Engine.reset();
}

TEST_F(kvQivEngine2, ReopeningHandsTheOldWorkersToTheKiller) {
  Open(TMusicShow({20000}), {Slide("A", Span(0, 20000))});
  const TQivSlideLoader* first = Engine->GetSlideLoader();
  Supplier.Next = New<TFakeSlideSupplier>();
  Open(TMusicShow({30000}), {Slide("B", Span(0, 30000))});
  EXPECT_NE(Engine->GetSlideLoader(), first);
  EXPECT_EQ(Engine->GetSource()->ShowLength, 30000);
  App->DispatchAllPosted();
  EXPECT_EQ(OthersOf(qePlacement).size(), 2u);
}

}  // namespace
