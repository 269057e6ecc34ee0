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

TEST(kvFrameInterpolator, LateSampleMovesASixthBeyondThePrediction) {
  TRef<TFrameInterpolator> f = Steady(100);
  double line = 100 * Step;
  double prediction = line + 50.0 / 32;  // the mean delta took in the jump
  double out = f->Sample(line + 50);
  EXPECT_NEAR(out, prediction + (line + 50 - prediction) / 6, 1e-9);
  EXPECT_LT(out - line, 12.0);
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
  // The ring still holds the steady deltas: one delta late by 30 ms.
  double x = 6000 + 2 * Step + 30;
  double out = f->Sample(x);
  EXPECT_NE(out, x);
  EXPECT_LT(out, x);
}

TEST(kvFrameInterpolator, ReleaseWithoutHoldDoesNothing) {
  TRef<TFrameInterpolator> f = Steady(100);
  f->SetHold(false);
  EXPECT_FALSE(f->IsHeld());
  EXPECT_NE(f->Sample(100 * Step + 50), 100 * Step + 50);
}

TEST(kvFrameInterpolator, ResetPassesSixteenThenRefillsTheRing) {
  TRef<TFrameInterpolator> f = Steady(100);
  f->Reset();
  double base = 10000;
  for (int32_t i = 0; i < 48; ++i) ASSERT_EQ(f->Sample(base + i * 20.0), base + i * 20.0) << "sample " << i;
  EXPECT_NEAR(f->Sample(base + 48 * 20.0), base + 48 * 20.0, 1e-6);
}
