/*
 * Writes a bitmap as an uncompressed BMP: a 14-byte file header, a 40-byte info header, then the
 * rows from bottom to top, each padded to a multiple of four bytes. WriteBmp reads rows directly
 * from direct or system bitmaps and otherwise copies each row through GetPixels into a zeroed
 * scratch row. WriteBmpFile creates the file, writes it and closes it.
 */
#include "engine/kvBmpWriter.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/sxFileStream.h"
#include "core/winFileAPI.h"
#include "imaging/SysBitmap.h"

namespace {

constexpr uint32_t HeaderSize = 54;

void WriteAll(TStream* stream, const uint8_t* bytes, int32_t count) {
  // A short write throws rather than returning false.
  if (stream->WriteData(std::span<const uint8_t>(bytes, size_t(count)), 0, count) != count) throw EStreamWriteError();
}

}  // namespace

bool WriteBmp(TBitmap* bitmap, TStream* stream) {
  if (!bitmap || !stream || !bitmap->PixelFormat) return false;
  int32_t bits = bitmap->PixelFormat->BitsPerPixel;
  // Only 16, 24 and 32 bits are accepted, and nothing is written for other formats.
  if (bits != 16 && bits != 24 && bits != 32) return false;
  int32_t width = bitmap->Width > 0 ? bitmap->Width : 0;
  int32_t height = bitmap->Height > 0 ? bitmap->Height : 0;
  uint64_t used = uint64_t(width) * uint64_t(bitmap->GetBytesPerPixel());
  // Example: width 3 at 24 bits uses 9 bytes, so each row takes 12, with 3 zero bytes of padding.
  uint64_t rowSize = (used + 3) & ~uint64_t(3);
  uint64_t imageSize = rowSize * uint64_t(height);
  // The header holds 32-bit sizes; a larger file would carry wrong ones.
  if (HeaderSize + imageSize > std::numeric_limits<uint32_t>::max()) return false;

  stream->WriteWord(0x4D42);  // "BM"
  stream->WriteDWord(uint32_t(HeaderSize + imageSize));
  stream->WriteDWord(0);
  stream->WriteDWord(HeaderSize);
  stream->WriteDWord(40);
  stream->WriteLongInt(width);
  stream->WriteLongInt(height);
  stream->WriteWord(1);
  stream->WriteWord(uint16_t(bits));
  stream->WriteDWord(0);
  stream->WriteDWord(uint32_t(imageSize));
  for (int i = 0; i < 4; ++i) stream->WriteDWord(0);

  auto* direct = dynamic_cast<TDirectBitmap*>(bitmap);
  auto* rowTable = dynamic_cast<TSysBitmap*>(bitmap);
  std::vector<uint8_t> row(size_t(rowSize), 0);
  // When a row has no bytes, y starts at -1 and only the headers are written.
  for (int32_t y = used > 0 ? height - 1 : -1; y >= 0; --y) {
    const uint8_t* pixels = row.data();
    if (direct) {
      pixels = direct->Row(y);
    } else if (rowTable) {
      pixels = rowTable->Row(y);
    } else {
      bitmap->GetPixels(row, 0, 0, y, width);
    }
    WriteAll(stream, pixels, int32_t(used));
    if (rowSize > used) WriteAll(stream, row.data() + used, int32_t(rowSize - used));
  }
  return true;
}

bool WriteBmpFile(TBitmap* bitmap, const UnicodeString& fileName) {
  // The file is created, replacing any old one, before WriteBmp checks the bitmap.
  TRef<TFileStream> file = New<TFileStream>(fileName, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  bool written = WriteBmp(bitmap, file.get());
  file->Close();
  return written;
}
