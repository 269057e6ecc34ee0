#include "imaging/SysJpegLoader.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "core/PageMemoryAPI.h"
#include "core/sxLog.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/kvImage.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"

namespace {

TRef<TBitmapStore> LoadJpegStore(TStream* stream, const UnicodeString& name = u"picture.jpg") {
  return LoadBitmapStore(stream, name, false, DefaultLoadParams);
}

TRef<TBitmapStore> LoadJpegStore(const TBytes& bytes, const UnicodeString& name = u"picture.jpg") {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return LoadJpegStore(stream.get(), name);
}

TBytes Payload(const char* text, const TBytes& data) {
  TBytes bytes(text, text + std::strlen(text) + 1);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// An APP2 ICC chunk: "ICC_PROFILE", NUL, sequence, count, data.
std::pair<int, TBytes> IccChunk(uint8_t sequence, uint8_t count, const TBytes& data) {
  TBytes bytes = Payload("ICC_PROFILE", {sequence, count});
  bytes.insert(bytes.end(), data.begin(), data.end());
  return {0xE2, bytes};
}

TBytes ScanProfile(const TBytes& jpeg) {
  TRef<TMemoryStream> stream = MemoryStreamOf(jpeg);
  return ReadJpegIccProfile(stream.get());
}

TEST(SysJpegLoaderTest, RegistryLoadsJpegsUnderTheirKeys) {
  TBytes jpeg = EncodeJpeg({.Width = 150, .Height = 103});
  for (const char16_t* name : {u"a.jpg", u"b.JPEG", u"c.jpe", u"d.jfif", u""}) {
    SCOPED_TRACE(UnicodeToStdUtf8(name));
    TRef<TBitmapStore> store = LoadJpegStore(jpeg, name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Info.Size, (TPoint{150, 103}));
    EXPECT_EQ(store->Info.PixelFormat, PixelFormatR8G8B8);
    EXPECT_EQ(store->Info.Name, name);
  }
  EXPECT_FALSE(LoadJpegStore(jpeg, u"e.png"));
}

TEST(SysJpegLoaderTest, LevelsZeroToThreeAreDecodedAndFourIsHalved) {
  TRef<TBitmapStore> store = LoadJpegStore(EncodeJpeg({.Width = 150, .Height = 103}));
  ASSERT_TRUE(store);
  const TPoint sizes[] = {{150, 103}, {75, 52}, {38, 26}, {19, 13}, {10, 7}};
  for (int32_t level = 4; level >= 0; --level) {
    SCOPED_TRACE(level);
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    EXPECT_EQ((TPoint{bitmap->Width, bitmap->Height}), sizes[level]);
    EXPECT_EQ(bitmap->PixelFormat, PixelFormatR8G8B8);
  }
  TRef<TJpegBitmapStore> jpegStore = TRef<TJpegBitmapStore>::Share(static_cast<TJpegBitmapStore*>(store.get()));
  TMipLevelResult result;
  jpegStore->DecodeLevel(result, 4);
  EXPECT_FALSE(result.Bitmap);
  jpegStore->DecodeLevel(result, -1);
  EXPECT_FALSE(result.Bitmap);
}

// Levels 1 to 3 are the decoder's own output at 1/2, 1/4 and 1/8, whichever
// levels were made before them: never halved from a larger level held, so
// the same picture drawn at the same size looks the same. Smaller levels
// are that eighth halved, whichever way they were made.
TEST(SysJpegLoaderTest, LevelsOneToThreeAreTheDecodersScaledOutputWhateverIsHeld) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Order;
  } cases[] = {
      {"level 0 first", {0, 1, 2, 3}},
      {"from the smallest", {3, 2, 1, 0}},
      {"level 1 first", {1, 3, 2}},
      {"level 5 first", {5, 0}},
  };
  for (bool progressive : {false, true}) {
    // Fine detail, where a halving and the decoder's scaled DCT differ.
    const TBytes jpeg = EncodeJpeg({.Width = 200, .Height = 136, .Progressive = progressive,
                                    .Sample = [](int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); }});
    TRef<TJpegLoader> reference = New<TJpegLoader>();
    reference->Options.QualityOverSpeed = false;
    TRef<TMemoryStream> bytes = MemoryStreamOf(jpeg);
    reference->ReadHeader(bytes.get(), INT32_MAX);
    // A progressive file's eighth made before its coefficients were read
    // is its DC scans' (within rounding of libjpeg's); after, libjpeg's.
    TRef<TJpegLoader> allScans = JpegLoaderOf(jpeg);
    allScans->Options.ProgressiveDisplay = true;
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (progressive ? ", progressive" : ", baseline"));
      TRef<TBitmapStore> store = LoadJpegStore(jpeg);
      ASSERT_TRUE(store);
      for (int32_t level : c.Order) store->GetMipLevel(level, nullptr, nullptr);
      std::vector<TRef<TSysBitmap>> decoded(2);
      for (int32_t level = 1; level <= 5; ++level) {
        auto* made = static_cast<TSysBitmap*>(store->GetMipLevel(level, PixelFormatR8G8B8, &TSysBitmap::Class));
        for (size_t i = 0; i < decoded.size(); ++i) {
          if (level <= 3) {
            decoded[i] = DecodeJpegScaled(level == 3 && i == 1 ? allScans.get() : reference.get(), level);
          } else {
            TRef<TSysBitmap> half =
                NewSysBitmap((decoded[i]->Width + 1) / 2, (decoded[i]->Height + 1) / 2, PixelFormatR8G8B8);
            HalveBitmap24(decoded[i].get(), half.get());
            decoded[i] = half;
          }
        }
        bool same = false;
        for (size_t i = 0; i < decoded.size() && !same; ++i) {
          ASSERT_EQ(made->Width, decoded[i]->Width) << "level " << level;
          ASSERT_EQ(made->Height, decoded[i]->Height) << "level " << level;
          same = true;
          for (int32_t y = 0; y < made->Height && same; ++y)
            same = std::memcmp(made->Row(y), decoded[i]->Row(y), size_t(made->Width) * 3) == 0;
        }
        EXPECT_TRUE(same) << "level " << level;
      }
    }
  }
}

// The offsets of the file's scans (FF DA): entropy-coded data stuffs every
// FF it holds, so none is seen there.
std::vector<size_t> ScanOffsets(std::span<const uint8_t> jpeg) {
  std::vector<size_t> scans;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) scans.push_back(i);
  return scans;
}

// The file cut at its scan `scan` (from the end when negative), ended there.
TBytes EndedAtScan(const TBytes& jpeg, int scan) {
  const std::vector<size_t> scans = ScanOffsets(jpeg);
  const size_t at = scans[size_t(scan < 0 ? int(scans.size()) + scan : scan)];
  TBytes cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at));
  cut.insert(cut.end(), {0xFF, 0xD9});
  return cut;
}

// got (24 bits) holds the pixels of the rectangle `at` of the whole decode
// at scale `level`.
void ExpectWholeDecodesPixels(const std::vector<TRef<TDibBitmap>>& whole, int32_t level, TBitmap* got,
                              const TRect& at) {
  ASSERT_TRUE(got);
  ASSERT_EQ((TPoint{got->Width, got->Height}), (TPoint{at.Width(), at.Height()}));
  auto* sys = static_cast<TSysBitmap*>(got);
  for (int32_t y = 0; y < at.Height(); ++y)
    ASSERT_EQ(std::memcmp(sys->Row(y), whole[size_t(level)]->Row(at.Top + y) + size_t(at.Left) * 3,
                          size_t(at.Width()) * 3),
              0)
        << "level " << level << " row " << at.Top + y;
}

// A progressive file's coefficients are read once, by its first level or
// part finer than its eighth (a level out of the same read), and kept as
// one scan: every later level and
// part is read without them (no coefficients in its cost) and gives the
// pixels of a whole decode of the file. Files whose kept scan could decode
// otherwise (coefficients never sent, which libjpeg smooths; damage; CMYK)
// are read whole each time, as before.
TEST(SysJpegLoaderTest, AProgressiveFilesCoefficientsAreReadOnceForEveryFinerLevelAndPart) {
  const auto detail = [](int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); };
  const TBytes colour = EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .Sample = detail});
  const TBytes grey = EncodeJpeg({.Width = 203, .Height = 157, .Components = 1, .Progressive = true, .Sample = detail});
  struct TCase {
    const char* Name;
    TBytes File;
    bool Kept;
  } cases[] = {
      {"4:2:0", colour, true},
      {"4:4:4", EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .LumaH = 1, .LumaV = 1, .Sample = detail}),
       true},
      {"4:2:2", EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .LumaH = 2, .LumaV = 1, .Sample = detail}),
       true},
      {"grey", grey, true},
      {"restart markers",
       EncodeJpeg({.Width = 203, .Height = 157, .Progressive = true, .RestartInterval = 2, .Sample = detail}), true},
      {"one pixel", EncodeJpeg({.Width = 1, .Height = 1, .Progressive = true, .Sample = detail}), true},
      {"wide and thin", EncodeJpeg({.Width = 301, .Height = 9, .Progressive = true, .Sample = detail}), true},
      {"last scan missing", EndedAtScan(colour, -1), false},
      {"cut in a scan", TBytes(colour.begin(), colour.begin() + std::ptrdiff_t(ScanOffsets(colour).back() + 40)),
       false},
      {"grey cut in its second scan", TBytes(grey.begin(), grey.begin() + std::ptrdiff_t(ScanOffsets(grey)[1] + 40)),
       false},
      {"CMYK", EncodeJpeg({.Width = 203, .Height = 157, .Components = 4, .Progressive = true, .Sample = detail}),
       false},
  };
  for (const TCase& c : cases) for (bool levelFirst : {false, true}) {
    SCOPED_TRACE(std::string(c.Name) + (levelFirst ? ", a level first" : ", a part first"));
    TRef<TBitmapStore> loaded = LoadJpegStore(c.File);
    auto* store = dynamic_cast<TJpegBitmapStore*>(loaded.get());
    ASSERT_TRUE(store);
    const int64_t coefficients = store->Loader->Data->CoefficientBytes;
    // The whole decode of the file at each scale.
    std::vector<TRef<TDibBitmap>> whole;
    for (int32_t scale = 0; scale <= 2; ++scale) whole.push_back(DecodeJpegScaled(JpegLoaderOf(c.File).get(), scale));
    const auto expectPart = [&](int32_t level, TBitmap* got, const TRect& part) {
      ExpectWholeDecodesPixels(whole, level, got, part);
    };
    const auto middle = [&](int32_t level) {
      const int32_t w = whole[size_t(level)]->Width, h = whole[size_t(level)]->Height;
      return TRect{w / 3, h / 3, std::max(w / 3 + 1, 2 * w / 3 + 1), std::max(h / 3 + 1, 2 * h / 3)};
    };
    const int64_t costBefore = store->LevelPartCost(0, middle(0));
    const int64_t scanLimit = store->Loader->SingleScanLimit();
    if (levelFirst) {
      TBitmap* first = store->GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class);
      expectPart(1, first, TRect{0, 0, first->Width, first->Height});
    } else {
      expectPart(1, store->DecodeLevelPart(1, middle(1)).get(), middle(1));
    }
    EXPECT_EQ(ScanOffsets(store->Loader->Data->Source.Bytes()).size() == 1, c.Kept);
    EXPECT_EQ(costBefore - store->LevelPartCost(0, middle(0)), c.Kept ? coefficients + scanLimit : scanLimit);
    for (int32_t level : {2, 0, 1}) {
      // A level held has no part read from the file.
      if (!(levelFirst && level == 1))
        expectPart(level, store->DecodeLevelPart(level, middle(level)).get(), middle(level));
      TBitmap* made = store->GetMipLevel(level, PixelFormatR8G8B8, &TSysBitmap::Class);
      expectPart(level, made, TRect{0, 0, made->Width, made->Height});
    }
  }
}

// Page memory that serves blocks as the installed one does and, for the
// bytes a caller says it will not read again, counts them and scribbles
// over them, so that a later read of them shows; it counts the bytes a
// caller says it will fill whole.
class TScribbledPages final : public TPageMemoryAPI {
 public:
  TScribbledPages() : Served(PageMemoryAPI()), Installed(PageMemoryAPIClass) { PageMemoryAPIClass = this; }
  ~TScribbledPages() override { PageMemoryAPIClass = Installed; }
  TScribbledPages(const TScribbledPages&) = delete;
  TScribbledPages& operator=(const TScribbledPages&) = delete;

  void* Allocate(size_t size) override { return Served.Allocate(size); }
  void* Resize(void* block, size_t oldSize, size_t newSize) override {
    return Served.Resize(block, oldSize, newSize);
  }
  void Free(void* block, size_t size) override { Served.Free(block, size); }
  void Discard(void* start, size_t size) override {
    std::memset(start, 0x5A, size);
    Discarded += int64_t(size);
    ++Discards;
  }
  void WillFill(void* start, size_t size) override {
    Served.WillFill(start, size);
    Filled += int64_t(size);
  }

  int64_t Discarded = 0;
  int32_t Discards = 0;
  int64_t Filled = 0;

 private:
  TPageMemoryAPI& Served;
  TPageMemoryAPI* Installed;
};

// Where libjpeg reads a progressive file's coefficients whole (the band
// re-coder off, as where it refuses a file), they go back to the system
// row by row as its single scan is written from them (the two are not
// held whole together), and the levels and parts read afterwards, from
// the kept scan, are still the whole decode's pixels.
TEST(SysJpegLoaderTest, AProgressiveFilesCoefficientsGoAsItsSingleScanIsWritten) {
  const auto detail = [](int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); };
  struct TCase {
    const char* Name;
    TBytes File;
  } cases[] = {
      {"4:2:0", EncodeJpeg({.Width = 611, .Height = 517, .Progressive = true, .Sample = detail})},
      {"4:2:2", EncodeJpeg({.Width = 611, .Height = 517, .Progressive = true, .LumaH = 2, .LumaV = 1,
                            .Sample = detail})},
      {"grey", EncodeJpeg({.Width = 611, .Height = 517, .Components = 1, .Progressive = true, .Sample = detail})},
  };
  for (const TCase& c : cases) for (bool levelFirst : {false, true}) {
    SCOPED_TRACE(std::string(c.Name) + (levelFirst ? ", a level first" : ", a part first"));
    std::vector<TRef<TDibBitmap>> whole;
    for (int32_t scale = 0; scale <= 2; ++scale) whole.push_back(DecodeJpegScaled(JpegLoaderOf(c.File).get(), scale));
    TScribbledPages pages;
    TRef<TBitmapStore> loaded = LoadJpegStore(c.File);
    auto* store = dynamic_cast<TJpegBitmapStore*>(loaded.get());
    ASSERT_TRUE(store);
    store->Loader->RecodesScans = false;
    const int64_t coefficients = store->Loader->Data->CoefficientBytes;
    const TRect part{40, 30, 150, 120};
    TRef<TBitmap> first = levelFirst ? TRef<TBitmap>::Share(store->GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class))
                                     : store->DecodeLevelPart(1, part);
    ASSERT_TRUE(first);
    ASSERT_EQ(ScanOffsets(store->Loader->Data->Source.Bytes()).size(), 1u);
    // All but the last row of MCUs, which the write ends with.
    EXPECT_GT(pages.Discarded, coefficients * 9 / 10);
    EXPECT_LE(pages.Discarded, coefficients);
    const auto expectPixels = [&](int32_t level, TBitmap* got, const TRect& at) {
      ExpectWholeDecodesPixels(whole, level, got, at);
    };
    expectPixels(1, first.get(), levelFirst ? TRect{0, 0, first->Width, first->Height} : part);
    for (int32_t level : {0, 2}) {
      expectPixels(level, store->DecodeLevelPart(level, part).get(), part);
      TBitmap* made = store->GetMipLevel(level, PixelFormatR8G8B8, &TSysBitmap::Class);
      expectPixels(level, made, TRect{0, 0, made->Width, made->Height});
    }
  }
}

// Where libjpeg reads them whole, a progressive file's coefficients go
// back to the system in a few steps of each component however many rows
// it has (each giving back flushes
// the address caches of every core the process runs on): they went an
// iMCU row at a time, thousands of calls for a camera's picture.
TEST(SysJpegLoaderTest, AProgressiveFilesCoefficientsGoInAFewSteps) {
  const auto detail = [](int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); };
  // 256 iMCU rows of three components.
  const TBytes tall = EncodeJpeg({.Width = 600, .Height = 4096, .Progressive = true, .Sample = detail});
  // Before the store: the blocks it takes go back to it.
  TScribbledPages pages;
  TRef<TBitmapStore> loaded = LoadJpegStore(tall);
  auto* store = dynamic_cast<TJpegBitmapStore*>(loaded.get());
  ASSERT_TRUE(store);
  store->Loader->RecodesScans = false;
  const int64_t coefficients = store->Loader->Data->CoefficientBytes;
  ASSERT_TRUE(store->GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class));
  ASSERT_EQ(ScanOffsets(store->Loader->Data->Source.Bytes()).size(), 1u);
  // A 32nd of each at a time, on steps of the address: 34 at most.
  EXPECT_LE(pages.Discards, 3 * 34);
  EXPECT_GT(pages.Discarded, coefficients * 9 / 10);
  EXPECT_LE(pages.Discarded, coefficients * 101 / 100) << "the blocks that pad the rows' MCUs go with them";
}

// A progressive file's coefficient image, which its first scan writes a
// block of in every page, is said to be filled whole before it is written
// (its pages then come in huge ones where the system has them) by every
// read that makes it; a file of one scan makes none, nor a file the band
// re-coder keeps.
TEST(SysJpegLoaderTest, AProgressiveFilesCoefficientsAreSaidToBeFilledWhole) {
  const auto detail = [](int x, int y, int c) { return uint8_t((x * 37 + y * 11 + c * 50) ^ (x * y)); };
  const TBytes progressive = EncodeJpeg({.Width = 611, .Height = 517, .Progressive = true, .Sample = detail});
  const TBytes cmyk = EncodeJpeg({.Width = 611, .Height = 517, .Components = 4, .Progressive = true, .Sample = detail});
  const TBytes baseline = EncodeJpeg({.Width = 611, .Height = 517, .Sample = detail});
  const TBytes cut(progressive.begin(), progressive.begin() + std::ptrdiff_t(ScanOffsets(progressive).front() + 40));
  const TRect part{40, 30, 150, 120};
  struct TCase {
    const char* Name;
    const TBytes& File;
    std::function<void(TJpegBitmapStore&)> Read;
    int32_t Reads;  // of the file as it is, each making the image
    bool Recodes = false;
  } cases[] = {
      {"a level kept as one scan", progressive,
       [](TJpegBitmapStore& s) { ASSERT_TRUE(s.GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class)); }, 1},
      {"a part", progressive, [&](TJpegBitmapStore& s) { ASSERT_TRUE(s.DecodeLevelPart(1, part)); }, 1},
      {"a level re-coded as one scan", progressive,
       [](TJpegBitmapStore& s) { ASSERT_TRUE(s.GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class)); }, 0, true},
      {"a part re-coded", progressive, [&](TJpegBitmapStore& s) { ASSERT_TRUE(s.DecodeLevelPart(1, part)); }, 0, true},
      // Refused by the re-coder, read whole by libjpeg.
      {"a file cut in its first scan, re-coder on", cut,
       [](TJpegBitmapStore& s) { ASSERT_TRUE(s.GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class)); }, 1, true},
      {"a file read as it is (CMYK)", cmyk, [](TJpegBitmapStore& s) { ASSERT_TRUE(s.Loader->DecodeToBitmap(1)); }, 1},
      // Not kept, its level out of the read that finds so (read again, it
      // made the image twice).
      {"a file cut in its first scan", cut,
       [](TJpegBitmapStore& s) { ASSERT_TRUE(s.GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class)); }, 1},
      {"one scan", baseline,
       [](TJpegBitmapStore& s) { ASSERT_TRUE(s.GetMipLevel(1, PixelFormatR8G8B8, &TSysBitmap::Class)); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Before the store: the blocks it takes go back to it.
    TScribbledPages pages;
    TRef<TBitmapStore> loaded = LoadJpegStore(c.File);
    auto* store = dynamic_cast<TJpegBitmapStore*>(loaded.get());
    ASSERT_TRUE(store);
    store->Loader->RecodesScans = c.Recodes;
    const int64_t coefficients = store->Loader->Data->CoefficientBytes;
    c.Read(*store);
    if (c.Recodes && c.Reads == 0) {
      EXPECT_EQ(ScanOffsets(store->Loader->Data->Source.Bytes()).size(), 1u);
    }
    // The arrays hold the blocks that pad the last MCUs too.
    EXPECT_GE(pages.Filled, c.Reads * coefficients);
    EXPECT_LE(pages.Filled, c.Reads * coefficients * 11 / 10);
  }
}

TEST(SysJpegLoaderTest, PicturesBeyondTheBudgetAreReducedAtDecode) {
  struct TCase {
    TPoint Size;
    int32_t Reduction;
  } cases[] = {{{8192, 8192}, 0}, {{8193, 8192}, 1}, {{16384, 16384}, 1}, {{16385, 16384}, 2},
               {{65500, 8000}, 2}, {{65500, 65500}, 3}, {{0, 10}, -1}};
  for (const TCase& c : cases) EXPECT_EQ(JpegReductionForBudget(c.Size), c.Reduction) << c.Size.X << " x " << c.Size.Y;

  // A small file whose frame header claims 12000 x 9000.
  TBytes jpeg = EncodeJpeg({.Width = 16, .Height = 16});
  size_t frame = 0;
  for (size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      frame = i;
      break;
    }
  ASSERT_NE(frame, 0u);
  jpeg[frame + 5] = 9000 >> 8, jpeg[frame + 6] = 9000 & 0xFF, jpeg[frame + 7] = 12000 >> 8,
  jpeg[frame + 8] = 12000 & 0xFF;
  TRef<TBitmapStore> store = LoadJpegStore(jpeg);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{6000, 4500}));
  TMipLevelResult result;
  static_cast<TJpegBitmapStore*>(store.get())->DecodeLevel(result, 3);
  ASSERT_TRUE(result.Bitmap);
  EXPECT_EQ((TPoint{result.Bitmap->Width, result.Bitmap->Height}), (TPoint{750, 563}))
      << "an eighth of the picture is a sixteenth of the file: the decoder's eighth halved";
}

// A header claiming more pixels than a decoder makes at any scale is
// refused with that reason, for the caller's load-error line.
TEST(SysJpegLoaderTest, PicturesBeyondWhatADecoderMakesSayWhy) {
  TBytes jpeg = EncodeJpeg({.Width = 16, .Height = 16});
  const int frame = FindJpegSegment(jpeg, 0xC0);
  ASSERT_GT(frame, 0);
  jpeg[size_t(frame) + 5] = 65500 >> 8, jpeg[size_t(frame) + 6] = 65500 & 0xFF;
  jpeg[size_t(frame) + 7] = 65500 >> 8, jpeg[size_t(frame) + 8] = 65500 & 0xFF;
  TLoadRefusal refusal;
  EXPECT_FALSE(LoadJpegStore(jpeg));
  EXPECT_EQ(UnicodeToStdUtf8(refusal.Reason()), "a picture of 65500 x 65500 is beyond the 256 Mi pixels a decoder makes");
}

TEST(SysJpegLoaderTest, GreyJpegsGiveEqualChannels) {
  TRef<TBitmapStore> store = LoadJpegStore(EncodeJpeg({.Components = 1}));
  TSysBitmap* bitmap = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatR8G8B8, &TSysBitmap::Class));
  int32_t distinct = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColor c = bitmap->Rows24(y)[x];
      EXPECT_TRUE(c.R == c.G && c.G == c.B);
      distinct += c.R != bitmap->Rows24(0)[0].R;
    }
  EXPECT_GT(distinct, 0);
}

TEST(SysJpegLoaderTest, ProgressEndsAtOne) {
  TRef<TBitmapStore> store = LoadJpegStore(EncodeJpeg({.Components = 1}));
  std::vector<float> reports;
  store->Progress = [&](float fraction) {
    reports.push_back(fraction);
    return true;
  };
  store->GetMipLevel(1, nullptr, nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0f);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

// The decoder's failure names libjpeg's error; the store shows the
// placeholder for it (DamagedPictureTest).
TEST(SysJpegLoaderTest, DecodingErrorsSurfaceFromTheLevelDecode) {
  TRef<TBitmapStore> store = LoadJpegStore(RemoveJpegSegments(EncodeJpeg({}), 0xDB));
  ASSERT_TRUE(store);
  TMipLevelResult result;
  EXPECT_EQ(AssertionMessage([&] { static_cast<TJpegBitmapStore*>(store.get())->DecodeLevel(result, 0); }),
            "JPEG error #" + std::to_string(JERR_NO_QUANT_TABLE));
}

TEST(SysJpegLoaderTest, IccChunksAreJoinedBySequenceNumber) {
  TBytes profile(1000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 13 + 1);
  TBytes part1(profile.begin(), profile.begin() + 300), part2(profile.begin() + 300, profile.begin() + 700),
      part3(profile.begin() + 700, profile.end());
  TBytes jpeg = EncodeJpeg({});
  struct TCase {
    const char* Name;
    std::vector<std::pair<int, TBytes>> Segments;
    TBytes Expected;
  };
  const TCase cases[] = {
      {"one chunk", {IccChunk(1, 1, profile)}, profile},
      {"three chunks out of order", {IccChunk(2, 3, part2), IccChunk(3, 3, part3), IccChunk(1, 3, part1)}, profile},
      {"a chunk missing", {IccChunk(1, 3, part1), IccChunk(3, 3, part3)}, {}},
      {"counts disagree", {IccChunk(1, 2, part1), IccChunk(2, 3, part2)}, {}},
      {"sequence zero", {IccChunk(0, 1, profile)}, {}},
      {"another APP2 first", {{0xE2, Payload("MPF", TBytes(40, 1))}, IccChunk(1, 1, profile)}, profile},
      {"APP2 of 5 bytes", {{0xE2, TBytes(5, 9)}}, {}},
      {"APP2 of 13 bytes", {{0xE2, TBytes(13, 9)}, IccChunk(1, 1, profile)}, profile},
      {"no APP2", {{0xE1, Payload("Exif", TBytes(30, 0))}}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ScanProfile(InsertJpegSegments(jpeg, c.Segments)), c.Expected);
  }
  // Chunks after the start of scan do not count.
  TBytes late = jpeg;
  TBytes chunk = InsertJpegSegments({0xFF, 0xD8}, {IccChunk(1, 1, profile)});
  late.insert(late.end() - 2, chunk.begin() + 2, chunk.end());
  EXPECT_EQ(ScanProfile(late), TBytes{});
  EXPECT_EQ(ScanProfile(TBytes{}), TBytes{});
  EXPECT_EQ(ScanProfile(TBytes{0xFF, 0xD8, 0xFF}), TBytes{});
}

TEST(SysJpegLoaderTest, BrokenMarkersAreLogged) {
  class TLinesLog : public TLog {
   public:
    void Output(const UnicodeString& text) override { Lines.push_back(UnicodeToStdUtf8(text)); }
    std::vector<std::string> Lines;
  };
  TRef<TLinesLog> log = New<TLinesLog>();
  SetLog(log);
  ScanProfile({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0x42});
  ScanProfile({0xFF, 0xD8});
  SetLog(nullptr);
  EXPECT_EQ(log->Lines, (std::vector<std::string>{"Error: duplicate $FF encountered at 3",
                                                  "Error: duplicate $FF encountered at 4",
                                                  "Error: marker expected at 10", "Jpeg Marker expected"}));
}

TEST(SysJpegLoaderTest, HugeStreamsAreNotScanned) {
  class THugeStream : public TMemoryStream {
   public:
    int64_t GetSize() override { return 104857601; }
  };
  TBytes jpeg = InsertJpegSegments(EncodeJpeg({}), {IccChunk(1, 1, TBytes(100, 1))});
  TRef<THugeStream> stream = New<THugeStream>();
  stream->Write(jpeg, int32_t(jpeg.size()));
  stream->SetPosition(0);
  EXPECT_EQ(ReadJpegIccProfile(stream.get()), TBytes{});
}

// The embedded profile becomes the store's and converts its pixels like the
// profile itself does.
TEST(SysJpegLoaderTest, EmbeddedProfileIsPickedUpAndApplied) {
  const TBytes& adobe = AdobeRGBProfile->Data;
  const size_t half = adobe.size() / 2;
  TBytes jpeg = InsertJpegSegments(EncodeJpeg({}), {IccChunk(2, 2, TBytes(adobe.begin() + std::ptrdiff_t(half), adobe.end())),
                                                    IccChunk(1, 2, TBytes(adobe.begin(), adobe.begin() + std::ptrdiff_t(half)))});
  TRef<TMemoryStream> stream = MemoryStreamOf(jpeg);
  TRef<TBitmapStore> store = LoadJpegStore(stream.get());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->ColorProfile);
  EXPECT_EQ(store->ColorProfile->Data, adobe);
  EXPECT_EQ(store->ColorProfile->Name, u"picture.jpg");
  EXPECT_EQ(stream->GetPosition(), int64_t(jpeg.size()));

  auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatR8G8B8, &TSysBitmap::Class));
  ExpectAdobeRgbConversion(store.get(), level);

  // A profile naming itself sRGB is the built-in one.
  TBytes srgb = InsertJpegSegments(EncodeJpeg({}), {IccChunk(1, 1, SRGBProfile->Data)});
  EXPECT_EQ(LoadJpegStore(srgb)->ColorProfile.get(), SRGBProfile);
  EXPECT_FALSE(LoadJpegStore(EncodeJpeg({}))->ColorProfile);
}

// Phone photos from Debian's forensics samples: EXIF, ICC profiles, 4000 × 3000.
TEST(SysJpegLoaderTest, RealPhotos) {
  SKIP_WITHOUT_FIXTURE(FixturePath("photos/IMG_1054.JPG"));
  TRef<TBitmapStore> camera = LoadJpegStore(ReadFileBytes(FixturePath("photos/IMG_1054.JPG")), u"IMG_1054.JPG");
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->Info.Size, (TPoint{1280, 960}));
  ASSERT_TRUE(camera->ColorProfile);
  EXPECT_EQ(camera->ColorProfile->Data.size(), 688u - 16u);
  TBitmap* small = camera->GetMipLevel(3, nullptr, nullptr);
  EXPECT_EQ((TPoint{small->Width, small->Height}), (TPoint{160, 120}));

  TRef<TBitmapStore> phone = LoadJpegStore(ReadFileBytes(FixturePath("photos/IMG_20200608_111614.jpg")));
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->Info.Size, (TPoint{4000, 3000}));
  TBitmap* thumb = phone->GetMipLevel(3, nullptr, nullptr);
  EXPECT_EQ((TPoint{thumb->Width, thumb->Height}), (TPoint{500, 375}));
}

}  // namespace
