/*
 * Tests the loader that draws a music file's icon from its extension alone, without reading the
 * file: a 256 by 256 white page with the extension written in grey, shared as one store per
 * extension, whose mip levels are halved from that picture. Load gives the loader an empty memory
 * stream when none is passed. Level fetches a mip level as a 32-bit direct bitmap, so each test
 * reads pixels through Rows32.
 */
#include "text/SysMusIcoLoader.h"

#include <gtest/gtest.h>

#include "imaging/SysPixelFormat.h"

namespace {

TRef<TBitmapStore> Load(const UnicodeString& name, TStream* stream = nullptr) {
  TRef<TMemoryStream> empty = New<TMemoryStream>();
  return LoadBitmapStore(stream ? stream : empty.get(), name, false, DefaultLoadParams);
}

TDirectBitmap* Level(TBitmapStore* store, int32_t level) {
  return dynamic_cast<TDirectBitmap*>(store->GetMipLevel(level, PixelFormatA8R8G8B8, &TDirectBitmap::Class));
}

// Pixels of the extension's grey text in the lower part of the icon.
int32_t TextPixels(TDirectBitmap* icon) {
  int32_t count = 0;
  // Only rows 170 to 239 are scanned; a pixel counts when it is opaque, its three channels are
  // equal and below 200, and the value is not 138.
  for (int32_t y = 170; y < 240; ++y)
    for (int32_t x = 0; x < icon->Width; ++x) {
      TFColorA p = icon->Rows32(y)[x];
      if (p.A == 255 && p.R < 200 && p.R == p.G && p.G == p.B && p.R != 138) ++count;
    }
  return count;
}

TEST(SysMusIcoLoader, OneStorePerExtensionWhateverItsCase) {
  TRef<TBitmapStore> upper = Load(u"C:\\music\\Song.MP3");
  TRef<TBitmapStore> lower = Load(u"other.mp3");
  ASSERT_TRUE(upper);
  // Song.MP3 and other.mp3 get the very same store, and its Info.Name stays that of the first
  // load.
  EXPECT_EQ(upper.get(), lower.get());
  EXPECT_TRUE(dynamic_cast<TMusIcoStore*>(upper.get()));
  EXPECT_EQ(upper->Info.Size, (TPoint{256, 256}));
  EXPECT_EQ(upper->Info.Name, u"C:\\music\\Song.MP3");
  TDirectBitmap* icon = Level(upper.get(), 0);
  ASSERT_TRUE(icon);
  EXPECT_GT(TextPixels(icon), 200) << "the extension is written";
  // The page is white, the corners outside it transparent.
  EXPECT_EQ(icon->Rows32(100)[60], (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(icon->Rows32(2)[2].A, 0);
  TRef<TBitmapStore> other = Load(u"a.flac");
  EXPECT_NE(other.get(), upper.get());
}

TEST(SysMusIcoLoader, TheStreamIsNeverRead) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->WriteLongInt(0x12345678);
  stream->SetPosition(2);
  TRef<TBitmapStore> store = Load(u"x.ogg", stream.get());
  ASSERT_TRUE(store);
  // The position left at 2 shows that the loader neither read nor moved the stream.
  EXPECT_EQ(stream->GetPosition(), 2);
  EXPECT_EQ(Load(u"y.ogg").get(), store.get());
}

TEST(SysMusIcoLoader, AStoreGoneIsMadeAgainInItsSlot) {
  TRef<TBitmapStore> first = Load(u"one.wav");
  int32_t slot = dynamic_cast<TMusIcoStore*>(first.get())->Index;
  // A level is drawn before the store is dropped, so the new store in that slot must be able to
  // give its own level 0.
  Level(first.get(), 0);
  first.reset();
  TRef<TBitmapStore> second = Load(u"two.wav");
  auto* store = dynamic_cast<TMusIcoStore*>(second.get());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Index, slot);
  EXPECT_EQ(store->Info.Name, u"two.wav");
  EXPECT_TRUE(Level(second.get(), 0));
}

TEST(SysMusIcoLoader, LevelsAreHalvedFromTheIcon) {
  TRef<TBitmapStore> store = Load(u"tune.m4a");
  TDirectBitmap* half = Level(store.get(), 1);
  ASSERT_TRUE(half);
  // Each level halves the one before it: 256, then 128, then 64.
  EXPECT_EQ(half->Width, 128);
  EXPECT_EQ(Level(store.get(), 2)->Height, 64);
}

TEST(SysMusIcoLoader, ALongExtensionIsClippedOnTheRight) {
  // Straight to the loader: the registry knows only the usual extensions.
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  TRef<TBitmapStore> store = LoadMusicIcon(stream.get(), u"tune.waveformaudiofile", false, DefaultLoadParams);
  ASSERT_TRUE(store);
  TDirectBitmap* icon = Level(store.get(), 0);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->Width, 256);
  int32_t left = 0;
  // A dark opaque pixel among the eight leftmost columns of the text band shows that the text
  // begins at the edge, with its excess cut off on the right.
  for (int32_t y = 170; y < 240 && !left; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      TFColorA p = icon->Rows32(y)[x];
      if (p.A == 255 && p.R < 120) left = 1;
    }
  EXPECT_EQ(left, 1) << "the text starts at the left edge";
}

TEST(SysMusIcoLoader, BlendsClippedToTheTarget) {
  TRef<TDirectBitmap> dest = New<TDirectBitmap>(8, 8, PixelFormatA8R8G8B8);
  TRef<TDirectBitmap> src = New<TDirectBitmap>(4, 4, PixelFormatA8R8G8B8);
  FillDirectBitmapRect(src.get(), TRect{0, 0, 4, 4}, MakeARGB(0, 0, 255, 255));
  BlendBitmapAt(dest.get(), src.get(), -3, 6);
  int32_t blue = 0;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x)
      if (dest->Rows32(y)[x].B == 255) ++blue;
  // Placed at (0, 6): two rows of four.
  EXPECT_EQ(blue, 8);
  // Column 3 opaque and column 4 still transparent show that the full width of 4 is kept, while
  // the rows below row 7 are cut.
  EXPECT_EQ(dest->Rows32(6)[3].A, 255);
  EXPECT_EQ(dest->Rows32(6)[4].A, 0);
}

TEST(SysMusIcoLoader, IconTextIsFiftyPixelsHigh) {
  TRef<TImage> text = RenderIconText(u"mp3");
  ASSERT_TRUE(text);
  EXPECT_NEAR(text->Info.Size.Y, 50, 1);
}

}  // namespace
