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

// Writes the log line of a picture refused for the budget.
void LogPictureOverBudget(const UnicodeString& name, int64_t width, int64_t height);
