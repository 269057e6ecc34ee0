// Creating and freeing reference-counted objects, beside plain new/delete.
#include <benchmark/benchmark.h>

#include "core/SysObj.h"

namespace {

class TBenchObject : public TRefObject {
 public:
  int Value = 0;
};

struct TPlainObject {
  virtual ~TPlainObject() = default;
  int Value = 0;
};

void BM_RefObjectCreateFree(benchmark::State& state) {
  for (auto _ : state) {
    TRef<TBenchObject> object = New<TBenchObject>();
    benchmark::DoNotOptimize(object.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RefObjectCreateFree);

void BM_PlainNewDelete(benchmark::State& state) {
  for (auto _ : state) {
    TPlainObject* object = new TPlainObject;
    benchmark::DoNotOptimize(object);
    delete object;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainNewDelete);

}  // namespace
