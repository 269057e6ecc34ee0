/*
 * Checks the bit helpers and the growable bit set: population counts and rounding up to a power of
 * two, then how changing Count clears the bits it drops, and how FindBit and FindLastBit report
 * either a position or the range end when nothing matches.
 */
#include "core/kvBitUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(kvBitUtilsTest, CountsAndPowers) {
  EXPECT_EQ(BitCount(0), 0);
  EXPECT_EQ(BitCount(0xFFFFFFFF), 32);
  EXPECT_EQ(BitCount(0x80000101), 3);
  // Each pair is an input and its expected result; zero stays zero, and 0x80000000, already a
  // power of two, comes back unchanged.
  const uint32_t cases[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {1024, 1024}, {1025, 2048}, {0x80000000, 0x80000000}};
  for (const auto& c : cases) EXPECT_EQ(CeilPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST(kvBitUtilsTest, ShrinkingClearsTheDroppedBits) {
  TRef<TBitSet> set = New<TBitSet>(20);
  for (int32_t i = 0; i < 20; ++i) set->SetBit(i, true);
  set->SetCount(3);
  set->SetCount(20);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(set->GetBit(i), i < 3) << i;
  set->SetCount(17);  // within a byte: the bits below stay
  set->SetCount(20);
  EXPECT_TRUE(set->GetBit(2));
  set->SetCount(0);
  EXPECT_TRUE(set->Bits.empty());
  EXPECT_FALSE(set->GetBit(0));
  set->SetBit(5, true);  // outside: ignored
  EXPECT_EQ(set->Count, 0);
  EXPECT_EQ(New<TBitSet>(-4)->Count, 0);
}

TEST(kvBitUtilsTest, FindBit) {
  TRef<TBitSet> set = New<TBitSet>(2000);
  set->SetBit(1000, true);
  EXPECT_EQ(set->FindBit(true, 0, 2000), 1000);  // skips the empty bytes
  EXPECT_EQ(set->FindBit(true, 3, 5000), 1000);
  EXPECT_EQ(set->FindBit(true, 1001, 10), 1011);  // none: the end of the range
  EXPECT_EQ(set->FindBit(true, 1990, 100), 2000);  // cut to the set
  // The range -10..1001 is cut to 0..1001, so bit 1000 is found; with count 1010 the next range
  // ends at 1000, and the miss returns that end, giving the same number.
  EXPECT_EQ(set->FindBit(true, -10, 1011), 1000);  // a negative start shortens the range
  EXPECT_EQ(set->FindBit(true, -10, 1010), 1000);
  EXPECT_EQ(set->FindBit(false, 1000, 5), 1001);
  EXPECT_EQ(set->FindLastBit(true), 1000);
  EXPECT_EQ(set->FindLastBit(false), 1999);

  TRef<TBitSet> full = New<TBitSet>(77);
  for (int32_t i = 0; i < 77; ++i) full->SetBit(i, true);
  EXPECT_EQ(full->FindLastBit(false), 77);
  EXPECT_EQ(full->FindBit(false, 0, 77), 77);
  full->SetBit(70, false);
  EXPECT_EQ(full->FindBit(false, 5, 77), 70);
}

}  // namespace
