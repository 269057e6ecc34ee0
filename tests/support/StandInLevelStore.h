// A picture's store whose levels a stand-in decoder makes, each at its own
// size as a JPEG's are decoded, and slowly: off the thread that made the
// store each level first waits, told the level's size (the first frame's
// level is made on that thread before the zoom starts). The zoom tests and
// benchmarks time it.
#pragma once

#include <atomic>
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

// The milliseconds the player's decoder takes for a part of a level of a
// baseline JPEG of size whole (DecodeLevelPart): every row of the file down
// to the part's bottom is entropy-decoded across the file's width, only the
// part's own pixels are made. Fitted to ostrel_bench's
// BM_LevelPartFromFile (1920 x 1080 parts of a 15000 x 15000 JPEG at 1/2:
// 0.13 s at its top, 0.42 s in its middle, 0.64 s at its bottom; at 1/4 in
// its middle 0.47 s) on two pinned cores of a busy machine.
inline double JpegPartMs(TPoint whole, TPoint level, const TRect& part) {
  constexpr double MsPerReadMegapixel = 2.8, MsPerPartMegapixel = 16;
  const double rowsRead = level.Y > 0 ? double(part.Bottom) / double(level.Y) : 1;
  return (MsPerReadMegapixel * double(whole.X) * double(whole.Y) * rowsRead +
          MsPerPartMegapixel * double(part.Width()) * double(part.Height())) /
         1e6;
}

class TStandInLevelStore : public TLevelDecodingStore {
 public:
  // With waitPart the store reads parts of its levels (DecodeLevelPart),
  // each first waiting, told the level's size and the part; without it
  // it reads none, as a format that cannot.
  // Its levels past largestReduction are read as cheaply as that one, as a
  // JPEG's past its eighth are halved from the eighth.
  void Create(TPoint size, std::function<void(TPoint)> wait,
              std::function<void(TPoint, const TRect&)> waitPart = nullptr, int32_t largestReduction = 30) {
    TLevelDecodingStore::Create(u"stand-in.jpg", size, 0, PixelFormatA8R8G8B8, DefaultLoadParams);
    Wait = std::move(wait);
    WaitPart = std::move(waitPart);
    LargestReduction = largestReduction;
  }
  // From now on the store reads an approximate picture of level `early` for
  // a level down to it (DecodeEarlyLevel), first waiting, told its size,
  // until a level or part at least as fine is read: as a progressive
  // JPEG's first scans give its quarter while its own levels wait for
  // every scan, once.
  void ReadEarly(int32_t early, std::function<void(TPoint)> wait) {
    EarlyReduction = early;
    WaitEarly = std::move(wait);
  }
  // The early picture was read.
  std::atomic<bool> EarlyRead{false};

  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    const TPoint size = SizeAt(level);
    if (level <= EarlyReduction) FineRead.store(true);
    if (std::this_thread::get_id() != Maker) Wait(size);
    result.Bitmap = NewSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
    result.Owned = true;
    result.Level = level;
  }

 protected:
  int64_t FileLevelCost(int32_t r) override {
    const TPoint size = SizeAt(r);
    return int64_t(size.X) * size.Y * 4;
  }
  TRef<TBitmap> DecodeFileLevel(int32_t r, bool&) override {
    const TPoint size = SizeAt(r);
    return NewSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
  }
  TRef<TBitmap> DecodeFilePart(int32_t r, const TRect& part) override {
    if (!WaitPart) return nullptr;
    if (r <= EarlyReduction) FineRead.store(true);
    WaitPart(SizeAt(r), part);
    return NewSysBitmap(part.Width(), part.Height(), PixelFormatA8R8G8B8);
  }
  int64_t FilePartCost(int32_t, const TRect& part) override {
    return WaitPart ? int64_t(part.Width()) * part.Height() * 4 : 0;
  }
  TRef<TBitmap> DecodeFileEarly(int32_t r, int32_t& early) override {
    if (r > EarlyReduction || FineRead.load()) return nullptr;
    const TPoint size = SizeAt(EarlyReduction);
    WaitEarly(size);
    early = EarlyReduction;
    EarlyRead.store(true);
    return NewSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
  }
  int64_t FileEarlyCost(int32_t r) override {
    const TPoint size = SizeAt(std::max(EarlyReduction, 0));
    return r <= EarlyReduction && !FineRead.load() ? int64_t(size.X) * size.Y * 4 : 0;
  }
  int32_t LargestFileReduction() override { return LargestReduction; }
  bool ReadsLevelWhateverIsHeld(int32_t) override { return true; }
  bool HoldsFile() override { return true; }

 private:
  TPoint SizeAt(int32_t level) const {
    return TPoint{int32_t(ReducedSide(Info.Size.X, level)), int32_t(ReducedSide(Info.Size.Y, level))};
  }

  std::function<void(TPoint)> Wait;
  std::function<void(TPoint, const TRect&)> WaitPart;
  int32_t LargestReduction = 30;
  int32_t EarlyReduction = -1;
  std::function<void(TPoint)> WaitEarly;
  std::atomic<bool> FineRead{false};
  const std::thread::id Maker = std::this_thread::get_id();
};
