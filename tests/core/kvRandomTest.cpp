/*
 * Checks that Random and Random64 draw from std::mt19937 seeded with RandSeed, and that assigning
 * RandSeed restarts the sequence.
 */
#include "core/kvRandom.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/RandomSeed.h"

namespace {

// Random(n) keeps the high 32 bits of x times n, which maps the full 32-bit draw onto 0..n-1. For
// example, x = 2^31 with n = 10 gives 5.
TEST(kvRandomTest, DrawsFromTheSeededTwister) {
  TRandomSeed seed(12345);
  std::mt19937 reference(12345);
  for (int32_t n : {10, 1, 1000000, 7}) {
    uint32_t x = reference();
    EXPECT_EQ(Random(n), int32_t((uint64_t(x) * uint64_t(n)) >> 32)) << n;
  }
  // Random64 is expected to take two draws, the first as the low half, clear the sign bit and
  // reduce modulo n.
  uint64_t low = reference(), high = reference();
  int64_t expected = int64_t(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull) % 1000000007;
  EXPECT_EQ(Random64(1000000007), expected);
  // A zero range gives 0.
  EXPECT_EQ(Random64(0), 0);
}

TEST(kvRandomTest, ChangingTheSeedStartsAgain) {
  TRandomSeed seed(99);
  int32_t first[4];
  for (int32_t& v : first) v = Random(1000);
  // Reseeding to 99 after a draw from seed 100 must reproduce the first four values.
  RandSeed = 100;
  Random(1000);
  RandSeed = 99;
  for (int32_t v : first) EXPECT_EQ(Random(1000), v);
  for (int i = 0; i < 1000; ++i) {
    int32_t v = Random(10);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
  }
}

}  // namespace
