/*
 * Tests the PNG decoder object and its conversion into system bitmaps: the pixel format chosen for
 * each colour type, BGR byte order, scaling of small bit depths, palette and colour-key
 * transparency, interlacing, gamma and when it is skipped, damaged, huge and failing input, and
 * the scan for an ICC profile. DecodePng loads bytes into a TPNGObject; PngBitmap then sizes a
 * bitmap from PngPixelFormat and fills it with PngToBitmap, the order the conversion needs.
 * Pictures come from EncodePng, with PngSuite and other fixture files checked too when they are
 * there.
 */
#include "imaging/SysPng.h"

#include <gtest/gtest.h>

#include <set>

#include "core/sxFileUtils.h"
#include "imaging/SysPngUtils.h"
#include "imaging/kvColorProfile.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/HostileShowFiles.h"

namespace {

// Exceptions from LoadFromStream are not caught here, so tests can expect them from DecodePng.
TRef<TPNGObject> DecodePng(const TBytes& bytes) {
  TRef<TPNGObject> png = New<TPNGObject>();
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  png->LoadFromStream(stream.get());
  return png;
}

// The picture in its natural format.
TRef<TSysBitmap> PngBitmap(const TBytes& bytes) {
  TRef<TPNGObject> png = DecodePng(bytes);
  // The bitmap takes the format PngPixelFormat picks for the decoded picture, so each colour type
  // lands in its own format.
  TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PngPixelFormat(png.get(), false));
  EXPECT_TRUE(PngToBitmap(png.get(), bitmap.get()));
  return bitmap;
}

// Collects the distinct grey levels of a 24-bit bitmap and checks each pixel is neutral, with R, G
// and B equal.
std::set<int> GreyLevels(TSysBitmap* bitmap) {
  std::set<int> levels;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColor c = bitmap->Rows24(y)[x];
      EXPECT_TRUE(c.R == c.G && c.G == c.B);
      levels.insert(c.R);
    }
  return levels;
}

TEST(SysPngTest, GreyBitDepthsScaleToFullBytes) {
  SKIP_WITHOUT_FIXTURE(FixturePath("pngsuite/basn0g02.png"));
  struct TCase {
    const char* File;
    int Step;          // the levels are multiples of it before the files' gamma of 1.0
    size_t MinLevels;  // the gamma merges some dark levels
  };
  std::array<uint8_t, 256> gamma;
  // 100000 is a gamma of 1.0 in the PNG's units; the table maps each scaled level to the byte that
  // is stored.
  BuildPngGammaTable(100000, gamma);
  // The step is 255 over the largest sample: 2 bits give 255 / 3 = 85 and 4 bits give 255 / 15 =
  // 17.
  const TCase cases[] = {
      {"basn0g01.png", 255, 2}, {"basn0g02.png", 85, 4},   {"basn0g04.png", 17, 15},
      {"basn0g08.png", 1, 150}, {"basn0g16.png", 1, 150}, {"basn0g02-29.png", 85, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    TRef<TPNGObject> png = DecodePng(ReadFileBytes(FixturePath(std::string("pngsuite/") + c.File)));
    EXPECT_EQ(PngPixelFormat(png.get(), false), PixelFormatR8G8B8);
    TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PixelFormatR8G8B8);
    ASSERT_TRUE(PngToBitmap(png.get(), bitmap.get()));
    std::set<int> allowed;
    // For 2 bits the allowed levels are 0, 85, 170 and 255, each passed through the gamma table.
    for (int level = 0; level < 256; level += c.Step) allowed.insert(gamma[size_t(level)]);
    std::set<int> levels = GreyLevels(bitmap.get());
    EXPECT_GE(levels.size(), c.MinLevels);
    // Each level found must be one the bit depth and gamma can make.
    for (int level : levels) EXPECT_TRUE(allowed.count(level)) << level;
  }
}

// No gAMA here, so the 2-bit samples 0, 1 and 3 scale straight to 0, 85 and 255, each with alpha
// 255 in the 32-bit bitmap.
TEST(SysPngTest, GreyIn32BitsIsOpaque) {
  TRef<TPNGObject> png = DecodePng(EncodePng({.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 2,
                                             .Pixel = [](int x, int) { return uint32_t(x % 4); }}));
  TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PixelFormatA8R8G8B8);
  ASSERT_TRUE(PngToBitmap(png.get(), bitmap.get()));
  EXPECT_EQ(PixelAt(bitmap.get(), 0, 0), (TFColorA{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(bitmap.get(), 1, 3), (TFColorA{85, 85, 85, 255}));
  EXPECT_EQ(PixelAt(bitmap.get(), 3, 3), (TFColorA{255, 255, 255, 255}));
}

TEST(SysPngTest, TrueColourAndAlphaComeOutAsBgr) {
  // Pixel (5, 2) is 0x102030 + 5 + 2 * 256 = 0x102235, so red 0x10, green 0x22 and blue 0x35.
  TRef<TSysBitmap> rgb = PngBitmap(EncodePng({.Pixel = [](int x, int y) { return uint32_t(0x102030 + x + y * 256); }}));
  EXPECT_EQ(rgb->PixelFormat, PixelFormatR8G8B8);
  EXPECT_EQ(rgb->Rows24(2)[5], MakeFColor(0x10, 0x22, 0x35));

  // 16-bit RGBA; at x = 3 the alpha is 48, and the colour stays 0x405060 under it, so it is not
  // premultiplied.
  TRef<TSysBitmap> rgba = PngBitmap(EncodePng({.ColorType = PNG_COLOR_TYPE_RGBA, .BitDepth = 16,
                                               .Pixel = [](int x, int) { return uint32_t(x * 16) << 24 | 0x405060; }}));
  EXPECT_EQ(rgba->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(PixelAt(rgba.get(), 3, 1), (TFColorA{0x60, 0x50, 0x40, 48}));

  // The low byte is the grey and the high byte the alpha: at x = 9 grey 77 with alpha 9, the grey
  // still not premultiplied.
  TRef<TSysBitmap> greyAlpha = PngBitmap(EncodePng({.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA,
                                                    .Pixel = [](int x, int) { return uint32_t(x << 8 | 77); }}));
  EXPECT_EQ(greyAlpha->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(PixelAt(greyAlpha.get(), 9, 0), (TFColorA{77, 77, 77, 9}));
}

TEST(SysPngTest, PaletteTransparency) {
  std::vector<png_color> palette;
  // Eight distinct colours, so each index can be told apart in the result.
  for (int i = 0; i < 8; ++i) palette.push_back(png_color{uint8_t(i * 30), uint8_t(i * 20), uint8_t(i * 10)});
  auto index = [](int x, int) { return uint32_t(x % 8); };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Alphas;
    uint8_t Expected[8];  // alpha per index; 0 means four zero bytes
  };
  const TCase cases[] = {
      {"no tRNS", {}, {255, 255, 255, 255, 255, 255, 255, 255}},
      {"index 5 transparent", {255, 255, 255, 255, 255, 0}, {255, 255, 255, 255, 255, 0, 255, 255}},
      // Both transparent entries stay transparent, not only the last.
      {"two transparent entries", {0, 255, 0}, {0, 255, 0, 255, 255, 255, 255, 255}},
      {"partial alphas", {10, 0, 128, 255, 0}, {10, 0, 128, 255, 0, 255, 255, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TPNGObject> png = DecodePng(EncodePng({.ColorType = PNG_COLOR_TYPE_PALETTE, .BitDepth = 4,
                                               .Pixel = index, .Palette = palette, .PaletteAlpha = c.Alphas}));
    // With no tRNS the mode is none; the case whose name starts with 'p' has partial alphas, and
    // the others only 0 or 255.
    EXPECT_EQ(png->TransparencyMode, c.Alphas.empty() ? ptmNone : c.Name[0] == 'p' ? ptmPartial : ptmBit);
    TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PngPixelFormat(png.get(), false));
    ASSERT_TRUE(PngToBitmap(png.get(), bitmap.get()));
    for (int x = 0; x < 8; ++x) {
      // A fully transparent entry gives four zero bytes; any other keeps its palette colour, in
      // BGR order, beside its alpha, even 10 or 128, and entries past the end of the tRNS list
      // stay opaque.
      TFColorA expected = c.Expected[x] == 0 ? TFColorA{}
                                             : TFColorA{palette[size_t(x)].blue, palette[size_t(x)].green,
                                                        palette[size_t(x)].red, c.Expected[x]};
      EXPECT_EQ(PixelAt(bitmap.get(), x, 1), expected) << "index " << x;
    }
  }
}

TEST(SysPngTest, RealPaletteFilesWithTransparency) {
  SKIP_WITHOUT_FIXTURE(FixturePath("pngsuite/basn3p08-trns.png"));
  for (const char* file : {"basn3p08-trns.png", "ftbbn3p08.png", "ftp1n3p08.png"}) {
    SCOPED_TRACE(file);
    TRef<TSysBitmap> bitmap = PngBitmap(ReadFileBytes(FixturePath(std::string("pngsuite/") + file)));
    ASSERT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
    int seeThrough = 0;
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        TFColorA p = PixelAt(bitmap.get(), x, y);
        if (p.A == 0) {
          // A fully transparent pixel has its colour cleared as well.
          EXPECT_EQ(p, TFColorA{});
        }
        seeThrough += p.A < 255;
      }
    EXPECT_GT(seeThrough, 0);
  }
}

// A colour key makes its pixels transparent, in RGB and grey pictures.
TEST(SysPngTest, ColourKeysBecomeAlpha) {
  // Column 3 holds exactly the key 10, 20, 30; the other columns are 0x405060.
  TPngSpec rgb{.Pixel = [](int x, int) { return x == 3 ? 0x0A141Eu : 0x405060u; }, .HasKey = true};
  rgb.Key.red = 10, rgb.Key.green = 20, rgb.Key.blue = 30;
  TRef<TPNGObject> png = DecodePng(EncodePng(rgb));
  EXPECT_EQ(png->TransparencyMode, ptmBit);
  TRef<TSysBitmap> bitmap = NewSysBitmap(png->Width, png->Height, PngPixelFormat(png.get(), false));
  EXPECT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
  ASSERT_TRUE(PngToBitmap(png.get(), bitmap.get()));
  EXPECT_EQ(PixelAt(bitmap.get(), 3, 2).A, 0);
  EXPECT_EQ(PixelAt(bitmap.get(), 4, 2), (TFColorA{0x60, 0x50, 0x40, 255}));

  TPngSpec grey{.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 2, .Pixel = [](int x, int) { return uint32_t(x % 4); },
                .HasKey = true};
  // The 2-bit key 2 marks column 2; the other levels still scale to 85 and 255.
  grey.Key.gray = 2;
  TRef<TSysBitmap> greyBitmap = PngBitmap(EncodePng(grey));
  EXPECT_EQ(PixelAt(greyBitmap.get(), 2, 0).A, 0);
  EXPECT_EQ(PixelAt(greyBitmap.get(), 1, 0), (TFColorA{85, 85, 85, 255}));
  EXPECT_EQ(PixelAt(greyBitmap.get(), 3, 0), (TFColorA{255, 255, 255, 255}));

  // The synthetic checks above run even when the fixtures are missing.
  SKIP_WITHOUT_FIXTURE(FixturePath("pngsuite/ftbrn2c08.png"));
  for (const char* file : {"ftbrn2c08.png", "ftbbn2c16.png", "ftbgn2c16.png", "ftbbn0g04.png", "ftbwn0g16.png"}) {
    SCOPED_TRACE(file);
    TRef<TSysBitmap> real = PngBitmap(ReadFileBytes(FixturePath(std::string("pngsuite/") + file)));
    int transparent = 0, opaque = 0;
    for (int32_t y = 0; y < real->Height; ++y)
      for (int32_t x = 0; x < real->Width; ++x) {
        uint8_t a = PixelAt(real.get(), x, y).A;
        transparent += a == 0;
        opaque += a == 255;
      }
    EXPECT_GT(transparent, 0);
    // A colour key gives only alpha 0 or 255, never anything in between.
    EXPECT_EQ(transparent + opaque, real->Width * real->Height);
  }
}

TEST(SysPngTest, InterlacedEqualsProgressiveRows) {
  // Varied per pixel, so any row or column misplaced by the interlace passes would show in the
  // difference.
  auto pixel = [](int x, int y) { return uint32_t(x * 7 + y * 13) << 8 | uint32_t(x ^ y); };
  TRef<TSysBitmap> plain = PngBitmap(EncodePng({.Width = 37, .Height = 23, .Pixel = pixel}));
  TRef<TSysBitmap> interlaced = PngBitmap(EncodePng({.Width = 37, .Height = 23, .Interlace = true, .Pixel = pixel}));
  // Decoding the interlaced file must give exactly the same pixels.
  EXPECT_EQ(MeanDifference(plain.get(), interlaced.get()), 0.0);

  SKIP_WITHOUT_FIXTURE(FixturePath("png/benchRGB-interlace.png"));
  TRef<TSysBitmap> a = PngBitmap(ReadFileBytes(FixturePath("png/benchRGB.png")));
  TRef<TSysBitmap> b = PngBitmap(ReadFileBytes(FixturePath("png/benchRGB-interlace.png")));
  EXPECT_EQ(MeanDifference(a.get(), b.get()), 0.0);
  TRef<TSysBitmap> c = PngBitmap(ReadFileBytes(FixturePath("pngsuite/basn3p04-31i.png")));
  // 31 is not a multiple of the 8-pixel Adam7 block, so the last passes cover partial blocks.
  EXPECT_EQ((TPoint{c->Width, c->Height}), (TPoint{31, 31}));
}

TEST(SysPngTest, GammaTable) {
  std::array<uint8_t, 256> table;
  // 45455 is about 1 / 2.2, which matches the display, so the table is the identity.
  BuildPngGammaTable(45455, table);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[size_t(i)], i);
  BuildPngGammaTable(100000, table);  // linear samples on a 2.2 display
  // Gamma 1.0 on a 2.2 display lifts 64: (64 / 255)^(1 / 2.2) * 255 is about 136.
  EXPECT_EQ(table[64], 136);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[255], 255);
}

// One gAMA corrects every colour type alike, unless an sRGB or ICC chunk
// describes the colours.
TEST(SysPngTest, GammaCorrectsEveryColourType) {
  // The first pixel is 64 and the rest 0, so only pixel 0 shows the correction.
  const auto level = [](int x, int) { return x == 0 ? 64u : 0u; };
  struct TCase {
    const char* Name;
    TPngSpec Spec;
  };
  const TCase cases[] = {
      {"grey", {.ColorType = PNG_COLOR_TYPE_GRAY, .Pixel = level}},
      {"grey 16", {.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 16, .Pixel = level}},
      {"grey 2 bits", {.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 2,
                       .Pixel = [](int x, int) { return x == 0 ? 1u : 0u; }}},
      {"grey + alpha", {.ColorType = PNG_COLOR_TYPE_GRAY_ALPHA,
                        .Pixel = [](int x, int) { return x == 0 ? 0xFF40u : 0xFF00u; }}},
      {"grey colour key", {.ColorType = PNG_COLOR_TYPE_GRAY, .Pixel = level, .HasKey = true, .Key = {0, 0, 0, 0, 7}}},
      {"RGB", {.Pixel = [](int x, int) { return x == 0 ? 0x404040u : 0u; }}},
      {"palette", {.ColorType = PNG_COLOR_TYPE_PALETTE, .Pixel = [](int x, int) { return x == 0 ? 1u : 0u; },
                   .Palette = {png_color{0, 0, 0}, png_color{64, 64, 64}}}},
  };
  // The first pixel's green, whatever the bitmap's format.
  const auto firstGreen = [](const TBytes& png) { return int(PngBitmap(png)->Row(0)[1]); };
  std::array<uint8_t, 256> gamma;
  BuildPngGammaTable(100000, gamma);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int raw = c.Spec.BitDepth == 2 ? 85 : 64;  // two bits hold 85 for 64
    TPngSpec spec = c.Spec;
    // Every case gets the same gAMA of 1.0.
    spec.Gamma = 1.0;
    // With the gAMA alone, the raw value passes through the table, 64 becoming 136.
    EXPECT_EQ(firstGreen(EncodePng(spec)), gamma[size_t(raw)]);
    // An sRGB chunk describes the colours, so the gamma is skipped and the raw value stays.
    EXPECT_EQ(firstGreen(InsertPngChunk(EncodePng(spec), "sRGB", {0})), raw);
    // An embedded ICC profile likewise turns the gamma off.
    EXPECT_EQ(firstGreen(InsertPngChunk(EncodePng(spec), "iCCP", IccpChunkData("a", AdobeRGBProfile->Data))), raw);
  }
}

TEST(SysPngTest, ConversionNeedsTheRightBitmap) {
  TRef<TPNGObject> png = DecodePng(EncodePng({}));
  // A null bitmap is refused.
  EXPECT_FALSE(PngToBitmap(png.get(), nullptr));
  TRef<TSysBitmap> small = FilledBitmap(15, 8, PixelFormatR8G8B8, 9);
  // The default picture is 16 x 8, so a bitmap 15 wide is refused.
  EXPECT_FALSE(PngToBitmap(png.get(), small.get()));
  TRef<TSysBitmap> wrongFormat = FilledBitmap(16, 8, PixelFormatB5G6R5, 9);
  EXPECT_FALSE(PngToBitmap(png.get(), wrongFormat.get()));
  // A refused conversion leaves the bitmap's bytes as they were.
  EXPECT_EQ(wrongFormat->Row(0)[0], 9);
  TRef<TSysBitmap> wide = NewSysBitmap(16, 8, PixelFormatA8R8G8B8);
  // An RGB picture also fills a 32-bit bitmap, its alpha set to 255.
  EXPECT_TRUE(PngToBitmap(png.get(), wide.get()));
  EXPECT_EQ(PixelAt(wide.get(), 1, 0).A, 255);
}

TEST(SysPngTest, DamagedFilesRaise) {
  TBytes good = EncodePng({.Width = 64, .Height = 64});
  // Half the file: the picture data ends early.
  TBytes truncated(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2));
  TBytes notPng(good);
  notPng[1] = 'Q';
  // Cut, wrong-signature and empty inputs all raise EPNGError.
  for (const TBytes& bytes : {truncated, notPng, TBytes{}}) EXPECT_THROW(DecodePng(bytes), EPNGError);

  SKIP_WITHOUT_FIXTURE(FixturePath("png/invalid-trunc.png"));
  // The picture data is whole before the damaged or missing end, or under
  // a zlib checksum that does not match it: kept.
  EXPECT_EQ(DecodePng(ReadFileBytes(FixturePath("png/invalid-zlib.png")))->Width, 232);
  EXPECT_EQ(DecodePng(ReadFileBytes(FixturePath("png/invalid-noend.png")))->Width, 232);
  EXPECT_EQ(DecodePng(ReadFileBytes(FixturePath("png/invalid-trunc.png")))->Width, 232);
}

TEST(SysPngTest, StreamErrorsPassThrough) {
  class TFailingStream : public TMemoryStream {
   public:
    // Reads fail once the position passes 40 bytes, after the signature and header but before all
    // the picture data.
    int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
      if (GetPosition() > 40) throw EFileReadError(u"disk gone", 5);
      return TMemoryStream::ReadData(buffer, offset, count);
    }
  };
  TBytes bytes = EncodePng({.Width = 64, .Height = 64});
  TRef<TFailingStream> stream = New<TFailingStream>();
  stream->Write(bytes, int32_t(bytes.size()));
  stream->SetPosition(0);
  TRef<TPNGObject> png = New<TPNGObject>();
  // The stream's own error comes through as EFileReadError, not as an EPNGError.
  EXPECT_THROW(png->LoadFromStream(stream.get()), EFileReadError);
}

// Headers claiming sizes the file cannot hold are refused before any
// memory is taken for the rows.
TEST(SysPngTest, HugeHeadersAreRefused) {
  // Rewrites the header's width and height over a small encoded picture, so the data is far too
  // short for the size claimed.
  auto withSize = [](uint32_t width, uint32_t height, const TPngSpec& spec = {}) {
    return WithPngSize(EncodePng(spec), width, height);
  };
  auto message = [](const TBytes& bytes) {
    try {
      DecodePng(bytes);
    } catch (const EPNGError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // 100000 x 100000 is 10^10 pixels, refused on sight.
  EXPECT_EQ(message(withSize(100000, 100000)), "PNG error: picture too large");
  // Beyond the decode budget of 64 Mi pixels (a PNG cannot be reduced while
  // it is decoded): refused whatever the file holds.
  EXPECT_EQ(message(withSize(16384, 16384)), "PNG error: picture too large");
  // 8193 x 8192 is 67,117,056 pixels, just over 64 Mi (67,108,864), so it is refused.
  EXPECT_EQ(message(withSize(8193, 8192)), "PNG error: picture too large");
  // 8192 x 8192 is exactly 64 Mi, within the budget, so it fails later because its data is short.
  EXPECT_EQ(message(withSize(8192, 8192)), "PNG error: picture data missing");
  const std::string zeros = HostileShows::ZeroPng(16384);  // all its rows, 270 KB
  // Its rows are all there, yet 16384 x 16384 is beyond the budget.
  EXPECT_EQ(message(TBytes(zeros.begin(), zeros.end())), "PNG error: picture too large");
  EXPECT_EQ(message(withSize(8000, 8000)), "PNG error: picture data missing");
  // Rows of 1-bit samples are counted as the file packs them, eight pixels
  // to a byte: such a header claiming more than its data holds is still a
  // cut file, interlaced or not.
  for (const bool interlace : {false, true}) {
    const TPngSpec bits{.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 1, .Interlace = interlace};
    // A 1-bit 8192 x 8192 header passes the size checks and fails only for its short data,
    // interlaced or not.
    EXPECT_EQ(message(withSize(8192, 8192, bits)), "PNG error: picture data missing") << interlace;
  }
  // A text chunk claiming 2 GB is skipped, not allocated (found by fuzzing).
  TBytes text = EncodePng({});
  const uint8_t huge[] = {0x78, 0x9C, 0x3F, 0x24, 't', 'E', 'X', 't', 'a', 'b', 0};
  // Offset 33 is just after the signature (8 bytes) and the IHDR chunk (4 + 4 + 13 + 4 = 25); the
  // four bytes before "tEXt" are read as the chunk's length.
  text.insert(text.begin() + 33, std::begin(huge), std::end(huge));
  // Any PNG error will do; the point is that it is raised and the claimed length is not allocated.
  EXPECT_NE(message(text), "");
}

TEST(SysPngTest, IccProfileScan) {
  TBytes profile(3000);
  // A 3000-byte pattern that is not all one value, so a wrong or cut profile would not match it.
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
  TBytes base = EncodePng({});
  auto scan = [](const TBytes& bytes) {
    TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
    return ReadPngIccProfile(stream.get());
  };
  // 79 bytes is the longest keyword PNG allows.
  const std::string longName(79, 'n');
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", IccpChunkData("Display", profile))), profile);
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", IccpChunkData(longName, profile))), profile);
  // After other chunks.
  EXPECT_EQ(scan(InsertPngChunk(InsertPngChunk(base, "iCCP", IccpChunkData("a", profile)), "tEXt", TBytes(500, 'x'))),
            profile);
  // A file with no iCCP chunk gives an empty result, not an error.
  EXPECT_EQ(scan(base), TBytes{});
  // An 81-byte name is over the limit, so the chunk is not taken.
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", IccpChunkData(std::string(81, 'n'), profile))), TBytes{});
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", IccpChunkData("a", profile, 1))), TBytes{});
  TBytes damaged = IccpChunkData("a", profile);
  // A flipped byte in the compressed profile makes it fail to inflate or check, and the scan
  // returns empty.
  damaged[10] ^= 0x55;
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", damaged)), TBytes{});
  TBytes cut = IccpChunkData("a", profile);
  cut.resize(cut.size() - 20);
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", cut)), TBytes{});
  // A name and its terminator with nothing after it gives no profile.
  EXPECT_EQ(scan(InsertPngChunk(base, "iCCP", TBytes{'a', 0})), TBytes{});
  TBytes notPng = InsertPngChunk(base, "iCCP", IccpChunkData("a", profile));
  // A broken signature stops the scan at once.
  notPng[0] = 0;
  EXPECT_EQ(scan(notPng), TBytes{});
  // The scan starts at the stream's position.
  TBytes shifted = {9, 9};
  TBytes withProfile = InsertPngChunk(base, "iCCP", IccpChunkData("a", profile));
  shifted.insert(shifted.end(), withProfile.begin(), withProfile.end());
  TRef<TMemoryStream> stream = MemoryStreamOf(shifted);
  // The two leading bytes are skipped by the position, not by the scan.
  stream->SetPosition(2);
  EXPECT_EQ(ReadPngIccProfile(stream.get()), profile);
}

}  // namespace
