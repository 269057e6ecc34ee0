// The pictures of a navigation bar, each made at the level it is drawn at:
// read from its file by its store, charged to the decoded pictures' budget
// and kept there while the bar holds the picture. Both bar kinds make
// their pictures this way, after their layout and off the drawing thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// The bytes a picture holds made at level (each side halved level times)
// as "A8R8G8B8", its smaller levels with it.
int64_t BarLevelBytes(const TImage* picture, int32_t level);

// The level of a picture part of width x height drawn at drawnWidth x
// drawnHeight: the smallest that is still as large on both sides (0 for a
// part drawn as large as it is or larger).
int32_t BarLevelForDrawnSize(int64_t width, int64_t height, int64_t drawnWidth, int64_t drawnHeight);

// A length of the design at level: halved level times, rounded.
int32_t BarLengthAtLevel(int32_t length, int32_t level);

// Fails, naming both, when bytes do not fit in what is left of the decoded
// pictures' budget: a bar whose pictures do not fit is not made.
void AssertBarPicturesFit(int64_t bytes);

// Calls make(i) for every i below count, a few side by side (each may read
// a large file), none started once stop is set. The first failure is
// thrown again once all ended.
void MakeBarPicturesSideBySide(size_t count, const std::function<void(size_t)>& make, const std::atomic<bool>& stop);

// The level of picture as "A8R8G8B8", kept (and charged) by its store; null
// without a picture or when its store makes none.
TRef<TSysBitmap> BarPictureLevel(TImage* picture, int32_t level);
