#include "imaging/kvColors.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

TEST(kvColorsTest, ColorText) {
  const TARGB def = 0x12345678;
  struct Case {
    const char* Text;
    TARGB Expected;
  } cases[] = {
      {"#FF8000", MakeARGB(255, 128, 0, 255)},
      {"#ff8000", MakeARGB(255, 128, 0, 255)},
      {"#FF8000,128", MakeARGB(255, 128, 0, 128)},
      {"255", MakeARGB(255, 0, 0, 255)},  // decimal is COLORREF: 255 is red
      {"65280", MakeARGB(0, 255, 0, 255)},
      {"0,128,255", MakeARGB(0, 128, 255, 255)},
      {"10,20,30,40", MakeARGB(10, 20, 30, 40)},
      {"", def},
      {"1,2,3,4,5", def},
      {"red", MakeARGB(0, 0, 0, 255)},  // not a number: black, opaque
      {" #FF0000", MakeARGB(0, 0, 0, 255)},  // a blank before "#": decimal, malformed
      {"#", MakeARGB(0, 0, 0, 255)},
      {"#GG0000", MakeARGB(0, 0, 0, 255)},
      {"#FF0000,#80", MakeARGB(255, 0, 0, 128)},
      {"#80FF0000", MakeARGB(255, 0, 0, 255)},  // eight digits do not set alpha
      {"255, 0, 0", MakeARGB(255, 0, 0, 255)},  // blanks before digits are allowed
      {"255 ,0,0", MakeARGB(0, 0, 0, 255)},  // a blank after them is not
      {"256,0,0", MakeARGB(0, 0, 0, 255)},  // low 8 bits
      {"#000000,300", MakeARGB(0, 0, 0, 255)},  // alpha above 255 is 255
      {"#000000,x", MakeARGB(0, 0, 0, 255)},
      {"#000000,", MakeARGB(0, 0, 0, 255)},
      {",7", MakeARGB(0, 0, 0, 7)},
      {"1,2,3,", MakeARGB(1, 2, 3, 255)},
      {"1,,3,9", MakeARGB(1, 0, 3, 9)},
      {"-1", MakeARGB(255, 255, 255, 255)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToColorDef(TByteString(c.Text), def), c.Expected) << "'" << c.Text << "'";
    EXPECT_EQ(TextToColor(AsciiToUnicode(c.Text)), c.Expected == def ? TransparentColor : c.Expected)
        << "'" << c.Text << "'";
  }
  EXPECT_EQ(StrToColor(TByteString("")), TransparentColor);
}

TEST(kvColorsTest, PremultiplyARGBRoundsDownAndClearsTransparent) {
  struct Case {
    TARGB Color, Expected;
  } cases[] = {
      {MakeARGB(255, 0, 0, 128), MakeARGB(128, 0, 0, 128)},  // 128 × 255 div 255
      {MakeARGB(255, 0, 0, 0), TransparentColor},
      {MakeARGB(10, 20, 30, 255), MakeARGB(10, 20, 30, 255)},
      {MakeARGB(200, 100, 3, 100), MakeARGB(78, 39, 1, 100)},  // 200 × 100 / 255 = 78.4
  };
  for (const Case& c : cases) EXPECT_EQ(PremultiplyARGB(c.Color), c.Expected) << std::hex << c.Color;
}

TEST(kvColorsTest, LerpTruncatesTowardZero) {
  EXPECT_EQ(LerpFColor(MakeFColor(0, 0, 0), MakeFColor(255, 0, 0), 128).R, 127);
  EXPECT_EQ(LerpFColor(MakeFColor(255, 0, 0), MakeFColor(0, 0, 0), 128).R, 128);  // 255 − 127.5 → 128
  EXPECT_EQ(LerpFColor(MakeFColor(1, 2, 3), MakeFColor(9, 8, 7), 0), MakeFColor(1, 2, 3));
  EXPECT_EQ(LerpFColor(MakeFColor(1, 2, 3), MakeFColor(9, 8, 7), 256), MakeFColor(9, 8, 7));
  EXPECT_EQ(LerpARGB(MakeARGB(0, 0, 0, 255), MakeARGB(255, 255, 255, 0), 128), MakeARGB(127, 127, 127, 128));
}

TEST(kvColorsTest, AveragesAndConversions) {
  EXPECT_EQ(AverageFColor(MakeFColor(255, 0, 3), MakeFColor(0, 0, 4)), MakeFColor(127, 0, 3));
  EXPECT_EQ(AverageARGB(0xFF000000, 0x01FFFFFF), 0x807F7F7Fu);
  EXPECT_EQ(FColorToColorRef(MakeFColor(0x11, 0x22, 0x33)), 0x332211u);
  EXPECT_EQ(ColorRefToFColor(0x332211), MakeFColor(0x11, 0x22, 0x33));
  EXPECT_EQ(FColorToARGB(MakeFColor(1, 2, 3), 0x180), 0x80010203u);  // alpha's low 8 bits
  EXPECT_EQ(StripAlpha(0x80010203), 0x010203u);
}

TEST(kvColorsTest, BlendPixelOver) {
  struct Case {
    TFColorA Pixel;
    TARGB Color;
    TFColorA Expected;
  } cases[] = {
      // Half white over opaque black.
      {{0, 0, 0, 255}, MakeARGB(255, 255, 255, 128), {127, 127, 127, 255}},
      // Darker over lighter: the shift rounds toward minus infinity.
      {{255, 255, 255, 255}, MakeARGB(0, 0, 0, 128), {127, 127, 127, 255}},
      // Over a transparent pixel the colour is taken as it is.
      {{9, 9, 9, 0}, MakeARGB(255, 255, 255, 128), {255, 255, 255, 128}},
      // A transparent colour changes nothing; an opaque one replaces.
      {{1, 2, 3, 4}, MakeARGB(255, 255, 255, 0), {1, 2, 3, 4}},
      {{1, 2, 3, 4}, MakeARGB(7, 8, 9, 255), {9, 8, 7, 255}},
      // Both translucent: ra = 128 + 128 − 64 = 192, f = 341; blue
      // (341 × 128 × 100) shr 16, red (341 × (128 × (0 − 100) + 128 × 200)) shr 16.
      {{0, 0, 200, 128}, MakeARGB(0, 0, 100, 128), {66, 0, 66, 192}},
  };
  for (const Case& c : cases) {
    TFColorA p = c.Pixel;
    BlendPixelOver(p, c.Color);
    EXPECT_EQ(p, c.Expected) << std::hex << c.Color << " over " << c.Pixel;
  }
}

TEST(kvColorsTest, SameColorWithTransparency) {
  EXPECT_TRUE(SameColor(MakeARGB(255, 0, 0, 0), MakeARGB(0, 255, 0, 0), true));
  EXPECT_FALSE(SameColor(MakeARGB(255, 0, 0, 0), MakeARGB(0, 255, 0, 0), false));
  EXPECT_FALSE(SameColor(MakeARGB(255, 0, 0, 1), MakeARGB(0, 255, 0, 0), true));
}

TEST(kvColorsTest, FontParamsComparisons) {
  TFontParams a, b;
  MakeFontParams(a, u"Arial", 12, fsBold, MakeFColor(1, 2, 3), MakeFColor(4, 5, 6), true);
  b = a;
  b.BackColor = MakeFColor(7, 8, 9);
  // Transparent: the background does not count, so nothing is copied.
  EXPECT_TRUE(SameTextColors(a, b));
  EXPECT_FALSE(CopyFontParams(b, a, fpColors));
  EXPECT_EQ(b.BackColor, MakeFColor(7, 8, 9));

  b.Transparent = false;
  EXPECT_TRUE(CopyFontParams(b, a, fpColors));
  EXPECT_TRUE(b.Transparent);
  EXPECT_EQ(b.BackColor, a.BackColor);

  TFontParams c = a;
  c.FontName = u"arial";
  c.Size = 14;
  EXPECT_FALSE(SameFontFace(a, c));  // the name compares case-sensitively
  EXPECT_TRUE(CopyFontParams(c, a, fpFontName));
  EXPECT_FALSE(SameFontFace(a, c));
  EXPECT_FALSE(CopyFontParams(c, a, fpFontName | fpStyle));
  EXPECT_TRUE(CopyFontParams(c, a, fpSize));
  EXPECT_TRUE(SameFontFace(a, c));

  c.Size = std::nanf("");
  EXPECT_FALSE(SameFontFace(c, c));  // a NaN size equals nothing
  EXPECT_EQ(FontShapeFlags(fsBold | fsItalic | fsUnderline | fsStrikeOut), fsBold | fsItalic);
}

}  // namespace

namespace {

TEST(kvColorsTest, GraphemeLength) {
  std::u16string accented = u"e\u0301x";
  EXPECT_EQ(GraphemeLength(accented, 1, 3), 2);
  EXPECT_EQ(GraphemeLength(accented, 3, 3), 1);  // the last character
  std::u16string pair = u"a\U0001F600";
  EXPECT_EQ(GraphemeLength(pair, 2, 3), 2);
  EXPECT_EQ(GraphemeLength(u"\U0001F600\u0301\u0302", 1, 4), 4);
  // Marks beyond the caller's last position are not taken.
  EXPECT_EQ(GraphemeLength(u"xa\u0301\u0301", 2, 3), 2);
  EXPECT_EQ(GraphemeLength(u"a", 1, 0), 0);
}

}  // namespace
