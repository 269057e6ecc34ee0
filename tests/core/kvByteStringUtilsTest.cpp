/*
 * Checks the UTF-8 helpers: hashing with and without case, decoding one code point at a time,
 * case-insensitive and case-sensitive comparison of UTF-8 against UTF-8 or UTF-16, and decimal
 * formatting into a bounded buffer. The hash tests show that a text, its per-unit UTF-8 form (each
 * surrogate as its own sequence) and its standard form hash alike, and that case variants do too.
 */
#include "core/kvByteStringUtils.h"

#include <gtest/gtest.h>

#include "core/kvCaseFolding.h"
#include "core/kvUTF8.h"
#include "core/sxStringUtils.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so cases need to state only the sign.
int Sign(int32_t value) { return (value > 0) - (value < 0); }

TEST(kvByteStringUtilsTest, HashByteStep) {
  // x = 0 + 'a'; h = x - rotl(x, 13)
  EXPECT_EQ(HashTextNoCase(u"a"), 97u - (97u << 13));
  TBytes a = {'a'};
  // Hashing UTF-16 without case matches hashing its UTF-8 bytes without case, here for the upper
  // and lower forms of one letter.
  EXPECT_EQ(HashTextNoCase(u"A"), HashUtf8NoCase(a, 0, 1));
  // The case-sensitive hash equals the plain byte hash started from 0.
  EXPECT_EQ(HashUtf8(a, 0, 1), HashBytesContinue(0, a, 0, 1));
  EXPECT_EQ(HashTextNoCase(u""), 0u);
  EXPECT_EQ(HashCodePoint(12345, 0x110000), 12345u);
}

TEST(kvByteStringUtilsTest, HashesAgreeOverEveryFormOfAText) {
  const UnicodeStringView texts[] = {
      u"Slide1",       u"ÄÖÜ straße",         u"\u0130stanbul",       u"\u212Aelvin \u017F",
      u"\U0001F600",   u"a\U00010400b\U0001F600", u"\u01C4\u01C5\u01C6", u"日本語のテキスト",
      u"\xD800x",      u"\xDC00",             u"",
  };
  for (UnicodeStringView text : texts) {
    AnsiString perUnit = UnicodeToUtf8(text);
    AnsiString standard = UnicodeToStdUtf8(text);
    auto size = [](const AnsiString& s) { return static_cast<int32_t>(s.size()); };
    uint32_t hash = HashTextNoCase(text);
    EXPECT_EQ(HashUtf8NoCase(AsBytes(perUnit), 0, size(perUnit)), hash) << perUnit;
    bool loneSurrogate = text.find(u'\xD800') != UnicodeStringView::npos || text.find(u'\xDC00') != UnicodeStringView::npos;
    if (!loneSurrogate) {  // standard UTF-8 has no form for a lone surrogate
      EXPECT_EQ(HashUtf8NoCase(AsBytes(standard), 0, size(standard)), hash) << perUnit;
    }
    // Case variants hash alike.
    EXPECT_EQ(HashTextNoCase(UpperCase(text)), hash) << perUnit;
    EXPECT_EQ(HashTextNoCase(FoldCase(text)), hash) << perUnit;
    // The case-sensitive hash is the byte hash of the per-unit form.
    uint32_t bytesHash = HashBytesContinue(0, AsBytes(perUnit), 0, size(perUnit));
    EXPECT_EQ(HashUtf8(AsBytes(perUnit), 0, size(perUnit)), bytesHash) << perUnit;
    if (!loneSurrogate) {
      EXPECT_EQ(HashUtf8(AsBytes(standard), 0, size(standard)), bytesHash) << perUnit;
    }
  }
  EXPECT_NE(HashTextNoCase(u"\u0130"), HashTextNoCase(u"i"));
  EXPECT_NE(HashTextNoCase(u"ß"), HashTextNoCase(u"ss"));
  EXPECT_NE(HashUtf8(AsBytes("A"), 0, 1), HashUtf8(AsBytes("a"), 0, 1));
  // The 1-based index 2 with count 1 picks the A.
  EXPECT_EQ(HashTextNoCase(u"xAy", 2, 1), HashTextNoCase(u"a"));
}

TEST(kvByteStringUtilsTest, HashesSkipInvalidSequences) {
  TBytes bytes = {'a', 0x80, 0x81, 'b', 0xC3};
  TBytes clean = {'a', 'b'};
  // Stray continuation bytes, and a lead byte cut off at the end, add nothing to either hash.
  EXPECT_EQ(HashUtf8NoCase(bytes, 0, 5), HashUtf8NoCase(clean, 0, 2));
  EXPECT_EQ(HashUtf8(bytes, 0, 5), HashUtf8(clean, 0, 2));
  TBytes tooLarge = {'a', 0xF7, 0xBF, 0xBF, 0xBF, 'b'};
  // A four-byte sequence whose value lies above the code point range is skipped whole.
  EXPECT_EQ(HashUtf8NoCase(tooLarge, 0, 6), HashUtf8NoCase(clean, 0, 2));
}

TEST(kvByteStringUtilsTest, NextCodePoint) {
  struct TStep {
    int32_t CodePoint, Pos;
  };
  struct TCase {
    TBytes Bytes;
    std::vector<TStep> Steps;
  };
  // Each case decodes from 0 and lists every return value with the position after it; -1 marks an
  // invalid sequence or the end, and a per-unit surrogate pair is joined into one code point.
  const TCase cases[] = {
      {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, {{0x1F600, 6}, {-1, 6}}},
      {{0xF0, 0x9F, 0x98, 0x80}, {{0x1F600, 4}}},
      {{0x80, 0x81, 0x82, 'x'}, {{-1, 3}, {'x', 4}}},  // one invalid unit, then x
      {{0xC3, 0xA9, 'A'}, {{0xE9, 2}, {'A', 3}}},
      {{0xE2, 0x82}, {{-1, 3}}},                     // cut off: Pos goes to its nominal end
      {{0xE2, 'x', 'y'}, {{-1, 1}, {'x', 2}}},       // a bad continuation byte stays
      {{0xED, 0xA0, 0xBD, 'x'}, {{0xD83D, 3}, {'x', 4}}},  // a lone high surrogate
      {{0xED, 0xA0, 0xBD, 0xED, 0xB8}, {{0xD83D, 3}, {-1, 6}}},
      {{0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, {{0x4000000, 6}}},
      {{0xFE, 'a'}, {{-1, 1}, {'a', 2}}},
  };
  for (const TCase& c : cases) {
    int32_t pos = 0;
    for (const TStep& step : c.Steps) {
      EXPECT_EQ(Utf8NextCodePoint(c.Bytes, pos), step.CodePoint);
      EXPECT_EQ(pos, step.Pos);
    }
  }
}

TEST(kvByteStringUtilsTest, CompareUtf8WithUtf8) {
  struct TCase {
    std::string_view A, B;
    int Sign;
  };
  // Without case, forms of one letter in either encoding compare equal, an invalid sequence sorts
  // below a valid character, and a prefix sorts first.
  const TCase cases[] = {
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"\xC3\x84", "\xC3\xA4", 0},                                   // Ä, ä
      {"\xED\xA0\x81\xED\xB0\x80", "\xF0\x90\x90\xA8", 0},           // U+10400 per unit, U+10428 standard
      {"stra\xC3\x9F" "e", "STRASSE", 1},                            // ß is not ss
      {"\xE2\x84\xAA", "k", 0},                                      // Kelvin sign
      {"a\x80", "a\x80", 0},                                         // invalid on both sides: equal markers
      {"\x80", "a", -1},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Sign(Utf8CompareText(AsBytes(c.A), 0, static_cast<int32_t>(c.A.size()), AsBytes(c.B), 0,
                                   static_cast<int32_t>(c.B.size()))),
              c.Sign)
        << c.A << " / " << c.B;
  // Ranges: a sequence cut by the range end is invalid.
  std::string_view text = "x\xC3\xA9y";
  EXPECT_EQ(Utf8CompareText(AsBytes(text), 1, 2, AsBytes("\xC3\x89"), 0, 2), 0);
  EXPECT_NE(Utf8CompareText(AsBytes(text), 1, 1, AsBytes("\xC3"), 0, 1), 1);
}

TEST(kvByteStringUtilsTest, CompareUtf8WithUtf16) {
  struct TCase {
    std::string_view Bytes;
    UnicodeStringView Text;
    int Str, TextW;  // signs of the case-sensitive and case-insensitive results
  };
  // Str is case-sensitive, so Ä sorts below ä and the four-byte form of U+10400 below U+10428,
  // while TextW folds both pairs to equal; the UTF-16 index is 1-based.
  const TCase cases[] = {
      {"abc", u"abc", 0, 0},
      {"abc", u"ABC", 1, 0},
      {"stra\xC3\x9F" "e", u"STRASSE", 1, 1},
      {"\xC3\x84", u"ä", -1, 0},
      {"\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600", 0, 0},
      {"\xF0\x9F\x98\x80", u"\U0001F600", 0, 0},
      {"\xF0\x90\x90\x80", u"\U00010428", -1, 0},
      {"ab", u"abc", -1, -1},
      {"abc", u"ab", 1, 1},
      {"\xE2\x82\xAC", u"\xFFFF", -1, -1},
  };
  for (const TCase& c : cases) {
    int32_t count = static_cast<int32_t>(c.Bytes.size());
    int32_t textCount = static_cast<int32_t>(c.Text.size());
    EXPECT_EQ(Sign(Utf8CompareStr(AsBytes(c.Bytes), 0, count, c.Text, 1, textCount)), c.Str) << c.Bytes;
    EXPECT_EQ(Sign(Utf8CompareTextW(AsBytes(c.Bytes), 0, count, c.Text, 1, textCount)), c.TextW) << c.Bytes;
  }
  // One byte from byte 1 is A, and one unit from index 2 is a.
  EXPECT_EQ(Utf8CompareTextW(AsBytes("xAy"), 1, 1, u"zaz", 2, 1), 0);
}

TEST(kvByteStringUtilsTest, IntToBytes) {
  struct TCase {
    int32_t Value;
    const char* Text;
  };
  const TCase cases[] = {{0, "0"}, {7, "7"}, {-7, "-7"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"}};
  for (const TCase& c : cases) {
    uint8_t buffer[16] = {};
    // Writes from offset 2 with 16 as the end limit and returns the length written.
    int32_t length = IntToBytes(c.Value, buffer, 2, 16);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 2, static_cast<size_t>(std::max(length, 0))), c.Text);
  }
  uint8_t small[12];
  std::fill(std::begin(small), std::end(small), 'z');
  // The lowest value needs 11 bytes, but both calls leave only 10, so each fails, returns minus
  // the needed length and writes nothing.
  EXPECT_EQ(IntToBytes(-2147483647 - 1, small, 2, 12), -11);  // one byte short of the buffer
  EXPECT_EQ(IntToBytes(-2147483647 - 1, small, 0, 10), -11);  // MaxEnd limits too
  EXPECT_TRUE(std::all_of(std::begin(small), std::end(small), [](uint8_t b) { return b == 'z'; }));
  EXPECT_EQ(IntToBytes(-2147483647 - 1, small, 0, 11), 11);
}

}  // namespace
