// GDI over memory: device contexts are tables naming a selected bitmap,
// bitmaps and DIB sections are pixel memory laid out as the system lays it
// out (rows padded to 4 bytes, bottom-up unless the height is negative).
// The screen is a 32-bit device that nothing can be drawn on yet.
#pragma once

#include <cstddef>

#include "core/winGdiAPI.h"

// Installs the memory GDI as GdiAPIClass.
void InitHostGdi();
void DoneHostGdi();

// The pixels of the bitmap selected in a memory device context, for the
// platform's own drawing (text). Rows stay valid while the bitmap lives.
struct THostPixels {
  uint8_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;
  int32_t BitCount = 0;
  bool BottomUp = true;
  uint8_t* Row(int32_t y) const { return Bits + size_t(BottomUp ? Height - 1 - y : y) * size_t(Stride); }
};
bool HostGdiSelectedPixels(HDC dc, THostPixels& pixels);
