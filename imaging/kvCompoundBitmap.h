// A bitmap made of part bitmaps placed at positions. Its rows are composed
// from the parts when read; show objects also take each part's placement as
// a quad of its own.
#pragma once

#include <vector>

#include "imaging/kvBitmap.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"

// Where a part is drawn as a quad: centre (X, Y, Z), half sizes and the two
// axes of its plane.
struct TPartPlacement {
  float X = 0;
  float Y = 0;
  float Z = 0;
  float HalfWidth = 0;
  float HalfHeight = 0;
  T3DPoint Axis1;
  T3DPoint Axis2;
};

struct TCompoundPart {
  TBitmap* Bitmap = nullptr;
  bool OwnsBitmap = false;
  // Top-left corner in compound-bitmap pixels.
  int32_t X = 0;
  int32_t Y = 0;
  TPartPlacement Placement;
  // Made from Bitmap on the first placement request.
  TRef<TImage> Image;
  TRef<TBitmap> BitmapReference;  // held while OwnsBitmap
};

// Releases the part's bitmap when it owns it and its cached image, and
// empties the record.
void ClearCompoundPart(TCompoundPart& part);

class TCompoundBitmap : public TBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  void Create(int32_t width, int32_t height, TPixelFormat* format);

  // Appends a part at (x, y) of this bitmap's format; with owns the compound
  // keeps the bitmap alive. Returns its index.
  int32_t AddPart(TBitmap* bitmap, bool owns, int32_t x, int32_t y);
  int32_t PartCount() const { return int32_t(Parts.size()); }

  // Composes count pixels of row y from column x into buffer at offset:
  // each part in order writes the pixels it covers, later parts over
  // earlier ones; pixels no part covers are left as they were. Returns
  // count × bytes per pixel.
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  // The same composition into typed buffers (copies into other bitmaps use
  // them), checked like TDirectBitmap's.
  void GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;
  void GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override;

  // The part's image (made once from its bitmap, which it does not own) and
  // its quad: centred on the part, each centre coordinate jittered by
  // −5..+4 pixels from the process random generator, axes (1, 0, 0) and
  // (0, 1, 0). Null, with an empty placement, for a part without a bitmap.
  TRef<TImage> GetPartPlacement(int32_t index, TPartPlacement& placement);

  std::vector<TCompoundPart> Parts;

 protected:
  void Dispose() override;

 private:
  void Compose(uint8_t* out, int32_t x, int32_t y, int32_t count);
  void CheckTypedRead(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count);
};
