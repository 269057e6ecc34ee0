// Page faults per iteration as a benchmark counter: on these machines a
// fresh page costs as much as decoding into it, so figures that touch new
// memory are read beside their faults.
#pragma once

#include <benchmark/benchmark.h>

#include "core/SystemInfoAPI.h"

// Counts from its making (after the set-up) to Report, taken after the
// benchmark's loop; paused parts of the loop count too.
class TPageFaultCounter {
 public:
  TPageFaultCounter() : Start(SystemInfoAPI().GetPageFaults()) {}
  void Report(benchmark::State& state) const {
    int64_t end = SystemInfoAPI().GetPageFaults();
    if (Start < 0 || end < 0 || state.iterations() == 0) return;
    state.counters["faults"] = double(end - Start) / double(state.iterations());
  }

 private:
  int64_t Start;
};
