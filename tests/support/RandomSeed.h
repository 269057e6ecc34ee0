// The process random generator seeded for one test: the sequence of seed
// starts again even when RandSeed holds that value already (the generator
// reseeds only when the value moves), and the seed the test found is put
// back at the end, so that the next draw after it starts afresh too.
#pragma once

#include <cstdint>

#include "core/kvRandom.h"

class TRandomSeed {
 public:
  explicit TRandomSeed(uint32_t seed) : Saved(RandSeed.load()) { Restart(seed); }
  ~TRandomSeed() { Restart(Saved); }
  TRandomSeed(const TRandomSeed&) = delete;
  TRandomSeed& operator=(const TRandomSeed&) = delete;

  // The next draw is the first of seed's sequence.
  static void Restart(uint32_t seed) {
    RandSeed = seed + 1;
    Random(1);
    RandSeed = seed;
  }

 private:
  uint32_t Saved;
};
