// SVG path data, the Bézier curve functions and their flattening into short
// chords, and the one-pixel bevel frame.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/sxTypes.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvGeometry.h"
#include "text/kvRasterizerTypes.h"

// Coordinates of the curves at t, in double precision.
double QuadraticBezierPoint(double a, double b, double c, double t);
double CubicBezierPoint(double a, double b, double c, double d, double t);
// The same for single arguments.
float CubicBezierPoint(float a, float b, float c, float d, float t);

// Curves are flattened by halving their parameter range until a chord is
// shorter than 2 pixels in x and in y; Emit(TFloatPoint) receives the end of
// every chord. A piece still long after 31 halvings emits nothing (it cannot
// happen for coordinates within the rasteriser's limits).
//
// A piece whose control polygon lies wholly beyond one side of Area is not
// followed: its chord stands for it. Beyond the bottom, top or right of a
// bitmap a piece changes no pixel, and beyond the left only its net
// crossings of each scanline count, which the chord shares; so a huge curve
// costs only what lies in view. KeepFirst and KeepLast keep the first and
// the last chord as without Area (a stroke's ends are built from them).
constexpr int32_t CurveDepth = 32;
constexpr TFloatRect UnboundedArea{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};

namespace svg_detail {

inline bool ShortChord(TFloatPoint a, TFloatPoint b) {
  return std::fabs(b.X - a.X) < 2 && std::fabs(b.Y - a.Y) < 2;
}

inline float Middle(float t0, float t1) { return float((double(t0) + double(t1)) * 0.5); }

// The control polygon xs, ys (n points) lies beyond one side of area.
inline bool Beyond(const TFloatRect& area, const double* xs, const double* ys, int n) {
  bool left = true, right = true, above = true, below = true;
  for (int i = 0; i < n; ++i) {
    left = left && xs[i] < area.Left;
    right = right && xs[i] >= area.Right;
    above = above && ys[i] < area.Top;
    below = below && ys[i] >= area.Bottom;
  }
  return left || right || above || below;
}

// The control polygon of the quadratic p restricted to [t0, t1], with ends a and b.
inline bool QuadraticBeyond(const TFloatRect& area, const TFloatPoint* p, TFloatPoint a, TFloatPoint b, double t0,
                            double t1) {
  double h = (t1 - t0) / 2;
  auto control = [&](float p0, float p1, float p2, float start) {
    return start + h * 2 * ((1 - t0) * (double(p1) - p0) + t0 * (double(p2) - p1));
  };
  double xs[3] = {a.X, control(p[0].X, p[1].X, p[2].X, a.X), b.X};
  double ys[3] = {a.Y, control(p[0].Y, p[1].Y, p[2].Y, a.Y), b.Y};
  return Beyond(area, xs, ys, 3);
}

inline double CubicDerivative(float p0, float p1, float p2, float p3, double t) {
  double u = 1 - t;
  return 3 * (u * u * (double(p1) - p0) + 2 * t * u * (double(p2) - p1) + t * t * (double(p3) - p2));
}

// The control polygon of the cubic p restricted to [t0, t1], with ends a and b.
inline bool CubicBeyond(const TFloatRect& area, const TFloatPoint* p, TFloatPoint a, TFloatPoint b, double t0,
                        double t1) {
  double h = (t1 - t0) / 3;
  double xs[4] = {a.X, a.X + h * CubicDerivative(p[0].X, p[1].X, p[2].X, p[3].X, t0),
                  b.X - h * CubicDerivative(p[0].X, p[1].X, p[2].X, p[3].X, t1), b.X};
  double ys[4] = {a.Y, a.Y + h * CubicDerivative(p[0].Y, p[1].Y, p[2].Y, p[3].Y, t0),
                  b.Y - h * CubicDerivative(p[0].Y, p[1].Y, p[2].Y, p[3].Y, t1), b.Y};
  return Beyond(area, xs, ys, 4);
}

}  // namespace svg_detail

// p: the curve's three points; a and b: its points at t0 and t1.
template <class TEmit>
void SubdivideQuadratic(const TFloatPoint* p, TFloatPoint a, TFloatPoint b, float t0, float t1, int32_t depth,
                        TEmit& emit, const TFloatRect& area = UnboundedArea, bool keepFirst = false,
                        bool keepLast = false) {
  if (depth - 1 <= 0) return;
  if (t1 - t0 > 0 && !svg_detail::ShortChord(a, b) &&
      (keepFirst || keepLast || !svg_detail::QuadraticBeyond(area, p, a, b, t0, t1))) {
    float tm = svg_detail::Middle(t0, t1);
    TFloatPoint m{float(QuadraticBezierPoint(p[0].X, p[1].X, p[2].X, tm)),
                  float(QuadraticBezierPoint(p[0].Y, p[1].Y, p[2].Y, tm))};
    SubdivideQuadratic(p, a, m, t0, tm, depth - 1, emit, area, keepFirst, false);
    SubdivideQuadratic(p, m, b, tm, t1, depth - 1, emit, area, false, keepLast);
  } else {
    emit(b);
  }
}

// p: the curve's four points; a and b: its points at t0 and t1.
template <class TEmit>
void SubdivideCubic(const TFloatPoint* p, TFloatPoint a, TFloatPoint b, float t0, float t1, int32_t depth,
                    TEmit& emit, const TFloatRect& area = UnboundedArea, bool keepFirst = false,
                    bool keepLast = false) {
  if (depth - 1 <= 0) return;
  if (t1 - t0 > 0 && !svg_detail::ShortChord(a, b) &&
      (keepFirst || keepLast || !svg_detail::CubicBeyond(area, p, a, b, t0, t1))) {
    float tm = svg_detail::Middle(t0, t1);
    TFloatPoint m{float(CubicBezierPoint(double(p[0].X), double(p[1].X), double(p[2].X), double(p[3].X), double(tm))),
                  float(CubicBezierPoint(double(p[0].Y), double(p[1].Y), double(p[2].Y), double(p[3].Y), double(tm)))};
    SubdivideCubic(p, a, m, t0, tm, depth - 1, emit, area, keepFirst, false);
    SubdivideCubic(p, m, b, tm, t1, depth - 1, emit, area, false, keepLast);
  } else {
    emit(b);
  }
}

// A whole curve whose ends lie close together may still reach far away (a
// loop, a teardrop): unless its control points are close as well it is
// halved once before the chord test, so that it does not shrink to a chord.
template <class TEmit>
void FlattenQuadratic(TFloatPoint p0, TFloatPoint p1, TFloatPoint p2, TEmit& emit,
                      const TFloatRect& area = UnboundedArea, bool keepFirst = false, bool keepLast = false) {
  const TFloatPoint p[3] = {p0, p1, p2};
  if (svg_detail::ShortChord(p0, p2) && !svg_detail::ShortChord(p0, p1) &&
      (keepFirst || keepLast || !svg_detail::QuadraticBeyond(area, p, p0, p2, 0, 1))) {
    TFloatPoint m{float(QuadraticBezierPoint(p0.X, p1.X, p2.X, 0.5)), float(QuadraticBezierPoint(p0.Y, p1.Y, p2.Y, 0.5))};
    SubdivideQuadratic(p, p0, m, 0.0f, 0.5f, CurveDepth - 1, emit, area, keepFirst, false);
    SubdivideQuadratic(p, m, p2, 0.5f, 1.0f, CurveDepth - 1, emit, area, false, keepLast);
  } else {
    SubdivideQuadratic(p, p0, p2, 0.0f, 1.0f, CurveDepth, emit, area, keepFirst, keepLast);
  }
}

template <class TEmit>
void FlattenCubic(TFloatPoint p0, TFloatPoint p1, TFloatPoint p2, TFloatPoint p3, TEmit& emit,
                  const TFloatRect& area = UnboundedArea, bool keepFirst = false, bool keepLast = false) {
  const TFloatPoint p[4] = {p0, p1, p2, p3};
  if (svg_detail::ShortChord(p0, p3) && !(svg_detail::ShortChord(p0, p1) && svg_detail::ShortChord(p0, p2)) &&
      (keepFirst || keepLast || !svg_detail::CubicBeyond(area, p, p0, p3, 0, 1))) {
    TFloatPoint m{float(CubicBezierPoint(double(p0.X), double(p1.X), double(p2.X), double(p3.X), 0.5)),
                  float(CubicBezierPoint(double(p0.Y), double(p1.Y), double(p2.Y), double(p3.Y), 0.5))};
    SubdivideCubic(p, p0, m, 0.0f, 0.5f, CurveDepth - 1, emit, area, keepFirst, false);
    SubdivideCubic(p, m, p3, 0.5f, 1.0f, CurveDepth - 1, emit, area, false, keepLast);
  } else {
    SubdivideCubic(p, p0, p3, 0.0f, 1.0f, CurveDepth, emit, area, keepFirst, keepLast);
  }
}

// Appends the figure that the path data s describes (M L H V Q T C S Z, upper
// case absolute, lower case relative) to path. Returns 0 when s was read to
// its end, else the 1-based position where reading stopped: just after a
// command letter that may not stand there, at the offending character
// otherwise. Items appended before the stop stay. With chained > 0 every
// relative point is relative to the point read before it, and the icons'
// own rules hold: Z keeps the current point, a repeated S or T reads its
// points like C or Q, and numbers need a separator. With chained <= 0 the
// data is read as standard path data: a move after Z is relative to the
// figure's start, repeated S and T pairs reflect, and a sign or a second
// point starts the next number ("10-4.48", "0.5.5").
int32_t ParseSvgPath(UnicodeStringView s, TPath& path, int32_t chained);

// Four one-pixel bars: left and top in light, right and bottom in dark, each
// clipped to clip. Right and bottom edges are exclusive.
void DrawBevelFrame(TDirectBitmap* bitmap, const TRect& r, TARGB light, TARGB dark, const TRect& clip);
