/*
 * Checks the text rules case by case: cutting lines to a character limit, reading a quoted value
 * into lines, align names, the largest key-frame scale, the render scale within the bitmap limits,
 * the rendering colour, a button's width for its caption and the caption theme's scale.
 * TObjectNode loads a small props tree from ini text, so the key-frame rules run on loaded
 * objects.
 */
#include "show/model/kvQivTextRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/core/IniTestUtils.h"

namespace {

// One object of the given key points, loaded as its props node.
struct TObjectNode {
  TRef<TIniFile> File;
  TRef<TQivObjectProps> Root;
  explicit TObjectNode(const std::string& keyPoints) {
    // The container is the root and the text its only child, so Object() reaches the text as child
    // 0; any key points are nested inside the text.
    File = LoadIni("object Container:Root\r\nobject t:Text\r\nGUID={1}\r\n" + keyPoints + "end\r\nend\r\n");
    Root = New<TQivObjectProps>();
    Root->Load(File->FirstObject(), TSlideTimes{2000, 0, 0});
  }
  TQivObjectProps* Object() const { return Root->Child(0); }
};

// Takes the scale values as strings so a case can write values such as "-250" exactly as they
// would stand in a file.
std::string ScaleKey(int time, const std::string& x, const std::string& y) {
  return "object k:KeyPoint\r\nTime=" + std::to_string(time) + "\r\nScaleX=" + x + "\r\nScaleY=" + y + "\r\nend\r\n";
}

std::vector<UnicodeString> Lines(TStringList* list) {
  std::vector<UnicodeString> lines;
  for (int32_t i = 0; i < list->GetCount(); ++i) lines.push_back(list->GetString(i));
  return lines;
}

TEST(kvQivTextRules, LinesCutAtALength) {
  // Limit counts UTF-16 units over all lines. {abc, de, f} at 4 keeps abc (3 units) and one unit
  // of de, drops the line f and reports a cut. {abc, "", de} at 3 empties de but keeps it as a
  // line. At exactly the total, 5, nothing changes and the result is false.
  struct Case {
    std::vector<UnicodeString> Lines;
    int32_t Limit;
    std::vector<UnicodeString> Expected;
    bool Cut;
  } cases[] = {
      {{u"abc", u"de"}, 5, {u"abc", u"de"}, false},
      {{u"abc", u"de", u"f"}, 4, {u"abc", u"d"}, true},
      {{u"abc", u"", u"de"}, 3, {u"abc", u"", u""}, true},
      {{u"abcdef"}, 0, {u""}, true},
      // Never half of a surrogate pair: the pair goes whole.
      {{u"a\U0001F600b"}, 2, {u"a"}, true},
      {{u"a\U0001F600b"}, 3, {u"a\U0001F600"}, true},
  };
  for (const Case& c : cases) {
    TRef<TStringList> lines = New<TStringList>();
    for (const UnicodeString& line : c.Lines) lines->Add(line);
    EXPECT_EQ(CutTextLines(lines.get(), c.Limit), c.Cut) << c.Limit;
    EXPECT_EQ(Lines(lines.get()), c.Expected) << c.Limit;
  }
}

TEST(kvQivTextRules, TextLines) {
  // Every case starts from a list holding "old", so the expectations also show that loading
  // replaces the list. A caption keeps only its first line. When every line is empty the call
  // returns true and the list ends with a single-space line: one line break gives two empty lines,
  // then " ".
  struct Case {
    const char16_t* Value;
    bool Caption;
    std::vector<UnicodeString> Expected;
    bool AllEmpty;
  } cases[] = {
      {u"\"one\r\ntwo\r\nthree\"", false, {u"one", u"two", u"three"}, false},
      {u"\"one\r\ntwo\r\nthree\"", true, {u"one"}, false},
      {u"\"\r\n\"", false, {u"", u"", u" "}, true},
      {u"", false, {u" "}, true},
      {u"\"\"", true, {u" "}, true},
      {u"\"\r\nx\"", false, {u"", u"x"}, false},
  };
  for (const Case& c : cases) {
    TRef<TStringList> lines = New<TStringList>();
    lines->Add(u"old");
    EXPECT_EQ(LoadTextLines(c.Value, c.Caption, lines.get()), c.AllEmpty) << UnicodeToStdUtf8(c.Value);
    EXPECT_EQ(Lines(lines.get()), c.Expected) << UnicodeToStdUtf8(c.Value);
  }
}

TEST(kvQivTextRules, AlignNames) {
  // Left and right match in any case. Every other name, including Justify, the empty name and
  // "Left " with its trailing space, gives 1, the value Center gives.
  struct Case {
    const char16_t* Name;
    uint8_t Align;
  } cases[] = {{u"Left", 0}, {u"LEFT", 0}, {u"right", 2}, {u"Center", 1}, {u"Justify", 1}, {u"", 1}, {u"Left ", 1}};
  for (const Case& c : cases) EXPECT_EQ(TextAlignFromName(c.Name), c.Align) << UnicodeToStdUtf8(c.Name);
}

TEST(kvQivTextRules, LargestKeyFrameScale) {
  // No key frames, or no object at all, gives 100. Otherwise the largest absolute ScaleX or ScaleY
  // wins, so 50 and -250 give 250.
  EXPECT_EQ(MaxKeyFrameScale(TObjectNode("").Object()), 100);
  EXPECT_EQ(MaxKeyFrameScale(nullptr), 100);
  EXPECT_EQ(MaxKeyFrameScale(TObjectNode(ScaleKey(0, "100", "100") + ScaleKey(1000, "300", "120")).Object()), 300);
  EXPECT_EQ(MaxKeyFrameScale(TObjectNode(ScaleKey(0, "50", "-250")).Object()), 250);
  // A key point without the Scale group does not count.
  EXPECT_EQ(MaxKeyFrameScale(TObjectNode("object k:KeyPoint\r\nTime=0\r\nOpacity=50\r\nend\r\n").Object()), 100);
}

TEST(kvQivTextRules, RenderScale) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    double M, Parent;
    float W, H;
    bool Caption;
    double CaptionScaleY, Expected;
  } cases[] = {
      // 300 % of a 1000-pixel parent for a 50-pixel line: 60, halved to 30
      // for the 10000000-pixel limit (60 × 60 × 200 × 50 is 36000000).
      {300, 1000, 200, 50, false, 0, 30},
      {100, 100, 100, 50, false, 0, 2},
      // Wider than 30000 pixels: halved until within.
      {100, 1000, 2000, 10, false, 0, 12.5},
      {100, 500, 40, 20, true, 80, 20},
      // No parent height yet (or no scale): rendered at its own size.
      {100, 0, 40, 20, false, 0, 1},
      // Not finite: rendered at scale 1 instead of halving forever.
      {inf, 500, 40, 20, false, 0, 1},
      {nan, 500, 40, 20, false, 0, 1},
      {100, 500, 40, 0, false, 0, 1},
  };
  for (const Case& c : cases) {
    double s = TextRenderScale(c.M, c.Parent, c.W, c.H, c.Caption, c.CaptionScaleY);
    EXPECT_DOUBLE_EQ(s, c.Expected) << c.M << " " << c.Parent << " " << c.W << "x" << c.H;
    // Whatever the expected value, each result for a line with height must keep both sides and the
    // area within the limits.
    if (c.H > 0) {
      EXPECT_LE(s * c.H, MaxTextBitmapSide);
      EXPECT_LE(s * c.W, MaxTextBitmapSide);
      EXPECT_LE(s * s * c.W * c.H, MaxTextBitmapArea);
    }
  }
}

TEST(kvQivTextRules, RenderColor) {
  // Equal text, hover and click colours render in the colour itself: 0xFFC80A14 is 200, 10, 20
  // under an opaque alpha. If hover or click differs, the text renders white instead.
  const TFColor red = MakeFColor(200, 10, 20), blue = MakeFColor(0, 0, 255);
  EXPECT_EQ(TextRenderColor(red, red, red), 0xFFC80A14u);
  EXPECT_EQ(TextRenderColor(red, blue, red), 0xFFFFFFFFu);
  EXPECT_EQ(TextRenderColor(red, red, blue), 0xFFFFFFFFu);
}

TEST(kvQivTextRules, ButtonWidth) {
  // Height 0 gives 0 despite the large minimum width. With A = 1 the result is 100, not 40 + 32 =
  // 72.
  struct Case {
    int32_t Height;
    double MinWidth, OffsetX, M, A;
    int32_t Expected;
  } cases[] = {
      // A wide caption widens the button: 40 + (40 − 8) × 5.
      {40, 250, 100, 20, 5, 200},
      // A short one keeps the minimum width.
      {40, 250, 100, 20, 1, 100},
      // Never narrower than its height.
      {40, 10, 0, 100, 0, 40},
      {0, 250, 100, 20, 5, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ButtonWidthForCaption(c.Height, c.MinWidth, c.OffsetX, c.M, c.A), c.Expected) << c.A;
}

TEST(kvQivTextRules, CaptionThemeScale) {
  // ScaleKey writes ScaleX and ScaleY. Values 4 and 5 of the first key frame go from 100 to 70
  // with 30, and to 80 with 20.
  TObjectNode one(ScaleKey(0, "100", "100"));
  SetCaptionThemeScale(one.Object(), 30);
  EXPECT_EQ(one.Object()->KeyFrame(0)->GetParamValue(4), 70);
  EXPECT_EQ(one.Object()->KeyFrame(0)->GetParamValue(5), 70);
  // More than one key frame: the first takes the scale.
  TObjectNode two(ScaleKey(0, "100", "100") + ScaleKey(1000, "150", "150"));
  SetCaptionThemeScale(two.Object(), 20);
  EXPECT_EQ(two.Object()->KeyFrame(0)->GetParamValue(4), 80);
  EXPECT_EQ(two.Object()->KeyFrame(1)->GetParamValue(4), 150);
  // None: left as it is.
  TObjectNode none("");
  SetCaptionThemeScale(none.Object(), 20);
  // With no key frame the call adds none.
  EXPECT_EQ(none.Object()->KeyFrameCount(), 0);
}

}  // namespace
