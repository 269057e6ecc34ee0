// The pictures of a navigation bar, each made at the level it is drawn at:
// read from its file by its store, charged to the decoded pictures' budget
// and kept there while the bar holds the picture. Both bar kinds make
// their pictures this way, after their layout and off the drawing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/PictureBudget.h"

#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// The bytes a picture holds made at level (each side halved level times)
// as "A8R8G8B8", its smaller levels with it.
int64_t BarLevelBytes(const TImage* picture, int32_t level);

// A length of the design at level: halved level times, rounded.
int32_t BarLengthAtLevel(int32_t length, int32_t level);

// Fails, naming both, when bytes do not fit in what is left of the decoded
// pictures' budget: a bar whose pictures do not fit is not made.
void AssertBarPicturesFit(int64_t bytes);
// The charge of bytes from the decoded pictures' budget; fails as
// AssertBarPicturesFit does when they do not fit.
TPictureBudget::TCharge TakeBarPictureBytes(int64_t bytes);

// The parts of picture's level a bar cuts (each rect cut to the level's
// size), as "A8R8G8B8": what the bar holds of the picture, so a bar that
// cuts small buttons from large pictures holds the buttons. The level is
// read from the file for them, charged while it is read, and let go; a
// level its store holds (or that its store cannot read so) is cut from
// the store's. An empty part is null.
std::vector<TRef<TSysBitmap>> CutBarPictureParts(TImage* picture, int32_t level, const std::vector<TRect>& rects);
// The bytes those parts hold.
int64_t BarPartsBytes(const TImage* picture, int32_t level, const std::vector<TRect>& rects);

// Calls make(i) for every i below count, a few side by side (each may read
// a large file), none started once stop is set. The first failure is
// thrown again once all ended.
void MakeBarPicturesSideBySide(size_t count, const std::function<void(size_t)>& make, const std::atomic<bool>& stop);

// The level of picture as "A8R8G8B8", kept (and charged) by its store; null
// without a picture or when its store makes none.
TRef<TSysBitmap> BarPictureLevel(TImage* picture, int32_t level);
