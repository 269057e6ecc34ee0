/*
 * Checks TByteString parsing of integers, 64-bit integers, floats and hex against a default, array
 * resizing and sharing, range copies, scanning, UTF-8 conversion, comparisons and hashes, and the
 * insert methods of TByteStringBuilder. Most tests are tables of input and expected value, and
 * each failure reports its input in quotes.
 */
#include "core/kvByteString.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/sxExceptions.h"

namespace {

constexpr int32_t D = -999;  // the default the parsers fall back to

TEST(kvByteStringTest, GetIntDef) {
  struct TCase {
    std::string_view Text;
    int32_t Value;
  };
  // Leading blanks and backspaces are skipped but a tab is not, any trailing character fails, and
  // values outside the 32-bit range fall back to D; the lowest value is written as an expression
  // because the literal 2147483648 does not fit an int.
  const TCase cases[] = {
      {" -12", -12},       {"+7", 7},           {"12 ", D},          {"1x", D},
      {"\t5", D},          {"\b\b 3", 3},       {"2147483647", 2147483647}, {"2147483648", D},
      {"-2147483648", -2147483647 - 1},         {"-2147483649", D},  {"", D},
      {"-", D},            {" ", D},            {"+-1", D},          {"99999999999999999999999", D},
      {"007", 7},
  };
  for (const TCase& c : cases) EXPECT_EQ(TByteString(c.Text).GetIntDef(D), c.Value) << '"' << c.Text << '"';
  TByteString text("ab12cd");
  // Index 2 with count 2 covers exactly 12; count 3 takes in the c and fails.
  EXPECT_EQ(text.GetIntDef(D, 2, 2), 12);
  EXPECT_EQ(text.GetIntDef(D, 2, 3), D);
  // A negative start counts as 0, and ToEnd runs to the end of the text.
  EXPECT_EQ(TByteString("42").GetIntDef(D, -3, ToEnd), 42);
  EXPECT_EQ(TByteString("42").GetInt(), 42);
  EXPECT_EQ(TByteString("x").GetInt(), 0);
}

TEST(kvByteStringTest, GetInt64Def) {
  EXPECT_EQ(TByteString("9223372036854775807").GetInt64Def(D), INT64_MAX);
  EXPECT_EQ(TByteString("-9223372036854775807").GetInt64Def(D), -INT64_MAX);
  EXPECT_EQ(TByteString("-9223372036854775808").GetInt64Def(D), D);  // the lowest value is not accepted
  EXPECT_EQ(TByteString("9223372036854775808").GetInt64Def(D), D);
  EXPECT_EQ(TByteString(" -5000000000").GetInt64Def(D), -5000000000);
}

TEST(kvByteStringTest, GetFloatDef) {
  struct TCase {
    std::string_view Text;
    double Value;
  };
  // A blank after the exponent marker is skipped, a lone dot gives 0, an overflowing exponent
  // falls back to D, and an underflowing one gives 0.
  const TCase cases[] = {
      {"1.5e3", 1500}, {"-.5", -0.5},  {"1e", D},      {"1.2.3", D},    {"1e 2", 100},   {"1E+2", 100},
      {"1e-2", 0.01},  {".", 0},       {" +2.50", 2.5}, {"0.3", 0.3},   {"123456.789", 123456.789},
      {"1.5x", D},     {"abc", D},     {"", D},        {"1e400", D},    {"1e-400", 0},   {"7", 7},
      {"1e2.5", D},    {"-0", 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(TByteString(c.Text).GetFloatDef(D), c.Value) << '"' << c.Text << '"';
  // Start 1 with count 3 takes 2.5 out of the surrounding letters.
  EXPECT_EQ(TByteString("x2.5y").GetFloatDef(D, 1, 3), 2.5);
}

TEST(kvByteStringTest, GetHexDefAndIsOne) {
  EXPECT_EQ(TByteString("ff").GetHexDef(D), 255u);
  EXPECT_EQ(TByteString("A0b1").GetHexDef(D), 0xA0B1u);
  EXPECT_EQ(TByteString("fg").GetHexDef(D), static_cast<uint32_t>(D));
  // An empty text gives 0, not the default.
  EXPECT_EQ(TByteString("").GetHexDef(D), 0u);
  EXPECT_EQ(TByteString("1FFFFFFFF").GetHexDef(D), 0xFFFFFFFFu);  // kept to 32 bits
  EXPECT_TRUE(TByteString("1").IsOne());
  EXPECT_FALSE(TByteString("11").IsOne());
  EXPECT_FALSE(TByteString(" 1").IsOne());
  // Start 1 with count 1 looks only at the middle digit.
  EXPECT_TRUE(TByteString("010").IsOne(1, 1));
}

// Arrays of picture size live in page blocks: resizing into, within and out
// of that size keeps the first bytes; copies share and outlive the original.
TEST(kvByteStringTest, LargeArraysKeepTheirBytesAcrossResizes) {
  TByteArray array = TByteArray::Allocate(100);
  for (int32_t i = 0; i < 100; ++i) array.MutableData()[i] = static_cast<uint8_t>(i);
  for (int32_t length : {3 << 20, (5 << 20) + 7, 100, 3 << 20}) {
    SCOPED_TRACE(length);
    array.Resize(length);
    ASSERT_EQ(array.size(), length);
    int32_t wrong = 0;
    for (int32_t i = 0; i < 100; ++i) wrong += array.data()[i] != static_cast<uint8_t>(i);
    EXPECT_EQ(wrong, 0);
    // The last pass writes the final byte of the 3 MiB array, which the copy reads later.
    if (length > 100) array.MutableData()[length - 1] = 0xEE;  // the whole length is writable
  }
  TByteArray copy = array;
  array = TByteArray();
  EXPECT_EQ(copy.data()[99], 99);
  EXPECT_EQ(copy.data()[(3 << 20) - 1], 0xEE);
}

TEST(kvByteStringTest, SharingAndCopies) {
  TByteString text("hello");
  EXPECT_TRUE(text.CopyBytes(0, ToEnd, false).SameArray(text.GetBytes()));
  TByteArray unique = text.CopyBytes(0, ToEnd, true);
  EXPECT_FALSE(unique.SameArray(text.GetBytes()));
  EXPECT_EQ(TByteString(unique).View(), "hello");
  EXPECT_EQ(TByteString(text.CopyBytes(1, 3, false)).View(), "ell");
  // A zero count and a start past the end both give an empty array.
  EXPECT_TRUE(text.CopyBytes(2, 0, false).empty());
  EXPECT_TRUE(text.CopyBytes(9, 5, false).empty());
  // Counts are cut to the bytes that are left: start 3 leaves 2 of 5, a negative start counts as
  // 0, and a start past the end leaves none.
  EXPECT_EQ(text.AvailableCount(3, 10), 2);
  EXPECT_EQ(text.AvailableCount(-2, 3), 3);
  EXPECT_EQ(text.AvailableCount(7, 1), 0);

  uint8_t buffer[4] = {'.', '.', '.', '.'};
  // The second argument is the buffer offset; only three bytes fit after it, so hel lands at
  // positions 1 to 3.
  EXPECT_EQ(text.CopyTo(buffer, 1, 0, ToEnd), 3);  // cut to the buffer
  EXPECT_EQ(std::string(buffer, buffer + 4), ".hel");
  EXPECT_EQ(text.CopyTo(buffer, -5, 3, 1), 1);      // a negative start counts as 0
  EXPECT_EQ(std::string(buffer, buffer + 4), "lhel");

  TByteString other("xhelloy");
  EXPECT_TRUE(text.EqualsRange(other, 1, 5));
  EXPECT_FALSE(text.EqualsRange(other, 1, 4));
  EXPECT_TRUE(TByteString().EqualsRange(other, 3, 0));
  EXPECT_TRUE(TByteString().IsEmpty());
  EXPECT_TRUE(TByteString("").IsEmpty());
}

TEST(kvByteStringTest, ScanAndSkip) {
  TByteString text("  key = value");
  TCharSet blanks(" ");
  TCharSet equals("=");
  EXPECT_EQ(text.Skip(0, blanks), 2);
  EXPECT_EQ(text.ScanTo(0, equals), 6);
  EXPECT_EQ(text.ScanTo(7, equals), text.Length());
  EXPECT_EQ(text.Skip(-4, blanks), 2);
  EXPECT_EQ(TByteString("   ").Skip(0, blanks), 3);
}

TEST(kvByteStringTest, UnicodeGuidAndComparisons) {
  TByteString text;
  text.FromUnicode(u"Ä\U0001F600x");
  // Ä takes two bytes, the emoji six (one three-byte sequence per UTF-16 unit), and x one.
  EXPECT_EQ(text.Length(), 2 + 6 + 1);
  EXPECT_EQ(text.ToUnicode(), u"Ä\U0001F600x");
  EXPECT_EQ(text.ToUnicode(2, 6), u"\U0001F600");
  // The start is 1-based, so index 2 with count 3 selects bcd.
  text.FromUnicode(u"abcdef", 2, 3);
  EXPECT_EQ(text.View(), "bcd");
  try {
    TByteString("a\x80").ToUnicode();
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Invalid UTF8 Char (kvUTF8, line 378)");
  }

  TGUID guid{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  text.FromGuid(guid);
  EXPECT_EQ(text.View(), "{0123ABCD-4567-89EF-FEDC-BA9876543210}");

  TByteString name("Straße");
  EXPECT_EQ(name.CompareText(u"STRAßE"), 0);
  EXPECT_NE(name.CompareStr(u"STRAßE"), 0);
  EXPECT_EQ(name.CompareStr(u"xStraße", 2), 0);
  EXPECT_LT(name.CompareText(u"Straßen"), 0);
  // Bytes 1 to 7 of the bracketed text hold STRAßE, with ß taking two bytes.
  EXPECT_EQ(name.CompareTextBytes(TByteString("[STRAßE]"), 1, 7), 0);
  // The four bytes Stra outrun the three letters STR, so the result is 1.
  EXPECT_EQ(name.CompareTextRange(0, 4, u"STR", 1, 3), 1);
  EXPECT_EQ(name.CompareStrRange(1, 3, u"tra", 1, 3), 0);
  EXPECT_EQ(name.HashRangeNoCase(), HashTextNoCase(u"sTRAßE"));
  EXPECT_EQ(name.HashRange(0, 2), TByteString("St").HashRange());
}

std::string Build(void (*steps)(TByteStringBuilder&)) {
  TByteStringBuilder builder;
  steps(builder);
  return std::string(builder.GetResult().View());
}

TEST(kvByteStringTest, Builder) {
  EXPECT_EQ(Build([](TByteStringBuilder& b) {
              b.InsertBytes(-1, TByteString("world"));
              b.InsertBytes(0, TByteString("hello "));
              // Position 99 lies past the end and appends, the same as -1.
              b.InsertBytes(99, TByteString("!"));
            }),
            "hello world!");
  EXPECT_EQ(Build([](TByteStringBuilder& b) {
              int32_t pos = b.InsertInt(-1, -2147483647 - 1);
              // Each insert returns the position after its bytes, so InsertRaw adds only the x at
              // byte 1 of its source, right after the number.
              pos = b.InsertRaw(pos, AsBytes(",x,"), 1, 1);
              b.InsertInt64(pos, INT64_MIN);
            }),
            "-2147483648x-9223372036854775808");
  EXPECT_EQ(Build([](TByteStringBuilder& b) { b.InsertUnicode(-1, u"é\U0001F600"); }),
            "\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(Build([](TByteStringBuilder& b) { b.InsertGuid(-1, TGUID{}); }),
            "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Build([](TByteStringBuilder&) {}), "");

  // Growing across many doublings keeps every byte in place.
  TByteStringBuilder builder;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Odd numbers are appended and even ones prepended, so the buffer grows at both ends.
    builder.InsertInt(i % 2 ? -1 : 0, i);
    expected = i % 2 ? expected + std::to_string(i) : std::to_string(i) + expected;
  }
  EXPECT_EQ(builder.Count(), static_cast<int32_t>(expected.size()));
  TByteString result = builder.GetResult();
  EXPECT_EQ(result.View(), expected);
  // GetResult hands the bytes over and leaves the builder empty.
  EXPECT_EQ(builder.Count(), 0);
  EXPECT_TRUE(builder.GetResult().IsEmpty());
}

TEST(kvByteStringTest, InsertFloat) {
  struct TCase {
    double Value;
    int32_t Decimals;
    const char* Text;
  };
  // Trailing zeros are dropped along with a point left bare, values too small for the decimals
  // print as 0 without a sign, and Decimals caps the digits after the point.
  const TCase cases[] = {
      {0.25, 16, "0.25"}, {-3, 16, "-3"},      {1.5, 16, "1.5"},   {100.0, 16, "100"},  {2.0, 16, "2"},
      {0, 16, "0"},       {3.14159, 2, "3.14"}, {1e-20, 16, "0"},   {-1e-20, 16, "0"},   {1234567, 0, "1234567"},
      {0.1, 16, "0.1"},   {-12.5, 3, "-12.5"},
  };
  for (const TCase& c : cases) {
    TByteStringBuilder builder;
    builder.InsertFloat(-1, c.Value, c.Decimals);
    EXPECT_EQ(builder.GetResult().View(), c.Text) << c.Value;
  }
}

}  // namespace
