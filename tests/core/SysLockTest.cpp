#include "core/SysLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/sxThreads2.h"
#include "tests/support/Utf8Text.h"

namespace {

TEST(SysLockTest, HandleTableStartsAt16AndDoubles) {
  TLockTable table;
  TLock locks[33];
  int32_t capacities[33];
  for (int i = 0; i < 33; ++i) {
    table.CreateLock(locks[i]);
    capacities[i] = table.LockCapacity();
  }
  EXPECT_EQ(capacities[0], 16);
  EXPECT_EQ(capacities[15], 16);
  EXPECT_EQ(capacities[16], 32) << "the 17th lock";
  EXPECT_EQ(capacities[32], 64);
  EXPECT_EQ(table.LockCount(), 33);
}

TEST(SysLockTest, LockIsRecursiveAndExcludesOthers) {
  TLock lock;
  CreateLock(lock);
  EnterLock(lock);
  EnterLock(lock);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterLock(lock);
    entered = true;
    LeaveLock(lock);
  });
  LeaveLock(lock);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered) << "still held once";
  LeaveLock(lock);
  other.join();
  EXPECT_TRUE(entered);
}

TEST(SysLockTest, LockOfADeadOwnerIsAcquired) {
  TLock lock;
  CreateLock(lock);
  std::thread([&] { EnterLock(lock); }).join();
  EnterLock(lock);
  LeaveLock(lock);
}

TEST(SysLockTest, FreeLocksWaitsForComThreadsThenClosesAll) {
  TLockTable table;
  TLock lock;
  table.CreateLock(lock);
  ASSERT_TRUE(table.ThreadCoInitialize());
  EXPECT_EQ(table.ComThreadCount(), 1);

  // A worker still inside: the time-out passes and nothing is closed.
  EXPECT_FALSE(table.FreeLocks(50));
  EXPECT_TRUE(table.ClosingLocks());
  EXPECT_FALSE(table.ThreadCoInitialize()) << "no COM work starts once closing began";
  EXPECT_EQ(table.LockCount(), 1);
  EnterLock(lock);
  LeaveLock(lock);

  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    table.ThreadCoUninitialize();
  });
  EXPECT_TRUE(table.FreeLocks(5000));
  worker.join();
  EXPECT_EQ(table.LockCount(), 0);
  try {
    EnterLock(lock);
    FAIL() << "a closed lock";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(MessageOf(e), "Assertion failed (SysLock, line 183)");
  }
}

class TCountingThread : public TThread {
 public:
  std::atomic<bool> Ran{false};

 protected:
  void Execute() override { Ran = true; }
};

// Once the process closes its locks, a new thread's body ends at once
// without touching its run mutex or start event; the join must not wait
// for them.
TEST(SysLockTest, ThreadStartedAfterClosingLocksEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the process has threads
  EXPECT_EXIT(
      {
        FreeLocks(0);
        TRef<TCountingThread> thread = New<TCountingThread>(u"Late");
        thread->Start();
        auto start = std::chrono::steady_clock::now();
        while (thread->IsRunning() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
          std::this_thread::yield();
        bool ran = thread->Ran;
        bool ended = !thread->IsRunning();
        auto joined = std::chrono::steady_clock::now();
        thread.reset();
        // A join that waited for the start event would give up only after its 3000 ms.
        auto joining = std::chrono::steady_clock::now() - joined;
        // _Exit: the child ends without running the units' shutdown or leak
        // checks; its code says what went wrong.
        std::_Exit(ran ? 1 : !ended ? 2 : joining >= std::chrono::milliseconds(2900) ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SysLockTest, AtomicCmpExchangeReturnsThePreviousValue) {
  struct TCase {
    intptr_t Target, NewValue, Comparand, Result, After;
  };
  for (const TCase& c : {TCase{5, 9, 5, 5, 9}, TCase{5, 9, 4, 5, 5}, TCase{0, -1, 0, 0, -1}}) {
    std::atomic<intptr_t> target{c.Target};
    EXPECT_EQ(AtomicCmpExchange(target, c.NewValue, c.Comparand), c.Result);
    EXPECT_EQ(target.load(), c.After);
  }
}

TEST(SysLockTest, CpuCountIsStableAndPositive) {
  int32_t count = GetCpuCount();
  EXPECT_GE(count, 1);
  EXPECT_EQ(GetCpuCount(), count);
}

TEST(SysLockTest, RunTimeAdvancesWithSleep) {
  uint32_t before = GetRunTime();
  SysSleep(20);
  EXPECT_GE(GetRunTime() - before, 19u);
  SysSleep(0);
}

}  // namespace
