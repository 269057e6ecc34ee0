/*
 * Tests the string helpers of kvStringUtils with tables of inputs and expected results. It covers
 * character-set scans over 1-based positions, trimming, %n placeholder substitution, integer
 * parsing with several prefixes, and parsing of hex digits and GUIDs. Scans return one past the
 * last position when nothing is found, as several cases check.
 */
#include "core/kvStringUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(kvStringUtilsTest, CharSetScans) {
  TCharSet space(" ");
  TCharSet comma(",");
  EXPECT_EQ(SkipCharSet(u"  x", space, 1), 3);
  // An all-space text skips to its length + 1, 4; a start below 1 counts as 1.
  EXPECT_EQ(SkipCharSet(u"   ", space, 1), 4);
  EXPECT_EQ(SkipCharSet(u"  x", space, -7), 3);
  EXPECT_EQ(SkipCharSet(u" \u0120 ", TCharSet(" \x20"), 1), 2);  // 256 and up are never members
  EXPECT_EQ(FindCharSet(u"a,b,c", comma, 1), 2);
  EXPECT_EQ(FindCharSet(u"a,b,c", comma, 3), 4);
  EXPECT_EQ(FindCharSet(u"abc", comma, 1), 4);
  // The cases show that with the flag set the scan runs backwards from the end toward the start. A
  // backward miss gives start - 1, a forward miss gives length + 1, and an end past the text is
  // clamped ("abc" gives 4).
  EXPECT_EQ(FindCharSetEx(u"a,b,c", comma, 1, 5, true), 4);
  EXPECT_EQ(FindCharSetEx(u"a,b,c", comma, 1, 3, true), 2);
  EXPECT_EQ(FindCharSetEx(u"a,b,c", comma, 3, 99, false), 4);
  EXPECT_EQ(FindCharSetEx(u"abc", comma, 2, 99, false), 4);
  EXPECT_EQ(FindCharSetEx(u"abc", comma, 2, 99, true), 1);
  EXPECT_EQ(SkipCharSetEx(u"  x  ", space, 1, 5, true), 3);
  EXPECT_EQ(SkipCharSetEx(u"     ", space, 2, 4, true), 1);
  EXPECT_EQ(SkipCharSetEx(u"     ", space, 2, 4, false), 5);
  // A character below 256 is tested by its ANSI byte: U+0080 has none and is '?'.
  EXPECT_EQ(FindCharSet(u"ab\u0080", TCharSet("?"), 1), 3);
  EXPECT_EQ(FindCharSet(u"ab\u00E9", TCharSet("\xE9"), 1), 3);
}

TEST(kvStringUtilsTest, Trimming) {
  // TrimSpaces removes only spaces and keeps the tab; TrimRight also removes tabs, CR and LF.
  EXPECT_EQ(TrimSpaces(u"  \tab c  "), u"\tab c");
  EXPECT_EQ(TrimSpaces(u"    "), u"");
  EXPECT_EQ(TrimRight(u" ab\t\r\n "), u" ab");
  EXPECT_EQ(TrimRight(u"\t\n"), u"");
}

TEST(kvStringUtilsTest, FormatPlaceholders) {
  const UnicodeString two[] = {u"A", u"B"};
  struct TCase {
    UnicodeStringView Template;
    UnicodeStringView Result;
  };
  // An unknown index inserts nothing, a lone % disappears, %% gives %, and %0 is dropped. An index
  // too large for any integer is still consumed whole.
  const TCase cases[] = {
      {u"%1 of %2", u"A of B"}, {u"%3", u""},        {u"%%1", u"%1"},  {u"100%", u"100"},
      {u"50%%", u"50%"},        {u"%2%1", u"BA"},    {u"%0x", u"x"},   {u"%3ab!", u"ab!"},
      {u"x%99999999999999y", u"xy"}, {u"", u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatPlaceholders(c.Template, two), c.Result) << UnicodeToStdUtf8(c.Template);
  const UnicodeString self[] = {u"%1"};
  EXPECT_EQ(FormatPlaceholders(u"<%1>", self), u"<%1>");  // inserted text is not scanned again
}

TEST(kvStringUtilsTest, StrToInt) {
  struct TCase {
    UnicodeStringView Text;
    bool Valid;
    int32_t Value;
  };
  // Prefixes $, 0x and x read hexadecimal, % binary and & octal, so "%2" and "&8" fail.
  // "$FFFFFFFF" wraps to -1, but 2147483648 in decimal and a ninth hex digit are out of range.
  // Leading whitespace is skipped, while a trailing space fails.
  const TCase cases[] = {
      {u"42", true, 42},          {u" \t-17", true, -17},       {u"+5", true, 5},
      {u"$10", true, 16},         {u"0x1F", true, 31},          {u"x10", true, 16},
      {u"-$10", true, -16},       {u"%101", true, 5},           {u"&17", true, 15},
      {u"$FFFFFFFF", true, -1},   {u"2147483647", true, 2147483647},
      {u"-2147483648", true, -2147483647 - 1},                  {u"2147483648", false, 0},
      {u"12abc", false, 0},       {u"12 ", false, 0},           {u"", false, 0},
      {u"$", false, 0},           {u"%2", false, 0},            {u"&8", false, 0},
      {u"$100000000", false, 0},  {u"0", true, 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(StrToIntDef(c.Text, -999), c.Valid ? c.Value : -999) << UnicodeToStdUtf8(c.Text);
    if (c.Valid) {
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    }
  }
  UnicodeString longText(255, u' ');
  longText += u'1';
  EXPECT_EQ(StrToIntDef(longText, -999), -999);  // 256 characters never convert
  try {
    StrToInt(u"12abc");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message, u"\"12abc\" is not a valid integer value");
  }
}

TEST(kvStringUtilsTest, HexAndGuid) {
  uint32_t value;
  // Reads 3 hex digits starting at 1-based index 2.
  EXPECT_TRUE(HexToInt(u"x1aFz", 2, 3, value));
  EXPECT_EQ(value, 0x1AFu);
  EXPECT_FALSE(HexToInt(u"x1aGz", 2, 3, value));
  EXPECT_FALSE(HexToInt(u"1a", 2, 2, value));  // runs past the text
  uint8_t byte;
  EXPECT_TRUE(HexToByte(u"1FF", 1, 3, byte));
  EXPECT_EQ(byte, 0xFF);

  TGUID guid;
  // Needs the braced form of 38 characters; the last two groups fill the 8 trailing bytes in
  // order.
  EXPECT_TRUE(StrToGuid(u"{0123abcd-4567-89ef-fedc-ba9876543210}", guid));
  TGUID expected{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_TRUE(SameGuid(guid, expected));
  const UnicodeStringView invalid[] = {
      u"0123abcd-4567-89ef-fedc-ba9876543210",    // no braces
      u"{0123abcd-4567-89ef-fedc-ba987654321}",   // 37 characters
      u"{0123abcd-4567-89ef-fedc-ba9876543210 }",
      u"{0123abcd+4567-89ef-fedc-ba9876543210}",
      u"{0123abcg-4567-89ef-fedc-ba9876543210}",
  };
  for (UnicodeStringView text : invalid) EXPECT_FALSE(StrToGuid(text, guid)) << UnicodeToStdUtf8(text);
}

}  // namespace
