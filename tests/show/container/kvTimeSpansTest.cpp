/*
 * ShiftTime adds a signed offset, fractions included, to a time held by reference.
 */
#include "show/container/kvTimeSpans.h"

#include <gtest/gtest.h>

TEST(kvTimeSpans, ShiftTimeMovesInPlace) {
  double start = 4000;
  ShiftTime(start, 12000);
  EXPECT_EQ(start, 16000);
  ShiftTime(start, -16000.5);
  EXPECT_EQ(start, -0.5);
}
