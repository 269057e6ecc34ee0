/*
 * Checks case mapping, case-aware comparison and conversions between UTF-16 and single-byte code
 * pages, including clamped ranges and code pages the system lacks.
 */
#include "core/sxStringUtils.h"

#include <gtest/gtest.h>

#include "core/kvUTF8.h"

namespace {

TEST(sxStringUtilsTest, CaseMapping) {
  EXPECT_EQ(UpperCase(u"straße"), u"STRAßE");  // ß has no simple upper case
  EXPECT_EQ(LowerCase(u"ÄBC"), u"äbc");
  EXPECT_EQ(UpperCase(u"abc\u01C5\u0101\u03C3z"), u"ABC\u01C4\u0100\u03A3Z");
  // Each UTF-16 unit maps alone with simple mappings, so a character made of two units stays
  // unchanged.
  EXPECT_EQ(LowerCase(u"\u01C5\u0130\u1E9E\U00010400"), u"\u01C6i\u00DF\U00010400");  // units only
  EXPECT_EQ(UpperCase(u"\u00FF\uFF41"), u"\u0178\uFF21");
  EXPECT_EQ(UpperCaseLeft(u"abcd", 2), u"AB");
  EXPECT_EQ(UpperCaseLeft(u"ab", 9), u"AB");
  // The index is 1-based and the count clamps to the end.
  EXPECT_EQ(UpperCaseCopy(u"abcd", 2, 2), u"BC");
  EXPECT_EQ(LowerCaseCopy(u"ABCD", 3, 99), u"cd");
  EXPECT_EQ(LowerCaseCopy(u"ABCD", 5, 1), u"");  // an index beyond the end
  EXPECT_EQ(UpperCase(u""), u"");
}

TEST(sxStringUtilsTest, CompareWideStrings) {
  struct TCase {
    UnicodeStringView A, B;
    bool IgnoreCase;
    int Sign;
  };
  const TCase cases[] = {
      {u"abc", u"abd", false, -1}, {u"abc", u"ab", false, 1},  {u"ABC", u"abc", true, 0},
      {u"ABC", u"abc", false, -1}, {u"", u"", false, 0},       {u"ab", u"ABC", true, -1},
      {u"\u1E9E", u"\u00DF", true, 0},
  };
  for (const TCase& c : cases) {
    int32_t result = CompareWideStrings(c.A, c.B, c.IgnoreCase);
    // Only the sign is checked; when case counts, upper case sorts first.
    EXPECT_EQ((result > 0) - (result < 0), c.Sign) << UnicodeToStdUtf8(c.A) << " / " << UnicodeToStdUtf8(c.B);
  }
}

TEST(sxStringUtilsTest, AnsiConversions) {
  EXPECT_EQ(AnsiToUnicode("caf\xE9 \x80"), u"café €");
  EXPECT_EQ(UnicodeToAnsi(u"café €"), "caf\xE9 \x80");
  EXPECT_EQ(UnicodeToAnsi(u"\u0100\u4E2D\U0001F600"), "????");  // no single-byte form
  TBytes bytes = {'a', 'b', 0xE9, 'd'};
  // Byte ranges start at 0, unlike the 1-based Unicode range below; a negative start clamps to 0
  // with the count kept, and a count past the end clamps.
  EXPECT_EQ(CodePageToUnicode(bytes, 1, 2, CP_ACP), u"bé");
  EXPECT_EQ(CodePageToUnicode(bytes, -3, 2, 1252), u"ab");
  EXPECT_EQ(CodePageToUnicode(bytes, 3, 100, CP_ACP), u"d");
  EXPECT_EQ(CodePageToUnicode(bytes, 0, 4, 932), u"");  // a code page the system does not have
  EXPECT_EQ(UnicodeToCodePage(u"xyz", 2, 5, CP_ACP), "yz");
  EXPECT_EQ(UnicodeToCodePage(u"xyz", 1, 3, 437), "");
  UnicodeString big(5000, u'\u00E9');
  EXPECT_EQ(AnsiToUnicode(UnicodeToAnsi(big)), big);
}

}  // namespace
