/*
 * Tests the keyed background image-task queue and the border-rectangle helpers that sit beside it.
 * Each task is posted under a key, and a pending task is replaced by the next one with the same
 * key. A running task stays first in the task list until its handler returns; its result then goes
 * to OnTaskDone, or is dropped if the task was cancelled. Handlers come from TTaskLog, which
 * records starts and deliveries under one mutex and can hold a handler at a gate so a test can act
 * while that task runs.
 */
#include "text/kvQivTextThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/kvTimer2.h"

namespace {

using namespace std::chrono_literals;

// A result object that counts the live instances.
std::atomic<int32_t> LiveResults{0};
class TCountedResult : public TRefObject {
 public:
  void Create() {
    TRefObject::Create();
    ++LiveResults;
  }

 protected:
  void Dispose() override {
    --LiveResults;
    TRefObject::Dispose();
  }
};

// Handlers that record what ran and can be held at a gate until released.
class TTaskLog {
 public:
  TImageTaskHandler Handler(bool wait) {
    // Captures this, so the log must outlive every handler the queue may still run.
    return [this, wait](TImageTask* task) {
      std::unique_lock guard(Lock);
      Started.push_back(task->SourceName);
      // Wakes WaitStarted; the wait below releases Lock, so OpenGate and the other waits proceed
      // while this handler is held.
      Changed.notify_all();
      if (wait) Changed.wait(guard, [this] { return Open; });
      // The result is set only after the gate opens, so a task cancelled while held still produces
      // a result for the queue to drop.
      task->Result = New<TCountedResult>();
    };
  }
  void OpenGate() {
    std::lock_guard guard(Lock);
    Open = true;
    Changed.notify_all();
  }
  bool WaitStarted(size_t count) {
    std::unique_lock guard(Lock);
    // Gives false after 10 s rather than hanging the test if the worker never starts enough tasks.
    return Changed.wait_for(guard, 10s, [&] { return Started.size() >= count; });
  }
  void Delivered(TImageTask* task) {
    std::lock_guard guard(Lock);
    Done.push_back(task->SourceName);
    Changed.notify_all();
  }
  bool WaitDone(size_t count) {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, 10s, [&] { return Done.size() >= count; });
  }
  std::vector<UnicodeString> StartedNames() {
    std::lock_guard guard(Lock);
    return Started;
  }
  std::vector<UnicodeString> DoneNames() {
    std::lock_guard guard(Lock);
    return Done;
  }

 private:
  std::mutex Lock;
  std::condition_variable Changed;
  bool Open = false;
  std::vector<UnicodeString> Started;
  std::vector<UnicodeString> Done;
};

std::vector<UnicodeString> QueuedNames(TImageTaskQueue* queue) {
  std::vector<UnicodeString> names;
  // Enter and Leave hold the queue's lock, so the worker cannot change the list while it is read.
  queue->Enter();
  for (int32_t i = 0; i < queue->Tasks->Count(); ++i)
    names.push_back(static_cast<TImageTask*>(static_cast<TRefObject*>(queue->Tasks->GetItem(i)))->SourceName);
  queue->Leave();
  return names;
}

TRef<TImageTaskQueue> StartedQueue(TTaskLog& log) {
  TRef<TImageTaskQueue> queue = New<TImageTaskQueue>();
  // The log is captured by reference and must outlive the worker; each test declares its log
  // before the queue.
  queue->OnTaskDone = [&log](TImageTask* task) { log.Delivered(task); };
  EXPECT_TRUE(queue->Start());
  return queue;
}

TEST(kvQivTextThread, APendingTaskIsReplacedByTheNextOfItsKey) {
  TTaskLog log;
  TRef<TImageTaskQueue> queue = New<TImageTaskQueue>();
  // The queue is never started, so every task stays pending and replacement is seen without a
  // worker.
  PostImageTask(queue.get(), log.Handler(false), u"k1", u"first", u"", 0);
  PostImageTask(queue.get(), log.Handler(false), u"k2", u"other", u"", 0);
  PostImageTask(queue.get(), log.Handler(false), u"k1", u"second", u"t", 7);
  // The first k1 task is removed and the second is appended at the end, behind other.
  EXPECT_EQ(QueuedNames(queue.get()), (std::vector<UnicodeString>{u"other", u"second"}));
  StopImageTaskQueue(queue.get());
  // Stopping a queue that was never started still marks it Stopped and clears its pending tasks.
  EXPECT_TRUE(queue->Stopped);
  EXPECT_TRUE(QueuedNames(queue.get()).empty());
}

TEST(kvQivTextThread, AStartedTaskRunsOnAndTheNewOneQueuesBehindIt) {
  TTaskLog log;
  TRef<TImageTaskQueue> queue = StartedQueue(log);
  PostImageTask(queue.get(), log.Handler(true), u"k", u"running", u"", 0);
  // Waits until running is inside its handler, held at the gate, before posting the second k task.
  ASSERT_TRUE(log.WaitStarted(1));
  PostImageTask(queue.get(), log.Handler(false), u"k", u"next", u"", 0);
  // A running task is not replaced: it stays first and next waits behind it.
  EXPECT_EQ(QueuedNames(queue.get()), (std::vector<UnicodeString>{u"running", u"next"}));
  log.OpenGate();
  ASSERT_TRUE(log.WaitDone(2));
  EXPECT_EQ(log.DoneNames(), (std::vector<UnicodeString>{u"running", u"next"}));
  StopImageTaskQueue(queue.get());
  EXPECT_TRUE(QueuedNames(queue.get()).empty());
}

TEST(kvQivTextThread, CancellingMarksTheRunningTaskAndDropsThePendingOne) {
  TTaskLog log;
  int32_t before = LiveResults.load();
  TRef<TImageTaskQueue> queue = StartedQueue(log);
  PostImageTask(queue.get(), log.Handler(true), u"k", u"running", u"", 0);
  ASSERT_TRUE(log.WaitStarted(1));
  PostImageTask(queue.get(), log.Handler(false), u"k", u"pending", u"", 0);
  PostImageTask(queue.get(), log.Handler(false), u"j", u"kept", u"", 0);
  CancelImageTask(queue.get(), u"k");
  queue->Enter();
  // While its handler is held, the running task is still the first item, now marked cancelled.
  auto* running = static_cast<TImageTask*>(static_cast<TRefObject*>(queue->Tasks->GetItem(0)));
  EXPECT_EQ(running->State, itsCancelled);
  queue->Leave();
  // The pending k task is gone; the cancelled one remains until its handler returns.
  EXPECT_EQ(QueuedNames(queue.get()), (std::vector<UnicodeString>{u"running", u"kept"}));
  log.OpenGate();
  ASSERT_TRUE(log.WaitDone(1));
  StopImageTaskQueue(queue.get());
  // The cancelled task's result was dropped, never delivered.
  EXPECT_EQ(log.StartedNames(), (std::vector<UnicodeString>{u"running", u"kept"}));
  EXPECT_EQ(log.DoneNames(), std::vector<UnicodeString>{u"kept"});
  // No result outlives the stop: both the cancelled task's and kept's have been released.
  EXPECT_EQ(LiveResults.load(), before);
}

// The program's clock stands while it lives, unless the test is still in
// it after 5 s of real time: then it jumps a second on.
class TStandingClock {
 public:
  // Previous is set first so the destructor can restore it; Watchdog is declared last, so Lock,
  // Woken and Done exist before its thread runs Watch.
  TStandingClock() : Previous(SetTickSource(&Read)), Watchdog([this] { Watch(); }) {}
  ~TStandingClock() {
    {
      std::lock_guard guard(Lock);
      Done = true;
    }
    Woken.notify_one();
    // The thread uses Lock, Woken and Done, so it must be joined before they are destroyed.
    Watchdog.join();
    SetTickSource(Previous);
  }

 private:
  void Watch() {
    std::unique_lock guard(Lock);
    // Setting Done ends the wait early; only a full 5 s without it moves Ticks by 1000.
    if (!Woken.wait_for(guard, std::chrono::seconds(5), [this] { return Done; })) Ticks += 1000;
  }
  static uint32_t Read() { return Ticks.load(); }
  // Static so that Read can serve as a plain tick function; it starts at 1000 and is never reset,
  // so a jump stays for later instances.
  static inline std::atomic<uint32_t> Ticks{1000};
  TTickSource Previous;
  std::mutex Lock;
  std::condition_variable Woken;
  bool Done = false;
  std::thread Watchdog;
};

TEST(kvQivTextThread, AStoppedQueueTakesNothing) {
  TTaskLog log;
  TRef<TImageTaskQueue> queue = StartedQueue(log);
  {
    // The idle worker ends when the stop wakes it: the stop returns before
    // the program's clock moves, so its wait never ran out. A worker never
    // woken would hold it until the clock jumps past its bound.
    TStandingClock clock;
    const int64_t start = GetTimeMs();
    StopImageTaskQueue(queue.get());
    // Equal readings mean the stop returned before the watchdog's 5 s ran out.
    EXPECT_EQ(GetTimeMs(), start) << "the stop waited out its bound";
  }
  EXPECT_TRUE(queue->Stopped);
  // After the stop, posts and cancels add nothing and start nothing.
  PostImageTask(queue.get(), log.Handler(false), u"k", u"late", u"", 0);
  CancelImageTask(queue.get(), u"k");
  EXPECT_TRUE(QueuedNames(queue.get()).empty());
  EXPECT_TRUE(log.StartedNames().empty());
  // Null queues are ignored.
  PostImageTask(nullptr, log.Handler(false), u"k", u"", u"", 0);
  CancelImageTask(nullptr, u"k");
  StopImageTaskQueue(nullptr);
}

TEST(kvQivTextThread, AWorkerThatDoesNotEndIsNotWaitedForLonger) {
  TTaskLog log;
  TRef<TImageTaskQueue> queue = StartedQueue(log);
  // stuck holds the only worker at the gate, so never stays pending.
  PostImageTask(queue.get(), log.Handler(true), u"k", u"stuck", u"", 0);
  PostImageTask(queue.get(), log.Handler(false), u"j", u"never", u"", 0);
  ASSERT_TRUE(log.WaitStarted(1));
  int64_t start = GetTimeMs();
  StopImageTaskQueue(queue.get());
  int64_t waited = GetTimeMs() - start;
  // The real clock is back here: the stop waits at least 500 ms for the stuck worker, then returns
  // with the queue stopped and emptied.
  EXPECT_GE(waited, 500);
  EXPECT_TRUE(queue->Stopped);
  EXPECT_TRUE(QueuedNames(queue.get()).empty());
  // The worker finishes its task with its own reference and then ends.
  log.OpenGate();
  // Waits for the worker thread to end, now that its handler can return.
  queue->WaitFinished();
  // The stop cleared never, so only stuck ever started.
  EXPECT_EQ(log.StartedNames(), std::vector<UnicodeString>{u"stuck"});
}

TEST(kvQivTextThread, ATaskReleasesItsResults) {
  int32_t before = LiveResults.load();
  {
    TRef<TImageTask> task = New<TImageTask>();
    task->Result = New<TCountedResult>();
    task->Result2 = New<TCountedResult>();
    EXPECT_EQ(LiveResults.load(), before + 2);
  }
  // Releasing the task released both of its results.
  EXPECT_EQ(LiveResults.load(), before);
}

TEST(kvQivTextThread, BorderSourceRectangles) {
  struct Case {
    const char* Name;
    TPoint Size;
    float PixelAspect;
    TBorderParams Params;
    TFloatRect Rect;
    float Radius;
  };
  auto frame = [](float aspect, float zoom, float panX, float panY) {
    TBorderParams p;
    p.Frame = true;
    p.Aspect = aspect;
    p.Zoom = zoom;
    p.PanX = panX;
    p.PanY = panY;
    return p;
  };
  auto crop = [](float l, float t, float r, float b) {
    TBorderParams p;
    p.Crop = true;
    p.CropLeft = l;
    p.CropTop = t;
    p.CropRight = r;
    p.CropBottom = b;
    return p;
  };
  TBorderParams rounded = frame(1, 50, 0, 0);
  rounded.RoundCorners = true;
  rounded.Radius = 10;
  // Rects are in source pixels. Zoom 50 halves the 100 × 100 square frame to 50 × 50 around the
  // centre; PanX 100 moves it across the 75 free pixels to the right edge, and ±300 is clamped to
  // the right and top edges. Crop values are percents of each side: 10% of 200 is 20 off the left
  // and 30% off the right ends at 140. Crops summing past 100 keep the whole image, and a radius
  // of 10 with zoom 50 becomes 5.
  const Case cases[] = {
      {"plain", {200, 100}, 1, TBorderParams(), {0, 0, 200, 100}, 0},
      {"square frame", {200, 100}, 1, frame(1, 100, 0, 0), {50, 0, 150, 100}, 0},
      {"zoom 50", {200, 100}, 1, frame(1, 50, 0, 0), {75, 25, 125, 75}, 0},
      {"pan right", {200, 100}, 1, frame(1, 50, 100, 0), {150, 25, 200, 75}, 0},
      {"pan clamped", {200, 100}, 1, frame(1, 50, 300, -300), {150, 0, 200, 50}, 0},
      {"zoom 0 is 100", {200, 100}, 1, frame(1, 0, 0, 0), {50, 0, 150, 100}, 0},
      {"own aspect", {200, 100}, 1, frame(0, 100, 0, 0), {0, 0, 200, 100}, 0},
      {"tall frame", {200, 100}, 1, frame(4, 100, 0, 0), {0, 25, 200, 75}, 0},
      {"radius", {200, 100}, 1, rounded, {75, 25, 125, 75}, 5},
      {"crop", {200, 100}, 1, crop(10, 20, 30, 40), {20, 20, 140, 60}, 0},
      {"crop all of it", {200, 100}, 1, crop(60, 0, 60, 0), {0, 0, 200, 100}, 0},
      {"crop to a line", {200, 100}, 1, crop(50, 0, 50, 0), {100, 0, 101, 100}, 0},
      {"crop at the edge", {200, 100}, 1, crop(100, 0, 0, 0), {199, 0, 200, 100}, 0},
      {"pixel aspect", {100, 100}, 2, frame(1, 100, 0, 0), {25, 0, 75, 100}, 0},
      {"empty source", {0, 100}, 1, frame(1, 100, 0, 0), {0, 0, 0, 100}, 0},
  };
  // With pixel aspect 2, 100 source pixels show 200 wide, so the square frame is 50 source pixels,
  // 25 to 75; a zero-width source keeps width 0.
  for (const Case& c : cases) {
    TFloatRect rect;
    // Starts at -1 so each case shows the radius is written, and 0 when corners are not rounded.
    float radius = -1;
    CalcBorderSourceRect(rect, c.Params, c.Size, c.PixelAspect, radius);
    EXPECT_EQ(rect, c.Rect) << c.Name;
    EXPECT_EQ(radius, c.Radius) << c.Name;
  }
}

TEST(kvQivTextThread, BorderParamsCompareAllButTheirText) {
  TBorderParams a;
  a.Text = u"one";
  TBorderParams b = a;
  b.Text = u"two";
  // Only Text differs, so the two compare equal.
  EXPECT_TRUE(SameBorderParams(a, b));
  b.PanY = 1;
  EXPECT_FALSE(SameBorderParams(a, b));
  b = a;
  a.BorderColor = 0x00FFFFFF;
  b.BorderColor = 0x00000000;  // both transparent, still different
  EXPECT_FALSE(SameBorderParams(a, b));
}

}  // namespace
