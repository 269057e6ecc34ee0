/*
 * Tests loading PNG bytes through the bitmap-store registry: which file names reach the PNG
 * loader, the pixel format each picture gets, how mip levels are made on request, when the decoded
 * file is let go, embedded colour profiles, and refusals for size. Each test encodes a PNG in
 * memory or reads a fixture, loads it through LoadPngStore and then asks the store for levels with
 * GetMipLevel. The size test changes the shared budget of decoded pictures and sets the saved
 * limit back at its end.
 */
#include "imaging/SysPngLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "imaging/PictureCost.h"
#include "imaging/kvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/CapturedLog.h"

namespace {

// Wraps the bytes in a memory stream and loads them with the default parameters; the name alone
// decides which loader is tried.
TRef<TBitmapStore> LoadPngStore(const TBytes& bytes, const UnicodeString& name = u"picture.png") {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
}

TEST(SysPngLoaderTest, RegistryLoadsPngsAndBmpNamedPngs) {
  TBytes png = EncodePng({.Width = 30, .Height = 20});
  // The same PNG bytes under each name: two cases of ".png", a lower-case ".bmp" and an empty name
  // all give a 30 x 20 picture in R8G8B8.
  for (const char16_t* name : {u"a.png", u"b.PNG", u"c.bmp", u""}) {
    SCOPED_TRACE(UnicodeToStdUtf8(name));
    TRef<TBitmapStore> store = LoadPngStore(png, name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Info.Size, (TPoint{30, 20}));
    EXPECT_EQ(store->Info.PixelFormat, PixelFormatR8G8B8);
  }
  // Only a lower-case ".bmp" is looked at for PNG data.
  EXPECT_FALSE(LoadPngStore(png, u"d.BMP"));
  // A ".jpg" name gives no store even though the bytes are a PNG.
  EXPECT_FALSE(LoadPngStore(png, u"e.jpg"));
}

TEST(SysPngLoaderTest, LevelZeroIsConvertedOnceAndTheRestHalved) {
  std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
  // Index 0 (red) has alpha 0 and index 1 (blue) stays opaque, and the pixel is x & 1, so even
  // columns are transparent and odd columns are blue.
  TRef<TBitmapStore> store = LoadPngStore(EncodePng({.Width = 9, .Height = 5, .ColorType = PNG_COLOR_TYPE_PALETTE,
                                                  .Pixel = [](int x, int) { return uint32_t(x & 1); },
                                                  .Palette = palette, .PaletteAlpha = {0}}));
  ASSERT_TRUE(store);
  auto* pngStore = static_cast<TPngBitmapStore*>(store.get());
  // The palette's transparency makes the store A8R8G8B8, not R8G8B8.
  EXPECT_EQ(store->Info.PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_TRUE(pngStore->Source);
  TBitmap* level0 = store->GetMipLevel(0, nullptr, nullptr);
  EXPECT_FALSE(pngStore->Source);  // the file is let go once level 0 is made
  // The transparent pixel is four zero bytes; TFColorA lists blue first, so the next line's {255,
  // 0, 0, 255} is opaque blue.
  EXPECT_EQ(PixelAt(static_cast<TSysBitmap*>(level0), 0, 0), TFColorA{});
  EXPECT_EQ(PixelAt(static_cast<TSysBitmap*>(level0), 1, 0), (TFColorA{255, 0, 0, 255}));
  TBitmap* level1 = store->GetMipLevel(1, nullptr, nullptr);
  // Halving rounds up: 9 x 5 gives 5 x 3.
  EXPECT_EQ((TPoint{level1->Width, level1->Height}), (TPoint{5, 3}));
  // Level 0 is kept, so asking again returns the same bitmap.
  EXPECT_EQ(store->GetMipLevel(0, nullptr, nullptr), level0);
}

// A picture drawn smaller than its size: the level asked for first comes
// from the rows as they are decoded, the level halving the whole picture
// in memory makes (premultiplied: a transparent pixel lends no colour),
// and no whole-size bitmap is made.
TEST(SysPngLoaderTest, ASmallerLevelAskedFirstIsAveragedFromTheRows) {
  auto grey = [](int x, int y) { return uint32_t((x * 7 + y * 3) % 256); };
  std::vector<png_color> palette = {{255, 0, 0}, {0, 0, 255}};
  struct TCase {
    const char* Name;
    TPngSpec Spec;
    int32_t Level;
  } cases[] = {
      {"grey, level 2", {.Width = 30, .Height = 21, .ColorType = PNG_COLOR_TYPE_GRAY, .Pixel = grey}, 2},
      {"grey of 4 bits through a gamma, level 3",
       {.Width = 37, .Height = 19, .ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 4,
        .Pixel = [](int x, int y) { return uint32_t((x + 2 * y) % 16); }, .Gamma = 0.8},
       3},
      {"truecolour, level 2",
       {.Width = 29, .Height = 22, .Pixel = [](int x, int y) { return uint32_t(x * 0x090703 + y * 0x050b11); }},
       2},
      {"truecolour through a gamma, level 1",
       {.Width = 15, .Height = 9, .Pixel = [](int x, int y) { return uint32_t(x * 0x110000 + y * 0x1c); }, .Gamma = 1.2},
       1},
      {"palette, every other pixel transparent",
       {.Width = 9, .Height = 5, .ColorType = PNG_COLOR_TYPE_PALETTE, .Pixel = [](int x, int) { return uint32_t(x & 1); },
        .Palette = palette, .PaletteAlpha = {0}},
       1},
  };
  // Each case asks for its smaller level first and compares it with level 0 halved in memory
  // afterwards.
  for (const TCase& c : cases) {
    TRef<TBitmapStore> store = LoadPngStore(EncodePng(c.Spec));
    ASSERT_TRUE(store) << c.Name;
    auto* pngStore = static_cast<TPngBitmapStore*>(store.get());
    auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(c.Level, nullptr, nullptr));
    ASSERT_TRUE(level) << c.Name;
    // The level is the picture divided by 2^Level, rounded up: 30 x 21 at level 2 gives step 4 and
    // (30 + 3) / 4 = 8 by (21 + 3) / 4 = 6.
    const int32_t step = 1 << c.Level;
    ASSERT_EQ((TPoint{level->Width, level->Height}),
              (TPoint{(c.Spec.Width + step - 1) / step, (c.Spec.Height + step - 1) / step}))
        << c.Name;
    // The file is still held, so the smaller level was made from the decoded rows and not from a
    // whole-size level 0.
    EXPECT_TRUE(pngStore->Source) << c.Name << ": level 0 was never made";
    // Level 0 is still there to be asked for, and the levels after it halved.
    auto* level0 = static_cast<TSysBitmap*>(store->GetMipLevel(0, nullptr, nullptr));
    EXPECT_EQ((TPoint{level0->Width, level0->Height}), (TPoint{c.Spec.Width, c.Spec.Height})) << c.Name;
    EXPECT_FALSE(pngStore->Source) << c.Name;
    // Only pictures with alpha are averaged premultiplied, so the format of the level chooses how
    // HalvedInMemory averages.
    const bool alpha = level->PixelFormat != PixelFormatR8G8B8;
    ExpectSameLevel(level, HalvedInMemory(level0, c.Level, alpha).get(), c.Name);
    // Where the palette picture shows, it is blue alone.
    if (alpha) {
      // Index 0 is red but transparent; an average that let it lend colour would give a non-zero
      // red here, so R must stay 0 in every column.
      for (int32_t x = 0; x < level->Width; ++x) EXPECT_EQ(PixelAt(level, x, 1).R, 0) << c.Name;
    }
  }
}

// Decoded rows already in the bitmap's layout become level 0 without a copy.
TEST(SysPngLoaderTest, TrueColourRowsAreShownWithoutACopy) {
  // Alpha 0x80, red x, green y and blue 7; the RGB picture drops the alpha byte.
  auto pixel = [](int x, int y) { return uint32_t(0x80000000u | x << 16 | y << 8 | 7); };
  for (int colorType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA}) {
    TRef<TBitmapStore> store = LoadPngStore(EncodePng({.ColorType = colorType, .Pixel = pixel}));
    auto* level0 = static_cast<TSysBitmap*>(store->GetMipLevel(0, nullptr, nullptr));
    // A TRefBitmap shows the decoded rows as they are; the checked pixel at (5, 3) has red 5,
    // green 3 and blue 7 in both layouts.
    EXPECT_TRUE(level0->IsInstanceOf(&TRefBitmap::Class));
    if (colorType == PNG_COLOR_TYPE_RGB)
      EXPECT_EQ(level0->Rows24(3)[5], MakeFColor(5, 3, 7));
    else
      EXPECT_EQ(level0->Rows32(3)[5], (TFColorA{7, 3, 5, 0x80}));
  }
  // With a gamma to apply the pixels are converted.
  TRef<TBitmapStore> gamma = LoadPngStore(EncodePng({.Pixel = pixel, .Gamma = 1.0}));
  // A gAMA chunk makes the rows pass through a gamma table, so level 0 is a new bitmap and not a
  // TRefBitmap.
  EXPECT_FALSE(gamma->GetMipLevel(0, nullptr, nullptr)->IsInstanceOf(&TRefBitmap::Class));
}

TEST(SysPngLoaderTest, ColourKeyedPicturesLoadTransparent) {
  // Columns below 8 are magenta 0xFF00FF, which matches the key of red 255, blue 255 and green 0.
  TPngSpec spec{.Pixel = [](int x, int) { return x < 8 ? 0xFF00FFu : 0x00FF00u; }, .HasKey = true};
  spec.Key.red = 255, spec.Key.blue = 255;
  TRef<TBitmapStore> store = LoadPngStore(EncodePng(spec));
  ASSERT_TRUE(store);
  // The colour key alone makes the store carry alpha.
  EXPECT_EQ(store->Info.PixelFormat, PixelFormatA8R8G8B8);
  auto* bitmap = static_cast<TSysBitmap*>(store->GetMipLevel(0, nullptr, nullptr));
  EXPECT_EQ(PixelAt(bitmap, 2, 2).A, 0);
  // A pixel off the key keeps its colour, opaque green, with alpha 255.
  EXPECT_EQ(PixelAt(bitmap, 12, 2), (TFColorA{0, 255, 0, 255}));
}

TEST(SysPngLoaderTest, EmbeddedProfileIsPickedUpAndApplied) {
  // The file has a gamma of 1.0 as well as an embedded Adobe RGB profile.
  TBytes png = InsertPngChunk(EncodePng({.Gamma = 1.0}), "iCCP", IccpChunkData("Adobe", AdobeRGBProfile->Data));
  TRef<TMemoryStream> stream = MemoryStreamOf(png);
  TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"p.png", false, DefaultLoadParams);
  ASSERT_TRUE(store);
  // Loading reads the stream to its end, profile scan included.
  EXPECT_EQ(stream->GetPosition(), int64_t(png.size()));
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Data, AdobeRGBProfile->Data);

  // Level 0 is asked for as an R8G8B8 system bitmap, the layout the comparisons below need.
  auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatR8G8B8, &TSysBitmap::Class));
  // The profile describes the colours: the file's gamma is not applied too.
  TRef<TSysBitmap> plain = NewSysBitmap(level->Width, level->Height, PixelFormatR8G8B8);
  TRef<TBitmapStore> plainStore = LoadPngStore(EncodePng({}));
  plain->CopyFrom(plainStore->GetMipLevel(0, nullptr, nullptr));
  // A zero difference from the same picture without gAMA shows the gamma of 1.0 was skipped.
  EXPECT_EQ(MeanDifference(level, plain.get()), 0.0);

  ExpectAdobeRgbConversion(store.get(), level);

  TBytes srgb = InsertPngChunk(EncodePng({}), "iCCP", IccpChunkData("sRGB", SRGBProfile->Data));
  // An embedded sRGB profile yields the shared SRGBProfile object itself, compared by pointer.
  EXPECT_EQ(LoadPngStore(srgb)->ColorProfile.get(), SRGBProfile);
  // Without an iCCP chunk the store has no profile.
  EXPECT_FALSE(LoadPngStore(EncodePng({}))->ColorProfile);
}

// PNGs of fewer than eight bits a sample that pack well, as optimisers
// make a one-colour background or a blank scanned page: a few hundred
// bytes for up to two million pixels. They load, pixel for pixel as written.
TEST(SysPngLoaderTest, PicturesOfFewerThanEightBitsThatPackWellLoad) {
  auto one = [](int, int) { return 1u; };
  auto checkers = [](int x, int y) { return uint32_t((x + y) & 1); };
  const TFColor blue = MakeFColor(51, 102, 204), white = MakeFColor(255, 255, 255), black = MakeFColor(0, 0, 0);
  struct TCase {
    const char* Name;
    TPngSpec Spec;
    std::function<TFColor(int x, int y)> Colour;
  } cases[] = {
      {"one-colour 1-bit grey, 500 x 500",
       {.Width = 500, .Height = 500, .ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 1, .Pixel = one},
       [&](int, int) { return white; }},
      {"the same interlaced",
       {.Width = 500, .Height = 500, .ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 1, .Interlace = true, .Pixel = one},
       [&](int, int) { return white; }},
      {"one-colour palette of 1 bit, 1920 x 1080",
       {.Width = 1920, .Height = 1080, .ColorType = PNG_COLOR_TYPE_PALETTE, .BitDepth = 1,
        .Pixel = [](int, int) { return 0u; }, .Palette = {{51, 102, 204}}},
       [&](int, int) { return blue; }},
      {"1-bit checkerboard, 1000 x 1000",
       {.Width = 1000, .Height = 1000, .ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 1, .Pixel = checkers},
       [&](int x, int y) { return checkers(x, y) ? white : black; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes png = EncodePng(c.Spec);
    // A one-colour or checkerboard picture compresses to under 1000 bytes, however large it is.
    EXPECT_LT(png.size(), 1000u) << "it packs well";
    TRef<TBitmapStore> store = LoadPngStore(png);
    EXPECT_TRUE(store) << png.size() << " bytes";
    // The loop goes on with the next case, so one failing case does not hide the others.
    if (!store) continue;
    ASSERT_EQ(store->Info.Size, (TPoint{c.Spec.Width, c.Spec.Height}));
    // Asked for as R8G8B8 so each pixel can be compared as a TFColor.
    auto* level0 = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatR8G8B8, &TSysBitmap::Class));
    ASSERT_TRUE(level0);
    int64_t wrong = 0;
    for (int y = 0; y < c.Spec.Height; ++y)
      for (int x = 0; x < c.Spec.Width; ++x) wrong += level0->Rows24(y)[x] != c.Colour(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

// A picture its loader refuses for its size says why: to the caller that
// holds a TLoadRefusal (which writes its own line), else in one line of
// its own. A file no loader reads gives no reason.
TEST(SysPngLoaderTest, APictureRefusedForItsSizeSaysWhy) {
  // The decode budget is shared by the whole process; it is restored at the end of the test.
  const int64_t saved = DecodedPictures().GetLimit();
  TBytes notPng = EncodePng({});
  // A broken signature byte means no loader takes the file, so no reason is given.
  notPng[1] = 'Q';
  struct TCase {
    const char* Name;
    TBytes Png;
    int64_t Left;  // of the decoded pictures' budget; 0: as it is
    std::string Why;
  } cases[] = {
      {"beyond the decode budget", WithPngSize(EncodePng({}), 100000, 100000), 0, "PNG error: picture too large"},
      {"rows of 1 bit its data cannot hold",
       WithPngSize(EncodePng({.ColorType = PNG_COLOR_TYPE_GRAY, .BitDepth = 1}), 8192, 8192), 0,
       "PNG error: picture data missing"},
      {"beyond what is left of the budget", EncodePng({.Width = 2048, .Height = 2048, .Pixel = [](int, int) { return 7u; }}),
       64 << 10, "at 2048 x 2048 it fits at no size in the 0 MiB left of the decoded pictures' budget"},
      {"no PNG", notPng, 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A positive Left leaves that much above what is in use: 64 KiB cannot hold 2048 x 2048 at any
    // size, and rounded down it reads as 0 MiB in the reason.
    DecodedPictures().SetLimit(c.Left > 0 ? DecodedPictures().InUse() + c.Left : saved);
    TCapturedLog log;
    {
      // While a TLoadRefusal is in scope it takes the reason and nothing is logged for the file.
      TLoadRefusal refusal;
      EXPECT_FALSE(LoadPngStore(c.Png, u"p.png"));
      EXPECT_EQ(UnicodeToStdUtf8(refusal.Reason()), c.Why);
    }
    EXPECT_TRUE(log.With("p.png").empty()) << "the caller says it";
    // Without a refusal held the same load writes the reason as a log line of its own, or writes
    // nothing when no loader read the file.
    EXPECT_FALSE(LoadPngStore(c.Png, u"p.png"));
    const std::vector<std::string> said = log.With("p.png");
    if (c.Why.empty())
      EXPECT_TRUE(said.empty());
    else
      EXPECT_EQ(said, std::vector<std::string>{"Picture p.png is not shown: " + c.Why});
  }
  // Puts the limit back for the tests that follow.
  DecodedPictures().SetLimit(saved);
}

TEST(SysPngLoaderTest, RealFiles) {
  // The test is skipped when the fixture files are not there.
  SKIP_WITHOUT_FIXTURE(FixturePath("png/benchNRGBA-gradient.png"));
  TRef<TBitmapStore> store = LoadPngStore(ReadFileBytes(FixturePath("png/benchNRGBA-gradient.png")));
  ASSERT_TRUE(store);
  // The gradient file carries alpha, so the store is A8R8G8B8.
  EXPECT_EQ(store->Info.PixelFormat, PixelFormatA8R8G8B8);
  TBitmap* level2 = store->GetMipLevel(2, nullptr, nullptr);
  EXPECT_EQ((TPoint{level2->Width, level2->Height}), (TPoint{64, 64}));
  // Go's reference decode of a JPEG, read back through the registry.
  TRef<TBitmapStore> reference = LoadPngStore(ReadFileBytes(FixturePath("go-image/video-001.png")));
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->Info.Size, (TPoint{150, 103}));
}

}  // namespace
