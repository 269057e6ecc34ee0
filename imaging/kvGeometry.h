// Float geometry: 2D points and vectors, 3D points, float rectangles, 16.16
// fixed point and the affine frames that place pictures on triangles and
// quads. Everything is single precision unless a name says otherwise, and
// every record is passed and returned by value. The exact order of the
// arithmetic is part of the behaviour (drawers and the 3D code compare
// results bit for bit), so each function keeps the order written beside it.
#pragma once

#include <bit>
#include <cstdint>

#include "core/sxTypes.h"

struct TFloatPoint {
  float X = 0;
  float Y = 0;
  friend bool operator==(const TFloatPoint&, const TFloatPoint&) = default;
};

struct TFlatVector {
  float X = 0;
  float Y = 0;
  friend bool operator==(const TFlatVector&, const TFlatVector&) = default;
};

struct T3DPoint {
  float X = 0;
  float Y = 0;
  float Z = 0;
  friend bool operator==(const T3DPoint&, const T3DPoint&) = default;
};

// Empty when Right <= Left or Bottom <= Top.
struct TFloatRect {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

// Frame coordinates (s, t) map to Origin + s U + t V; InvDet is 1 / det[U V],
// 0 for a degenerate frame.
struct TFrame2D {
  TFloatPoint Origin;
  TFlatVector U;
  TFlatVector V;
  double InvDet = 0;
};

// Frame coordinates (a, b, c) map to Origin + a U + b V + c W.
struct TFrame3D {
  T3DPoint Origin;
  T3DPoint U;
  T3DPoint V;
  T3DPoint W;
  double InvDet = 0;
};

constexpr TFloatPoint ZeroFloatPoint{0, 0};
// An inverted rectangle: the largest single on the low edges, the smallest
// positive one on the high edges.
constexpr TFloatRect EmptyFloatRect{std::bit_cast<float>(0x7F7FC99Eu), std::bit_cast<float>(0x7F7FC99Eu),
                                    std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x00000001u)};

// True when x lies outside ±1 / 3.4e38, compared in double.
bool IsNotZero(float x);

// --- Constructors and conversions -------------------------------------------

constexpr TFloatPoint FloatPoint(float x, float y) { return TFloatPoint{x, y}; }
constexpr TFloatPoint Point2D(float x, float y) { return TFloatPoint{x, y}; }
constexpr TFlatVector FlatVector(float x, float y) { return TFlatVector{x, y}; }
constexpr T3DPoint Point3D(float x, float y, float z) { return T3DPoint{x, y, z}; }
constexpr T3DPoint Vector3D(float x, float y, float z) { return T3DPoint{x, y, z}; }
constexpr T3DPoint Point3DFrom2D(TFloatPoint p, float z) { return T3DPoint{p.X, p.Y, z}; }
constexpr T3DPoint Vector3DFrom2D(TFlatVector v, float z) { return T3DPoint{v.X, v.Y, z}; }
TFloatPoint FloatPointFromPoint(TPoint p);
constexpr TFloatRect FloatRect(float left, float top, float right, float bottom) {
  return TFloatRect{left, top, right, bottom};
}
// (X, Y, X + W, Y + H).
TFloatRect FloatRectXYWH(float x, float y, float w, float h);
TFloatRect FloatRectFromRect(const TRect& r);
// (0, 0, S.X, S.Y).
TFloatRect FloatRectFromSize(TPoint size);
// ((Left + Right) × 0.5, (Top + Bottom) × 0.5): sums in 64 bits, products in
// double, so no edge overflows.
TFloatPoint RectCenter(const TRect& r);

// 16.16 fixed point.
float FixedToSingle(int32_t f);
// round(single(65536 × V) − 0.5), ties to even: an exact integer n of
// 65536 × V gives n when n is even and n − 1 when it is odd. Values beyond
// the 32-bit range saturate; NaN gives 0.
int32_t SingleToFixed(float v);
struct TFixedPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TFixedPoint&, const TFixedPoint&) = default;
};
TFixedPoint FloatPointToFixed(TFloatPoint p);

// --- Scalars ------------------------------------------------------------------

// A when B > A, else B.
float MinSingle(float a, float b);
// A when A > B, else B (ties give B).
float MaxSingle(float a, float b);
// Lo when Lo > V, else V when V <= Hi, else Hi; a NaN V comes back unchanged.
float ClampSingle(float v, float lo, float hi);

// --- 2D points and vectors ----------------------------------------------------

TFloatPoint OffsetFloatPoint(TFloatPoint p, float dx, float dy);
TFloatPoint AddPoints2D(TFloatPoint a, TFloatPoint b);
inline TFloatPoint AddPoint2DRef(const TFloatPoint& a, const TFloatPoint& b) { return AddPoints2D(a, b); }
TFloatPoint AddVectorToPoint(TFloatPoint p, TFlatVector v);
// B − A.
TFlatVector VectorBetween(TFloatPoint a, TFloatPoint b);
TFloatPoint ScalePoint2D(TFloatPoint p, float f);
TFlatVector ScaleVector(TFlatVector v, float f);
// B × WB + A × WA.
TFlatVector CombineVectors2D(TFlatVector a, TFlatVector b, float wa, float wb);
// A.Y × B.Y + A.X × B.X.
float DotProduct2D(TFlatVector a, TFlatVector b);
// sqrt(V.Y² + V.X²).
float VectorLength(TFlatVector v);
// V × (1 / D), or V unchanged when D is (nearly) 0.
TFlatVector DivideVector(TFlatVector v, float d);
// V divided by the larger of |X| and |Y|, or V unchanged when that is 0.
TFlatVector NormalizeByMaxComponent(TFlatVector v);
// (V.Y, −V.X): a quarter turn counter-clockwise on the y-down screen.
TFlatVector RotateVectorCW(TFlatVector v);
// (−V.Y, V.X): a quarter turn clockwise on the y-down screen.
TFlatVector RotateVectorCCW(TFlatVector v);
bool SamePoint2D(TFloatPoint a, TFloatPoint b);

// --- 3D -----------------------------------------------------------------------

T3DPoint AddPoints3D(const T3DPoint& a, const T3DPoint& b);
T3DPoint AddVectorToPoint3D(const T3DPoint& p, const T3DPoint& v);
// B − A.
T3DPoint VectorBetween3D(const T3DPoint& a, const T3DPoint& b);
T3DPoint ScaleVector3D(const T3DPoint& v, float f);
// B × WB + A × WA.
T3DPoint CombineVectors3D(const T3DPoint& a, const T3DPoint& b, float wa, float wb);
// C × WC + (B × WB + A × WA): a barycentric combination.
T3DPoint CombineVectors3D3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, float wa, float wb, float wc);
T3DPoint CrossProduct3D(const T3DPoint& a, const T3DPoint& b);
// V / sqrt(Z² + (Y² + X²)), or V unchanged when the length is (nearly) 0.
T3DPoint NormalizeVector3D(const T3DPoint& v);
// sqrt(dZ² + (dY² + dX²)), d = A − B.
float Distance3D(const T3DPoint& a, const T3DPoint& b);

// --- Rectangles ---------------------------------------------------------------

// Moves both x edges by dx and both y edges by dy (sums in double); true.
bool OffsetFloatRect(TFloatRect& r, double dx, double dy);
// The common part of A and B into R; an empty result is EmptyFloatRect and
// false. R may be A or B.
bool IntersectFloatRect(TFloatRect& r, const TFloatRect& a, const TFloatRect& b);
bool IsEmptyFloatRect(const TFloatRect& r);
bool SameFloatRect(const TFloatRect& a, const TFloatRect& b);
float FloatRectWidth(const TFloatRect& r);
float FloatRectHeight(const TFloatRect& r);

// --- Frames -------------------------------------------------------------------

// Stores the frame; false (InvDet 0) when U and V span no area.
bool InitFrame2D(TFrame2D& f, TFloatPoint origin, TFlatVector u, TFlatVector v);
// Origin + s U + t V for (s, t) = st.
TFloatPoint FramePoint2D(const TFrame2D& f, TFloatPoint st);
// The frame coordinates (s, t) of P, by Cramer's rule.
TFloatPoint FrameCoords2D(const TFrame2D& f, TFloatPoint p);

// Stores the frame; false when det[U V W] is (nearly) 0: the frame must then
// not be solved.
bool InitFrame3D(TFrame3D& f, const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const T3DPoint& w);
// a U + b V + c W for (a, b, c) = abc, without the origin.
T3DPoint FramePointAt(const TFrame3D& f, const T3DPoint& abc);
// Origin + a U + b V + c W.
T3DPoint FramePoint3D(const TFrame3D& f, const T3DPoint& abc);
T3DPoint FrameCoords3D(const TFrame3D& f, const T3DPoint& p);
// FrameCoords3D of (D (P.X − Origin.X), D (P.Y − Origin.Y), P.Z − D Origin.Z)
// taken as the difference vector, each coordinate then divided by D.
T3DPoint FrameCoords3DPersp(const TFrame3D& f, const T3DPoint& p, double d);
// Origin and axes exactly equal; InvDet is not compared.
bool SameFrame3D(const TFrame3D& a, const TFrame3D& b);
