/*
 * Tests the TQivThread life cycle (Init, repeated Step, Done), the thread's event list,
 * termination from other threads and after failures, and TKillThread's queued freeing. TThreadLog
 * collects lines from any thread under a mutex, and the tests compare the lines in order. TNamed
 * logs its own disposal and adds a note when that happens on the main thread, which shows which
 * thread dropped the last reference. TWorker drains its events at the start of each Step and
 * counts steps in an atomic, which the tests poll to wait for progress.
 */
#include "core/kvQivThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/kvTimer2.h"

namespace {

// A thread-safe record of what happened.
class TThreadLog {
 public:
  void Add(std::string line) {
    std::lock_guard guard(Lock);
    Lines.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so a caller can read it while other threads keep adding
  // lines.
  std::vector<std::string> Get() {
    std::lock_guard guard(Lock);
    return Lines;
  }

 private:
  std::mutex Lock;
  std::vector<std::string> Lines;
};

class TNamed : public TRefObject {
 public:
  // Without a log, disposal records nothing.
  void Create(std::string name, TThreadLog* log = nullptr) {
    TRefObject::Create();
    Name = std::move(name);
    Log = log;
  }
  std::string Name;
  TThreadLog* Log = nullptr;

 protected:
  void Dispose() override {
    // The line is added before the base Dispose runs, while Name is still valid.
    if (Log) Log->Add("freed " + Name + (IsMainThread() ? " on main" : ""));
    TRefObject::Dispose();
  }
};

// Drains its own events in every step.
class TWorker : public TQivThread {
 public:
  void Create(TThreadLog* log) {
    TQivThread::Create();
    Log = log;
  }
  std::function<void()> StepAction;
  // Atomic because the test thread reads it while the worker increments it.
  std::atomic<int> Steps{0};

 protected:
  void Init() override { Log->Add("init"); }
  // Events are processed before StepAction, so posted events are handled even in a step that
  // blocks or throws. The 1 ms delay keeps the loop from spinning.
  void Step() override {
    ++Steps;
    Events->ProcessMessages();
    if (StepAction) StepAction();
    DelayMs(1);
  }
  void Done() override {
    Log->Add("done");
    TQivThread::Done();
  }
  // Marks only event 2 as handled. The expected log has no handler 2 line, which shows that a
  // handled event does not reach the listener's handlers.
  void ProcessEvent(TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) override {
    Log->Add("event " + std::to_string(eventId) + " " + static_cast<TNamed*>(data)->Name +
             (sender == Events.get() ? "" : " foreign sender"));
    handled = eventId == 2;
  }

 private:
  TThreadLog* Log = nullptr;
};

class TListener {
 public:
  void OnEvent(TRefObject*, int32_t eventId, TRefObject*) { Log->Add("handler " + std::to_string(eventId)); }
  TThreadLog* Log = nullptr;
};

// The expected log shows: events posted before Start are handled after Init, in posting order;
// event 2 stops at ProcessEvent; event 3 has no listener; and the sent event is handled before
// Stop, followed by Done.
TEST(kvQivThreadsTest, InitStepsThenDoneAndEventsInPostingOrder) {
  TThreadLog log;
  TRef<TWorker> worker = New<TWorker>(&log);
  TListener listener{&log};
  worker->GetEvents()->AddHandler(1, MakeEventListHandler<&TListener::OnEvent>(&listener));
  worker->GetEvents()->AddHandler(2, MakeEventListHandler<&TListener::OnEvent>(&listener));
  EXPECT_FALSE(worker->GetRunning());
  worker->GetEvents()->Post(1, New<TNamed>("a").Detach());
  worker->GetEvents()->Post(2, New<TNamed>("b").Detach());
  worker->GetEvents()->Post(3, New<TNamed>("c").Detach());
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->GetRunning());
  TRef<TNamed> sent = New<TNamed>("s");
  // Send is expected to block until the worker has handled the event, so its lines come before
  // done.
  worker->GetEvents()->Send(1, sent.get());  // returns once handled
  worker->Stop();
  EXPECT_FALSE(worker->GetRunning());
  // Stop leaves the event list closed.
  EXPECT_TRUE(worker->GetEvents()->IsClosed());
  EXPECT_GE(worker->Steps.load(), 1);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"init", "event 1 a", "handler 1", "event 2 b", "event 3 c",
                                                  "event 1 s", "handler 1", "done"}));
}

TEST(kvQivThreadsTest, TerminateFromAnotherThreadEndsWithinAStep) {
  TThreadLog log;
  TRef<TWorker> worker = New<TWorker>(&log);
  ASSERT_TRUE(worker->Start());
  while (worker->Steps.load() < 3) DelayMs(1);
  // Terminate is called from a separate thread, and the worker must end within the wait's 5000 ms.
  std::thread([&] { worker->Terminate(); }).join();
  EXPECT_TRUE(worker->WaitForTimeout(5000));
  EXPECT_FALSE(worker->GetRunning());
  // Disposing a worker that was never stopped ends it as well.
  TRef<TWorker> running = New<TWorker>(&log);
  ASSERT_TRUE(running->Start());
  // Dropping the last reference to a running worker ends its thread, so Done is logged last.
  running.reset();
  EXPECT_EQ(log.Get().back(), "done");
}

// StepAction blocks the worker in a Send to a list that nobody drains. Stop can therefore return
// only after the closer thread closes that list about 30 ms later, so closed must already be true.
TEST(kvQivThreadsTest, StopWaitsForASendUntilTheOtherListCloses) {
  TThreadLog log;
  TRef<TThreadEventList> other = New<TThreadEventList>();  // nobody drains it
  TRef<TWorker> worker = New<TWorker>(&log);
  TRef<TNamed> data = New<TNamed>("d");
  std::atomic<bool> sending{false};
  worker->StepAction = [&] {
    sending = true;
    other->Send(5, data.get());
  };
  ASSERT_TRUE(worker->Start());
  while (!sending) DelayMs(1);
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    DelayMs(30);
    closed = true;
    other->Close();
  });
  worker->Stop();
  EXPECT_TRUE(closed);
  closer.join();
  // A count of 1 means the list of the interrupted Send released its hold on data.
  EXPECT_EQ(data->GetRefCount(), 1);
}

TEST(kvQivThreadsTest, FailingStepEndsTheRun) {
  TThreadLog log;
  TRef<TWorker> worker = New<TWorker>(&log);
  // Each step throws, and the run is expected to end by itself without Stop or Terminate.
  worker->StepAction = [] { throw EThreadError(); };
  ASSERT_TRUE(worker->Start());
  EXPECT_TRUE(worker->WaitForTimeout(5000));
  EXPECT_FALSE(worker->GetRunning());
}

// A run that ends before Start returns must still read as ended: repeated,
// since the thread has to win the race against its starter.
TEST(kvQivThreadsTest, RunEndingAtOnceIsNotRunningAfterStart) {
  TThreadLog log;
  // Hides the exception reports of the 1000 failing runs. The captured text is discarded at the
  // end.
  testing::internal::CaptureStderr();  // each failed step reports its exception
  for (int i = 0; i < 1000; ++i) {
    TRef<TWorker> failing = New<TWorker>(&log);
    failing->StepAction = [] { throw EThreadError(); };
    ASSERT_TRUE(failing->Start());
    ASSERT_TRUE(failing->WaitForTimeout(5000));
    EXPECT_FALSE(failing->GetRunning()) << "failing step, run " << i;

    TRef<TWorker> stopped = New<TWorker>(&log);
    ASSERT_TRUE(stopped->Start());
    // Terminate comes right after Start, so the thread may end before Start has fully returned.
    stopped->Terminate();
    ASSERT_TRUE(stopped->WaitForTimeout(5000));
    EXPECT_FALSE(stopped->GetRunning()) << "stopped at once, run " << i;
  }
  testing::internal::GetCapturedStderr();
}

// An active monitor whose worker runs until Release is signalled.
class TGatedMonitor : public TActiveMonitor {
 public:
  // The monitor's work blocks on Release with no timeout, so the monitor cannot finish until the
  // test signals it.
  void Create(TThreadLog* log) {
    TActiveMonitor::Create();
    Log = log;
    Release = New<TEvent>();
    StartWork([this] { Release->WaitFor(INFINITE); }, false);
  }
  TRef<TEvent> Release;

 protected:
  void Dispose() override {
    Log->Add("freed monitor");
    TActiveMonitor::Dispose();
  }

 private:
  TThreadLog* Log = nullptr;
};

// TKillThread frees queued objects one at a time in queue order on its own thread. A monitor is
// freed only after its work ends, so b waits behind the gated monitor.
TEST(kvQivThreadsTest, KillThreadFreesOldestFirstOnItsWorker) {
  TThreadLog log;
  TRef<TKillThread> killer = New<TKillThread>();
  TRef<TGatedMonitor> monitor = New<TGatedMonitor>(&log);
  // Keeps its own reference to the event, because the monitor may be freed before the test
  // signals.
  TRef<TEvent> gate = monitor->Release;  // outlives the monitor
  killer->Add(New<TNamed>("a", &log).Detach());
  killer->Add(monitor.Detach());  // waited for until its worker ends
  killer->Add(New<TNamed>("b", &log).Detach());
  // The worker frees "a", then waits for the monitor; give it time on a busy machine.
  for (int i = 0; i < 5000 && (log.Get().empty() || killer->QueuedCount() != 1); ++i) DelayMs(1);
  // The extra delay gives a wrongly early free of b time to show up in the log.
  DelayMs(20);
  EXPECT_EQ(log.Get(), (std::vector<std::string>{"freed a"}));
  EXPECT_EQ(killer->QueuedCount(), 1);
  gate->Signal();
  while (killer->QueuedCount() > 0 || log.Get().size() < 3) DelayMs(1);
  // The monitor's own worker may drop the last reference, a little later.
  std::vector<std::string> freed = log.Get();
  EXPECT_EQ(freed[0], "freed a");
  // Only a's position is fixed; b and the monitor may be freed in either order.
  std::sort(freed.begin() + 1, freed.end());
  EXPECT_EQ(freed, (std::vector<std::string>{"freed a", "freed b", "freed monitor"}));

  // Once it is stopping, what comes is freed at once by the caller.
  killer->Terminate();
  killer->Add(New<TNamed>("late", &log).Detach());
  EXPECT_EQ(log.Get().back(), "freed late on main");
  killer->WaitFinished();
}

}  // namespace
