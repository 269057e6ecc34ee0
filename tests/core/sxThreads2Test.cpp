#include "core/sxThreads2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/SysLock.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

int64_t MsSince(SteadyClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// A detached thread (left running, or disposed on itself) still lets go of
// its objects after the test saw its last event: waits until no more
// thread bodies run than before the test, so that no later test sees
// those objects go from the process's live count.
bool WaitForThreadBodies(int32_t before) {
  SteadyClock::time_point start = SteadyClock::now();
  while (LockTable().ComThreadCount() > before)
    if (MsSince(start) > 10000)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return true;
}

// Runs until Go is signalled (or, when it polls, until terminated).
class TGatedThread : public TThread {
 public:
  void Create(bool pollTerminated) {
    TThread::Create(u"Gated");
    PollTerminated = pollTerminated;
    Go = New<TEvent>();
    Entered = New<TEvent>();
    Finished = New<TEvent>();
    Freed = New<TEvent>();
  }
  // Signalled when the object itself goes: the process's live-object count
  // also moves with other tests' late workers.
  ~TGatedThread() override {
    if (Freed) Freed->Signal();
  }
  TRef<TEvent> Go, Entered, Finished, Freed;
  std::atomic<int> Runs{0};
  bool PollTerminated = false;
  bool SawMainThread = true;

 protected:
  void Execute() override {
    SawMainThread = IsMainThread();
    ++Runs;
    Entered->Signal();
    if (PollTerminated) {
      while (!GetTerminated() && !Go->WaitFor(5)) {
      }
    } else {
      Go->WaitFor(20000);  // ignores Terminated
    }
    Finished->Signal();
  }
};

class TRaisingThread : public TThread {
 protected:
  void Execute() override { throw EThreadError(); }
};

// A helper thread answers its worker's stop, or its own flag, only within
// its scope: before and after it answers as a thread of no worker.
TEST(sxThreads2Test, AHelperAnswersItsWorkersStopWithinItsScope) {
  std::atomic<bool> worker{false}, also{false};
  std::vector<int> seen;
  std::thread helper([&] {
    seen.push_back(CurrentThreadStopRequested());
    {
      TStopScope scope(&worker, &also);
      seen.push_back(CurrentThreadStopRequested());
      EXPECT_EQ(CurrentThreadStopFlag(), &worker);
      worker = true;
      seen.push_back(CurrentThreadStopRequested());
      worker = false;
      also = true;
      seen.push_back(CurrentThreadStopRequested());
      {
        TStopScope none(nullptr);
        seen.push_back(CurrentThreadStopRequested());
      }
      seen.push_back(CurrentThreadStopRequested());
    }
    seen.push_back(CurrentThreadStopRequested());
  });
  helper.join();
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 1, 1, 0, 1, 0}));
}

TEST(sxThreads2Test, NeverStartedThreadDisposesAtOnce) {
  TRef<TGatedThread> thread = New<TGatedThread>(true);
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(thread->WaitForTimeout(0));
  SteadyClock::time_point start = SteadyClock::now();
  thread.reset();
  // A join that waited for the start that never came would give up only
  // after its 3000 ms.
  EXPECT_LT(MsSince(start), 2900);
}

TEST(sxThreads2Test, IsRunningFollowsTheBody) {
  TRef<TGatedThread> thread = New<TGatedThread>(false);
  ASSERT_TRUE(thread->Start());
  EXPECT_TRUE(thread->IsRunning());  // whether or not the body owns its run mutex yet
  ASSERT_TRUE(thread->Entered->WaitFor(10000));
  EXPECT_TRUE(thread->IsRunning());
  EXPECT_FALSE(thread->WaitForTimeout(0));
  EXPECT_FALSE(thread->Start()) << "a running thread is left alone";
  thread->Go->Signal();
  EXPECT_TRUE(thread->WaitFor());
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_TRUE(thread->WaitForTimeout(0));
  EXPECT_FALSE(thread->SawMainThread);
  EXPECT_EQ(thread->Runs, 1);
}

TEST(sxThreads2Test, StartAfterTheEndRunsAgain) {
  TRef<TGatedThread> thread = New<TGatedThread>(false);
  thread->Go->Signal();
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(thread->Start()) << run;
    ASSERT_TRUE(thread->WaitFor());
    EXPECT_EQ(thread->Runs, run);
    EXPECT_FALSE(thread->IsRunning());
  }
}

TEST(sxThreads2Test, DisposeTerminatesAndJoins) {
  TRef<TGatedThread> thread = New<TGatedThread>(true);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Entered->WaitFor(10000));
  TRef<TEvent> finished = thread->Finished;
  thread.reset();
  // A disposal that did not terminate it would give up its join with the
  // body still polling.
  EXPECT_TRUE(finished->WaitFor(0)) << "the body had ended before disposal returned";
}

// The join gives up after 3000 ms; the thread is left running with its
// object, which it may still read.
TEST(sxThreads2Test, StuckThreadIsLeftRunningAfterTheJoin) {
  int32_t bodies = LockTable().ComThreadCount();
  TGatedThread* thread = New<TGatedThread>(false).Detach();
  TRef<TEvent> go = thread->Go;
  TRef<TEvent> finished = thread->Finished;
  TRef<TEvent> freed = thread->Freed;
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Entered->WaitFor(10000));
  SteadyClock::time_point start = SteadyClock::now();
  thread->Release();
  int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 2900);
  // Given up, not waited out: the body still waits for Go.
  EXPECT_FALSE(finished->WaitFor(0));
  EXPECT_TRUE(thread->IsLeftRunning());
  EXPECT_FALSE(freed->WaitFor(0)) << "the object stays for the running thread";
  go->Signal();
  EXPECT_TRUE(finished->WaitFor(10000));
  EXPECT_TRUE(WaitForThreadBodies(bodies));
}

// The last reference dropped on the thread itself: the join sees the caller
// holds the run mutex and returns at once.
class TSelfReleasingThread : public TThread {
 public:
  void Create() {
    TThread::Create(u"SelfReleasing");
    Disposed = New<TEvent>();
    Freed = New<TEvent>();
  }
  ~TSelfReleasingThread() override { Freed->Signal(); }
  TRef<TEvent> Disposed, Freed;

 protected:
  void Execute() override { Release(); }
  void Dispose() override {
    TRef<TEvent> disposed = Disposed;
    TThread::Dispose();
    disposed->Signal();
  }
};

TEST(sxThreads2Test, ThreadDisposedOnItsOwnThreadGetsThroughTheJoin) {
  int32_t bodies = LockTable().ComThreadCount();
  TSelfReleasingThread* thread = New<TSelfReleasingThread>().Detach();
  TRef<TEvent> disposed = thread->Disposed;
  TRef<TEvent> freed = thread->Freed;
  ASSERT_TRUE(thread->Start());  // its reference now belongs to the thread
  EXPECT_TRUE(disposed->WaitFor(2000)) << "no 3000 ms join on the thread itself";
  EXPECT_TRUE(freed->WaitFor(10000)) << "the object goes right after its Dispose chain";
  EXPECT_TRUE(WaitForThreadBodies(bodies));
}

TEST(sxThreads2Test, ExceptionInExecuteEndsTheThread) {
  TRef<TRaisingThread> thread = New<TRaisingThread>(u"Raising");
  ASSERT_TRUE(thread->Start());
  EXPECT_TRUE(thread->WaitFor());
  EXPECT_FALSE(thread->IsRunning());
}

TEST(sxThreads2Test, EventIsManualReset) {
  TRef<TEvent> event = New<TEvent>();
  EXPECT_FALSE(event->WaitFor(0));
  EXPECT_FALSE(event->WaitFor(20));
  EXPECT_TRUE(event->Signal());
  EXPECT_TRUE(event->WaitFor(0));
  EXPECT_TRUE(event->WaitFor(INFINITE));
  EXPECT_TRUE(event->Reset());
  EXPECT_FALSE(event->WaitFor(0));

  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event->Signal();
  });
  EXPECT_TRUE(event->WaitFor(INFINITE));
  signaller.join();
}

TEST(sxThreads2Test, MutexIsRecursiveAndOwnedByOneThread) {
  TRef<TMutex> mutex = New<TMutex>();
  ASSERT_TRUE(mutex->Acquire());
  ASSERT_TRUE(mutex->Acquire());
  bool otherAcquired = true;
  bool otherReleased = true;
  std::thread other([&] {
    bool abandoned = false;
    otherAcquired = mutex->WaitFor(30, abandoned);
    otherReleased = mutex->Release();
  });
  other.join();
  EXPECT_FALSE(otherAcquired);
  EXPECT_FALSE(otherReleased) << "only the owner releases";
  EXPECT_TRUE(mutex->Release());
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());
}

// A thread that takes a lock and ends without leaving it.
template <class TTake>
void TakeAndDie(TTake take) {
  std::thread owner(take);
  owner.join();
}

TEST(sxThreads2Test, MutexOfADeadOwnerIsFoundAbandonedForGood) {
  TRef<TMutex> mutex = New<TMutex>();
  TakeAndDie([&] { mutex->Acquire(); });
  bool abandoned = false;
  EXPECT_FALSE(mutex->WaitFor(1000, abandoned));
  EXPECT_TRUE(abandoned);
  // Released again at once: another thread may take the handle...
  EXPECT_FALSE(mutex->WaitFor(0, abandoned)) << "...but the object answers abandoned from now on";
  EXPECT_TRUE(abandoned);
  EXPECT_TRUE(mutex->IsAbandoned());
}

TEST(sxThreads2Test, SafeCriticalSectionGoesOnAfterADeadOwner) {
  TRef<TSafeCriticalSection> section = New<TSafeCriticalSection>();
  TakeAndDie([&] { section->Enter(); });
  section->Enter();  // acquired, not a failure
  EXPECT_TRUE(section->IsAbandoned());
  section->Enter();
  section->Leave();
  section->Leave();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section->Enter();
    entered = true;
    section->Leave();
  });
  other.join();
  EXPECT_TRUE(entered);
}

TEST(sxThreads2Test, SafeCriticalSectionExcludesOtherThreads) {
  TRef<TSafeCriticalSection> section = New<TSafeCriticalSection>();
  int counter = 0;  // a plain int: the sanitizer sees any race
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        section->Enter();
        ++counter;
        section->Leave();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_FALSE(section->IsAbandoned());
}

TEST(sxThreads2Test, InterlockedCounterCountsEveryIncrement) {
  TRef<TInterlockedCounter> counter = New<TInterlockedCounter>(5);
  EXPECT_EQ(counter->Increment(), 6);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) counter->Increment();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter->GetValue(), 4006);
}

TEST(sxThreads2Test, IsMainThreadOnlyOnTheStartUpThread) {
  EXPECT_TRUE(IsMainThread());
  bool onWorker = true;
  std::thread([&] { onWorker = IsMainThread(); }).join();
  EXPECT_FALSE(onWorker);
}

TEST(sxThreads2Test, PriorityOfAThreadNotStartedCannotBeSet) {
  TRef<TGatedThread> thread = New<TGatedThread>(true);
  EXPECT_FALSE(thread->SetPriority(-1));
  EXPECT_EQ(thread->GetPriority(), 0);
  ASSERT_TRUE(thread->Start());
  ASSERT_TRUE(thread->Entered->WaitFor(10000));
  // Lowering needs no privileges.
  EXPECT_TRUE(thread->SetPriority(-1));
  EXPECT_EQ(thread->GetPriority(), -1);
}

}  // namespace
