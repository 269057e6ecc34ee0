/*
 * Tests the clock-wipe and broom effects by applying them to a 2 × 2 recording grid and reading
 * back the alpha that the recorded triangles carry at sample points. Each fixture keeps one
 * configured filter but builds a fresh grid before every Apply, so results from different times
 * never mix. Expected values come from the angle of a point about the pivot, measured clockwise
 * from straight up as atan2(dx, -dy) folded into 0..2π. That angle is compared with the effect's
 * Angle and soft band. Other tests cover the ease table, the lower limit on the hand band and how
 * finely the broom fan is cut near its soft edge.
 */
#include "effects/kvClockEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"
#include "tests/effects/EffTestTiles.h"

namespace {
// One rectangle serves as grid clip, effect rectangle and draw rectangle, so the clock centre at
// (0.5, 0.5) falls on 960, 540, as SweptSectorAtAnyAngle assumes.
const TRect Full{0, 0, 1920, 1080};
constexpr double PiDouble = std::numbers::pi;

// A 2 × 2 grid: the sweeps reach it through the whole-area tile.
TRef<TRecController> Grid() {
  // The grid splits at 960 and 540, so each quadrant is its own tile and the clock centre sits on
  // the corner that all four tiles share.
  TRef<TRecController> controller = New<TRecController>();
  const float xs[] = {0, 960, 1920};
  const float ys[] = {0, 540, 1080};
  controller->SetGrid(xs, 2, ys, 2);
  controller->Clip = Full;
  return controller;
}

// The shown amount at a point, 0 where no triangle covers it.
float Shown(TRecController* controller, float x, float y) {
  // Tiles are searched column by column; the first non-negative AlphaAt wins, so a point on a
  // shared tile edge reads from the earlier tile.
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t r = 0; r < 2; ++r) {
      const float a = AlphaAt(controller->Recorded(c, r)->Alpha, x, y);
      if (a >= 0) return a;
    }
  return 0;
}

int32_t TriangleCount(TRecController* controller) {
  // Sums the recorded alpha triangles over all four tiles; zero means the effect drew nothing.
  size_t n = 0;
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t r = 0; r < 2; ++r) n += controller->Recorded(c, r)->Alpha.size();
  return static_cast<int32_t>(n);
}

struct Clock {
  TRef<TRecController> Controller = Grid();
  TRef<TClockEffect> Filter;
  // The mirror flag reverses the sweep direction, as QuarterSectorAndMirror shows; softness is
  // passed to Setup as the width of the soft edge.
  explicit Clock(bool mirror, float softness = 20) {
    Filter = New<TClockEffect>(0.5f, 0.5f, mirror);
    Filter->Setup(Full, 1000, softness);
    Filter->DrawRect = Full;
  }
  // The grid is rebuilt first so the returned controller holds only this time's triangles; the
  // pointer stays valid until the next At replaces Controller.
  TRecController* At(float time) {
    Controller = Grid();
    Filter->SetTime(time);
    Filter->Apply(Controller.get());
    return Controller.get();
  }
};

TEST(kvClockEffect, SweepEaseTable) {
  // The table squares the lower half and mirrors it onto the upper half, so it is symmetric about
  // 127.5.
  EXPECT_EQ(SweepEase(0), 0);
  EXPECT_EQ(SweepEase(127), 126);  // 127² >> 7
  EXPECT_EQ(SweepEase(128), 129);  // 255 − E[127]
  EXPECT_EQ(SweepEase(255), 255);
  // Out of range or not a number: the nearest end of the table.
  EXPECT_EQ(SweepEase(-3), 0);
  EXPECT_EQ(SweepEase(1e30f), 255);
  // NaN goes to the low end and infinity to the high end, like other out-of-range input.
  EXPECT_EQ(SweepEase(std::nanf("")), 0);
  EXPECT_EQ(SweepEase(INFINITY), 255);
}

// At time 0 nothing at all is recorded; at the full duration every sample, on both sides of the
// 960 and 540 tile edges, is fully shown.
TEST(kvClockEffect, StartAndEnd) {
  Clock clock(false);
  EXPECT_EQ(TriangleCount(clock.At(0)), 0);
  TRecController* end = clock.At(1000);
  for (float x : {1.0f, 500.0f, 959.0f, 1500.0f, 1919.0f})
    for (float y : {1.0f, 300.0f, 541.0f, 1079.0f}) EXPECT_FLOAT_EQ(Shown(end, x, y), 255) << x << " " << y;
}

TEST(kvClockEffect, HalfTimeShowsTheRightHalf) {
  Clock clock(false);
  // Half of the 1000 duration puts the hand near π, pointing straight down, so the swept right
  // half (x 1400) is shown and the left half (x 500) is hidden.
  TRecController* half = clock.At(500);
  EXPECT_FLOAT_EQ(clock.Filter->Hand->Angle, 3.1415915f);
  for (float y : {10.0f, 300.0f, 800.0f, 1070.0f}) {
    EXPECT_FLOAT_EQ(Shown(half, 1400, y), 255) << y;
    EXPECT_FLOAT_EQ(Shown(half, 500, y), 0) << y;
  }
}

TEST(kvClockEffect, QuarterSectorAndMirror) {
  struct Case {
    bool Mirror;
    float UpperLeft, UpperRight;
  };
  // At 250 the hand points right, so only the upper-right quadrant is swept; mirrored, the sweep
  // runs the other way and shows the upper-left instead.
  for (const Case& c : {Case{false, 0, 255}, Case{true, 255, 0}}) {
    Clock clock(c.Mirror);
    TRecController* quarter = clock.At(250);
    EXPECT_FLOAT_EQ(Shown(quarter, 400, 200), c.UpperLeft) << c.Mirror;
    EXPECT_FLOAT_EQ(Shown(quarter, 1500, 200), c.UpperRight) << c.Mirror;
    EXPECT_FLOAT_EQ(Shown(quarter, 400, 900), 0) << c.Mirror;
    EXPECT_FLOAT_EQ(Shown(quarter, 1500, 900), 0) << c.Mirror;
  }
}

// Away from the soft bands the mesh shows exactly the swept sector, and the
// soft edges stay within 0..255.
TEST(kvClockEffect, SweptSectorAtAnyAngle) {
  // The skip band equals the softness passed to Setup, so every checked point lies clear of both
  // soft edges.
  const float cx = 960, cy = 540, band = 20;
  for (double turn : {0.05, 0.2, 0.35, 0.47, 0.55, 0.7, 0.9, 0.98}) {
    Clock clock(false, band);
    TRecController* controller = clock.At(static_cast<float>(1000 * turn));
    const double angle = clock.Filter->Hand->Angle;
    for (float x = 15; x < 1920; x += 70)
      for (float y = 15; y < 1080; y += 70) {
        const double dx = x - cx, dy = y - cy;
        // This is the distance from the hand's line, taken as the dot product with (cos, sin) of
        // Angle, which is normal to a hand at that clockwise-from-up angle in y-down screen
        // coordinates.
        const double hand = std::abs(dx * std::cos(angle) + dy * std::sin(angle));
        // Points near the vertical start line through the centre, or near the hand's line, fall in
        // a soft edge and are not checked.
        if (std::abs(dx) < band || hand < band) continue;
        double phi = std::atan2(dx, -dy);
        if (phi < 0) phi += 2 * PiDouble;
        EXPECT_FLOAT_EQ(Shown(controller, x, y), phi < angle ? 255 : 0) << turn << " " << x << " " << y;
      }
    // Soft-edge vertices must also keep every Value within 0..255.
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t r = 0; r < 2; ++r)
        for (const auto& t : controller->Recorded(c, r)->Alpha)
          for (const TEffPoint& p : t) {
            EXPECT_GE(p.Value, 0);
            EXPECT_LE(p.Value, 255);
          }
  }
}

TEST(kvClockEffect, SoftEdgeFollowsTheEaseAcrossTheStartLine) {
  // A softness of 100 widens the start-line edge enough that the 10-pixel steps across x = 960
  // sample the ease curve.
  Clock clock(false, 100);
  TRecController* half = clock.At(500);
  // Across the start line below π the shown amount rises from 0 to 255.
  float previous = -1;
  // At y = 200, above the centre, x 905 lies just before the start line (angle near 2π, not yet
  // swept) and x 1015 lies just after it, so the values must not fall between those points.
  for (float x = 905; x <= 1015; x += 10) {
    const float a = Shown(half, x, 200);
    EXPECT_GE(a, previous) << x;
    previous = a;
  }
  EXPECT_FLOAT_EQ(Shown(half, 905, 200), 0);
  EXPECT_FLOAT_EQ(Shown(half, 1015, 200), 255);
  // Halfway across the band the eased value is near the middle of 0..255.
  EXPECT_NEAR(Shown(half, 960, 200), 127, 3);
}

TEST(kvClockEffect, ArrowBand) {
  // A zero band is raised to 0.001; a clock built with zero softness then still shows exactly the
  // upper-right quarter at 250.
  TRef<TArrow> arrow = New<TArrow>(0.0f, 1080.0f, 0.0f, 1920.0f, 960.0f, 540.0f, 0.0f);
  EXPECT_FLOAT_EQ(arrow->Band, 0.001f);
  // A hairline band still sweeps the sector.
  Clock clock(false, 0);
  TRecController* quarter = clock.At(250);
  EXPECT_FLOAT_EQ(clock.Filter->Hand->Band, 0.001f);
  EXPECT_FLOAT_EQ(Shown(quarter, 1500, 200), 255);
  EXPECT_FLOAT_EQ(Shown(quarter, 400, 200), 0);
}

// ---- brooms ----

struct Broom {
  TRef<TRecController> Controller;
  TRef<TBroomEffect> Filter;
  explicit Broom(int32_t kind) {
    // The broom kind decides the sweep; Setup is given a softness of 20, as with the clock.
    Filter = New<TBroomEffect>(kind, 50.0f);
    Filter->Setup(Full, 1000, 20);
    Filter->DrawRect = Full;
  }
  TRecController* At(float time) {
    Controller = Grid();
    Filter->SetTime(time);
    Filter->Apply(Controller.get());
    return Controller.get();
  }
};

TEST(kvClockEffect, BroomKindsAndReverse) {
  // Kinds above 8 become kind − 8 with Reverse set: 12 gives kind 4, which builds a TBroomLeft.
  Broom broom(12);
  EXPECT_EQ(broom.Filter->Kind, 4);
  EXPECT_EQ(broom.Filter->Reverse, 1);
  broom.At(0);
  EXPECT_NE(dynamic_cast<TBroomLeft*>(broom.Filter->Broom.get()), nullptr);
  // Reversed, Draw runs from the end angle back to the start.
  EXPECT_FLOAT_EQ(broom.Filter->Broom->Angle, broom.Filter->Broom->EndAngle);
  broom.At(1000);
  EXPECT_FLOAT_EQ(broom.Filter->Broom->Angle, broom.Filter->Broom->StartAngle);

  // Constructing with kind 17 does not throw; the assertion fires only when At applies the filter.
  Broom bad(17);
  EXPECT_THROW(bad.At(0), EAssertionFailed);
}

// Every broom, forwards and reversed: a point is shown when the broom has
// passed it (its angle about the pivot lies below Angle) and hidden beyond
// the soft edge; nothing of the rectangle shows at the start, all at the end.
TEST(kvClockEffect, BroomsSweepTheRectangle) {
  // Every kind from 1 to 16 is checked at five progress points, each with a freshly built broom.
  for (int32_t kind = 1; kind <= 16; ++kind) {
    for (float progress : {0.0f, 0.2f, 0.5f, 0.8f, 1.0f}) {
      Broom broom(kind);
      TRecController* controller = broom.At(1000 * progress);
      const TBroom& b = *broom.Filter->Broom;
      // Reversed kinds hide as they progress, so their visible share is 1 − progress.
      const float visible = kind > 8 ? 1 - progress : progress;
      int32_t shown = 0, points = 0;
      for (float x = 7; x < 1920; x += 61)
        for (float y = 7; y < 1080; y += 61) {
          double phi = std::atan2(x - b.PivotX, -(y - b.PivotY));
          if (phi < 0) phi += 2 * PiDouble;
          // Wrapping brooms sweep across straight up, so angles below π are lifted by 2π to keep
          // the range continuous.
          if (b.Wrap && phi < PiDouble) phi += 2 * PiDouble;
          const float a = Shown(controller, x, y);
          ++points;
          // Values above 254.5 count as fully shown for the all-or-nothing checks at the ends.
          if (a > 254.5f) ++shown;
          // Points inside the small margin either side of the edge and the soft band are left
          // unchecked.
          if (phi < b.Angle - 0.013) {
            EXPECT_FLOAT_EQ(a, 255) << kind << " " << progress << " " << x << " " << y;
          } else if (phi > b.Angle + b.SoftAngle + 0.013) {
            EXPECT_FLOAT_EQ(a, 0) << kind << " " << progress << " " << x << " " << y;
          }
        }
      // Only exact ends are checked: none shown when nothing is visible, every sample shown when
      // all is visible.
      if (visible == 0) {
        EXPECT_EQ(shown, 0) << kind;
      } else if (visible == 1) {
        EXPECT_EQ(shown, points) << kind;
      }
    }
  }
}

TEST(kvClockEffect, BroomDownSweepsAcrossTheWrap) {
  Broom broom(3);
  int32_t previous = -1;
  // The shown count across the wrap must never drop as progress rises in tenths.
  for (float progress = 0; progress <= 1.0f; progress += 0.1f) {
    TRecController* controller = broom.At(1000 * progress);
    const TBroom& b = *broom.Filter->Broom;
    EXPECT_TRUE(b.Wrap);
    EXPECT_GT(b.StartAngle, PiDouble);
    EXPECT_LT(b.EndAngle, 3 * PiDouble);
    int32_t shown = 0;
    for (float x = 7; x < 1920; x += 61)
      for (float y = 7; y < 1080; y += 61) shown += Shown(controller, x, y) > 254.5f;
    EXPECT_GE(shown, previous) << progress;
    previous = shown;
  }
}

// Sink collects each fan triangle as it is drawn; t[0] is the pivot and t[1], t[2] are outer
// points.
TEST(kvClockEffect, BroomFanStepsFinerAtTheSoftEdge) {
  TRef<TBroomUp> broom = New<TBroomUp>(0.0f, 1080.0f, 0.0f, 1920.0f, 50.0f, 20.0f);
  std::vector<std::array<TEffPoint, 3>> fan;
  broom->Sink = [&](const TEffPoint* p) { fan.push_back({p[0], p[1], p[2]}); };
  const float angle = 2.0f;
  broom->Draw(angle);
  const double delta = 0.0062831854;
  auto sample = [&](const TEffPoint& p) {
    double phi = std::atan2(p.X - broom->PivotX, -(p.Y - broom->PivotY));
    if (phi < 0) phi += 2 * PiDouble;
    // Turns a point's angle about the pivot into a whole number of delta steps; the fan is
    // expected to cover 1000 of them in all.
    return static_cast<int32_t>(std::lround(phi / delta));
  };
  int32_t covered = 0, fine = 0;
  for (const auto& t : fan) {
    EXPECT_FLOAT_EQ(t[0].X, broom->PivotX);
    const int32_t from = sample(t[2]);
    // A sample of 0 at the end point is the wrap back to straight up, read as 1000 so the last
    // slice has a positive width.
    const int32_t to = sample(t[1]) == 0 ? 1000 : sample(t[1]);
    const int32_t n = to - from;
    covered += n;
    const double g = from * delta;
    // A slice reaches the edge when it starts within 10 steps before Angle, or anywhere up to
    // Angle plus the soft angle; such slices must be one step wide.
    const bool reaches = g + 10 * delta >= angle && g <= angle + broom->SoftAngle;
    if (to != 1000) {
      EXPECT_EQ(n == 1, reaches) << from;
    }
    if (n == 1) ++fine;
    // The pivot vertex takes the mean of the two outer values.
    EXPECT_FLOAT_EQ(t[0].Value, (t[1].Value + t[2].Value) / 2);
  }
  EXPECT_EQ(covered, 1000);
  // There must be at least one fine slice per step of the soft angle, plus the 9 slices before the
  // edge.
  EXPECT_GE(fine, static_cast<int32_t>(broom->SoftAngle / delta) + 9);
}
}  // namespace
