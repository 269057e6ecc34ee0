/*
 * Checks the tiled view that TTileBitmap builds over a source bitmap, in which each whole tile of
 * the source is shown with a one-pixel border on every side that repeats the tile's edge pixels. A
 * 4-pixel row cut into tiles of 2 therefore becomes 8 view pixels. The tests read the view through
 * the typed and byte GetPixels calls, check how byte reads are shortened at the right edge and how
 * bad arguments assert, and show that leftover source columns are kept without a border. They also
 * show that the owning flag holds a reference on the source for the life of the view.
 */
#include "imaging/TileBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Pixel (x, y) holds B = x, G = y, alpha 200.
TRef<TSysBitmap> Coordinates(int32_t width, int32_t height, TPixelFormat* format) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, format);
  // Formats under four bytes a pixel just drop the later channels: Y8 keeps only x, and R8G8B8
  // stores 7 as its third byte.
  int32_t size = format->BytesPerPixel;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = bitmap->Row(y) + x * size;
      p[0] = uint8_t(x);
      if (size > 1) p[1] = uint8_t(y);
      if (size > 2) p[2] = 7;
      if (size > 3) p[3] = 200;
    }
  return bitmap;
}

TEST(TileBitmapTest, BordersRepeatTheTileEdges) {
  TRef<TSysBitmap> source = Coordinates(4, 4, PixelFormatA8R8G8B8);
  TRef<TTileBitmap> tiles = New<TTileBitmap>(source.get(), 2, 2, false);
  ASSERT_EQ(tiles->Width, 8);
  ASSERT_EQ(tiles->Height, 8);
  EXPECT_EQ(tiles->TileSize, (TPoint{2, 2}));
  EXPECT_EQ(tiles->PixelFormat, PixelFormatA8R8G8B8);
  // View column or row v maps back to this source index: tile 0 shows source 0 and 1 between
  // border copies of 0 and 1, and tile 1 shows 2 and 3 in the same way.
  const int32_t sourceOf[8] = {0, 0, 1, 1, 2, 2, 3, 3};
  // Border positions of two 2-pixel tiles with their borders; in 32 bits these read alpha 0, while
  // inner pixels keep the source's 200.
  auto border = [](int32_t v) { return v == 0 || v == 3 || v == 4 || v == 7; };
  std::vector<TFColorA> row(8);
  for (int32_t y = 0; y < 8; ++y) {
    tiles->GetPixels32(row, 0, 0, y, 8);
    for (int32_t x = 0; x < 8; ++x) {
      EXPECT_EQ(row[x].B, sourceOf[x]) << x << "," << y;
      EXPECT_EQ(row[x].G, sourceOf[y]) << x << "," << y;
      EXPECT_EQ(row[x].A, border(x) || border(y) ? 0 : 200) << x << "," << y;
    }
  }
  // A read starting inside a tile steps the same way.
  tiles->GetPixels32(row, 2, 3, 5, 4);
  // Buffer index 2 onward holds view columns 3 to 6, which are source columns 1, 2, 2, 3; view row
  // 5 maps to source row 2.
  EXPECT_EQ(row[2].B, 1);
  EXPECT_EQ(row[3].B, 2);
  EXPECT_EQ(row[4].B, 2);
  EXPECT_EQ(row[5].B, 3);
  EXPECT_EQ(row[3].G, 2);
}

TEST(TileBitmapTest, ByteReadsAreShortenedAndChecked) {
  TRef<TSysBitmap> source = Coordinates(4, 2, PixelFormatR8G8B8);
  // Tiles of 2 by 1 over a 4 by 2 source give an 8-pixel-wide view; the true flag makes the view
  // hold a reference to the source.
  TRef<TTileBitmap> tiles = New<TTileBitmap>(source.get(), 2, 1, true);
  std::vector<uint8_t> buffer(64, 0xEE);
  // Six pixels asked from column 3 of an 8-wide view: five come.
  EXPECT_EQ(tiles->GetPixels(buffer, 1, 3, 1, 6), 15);
  // Each 24-bit pixel takes 3 bytes from offset 1, so the B bytes sit at 1, 4, 7, 10 and 13, and
  // the returned 15 counts bytes; byte 16 is left as it was.
  const uint8_t columns[5] = {1, 2, 2, 3, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[1 + 3 * i], columns[i]) << i;
  EXPECT_EQ(buffer[16], 0xEE);
  // 24-bit borders keep their colour: only 32-bit pixels turn transparent.
  EXPECT_EQ(buffer[1 + 2], 7);
  // A zero count copies nothing and returns 0 without asserting.
  EXPECT_EQ(tiles->GetPixels(buffer, 0, 0, 0, 0), 0);
  // Column 8 is one past the last view column.
  EXPECT_EQ(AssertionMessage([&] { tiles->GetPixels(buffer, 0, 8, 0, 1); }),
            "TTileBitmap.GetPixels (X,Y) out of Bitmap.Size (TileBitmap, line 652)");
  EXPECT_EQ(AssertionMessage([&] { tiles->GetPixels(buffer, -1, 0, 0, 1); }),
            "TTileBitmap.GetPixels - Offset out of Bounds (TileBitmap, line 654)");
  // Offset 60 plus 2 pixels of 3 bytes needs 66 bytes of a 64-byte buffer.
  EXPECT_EQ(AssertionMessage([&] { tiles->GetPixels(buffer, 60, 0, 0, 2); }),
            "TTileBitmap.GetPixels - Not Enought Pixel Buffer Space (TileBitmap, line 659)");
  std::vector<TFColor> typed(4);
  // Typed reads assert when offset plus count overruns the four-element buffer, and also when the
  // run crosses the view's right edge, rather than being shortened like the byte read above.
  EXPECT_NE(AssertionMessage([&] { tiles->GetPixels24(typed, 1, 0, 0, 4); }), "");
  EXPECT_NE(AssertionMessage([&] { tiles->GetPixels24(typed, 0, 5, 0, 4); }), "");
  std::vector<TFColorA> wide(4);
  // The view keeps the source's 24-bit format, so a 32-bit read asserts.
  EXPECT_NE(AssertionMessage([&] { tiles->GetPixels32(wide, 0, 0, 0, 4); }), "");
}

TEST(TileBitmapTest, UnevenTilesStayInsideTheSource) {
  // 5 columns in 2 tiles: tiles of 2, and a last column left over.
  TRef<TSysBitmap> source = Coordinates(5, 3, PixelFormatY8);
  TRef<TTileBitmap> tiles = New<TTileBitmap>(source.get(), 2, 1, false);
  // Width 9 is the 5 source columns plus two border pixels for each of the 2 whole tiles; the
  // fifth column gets none.
  ASSERT_EQ(tiles->Width, 9);
  std::vector<uint8_t> row(9);
  // Row 4 of the view lies inside a tile, and Y8 pixels hold only x.
  tiles->GetPixels8(row, 0, 0, 4, 9);
  EXPECT_EQ(row, (std::vector<uint8_t>{0, 0, 1, 1, 2, 2, 3, 3, 4}));
  // Copies into other bitmaps read the view through GetPixels.
  TRef<TSysBitmap> copy = NewSysBitmap(9, 5, PixelFormatY8);
  // The 9-by-5 copy takes the first five view rows, and its last column is the unbordered source
  // column 4.
  copy->CopyFrom(tiles.get());
  EXPECT_EQ(copy->Row(4)[8], 4);
}

TEST(TileBitmapTest, TilesMustHoldAPixel) {
  TRef<TSysBitmap> source = Coordinates(3, 3, PixelFormatY8);
  // A tile wider than the 3-pixel source, a zero-width tile and a missing source each assert in
  // the constructor.
  EXPECT_NE(AssertionMessage([&] { New<TTileBitmap>(source.get(), 4, 1, false); }), "");
  EXPECT_NE(AssertionMessage([&] { New<TTileBitmap>(source.get(), 0, 1, false); }), "");
  EXPECT_NE(AssertionMessage([&] { New<TTileBitmap>(nullptr, 1, 1, false); }), "");
}

TEST(TileBitmapTest, OwnedSourceLivesWithTheView) {
  TRef<TSysBitmap> source = Coordinates(2, 2, PixelFormatY8);
  {
    // The owning view adds one reference to the source and the borrowing view adds none; releasing
    // both at the end of the block brings the count back to 1.
    TRef<TTileBitmap> owning = New<TTileBitmap>(source.get(), 1, 1, true);
    EXPECT_EQ(source->GetRefCount(), 2);
    TRef<TTileBitmap> borrowing = New<TTileBitmap>(source.get(), 1, 1, false);
    EXPECT_EQ(source->GetRefCount(), 2);
  }
  EXPECT_EQ(source->GetRefCount(), 1);
}

}  // namespace
