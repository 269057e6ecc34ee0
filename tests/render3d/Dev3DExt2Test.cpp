#include "render3d/Dev3DExt2.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/kvScopeEnd.h"
#include "core/kvTimer2.h"
#include "imaging/sxLoadCallBack.h"
#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/AssertionText.h"
#include "tests/support/TestApplication.h"

namespace {

std::string Ext2Failure(int line) { return "Assertion failed (Dev3DExt2, line " + std::to_string(line) + ")"; }

// Pixel (x, y) of the test pictures: distinct in every pixel, opaque.
uint32_t PicturePixel(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(y) << 12 | uint32_t(x); }

TRef<TSysBitmap> Picture(int32_t width, int32_t height) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) reinterpret_cast<uint32_t*>(bitmap->Row(y))[x] = PicturePixel(x, y);
  return bitmap;
}

uint32_t TileTexel(TTextureTile* tile, int32_t x, int32_t y) {
  auto* texture = dynamic_cast<TRecTexture*>(tile->DeviceTexture.get());
  return reinterpret_cast<uint32_t*>(texture->Levels[0]->Row(y))[x];
}

class Dev3DExt2 : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Manager = New<TTextureManager6>(Screen.get());
    // Pooled tiles; pictures as one texture of their own size have their test.
    WholeTileLimit = Manager->WholeTileLimit;
    Manager->WholeTileLimit = 0;
  }
  void TearDown() override {
    Manager.reset();
    Render3DTest::TearDown();
  }
  TRef<TMultiTexture6> Covering(TSysBitmap* picture) {
    TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
    texture->SetSource(picture, 0, TRect{0, 0, picture->Width, picture->Height}, 1, 1, false, false);
    texture->UpdateTiles();
    return texture;
  }
  TRef<TTextureManager6> Manager;
  int32_t WholeTileLimit = 0;
};

TEST_F(Dev3DExt2, PicturesAreCoveredByPooledTiles) {
  struct TTile {
    TPoint SourcePos, Used, Size;
  };
  const struct {
    TPoint Picture;
    std::vector<TTile> Tiles;
  } cases[] = {
      {{700, 300}, {{{-1, -1}, {512, 302}, {512, 512}}, {{509, -1}, {192, 302}, {256, 512}}}},
      {{1, 1}, {{{-1, -1}, {3, 3}, {32, 32}}}},
      // A caption's word: a texture of about its size, not four times it.
      {{26, 18}, {{{-1, -1}, {28, 20}, {32, 32}}}},
      {{1020, 510}, {{{-1, -1}, {512, 512}, {512, 512}}, {{509, -1}, {512, 512}, {512, 512}}}},
      {{64, 64}, {{{-1, -1}, {66, 66}, {256, 128}}}},
      {{300, 600},
       {{{-1, -1}, {302, 512}, {512, 512}}, {{-1, 509}, {302, 92}, {512, 256}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Picture.X) + "x" + std::to_string(c.Picture.Y));
    TRef<TMultiTexture6> texture = Covering(Picture(c.Picture.X, c.Picture.Y).get());
    ASSERT_EQ(texture->Tiles.size(), c.Tiles.size());
    for (size_t i = 0; i < c.Tiles.size(); ++i) {
      const TTextureTile* tile = texture->Tiles[i].get();
      EXPECT_EQ(tile->SourcePos, c.Tiles[i].SourcePos) << "tile " << i;
      EXPECT_EQ(tile->Used, c.Tiles[i].Used) << "tile " << i;
      EXPECT_EQ((TPoint{tile->Width, tile->Height}), c.Tiles[i].Size) << "tile " << i;
      EXPECT_EQ(tile->Dirty, 0) << "tile " << i;
    }
  }
}

TEST_F(Dev3DExt2, PoolChoice) {
  const struct {
    int32_t W, H;
    TPoint Size;
  } cases[] = {{702, 302, {512, 512}}, {192, 302, {256, 512}}, {66, 66, {256, 128}}, {3, 3, {32, 32}},
               {600, 200, {512, 256}}, {10, 300, {256, 512}},  {64, 64, {64, 64}},     {42, 22, {64, 32}},
               {22, 42, {32, 64}},     {33, 33, {64, 64}}};
  for (const auto& c : cases) {
    TRef<TTextureTile> tile = Manager->AllocTile(c.W, c.H);
    ASSERT_TRUE(tile);
    EXPECT_EQ((TPoint{tile->Width, tile->Height}), c.Size) << c.W << "x" << c.H;
    tile->ReleaseToPool();
  }
}
// Where the device takes it, a picture larger than every pool shape is one
// unpadded tile of its size plus borders, kept for the next picture of that
// size among the last few freed; one beyond the limit, or small enough for a
// pooled tile, is pooled.
TEST_F(Dev3DExt2, LargePicturesAreOneWholeTile) {
  ASSERT_GE(WholeTileLimit, 702) << "the device's texture limit";
  Manager->WholeTileLimit = WholeTileLimit;
  TRef<TMultiTexture6> texture = Covering(Picture(700, 300).get());
  ASSERT_EQ(texture->Tiles.size(), 1u);
  TTextureTile* tile = texture->Tiles[0].get();
  EXPECT_EQ(tile->SourcePos, (TPoint{-1, -1}));
  EXPECT_EQ(tile->Used, (TPoint{702, 302}));
  EXPECT_EQ((TPoint{tile->PaddedWidth, tile->PaddedHeight}), (TPoint{702, 302}));
  EXPECT_EQ(TileTexel(tile, 0, 0), PicturePixel(0, 0));
  EXPECT_EQ(TileTexel(tile, 700, 300), PicturePixel(699, 299));
  EXPECT_EQ(TileTexel(tile, 701, 150), PicturePixel(699, 149)) << "right edge replicated";
  Screen->BeginScene();
  Engine->Draws.clear();
  texture->Draw(TQuadFrame{T3DPoint{10, 20, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}}, TFloatPoint{0, 0},
                T3DPoint{0, 0, -480}, TFloatRect{0, 0, 700, 300});
  Screen->EndScene(false);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  EXPECT_FLOAT_EQ(Engine->Draws[0].Vertices[1].TexCoords[0].X, 1.0f / 702);
  T3DTexture* device = tile->DeviceTexture.get();
  texture.reset();
  TRef<TMultiTexture6> same = Covering(Picture(700, 300).get());
  ASSERT_EQ(same->Tiles[0].get(), tile) << "a picture of the same size takes it";
  EXPECT_EQ(tile->DeviceTexture.get(), device);
  same.reset();
  for (int32_t width = 701; width <= 705; ++width) Covering(Picture(width, 300).get());
  EXPECT_EQ(Manager->WholeTiles->All.size(), 4u) << "the oldest idle ones go";
  EXPECT_EQ(Covering(Picture(700, 300).get())->Tiles[0]->Width, 702);

  const struct {
    int32_t Limit;
    TPoint Picture;
    size_t Tiles;
  } pooled[] = {{701, {700, 300}, 2}, {WholeTileLimit, {510, 510}, 1}, {701, {300, 700}, 2}};
  for (const auto& c : pooled) {
    Manager->WholeTileLimit = c.Limit;
    TRef<TMultiTexture6> other = Covering(Picture(c.Picture.X, c.Picture.Y).get());
    EXPECT_EQ(other->Tiles.size(), c.Tiles) << c.Picture.X << "x" << c.Picture.Y << " limit " << c.Limit;
  }
}

// A preload gives the drawing thread a pause after a run of uploads, not
// after each tile: with the program's clock stopped no run ends, and 300
// small pictures upload without 300 pauses of a millisecond.
TEST_F(Dev3DExt2, SmallUploadsDoNotPauseOneByOne) {
  const TTickSource previous = SetTickSource([]() -> uint32_t { return 5000; });
  TAtScopeEnd restore([&] { SetTickSource(previous); });
  constexpr int32_t Count = 300;
  std::vector<TRef<TMultiTexture6>> textures;
  for (int32_t i = 0; i < Count; ++i) textures.push_back(Covering(Picture(8, 8).get()));
  const auto start = std::chrono::steady_clock::now();
  for (const TRef<TMultiTexture6>& texture : textures) ASSERT_TRUE(texture->Upload());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(Count));
  for (const TRef<TMultiTexture6>& texture : textures) EXPECT_EQ(texture->Tiles[0]->Uploaded, 1);
}

TEST_F(Dev3DExt2, OnePixelFillsItsTile) {
  TRef<TMultiTexture6> texture = Covering(Picture(1, 1).get());
  TTextureTile* tile = texture->Tiles[0].get();
  for (int32_t y = 0; y < tile->Height; ++y)
    for (int32_t x = 0; x < tile->Width; ++x) ASSERT_EQ(TileTexel(tile, x, y), PicturePixel(0, 0)) << x << "," << y;
}

TEST_F(Dev3DExt2, BordersComeFromNeighboursOrTheEdge) {
  TRef<TMultiTexture6> texture = Covering(Picture(700, 300).get());
  TTextureTile* first = texture->Tiles[0].get();
  TTextureTile* second = texture->Tiles[1].get();
  const struct {
    TTextureTile* Tile;
    int32_t X, Y;
    uint32_t Pixel;
    const char* What;
  } cases[] = {
      {first, 1, 1, PicturePixel(0, 0), "content starts at texel (1, 1)"},
      {first, 0, 5, PicturePixel(0, 4), "left edge replicated"},
      {first, 7, 0, PicturePixel(6, 0), "top edge replicated"},
      {first, 0, 0, PicturePixel(0, 0), "corner replicated"},
      {first, 511, 10, PicturePixel(510, 9), "right border from the neighbour"},
      {first, 20, 301, PicturePixel(19, 299), "bottom edge replicated"},
      {first, 20, 511, PicturePixel(19, 299), "rows below the picture"},
      {second, 0, 10, PicturePixel(509, 9), "left border from the neighbour"},
      {second, 190, 10, PicturePixel(699, 9), "last column"},
      {second, 191, 10, PicturePixel(699, 9), "right edge replicated"},
      {second, 255, 300, PicturePixel(699, 299), "beyond the used part"},
  };
  for (const auto& c : cases) EXPECT_EQ(TileTexel(c.Tile, c.X, c.Y), c.Pixel) << c.What;
}

TEST_F(Dev3DExt2, FringesOnlyWhereTheDrawnRectangleEnds) {
  TRef<TMultiTexture6> texture = Covering(Picture(700, 300).get());
  texture->SmoothEdges = 1;
  const TQuadFrame frame{T3DPoint{0, 0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}};
  const T3DPoint eye{320, 240, -480};
  struct TExtent {
    float Left, Right;
  };
  const struct {
    const char* Name;
    TFloatRect Rect;
    uint8_t Smooth;
    std::vector<TExtent> Tiles;
  } cases[] = {
      {"whole picture", {0, 0, 700, 300}, 1, {{-1, 510}, {510, 701}}},
      {"crop ending inside the second tile", {0, 0, 600, 300}, 1, {{-1, 510}, {510, 601}}},
      {"crop ending inside the first tile", {100, 0, 400, 300}, 1, {{99, 401}}},
      {"smooth edges off", {0, 0, 700, 300}, 0, {{0, 510}, {510, 700}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    texture->SmoothEdges = c.Smooth;
    Screen->BeginScene();
    Engine->Draws.clear();
    texture->Draw(frame, TFloatPoint{0, 0}, eye, c.Rect);
    Screen->EndScene(false);
    ASSERT_EQ(Engine->Draws.size(), c.Tiles.size());
    for (size_t i = 0; i < c.Tiles.size(); ++i) {
      float left = 1e9f, right = -1e9f;
      for (const TVertexParams& v : Engine->Draws[i].Vertices) {
        left = std::min(left, v.X);
        right = std::max(right, v.X);
      }
      EXPECT_FLOAT_EQ(left, c.Tiles[i].Left) << "tile " << i;
      EXPECT_FLOAT_EQ(right, c.Tiles[i].Right) << "tile " << i;
    }
  }
}

TEST_F(Dev3DExt2, EdgeOnPictureIsDrawnWithoutFringes) {
  TRef<TMultiTexture6> texture = Covering(Picture(100, 100).get());
  texture->SmoothEdges = 1;
  // Turned about the vertical axis through the eye: seen edge-on.
  const TQuadFrame frame{T3DPoint{320, 100, 0}, T3DPoint{0, 0, 1}, T3DPoint{0, 1, 0}};
  Screen->BeginScene();
  Engine->Draws.clear();
  texture->Draw(frame, TFloatPoint{0, 0}, T3DPoint{320, 240, -480}, TFloatRect{0, 0, 100, 100});
  Screen->EndScene(false);
  ASSERT_EQ(Engine->Draws.size(), 1u);
  EXPECT_EQ(Engine->Draws[0].PrimitiveCount, 2);
}

TEST_F(Dev3DExt2, DrawnTilesSampleTheirContent) {
  TRef<TMultiTexture6> texture = Covering(Picture(700, 300).get());
  texture->Opacity = 128;
  const TQuadFrame frame{T3DPoint{10, 20, 0}, T3DPoint{2, 0, 0}, T3DPoint{0, 2, 0}};
  Screen->BeginScene();
  Engine->Draws.clear();
  texture->Draw(frame, TFloatPoint{0, 0}, T3DPoint{0, 0, -480}, TFloatRect{0, 0, 700, 300});
  Screen->EndScene(false);
  ASSERT_EQ(Engine->Draws.size(), 2u);
  const TRecDraw& second = Engine->Draws[1];
  EXPECT_EQ(second.Flags, dfTextured | dfModulateAlpha);
  // Its top-left corner: source (510, 0), texel (1, 1) of a 256 × 512 tile.
  const TVertexParams& lt = second.Vertices[1];
  EXPECT_FLOAT_EQ(lt.X, 10 + 2 * 510);
  EXPECT_FLOAT_EQ(lt.Y, 20);
  EXPECT_FLOAT_EQ(lt.TexCoords[0].X, 1.0f / 256);
  EXPECT_FLOAT_EQ(lt.TexCoords[0].Y, 1.0f / 512);
  EXPECT_EQ(lt.Diffuse, 0x80FFFFFFu);
  texture->Opacity = 0;
  Engine->Draws.clear();
  texture->Draw(frame, TFloatPoint{0, 0}, T3DPoint{0, 0, -480}, TFloatRect{0, 0, 700, 300});
  EXPECT_TRUE(Engine->Draws.empty());
}

// A mipmapped picture drawn enlarged in the screen plane is sampled from its
// base level alone; reduced on any axis, tilted in depth or biased towards
// the smaller levels it keeps mip levels and anisotropy.
TEST_F(Dev3DExt2, EnlargedTilesSkipMipLevelsAndAnisotropy) {
  const struct {
    const char* Name;
    T3DPoint U, V;
    float Scale;  // pixels per logical unit
    double LodBias;
    bool Anisotropic;
  } cases[] = {
      {"twice the size", {2, 0, 0}, {0, 2, 0}, 1, 0, false},
      {"one pixel per texel", {1, 0, 0}, {0, 1, 0}, 1, 0, false},
      {"turned by 45 degrees", {1.5f, 1.5f, 0}, {-1.5f, 1.5f, 0}, 1, 0, false},
      {"enlarged by the view", {0.75f, 0, 0}, {0, 0.75f, 0}, 2, 0, false},
      {"sharpening bias", {2, 0, 0}, {0, 2, 0}, 1, -1, false},
      {"half the size", {0.5f, 0, 0}, {0, 0.5f, 0}, 1, 0, true},
      {"reduced on one axis", {4, 0, 0}, {0, 0.5f, 0}, 1, 0, true},
      {"sheared flat", {2, 0, 0}, {2, 0.5f, 0}, 1, 0, true},
      {"reduced by the view", {1.5f, 0, 0}, {0, 1.5f, 0}, 0.5f, 0, true},
      {"tilted in depth", {2, 0, 0.5f}, {0, 2, 0}, 1, 0, true},
      {"bias towards smaller levels", {2, 0, 0}, {0, 2, 0}, 1, 1, true},
  };
  TRef<TMultiTexture6> texture = Covering(Picture(100, 100).get());
  texture->Mipmapped = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    texture->LodBias = c.LodBias;
    texture->UpdateTiles();
    TDrawParams params;
    params.PixelRect = TRect{0, 0, 640, 480};
    params.ViewRect = TFloatRect{0, 0, 640, 480};
    params.LogicalSize = TFloatPoint{640 / c.Scale, 480 / c.Scale};
    Screen->BeginScene();
    Screen->SetViewParams(params);
    Engine->Draws.clear();
    texture->Draw(TQuadFrame{T3DPoint{200, 200, 0}, c.U, c.V}, TFloatPoint{50, 50}, T3DPoint{320, 240, -480},
                  TFloatRect{0, 0, 100, 100});
    Screen->EndScene(false);
    ASSERT_EQ(Engine->Draws.size(), 1u);
    EXPECT_EQ(Engine->Draws[0].Anisotropic, std::vector<uint8_t>{c.Anisotropic});
  }
}

TEST_F(Dev3DExt2, FreedTilesAreReused) {
  TRef<TSysBitmap> red = NewSysBitmap(100, 100, PixelFormatA8R8G8B8);
  FillSysBitmapRect(red.get(), TRect{0, 0, 100, 100}, 0xFFFF0000);
  TRef<TMultiTexture6> first = Covering(Picture(100, 100).get());
  TTextureTile* tile = first->Tiles[0].get();
  T3DTexture* device = tile->DeviceTexture.get();
  first.reset();
  EXPECT_EQ(tile->Owner, nullptr);
  EXPECT_EQ(tile->Dirty, 1);
  Engine->TakeLog();
  TRef<TMultiTexture6> second = Covering(red.get());
  ASSERT_EQ(second->Tiles[0].get(), tile);
  EXPECT_EQ(tile->DeviceTexture.get(), device) << "the device texture is kept";
  EXPECT_EQ(Engine->CountOf("CreateTexture 0 256x128"), 0);
  EXPECT_EQ(TileTexel(tile, 50, 50), 0xFFFF0000u) << "filled again";
}

// A texture that held tiles going counts as room given back, one that
// held none does not; once armed, the next room given back (here on
// another thread, as a worker lets a picture go) wakes the main thread
// once, through the application's queue: a still slide draws no frame
// that would find it.
TEST_F(Dev3DExt2, RoomGivenBackIsCountedAndWakesTheMainThreadOnceAsked) {
  TRef<TTestApplication> app = New<TTestApplication>();
  TRef<TMultiTexture6> texture = Covering(Picture(100, 100).get());
  TRef<TMultiTexture6> empty = New<TMultiTexture6>(Manager.get());
  const uint32_t before = TextureRoomGivenCount();
  empty.reset();
  EXPECT_EQ(TextureRoomGivenCount(), before) << "no tiles, no room";
  texture.reset();
  EXPECT_EQ(TextureRoomGivenCount(), before + 1);
  EXPECT_EQ(app->QueuedCount(), 0) << "nobody waits for room";
  WakeOnTextureRoom();
  std::thread([] { NoteTextureRoomGiven(); }).join();
  EXPECT_EQ(app->QueuedCount(), 1);
  NoteTextureRoomGiven();
  EXPECT_EQ(app->QueuedCount(), 1) << "once";
  EXPECT_EQ(TextureRoomGivenCount(), before + 3);
  app->DispatchAllPosted();
  EXPECT_EQ(app->QueuedCount(), 0);
}

// The textures' manager and its screen going (their drawer ending) while
// another thread lets a picture's texture go (a deferred level's worker or
// a shadow's dropping the picture's last reference), in either order: the
// texture's links to its manager, its tiles' to their pool and to the
// screen are let go under the lock that the manager's and the screen's
// ends clear them under (they were read unguarded, and a stale one used
// what had gone). The order is told by a relaxed flag, which orders
// nothing for the thread sanitizer: only the code's own locks do.
class Dev3DExt2Threads : public Dev3DExt2 {};

TEST_F(Dev3DExt2Threads, ATextureLetGoOnAnotherThreadAsItsDeviceEnds) {
  for (const bool deviceFirst : {true, false}) {
    SCOPED_TRACE(deviceFirst ? "the device first" : "the texture first");
    if (!Manager) {
      MakeScreen();
      Manager = New<TTextureManager6>(Screen.get());
      Manager->WholeTileLimit = 0;
    }
    TRef<TMultiTexture6> texture = Covering(Picture(300, 100).get());
    ASSERT_FALSE(texture->Tiles.empty());
    std::atomic<bool> first{false};
    auto waitForFirst = [&first] {
      for (int i = 0; i < 100000 && !first.load(std::memory_order_relaxed); ++i) std::this_thread::yield();
    };
    std::thread worker([&] {
      if (deviceFirst) waitForFirst();
      texture.reset();
      if (!deviceFirst) first.store(true, std::memory_order_relaxed);
    });
    if (!deviceFirst) waitForFirst();
    Manager.reset();
    Screen.reset();
    if (deviceFirst) first.store(true, std::memory_order_relaxed);
    worker.join();
  }
}

// A picture without alpha fills its tiles opaquely (their borders and
// padding repeat its edges); the device textures say so, also when a tile
// is reused for a picture with alpha.
TEST_F(Dev3DExt2, TilesOfAPictureWithoutAlphaAreOpaque) {
  TRef<TSysBitmap> rgb = NewSysBitmap(300, 100, PixelFormatR8G8B8);
  TRef<TSysBitmap> argb = NewSysBitmap(300, 100, PixelFormatA8R8G8B8);
  FillSysBitmapRect(argb.get(), TRect{0, 0, 300, 100}, 0xFFFF0000);
  TRef<TMultiTexture6> opaque = Covering(rgb.get());
  ASSERT_FALSE(opaque->Tiles.empty());
  for (const TRef<TTextureTile>& tile : opaque->Tiles) {
    ASSERT_NE(tile->DeviceTexture, nullptr);
    EXPECT_TRUE(tile->DeviceTexture->Opaque);
    EXPECT_EQ(TileTexel(tile.get(), 0, 0) >> 24, 255u) << "the border";
  }
  TTextureTile* first = opaque->Tiles[0].get();
  opaque.reset();
  TRef<TMultiTexture6> alpha = Covering(argb.get());
  ASSERT_EQ(alpha->Tiles[0].get(), first) << "reused";
  for (const TRef<TTextureTile>& tile : alpha->Tiles) EXPECT_FALSE(tile->DeviceTexture->Opaque);
}

TEST_F(Dev3DExt2, ManagerGoingFirst) {
  TRef<TMultiTexture6> texture = Covering(Picture(100, 100).get());
  TRef<TMultiTexture6> empty = New<TMultiTexture6>(Manager.get());
  Manager.reset();
  EXPECT_EQ(texture->Manager, nullptr);
  EXPECT_EQ(texture->Tiles[0]->Manager, nullptr);
  // It keeps its tiles; a texture without tiles gets none any more.
  Screen->BeginScene();
  texture->Draw(TQuadFrame{{}, {1, 0, 0}, {0, 1, 0}}, TFloatPoint{}, T3DPoint{0, 0, -480}, TFloatRect{0, 0, 10, 10});
  empty->SetSource(Picture(10, 10).get(), 0, TRect{0, 0, 10, 10}, 1, 1, false, false);
  empty->UpdateTiles();
  EXPECT_TRUE(empty->Tiles.empty());
  Screen->EndScene(false);
  texture.reset();
  empty.reset();
}

TEST_F(Dev3DExt2, RefusedLoadLeavesTheTileDirty) {
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(Picture(20, 20).get(), 0, TRect{0, 0, 20, 20}, 1, 1, false, false);
  SetLoadCallBackMode(3);
  texture->UpdateTiles();
  SetLoadCallBackMode(0);
  ASSERT_EQ(texture->Tiles.size(), 1u);
  EXPECT_EQ(texture->Tiles[0]->Dirty, 1);
  texture->UpdateTiles();
  EXPECT_EQ(texture->Tiles[0]->Dirty, 0);
  EXPECT_EQ(TileTexel(texture->Tiles[0].get(), 5, 5), PicturePixel(4, 4));
}

TEST_F(Dev3DExt2, UploadPreparesEveryTileOnce) {
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(Picture(700, 300).get(), 0, TRect{0, 0, 700, 300}, 1, 1, false, false);
  texture->Upload();
  for (const TRef<TTextureTile>& tile : texture->Tiles) {
    EXPECT_EQ(tile->Uploaded, 1);
    EXPECT_EQ(dynamic_cast<TRecTexture*>(tile->DeviceTexture.get())->Updates, 1);
  }
  texture->Upload();
  EXPECT_EQ(dynamic_cast<TRecTexture*>(texture->Tiles[0]->DeviceTexture.get())->Updates, 1);
}

// The textures of pictures stay within their budget: a tile is charged when
// it is made and gives its charge back when it goes; a picture whose tiles
// do not fit, once the idle tiles have gone, gets no tile and no device
// texture, and says so once.
class Dev3DExt2Budget : public Dev3DExt2 {
 protected:
  void SetUp() override {
    Dev3DExt2::SetUp();
    Start = PictureTextures().InUse();
    SavedLimit = PictureTextures().GetLimit();
  }
  void TearDown() override {
    PictureTextures().SetLimit(SavedLimit);
    Dev3DExt2::TearDown();
  }
  void Room(int64_t bytes) { PictureTextures().SetLimit(Start + bytes); }
  int64_t Used() { return PictureTextures().InUse() - Start; }
  int32_t TexturesMade() {
    int32_t made = 0;
    for (const std::string& entry : Engine->TakeLog()) made += entry.starts_with("CreateTexture ");
    return made;
  }
  int32_t RefusalLines() {
    return int32_t(std::count_if(Log->Lines.begin(), Log->Lines.end(),
                                 [](const std::string& line) { return line.starts_with("Textures: a picture of "); }));
  }
  int64_t Start = 0;
  int64_t SavedLimit = 0;
};

TEST_F(Dev3DExt2Budget, APictureThatDoesNotFitGetsNoTexture) {
  const int64_t big = TileTextureBytes(512, 512);
  Room(2 * big);
  // Two tiles of 512 x 512.
  TRef<TMultiTexture6> first = Covering(Picture(1000, 500).get());
  ASSERT_EQ(first->Tiles.size(), 2u);
  EXPECT_EQ(Used(), 2 * big);
  Engine->TakeLog();
  TRef<TMultiTexture6> second = New<TMultiTexture6>(Manager.get());
  second->SetSource(Picture(600, 200).get(), 0, TRect{0, 0, 600, 200}, 1, 1, false, false);
  EXPECT_FALSE(second->Upload());
  EXPECT_TRUE(second->Tiles.empty()) << "no part of it: the tile it got went back";
  EXPECT_EQ(second->Refused, 1);
  EXPECT_EQ(TexturesMade(), 0) << "the device was not asked";
  EXPECT_EQ(Used(), 2 * big);
  Screen->BeginScene();
  Engine->Draws.clear();
  second->Draw(TQuadFrame{T3DPoint{0, 0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}}, TFloatPoint{0, 0},
               T3DPoint{0, 0, -480}, TFloatRect{0, 0, 600, 200});
  Screen->EndScene(false);
  EXPECT_TRUE(Engine->Draws.empty());
  EXPECT_EQ(RefusalLines(), 1) << "said once, not at every try";

  // The first picture's tiles go idle to their pool: a picture that needs
  // the room has it, and the idle tiles' charges go with them.
  first.reset();
  EXPECT_EQ(Used(), 2 * big) << "idle tiles keep their charge for the next picture";
  TRef<TMultiTexture6> third = New<TMultiTexture6>(Manager.get());
  third->SetSource(Picture(200, 200).get(), 0, TRect{0, 0, 200, 200}, 1, 1, false, false);
  Room(big);
  EXPECT_TRUE(third->Upload());
  ASSERT_EQ(third->Tiles.size(), 1u);
  EXPECT_EQ(third->Tiles[0]->Width, 256);
  EXPECT_EQ(Used(), TileTextureBytes(256, 256));
  EXPECT_TRUE(Manager->Pools[0]->All.empty()) << "the idle 512 x 512 tiles went";
  EXPECT_TRUE(second->Upload()) << "a refused picture tries again at its next build";
  EXPECT_EQ(second->Refused, 0);
  second.reset();
  third.reset();
  Manager.reset();
  EXPECT_EQ(Used(), 0) << "every tile gave its charge back";
}

TEST_F(Dev3DExt2Budget, AWholeTileIsChargedAndRefusedAlike) {
  Manager->WholeTileLimit = WholeTileLimit;
  ASSERT_GE(WholeTileLimit, 1502);
  const int64_t whole = TileTextureBytes(1502, 1002);
  Room(whole - 1);
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(Picture(1500, 1000).get(), 0, TRect{0, 0, 1500, 1000}, 1, 1, false, false);
  Engine->TakeLog();
  EXPECT_FALSE(texture->Upload());
  EXPECT_EQ(TexturesMade(), 0);
  EXPECT_EQ(Used(), 0);
  Room(whole);
  EXPECT_TRUE(texture->Upload());
  ASSERT_EQ(texture->Tiles.size(), 1u);
  EXPECT_EQ(TexturesMade(), 1);
  EXPECT_EQ(Used(), whole);
}

// What a picture's texture will be charged is known before its tiles are
// made (a zoom takes that room before it makes the level): the charge its
// tiles then take, pooled or one whole tile, with no idle tile to reuse.
TEST_F(Dev3DExt2Budget, APicturesTextureChargeIsKnownBeforeItsTilesAreMade) {
  Manager->WholeTileLimit = WholeTileLimit;
  const struct {
    int32_t Width, Height;
    bool PooledOnly;
  } cases[] = {{700, 300, true}, {1024, 1024, true}, {1500, 1000, true}, {1500, 1000, false},
               {33, 2000, true}, {5, 7, false},     {510, 510, true},   {511, 1021, true}};
  for (const auto& c : cases) {
    const int64_t expected = Manager->PictureTextureBytes(c.Width, c.Height, c.PooledOnly);
    TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
    texture->PooledOnly = uint8_t(c.PooledOnly);
    texture->SetSource(Picture(c.Width, c.Height).get(), 0, TRect{0, 0, c.Width, c.Height}, 1, 1, false, false);
    texture->BuildTiles();
    EXPECT_EQ(Used(), expected) << c.Width << " x " << c.Height << (c.PooledOnly ? " pooled" : "");
    EXPECT_EQ(Manager->IdleTileBytes(), 0);
    texture.reset();
    EXPECT_EQ(Manager->IdleTileBytes(), Used()) << "its tiles went idle with their charges";
    for (int32_t i = 0; i < Manager->PoolCount; ++i) Manager->Pools[i]->DropIdle();
    Manager->WholeTiles->DropIdle();
    ASSERT_EQ(Used(), 0);
  }
}

// Room taken ahead for a texture is its own: a texture made meanwhile
// without it finds none left, and the tiles made with it are charged from
// it, not from the budget again.
TEST_F(Dev3DExt2Budget, ATexturesRoomTakenAheadIsItsOwn) {
  const int64_t bytes = Manager->PictureTextureBytes(1000, 700, true);
  Room(bytes);
  TPictureBudget::TCharge room;
  ASSERT_TRUE(Manager->ChargeTile(bytes, room));
  TRef<TMultiTexture6> other = New<TMultiTexture6>(Manager.get());
  other->SetSource(Picture(300, 200).get(), 0, TRect{0, 0, 300, 200}, 1, 1, false, false);
  other->BuildTiles();
  EXPECT_EQ(other->Refused, 1) << "no room beside the room taken";
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->PooledOnly = 1;
  texture->SetSource(Picture(1000, 700).get(), 0, TRect{0, 0, 1000, 700}, 1, 1, false, false);
  {
    TTextureRoomUse use(room);
    texture->BuildTiles();
  }
  EXPECT_EQ(texture->Refused, 0);
  EXPECT_FALSE(texture->Tiles.empty());
  EXPECT_EQ(room.GetBytes(), 0) << "all of it went to the tiles";
  EXPECT_EQ(Used(), bytes) << "charged once";
  other->BuildTiles();
  EXPECT_EQ(other->Refused, 1) << "the room in use ended with its scope";
}

// A tile the device makes no texture for (out of video memory) fails the
// upload too: its picture would otherwise show with a hole.
TEST_F(Dev3DExt2, UploadFailsWhenTheDeviceRefusesATile) {
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(Picture(700, 300).get(), 0, TRect{0, 0, 700, 300}, 1, 1, false, false);
  // Its two tiles, each asked when built and again when filled.
  Engine->FailCall("CreateTexture", reOutOfVideoMemory, 4);
  EXPECT_FALSE(texture->Upload());
  EXPECT_TRUE(texture->Upload()) << "the device made it at the next try";
}

TEST_F(Dev3DExt2, CropAndFramedSources) {
  TRef<TSysBitmap> picture = Picture(40, 30);
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(picture.get(), 0, TRect{10, 5, 30, 25}, 1, 1, false, false);
  EXPECT_EQ(texture->Source->Width, 20);
  texture->UpdateTiles();
  EXPECT_EQ(TileTexel(texture->Tiles[0].get(), 1, 1), PicturePixel(10, 5));

  texture->SetSource(picture.get(), 0, TRect{0, 0, 40, 30}, 2, 3, false, true);
  EXPECT_EQ(texture->Source->Width, 44);
  EXPECT_EQ(texture->Source->Height, 36);
  EXPECT_TRUE(texture->Tiles.empty());

  EXPECT_EQ(AssertionText([&] { texture->SetSource(nullptr, 0, TRect{0, 0, 1, 1}, 1, 1, false, false); }),
            Ext2Failure(631));
  EXPECT_EQ(AssertionText([&] { texture->SetSource(picture.get(), 0, TRect{5, 5, 5, 9}, 1, 1, false, false); }),
            Ext2Failure(632));
  EXPECT_EQ(AssertionText([&] { texture->SetSource(picture.get(), 0, TRect{0, 0, 41, 30}, 1, 1, false, false); }),
            Ext2Failure(633));
  EXPECT_EQ(AssertionText([] { New<TMultiTexture6>(nullptr); }), Ext2Failure(576));
  EXPECT_EQ(AssertionText([] { New<TTextureManager6>(nullptr); }), Ext2Failure(276));
}

TEST_F(Dev3DExt2, PremultipliedTilesPremultiply) {
  TRef<TSysBitmap> picture = NewSysBitmap(8, 8, PixelFormatA8R8G8B8);
  FillSysBitmapRect(picture.get(), TRect{0, 0, 8, 8}, 0x80FF0000);
  TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
  texture->SetSource(picture.get(), 0, TRect{0, 0, 8, 8}, 1, 1, true, false);
  texture->UpdateTiles();
  uint32_t texel = TileTexel(texture->Tiles[0].get(), 0, 0);
  EXPECT_EQ(texel >> 24, 0x80u);
  EXPECT_NEAR(int((texel >> 16) & 0xFF), 0x80, 1);
  EXPECT_EQ(texture->Tiles[0]->DeviceTexture->Premultiplied, 1);
}

// Premultiplied tiles blend their colour as it is: drawn without a shader,
// the vertex colour carries the opacity in its colour too, or the picture
// would not fade. A composer shader takes it straight.
TEST_F(Dev3DExt2, PremultipliedTilesFadeThroughTheVertexColour) {
  const struct {
    bool Premultiplied, Tinted, ShaderBound;
    TARGB Diffuse;
  } cases[] = {
      {false, false, false, 0x80FFFFFFu}, {true, false, false, 0x80808080u},
      {true, true, false, MakeARGB(100, 50, 25, 128)}, {false, true, false, MakeARGB(200, 100, 50, 128)},
      {true, false, true, 0x80FFFFFFu},   {true, true, true, MakeARGB(200, 100, 50, 128)},
  };
  TRef<TSysBitmap> picture = NewSysBitmap(8, 8, PixelFormatA8R8G8B8);
  FillSysBitmapRect(picture.get(), TRect{0, 0, 8, 8}, 0xFFFF0000);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Premultiplied) + std::to_string(c.Tinted) + std::to_string(c.ShaderBound));
    TRef<TMultiTexture6> texture = New<TMultiTexture6>(Manager.get());
    texture->SetSource(picture.get(), 0, TRect{0, 0, 8, 8}, 1, 1, c.Premultiplied, false);
    texture->Opacity = 128;
    texture->ColourModulate = c.Tinted;
    texture->TintColour = TFColor{50, 100, 200};
    Screen->ShaderBound = c.ShaderBound;
    Screen->BeginScene();
    Engine->Draws.clear();
    texture->Draw(TQuadFrame{T3DPoint{0, 0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}}, TFloatPoint{0, 0},
                  T3DPoint{0, 0, -480}, TFloatRect{0, 0, 8, 8});
    Screen->EndScene(false);
    Screen->ShaderBound = 0;
    ASSERT_EQ(Engine->Draws.size(), 1u);
    for (const TVertexParams& vertex : Engine->Draws[0].Vertices) EXPECT_EQ(vertex.Diffuse, c.Diffuse);
  }
}

TEST(Dev3DExt2Functions, ExtendBorder) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(5, 4, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) reinterpret_cast<uint32_t*>(bitmap->Row(y))[x] = uint32_t(10 * y + x);
  ExtendBorder(bitmap.get(), TRect{1, 1, 3, 3});
  const uint32_t expected[4][5] = {{11, 11, 12, 12, 12}, {11, 11, 12, 12, 12}, {21, 21, 22, 22, 22},
                                   {21, 21, 22, 22, 22}};
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x)
      EXPECT_EQ(reinterpret_cast<uint32_t*>(bitmap->Row(y))[x], expected[y][x]) << x << "," << y;

  int32_t asked = 0;
  bitmap->OnProgress = [&](float) { return ++asked < 2; };
  ExtendBorder(bitmap.get(), TRect{0, 0, 1, 1});
  EXPECT_EQ(asked, 2) << "a false answer stops";
  TRef<TSysBitmap> grey = NewSysBitmap(4, 4, PixelFormatY8);
  EXPECT_EQ(AssertionText([&] { ExtendBorder(grey.get(), TRect{0, 0, 1, 1}); }), Ext2Failure(180));
}

TEST(Dev3DExt2Functions, TileSourceRect) {
  const struct {
    TRect Area;
    TPoint Source;
    TRect Inside;
  } cases[] = {
      {{-1, -1, 511, 301}, {700, 300}, {1, 1, 512, 301}},
      {{509, -1, 701, 301}, {700, 300}, {0, 1, 191, 301}},
      {{-1, -1, 2, 2}, {1, 1}, {1, 1, 2, 2}},
      {{10, 10, 20, 20}, {100, 100}, {0, 0, 10, 10}},
      {{200, 200, 220, 220}, {100, 100}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(TileSourceRect(c.Area, c.Source), c.Inside);
  EXPECT_TRUE(IsRectInside(TRect{1, 1, 2, 2}, TRect{0, 0, 2, 2}));
  EXPECT_FALSE(IsRectInside(TRect{1, 1, 3, 2}, TRect{0, 0, 2, 2}));
}

}  // namespace
