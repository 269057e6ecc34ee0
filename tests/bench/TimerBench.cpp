// The millisecond clock beside a plain read of the system counter, and one
// tick of the multiplexed timer over a number of events (all due, or none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "core/SysLock.h"
#include "core/kvTimer2.h"
#include "tests/support/PlatformFakes.h"

namespace {

void BM_GetTimeMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetTimeMs());
}
BENCHMARK(BM_GetTimeMs);

void BM_SystemCounter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TimeGetTime());
}
BENCHMARK(BM_SystemCounter);

void BM_GetTimeMsFromFourThreads(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(GetTimeMs());
}
BENCHMARK(BM_GetTimeMsFromFourThreads)->Threads(4);

std::atomic<uint32_t> BenchTicks{0};
uint32_t BenchSource() { return BenchTicks.load(std::memory_order_relaxed); }

class TBenchPlatformTimer : public TCustomTimer {
 public:
  void Create() { TCustomTimer::Create(1000); }
};

TCustomTimer* BenchPlatform = nullptr;

TRef<TCustomTimer> MakeBenchTimer() {
  TRef<TBenchPlatformTimer> timer = New<TBenchPlatformTimer>();
  BenchPlatform = timer.get();
  return timer;
}

void BM_MultiTimerTick(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const bool due = state.range(1) != 0;
  DoneKvTimer2();
  TFakeTimerAPI timers(&MakeBenchTimer);
  TTickSource previous = SetTickSource(&BenchSource);
  int64_t fired = 0;
  std::vector<TMultiTimerEvent*> handles;
  // Interval 1: every event is due at every tick once the clock moves.
  for (int i = 0; i < events; ++i)
    handles.push_back(AddMultiTimerEvent([&fired](TTimerEvent*) { ++fired; }, due ? 1 : 1000000, i));
  for (auto _ : state) {
    if (due) BenchTicks.fetch_add(1, std::memory_order_relaxed);
    BenchPlatform->DoTimer();
  }
  benchmark::DoNotOptimize(fired);
  for (TMultiTimerEvent*& handle : handles) RemoveMultiTimerEvent(handle);
  DoneKvTimer2();
  SetTickSource(previous);
  state.counters["fired/tick"] = static_cast<double>(fired) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MultiTimerTick)->ArgsProduct({{1, 16, 64}, {0, 1}})->ArgNames({"events", "due"});

}  // namespace
