#include "core/kvMonitors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Utf8Text.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls until done() or about 10 s passed.
template <class TDone>
bool Eventually(TDone done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    SleepMs(5);
  }
  return done();
}

TEST(kvMonitorsTest, NestedEntriesHoldTheMonitorUntilTheLastLeave) {
  TRef<TMonitor> monitor = New<TMonitor>();
  monitor->Enter();
  monitor->Enter();
  monitor->Enter();
  EXPECT_EQ(monitor->GetRecursionCount(), 3);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    monitor->Enter();
    entered = true;
    monitor->Leave();
  });
  for (int leaves = 1; leaves <= 2; ++leaves) {
    monitor->Leave();
    SleepMs(20);
    EXPECT_FALSE(entered) << "after " << leaves << " leaves";
  }
  monitor->Leave();
  other.join();
  EXPECT_TRUE(entered);
}

TEST(kvMonitorsTest, WaitReturnsAfterAnotherThreadEnteredAndLeft) {
  TRef<TMonitor> monitor = New<TMonitor>();
  int stage = 0;  // guarded by the monitor
  monitor->Enter();
  monitor->Enter();
  std::thread other([&] {
    SleepMs(20);
    monitor->Enter();
    stage = 1;
    SleepMs(30);  // the waiter must not get back in before the Leave
    stage = 2;
    monitor->Leave();
  });
  monitor->Wait();
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(monitor->GetRecursionCount(), 2) << "the recursion is restored";
  monitor->Leave();
  monitor->Leave();
  other.join();
}

TEST(kvMonitorsTest, WaitersQueueAndEachNeedsAnEntry) {
  TRef<TMonitor> monitor = New<TMonitor>();
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      monitor->Enter();
      monitor->Wait();
      ++woken;
      monitor->Leave();
    });
  // Pulses until every waiter got through: entering is the pulse.
  EXPECT_TRUE(Eventually([&] {
    monitor->Enter();
    monitor->Leave();
    return woken == 3;
  }));
  for (std::thread& t : waiters) t.join();
}

TEST(kvMonitorsTest, SleepUnlockedLetsOthersIn) {
  TRef<TMonitor> monitor = New<TMonitor>();
  monitor->Enter();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    monitor->Enter();
    entered = true;
    monitor->Leave();
  });
  monitor->SleepUnlocked(50);
  EXPECT_EQ(monitor->GetRecursionCount(), 1);
  monitor->Leave();
  other.join();
  EXPECT_TRUE(entered);
}

// Runs a loop in its worker until terminated; counts its rounds.
class TLoopMonitor : public TActiveMonitor {
 public:
  void Loop() {
    // Started locked: runs inside the monitor, lets others in by waiting.
    while (!TerminateRequested) {
      ++Rounds;
      Wait();
    }
  }
  void Quick() { ++Rounds; }
  void Raise() { throw EThreadError(); }
  int Rounds = 0;  // guarded by the monitor
};

TEST(kvMonitorsTest, ActiveMonitorStartedLockedRunsInsideTheMonitor) {
  // Workers of earlier tests may still be dropping their last reference.
  ASSERT_TRUE(Eventually([] { return ActiveWorkerCount() == 0; }));
  int32_t workers = 0;
  TRef<TLoopMonitor> monitor = New<TLoopMonitor>();
  EXPECT_EQ(monitor->GetState(), amsNone);
  ASSERT_TRUE(monitor->StartWork([m = monitor.get()] { m->Loop(); }, true));
  EXPECT_EQ(ActiveWorkerCount(), workers + 1);
  EXPECT_EQ(UnicodeToStdUtf8(monitor->GetWorker()->GetName()), "ActiveThread:TLoopMonitor");

  // Enter waits while the worker is starting: afterwards it runs its loop.
  monitor->Enter();
  EXPECT_EQ(monitor->GetState(), amsRunning);
  EXPECT_GE(monitor->Rounds, 1);
  monitor->Leave();

  monitor->Terminate();
  monitor->WaitFinished();
  EXPECT_EQ(monitor->GetState(), amsFinished);
  EXPECT_FALSE(monitor->StartWork([m = monitor.get()] { m->Quick(); }, false)) << "one worker per monitor";
  monitor.reset();
  // The worker drops its own reference just after it reports finished.
  EXPECT_TRUE(Eventually([&] { return ActiveWorkerCount() == workers; }));
}

TEST(kvMonitorsTest, WaitFinishedWaitsForAnUnlockedWorker) {
  TRef<TLoopMonitor> monitor = New<TLoopMonitor>();
  TRef<TEvent> go = New<TEvent>();
  ASSERT_TRUE(monitor->StartWork(
      [m = monitor.get(), go] {
        go->WaitFor(10000);
        m->Enter();
        ++m->Rounds;
        m->Leave();
      },
      false));
  std::thread releaser([&] {
    SleepMs(30);
    go->Signal();
  });
  monitor->WaitFinished();
  EXPECT_EQ(monitor->GetState(), amsFinished);
  monitor->Enter();
  EXPECT_EQ(monitor->Rounds, 1);
  monitor->Leave();
  monitor->WaitFinished();  // finished already: returns at once
  releaser.join();
}

// The method's own deep steps (no access to the monitor) learn of the stop
// from their thread; other threads, and the worker before the stop, do not.
TEST(kvMonitorsTest, TerminateReachesTheWorkersThread) {
  TRef<TLoopMonitor> monitor = New<TLoopMonitor>();
  std::atomic<int> before{-1}, after{-1};
  ASSERT_TRUE(monitor->StartWork(
      [m = monitor.get(), &before, &after] {
        before = CurrentThreadStopRequested();
        m->Enter();
        while (!m->GetTerminateRequested()) m->Wait();
        m->Leave();
        after = CurrentThreadStopRequested();
      },
      false));
  ASSERT_TRUE(Eventually([&] { return before != -1; }));
  monitor->Terminate();
  monitor->WaitFinished();
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 1);
  EXPECT_FALSE(CurrentThreadStopRequested()) << "the main thread";
}

TEST(kvMonitorsTest, WorkerWhoseMethodRaisesStillFinishes) {
  TRef<TLoopMonitor> monitor = New<TLoopMonitor>();
  ASSERT_TRUE(monitor->StartWork([m = monitor.get()] { m->Raise(); }, false));
  monitor->WaitFinished();
  EXPECT_EQ(monitor->GetState(), amsFinished);
}

TEST(kvMonitorsTest, StartWorkWithoutMethodIsAnAssertionFailure) {
  TRef<TLoopMonitor> monitor = New<TLoopMonitor>();
  try {
    monitor->StartWork(nullptr, false);
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Assertion failed (kvMonitors, line 329)");
  }
}

// The worker's release is the last one: the monitor is disposed on the
// worker thread, whose own join returns at once.
class TDisposeSignalMonitor : public TActiveMonitor {
 public:
  void Create(TRef<TEvent> disposed) {
    TActiveMonitor::Create();
    Disposed = std::move(disposed);
  }

 protected:
  void Dispose() override {
    TRef<TEvent> disposed = std::move(Disposed);
    TActiveMonitor::Dispose();
    disposed->Signal();
  }

 private:
  TRef<TEvent> Disposed;
};

TEST(kvMonitorsTest, MonitorReleasedLastByItsWorkerIsDisposedThere) {
  ASSERT_TRUE(Eventually([] { return ActiveWorkerCount() == 0; }));
  int32_t workers = 0;
  TRef<TEvent> disposed = New<TEvent>();
  TRef<TEvent> go = New<TEvent>();
  TRef<TDisposeSignalMonitor> monitor = New<TDisposeSignalMonitor>(disposed);
  ASSERT_TRUE(monitor->StartWork([go] { go->WaitFor(10000); }, false));
  monitor.reset();  // the worker holds the last reference now
  go->Signal();
  EXPECT_TRUE(disposed->WaitFor(2500)) << "no 3000 ms join on the worker's own thread";
  EXPECT_TRUE(Eventually([&] { return ActiveWorkerCount() == workers; }));
}

// Records what it was given; refuses when told to.
class TTestPostBox : public TPostBox {
 public:
  bool Post(int32_t id, TRefObject* data) override {
    if (!Accept) return false;
    Posted.push_back({id, data});
    return true;
  }
  void Send(int32_t, TRefObject*) override {}
  bool Accept = true;
  int CloseCalls = 0;
  std::vector<std::pair<int32_t, TRefObject*>> Posted;

 protected:
  void DoClose() override { ++CloseCalls; }
  void Dispose() override {
    for (auto& [id, data] : Posted) data->Release();
    TPostBox::Dispose();
  }
};

int DataDisposed = 0;
class TData : public TRefObject {
 protected:
  void Dispose() override {
    ++DataDisposed;
    TRefObject::Dispose();
  }
};

TEST(kvMonitorsTest, PostBoxTakesObjectsOrReleasesThem) {
  DataDisposed = 0;
  TRef<TTestPostBox> box = New<TTestPostBox>();
  box->PostObject(1, New<TData>().Detach());
  EXPECT_EQ(box->Posted.size(), 1u);
  EXPECT_EQ(DataDisposed, 0);

  box->Accept = false;
  box->PostObject(2, New<TData>().Detach());
  EXPECT_EQ(DataDisposed, 1) << "refused: released at once";

  box->Accept = true;
  box->Close();
  box->Close();
  EXPECT_EQ(box->CloseCalls, 1);
  EXPECT_TRUE(box->IsClosed());
  box->PostObject(3, New<TData>().Detach());
  EXPECT_EQ(DataDisposed, 2) << "closed: released at once";
  EXPECT_EQ(box->Posted.size(), 1u);
  box.reset();
  EXPECT_EQ(DataDisposed, 3);
}

}  // namespace
