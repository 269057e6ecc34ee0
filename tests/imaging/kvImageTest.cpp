/*
 * Tests the image layer. It covers the loader registry, which picks decoders by an extension key
 * and tries them in registration order, and each loader's refusal of bad data with the stream left
 * in place. It covers ink bounds, the choice of a mip level for a wanted size, and the bitmap
 * store that decodes, halves, converts and caches levels. Store subclasses count or gate decodes,
 * and threads check that a level is decoded once and that a stopped worker's decode is put off.
 * Ownership of wrapped bitmaps, tags and their lock, rotating open hooks and the load callback's
 * stop are covered too. The registry and callback mode are process-wide, so test loaders register
 * once and the mode is reset after use.
 */
#include "imaging/kvImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imaging/PictureCost.h"
#include "imaging/SysBitmapLoader.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysGfxLoader.h"
#include "imaging/SysGifLoader.h"
#include "imaging/SysImage.h"
#include "imaging/SysJpegLoader.h"
#include "imaging/SysPngLoader.h"
#include "imaging/sxLoadCallBack.h"
#include "tests/imaging/BmpTestFiles.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/GatedLevelStore.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(kvImageTest, LoaderKeysAndNameKeys) {
  struct KeyCase {
    const char16_t* Key;
    const char16_t* Normalised;
  } keys[] = {{u"  *jpg", u".jpg"}, {u"", u"."},          {u"mp3", u".mp3"},    {u"*.gif", u".gif"},
              {u".png", u".png"},   {u"\t .x ", u".x "}, {u"**a", u".*a"},     {u".gif|framesatlas", u".gif|framesatlas"}};
  // Leading blanks and tabs go, one leading asterisk is dropped and a dot is added when missing,
  // while trailing blanks stay: "**a" gives ".*a" and an empty key gives ".".
  for (const KeyCase& c : keys) EXPECT_EQ(NormalizeLoaderKey(c.Key), c.Normalised) << UnicodeToStdUtf8(c.Key);

  struct NameCase {
    const char16_t* Name;
    const char16_t* Key;
  } names[] = {{u"a.bmp", u".bmp"},           {u"C:\\p\\pic.JPG", u".JPG"}, {u"dir.x\\file", u""},
               {u"", u""},                    {u"x.", u"."},                {u"pic.gif|framesatlas", u".gif|framesatlas"},
               {u"C:.hidden", u".hidden"},    {u"a.tar.gz", u".gz"}};
  // The key starts at the last dot after the last backslash or colon, keeping its case and any
  // "|framesatlas" suffix; a dot only in a folder name gives no key.
  for (const NameCase& c : names) EXPECT_EQ(LoaderKeyOfName(c.Name), c.Key) << UnicodeToStdUtf8(c.Name);
}

// The ink bounds: the box of the pixels whose alpha is not 0, whatever
// their colours; nothing for a transparent bitmap; the whole bitmap when
// the format has no alpha to read; one tag per store.
TEST(kvImageTest, InkBoundsAreTheBoxOfPixelsWithAlpha) {
  struct TCase {
    const char* Name;
    std::vector<TRect> Inked;  // pixels of alpha 1 (the rest: white at alpha 0)
    TRect Expected;
  } cases[] = {{"transparent", {}, TRect{}},
               {"one pixel", {{4, 3, 5, 4}}, {4, 3, 5, 4}},
               {"two parts", {{1, 6, 3, 7}, {7, 2, 9, 3}}, {1, 2, 9, 7}},
               {"edges", {{0, 0, 1, 1}, {11, 7, 12, 8}}, {0, 0, 12, 8}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TSysBitmap> bitmap = NewSysBitmap(12, 8, PixelFormatA8R8G8B8);
    FillSysBitmapRect(bitmap.get(), TRect{0, 0, 12, 8}, 0x00FFFFFFu);
    for (const TRect& r : c.Inked) FillSysBitmapRect(bitmap.get(), r, 0x01000000u);
    // Alpha 1 already counts as ink and the colour of alpha-0 pixels is ignored, so an
    // all-transparent bitmap gives the empty TRect.
    EXPECT_EQ(AlphaInkBounds(bitmap.get()), c.Expected);
  }
  TRef<TSysBitmap> opaque = NewSysBitmap(5, 3, PixelFormatR8G8B8);
  // Without alpha every pixel counts, so the box is the whole 5 by 3 bitmap.
  EXPECT_EQ(AlphaInkBounds(opaque.get()), (TRect{0, 0, 5, 3}));

  TRef<TSysBitmap> bitmap = NewSysBitmap(6, 6, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 6, 6}, 0u);
  FillSysBitmapRect(bitmap.get(), TRect{2, 2, 3, 4}, 0xFF000000u);
  TRef<TImage> image = SysImageFromBitmap(bitmap.get(), false, u"ink.png");
  TagInkBounds(image->Store.get(), bitmap.get());
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 6, 6}, 0xFF000000u);
  // The second tagging, after the whole bitmap turned opaque, leaves the first tag in place: the
  // box stays {2, 2, 3, 4} instead of the full 6 by 6.
  TagInkBounds(image->Store.get(), bitmap.get());
  TInkBounds* tag = TBitmapStore::FindTag<TInkBounds>(image->Store.get());
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Rect, (TRect{2, 2, 3, 4}));
}

TEST(kvImageTest, LevelForAWantedSize) {
  struct Case {
    TPoint Size;
    int32_t MinWidth, MinHeight, Level;
  } cases[] = {{{1000, 800}, 300, 300, 1}, {{1000, 800}, 1, 1, 9},  {{100, 100}, 100, 100, 0},
               {{10, 10}, 20, 5, 0},       {{1000, 800}, 499, 399, 1}, {{1000, 800}, 500, 399, 0}};
  // A level is taken only while it is strictly larger than the minimum. For 1000 by 800, level 1
  // is 500 by 400: it is taken for 300, and for 499 by 399, but not for 500 by 399. Level 9 is the
  // deepest this size gives, and a picture no larger than the minimum stays at 0.
  for (const Case& c : cases)
    EXPECT_EQ(MipLevelForSize(c.Size, c.MinWidth, c.MinHeight), c.Level) << c.Size.X << "x" << c.Size.Y;
  // A zero minimum width is refused by an assertion; AssertionMessage runs the call and returns
  // the assertion's text.
  EXPECT_EQ(AssertionMessage([] { MipLevelForSize({10, 10}, 0, 5); }), "Assertion failed (kvImage, line 520)");
  // Drawn in fractions of a pixel: a level is larger when it has more
  // pixels than the fraction; nothing drawn asks the smallest level.
  struct Drawn {
    TPoint Size;
    double Width, Height;
    int32_t Level;
  } drawn[] = {{{1000, 800}, 500, 400, 0},     {{1000, 800}, 499.9, 399.9, 1},    {{1000, 800}, 250.5, 200.5, 1},
               {{1000, 800}, 249.5, 199.5, 2}, {{1000, 800}, 250, 200, 1},        {{1000, 800}, 0, 0, 9},
               {{1000, 800}, -3, 1e300, 0},    {{1000, 800}, std::nan(""), 1, 9}, {{1000, 800}, 1e12, 1e12, 0}};
  // A negative width with a huge height gives 0, a NaN width gives the deepest level just as 0 by
  // 0 does, and sizes far beyond the picture give 0.
  for (const Drawn& c : drawn)
    EXPECT_EQ(MipLevelForSize(c.Size, c.Width, c.Height), c.Level) << c.Width << " x " << c.Height;
}

// --- The registry, with test loaders registered behind the real ones ----

std::vector<std::string> Calls;

// Loaders that record their call and the position they were given; the
// accepting one wants the byte 'Y' at the stream's position.
template <char Tag>
TRef<TBitmapStore> RecordingLoader(TStream* stream, const UnicodeString&, bool, const TLoadParams&) {
  // The tag and position are logged before the read, so a test sees which loaders ran, in what
  // order, and where the stream stood.
  Calls.push_back(std::string(1, Tag) + "@" + std::to_string(stream->GetPosition()));
  int64_t at = stream->GetPosition();
  uint8_t byte = 0;
  stream->ReadData(std::span<uint8_t>(&byte, 1), 0, 1);
  // The peeked byte is given back by seeking to where the read began, as the tests expect every
  // loader to leave the stream at position 3.
  stream->SetPosition(at);
  // Only loader B accepts, and only when the byte is 'Y'.
  if (Tag != 'B' || byte != 'Y') return nullptr;
  TRef<TSysBitmap> bitmap = NewSysBitmap(1, 1, PixelFormatR8G8B8);
  // Accepting returns a wrapper store over a 1 by 1 bitmap.
  return New<TWrapperBitmapStore>(u"", bitmap.get(), true, DefaultLoadParams);
}

void RegisterTestLoaders() {
  // The registry is process-wide; the flag keeps a later test from registering the same loaders
  // again.
  static bool done = false;
  if (done) return;
  done = true;
  // Three spellings that normalise to ".tsta", ".tstb" and ".png".
  RegisterImageLoader(&RecordingLoader<'A'>, {u"tsta", u"*.tstb", u".png"});
  // B registers ".TSTA", yet it is called for "pic.tsta" and "pic.TsTa", so key matching ignores
  // case.
  RegisterImageLoader(&RecordingLoader<'B'>, {u".TSTA"});
  RegisterImageLoader(&RecordingLoader<'C'>, {u".tstc"});
}

// The data follows three junk bytes by default, and the loaders are handed the stream at position
// 3.
TRef<TMemoryStream> StreamOf(const std::string& bytes, int32_t junk = 3) {
  return StreamAfterJunk(TBytes(bytes.begin(), bytes.end()), junk);
}

TEST(kvImageTest, LoadersAreAskedInRegistrationOrderByExtension) {
  RegisterTestLoaders();
  struct Case {
    const char16_t* Name;
    std::string Data;
    std::vector<std::string> Calls;
    bool Loads;
  } cases[] = {
      {u"pic.tsta", "Y", {"A@3", "B@3"}, true},
      {u"pic.TsTa", "N", {"A@3", "B@3"}, false},
      {u"pic.tstb", "Y", {"A@3"}, false},
      {u"pic.tstc", "Y", {"C@3"}, false},
      {u"pic.other", "Y", {}, false},
      // No extension: every loader in turn (the real ones decline this).
      {u"", "Y", {"A@3", "B@3"}, true},
      {u"folder.d\\pic", "N", {"A@3", "B@3", "C@3"}, false},
      // ".bmp" holding PNG data is looked up as ".png"; ".BMP" is not.
      {u"pic.bmp", "\x89PNG\r\n\x1a\nY", {"A@3"}, false},
      {u"pic.BMP", "\x89PNG\r\n\x1a\nY", {}, false},
  };
  for (const Case& c : cases) {
    Calls.clear();
    TRef<TMemoryStream> stream = StreamOf(c.Data);
    // Loaders for the key run in registration order until one returns a store. With no extension
    // every registered loader is tried, and an unknown extension reaches none.
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), c.Name, false, DefaultLoadParams);
    EXPECT_EQ(bool(store), c.Loads) << UnicodeToStdUtf8(c.Name);
    EXPECT_EQ(Calls, c.Calls) << UnicodeToStdUtf8(c.Name);
    // Whatever the outcome, the stream is back at 3.
    EXPECT_EQ(stream->GetPosition(), 3) << UnicodeToStdUtf8(c.Name);
  }
}

// Every loader of the registry refuses what it cannot read (damaged, cut
// short, another format, nothing) with the stream where it was.
TEST(kvImageTest, RefusedStreamsStayWhereTheyWere) {
  TBytes jpeg = EncodeJpeg({});
  TBytes jpegWithoutWidth = jpeg;
  size_t sof = size_t(FindJpegSegment(jpegWithoutWidth, 0xC0));
  // Two bytes in the segment found by the 0xC0 search are zeroed, giving a JPEG its loader must
  // refuse.
  jpegWithoutWidth[sof + 7] = jpegWithoutWidth[sof + 8] = 0;
  TBytes png = EncodePng({.Width = 64, .Height = 64});
  TGifSpec spec{.Width = 16, .Height = 16, .Loop = true};
  spec.Frames.assign(3, TGifFrameSpec{.Width = 16, .Height = 16, .Index = [](int x, int y) {
                                        return uint8_t((x * 7 + y * 3) % 4);
                                      }});
  TBytes gif = EncodeGif(spec);
  TBytes notGif = gif;
  // One changed header byte makes the data no GIF the loader accepts; cuts at 60 and 13 bytes and
  // an empty stream are the other refusals.
  notGif[3] = '9';
  const std::vector<TBytes> refusedGifs = {TBytes(gif.begin(), gif.begin() + 60), notGif,
                                           TBytes(gif.begin(), gif.begin() + 13), TBytes{}};
  struct TCase {
    const char* Loader;
    TImageLoaderFunc Load;
    UnicodeString Name;
    std::vector<TBytes> Refused;
  };
  // Each loader is called directly, not through the registry, with a name of its own kind.
  const TCase cases[] = {
      {"JPEG", &LoadJpegImage, u"x.jpg",
       {TBytes(300, 0x11), jpegWithoutWidth, TBytes(jpeg.begin(), jpeg.begin() + 20), TBytes{}}},
      // A PNG cut in its data reads its header: it shows the placeholder
      // at its decode (DamagedPictureTest).
      {"PNG", &LoadPngImage, u"x.png", {TBytes(png.begin(), png.begin() + 20), TBytes(200, 1), TBytes{}}},
      {"GIF", &LoadGifFirstFrame, u"a.gif", refusedGifs},
      {"GIF atlas", &LoadGifFramesAtlas, u"a.gif|framesatlas", refusedGifs},
      {"own container", &LoadGfxImage, u"x.kvgfx", {TBytes{'K', 'V', 'G', 'X', 0, 0}, TBytes{'K', 'V', 'G'}, TBytes{}}},
      {"BMP", &LoadBmpImage, u"x.bmp", {TBytes{'B', 'M', 1, 2, 3}, TBytes(100, 0x42), TBytes{}}},
  };
  for (const TCase& c : cases)
    for (size_t i = 0; i < c.Refused.size(); ++i) {
      TBytes shifted = {7, 7, 7};
      // Three junk bytes come first and reading starts at 3, so a loader that seeks to 0 or does
      // not seek back is caught.
      shifted.insert(shifted.end(), c.Refused[i].begin(), c.Refused[i].end());
      TRef<TMemoryStream> stream = MemoryStreamOf(shifted);
      stream->SetPosition(3);
      EXPECT_FALSE(c.Load(stream.get(), c.Name, false, DefaultLoadParams)) << c.Loader << " #" << i;
      EXPECT_EQ(stream->GetPosition(), 3) << c.Loader << " #" << i;
    }
}

TEST(kvImageTest, PngSignatureSniffingMovesBack) {
  struct Case {
    std::string Data;
    bool Png;
  } cases[] = {{"\x89PNG\r\n\x1a\n", true}, {"\x89PNG\r\n\x1a", false}, {"", false}, {"\x89PNG\r\n\x1a\x0b", false}};
  for (const Case& c : cases) {
    TRef<TMemoryStream> stream = StreamOf(c.Data, 2);
    // Only the full eight-byte PNG signature counts: seven bytes, a different last byte or no data
    // give false, and the position goes back to 2 either way.
    EXPECT_EQ(StreamStartsWithPng(stream.get()), c.Png);
    EXPECT_EQ(stream->GetPosition(), 2);
  }
}

// --- BMP pictures through the registry -----------------------------------

TBytes SmallBmp(int32_t w, int32_t h) {
  // The pixel value is x + 1 times 3, 2 and 1 in blue, green and red, plus 5 in red per packed
  // row. Packed row 0 is the bottom picture row, so pixel (4, 2) of a 3-row picture reads {15, 10,
  // 5}.
  TBmpSpec spec{w, h, 24, 0, {}, {}, PackRows(w, h, 24, [](int32_t x, int32_t r) {
                  return uint32_t(0x10203 * (x + 1) + 0x50000 * r);
                })};
  return BmpFile(spec);
}

TEST(kvImageTest, BmpPicturesLoadThroughTheRegistry) {
  // An upper-case ".DIB", no extension, and a dot only in a folder name all reach the BMP loader.
  for (const char16_t* name : {u"pic.bmp", u"PIC.DIB", u"noext", u"C:\\x.y\\pic"}) {
    TRef<TMemoryStream> stream = StreamAfterJunk(SmallBmp(5, 3), 0);
    TRef<TImage> image = LoadImageFromStream(stream.get(), name);
    ASSERT_TRUE(image) << UnicodeToStdUtf8(name);
    EXPECT_EQ(image->Info.Size, (TPoint{5, 3}));
    EXPECT_EQ(image->Info.PixelFormat, PixelFormatR8G8B8);
    EXPECT_EQ(image->Info.Name, name);
    TBitmap* bitmap = image->GetBitmap();
    // The decoded level comes wrapped as a TSysDirectWrapper.
    EXPECT_TRUE(bitmap->IsInstanceOf(&TSysDirectWrapper::Class));
    EXPECT_EQ(static_cast<TSysBitmap*>(bitmap)->Rows24(2)[4], (TFColor{5 * 3, 5 * 2, 5}));
  }
  // Other extensions do not reach the BMP loader.
  TRef<TMemoryStream> stream = StreamAfterJunk(SmallBmp(5, 3), 0);
  // ".tstc" reaches only test loader C, which refuses, so the result is null.
  EXPECT_EQ(LoadImageFromStream(stream.get(), u"pic.tstc"), nullptr);
  // Bytes: loaded, or null for anything else.
  TBytes file = SmallBmp(4, 4);
  EXPECT_TRUE(LoadImageFromBytes(AnsiString(file.begin(), file.end()), u"a.bmp"));
  // Data that starts like a BMP but is not one gives null, as does a path that does not exist.
  EXPECT_EQ(LoadImageFromBytes("BM not a bitmap", u"a.bmp"), nullptr);
  EXPECT_EQ(LoadImageFromFile(u"C:\\no\\such\\folder\\pic.bmp"), nullptr);

  // From a file through the open hook.
  TTempFolder folder;
  std::ofstream(folder.HostPath() / "pic.bmp", std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                                       std::streamsize(file.size()));
  // The name asked differs in case from the file written, and the load still succeeds.
  TRef<TImage> fromFile = LoadImageFromFile(folder / u"PIC.BMP");
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->Info.Size, (TPoint{4, 4}));
  std::ofstream(folder.HostPath() / "bad.bmp", std::ios::binary) << "BM garbage";
  EXPECT_EQ(LoadImageFromFile(folder / u"bad.bmp"), nullptr);
}

// --- Levels ----------------------------------------------------------------

// A store that decodes level 0 (and level 1 when asked to) itself and
// counts the decodes.
class TCountingStore : public TSysBitmapStore {
 public:
  // Sizes the store after full and keeps a shared reference to it.
  void Create(TSysBitmap* full, bool decodesHalf) {
    TSysBitmapStore::Create(u"counting", TPoint{full->Width, full->Height}, full->PixelFormat, DefaultLoadParams);
    Full = TRef<TSysBitmap>::Share(full);
    DecodesHalf = decodesHalf;
  }
  // Level 0 comes back as Full, not owned by the store, and level 1 as a half-size bitmap of value
  // 7 when DecodesHalf is set. Any other level gets only its number and no bitmap, so the store
  // must build it. Decodes logs every level asked of the decoder.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    Decodes.push_back(level);
    if (level == 0) {
      result.Bitmap = Full;
      result.Owned = false;
    } else if (level == 1 && DecodesHalf) {
      result.Bitmap = FilledBitmap((Full->Width + 1) / 2, (Full->Height + 1) / 2, Full->PixelFormat, 7);
      result.Owned = true;
    }
    result.Level = level;
  }
  std::vector<int32_t> Decodes;
  TRef<TSysBitmap> Full;
  bool DecodesHalf = false;

 protected:
  // The reference to Full is dropped before the base class disposes of the store.
  void Dispose() override {
    Full.reset();
    TSysBitmapStore::Dispose();
  }
};

// Bytes vary with both column and row, so any halving error shows as a pixel difference.
TRef<TSysBitmap> Gradient(int32_t w, int32_t h, TPixelFormat* format) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, format);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * format->BytesPerPixel; ++i) bitmap->Row(y)[i] = uint8_t(i * 13 + y * 29);
  return bitmap;
}

// Only Width times bytes per pixel are compared per row, so row padding is ignored.
bool SameSysPixels(TSysBitmap* a, TSysBitmap* b) {
  if (a->Width != b->Width || a->Height != b->Height || a->PixelFormat != b->PixelFormat) return false;
  for (int32_t y = 0; y < a->Height; ++y)
    if (std::memcmp(a->Row(y), b->Row(y), size_t(a->Width) * a->GetBytesPerPixel()) != 0) return false;
  return true;
}

TEST(kvImageTest, GetMipLevelBuildsLevelsInTurnAndCachesThem) {
  TRef<TSysBitmap> full = Gradient(20, 12, PixelFormatR8G8B8);
  TRef<TCountingStore> store = New<TCountingStore>(full.get(), false);
  TBitmap* level3 = store->GetMipLevel(3, PixelFormatA8R8G8B8, nullptr);
  // Asking for level 3 first makes the store ask the decoder for 3, then 2, 1 and 0, stopping at
  // the first level it returns; the others are then built from level 0.
  EXPECT_EQ(store->Decodes, (std::vector<int32_t>{3, 2, 1, 0}));
  ASSERT_NE(level3, nullptr);
  EXPECT_EQ(level3->PixelFormat, PixelFormatA8R8G8B8);
  // 20 by 12 halves, rounding up, to 10 by 6, then 5 by 3, then 3 by 2.
  EXPECT_EQ(level3->Width, 3);
  EXPECT_EQ(level3->Height, 2);

  // Each level was halved from the one above it and kept in R8G8B8.
  TBitmap* previous = full.get();
  for (int32_t level = 1; level <= 3; ++level) {
    auto* made = static_cast<TSysBitmap*>(store->GetMipLevel(level, PixelFormatR8G8B8, &TSysBitmap::Class));
    TRef<TSysBitmap> expected = NewSysBitmap((previous->Width + 1) / 2, (previous->Height + 1) / 2, PixelFormatR8G8B8);
    // The reference halving starts from the previous level the store made, so each level must
    // match an exact halving of its parent.
    HalveBitmap24(static_cast<TSysBitmap*>(previous), expected.get());
    EXPECT_TRUE(SameSysPixels(made, expected.get())) << "level " << level;
    previous = made;
  }
  EXPECT_EQ(store->Decodes.size(), 4u);  // nothing decoded again
  // The converted level is cached: the same pointer comes back with no new decode.
  EXPECT_EQ(store->GetMipLevel(3, PixelFormatA8R8G8B8, nullptr), level3);
  // Level 0 with no format asked is the very bitmap the decoder returned.
  EXPECT_EQ(store->GetMipLevel(0, nullptr, nullptr), full.get());
}

TEST(kvImageTest, LevelsTheLoaderDecodesAreNotHalved) {
  TRef<TSysBitmap> full = Gradient(8, 8, PixelFormatR8G8B8);
  TRef<TCountingStore> store = New<TCountingStore>(full.get(), true);
  auto* half = static_cast<TSysBitmap*>(store->GetMipLevel(1, nullptr, nullptr));
  // Only level 1 is asked of the decoder, and its value 7 shows it was not halved from level 0.
  EXPECT_EQ(store->Decodes, std::vector<int32_t>{1});
  EXPECT_EQ(half->Rows24(3)[3], (TFColor{7, 7, 7}));
}

TEST(kvImageTest, TransparentPixelsDoNotBleedIntoSmallerLevels) {
  TRef<TSysBitmap> full = NewSysBitmap(2, 2, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 2; ++y) {
    full->Rows32(y)[0] = TFColorA{0, 0, 255, 255};  // opaque red
    full->Rows32(y)[1] = TFColorA{255, 0, 0, 0};    // transparent blue
  }
  TRef<TImage> image = ImageFromBitmap(full.get(), false, u"");
  auto* straight = static_cast<TSysBitmap*>(image->Store->GetMipLevel(1, PixelFormatA8R8G8B8, nullptr));
  auto* premultiplied = static_cast<TSysBitmap*>(image->Store->GetMipLevel(1, PixelFormatA8r8g8b8, nullptr));
  TFColorA pixel = straight->Rows32(0)[0];
  // Halving weights colour by alpha: the transparent blue pixels add nothing, so blue stays 0, red
  // stays near 255 and alpha falls between 0 and 255.
  EXPECT_EQ(pixel.B, 0);
  EXPECT_GE(pixel.R, 250);
  EXPECT_GT(pixel.A, 0);
  EXPECT_LT(pixel.A, 255);
  EXPECT_EQ(premultiplied->PixelFormat, PixelFormatA8r8g8b8);
  // The premultiplied level gets no blue either.
  EXPECT_EQ(premultiplied->Rows32(0)[0].B, 0);
}

TEST(kvImageTest, LevelChecks) {
  TRef<TSysBitmap> full = Gradient(4, 4, PixelFormatR8G8B8);
  TRef<TCountingStore> store = New<TCountingStore>(full.get(), false);
  // A negative level is refused by an assertion.
  EXPECT_EQ(AssertionMessage([&] { store->GetMipLevel(-1, nullptr, nullptr); }),
            "TSysBitmapStore.GetMipLevel - Index<0 (SysImage, line 95)");

  class TEmptyStore : public TSysBitmapStore {
   public:
    void DecodeLevel(TMipLevelResult& result, int32_t level) override {
      if (level == 0) result.Level = 5;  // neither a bitmap nor the right level
    }
  };
  TRef<TEmptyStore> empty = New<TEmptyStore>(u"", TPoint{4, 4}, PixelFormatR8G8B8, DefaultLoadParams);
  // A decoder that gives no bitmap for level 0 trips the Not Assigned assertion.
  EXPECT_EQ(AssertionMessage([&] { empty->GetMipLevel(0, nullptr, nullptr); }),
            "\"TEmptyStore.GetMipLevel(0)\" Not Assigned (kvImage, line 330)");
  // Asking for the TBitmap class raises no assertion, so the message is empty.
  EXPECT_EQ(AssertionMessage([&] { store->GetMipLevel(0, nullptr, &TBitmap::Class); }), "");

  class TWrongLevelStore : public TBitmapStore {
   public:
    void CreateMipLevel(TMipLevelResult& result, int32_t level, TPixelFormat*, TBitmapClass) override {
      result.Bitmap = NewSysBitmap(1, 1, PixelFormatR8G8B8);
      // A result for a level other than the one asked trips the level-index check.
      result.Level = level + 1;
    }
  };
  TRef<TWrongLevelStore> wrong = New<TWrongLevelStore>();
  EXPECT_EQ(AssertionMessage([&] { wrong->GetMipLevel(2, nullptr, nullptr); }),
            "Incorrect MipLevelIndex (kvImage, line 333)");
}

TEST(kvImageThreads, TheDrawingSideTakesWhatIsMadeWhileAnotherThreadDecodes) {
  TRef<TGatedLevelStore> store = New<TGatedLevelStore>();
  TBitmap* made = store->GetMipLevel(2, nullptr, nullptr);
  // Level 2 is made before the gate is set; from here on, the decode of level 0 waits on Gate.
  store->GatedLevel = 0;
  TBitmap* decoded = nullptr;
  std::thread decoder([&] { decoded = store->GetMipLevel(0, nullptr, nullptr); });
  // Started tells the test that the decode of level 0 has begun and is now held at the gate.
  ASSERT_TRUE(store->Started->WaitFor(30000));

  // The decode of level 0 holds until the gate opens: each answer here came
  // while it ran.
  struct Case {
    int32_t Level;
    TPixelFormat* Format;
    bool Found;  // else busy
  } cases[] = {
      {2, nullptr, true},               // made: found
      {2, PixelFormatR8G8B8, true},     // made in that format
      {2, PixelFormatA8R8G8B8, false},  // to convert: waits for no decode
      {0, nullptr, false},              // the level being decoded
      {1, nullptr, false},              // to make while another decode runs
  };
  for (const Case& c : cases) {
    bool busy = false;
    // GetMipLevelUnlessBusy returns a level only when it is made and already in the asked format;
    // otherwise it sets busy instead of waiting or starting work.
    TBitmap* got = store->GetMipLevelUnlessBusy(c.Level, c.Format, nullptr, busy);
    EXPECT_EQ(got != nullptr, c.Found) << "level " << c.Level;
    EXPECT_EQ(busy, !c.Found) << "level " << c.Level;
    if (c.Found) {
      EXPECT_EQ(got, made);
    }
  }
  // A lookup of a level made that waits when it must make one finds it too.
  EXPECT_EQ(store->GetMipLevel(2, nullptr, nullptr), made);
  // Opening the gate lets the decode of level 0 finish on the other thread.
  store->Gate->Signal();
  decoder.join();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->Width, 64);
  bool busy = true;
  EXPECT_EQ(store->GetMipLevelUnlessBusy(0, nullptr, nullptr, busy), decoded);
  EXPECT_FALSE(busy);
  // Two decodes in total, level 2 before the gate and level 0 behind it, so none of the busy
  // lookups started one.
  EXPECT_EQ(store->Decodes.load(), 2);
}

TEST(kvImageThreads, TwoThreadsAskingForOneLevelDecodeItOnce) {
  TRef<TGatedLevelStore> store = New<TGatedLevelStore>();
  store->GatedLevel = 0;
  TBitmap* got[3] = {};
  std::atomic<int32_t> asking{0};
  // asking counts threads that have entered, not threads already waiting inside GetMipLevel.
  auto ask = [&](int32_t i, TPixelFormat* format) {
    ++asking;
    got[i] = store->GetMipLevel(0, format, nullptr);
  };
  std::thread first(ask, 0, nullptr);
  ASSERT_TRUE(store->Started->WaitFor(30000));
  // The others ask while the first decodes (or after: one decode either
  // way), one of them in another format, converted from the level decoded.
  std::thread second(ask, 1, nullptr), third(ask, 2, PixelFormatA8R8G8B8);
  while (asking.load() < 3) std::this_thread::yield();
  // The gate opens only after all three threads have entered.
  store->Gate->Signal();
  first.join();
  second.join();
  third.join();
  // One decode serves three askers: the second gets the same bitmap, and the third a conversion of
  // it that is cached for a later ask.
  EXPECT_EQ(store->Decodes.load(), 1);
  ASSERT_NE(got[0], nullptr);
  EXPECT_EQ(got[1], got[0]);
  ASSERT_NE(got[2], nullptr);
  EXPECT_EQ(got[2]->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(store->GetMipLevel(0, PixelFormatA8R8G8B8, nullptr), got[2]);
}

// A worker asked to stop before its decode starts: each format's decode
// leaves at its first step, put off rather than failed, and the store
// decodes the level whole when asked again by a thread not stopped.
class TStoppedDecoder : public TThread {
 public:
  void Create(std::function<void()> body) {
    TThread::Create(u"stopped decoder");
    Body = std::move(body);
  }
  // Go holds the thread until the test has asked it to stop, so the stop request is already set
  // when the body runs.
  TRef<TEvent> Go = New<TEvent>();

 protected:
  void Execute() override {
    // Waits up to 30 seconds for Go, then runs the body either way.
    Go->WaitFor(30000);
    Body();
  }

 private:
  std::function<void()> Body;
};

TEST(kvImageThreads, ADecodeOnAWorkerAskedToStopIsPutOff) {
  // A test pattern only; its values are not checked.
  const auto pixel = [](int x, int y) { return uint32_t(x * 7919 ^ y * 104729); };
  TBmpSpec bmp{64, 48, 24, 0, {}, {}, PackRows(64, 48, 24, [](int32_t x, int32_t r) { return uint32_t(x + r); })};
  TBmpSpec rle{64, 48, 8, 1, std::vector<TFColorA>(4, TFColorA{10, 20, 30, 255}), {}, {}};
  // RLE rows: a run of 64 pixels of palette index 1, then the end-of-line pair {0, 0}; {0, 1} ends
  // the picture.
  for (int32_t y = 0; y < 48; ++y) rle.Pixels.insert(rle.Pixels.end(), {64, 1, 0, 0});
  rle.Pixels.insert(rle.Pixels.end(), {0, 1});
  rle.ClrUsed = 4;
  struct Case {
    const char* Name;
    TBytes Bytes;
  } cases[] = {
      {"p.png", EncodePng({.Width = 64, .Height = 48, .Pixel = pixel})},
      {"p.gif",
       EncodeGif(
           {.Width = 64,
            .Height = 48,
            .Frames = {{.Width = 64, .Height = 48, .Index = [](int x, int y) { return uint8_t((x + y) % 4); }}}})},
      {"p.bmp", BmpFile(bmp)},
      {"rle.bmp", BmpFile(rle)},
      {"p.jpg", EncodeJpeg({})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRef<TMemoryStream> stream = MemoryStreamOf(c.Bytes);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), StdUtf8ToUnicode(c.Name), true, DefaultLoadParams);
    ASSERT_TRUE(store);
    std::string outcome = "none";
    TRef<TStoppedDecoder> worker = New<TStoppedDecoder>([&] {
      try {
        // The outcome tells whether the decode returned, threw the deferral, or threw something
        // else, whose text then shows in the failure.
        outcome = store->GetMipLevel(0, nullptr, nullptr) ? "decoded" : "null";
      } catch (const EDecodeDeferred&) {
        outcome = "put off";
      } catch (const std::exception& e) {
        outcome = e.what();
      }
    });
    ASSERT_TRUE(worker->Start());
    // Terminate comes before Go, so the body starts with the stop already asked for.
    worker->Terminate();
    worker->Go->Signal();
    ASSERT_TRUE(worker->WaitForTimeout(30000));
    EXPECT_EQ(outcome, "put off");
    // Asked again on this thread, which has no stop request, the store decodes the whole level.
    TBitmap* level = store->GetMipLevel(0, nullptr, nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->Width, 64);
    auto* sys = dynamic_cast<TSysBitmapStore*>(store.get());
    ASSERT_TRUE(sys);
    // A put-off decode is not recorded as a load error for level 0.
    EXPECT_FALSE(sys->ShowsLoadError(0)) << "a stop is no failure";
  }
}

TEST(kvImageTest, DirectBitmapsAreFoundInsideTheirWrappers) {
  TRef<TDirectBitmap> direct = New<TDirectBitmap>(3, 3, PixelFormatA8R8G8B8);
  TRef<TImage> image = ImageFromBitmap(direct.get(), false, u"");
  // Asking for the TDirectBitmap class with no format, or with its own format, returns the
  // original; another format gives a converted TDirectBitmap.
  EXPECT_TRUE(image->GetBitmap()->IsInstanceOf(&TSysDirectWrapper::Class));
  EXPECT_EQ(image->Store->GetMipLevel(0, nullptr, &TDirectBitmap::Class), direct.get());
  EXPECT_EQ(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TDirectBitmap::Class), direct.get());
  TBitmap* converted = image->Store->GetMipLevel(0, PixelFormatR8G8B8, &TDirectBitmap::Class);
  EXPECT_NE(converted, direct.get());
  EXPECT_TRUE(converted->IsInstanceOf(&TDirectBitmap::Class));
  EXPECT_EQ(converted->PixelFormat, PixelFormatR8G8B8);
}

TEST(kvImageTest, ImageFromBitmapKeepsOnlyWhatItOwns) {
  EXPECT_EQ(ImageFromBitmap(nullptr, true, u""), nullptr);
  TRef<TDirectBitmap> direct = New<TDirectBitmap>(2, 2, PixelFormatR8G8B8);
  {
    TRef<TImage> borrowed = ImageFromBitmap(direct.get(), false, u"");
    // Without ownership the image adds no reference; with ownership it adds one, and that
    // reference goes when the images leave the scope.
    EXPECT_EQ(direct->GetRefCount(), 1);
    TRef<TImage> owned = ImageFromBitmap(direct.get(), true, u"");
    EXPECT_EQ(direct->GetRefCount(), 2);
    TRef<TImage> clone = owned->Clone();
    // A clone shares the store and its bitmap.
    EXPECT_EQ(clone->Store, owned->Store);
    EXPECT_EQ(clone->GetBitmap(), owned->GetBitmap());
  }
  EXPECT_EQ(direct->GetRefCount(), 1);
  TRef<TSysBitmap> sys = NewSysBitmap(2, 2, PixelFormatR8G8B8);
  TRef<TImage> image = ImageFromBitmap(sys.get(), false, u"");
  // A TSysBitmap needs no wrapper, so GetBitmap returns it directly.
  EXPECT_EQ(image->GetBitmap(), sys.get());
}

TEST(kvImageTest, OpenHooksTurnDecodedLevels) {
  // 3 × 2 picture; pixel value x + 10 y in blue.
  TBmpSpec spec{3, 2, 24, 0, {}, {}, PackRows(3, 2, 24, [](int32_t x, int32_t r) { return uint32_t(x + 10 * (1 - r)); })};
  TBytes file = BmpFile(spec);
  struct Case {
    TDecodeHook Hook;
    bool Swap;
    std::vector<std::vector<uint8_t>> Rows;  // blue values, top row first
  } cases[] = {
      {nullptr, false, {{0, 1, 2}, {10, 11, 12}}},
      {Rotate180Hook, false, {{12, 11, 10}, {2, 1, 0}}},
      {Rotate90RightHook, true, {{10, 0}, {11, 1}, {12, 2}}},
      {Rotate90LeftHook, true, {{2, 12}, {1, 11}, {0, 10}}},
  };
  for (const Case& c : cases) {
    struct THookData {
      TDecodeHook Hook;
      bool Swap;
    } data{c.Hook, c.Swap};
    // The lambda captures nothing, so it converts to a function pointer, and the hook and size
    // swap reach it through the data pointer. It swaps width and height for quarter turns and
    // returns the hook that turns the decoded level.
    TLoadParams params{[](void* d, TImageParams& info) {
                         auto* hook = static_cast<THookData*>(d);
                         if (hook->Swap) std::swap(info.Size.X, info.Size.Y);
                         return hook->Hook;
                       },
                       &data};
    TRef<TMemoryStream> stream = StreamAfterJunk(file, 0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"p.bmp", false, params);
    ASSERT_TRUE(store);
    auto* bitmap = static_cast<TSysBitmap*>(store->GetMipLevel(0, nullptr, nullptr));
    ASSERT_EQ(bitmap->Height, int32_t(c.Rows.size()));
    // Info.Size follows the turned level: 2 by 3 after a quarter turn of the 3 by 2 picture.
    EXPECT_EQ(store->Info.Size, (TPoint{bitmap->Width, bitmap->Height}));
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x) EXPECT_EQ(bitmap->Rows24(y)[x].B, c.Rows[size_t(y)][size_t(x)]);
  }
}

class TTagA : public TRefObject {};
// TTagB derives from TTagA, so a lookup by TTagA finds it.
class TTagB : public TTagA {};

TEST(kvImageTest, TagsBelongToTheirStoreOrImage) {
  TRef<TImage> image = ImageFromBitmap(NewSysBitmap(1, 1, PixelFormatR8G8B8).get(), true, u"");
  TRef<TTagB> tag = New<TTagB>();
  EXPECT_EQ(TBitmapStore::FindTag<TTagA>(nullptr), nullptr);
  // A null store and a store without tags both give null.
  EXPECT_EQ(TBitmapStore::FindTag<TTagA>(image->Store.get()), nullptr);
  image->Store->AddTag(tag.get());
  EXPECT_EQ(TBitmapStore::FindTag<TTagA>(image->Store.get()), tag.get());
  // The store holds its own reference to the tag, so the count goes from 1 to 2.
  EXPECT_EQ(tag->GetRefCount(), 2);
  // The image's tag list is kept apart from the store's: Detach hands the new tag over, and the
  // list counts 1.
  image->GetTags()->Add(New<TTagA>().Detach());
  EXPECT_EQ(image->GetTags()->Count(), 1);
  image.reset();
  // Releasing the image releases the store and, with it, the store's reference to the tag.
  EXPECT_EQ(tag->GetRefCount(), 1);
}

TEST(kvImageTest, TheTagLockIsLeftWhenItsScopeThrows) {
  TRef<TImage> image = ImageFromBitmap(NewSysBitmap(1, 1, PixelFormatR8G8B8).get(), true, u"");
  TRef<TBitmapStore> store = image->Store;
  // The lock taken inside the throwing scope must be released as the exception leaves that scope.
  EXPECT_THROW(
      {
        TBitmapStore::TTagsLock lock(*store, true);
        ASSERT_NE(lock.Tags(), nullptr);
        throw std::runtime_error("failed while the tags were locked");
      },
      std::runtime_error);
  // Another thread takes the lock: it would wait for ever on a lock left
  // held, so it is left behind (detached) when it does not come back.
  auto added = std::make_shared<std::atomic<bool>>(false);
  TRef<TTagA> tag = New<TTagA>();
  // The thread captures copies of the references, so store, tag and flag stay alive if it is left
  // behind.
  std::thread([store, tag, added] {
    store->AddTag(tag.get());
    added->store(true);
  }).detach();
  // Waits at most 400 times 5 ms, two seconds in all.
  for (int i = 0; i < 400 && !added->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(added->load()) << "the tag lock stayed held after the throw";
  EXPECT_EQ(TBitmapStore::FindTag<TTagA>(store.get()), tag.get());
}

TEST(kvImageTest, TheLoadCallBackStopsALongConversion) {
  for (uint8_t mode : {uint8_t(0), uint8_t(3)}) {
    TRef<TSysBitmap> full = FilledBitmap(50, 40, PixelFormatA8R8G8B8, 200);
    TRef<TImage> image = ImageFromBitmap(full.get(), true, u"");
    // Progress forwards to the load callback, so a callback asking to stop ends the conversion.
    image->Store->Progress = [](float) { return CallLoadCallBack(); };
    SetLoadCallBackMode(mode);
    auto* converted = static_cast<TSysBitmap*>(image->Store->GetMipLevel(0, PixelFormatR8G8B8, nullptr));
    SetLoadCallBackMode(0);
    int32_t rowsCopied = 0;
    // Column 10 holds 200 in blue only in rows that were copied: all 40 rows in mode 0, and none
    // in mode 3.
    for (int32_t y = 0; y < converted->Height; ++y) rowsCopied += converted->Rows24(y)[10].B == 200;
    EXPECT_EQ(rowsCopied, mode == 0 ? 40 : 0) << "mode " << int(mode);
  }
}

}  // namespace
