// Windows bitmaps read by the program itself: whole BMP files (the ".bmp"
// and ".dib" loader and the payload of the own picture container) and the
// colour-plus-mask images stored in icon files. Both readers give a
// TDirectBitmap, or null with the stream back where they found it.
#pragma once

#include "core/kvStream.h"
#include "core/winGdiAPI.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvBitmap.h"

// The first 40 bytes of the info header, little-endian.
struct TBmpInfoHeader {
  uint32_t Size = 0;
  int32_t Width = 0;
  int32_t Height = 0;  // negative: rows stored top-down
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t Compression = 0;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};

// Parses 40 bytes; true when the header is usable: width > 0, height not
// 0 (nor the one height whose magnitude has no 32-bit value), one plane,
// compression below 6, a bit count other than 0 (0 passes only with
// compression 4 or 5, which the readers then reject).
bool ParseBmpInfoHeader(const uint8_t* bytes, TBmpInfoHeader& header);

// A whole BMP file: 1, 4 and 8 bits (RLE8 and RLE4 too) as "R8G8B8", 16 bits
// as "B5G5R5X1" or "B5G6R5", 24 as "R8G8B8", 32 as "A8R8G8B8". With
// repairAlpha a 32-bit picture whose alpha bytes are all 0 is made opaque.
// Files whose pixel data cannot lie in the stream are declined. With a
// reduction r the picture is every 2^r-th pixel of every 2^r-th row (each
// side halved r times, rounded up), read as the rows come: no whole-size
// copy is made.
TRef<TDirectBitmap> ReadBmpFile(TStream* stream, bool repairAlpha, int32_t reduction = 0);

// A whole BMP file reduced r times (r >= 1) as ReadBmpFile reads it, each
// pixel the mean of the 2^r x 2^r it covers (colours weighted by alpha),
// summed as the rows come: no whole-size copy is made. "A8R8G8B8" for
// 32-bit files (opaque when every alpha byte is 0), else "R8G8B8". Null
// where ReadBmpFile would give none; the stream is left anywhere. The
// stream is read once, forward only, so it may be one that cannot seek
// back (an inflating one).
TRef<TSysBitmap> ReadBmpLevel(TStream* stream, int32_t reduction);

// What a file's headers say, read without its pixels.
struct TBmpFileInfo {
  int32_t Width = 0;
  int32_t Height = 0;  // rows, whichever way they are stored
  TPixelFormat* Format = nullptr;  // as ReadBmpFile gives it
  bool Rle = false;
};
// The headers at the stream's position, which is kept; false when
// ReadBmpFile would decline them.
bool ReadBmpFileInfo(TStream* stream, TBmpFileInfo& info);

// One icon image (info header, palette or masks, colour rows, mask rows;
// no file header) as "A8R8G8B8": the mask gives the alpha of pictures below
// 32 bits and of 32-bit ones whose alpha is all 0.
TRef<TDirectBitmap> LoadBmpFromStream(TStream* stream);

// True when every pixel of a 32-bit bitmap has alpha 0.
bool AllAlphaZero(TDirectBitmap* bitmap);
