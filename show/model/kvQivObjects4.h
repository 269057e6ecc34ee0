// Small operations shared around the show objects and the slide producer:
// readiness combination, 3 × 3 matrix products with row vectors, the fit
// factor, and the stop query every generator of the slide host receives.
#pragma once

#include <cstdint>

// Readiness of an object or slide for drawing.
enum : uint8_t { rsNotReady = 0, rsPartlyReady = 1, rsReady = 2 };

// Row-major 3 × 3 singles; a vector is a row and is multiplied from the left.
struct TMatrix3 {
  float M[3][3] = {};
  static TMatrix3 Identity() {
    TMatrix3 m;
    for (int i = 0; i < 3; ++i) m.M[i][i] = 1;
    return m;
  }
  friend bool operator==(const TMatrix3&, const TMatrix3&) = default;
};

struct TVector3 {
  float V[3] = {};
  friend bool operator==(const TVector3&, const TVector3&) = default;
};

struct TSingleSize {
  float Width = 0;
  float Height = 0;
};

// 0 when either is 0, 2 when both are 2, otherwise 1.
uint8_t CombineReadyState(uint8_t a, uint8_t b);

// a × b.
TMatrix3 MulMatrix3(const TMatrix3& a, const TMatrix3& b);
// v × m.
TVector3 MulVecMatrix3(const TVector3& v, const TMatrix3& m);

// The factor that fits inner into outer keeping its aspect: the smaller of
// the two side ratios; 0 when inner has a zero side (nothing to fit).
float FitScale(TSingleSize outer, TSingleSize inner);

// Asks the process-wide load callback whether work may go on; stop is set
// when it answers no. Matches the generators' progress signature.
void SlideHostStopQuery(void* task, bool& stop);
