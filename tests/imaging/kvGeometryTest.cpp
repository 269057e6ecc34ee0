/*
 * Tests the float geometry helpers. It covers rectangle intersection, and division and
 * normalisation that leave a vector alone for near-zero divisors. It covers conversion between
 * floats and fixed point scaled by 65536, with saturation, and min, max and clamp on ties and NaN.
 * It also covers 2D and 3D vector arithmetic, and the 2D and 3D frames that turn coordinates into
 * points and solve points back into coordinates.
 */
#include "imaging/kvGeometry.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace {

TEST(kvGeometryTest, IntersectFloatRect) {
  TFloatRect r;
  EXPECT_TRUE(IntersectFloatRect(r, FloatRect(0, 0, 10, 10), FloatRect(5, 5, 20, 20)));
  EXPECT_EQ(r, FloatRect(5, 5, 10, 10));
  // Without overlap the result is false, and the output is still overwritten with a fixed empty
  // rectangle, which is checked bit for bit.
  EXPECT_FALSE(IntersectFloatRect(r, FloatRect(0, 0, 1, 1), FloatRect(2, 2, 3, 3)));
  EXPECT_EQ(std::bit_cast<uint32_t>(r.Left), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.Top), 0x7F7FC99Eu);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.Right), 1u);
  EXPECT_EQ(std::bit_cast<uint32_t>(r.Bottom), 1u);
  EXPECT_TRUE(IsEmptyFloatRect(EmptyFloatRect));
  // Touching rectangles share nothing; the result may be one of the inputs.
  TFloatRect a = FloatRect(0, 0, 4, 4);
  // The shared edge at x = 4 gives no area, so the result is false.
  EXPECT_FALSE(IntersectFloatRect(r, a, FloatRect(4, 0, 8, 4)));
  // The output may alias the first input: {0, 0, 4, 4} and {1, 2, 3, 9} leave {1, 2, 3, 4} in a.
  EXPECT_TRUE(IntersectFloatRect(a, a, FloatRect(1, 2, 3, 9)));
  EXPECT_EQ(a, FloatRect(1, 2, 3, 4));
}

TEST(kvGeometryTest, NearZeroDivisorsLeaveVectorsAlone) {
  TFlatVector v{3, -6};
  // Divisors below the zero threshold, 1e-40 and 0 here, return the vector unchanged instead of
  // dividing.
  EXPECT_EQ(DivideVector(v, 1e-40f), v);
  EXPECT_EQ(DivideVector(v, 0), v);
  TFlatVector divided = DivideVector(v, 1e-38f);
  EXPECT_FLOAT_EQ(divided.X, 3 * (1.0f / 1e-38f));
  EXPECT_EQ(DivideVector(v, 2), (TFlatVector{1.5f, -3}));
  // Each component is divided by the largest absolute one: {3, -6} over 6 gives {0.5, -1}, and the
  // zero vector comes back as it was.
  EXPECT_EQ(NormalizeByMaxComponent(v), (TFlatVector{0.5f, -1}));
  EXPECT_EQ(NormalizeByMaxComponent(TFlatVector{0, 0}), (TFlatVector{0, 0}));
  // The zero threshold lies between 2.9e-39 and 3e-39 in magnitude, with either sign.
  EXPECT_FALSE(IsNotZero(2.9e-39f));
  EXPECT_TRUE(IsNotZero(-3e-39f));
  // {0, 3, 4} has length 5, so it becomes {0, 0.6, 0.8}.
  T3DPoint unit = NormalizeVector3D(T3DPoint{0, 3, 4});
  EXPECT_FLOAT_EQ(unit.Y, 0.6f);
  EXPECT_FLOAT_EQ(unit.Z, 0.8f);
  EXPECT_EQ(NormalizeVector3D(T3DPoint{}), T3DPoint{});
}

TEST(kvGeometryTest, FixedPoint) {
  struct Case {
    float Value;
    int32_t Fixed;
  } cases[] = {{1.0f / 65536, 0},  {2.0f / 65536, 2},  {0.5f, 32768},     {1.25f, 81920},   {3.0f / 65536, 2},
               {-1.0f / 65536, -2}, {-0.5f, -32768},   {0.75f / 65536, 0}, {1e10f, INT32_MAX}, {-1e10f, INT32_MIN},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  // Values are scaled by 65536 and end up even: 1/65536 gives 0, 3/65536 gives 2 and -1/65536
  // gives -2. Values out of range saturate to the int32 limits, and NaN gives 0.
  for (const Case& c : cases) EXPECT_EQ(SingleToFixed(c.Value), c.Fixed) << c.Value;
  EXPECT_EQ(FixedToSingle(81920), 1.25f);
  EXPECT_EQ(FixedToSingle(-65536), -1.0f);
  EXPECT_EQ(FloatPointToFixed(TFloatPoint{0.5f, 1.25f}), (TFixedPoint{32768, 81920}));
}

TEST(kvGeometryTest, Scalars) {
  EXPECT_EQ(MinSingle(1, 2), 1);
  EXPECT_EQ(MaxSingle(1, 2), 2);
  // Ties give the second argument: visible with signed zeros.
  EXPECT_TRUE(std::signbit(MaxSingle(0.0f, -0.0f)));
  EXPECT_TRUE(std::signbit(MinSingle(0.0f, -0.0f)));
  EXPECT_EQ(ClampSingle(-1, 0, 10), 0);
  EXPECT_EQ(ClampSingle(11, 0, 10), 10);
  EXPECT_EQ(ClampSingle(5, 0, 10), 5);
  // NaN fails both comparisons and passes through unclamped.
  EXPECT_TRUE(std::isnan(ClampSingle(std::numeric_limits<float>::quiet_NaN(), 0, 10)));
}

TEST(kvGeometryTest, VectorsAndRotations) {
  TFlatVector cw = RotateVectorCW(TFlatVector{1, 0});
  EXPECT_EQ(cw.X, 0);
  EXPECT_EQ(cw.Y, -1);
  TFlatVector ccw = RotateVectorCCW(TFlatVector{1, 0});
  // The x of the counter-clockwise turn is a negative zero, which a comparison with 0 alone would
  // not reveal.
  EXPECT_TRUE(std::signbit(ccw.X));
  EXPECT_EQ(ccw.Y, 1);
  EXPECT_EQ(VectorLength(TFlatVector{3, 4}), 5);
  EXPECT_EQ(DotProduct2D(TFlatVector{1, 2}, TFlatVector{3, 4}), 11);
  EXPECT_EQ(CombineVectors2D(TFlatVector{1, 0}, TFlatVector{0, 1}, 2, 3), (TFlatVector{2, 3}));
  // VectorBetween(a, b) is b minus a, here (4 - 1, -1 - 1).
  EXPECT_EQ(VectorBetween(TFloatPoint{1, 1}, TFloatPoint{4, -1}), (TFlatVector{3, -2}));
  EXPECT_EQ(CrossProduct3D(T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}), (T3DPoint{0, 0, 1}));
  EXPECT_EQ(Distance3D(T3DPoint{1, 2, 3}, T3DPoint{1, 5, 7}), 5);
  EXPECT_EQ(CombineVectors3D3(T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{0, 0, 1}, 2, 3, 4), (T3DPoint{2, 3, 4}));
  // The centre of edges near the integer limits does not overflow.
  TFloatPoint c = RectCenter(TRect{INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MIN + 2});
  // The expected centre is worked out in double and then rounded to float, as INT32_MAX - 0.5 has
  // no exact float.
  EXPECT_EQ(c.X, float(double(INT32_MAX) - 0.5));
  EXPECT_EQ(c.Y, float(double(INT32_MIN) + 1));
  // The XYWH form adds width and height to the corner: right is 1 + 3 and bottom is 2 + 4.
  EXPECT_EQ(FloatRectXYWH(1, 2, 3, 4), FloatRect(1, 2, 4, 6));
  TFloatRect r = FloatRect(0, 0, 1, 1);
  EXPECT_TRUE(OffsetFloatRect(r, 0.5, -1));
  EXPECT_EQ(r, FloatRect(0.5f, -1, 1.5f, 0));
}

TEST(kvGeometryTest, Frame2D) {
  TFrame2D f;
  // Parallel axes give a zero determinant, so InitFrame2D fails and leaves InvDet at 0.
  EXPECT_FALSE(InitFrame2D(f, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{2, 0}));
  EXPECT_EQ(f.InvDet, 0);
  ASSERT_TRUE(InitFrame2D(f, TFloatPoint{10, 20}, TFlatVector{2, 0}, TFlatVector{0, 4}));
  // Coordinates are offsets from the origin divided along each axis: (11 - 10) / 2 and (21 - 20) /
  // 4.
  EXPECT_EQ(FrameCoords2D(f, TFloatPoint{11, 21}), (TFloatPoint{0.5f, 0.25f}));
  EXPECT_EQ(FramePoint2D(f, TFloatPoint{0.5f, 0.25f}), (TFloatPoint{11, 21}));
  // A turned and sheared frame solves back to the coordinates it was given.
  ASSERT_TRUE(InitFrame2D(f, TFloatPoint{3, -2}, TFlatVector{0.8f, 0.6f}, TFlatVector{-1.2f, 1.6f}));
  TFloatPoint st = FrameCoords2D(f, FramePoint2D(f, TFloatPoint{7, -3}));
  EXPECT_NEAR(st.X, 7, 1e-5);
  EXPECT_NEAR(st.Y, -3, 1e-5);
}

TEST(kvGeometryTest, Frame3D) {
  TFrame3D f;
  // The third axis (1, 1, 0) lies in the plane of the first two, so the frame cannot be solved.
  EXPECT_FALSE(InitFrame3D(f, T3DPoint{}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, T3DPoint{1, 1, 0}));
  ASSERT_TRUE(InitFrame3D(f, T3DPoint{1, 2, 3}, T3DPoint{2, 0, 0}, T3DPoint{0, 0.5f, 0}, T3DPoint{1, 0, 4}));
  T3DPoint abc{0.25f, -2, 1.5f};
  T3DPoint p = FramePoint3D(f, abc);
  EXPECT_EQ(p, AddPoints3D(f.Origin, FramePointAt(f, abc)));
  T3DPoint back = FrameCoords3D(f, p);
  EXPECT_NEAR(back.X, abc.X, 1e-6);
  EXPECT_NEAR(back.Y, abc.Y, 1e-6);
  EXPECT_NEAR(back.Z, abc.Z, 1e-6);
  // With the depth factor 1 the perspective solution is the plain one.
  EXPECT_EQ(FrameCoords3DPersp(f, p, 1.0), back);
  // The factor scales x and y of the difference, and the origin's depth.
  T3DPoint persp = FrameCoords3DPersp(f, p, 2.0);
  // The factor 2 is applied by hand: x and y differences from the origin (1, 2, 3) are doubled, z
  // moves by 3 - 2 * 3, and the plain solution is then halved.
  T3DPoint plain = FrameCoords3D(f, T3DPoint{2 * (p.X - 1) + 1, 2 * (p.Y - 2) + 2, p.Z - 2 * 3 + 3});
  EXPECT_NEAR(persp.X, plain.X / 2, 1e-5);
  EXPECT_NEAR(persp.Z, plain.Z / 2, 1e-5);
  TFrame3D g = f;
  g.InvDet = 7;
  // InvDet is left out of the comparison, but a change to W.Z is not.
  EXPECT_TRUE(SameFrame3D(f, g));
  g.W.Z = 4.5f;
  EXPECT_FALSE(SameFrame3D(f, g));
}

}  // namespace
