// Creating and freeing one million reference-counted objects, beside plain
// new/delete of an object of the same size. "per_object" is the figure.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/SysObj.h"

namespace {

constexpr int SysObjects = 1000000;

class TBenchObject : public TRefObject {
 public:
  int Value = 0;
};

struct TPlainObject {
  virtual ~TPlainObject() = default;
  char Payload[sizeof(TBenchObject) - sizeof(void*)] = {};
};

void ReportPerObject(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * SysObjects);
  state.counters["per_object"] = benchmark::Counter(static_cast<double>(state.iterations()) * SysObjects,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// All million alive at once, then freed: the live list grows and shrinks.
void BM_RefObjectMillion(benchmark::State& state) {
  std::vector<TRef<TBenchObject>> objects;
  objects.reserve(SysObjects);
  for (auto _ : state) {
    for (int i = 0; i < SysObjects; ++i) objects.push_back(New<TBenchObject>());
    objects.clear();
  }
  ReportPerObject(state);
}
BENCHMARK(BM_RefObjectMillion)->Unit(benchmark::kMillisecond);

void BM_PlainNewDeleteMillion(benchmark::State& state) {
  std::vector<std::unique_ptr<TPlainObject>> objects;
  objects.reserve(SysObjects);
  for (auto _ : state) {
    for (int i = 0; i < SysObjects; ++i) objects.push_back(std::make_unique<TPlainObject>());
    objects.clear();
  }
  ReportPerObject(state);
}
BENCHMARK(BM_PlainNewDeleteMillion)->Unit(benchmark::kMillisecond);

// One at a time, a million times: the allocator's fast path; also eight
// threads at once, each with its own million.
void BM_RefObjectOneByOne(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < SysObjects; ++i) {
      TRef<TBenchObject> object = New<TBenchObject>();
      benchmark::DoNotOptimize(object.get());
    }
  ReportPerObject(state);
}
BENCHMARK(BM_RefObjectOneByOne)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

void BM_PlainNewDeleteOneByOne(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < SysObjects; ++i) {
      TPlainObject* object = new TPlainObject;
      benchmark::DoNotOptimize(object);
      delete object;
    }
  ReportPerObject(state);
}
BENCHMARK(BM_PlainNewDeleteOneByOne)->Unit(benchmark::kMillisecond)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
