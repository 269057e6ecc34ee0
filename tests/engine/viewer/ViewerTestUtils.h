// Helpers of the viewer's tests: a clock the test moves.
#pragma once

#include <cstdint>

#include "core/kvTimer2.h"

// Replaces the millisecond counter for the fixture's lifetime.
class TManualClock {
 public:
  TManualClock() { Previous = SetTickSource(&Read); }
  ~TManualClock() { SetTickSource(Previous); }
  void Advance(uint32_t ms) { Now += ms; }

 private:
  static uint32_t Read() { return Now; }
  static inline uint32_t Now = 1000000;
  TTickSource Previous = nullptr;
};
