/*
 * Splits backslash paths into last part and head, and turns parametric curves into y-of-x lookups.
 * ChordFits is the shared flatness test: a parameter range passes when its chord lies near the
 * curve's middle and quarter points. ValueAtX applies it by halving toward x and stores nothing.
 * TCurveSeparator::Separate applies it once to store linear pieces, which ValueAt then searches
 * from a cursor.
 */
#include "core/CurveLinearInterpolation.h"

#include <algorithm>
#include <cmath>

#include "core/sxExceptions.h"

UnicodeString ExtractLastPathPart(UnicodeStringView path) {
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  size_t slash = path.rfind(u'\\');
  return UnicodeString(slash == UnicodeStringView::npos ? path : path.substr(slash + 1));
}

UnicodeString ExtractPathHead(UnicodeStringView path, bool withBackslash) {
  if (path.size() < 2) return UnicodeString();
  size_t slash = path.substr(0, path.size() - 1).rfind(u'\\');
  if (slash == UnicodeStringView::npos) return UnicodeString();
  return UnicodeString(path.substr(0, withBackslash ? slash + 1 : slash));
}

namespace {

double Bezier(double a, double b, double c, double d, double t) {
  double u = 1 - t;
  return a * u * u * u + 3 * b * t * u * u + 3 * c * t * t * u + d * t * t * t;
}

// The chord of [a, b] stays within tolerance of the curve at the middle and
// the quarter points.
template <class TCurve>
bool ChordFits(const TCurve& curve, double a, double b, double tolerance, TCurvePoint& pa, TCurvePoint& pb,
               TCurvePoint& pm) {
  pa = curve.GetPoint(a);
  pb = curve.GetPoint(b);
  pm = curve.GetPoint((a + b) / 2);
  TCurvePoint q1 = curve.GetPoint(a * 0.75 + b * 0.25);
  TCurvePoint q3 = curve.GetPoint(a * 0.25 + b * 0.75);
  auto within = [&](const TCurvePoint& p, double f) {
    // The chord point is taken at the same parameter fraction f, not at the same x, and its
    // squared distance is what tolerance bounds.
    double dx = p.X - (pa.X + (pb.X - pa.X) * f);
    double dy = p.Y - (pa.Y + (pb.Y - pa.Y) * f);
    return dx * dx + dy * dy <= tolerance;
  };
  return within(pm, 0.5) && within(q1, 0.25) && within(q3, 0.75);
}

double ChordValue(const TCurvePoint& pa, const TCurvePoint& pb, double x) {
  double width = pb.X - pa.X;
  // Ends sharing one x would divide by zero, so the start value is used.
  if (width == 0) return pa.Y;
  return (pb.Y - pa.Y) * (x - pa.X) / width + pa.Y;
}

template <class TCurve>
double ValueAtX(const TCurve& curve, double a, double b, double x, double tolerance) {
  TCurvePoint pa, pb, pm;
  for (int32_t depth = 0;; ++depth) {
    // At MaxCurveDepth the last chord is used even when it does not fit, and an x outside it is
    // extrapolated along it.
    if (ChordFits(curve, a, b, tolerance, pa, pb, pm) || depth >= MaxCurveDepth) return ChordValue(pa, pb, x);
    double m = (a + b) / 2;
    // The half is chosen by comparing x with the midpoint's x, which relies on x growing with t
    // over the range.
    if (x > pm.X)
      a = m;
    else
      b = m;
  }
}

}  // namespace

TCurvePoint TBezierPoints::GetPoint(double t) const {
  return {Bezier(X[0], X[1], X[2], X[3], t), Bezier(Y[0], Y[1], Y[2], Y[3], t)};
}

bool TBezierPoints::IsFinite() const {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(X[i]) || !std::isfinite(Y[i])) return false;
  return true;
}

double CurveValueAtX(const TBezierPoints& curve, double t0, double t1, double x, double tolerance) {
  if (!curve.IsFinite() || !std::isfinite(x)) return x;
  return ValueAtX(curve, t0, t1, x, tolerance);
}

double CurveValueAtX(const TCurveSeparator& curve, double t0, double t1, double x, double tolerance) {
  if (!std::isfinite(x)) return x;
  return ValueAtX(curve, t0, t1, x, tolerance);
}

void TCurveSeparator::Dispose() {
  Pieces.clear();
  TRefObject::Dispose();
}

void TCurveSeparator::Separate(double t0, double t1, double tolerance) {
  Pieces.clear();
  Cursor = 0;
  Subdivide(t0, t1, tolerance, 0);
}

void TCurveSeparator::Subdivide(double a, double b, double tolerance, int32_t depth) {
  TCurvePoint pa, pb, pm;
  // Pieces are pushed depth first, left half before right, so they lie in order of increasing
  // parameter, at most 2^MaxSeparateDepth of them.
  if (ChordFits(*this, a, b, tolerance, pa, pb, pm) || depth >= MaxSeparateDepth) {
    TRef<TKusochek> piece = New<TKusochek>();
    piece->X0 = pa.X;
    piece->X1 = pb.X;
    double width = pb.X - pa.X;
    piece->Slope = width == 0 ? 0 : (pb.Y - pa.Y) / width;
    piece->Y0 = pa.Y;
    Pieces.push_back(std::move(piece));
    return;
  }
  double m = (a + b) / 2;
  Subdivide(a, m, tolerance, depth + 1);
  Subdivide(m, b, tolerance, depth + 1);
}

const TKusochek* TCurveSeparator::FindPiece(double x) {
  int32_t last = PieceCount() - 1;
  // The cursor is clamped into the current list, which must hold at least one piece; ValueAt
  // checks that.
  Cursor = std::max(0, std::min(Cursor, last));
  // The walk goes forward past pieces ending before x, or back to the first piece starting at or
  // before x, and stops at either end, so an x outside all pieces uses the end piece's line. For
  // pieces [0,1] and [1,2] with cursor 0, x = 1.5 moves the cursor to 1.
  if (x >= Pieces[size_t(Cursor)]->X0) {
    while (x > Pieces[size_t(Cursor)]->X1 && Cursor < last) ++Cursor;
  } else {
    while (Cursor > 0) {
      --Cursor;
      if (x >= Pieces[size_t(Cursor)]->X0) break;
    }
  }
  return Pieces[size_t(Cursor)].get();
}

double TCurveSeparator::ValueAt(double x) {
  if (Pieces.empty()) return x;
  const TKusochek* piece = FindPiece(x);
  return (x - piece->X0) * piece->Slope + piece->Y0;
}
