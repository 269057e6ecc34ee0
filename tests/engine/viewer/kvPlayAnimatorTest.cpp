#include "engine/kvPlayAnimator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/kvFrameWork.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/winApplication.h"

namespace {
class kvPlayAnimatorPump : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
  }
  void TearDown() override {
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    App->Shutdown();
    App.reset();
  }
  // Runs the loop until the animator's event was handled.
  void Deliver(TPlayAnimator* animator) {
    for (int i = 0; i < 500 && animator->Posted; ++i) {
      App->ProcessMessages();
      DelayMs(1);
    }
  }
  TRef<TWinApplication> App;
};

TEST_F(kvPlayAnimatorPump, CountsFramesLateFramesAndStallsAndResyncsAfterAStall) {
  // Each frame reads the clock at its start and its end: 5, 20, 200 and 5 ms.
  std::vector<double> readings{0, 5, 5, 25, 25, 225, 225, 230};
  size_t next = 0;
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return readings[std::min(next++, readings.size() - 1)]; });
  animator->Interval = 15;
  std::vector<double> times;
  animator->OnTick = [&](double time, bool) {
    times.push_back(time);
    // The stalled frame uploads a picture.
    if (times.size() == 3) MainThreadWork().Uploaded(8294400);
    if (times.size() == 4) animator->SetStopped(true);
    return TStepResult{};
  };
  std::vector<std::string> stalls;
  animator->OnStall = [&](uint32_t ms, const UnicodeString& work) {
    stalls.push_back(std::to_string(ms) + " ms: " + UnicodeToStdUtf8(work));
  };
  animator->SetStopped(false);
  EXPECT_TRUE(animator->Posted);
  Deliver(animator.get());
  EXPECT_FALSE(animator->Posted);
  // The stall's 200 ms do not move the animator's time.
  EXPECT_EQ(times, (std::vector<double>{0, 5, 25, 25}));
  EXPECT_EQ(animator->Frames, 4);
  EXPECT_EQ(animator->LateFrames, 2);
  EXPECT_EQ(animator->Stalls, 1);
  EXPECT_EQ(stalls, (std::vector<std::string>{"200 ms: uploaded 8.3 MB of pictures"})) << "each stall, with its work";
}

// Frames whose presents wait for the display's blank last a display period:
// late is a frame that missed a blank (past one and a half periods).
TEST_F(kvPlayAnimatorPump, PacedByTheDisplayAFrameIsLateWhenItMissedABlank) {
  struct TCase {
    bool PacedByDisplay;
    double FrameMs;
    int64_t Late;
  };
  const TCase cases[] = {{true, 17, 0}, {true, 16, 0}, {true, 25, 0}, {true, 34, 1}, {false, 17, 1}, {false, 15, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.PacedByDisplay ? "display" : "clock") << ", " << c.FrameMs << " ms");
    std::vector<double> readings{0, c.FrameMs};
    size_t next = 0;
    TRef<TPlayAnimator> animator =
        New<TPlayAnimator>(nullptr, [&] { return readings[std::min(next++, readings.size() - 1)]; });
    animator->Interval = 15;
    animator->RefreshRate = 60;
    animator->PacedByDisplay = [&] { return c.PacedByDisplay; };
    // One frame measured; the second stops the pump.
    animator->OnTick = [&](double, bool) {
      if (animator->Frames == 2) animator->SetStopped(true);
      return TStepResult{};
    };
    animator->SetStopped(false);
    Deliver(animator.get());
    EXPECT_EQ(animator->LateFrames, c.Late);
  }
}

// A frame that fails (a device call refused, a broken picture) is reported
// and the frames after it come as before: the show does not stop there.
TEST_F(kvPlayAnimatorPump, AFailedFrameIsReportedAndTheFramesGoOn) {
  double now = 0;
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return now += 20; });
  int32_t ticks = 0;
  animator->OnTick = [&](double, bool) {
    if (++ticks == 2) throw EAssertionFailed(u"the frame failed");
    if (ticks == 4) animator->SetStopped(true);
    return TStepResult{};
  };
  animator->SetStopped(false);
  testing::internal::CaptureStderr();
  Deliver(animator.get());
  std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ticks, 4) << "the frames after the failed one";
  EXPECT_FALSE(animator->Posted);
  EXPECT_NE(report.find("the frame failed"), std::string::npos) << report;
}

TEST_F(kvPlayAnimatorPump, StoppedBeforeDeliveryRunsNoFrame) {
  int ticks = 0, changes = 0;
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr);
  animator->OnTick = [&](double, bool) {
    ++ticks;
    return TStepResult{};
  };
  animator->OnStateChange = [&] { ++changes; };
  animator->SetStopped(false);
  animator->SetStopped(false);  // unchanged: nothing
  animator->SetStopped(true);
  Deliver(animator.get());
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(changes, 2);
}

// A tick that drew nothing presented nothing, so nothing paced it: the pump
// rests until the next tick is due, and wakes early for what a worker posts.
TEST_F(kvPlayAnimatorPump, TicksThatDrawNothingRestUntilTheNextIsDueOrAnEventComes) {
  using namespace std::chrono;
  std::atomic<int> clockReads{0};
  auto start = steady_clock::now();
  auto now = [&] { return duration<double, std::milli>(steady_clock::now() - start).count(); };
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] {
    ++clockReads;
    return now();
  });
  animator->Interval = 150;
  std::vector<double> ticks;
  double handled = -1;
  std::thread poster;
  animator->OnTick = [&](double, bool) {
    ticks.push_back(now());
    if (ticks.size() == 1)
      poster = std::thread([&] {
        std::this_thread::sleep_for(milliseconds(20));
        TRef<TCallHandle> call = New<TCallHandle>();
        call->Proc = [&](void*, uint32_t, TRefObject*) { handled = now(); };
        call->AddRef();
        App->Post(App->GetCallEventId(), call.Detach());
      });
    if (ticks.size() == 3) animator->SetStopped(true);
    return TStepResult{.Changed = false};
  };
  animator->SetStopped(false);
  Deliver(animator.get());
  if (poster.joinable()) poster.join();
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(ticks[1] - ticks[0], 149) << "the next tick waits for its time";
  EXPECT_GE(ticks[2] - ticks[1], 149);
  ASSERT_GE(handled, 0) << "the posted call ran while the pump rested";
  EXPECT_LT(handled - ticks[0], 120) << "the rest ends when something arrives";
  // A rest polls no clock in a loop: the offscreen driver's queue is looked
  // at every 10 ms at most.
  EXPECT_LT(clockReads.load(), 100);
  EXPECT_EQ(animator->IdleFrames, 2) << "the third stopped the pump";
  EXPECT_EQ(animator->LateFrames, 0);
}

// While it rests the pump hands its spare time out in pieces (each one here
// moves the clock 3 ms), none closer than a few milliseconds to the next
// tick, and asks no more in that rest once nothing waits.
TEST_F(kvPlayAnimatorPump, RestsGiveSparePiecesOfWorkUntilNoneWaitsOrTheTickIsNear) {
  using namespace std::chrono;
  auto start = steady_clock::now();
  double worked = 0;
  auto now = [&] { return duration<double, std::milli>(steady_clock::now() - start).count() + worked; };
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, now);
  animator->Interval = 20;
  std::vector<double> ticks;
  std::vector<int> piecesPerRest;
  animator->OnTick = [&](double, bool) {
    ticks.push_back(now());
    piecesPerRest.push_back(0);
    if (ticks.size() == 3) animator->SetStopped(true);
    return TStepResult{.Changed = false};
  };
  std::vector<double> leftAtPiece;
  animator->OnSpareTime = [&] {
    leftAtPiece.push_back(ticks.back() + animator->Interval - now());
    worked += 3;
    // The first rest always has more; the second finds nothing left.
    return ++piecesPerRest.back(), ticks.size() == 1;
  };
  animator->SetStopped(false);
  Deliver(animator.get());
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(piecesPerRest[0], 1);
  EXPECT_LE(piecesPerRest[0], 6);
  EXPECT_EQ(piecesPerRest[1], 1) << "nothing waited: the rest sleeps";
  for (double left : leftAtPiece) EXPECT_GT(left, 3.0) << "no piece starts right before a tick";
  EXPECT_GE(ticks[1] - ticks[0], 19);
  EXPECT_GE(ticks[2] - ticks[1], 19);
}

// A picture known to stay as it is for seconds is not ticked 60 times a
// second: the pump rests until a couple of ticks before it changes, and the
// tick that draws the change comes when regular ticks would have drawn it.
// The clock is the test's: every read moves it 25 ms.
TEST_F(kvPlayAnimatorPump, AStillPictureRestsUntilShortlyBeforeItChangesAndItsFrameComesOnTime) {
  constexpr double Step = 25, ChangeAt = 3000;
  double now = 0;
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return now += Step; });
  animator->Interval = 100;
  std::vector<double> idleTicks;
  double drawnAt = -1;
  animator->OnTick = [&](double, bool) {
    if (now < ChangeAt) {
      idleTicks.push_back(now);
      return TStepResult{.Changed = false, .StillMs = ChangeAt - now};
    }
    drawnAt = now;
    animator->SetStopped(true);
    return TStepResult{};
  };
  animator->SetStopped(false);
  Deliver(animator.get());
  ASSERT_GE(drawnAt, 0);
  EXPECT_LE(drawnAt - ChangeAt, animator->Interval + 2 * Step) << "the change's frame is on time";
  EXPECT_LE(idleTicks.size(), 8u) << "regular ticks would be 30";
  EXPECT_GE(animator->QuietRests, 2) << "no rest is longer than a second";
  EXPECT_EQ(animator->IdleFrames, int64_t(idleTicks.size()));
  // The last ticks before the change are regular ones.
  ASSERT_GE(idleTicks.size(), 2u);
  EXPECT_LE(idleTicks.back() - idleTicks[idleTicks.size() - 2], animator->Interval + 2 * Step);
}

// The change's frame comes at the change's time, not at the first regular
// tick after it, also when the show's clock (the sound card's) runs a
// little faster than the pump's: the pump's regular ticks then fall
// anywhere up to an interval after the change. The clock moves 5 ms a read.
// The same where the picture moves meanwhile (a clip plays on the slide):
// the step says only when the slide's change comes.
TEST_F(kvPlayAnimatorPump, AChangeBetweenTwoTicksIsDrawnAtItsTime) {
  constexpr double Step = 5, Faster = 1.04;
  for (bool moving : {false, true}) {
    for (double changeAt : {610.0, 650.0, 690.0, 730.0}) {
      SCOPED_TRACE(moving ? "moving" : "still");
      double now = 0;
      TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return now += Step; });
      animator->Interval = 100;
      double drawnAt = -1;
      animator->OnTick = [&](double, bool) {
        const double show = now * Faster;
        if (show < changeAt) {
          TStepResult idle{.Changed = false};
          (moving ? idle.ChangeInMs : idle.StillMs) = changeAt - show;
          return idle;
        }
        drawnAt = show;
        animator->SetStopped(true);
        return TStepResult{};
      };
      animator->SetStopped(false);
      Deliver(animator.get());
      ASSERT_GE(drawnAt, 0) << changeAt;
      EXPECT_LE(drawnAt - changeAt, 3 * Step) << changeAt;
    }
  }
}

// The show's clock (the sound card's) may run faster than the pump's (SDL's
// disk driver plays about 5 % fast): a long rest over a still picture still
// ends before the change, whose frame then comes at its time, not a few
// hundredths of the rest after it. The clock moves 4 ms a read.
TEST_F(kvPlayAnimatorPump, ARestEndsBeforeTheChangeWhenTheShowsClockRunsFast) {
  constexpr double Step = 4, Faster = 1.08;
  for (double changeAt : {900.0, 1900.0}) {
    SCOPED_TRACE(changeAt);
    double now = 0;
    TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return now += Step; });
    animator->Interval = 17;
    double drawnAt = -1;
    animator->OnTick = [&](double, bool) {
      const double show = now * Faster;
      if (show < changeAt)
        return TStepResult{.Changed = false, .StillMs = changeAt - show, .ChangeInMs = changeAt - show};
      drawnAt = show;
      animator->SetStopped(true);
      return TStepResult{};
    };
    animator->SetStopped(false);
    Deliver(animator.get());
    ASSERT_GE(drawnAt, 0);
    EXPECT_LE(drawnAt - changeAt, 3 * Step);
    EXPECT_GE(animator->QuietRests, 1);
  }
}

// Something that arrives in such a rest ends it, and a tick comes before it
// is handled: a key acts on the show's time of its arrival. The ticks are
// then regular for a while, not one per arrival.
TEST_F(kvPlayAnimatorPump, WhatArrivesInARestOverAStillPictureMeetsATickFirst) {
  constexpr double Step = 25;
  double now = 0;
  TRef<TPlayAnimator> animator = New<TPlayAnimator>(nullptr, [&] { return now += Step; });
  animator->Interval = 100;
  std::vector<std::string> order;
  std::vector<double> ticks;
  animator->OnTick = [&](double, bool) {
    order.push_back("tick");
    ticks.push_back(now);
    if (ticks.size() == 3) animator->SetStopped(true);
    return TStepResult{.Changed = false, .StillMs = 1e9};
  };
  bool posted = false;
  animator->OnSpareTime = [&] {
    if (!std::exchange(posted, true)) {
      TRef<TCallHandle> call = New<TCallHandle>();
      call->Proc = [&](void*, uint32_t, TRefObject*) { order.push_back("call"); };
      call->AddRef();
      App->Post(App->GetCallEventId(), call.Detach());
    }
    return false;
  };
  animator->SetStopped(false);
  Deliver(animator.get());
  EXPECT_EQ(order, (std::vector<std::string>{"tick", "tick", "call", "tick"}));
  EXPECT_EQ(animator->QuietRests, 1) << "the second rest is a regular one";
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_LT(ticks[1] - ticks[0], 500) << "the rest ended at the arrival, not after its second";
  EXPECT_LE(ticks[2] - ticks[1], animator->Interval + 2 * Step);
}

}  // namespace
