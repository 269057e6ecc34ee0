// A frame image over plain memory for the video tests.
#pragma once

#include <array>
#include <vector>

#include "imaging/kvYUVImage.h"

// A frame image over plain memory: Y and the interleaved U and V of 4:2:0,
// one grey plane or one BGRA plane; with pitched = false the rows report no
// pitch.
class TMemoryYUV : public TYUVImage {
 public:
  void Create(int32_t width, int32_t height, bool pitched) {
    TYUVImage::Create(width, height);
    Pitched = pitched;
  }
  TSysBitmap* LockPlane(int32_t index) override {
    int32_t w = Width, h = Height, bpp = 1;
    TPixelFormat* format = PixelFormatY8;
    if (index == yuvPlaneUV) w /= 2, h /= 2, bpp = 2, format = FindPixelFormat(u"G8R8");
    if (index == yuvPlaneGrey) bpp = 2, format = PixelFormatB5G6R5;
    if (index == yuvPlaneBGRA) bpp = 4, format = PixelFormatA8R8G8B8;
    std::vector<uint8_t>& bytes = Memory[size_t(index)];
    bytes.assign(size_t(w * h * bpp), 0);
    std::vector<uint8_t*> rows;
    for (int32_t y = 0; y < h; ++y) rows.push_back(bytes.data() + y * w * bpp);
    Bitmaps[size_t(index)] = New<TSysBitmap>(TPoint{w, h}, format, rows, Pitched ? w * bpp : 0);
    ++Locks;
    return Bitmaps[size_t(index)].get();
  }
  bool UnlockPlane(int32_t, TSysBitmap*) override {
    ++Unlocks;
    return true;
  }
  void CommitPlanes() override {}

  bool Pitched = true;
  std::array<std::vector<uint8_t>, 4> Memory;
  std::array<TRef<TSysBitmap>, 4> Bitmaps;
  int32_t Locks = 0;
  int32_t Unlocks = 0;
};

// The first luma byte (or, for BGRA images, the first blue byte) of the
// last committed content.
inline int32_t FirstSample(const TMemoryYUV* image) {
  const auto& bytes = image->Memory[size_t(image->IsBGRA ? yuvPlaneBGRA : yuvPlaneY)];
  return bytes.empty() ? -1 : bytes[0];
}
