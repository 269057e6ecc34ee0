#include "imaging/SysPixelFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

TPixelFormat* Format(const char16_t* name) { return FindPixelFormat(name); }

// Converts the bytes of count pixels from source to dest format.
std::vector<uint8_t> Convert(const char16_t* dest, const char16_t* source, std::vector<uint8_t> pixels) {
  TPixelFormat* from = Format(source);
  TPixelFormat* to = Format(dest);
  int32_t count = int32_t(pixels.size()) / from->BytesPerPixel;
  std::vector<uint8_t> out(size_t(count) * to->BytesPerPixel, 0xEE);
  GetPixelConverter(to, from)->ConvertRow8(out.data(), pixels.data(), 0, 0, count);
  return out;
}

using TPixelBytes = std::vector<uint8_t>;

TEST(SysPixelFormatTest, LookupReturnsTheRegisteredObject) {
  EXPECT_EQ(Format(u"A8R8G8B8"), Format(u"A8R8G8B8"));
  EXPECT_EQ(Format(u"A8R8G8B8"), PixelFormatA8R8G8B8);
  TPixelFormat* made = Format(u"X4R4G4B4");
  EXPECT_EQ(Format(u"X4R4G4B4"), made);
  EXPECT_EQ(made->Name.View(), "X4R4G4B4");
  EXPECT_NE(Format(u"R8G8B8"), Format(u"B8G8R8"));
}

TEST(SysPixelFormatTest, FlagsAndSizes) {
  struct Case {
    const char16_t* Name;
    int32_t Bytes, Bits;
    bool Color, Grey, Alpha, Premultiplied, Packed;
  } cases[] = {
      {u"A8R8G8B8", 4, 32, true, false, true, false, false},
      {u"R8G8B8", 3, 24, true, false, false, false, false},
      {u"Y8", 1, 8, false, true, false, false, false},
      {u"A8", 1, 8, false, false, true, false, false},
      {u"B5G6R5", 2, 16, true, false, false, false, true},
      {u"B5G5R5X1", 2, 16, true, false, false, false, true},
      {u"A8r8g8b8", 4, 32, true, false, true, true, false},
      {u"A16R16G16B16", 8, 64, true, false, true, false, false},
      {u"R5G5B5", 2, 15, true, false, false, false, true},
      {u"y8", 1, 8, false, true, false, true, false},
  };
  for (const Case& c : cases) {
    TPixelFormat* f = Format(c.Name);
    SCOPED_TRACE(std::string(f->Name.View()));
    EXPECT_EQ(f->BytesPerPixel, c.Bytes);
    EXPECT_EQ(f->BitsPerPixel, c.Bits);
    EXPECT_EQ(f->HasColor, c.Color);
    EXPECT_EQ(f->IsGrey, c.Grey);
    EXPECT_EQ(f->HasAlpha, c.Alpha);
    EXPECT_EQ(f->Premultiplied, c.Premultiplied);
    EXPECT_EQ(f->BitPacked, c.Packed);
  }
}

TEST(SysPixelFormatTest, NameGrammar) {
  TConvertFormat channels;
  // Invalid: other letters, lower-case "a" and "x", blanks, a zero width,
  // digits before the first letter, no channel at all, huge widths.
  for (const char* name : {"a8R8G8B8", "x8R8G8B8", "A8 R8", "R0G8", "8R8", "", "RGB", "Q8", "R4294967304"})
    EXPECT_FALSE(ParsePixelFormatName(name, channels)) << name;

  // A letter directly followed by another is replaced by it; a trailing
  // letter without width is dropped.
  ASSERT_TRUE(ParsePixelFormatName("RG8B", channels));
  ASSERT_EQ(channels.Items.size(), 1u);
  EXPECT_EQ(channels.Items[0].Kind, pkGreen);

  // Channel 0 is the last one named.
  ASSERT_TRUE(ParsePixelFormatName("A8R8G8b8", channels));
  ASSERT_EQ(channels.Items.size(), 4u);
  EXPECT_EQ(channels.Items[0].Kind, pkBlue);
  EXPECT_TRUE(channels.Items[0].Premultiplied);
  EXPECT_EQ(channels.Items[3].Letter, 'A');

  EXPECT_NE(AssertionMessage([] { FindPixelFormat(u"r8G8B8x"); }), "");
}

TEST(SysPixelFormatTest, ChannelOrderRule) {
  // The name reads from the high bits down: "A8R8G8B8" is B, G, R, A in memory.
  EXPECT_EQ(Convert(u"B8G8R8", u"A8R8G8B8", {1, 2, 3, 4}), (TPixelBytes{3, 2, 1}));
  EXPECT_EQ(Convert(u"A8B8G8R8", u"A8R8G8B8", {1, 2, 3, 4}), (TPixelBytes{3, 2, 1, 4}));
  // "R5G6B5": red in bits 11-15, blue in 0-4.
  EXPECT_EQ(Convert(u"R8G8B8", u"R5G6B5", {0x1F, 0x00}), (TPixelBytes{0xF8, 0, 0}));
  // The two 16-bit registry names keep their channels in name order: blue
  // in bits 0-4 of "B5G6R5", padding in bit 15 of "B5G5R5X1".
  EXPECT_EQ(Convert(u"A8R8G8B8", u"B5G6R5", {0x1F, 0x00}), (TPixelBytes{0xFF, 0, 0, 255}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"B5G6R5", {0x00, 0xF8}), (TPixelBytes{0, 0, 0xFF, 255}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"B5G5R5X1", {0x00, 0x7C}), (TPixelBytes{0, 0, 0xFF, 255}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"B5G5R5X1", {0x00, 0x80}), (TPixelBytes{0, 0, 0, 255}));
}

TEST(SysPixelFormatTest, HandWrittenConverters) {
  // Premultiplying shifts by 8; un-premultiplying uses 65280 div a.
  EXPECT_EQ(Convert(u"A8r8g8b8", u"A8R8G8B8", {10, 20, 30, 128}), (TPixelBytes{5, 10, 15, 128}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8r8g8b8", {5, 10, 15, 128}), (TPixelBytes{9, 19, 29, 128}));
  EXPECT_EQ(Convert(u"A8b8g8r8", u"A8B8G8R8", {200, 100, 50, 255}), (TPixelBytes{200, 100, 50, 255}));
  EXPECT_EQ(Convert(u"A8r8g8b8", u"A8R8G8B8", {200, 100, 50, 0}), (TPixelBytes{0, 0, 0, 0}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8r8g8b8", {200, 100, 50, 0}), (TPixelBytes{200, 100, 50, 0}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8r8g8b8", {200, 100, 50, 255}), (TPixelBytes{200, 100, 50, 255}));
  // A colour above its alpha wraps to 8 bits: (510 × 200) shr 8 = 398.
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8r8g8b8", {200, 0, 0, 128}), (TPixelBytes{398 & 255, 0, 0, 128}));

  EXPECT_EQ(Convert(u"R8G8B8", u"R5G6B5", {0xFF, 0xFF}), (TPixelBytes{248, 252, 248}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"B5G6R5", {0xFF, 0xFF}), (TPixelBytes{255, 255, 255, 255}));
  EXPECT_EQ(Convert(u"R8G8B8", u"X1R5G5B5", {0xFF, 0xFF}), (TPixelBytes{248, 248, 248}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"R8G8B8", {1, 2, 3, 4, 5, 6}), (TPixelBytes{1, 2, 3, 255, 4, 5, 6, 255}));
  EXPECT_EQ(Convert(u"R8G8B8", u"A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8}), (TPixelBytes{1, 2, 3, 5, 6, 7}));
  // Grey and alpha bytes become grey colours.
  EXPECT_EQ(Convert(u"R8G8B8", u"A8", {7}), (TPixelBytes{7, 7, 7}));
  EXPECT_EQ(Convert(u"B5G6R5", u"Y8", {0xFF}), (TPixelBytes{0xFF, 0xFF}));
  EXPECT_EQ(Convert(u"B5G5R5X1", u"Y8", {0xFF}), (TPixelBytes{0xFF, 0x7F}));
}

// Long rows go through the block kernels; every remainder through the tail.
TEST(SysPixelFormatTest, LongRowsAgreeWithThePixelRules) {
  std::vector<uint8_t> argb(4 * 37), rgb(3 * 37);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = uint8_t(i * 7 + 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 5 + 1);
  for (int32_t count : {16, 17, 31, 32, 37}) {
    std::vector<uint8_t> expectedRgb, expectedArgb, expectedPremultiplied;
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* p = &argb[size_t(4 * i)];
      const uint8_t* q = &rgb[size_t(3 * i)];
      expectedRgb.insert(expectedRgb.end(), {p[0], p[1], p[2]});
      expectedArgb.insert(expectedArgb.end(), {q[0], q[1], q[2], 255});
      uint32_t m = p[3] == 255 ? 256 : p[3];
      expectedPremultiplied.insert(expectedPremultiplied.end(),
                                   {uint8_t(p[0] * m >> 8), uint8_t(p[1] * m >> 8), uint8_t(p[2] * m >> 8), p[3]});
    }
    std::vector<uint8_t> source(argb.begin(), argb.begin() + 4 * count);
    EXPECT_EQ(Convert(u"R8G8B8", u"A8R8G8B8", source), expectedRgb) << count;
    EXPECT_EQ(Convert(u"A8r8g8b8", u"A8R8G8B8", source), expectedPremultiplied) << count;
    EXPECT_EQ(Convert(u"A8R8G8B8", u"R8G8B8", std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3 * count)),
              expectedArgb)
        << count;
  }
}

TEST(SysPixelFormatTest, GenericConverters) {
  // Alpha or grey into colour through the byte plan: black with that alpha.
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8", {7}), (TPixelBytes{0, 0, 0, 7}));
  EXPECT_EQ(Convert(u"A8R8G8B8", u"Y8", {7}), (TPixelBytes{0, 0, 0, 7}));
  // A missing alpha is opaque; padding is written as 0.
  EXPECT_EQ(Convert(u"A8B8G8R8", u"X8B8G8R8", {1, 2, 3, 4}), (TPixelBytes{1, 2, 3, 255}));
  EXPECT_EQ(Convert(u"X8B8G8R8", u"A8R8G8B8", {1, 2, 3, 4}), (TPixelBytes{3, 2, 1, 0}));
  // Generic converters only move channels, they do not premultiply.
  EXPECT_EQ(Convert(u"A8b8g8r8", u"A8R8G8B8", {10, 20, 30, 128}), (TPixelBytes{30, 20, 10, 128}));
  // Bit converter: widening fills the new low bits with ones, 0 stays 0.
  EXPECT_EQ(Convert(u"A8R8G8B8", u"X4R4G4B4", {0x21, 0x00}), (TPixelBytes{0x1F, 0x2F, 0, 255}));
  EXPECT_EQ(Convert(u"X4R4G4B4", u"A8R8G8B8", {0x1F, 0x2F, 0xFF, 0}), (TPixelBytes{0x21, 0x0F}));
  EXPECT_EQ(Convert(u"A1R5G5B5", u"A8R8G8B8", {0, 0, 0, 0x80}), (TPixelBytes{0, 0x80}));
  // 16-bit channels: the high byte is taken, and an 8-bit value fills both.
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A16R16G16B16", {1, 2, 3, 4, 5, 6, 7, 8}), (TPixelBytes{2, 4, 6, 8}));
  EXPECT_EQ(Convert(u"A16R16G16B16", u"R8G8B8", {1, 2, 3}), (TPixelBytes{1, 1, 2, 2, 3, 3, 255, 255}));
}

TEST(SysPixelFormatTest, ConverterLookup) {
  TPixelFormat* f = PixelFormatA8R8G8B8;
  TPixelConverter* same = GetPixelConverter(f, f);
  EXPECT_NE(dynamic_cast<TDirectConvertor*>(same), nullptr);
  EXPECT_EQ(Convert(u"A8R8G8B8", u"A8R8G8B8", {1, 2, 3, 4, 5, 6, 7, 8}), (TPixelBytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(GetPixelConverter(PixelFormatR8G8B8, f), GetPixelConverter(PixelFormatR8G8B8, f));
  EXPECT_NE(dynamic_cast<TRGBAToRGB*>(GetPixelConverter(PixelFormatR8G8B8, f)), nullptr);
  EXPECT_NE(dynamic_cast<TBitConvertor*>(GetPixelConverter(PixelFormatR8G8B8, PixelFormatB5G6R5)), nullptr);
  EXPECT_NE(dynamic_cast<TByteConvertor*>(GetPixelConverter(PixelFormatY8, PixelFormatB8G8R8)), nullptr);
  EXPECT_EQ(GetPixelConverter(nullptr, f), nullptr);
  EXPECT_EQ(GetPixelConverter(f, nullptr), nullptr);

  // Count 0 writes nothing, whatever the converter.
  for (TPixelFormat* dest : {PixelFormatR8G8B8, PixelFormatA8r8g8b8, PixelFormatB5G6R5, PixelFormatY8}) {
    uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint8_t in[8] = {};
    GetPixelConverter(dest, f)->ConvertRow32(out, in, 0, 0, 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0xEE) << dest->Name.View();
  }
}

TEST(SysPixelFormatTest, RowOperationsAddressDestinationByPixel) {
  uint8_t row[12] = {};
  uint8_t source[] = {9, 9, 1, 2, 3, 4};
  GetPixelConverter(PixelFormatR8G8B8, PixelFormatA8R8G8B8)->ConvertRow24(row, source, 2, 2, 1);
  EXPECT_EQ(TPixelBytes(row, row + 12), (TPixelBytes{0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0}));
}

TEST(SysPixelFormatTest, AsCommonPixelFormatMapsByName) {
  EXPECT_EQ(AsCommonPixelFormat(nullptr), nullptr);
  EXPECT_EQ(AsCommonPixelFormat(PixelFormatR8G8B8), PixelFormatR8G8B8);
  TRef<TPixelFormat> foreign = New<TPixelFormat>();
  foreign->Name = TByteString("R8G8B8");
  EXPECT_EQ(AsCommonPixelFormat(foreign.get()), PixelFormatR8G8B8);
  EXPECT_EQ(GetPixelConverter(PixelFormatA8R8G8B8, foreign.get()),
            GetPixelConverter(PixelFormatA8R8G8B8, PixelFormatR8G8B8));
}

TEST(SysPixelFormatTest, RegisteringAConverterTwiceFails) {
  TRef<TConvertOperator> converter = New<TRGBToRGBA>();
  TPixelFormat* dest = FindPixelFormat(u"X8R8G8B8");
  TPixelFormat* source = FindPixelFormat(u"R8G8B8");
  RegisterPixelConverter(dest, source, converter);
  EXPECT_EQ(GetPixelConverter(dest, source), converter.get());
  EXPECT_NE(AssertionMessage([&] { RegisterPixelConverter(dest, source, converter); }), "");
  EXPECT_NE(AssertionMessage([&] { RegisterPixelConverter(nullptr, source, New<TRGBToRGBA>()); }), "");
}

// Many threads asking at once for new formats and converters get one object
// per name and per pair.
TEST(SysPixelFormatTest, ConcurrentLookupsAgree) {
  constexpr int Threads = 8, Names = 24;
  std::vector<std::array<TPixelFormat*, Names>> formats(Threads);
  std::vector<std::array<TPixelConverter*, Names>> converters(Threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < Threads) {
      }
      for (int i = 0; i < Names; ++i) {
        std::u16string name = u"X" + AsciiToUnicode(std::to_string(i + 1)) + u"R8G8B8";
        formats[t][i] = FindPixelFormat(name);
        converters[t][i] = GetPixelConverter(formats[t][i], PixelFormatA8R8G8B8);
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 1; t < Threads; ++t) {
    EXPECT_EQ(formats[t], formats[0]);
    EXPECT_EQ(converters[t], converters[0]);
  }
}

}  // namespace
