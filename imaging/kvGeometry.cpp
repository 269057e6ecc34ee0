/*
 * Implements the float geometry. Every divide-by-near-zero case goes through IsNotZero, and such
 * functions return their input unchanged instead of dividing. Frames store the inverse determinant
 * once, in InitFrame2D or InitFrame3D. The solving functions multiply Cramer's-rule numerators by
 * that stored value, so a degenerate frame (InvDet 0) gives zero coordinates for finite inputs.
 */
#include "imaging/kvGeometry.h"

#include <cmath>
#include <limits>

namespace {

// The reciprocal of 3.4e38: anything closer to 0 has no usable inverse.
constexpr double NearZero = 2.9411764705882355e-39;

// det[U V W] expanded in the fixed order of the frames: single products
// summed left to right.
float Det3(const T3DPoint& u, const T3DPoint& v, const T3DPoint& w) {
  // For the unit axes u = (1, 0, 0), v = (0, 1, 0), w = (0, 0, 1), only the third term is nonzero,
  // and the sum is 1.
  float sum = v.X * w.Y * u.Z;
  sum = sum + w.X * u.Y * v.Z;
  sum = sum + u.X * v.Y * w.Z;
  sum = sum - v.X * u.Y * w.Z;
  sum = sum - u.X * w.Y * v.Z;
  sum = sum - w.X * v.Y * u.Z;
  return sum;
}

// Each coordinate is the determinant with d in place of one axis, times InvDet; unit axes with d =
// (2, 3, 4) give back (2, 3, 4).
T3DPoint SolveFrame3D(const TFrame3D& f, const T3DPoint& d) {
  return T3DPoint{float(Det3(d, f.V, f.W) * f.InvDet), float(Det3(f.U, d, f.W) * f.InvDet),
                  float(Det3(f.U, f.V, d) * f.InvDet)};
}

}  // namespace

// 0 counts as zero, and so do the smallest subnormals: 1e-39 counts as zero, 1e-38 does not.
bool IsNotZero(float x) { return double(x) < -NearZero || double(x) > NearZero; }

TFloatPoint FloatPointFromPoint(TPoint p) { return TFloatPoint{float(p.X), float(p.Y)}; }

TFloatRect FloatRectXYWH(float x, float y, float w, float h) { return TFloatRect{x, y, x + w, y + h}; }

TFloatRect FloatRectFromRect(const TRect& r) {
  return TFloatRect{float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
}

TFloatRect FloatRectFromSize(TPoint size) { return TFloatRect{0, 0, float(size.X), float(size.Y)}; }

TFloatPoint RectCenter(const TRect& r) {
  int64_t x = int64_t(r.Left) + r.Right;
  int64_t y = int64_t(r.Top) + r.Bottom;
  return TFloatPoint{float(double(x) * 0.5), float(double(y) * 0.5)};
}

float FixedToSingle(int32_t f) { return float(double(f) * (1.0 / 65536.0)); }

int32_t SingleToFixed(float v) {
  // Under the default rounding mode, V = 1.5 gives 98304 − 0.5 = 98303.5, which rounds to the even
  // 98304; V = 1.5 + 1/65536 gives 98304.5, which also rounds to 98304.
  float scaled = 65536.0f * v;
  double rounded = std::nearbyint(double(scaled) - 0.5);
  // The checks come before the cast because converting an out-of-range double or NaN to int32 is
  // undefined.
  if (std::isnan(rounded)) return 0;
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(rounded);
}

TFixedPoint FloatPointToFixed(TFloatPoint p) { return TFixedPoint{SingleToFixed(p.X), SingleToFixed(p.Y)}; }

float MinSingle(float a, float b) { return b > a ? a : b; }
float MaxSingle(float a, float b) { return a > b ? a : b; }

float ClampSingle(float v, float lo, float hi) {
  // Lo is tested first, so if Lo > Hi then values below Lo still give Lo: with Lo 5 and Hi 3, V =
  // 4 gives 5 and V = 10 gives 3.
  if (lo > v) return lo;
  if (v <= hi) return v;
  // Also a NaN: every comparison with it is false.
  return std::isnan(v) ? v : hi;
}

TFloatPoint OffsetFloatPoint(TFloatPoint p, float dx, float dy) { return TFloatPoint{p.X + dx, p.Y + dy}; }
TFloatPoint AddPoints2D(TFloatPoint a, TFloatPoint b) { return TFloatPoint{a.X + b.X, a.Y + b.Y}; }
TFloatPoint AddVectorToPoint(TFloatPoint p, TFlatVector v) { return TFloatPoint{p.X + v.X, p.Y + v.Y}; }
TFlatVector VectorBetween(TFloatPoint a, TFloatPoint b) { return TFlatVector{b.X - a.X, b.Y - a.Y}; }
TFloatPoint ScalePoint2D(TFloatPoint p, float f) { return TFloatPoint{p.X * f, p.Y * f}; }
TFlatVector ScaleVector(TFlatVector v, float f) { return TFlatVector{v.X * f, v.Y * f}; }

TFlatVector CombineVectors2D(TFlatVector a, TFlatVector b, float wa, float wb) {
  return TFlatVector{b.X * wb + a.X * wa, b.Y * wb + a.Y * wa};
}

float DotProduct2D(TFlatVector a, TFlatVector b) { return a.Y * b.Y + a.X * b.X; }

float VectorLength(TFlatVector v) { return std::sqrt(v.Y * v.Y + v.X * v.X); }

TFlatVector DivideVector(TFlatVector v, float d) {
  // A near-zero divisor leaves the vector as it is instead of producing infinities.
  if (!IsNotZero(d)) return v;
  return ScaleVector(v, 1.0f / d);
}

TFlatVector NormalizeByMaxComponent(TFlatVector v) {
  // Dividing by the larger magnitude makes that component ±1: (3, −6) becomes about (0.5, −1).
  float m = MaxSingle(std::fabs(v.X), std::fabs(v.Y));
  if (!IsNotZero(m)) return v;
  return ScaleVector(v, 1.0f / m);
}

TFlatVector RotateVectorCW(TFlatVector v) { return TFlatVector{v.Y, -v.X}; }
TFlatVector RotateVectorCCW(TFlatVector v) { return TFlatVector{-v.Y, v.X}; }

bool SamePoint2D(TFloatPoint a, TFloatPoint b) { return a.X == b.X && a.Y == b.Y; }

T3DPoint AddPoints3D(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint AddVectorToPoint3D(const T3DPoint& p, const T3DPoint& v) { return AddPoints3D(p, v); }
T3DPoint VectorBetween3D(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{b.X - a.X, b.Y - a.Y, b.Z - a.Z}; }
T3DPoint ScaleVector3D(const T3DPoint& v, float f) { return T3DPoint{v.X * f, v.Y * f, v.Z * f}; }

T3DPoint CombineVectors3D(const T3DPoint& a, const T3DPoint& b, float wa, float wb) {
  return T3DPoint{b.X * wb + a.X * wa, b.Y * wb + a.Y * wa, b.Z * wb + a.Z * wa};
}

T3DPoint CombineVectors3D3(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, float wa, float wb, float wc) {
  return T3DPoint{c.X * wc + (b.X * wb + a.X * wa), c.Y * wc + (b.Y * wb + a.Y * wa),
                  c.Z * wc + (b.Z * wb + a.Z * wa)};
}

T3DPoint CrossProduct3D(const T3DPoint& a, const T3DPoint& b) {
  return T3DPoint{a.Y * b.Z - b.Y * a.Z, a.Z * b.X - b.Z * a.X, a.X * b.Y - b.X * a.Y};
}

T3DPoint NormalizeVector3D(const T3DPoint& v) {
  float length = std::sqrt(v.Z * v.Z + (v.Y * v.Y + v.X * v.X));
  if (!IsNotZero(length)) return v;
  return ScaleVector3D(v, 1.0f / length);
}

float Distance3D(const T3DPoint& a, const T3DPoint& b) {
  float dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z;
  return std::sqrt(dz * dz + (dy * dy + dx * dx));
}

bool OffsetFloatRect(TFloatRect& r, double dx, double dy) {
  r.Left = float(r.Left + dx);
  r.Right = float(r.Right + dx);
  r.Top = float(r.Top + dy);
  r.Bottom = float(r.Bottom + dy);
  return true;
}

bool IntersectFloatRect(TFloatRect& r, const TFloatRect& a, const TFloatRect& b) {
  // Working on a copy and writing r only at the end is what lets r alias a or b. EmptyFloatRect
  // has Left far above Right, so intersecting it with anything stays empty.
  TFloatRect result = a;
  if (b.Left > result.Left) result.Left = b.Left;
  if (b.Top > result.Top) result.Top = b.Top;
  if (b.Right < result.Right) result.Right = b.Right;
  if (b.Bottom < result.Bottom) result.Bottom = b.Bottom;
  if (IsEmptyFloatRect(result)) {
    r = EmptyFloatRect;
    return false;
  }
  r = result;
  return true;
}

bool IsEmptyFloatRect(const TFloatRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

bool SameFloatRect(const TFloatRect& a, const TFloatRect& b) {
  return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

float FloatRectWidth(const TFloatRect& r) { return r.Right - r.Left; }
float FloatRectHeight(const TFloatRect& r) { return r.Bottom - r.Top; }

bool InitFrame2D(TFrame2D& f, TFloatPoint origin, TFlatVector u, TFlatVector v) {
  f.Origin = origin;
  f.U = u;
  f.V = v;
  // det[U V] = U.X V.Y − V.X U.Y: U = (2, 0) and V = (0, 3) give 6, so InvDet is 1/6.
  float det = u.X * v.Y - v.X * u.Y;
  if (!IsNotZero(det)) {
    f.InvDet = 0;
    return false;
  }
  f.InvDet = 1.0 / double(det);
  return true;
}

TFloatPoint FramePoint2D(const TFrame2D& f, TFloatPoint st) {
  return AddVectorToPoint(f.Origin, CombineVectors2D(f.U, f.V, st.X, st.Y));
}

// For that frame at the origin, P = (4, 6) gives s = 12 × 1/6 = 2 and t = 12 × 1/6 = 2, and Origin
// + 2U + 2V is (4, 6) again.
TFloatPoint FrameCoords2D(const TFrame2D& f, TFloatPoint p) {
  float dx = p.X - f.Origin.X, dy = p.Y - f.Origin.Y;
  float s = dx * f.V.Y - dy * f.V.X;
  float t = dy * f.U.X - dx * f.U.Y;
  return TFloatPoint{float(s * f.InvDet), float(t * f.InvDet)};
}

bool InitFrame3D(TFrame3D& f, const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, const T3DPoint& w) {
  f.Origin = origin;
  f.U = u;
  f.V = v;
  f.W = w;
  // The same Det3 expansion gives the numerators in SolveFrame3D, so the inverse and the
  // numerators share one order of arithmetic.
  float det = Det3(u, v, w);
  if (!IsNotZero(det)) {
    f.InvDet = 0;
    return false;
  }
  f.InvDet = 1.0 / double(det);
  return true;
}

T3DPoint FramePointAt(const TFrame3D& f, const T3DPoint& abc) {
  return CombineVectors3D3(f.U, f.V, f.W, abc.X, abc.Y, abc.Z);
}

T3DPoint FramePoint3D(const TFrame3D& f, const T3DPoint& abc) { return AddPoints3D(f.Origin, FramePointAt(f, abc)); }

T3DPoint FrameCoords3D(const TFrame3D& f, const T3DPoint& p) { return SolveFrame3D(f, VectorBetween3D(f.Origin, p)); }

T3DPoint FrameCoords3DPersp(const TFrame3D& f, const T3DPoint& p, double d) {
  // The x and y offsets and the origin's z are scaled by d in double before solving, and the
  // result is divided by d; d = 1 gives the same coordinates as FrameCoords3D.
  T3DPoint diff{float(d * (p.X - f.Origin.X)), float(d * (p.Y - f.Origin.Y)), float(p.Z - d * f.Origin.Z)};
  T3DPoint c = SolveFrame3D(f, diff);
  return T3DPoint{float(c.X / d), float(c.Y / d), float(c.Z / d)};
}

bool SameFrame3D(const TFrame3D& a, const TFrame3D& b) {
  auto same = [](const T3DPoint& x, const T3DPoint& y) { return x.X == y.X && x.Y == y.Y && x.Z == y.Z; };
  return same(a.Origin, b.Origin) && same(a.U, b.U) && same(a.V, b.V) && same(a.W, b.W);
}
