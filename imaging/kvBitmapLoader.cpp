#include "imaging/kvBitmapLoader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/PictureLimits.h"

namespace {

constexpr int64_t FileHeaderSize = 14;
constexpr int64_t InfoHeaderSize = 40;
constexpr uint16_t BmpSignature = 19778;  // "BM"
// RLE data expands at most 255 pixels from two bytes in the runs encoders
// write; a header asking for more pixels than this per byte of data is
// taken as crafted rather than allocating for it.
constexpr int64_t MaxRlePixelsPerByte = 256;

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t DWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadFully(TStream* stream, uint8_t* dest, int64_t count) {
  while (count > 0) {
    int32_t want = int32_t(std::min<int64_t>(count, 1 << 30));
    int32_t read = stream->ReadData(std::span<uint8_t>(dest, size_t(want)), 0, want);
    if (read <= 0) return false;
    dest += read;
    count -= read;
  }
  return true;
}

int64_t StrideOf(int32_t bits, int32_t width) { return (int64_t(bits) * width + 31) / 32 * 4; }
// Bytes that hold the pixels of one row, without the padding.
int64_t PackedRowBytes(int32_t bits, int32_t width) { return (int64_t(bits) * width + 7) / 8; }

// Puts the stream back where the reader found it unless the read succeeded.
class TPositionGuard {
 public:
  explicit TPositionGuard(TStream* stream) : Stream(stream), Start(stream->GetPosition()) {}
  ~TPositionGuard() {
    if (Success) return;
    try {
      Stream->SetPosition(Start);
    } catch (...) {
      // The failure the caller sees is the one that brought us here.
    }
  }

 private:
  TStream* Stream;

 public:
  const int64_t Start;
  bool Success = false;
};

struct TPicture {
  TBmpInfoHeader Header;
  TPixelFormat* Format = nullptr;
  int32_t AbsHeight = 0;
  TFColorA Palette[256] = {};
};

int32_t PaletteEntries(const TBmpInfoHeader& header) {
  uint32_t full = 1u << header.BitCount;
  return int32_t(header.ClrUsed == 0 || header.ClrUsed > full ? full : header.ClrUsed);
}

// Chooses the format and reads the palette or the bit-field masks at the
// stream's position; false for layouts the readers do not take.
bool ReadLayout(TStream* stream, TPicture& picture, bool icon) {
  const TBmpInfoHeader& h = picture.Header;
  switch (h.BitCount) {
    case 1:
    case 4:
    case 8: {
      bool rle = (h.Compression == BI_RLE8 && h.BitCount == 8) || (h.Compression == BI_RLE4 && h.BitCount == 4);
      if (h.Compression != BI_RGB && !(rle && !icon)) return false;
      int32_t entries = PaletteEntries(h);
      uint8_t bytes[256 * 4];
      if (!ReadFully(stream, bytes, int64_t(entries) * 4)) return false;
      for (int32_t i = 0; i < entries; ++i)
        picture.Palette[i] = TFColorA{bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
      picture.Format = icon ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8;
      return true;
    }
    case 16:
      if (h.Compression == BI_RGB) {
        picture.Format = PixelFormatB5G5R5X1;
        return true;
      }
      if (h.Compression == BI_BITFIELDS) {
        uint8_t masks[12];
        if (!ReadFully(stream, masks, sizeof masks)) return false;
        uint32_t green = DWord(masks + 4);
        picture.Format = green == 0x3E0 ? PixelFormatB5G5R5X1 : green == 0x7E0 ? PixelFormatB5G6R5 : nullptr;
        return picture.Format != nullptr;
      }
      return false;
    case 24:
    case 32:
      if (h.Compression != BI_RGB && h.Compression != BI_BITFIELDS) return false;
      // The masks of these layouts are not examined; an icon skips them.
      if (icon && h.Compression == BI_BITFIELDS) {
        uint8_t masks[12];
        if (!ReadFully(stream, masks, sizeof masks)) return false;
      }
      picture.Format = h.BitCount == 24 ? PixelFormatR8G8B8 : PixelFormatA8R8G8B8;
      return true;
    default:
      return false;
  }
}

// Reads one stored row into the bitmap's row; palette indices become the
// palette colour (full entries for icons). A short palette row fails; a
// short row of direct pixels leaves the rest zero.
bool ReadRow(TStream* stream, const TPicture& picture, TDirectBitmap* bitmap, int32_t destRow,
             std::vector<uint8_t>& packed) {
  const TBmpInfoHeader& h = picture.Header;
  int32_t width = h.Width;
  if (h.BitCount > 8) {
    int32_t bytes = width * (h.BitCount / 8);
    stream->ReadData(std::span<uint8_t>(bitmap->Row(destRow), size_t(bytes)), 0, bytes);
    return true;
  }
  int64_t count = PackedRowBytes(h.BitCount, width);
  packed.resize(size_t(count));
  if (!ReadFully(stream, packed.data(), count)) return false;
  int32_t bits = h.BitCount;
  int32_t perByte = 8 / bits;
  uint8_t mask = uint8_t((1 << bits) - 1);
  auto index = [&](int32_t x) {
    return (packed[size_t(x / perByte)] >> (8 - bits - (x % perByte) * bits)) & mask;
  };
  if (bitmap->GetBytesPerPixel() == 4) {
    TFColorA* row = bitmap->Rows32(destRow);
    for (int32_t x = 0; x < width; ++x) row[x] = picture.Palette[index(x)];
  } else {
    TFColor* row = bitmap->Rows24(destRow);
    for (int32_t x = 0; x < width; ++x) {
      const TFColorA& c = picture.Palette[index(x)];
      row[x] = TFColor{c.B, c.G, c.R};
    }
  }
  return true;
}

// Decodes BI_RLE8 or BI_RLE4 data into one palette index per byte, rows of
// pitch bytes. Runs may continue into the next row's storage; only the
// buffer's end bounds them.
bool DecodeRle(const std::vector<uint8_t>& data, bool rle4, int32_t absHeight, int64_t pitch,
               std::vector<uint8_t>& indices) {
  int64_t total = pitch * absHeight;
  indices.assign(size_t(total), 0);
  size_t at = 0;
  auto next = [&](uint8_t& value) {
    if (at >= data.size()) return false;
    value = data[at++];
    return true;
  };
  int64_t x = 0, r = 0;
  while (r < absHeight) {
    uint8_t count, value;
    if (!next(count) || !next(value)) return false;
    if (count > 0) {
      if (r * pitch + x + count > total) return false;
      uint8_t* out = indices.data() + r * pitch + x;
      if (rle4) {
        for (int32_t i = 0; i < count; ++i) out[i] = i % 2 == 0 ? value >> 4 : value & 0xF;
      } else {
        std::memset(out, value, count);
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:
        ++r;
        x = 0;
        break;
      case 1:
        return true;
      case 2: {
        uint8_t dx, dy;
        if (!next(dx) || !next(dy)) return false;
        x += dx;
        r += dy;
        break;
      }
      default: {
        int32_t n = value;
        int64_t stored = rle4 ? ((n + 1) / 2 + 1) / 2 * 2 : (n + 1) / 2 * 2;
        if (data.size() - at < size_t(stored)) return false;
        const uint8_t* in = data.data() + at;
        if (rle4) {
          if (r * pitch + x + n > total) return false;
          uint8_t* out = indices.data() + r * pitch + x;
          for (int32_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 0xF;
        } else {
          if (r * pitch + x + stored > total) return false;
          std::memcpy(indices.data() + r * pitch + x, in, size_t(stored));
        }
        at += size_t(stored);
        x += n;
        break;
      }
    }
  }
  return true;
}

TRef<TDirectBitmap> ReadRleBitmap(TStream* stream, const TPicture& picture, int64_t available) {
  const TBmpInfoHeader& h = picture.Header;
  if (available <= 0 || int64_t(h.Width) * picture.AbsHeight > available * MaxRlePixelsPerByte) return nullptr;
  std::vector<uint8_t> data(static_cast<size_t>(available));
  if (!ReadFully(stream, data.data(), available)) return nullptr;
  int64_t pitch = StrideOf(8, h.Width);
  std::vector<uint8_t> indices;
  if (!DecodeRle(data, h.Compression == BI_RLE4, picture.AbsHeight, pitch, indices)) return nullptr;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(h.Width, picture.AbsHeight, PixelFormatR8G8B8);
  for (int32_t y = 0; y < picture.AbsHeight; ++y) {
    int32_t source = h.Height > 0 ? h.Height - 1 - y : y;
    const uint8_t* in = indices.data() + pitch * source;
    TFColor* row = bitmap->Rows24(y);
    for (int32_t x = 0; x < h.Width; ++x) {
      const TFColorA& c = picture.Palette[in[x]];
      row[x] = TFColor{c.B, c.G, c.R};
    }
  }
  return bitmap;
}

// Reads the rows stored from pixelStart; null when the stored rows cannot
// all lie in the stream or a palette row is short.
TRef<TDirectBitmap> ReadRows(TStream* stream, const TPicture& picture, int64_t pixelStart, int32_t height) {
  const TBmpInfoHeader& h = picture.Header;
  int64_t stride = StrideOf(h.BitCount, h.Width);
  int64_t lastRow = h.BitCount > 8 ? int64_t(h.Width) * (h.BitCount / 8) : PackedRowBytes(h.BitCount, h.Width);
  // stride × (rows − 1) + lastRow bytes must follow pixelStart; divided
  // rather than multiplied, as crafted sizes overflow 64 bits.
  int64_t available = stream->GetSize() - pixelStart;
  if (available < lastRow) return nullptr;
  if (picture.AbsHeight > 1 && stride > (available - lastRow) / (picture.AbsHeight - 1)) return nullptr;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(h.Width, picture.AbsHeight, picture.Format);
  std::vector<uint8_t> packed;
  for (int32_t y = 0; y < picture.AbsHeight; ++y) {
    stream->SetPosition(pixelStart + int64_t(y) * stride);
    int32_t destRow = height > 0 ? height - 1 - y : y;
    if (!ReadRow(stream, picture, bitmap.get(), destRow, packed)) return nullptr;
  }
  return bitmap;
}

void MakeOpaque(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) row[x].A = 255;
  }
}

}  // namespace

bool ParseBmpInfoHeader(const uint8_t* b, TBmpInfoHeader& h) {
  h.Size = DWord(b);
  h.Width = int32_t(DWord(b + 4));
  h.Height = int32_t(DWord(b + 8));
  h.Planes = Word(b + 12);
  h.BitCount = Word(b + 14);
  h.Compression = DWord(b + 16);
  h.SizeImage = DWord(b + 20);
  h.XPelsPerMeter = int32_t(DWord(b + 24));
  h.YPelsPerMeter = int32_t(DWord(b + 28));
  h.ClrUsed = DWord(b + 32);
  h.ClrImportant = DWord(b + 36);
  if (h.Width <= 0 || h.Height == 0 || h.Height == std::numeric_limits<int32_t>::min()) return false;
  if (h.Planes != 1 || h.Compression >= 6) return false;
  return h.BitCount != 0 || h.Compression == BI_JPEG || h.Compression == BI_PNG;
}

bool AllAlphaZero(TDirectBitmap* bitmap) {
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    const TFColorA* row = bitmap->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x)
      if (row[x].A != 0) return false;
  }
  return true;
}

TRef<TDirectBitmap> ReadBmpFile(TStream* stream, bool repairAlpha) {
  TPositionGuard guard(stream);
  int64_t start = guard.Start;
  int64_t size = stream->GetSize();
  uint8_t fileHeader[FileHeaderSize];
  if (size - start < FileHeaderSize || !ReadFully(stream, fileHeader, FileHeaderSize)) return nullptr;
  if (Word(fileHeader) != BmpSignature || size - start < int64_t(DWord(fileHeader + 2))) return nullptr;
  int64_t pixelStart = start + DWord(fileHeader + 10);

  TPicture picture;
  uint8_t info[InfoHeaderSize];
  if (size - stream->GetPosition() < InfoHeaderSize || !ReadFully(stream, info, InfoHeaderSize)) return nullptr;
  if (!ParseBmpInfoHeader(info, picture.Header) || picture.Header.Size < InfoHeaderSize) return nullptr;
  const TBmpInfoHeader& h = picture.Header;
  picture.AbsHeight = h.Height < 0 ? -h.Height : h.Height;
  if (!PictureWithinDecodeBudget(h.Width, picture.AbsHeight)) return nullptr;
  stream->SetPosition(start + FileHeaderSize + h.Size);
  if (!ReadLayout(stream, picture, false)) return nullptr;

  TRef<TDirectBitmap> bitmap;
  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    stream->SetPosition(pixelStart);
    bitmap = ReadRleBitmap(stream, picture, size - pixelStart);
  } else {
    bitmap = ReadRows(stream, picture, pixelStart, h.Height);
  }
  if (!bitmap) return nullptr;
  if (repairAlpha && bitmap->PixelFormat == PixelFormatA8R8G8B8 && AllAlphaZero(bitmap.get()))
    MakeOpaque(bitmap.get());
  guard.Success = true;
  return bitmap;
}

TRef<TDirectBitmap> LoadBmpFromStream(TStream* stream) {
  TPositionGuard guard(stream);
  TPicture picture;
  uint8_t info[InfoHeaderSize];
  if (stream->GetSize() - guard.Start < InfoHeaderSize || !ReadFully(stream, info, InfoHeaderSize)) return nullptr;
  if (!ParseBmpInfoHeader(info, picture.Header)) return nullptr;
  const TBmpInfoHeader& h = picture.Header;
  // The stored height covers the colour rows and the mask rows; a height
  // that leaves no colour row is declined.
  int32_t height = h.Height / 2;
  if (height == 0) return nullptr;
  picture.AbsHeight = height < 0 ? -height : height;
  if (!ReadLayout(stream, picture, true)) return nullptr;
  int64_t pixelStart = stream->GetPosition();

  TRef<TDirectBitmap> bitmap = ReadRows(stream, picture, pixelStart, height);
  if (!bitmap) return nullptr;
  if (bitmap->PixelFormat != PixelFormatA8R8G8B8) {
    TRef<TDirectBitmap> wide = New<TDirectBitmap>(bitmap->Width, bitmap->Height, PixelFormatA8R8G8B8);
    wide->CopyFrom(bitmap.get());
    bitmap = wide;
  }
  if (h.BitCount < 32 || AllAlphaZero(bitmap.get())) {
    int64_t maskStart = pixelStart + StrideOf(h.BitCount, h.Width) * picture.AbsHeight;
    int64_t maskStride = StrideOf(1, h.Width);
    std::vector<uint8_t> bits(size_t(PackedRowBytes(1, h.Width)));
    for (int32_t y = 0; y < picture.AbsHeight; ++y) {
      stream->SetPosition(maskStart + int64_t(y) * maskStride);
      if (!ReadFully(stream, bits.data(), int64_t(bits.size()))) return nullptr;
      TFColorA* row = bitmap->Rows32(picture.AbsHeight - 1 - y);
      for (int32_t x = 0; x < h.Width; ++x) row[x].A = (bits[size_t(x / 8)] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  }
  guard.Success = true;
  return bitmap;
}
