// A picture's smaller level made from its rows as a decoder gives them:
// each pixel of level r is the mean of the 2^r x 2^r pixels it covers
// (fewer at the right and bottom edges), colours weighted by their alpha,
// as halving level by level would make it. Only one row of sums is held,
// never the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/SysBitmap.h"

class TLevelAverager {
 public:
  // A picture of width x height; the level is "A8R8G8B8" (straight alpha)
  // with alpha, else "R8G8B8".
  TLevelAverager(int32_t width, int32_t height, int32_t level, bool alpha);

  // Row y of the picture, width pixels. The rows a level row covers come
  // together (top-down or bottom-up); rows never given leave their level
  // rows black and transparent.
  void AddRow(int32_t y, const TFColorA* row);
  // The level, its last rows written.
  TRef<TSysBitmap> Finish();

  int32_t Width() const { return SourceWidth; }

 private:
  void Flush();

  int32_t SourceWidth, SourceHeight, Level;
  bool Alpha;
  TRef<TSysBitmap> Target;
  // Per level pixel: blue, green and red (times alpha with alpha) and alpha.
  std::vector<uint64_t> Sums;
  int32_t Current = -1;  // the level row being summed
};
