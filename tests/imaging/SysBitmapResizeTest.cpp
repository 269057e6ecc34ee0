#include "imaging/SysBitmapResize.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

TRef<TSysBitmap> Row32(std::vector<TFColorA> pixels) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(int32_t(pixels.size()), 1, PixelFormatA8R8G8B8);
  std::copy(pixels.begin(), pixels.end(), bitmap->Rows32(0));
  return bitmap;
}

const TARGB Empty = MakeARGB(1, 2, 3, 0);

TEST(SysBitmapResizeTest, InterpolatesWithTheCornersMatching) {
  TRef<TSysBitmap> source = Row32({{0, 0, 0, 255}, {255, 100, 10, 255}});
  TRef<TSysBitmap> dest = NewSysBitmap(3, 1, PixelFormatA8R8G8B8);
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
  EXPECT_EQ(PixelAt(tall.get(), 0, 1), (TFColorA{5, 5, 5, 255}));
}

TEST(SysBitmapResizeTest, TransparentResultsBecomeEmpty) {
  TRef<TSysBitmap> source = Row32({{200, 200, 200, 0}, {10, 20, 30, 255}, {200, 200, 200, 1}});
  TRef<TSysBitmap> dest = FilledBitmap(3, 1, PixelFormatA8R8G8B8, 0xAA);
  ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, 3, 1}, TRect{0, 0, 3, 1}, Empty);
  EXPECT_EQ(PixelAt(dest.get(), 0, 0), ARGBToFColorA(Empty));
  EXPECT_EQ(PixelAt(dest.get(), 1, 0), (TFColorA{10, 20, 30, 255}));
  EXPECT_EQ(PixelAt(dest.get(), 2, 0), (TFColorA{200, 200, 200, 1}));
}

TEST(SysBitmapResizeTest, RectanglesAndChecks) {
  TRef<TSysBitmap> source = Row32({{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}});
  TRef<TSysBitmap> dest = FilledBitmap(4, 2, PixelFormatA8R8G8B8, 0xAA);
  // Part of the destination rectangle lies outside dest: columns −1..1 map
  // to t = 0, 0.5, 1 over source columns 1..2, and column −1 is skipped.
  ResizeBitmap32(dest.get(), source.get(), TRect{-1, 1, 2, 2}, TRect{1, 0, 3, 1}, Empty);
  EXPECT_EQ(PixelAt(dest.get(), 0, 0).B, 0xAA);
  EXPECT_EQ(PixelAt(dest.get(), 0, 1).B, 2);
  EXPECT_EQ(PixelAt(dest.get(), 1, 1).B, 3);
  EXPECT_EQ(PixelAt(dest.get(), 2, 1).B, 0xAA);
  // A source rectangle reaching past the source is held to its last column.
  ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, 4, 1}, TRect{2, 0, 9, 1}, Empty);
  EXPECT_EQ(PixelAt(dest.get(), 3, 0).B, 4);
  TRef<TSysBitmap> rgb = FilledBitmap(2, 2, PixelFormatR8G8B8, 0);
  EXPECT_EQ(AssertionMessage([&] { ResizeBitmap32(rgb.get(), source.get(), TRect{}, TRect{}, 0); }),
            "Assertion failed (SysBitmapResize, line 201)");
  EXPECT_EQ(AssertionMessage([&] { ResizeBitmap32(dest.get(), rgb.get(), TRect{}, TRect{}, 0); }),
            "Assertion failed (SysBitmapResize, line 202)");
}

}  // namespace
