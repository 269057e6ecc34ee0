// The process's resident memory, as the system counts it: what tests of
// memory given back or held compare before and after.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// In KiB; 0 where the system does not say.
inline int64_t ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "VmRSS:") {
      int64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}
