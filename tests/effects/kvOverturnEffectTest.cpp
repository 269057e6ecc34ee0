#include "effects/kvOverturnEffect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/sxExceptions.h"
#include "show/container/kvQivSource2.h"
#include "tests/effects/Eff3DTestTiles.h"

namespace {
const TRect FullScreen{0, 0, 1920, 1080};
constexpr float Pi = std::numbers::pi_v<float>;

template <typename Filter>
struct Cards {
  TRef<TRec3DController> Controller = New<TRec3DController>();
  TRef<Filter> Effect;
  template <typename... Args>
  explicit Cards(Args... args) {
    Controller->SetCells(FullScreen, 2, 2);
    Effect = New<Filter>(args...);
    Effect->Setup(FullScreen, 1000, 0);
    Effect->DrawRect = FullScreen;
  }
  // One Apply at the progress; the triangles it drew.
  std::vector<TRec3DTriangle> Draw(float progress) {
    Controller->ClearAll();
    Effect->SetTime(1000 * progress);
    Effect->Apply(Controller.get());
    return Controller->All();
  }
};

std::vector<TRec3DTriangle> OfKind(const std::vector<TRec3DTriangle>& all, int kind) {
  std::vector<TRec3DTriangle> result;
  for (const TRec3DTriangle& t : all)
    if (t.Kind == kind) result.push_back(t);
  return result;
}

// The 3-D point drawn for texture point (x, y).
const TEffPoint3D* TargetOf(const std::vector<TRec3DTriangle>& mapped, float x, float y) {
  for (const TRec3DTriangle& t : mapped)
    for (int32_t v = 0; v < 3; ++v)
      if (t.Source[v].X == x && t.Source[v].Y == y) return &t.Target[v];
  return nullptr;
}

TEST(kvOverturnEffect, EaseInOutAndSpans) {
  EXPECT_FLOAT_EQ(EaseInOut(0), 0);
  EXPECT_FLOAT_EQ(EaseInOut(0.25f), 0.125f);
  EXPECT_FLOAT_EQ(EaseInOut(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(EaseInOut(0.75f), 0.875f);
  EXPECT_FLOAT_EQ(EaseInOut(1), 1);
  TTransitionSpan span;
  span.Start = 1000;
  span.Stop = 5000;
  span.InLength = 300;
  span.OutLength = 700;
  EXPECT_EQ(GetSpanInEnd(span), 1300);
  EXPECT_EQ(GetSpanOutEnd(span), 5700);
}

TEST(kvOverturnEffect, BackgroundThenCardInEveryTile) {
  Cards<TOverturnEffect> cards(1, 0.0f, false, false);
  cards.Draw(0.3f);
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t r = 0; r < 2; ++r) {
      TRec3DTile* tile = cards.Controller->Recorded(c, r);
      ASSERT_EQ(tile->Batches.size(), 2u);
      EXPECT_EQ(tile->Batches[0].Textured, 0);
      EXPECT_EQ(tile->Batches[1].Textured, 1);
      EXPECT_EQ(tile->Batches[1].Option, 1);
      ASSERT_EQ(tile->Triangles.size(), 4u);
      for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(tile->Triangles[i].Kind, TRec3DTriangle::Color);
        EXPECT_EQ(tile->Triangles[i].Colours[0], 0xFF000000u);
      }
    }
}

TEST(kvOverturnEffect, EdgeOnAtHalfTime) {
  for (int32_t direction = 1; direction <= 8; ++direction) {
    Cards<TOverturnEffect> cards(direction > 4 ? direction - 4 : direction, 0.3f, direction > 4, false);
    const auto mapped = OfKind(cards.Draw(0.5f), TRec3DTriangle::Mapped);
    ASSERT_EQ(mapped.size(), 8u);
    const bool vertical = direction == 1 || direction == 2 || direction == 5 || direction == 6;
    for (const TRec3DTriangle& t : mapped)
      for (int32_t v = 0; v < 3; ++v) {
        EXPECT_FLOAT_EQ(t.Source[v].Value, 100);
        // The card collapses onto its centre line.
        if (vertical)
          EXPECT_NEAR(t.Target[v].X, 960, 0.01f) << direction;
        else
          EXPECT_NEAR(t.Target[v].Y, 540, 0.01f) << direction;
      }
  }
}

TEST(kvOverturnEffect, AngleFollowsProgressOrEase) {
  struct Case {
    bool Eased;
    float Progress, Angle;
  };
  for (const Case& c : {Case{false, 0.25f, Pi * 0.25f}, Case{true, 0.25f, Pi * 0.125f}, Case{false, 0, 0},
                        Case{true, 0.8f, Pi * 0.92f}}) {
    Cards<TOverturnEffect> cards(1, 0.0f, false, c.Eased);
    const auto mapped = OfKind(cards.Draw(c.Progress), TRec3DTriangle::Mapped);
    // The card's half width is 960 × |cos a|, its right edge unmirrored.
    const TEffPoint3D* right = TargetOf(mapped, 1920, 0);
    ASSERT_NE(right, nullptr);
    EXPECT_NEAR(right->X - 960, 960 * std::abs(std::cos(c.Angle)), 0.05f) << c.Progress;
    EXPECT_NEAR(mapped[0].Source[0].Value, std::lround(std::abs(std::cos(c.Angle)) * 155 + 100), 0.001f);
  }
}

TEST(kvOverturnEffect, DepthOfTheTurningCard) {
  // Without depth the card only narrows and widens.
  Cards<TOverturnEffect> flat(1, 0.0f, false, false);
  for (const TRec3DTriangle& t : OfKind(flat.Draw(0.3f), TRec3DTriangle::Mapped))
    for (const TEffPoint3D& p : t.Target) EXPECT_EQ(p.Z, 0);
  // One side stays in the screen plane and the other recedes; symmetric,
  // the two sides go opposite ways.
  Cards<TOverturnEffect> deep(1, 0.5f, false, false);
  const auto mapped = OfKind(deep.Draw(0.25f), TRec3DTriangle::Mapped);
  const float left = TargetOf(mapped, 0, 0)->Z, right = TargetOf(mapped, 1920, 0)->Z;
  EXPECT_EQ(std::min(left, right), 0);
  EXPECT_NEAR(std::max(left, right), 2 * 0.5f * std::sin(Pi / 4) * 960, 0.05f);
  Cards<TOverturnEffect> symmetric(1, 0.5f, true, false);
  const auto turned = OfKind(symmetric.Draw(0.25f), TRec3DTriangle::Mapped);
  EXPECT_NEAR(TargetOf(turned, 0, 0)->Z, -TargetOf(turned, 1920, 0)->Z, 0.01f);
  EXPECT_NE(TargetOf(turned, 0, 0)->Z, 0);
}

TEST(kvOverturnEffect, BadDirectionIsAnAssertion) {
  Cards<TOverturnEffect> cards(9, 0.0f, false, false);
  EXPECT_THROW(cards.Draw(0.5f), EAssertionFailed);
  Cards<TTwoSlidesEffect> slides(5, 0.0f, 0.0f, 0.0f);
  EXPECT_THROW(slides.Draw(0.5f), EAssertionFailed);
}

TEST(kvOverturnEffect, TwoSlidesStillCardsStayInPlace) {
  Cards<TTwoSlidesEffect> cards(3, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(cards.Effect->ExtendEdges, 1);
  for (float progress : {0.2f, 0.6f}) {
    for (int32_t call = 1; call <= 2; ++call) {
      const auto all = cards.Draw(progress);
      // The background comes with the first call of each frame only.
      EXPECT_EQ(OfKind(all, TRec3DTriangle::Color).size(), call == 1 ? 8u : 0u);
      const auto mapped = OfKind(all, TRec3DTriangle::Mapped);
      ASSERT_EQ(mapped.size(), 8u);  // direction 3: no reflection
      for (const TRec3DTriangle& t : mapped)
        for (int32_t v = 0; v < 3; ++v) {
          EXPECT_EQ(t.Target[v].X, t.Source[v].X);
          EXPECT_EQ(t.Target[v].Y, t.Source[v].Y);
          EXPECT_EQ(t.Target[v].Z, 0);
          EXPECT_EQ(t.Source[v].Value, 255);
        }
    }
  }
}

// Each frame draws the card behind first: before half-time the incoming
// card (moving the opposite way), from half-time on the outgoing one.
TEST(kvOverturnEffect, TwoSlidesSwapTheirOrderAtHalfTime) {
  struct Case {
    float Progress;
    float FirstSign, SecondSign;
  };
  for (const Case& c : {Case{0.25f, -1, 1}, Case{0.49f, -1, 1}, Case{0.5f, 1, -1}, Case{0.75f, 1, -1}}) {
    Cards<TTwoSlidesEffect> cards(1, 0.0f, 0.1f, 0.0f);
    for (float sign : {c.FirstSign, c.SecondSign}) {
      const auto mapped = OfKind(cards.Draw(c.Progress), TRec3DTriangle::Mapped);
      const float b = EaseInOut(c.Progress);
      const float t = sign > 0 ? b : 1 - b;
      const TEffPoint3D* corner = TargetOf(mapped, 0, 0);
      ASSERT_NE(corner, nullptr);
      EXPECT_NEAR(corner->X, sign * 1920 * 0.1f * std::sin(t * Pi), 0.05f) << c.Progress;
    }
  }
}

TEST(kvOverturnEffect, TwoSlidesDepthTiltAndReflection) {
  Cards<TTwoSlidesEffect> cards(1, 0.2f, 0.0f, 30.0f);
  EXPECT_FLOAT_EQ(cards.Effect->Tilt, Pi / 6);
  const auto mapped = OfKind(cards.Draw(0.5f), TRec3DTriangle::Mapped);  // first call: t = b = 0.5
  // Moving right (d = W > 0), a corner recedes by t·H·Depth plus (W − x)·sin(t·Tilt).
  const TEffPoint3D* left = TargetOf(mapped, 0, 0);
  ASSERT_NE(left, nullptr);
  EXPECT_NEAR(left->Z, 0.5f * 1080 * 0.2f + 1920 * std::sin(0.5f * Pi / 6), 0.05f);
  // The reflection: the lower two thirds again, mirrored about the bottom
  // edge, fading from 192 × y / bottom − 64.
  int32_t reflected = 0;
  for (const TRec3DTriangle& t : mapped)
    for (int32_t v = 0; v < 3; ++v)
      if (t.Target[v].Y > 1080) {
        ++reflected;
        EXPECT_NEAR(t.Target[v].Y, 2 * 1080 - t.Source[v].Y, 0.01f);
        // Just below 0 at the line itself: kept at 0.
        EXPECT_NEAR(t.Source[v].Value, std::max(0.0f, 192 * t.Source[v].Y / 1080 - 64), 0.01f);
        EXPECT_GE(t.Source[v].Y, 0.33f * 1080 - 0.01f);
      }
  EXPECT_GT(reflected, 0);
  EXPECT_EQ(mapped.size(), 16u);  // every tile reaches below the line
}

// Cards fade out over a pixel only where the slide's own outline runs: the
// 2 × 2 grid's inner seams and the reflection's seam with its card stay hard.
TEST(kvOverturnEffect, CardsAskForFringesAlongTheSlidesOutlineOnly) {
  // Sides of a tile's quad: 1 top, 2 right, 4 bottom, 8 left.
  const uint32_t outline[2][2] = {{1 | 8, 4 | 8}, {1 | 2, 2 | 4}};  // [column][row]
  Cards<TOverturnEffect> overturn(1, 0.3f, false, true);
  Cards<TTwoSlidesEffect> swap(1, 0.2f, 0.1f, 30.0f);
  for (auto* controller : {overturn.Controller.get(), swap.Controller.get()}) {
    if (controller == overturn.Controller.get())
      overturn.Draw(0.3f);
    else
      swap.Draw(0.3f);
    const bool reflected = controller == swap.Controller.get();
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(testing::Message() << (reflected ? "swap" : "overturn") << " tile " << c << ", " << r);
        TRec3DTile* tile = controller->Recorded(c, r);
        ASSERT_EQ(tile->Fringes.size(), reflected ? 2u : 1u);
        const TRec3DFringe& card = tile->Fringes[0];
        EXPECT_EQ(card.Sides, outline[c][r]);
        EXPECT_EQ(tile->Batches[size_t(card.Batch)].Textured, 1) << "in the card's own textured batch";
        ASSERT_EQ(card.Source.size(), 4u);
        // The fringe follows the quad as drawn, in its shade.
        const std::vector<TRec3DTriangle> mapped = OfKind(tile->Triangles, TRec3DTriangle::Mapped);
        for (size_t v = 0; v < 4; ++v) {
          const TEffPoint3D* drawn = TargetOf(mapped, card.Source[v].X, card.Source[v].Y);
          ASSERT_NE(drawn, nullptr);
          EXPECT_EQ(card.Target[v].X, drawn->X);
          EXPECT_EQ(card.Target[v].Z, drawn->Z);
        }
        if (reflected) {
          EXPECT_EQ(tile->Fringes[1].Sides, outline[c][r] & (2 | 8)) << "the reflection's sides only";
        }
      }
  }
}
}  // namespace
