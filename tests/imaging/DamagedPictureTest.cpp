// Pictures whose header reads but whose pixels do not: the loader refuses
// them at load (what it reads there fails), or the store shows the
// placeholder of undecodable pictures in every level. A decode failure never leaves the level request, which
// held back every slide that showed the picture.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>

#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/kvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

constexpr TFColorA PlaceholderInk{0, 200, 0, 255};  // green, in the placeholder's middle
constexpr TFColorA PlaceholderBack{200, 0, 200, 255};

// A placeholder of 20 x 10: its back colour round a green middle.
TRef<TImage> TestPlaceholder(const UnicodeString&) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(20, 10, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) bitmap->Rows32(y)[x] = x >= 5 && x < 15 ? PlaceholderInk : PlaceholderBack;
  return ImageFromBitmap(bitmap.get(), true, u"placeholder");
}

// The bytes after the start-of-scan segment of a JPEG.
size_t JpegScanStart(const TBytes& jpeg) {
  int at = FindJpegSegment(jpeg, 0xDA);
  return size_t(at) + 2 + (size_t(jpeg[size_t(at) + 2]) << 8 | jpeg[size_t(at) + 3]);
}

// An unknown marker a few bytes into the scan data.
TBytes JpegWithMarkerInScan() {
  TBytes jpeg = EncodeJpeg({});
  const size_t at = JpegScanStart(jpeg) + 8;
  jpeg.insert(jpeg.begin() + std::ptrdiff_t(at), {0xFF, 0xB2});
  return jpeg;
}

// The PNG with the middle of its first IDAT's data inverted, its CRC made
// anew: the chunk reads, its deflate stream does not.
TBytes PngWithDamagedIdat() {
  TBytes png =
      EncodePng({.Width = 64, .Height = 48, .Pixel = [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729); }});
  size_t at = 8;
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], "IDAT", 4) != 0)
    at += 12 + (size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3]);
  const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
  for (size_t i = at + 8 + length / 4; i < at + 8 + length * 3 / 4; ++i) png[i] ^= 0x5A;
  const uLong crc = crc32(0, &png[at + 4], uInt(length + 4));
  for (int b = 0; b < 4; ++b) png[at + 8 + length + size_t(b)] = uint8_t(crc >> (24 - 8 * b));
  return png;
}

// The PNG with the zlib checksum at the end of its data inverted, its
// chunk's CRC made anew: every row inflates.
TBytes PngWithWrongChecksum(const TBytes& png) {
  TBytes damaged = png;
  size_t at = 8;
  while (at + 8 <= damaged.size() && std::memcmp(&damaged[at + 4], "IDAT", 4) != 0)
    at += 12 + (size_t(damaged[at]) << 24 | size_t(damaged[at + 1]) << 16 | size_t(damaged[at + 2]) << 8 |
                damaged[at + 3]);
  const size_t length = size_t(damaged[at]) << 24 | size_t(damaged[at + 1]) << 16 |
                        size_t(damaged[at + 2]) << 8 | damaged[at + 3];
  damaged[at + 8 + length - 1] ^= 0xFF;
  const uLong crc = crc32(0, &damaged[at + 4], uInt(length + 4));
  for (int b = 0; b < 4; ++b) damaged[at + 8 + length + size_t(b)] = uint8_t(crc >> (24 - 8 * b));
  return damaged;
}

TGifSpec GifOfNoise() {
  TGifFrameSpec frame{.Width = 64, .Height = 48, .Index = [](int x, int y) { return uint8_t((x * 7 + y * 13) % 4); }};
  return {.Width = 64, .Height = 48, .Frames = {frame}};
}

// The GIF with its first data block inverted (the block's length kept).
TBytes GifWithDamagedData() {
  TBytes gif = EncodeGif(GifOfNoise());
  size_t at = 13 + 3 * 4;  // header, screen and global map
  at += 8;                 // graphic control extension
  at += 10 + 1;            // image descriptor, LZW code size
  for (size_t i = at + 1; i < at + 1 + gif[at]; ++i) gif[i] ^= 0xA5;
  return gif;
}

}  // namespace

TEST(DamagedPictureTest, AreRefusedAtLoadOrShowThePlaceholder) {
  enum TOutcome { RefusedAtLoad, Placeholder };
  struct TCase {
    const char* Name;
    TBytes Bytes;
    TOutcome Outcome;
  };
  const TBytes gif = EncodeGif(GifOfNoise());
  const TBytes png =
      EncodePng({.Width = 64, .Height = 48, .Pixel = [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729); }});
  const TCase cases[] = {
      {"no-quantisation-table.jpg", RemoveJpegSegments(EncodeJpeg({}), 0xDB), Placeholder},
      {"progressive-no-huffman-tables.jpg", RemoveJpegSegments(EncodeJpeg({.Progressive = true}), 0xC4), Placeholder},
      {"marker-in-scan.jpg", JpegWithMarkerInScan(), Placeholder},
      {"damaged-idat.png", PngWithDamagedIdat(), Placeholder},
      {"cut-in-idat.png", TBytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2)), Placeholder},
      {"damaged-data.gif", GifWithDamagedData(), Placeholder},
      {"cut-in-data.gif", TBytes(gif.begin(), gif.begin() + std::ptrdiff_t(gif.size() / 2)), RefusedAtLoad},
  };
  UndecodablePicture = &TestPlaceholder;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TMemoryStream> stream = MemoryStreamOf(c.Bytes);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), AsciiToUnicode(c.Name), false, DefaultLoadParams);
    if (c.Outcome == RefusedAtLoad) {
      EXPECT_FALSE(store);
      continue;
    }
    ASSERT_TRUE(store);
    TPoint size = store->Info.Size;
    // Level 0 and the levels a JPEG decodes at a smaller scale, then a
    // halved one; asked again, the level is kept.
    for (int32_t level : {1, 0, 2, 4, 1}) {
      SCOPED_TRACE(level);
      TSysBitmap* bitmap = nullptr;
      EXPECT_NO_THROW(bitmap =
                          static_cast<TSysBitmap*>(store->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class)));
      ASSERT_TRUE(bitmap);
      TPoint expected = size;
      for (int32_t i = 0; i < level; ++i) expected = {(expected.X + 1) / 2, (expected.Y + 1) / 2};
      EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), expected);
      // The placeholder is fitted in the middle, on its own back colour.
      EXPECT_EQ(PixelAt(bitmap, bitmap->Width / 2, bitmap->Height / 2), PlaceholderInk);
      EXPECT_EQ(PixelAt(bitmap, 0, 0), PlaceholderBack);
    }
  }
  UndecodablePicture = nullptr;
}

// Without a placeholder (no show's file access) the level is plain grey.
TEST(DamagedPictureTest, WithoutAPlaceholderTheLevelIsGrey) {
  ASSERT_EQ(UndecodablePicture, nullptr);
  TRef<TMemoryStream> stream = MemoryStreamOf(RemoveJpegSegments(EncodeJpeg({}), 0xDB));
  TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"broken.jpg", false, DefaultLoadParams);
  ASSERT_TRUE(store);
  auto* bitmap = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class));
  EXPECT_EQ(PixelAt(bitmap, bitmap->Width / 2, bitmap->Height / 2), (TFColorA{100, 100, 100, 255}));
}

// Data that inflates whole shows whole, whatever its zlib checksum says:
// the level asked first (whole or small) is the intact file's.
TEST(DamagedPictureTest, APngWithAWrongChecksumShowsItsRows) {
  const TBytes png =
      EncodePng({.Width = 64, .Height = 48, .ColorType = PNG_COLOR_TYPE_GRAY, .Pixel = [](int x, int y) {
                   return uint32_t(x * 3 + y);
                 }});
  const TBytes damaged = PngWithWrongChecksum(png);
  ASSERT_NE(png, damaged);
  UndecodablePicture = &TestPlaceholder;
  for (int32_t level : {0, 2}) {
    SCOPED_TRACE(level);
    TRef<TMemoryStream> intactStream = MemoryStreamOf(png), damagedStream = MemoryStreamOf(damaged);
    TRef<TBitmapStore> intact = LoadBitmapStore(intactStream.get(), u"intact.png", false, DefaultLoadParams);
    TRef<TBitmapStore> store = LoadBitmapStore(damagedStream.get(), u"damaged.png", false, DefaultLoadParams);
    ASSERT_TRUE(intact && store);
    auto* expected =
        static_cast<TSysBitmap*>(intact->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    auto* bitmap = static_cast<TSysBitmap*>(store->GetMipLevel(level, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    ASSERT_EQ((TPoint{bitmap->Width, bitmap->Height}), (TPoint{expected->Width, expected->Height}));
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x)
        ASSERT_EQ(PixelAt(bitmap, x, y), PixelAt(expected, x, y)) << x << ", " << y;
  }
  UndecodablePicture = nullptr;
}
