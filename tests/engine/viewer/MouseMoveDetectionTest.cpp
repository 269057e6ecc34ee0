#include "engine/MouseMoveDetection.h"

#include <gtest/gtest.h>

#include "tests/engine/viewer/ViewerTestUtils.h"

TEST(MouseMoveDetection, SmallStepsAddUpUntilTheyPassFivePixels) {
  TRef<TMouseMoveDetector> detector = New<TMouseMoveDetector>();
  EXPECT_FALSE(detector->MouseMove(100, 100));  // the first position is only taken down
  EXPECT_FALSE(detector->MouseMove(103, 102));  // distance 5
  EXPECT_TRUE(detector->MouseMove(104, 102));   // distance 6 from (100, 100)
  EXPECT_FALSE(detector->MouseMove(102, 101));  // distance 3 from (104, 102)
  EXPECT_EQ(detector->MoveCount, 2);
}

TEST(MouseMoveDetection, IdleAfterTheTimeout) {
  TManualClock clock;
  TRef<TMouseMoveDetector> detector = New<TMouseMoveDetector>();
  detector->MouseMove(0, 0);
  detector->MouseMove(50, 0);
  EXPECT_FALSE(detector->IsIdle());
  clock.Advance(1);
  EXPECT_TRUE(detector->IsIdle());  // time-out 0: idle one millisecond after the move

  detector->IdleTimeout = 3000;
  detector->MouseMove(0, 0);
  clock.Advance(3000);
  EXPECT_FALSE(detector->IsIdle());
  clock.Advance(1);
  EXPECT_TRUE(detector->IsIdle());
}

TEST(MouseMoveDetection, SetIdle) {
  TManualClock clock;
  TRef<TMouseMoveDetector> detector = New<TMouseMoveDetector>();
  detector->IdleTimeout = 500;
  detector->SetIdle(true);
  EXPECT_TRUE(detector->IsIdle());
  // Busy from every frame's call on, whatever the time-out.
  for (int frame = 0; frame < 10; ++frame) {
    detector->SetIdle(false);
    clock.Advance(1000);
    detector->SetIdle(false);
    EXPECT_FALSE(detector->IsIdle());
  }
}
