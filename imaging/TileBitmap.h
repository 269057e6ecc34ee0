// A system bitmap seen cut into a grid of tiles, each tile framed by a
// one-pixel border that repeats the tile's edge pixels. The 3D layer uploads
// such views as textures so that filtering at a tile's edge never blends in
// its neighbour. Border pixels of 32-bit pictures read as transparent.
#pragma once

#include <vector>

#include "imaging/SysBitmap.h"

class TTileBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  // The view is Source.Width + 2 × tilesX wide and Source.Height + 2 × tilesY
  // high. Every tile must be at least one pixel wide and high.
  void Create(TSysBitmap* source, int32_t tilesX, int32_t tilesY, bool ownsSource);

  // As TDirectBitmap.GetPixels: checked, Count shortened to the row.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  TSysBitmap* Source = nullptr;
  // (Source.Width div tilesX, Source.Height div tilesY).
  TPoint TileSize;
  bool OwnsSource = false;

 protected:
  void Dispose() override;

 private:
  void CheckTypedRead(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count);
  template <int Size>
  void ReadPixels(uint8_t* out, int32_t x, int32_t y, int32_t count);

  // One flag per view column: the first or last column of a tile cell.
  std::vector<bool> BorderColumns;
  TRef<TSysBitmap> SourceReference;
};
