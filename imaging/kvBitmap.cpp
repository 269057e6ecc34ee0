/*
 * Implements the base bitmap and a bitmap held in one packed pixel block (TDirectBitmap), with the
 * checks shared by every bitmap's pixel reads and the clipping used for copies. New bitmaps and
 * conversions go through the global BitmapFactory, which InitKvBitmap points at a factory making
 * TDirectBitmap and DoneKvBitmap clears. A copy is clipped against both bitmaps first (ClipCopy).
 * Its rows are then read with the source's typed reads when the formats match, and otherwise
 * through its byte reads and a converter from GetPixelConverter. Bitmap classes form a chain of
 * parent pointers that ClassInheritsFrom walks.
 */
#include "imaging/kvBitmap.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const KvBitmapUnit = "kvBitmap";

// Never returns: the message starts with the object's class name.
[[noreturn]] void FailWithClass(const TRefObject* object, const char* text, int line) {
  AssertFailure(AsciiToUnicode(object->ClassName() + text), KvBitmapUnit, line);
}

TRef<TBitmap> DirectBitmapFactory(int32_t width, int32_t height, TPixelFormat* format, TBitmapClass cls,
                                  TBitmap* source, const TProgressEvent& progress) {
  // The argument order makes cls the ancestor: a request for TDirectBitmap or any class it
  // descends from, such as TBitmap, yields a TDirectBitmap, and any other request gets null.
  if (!ClassInheritsFrom(&TDirectBitmap::Class, cls)) return nullptr;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(width, height, format);
  bitmap->OnProgress = progress;
  // With a source, the new bitmap starts as a copy converted into its format.
  if (source) bitmap->CopyFrom(source);
  return bitmap;
}

// Clips one axis of a copy against a size: the start is raised to 0 (moving
// the other side's start along) and the extent cut at the far edge.
bool ClipAxis(int64_t& start, int64_t& otherStart, int64_t& extent, int32_t size) {
  // Fails when the span lies wholly outside 0..size. Example: start −3, extent 10, size 5,
  // otherStart 2 gives start 0, extent 5 and otherStart 5.
  if (start >= size || start + extent <= 0) return false;
  int64_t end = std::min<int64_t>(start + extent, size);
  int64_t begin = std::max<int64_t>(start, 0);
  otherStart += begin - start;
  start = begin;
  extent = end - begin;
  return true;
}

}  // namespace

const TBitmapClassInfo TBitmap::Class{"TBitmap", nullptr};
const TBitmapClassInfo TDirectBitmap::Class{"TDirectBitmap", &TBitmap::Class};

TBitmapFactory BitmapFactory = nullptr;
TFindPixelFormat FindPixelFormat = nullptr;
TGetPixelConverter GetPixelConverter = nullptr;

const uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

TPixelFormat* PixelFormatY8 = nullptr;
TPixelFormat* PixelFormatA8 = nullptr;
TPixelFormat* PixelFormatR8G8B8 = nullptr;
TPixelFormat* PixelFormatA8R8G8B8 = nullptr;
TPixelFormat* PixelFormatX8B8G8R8 = nullptr;
TPixelFormat* PixelFormatB8G8R8 = nullptr;
TPixelFormat* PixelFormatA8B8G8R8 = nullptr;
TPixelFormat* PixelFormatB5G6R5 = nullptr;
TPixelFormat* PixelFormatB5G5R5X1 = nullptr;
TPixelFormat* PixelFormatA8r8g8b8 = nullptr;
TPixelFormat* PixelFormatA8b8g8r8 = nullptr;
TPixelFormat* PixelFormatA16R16G16B16 = nullptr;

bool ClassInheritsFrom(TBitmapClass cls, TBitmapClass ancestor) {
  // A null ancestor matches nothing. Otherwise cls matches itself and every class on its parent
  // chain.
  if (!ancestor) return false;
  for (; cls; cls = cls->Parent)
    if (cls == ancestor) return true;
  return false;
}

TRef<TBitmap> TBitmap::Clone() { return ConvertTo(PixelFormat, GetBitmapClass()); }

TRef<TBitmap> TBitmap::ConvertTo(TPixelFormat* format, TBitmapClass cls, const TProgressEvent& progress) {
  // Until InitKvBitmap has run, or after DoneKvBitmap, no bitmap can be made and null is returned.
  if (!BitmapFactory) return nullptr;
  // A null format keeps this bitmap's format, and a missing progress handler falls back to this
  // bitmap's own.
  return BitmapFactory(Width, Height, format ? format : PixelFormat, cls, this, progress ? progress : OnProgress);
}

bool TBitmap::IsCompatible(TPixelFormat* format, TBitmapClass cls) const {
  // A null format or class accepts any.
  return (!format || format == PixelFormat) && (!cls || IsInstanceOf(cls));
}

// With no handler the work goes on; otherwise the handler's answer decides.
bool TBitmap::ReportProgress(float fraction) { return !OnProgress || OnProgress(fraction); }

void TDirectBitmap::Create(int32_t width, int32_t height, TPixelFormat* format) {
  TBitmap::Create();
  Assert(width >= 1 && height >= 1 && format, u"", KvBitmapUnit, 611);
  Width = width;
  Height = height;
  PixelFormat = format;
  // Rows are packed with no padding, so row y starts at y × RowSize.
  RowSize = size_t(width) * size_t(format->BytesPerPixel);
  Pixels.Allocate(RowSize * size_t(height));
}

int32_t CheckPixelsRequest(const TBitmap* bitmap, const char* unit, size_t bufferLength, int32_t offset, int32_t x,
                           int32_t y, int32_t count) {
  auto fail = [&](const char* text, int line) {
    AssertFailure(AsciiToUnicode(bitmap->ClassName() + text), unit, line);
  };
  // The lambda returns after AssertFailure, so the checks below still run when a failure returns.
  if (x < 0 || y < 0 || x >= bitmap->Width || y >= bitmap->Height) fail(".GetPixels (X,Y) out of Bitmap.Size", 652);
  if (offset < 0) fail(".GetPixels - Offset out of Bounds", 654);
  // The count is cut at the end of the row. For a width of 10, x = 8 and count 5, it becomes 2;
  // nothing is read when count is 0 or less.
  int32_t n = std::min(count, bitmap->Width - x);
  if (n < 1) return 0;
  // The buffer check is in bytes, after the shortening, and is skipped when nothing is to be read.
  if (int64_t(bufferLength) - offset < int64_t(n) * bitmap->GetBytesPerPixel())
    fail(".GetPixels - Not Enought Pixel Buffer Space", 659);
  return n;
}

void AssertTypedPixelsRequest(const TBitmap* bitmap, const char* unit, int32_t firstLine, int32_t size,
                              size_t bufferLength, int32_t offset, int32_t x, int32_t y, int32_t count) {
  Assert(bitmap->GetBytesPerPixel() == size, u"", unit, firstLine + size);
  // Offset and count are in elements of the typed buffer, each one pixel, so they are compared
  // with its length directly.
  Assert(offset >= 0 && count >= 0 && int64_t(offset) + count <= int64_t(bufferLength), u"", unit,
         firstLine + 10 + size);
  // Unlike the byte read, a typed read is never shortened: the whole count must fit in the row.
  Assert(x >= 0 && y >= 0 && y < bitmap->Height && int64_t(x) + count <= bitmap->Width, u"", unit,
         firstLine + 20 + size);
}

int32_t TDirectBitmap::GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  int32_t n = CheckPixelsRequest(this, KvBitmapUnit, buffer.size(), offset, x, y, count);
  size_t bytes = size_t(n) * size_t(GetBytesPerPixel());
  if (bytes) std::memcpy(buffer.data() + offset, Row(y) + size_t(x) * size_t(GetBytesPerPixel()), bytes);
  return int32_t(bytes);
}

void TDirectBitmap::CheckTypedRead(int32_t size, const char* name, size_t bufferLength, int32_t offset, int32_t x,
                                   int32_t y, int32_t count) {
  Assert(GetBytesPerPixel() == size, u"", KvBitmapUnit, 670 + size);
  // Typed reads are checked in full, not clipped. A count of 0 passes and copies nothing.
  if (x < 0 || y < 0 || int64_t(x) + count > Width || y >= Height)
    FailWithClass(this, (std::string(".") + name + " out of Bitmap.Size").c_str(), 680 + size);
  if (offset < 0 || int64_t(offset) + count > int64_t(bufferLength))
    FailWithClass(this, (std::string(".") + name + " - Out of Pixel Buffer Bounds").c_str(), 690 + size);
}

void TDirectBitmap::GetPixels8(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(1, "GetPixels8", buffer.size(), offset, x, y, count);
  if (count > 0) std::memcpy(buffer.data() + offset, Rows8(y) + x, size_t(count));
}

void TDirectBitmap::GetPixels16(std::span<uint16_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(2, "GetPixels16", buffer.size(), offset, x, y, count);
  if (count > 0) std::memcpy(buffer.data() + offset, Rows16(y) + x, size_t(count) * 2);
}

void TDirectBitmap::GetPixels24(std::span<TFColor> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(3, "GetPixels24", buffer.size(), offset, x, y, count);
  if (count > 0) std::memcpy(buffer.data() + offset, Rows24(y) + x, size_t(count) * 3);
}

void TDirectBitmap::GetPixels32(std::span<TFColorA> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) {
  CheckTypedRead(4, "GetPixels32", buffer.size(), offset, x, y, count);
  if (count > 0) std::memcpy(buffer.data() + offset, Rows32(y) + x, size_t(count) * 4);
}

void TDirectBitmap::CopyRect(const TRect& destRect, TBitmap* source, TPoint sourceOrigin) {
  std::optional<TClippedCopy> clipped =
      ClipCopy(destRect, sourceOrigin, TPoint{Width, Height}, TPoint{source->Width, source->Height});
  if (!clipped) return;
  auto [destX, destY, width, height, sourceX, sourceY] = *clipped;
  int32_t size = GetBytesPerPixel();
  // Same-format copies read straight into the destination row: its span covers Width pixels and
  // destX is the offset in pixels.
  if (source->PixelFormat == PixelFormat && size >= 1 && size <= 4) {
    for (int32_t i = 0; i < height; ++i) {
      int32_t row = destY + i;
      switch (size) {
        case 1: source->GetPixels8({Rows8(row), size_t(Width)}, destX, sourceX, sourceY + i, width); break;
        case 2: source->GetPixels16({Rows16(row), size_t(Width)}, destX, sourceX, sourceY + i, width); break;
        case 3: source->GetPixels24({Rows24(row), size_t(Width)}, destX, sourceX, sourceY + i, width); break;
        default: source->GetPixels32({Rows32(row), size_t(Width)}, destX, sourceX, sourceY + i, width); break;
      }
    }
    return;
  }
  // The scratch row holds one clipped row in the source's format. Conversion is chosen by the
  // destination's pixel size.
  std::vector<uint8_t> buffer(size_t(width) * size_t(source->GetBytesPerPixel()));
  TPixelConverter* converter = GetPixelConverter(PixelFormat, source->PixelFormat);
  for (int32_t i = 0; i < height; ++i) {
    source->GetPixels(buffer, 0, sourceX, sourceY + i, width);
    uint8_t* row = Row(destY + i);
    switch (size) {
      case 2: converter->ConvertRow16(row, buffer.data(), destX, 0, width); break;
      case 3: converter->ConvertRow24(row, buffer.data(), destX, 0, width); break;
      case 4: converter->ConvertRow32(row, buffer.data(), destX, 0, width); break;
      // Other sizes are addressed by byte so that wide pixels land in place.
      default: converter->ConvertRow8(row, buffer.data(), destX * size, 0, width); break;
    }
  }
}

// Sizes may differ: the clipping copies only the overlap at the top-left.
void TDirectBitmap::CopyFrom(TBitmap* source) { CopyRect(TRect{0, 0, Width, Height}, source, TPoint{0, 0}); }

void FillDirectBitmapRect(TDirectBitmap* bitmap, const TRect& rect, TARGB color) {
  // The rectangle is clipped to the bitmap, and an empty overlap fills nothing.
  TRect area = IntersectRects(rect, TRect{0, 0, bitmap->Width, bitmap->Height});
  if (area.IsEmpty()) return;
  uint32_t r = RedOf(color), g = GreenOf(color), b = BlueOf(color);
  int32_t count = area.Width();
  for (int32_t y = area.Top; y < area.Bottom; ++y) {
    switch (bitmap->GetBytesPerPixel()) {
      // One-byte pixels get the plain mean of red, green and blue.
      case 1: std::fill_n(bitmap->Rows8(y) + area.Left, count, uint8_t((r + g + b) / 3)); break;
      case 2: {
        // The top bits of each channel are packed, 5-6-5 for B5G6R5 and 5-5-5 otherwise. For red
        // 255, green 128, blue 0 that gives 64512 and 32256.
        uint16_t value = bitmap->PixelFormat == PixelFormatB5G6R5
                             ? uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                             : uint16_t(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
        std::fill_n(bitmap->Rows16(y) + area.Left, count, value);
        break;
      }
      case 3: std::fill_n(bitmap->Rows24(y) + area.Left, count, TFColor{uint8_t(b), uint8_t(g), uint8_t(r)}); break;
      case 4: std::fill_n(bitmap->Rows32(y) + area.Left, count, ARGBToFColorA(color)); break;
      // Other pixel sizes return on the first row, so nothing is filled.
      default: return;
    }
  }
}

bool ClipCopyRects(int32_t& destX, int32_t& destY, int32_t& width, int32_t& height, int32_t& sourceX,
                   int32_t& sourceY, TPoint destSize, TPoint sourceSize) {
  int64_t dx = destX, dy = destY, w = width, h = height, sx = sourceX, sy = sourceY;
  // The destination axes are clipped first, then the source axes; each clip also moves the other
  // side's start. Because a later clip only raises starts and shrinks extents, the destination
  // stays inside its bounds.
  bool inside = ClipAxis(dx, sx, w, destSize.X) && ClipAxis(dy, sy, h, destSize.Y) &&
                ClipAxis(sx, dx, w, sourceSize.X) && ClipAxis(sy, dy, h, sourceSize.Y);
  if (!inside) return false;
  destX = int32_t(dx);
  destY = int32_t(dy);
  width = int32_t(w);
  height = int32_t(h);
  sourceX = int32_t(sx);
  sourceY = int32_t(sy);
  // An extent of 0 that starts inside passes ClipAxis, so an empty copy is caught here.
  return width > 0 && height > 0;
}

std::optional<TClippedCopy> ClipCopy(const TRect& destRect, TPoint sourceOrigin, TPoint destSize, TPoint sourceSize) {
  // The copy's size comes from the destination rectangle; the source rectangle starts at
  // sourceOrigin.
  TClippedCopy copy{destRect.Left, destRect.Top, destRect.Right - destRect.Left, destRect.Bottom - destRect.Top,
                    sourceOrigin.X, sourceOrigin.Y};
  if (!ClipCopyRects(copy.DestX, copy.DestY, copy.Width, copy.Height, copy.SourceX, copy.SourceY, destSize, sourceSize))
    return std::nullopt;
  return copy;
}

// Makes TBitmap::ConvertTo and Clone produce TDirectBitmaps.
void InitKvBitmap() { BitmapFactory = &DirectBitmapFactory; }

void DoneKvBitmap() { BitmapFactory = nullptr; }
