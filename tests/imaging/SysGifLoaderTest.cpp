#include "imaging/SysGifLoader.h"

#include <gtest/gtest.h>

#include "imaging/FPReadGif.h"
#include "imaging/PictureLimits.h"
#include "imaging/kvImage.h"
#include "imaging/kvImageTags.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/imaging/PictureTestFiles.h"
#include "tests/support/HostileShowFiles.h"

namespace {

const TFColorA Red{0, 0, 255, 255};
const TFColorA Green{0, 255, 0, 255};
const TFColorA Clear{};

TRef<TBitmapStore> LoadGifStore(const TBytes& bytes, const UnicodeString& name) {
  TRef<TMemoryStream> stream = MemoryStreamOf(bytes);
  return LoadBitmapStore(stream.get(), name, false, DefaultLoadParams);
}

TSysBitmap* StorePicture(TBitmapStore* store) {
  return static_cast<TSysBitmap*>(store->GetMipLevel(0, PixelFormatA8R8G8B8, &TSysBitmap::Class));
}


TGifFrameSpec Frame(int delay, int disposal = 0) {
  TGifFrameSpec frame;
  frame.Delay = delay;
  frame.Disposal = disposal;
  return frame;
}

TEST(SysGifLoaderTest, FirstFrameAtTheSizeOfItsRectangle) {
  TGifSpec spec{.Width = 10, .Height = 8};
  spec.Frames[0] = TGifFrameSpec{.Left = 2, .Top = 1, .Width = 5, .Height = 4,
                                 .Index = [](int x, int) { return uint8_t(x == 0 ? 3 : 1); },
                                 .Transparent = 3};
  for (const char16_t* name : {u"a.gif", u"b.gif_first_frame", u"c.GIF", u""}) {
    SCOPED_TRACE(UnicodeToStdUtf8(name));
    TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), name);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Info.Size, (TPoint{5, 4}));
    EXPECT_EQ(store->Info.PixelFormat, PixelFormatA8R8G8B8);
    EXPECT_EQ(PixelAt(StorePicture(store.get()), 0, 0), Clear);
    EXPECT_EQ(PixelAt(StorePicture(store.get()), 1, 3), Red);
    EXPECT_FALSE(TBitmapStore::FindTag<TTilesTag>(store.get()));
  }
}

// A first frame drawn smaller than its size: the level asked for first is
// averaged from the rows as they are decoded (a transparent pixel lends
// no colour); an interlaced frame is every second pixel of every second
// row. Level 0 asked later is the whole frame.
TEST(SysGifLoaderTest, ASmallerLevelAskedFirstIsDecodedAtItsSize) {
  TGifSpec spec{.Width = 12, .Height = 9};
  spec.Frames[0] = TGifFrameSpec{.Left = 1, .Top = 1, .Width = 9, .Height = 7,
                                 .Index = [](int x, int y) { return uint8_t(x % 2 == 0 ? 1 : y % 2 == 0 ? 2 : 3); },
                                 .Transparent = 3};
  for (bool interlace : {false, true}) {
    spec.Frames[0].Interlace = interlace;
    TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"a.gif");
    ASSERT_TRUE(store);
    auto* level = static_cast<TSysBitmap*>(store->GetMipLevel(1, PixelFormatA8R8G8B8, &TSysBitmap::Class));
    ASSERT_EQ((TPoint{level->Width, level->Height}), (TPoint{5, 4})) << interlace;
    TSysBitmap* whole = StorePicture(store.get());
    ASSERT_EQ((TPoint{whole->Width, whole->Height}), (TPoint{9, 7}));
    if (interlace) {
      for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(PixelAt(level, x, y), Red) << "at " << x << "," << y;
    } else {
      // Red, green (even rows) or clear (odd rows) around it, halved as in
      // memory.
      ExpectSameLevel(level, HalvedInMemory(whole, 1, true).get(), "rows as they come");
    }
    EXPECT_EQ(PixelAt(whole, 1, 0), Green);
    EXPECT_EQ(PixelAt(whole, 1, 1), Clear);
  }
}

TEST(SysGifLoaderTest, LocalColourTablesAndInterlacing) {
  TGifSpec spec{.Width = 7, .Height = 19};
  auto index = [](int x, int y) { return uint8_t((x + y) % 4); };
  spec.Frames[0] = TGifFrameSpec{.Width = 7, .Height = 19, .Index = index,
                                 .LocalMap = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}}};
  TRef<TBitmapStore> plain = LoadGifStore(EncodeGif(spec), u"a.gif");
  spec.Frames[0].Interlace = true;
  TRef<TBitmapStore> interlaced = LoadGifStore(EncodeGif(spec), u"a.gif");
  ASSERT_TRUE(plain && interlaced);
  EXPECT_EQ(MeanDifference(StorePicture(plain.get()), StorePicture(interlaced.get())), 0.0);
  EXPECT_EQ(PixelAt(StorePicture(interlaced.get()), 2, 5), (TFColorA{12, 11, 10, 255}));  // index 3
}

TEST(SysGifLoaderTest, AtlasTimingAndTag) {
  TGifSpec spec{.Loop = true, .LoopCount = 3, .Frames = {Frame(10), Frame(0), Frame(20)}};
  TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"anim.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{12, 3}));
  TTilesTag* tag = TBitmapStore::FindTag<TTilesTag>(store.get());
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->Count, 3);
  EXPECT_EQ(tag->Columns, 3);
  EXPECT_EQ(tag->Rows, 1);
  EXPECT_EQ(tag->TileWidth, 4);
  EXPECT_EQ(tag->TileHeight, 3);
  EXPECT_EQ(tag->Duration, 350);
  EXPECT_EQ(tag->Interval, 116);
  EXPECT_EQ(tag->Intervals.View(), "100,50,200");
  EXPECT_EQ(tag->RepeatCount, 3);

  spec.LoopCount = 0xFFFF;
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(LoadGifStore(EncodeGif(spec), u"anim.gif|framesatlas").get())->RepeatCount,
            0);
  // A frame without graphic control counts as delay 0.
  spec.Frames[1].HasControl = false;
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(LoadGifStore(EncodeGif(spec), u"anim.gif|framesatlas").get())->Duration,
            350);
}

TEST(SysGifLoaderTest, WithoutLoopingOnlyTheFirstFrame) {
  TGifSpec spec{.Frames = {Frame(10), Frame(10)}};
  TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"anim.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Info.Size, (TPoint{4, 3}));
  EXPECT_FALSE(TBitmapStore::FindTag<TTilesTag>(store.get()));
  // Looping, but asked for the first frame.
  spec.Loop = true;
  EXPECT_EQ(LoadGifStore(EncodeGif(spec), u"anim.gif")->Info.Size, (TPoint{4, 3}));
}

TEST(SysGifLoaderTest, AtlasComposesFramesByDisposal) {
  auto transparent = [](int, int) { return uint8_t(0); };
  TGifSpec spec{.Loop = true};
  spec.Frames = {
      TGifFrameSpec{.Width = 4, .Height = 3, .Disposal = 1},                      // red, kept
      TGifFrameSpec{.Left = 1, .Top = 1, .Width = 2, .Height = 1,                 // green spot,
                    .Index = [](int, int) { return uint8_t(2); }, .Disposal = 2},  // restored to background
      TGifFrameSpec{.Width = 4, .Height = 3, .Index = transparent, .Disposal = 3, .Transparent = 0},
      TGifFrameSpec{.Width = 4, .Height = 3, .Index = transparent, .Disposal = 4, .Transparent = 0},
      TGifFrameSpec{.Width = 4, .Height = 3, .Index = transparent, .Transparent = 0},
  };
  TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  TSysBitmap* atlas = StorePicture(store.get());
  ASSERT_EQ(atlas->Width, 20);
  auto tile = [&](int i, int x, int y) { return PixelAt(atlas, i * 4 + x, y); };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const bool spot = y == 1 && (x == 1 || x == 2);
      EXPECT_EQ(tile(0, x, y), Red);
      EXPECT_EQ(tile(1, x, y), spot ? Green : Red);  // kept: the red shows through
      EXPECT_EQ(tile(2, x, y), spot ? Clear : Red);  // the spot was cleared
      EXPECT_EQ(tile(3, x, y), Red);                 // restored to the last kept frame
      EXPECT_EQ(tile(4, x, y), Clear);               // after a reserved disposal nothing shows
    }
}

TEST(SysGifLoaderTest, FramesStayOnTheirTile) {
  TGifSpec spec{.Loop = true};
  spec.Frames = {TGifFrameSpec{.Left = 2, .Width = 4, .Height = 3}, Frame(10)};
  TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  TSysBitmap* atlas = StorePicture(store.get());
  EXPECT_EQ(PixelAt(atlas, 1, 0), Clear);
  EXPECT_EQ(PixelAt(atlas, 3, 0), Red);
  EXPECT_EQ(PixelAt(atlas, 4, 0), Red);  // from the second frame only
}

TEST(SysGifLoaderTest, AtlasStopsAtItsPixelCap) {
  TGifSpec spec{.Width = 1000, .Height = 1000, .Loop = true};
  spec.Frames.assign(40, TGifFrameSpec{.Width = 1, .Height = 1});
  TRef<TBitmapStore> store = LoadGifStore(EncodeGif(spec), u"big.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(store.get())->Count, 26);
  EXPECT_EQ(store->Info.Size, (TPoint{26000, 1000}));
}

TEST(SysGifLoaderTest, DamagedFiles) {
  TGifSpec spec{.Width = 16, .Height = 16, .Loop = true};
  auto noise = [](int x, int y) { return uint8_t((x * 7 + y * 3) % 4); };
  spec.Frames.assign(3, TGifFrameSpec{.Width = 16, .Height = 16, .Index = noise});
  TBytes gif = EncodeGif(spec);

  // A damaged later frame ends the atlas with the frames read so far.
  TBytes cut(gif.begin(), gif.end() - 20);
  TRef<TBitmapStore> store = LoadGifStore(cut, u"a.gif|framesatlas");
  ASSERT_TRUE(store);
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(store.get())->Count, 2);
  // A damaged first frame, or no GIF at all: kvImageTest.RefusedStreamsStayWhereTheyWere.
}

// A frame larger than the rest of the file could hold is not allocated.
TEST(SysGifLoaderTest, FramesTheFileCannotHoldAreRefused) {
  TGifSpec spec{.Width = 16, .Height = 16};
  spec.Frames[0] = TGifFrameSpec{.Width = 16, .Height = 16};
  TBytes gif = EncodeGif(spec);
  // The image descriptor's width and height: 12000 × 12000.
  size_t descriptor = 0;
  for (size_t i = 13; i + 9 < gif.size(); ++i)
    if (gif[i] == 0x2C) {
      descriptor = i;
      break;
    }
  ASSERT_NE(descriptor, 0u);
  gif[descriptor + 5] = 0xE0, gif[descriptor + 6] = 0x2E, gif[descriptor + 7] = 0xE0, gif[descriptor + 8] = 0x2E;
  EXPECT_FALSE(LoadGifStore(gif, u"a.gif"));
}

// Only the part of a frame on its logical screen is kept: a few bytes can
// claim a frame of 4096 x 4096 on a screen of one pixel. A frame wholly
// off the screen is one clear pixel with no place on it; a file without a
// screen size lives on its first frame's.
TEST(SysGifLoaderTest, FramesAreClippedToTheirScreen) {
  struct TCase {
    const char* Name;
    int ScreenWidth, ScreenHeight;
    TGifFrameRect Frame, Kept;
    TPoint Bitmap;
  } cases[] = {
      {"inside", 10, 8, {2, 1, 5, 4}, {2, 1, 5, 4}, {5, 4}},
      {"over the right and bottom", 10, 8, {6, 5, 8, 8}, {6, 5, 4, 3}, {4, 3}},
      {"far larger than a one-pixel screen", 1, 1, {0, 0, 600, 500}, {0, 0, 1, 1}, {1, 1}},
      {"wholly off the screen", 10, 8, {20, 9, 5, 4}, {10, 8, 0, 0}, {1, 1}},
      {"no screen size", 0, 0, {2, 1, 5, 4}, {2, 1, 5, 4}, {5, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGifSpec spec{.Width = c.ScreenWidth, .Height = c.ScreenHeight};
    spec.Frames[0] = TGifFrameSpec{.Left = c.Frame.Left, .Top = c.Frame.Top, .Width = c.Frame.Width,
                                   .Height = c.Frame.Height, .Index = [](int x, int y) { return uint8_t((x + y) % 4); }};
    TRef<TMemoryStream> stream = MemoryStreamOf(EncodeGif(spec));
    TRef<TFPReaderGif> reader = New<TFPReaderGif>();
    ASSERT_TRUE(reader->Open(stream.get()));
    ASSERT_TRUE(reader->ReadNextFrame());
    const TGifFrameRect& r = reader->FrameRect;
    EXPECT_EQ((std::vector<int32_t>{r.Left, r.Top, r.Width, r.Height}),
              (std::vector<int32_t>{c.Kept.Left, c.Kept.Top, c.Kept.Width, c.Kept.Height}));
    EXPECT_EQ((TPoint{reader->Bitmap->Width, reader->Bitmap->Height}), c.Bitmap);
    if (c.Kept.Width > 0) {
      // The last kept pixel is the frame's own (colour index (x + y) mod 4).
      const TFColorA colours[4] = {{0, 0, 0, 255}, Red, Green, {255, 0, 0, 255}};
      const int x = c.Kept.Width - 1, y = c.Kept.Height - 1;
      EXPECT_EQ(reader->Bitmap->Rows32(y)[x], colours[(x + y) % 4]);
    } else {
      EXPECT_EQ(reader->Bitmap->Rows32(0)[0], Clear);
    }
    if (c.ScreenWidth == 0) {
      EXPECT_EQ((TPoint{reader->ScreenWidth, reader->ScreenHeight}), (TPoint{7, 5}));
    }
  }
  // 100 frames of 4096 x 4096 on a 1 x 1 screen, 1.3 MB: one pixel each,
  // and the file ends once its frames add up to MaxGifDecodedPixels.
  std::string big = HostileShows::FlatFramesGif(1, 1, 4096, 4096, 100);
  TRef<TBitmapStore> atlas = LoadGifStore(TBytes(big.begin(), big.end()), u"big.gif|framesatlas");
  ASSERT_TRUE(atlas);
  const int32_t decoded = int32_t(MaxGifDecodedPixels / (4096 * 4096));
  EXPECT_EQ(atlas->Info.Size, (TPoint{decoded, 1}));
  EXPECT_EQ(TBitmapStore::FindTag<TTilesTag>(atlas.get())->Count, decoded);
}

// A file ends after MaxGifFrames frames (a frame costs a few bytes); a
// frame read again after the stream moved back is not counted twice, and a
// screen beyond the decode budget gives no frame.
TEST(SysGifLoaderTest, FramesAndScreensBeyondTheLimitsAreNotRead) {
  std::string many = HostileShows::FlatFramesGif(8, 8, 8, 8, MaxGifFrames + 1);
  TRef<TMemoryStream> stream = MemoryStreamOf(TBytes(many.begin(), many.end()));
  TRef<TFPReaderGif> reader = New<TFPReaderGif>();
  ASSERT_TRUE(reader->Open(stream.get()));
  int32_t frames = 0;
  int64_t second = 0;
  while (reader->ReadNextFrame()) {
    if (++frames == 1) second = stream->GetPosition();
  }
  EXPECT_EQ(frames, MaxGifFrames);
  stream->SetPosition(second);
  EXPECT_TRUE(reader->ReadNextFrame()) << "a frame read again";

  TGifSpec wide{.Width = 65535, .Height = 2000};
  wide.Frames[0] = TGifFrameSpec{.Width = 4, .Height = 4};
  EXPECT_GT(int64_t(wide.Width) * wide.Height, PictureDecodeBudget);
  EXPECT_FALSE(LoadGifStore(EncodeGif(wide), u"wide.gif"));
  wide.Height = 1000;
  EXPECT_TRUE(LoadGifStore(EncodeGif(wide), u"wide.gif"));
}

TEST(SysGifLoaderTest, FrameDelays) {
  EXPECT_EQ(GifFrameDelay(TGifGraphicControl{}), 50);
  EXPECT_EQ(GifFrameDelay(TGifGraphicControl{.Delay = 7}), 70);
  EXPECT_EQ(GifDisposal(TGifGraphicControl{.Packed = 0x1D}), 7);
}

// Debian's copies of the Go image test files.
TEST(SysGifLoaderTest, RealFiles) {
  SKIP_WITHOUT_FIXTURE(FixturePath("go-image/video-001.gif"));
  TRef<TBitmapStore> plain = LoadGifStore(ReadFileBytes(FixturePath("go-image/video-001.gif")), u"v.gif");
  TRef<TBitmapStore> interlaced = LoadGifStore(ReadFileBytes(FixturePath("go-image/video-001.interlaced.gif")), u"v.gif");
  TRef<TBitmapStore> fiveBits = LoadGifStore(ReadFileBytes(FixturePath("go-image/video-001.5bpp.gif")), u"v.gif");
  ASSERT_TRUE(plain && interlaced && fiveBits);
  EXPECT_EQ(plain->Info.Size, (TPoint{150, 103}));
  EXPECT_EQ(MeanDifference(StorePicture(plain.get()), StorePicture(interlaced.get())), 0.0);
  TRef<TSysBitmap> reference = ReadReferencePng(FixturePath("go-image/video-001.png"));
  TRef<TSysBitmap> rgb = NewSysBitmap(150, 103, PixelFormatR8G8B8);
  rgb->CopyFrom(StorePicture(plain.get()));
  EXPECT_LT(MeanDifference(rgb.get(), reference.get()), 12.0);  // 256 colours of a photo
  EXPECT_TRUE(LoadGifStore(ReadFileBytes(FixturePath("go-image/triangle-001.gif")), u"t.gif"));
}

}  // namespace
