#include "imaging/TileBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const TileBitmapUnit = "TileBitmap";

// Position e in a cell of tile + 2 pixels: 0 and tile + 1 are the border.
bool IsBorder(int32_t v, int32_t tile) {
  int32_t e = v % (tile + 2);
  return e == 0 || e == tile + 1;
}

// The source column (or row) a view column shows: the view one minus the
// border pixels before it.
int32_t SourceIndex(int32_t v, int32_t tile) {
  int32_t cell = tile + 2;
  int32_t e = v % cell, k = v / cell;
  int32_t borders = e == 0 ? 2 * k : e <= tile ? 2 * k + 1 : 2 * k + 2;
  return v - borders;
}

}  // namespace

const TBitmapClassInfo TTileBitmap::Class{"TTileBitmap", &TBitmap::Class};

void TTileBitmap::Create(TSysBitmap* source, int32_t tilesX, int32_t tilesY, bool ownsSource) {
  TBitmap::Create();
  Assert(source != nullptr, u"", TileBitmapUnit, 61);
  // A tile narrower than a pixel would map border columns before the source.
  Assert(tilesX >= 1 && tilesY >= 1 && source->Width >= tilesX && source->Height >= tilesY, u"", TileBitmapUnit, 62);
  Source = source;
  OwnsSource = ownsSource;
  if (ownsSource) SourceReference = TRef<TSysBitmap>::Share(source);
  TileSize = TPoint{source->Width / tilesX, source->Height / tilesY};
  Width = source->Width + 2 * tilesX;
  Height = source->Height + 2 * tilesY;
  PixelFormat = source->PixelFormat;
  BorderColumns.resize(size_t(Width));
  for (int32_t x = 0; x < Width; ++x) BorderColumns[size_t(x)] = IsBorder(x, TileSize.X);
}

void TTileBitmap::Dispose() {
  SourceReference.reset();
  Source = nullptr;
  TBitmap::Dispose();
}

// Starts at the source pixel of (x, y) and steps one source column per view
// column, except where exactly one of the two columns is a border: there
// the border repeats its neighbour.
template <int Size>
void TTileBitmap::ReadPixels(uint8_t* out, int32_t x, int32_t y, int32_t count) {
  const uint8_t* row = Source->Row(SourceIndex(y, TileSize.Y));
  bool borderRow = IsBorder(y, TileSize.Y);
  int32_t sx = SourceIndex(x, TileSize.X);
  for (int32_t i = 0; i < count; ++i, out += Size) {
    size_t vx = size_t(x + i);
    if (i > 0 && BorderColumns[vx - 1] == BorderColumns[vx]) ++sx;
    std::memcpy(out, row + size_t(sx) * Size, Size);
    if (Size == 4 && (borderRow || BorderColumns[vx])) out[3] = 0;
  }
}

int32_t TTileBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  int32_t n = CheckPixelsRequest(this, TileBitmapUnit, buffer.size(), offset, x, y, count);
  if (n < 1) return 0;
  int32_t size = GetBytesPerPixel();
  int64_t bytes = int64_t(n) * size;
  uint8_t* out = buffer.data() + offset;
  switch (size) {
    case 1: ReadPixels<1>(out, x, y, n); break;
    case 2: ReadPixels<2>(out, x, y, n); break;
    case 3: ReadPixels<3>(out, x, y, n); break;
    case 4: ReadPixels<4>(out, x, y, n); break;
    default: AssertFailure(u"", TileBitmapUnit, 160);
  }
  return int32_t(bytes);
}

void TTileBitmap::CheckTypedRead(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y,
                                 int32_t count) {
  // The border map and the source rows exist for the view only.
  AssertTypedPixelsRequest(this, TileBitmapUnit, 170, size, bufferLength, offset, x, y, count);
}

void TTileBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(1, buffer.size(), offset, x, y, count);
  ReadPixels<1>(buffer.data() + offset, x, y, count);
}

void TTileBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(2, buffer.size(), offset, x, y, count);
  ReadPixels<2>(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}

void TTileBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(3, buffer.size(), offset, x, y, count);
  ReadPixels<3>(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}

void TTileBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(4, buffer.size(), offset, x, y, count);
  ReadPixels<4>(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}
