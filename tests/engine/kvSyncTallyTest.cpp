#include "engine/kvSyncTally.h"

#include <gtest/gtest.h>

TEST(kvSyncTally, SaysNothingBeforeAFrame) {
  TSyncTally tally;
  EXPECT_TRUE(tally.Line().empty());
  EXPECT_EQ(tally.LeadMs(10), 0);
}

TEST(kvSyncTally, GivesTheMedianAndTheLargestOffsetWithItsSign) {
  TSyncTally tally;
  // Sound clock less the frame's time: the picture 2 ms behind, mostly;
  // once 40 ms ahead of the sound.
  for (int i = 0; i < 99; ++i) tally.FrameShown(0, 10, 1000 + i, 1002 + i);
  tally.FrameShown(0, 10, 2000, 1960);
  EXPECT_EQ(tally.MedianMs(), 2);
  EXPECT_EQ(tally.LargestMs(), -40);
  EXPECT_EQ(tally.Line(), u"Picture behind the sound clock: median 2 ms, largest -40 ms, 100 frames");
}

TEST(kvSyncTally, LeadIsTheMedianTimeToTheScreenLessTheSoundsLatencyWithinBounds) {
  TSyncTally tally;
  // The first frames upload pictures and take long: no lead from a few.
  for (int i = 0; i < 7; ++i) tally.FrameShown(0, 300, 0, 0);
  EXPECT_EQ(tally.LeadMs(0), 0);
  for (int i = 0; i < 40; ++i) tally.FrameShown(100, 114, 0, 0);
  EXPECT_EQ(tally.LeadMs(0), 14);
  EXPECT_EQ(tally.LeadMs(11.5), 2.5);
  // Frames that keep taking long lead by a few frames at most.
  for (int i = 0; i < 40; ++i) tally.FrameShown(0, 500, 0, 0);
  EXPECT_EQ(tally.LeadMs(0), 50);
}
