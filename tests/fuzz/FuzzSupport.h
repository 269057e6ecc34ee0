// Shared start of the fuzz targets: the units start once, as in the
// program, and are never ended (the fuzzer exits the process).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/SysObj.h"
#include "core/Units.h"
#include "platform/host/HostUnits.h"

inline void StartFuzzUnits() {
  SkipLeakReport = true;
  InitializeUnits({HostBaseUnits(), CoreUnits(), HostUnits()});
}

// A broken promise of the code under test: reported as a crash.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)
