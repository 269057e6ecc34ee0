#include "imaging/kvBitmapLoader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "imaging/LevelAverager.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"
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

// Reads one stored row into the bitmap's row, every step-th pixel of it;
// palette indices become the palette colour (full entries for icons). A
// short palette row fails; a short row of direct pixels leaves the rest
// zero.
bool ReadRow(TStream* stream, const TPicture& picture, TDirectBitmap* bitmap, int32_t destRow, int32_t step,
             std::vector<uint8_t>& packed) {
  const TBmpInfoHeader& h = picture.Header;
  const int32_t width = h.Width, kept = bitmap->Width;
  if (h.BitCount > 8) {
    const int32_t pixel = h.BitCount / 8, bytes = width * pixel;
    if (step == 1) {
      stream->ReadData(std::span<uint8_t>(bitmap->Row(destRow), size_t(bytes)), 0, bytes);
      return true;
    }
    packed.assign(size_t(bytes), 0);
    stream->ReadData(std::span<uint8_t>(packed), 0, bytes);
    uint8_t* row = bitmap->Row(destRow);
    for (int32_t x = 0; x < kept; ++x)
      std::memcpy(row + size_t(x) * size_t(pixel), packed.data() + size_t(x) * size_t(step) * size_t(pixel),
                  size_t(pixel));
    return true;
  }
  int64_t count = PackedRowBytes(h.BitCount, width);
  packed.resize(size_t(count));
  if (!ReadFully(stream, packed.data(), count)) return false;
  int32_t bits = h.BitCount;
  int32_t perByte = 8 / bits;
  uint8_t mask = uint8_t((1 << bits) - 1);
  auto index = [&](int32_t x) {
    x *= step;
    return (packed[size_t(x / perByte)] >> (8 - bits - (x % perByte) * bits)) & mask;
  };
  if (bitmap->GetBytesPerPixel() == 4) {
    TFColorA* row = bitmap->Rows32(destRow);
    for (int32_t x = 0; x < kept; ++x) row[x] = picture.Palette[index(x)];
  } else {
    TFColor* row = bitmap->Rows24(destRow);
    for (int32_t x = 0; x < kept; ++x) {
      const TFColorA& c = picture.Palette[index(x)];
      row[x] = TFColor{c.B, c.G, c.R};
    }
  }
  return true;
}

// The stored rows of an uncompressed picture, one after another, read many
// rows at a time: one read for a piece of rows instead of a seek and a read
// for each row (8000 of each for a picture 8000 rows high). Bytes the stream
// does not give are zeros, as a row read short leaves them.
class TStoredRowPieces {
 public:
  TStoredRowPieces(TStream* stream, int64_t pixelStart, int64_t stride, int64_t rowBytes, int32_t height)
      : Stream(stream), PixelStart(pixelStart), Stride(stride), RowBytes(rowBytes), Height(height) {
    // Pieces of about 256 KB stay in the processor's cache while their rows
    // are taken.
    PieceRows = int32_t(std::clamp<int64_t>((int64_t(1) << 18) / std::max<int64_t>(stride, 1), 1, std::max(height, 1)));
    Buffer.resize(size_t((PieceRows - 1) * stride + rowBytes));
  }
  // The next row's bytes, RowBytes of them.
  const uint8_t* Next() {
    if (Row == PieceEnd) Fill();
    return Buffer.data() + size_t((Row++ - PieceStart) * Stride);
  }

 private:
  void Fill() {
    PieceStart = Row;
    PieceEnd = std::min(Row + PieceRows, Height);
    const int64_t want = (PieceEnd - PieceStart - 1) * Stride + RowBytes;
    Stream->SetPosition(PixelStart + PieceStart * Stride);
    int64_t got = 0;
    while (got < want) {
      const int32_t read = Stream->ReadData(Buffer, int32_t(got), int32_t(want - got));
      if (read <= 0) break;
      got += read;
    }
    std::memset(Buffer.data() + got, 0, size_t(want - got));
  }

  TStream* Stream;
  int64_t PixelStart, Stride, RowBytes;
  int32_t Height, PieceRows = 1;
  int32_t Row = 0, PieceStart = 0, PieceEnd = 0;
  std::vector<uint8_t> Buffer;
};

// The bytes of a stream read in blocks, up to a count.
class TByteReader {
 public:
  TByteReader(TStream* stream, int64_t count) : Stream(stream), Left(count), Buffer(size_t(1) << 16) {}
  bool Next(uint8_t& value) {
    if (At == Size && !Fill()) return false;
    value = Buffer[At++];
    return true;
  }
  bool Take(uint8_t* dest, size_t count) {
    for (size_t i = 0; i < count; ++i)
      if (!Next(dest[i])) return false;
    return true;
  }

 private:
  bool Fill() {
    if (Left <= 0) return false;
    const int32_t want = int32_t(std::min<int64_t>(Left, int64_t(Buffer.size())));
    const int32_t got = Stream->ReadData(std::span<uint8_t>(Buffer), 0, want);
    if (got <= 0) return false;
    Left -= got;
    At = 0;
    Size = size_t(got);
    return true;
  }

  TStream* Stream;
  int64_t Left;
  std::vector<uint8_t> Buffer;
  size_t At = 0, Size = 0;
};

// The palette indices of BI_RLE8 or BI_RLE4 data, one byte per pixel in
// rows of pitch bytes, handed to row as each stored row is done (rows the
// data never reaches hold index 0). Runs may continue into the next row's
// storage; only the picture's end bounds them. A few rows are held at a
// time, not the picture: a row is done once the data has moved below it,
// or, for runs that go on across more rows than are held, once they pass.
template <class TRowDone>
bool DecodeRleRows(TByteReader& data, bool rle4, int32_t absHeight, int64_t pitch, const TRowDone& rowDone) {
  const int64_t total = pitch * absHeight;
  // A run or a literal reaches at most 256 bytes past where it starts.
  const int64_t held = 2 + (512 + pitch - 1) / pitch;
  std::vector<uint8_t> window(size_t(held * pitch), 0);
  int64_t base = 0;  // the first row held
  auto advance = [&](int64_t to) {
    to = std::min<int64_t>(to, absHeight);
    while (base < to) {
      LeaveDecodeWhenStopped();
      rowDone(int32_t(base), window.data());
      std::memmove(window.data(), window.data() + pitch, size_t((held - 1) * pitch));
      std::memset(window.data() + (held - 1) * pitch, 0, size_t(pitch));
      ++base;
    }
  };
  // Where bytes land: the part before the rows held was handed on already.
  auto place = [&](int64_t at, int64_t count) -> uint8_t* {
    const int64_t end = at + count;
    if (end > (base + held) * pitch) advance((end + pitch - 1) / pitch - held);
    return at >= base * pitch ? window.data() + (at - base * pitch) : nullptr;
  };
  int64_t x = 0, r = 0;
  uint8_t literal[256];
  while (r < absHeight) {
    uint8_t count, value;
    if (!data.Next(count) || !data.Next(value)) return false;
    if (count > 0) {
      if (r * pitch + x + count > total) return false;
      advance(r);
      if (uint8_t* out = place(r * pitch + x, count)) {
        if (rle4) {
          for (int32_t i = 0; i < count; ++i) out[i] = i % 2 == 0 ? value >> 4 : value & 0xF;
        } else {
          std::memset(out, value, count);
        }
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
        advance(absHeight);
        return true;
      case 2: {
        uint8_t dx, dy;
        if (!data.Next(dx) || !data.Next(dy)) return false;
        x += dx;
        r += dy;
        break;
      }
      default: {
        int32_t n = value;
        int64_t stored = rle4 ? ((n + 1) / 2 + 1) / 2 * 2 : (n + 1) / 2 * 2;
        if (!data.Take(literal, size_t(stored))) return false;
        const int64_t written = rle4 ? n : stored;
        if (r * pitch + x + written > total) return false;
        advance(r);
        if (uint8_t* out = place(r * pitch + x, written)) {
          if (rle4) {
            for (int32_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 0xF;
          } else {
            std::memcpy(out, literal, size_t(stored));
          }
        }
        x += n;
        break;
      }
    }
  }
  advance(absHeight);
  return true;
}

TRef<TDirectBitmap> ReadRleBitmap(TStream* stream, const TPicture& picture, int64_t available, int32_t reduction) {
  const TBmpInfoHeader& h = picture.Header;
  if (available <= 0 || int64_t(h.Width) * picture.AbsHeight > available * MaxRlePixelsPerByte) return nullptr;
  const int32_t step = 1 << reduction;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(int32_t(ReducedSide(h.Width, reduction)),
                                                  int32_t(ReducedSide(picture.AbsHeight, reduction)),
                                                  PixelFormatR8G8B8);
  TByteReader data(stream, available);
  auto rowDone = [&](int32_t source, const uint8_t* in) {
    const int32_t y = h.Height > 0 ? picture.AbsHeight - 1 - source : source;
    if (y % step != 0) return;
    TFColor* row = bitmap->Rows24(y / step);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const TFColorA& c = picture.Palette[in[size_t(x) * size_t(step)]];
      row[x] = TFColor{c.B, c.G, c.R};
    }
  };
  if (!DecodeRleRows(data, h.Compression == BI_RLE4, picture.AbsHeight, StrideOf(8, h.Width), rowDone))
    return nullptr;
  return bitmap;
}

// Reads the rows stored from pixelStart; null when the stored rows cannot
// all lie in the stream or a palette row is short.
TRef<TDirectBitmap> ReadRows(TStream* stream, const TPicture& picture, int64_t pixelStart, int32_t height,
                             int32_t reduction) {
  const TBmpInfoHeader& h = picture.Header;
  int64_t stride = StrideOf(h.BitCount, h.Width);
  int64_t lastRow = h.BitCount > 8 ? int64_t(h.Width) * (h.BitCount / 8) : PackedRowBytes(h.BitCount, h.Width);
  // stride × (rows − 1) + lastRow bytes must follow pixelStart; divided
  // rather than multiplied, as crafted sizes overflow 64 bits.
  int64_t available = stream->GetSize() - pixelStart;
  if (available < lastRow) return nullptr;
  if (picture.AbsHeight > 1 && stride > (available - lastRow) / (picture.AbsHeight - 1)) return nullptr;
  const int32_t step = 1 << reduction;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(int32_t(ReducedSide(h.Width, reduction)),
                                                  int32_t(ReducedSide(picture.AbsHeight, reduction)), picture.Format);
  std::vector<uint8_t> packed;
  for (int32_t y = 0; y < picture.AbsHeight; ++y) {
    int32_t destRow = height > 0 ? height - 1 - y : y;
    if (destRow % step != 0) continue;
    // A decode asked to stop leaves between rows.
    LeaveDecodeWhenStopped();
    stream->SetPosition(pixelStart + int64_t(y) * stride);
    if (!ReadRow(stream, picture, bitmap.get(), destRow / step, step, packed)) return nullptr;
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

namespace {

// The file's headers and layout from the guard's start: false when the
// reader declines them. pixelStart: where the file says its pixels are.
bool ReadFileHeaders(TStream* stream, int64_t start, TPicture& picture, int64_t& pixelStart) {
  int64_t size = stream->GetSize();
  uint8_t fileHeader[FileHeaderSize];
  if (size - start < FileHeaderSize || !ReadFully(stream, fileHeader, FileHeaderSize)) return false;
  if (Word(fileHeader) != BmpSignature || size - start < int64_t(DWord(fileHeader + 2))) return false;
  pixelStart = start + DWord(fileHeader + 10);

  uint8_t info[InfoHeaderSize];
  if (size - stream->GetPosition() < InfoHeaderSize || !ReadFully(stream, info, InfoHeaderSize)) return false;
  if (!ParseBmpInfoHeader(info, picture.Header) || picture.Header.Size < InfoHeaderSize) return false;
  const TBmpInfoHeader& h = picture.Header;
  picture.AbsHeight = h.Height < 0 ? -h.Height : h.Height;
  if (!PictureWithinDecodeBudget(h.Width, picture.AbsHeight)) return false;
  stream->SetPosition(start + FileHeaderSize + h.Size);
  return ReadLayout(stream, picture, false);
}

}  // namespace

bool ReadBmpFileInfo(TStream* stream, TBmpFileInfo& info) {
  TPositionGuard guard(stream);
  TPicture picture;
  int64_t pixelStart = 0;
  const bool ok = ReadFileHeaders(stream, guard.Start, picture, pixelStart);
  // The stream goes back either way: this only looks.
  if (!ok) return false;
  const TBmpInfoHeader& h = picture.Header;
  // Pixels that cannot lie in the stream are declined, as the readers do.
  const int64_t available = stream->GetSize() - pixelStart;
  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    if (available <= 0 || int64_t(h.Width) * picture.AbsHeight > available * MaxRlePixelsPerByte) return false;
  } else {
    const int64_t stride = StrideOf(h.BitCount, h.Width);
    const int64_t lastRow =
        h.BitCount > 8 ? int64_t(h.Width) * (h.BitCount / 8) : PackedRowBytes(h.BitCount, h.Width);
    if (available < lastRow) return false;
    if (picture.AbsHeight > 1 && stride > (available - lastRow) / (picture.AbsHeight - 1)) return false;
  }
  info = TBmpFileInfo{h.Width, picture.AbsHeight, picture.Format,
                      h.Compression == BI_RLE8 || h.Compression == BI_RLE4};
  return true;
}

TRef<TDirectBitmap> ReadBmpFile(TStream* stream, bool repairAlpha, int32_t reduction) {
  TPositionGuard guard(stream);
  TPicture picture;
  int64_t pixelStart = 0;
  if (!ReadFileHeaders(stream, guard.Start, picture, pixelStart)) return nullptr;
  const TBmpInfoHeader& h = picture.Header;
  reduction = std::clamp(reduction, 0, 30);

  TRef<TDirectBitmap> bitmap;
  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    stream->SetPosition(pixelStart);
    bitmap = ReadRleBitmap(stream, picture, stream->GetSize() - pixelStart, reduction);
  } else {
    bitmap = ReadRows(stream, picture, pixelStart, h.Height, reduction);
  }
  if (!bitmap) return nullptr;
  if (repairAlpha && bitmap->PixelFormat == PixelFormatA8R8G8B8 && AllAlphaZero(bitmap.get()))
    MakeOpaque(bitmap.get());
  guard.Success = true;
  return bitmap;
}

TRef<TSysBitmap> ReadBmpLevel(TStream* stream, int32_t reduction) {
  const int64_t start = stream->GetPosition();
  TPicture picture;
  int64_t pixelStart = 0;
  if (!ReadFileHeaders(stream, start, picture, pixelStart)) return nullptr;
  const TBmpInfoHeader& h = picture.Header;
  const int32_t height = picture.AbsHeight;
  reduction = std::clamp(reduction, 1, 30);
  // A positive stored height keeps the bottom row first.
  const TRowOrder order = h.Height > 0 ? TRowOrder::BottomUp : TRowOrder::TopDown;

  if (h.Compression == BI_RLE8 || h.Compression == BI_RLE4) {
    stream->SetPosition(pixelStart);
    const int64_t available = stream->GetSize() - pixelStart;
    if (available <= 0 || int64_t(h.Width) * height > available * MaxRlePixelsPerByte) return nullptr;
    TLevelAverager level(h.Width, height, reduction, false, order);
    std::vector<TFColorA> colors(size_t(h.Width));
    TByteReader data(stream, available);
    auto rowDone = [&](int32_t source, const uint8_t* in) {
      for (int32_t x = 0; x < h.Width; ++x) colors[size_t(x)] = picture.Palette[in[x]];
      level.AddRow(h.Height > 0 ? height - 1 - source : source, colors.data());
    };
    if (!DecodeRleRows(data, h.Compression == BI_RLE4, height, StrideOf(8, h.Width), rowDone)) return nullptr;
    return level.Finish();
  }

  const int64_t stride = StrideOf(h.BitCount, h.Width);
  const int64_t lastRow = h.BitCount > 8 ? int64_t(h.Width) * (h.BitCount / 8) : PackedRowBytes(h.BitCount, h.Width);
  const int64_t available = stream->GetSize() - pixelStart;
  if (available < lastRow) return nullptr;
  if (height > 1 && stride > (available - lastRow) / (height - 1)) return nullptr;
  if (h.BitCount == 24) {
    // Stored as the averager takes them: three bytes a pixel, blue first.
    TLevelAverager level(h.Width, height, reduction, TOpaqueRows::Bgr, order);
    TStoredRowPieces rows(stream, pixelStart, stride, lastRow, height);
    for (int32_t y = 0; y < height; ++y) {
      LeaveDecodeWhenStopped();
      level.AddOpaqueRow(h.Height > 0 ? height - 1 - y : y, rows.Next());
    }
    return level.Finish();
  }
  // One stored row at a time, read as ReadBmpFile reads it and then taken
  // as colours.
  TRef<TDirectBitmap> row = New<TDirectBitmap>(h.Width, 1, picture.Format);
  TRef<TDirectBitmap> wideRow = New<TDirectBitmap>(h.Width, 1, PixelFormatA8R8G8B8);
  std::vector<uint8_t> packed;
  auto readRow = [&](int32_t y) {
    stream->SetPosition(pixelStart + int64_t(y) * stride);
    std::memset(row->Row(0), 0, size_t(row->Width) * size_t(row->GetBytesPerPixel()));
    return ReadRow(stream, picture, row.get(), 0, 1, packed);
  };
  // A 32-bit picture whose alpha bytes are all 0 is opaque. Rows are
  // averaged as opaque until one holds an alpha byte; from there on with
  // their alpha, the rows before adding nothing (all transparent, as an
  // averager's untouched rows are). One pass: the stream may be one that
  // cannot go back, as the inflated payload of a picture container is.
  const bool wide = picture.Format == PixelFormatA8R8G8B8;
  std::optional<TLevelAverager> asOpaque(std::in_place, h.Width, height, reduction, wide, order);
  std::optional<TLevelAverager> withAlpha;
  for (int32_t y = 0; y < height; ++y) {
    LeaveDecodeWhenStopped();
    if (!readRow(y)) return nullptr;
    wideRow->CopyFrom(row.get());
    TFColorA* pixels = wideRow->Rows32(0);
    if (wide && !withAlpha &&
        std::any_of(pixels, pixels + h.Width, [](const TFColorA& pixel) { return pixel.A != 0; })) {
      asOpaque.reset();
      withAlpha.emplace(h.Width, height, reduction, true, order);
    }
    const int32_t levelRow = h.Height > 0 ? height - 1 - y : y;
    if (withAlpha) {
      withAlpha->AddRow(levelRow, pixels);
      continue;
    }
    if (wide)
      for (int32_t x = 0; x < h.Width; ++x) pixels[x].A = 255;
    asOpaque->AddRow(levelRow, pixels);
  }
  return withAlpha ? withAlpha->Finish() : asOpaque->Finish();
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

  TRef<TDirectBitmap> bitmap = ReadRows(stream, picture, pixelStart, height, 0);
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
