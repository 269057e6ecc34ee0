#include "core/kvCaseFolding.h"

#include <gtest/gtest.h>

#include "core/UnicodeTables.h"

namespace {

TEST(kvCaseFoldingTest, FoldsExactlyTheSimpleFoldingOfUnicode61) {
  int32_t folded = 0, outsideBmp = 0;
  for (uint32_t cp = 0; cp <= MaxCodePoint; ++cp) {
    uint32_t target = FoldCodePoint(cp);
    if (target == cp) continue;
    ++folded;
    if (cp > 0xFFFF) ++outsideBmp;
    EXPECT_EQ(FoldCodePoint(target), target) << std::hex << cp;  // folding is idempotent
  }
  EXPECT_EQ(folded, 1055);
  EXPECT_EQ(CaseFoldingCodePointCount, 1055);
  EXPECT_EQ(outsideBmp, 40);  // only U+10400-U+10427
}

TEST(kvCaseFoldingTest, FoldsCodePoints) {
  struct TCase {
    uint32_t CodePoint, Folded;
  };
  const TCase cases[] = {
      {'A', 'a'},         {'Z', 'z'},         {'a', 'a'},         {'@', '@'},         {0x00B5, 0x03BC},
      {0x00C0, 0x00E0},   {0x017F, 0x0073},   {0x03C2, 0x03C3},   {0x0345, 0x03B9},   {0x1FBE, 0x03B9},
      {0x1E9E, 0x00DF},   {0x2126, 0x03C9},   {0x212A, 0x006B},   {0xFF21, 0xFF41},   {0xFF3A, 0xFF5A},
      {0x01C4, 0x01C6},   {0x01C5, 0x01C6},   {0x10400, 0x10428}, {0x10427, 0x1044F}, {0x10428, 0x10428},
      // statuses F and T, and code points of Unicode 7.0 and later, stay
      {0x00DF, 0x00DF},   {0x0130, 0x0130},   {0x0131, 0x0131},   {0x037F, 0x037F},   {0xA7B0, 0xA7B0},
      {0x13F8, 0x13F8},   {0xAB70, 0xAB70},   {0x10C80, 0x10C80}, {0x110000, 0x110000}, {0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const TCase& c : cases) EXPECT_EQ(FoldCodePoint(c.CodePoint), c.Folded) << std::hex << c.CodePoint;
  EXPECT_EQ(CaseFoldingPages[0x30], nullptr);  // CJK: no page
}

TEST(kvCaseFoldingTest, SameText) {
  struct TCase {
    UnicodeStringView A, B;
    bool Same;
  };
  const TCase cases[] = {
      {u"\u01C4", u"\u01C6", true},  {u"\u01C4", u"\u01C5", true},  {u"\u0130", u"i", false},
      {u"\u1E9E", u"\u00DF", true},  {u"\u00DF", u"ss", false},     {u"Straße", u"STRAßE", true},
      {u"abc", u"ABC", true},        {u"abc", u"abcd", false},      {u"", u"", true},
      {u"\U00010400", u"\U00010428", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(SameText(c.A, c.B), c.Same) << UnicodeToStdUtf8(c.A);
}

int SignOf(int32_t value) { return (value > 0) - (value < 0); }

TEST(kvCaseFoldingTest, CompareTextRange) {
  struct TCase {
    UnicodeStringView A, B;
    int32_t IndexA, IndexB, CountA, CountB;
    int Sign;
  };
  const int32_t All = 1000;
  const TCase cases[] = {
      {u"\U00010400", u"\U00010428", 1, 1, All, All, 0},
      // Differ in the low surrogate only: D801 DC28 > D801 DC01 as units, but
      // U+10401 folds to U+10429, above U+10428.
      {u"\U00010428", u"\U00010401", 1, 1, All, All, -1},
      // A pair is one code point above every BMP character.
      {u"\uFF41x", u"\U00010400", 1, 1, All, All, -1},
      {u"abc", u"ABCD", 1, 1, All, All, -1},
      {u"ABCD", u"abc", 1, 1, All, All, 1},
      {u"abc", u"abd", 1, 1, All, All, -1},
      {u"xxabc", u"ABC", 3, 1, 3, 3, 0},
      {u"abc", u"ABC", -5, 0, 3, 3, 0},   // indexes below 1 count as 1
      {u"abc", u"ab", 1, 1, 2, 99, 0},    // counts are cut to the texts
      {u"abc", u"", 9, 1, 3, 3, 0},       // an index past the end leaves nothing
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SignOf(CompareTextRange(c.A, c.B, c.IndexA, c.IndexB, c.CountA, c.CountB)), c.Sign)
        << UnicodeToStdUtf8(c.A) << " / " << UnicodeToStdUtf8(c.B);
}

TEST(kvCaseFoldingTest, FoldCaseOfLongTextMatchesFoldingEachCodePoint) {
  // Pairs at every third unit so that one straddles each 1024-unit chunk end.
  UnicodeString text, expected;
  for (int i = 0; i < 1500; ++i) {
    char16_t letter = static_cast<char16_t>(u'A' + i % 26);
    text += letter;
    expected += static_cast<char16_t>(letter + 32);
    text += u"\U00010400";
    expected += u"\U00010428";
  }
  EXPECT_EQ(FoldCase(text), expected);
  EXPECT_EQ(FoldCase(text, 2, 2), u"\U00010428");
  EXPECT_EQ(FoldCase(u"ÀB\u01C5\u0130"), u"àb\u01C6\u0130");
  EXPECT_EQ(FoldCase(u"abc", 1, 0), u"");
}

TEST(kvCaseFoldingTest, FoldRangeLeavesAPairThatDoesNotFit) {
  UnicodeString text = u"A\U00010400";
  char16_t out[2];
  int32_t outPos = 0;
  EXPECT_EQ(FoldRange(text, 1, 3, out, outPos, 2), 1);
  EXPECT_EQ(outPos, 1);
  outPos = 0;
  EXPECT_EQ(FoldRange(text, 2, 2, out, outPos, 2), 2);
  EXPECT_EQ(UnicodeString(out, 2), u"\U00010428");
  // A high surrogate whose low half lies outside the range stays alone.
  outPos = 0;
  EXPECT_EQ(FoldRange(text, 2, 1, out, outPos, 2), 1);
  EXPECT_EQ(out[0], 0xD801);
}

TEST(kvCaseFoldingTest, CombiningMarks) {
  EXPECT_TRUE(IsCombiningMark(0x0301));
  EXPECT_FALSE(IsCombiningMark(0x0041));
  EXPECT_TRUE(IsCombiningMark(0x093F));  // a spacing vowel sign
  EXPECT_TRUE(IsCombiningMark(0xFE23));
  EXPECT_FALSE(IsCombiningMark(0xFE24));
  EXPECT_FALSE(IsCombiningMark(0x1D167));
  int32_t marks = 0;
  for (uint32_t cp = 0; cp <= 0xFFFF; ++cp) marks += IsCombiningMark(cp);
  EXPECT_EQ(marks, 575);
}

}  // namespace
