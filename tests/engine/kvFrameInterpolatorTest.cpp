#include "engine/kvFrameInterpolator.h"

#include <gtest/gtest.h>

namespace {

constexpr double Step = 16.7;

TRef<TFrameInterpolator> Steady(int32_t samples) {
  TRef<TFrameInterpolator> f = New<TFrameInterpolator>();
  for (int32_t i = 0; i < samples; ++i) f->Sample(i * Step);
  return f;
}

}  // namespace

TEST(kvFrameInterpolator, SteadyClockPassesThenStaysOnTheLine) {
  TRef<TFrameInterpolator> f = New<TFrameInterpolator>();
  for (int32_t i = 0; i < 48; ++i) ASSERT_EQ(f->Sample(i * Step), i * Step) << "sample " << i;
  for (int32_t i = 48; i < 200; ++i) ASSERT_NEAR(f->Sample(i * Step), i * Step, 1e-6) << "sample " << i;
}

TEST(kvFrameInterpolator, ASampleALittleLateMovesASixthBeyondThePrediction) {
  TRef<TFrameInterpolator> f = Steady(100);
  double line = 100 * Step;
  double prediction = line + 3.0 / 32;  // the mean delta took in the step
  double out = f->Sample(line + 3);
  EXPECT_NEAR(out, prediction + (line + 3 - prediction) / 6, 1e-9);
}

TEST(kvFrameInterpolator, AStallOrAJumpIsTakenAtOnce) {
  // A frame 50 ms late, a clock that jumped a second ahead or back: the
  // frame shows the clock's time, not a point on the way to it.
  for (double off : {50.0, 1000.0, -1000.0}) {
    TRef<TFrameInterpolator> f = Steady(100);
    double x = 100 * Step + off;
    EXPECT_EQ(f->Sample(x), x) << off;
    EXPECT_NEAR(f->Sample(x + Step), x + Step, 0.2) << off;
  }
}

TEST(kvFrameInterpolator, ReleasedHoldPassesOneSampleThenSmooths) {
  TRef<TFrameInterpolator> f = Steady(100);
  f->SetHold(true);
  EXPECT_EQ(f->Sample(5000), 5000);
  EXPECT_EQ(f->Sample(6000), 6000);
  f->SetHold(false);
  EXPECT_TRUE(f->IsHeld());
  EXPECT_EQ(f->Sample(6000 + Step), 6000 + Step);
  EXPECT_FALSE(f->IsHeld());
  // The ring still holds the steady deltas: one delta late by 3 ms.
  double x = 6000 + 2 * Step + 3;
  double out = f->Sample(x);
  EXPECT_NE(out, x);
  EXPECT_LT(out, x);
}

TEST(kvFrameInterpolator, ReleaseWithoutHoldDoesNothing) {
  TRef<TFrameInterpolator> f = Steady(100);
  f->SetHold(false);
  EXPECT_FALSE(f->IsHeld());
  EXPECT_NE(f->Sample(100 * Step + 3), 100 * Step + 3);
}

TEST(kvFrameInterpolator, ResetPassesSixteenThenRefillsTheRing) {
  TRef<TFrameInterpolator> f = Steady(100);
  f->Reset();
  double base = 10000;
  for (int32_t i = 0; i < 48; ++i) ASSERT_EQ(f->Sample(base + i * 20.0), base + i * 20.0) << "sample " << i;
  EXPECT_NEAR(f->Sample(base + 48 * 20.0), base + 48 * 20.0, 1e-6);
}
