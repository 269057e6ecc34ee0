#include "text/kvSvgUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/text/RasterTestUtils.h"

namespace {

std::vector<TPathItem> SvgItems(const TPath& path) { return {path.Items.begin(), path.Items.begin() + path.Count}; }

struct TParsed {
  int32_t Result;
  std::vector<TPathItem> Items;
};

TParsed Parse(UnicodeStringView text, int32_t chained = 1) {
  TPath path;
  int32_t result = ParseSvgPath(text, path, chained);
  return {result, SvgItems(path)};
}

void ExpectItems(const std::vector<TPathItem>& actual, const std::vector<TPathItem>& expected, const char* what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].X, expected[i].X, 1e-5) << what << " item " << i;
    EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-5) << what << " item " << i;
    EXPECT_EQ(actual[i].Kind, expected[i].Kind) << what << " item " << i;
  }
}

TEST(kvSvgUtilsTest, CurvePoints) {
  EXPECT_DOUBLE_EQ(QuadraticBezierPoint(0, 10, 4, 0), 0);
  EXPECT_DOUBLE_EQ(QuadraticBezierPoint(0, 10, 4, 1), 4);
  EXPECT_DOUBLE_EQ(QuadraticBezierPoint(0, 10, 4, 0.5), 6);
  EXPECT_DOUBLE_EQ(CubicBezierPoint(0.0, 3.0, 6.0, 9.0, 1.0 / 3), 3);
  EXPECT_DOUBLE_EQ(CubicBezierPoint(1.0, 5.0, -2.0, 7.0, 0.5), (1 + 15 - 6 + 7) / 8.0);
  EXPECT_FLOAT_EQ(CubicBezierPoint(1.0f, 5.0f, -2.0f, 7.0f, 0.5f), 17.0f / 8);
}

// Flattening ends exactly on the end point and leaves no chord of 2 pixels
// or more in either direction.
TEST(kvSvgUtilsTest, FlatteningGivesShortChords) {
  std::vector<TFloatPoint> points;
  auto emit = [&](TFloatPoint p) { points.push_back(p); };
  FlattenCubic({0, 0}, {100, 0}, {0, 60}, {100, 60}, emit);
  ASSERT_GT(points.size(), 30u);
  EXPECT_EQ(points.back(), (TFloatPoint{100, 60}));
  TFloatPoint last{0, 0};
  for (TFloatPoint p : points) {
    EXPECT_LT(std::fabs(p.X - last.X), 2);
    EXPECT_LT(std::fabs(p.Y - last.Y), 2);
    last = p;
  }
  // A short curve is one chord.
  points.clear();
  FlattenQuadratic({5, 5}, {6, 6}, {5.5f, 5}, emit);
  EXPECT_EQ(points, (std::vector<TFloatPoint>{{5.5f, 5}}));
  // Ends close together but a control point far away: the curve is followed
  // (a loop does not collapse into its chord).
  for (auto flatten : {+[](std::vector<TFloatPoint>& out) {
                         auto e = [&](TFloatPoint p) { out.push_back(p); };
                         FlattenQuadratic({0, 0}, {0.5f, 30}, {1, 0}, e);
                       },
                       +[](std::vector<TFloatPoint>& out) {
                         auto e = [&](TFloatPoint p) { out.push_back(p); };
                         FlattenCubic({0, 0}, {20, 20}, {-20, 20}, {0, 0}, e);
                       }}) {
    points.clear();
    flatten(points);
    ASSERT_GT(points.size(), 10u);
    float top = 0;
    for (TFloatPoint p : points) top = std::max(top, p.Y);
    EXPECT_GT(top, 14);
  }
}

TEST(kvSvgUtilsTest, ReadsThePathData) {
  struct Case {
    const char16_t* Text;
    int32_t Chained;
    std::vector<TPathItem> Items;
  } cases[] = {
      {u"m 0,0 l 5,4.5 l -5,4.5 l 0,-9", 1, {{0, 0, 0}, {5, 4.5f, 1}, {0, 9, 1}, {0, 0, 1}}},
      {u"M3,5 L5.5,8 L10,3", 0, {{3, 5, 0}, {5.5f, 8, 1}, {10, 3, 1}}},
      {u"M3 5 5.5 8 10 3", 0, {{3, 5, 0}, {5.5f, 8, 1}, {10, 3, 1}}},
      {u"m1,1 2,2 3,3", 0, {{1, 1, 0}, {3, 3, 1}, {6, 6, 1}}},
      {u"M0,0 H5 7,2", 0, {{0, 0, 0}, {5, 0, 1}, {7, 2, 1}}},
      {u"M1,1 h2 v3 h-1 2,2", 0, {{1, 1, 0}, {3, 1, 1}, {3, 4, 1}, {2, 4, 1}, {4, 6, 1}}},
      {u"M1,2 V7 H4", 0, {{1, 2, 0}, {1, 7, 1}, {4, 7, 1}}},
      // Chained relative values: each point is relative to the one read before.
      {u"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0", 1, {{10, 6.5f, 0}, {10, 8.432f, 3}, {8.068f, 10, 2}, {6.5f, 10, 1}}},
      {u"m 10,6.5 c 0,1.932 -1.932,1.568 -1.568,0", 0, {{10, 6.5f, 0}, {10, 8.432f, 3}, {8.068f, 8.068f, 2}, {8.432f, 6.5f, 1}}},
      {u"m1,1 q 1,1 1,0", 1, {{1, 1, 0}, {2, 2, 2}, {3, 2, 1}}},
      {u"m1,1 q 1,1 1,0", 0, {{1, 1, 0}, {2, 2, 2}, {2, 1, 1}}},
      // Absolute curves and the smooth ones reflecting the previous control point.
      {u"M0,0 Q2,4 4,0 T8,0", 0, {{0, 0, 0}, {2, 4, 2}, {4, 0, 1}, {6, -4, 2}, {8, 0, 1}}},
      {u"M0,0 C1,2 3,2 4,0 S7,-2 8,0", 0,
       {{0, 0, 0}, {1, 2, 3}, {3, 2, 2}, {4, 0, 1}, {5, -2, 3}, {7, -2, 2}, {8, 0, 1}}},
      {u"M0,0 L2,1 S5,5 6,6", 0, {{0, 0, 0}, {2, 1, 1}, {4, 2, 3}, {5, 5, 2}, {6, 6, 1}}},
      {u"M0,0 h3 t1,1", 0, {{0, 0, 0}, {3, 0, 1}, {6, 0, 2}, {4, 1, 1}}},
      // The icons' form: a repeat of S by bare numbers reads all three
      // points like C; standard data reads pairs that reflect.
      {u"M0,0 C1,1 2,2 3,3 S4,4 5,5 6,6 7,7 8,8", 1,
       {{0, 0, 0}, {1, 1, 3}, {2, 2, 2}, {3, 3, 1}, {4, 4, 3}, {4, 4, 2}, {5, 5, 1}, {6, 6, 3}, {7, 7, 2}, {8, 8, 1}}},
      {u"M0,0 C1,1 2,2 3,3 S4,4 5,5 7,7 8,8", 0,
       {{0, 0, 0}, {1, 1, 3}, {2, 2, 2}, {3, 3, 1}, {4, 4, 3}, {4, 4, 2}, {5, 5, 1}, {6, 6, 3}, {7, 7, 2}, {8, 8, 1}}},
      {u"M0,0 Q1,2 2,0 T4,0 6,0", 0, {{0, 0, 0}, {1, 2, 2}, {2, 0, 1}, {3, -2, 2}, {4, 0, 1}, {5, 2, 2}, {6, 0, 1}}},
      // Close adds nothing; the icons keep the current point for a following
      // m, standard data goes back to the figure's start.
      {u"m 1,1 l 4,0 z m 1,1 l 1,0 Z", 1, {{1, 1, 0}, {5, 1, 1}, {6, 2, 0}, {7, 2, 1}}},
      {u"m 1,1 l 4,0 z m 1,1 l 1,0 Z", 0, {{1, 1, 0}, {5, 1, 1}, {2, 2, 0}, {3, 2, 1}}},
      // Standard data runs numbers together at a sign or a second point.
      {u"M10-4.48L.5.5-1e-1-2", 0, {{10, -4.48f, 0}, {0.5f, 0.5f, 1}, {-0.1f, -2, 1}}},
      // Blanks are codes 0..32; numbers with exponents, signs and bare points.
      {u"\tM\n1e1\r, +2.5E-1\x01L-.5 .25", 0, {{10, 0.25f, 0}, {-0.5f, 0.25f, 1}}},
      {u"M 1 , 2 L 3 ,4", 0, {{1, 2, 0}, {3, 4, 1}}},
      {u"  ", 0, {}},
      {u"", 0, {}},
  };
  for (const Case& c : cases) {
    TParsed parsed = Parse(c.Text, c.Chained);
    std::string what = UnicodeToStdUtf8(c.Text);
    EXPECT_EQ(parsed.Result, 0) << what;
    ExpectItems(parsed.Items, c.Items, what.c_str());
  }
}

TEST(kvSvgUtilsTest, StopsWhereTheDataGoesWrong) {
  struct Case {
    const char16_t* Text;
    int32_t Position;
    int32_t ItemsKept;
    int32_t Chained = 0;
  } cases[] = {
      {u"l 1,1", 2, 0},              // must begin with a move: just after the letter
      {u"m 0,0 z l 1,1", 10, 1},     // nor after a close
      {u"m 0,0 x", 7, 1},            // unknown letter: at it
      {u"m 0,0 A 1,1 0 0 1 5,5", 7, 1},  // arcs are not read
      {u"m 0,0 l 1-2,3", 10, 1, 1},  // the icons' numbers need a separator: at the minus sign
      {u"5 5", 1, 0},                // a number where a move is needed
      {u"m 0,0 z 1,1", 9, 1},
      {u"M 0,0 S 1,1 2,2", 8, 1},    // smooth only after a line or a curve
      {u"M 0,0 T 1,1", 8, 1},
      {u"M 0,0 L 1,1 z T 1,1", 16, 2},  // a letter after z must be a move
      {u"M 0,0 L 1", 10, 1},         // number missing at the end
      {u"M 0,0 L 1 L 2,2", 11, 1},   // a letter where a number belongs
      {u"M 0,0 L 1,,2", 11, 1},      // only one comma after a number
      {u"M 0,0 L 1e,2", 11, 1},      // exponent without digits
      {u"M 0,0 L 1.2.3,2", 12, 1, 1},
      {u"M 0,0 L 1.2.3,2", 16, 2},   // standard data: 1.2 .3, then 2 alone
      {u"M 0,0 L +,2", 10, 1},
      {u"M 0,0 L 1e40,2", 9, 1},     // beyond single precision
      {u"M 0,0 +1,1", 7, 1},         // "+" does not repeat a command
      {u"M 0,0 C 1,1 2,2 3", 18, 1}, // a step short of values adds nothing
  };
  for (const Case& c : cases) {
    TParsed parsed = Parse(c.Text, c.Chained);
    EXPECT_EQ(parsed.Result, c.Position) << UnicodeToStdUtf8(c.Text);
    EXPECT_EQ(int32_t(parsed.Items.size()), c.ItemsKept) << UnicodeToStdUtf8(c.Text);
  }
  // Tiny numbers are zero.
  TParsed tiny = Parse(u"M 1e-60,2", 0);
  EXPECT_EQ(tiny.Result, 0);
  ExpectItems(tiny.Items, {{0, 2, 0}}, "tiny");
}

TEST(kvSvgUtilsTest, AppendsToThePath) {
  TPath path;
  PathAddPoint(path, 9, 9, pkMove);
  EXPECT_EQ(ParseSvgPath(u"M1,2 3,4", path, 0), 0);
  ExpectItems(SvgItems(path), {{9, 9, 0}, {1, 2, 0}, {3, 4, 1}}, "appended");
}

TEST(kvSvgUtilsTest, BevelFrame) {
  const TARGB light = 0xFFFFFFFF, dark = 0xFF000000, back = 0xFF808080;
  struct Case {
    TRect Frame, Clip;
    std::vector<std::pair<int32_t, int32_t>> Light, Dark;
  } cases[] = {
      {{0, 0, 4, 3}, {0, 0, 10, 10}, {{0, 0}, {0, 1}, {1, 0}, {2, 0}}, {{3, 0}, {3, 1}, {3, 2}, {0, 2}, {1, 2}, {2, 2}}},
      {{0, 0, 4, 3}, {1, 0, 3, 10}, {{1, 0}, {2, 0}}, {{1, 2}, {2, 2}}},
      {{-1, -1, 3, 2}, {0, 0, 10, 10}, {}, {{2, 0}, {2, 1}, {0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(6, 6, PixelFormatA8R8G8B8);
    FillDirectBitmapRect(bitmap.get(), TRect{0, 0, 6, 6}, back);
    DrawBevelFrame(bitmap.get(), c.Frame, light, dark, c.Clip);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 6; ++x) {
        TARGB expected = back;
        for (auto [lx, ly] : c.Light)
          if (lx == x && ly == y) expected = light;
        for (auto [dx, dy] : c.Dark)
          if (dx == x && dy == y) expected = dark;
        EXPECT_EQ(FColorAToARGB(bitmap->Rows32(y)[x]), expected) << x << "," << y << " frame " << c.Frame.Left;
      }
  }
}

}  // namespace
