/*
 * Checks the bitmap utilities against reference results. These are two-to-one halving (against a
 * per-byte model of its filter, for mean brightness, and for halving while converting),
 * black-to-alpha, alpha blending with clipping, opacity detection, rotations, greying and
 * disabling, tiling, and alpha rectangles. Sources come from a seeded mt19937 generator, so each
 * case gets different but repeatable bytes. Halving must use the routine that matches the pixel
 * size: HalveBitmap24 for 3-byte pixels, HalveBitmap for 4-byte ones.
 */
#include "imaging/SysBitmapUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Every byte of every row is random, alpha included. Each seed always produces the same picture.
TRef<TSysBitmap> RandomBitmap(int32_t width, int32_t height, TPixelFormat* format, uint32_t seed) {
  std::mt19937 random(seed);
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, format);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < width * format->BytesPerPixel; ++i) bitmap->Row(y)[i] = uint8_t(random());
  return bitmap;
}

// The halving as the filter is defined, pixel by pixel.
uint8_t HalvedByte(TSysBitmap* source, int32_t x, int32_t y, int32_t channel) {
  // The 1-2-1 weights in both directions add up to 16, so (sum + 8) / 16 rounds to the nearest
  // value. A flat value v gives (16v + 8) / 16 = v.
  static const int Weights[3] = {1, 2, 1};
  int32_t size = source->GetBytesPerPixel(), sum = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      // Reads outside the source repeat the edge pixel. For x = 0 with dx = −1 the read lands on
      // column 0 again, so the edge column counts with weight 3.
      int32_t sx = std::clamp(2 * x + dx, 0, source->Width - 1);
      int32_t sy = std::clamp(2 * y + dy, 0, source->Height - 1);
      sum += Weights[dx + 1] * Weights[dy + 1] * source->Row(sy)[sx * size + channel];
    }
  return uint8_t((sum + 8) / 16);
}

TEST(SysBitmapUtilsTest, HalvingMatchesTheFilter) {
  struct Case {
    int32_t SourceWidth, SourceHeight, DestWidth, DestHeight;
  } cases[] = {{8, 6, 4, 3}, {5, 3, 2, 1}, {5, 3, 3, 2}, {7, 7, 4, 4}, {1, 1, 1, 1}, {2, 9, 3, 6}, {64, 2, 32, 1}};
  uint32_t seed = 1;
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8})
    for (const Case& c : cases) {
      // The seed increases for every case and format, so no two cases share a picture.
      TRef<TSysBitmap> source = RandomBitmap(c.SourceWidth, c.SourceHeight, format, seed++);
      TRef<TSysBitmap> dest = NewSysBitmap(c.DestWidth, c.DestHeight, format);
      // Pixel size picks the routine. The mismatched pairing raises an assertion, as
      // HalvingExamples checks.
      if (format->BytesPerPixel == 3)
        HalveBitmap24(source.get(), dest.get());
      else
        HalveBitmap(source.get(), dest.get());
      for (int32_t y = 0; y < c.DestHeight; ++y)
        for (int32_t x = 0; x < c.DestWidth; ++x)
          for (int32_t k = 0; k < format->BytesPerPixel; ++k)
            ASSERT_EQ(dest->Row(y)[x * format->BytesPerPixel + k], HalvedByte(source.get(), x, y, k))
                << format->Name.View() << " " << c.SourceWidth << "x" << c.SourceHeight << " -> " << c.DestWidth << "x"
                << c.DestHeight << " at " << x << "," << y << " channel " << k;
    }
}

// Halved level after level, a picture keeps its brightness: each halving
// rounds to the nearest instead of cutting its sums down, which took half a
// step off every level on average (two steps by the fourth).
TEST(SysBitmapUtilsTest, HalvingKeepsTheMeanBrightness) {
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    // 256 × 256 random bytes average about 127.5. Four halvings take the picture down to 16 × 16.
    TRef<TSysBitmap> level = RandomBitmap(256, 256, format, 7);
    auto mean = [format](TSysBitmap* bitmap) {
      double sum = 0;
      for (int32_t y = 0; y < bitmap->Height; ++y)
        for (int32_t x = 0; x < bitmap->Width * format->BytesPerPixel; ++x) sum += bitmap->Row(y)[x];
      return sum / (double(bitmap->Width) * bitmap->Height * format->BytesPerPixel);
    };
    const double whole = mean(level.get());
    for (int32_t halving = 1; halving <= 4; ++halving) {
      TRef<TSysBitmap> half = NewSysBitmap(level->Width / 2, level->Height / 2, format);
      if (format->BytesPerPixel == 3)
        HalveBitmap24(level.get(), half.get());
      else
        HalveBitmap(level.get(), half.get());
      // The next halving takes this result as its source, so rounding errors would add up from
      // level to level.
      level = half;
      // A tolerance of 0.25 lets through random variation but not a steady loss of half a step per
      // level.
      EXPECT_NEAR(mean(level.get()), whole, 0.25) << format->Name.View() << " after " << halving << " halvings";
    }
  }
}

TEST(SysBitmapUtilsTest, HalvingWhileConvertingEqualsConvertingThenHalving) {
  // Straight alpha halved premultiplied, as a picture's first level is.
  uint32_t seed = 100;
  for (auto [width, height] : {std::pair{9, 7}, {1, 1}, {2, 5}, {64, 3}})
    for (TPixelFormat* target : {PixelFormatA8r8g8b8, PixelFormatR8G8B8}) {
      TRef<TSysBitmap> source = RandomBitmap(width, height, PixelFormatA8R8G8B8, seed++);
      TRef<TSysBitmap> converted = NewSysBitmap(width, height, target);
      converted->CopyFrom(source.get());
      // Target sizes round up: 9 × 7 becomes 5 × 4 and 1 × 1 stays 1 × 1.
      const int32_t w = (width + 1) / 2, h = (height + 1) / 2;
      TRef<TSysBitmap> expected = NewSysBitmap(w, h, target), halved = NewSysBitmap(w, h, target);
      if (target->BytesPerPixel == 3)
        HalveBitmap24(converted.get(), expected.get());
      else
        HalveBitmap(converted.get(), expected.get());
      // HalveBitmapConverted reads the straight-alpha source directly. It must give the same bytes
      // as converting with CopyFrom and then halving.
      HalveBitmapConverted(source.get(), halved.get());
      for (int32_t y = 0; y < h; ++y)
        ASSERT_TRUE(std::equal(halved->Row(y), halved->Row(y) + w * target->BytesPerPixel, expected->Row(y)))
            << target->Name.View() << " " << width << "x" << height << " row " << y;
    }
}

TEST(SysBitmapUtilsTest, HalvingExamples) {
  TRef<TSysBitmap> flat = FilledBitmap(4, 4, PixelFormatA8R8G8B8, 100);
  TRef<TSysBitmap> half = NewSysBitmap(2, 2, PixelFormatA8R8G8B8);
  // A flat 100 gives a weighted sum of 1600 everywhere, and (1600 + 8) / 16 = 100, alpha included.
  HalveBitmap(flat.get(), half.get());
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(half.get(), x, y), (TFColorA{100, 100, 100, 100}));

  TRef<TSysBitmap> dot = FilledBitmap(4, 4, PixelFormatR8G8B8, 0);
  dot->Rows24(2)[2] = TFColor{160, 160, 160};
  TRef<TSysBitmap> halfDot = NewSysBitmap(2, 2, PixelFormatR8G8B8);
  HalveBitmap24(dot.get(), halfDot.get());
  // Destination (1, 1) is centred on the dot, which carries the centre weight 4: (4 × 160 + 8) /
  // 16 = 40.
  EXPECT_EQ(halfDot->Rows24(1)[1], (TFColor{40, 40, 40}));
  // Destination (1, 0) is centred on source row 0 and reaches only rows 0 and 1, so the dot at row
  // 2 does not affect it.
  EXPECT_EQ(halfDot->Rows24(0)[1], TFColor{});

  // Halving a 3-byte bitmap with the 4-byte routine, or the reverse, is refused.
  EXPECT_NE(AssertionMessage([&] { HalveBitmap(dot.get(), halfDot.get()); }), "");
  EXPECT_NE(AssertionMessage([&] { HalveBitmap24(flat.get(), half.get()); }), "");
}

TEST(SysBitmapUtilsTest, BlackToAlpha) {
  struct Case {
    TFColorA Pixel, Expected;
  } cases[] = {
      {{128, 128, 128, 9}, {255, 255, 255, 128}},
      {{0, 0, 255, 9}, {0, 0, 255, 255}},  // w = 0: the hue stays
      {{0, 0, 0, 9}, {255, 255, 255, 0}},
      // l = 10, m = 10, n = 20: w = 245 × 245 × 235; each channel moves
      // by w × (255 − c) div 255³.
      {{100, 110, 120, 9}, {231, 233, 234, 120}},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> bitmap = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
    bitmap->Rows32(0)[0] = c.Pixel;
    BlackToAlpha(bitmap.get());
    EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), c.Expected) << c.Pixel;
  }
  TRef<TSysBitmap> premultiplied = NewSysBitmap(1, 1, PixelFormatA8r8g8b8);
  // A premultiplied format is refused.
  EXPECT_NE(AssertionMessage([&] { BlackToAlpha(premultiplied.get()); }), "");
}

TEST(SysBitmapUtilsTest, AlphaBlend) {
  struct Case {
    TFColorA Dest, Source, Expected;
  } cases[] = {
      // Over an opaque pixel the result is opaque: ra = 255 − 127 × 0 div 255.
      {{0, 0, 0, 255}, {200, 100, 50, 128}, {100, 50, 25, 255}},
      {{9, 9, 9, 9}, {1, 2, 3, 0}, {9, 9, 9, 9}},
      {{9, 9, 9, 9}, {1, 2, 3, 255}, {1, 2, 3, 255}},
      {{9, 9, 9, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      // ra = 255 − 127 × 127 div 255 = 192, wd = 128 × 127 div 255 = 63,
      // scale = round(2^20 / 192) = 5461: (200 × 63 + 0) × 5461 shr 20 = 65.
      {{200, 0, 100, 128}, {0, 200, 100, 128}, {65, 133, 99, 192}},
  };
  for (const Case& c : cases) {
    TRef<TSysBitmap> dest = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
    TRef<TSysBitmap> source = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
    dest->Rows32(0)[0] = c.Dest;
    source->Rows32(0)[0] = c.Source;
    AlphaBlendBitmap(dest.get(), 0, 0, 1, 1, source.get(), 0, 0);
    EXPECT_EQ(PixelAt(dest.get(), 0, 0), c.Expected) << c.Source << " over " << c.Dest;
  }
  // Clipped like a copy: dest rows 0 and 1 take source rows 1 and 2.
  TRef<TSysBitmap> dest = FilledBitmap(3, 3, PixelFormatA8R8G8B8, 0);
  TRef<TSysBitmap> source = FilledBitmap(3, 3, PixelFormatA8R8G8B8, 255);
  // The width of 5 from x = 2 is cut to the single column 2 by the 3-wide destination. Destination
  // row 2 would need source row 3, which the 3-high source lacks, so it stays empty.
  AlphaBlendBitmap(dest.get(), 2, -1, 5, 5, source.get(), 0, 0);
  EXPECT_EQ(PixelAt(dest.get(), 2, 0), (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(dest.get(), 2, 1), (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(dest.get(), 2, 2), TFColorA{});
  EXPECT_EQ(PixelAt(dest.get(), 1, 0), TFColorA{});
}

TEST(SysBitmapUtilsTest, IsBitmapOpaque) {
  EXPECT_FALSE(IsBitmapOpaque(nullptr));
  // A format without alpha counts as opaque even when all its bytes are zero, while a null bitmap
  // does not.
  EXPECT_TRUE(IsBitmapOpaque(FilledBitmap(2, 2, PixelFormatR8G8B8, 0).get()));
  TRef<TSysBitmap> bitmap = FilledBitmap(2, 2, PixelFormatA8R8G8B8, 255);
  EXPECT_TRUE(IsBitmapOpaque(bitmap.get()));
  bitmap->Rows32(1)[1].A = 254;
  EXPECT_FALSE(IsBitmapOpaque(bitmap.get()));
  // Alpha elsewhere than the top byte, and one-bit alpha.
  TRef<TSysBitmap> rgba = FilledBitmap(2, 1, FindPixelFormat(u"R8G8B8A8"), 0);
  // Only byte 0 of each 4-byte pixel is set, and that alone makes the R8G8B8A8 bitmap opaque.
  rgba->Row(0)[0] = rgba->Row(0)[4] = 255;
  EXPECT_TRUE(IsBitmapOpaque(rgba.get()));
  TRef<TSysBitmap> packed = FilledBitmap(2, 1, FindPixelFormat(u"A1R5G5B5"), 0xFF);
  EXPECT_TRUE(IsBitmapOpaque(packed.get()));
  // Clearing the top bit of byte 3, the second byte of the second pixel, makes the one-bit-alpha
  // bitmap no longer opaque.
  packed->Row(0)[3] = 0x7F;
  EXPECT_FALSE(IsBitmapOpaque(packed.get()));
}

TEST(SysBitmapUtilsTest, Rotations) {
  TFColorA a{1, 1, 1, 1}, b{2, 2, 2, 2}, c{3, 3, 3, 3};
  TRef<TSysBitmap> row = NewSysBitmap(3, 1, PixelFormatA8R8G8B8);
  row->Rows32(0)[0] = a;
  row->Rows32(0)[1] = b;
  row->Rows32(0)[2] = c;
  TRef<TSysBitmap> column = NewSysBitmap(1, 3, PixelFormatA8R8G8B8);
  // A 3 × 1 row turned clockwise into a 1 × 3 column puts its first pixel at the top.
  // Counter-clockwise puts it at the bottom.
  RotateClockwise32(row.get(), column.get());
  EXPECT_EQ(PixelAt(column.get(), 0, 0), a);
  EXPECT_EQ(PixelAt(column.get(), 0, 2), c);
  RotateCounterClockwise32(row.get(), column.get());
  EXPECT_EQ(PixelAt(column.get(), 0, 0), c);
  EXPECT_EQ(PixelAt(column.get(), 0, 2), a);
  // Source and destination must be different bitmaps.
  EXPECT_NE(AssertionMessage([&] { RotateClockwise32(row.get(), row.get()); }), "");

  // 2 × 3 pixels numbered by position: a quarter turn to the right moves
  // the bottom-left pixel to the top-left.
  TRef<TSysBitmap> rgb = NewSysBitmap(2, 3, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x) rgb->Rows24(y)[x] = TFColor{uint8_t(10 * y + x), 0, 0};
  TRef<TSysBitmap> turned = NewSysBitmap(3, 2, PixelFormatR8G8B8);
  RotateClockwise24(rgb.get(), turned.get());
  EXPECT_EQ(turned->Rows24(0)[0].B, 20);
  // Turned (2, 1) takes source (1, 0) = 1.
  EXPECT_EQ(turned->Rows24(1)[2].B, 1);
  RotateCounterClockwise24(rgb.get(), turned.get());
  // Counter-clockwise, source (1, 0) moves to the top-left and the bottom-left pixel 20 to turned
  // (2, 1).
  EXPECT_EQ(turned->Rows24(0)[0].B, 1);
  EXPECT_EQ(turned->Rows24(1)[2].B, 20);

  Rotate180Rgb(rgb.get());  // odd height: the middle row turns in itself
  // Pixel (x, y) moves to (1 − x, 2 − y): (0, 0) takes 21 from (1, 2), (0, 1) takes 11 from (1,
  // 1), and (1, 2) takes 0 from (0, 0).
  EXPECT_EQ(rgb->Rows24(0)[0].B, 21);
  EXPECT_EQ(rgb->Rows24(1)[0].B, 11);
  EXPECT_EQ(rgb->Rows24(2)[1].B, 0);
  Rotate180(column.get());
  // The column holds c, b, a after the counter-clockwise turn, so turning it half round puts a
  // back on top.
  EXPECT_EQ(PixelAt(column.get(), 0, 0), a);
}

TEST(SysBitmapUtilsTest, GreyAndDisabled) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(1, 1, PixelFormatA8R8G8B8);
  bitmap->Rows32(0)[0] = TFColorA{10, 20, 60, 200};
  GrayscaleBitmap(bitmap.get());
  // Each channel becomes 30, the average (10 + 20 + 60) / 3 for this pixel. Alpha is kept.
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), (TFColorA{30, 30, 30, 200}));
  MakeDisabledBitmap(bitmap.get());
  // Disabling keeps the grey and cuts alpha 200 to 50, a quarter of it here.
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), (TFColorA{30, 30, 30, 50}));
  // A null bitmap is accepted and left alone.
  GrayscaleBitmap(nullptr);
  TRef<TSysBitmap> rgb = FilledBitmap(1, 1, PixelFormatR8G8B8, 7);
  rgb->Row(0)[0] = 1;
  MakeDisabledBitmap(rgb.get());  // other sizes are left alone
  EXPECT_EQ(rgb->Row(0)[0], 1);
}

TEST(SysBitmapUtilsTest, TileFollowsTheDestinationOrigin) {
  TRef<TSysBitmap> source = NewSysBitmap(20, 20, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) source->Rows32(y)[x] = TFColorA{uint8_t(x), uint8_t(y), 1, 255};
  TRef<TSysBitmap> dest = FilledBitmap(60, 60, PixelFormatA8R8G8B8, 0);
  TRect sourceRect{2, 3, 18, 19};  // 16 × 16
  // The arguments are the tiled area (10..50), a 16 × 16 source piece and a clip (20..30). Only
  // the clip is written.
  TileBitmapRect(dest.get(), source.get(), TRect{10, 10, 50, 50}, sourceRect, TRect{20, 20, 30, 30});
  for (int32_t y = 0; y < 60; ++y)
    for (int32_t x = 0; x < 60; ++x) {
      TFColorA expected{};
      if (x >= 20 && x < 30 && y >= 20 && y < 30)
        expected = TFColorA{uint8_t(2 + (x - 10) % 16), uint8_t(3 + (y - 10) % 16), 1, 255};
      ASSERT_EQ(PixelAt(dest.get(), x, y), expected) << x << "," << y;
    }
}

TEST(SysBitmapUtilsTest, SetAlphaRectClipsAndStops) {
  TRef<TSysBitmap> bitmap = FilledBitmap(3, 3, PixelFormatA8R8G8B8, 0);
  // The rectangle is clipped to columns 1..2 and rows 0..1. Of the pixels read here, only (2, 1)
  // is inside it.
  SetAlphaRect(bitmap.get(), TRect{1, -4, 9, 2}, 77);
  EXPECT_EQ(PixelAt(bitmap.get(), 2, 1).A, 77);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 1).A, 0);
  EXPECT_EQ(PixelAt(bitmap.get(), 2, 2).A, 0);
  // The callback agrees only at 0, so row 0 takes the new alpha and row 1 is never reached.
  bitmap->OnProgress = [](float f) { return f == 0; };
  SetAlphaRect(bitmap.get(), TRect{0, 0, 3, 3}, 9);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0).A, 9);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 1).A, 0);
}

}  // namespace
