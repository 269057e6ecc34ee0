// What the loaders charge for a picture, beside the budget itself
// (PictureBudget.h): the reductions worth trying, the bytes of a stored
// picture with its levels, and the log line of a picture that fits at no
// size.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"
#include "imaging/PictureBudget.h"

// A charge of bytes from the process's budget, or an empty one (no bytes)
// when they do not fit.
TPictureBudget::TCharge TakePictureBytes(int64_t bytes);

// The most reductions worth trying for a picture: each side is halved
// until the longer one is at most MinReducedPictureSide.
int32_t LastUsefulReduction(int64_t width, int64_t height);

// The bytes a picture's store holds at reduction r with its levels (a
// third more than level 0), and workBytes per pixel of level 0 beside them
// while it is decoded or converted.
int64_t StoredPictureCost(int64_t width, int64_t height, int32_t storeBytes, int32_t workBytes, int32_t r);

// Memory a decode works in only while it runs (a progressive JPEG's
// coefficients), taken from the budget for that time. When it does not
// fit now but other decodes hold theirs, the decode waits for them to end,
// one at a time if need be, instead of failing; it is refused (Held false)
// only when it does not fit and no other decode holds any.
class TWorkingMemoryCharge {
 public:
  explicit TWorkingMemoryCharge(int64_t bytes);
  ~TWorkingMemoryCharge();
  TWorkingMemoryCharge(const TWorkingMemoryCharge&) = delete;
  TWorkingMemoryCharge& operator=(const TWorkingMemoryCharge&) = delete;

  bool Held() const { return IsHeld; }

 private:
  TPictureBudget::TCharge Charge;
  bool IsHeld = false;
};

// Writes the log line of a picture refused for the budget.
void LogPictureOverBudget(const UnicodeString& name, int64_t width, int64_t height);
