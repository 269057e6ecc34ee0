// A frame image over plain memory for the video benchmarks: Y, and U and
// V interleaved, each pitched.
#pragma once

#include <array>
#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/kvYUVImage.h"

class TPlanesYUV : public TYUVImage {
 public:
  // Plane 0 is Y at full size, one byte a pixel (Y8); plane 1 holds U and V interleaved at half
  // width and half height, two bytes a pixel (G8R8). For 1280 × 720 that gives 921600 and 640 ×
  // 360 × 2 = 460800 bytes; odd sizes round down.
  void Create(int32_t width, int32_t height) {
    TYUVImage::Create(width, height);
    for (int32_t i = 0; i < 2; ++i) {
      int32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2, bytes = i == 0 ? 1 : 2;
      // The bitmap's rows point into this vector, so Memory must outlive Planes and must not be
      // resized afterwards.
      Memory[size_t(i)].assign(size_t(w * h * bytes), 0);
      std::vector<uint8_t*> rows;
      for (int32_t y = 0; y < h; ++y) rows.push_back(Memory[size_t(i)].data() + y * w * bytes);
      Planes[size_t(i)] =
          New<TSysBitmap>(TPoint{w, h}, i == 0 ? PixelFormatY8 : FindPixelFormat(u"G8R8"), rows, w * bytes);
    }
  }
  // Index 2 and above gives null.
  TSysBitmap* LockPlane(int32_t index) override { return index < 2 ? Planes[size_t(index)].get() : nullptr; }
  bool UnlockPlane(int32_t, TSysBitmap*) override { return true; }
  void CommitPlanes() override {}
  std::array<std::vector<uint8_t>, 2> Memory;
  std::array<TRef<TSysBitmap>, 2> Planes;
};
