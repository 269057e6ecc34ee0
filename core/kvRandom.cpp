/*
 * One lazily made generator serves every call, its mutex serialising draws; each draw compares the
 * engine's seed with RandSeed, so storing a new RandSeed restarts the sequence at the next draw.
 */
#include "core/kvRandom.h"

#include <mutex>
#include <random>

std::atomic<uint32_t> RandSeed{0};

namespace {

struct TGenerator {
  std::mutex Lock;
  std::mt19937 Engine;
  uint32_t Seed = 0;
  bool Seeded = false;

  // Under Lock: reseeds when RandSeed moved since the last draw.
  uint32_t Next() {
    uint32_t seed = RandSeed.load(std::memory_order_relaxed);
    // Seeded covers the first draw, when the initial Seed of 0 would otherwise match a RandSeed of
    // 0.
    if (!Seeded || seed != Seed) {
      Engine.seed(seed);
      Seed = seed;
      Seeded = true;
    }
    return uint32_t(Engine());
  }
};

TGenerator& Generator() {
  static TGenerator generator;
  return generator;
}

}  // namespace

int32_t Random(int32_t n) {
  TGenerator& g = Generator();
  std::lock_guard<std::mutex> lock(g.Lock);
  // Scales without division: output 2^31 with n = 10 gives (2^31 · 10) >> 32 = 5.
  return int32_t((int64_t(g.Next()) * n) >> 32);
}

int64_t Random64(int64_t n) {
  TGenerator& g = Generator();
  uint64_t value;
  {
    std::lock_guard<std::mutex> lock(g.Lock);
    uint64_t low = g.Next();
    uint64_t high = g.Next();
    value = (high << 32 | low) & 0x7FFFFFFFFFFFFFFFull;
  }
  if (n == 0) return 0;
  return int64_t(value) % n;
}
