#include "core/kvIntervalStats.h"

#include <gtest/gtest.h>

TEST(kvIntervalStats, MedianAndTailToTheTenthOfAMillisecond) {
  TIntervalStats stats;
  EXPECT_EQ(stats.Quantile(0.5), 0);
  // 98 presents at a display's period, one late by a blank, one stalled.
  for (int i = 0; i < 98; ++i) stats.Add(i % 2 ? 16.66 : 16.71);
  stats.Add(33.3);
  stats.Add(2500);
  EXPECT_EQ(stats.Count(), 100);
  EXPECT_DOUBLE_EQ(stats.Quantile(0.5), 16.7);
  EXPECT_DOUBLE_EQ(stats.Quantile(0.98), 16.7);
  EXPECT_DOUBLE_EQ(stats.Quantile(0.99), 33.3);
  // Past the bins the longest interval answers.
  EXPECT_DOUBLE_EQ(stats.Quantile(1), 2500);
  stats.Add(-3);
  EXPECT_DOUBLE_EQ(stats.Quantile(0), 0);
  stats.Clear();
  EXPECT_EQ(stats.Count(), 0);
  EXPECT_EQ(stats.Quantile(0.99), 0);
}
