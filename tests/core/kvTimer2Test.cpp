#include "core/kvTimer2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core/kvThreadTimer.h"
#include "tests/support/AssertionText.h"
#include "tests/support/FakeApplication.h"
#include "tests/support/PlatformFakes.h"

namespace {

// A 32-bit counter the test sets by hand. A thread can make its next read
// stall after taking the value, to interleave readers across the wrap.
std::atomic<uint32_t> FakeTicks{0};
thread_local std::function<void()> StallAfterRead;

uint32_t FakeSource() {
  uint32_t ticks = FakeTicks.load();
  if (StallAfterRead) std::exchange(StallAfterRead, nullptr)();
  return ticks;
}

// Every read moves the counter on by one.
uint32_t CountingSource() { return FakeTicks.fetch_add(1); }

// Puts a counter behind the clock for the life of the object.
class TFakeClock {
 public:
  explicit TFakeClock(uint32_t start, TTickSource source = &FakeSource) {
    FakeTicks = start;
    Previous = SetTickSource(source);
    Base = GetTimeMs();
  }
  ~TFakeClock() { SetTickSource(Previous); }
  // Milliseconds since the clock was installed.
  int64_t Elapsed() const { return GetTimeMs() - Base; }

  int64_t Base = 0;

 private:
  TTickSource Previous = nullptr;
};

TEST(kvTimer2Test, ClockFollowsTheSystemCounter) {
  int64_t start = GetTimeMs();
  EXPECT_GE(start, 0);
  DelayMs(20);
  EXPECT_GE(GetTimeMs() - start, 20);
  EXPECT_NEAR(TimeGetTime64(), static_cast<double>(GetTimeMs()), 50.0);
  BeginTimerPeriod(1);  // nothing to ask for here
  EndTimerPeriod(1);
  TSystemTime now;
  GetLocalSystemTime(now);
  EXPECT_GE(now.wYear, 2024);
  EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12 && now.wDay >= 1 && now.wDay <= 31 && now.wDayOfWeek <= 6);
  EXPECT_TRUE(now.wHour <= 23 && now.wMinute <= 59 && now.wSecond <= 59 && now.wMilliseconds <= 999);
}

TEST(kvTimer2Test, WrapOfTheCounter) {
  struct TCase {
    uint32_t From, To;
    int64_t Delta;
  };
  const TCase cases[] = {
      {0xFFFFFFF0u, 0x10u, 0x20},                // the wrap
      {100, 50, -50},                            // a small fall is no wrap
      {0x7FFFFFFFu, 0, -0x7FFFFFFF},             // nor is one just below half the range
      {0x80000000u, 0, 0x80000000LL},            // half the range is
      {0x10u, 0x80000020u, 0x80000010LL},        // a long step forward
  };
  for (const TCase& c : cases) {
    TFakeClock clock(c.From);
    FakeTicks = c.To;
    EXPECT_EQ(clock.Elapsed(), c.Delta) << std::hex << c.From << " -> " << c.To;
  }

  {
    // Twice round, in steps below half the range.
    TFakeClock clock(0xFFFFFFF0u);
    for (uint32_t ticks : {0x10u, 0x70000010u, 0xE0000010u, 0x50000000u, 0xFFFFFFF0u, 0x10u}) {
      FakeTicks = ticks;
      GetTimeMs();
    }
    EXPECT_EQ(clock.Elapsed(), 0x200000020LL);
  }
  // Through a change of counter the clock goes on from where it was.
  int64_t before = GetTimeMs();
  {
    TFakeClock clock(5);
    FakeTicks = 105;
    EXPECT_EQ(clock.Elapsed(), 100);
  }
  EXPECT_GE(GetTimeMs(), before + 100);
}

// A reader that took its value before the wrap but comes back after another
// thread has counted the wrap must not count it again.
TEST(kvTimer2Test, StaleReaderDoesNotCountTheWrapTwice) {
  TFakeClock clock(0xFFFFFFE0u);
  TRef<TEvent> read = New<TEvent>();
  TRef<TEvent> goOn = New<TEvent>();
  FakeTicks = 0xFFFFFFF0u;
  int64_t staleResult = 0;
  std::thread stale([&] {
    StallAfterRead = [&] {
      read->Signal();
      goOn->WaitFor(INFINITE);
    };
    staleResult = GetTimeMs();
  });
  ASSERT_TRUE(read->WaitFor(10000));
  FakeTicks = 0x10u;
  EXPECT_EQ(clock.Elapsed(), 0x30);
  goOn->Signal();
  stale.join();
  EXPECT_EQ(staleResult - clock.Base, 0x30);  // read again, never older
  FakeTicks = 0x20u;
  EXPECT_EQ(clock.Elapsed(), 0x40);
}

TEST(kvTimer2Test, ManyReadersAcrossTheWrap) {
  TFakeClock clock(0xFFFFF000u, &CountingSource);
  constexpr int Threads = 4, Reads = 5000;
  std::atomic<bool> ordered{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < Threads; ++t)
    readers.emplace_back([&] {
      int64_t last = GetTimeMs();
      for (int i = 0; i < Reads; ++i) {
        int64_t now = GetTimeMs();
        if (now < last || now - last > 0x10000) ordered = false;
        last = now;
      }
    });
  for (std::thread& reader : readers) reader.join();
  EXPECT_TRUE(ordered);
  int64_t elapsed = clock.Elapsed();
  EXPECT_GE(elapsed, Threads * Reads);
  EXPECT_LT(elapsed, 0x10000000LL);
}

// TCustomTimer

class TCountingTimer : public TCustomTimer {
 public:
  void Create(int* updates) {
    TCustomTimer::Create(250);
    Updates = updates;
  }
  void UpdateTimer() override { ++*Updates; }
  int* Updates = nullptr;
};

TEST(kvTimer2Test, CustomTimerUpdatesOnlyOnChange) {
  int updates = 0;
  int ticks = 0;
  TRef<TCountingTimer> timer = New<TCountingTimer>(&updates);
  EXPECT_EQ(timer->GetInterval(), 250);
  EXPECT_FALSE(timer->GetEnabled());
  timer->SetOnTimer(nullptr);
  timer->SetInterval(250);
  timer->SetEnabled(false);
  EXPECT_EQ(updates, 0);
  timer->SetOnTimer([&](TCustomTimer* sender) {
    EXPECT_EQ(sender, timer.get());
    ++ticks;
  });
  timer->SetInterval(100);
  timer->SetEnabled(true);
  timer->SetEnabled(true);
  EXPECT_EQ(updates, 3);
  timer->DoTimer();
  EXPECT_EQ(ticks, 1);
  timer->SetEnabled(false);
  timer->DoTimer();  // not while disabled
  EXPECT_EQ(ticks, 1);
  timer->SetEnabled(true);
  updates = 0;
  timer.reset();  // an enabled timer is disabled on its way out
  EXPECT_EQ(updates, 1);
}

// Multiplexed timer, on a platform timer the test ticks by hand and on the
// fake clock.

class TManualTimer : public TCustomTimer {
 public:
  void Create() { TCustomTimer::Create(1000); }
  void UpdateTimer() override { ++Updates; }
  int Updates = 0;
};

TManualTimer* Platform = nullptr;

TRef<TCustomTimer> MakeManualTimer() {
  TRef<TManualTimer> timer = New<TManualTimer>();
  Platform = timer.get();
  return timer;
}

struct TMultiTimerTest : ::testing::Test {
  void SetUp() override { DoneKvTimer2(); }
  void TearDown() override {
    DoneKvTimer2();
    Platform = nullptr;
  }
  // Moves the fake clock on and ticks the platform timer.
  void TickAt(int64_t elapsed) {
    FakeTicks = Start + static_cast<uint32_t>(elapsed);
    Platform->DoTimer();
  }

  uint32_t Start = 0x1000;
  TFakeClock Clock{Start};
  TFakeTimerAPI Timers{&MakeManualTimer};
};

struct TFiring {
  int32_t Count, Missed;
};

TEST_F(TMultiTimerTest, LateTickFiresOnceAndCountsWhatItMissed) {
  std::vector<TFiring> firings;
  TMultiTimerEvent* handle = AddMultiTimerEvent(
      [&](TTimerEvent* event) { firings.push_back({event->Count, event->Missed}); }, 100, 7);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->Param, 7);
  EXPECT_TRUE(Platform->GetEnabled());
  EXPECT_EQ(Platform->GetInterval(), 100);
  uint32_t startTime = handle->StartTime;

  TickAt(450);  // due at 100, 350 ms late
  ASSERT_EQ(firings.size(), 1u);
  EXPECT_EQ(firings[0].Count, 4);
  EXPECT_EQ(firings[0].Missed, 3);
  EXPECT_EQ(handle->Due, startTime + 500);  // still on the grid of its start
  EXPECT_EQ(Platform->GetInterval(), 50);   // only what is left until then
  TickAt(480);  // early: nothing fires
  EXPECT_EQ(firings.size(), 1u);
  EXPECT_EQ(Platform->GetInterval(), 20);
  TickAt(500);
  ASSERT_EQ(firings.size(), 2u);
  EXPECT_EQ(firings[1].Count, 5);
  EXPECT_EQ(firings[1].Missed, 0);
  EXPECT_EQ(Platform->GetInterval(), 100);  // back to the next due time

  RemoveMultiTimerEvent(handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(Platform->GetEnabled());
  RemoveMultiTimerEvent(handle);  // nil: nothing
}

// A platform tick a millisecond early leaves one millisecond to wait; the
// next tick sets the interval back, instead of ticking every millisecond
// (and waking the program a thousand times a second) from then on.
TEST_F(TMultiTimerTest, AnEarlyTickShortensThePlatformIntervalOnlyOnce) {
  int fired = 0;
  TMultiTimerEvent* handle = AddMultiTimerEvent([&](TTimerEvent*) { ++fired; }, 20, 0);
  TickAt(19);
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(Platform->GetInterval(), 1);
  TickAt(20);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(Platform->GetInterval(), 20);
  TickAt(40);
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(Platform->GetInterval(), 20);
  RemoveMultiTimerEvent(handle);
}

TEST_F(TMultiTimerTest, RemovalsInsideCallbacksSkipNothing) {
  std::vector<std::string> log;
  TMultiTimerEvent* handles[4] = {};
  const char* names[] = {"a", "b", "c", "d"};
  for (int i = 0; i < 4; ++i)
    handles[i] = AddMultiTimerEvent([&, i](TTimerEvent*) {
      log.push_back(names[i]);
      if (i == 1) {
        RemoveMultiTimerEvent(handles[1]);  // itself: freed once it returns
        RemoveMultiTimerEvent(handles[0]);  // one already visited
      }
      if (i == 2) RemoveMultiTimerEvent(handles[3]);  // one not yet visited
    }, 100, i);
  TickAt(100);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(GetMultiTimer()->EventCount(), 1);
  EXPECT_TRUE(Platform->GetEnabled());
  TickAt(200);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "c"}));
  RemoveMultiTimerEvent(handles[2]);  // the last one
  EXPECT_FALSE(Platform->GetEnabled());
}

TEST_F(TMultiTimerTest, EventAddedAfterATickShortensThePlatformInterval) {
  int slow = 0, fast = 0;
  TMultiTimerEvent* a = AddMultiTimerEvent([&](TTimerEvent*) { ++slow; }, 1000, 0);
  TickAt(1000);
  EXPECT_EQ(slow, 1);
  EXPECT_EQ(Platform->GetInterval(), 1000);
  FakeTicks = Start + 1500;
  TMultiTimerEvent* b = AddMultiTimerEvent([&](TTimerEvent*) { ++fast; }, 100, 0);
  EXPECT_EQ(Platform->GetInterval(), 100);  // not left to the next slow tick
  // An event due after the next platform tick changes nothing.
  TMultiTimerEvent* c = AddMultiTimerEvent([](TTimerEvent*) {}, 5000, 0);
  EXPECT_EQ(Platform->GetInterval(), 100);
  TickAt(1600);
  EXPECT_EQ(fast, 1);
  EXPECT_EQ(slow, 1);
  for (TMultiTimerEvent** handle : {&a, &b, &c}) RemoveMultiTimerEvent(*handle);
}

TEST_F(TMultiTimerTest, RefusedEventsAndLinks) {
  EXPECT_EQ(AddMultiTimerEvent([](TTimerEvent*) {}, 0, 0), nullptr);
  EXPECT_EQ(AddMultiTimerEvent([](TTimerEvent*) {}, -5, 0), nullptr);
  EXPECT_EQ(AddMultiTimerEvent(nullptr, 100, 0), nullptr);
  EXPECT_EQ(GetMultiTimer(), nullptr);  // nothing made for them

  int ticks = 0;
  {
    TMultiTimerLink link;
    link.Interval = 100;
    link.SetActive(true);  // no callback: stays off
    EXPECT_FALSE(link.IsActive());
    link.Param = 3;
    link.SetCallback([&](TTimerEvent* event) {
      EXPECT_EQ(event->Param, 3);
      ++ticks;
    });
    EXPECT_FALSE(link.IsActive());
    link.SetActive(true);
    ASSERT_TRUE(link.IsActive());
    uint32_t firstStart = link.Handle->StartTime;
    FakeTicks = Start + 50;
    link.SetInterval(200);  // restarts from now
    ASSERT_NE(link.Handle, nullptr);
    EXPECT_EQ(link.Handle->StartTime - firstStart, 50u);
    TickAt(150);
    EXPECT_EQ(ticks, 0);
    TickAt(250);
    EXPECT_EQ(ticks, 1);
    link.SetActive(false);
    EXPECT_FALSE(link.IsActive());
    EXPECT_FALSE(Platform->GetEnabled());
    link.SetActive(true);
  }  // a link stops its callback when it goes
  EXPECT_EQ(GetMultiTimer()->EventCount(), 0);
  EXPECT_FALSE(Platform->GetEnabled());
}

TEST_F(TMultiTimerTest, Assertions) {
  Timers.Make = nullptr;
  EXPECT_EQ(AssertionText([] { AddMultiTimerEvent([](TTimerEvent*) {}, 10, 0); }),
            "Assertion failed (kvTimer2, line 138)");
  TRef<TMultiTimerEvent> stray = New<TMultiTimerEvent>();  // never added
  TMultiTimerEvent* handle = stray.get();
  EXPECT_EQ(AssertionText([&] { RemoveMultiTimerEvent(handle); }), "Assertion failed (kvTimer2, line 250)");

  // Ending the unit with an event left is a failure of the timer's
  // disposal; the timer stays allocated with it.
  Timers.Make = &MakeManualTimer;
  TMultiTimerEvent* left = AddMultiTimerEvent([](TTimerEvent*) {}, 10, 0);
  ASSERT_NE(left, nullptr);
  EXPECT_THROW(DoneKvTimer2(), EAssertionFailed);
  EXPECT_EQ(GetMultiTimer(), nullptr);
}

// The platform layer's arrangement: a thread timer posting into the
// application, so the callbacks run on the main thread.

TFakeApplication* App = nullptr;

TRef<TCustomTimer> MakeAppTimer() { return New<TThreadTimer>(App, 0, -1); }

TEST(kvTimer2Test, MultiplexedCallbacksRunOnTheMainThread) {
  DoneKvTimer2();
  TRef<TFakeApplication> app = New<TFakeApplication>();
  App = app.get();
  TFakeTimerAPI timers(&MakeAppTimer);
  int fast = 0, slow = 0;
  bool onMain = true;
  TMultiTimerLink fastLink, slowLink;
  fastLink.Interval = 15;
  fastLink.SetCallback([&](TTimerEvent*) {
    onMain = onMain && IsMainThread();
    ++fast;
  });
  slowLink.Interval = 40;
  slowLink.SetCallback([&](TTimerEvent*) { ++slow; });
  fastLink.SetActive(true);
  slowLink.SetActive(true);
  while ((fast < 4 || slow < 2) && app->DispatchNext()) {
  }
  EXPECT_GE(fast, 4);
  EXPECT_GE(slow, 2);
  EXPECT_TRUE(onMain);
  fastLink.Stop();
  slowLink.Stop();
  EXPECT_FALSE(GetMultiTimer()->GetPlatformTimer()->GetEnabled());
  DoneKvTimer2();  // the platform timer leaves the application
  app->Shutdown();
  App = nullptr;
}

}  // namespace
