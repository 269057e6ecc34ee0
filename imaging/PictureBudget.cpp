/*
 * Keeps a running total of charged bytes against a limit under one mutex. It hands out move-only
 * charges that give their bytes back through Give when they are released, assigned over or
 * destroyed.
 */
#include "imaging/PictureBudget.h"

#include <algorithm>


TPictureBudget::TCharge& TPictureBudget::TCharge::operator=(TCharge&& other) noexcept {
  if (this != &other) {
    // The bytes this charge held go back before it takes the other's, and the other is emptied so
    // that they are given back only once.
    Release();
    Budget = other.Budget;
    Bytes = other.Bytes;
    other.Budget = nullptr;
  }
  return *this;
}

void TPictureBudget::TCharge::Absorb(TCharge&& other) {
  if (!other.Budget) return;
  if (!Budget) {
    *this = std::move(other);
    return;
  }
  Bytes += other.Bytes;
  other.Budget = nullptr;
}

TPictureBudget::TCharge TPictureBudget::TCharge::Split(int64_t bytes) {
  // Split only moves bytes between charges; the budget's total is untouched.
  if (!Budget || bytes < 0 || bytes > Bytes) return TCharge();
  Bytes -= bytes;
  return TCharge(Budget, bytes);
}

void TPictureBudget::TCharge::Release() {
  if (Budget) Budget->Give(Bytes);
  Budget = nullptr;
}

TPictureBudget::TCharge TPictureBudget::Take(const TCostOfReduction& cost, int32_t first, int32_t last,
                                             int32_t& reduction) {
  // No charge ever passes the limit: a picture that fits at no reduction
  // is refused (reduction -1, an empty charge).
  std::lock_guard guard(Lock);
  for (reduction = std::max(first, 0); reduction <= last; ++reduction) {
    const int64_t bytes = cost(reduction);
    // A negative cost counts as not fitting. With a limit of 1024 MiB and 900 MiB used, costs of
    // 200 and then 50 MiB choose reduction 1 and leave 950 MiB used.
    if (bytes < 0 || bytes > Limit - Used) continue;
    Used += bytes;
    Highest = std::max(Highest, Used);
    return TCharge(this, bytes);
  }
  reduction = -1;
  return TCharge();
}

int32_t TPictureBudget::FirstFitting(const TCostOfReduction& cost, int32_t first, int32_t last) {
  std::lock_guard guard(Lock);
  for (int32_t reduction = std::max(first, 0); reduction <= last; ++reduction) {
    const int64_t bytes = cost(reduction);
    if (bytes >= 0 && bytes <= Limit - Used) return reduction;
  }
  return -1;
}

void TPictureBudget::Give(int64_t bytes) {
  std::lock_guard guard(Lock);
  Used -= bytes;
}

int64_t TPictureBudget::InUse() {
  std::lock_guard guard(Lock);
  return Used;
}

int64_t TPictureBudget::Peak() {
  std::lock_guard guard(Lock);
  return Highest;
}

void TPictureBudget::ResetPeak() {
  std::lock_guard guard(Lock);
  Highest = Used;
}

int64_t TPictureBudget::GetLimit() {
  std::lock_guard guard(Lock);
  return Limit;
}

void TPictureBudget::SetLimit(int64_t limit) {
  std::lock_guard guard(Lock);
  Limit = limit;
}

TPictureBudget& DecodedPictures() {
  // Never destroyed: pictures in caches give their charges back at exit.
  static TPictureBudget* budget = new TPictureBudget(DecodedPicturesBudget);
  return *budget;
}
