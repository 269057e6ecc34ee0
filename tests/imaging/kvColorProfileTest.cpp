/*
 * Checks colour profiles: the built-in ICC profiles, recognising sRGB data by its description, the
 * reference held by the default profile, how CreateColorTransform picks its two profiles, bitmap
 * transforms compared byte for byte with Little CMS, the fallback copies and clipping of
 * LcmsTransformRect, flag building, range cutting when a profile is opened, and the lookup grid
 * used for single colours. The helpers build description-only byte data, a patterned bitmap, a
 * direct Little CMS reference conversion and a flat byte dump of a bitmap. Tests that change the
 * default profile or ColorTransformFactory put them back before they end, so later tests again see
 * sRGB as the default.
 */
#include "imaging/kvColorProfile.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <string_view>
#include <thread>

#include "imaging/kvICCColorProfile.h"
#include "imaging/lcms2.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Fills size bytes with 'x' and writes the 17-character sRGB description at offset, so offset + 17
// must not exceed size. The result is not a real profile, so only the description can make it
// match the built-in sRGB.
TBytes WithTextAt(size_t offset, size_t size) {
  TBytes data(size, 'x');
  std::string_view text = "sRGB IEC61966-2.1";
  std::memcpy(data.data() + offset, text.data(), text.size());
  return data;
}

// A bitmap of varied colours.
TRef<TSysBitmap> Pattern(int32_t width, int32_t height, TPixelFormat* format) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, format);
  int32_t size = format->BytesPerPixel;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t i = 0; i < width * size; ++i) bitmap->Row(y)[i] = uint8_t(y * 37 + i * 11 + (i % size) * 71);
  return bitmap;
}

// The same pixels converted by Little CMS directly, whole rows at once.
std::vector<uint8_t> LcmsReference(TSysBitmap* bitmap, const TBytes& from, const TBytes& to) {
  // Three bytes per pixel map to TYPE_BGR_8 and anything else to TYPE_BGRA_8, matching the
  // blue-first byte order of the rows.
  cmsUInt32Number format = bitmap->GetBytesPerPixel() == 3 ? TYPE_BGR_8 : TYPE_BGRA_8;
  cmsHPROFILE input = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
  cmsHPROFILE output = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
  cmsSetAdaptationState(0);
  cmsHTRANSFORM transform = cmsCreateTransform(input, format, output, format, INTENT_PERCEPTUAL, 0);
  size_t rowBytes = size_t(bitmap->Width) * bitmap->GetBytesPerPixel();
  std::vector<uint8_t> pixels(rowBytes * size_t(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    std::memcpy(pixels.data() + rowBytes * y, bitmap->Row(y), rowBytes);
    // Each row is copied out and converted in place for Width pixels, so any padding at the end of
    // a bitmap row never enters the result.
    cmsDoTransform(transform, pixels.data() + rowBytes * y, pixels.data() + rowBytes * y, bitmap->Width);
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(input);
  cmsCloseProfile(output);
  return pixels;
}

// Rows are packed with no gaps, so two bitmaps compare by their pixels only, whatever their row
// stride.
std::vector<uint8_t> PixelBytes(TSysBitmap* bitmap) {
  size_t rowBytes = size_t(bitmap->Width) * bitmap->GetBytesPerPixel();
  std::vector<uint8_t> pixels(rowBytes * size_t(bitmap->Height));
  for (int32_t y = 0; y < bitmap->Height; ++y) std::memcpy(pixels.data() + rowBytes * y, bitmap->Row(y), rowBytes);
  return pixels;
}

TEST(kvColorProfileTest, BuiltInProfilesAreValidIccData) {
  struct Case {
    TColorProfile* Profile;
    const char16_t* Name;
    uint32_t Version;
  } cases[] = {
      {SRGBProfile, u"sRGB", 0x02100000},
      {YUVSRGBProfile, u"YUVsRGB", 0x02100000},
      {AdobeRGBProfile, u"AdobeRGB", 0x02100000},
      {ZuverIDUProfile, u"ZuverIDU", 0x02400000},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.Profile, nullptr);
    EXPECT_EQ(c.Profile->Name, c.Name);
    // The whole data is opened, from start 0 for its full size.
    cmsHPROFILE handle = LcmsOpenProfile(GetLcms(), c.Profile->Data, 0, int32_t(c.Profile->Data.size()));
    ASSERT_NE(handle, nullptr) << UnicodeToStdUtf8(c.Name);
    EXPECT_EQ(cmsGetColorSpace(handle), cmsSigRgbData);
    EXPECT_EQ(cmsGetDeviceClass(handle), cmsSigDisplayClass);
    EXPECT_EQ(cmsGetEncodedICCversion(handle), c.Version);
    cmsCloseProfile(handle);
  }
  // sRGB and YUVsRGB are separate objects that hold identical bytes.
  EXPECT_NE(SRGBProfile, YUVSRGBProfile);
  EXPECT_EQ(SRGBProfile->Data, YUVSRGBProfile->Data);
}

TEST(kvColorProfileTest, SrgbDataIsRecognisedByItsDescription) {
  EXPECT_EQ(ColorProfileFromData(TBytes(), u"none"), nullptr);
  EXPECT_EQ(ColorProfileFromData(SRGBProfile->Data, u"file.icc").get(), SRGBProfile);
  // YUVsRGB carries the same data: it is recognised as sRGB too.
  EXPECT_EQ(ColorProfileFromData(YUVSRGBProfile->Data, u"").get(), SRGBProfile);
  struct Case {
    size_t Offset;
    bool Builtin;
  } cases[] = {{0, true}, {495, true}, {496, false}, {600, false}};
  for (const Case& c : cases) {
    TRef<TColorProfile> profile = ColorProfileFromData(WithTextAt(c.Offset, 1000), u"p.icc");
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile.get() == SRGBProfile, c.Builtin) << "text at " << c.Offset;
    if (!c.Builtin) {
      EXPECT_EQ(profile->Name, u"p.icc");
    }
  }
  // AdobeRGB data is not mapped back to the built-in object: a new profile with equal data is
  // returned.
  TRef<TColorProfile> adobe = ColorProfileFromData(AdobeRGBProfile->Data, u"adobe.icc");
  EXPECT_NE(adobe.get(), AdobeRGBProfile);
  EXPECT_EQ(adobe->Data, AdobeRGBProfile->Data);
}

TEST(kvColorProfileTest, DefaultProfileHoldsItsReference) {
  EXPECT_EQ(GetDefaultColorProfile(), SRGBProfile);
  int32_t count = AdobeRGBProfile->GetRefCount();
  // The default takes a reference of its own, and replacing it releases that reference again.
  SetDefaultColorProfile(AdobeRGBProfile, false);
  EXPECT_EQ(GetDefaultColorProfile(), AdobeRGBProfile);
  EXPECT_EQ(AdobeRGBProfile->GetRefCount(), count + 1);
  TRef<TColorProfile> own = New<TColorProfile>(TBytes{1}, u"own");
  SetDefaultColorProfile(own.get(), false);
  EXPECT_EQ(AdobeRGBProfile->GetRefCount(), count);
  // Two references: the test's own TRef and the one held as default.
  EXPECT_EQ(own->GetRefCount(), 2);
  SetDefaultColorProfile(nullptr, false);
  EXPECT_EQ(own->GetRefCount(), 1);
  EXPECT_EQ(GetDefaultColorProfile(), SRGBProfile);
}

TEST(kvColorProfileTest, CreateColorTransformPicksProfiles) {
  // The same profile on both sides gives no transform; a null source stands for sRGB.
  EXPECT_EQ(CreateColorTransform(nullptr, nullptr), nullptr);  // sRGB to sRGB
  EXPECT_EQ(CreateColorTransform(AdobeRGBProfile, AdobeRGBProfile), nullptr);
  // sRGB and YUVsRGB hold equal data yet still get a transform, so the choice goes by the profile
  // objects.
  TRef<TColorTransform> yuv = CreateColorTransform(SRGBProfile, YUVSRGBProfile);
  ASSERT_TRUE(yuv);
  EXPECT_EQ(yuv->Source.get(), SRGBProfile);
  EXPECT_EQ(yuv->Dest.get(), YUVSRGBProfile);

  TRef<TColorTransform> toAdobe = CreateColorTransform(nullptr, AdobeRGBProfile);
  ASSERT_TRUE(toAdobe);
  EXPECT_EQ(toAdobe->Source.get(), SRGBProfile);

  SetDefaultColorProfile(ZuverIDUProfile, false);
  // A null destination is replaced by the current default profile, not by sRGB.
  TRef<TColorTransform> toDefault = CreateColorTransform(AdobeRGBProfile, nullptr);
  SetDefaultColorProfile(nullptr, false);
  ASSERT_TRUE(toDefault);
  EXPECT_EQ(toDefault->Dest.get(), ZuverIDUProfile);

  TColorTransformFactory saved = ColorTransformFactory;
  // Without a factory no transform can be made; the saved factory is put back at once.
  ColorTransformFactory = nullptr;
  EXPECT_EQ(CreateColorTransform(SRGBProfile, AdobeRGBProfile), nullptr);
  ColorTransformFactory = saved;

  EXPECT_EQ(AssertionMessage([] { CreateICCColorTransform(nullptr, SRGBProfile); }),
            "Assertion failed (kvICCColorProfile, line 64)");
}

TEST(kvColorProfileTest, SrgbToAdobeRgbConvertsAsLittleCmsDoes) {
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    // 67 by 9 pixels, once with 3 and once with 4 bytes per pixel.
    TRef<TSysBitmap> bitmap = Pattern(67, 9, format);
    std::vector<uint8_t> original = PixelBytes(bitmap.get());
    std::vector<uint8_t> expected = LcmsReference(bitmap.get(), SRGBProfile->Data, AdobeRGBProfile->Data);
    TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, AdobeRGBProfile);
    ASSERT_TRUE(transform);
    transform->TransformBitmap(bitmap.get());
    std::vector<uint8_t> converted = PixelBytes(bitmap.get());
    EXPECT_NE(converted, original) << format->BytesPerPixel;
    // The result must equal the Little CMS conversion exactly, and with 4 bytes per pixel every
    // fourth byte (alpha) must be unchanged.
    EXPECT_EQ(converted, expected) << format->BytesPerPixel;
    if (format->BytesPerPixel == 4) {
      for (size_t i = 3; i < converted.size(); i += 4) ASSERT_EQ(converted[i], original[i]) << "alpha kept";
    }
  }
}

TEST(kvColorProfileTest, TransformRectCopiesWhenItCannotConvert) {
  // A 16-bit bitmap is refused and left alone.
  TRef<TSysBitmap> narrow = FilledBitmap(4, 4, PixelFormatB5G6R5, 0x5A);
  // A false result means nothing was converted, and here the 16-bit pixels stay as they were.
  EXPECT_FALSE(LcmsTransformRect(narrow.get(), narrow.get(), TRect{0, 0, 4, 4}, TPoint{0, 0},
                                 AdobeRGBProfile->Data, SRGBProfile->Data, 0));
  EXPECT_EQ(narrow->Row(3)[7], 0x5A);
  // Different formats are refused.
  TRef<TSysBitmap> other = FilledBitmap(4, 4, PixelFormatR8G8B8, 1);
  TRef<TSysBitmap> wide = FilledBitmap(4, 4, PixelFormatA8R8G8B8, 2);
  EXPECT_FALSE(LcmsTransformRect(other.get(), wide.get(), TRect{0, 0, 4, 4}, TPoint{0, 0}, AdobeRGBProfile->Data,
                                 SRGBProfile->Data, 0));
  EXPECT_EQ(other->Row(0)[0], 1);

  // Without profiles: an unchanged copy, overlapping rows read before they
  // are overwritten in either direction.
  struct Case {
    TRect Dest;
    TPoint Origin;
  } cases[] = {{{0, 0, 2, 10}, {0, 10}}, {{0, 10, 2, 20}, {0, 0}}, {{0, 3, 2, 13}, {0, 0}}};
  for (const Case& c : cases) {
    TRef<TSysBitmap> bitmap = NewSysBitmap(2, 20, PixelFormatR8G8B8);
    for (int32_t y = 0; y < 20; ++y) std::fill_n(bitmap->Row(y), 6, uint8_t(y));
    EXPECT_FALSE(LcmsTransformRect(bitmap.get(), bitmap.get(), c.Dest, c.Origin, TBytes(), TBytes(), 0));
    for (int32_t i = 0; i < c.Dest.Height(); ++i)
      EXPECT_EQ(bitmap->Row(c.Dest.Top + i)[5], c.Origin.Y + i) << "row " << c.Dest.Top + i;
  }
  // A profile Little CMS cannot open: the same.
  TRef<TSysBitmap> source = Pattern(5, 3, PixelFormatR8G8B8);
  TRef<TSysBitmap> dest = NewSysBitmap(5, 3, PixelFormatR8G8B8);
  // Bytes that do not form a profile still give a plain copy and a false result.
  EXPECT_FALSE(LcmsTransformRect(dest.get(), source.get(), TRect{0, 0, 5, 3}, TPoint{0, 0}, TBytes{1, 2, 3},
                                 SRGBProfile->Data, 0));
  EXPECT_EQ(PixelBytes(dest.get()), PixelBytes(source.get()));
  // Clipping: only the part inside both bitmaps is converted.
  TRef<TSysBitmap> target = FilledBitmap(4, 4, PixelFormatR8G8B8, 0);
  TRef<TSysBitmap> white = FilledBitmap(4, 4, PixelFormatR8G8B8, 255);
  // Only columns and rows 2 to 3 of the 4 by 4 target are converted. Byte 7 of row 1 (pixel 2)
  // stays 0, and byte 9 of row 3 (pixel 3) becomes 255 because white stays white.
  EXPECT_TRUE(LcmsTransformRect(target.get(), white.get(), TRect{2, 2, 10, 10}, TPoint{0, 0},
                                AdobeRGBProfile->Data, SRGBProfile->Data, 0));
  EXPECT_EQ(target->Row(1)[7], 0);
  EXPECT_EQ(target->Row(3)[9], 255);
  // A rectangle that lies wholly right of the 4-wide target leaves nothing to convert, so the call
  // returns false.
  EXPECT_FALSE(LcmsTransformRect(target.get(), white.get(), TRect{4, 0, 8, 4}, TPoint{0, 0},
                                 AdobeRGBProfile->Data, SRGBProfile->Data, 0));
}

TEST(kvColorProfileTest, TransformFlags) {
  struct Case {
    bool BlackPoint;
    uint8_t Precision;
    bool Null;
    cmsUInt32Number Flags;
  } cases[] = {{false, 0, false, 0},          {true, 0, false, 0x2000}, {false, 0, true, 0x200},
               {false, 1, false, 0x100},      {false, 2, false, 0x400}, {false, 3, false, 0x800},
               {true, 2, true, 0x2000 | 0x200 | 0x400}, {false, 4, false, 0}};
  // Each option adds its own bit, several options combine by OR, and only precisions 1 to 3 add a
  // bit, so 4 adds none.
  for (const Case& c : cases)
    EXPECT_EQ(LcmsTransformFlags(c.BlackPoint, c.Precision, c.Null), c.Flags) << int(c.Precision);
}

// LcmsOpenProfile cuts start and count to the data: from -5 with 100 extra bytes it still opens
// the whole profile, while a range from 1, one from the end, or an empty one fails. A null library
// gives null.
TEST(kvColorProfileTest, OpenProfileCutsTheRange) {
  TLcmsDll* lcms = GetLcms();
  const TBytes& data = SRGBProfile->Data;
  struct Case {
    int32_t Start, Count;
    bool Opens;
  } cases[] = {{0, int32_t(data.size()), true}, {-5, int32_t(data.size()) + 100, true}, {1, 2000, false},
               {int32_t(data.size()), 10, false}, {0, 0, false}};
  for (const Case& c : cases) {
    cmsHPROFILE profile = LcmsOpenProfile(lcms, data, c.Start, c.Count);
    EXPECT_EQ(profile != nullptr, c.Opens) << c.Start << " " << c.Count;
    if (profile) cmsCloseProfile(profile);
  }
  EXPECT_EQ(LcmsOpenProfile(nullptr, data, 0, 100), nullptr);
}

TEST(kvColorProfileTest, SingleColoursGoThroughTheGrid) {
  TFColor result;
  // sRGB itself and no profile at all leave the colour alone.
  ConvertColorToProfile(SRGBProfile, result, TFColor{10, 200, 77});
  EXPECT_EQ(result, (TFColor{10, 200, 77}));
  ConvertColorToProfile(nullptr, result, TFColor{1, 2, 3});
  EXPECT_EQ(result, (TFColor{1, 2, 3}));

  TRef<TColorProfile> adobe = New<TColorProfile>(AdobeRGBProfile->Data, u"adobe");
  ConvertColorToProfile(adobe.get(), result, TFColor{0, 0, 0});
  // The grid is 32 columns by 1024 rows: row blue × 32 + green, column red, with channel levels 0
  // and 255 at indices 0 and 31.
  TSysBitmap* grid = adobe->Lookup.get();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->Width, 32);
  EXPECT_EQ(grid->Height, 1024);
  EXPECT_EQ(result, grid->Rows24(0)[0]);
  ConvertColorToProfile(adobe.get(), result, TFColor{255, 0, 255});
  EXPECT_EQ(result, grid->Rows24(31 * 32)[31]);  // B 31, G 0, R 31
  ConvertColorToProfile(adobe.get(), result, TFColor{0, 255, 0});
  EXPECT_EQ(result, grid->Rows24(31)[0]);

  // Colours on grid levels take their cell; others are close to what Little
  // CMS gives for the colour itself.
  TRef<TSysBitmap> probe = NewSysBitmap(1, 1, PixelFormatR8G8B8);
  // The first colour lies on grid levels (blue 4, green 20, red 9). The others fall between
  // levels, and each channel may differ by up to 3 from the direct Little CMS result.
  for (TFColor color : {TFColor{LookupLevel(4), LookupLevel(20), LookupLevel(9)}, TFColor{100, 150, 200},
                        TFColor{30, 128, 250}, TFColor{254, 40, 77}}) {
    ConvertColorToProfile(adobe.get(), result, color);
    probe->Rows24(0)[0] = color;
    std::vector<uint8_t> direct = LcmsReference(probe.get(), SRGBProfile->Data, AdobeRGBProfile->Data);
    EXPECT_NEAR(result.B, direct[0], 3) << color;
    EXPECT_NEAR(result.G, direct[1], 3) << color;
    EXPECT_NEAR(result.R, direct[2], 3) << color;
  }
  ConvertColorToProfile(adobe.get(), result, TFColor{LookupLevel(4), LookupLevel(20), LookupLevel(9)});
  EXPECT_EQ(result, grid->Rows24(4 * 32 + 20)[9]);
  EXPECT_EQ(adobe->Lookup.get(), grid);  // made once

  // The default profile stands in for a null one.
  SetDefaultColorProfile(adobe.get(), false);
  ConvertColorToProfile(nullptr, result, TFColor{0, 0, 0});
  SetDefaultColorProfile(nullptr, false);
  EXPECT_EQ(result, grid->Rows24(0)[0]);
}

TEST(kvColorProfileTest, IccReadersAreListed) {
  size_t before = IccReaders().size();
  TIccReader reader = [](TStream*, const UnicodeString&) { return TRef<TColorProfile>(); };
  // The same reader and keys are registered ten times, and each call adds one entry.
  for (int i = 0; i < 10; ++i) RegisterIccReader(reader, {u".test"});
  ASSERT_EQ(IccReaders().size(), before + 10);
  EXPECT_EQ(IccReaders().back().Keys, std::vector<UnicodeString>{u".test"});
}

}  // namespace

namespace {

// Eight threads convert one colour on a fresh profile whose grid does not exist yet, so any of
// them may be the first to need it. All results must agree, a grid must exist afterwards, and the
// colour must actually change.
TEST(kvColorProfileTest, ThreadsShareOneGrid) {
  TRef<TColorProfile> zuver = New<TColorProfile>(ZuverIDUProfile->Data, u"zuver");
  std::vector<TFColor> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { ConvertColorToProfile(zuver.get(), results[i], TFColor{40, 90, 200}); });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(zuver->Lookup);
  for (const TFColor& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_NE(results[0], (TFColor{40, 90, 200}));
}

}  // namespace
