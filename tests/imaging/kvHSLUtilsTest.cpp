/*
 * Tests the 0–255 HSL conversions and the in-place HSL shift of a bitmap rectangle. The
 * conversions rewrite their three arguments in place. The shift tests cover hue, saturation and
 * lightness changes, what is left untouched, and the stop asked for by the load callback.
 */
#include "imaging/kvHSLUtils.h"

#include <gtest/gtest.h>

#include <array>

#include "imaging/sxLoadCallBack.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

using Triple = std::array<int32_t, 3>;

// The conversion overwrites its reference arguments, so the copy rgb comes back holding hue,
// saturation and lightness.
Triple ToHSL(Triple rgb) {
  RGBToHSL255(rgb[0], rgb[1], rgb[2]);
  return rgb;
}

Triple ToRGB(Triple hsl) {
  HSLToRGB255(hsl[0], hsl[1], hsl[2]);
  return hsl;
}

TEST(kvHSLUtilsTest, Conversions) {
  struct Case {
    Triple Rgb, Hsl;
  } cases[] = {{{255, 0, 0}, {0, 255, 128}},      {{0, 255, 0}, {85, 255, 128}},
               {{0, 0, 255}, {170, 255, 128}},    {{128, 128, 128}, {0, 0, 128}},
               {{0, 0, 0}, {0, 0, 0}},            {{255, 255, 255}, {0, 0, 255}},
               {{255, 0, 255}, {212, 255, 128}},  {{200, 100, 50}, {14, 153, 125}}};
  // Hue runs 0–255 for a full turn, so green is 85 and blue 170, and greys have hue and saturation
  // 0.
  for (const Case& c : cases) EXPECT_EQ(ToHSL(c.Rgb), c.Hsl) << c.Rgb[0] << "," << c.Rgb[1] << "," << c.Rgb[2];
  // The round trip of pure red is not exact.
  EXPECT_EQ(ToRGB({0, 255, 128}), (Triple{255, 1, 1}));
  EXPECT_EQ(ToRGB({0, 0, 77}), (Triple{77, 77, 77}));
  EXPECT_EQ(ToRGB({128, 255, 128}), (Triple{1, 252, 255}));
}

// The width is the number of values and both rows get the same list, so each colour sits at y 0
// and at y 1.
TRef<TSysBitmap> Pixels(std::initializer_list<TFColorA> values) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(int32_t(values.size()), 2, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 2; ++y) std::copy(values.begin(), values.end(), bitmap->Rows32(y));
  return bitmap;
}

// Fields run blue, green, red, alpha.
const TFColorA FaintRed{0, 0, 255, 77};
const TFColorA Teal{150, 120, 20, 255};

TEST(kvHSLUtilsTest, ShiftBitmap) {
  TRect all{0, 0, 2, 2};
  TRef<TSysBitmap> bitmap = Pixels({FaintRed, Teal});
  // Red comes back as {1, 1, 255}, the inexact round trip shown above, so even a full turn
  // rebuilds the pixel through HSL.
  ShiftBitmapHSL(bitmap.get(), all, nullptr, 360, 0, 0);
  // A full turn: the converted colour, alpha kept.
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), (TFColorA{1, 1, 255, 77}));

  bitmap = Pixels({FaintRed, Teal});
  // 180 degrees becomes hue 128: red turns into red 1, green 252, blue 255, as ToRGB({128, 255,
  // 128}) gives.
  ShiftBitmapHSL(bitmap.get(), all, nullptr, 180, 0, 0);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 1), (TFColorA{255, 252, 1, 77}));

  bitmap = Pixels({FaintRed, Teal});
  ShiftBitmapHSL(bitmap.get(), all, nullptr, 0, -100, 0);
  for (int32_t x = 0; x < 2; ++x) {
    TFColorA p = PixelAt(bitmap.get(), x, 1);
    EXPECT_TRUE(p.R == p.G && p.G == p.B) << p;
  }
  EXPECT_EQ(PixelAt(bitmap.get(), 1, 0).A, 255);

  bitmap = Pixels({FaintRed, Teal});
  ShiftBitmapHSL(bitmap.get(), all, nullptr, 0, 0, 100);
  EXPECT_EQ(PixelAt(bitmap.get(), 1, 1), (TFColorA{255, 255, 255, 255}));
}

TEST(kvHSLUtilsTest, WhatIsLeftAlone) {
  TRef<TSysBitmap> rgb = FilledBitmap(2, 2, PixelFormatR8G8B8, 90);
  // A 24-bit bitmap is left as it was, even with all three shifts set.
  ShiftBitmapHSL(rgb.get(), TRect{0, 0, 2, 2}, nullptr, 90, 10, 10);
  EXPECT_EQ(rgb->Rows24(1)[1], (TFColor{90, 90, 90}));

  TRef<TSysBitmap> bitmap = Pixels({FaintRed, Teal});
  // Red does not survive a round trip exactly, so an unchanged pixel shows that a zero shift
  // writes nothing.
  ShiftBitmapHSL(bitmap.get(), TRect{0, 0, 2, 2}, nullptr, 0, 0, 0);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), FaintRed);
  // Only the rectangle changes; a rectangle past the bitmap is cut to it.
  ShiftBitmapHSL(bitmap.get(), TRect{1, -5, 40, 1}, nullptr, 180, 0, 0);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), FaintRed);
  EXPECT_NE(PixelAt(bitmap.get(), 1, 0), Teal);
  EXPECT_EQ(PixelAt(bitmap.get(), 1, 1), Teal);
  // A null bitmap is accepted and the call returns.
  ShiftBitmapHSL(nullptr, TRect{0, 0, 1, 1}, nullptr, 180, 0, 0);
}

TEST(kvHSLUtilsTest, StopsWhenTheLoadCallbackSaysSo) {
  TRef<TSysBitmap> bitmap = Pixels({FaintRed, Teal});
  SetLoadCallBackMode(3);
  // Mode 3 makes the callback ask for a stop: row 0 is shifted and row 1 is not, so the callback
  // is consulted after the first row.
  ShiftBitmapHSL(bitmap.get(), TRect{0, 0, 2, 2}, nullptr, 180, 0, 0);
  // The mode is process-wide, so it is put back for later tests.
  SetLoadCallBackMode(0);
  EXPECT_NE(PixelAt(bitmap.get(), 0, 0), FaintRed);
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 1), FaintRed);
}

}  // namespace
