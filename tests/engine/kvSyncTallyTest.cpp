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
  EXPECT_EQ(tally.Line(), u"Picture behind the sound clock: median 2 ms, largest -40 ms, 100 frames; "
                         u"0 held up on their way to the screen, the largest of the rest -40 ms");
}

// A frame that took more than two display intervals longer than usual from
// its step to the screen (the drawing thread kept from drawing) is behind
// the sound by the machine's doing: it is counted, and the largest offset
// of the rest is what the player's pacing kept.
TEST(kvSyncTally, SetsApartFramesHeldUpOnTheirWayToTheScreen) {
  TSyncTally tally;
  for (int i = 0; i < 20; ++i) tally.FrameShown(100, 112, 0, 3);
  struct TCase {
    double DelayMs;
    double OffsetMs;
    bool HeldUp;
  };
  // The usual delay is 12 ms: held up past 46 ms.
  const TCase cases[] = {{45, 30, false}, {47, 200, true}, {300, -250, true}, {12, -9, false}};
  int64_t heldUp = 0;
  for (const TCase& c : cases) {
    tally.FrameShown(100, 100 + c.DelayMs, 0, c.OffsetMs);
    heldUp += c.HeldUp;
    EXPECT_EQ(tally.HeldUpFrames(), heldUp) << c.DelayMs << " ms to the screen";
  }
  EXPECT_EQ(tally.LargestMs(), -250);
  EXPECT_EQ(tally.LargestPacedMs(), 30);
  EXPECT_EQ(tally.Frames(), 24);
  EXPECT_EQ(tally.LeadMs(0), 12) << "held-up frames hardly move the lead";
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
