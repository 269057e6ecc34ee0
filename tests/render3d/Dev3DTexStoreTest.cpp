/*
 * Covers the per-picture texture store, which TTextureSource fills and looks up through TTexKey.
 * Textures are shared or split by key and by the source's manager, and they die with their
 * picture. Concurrent requests for one key end up with one item. A drawing thread that passes a
 * busy flag gets null rather than waiting on a decode another thread has started, and can fall
 * back to a coarser level. The fixture builds one source on the screen before each test and
 * releases it before the base teardown.
 */
#include "render3d/Dev3DTexStore.h"

#include <atomic>
#include <thread>

#include "imaging/SysImage.h"
#include "tests/support/GatedLevelStore.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// Builds a picture whose whole bitmap is filled with one colour, so that level and format checks
// do not depend on its content.
TRef<TImage> PictureImage(int32_t width, int32_t height) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, width, height}, 0x80FF0000);
  return SysImageFromBitmap(bitmap.get(), true, u"picture.png");
}

class Dev3DTexStore : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Source = New<TTextureSource>(Screen.get());
  }
  // The source goes before the base teardown, in the reverse of the order SetUp built things.
  void TearDown() override {
    Source.reset();
    Render3DTest::TearDown();
  }
  TRef<TTextureSource> Source;
};

// Key fields by position, as the case names show: level, two grid values, framed, premultiplied,
// part. The grid matters only when the key is framed, and a key carrying a part never matches one
// without a part.
TEST(Dev3DTexStoreKeys, Matching) {
  const TTexKey base{0, 2, 3, 0, 0, {}};
  const struct {
    const char* Name;
    TTexKey Other;
    bool Same;
  } cases[] = {
      {"equal", {0, 2, 3, 0, 0, {}}, true},
      {"grid differs, not framed", {0, 4, 1, 0, 0, {}}, true},
      {"level differs", {1, 2, 3, 0, 0, {}}, false},
      {"premultiplied differs", {0, 2, 3, 0, 1, {}}, false},
      {"framed differs", {0, 2, 3, 1, 0, {}}, false},
      {"a part of the level", {0, 2, 3, 0, 0, {0, 0, 256, 256}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTexKey(base, c.Other), c.Same) << c.Name;
  EXPECT_TRUE(SameTexKey(TTexKey{0, 2, 3, 1, 0, {}}, TTexKey{0, 2, 3, 1, 0, {}}));
  EXPECT_FALSE(SameTexKey(TTexKey{0, 2, 3, 1, 0, {}}, TTexKey{0, 4, 3, 1, 0, {}}));
}

// Before the first GetTexture the picture has no store. Afterwards a grid-only change reuses the
// plain texture, while differing framed grids split. A framed texture is wider than the picture:
// 44 against 40.
TEST_F(Dev3DTexStore, KeysShareOrSplitTextures) {
  TRef<TImage> image = PictureImage(40, 20);
  EXPECT_EQ(GetTexStore(image.get(), false), nullptr);
  TMultiTexture6* plain = Source->GetTexture(image.get(), TTexKey{0, 1, 1, 0, 0, {}});
  ASSERT_NE(plain, nullptr);
  TTexStore* store = GetTexStore(image.get(), false);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(Source->GetTexture(image.get(), TTexKey{0, 3, 1, 0, 0, {}}), plain) << "grid ignored when not framed";
  TMultiTexture6* framedA = Source->GetTexture(image.get(), TTexKey{0, 2, 1, 1, 0, {}});
  TMultiTexture6* framedB = Source->GetTexture(image.get(), TTexKey{0, 4, 1, 1, 0, {}});
  EXPECT_NE(framedA, plain);
  EXPECT_NE(framedA, framedB);
  EXPECT_EQ(framedA->Source->Width, 44);
  // Level 1 halves the width from 40 to 20. The premultiplied key takes its pixels from the
  // store's premultiplied levels, in the lowercase format.
  TMultiTexture6* half = Source->GetTexture(image.get(), TTexKey{1, 1, 1, 0, 1, {}});
  EXPECT_EQ(half->Source->Width, 20);
  EXPECT_EQ(half->Source->PixelFormat, PixelFormatA8r8g8b8) << "premultiplied levels from the store";
  EXPECT_EQ(half->Premultiplied, 1);
  // Four items: plain (shared with the grid-3 request), the two framed ones and the half-size one.
  EXPECT_EQ(store->ItemCount(), 4);
}

// A second device and screen get a source of their own. The same picture and key then give two
// textures, each owned by its own source's manager, and both live in the one store.
TEST_F(Dev3DTexStore, TwoScreensTwoTextures) {
  TRef<TImage> image = PictureImage(16, 16);
  TRef<TDrawDevice> otherDevice = New<TDrawDevice>(THandle(9));
  otherDevice->SetBounds(TRect{0, 0, 320, 200}, TPoint{0, 0}, 0);
  TRef<T3DScreen> otherScreen = New<T3DScreen>();
  otherScreen->AssignDevice(otherDevice.get());
  TRef<TTextureSource> otherSource = New<TTextureSource>(otherScreen.get());
  TTexKey key;
  TMultiTexture6* a = Source->GetTexture(image.get(), key);
  TMultiTexture6* b = otherSource->GetTexture(image.get(), key);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->Manager, Source->Manager.get());
  EXPECT_EQ(b->Manager, otherSource->Manager.get());
  EXPECT_EQ(GetTexStore(image.get(), false)->ItemCount(), 2);
  // The picture goes first, taking its store's items with it, then the second source and its
  // screen.
  image.reset();
  otherSource.reset();
  otherScreen.reset();
}

// Dropping the picture also removes its texture from the manager's list.
TEST_F(Dev3DTexStore, TexturesDieWithThePicture) {
  TRef<TImage> image = PictureImage(16, 16);
  Source->GetTexture(image.get(), TTexKey{});
  EXPECT_EQ(Source->Manager->MultiTextures.size(), 1u);
  image.reset();
  EXPECT_TRUE(Source->Manager->MultiTextures.empty());
}

// In each round both threads spin until both are ready, so their GetTexture calls race. However
// the race falls, both must get one texture, the store must keep one item, and the losing thread's
// texture must not stay in the manager.
TEST_F(Dev3DTexStore, TwoThreadsOneItem) {
  for (int round = 0; round < 20; ++round) {
    TRef<TImage> image = PictureImage(64, 64);
    std::atomic<int> ready{0};
    TMultiTexture6* got[2] = {};
    auto ask = [&](int i) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      got[i] = Source->GetTexture(image.get(), TTexKey{});
    };
    std::thread a(ask, 0), b(ask, 1);
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(got[0], got[1]) << "round " << round;
    EXPECT_EQ(GetTexStore(image.get(), false)->ItemCount(), 1) << "round " << round;
    EXPECT_EQ(Source->Manager->MultiTextures.size(), 1u) << "the loser's texture is gone";
  }
}

// The level-2 texture is made before any level is gated, so it decodes at once. The worker's
// level-0 request then blocks inside the gated decode until the gate is signalled.
TEST_F(Dev3DTexStore, TheDrawingThreadTakesACoarserTextureWhileAWorkerDecodes) {
  TRef<TGatedLevelStore> store = New<TGatedLevelStore>(TPoint{256, 128}, PixelFormatA8R8G8B8);
  TRef<TImage> image = New<TImage>(store.get());
  TTexKey coarse;
  coarse.Level = 2;
  TMultiTexture6* made = Source->GetTexture(image.get(), coarse);
  ASSERT_NE(made, nullptr);
  store->GatedLevel = 0;
  TMultiTexture6* preloaded = nullptr;
  std::thread worker([&] { preloaded = Source->GetTexture(image.get(), TTexKey{}); });
  // Waits until the worker is inside the decode, so the checks below run while it is still busy.
  ASSERT_TRUE(store->Started->WaitFor(30000));

  // This thread is the drawing thread: it never waits for the decode.
  bool busy = false;
  // With a busy flag, a request for the level being decoded returns null and sets the flag instead
  // of waiting.
  EXPECT_EQ(Source->GetTexture(image.get(), TTexKey{}, &busy), nullptr);
  EXPECT_TRUE(busy);
  TTexKey drawn;
  drawn.Level = 0;
  // FindCoarserTexture returns the level-2 texture and rewrites the key's level to the one found.
  EXPECT_EQ(Source->FindCoarserTexture(image.get(), drawn), made);
  EXPECT_EQ(drawn.Level, 2);
  TTexKey none;
  none.Level = 2;
  EXPECT_EQ(Source->FindCoarserTexture(image.get(), none), nullptr) << "none coarser than level 2";
  // A texture made is found as ever.
  EXPECT_EQ(Source->GetTexture(image.get(), coarse, &busy), made);
  EXPECT_FALSE(busy);

  store->Gate->Signal();
  worker.join();
  ASSERT_NE(preloaded, nullptr);
  EXPECT_EQ(Source->GetTexture(image.get(), TTexKey{}, &busy), preloaded);
  EXPECT_FALSE(busy);
  // Two decodes, one per level: the drawing thread's refused request did not start a second
  // level-0 decode.
  EXPECT_EQ(store->Decodes.load(), 2);
}

// With WholeTileLimit at 0, the 700 x 300 picture is split into tiles. Uploading them on one
// thread while another draws the texture in a scene must leave no tile dirty.
TEST_F(Dev3DTexStore, PreloadOnAWorkerWhileTheUiDraws) {
  TRef<TImage> image = PictureImage(700, 300);
  Source->Manager->WholeTileLimit = 0;  // two tiles
  TMultiTexture6* texture = Source->GetTexture(image.get(), TTexKey{});
  std::thread loader([&] { texture->Upload(); });
  Screen->BeginScene();
  texture->Draw(TQuadFrame{{}, {1, 0, 0}, {0, 1, 0}}, TFloatPoint{}, T3DPoint{0, 0, -480},
                TFloatRect{0, 0, 700, 300});
  Screen->EndScene(false);
  loader.join();
  ASSERT_EQ(texture->Tiles.size(), 2u);
  for (const TRef<TTextureTile>& tile : texture->Tiles) EXPECT_EQ(tile->Dirty, 0);
}

}  // namespace
