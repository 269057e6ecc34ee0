// Path text helpers of the show objects, and the flattening of curves into
// linear pieces that the easing graphs of formulas are evaluated on.
#pragma once

#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

// The last component of a path: the text after the last backslash, one
// trailing backslash ignored (C:\a\b\ gives b); the whole text without a
// backslash; empty for an empty path.
UnicodeString ExtractLastPathPart(UnicodeStringView path);
// The text before the last backslash that is not the final character (with
// that backslash when withBackslash); empty for an empty path or one without
// such a backslash.
UnicodeString ExtractPathHead(UnicodeStringView path, bool withBackslash);

struct TCurvePoint {
  double X = 0;
  double Y = 0;
};

// A cubic Bézier curve held in single precision, evaluated in double.
struct TBezierPoints {
  float X[4] = {};
  float Y[4] = {};
  TCurvePoint GetPoint(double t) const;
  // All eight coordinates are finite.
  bool IsFinite() const;
};

// One linear piece of a flattened curve: y = (x − X0) × Slope + Y0 on
// [X0, X1].
class TKusochek : public TRefObject {
 public:
  double X0 = 0;
  double X1 = 0;
  double Slope = 0;
  double Y0 = 0;
};

// A parametric curve flattened into linear pieces over x, looked up from the
// piece used last (evaluations at increasing x walk a few pieces at most).
class TCurveSeparator : public TRefObject {
 public:
  virtual TCurvePoint GetPoint(double t) const = 0;
  // Replaces the pieces by a flattening of [t0, t1] whose chords stay within
  // tolerance (squared distance) of the curve.
  void Separate(double t0, double t1, double tolerance);
  // The value of the piece holding x; before the first and after the last
  // piece the end pieces are extended; x itself without pieces.
  double ValueAt(double x);
  int32_t PieceCount() const { return static_cast<int32_t>(Pieces.size()); }
  const TKusochek* Piece(int32_t index) const { return Pieces[size_t(index)].get(); }

 protected:
  void Dispose() override;

 private:
  void Subdivide(double a, double b, double tolerance, int32_t depth);
  const TKusochek* FindPiece(double x);

  std::vector<TRef<TKusochek>> Pieces;
  int32_t Cursor = 0;
};

class TCubicBezier : public TCurveSeparator {
 public:
  void Create() { TCurveSeparator::Create(); }
  void Create(const TBezierPoints& points) {
    TCurveSeparator::Create();
    Points = points;
  }
  TCurvePoint GetPoint(double t) const override { return Points.GetPoint(t); }

  TBezierPoints Points;
};

// Halving a parameter range more often than this gives chords shorter than
// the precision of the control points: a lookup stops there. A flattening
// keeps at most 2^MaxSeparateDepth pieces, far more than any easing curve
// needs, so that a curve with huge control points stays affordable.
constexpr int32_t MaxCurveDepth = 48;
constexpr int32_t MaxSeparateDepth = 14;

// The y of the curve at abscissa x, found by halving [t0, t1] until the
// chord is within tolerance; no pieces are kept. Curves with non-finite
// points, and a non-finite x, give x; a chord of zero width gives its start.
double CurveValueAtX(const TBezierPoints& curve, double t0, double t1, double x, double tolerance);
double CurveValueAtX(const TCurveSeparator& curve, double t0, double t1, double x, double tolerance);
