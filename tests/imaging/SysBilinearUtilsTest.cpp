/*
 * Tests BilinearResize, which scales a source bitmap into a destination of another size in the
 * same format and returns whether it did. Small row and column examples pin down the rounding in
 * each direction. Reference restates the filter one destination pixel at a time, so that
 * MatchesTheFilterDefinition can compare every byte in three formats. The remaining cases cover
 * equal sizes, direct bitmaps and sub-rectangles, refused inputs, and colour kept at transparent
 * edges.
 */
#include "imaging/SysBilinearUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Every row of the one-byte-per-pixel bitmap is set to values; height defaults to one row.
TRef<TSysBitmap> GreyRow(std::vector<uint8_t> values, int32_t height = 1) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(int32_t(values.size()), height, PixelFormatY8);
  for (int32_t y = 0; y < height; ++y) std::copy(values.begin(), values.end(), bitmap->Row(y));
  return bitmap;
}

TRef<TSysBitmap> GreyColumn(std::vector<uint8_t> values) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(1, int32_t(values.size()), PixelFormatY8);
  for (size_t y = 0; y < values.size(); ++y) bitmap->Row(int32_t(y))[0] = values[y];
  return bitmap;
}

// Only Width × bytes-per-pixel bytes are copied, so comparisons cover the visible pixels alone.
std::vector<uint8_t> Bytes(TSysBitmap* bitmap, int32_t y) {
  return std::vector<uint8_t>(bitmap->Row(y), bitmap->Row(y) + bitmap->Width * bitmap->GetBytesPerPixel());
}

// EXPECT_TRUE is used because a fatal gtest assertion cannot return from a function that has a
// result.
std::vector<uint8_t> ResizedRow(std::vector<uint8_t> values, int32_t width) {
  TRef<TSysBitmap> source = GreyRow(values);
  TRef<TSysBitmap> dest = NewSysBitmap(width, 1, PixelFormatY8);
  EXPECT_TRUE(BilinearResize(dest.get(), source.get()));
  return Bytes(dest.get(), 0);
}

TEST(SysBilinearUtilsTest, RowExamples) {
  using B = std::vector<uint8_t>;
  // The step is (2 − 1) / (3 − 1) = 0.5, so pixel 1 sits halfway: 255 × 128 shr 8 = 127.
  EXPECT_EQ(ResizedRow({0, 255}, 3), (B{0, 127, 255}));
  // The step is 2: the first pixel takes source 0, and the last takes source 2 whole.
  EXPECT_EQ(ResizedRow({255, 0, 0}, 2), (B{255, 0}));
  // The horizontal step rounds toward minus infinity.
  EXPECT_EQ(ResizedRow({10, 0}, 3), (B{10, 5, 0}));
  // 0 + (128 × 9) shr 8 = 4.
  EXPECT_EQ(ResizedRow({0, 9}, 3), (B{0, 4, 9}));
  // 128 × −9 = −1152, which the shift floors to −5, giving 9 − 5 = 4.
  EXPECT_EQ(ResizedRow({9, 0}, 3), (B{9, 4, 0}));
  EXPECT_EQ(ResizedRow({1, 2, 3, 4}, 4), (B{1, 2, 3, 4}));
  // A one-pixel source blends its only pixel with itself.
  EXPECT_EQ(ResizedRow({7}, 3), (B{7, 7, 7}));
}

TEST(SysBilinearUtilsTest, VerticalBlendTruncatesTowardZero) {
  // The middle row has weight 128: 10 − 1280 / 256 = 5, and 9 − 1152 / 256 = 9 − 4 = 5, where the
  // horizontal step gave 4.
  for (auto [upper, expected] : {std::pair{10, 5}, std::pair{9, 5}}) {
    TRef<TSysBitmap> source = GreyColumn({uint8_t(upper), 0});
    TRef<TSysBitmap> dest = NewSysBitmap(1, 3, PixelFormatY8);
    ASSERT_TRUE(BilinearResize(dest.get(), source.get()));
    EXPECT_EQ(dest->Row(1)[0], expected) << upper;
    EXPECT_EQ(dest->Row(0)[0], upper);
    EXPECT_EQ(dest->Row(2)[0], 0);
  }
}

TEST(SysBilinearUtilsTest, OnePixelWideOrHighSources) {
  // One pixel wide: every row is filled with its blended pixel.
  TRef<TSysBitmap> column = GreyColumn({10, 200});
  TRef<TSysBitmap> wide = NewSysBitmap(4, 2, PixelFormatY8);
  ASSERT_TRUE(BilinearResize(wide.get(), column.get()));
  EXPECT_EQ(Bytes(wide.get(), 0), (std::vector<uint8_t>{10, 10, 10, 10}));
  EXPECT_EQ(Bytes(wide.get(), 1), (std::vector<uint8_t>{200, 200, 200, 200}));
  // One pixel high: the resampled row repeats down.
  TRef<TSysBitmap> row = GreyRow({0, 255});
  // A one-row source gives a vertical step of 0, so every destination row samples source row 0.
  TRef<TSysBitmap> tall = NewSysBitmap(3, 4, PixelFormatY8);
  ASSERT_TRUE(BilinearResize(tall.get(), row.get()));
  for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(Bytes(tall.get(), y), (std::vector<uint8_t>{0, 127, 255})) << y;
  // 2 × 2 into one pixel: row 0, last column.
  TRef<TSysBitmap> square = GreyRow({1, 2}, 2);
  square->Row(1)[0] = 3;
  square->Row(1)[1] = 4;
  TRef<TSysBitmap> one = NewSysBitmap(1, 1, PixelFormatY8);
  ASSERT_TRUE(BilinearResize(one.get(), square.get()));
  // With one destination pixel both steps are 0, and the last-column rule selects source column 1
  // of row 0, whose value is 2.
  EXPECT_EQ(one->Row(0)[0], 2);
}

// The filter as defined, one destination pixel at a time: blend the two
// rows (truncating), then the two columns (rounding down).
uint8_t Reference(TSysBitmap* source, int32_t destWidth, int32_t destHeight, int32_t x, int32_t y, int32_t c) {
  int32_t sw = source->Width, sh = source->Height, size = source->GetBytesPerPixel();
  // A destination one pixel high or wide gets step 0 on that axis.
  double ystep = destHeight < 2 ? 0 : double(sh - 1) / (destHeight - 1);
  double t = y * ystep;
  // k is the upper source row, and wy its fraction scaled to 0..256 and rounded; i and wx do the
  // same for the column.
  int32_t k = int32_t(t), wy = int32_t(std::nearbyint((t - k) * 256));
  double xstep = destWidth < 2 ? 0 : double(sw - 1) / (destWidth - 1);
  double u = x * xstep;
  int32_t i = int32_t(u), wx = int32_t(std::nearbyint((u - i) * 256));
  // The last column always takes the source's last pixel whole: with i = sw − 2 and wx = 256 the
  // blend gives exactly v1.
  if (sw > 1 && x == destWidth - 1) i = sw - 2, wx = 256;
  // Pictures with alpha blend premultiplied colours (c × a div 255).
  const bool premultiplied = source->PixelFormat == PixelFormatA8R8G8B8 &&
                             (sw != destWidth || sh != destHeight);
  auto sample = [&](int32_t row, int32_t column, int32_t channel) {
    const uint8_t* p = source->Row(row) + column * size;
    // Alpha itself, and the colours of opaque pixels, are read unchanged.
    return premultiplied && channel < 3 && p[3] != 255 ? p[channel] * p[3] / 255 : int32_t(p[channel]);
  };
  auto value = [&](int32_t channel) {
    auto blended = [&](int32_t column) {
      // The column is clamped so that i + 1 on a one-wide source reads the last column again.
      column = std::min(column, sw - 1);
      int32_t upper = sample(k, column, channel), lower = sample(std::min(k + 1, sh - 1), column, channel);
      // The two rows blend with truncating division; the columns below blend with a shift that
      // floors.
      return upper + (lower - upper) * wy / 256;
    };
    int32_t v0 = blended(i), v1 = blended(i + 1);
    return v0 + ((wx * (v1 - v0)) >> 8);
  };
  if (!premultiplied) return uint8_t(value(c));
  const int32_t alpha = value(3);
  if (c == 3) return uint8_t(alpha);
  if (alpha == 0) return 0;
  // For example, a blended colour of 64 at alpha 128 gives (64 × 255 + 64) / 128 = 128.
  return uint8_t(alpha == 255 ? value(c) : std::min((value(c) * 255 + alpha / 2) / alpha, 255));
}

TEST(SysBilinearUtilsTest, MatchesTheFilterDefinition) {
  struct Case {
    int32_t SourceWidth, SourceHeight, DestWidth, DestHeight;
  } cases[] = {{40, 30, 17, 11}, {17, 11, 40, 30}, {5, 7, 5, 3}, {3, 9, 8, 9}, {64, 2, 1, 5}, {1, 6, 4, 4}};
  std::mt19937 random(7);
  for (TPixelFormat* format : {PixelFormatY8, PixelFormatR8G8B8, PixelFormatA8R8G8B8})
    for (const Case& c : cases) {
      TRef<TSysBitmap> source = NewSysBitmap(c.SourceWidth, c.SourceHeight, format);
      for (int32_t y = 0; y < c.SourceHeight; ++y)
        for (int32_t i = 0; i < c.SourceWidth * format->BytesPerPixel; ++i) source->Row(y)[i] = uint8_t(random());
      TRef<TSysBitmap> dest = NewSysBitmap(c.DestWidth, c.DestHeight, format);
      ASSERT_TRUE(BilinearResize(dest.get(), source.get()));
      for (int32_t y = 0; y < c.DestHeight; ++y)
        for (int32_t x = 0; x < c.DestWidth; ++x)
          for (int32_t k = 0; k < format->BytesPerPixel; ++k)
            ASSERT_EQ(dest->Row(y)[x * format->BytesPerPixel + k],
                      Reference(source.get(), c.DestWidth, c.DestHeight, x, y, k))
                << format->Name.View() << " " << c.SourceWidth << "x" << c.SourceHeight << " -> " << c.DestWidth << "x"
                << c.DestHeight << " at " << x << "," << y;
    }
}

TEST(SysBilinearUtilsTest, EqualSizesCopyAndDirectBitmapsWork) {
  TRef<TDirectBitmap> source = New<TDirectBitmap>(5, 4, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) source->Rows32(y)[x] = TFColorA{uint8_t(x * 40), uint8_t(y * 50), 3, uint8_t(x + y)};
  TRef<TDirectBitmap> copy = New<TDirectBitmap>(5, 4, PixelFormatA8R8G8B8);
  ASSERT_TRUE(BilinearResize(copy.get(), source.get()));
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(copy->Rows32(y)[x], source->Rows32(y)[x]);

  TBitmapParams part;
  // The rectangle 3..9 by 2..9 is clipped to the 5 × 4 bitmap, leaving 2 × 2. Its row 1 starts at
  // source row 3, 3 pixels × 4 bytes in.
  InitDirectBitmapParams(part, source.get(), TRect{3, 2, 9, 9});
  EXPECT_EQ(part.Width, 2);
  EXPECT_EQ(part.Height, 2);
  EXPECT_EQ(part.Rows[1], source->Row(3) + 12);
  // A rectangle that starts past the width leaves height 0 and no row pointers.
  InitDirectBitmapParams(part, source.get(), TRect{6, 0, 9, 9});
  EXPECT_EQ(part.Height, 0);
  EXPECT_TRUE(part.Rows.empty());
}

TEST(SysBilinearUtilsTest, RefusesWhatItCannotResize) {
  TRef<TSysBitmap> rgb = FilledBitmap(2, 2, PixelFormatR8G8B8, 9);
  TRef<TSysBitmap> argb = FilledBitmap(3, 3, PixelFormatA8R8G8B8, 1);
  // Mismatched formats, and the 16-bit B5G6R5 format, both return false and leave the destination
  // untouched.
  EXPECT_FALSE(BilinearResize(argb.get(), rgb.get()));
  EXPECT_EQ(argb->Row(1)[1], 1);
  TRef<TSysBitmap> words = FilledBitmap(2, 2, PixelFormatB5G6R5, 9);
  TRef<TSysBitmap> words2 = FilledBitmap(3, 3, PixelFormatB5G6R5, 1);
  EXPECT_FALSE(BilinearResize(words2.get(), words.get()));
  EXPECT_EQ(words2->Row(1)[1], 1);

  TBitmapParams d, s;
  InitBitmapParams(d, argb.get());
  InitBitmapParams(s, rgb.get());
  // Called directly with the mismatched parameters, the 8-, 24- and 32-bit routines each fail an
  // assertion instead of returning false.
  EXPECT_EQ(AssertionMessage([&] { BilinearResize8(d, s); }), "Assertion failed (SysBilinearUtils, line 411)");
  EXPECT_EQ(AssertionMessage([&] { BilinearResize24(d, s); }), "Assertion failed (SysBilinearUtils, line 431)");
  EXPECT_EQ(AssertionMessage([&] { BilinearResize32(d, s); }), "Assertion failed (SysBilinearUtils, line 451)");
}

}  // namespace

// A red disc on transparent black enlarged: the edge is red, not darkened
// by the black of the transparent pixels.
TEST(SysBilinearUtilsTest, EdgesKeepTheirColour) {
  TRef<TSysBitmap> disc = NewSysBitmap(16, 16, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // Pixel centres less than 6 from the centre (7.5, 7.5) are opaque. Fields run B, G, R, A, so
      // the 255 is red.
      const bool inside = (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 36;
      disc->Rows32(y)[x] = inside ? TFColorA{0, 0, 255, 255} : TFColorA{0, 0, 0, 0};
    }
  TRef<TSysBitmap> large = NewSysBitmap(64, 64, PixelFormatA8R8G8B8);
  ASSERT_TRUE(BilinearResize(large.get(), disc.get()));
  int32_t edge = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const TFColorA p = large->Rows32(y)[x];
      // Only partly transparent pixels form the edge. Their red must stay near 255 and their green
      // and blue at 0.
      if (p.A == 0 || p.A == 255) continue;
      ++edge;
      ASSERT_GE(p.R, 250) << x << "," << y;
      ASSERT_EQ(p.G + p.B, 0) << x << "," << y;
    }
  // More than 40 edge pixels ensures the checks ran over a real edge.
  EXPECT_GT(edge, 40);
}
