/*
 * A bitmap made of parts placed at offsets. A span of one row is read by letting each part in turn
 * copy the pixels it covers into the matching place of the caller's buffer. Later parts overwrite
 * earlier ones, and bytes no part covers keep what the buffer held. The class can also give each
 * part as an image placed at its centre with a small random shift.
 */
#include "imaging/kvCompoundBitmap.h"

#include <algorithm>

#include "core/kvRandom.h"

namespace {

const char* const KvCompoundBitmapUnit = "kvCompoundBitmap";

}  // namespace

void ClearCompoundPart(TCompoundPart& part) {
  part.BitmapReference.reset();
  part.Image.reset();
  part = TCompoundPart{};
}

const TBitmapClassInfo TCompoundBitmap::Class{"TCompoundBitmap", &TBitmap::Class};

void TCompoundBitmap::Create(int32_t width, int32_t height, TPixelFormat* format) {
  TBitmap::Create();
  Assert(width >= 0 && height >= 0 && format, u"", KvCompoundBitmapUnit, 40);
  Width = width;
  Height = height;
  PixelFormat = format;
}

void TCompoundBitmap::Dispose() {
  for (TCompoundPart& part : Parts) ClearCompoundPart(part);
  Parts.clear();
  TBitmap::Dispose();
}

// Without owns only the pointer is kept, and the caller must keep the bitmap alive. A null bitmap
// is kept as a part but skipped when composing. Returns the part's index.
int32_t TCompoundBitmap::AddPart(TBitmap* bitmap, bool owns, int32_t x, int32_t y) {
  // Parts are copied byte for byte into the compound's rows.
  Assert(!bitmap || bitmap->PixelFormat == PixelFormat, u"", KvCompoundBitmapUnit, 60);
  TCompoundPart& part = Parts.emplace_back();
  part.Bitmap = bitmap;
  part.OwnsBitmap = owns;
  if (owns) part.BitmapReference = TRef<TBitmap>::Share(bitmap);
  part.X = x;
  part.Y = y;
  return int32_t(Parts.size()) - 1;
}

void TCompoundBitmap::Compose(uint8_t* out, int32_t x, int32_t y, int32_t count) {
  int32_t size = GetBytesPerPixel();
  // 64-bit ends keep x + count and X + Width from overflowing.
  int64_t spanEnd = int64_t(x) + count;
  for (TCompoundPart& part : Parts) {
    TBitmap* bitmap = part.Bitmap;
    if (!bitmap || y < part.Y || int64_t(y) >= int64_t(part.Y) + bitmap->Height) continue;
    int64_t first = std::max<int64_t>(x, part.X);
    int64_t last = std::min<int64_t>(spanEnd, int64_t(part.X) + bitmap->Width);
    if (first >= last) continue;
    // A part at X = 10 of width 5 and a span at x = 12 of 10 pixels give 12..15: 3 pixels from the
    // part's column 2, written at the buffer's start.
    int32_t n = int32_t(last - first);
    std::span<uint8_t> target(out + (first - x) * size, size_t(n) * size_t(size));
    bitmap->GetPixels(target, 0, int32_t(first - part.X), y - part.Y, n);
  }
}

// offset is in bytes, and the result is the byte count of the span; a count of 0 or less writes
// nothing.
int32_t TCompoundBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  if (count <= 0) return 0;
  int32_t size = GetBytesPerPixel();
  int64_t bytes = int64_t(count) * size;
  Assert(offset >= 0 && int64_t(buffer.size()) - offset >= bytes, u"", KvCompoundBitmapUnit, 110);
  Compose(buffer.data() + offset, x, y, count);
  return int32_t(bytes);
}

void TCompoundBitmap::CheckTypedRead(int32_t size, size_t bufferLength, int32_t offset, int32_t x, int32_t y,
                                     int32_t count) {
  AssertTypedPixelsRequest(this, KvCompoundBitmapUnit, 120, size, bufferLength, offset, x, y, count);
}

// Here offset counts elements of the buffer's type. The request is checked before the composed
// bytes are written at that element.
void TCompoundBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(1, buffer.size(), offset, x, y, count);
  Compose(buffer.data() + offset, x, y, count);
}

void TCompoundBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y,
                                  int32_t count) {
  CheckTypedRead(2, buffer.size(), offset, x, y, count);
  Compose(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}

void TCompoundBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(3, buffer.size(), offset, x, y, count);
  Compose(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}

void TCompoundBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y,
                                  int32_t count) {
  CheckTypedRead(4, buffer.size(), offset, x, y, count);
  Compose(reinterpret_cast<uint8_t*>(buffer.data() + offset), x, y, count);
}

TRef<TImage> TCompoundBitmap::GetPartPlacement(int32_t index, TPartPlacement& placement) {
  Assert(index >= 0 && index < PartCount(), u"", KvCompoundBitmapUnit, 200);
  TCompoundPart& part = Parts[size_t(index)];
  placement = TPartPlacement{};
  // The image is made once and cached in the part. Its size, not the bitmap's, gives the half
  // extents.
  if (!part.Image) part.Image = ImageFromBitmap(part.Bitmap, false, u"");
  if (!part.Image) return nullptr;
  placement.HalfWidth = float(part.Image->Info.Size.X) * 0.5f;
  placement.HalfHeight = float(part.Image->Info.Size.Y) * 0.5f;
  // The centre is the part's position plus half its size, shifted by Random(10) − 5 on each axis.
  // The result is also stored in the part.
  placement.X = float(part.X) + placement.HalfWidth + float(Random(10) - 5);
  placement.Y = float(part.Y) + placement.HalfHeight + float(Random(10) - 5);
  placement.Z = 0;
  placement.Axis1 = T3DPoint{1, 0, 0};
  placement.Axis2 = T3DPoint{0, 1, 0};
  part.Placement = placement;
  return part.Image;
}
