/*
 * Tests ResizeBitmap32, which resizes a rectangle of one 32-bit alpha bitmap into a rectangle of
 * another. It interpolates with 16-bit fixed-point weights, blends colours weighted by alpha, and
 * writes a given empty colour wherever the result is fully transparent. The cases fix corner
 * alignment, rounding, transparent results, edge colour, clipping of both rectangles and the
 * format checks. MatchesItsDefinition compares every pixel with ResizeReference, which restates
 * the resize one pixel at a time.
 */
#include "imaging/SysBitmapResize.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Fields run B, G, R, A.
TRef<TSysBitmap> Row32(std::vector<TFColorA> pixels) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(int32_t(pixels.size()), 1, PixelFormatA8R8G8B8);
  std::copy(pixels.begin(), pixels.end(), bitmap->Rows32(0));
  return bitmap;
}

// Alpha 0 with nonzero colour bytes, so a written Empty differs from a pixel blended down to zero.
const TARGB Empty = MakeARGB(1, 2, 3, 0);

TEST(SysBitmapResizeTest, InterpolatesWithTheCornersMatching) {
  TRef<TSysBitmap> source = Row32({{0, 0, 0, 255}, {255, 100, 10, 255}});
  TRef<TSysBitmap> dest = NewSysBitmap(3, 1, PixelFormatA8R8G8B8);
  // Three destination columns over two source columns: the first and last pixels land exactly on
  // source columns 0 and 1.
  ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 2, 1}, Empty);
  EXPECT_EQ(PixelAt(dest.get(), 0, 0), (TFColorA{0, 0, 0, 255}));
  // Weight round(0.5 × 65536 − 0.5) = 32768: 255 × 32768 div 65536 = 127.
  EXPECT_EQ(PixelAt(dest.get(), 1, 0), (TFColorA{127, 50, 5, 255}));
  EXPECT_EQ(PixelAt(dest.get(), 2, 0), (TFColorA{255, 100, 10, 255}));

  // Rows alike, and down toward lower values the division truncates.
  TRef<TSysBitmap> column = NewSysBitmap(1, 2, PixelFormatA8R8G8B8);
  column->Rows32(0)[0] = TFColorA{9, 9, 9, 255};
  column->Rows32(1)[0] = TFColorA{0, 0, 0, 255};
  TRef<TSysBitmap> tall = NewSysBitmap(1, 3, PixelFormatA8R8G8B8);
  ResizeBitmap32(tall.get(), column.get(), TRect{0, 0, 1, 3}, TRect{0, 0, 1, 2}, Empty);
  // The middle weight is 32768: 9 + (32768 × −9) / 65536 = 9 − 4 = 5, because the division
  // truncates toward zero.
  EXPECT_EQ(PixelAt(tall.get(), 0, 1), (TFColorA{5, 5, 5, 255}));
}

TEST(SysBitmapResizeTest, TransparentResultsBecomeEmpty) {
  TRef<TSysBitmap> source = Row32({{200, 200, 200, 0}, {10, 20, 30, 255}, {200, 200, 200, 1}});
  TRef<TSysBitmap> dest = FilledBitmap(3, 1, PixelFormatA8R8G8B8, 0xAA);
  ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 3, 1}, Empty);
  // Alpha 0 gives Empty whatever the colour; equal sizes map each pixel onto itself.
  EXPECT_EQ(PixelAt(dest.get(), 0, 0), ARGBToFColorA(Empty));
  EXPECT_EQ(PixelAt(dest.get(), 1, 0), (TFColorA{10, 20, 30, 255}));
  // Colours pass weighted by their alpha: at alpha 1 a level of 200 is 0.
  EXPECT_EQ(PixelAt(dest.get(), 2, 0), (TFColorA{0, 0, 0, 1}));
}

// A red disc on transparent black enlarged: the edge is red, not darkened
// by the black of the transparent pixels.
TEST(SysBitmapResizeTest, EdgesKeepTheirColour) {
  TRef<TSysBitmap> disc = NewSysBitmap(16, 16, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const bool inside = (x - 7.5) * (x - 7.5) + (y - 7.5) * (y - 7.5) < 36;
      disc->Rows32(y)[x] = inside ? TFColorA{0, 0, 255, 255} : TFColorA{0, 0, 0, 0};
    }
  TRef<TSysBitmap> large = NewSysBitmap(64, 64, PixelFormatA8R8G8B8);
  // The empty colour here is 0, so fully transparent results come out all zero and are skipped
  // below.
  ResizeBitmap32(large.get(), disc.get(), TRect{0, 0, 64, 64}, TRect{0, 0, 16, 16}, 0);
  int32_t edge = 0;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const TFColorA p = PixelAt(large.get(), x, y);
      if (p.A == 0 || p.A == 255) continue;
      ++edge;
      ASSERT_GE(p.R, 250) << x << "," << y;
      ASSERT_EQ(p.G + p.B, 0) << x << "," << y;
    }
  EXPECT_GT(edge, 40);
}

TEST(SysBitmapResizeTest, RectanglesAndChecks) {
  TRef<TSysBitmap> source = Row32({{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}});
  TRef<TSysBitmap> dest = FilledBitmap(4, 2, PixelFormatA8R8G8B8, 0xAA);
  // Part of the destination rectangle lies outside dest: columns −1..1 map
  // to t = 0, 0.5, 1 over source columns 1..2, and column −1 is skipped.
  ResizeBitmap32(dest.get(), source.get(), TRect{-1, 1, 2, 2}, TRect{1, 0, 3, 1}, Empty);
  // Row 0 lies outside the destination rectangle and keeps its fill.
  EXPECT_EQ(PixelAt(dest.get(), 0, 0).B, 0xAA);
  // Column 0 sits at t = 0.5 between values 2 and 3: 2 + 32768 / 65536 truncates to 2.
  EXPECT_EQ(PixelAt(dest.get(), 0, 1).B, 2);
  EXPECT_EQ(PixelAt(dest.get(), 1, 1).B, 3);
  // Column 2 lies at the rectangle's right edge, which is excluded.
  EXPECT_EQ(PixelAt(dest.get(), 2, 1).B, 0xAA);
  // A source rectangle reaching past the source is held to its last column.
  ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, 4, 1}, TRect{2, 0, 9, 1}, Empty);
  // The source rectangle 2..9 is held to column 3, so the last destination column takes 4.
  EXPECT_EQ(PixelAt(dest.get(), 3, 0).B, 4);
  TRef<TSysBitmap> rgb = FilledBitmap(2, 2, PixelFormatR8G8B8, 0);
  // An R8G8B8 destination, then an R8G8B8 source, each fail their own assertion.
  EXPECT_EQ(AssertionMessage([&] { ResizeBitmap32(rgb.get(), source.get(), TRect{}, TRect{}, 0); }),
            "Assertion failed (SysBitmapResize, line 201)");
  EXPECT_EQ(AssertionMessage([&] { ResizeBitmap32(dest.get(), rgb.get(), TRect{}, TRect{}, 0); }),
            "Assertion failed (SysBitmapResize, line 202)");
}

// The resize written out from its definition, one pixel at a time.
TFColorA ResizeReference(TSysBitmap* source, int32_t x, int32_t y, TPoint destSize, TARGB empty) {
  // Both neighbours are clamped to last, and the fraction f becomes round(f × 65536 − 0.5), so 0.5
  // gives 32768.
  auto map = [](double t, int32_t last, int32_t& i0, int32_t& i1) {
    i0 = std::min(int32_t(t), last);
    i1 = std::min(i0 + 1, last);
    return int32_t(std::nearbyint((t - int32_t(t)) * 65536 - 0.5));
  };
  // The division truncates toward zero, so blends toward lower values round up.
  auto lerp = [](int32_t a, int32_t b, int32_t w) { return a + (w * (b - a)) / 65536; };
  int32_t x0, x1, y0, y1;
  // Each axis scales so that the first and last destination pixels land on the first and last
  // source pixels.
  int32_t wx = map(x * (1.0 / (destSize.X - 1)) * (source->Width - 1), source->Width - 1, x0, x1);
  int32_t wy = map(double(y) * (source->Height - 1) / (destSize.Y - 1), source->Height - 1, y0, y1);
  // Colours premultiplied (c × a div 255), blended, then divided by the
  // blended alpha (rounded, at most 255).
  uint8_t out[4];
  for (int c = 0; c < 4; ++c) {
    auto at = [&](int32_t px, int32_t py) {
      const TFColorA& p = source->Rows32(py)[px];
      const int32_t v = (&p.B)[c];
      return c == 3 || p.A == 255 ? v : v * p.A / 255;
    };
    // Blends across each row with wx, then between the two rows with wy.
    out[c] = uint8_t(lerp(lerp(at(x0, y0), at(x1, y0), wx), lerp(at(x0, y1), at(x1, y1), wx), wy));
  }
  if (out[3] == 0) return ARGBToFColorA(empty);
  if (out[3] < 255)
    for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::min((out[c] * 255 + out[3] / 2) / out[3], 255));
  return TFColorA{out[0], out[1], out[2], out[3]};
}

TEST(SysBitmapResizeTest, MatchesItsDefinition) {
  std::mt19937 random(8);
  for (TPoint destSize : {TPoint{50, 31}, TPoint{19, 7}, TPoint{37, 23}}) {
    TRef<TSysBitmap> source = NewSysBitmap(37, 23, PixelFormatA8R8G8B8);
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        uint32_t bits = random();
        // Some pixels fully transparent, so that empty results occur.
        source->Rows32(y)[x] = ARGBToFColorA(bits % 5 == 0 ? bits & 0xFFFFFF : bits);
      }
    TRef<TSysBitmap> dest = NewSysBitmap(destSize.X, destSize.Y, PixelFormatA8R8G8B8);
    // The destination sizes enlarge, shrink, and keep the 37 × 23 source size.
    ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, destSize.X, destSize.Y}, TRect{0, 0, 37, 23}, Empty);
    for (int32_t y = 0; y < destSize.Y; ++y)
      for (int32_t x = 0; x < destSize.X; ++x)
        ASSERT_EQ(PixelAt(dest.get(), x, y), ResizeReference(source.get(), x, y, destSize, Empty)) << x << "," << y;
  }
}

}  // namespace
