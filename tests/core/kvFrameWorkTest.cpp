/*
 * Tests DescribeFrameWork, which turns the difference between two TFrameWorkCounts snapshots into
 * a comma-separated phrase, and TFrameWork, which accumulates those counts. Each nonzero
 * difference becomes one phrase in a fixed order: programs built, programs first drawn, bytes
 * uploaded, slides prepared, wait time, new drawing states; with no difference the text is
 * "nothing counted".
 */
#include "core/kvFrameWork.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a stalled frame did, in the words of the stall's log line.
TEST(kvFrameWork, DescribesTheWorkBetweenTwoCounts) {
  struct TCase {
    TFrameWorkCounts After;
    std::string Words;
  };
  // The sixth count, new drawing states, is left at its default here, so a value of 1 in a case is
  // a difference of 1.
  const TFrameWorkCounts before{3, 4, 1000, 2, 500};
  // Bytes are shown as decimal megabytes to one place (33177600 → 33.2 MB, 8294400 → 8.3 MB),
  // waits in whole milliseconds from microseconds, so 999 µs shows nothing, and counts of one take
  // the singular.
  const TCase cases[] = {
      {before, "nothing counted"},
      {{4, 4, 1000, 2, 500}, "built 1 program"},
      {{3, 7, 1000, 2, 500}, "drew with 3 programs for the first time"},
      {{3, 4, 1000 + 33177600, 2, 500}, "uploaded 33.2 MB of pictures"},
      {{3, 4, 1000, 3, 500}, "prepared 1 slide"},
      {{3, 4, 1000, 2, 500 + 999}, "nothing counted"},  // below a millisecond
      {{3, 4, 1000, 2, 500 + 40000}, "waited 40 ms for other threads"},
      {{3, 4, 1000, 2, 500, 1}, "drew in 1 new drawing state"},
      {{3, 5, 1000, 2, 500, 3}, "drew with 1 program for the first time, drew in 3 new drawing states"},
      {{5, 5, 1000 + 8294400, 3, 500 + 2000},
       "built 2 programs, drew with 1 program for the first time, uploaded 8.3 MB of pictures, prepared 1 slide, "
       "waited 2 ms for other threads"},
  };
  for (const TCase& c : cases) EXPECT_EQ(UnicodeToStdUtf8(DescribeFrameWork(before, c.After)), c.Words);
}

TEST(kvFrameWork, CountsWhatItIsTold) {
  // Each call adds one to its count, and Uploaded and Waited add their argument.
  TFrameWork work;
  work.ProgramBuilt();
  work.ProgramFirstDrawn();
  work.ProgramFirstDrawn();
  work.Uploaded(4096);
  work.SlidePrepared();
  work.Waited(250);
  work.StateFirstDrawn();
  TFrameWorkCounts counts = work.Counts();
  EXPECT_EQ(counts.ProgramsBuilt, 1);
  EXPECT_EQ(counts.ProgramsFirstDrawn, 2);
  EXPECT_EQ(counts.BytesUploaded, 4096);
  EXPECT_EQ(counts.SlidesPrepared, 1);
  EXPECT_EQ(counts.WaitedMicroseconds, 250);
  EXPECT_EQ(counts.StatesFirstDrawn, 1);
}

}  // namespace
