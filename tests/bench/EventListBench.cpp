// Events crossing threads through the posting event list (one worker
// posting or sending, the owner thread dispatching), beside the same hand-off
// done with a plain mutex, condition variable and queue.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "tests/support/FakeApplication.h"

namespace {

// This is the number of events handed across per timed iteration, in both the event-list test and
// the plain-queue baseline.
constexpr int Batch = 10000;

// An empty reference-counted object, used only as an event parameter.
class TBenchParam : public TRefObject {};

class TSink {
 public:
  // Counts each delivered event; the count is never checked.
  void OnEvent(TRefObject*, int32_t, TRefObject*) { ++Handled; }
  int64_t Handled = 0;
};

// The owner is the benchmark's thread (the main thread).
void BM_PostedEventsAcrossThreads(benchmark::State& state) {
  TRef<TFakeApplication> app = New<TFakeApplication>();
  TSink sink;
  // The returned id names the event for Post, Send and the handler lookup.
  int32_t id = app->RegisterEvent(MakeEventListHandler<&TSink::OnEvent>(&sink));
  bool withParam = state.range(0) != 0;
  for (auto _ : state) {
    std::thread worker([&] {
      // With the param, each post allocates a fresh object, so allocation is part of the measured
      // cost.
      for (int i = 0; i < Batch; ++i) app->Post(id, withParam ? New<TBenchParam>().Detach() : nullptr);
    });
    // One DispatchNext per posted event, so the owner thread handles exactly Batch events before
    // joining.
    for (int i = 0; i < Batch; ++i) app->DispatchNext();
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * Batch);
  app->Shutdown();
}
BENCHMARK(BM_PostedEventsAcrossThreads)->Arg(0)->Arg(1)->ArgName("param")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SendRoundTrip(benchmark::State& state) {
  TRef<TFakeApplication> app = New<TFakeApplication>();
  TSink sink;
  int32_t id = app->RegisterEvent(MakeEventListHandler<&TSink::OnEvent>(&sink));
  TRef<TBenchParam> param = New<TBenchParam>();
  constexpr int Sends = 1000;
  for (auto _ : state) {
    std::thread worker([&] {
      // Each Send is matched by one DispatchNext on the owner thread below.
      for (int i = 0; i < Sends; ++i) app->Send(id, param.get());
    });
    for (int i = 0; i < Sends; ++i) app->DispatchNext();
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * Sends);
  app->Shutdown();
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

// Baseline: the same hand-off with a mutex, a condition variable and a queue
// of numbers (no objects, no handler lookup).
struct TPlainQueue {
  std::mutex Lock;
  std::condition_variable Ready;
  std::deque<int> Items;

  // The lock is released before notify_one, so the woken consumer does not stall on it at once.
  void Push(int value) {
    {
      std::lock_guard guard(Lock);
      Items.push_back(value);
    }
    Ready.notify_one();
  }
  int Pop() {
    std::unique_lock guard(Lock);
    // The predicate covers spurious wake-ups and items pushed before the wait began.
    Ready.wait(guard, [this] { return !Items.empty(); });
    int value = Items.front();
    Items.pop_front();
    return value;
  }
};

void BM_PlainQueueAcrossThreads(benchmark::State& state) {
  TPlainQueue queue;
  int64_t sum = 0;
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < Batch; ++i) queue.Push(i);
    });
    for (int i = 0; i < Batch; ++i) sum += queue.Pop();
    worker.join();
  }
  // Keeps the popped values in use, so the pops are not optimized away.
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * Batch);
}
BENCHMARK(BM_PlainQueueAcrossThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainRoundTrip(benchmark::State& state) {
  TPlainQueue requests, answers;
  constexpr int Sends = 1000;
  for (auto _ : state) {
    std::thread worker([&] {
      for (int i = 0; i < Sends; ++i) {
        requests.Push(i);
        answers.Pop();
      }
    });
    // The owner echoes each request back, so the worker waits for a reply to every push, like a
    // Send.
    for (int i = 0; i < Sends; ++i) answers.Push(requests.Pop());
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * Sends);
}
BENCHMARK(BM_PlainRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
