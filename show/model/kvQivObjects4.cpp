#include "show/model/kvQivObjects4.h"

#include <algorithm>

#include "imaging/sxLoadCallBack.h"

uint8_t CombineReadyState(uint8_t a, uint8_t b) {
  if (a == rsNotReady || b == rsNotReady) return rsNotReady;
  if (a == rsReady && b == rsReady) return rsReady;
  return rsPartlyReady;
}

TMatrix3 MulMatrix3(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.M[i][j] = a.M[i][0] * b.M[0][j] + a.M[i][1] * b.M[1][j] + a.M[i][2] * b.M[2][j];
  return r;
}

TVector3 MulVecMatrix3(const TVector3& v, const TMatrix3& m) {
  TVector3 r;
  for (int j = 0; j < 3; ++j) r.V[j] = v.V[0] * m.M[0][j] + v.V[1] * m.M[1][j] + v.V[2] * m.M[2][j];
  return r;
}

float FitScale(TSingleSize outer, TSingleSize inner) {
  if (inner.Width == 0 || inner.Height == 0) return 0;
  return std::min(outer.Width / inner.Width, outer.Height / inner.Height);
}

void SlideHostStopQuery(void* /*task*/, bool& stop) { stop = !CallLoadCallBack(); }
