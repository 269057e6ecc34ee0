/*
 * Tests WriteBmp and WriteBmpFile by building bitmaps whose bytes are numbered and comparing the
 * written file with the expected BMP layout. Each bitmap is written to a memory stream, and the
 * checks cover the 54-byte header fields, the bottom-up row order and the zero padding that rounds
 * each row up to four bytes. Three ways of reading rows must give identical files: direct rows, a
 * row-pointer wrapper and the generic GetPixels reader. Refused inputs must leave the stream as it
 * was. Writing to a file must replace what was there before, and a failed file write must raise an
 * error that names the path.
 */
#include "engine/kvBmpWriter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/sxExceptions.h"
#include "imaging/SysBitmap.h"
#include "tests/support/TempFolder.h"

namespace {

using TBytes8 = std::vector<uint8_t>;

// A bitmap that can only be read row by row through its virtual reader.
class TReaderOnlyBitmap : public TBitmap {
 public:
  // Copies the size and format from the source, so Width and Height can later be overwritten
  // without changing the source.
  void Create(TDirectBitmap* source) {
    TBitmap::Create();
    Source = TRef<TDirectBitmap>::Share(source);
    Width = source->Width;
    Height = source->Height;
    PixelFormat = source->PixelFormat;
  }
  int32_t GetPixels(std::span<uint8_t> buffer, int32_t offset, int32_t x, int32_t y, int32_t count) override {
    return Source->GetPixels(buffer, offset, x, y, count);
  }
  // The typed readers fail the test if they are called, so a file written from this bitmap proves
  // the writer used only GetPixels.
  void GetPixels8(std::span<uint8_t>, int32_t, int32_t, int32_t, int32_t) override { ADD_FAILURE(); }
  void GetPixels16(std::span<uint16_t>, int32_t, int32_t, int32_t, int32_t) override { ADD_FAILURE(); }
  void GetPixels24(std::span<TFColor>, int32_t, int32_t, int32_t, int32_t) override { ADD_FAILURE(); }
  void GetPixels32(std::span<TFColorA>, int32_t, int32_t, int32_t, int32_t) override { ADD_FAILURE(); }

  TRef<TDirectBitmap> Source;
};

// Each pixel byte is 16 × row + its place in the row, so that row order,
// padding and byte order all show in the file.
TRef<TDirectBitmap> Numbered(int32_t width, int32_t height, TPixelFormat* format) {
  // For a 3 x 2 B8G8R8 bitmap, row 0 holds bytes 1..9 and row 1 holds bytes 17..25. The +1 keeps
  // every pixel byte nonzero, so no pixel byte can be mistaken for padding.
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < width * format->BytesPerPixel; ++i) bitmap->Row(y)[i] = uint8_t(16 * y + i + 1);
  return bitmap;
}

TBytes8 Written(TBitmap* bitmap) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // EXPECT is used rather than ASSERT because this helper returns a value.
  EXPECT_TRUE(WriteBmp(bitmap, stream.get()));
  return TBytes8(stream->Memory(), stream->Memory() + stream->GetSize());
}

uint32_t DWordAt(const TBytes8& bytes, size_t offset) {
  // Reads a little-endian dword. The last byte is widened to uint32 before the shift by 24, so
  // that shift stays within an unsigned value.
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | uint32_t(bytes[offset + 3]) << 24;
}

TEST(kvBmpWriter, ThreeByTwoInTwentyFourBitsByteForByte) {
  TRef<TDirectBitmap> bitmap = Numbered(3, 2, PixelFormatB8G8R8);
  // The file size is 78: a 54-byte header plus two rows of 12 bytes (9 bytes of pixels and 3 of
  // padding). The info header gives size 40, width 3, height 2, 1 plane, 24 bits, no compression
  // and an image size of 24.
  const TBytes8 expected = {'B', 'M', 78, 0,  0,  0,  0,  0,  0,  0, 54, 0, 0, 0,  // file header
                            40,  0,   0,  0,  3,  0,  0,  0,  2,  0, 0,  0, 1, 0, 24, 0,
                            0,   0,   0,  0,  24, 0,  0,  0,                              // info header
                            0,   0,   0,  0,  0,  0,  0,  0,  0,  0, 0,  0, 0, 0, 0,  0,  //
                            17,  18,  19, 20, 21, 22, 23, 24, 25, 0, 0,  0,               // bottom row first
                            1,   2,   3,  4,  5,  6,  7,  8,  9,  0, 0,  0};
  EXPECT_EQ(Written(bitmap.get()), expected);
}

TEST(kvBmpWriter, EveryDepthAndEveryRowSourceGiveTheSameRows) {
  struct TCase {
    TPixelFormat* Format;
    int32_t Width, Height, RowSize;
  } cases[] = {
      {PixelFormatB5G6R5, 5, 1, 12},    // 10 bytes and 2 of padding
      {PixelFormatB8G8R8, 3, 2, 12},    // 9 and 3
      {PixelFormatA8R8G8B8, 4, 4, 16},  // no padding
      {PixelFormatA8R8G8B8, 1, 3, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format->BitsPerPixel);
    TRef<TDirectBitmap> direct = Numbered(c.Width, c.Height, c.Format);
    TBytes8 bytes = Written(direct.get());
    // RowSize is the number of pixel bytes rounded up to a multiple of 4. For example, 5 pixels of
    // 16 bits make 10 bytes, which round up to 12.
    uint32_t imageSize = uint32_t(c.RowSize * c.Height);
    ASSERT_EQ(bytes.size(), 54 + imageSize);
    EXPECT_EQ(DWordAt(bytes, 2), 54 + imageSize);
    EXPECT_EQ(DWordAt(bytes, 18), uint32_t(c.Width));
    EXPECT_EQ(DWordAt(bytes, 22), uint32_t(c.Height));
    EXPECT_EQ(bytes[28], c.Format->BitsPerPixel);
    EXPECT_EQ(DWordAt(bytes, 34), imageSize);
    int32_t used = c.Width * c.Format->BytesPerPixel;
    for (int32_t row = 0; row < c.Height; ++row) {
      const uint8_t* stored = bytes.data() + 54 + row * c.RowSize;
      // A positive height in the header means the file stores the bitmap's bottom row first.
      int32_t y = c.Height - 1 - row;
      EXPECT_TRUE(std::equal(stored, stored + used, direct->Row(y))) << "row " << y;
      EXPECT_TRUE(std::all_of(stored + used, stored + c.RowSize, [](uint8_t b) { return b == 0; })) << "row " << y;
    }
    // A row-pointer table and the plain row reader give the same file.
    EXPECT_EQ(Written(New<TSysDirectWrapper>(direct.get(), false).get()), bytes);
    EXPECT_EQ(Written(New<TReaderOnlyBitmap>(direct.get()).get()), bytes);
  }
}

TEST(kvBmpWriter, WritesAtThePositionAndRefusesWithoutTouchingTheStream) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteDWord(0xAABBCCDD);
  EXPECT_FALSE(WriteBmp(Numbered(2, 2, PixelFormatY8).get(), stream.get()));
  EXPECT_FALSE(WriteBmp(nullptr, stream.get()));
  EXPECT_FALSE(WriteBmp(Numbered(2, 2, PixelFormatB8G8R8).get(), nullptr));
  // Sizes beyond the header's 32 bits are refused before any pixel is read.
  TRef<TReaderOnlyBitmap> huge = New<TReaderOnlyBitmap>(Numbered(1, 1, PixelFormatA8R8G8B8).get());
  // 70000 x 70000 x 4 bytes exceeds 32 bits, so the writer must refuse this bitmap from its size
  // alone.
  huge->Width = 70000;
  huge->Height = 70000;
  EXPECT_FALSE(WriteBmp(huge.get(), stream.get()));
  // All refusals so far left the stream's size and position at the 4 bytes written first.
  EXPECT_EQ(stream->GetSize(), 4);
  EXPECT_EQ(stream->GetPosition(), 4);
  ASSERT_TRUE(WriteBmp(Numbered(1, 1, PixelFormatA8R8G8B8).get(), stream.get()));
  // A 1 x 1 ARGB bitmap takes 54 + 4 bytes, appended at the stream's position after the dword
  // already there.
  EXPECT_EQ(stream->GetSize(), 4 + 58);
  EXPECT_EQ(DWordAt(TBytes8(stream->Memory(), stream->Memory() + 8), 0), 0xAABBCCDDu);
  EXPECT_EQ(stream->Memory()[4], 'B');
}

TEST(kvBmpWriter, TheFileIsMadeAfreshOrTheFileErrorNamesIt) {
  TTempFolder folder;
  // The file is filled with 500 bytes first, so an exact match with the written bytes shows the
  // old content was cut away.
  std::ofstream(folder.HostPath() / "frame.bmp") << std::string(500, 'x');
  TRef<TDirectBitmap> bitmap = Numbered(3, 2, PixelFormatB8G8R8);
  ASSERT_TRUE(WriteBmpFile(bitmap.get(), folder / u"frame.bmp"));
  std::ifstream file(folder.HostPath() / "frame.bmp", std::ios::binary);
  TBytes8 stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored, Written(bitmap.get()));
  try {
    // The folder named here does not exist, so opening the file fails, and the error message must
    // still contain the file name.
    WriteBmpFile(bitmap.get(), folder / u"missing\\frame.bmp");
    ADD_FAILURE() << "no file error";
  } catch (const EFileError& error) {
    // Paths are shown as the user writes them, with either separator.
    EXPECT_NE(error.Message.find(u"frame.bmp"), UnicodeString::npos) << UnicodeToStdUtf8(error.Message);
  }
}

}  // namespace
