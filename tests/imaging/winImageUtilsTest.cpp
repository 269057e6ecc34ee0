/*
 * Tests FitSizeKeepAspect and ImageToFastDIB, which copies a TImage into a 24-bit or 32-bit DIB
 * fitted into a box. Picture builds a uniformly filled image from a bitmap. DibPixel reads one DIB
 * pixel through a bitmap view and widens 24-bit colours to the 32-bit form with alpha 0, so both
 * kinds compare alike.
 */
#include "imaging/winImageUtils.h"

#include <gtest/gtest.h>

#include "imaging/SysImage.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

TRef<TImage> Picture(int32_t w, int32_t h, TPixelFormat* format, uint8_t fill) {
  TRef<TSysBitmap> bitmap = FilledBitmap(w, h, format, fill);
  return ImageFromBitmap(bitmap.get(), true, u"");
}

// The DIB's pixel (x, y), counted from the top.
TFColorA DibPixel(TFastDIB* dib, int32_t x, int32_t y) {
  TRef<TDibBitmap> view = dib->CreateBitmap(false);
  if (dib->BitCount() == 32) return view->Rows32(y)[x];
  TFColor c = view->Rows24(y)[x];
  return TFColorA{c.B, c.G, c.R, 0};
}

// Both sides are scaled by the smaller box-to-side ratio: for 400x300 into 200x200 the ratio is
// 200/400, giving 200x150. A small picture is scaled up the same way, so 100x50 becomes 400x200.
TEST(winImageUtilsTest, FitSizeKeepAspect) {
  EXPECT_EQ(FitSizeKeepAspect(400, 300, 200, 200), (TPoint{200, 150}));
  EXPECT_EQ(FitSizeKeepAspect(300, 400, 200, 200), (TPoint{150, 200}));
  EXPECT_EQ(FitSizeKeepAspect(100, 50, 400, 400), (TPoint{400, 200}));
  // 3 × 200 / 8 = 75 exactly; 5 × 100 / 8 = 62.5 rounds to even.
  EXPECT_EQ(FitSizeKeepAspect(8, 3, 200, 200), (TPoint{200, 75}));
  EXPECT_EQ(FitSizeKeepAspect(8, 5, 100, 100), (TPoint{100, 62}));
  // A zero width gives 0 by 0.
  EXPECT_EQ(FitSizeKeepAspect(0, 5, 100, 100), (TPoint{0, 0}));
}

// With the fifth argument true, a picture already inside the box keeps its own size (100x50); with
// it false, the picture is enlarged to fit (400x200). A larger picture is reduced either way, so
// 30x30 gives 30x15.
TEST(winImageUtilsTest, SizesOfTheCopy) {
  TRef<TImage> image = Picture(100, 50, PixelFormatR8G8B8, 90);
  TRef<TFastDIB> kept = ImageToFastDIB(image.get(), 400, 400, TFColor{}, true, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Width(), 100);
  EXPECT_EQ(kept->AbsHeight, 50);
  EXPECT_EQ(kept->BitCount(), 24);
  TRef<TFastDIB> enlarged = ImageToFastDIB(image.get(), 400, 400, TFColor{}, false, false);
  EXPECT_EQ(enlarged->Width(), 400);
  EXPECT_EQ(enlarged->AbsHeight, 200);
  // Every pixel is drawn, the corners included.
  EXPECT_EQ(DibPixel(enlarged.get(), 0, 0), (TFColorA{90, 90, 90, 0}));
  EXPECT_EQ(DibPixel(enlarged.get(), 399, 199), (TFColorA{90, 90, 90, 0}));
  TRef<TFastDIB> reduced = ImageToFastDIB(image.get(), 30, 30, TFColor{}, true, false);
  EXPECT_EQ(reduced->Width(), 30);
  EXPECT_EQ(reduced->AbsHeight, 15);
  EXPECT_EQ(DibPixel(reduced.get(), 29, 14), (TFColorA{90, 90, 90, 0}));
  // A very long picture keeps at least one row.
  TRef<TFastDIB> thin = ImageToFastDIB(Picture(1000, 1, PixelFormatR8G8B8, 5).get(), 10, 10, TFColor{}, false, false);
  EXPECT_EQ(thin->Width(), 10);
  EXPECT_EQ(thin->AbsHeight, 1);

  // A null image gives no DIB, while a zero box width fails an assertion instead.
  EXPECT_FALSE(ImageToFastDIB(nullptr, 10, 10, TFColor{}, false, false));
  EXPECT_EQ(AssertionMessage([&] { ImageToFastDIB(image.get(), 0, 10, TFColor{}, false, false); }),
            "Assertion failed (winImageUtils, line 186)");
}

// The left half is fully transparent and the right half opaque. With the last argument true, the
// alpha is blended onto back into 24 bits. With it false, the 32-bit result keeps the alpha, and
// transparent pixels hold back's colour with alpha 0.
TEST(winImageUtilsTest, PicturesWithAlpha) {
  TRef<TSysBitmap> bitmap = FilledBitmap(20, 10, PixelFormatA8R8G8B8, 0);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 10; x < 20; ++x) bitmap->Rows32(y)[x] = TFColorA{40, 50, 60, 255};
  TRef<TImage> image = ImageFromBitmap(bitmap.get(), false, u"");
  TFColor back{7, 8, 9};

  TRef<TFastDIB> flat = ImageToFastDIB(image.get(), 40, 40, back, false, true);
  EXPECT_EQ(flat->BitCount(), 24);
  EXPECT_EQ(flat->Width(), 40);
  EXPECT_EQ(DibPixel(flat.get(), 0, 0), (TFColorA{7, 8, 9, 0}));
  EXPECT_EQ(DibPixel(flat.get(), 39, 19), (TFColorA{40, 50, 60, 0}));

  TRef<TFastDIB> kept = ImageToFastDIB(image.get(), 40, 40, back, false, false);
  EXPECT_EQ(kept->BitCount(), 32);
  EXPECT_EQ(DibPixel(kept.get(), 0, 0), (TFColorA{7, 8, 9, 0}));
  EXPECT_EQ(DibPixel(kept.get(), 39, 19), (TFColorA{40, 50, 60, 255}));
}

}  // namespace
