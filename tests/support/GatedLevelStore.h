// A picture's store whose decoder a test holds: every level is decoded at
// its size, and the decode of GatedLevel first says it started and waits
// until the test opens the gate (long enough for any test, never for
// ever), as a large or hostile file holds its decoder for seconds.
#pragma once

#include <atomic>

#include "core/sxThreads2.h"
#include "imaging/SysImage.h"

class TGatedLevelStore : public TSysBitmapStore {
 public:
  void Create(TPoint size = TPoint{64, 32}, TPixelFormat* format = PixelFormatR8G8B8,
              const UnicodeString& name = u"gated") {
    TSysBitmapStore::Create(name, size, format, DefaultLoadParams);
  }
  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    ++Decodes;
    if (level == GatedLevel) {
      Started->Signal();
      Gate->WaitFor(30000);
    }
    const TPoint size{int32_t(ReducedSide(Info.Size.X, level)), int32_t(ReducedSide(Info.Size.Y, level))};
    result.Bitmap = NewSysBitmap(size.X, size.Y, Info.PixelFormat);
    FillSysBitmapRect(static_cast<TSysBitmap*>(result.Bitmap.get()), TRect{0, 0, size.X, size.Y},
                      MakeARGB(uint8_t(40 * level), 120, 200, 255));
    result.Owned = true;
    result.Level = level;
  }
  std::atomic<int32_t> GatedLevel{-1};
  std::atomic<int32_t> Decodes{0};
  TRef<TEvent> Started = New<TEvent>();
  TRef<TEvent> Gate = New<TEvent>();
};
