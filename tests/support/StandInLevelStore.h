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
