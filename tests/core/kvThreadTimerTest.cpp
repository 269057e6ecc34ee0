/*
 * Tests TThreadTimer, whose worker queues tick messages into a TThreadEventList owned by the test
 * thread, so OnTimer runs inside ProcessMessages on the owner. TCountingEventList counts queued
 * messages, which lets a test see a tick arrive without draining. The fixture's helpers either
 * drain until a condition holds or only wait, and both give up after ten seconds.
 */
#include "core/kvThreadTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/kvThreadEventList.h"
#include "tests/support/AssertionText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts what arrives, so that a test can wait for a tick without draining.
class TCountingEventList : public TThreadEventList {
 public:
  std::atomic<int> Arrived{0};

 protected:
  // Counts every queued message, whether posted or sent.
  void Queued(bool /*sent*/) override { ++Arrived; }
};

// The test thread owns the list and drains it.
struct TThreadTimerTest : ::testing::Test {
  TRef<TCountingEventList> List = New<TCountingEventList>();
  int Ticks = 0;
  bool OnOwner = true;

  TRef<TThreadTimer> MakeTimer(int32_t interval, int32_t secondId = -1) {
    // With -1 as the last argument the list picks the tick id. The GetTickId checks show the first
    // one is 1 and that a chosen 500 is kept.
    TRef<TThreadTimer> timer = New<TThreadTimer>(List.get(), secondId, -1);
    timer->SetInterval(interval);
    timer->SetOnTimer([this](TCustomTimer*) {
      // Stays true only if every tick ran on the main thread.
      OnOwner = OnOwner && IsMainThread();
      ++Ticks;
    });
    return timer;
  }
  // Drains the list until done() holds; false after 10 s.
  bool DrainUntil(const std::function<bool()>& done) {
    Clock::time_point start = Clock::now();
    while (!done()) {
      if (Clock::now() - start > std::chrono::seconds(10)) return false;
      DelayMs(2);
      List->ProcessMessages();
    }
    return true;
  }
  // Waits, without draining, until a tick is in the list; false after 10 s.
  bool WaitForArrival() {
    Clock::time_point start = Clock::now();
    while (List->Arrived == 0) {
      if (Clock::now() - start > std::chrono::seconds(10)) return false;
      DelayMs(1);
    }
    return true;
  }
  // Drains the list for about ms milliseconds.
  void DrainFor(int ms) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      DelayMs(2);
      List->ProcessMessages();
    }
  }
};

TEST_F(TThreadTimerTest, TicksOnTheOwnerThreadUntilDisabledOrIntervalZero) {
  TRef<TThreadTimer> timer = New<TThreadTimer>(List.get(), -1, -1);
  EXPECT_EQ(timer->GetInterval(), 1000);
  EXPECT_EQ(timer->GetTickId(), 1);  // the list's first id
  timer->SetOnTimer([this](TCustomTimer*) { ++Ticks; });
  EXPECT_FALSE(timer->HasWorker());  // nothing until enabled
  timer.reset();

  timer = MakeTimer(10);
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->HasWorker());
  ASSERT_TRUE(DrainUntil([&] { return Ticks >= 3; }));
  EXPECT_TRUE(OnOwner);

  for (auto stop : std::initializer_list<std::function<void()>>{[&] { timer->SetInterval(0); },
                                                                  [&] { timer->SetEnabled(false); }}) {
    stop();
    DrainFor(15);  // a tick already on its way
    int ticks = Ticks;
    DrainFor(60);
    // Nothing more arrives in 60 ms after the stop, against an interval of 10 ms.
    EXPECT_EQ(Ticks, ticks);
    timer->SetInterval(10);
    timer->SetEnabled(true);
    ASSERT_TRUE(DrainUntil([&] { return Ticks >= ticks + 2; }));
  }
}

TEST_F(TThreadTimerTest, BusyOwnerGetsOneTick) {
  TRef<TThreadTimer> timer = MakeTimer(10);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitForArrival());
  DelayMs(100);  // ten more intervals without draining
  // Ten intervals pass but only one tick is queued: the worker queues no further tick until the
  // one waiting has been handled.
  EXPECT_EQ(List->Arrived, 1);
  TMessageItem* tick = nullptr;
  TMessageItem* another = nullptr;
  ASSERT_TRUE(List->TakeFirst(tick));
  EXPECT_FALSE(List->TakeFirst(another));
  // Handles the tick by hand so that nothing else is drained.
  List->Invoke(List.get(), tick->EventId, tick->Data);
  tick->Release();
  EXPECT_EQ(Ticks, 1);
  ASSERT_TRUE(DrainUntil([&] { return Ticks >= 2; }));  // the next one follows
}

TEST_F(TThreadTimerTest, ReleasedTimerLeavesItsQueuedTickHarmless) {
  TRef<TThreadTimer> timer = MakeTimer(5);
  timer->SetEnabled(true);
  ASSERT_TRUE(WaitForArrival());
  // The tick is already queued when the timer goes. Handling it afterwards must not call OnTimer.
  timer.reset();
  List->ProcessMessages();
  EXPECT_EQ(Ticks, 0);
}

TEST_F(TThreadTimerTest, FailingTickDoesNotStopTheTimer) {
  TRef<TThreadTimer> timer = MakeTimer(10);
  timer->SetOnTimer([this](TCustomTimer*) {
    if (++Ticks == 1) throw EThreadError();
  });
  timer->SetEnabled(true);
  int failures = 0;
  Clock::time_point start = Clock::now();
  while (Ticks == 0 && Clock::now() - start < std::chrono::seconds(10)) {
    DelayMs(2);
    try {
      List->ProcessMessages();
    } catch (const EThreadError&) {
      ++failures;
    }
  }
  // The exception reaches the caller once, and ticking then continues.
  EXPECT_EQ(failures, 1);
  ASSERT_TRUE(DrainUntil([&] { return Ticks >= 2; }));
}

TEST_F(TThreadTimerTest, SecondIdDetachesForGood) {
  TRef<TThreadTimer> timer = MakeTimer(10, 0);
  int32_t tickId = timer->GetTickId();
  timer->SetEnabled(true);
  // A message with the second id detaches the timer: its worker stops, it drops the list, and its
  // tick id goes back to the list.
  List->Post(0, nullptr);
  List->ProcessMessages();
  EXPECT_FALSE(timer->HasWorker());
  EXPECT_EQ(timer->GetEventList(), nullptr);
  // The freed id is the one the list hands out next.
  EXPECT_EQ(List->NewEventId(), tickId);  // given back
  timer->SetInterval(20);  // nothing any more
  EXPECT_FALSE(timer->HasWorker());
  int ticks = Ticks;
  DrainFor(50);
  EXPECT_EQ(Ticks, ticks);
}

TEST_F(TThreadTimerTest, ChosenTickIdStaysTheCallers) {
  TRef<TThreadTimer> timer = New<TThreadTimer>(List.get(), -1, 500);
  EXPECT_EQ(timer->GetTickId(), 500);
  timer.reset();
  // A caller's chosen id is not given back, so the list's next id is still 1.
  EXPECT_EQ(List->NewEventId(), 1);
  // A timer needs a list: a null list fails an assertion.
  EXPECT_EQ(AssertionText([] { New<TThreadTimer>(nullptr, -1, -1); }), "Assertion failed (kvThreadTimer, line 61)");
}

}  // namespace
