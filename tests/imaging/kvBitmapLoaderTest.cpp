/*
 * Tests the BMP loader end to end by building files in memory, placing them after junk bytes in a
 * stream, and comparing what ReadBmpFile, ReadBmpFileInfo, ReadBmpLevel and LoadBmpFromStream
 * return against pictures computed from the same pixel functions. Palette, 24-bit and run-length
 * files are expected as R8G8B8, 16-bit files keep their stored words, and 32-bit files come out as
 * A8R8G8B8 with alpha repaired only when every alpha byte is zero. Declined input must return null
 * and leave the stream at its starting position of 7. Reduced and level reads must match sampling
 * or halving the whole read, icon images take alpha from their mask when their colours carry none,
 * and real files are checked against PNG copies decoded by libpng.
 */
#include "imaging/kvBitmapLoader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

constexpr int32_t W = 5, H = 3;

// The reference picture, row 0 at the top.
TFColor ReferenceColour(int32_t x, int32_t y) {
  // Fields are B, G, R: for x 2, y 1 that is 21, 52, 113, which Rgb24 packs as 0x713415.
  return TFColor{uint8_t(10 * x + 1), uint8_t(50 * y + 2), uint8_t(3 * x + 7 * y + 100)};
}
uint32_t Rgb24(int32_t x, int32_t y) {
  TFColor c = ReferenceColour(x, y);
  return c.B | c.G << 8 | c.R << 16;
}
// Palette entry k with alpha 0; entry 1 is B 16, G 246, R 3, and 16 * k wraps around for k of 16
// and up.
TFColorA PaletteColor(uint32_t k) { return TFColorA{uint8_t(k * 16), uint8_t(255 - k * 9), uint8_t(k * 3), 0}; }
std::vector<TFColorA> Palette(int32_t count) {
  std::vector<TFColorA> palette;
  for (int32_t k = 0; k < count; ++k) palette.push_back(PaletteColor(uint32_t(k)));
  return palette;
}

// Stored rows of a bottom-up file from a picture function (x, y top-down).
TBytes BottomUp(int32_t bits, const std::function<uint32_t(int32_t, int32_t)>& pixel, int32_t w = W, int32_t h = H) {
  // Stored row r holds picture row h - 1 - r, so the file's first row is the bottom of the
  // picture.
  return PackRows(w, h, bits, [&](int32_t x, int32_t r) { return pixel(x, h - 1 - r); });
}

void ExpectPicture(TDirectBitmap* bitmap, const std::function<TFColor(int32_t, int32_t)>& expected,
                   const std::string& what) {
  ASSERT_NE(bitmap, nullptr) << what;
  // Every file this helper checks must decode to 24-bit pixels, palette depths included.
  ASSERT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8) << what;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x)
      ASSERT_EQ(bitmap->Rows24(y)[x], expected(x, y)) << what << " at " << x << "," << y;
}

TRef<TDirectBitmap> Read(const TBytes& file, bool repair = true) {
  // The file starts after junk, so the loader must work from the stream's current position and not
  // from 0.
  TRef<TMemoryStream> stream = StreamAfterJunk(file);
  return ReadBmpFile(stream.get(), repair);
}

TEST(kvBitmapLoaderTest, ReadsEveryColourDepth) {
  auto index4 = [](int32_t x, int32_t y) { return uint32_t(x + 2 * y) % 16; };
  auto index8 = [](int32_t x, int32_t y) { return uint32_t(x * 7 + y * 13) % 40; };
  auto index1 = [](int32_t x, int32_t y) { return uint32_t(x + y) % 2; };
  // Turns an index function into the expected colour of that palette entry, dropping the entry's
  // alpha.
  auto fromPalette = [](std::function<uint32_t(int32_t, int32_t)> index) {
    return [index](int32_t x, int32_t y) {
      TFColorA c = PaletteColor(index(x, y));
      return TFColor{c.B, c.G, c.R};
    };
  };
  // A negative height marks a top-down file whose rows are packed top row first; in the 40-colour
  // case the indices, taken modulo 40, stay inside the shorter palette.
  struct Case {
    std::string Name;
    TBmpSpec Spec;
    std::function<TFColor(int32_t, int32_t)> Expected;
  } cases[] = {
      {"24 bottom-up", {W, H, 24, 0, {}, {}, BottomUp(24, Rgb24)}, ReferenceColour},
      {"24 top-down", {W, -H, 24, 0, {}, {}, PackRows(W, H, 24, Rgb24)}, ReferenceColour},
      {"24 larger header", {W, H, 24, 0, {}, {}, BottomUp(24, Rgb24), 124}, ReferenceColour},
      {"1 bit", {W, H, 1, 0, Palette(2), {}, BottomUp(1, index1)}, fromPalette(index1)},
      {"4 bits odd width", {W, H, 4, 0, Palette(16), {}, BottomUp(4, index4)}, fromPalette(index4)},
      {"8 bits 40 colours", {W, H, 8, 0, Palette(40), {}, BottomUp(8, index8), 40, 40}, fromPalette(index8)},
      {"8 bits top-down", {W, -H, 8, 0, Palette(256), {}, PackRows(W, H, 8, index8)}, fromPalette(index8)},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> bitmap = Read(BmpFile(c.Spec));
    ExpectPicture(bitmap.get(), c.Expected, c.Name);
    EXPECT_EQ(bitmap->Width, W);
    EXPECT_EQ(bitmap->Height, H);
  }
}

TEST(kvBitmapLoaderTest, SixteenBitPixelsAreKeptAsStored) {
  // Masked to 15 bits so the same stored words serve every case, and each decoded word must equal
  // the stored one.
  auto word = [](int32_t x, int32_t y) { return uint32_t(0x1234 + x * 0x0421 + y * 0x1111) & 0x7FFF; };
  // BI_RGB and 5-5-5 masks both give B5G5R5X1, 5-6-5 masks give B5G6R5, and 4-4-4 masks are
  // declined with a null result.
  struct Case {
    uint32_t Compression;
    std::vector<uint32_t> Masks;
    TPixelFormat* Format;
  } cases[] = {
      {BI_RGB, {}, PixelFormatB5G5R5X1},
      {BI_BITFIELDS, {0x7C00, 0x3E0, 0x1F}, PixelFormatB5G5R5X1},
      {BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}, PixelFormatB5G6R5},
      {BI_BITFIELDS, {0xF00, 0xF0, 0xF}, nullptr},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> bitmap = Read(BmpFile({W, H, 16, c.Compression, {}, c.Masks, BottomUp(16, word)}));
    if (!c.Format) {
      EXPECT_EQ(bitmap, nullptr);
      continue;
    }
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->PixelFormat, c.Format);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) EXPECT_EQ(bitmap->Rows16(y)[x], word(x, y));
  }
}

TEST(kvBitmapLoaderTest, ThirtyTwoBitAlphaIsRepairedOnlyWhenAllZero) {
  // Only pixel (2, 1) carries alpha 9 and the rest carry 0, so the alpha bytes are not all zero.
  auto withAlpha = [](int32_t x, int32_t y) { return Rgb24(x, y) | uint32_t(x == 2 && y == 1 ? 9 : 0) << 24; };
  // With repair, all-zero alpha becomes 255; without repair the zeros stay; a single nonzero alpha
  // byte keeps every alpha as stored, zeros included, even with repair.
  struct Case {
    std::function<uint32_t(int32_t, int32_t)> Pixel;
    bool Repair;
    std::function<uint8_t(int32_t, int32_t)> Alpha;
  } cases[] = {
      {Rgb24, true, [](int32_t, int32_t) { return uint8_t(255); }},
      {Rgb24, false, [](int32_t, int32_t) { return uint8_t(0); }},
      {withAlpha, true, [](int32_t x, int32_t y) { return uint8_t(x == 2 && y == 1 ? 9 : 0); }},
  };
  for (const Case& c : cases) {
    for (uint32_t compression : {BI_RGB, BI_BITFIELDS}) {
      std::vector<uint32_t> masks;
      // Standard 8-8-8 masks must decode the same as BI_RGB.
      if (compression == BI_BITFIELDS) masks = {0xFF0000, 0xFF00, 0xFF};
      TRef<TDirectBitmap> bitmap = Read(BmpFile({W, H, 32, compression, {}, masks, BottomUp(32, c.Pixel)}), c.Repair);
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          TFColorA p = bitmap->Rows32(y)[x];
          EXPECT_EQ((TFColor{p.B, p.G, p.R}), ReferenceColour(x, y));
          EXPECT_EQ(p.A, c.Alpha(x, y)) << x << "," << y;
        }
    }
  }
}

// Rows of palette indices, top row first, as the RLE tests expect them.
std::function<TFColor(int32_t, int32_t)> Indices(std::vector<std::vector<uint8_t>> rows) {
  // Rows are indexed [y][x], with y counting from the top.
  return [rows](int32_t x, int32_t y) {
    TFColorA c = PaletteColor(rows[size_t(y)][size_t(x)]);
    return TFColor{c.B, c.G, c.R};
  };
}

TEST(kvBitmapLoaderTest, RunLengthData) {
  // A count and an index make a run; 0,0 ends a row, 0,1 ends the picture, 0,2 is followed by
  // right and up steps, and 0,n with n of 3 or more starts n literals padded to an even byte
  // count. In the first case stored row 0 gets 5,5,5 then literals 1,2,3 plus a pad byte; a delta
  // from row 1 column 0 lands at row 2 column 2 for 7,7; row 3 gets one 9. Skipped pixels stay
  // index 0.
  struct Case {
    std::string Name;
    // The 2-by-2 run of 6 is accepted because each 2-pixel 8-bit row is stored as 4 padded bytes,
    // so the run fills row 0 with its padding and both pixels of row 1; a run of 5 in a 4-by-1
    // picture has no room and is declined.
    int32_t Width, Height;
    // Ending a row after the last row, as in the top-down case, completes the picture, and a delta
    // moving up past the last row ends it early; data that stops before the last row is reached is
    // declined.
    uint16_t Bits;
    // The RLE4 case stores 5 literal nibbles in 3 bytes padded to 4, then 3 literals in 2 bytes,
    // and a run of 2 of 0xAB alternates 10 and 11.
    uint32_t Compression;
    TBytes Data;
    std::vector<std::vector<uint8_t>> Expected;  // top row first; empty: declined
  } cases[] = {
      {"RLE8 runs, absolute with pad, delta, early end",
       6,
       4,
       8,
       BI_RLE8,
       {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 7, 0, 0, 1, 9, 0, 1},
       {{9, 0, 0, 0, 0, 0}, {0, 0, 7, 7, 0, 0}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 2, 3}}},
      {"RLE8 top-down",
       3,
       -2,
       8,
       BI_RLE8,
       {3, 4, 0, 0, 2, 6, 0, 0},
       {{4, 4, 4}, {6, 6, 0}}},
      {"RLE8 run into the next row's storage",
       2,
       2,
       8,
       BI_RLE8,
       {6, 3, 0, 1},
       {{3, 3}, {3, 3}}},
      {"RLE4 absolute runs of 5 and 3, nibble run",
       5,
       2,
       4,
       BI_RLE4,
       {0, 5, 0x12, 0x34, 0x50, 0x00, 0, 0, 0, 3, 0x67, 0x80, 2, 0xAB, 0, 1},
       {{6, 7, 8, 10, 11}, {1, 2, 3, 4, 5}}},
      {"RLE4 encoded run alternates nibbles", 5, 1, 4, BI_RLE4, {5, 0x1E, 0, 1}, {{1, 14, 1, 14, 1}}},
      {"delta past the last row ends the picture", 2, 2, 8, BI_RLE8, {2, 1, 0, 2, 0, 5}, {{0, 0}, {1, 1}}},
      {"run past the buffer", 4, 1, 8, BI_RLE8, {5, 1, 0, 1}, {}},
      {"absolute run past the buffer", 4, 1, 8, BI_RLE8, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, {}},
      {"data ends before the last row", 2, 2, 8, BI_RLE8, {2, 1, 0, 0}, {}},
      {"data ends inside an absolute run", 4, 1, 8, BI_RLE8, {0, 4, 1, 2}, {}},
      {"RLE8 needs 8 bits", 4, 1, 4, BI_RLE8, {4, 1, 0, 1}, {}},
      {"RLE4 needs 4 bits", 4, 1, 8, BI_RLE4, {4, 1, 0, 1}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a full palette for its bit count, 256 entries at 8 bits, so every index has a
    // colour.
    TBmpSpec spec{c.Width, c.Height, c.Bits, c.Compression, Palette(1 << c.Bits), {}, c.Data};
    TRef<TDirectBitmap> bitmap = Read(BmpFile(spec));
    if (c.Expected.empty()) {
      EXPECT_EQ(bitmap, nullptr) << c.Name;
      continue;
    }
    ExpectPicture(bitmap.get(), Indices(c.Expected), c.Name);
  }
}

// RLE8 data of stored rows of indices: runs of equal indices (at most 255),
// every third row as absolute runs where it can, each row ended.
TBytes Rle8Rows(int32_t width, int32_t rows, const std::function<uint8_t(int32_t, int32_t)>& index) {
  TBytes out;
  for (int32_t r = 0; r < rows; ++r) {
    int32_t x = 0;
    // Literal runs need a count of at least 3, since counts 0 to 2 after a zero byte are escape
    // codes; this is why the width is checked.
    if (r % 3 == 1 && width >= 3) {
      const int32_t n = std::min(width, 255);
      out.insert(out.end(), {0, uint8_t(n)});
      for (int32_t i = 0; i < n; ++i) out.push_back(index(i, r));
      // Odd literal counts get a pad byte so the next code starts on an even offset.
      if (n % 2) out.push_back(0);
      x = n;
    }
    while (x < width) {
      // A run stops at a change of index, at the row end, or at 255 pixels, the largest count a
      // byte holds.
      int32_t n = 1;
      while (x + n < width && n < 255 && index(x + n, r) == index(x, r)) ++n;
      out.insert(out.end(), {uint8_t(n), index(x, r)});
      x += n;
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

TEST(kvBitmapLoaderTest, AReducedReadIsEveryStepthPixelOfEveryStepthRow) {
  constexpr int32_t w = 37, h = 23;
  auto index = [](int32_t x, int32_t y) { return uint8_t((x / 3 + y * 5) % 16); };
  auto rgb = [](int32_t x, int32_t y) { return uint32_t(x * 5 | y * 11 << 8 | (x + y) << 16); };
  struct Case {
    std::string Name;
    TBmpSpec Spec;
  } cases[] = {
      {"24 bits bottom-up", {w, h, 24, 0, {}, {}, BottomUp(24, rgb, w, h)}},
      {"24 bits top-down", {w, -h, 24, 0, {}, {}, PackRows(w, h, 24, rgb)}},
      {"32 bits", {w, h, 32, 0, {}, {}, BottomUp(32, [&](int32_t x, int32_t y) { return rgb(x, y) | 0xFF000000u; }, w, h)}},
      {"16 bits", {w, h, 16, 0, {}, {}, BottomUp(16, [&](int32_t x, int32_t y) { return rgb(x, y) & 0x7FFF; }, w, h)}},
      {"8-bit palette", {w, h, 8, 0, Palette(256), {}, BottomUp(8, index, w, h)}},
      {"4-bit palette", {w, h, 4, 0, Palette(16), {}, BottomUp(4, index, w, h)}},
      {"RLE8", {w, h, 8, BI_RLE8, Palette(256), {}, Rle8Rows(w, h, [&](int32_t x, int32_t r) { return index(x, h - 1 - r); })}},
      {"RLE8 top-down", {w, -h, 8, BI_RLE8, Palette(256), {}, Rle8Rows(w, h, index)}},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> whole = Read(BmpFile(c.Spec));
    ASSERT_TRUE(whole) << c.Name;
    for (int32_t reduction : {1, 2, 5}) {
      TRef<TMemoryStream> stream = StreamAfterJunk(BmpFile(c.Spec));
      TBmpFileInfo info;
      // ReadBmpFileInfo only looks at the headers, so the stream stays at 7 and the reduced read
      // below starts from the same place.
      ASSERT_TRUE(ReadBmpFileInfo(stream.get(), info)) << c.Name;
      EXPECT_EQ(stream->GetPosition(), 7) << c.Name << ": only looked";
      EXPECT_EQ((TPoint{info.Width, info.Height}), (TPoint{w, h})) << c.Name;
      EXPECT_EQ(info.Format, whole->PixelFormat) << c.Name;
      // Reduction r keeps every (1 << r)th pixel of every (1 << r)th row starting at 0; with
      // reduction 2, the 37 by 23 picture gives 10 by 6.
      TRef<TDirectBitmap> reduced = ReadBmpFile(stream.get(), true, reduction);
      ASSERT_TRUE(reduced) << c.Name;
      const int32_t step = 1 << reduction;
      ASSERT_EQ((TPoint{reduced->Width, reduced->Height}), (TPoint{(w + step - 1) / step, (h + step - 1) / step}))
          << c.Name << " " << reduction;
      // Pixels are compared as raw bytes in the full read's format, so the reduced read must keep
      // that format.
      const size_t bytes = size_t(whole->GetBytesPerPixel());
      for (int32_t y = 0; y < reduced->Height; ++y)
        for (int32_t x = 0; x < reduced->Width; ++x)
          ASSERT_EQ(std::memcmp(reduced->Row(y) + size_t(x) * bytes, whole->Row(y * step) + size_t(x * step) * bytes, bytes), 0)
              << c.Name << " reduced " << reduction << " at " << x << "," << y;
    }
  }
}

// A level read straight from the file is the whole read halved level by
// level as in memory (premultiplied in 32 bits), whatever the layout and
// row order, without the whole picture.
TEST(kvBitmapLoaderTest, ALevelReadIsTheWholeReadHalvedLevelByLevel) {
  constexpr int32_t w = 37, h = 23;
  auto index = [](int32_t x, int32_t y) { return uint8_t((x / 3 + y * 5) % 16); };
  auto rgb = [](int32_t x, int32_t y) { return uint32_t(x * 5 | y * 11 << 8 | (x + y) << 16); };
  struct Case {
    std::string Name;
    TBmpSpec Spec;
  } cases[] = {
      {"24 bits bottom-up", {w, h, 24, 0, {}, {}, BottomUp(24, rgb, w, h)}},
      {"24 bits top-down", {w, -h, 24, 0, {}, {}, PackRows(w, h, 24, rgb)}},
      {"32 bits of varied alpha",
       {w, h, 32, 0, {}, {}, BottomUp(32, [&](int32_t x, int32_t y) { return rgb(x, y) | uint32_t(x * 7 % 256) << 24; }, w, h)}},
      {"32 bits of alpha 0", {w, h, 32, 0, {}, {}, BottomUp(32, rgb, w, h)}},
      {"16 bits", {w, h, 16, 0, {}, {}, BottomUp(16, [&](int32_t x, int32_t y) { return rgb(x, y) & 0x7FFF; }, w, h)}},
      {"4-bit palette", {w, h, 4, 0, Palette(16), {}, BottomUp(4, index, w, h)}},
      {"RLE8", {w, h, 8, BI_RLE8, Palette(256), {}, Rle8Rows(w, h, [&](int32_t x, int32_t r) { return index(x, h - 1 - r); })}},
      {"RLE8 top-down", {w, -h, 8, BI_RLE8, Palette(256), {}, Rle8Rows(w, h, index)}},
  };
  for (const Case& c : cases) {
    TRef<TDirectBitmap> read = Read(BmpFile(c.Spec));
    ASSERT_TRUE(read) << c.Name;
    // Only pictures that decode with alpha are halved in 32 bits; 16-bit and palette pictures must
    // give R8G8B8 levels.
    const bool alpha = read->PixelFormat == PixelFormatA8R8G8B8;
    for (int32_t reduction : {1, 2, 5}) {
      TRef<TMemoryStream> stream = StreamAfterJunk(BmpFile(c.Spec));
      TRef<TSysBitmap> level = ReadBmpLevel(stream.get(), reduction);
      ASSERT_TRUE(level) << c.Name;
      // Reduction 5 rounds up at each side: 37 by 23 becomes (37 + 31) / 32 = 2 by (23 + 31) / 32
      // = 1.
      const int32_t step = 1 << reduction;
      ASSERT_EQ((TPoint{level->Width, level->Height}), (TPoint{(w + step - 1) / step, (h + step - 1) / step}))
          << c.Name << " " << reduction;
      ASSERT_EQ(level->PixelFormat, alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8) << c.Name;
      ExpectSameLevel(level.get(), HalvedInMemory(read.get(), reduction, alpha).get(),
                      c.Name + " reduced " + std::to_string(reduction));
    }
  }
}

// A 24-bit level is read many stored rows at a time: rows across the pieces
// read, of an odd size, in either row order give the whole read halved.
TEST(kvBitmapLoaderTest, A24BitLevelReadInPiecesOfRowsIsTheWholeReadHalved) {
  // 9003 bytes a row: some 29 rows a piece, so 97 rows take four pieces.
  constexpr int32_t w = 3001, h = 97;
  auto rgb = [](int32_t x, int32_t y) { return uint32_t((x * 7 + y) % 251 | (x ^ y) % 256 << 8 | (x + 3 * y) % 256 << 16); };
  const struct {
    std::string Name;
    TBytes File;
  } cases[] = {
      {"bottom-up", BmpFile({w, h, 24, 0, {}, {}, BottomUp(24, rgb, w, h)})},
      {"top-down", BmpFile({w, -h, 24, 0, {}, {}, PackRows(w, h, 24, rgb)})},
  };
  for (const auto& c : cases) {
    TRef<TDirectBitmap> read = Read(c.File);
    ASSERT_TRUE(read) << c.Name;
    // Reductions 1 and 3 give levels of 1501 by 49 and 376 by 13.
    for (int32_t reduction : {1, 3}) {
      TRef<TMemoryStream> stream = StreamAfterJunk(c.File);
      TRef<TSysBitmap> level = ReadBmpLevel(stream.get(), reduction);
      ASSERT_TRUE(level) << c.Name;
      ExpectSameLevel(level.get(), HalvedInMemory(read.get(), reduction, false).get(),
                      c.Name + " reduced " + std::to_string(reduction));
    }
  }
}

// A run-length picture is read a few rows at a time: runs that go on across
// rows, deltas and early ends read as they do whole.
TEST(kvBitmapLoaderTest, RunLengthPicturesOfManyRowsReadAsTheyComeMatchTheirRuns) {
  // With 600 columns, every third row is 255 literals followed by runs, and the index changes
  // every 40 columns and every 7 rows, so run ends and row ends fall at many offsets across the
  // 300 rows.
  constexpr int32_t w = 600, h = 300;
  auto index = [](int32_t x, int32_t y) { return uint8_t((x / 40 + y / 7) % 9); };
  TBytes data = Rle8Rows(w, h, [&](int32_t x, int32_t r) { return index(x, h - 1 - r); });
  TRef<TDirectBitmap> bitmap = Read(BmpFile({w, h, 8, BI_RLE8, Palette(256), {}, data}));
  ExpectPicture(bitmap.get(), [&](int32_t x, int32_t y) {
    TFColorA c = PaletteColor(index(x, y));
    return TFColor{c.B, c.G, c.R};
  }, "rows of runs");
}

TEST(kvBitmapLoaderTest, DeclinedFilesLeaveTheStreamWhereItWas) {
  TBmpSpec good{W, H, 24, 0, {}, {}, BottomUp(24, Rgb24)};
  auto modified = [&](const std::function<void(TBmpSpec&)>& change) {
    TBmpSpec spec = good;
    change(spec);
    return BmpFile(spec);
  };
  TBytes file = BmpFile(good);
  // Byte 1 is the second signature byte.
  TBytes wrongSignature = file;
  wrongSignature[1] = 'N';
  TBytes truncated = file;
  truncated.resize(truncated.size() - 1);
  TBytes shortHeader = file;
  // 14 bytes of file header plus 39 of the 40-byte info header.
  shortHeader.resize(14 + 39);
  // Cases cover headers cut short, a wrong signature, a declared file size beyond the stream,
  // zero, negative and extreme sizes, two planes, unknown and embedded compressions, unsupported
  // bit counts, bit fields on a palette picture, the 12-byte core header, pixel data or palette
  // shorter than declared, and pictures far larger than their data.
  struct Case {
    std::string Name;
    TBytes File;
  } cases[] = {
      {"empty", {}},
      {"only a file header", TBytes(file.begin(), file.begin() + 14)},
      {"short info header", shortHeader},
      {"signature", wrongSignature},
      {"file size beyond the stream", BmpFile(good, uint32_t(file.size() + 1))},
      {"height 0", modified([](TBmpSpec& s) { s.Height = 0; })},
      {"lowest height", modified([](TBmpSpec& s) { s.Height = INT32_MIN; })},
      {"width 0", modified([](TBmpSpec& s) { s.Width = 0; })},
      {"negative width", modified([](TBmpSpec& s) { s.Width = -5; })},
      {"two planes", modified([](TBmpSpec& s) { s.Planes = 2; })},
      {"compression 6", modified([](TBmpSpec& s) { s.Compression = 6; })},
      {"embedded JPEG", modified([](TBmpSpec& s) { s.Compression = BI_JPEG; })},
      {"embedded PNG without bit count", modified([](TBmpSpec& s) { s.Compression = BI_PNG, s.Bits = 0; })},
      {"bit count 0", modified([](TBmpSpec& s) { s.Bits = 0; })},
      {"bit count 2", modified([](TBmpSpec& s) { s.Bits = 2; })},
      {"palette picture with bit fields", modified([](TBmpSpec& s) { s.Bits = 8, s.Compression = BI_BITFIELDS; })},
      {"core header", modified([](TBmpSpec& s) { s.HeaderSize = 12; })},
      {"pixel data cut short", truncated},
      {"huge picture, little data", modified([](TBmpSpec& s) { s.Width = 100000, s.Height = 100000; })},
      {"largest sizes", modified([](TBmpSpec& s) { s.Width = INT32_MAX, s.Height = -INT32_MAX, s.Bits = 32; })},
      {"huge RLE picture, little data",
       modified([](TBmpSpec& s) {
         // Declares ten billion pixels against two bytes of run-length data that only end the
         // picture.
         s.Width = 100000, s.Height = 100000, s.Bits = 8, s.Compression = BI_RLE8, s.Palette = Palette(256);
         s.Pixels = {0, 1};
       })},
      {"palette cut short",
       modified([](TBmpSpec& s) {
         // A declared count of 200 colours against 3 stored palette entries and no pixel data.
         s.Bits = 8, s.Palette = Palette(3), s.ClrUsed = 200, s.Pixels.clear();
       })},
  };
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream = StreamAfterJunk(c.File);
    EXPECT_EQ(ReadBmpFile(stream.get(), true), nullptr) << c.Name;
    EXPECT_EQ(stream->GetPosition(), 7) << c.Name;
  }
}

// An icon image: info header with the doubled height, palette, colour rows
// and mask rows, both bottom-up.
TBytes IconImage(int32_t w, int32_t h, uint16_t bits, const std::vector<TFColorA>& palette,
                 const std::function<uint32_t(int32_t, int32_t)>& pixel,
                 const std::function<uint32_t(int32_t, int32_t)>& maskBit, std::optional<int32_t> storedHeight = {}) {
  TBmpSpec spec{w, h, bits, 0, palette, {}, {}};
  // No file header: the info header comes first, and its height counts the colour rows and the
  // mask rows together unless storedHeight overrides it.
  TBytes out = BmpInfo(spec, storedHeight.value_or(2 * h));
  TBytes colour = BottomUp(bits, pixel, w, h);
  // The mask is one bit a pixel and stored bottom-up, like the colour rows.
  TBytes mask = BottomUp(1, maskBit, w, h);
  out.insert(out.end(), colour.begin(), colour.end());
  out.insert(out.end(), mask.begin(), mask.end());
  return out;
}

TEST(kvBitmapLoaderTest, IconImagesTakeTheirAlphaFromTheMaskWhenNeeded) {
  const int32_t w = 3, h = 2;
  auto maskBit = [](int32_t x, int32_t y) { return uint32_t(x == 1 && y == 0); };  // 1: transparent
  auto maskAlpha = [&](int32_t x, int32_t y) { return uint8_t(maskBit(x, y) ? 0 : 255); };
  // Alpha 40 + x + y is never zero here, so the mask must be ignored.
  auto argb = [](int32_t x, int32_t y) { return Rgb24(x, y) | uint32_t(40 + x + y) << 24; };
  auto index = [](int32_t x, int32_t y) { return uint32_t(x + y); };
  std::vector<TFColorA> palette = Palette(16);
  struct Case {
    std::string Name;
    uint16_t Bits;
    std::function<uint32_t(int32_t, int32_t)> Pixel;
    std::function<TFColorA(int32_t, int32_t)> Expected;
  } cases[] = {
      {"32 bits with alpha ignore the mask", 32, argb,
       [&](int32_t x, int32_t y) {
         TFColor c = ReferenceColour(x, y);
         return TFColorA{c.B, c.G, c.R, uint8_t(40 + x + y)};
       }},
      {"32 bits without alpha use the mask", 32, Rgb24,
       [&](int32_t x, int32_t y) {
         TFColor c = ReferenceColour(x, y);
         return TFColorA{c.B, c.G, c.R, maskAlpha(x, y)};
       }},
      {"24 bits use the mask", 24, Rgb24,
       [&](int32_t x, int32_t y) {
         TFColor c = ReferenceColour(x, y);
         return TFColorA{c.B, c.G, c.R, maskAlpha(x, y)};
       }},
      {"4 bits use the mask", 4, index,
       [&](int32_t x, int32_t y) {
         TFColorA c = PaletteColor(index(x, y));
         c.A = maskAlpha(x, y);
         return c;
       }},
  };
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream =
        StreamAfterJunk(IconImage(w, h, c.Bits, c.Bits <= 8 ? palette : std::vector<TFColorA>(), c.Pixel, maskBit));
    TRef<TDirectBitmap> bitmap = LoadBmpFromStream(stream.get());
    ASSERT_TRUE(bitmap) << c.Name;
    EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
    ASSERT_EQ(bitmap->Width, w);
    ASSERT_EQ(bitmap->Height, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) EXPECT_EQ(bitmap->Rows32(y)[x], c.Expected(x, y)) << c.Name << " " << x << "," << y;
  }

  // Sixteen bits become A8R8G8B8.
  auto word = [](int32_t x, int32_t y) { return uint32_t(0x7C00 * (x == 0) + 0x1F * (y == 1)); };
  TRef<TMemoryStream> sixteen = StreamAfterJunk(IconImage(w, h, 16, {}, word, maskBit));
  TRef<TDirectBitmap> converted = LoadBmpFromStream(sixteen.get());
  ASSERT_TRUE(converted);
  // Word 0x7C00 at (0, 0) is full 5-bit red, widened to 255; TFColorA bytes are B, G, R, A.
  EXPECT_EQ(converted->Rows32(0)[0], (TFColorA{0, 0, 255, 255}));
  // At (2, 1) only the 0x1F blue bits are set.
  EXPECT_EQ(converted->Rows32(1)[2], (TFColorA{255, 0, 0, 255}));
  // (1, 0) is the pixel the mask marks transparent.
  EXPECT_EQ(converted->Rows32(0)[1].A, 0);
}

TEST(kvBitmapLoaderTest, BrokenIconImagesAreDeclined) {
  auto none = [](int32_t, int32_t) { return 0u; };
  TBytes cutMask = IconImage(3, 2, 24, {}, Rgb24, none);
  cutMask.resize(cutMask.size() - 4);  // the last mask row
  // A stored height of 1 halves to zero colour rows. At 3 by 2 and 24 bits each colour row takes
  // 12 padded bytes, so 10 bytes after the 40-byte header is less than one row.
  struct Case {
    std::string Name;
    TBytes Image;
  } cases[] = {
      {"stored height 1 leaves no colour row", IconImage(3, 1, 24, {}, Rgb24, none, 1)},
      {"stored height -1", IconImage(3, 1, 24, {}, Rgb24, none, -1)},
      {"stored height 0", IconImage(3, 1, 24, {}, Rgb24, none, 0)},
      {"mask cut short", cutMask},
      {"colour rows cut short", TBytes(cutMask.begin(), cutMask.begin() + 40 + 10)},
      {"RLE is not read in icons", [&] {
         TBmpSpec spec{3, 2, 8, BI_RLE8, Palette(256), {}, {}};
         TBytes b = BmpInfo(spec, 4);
         b.resize(b.size() + 64, 0);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream = StreamAfterJunk(c.Image);
    EXPECT_EQ(LoadBmpFromStream(stream.get()), nullptr) << c.Name;
    EXPECT_EQ(stream->GetPosition(), 7) << c.Name;
  }
}

}  // namespace

// Real files of another encoder, beside their PNG twins read by libpng
// with straight alpha.
namespace {

std::vector<TFColorA> PngPixels(const std::filesystem::path& path, int32_t& width, int32_t& height) {
  TBytes bytes = ReadFileBytes(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Returns an empty vector when reading fails to start or finish, leaving width and height
  // unchanged.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  // BGRA matches the byte order of TFColorA, and PNG_IMAGE_SIZE counts bytes, so dividing by 4
  // gives the pixel count.
  image.format = PNG_FORMAT_BGRA;
  std::vector<TFColorA> pixels(PNG_IMAGE_SIZE(image) / 4);
  // Row stride 0 asks libpng for tightly packed rows, with no background colour and no colormap.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  width = int32_t(image.width);
  height = int32_t(image.height);
  return pixels;
}

TEST(kvBitmapLoaderTest, DebianBmpFilesMatchTheirPngTwins) {
  for (const char* name : {"video-001", "colormap", "yellow_rose-small", "yellow_rose-small-v5"}) {
    std::filesystem::path bmp = FixturePath(std::string("x-image-bmp/") + name + ".bmp");
    // Skips the test when the fixture file is absent.
    SKIP_WITHOUT_FIXTURE(bmp);
    TRef<TMemoryStream> stream = MemoryStreamOf(ReadFileBytes(bmp));
    TRef<TDirectBitmap> bitmap = ReadBmpFile(stream.get(), true);
    ASSERT_TRUE(bitmap) << name;
    int32_t width = 0, height = 0;
    std::vector<TFColorA> reference = PngPixels(FixturePath(std::string("x-image-bmp/") + name + ".png"), width, height);
    ASSERT_EQ(bitmap->Width, width) << name;
    ASSERT_EQ(bitmap->Height, height) << name;
    // Copying into an A8R8G8B8 bitmap puts every decoded format in the same layout as the PNG
    // pixels.
    TRef<TSysBitmap> decoded = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
    decoded->CopyFrom(bitmap.get());
    // yellow_rose-small stores 32-bit BI_RGB pixels whose fourth bytes are
    // not all 0: they are kept as alpha, so only the colours are compared.
    bool compareAlpha = std::string(name) != "yellow_rose-small";
    int32_t different = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        TFColorA got = decoded->Rows32(y)[x], want = reference[size_t(y * width + x)];
        if (!compareAlpha) got.A = want.A;
        // Counting mismatches reports one total per file, not one failure per pixel.
        different += !(got == want);
      }
    EXPECT_EQ(different, 0) << name;
  }
}

}  // namespace
