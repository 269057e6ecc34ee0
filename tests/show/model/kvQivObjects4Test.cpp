#include "show/model/kvQivObjects4.h"

#include <gtest/gtest.h>

#include "imaging/sxLoadCallBack.h"

namespace {

TEST(CombineReadyStateTest, EveryPair) {
  // Rows a, columns b.
  const uint8_t expected[3][3] = {{0, 0, 0}, {0, 1, 1}, {0, 1, 2}};
  for (uint8_t a = 0; a < 3; ++a)
    for (uint8_t b = 0; b < 3; ++b) EXPECT_EQ(CombineReadyState(a, b), expected[a][b]) << int(a) << "," << int(b);
}

TEST(Matrix3Test, ProductKeepsOrder) {
  TMatrix3 a{{{1, 2, 0}, {0, 1, 0}, {3, 0, 1}}};
  TMatrix3 b{{{2, 0, 0}, {1, 1, 0}, {0, 4, 1}}};
  TMatrix3 ab{{{4, 2, 0}, {1, 1, 0}, {6, 4, 1}}};
  TMatrix3 ba{{{2, 4, 0}, {1, 3, 0}, {3, 4, 1}}};
  EXPECT_EQ(MulMatrix3(a, b), ab);
  EXPECT_EQ(MulMatrix3(b, a), ba);
  EXPECT_EQ(MulMatrix3(a, TMatrix3::Identity()), a);
}

TEST(Matrix3Test, RowVectorTranslates) {
  // The third row carries the translation of a point (x, y, 1).
  TMatrix3 move{{{1, 0, 0}, {0, 1, 0}, {10, -5, 1}}};
  EXPECT_EQ(MulVecMatrix3(TVector3{{2, 3, 1}}, move), (TVector3{{12, -2, 1}}));
  TMatrix3 turn{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};  // a quarter turn
  EXPECT_EQ(MulVecMatrix3(TVector3{{1, 0, 1}}, turn), (TVector3{{0, 1, 1}}));
}

TEST(FitScaleTest, Cases) {
  struct Case {
    TSingleSize Outer, Inner;
    float Expected;
  } cases[] = {
      {{100, 100}, {200, 100}, 0.5f},
      {{100, 100}, {100, 200}, 0.5f},
      {{1920, 1080}, {960, 540}, 2.0f},
      {{100, 100}, {0, 100}, 0.0f},
      {{100, 100}, {100, 0}, 0.0f},
      {{0, 100}, {50, 50}, 0.0f},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(FitScale(c.Outer, c.Inner), c.Expected) << c.Inner.Width << "x" << c.Inner.Height;
}

TEST(SlideHostStopQueryTest, FollowsLoadCallBack) {
  bool stop = true;
  SlideHostStopQuery(nullptr, stop);
  EXPECT_FALSE(stop);
  SetLoadCallBackMode(3);
  SlideHostStopQuery(nullptr, stop);
  EXPECT_TRUE(stop);
  SetLoadCallBackMode(0);
}

}  // namespace
