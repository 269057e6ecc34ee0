/*
 * Checks the core number, text and GUID helpers by feeding each one fixed cases and comparing what
 * comes back, turned into UTF-8 text by Utf8, with a literal. The cases lean on edges: widths
 * smaller than the value, the lowest int, rounding that carries, unaligned offsets into byte
 * buffers, and malformed UTF-8 that must still give a result.
 */
#include "core/sxTypes.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/Utf8Text.h"

namespace {

// Digits acts as a minimum width: 26 with 4 gives 001A, but 0x12345 with 2 keeps all five digits,
// and zero or negative Digits still writes a single 0. The top-bit case shows the value is written
// as unsigned, in upper case.
TEST(sxTypes, IntToHex) {
  struct {
    uint64_t Value;
    int32_t Digits;
    const char* Text;
  } cases[] = {
      {0, 0, "0"},          {26, 4, "001A"}, {255, 1, "FF"}, {0x12345, 2, "12345"},
      {0x8000000000000000ull, 0, "8000000000000000"},   {0, -5, "0"}, {0xABCDEF, 8, "00ABCDEF"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(IntToHex(c.Value, c.Digits)), c.Text) << c.Value << " " << c.Digits;
}

TEST(sxTypes, IntToStrAndPadding) {
  EXPECT_EQ(Utf8(IntToStr(0)), "0");
  // Written as -2147483647 - 1 because 2147483648 does not fit an int; its text needs no negation
  // of the value to come out right.
  EXPECT_EQ(Utf8(IntToStr(-2147483647 - 1)), "-2147483648");
  EXPECT_EQ(Utf8(IntToStrPad(7, 2, u'0')), "07");
  EXPECT_EQ(Utf8(IntToStrPad(123, 2, u'0')), "123");
  EXPECT_EQ(Utf8(IntToStrPad(-5, 4, u' ')), "  -5");
  EXPECT_EQ(Utf8(IntToStrPad(-5, 3, u'0')), "0-5");  // the pad goes in front of the sign
}

TEST(sxTypes, FloatToStrTrim) {
  struct {
    double Value;
    int32_t Decimals;
    const char* Text;
  } cases[] = {
      {0.5, 16, "0.5"}, {3, 16, "3"},     {3, 0, "3"},         {-1.25, 4, "-1.25"}, {2, 3, "2"},
      {1.25, 4, "1.25"}, {10, 2, "10"},   {100.5, 1, "100.5"}, {0.26, 1, "0.3"},
      {1e20, 1, "100000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8(FloatToStrTrim(c.Value, c.Decimals)), c.Text) << c.Value;
}

TEST(sxTypes, CopyWideChars) {
  const char16_t text[] = u"abcdef";
  // The second argument is a zero-based start and the third a count, so 2 and 3 take c, d and e; a
  // count of 0 gives an empty text.
  EXPECT_EQ(CopyWideChars(text, 2, 3), u"cde");
  EXPECT_EQ(CopyWideChars(text, 0, 0), u"");
}

TEST(sxTypes, GuidText) {
  TGUID zero;
  EXPECT_EQ(Utf8(GuidToStr(zero)), "{00000000-0000-0000-0000-000000000000}");
  // D1 gives eight hex digits, D2 and D3 four each, then the first two D4 bytes and the remaining
  // six as separate groups, all upper case inside braces.
  TGUID g{0x1234ABCD, 0x0A0B, 0xC0D0, {1, 2, 0xAB, 4, 5, 6, 7, 0xFF}};
  EXPECT_EQ(Utf8(GuidToStr(g)), "{1234ABCD-0A0B-C0D0-0102-AB04050607FF}");
}

TEST(sxTypes, NewGuidIsRandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    TGUID g;
    NewGuid(g);
    // The top four bits of D3 must be 4 and the top two bits of D4[0] must be binary 10; the set
    // of 100 texts catches any repeat within the run.
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    seen.insert(Utf8(GuidToStr(g)));
  }
  EXPECT_EQ(seen.size(), 100u);
  TGUID a, b;
  NewGuid(a);
  b = a;
  EXPECT_TRUE(SameGuid(a, b));
  b.D4[7] ^= 1;
  EXPECT_FALSE(SameGuid(a, b));
}

TEST(sxTypes, ClampAndMulDiv) {
  EXPECT_EQ(ClampInt(5, 0, 3), 3);
  EXPECT_EQ(ClampInt(-1, 0, 3), 0);
  EXPECT_EQ(ClampInt(2, 0, 3), 2);
  EXPECT_EQ(ClampInt(-1, 5, 0), 5);  // Min > Max: below Min gives Min
  // 7 × 3 / 2 is 10.5 and comes out 10; the negative case gives -10.
  EXPECT_EQ(MulDivInt(7, 3, 2), 10);
  EXPECT_EQ(MulDivInt(-7, 3, 2), -10);
  // The product 10,000,000,000 is past the 32-bit range, so it must be held wider before the
  // division by 1000.
  EXPECT_EQ(MulDivInt(100000, 100000, 1000), 10000000);
}

TEST(sxTypes, UnalignedNumbers) {
  const uint8_t bytes[] = {0xEE, 1, 2, 3, 4, 0, 0, 1, 0};
  // Offset 1 is unaligned: the big-endian read takes bytes 1 to 4 with the first as the most
  // significant, the plain read the reverse; at offset 5 the bytes 0, 0, 1, 0 make 256.
  EXPECT_EQ(GetDWordBEAt(bytes, 1), 0x01020304u);
  EXPECT_EQ(GetDWordAt(bytes, 1), 0x04030201u);
  EXPECT_EQ(GetDWordBEAt(bytes, 5), 256u);
  uint8_t buffer[12] = {};
  SetDWordAt(0xDEADBEEF, buffer, 3);
  EXPECT_EQ(buffer[3], 0xEF);
  EXPECT_EQ(GetDWordAt(buffer, 3), 0xDEADBEEFu);
  SetSingleAt(-1.5f, buffer, 7);
  EXPECT_EQ(GetSingleAt(buffer, 7), -1.5f);
  const uint8_t wide[] = {0, 1, 2, 3, 4, 5, 6, 7, 0x80};
  // Bytes 1 to 8 are read little-endian, so the last byte, 0x80, sets the sign bit and the result
  // is negative.
  EXPECT_EQ(GetInt64At(wide, 1), static_cast<int64_t>(0x8007060504030201ull));
}

TEST(sxTypes, Utf8FromTheSystem) {
  EXPECT_EQ(StdUtf8ToUnicode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00E9\u20AC\U0001F600");
  // Malformed input never stops the conversion.
  EXPECT_EQ(StdUtf8ToUnicode("\xC3"), u"\uFFFD");
  // Each byte of this overlong form gets its own replacement character, and decoding resumes at x.
  EXPECT_EQ(StdUtf8ToUnicode("\xC0\xAFx"), u"\uFFFD\uFFFDx");
  EXPECT_EQ(StdUtf8ToUnicode("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate
  // A three-byte sequence cut short by z yields one replacement, and z is kept.
  EXPECT_EQ(StdUtf8ToUnicode("\xE2\x82z"), u"\uFFFDz");
  EXPECT_EQ(UnicodeToStdUtf8(StdUtf8ToUnicode("Stra\xC3\x9F" "e")), "Stra\xC3\x9F" "e");
}

}  // namespace
