/*
 * Tests the alpha helpers. RecoverAlpha and RecoverAlphaStraight derive alpha from one render on
 * black and one on white, UnpremultiplyBitmap divides colours by alpha, BitmapHasAlpha scans the
 * alpha bytes, and LerpRowBytes blends two byte rows. Most cases also check that a wrong format or
 * size fails an assertion.
 */
#include "imaging/SysBitmapAlphaUtils.h"

#include <gtest/gtest.h>

#include "imaging/SysBilinearUtils.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

struct TRenders {
  TRef<TSysBitmap> Black, White;
};

// The black render is 1 × 1 in the given format, with alpha set to 7 so that recovery must replace
// it. The white render is always R8G8B8 and 2 × 2.
TRenders OnePixelRenders(TPixelFormat* blackFormat, TFColor black, TFColor white) {
  TRenders r{NewSysBitmap(1, 1, blackFormat), NewSysBitmap(2, 2, PixelFormatR8G8B8)};
  r.Black->Rows32(0)[0] = TFColorA{black.B, black.G, black.R, 7};
  r.White->Rows24(0)[0] = white;
  return r;
}

TEST(SysBitmapAlphaUtilsTest, RecoverAlpha) {
  const TARGB empty = 0x11223344;
  struct Case {
    TFColor Black, White;
    TFColorA Premultiplied, Straight;
  } cases[] = {
      {{64, 64, 64}, {191, 191, 191}, {64, 64, 64, 128}, {127, 127, 127, 128}},
      {{255, 255, 255}, {255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
      {{0, 0, 0}, {255, 255, 255}, {0, 0, 0, 0}, ARGBToFColorA(empty)},
      // The largest difference wins: alpha = max(10 − 200, 100 − 150, 0 − 250) + 255.
      {{10, 100, 0}, {200, 150, 250}, {10, 100, 0, 205}, {12, 124, 0, 205}},
  };
  // In the first case alpha = 64 − 191 + 255 = 128; the premultiplied form keeps 64, and the
  // straight form gives 64 × 255 / 128 = 127. Black 0 under white 255 gives alpha 0, and the
  // straight form then writes empty.
  for (const Case& c : cases) {
    TRenders premultiplied = OnePixelRenders(PixelFormatA8r8g8b8, c.Black, c.White);
    RecoverAlpha(premultiplied.Black.get(), premultiplied.White.get());
    EXPECT_EQ(PixelAt(premultiplied.Black.get(), 0, 0), c.Premultiplied) << c.Black << " " << c.White;
    TRenders straight = OnePixelRenders(PixelFormatA8R8G8B8, c.Black, c.White);
    RecoverAlphaStraight(straight.Black.get(), straight.White.get(), empty);
    EXPECT_EQ(PixelAt(straight.Black.get(), 0, 0), c.Straight) << c.Black << " " << c.White;
  }
  TRenders wrong = OnePixelRenders(PixelFormatA8r8g8b8, {}, {});
  // Straight recovery refuses a black render in the premultiplied format.
  EXPECT_NE(AssertionMessage([&] { RecoverAlphaStraight(wrong.Black.get(), wrong.White.get(), 0); }), "");
  TRef<TSysBitmap> smallWhite = NewSysBitmap(1, 1, PixelFormatR8G8B8);
  TRef<TSysBitmap> bigBlack = NewSysBitmap(2, 1, PixelFormatA8R8G8B8);
  // A black render larger than the white one fails an assertion.
  EXPECT_NE(AssertionMessage([&] { RecoverAlpha(bigBlack.get(), smallWhite.get()); }), "");
}

TEST(SysBitmapAlphaUtilsTest, Unpremultiply) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(4, 1, PixelFormatA8R8G8B8);
  TFColorA* p = bitmap->Rows32(0);
  p[0] = {50, 100, 150, 200};
  p[1] = {1, 2, 3, 0};
  p[2] = {1, 2, 3, 255};
  p[3] = {200, 10, 0, 100};  // colour above alpha: not premultiplied data
  UnpremultiplyBitmap(bitmap.get(), 0x80FFFFFF);
  EXPECT_EQ(p[0], (TFColorA{63, 127, 191, 200}));  // 65280 div 200 = 326
  // Alpha 0 takes the empty value passed in, here white at alpha 128.
  EXPECT_EQ(p[1], (TFColorA{255, 255, 255, 128}));
  EXPECT_EQ(p[2], (TFColorA{1, 2, 3, 255}));
  // 200 × 255 / 100 is capped at 255, and 10 × 255 / 100 = 25.
  EXPECT_EQ(p[3], (TFColorA{255, 25, 0, 100}));
  TRef<TSysBitmap> premultiplied = NewSysBitmap(1, 1, PixelFormatA8r8g8b8);
  // A bitmap already in the premultiplied format is refused.
  EXPECT_NE(AssertionMessage([&] { UnpremultiplyBitmap(premultiplied.get(), 0); }), "");
}

TEST(SysBitmapAlphaUtilsTest, BitmapHasAlpha) {
  bool allZero = false;
  TRef<TSysBitmap> white = FilledBitmap(3, 2, PixelFormatA8R8G8B8, 255);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) white->Rows32(y)[x].A = 0;
  // A white A8R8G8B8 bitmap with every alpha 0 reports no alpha and leaves allZero false.
  EXPECT_FALSE(BitmapHasAlpha(white.get(), allZero));
  EXPECT_FALSE(allZero);
  TRef<TSysBitmap> empty = FilledBitmap(3, 2, PixelFormatA8r8g8b8, 0);
  // An all-zero A8r8g8b8 bitmap reports no alpha but sets allZero.
  EXPECT_FALSE(BitmapHasAlpha(empty.get(), allZero));
  EXPECT_TRUE(allZero);
  empty->Rows32(1)[2].A = 1;
  // A single alpha byte of 1 is enough to report alpha.
  EXPECT_TRUE(BitmapHasAlpha(empty.get(), allZero));
  EXPECT_FALSE(allZero);
  TRef<TSysBitmap> rgb = NewSysBitmap(1, 1, PixelFormatR8G8B8);
  EXPECT_NE(AssertionMessage([&] { BitmapHasAlpha(rgb.get(), allZero); }), "");
}

TEST(SysBitmapAlphaUtilsTest, LerpRowBytes) {
  // Long enough to cover any block-wise processing, with every remainder.
  for (int32_t count : {1, 3, 4, 7, 33}) {
    std::vector<uint8_t> a(static_cast<size_t>(count)), b(static_cast<size_t>(count));
    // The extra 0xEE byte past count catches any write beyond the row.
    std::vector<uint8_t> out(static_cast<size_t>(count) + 1, 0xEE);
    for (int32_t i = 0; i < count; ++i) {
      a[size_t(i)] = uint8_t(i * 37);
      b[size_t(i)] = uint8_t(255 - i * 11);
    }
    for (int32_t weight : {0, 1, 128, 255, 256}) {
      LerpRowBytes(out.data(), a.data(), b.data(), count, weight);
      for (int32_t i = 0; i < count; ++i)
        ASSERT_EQ(out[size_t(i)], uint8_t(b[size_t(i)] + (a[size_t(i)] - b[size_t(i)]) * weight / 256))
            << count << " " << weight << " " << i;
      ASSERT_EQ(out[size_t(count)], 0xEE);
    }
  }
  uint8_t a = 255, b = 0, out = 0;
  LerpRowBytes(&out, &a, &b, 1, 128);
  EXPECT_EQ(out, 127);
  LerpRowBytes(&out, &b, &a, 1, 128);
  // 255 over 0 gives 255 × 128 / 256 = 127; reversed, −32640 / 256 truncates to −127, giving 255 −
  // 127 = 128.
  EXPECT_EQ(out, 128);
  // The shared row routine is expected to be the byte version.
  EXPECT_EQ(LerpRowProc, &LerpRowBytes);
}

}  // namespace
