// A picture's store whose levels a stand-in decoder makes, each at its own
// size as a JPEG's are decoded, and slowly: off the thread that made the
// store each level first waits, told the level's size (the first frame's
// level is made on that thread before the zoom starts). The zoom tests and
// benchmarks time it.
#pragma once

#include <functional>
#include <thread>
#include <utility>

#include "imaging/SysImage.h"

// The milliseconds the player's decoder (libjpeg-turbo through the
// imaging layer) takes on a core of its own for a level of size level of a
// JPEG of size whole: every scale reads all of the file's coefficients,
// and then makes the level's pixels. Fitted to the processor time of
// ostrel_bench's BM_JpegLevelOfSize (made photo-like JPEGs of quality 90:
// 15000 x 15000 at levels 1-4 took 1.1-1.4 s, 8160 x 544 at levels 0-3
// 30-90 ms, 1024 x 1024 at levels 0-2 9-14 ms), run on two pinned cores
// with the other cores busy.
constexpr double JpegLevelMs(TPoint whole, TPoint level) {
  constexpr double MsPerWholeMegapixel = 5, MsPerLevelMegapixel = 8;
  return (MsPerWholeMegapixel * double(whole.X) * double(whole.Y) +
          MsPerLevelMegapixel * double(level.X) * double(level.Y)) /
         1e6;
}

class TStandInLevelStore : public TSysBitmapStore {
 public:
  void Create(TPoint size, std::function<void(TPoint)> wait) {
    TSysBitmapStore::Create(u"stand-in.jpg", size, PixelFormatA8R8G8B8, DefaultLoadParams);
    Wait = std::move(wait);
  }
  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    TPoint size = Info.Size;
    for (int32_t i = 0; i < level; ++i) size = TPoint{(size.X + 1) / 2, (size.Y + 1) / 2};
    if (std::this_thread::get_id() != Maker) Wait(size);
    result.Bitmap = NewSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
    result.Owned = true;
    result.Level = level;
  }

 private:
  std::function<void(TPoint)> Wait;
  const std::thread::id Maker = std::this_thread::get_id();
};
