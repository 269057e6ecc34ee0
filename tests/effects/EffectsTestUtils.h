// Small bitmaps for the generator tests.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/kvImage.h"

// An A8 bitmap of w × h with every byte set to value, filled one row at a time.
inline TRef<TSysBitmap> UniformGrey(int32_t w, int32_t h, uint8_t value) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, PixelFormatA8);
  for (int32_t y = 0; y < h; ++y) std::fill_n(bitmap->Row(y), w, value);
  return bitmap;
}

// Mip level 0 of the image's store, cast to TSysBitmap.
inline TSysBitmap* Level0(TImage* image) {
  return static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, nullptr, &TSysBitmap::Class));
}
