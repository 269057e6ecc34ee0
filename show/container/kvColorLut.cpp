/*
 * Turns a colour table stored as differences into colours by adding each cell's identity level.
 */
#include "show/container/kvColorLut.h"

#include <algorithm>

#include "imaging/kvColorProfile.h"

void AddIdentityToLut(TSysBitmap* table) {
  if (!table || table->PixelFormat != PixelFormatR8G8B8) return;
  // Only the 32 by 1024 cube is touched, so a larger bitmap keeps its extra cells.
  int32_t width = std::min(table->Width, 32);
  int32_t height = std::min(table->Height, 1024);
  for (int32_t y = 0; y < height; ++y) {
    // Row y is 32 × blue + green, so row 70 gives blue level 2 and green level 6. The uint8_t
    // casts make each sum wrap modulo 256.
    uint8_t blue = LookupLevel(y / 32);
    uint8_t green = LookupLevel(y % 32);
    TFColor* row = table->Rows24(y);
    for (int32_t x = 0; x < width; ++x) {
      row[x].B = uint8_t(row[x].B + blue);
      row[x].G = uint8_t(row[x].G + green);
      row[x].R = uint8_t(row[x].R + LookupLevel(x));
    }
  }
}
