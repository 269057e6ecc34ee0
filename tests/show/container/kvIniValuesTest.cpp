/*
 * Tests the parsers that turn ini value texts into flags, points, rectangles, font style bits,
 * colours and text-with-size keys. It also tests the ReadIni readers that apply them to tree
 * items. A wrong field count gives the whole default. A field that is not a number keeps only its
 * own default, or reads as 0 where a case shows that.
 */
#include "show/container/kvIniValues.h"

#include <gtest/gtest.h>

namespace {

// Wraps a C string as the byte string the parsers take.
TByteString Value(const char* text) { return TByteString(text); }

TEST(kvIniValuesTest, Flags) {
  EXPECT_TRUE(TextIsOne(u"1"));
  // Only the exact text "1" counts; blanks and longer texts do not. The message prints the first
  // code unit, since the texts are UTF-16.
  for (const char16_t* text : {u"", u"0", u"11", u" 1", u"1 "}) EXPECT_FALSE(TextIsOne(text)) << int(text[0]);
}

TEST(kvIniValuesTest, FloatKeyText) {
  EXPECT_EQ(FloatToKeyText(0.5), u"0.5");
  EXPECT_EQ(FloatToKeyText(2), u"2");
  EXPECT_EQ(FloatToKeyText(-1.25), u"-1.25");
  // The text is rounded, so 1.0000001 is written as "1".
  EXPECT_EQ(FloatToKeyText(1.0000001), u"1");
}

TEST(kvIniValuesTest, IntegerPoints) {
  const TPoint def{-1, -2};
  struct Case {
    const char* Text;
    TPoint Expected;
  } cases[] = {
      {"3,4", {3, 4}}, {"3, 4", {3, 4}}, {"3", def}, {"3,4,5", def}, {"", def}, {"x,4", {-1, 4}}, {"3,", {3, -2}},
  };
  // "x,4" keeps only x's default, -1, and "3," keeps only y's default, -2; one or three fields
  // give the whole default.
  for (const Case& c : cases) EXPECT_EQ(PointIntFromValue(Value(c.Text), def), c.Expected) << c.Text;
}

TEST(kvIniValuesTest, FloatRectanglesAndPoints) {
  const TFloatRect def{1, 2, 3, 4};
  // Four fields are needed; with "x" as the fourth, only Bottom falls back to 4.
  EXPECT_EQ(RectFFromValue(Value("0,0,1,x"), def), (TFloatRect{0, 0, 1, 4}));
  EXPECT_EQ(RectFFromValue(Value("0,0,1"), def), def);
  EXPECT_EQ(RectFFromValue(Value("0.5,-1.5e1, 2,3"), def), (TFloatRect{0.5f, -15, 2, 3}));
  EXPECT_EQ(RectFFromValue(Value(""), def), def);
  const T3DPoint point{7, 8, 9};
  EXPECT_EQ(Point3FFromValue(Value("1,2,3"), point), (T3DPoint{1, 2, 3}));
  // An empty middle field keeps its default of 8.
  EXPECT_EQ(Point3FFromValue(Value("1,,3"), point), (T3DPoint{1, 8, 3}));
  EXPECT_EQ(Point3FFromValue(Value("1,2,3,4"), point), point);
}

TEST(kvIniValuesTest, FontStyles) {
  struct Case {
    const char* Text;
    uint8_t Expected;
  } cases[] = {
      {"Bold,Italic", 3},
      {"Bold, Italic", 1},  // blanks count
      {"bold", 0},          // so does letter case
      {"Underline,StrikeOut,Other", 12},
      {"StrikeOut,,Bold,Bold", 9},
      {"", 0},
  };
  // From the cases: Bold is 1, Italic 2, Underline 4 and StrikeOut 8. Names must match exactly,
  // and unknown, empty or repeated names add nothing; for example "StrikeOut,,Bold,Bold" gives 8 +
  // 1 = 9.
  for (const Case& c : cases) EXPECT_EQ(FontStyleFromValue(Value(c.Text)), c.Expected) << c.Text;
}

TEST(kvIniValuesTest, Colours) {
  const TFColor def = MakeFColor(1, 2, 3);
  EXPECT_EQ(ColorRGBFromValue(Value("#FF8000"), def), MakeFColor(255, 128, 0));
  EXPECT_EQ(ColorRGBFromValue(Value("10,20,30"), def), MakeFColor(10, 20, 30));
  EXPECT_EQ(ColorRGBFromValue(Value(""), def), def);
  // Five fields are too many, so the default is returned.
  EXPECT_EQ(ColorRGBFromValue(Value("1,2,3,4,5"), def), def);
  // A single field that is not a number reads as black by the colour grammar.
  EXPECT_EQ(ColorRGBFromValue(Value("none"), def), MakeFColor(0, 0, 0));
  // ColorFromValue reads "#RRGGBB,alpha" and returns ARGB; an empty text gives the default
  // unchanged.
  EXPECT_EQ(ColorFromValue(Value("#FF8000,128"), 0x11223344), MakeARGB(255, 128, 0, 128));
  EXPECT_EQ(ColorFromValue(Value(""), 0x11223344), 0x11223344u);
  EXPECT_EQ(ColorToRGBBytes(0x112233), (TFColor{0x11, 0x22, 0x33}));
}

TEST(kvIniValuesTest, TextWithSizeKey) {
  struct Case {
    const char16_t* Key;
    int32_t Width, Height;
    const char16_t* Text;
  } cases[] = {
      {u"TextWithSize:120: 40:a:b", 120, 40, u"a:b"},
      {u"TextWithSize:x:40:t", 0, 40, u"t"},
      {u"TextWithSize: 7:8:  lead", 7, 8, u"lead"},
      {u"TextWithSize:1:2:", 1, 2, u""},
      {u"TextWithSize:5", 5, -1, u"unchanged"},  // a key that ends early
      {u"TextWithSize:", 0, -1, u"unchanged"},  // an empty width field reads as 0
      {u"Other", -1, -1, u"unchanged"},
  };
  // The key has the form TextWithSize:width:height:text. Width and height are trimmed, and one
  // that is not a number becomes 0. Leading blanks of the text are dropped, and later colons stay
  // in the text. A key that ends before the text leaves the text alone and the height at -1. Any
  // other key changes nothing.
  for (const Case& c : cases) {
    UnicodeString text = u"unchanged";
    TPoint size{-1, -1};
    ParseTextWithSizeKey(c.Key, text, size);
    EXPECT_EQ(size, (TPoint{c.Width, c.Height})) << UnicodeToStdUtf8(c.Key);
    EXPECT_EQ(text, c.Text) << UnicodeToStdUtf8(c.Key);
  }
}

}  // namespace

namespace {

// The readers over items of a real tree, and a missing item giving defaults.
TEST(kvIniValuesTest, ReadersOverTreeItems) {
  TRef<TIniFile> ini = New<TIniFile>();
  // Blanks around "=" are allowed, as in "pos = 3, 4".
  ASSERT_TRUE(ini->LoadFromValue(TByteString(
      "[Main]\r\npos = 3, 4\r\nback = #FF8000\r\nrect = 0,0,1,x\r\nat = 1,2,3\r\nstyle = Bold,Italic\r\n")));
  TIniList* main = ini->FindSection(u"Main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(ReadIniPointInt(main->FindKey(u"pos"), TPoint{0, 0}), (TPoint{3, 4}));
  // The value has no alpha part, so the colour comes out opaque, 0xFF in the top byte.
  EXPECT_EQ(ReadIniColor(main->FindKey(u"back"), 0), 0xFFFF8000u);
  TFColor rgb = ReadIniColorRGB(main->FindKey(u"back"), TFColor{});
  EXPECT_EQ(rgb.R, 0xFF);
  EXPECT_EQ(rgb.G, 0x80);
  EXPECT_EQ(rgb.B, 0x00);
  TFloatRect rect = ReadIniRectF(main->FindKey(u"rect"), TFloatRect{1, 2, 3, 4});
  EXPECT_FLOAT_EQ(rect.Right, 1);
  EXPECT_FLOAT_EQ(rect.Bottom, 4);
  EXPECT_FLOAT_EQ(ReadIniPoint3F(main->FindKey(u"at"), T3DPoint{}).Z, 3);
  EXPECT_EQ(ReadIniFontStyle(main->FindKey(u"style")), 3);

  TIniItem* missing = main->FindKey(u"nothing");
  EXPECT_EQ(missing, nullptr);
  // Each reader accepts a null item and returns its default; the font style then is 0.
  EXPECT_EQ(ReadIniPointInt(missing, TPoint{7, 8}), (TPoint{7, 8}));
  EXPECT_EQ(ReadIniColor(missing, 0x12345678u), 0x12345678u);
  EXPECT_EQ(ReadIniFontStyle(missing), 0);
}

}  // namespace
