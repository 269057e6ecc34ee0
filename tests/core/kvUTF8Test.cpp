/*
 * Tests the UTF-8 conversion routines, whose encoder turns each UTF-16 code unit into bytes on its
 * own, so a surrogate pair becomes two three-byte forms, while the decoder accepts both those
 * forms and standard four-byte ones. Encoded output is compared as hex text built by Hex. Errors
 * are checked two ways: as the EAssertionFailed message from Utf8ToUnicode, caught by FailureOf,
 * and as a false result from Utf8BufToUnicode with its output emptied. Validation, a seeded random
 * round trip and a long mixed text check positions, unit counts and byte lengths against per-unit
 * arithmetic.
 */
#include "core/kvUTF8.h"

#include <gtest/gtest.h>

#include <random>

#include "core/sxExceptions.h"

namespace {

// Lets a case hold a brace list of bytes that compares with EXPECT_EQ against a TBytes result.
TBytes Bytes(std::initializer_list<uint8_t> bytes) { return TBytes(bytes); }

// Builds upper-case hex pairs with one space between them, so "\xC3\xA9" gives "C3 A9" and empty
// input gives "".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The message of the assertion failure Decode raises, or "" when none.
template <class F>
std::string FailureOf(F decode) {
  // Only EAssertionFailed is caught, so any other exception still fails the test.
  try {
    decode();
  } catch (const EAssertionFailed& e) {
    return e.what();
  }
  return "";
}

// Each case checks the bytes and that Utf8LengthOfUtf16 predicts the same byte count without
// encoding.
TEST(kvUTF8Test, EncodesEachCodeUnitByItself) {
  struct TCase {
    UnicodeStringView Text;
    const char* Hex;
  };
  const TCase cases[] = {
      {u"", ""},
      {u"A", "41"},
      {u"\u00E9", "C3 A9"},
      {u"\u07FF", "DF BF"},
      {u"\u0800", "E0 A0 80"},
      {u"\u20AC", "E2 82 AC"},
      {u"\U0001F600", "ED A0 BD ED B8 80"},  // a pair: two three-byte forms
      {u"\xDC00", "ED B0 80"},                // a lone surrogate too
      {u"a\u00E9\u20AC", "61 C3 A9 E2 82 AC"},
  };
  for (const TCase& c : cases) {
    AnsiString utf8 = UnicodeToUtf8(c.Text);
    EXPECT_EQ(Hex(utf8), c.Hex);
    // The length is asked for from position 1 over the whole text, so positions here count from
    // one.
    EXPECT_EQ(Utf8LengthOfUtf16(c.Text, 1, static_cast<int32_t>(c.Text.size())), static_cast<int32_t>(utf8.size()));
  }
  EXPECT_EQ(UnicodeToUtf8Part(u"x\u00E9yz", 2, 2), "\xC3\xA9y");
  EXPECT_EQ(UnicodeToUtf8Part(u"abc", 0, 9), "abc");  // the range is cut to the text
  // Position 1 with count 1 takes only the euro sign, three bytes, and leaves out the x.
  EXPECT_EQ(UnicodeToUtf8Bytes(u"\u20ACx", 1, 1), Bytes({0xE2, 0x82, 0xAC}));
}

TEST(kvUTF8Test, EncodeIntoWritesWholeUnitsOnly) {
  uint8_t buffer[8] = {};
  int32_t pos = 2;
  // From pos 2 with DestEnd 5 (exclusive), 'a' fills byte 2 and leaves bytes 3 and 4. The euro
  // sign needs three, so encoding stops there and returns 1 unit written.
  EXPECT_EQ(Utf8EncodeInto(u"a\u20ACb", 1, 3, buffer, pos, 5), 1);  // the euro sign needs 3 bytes, 2 left
  EXPECT_EQ(pos, 3);
  pos = 0;
  // With the end cut to the 8-byte buffer, all three units fit: 1 + 3 + 1 = 5 bytes, and pos moves
  // to 5.
  EXPECT_EQ(Utf8EncodeInto(u"a\u20ACb", 1, 3, buffer, pos, 100), 3);  // DestEnd cut to the buffer
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(buffer), 5)), "61 E2 82 AC 62");
  pos = 0;
  // A start of 0 or a negative pos writes nothing and returns 0.
  EXPECT_EQ(Utf8EncodeInto(u"abc", 0, 3, buffer, pos, 8), 0);
  pos = -1;
  EXPECT_EQ(Utf8EncodeInto(u"abc", 1, 3, buffer, pos, 8), 0);
}

// Both the surrogate triples and the four-byte form decode to the same pair. Utf8BufToUnicode must
// replace the "junk" preset.
TEST(kvUTF8Test, DecodesPerUnitAndStandardForms) {
  struct TCase {
    TBytes Bytes;
    UnicodeStringView Text;
  };
  const TCase cases[] = {
      {{}, u""},
      {{'a', 'b', 'c'}, u"abc"},
      {{0xC3, 0xA9}, u"\u00E9"},
      {{0xE2, 0x82, 0xAC}, u"\u20AC"},
      {{0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\U0001F600"},
      {{0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
      {{0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
      {{0xED, 0xB0, 0x80}, u"\xDC00"},
      {{0xC0, 0x80}, UnicodeStringView(u"\0", 1)},  // overlong forms are not rejected
      {{0xF0, 0x80, 0x81, 0x81}, u"A"},               // a four-byte overlong form gives one unit
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Utf8ToUnicode(c.Bytes), c.Text);
    UnicodeString text = u"junk";
    EXPECT_TRUE(Utf8BufToUnicode(c.Bytes, 0, static_cast<int32_t>(c.Bytes.size()), text));
    EXPECT_EQ(text, c.Text);
  }
  TBytes bytes = {'x', 0xC3, 0xA9, 'y'};
  // One-based start 2 with length 2 is C3 A9. Start 4 is the 'y', with the count cut to the bytes
  // left. Start 9 is past the end and gives "".
  EXPECT_EQ(Utf8RangeToUnicode(bytes, 2, 2), u"\u00E9");
  EXPECT_EQ(Utf8RangeToUnicode(bytes, 4, 10), u"y");
  EXPECT_EQ(Utf8RangeToUnicode(bytes, 9, 1), u"");
}

// Each case must raise from Utf8ToUnicode and, from Utf8BufToUnicode, return false and leave the
// output empty rather than partly decoded.
TEST(kvUTF8Test, DecodingFailures) {
  struct TCase {
    TBytes Bytes;
    const char* Message;
  };
  const TCase cases[] = {
      {{0x80}, "Invalid UTF8 Char (kvUTF8, line 378)"},
      {{'a', 0xC3, 0x41}, "Invalid UTF8 Char (kvUTF8, line 378)"},
      {{0xF8, 0x80, 0x80, 0x80, 0x80}, "Invalid UTF8 Char (kvUTF8, line 378)"},
      {{0xC3}, "Not Enought UTF8 Data (kvUTF8, line 379)"},
      {{'a', 0xE2, 0x82}, "Not Enought UTF8 Data (kvUTF8, line 379)"},
      {{0xF7, 0xBF, 0xBF, 0xBF}, "Invalud Unicode Range (kvUTF8, line 82)"},
      // The whole range is checked for structure before values count.
      {{0xF7, 0xBF, 0xBF, 0xBF, 'a', 0x80}, "Invalid UTF8 Char (kvUTF8, line 378)"},
      {{'0', '1', '2', '3', '4', '5', '6', '7', 0xC3, 0xA9, 0xE2, 0x82}, "Not Enought UTF8 Data (kvUTF8, line 379)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FailureOf([&] { Utf8ToUnicode(c.Bytes); }), c.Message);
    UnicodeString text = u"junk";
    EXPECT_FALSE(Utf8BufToUnicode(c.Bytes, 0, static_cast<int32_t>(c.Bytes.size()), text)) << c.Message;
    EXPECT_EQ(text, u"");
  }
}

// Utf8Validate moves pos to the first byte it did not accept and sets units to the UTF-16 units
// before that byte. For example, 'a' C3 A9 is valid, with pos 3 and units 2. A bad lead byte after
// "ab" stops it at pos 2.
TEST(kvUTF8Test, Validate) {
  struct TCase {
    TBytes Bytes;
    TUtf8Class Class;
    int32_t Pos, Units;
  };
  const TCase cases[] = {
      {{}, ucEmpty, 0, 0},
      {{'a', 'b'}, ucAscii, 2, 2},
      {{'a', 0xC3, 0xA9}, ucValid, 3, 2},
      {{0xF0, 0x9F, 0x98, 0x80, 'x'}, ucValid, 5, 3},
      {{'a', 'b', 0x80, 'c'}, ucInvalid, 2, 2},
      {{'a', 0xFF}, ucInvalid, 1, 1},
      {{0xE2, 0x82, 'x'}, ucInvalid, 0, 0},
      {{'a', 0xF0, 0x9F, 0x98}, ucTruncated, 1, 1},  // the pair's units are not counted
      {{'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xC3, 0xA9}, ucValid, 11, 10},
  };
  for (const TCase& c : cases) {
    // units starts at -1 so each case shows that Validate sets it, even to 0.
    int32_t pos = 0, units = -1;
    EXPECT_EQ(Utf8Validate(c.Bytes, pos, units, static_cast<int32_t>(c.Bytes.size())), c.Class);
    EXPECT_EQ(pos, c.Pos);
    EXPECT_EQ(units, c.Units);
  }
  TBytes bytes = {'a', 0xC3, 0xA9};
  // From pos 1 with an end of 2, only C3 is in range, so the sequence is cut. At pos 3 with end 3,
  // nothing is left and the class is ucEmpty.
  int32_t pos = 1, units = 0;
  EXPECT_EQ(Utf8Validate(bytes, pos, units, 2), ucTruncated);  // the end cuts the sequence
  pos = 3;
  EXPECT_EQ(Utf8Validate(bytes, pos, units, 3), ucEmpty);
}

// The fixed seed 7 makes the runs repeat. Round r builds r % 37 units, and on rounds divisible by
// 3 they are masked to ASCII. Any unit, lone surrogates included, must round trip.
TEST(kvUTF8Test, AnyUtf16RoundTripsThroughThePerUnitForm) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> unit(0, 0xFFFF);
  for (int round = 0; round < 200; ++round) {
    UnicodeString text;
    for (int i = round % 37; i > 0; --i) text += static_cast<char16_t>(round % 3 ? unit(random) : unit(random) & 0x7F);
    AnsiString utf8 = UnicodeToUtf8(text);
    size_t expectedLength = 0;
    // Because each unit is encoded alone, the length follows from the unit value only: below 0x80
    // one byte, below 0x800 two, otherwise three.
    for (char16_t u : text) expectedLength += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    ASSERT_EQ(utf8.size(), expectedLength);
    ASSERT_EQ(Utf8ToUnicode(utf8), text);
  }
  // Long texts run the word-at-a-time paths over many blocks.
  UnicodeString text;
  // Every seventh step appends é (2 bytes), 中 (3) and a pair (3 + 3). Every other step appends
  // "word " (5 bytes).
  for (int i = 0; i < 100000; ++i) text += i % 7 == 0 ? u"\u00E9\u4E2D\U0001F600" : u"word ";
  AnsiString utf8 = UnicodeToUtf8(text);
  // Multiples of 7 from 0 to 99995 number 99995 / 7 + 1 = 14286.
  const size_t mixed = 14286;  // i % 7 == 0 below 100000
  EXPECT_EQ(utf8.size(), (100000 - mixed) * 5 + mixed * (2 + 3 + 6));
  EXPECT_EQ(Utf8ToUnicode(utf8), text);
}

// One unit is written below 0x10000 and two above. 0x110000 lies past the Unicode range and
// raises.
TEST(kvUTF8Test, CodePointToUtf16) {
  char16_t out[2];
  EXPECT_EQ(CodePointToUtf16(0x41, out), 1);
  EXPECT_EQ(out[0], u'A');
  EXPECT_EQ(CodePointToUtf16(0x1F600, out), 2);
  EXPECT_EQ(UnicodeString(out, 2), u"\U0001F600");
  EXPECT_EQ(CodePointToUtf16(0x10FFFF, out), 2);
  EXPECT_EQ(FailureOf([&] { CodePointToUtf16(0x110000, out); }), "Invalud Unicode Range (kvUTF8, line 82)");
}

// Bytes that Windows-1252 leaves free, such as 0x81, map to the same code unit, so every one of
// the 256 bytes round trips.
TEST(kvUTF8Test, AnsiCodePageIsWindows1252) {
  EXPECT_EQ(AnsiCharToUnicode('a'), u'a');
  EXPECT_EQ(AnsiCharToUnicode(0x80), u'\u20AC');
  EXPECT_EQ(AnsiCharToUnicode(0x81), u'\u0081');  // a byte the code page leaves free
  EXPECT_EQ(AnsiCharToUnicode(0x9F), u'\u0178');
  EXPECT_EQ(AnsiCharToUnicode(0xE9), u'\u00E9');
  for (int byte = 0; byte < 256; ++byte) EXPECT_EQ(UnicodeToAnsiChar(AnsiCharToUnicode(byte)), byte);
  // U+0080 has no byte, because byte 0x80 stands for the euro sign. Units with no mapping give -1.
  EXPECT_EQ(UnicodeToAnsiChar(u'\u0080'), -1);
  EXPECT_EQ(UnicodeToAnsiChar(u'\u0100'), -1);
  EXPECT_EQ(UnicodeToAnsiChar(u'\u4E2D'), -1);
}

}  // namespace
