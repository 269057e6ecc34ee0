#include "platform/host/video/HostGLResources.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/HostPageMemory.h"
#include "platform/host/video/HostGLContext.h"
#include "render3d/Dev3DExt2.h"
#include "tests/support/ResidentMemory.h"
#include "tests/support/SanitizerSlowdown.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

using HostGLResourcesTest = GLTest;

TEST_F(HostGLResourcesTest, PixelFormatsOfTheKinds) {
  struct Case {
    uint8_t Kind;
    bool High;
    const char* Format;
  };
  const Case cases[] = {{tkPicture, true, "A8R8G8B8"},         {tkRenderTarget, true, "A8R8G8B8"},
                        {tkRenderTargetAlpha, true, "A8R8G8B8"}, {tkLuminance, true, "A8"},
                        {tkColor16, true, "B5G6R5"},             {tkRenderTargetHigh, true, "A16R16G16B16"},
                        {tkRenderTargetHigh, false, "A8R8G8B8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Kind));
    Engine->HighSupported = c.High;
    TRef<T3DTexture> texture = Renderer->CreateTexture(c.Kind, 16, 16, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetSurface(0)->GetPixelFormat(), FindPixelFormat(UnicodeString(c.Format, c.Format + std::strlen(c.Format))));
  }
  T3DSurface* back = nullptr;
  ASSERT_TRUE(Renderer->GetBackBuffer(back));
  EXPECT_EQ(back->GetPixelFormat(), PixelFormatA8R8G8B8);
  EXPECT_EQ(back->GetSize(), (TPoint{64, 64}));
}

TEST_F(HostGLResourcesTest, OpaqueTargetsReadAlphaOneAndLuminanceReadsItsBytes) {
  TRef<T3DTexture> opaque = Renderer->CreateTexture(tkRenderTarget, 8, 8, false);
  ASSERT_TRUE(Renderer->SetRenderTarget(opaque->GetSurface(0)));
  ClearTarget(ARGB(0x40, 10, 20, 30));
  EXPECT_TRUE(Near(ReadAt(opaque->GetSurface(0), 3, 3), ARGB(255, 10, 20, 30), 0));
  // Luminance: one byte per pixel read back as such; drawn as grey, opaque.
  TRef<T3DTexture> luminance = Renderer->CreateTexture(tkLuminance, 4, 4, false);
  ASSERT_NE(luminance, nullptr);
  T3DSurface* surface = luminance->GetSurface(0);
  TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, 4, 4}, false);
  ASSERT_NE(locked, nullptr);
  EXPECT_EQ(locked->PixelFormat, PixelFormatA8);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) locked->Row(y)[x] = uint8_t(16 * y + x);
  ASSERT_TRUE(surface->Unlock(locked));
  TRef<TSysBitmap> bytes = NewSysBitmap(4, 4, PixelFormatA8);
  ASSERT_TRUE(surface->ReadPixels(bytes.get()));
  EXPECT_EQ(bytes->Row(2)[3], 35);
  T3DSurface* back = nullptr;
  Renderer->GetBackBuffer(back);
  ASSERT_TRUE(Renderer->SetRenderTarget(back));
  ASSERT_TRUE(DrawRect({luminance.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  EXPECT_TRUE(Near(ReadAt(back, 3 * 16 + 2, 2 * 16 + 2), ARGB(255, 35, 35, 35)));
}

TEST_F(HostGLResourcesTest, HighTargetsKeepSixteenBitsAndFallBackToEight) {
  Engine->HighSupported = true;
  TRef<T3DTexture> high = Renderer->CreateTexture(tkRenderTargetHigh, 8, 8, false);
  ASSERT_TRUE(Renderer->SetRenderTarget(high->GetSurface(0)));
  ClearTarget(ARGB(255, 255, 128, 0));
  TRef<TSysBitmap> wide = NewSysBitmap(8, 8, PixelFormatA16R16G16B16);
  ASSERT_TRUE(high->GetSurface(0)->ReadPixels(wide.get()));
  const uint16_t* texel = reinterpret_cast<const uint16_t*>(wide->Row(1));
  EXPECT_EQ(texel[3], 0xFFFF);                 // alpha
  EXPECT_EQ(texel[2], 0xFFFF);                 // red
  EXPECT_NEAR(texel[1], 128 * 257, 1);         // green
  EXPECT_EQ(texel[0], 0);                      // blue
  Engine->HighSupported = false;
  TRef<T3DTexture> fallback = Renderer->CreateTexture(tkRenderTargetHigh, 8, 8, false);
  ASSERT_TRUE(Renderer->SetRenderTarget(fallback->GetSurface(0)));
  ClearTarget(ARGB(255, 255, 128, 0));
  EXPECT_TRUE(Near(ReadAt(fallback->GetSurface(0), 2, 2), ARGB(255, 255, 128, 0), 0));
}

TEST_F(HostGLResourcesTest, TwinsArePooledPerSizeAndReusedAfterTheDraw) {
  auto* first = dynamic_cast<THostGLTexture*>(MakeFlatTexture(tkPicture, 256, 256, ARGB(255, 1, 2, 3)).Detach());
  TRef<THostGLTexture> a = TRef<THostGLTexture>::Adopt(first);
  ASSERT_NE(a->Twin, nullptr);
  THostGLTwin* twin = a->Twin.get();
  ASSERT_TRUE(DrawRect({a.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  // Sent at the draw: the twin went back to the pool.
  EXPECT_EQ(a->Twin, nullptr);
  EXPECT_EQ(a->Store->PooledTwins(), 1u);
  TRef<T3DTexture> b = Renderer->CreateTexture(tkPicture, 256, 256, false);
  TRef<TSysBitmap> locked = b->GetSurface(0)->Lock(TRect{0, 0, 256, 256}, false);
  EXPECT_EQ(dynamic_cast<THostGLTexture*>(b.get())->Twin.get(), twin);
  b->GetSurface(0)->Unlock(locked);
  // Another size has a chain of its own.
  TRef<T3DTexture> c = Renderer->CreateTexture(tkPicture, 128, 256, false);
  locked = c->GetSurface(0)->Lock(TRect{0, 0, 8, 8}, false);
  EXPECT_NE(dynamic_cast<THostGLTexture*>(c.get())->Twin.get(), twin);
  c->GetSurface(0)->Unlock(locked);
  // Twins of a whole picture's size: the last four are kept.
  size_t pooled = a->Store->PooledTwins();
  for (int32_t width = 702; width < 708; ++width) {
    TRef<T3DTexture> whole = MakeFlatTexture(tkPicture, width, 302, ARGB(255, 1, 2, 3));
    ASSERT_TRUE(DrawRect({whole.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  }
  EXPECT_EQ(a->Store->PooledTwins(), pooled + 4);
}

// Tiles filled at once (a slide of large pictures) leave no more twins
// behind than a few tens of megabytes: the rest go with their upload.
TEST_F(HostGLResourcesTest, PooledTileTwinsStayWithinTheirBytes) {
  std::vector<TRef<T3DTexture>> textures;
  std::vector<TRef<TSysBitmap>> locks;
  for (int32_t i = 0; i < 48; ++i) {
    textures.push_back(Renderer->CreateTexture(tkPicture, 512, 512, false));
    locks.push_back(textures.back()->GetSurface(0)->Lock(TRect{0, 0, 8, 8}, false));
  }
  for (int32_t i = 0; i < 48; ++i) textures[size_t(i)]->GetSurface(0)->Unlock(locks[size_t(i)]);
  std::vector<T3DTexture*> all;
  for (const TRef<T3DTexture>& texture : textures) all.push_back(texture.get());
  for (T3DTexture* texture : all) ASSERT_TRUE(DrawRect({texture}, 0, 0, 8, 8, 0xFFFFFFFF, dfTextured));
  // 1 MiB each: 32 of them at most.
  auto* store = dynamic_cast<THostGLTexture*>(textures[0].get())->Store;
  EXPECT_GT(store->PooledTwins(), 0u);
  EXPECT_LE(store->PooledTwins(), 32u);
}

// Twins of whole pictures kept for later stay within their bytes as well:
// the last four of 4K photos would hold 180 MB of main memory for good.
TEST_F(HostGLResourcesTest, PooledPictureTwinsStayWithinTheirBytes) {
  TRef<T3DTexture> first = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 1, 2, 3));
  auto* store = dynamic_cast<THostGLTexture*>(first.get())->Store;
  ASSERT_TRUE(DrawRect({first.get()}, 0, 0, 8, 8, 0xFFFFFFFF, dfTextured));
  const size_t pooled = store->PooledTwins();
  // 24 MB each: two of them within 64 MiB.
  for (int32_t width = 3000; width < 3004; ++width) {
    TRef<T3DTexture> whole = MakeFlatTexture(tkPicture, width, 2000, ARGB(255, 1, 2, 3));
    ASSERT_TRUE(DrawRect({whole.get()}, 0, 0, 8, 8, 0xFFFFFFFF, dfTextured));
  }
  EXPECT_EQ(store->PooledTwins(), pooled + 2);
}

#ifndef OSTREL_INSTRUMENTED_BUILD  // the sanitizers' allocator keeps freed memory on purpose
// Tiles sent to the device ahead of their first draw (a zoom's finer level,
// a few megabytes a frame) hold in the driver what the textures' budget
// charges them, their texels with a third more for the levels, and not
// their level 0 a second time until they are first drawn.
TEST_F(HostGLResourcesTest, TilesSentAheadOfTheirFirstDrawHoldTheirChargeInTheDriver) {
  constexpr int32_t tiles = 64;
  // Measured with the heap's free pages given back, before and after: what
  // an earlier test left free (the tiles took it without growing the
  // process) or what the heap keeps at its end (held the more, the larger
  // the blocks freed before) counts for nothing.
  auto residentInUse = [] {
    NoteLibraryBlocksFreed(LibraryBlocksTrimmed);
    GiveBackFreedLibraryBlocks();
    GiveBackFreedLibraryBlocks();
    return ResidentKiB();
  };
  const int64_t before = residentInUse();
  std::vector<TRef<T3DTexture>> made;
  for (int32_t i = 0; i < tiles; ++i) {
    made.push_back(Renderer->CreateTexture(tkPicture, 512, 512, true));
    ASSERT_EQ(made.back()->GetLevelCount(), 10);
    T3DSurface* surface = made.back()->GetSurface(0);
    TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, 8, 8}, false);
    ASSERT_NE(locked, nullptr);
    surface->Unlock(locked);
  }
  for (int32_t calls = 0; Renderer->UploadAhead(int64_t(64) << 20) && calls < tiles; ++calls) {
  }
  for (const TRef<T3DTexture>& texture : made) ASSERT_FALSE(dynamic_cast<THostGLTexture*>(texture.get())->Dirty);
  const int64_t held = (residentInUse() - before) * 1024;
  EXPECT_GT(held, tiles * TileTextureBytes(512, 512) / 2) << "the driver holds the tiles it was sent";
  EXPECT_LT(held, tiles * TileTextureBytes(512, 512) * 5 / 4);
}
#endif

// The heap's trim at a scene's end (its log line written as it ends) runs
// without the device's lock: a worker making a texture meanwhile takes the
// lock then, rather than waiting for the system to take the pages.
TEST_F(HostGLResourcesTest, TheHeapIsTrimmedWithoutTheDevicesLock) {
  class TTrimLog : public TLog {
   public:
    void Output(const UnicodeString& text) override {
      if (UnicodeToStdUtf8(text).find("Memory: the heap gave") == std::string::npos) return;
      ++Trims;
      // Another thread's try: the drawing thread's own lock is recursive.
      std::thread other([this] {
        if (!GLDeviceLock().try_lock()) return;
        GLDeviceLock().unlock();
        ++Free;
      });
      other.join();
    }
    int32_t Trims = 0, Free = 0;
  };
  TRef<TTrimLog> log = New<TTrimLog>();
  TTrimLog* seen = log.get();
  SetLog(std::move(log));
  TRef<T3DTexture> texture = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 0, 255, 0));
  NoteLibraryBlocksFreed(LibraryBlocksTrimmed);
  // Ripe at the end of the frame after the one they went in.
  for (int32_t frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(Renderer->BeginScene());
    ASSERT_TRUE(DrawRect({texture.get()}, 0, 0, 8, 8, 0xFFFFFFFF, dfTextured));
    ASSERT_TRUE(Renderer->EndScene());
  }
  const int32_t trims = seen->Trims, free = seen->Free;
  SetLog(nullptr);
  EXPECT_GE(trims, 1);
  EXPECT_EQ(free, trims) << "the device's lock was held through the trim";
}

TEST_F(HostGLResourcesTest, PixelsWrittenOnAnotherThreadShowAtTheNextDraw) {
  TRef<T3DTexture> texture = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 255, 0, 0));
  ASSERT_TRUE(DrawRect({texture.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  std::thread loader([&] {
    T3DSurface* surface = texture->GetSurface(0);
    TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, 8, 8}, false);
    FillSysBitmapRect(locked.get(), TRect{0, 0, 8, 8}, ARGB(255, 0, 0, 255));
    surface->Unlock(locked);
    texture->Update();  // no OpenGL here: the data waits
  });
  loader.join();
  EXPECT_TRUE(dynamic_cast<THostGLTexture*>(texture.get())->Dirty);
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 5), ARGB(255, 255, 0, 0)));
  ASSERT_TRUE(DrawRect({texture.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 5), ARGB(255, 0, 0, 255)));
}

// A picture filled on a loader thread (top half red, bottom half blue, the
// smaller levels green) goes to the device a strip at a time while the main
// thread has time to spare; a draw in the middle sends what is left.
TEST_F(HostGLResourcesTest, PicturesWrittenElsewhereGoToTheDeviceInStripsAheadOfTheDraw) {
  const TARGB red = ARGB(255, 255, 0, 0), blue = ARGB(255, 0, 0, 255), green = ARGB(255, 0, 255, 0);
  auto fillOnLoader = [&](T3DTexture* texture) {
    std::thread loader([&] {
      for (int32_t level = texture->GetLevelCount() - 1; level >= 0; --level) {
        T3DSurface* surface = texture->GetSurface(level);
        TPoint size = surface->GetSize();
        TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, size.X, size.Y}, false);
        FillSysBitmapRect(locked.get(), TRect{0, 0, size.X, size.Y}, level ? green : red);
        if (level == 0) FillSysBitmapRect(locked.get(), TRect{0, size.Y / 2, size.X, size.Y}, blue);
        surface->Unlock(locked);
      }
    });
    loader.join();
  };
  const int64_t eightRows = 64 * 4 * 8;

  TRef<T3DTexture> ahead = Renderer->CreateTexture(tkPicture, 64, 64, true);
  auto* texture = dynamic_cast<THostGLTexture*>(ahead.get());
  fillOnLoader(ahead.get());
  ASSERT_TRUE(Renderer->UploadAhead(eightRows));
  EXPECT_EQ(texture->DirtyRects[0], (TRect{0, 8, 64, 64}));
  EXPECT_NE(texture->Twin, nullptr);
  int32_t calls = 1;
  while (Renderer->UploadAhead(eightRows) && calls < 100) ++calls;
  // Eight strips of level 0; each smaller level fits in one or two.
  EXPECT_GE(calls, 8);
  EXPECT_LT(calls, 8 + 2 * texture->GetLevelCount());
  EXPECT_FALSE(texture->Dirty);
  EXPECT_EQ(texture->Twin, nullptr);
  EXPECT_FALSE(Renderer->UploadAhead(eightRows));
  EXPECT_TRUE(Near(ReadAt(texture->GetSurface(0), 5, 5), red));
  EXPECT_TRUE(Near(ReadAt(texture->GetSurface(0), 5, 60), blue));
  if (texture->GetLevelCount() > 1) {
    EXPECT_TRUE(Near(ReadAt(texture->GetSurface(1), 3, 3), green));
  }

  // Whole rows seldom fill a step exactly: a step that sent less than it
  // might still says that more waits, so the picture is all sent ahead.
  TRef<T3DTexture> uneven = Renderer->CreateTexture(tkPicture, 64, 64, false);
  fillOnLoader(uneven.get());
  int32_t steps = 0;
  while (Renderer->UploadAhead(eightRows + 100) && steps < 100) ++steps;
  EXPECT_EQ(steps, 7) << "eight steps, the last one finds nothing more";
  EXPECT_FALSE(dynamic_cast<THostGLTexture*>(uneven.get())->Dirty);

  TRef<T3DTexture> drawn = Renderer->CreateTexture(tkPicture, 64, 64, false);
  fillOnLoader(drawn.get());
  ASSERT_TRUE(Renderer->UploadAhead(eightRows));
  ASSERT_TRUE(DrawRect({drawn.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  EXPECT_FALSE(dynamic_cast<THostGLTexture*>(drawn.get())->Dirty);
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 5), red));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 60), blue));
  EXPECT_FALSE(Renderer->UploadAhead(eightRows));

  // A preload's Update on the main thread sends a step of a large picture
  // (4 MB), not all of it; the draw sends the rest.
  TRef<T3DTexture> large = Renderer->CreateTexture(tkPicture, 1200, 1100, false);
  auto* big = dynamic_cast<THostGLTexture*>(large.get());
  fillOnLoader(large.get());
  large->Update();
  EXPECT_TRUE(big->Dirty);
  EXPECT_GT(big->DirtyRects[0].Top, 0);
  EXPECT_LT(big->DirtyRects[0].Top, 1100);
  ASSERT_TRUE(DrawRect({large.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
  EXPECT_FALSE(big->Dirty);
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 5), red));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 5, 60), blue));
}

// The upload ahead goes through the textures that have something to send,
// not through every texture: a slide of captions keeps thousands already
// sent, and every rest of the pump asked each of them under its lock. One
// of those whose lock another thread holds meanwhile (a loader writing into
// it) therefore does not hold the upload up.
TEST_F(HostGLResourcesTest, UploadAheadVisitsOnlyTheTexturesThatWaitToBeSent) {
  std::vector<TRef<T3DTexture>> sent;
  for (int32_t i = 0; i < 64; ++i) {
    sent.push_back(MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 0, 255, 0)));
    ASSERT_TRUE(DrawRect({sent.back().get()}, 0, 0, 8, 8, 0xFFFFFFFF, dfTextured));
  }
  THostGLStore* store = dynamic_cast<THostGLTexture*>(sent[0].get())->Store;
  EXPECT_EQ(store->WaitingTextures(), 0u);
  TRef<T3DTexture> waiting = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 255, 0, 0));
  // A texture dropped before its upload leaves the list with its data.
  TRef<T3DTexture> dropped = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 0, 0, 255));
  EXPECT_EQ(store->WaitingTextures(), 2u);
  dropped.reset();
  EXPECT_EQ(store->WaitingTextures(), 1u);

  std::atomic<bool> uploaded = false;
  bool heldTooLong = false;
  std::promise<void> holding;
  std::thread loader([&] {
    std::lock_guard<std::mutex> lock(dynamic_cast<THostGLTexture*>(sent[32].get())->TwinLock);
    holding.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!uploaded && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    heldTooLong = !uploaded;
  });
  holding.get_future().wait();
  EXPECT_FALSE(Renderer->UploadAhead(1 << 20)) << "all of it sent in one step";
  uploaded = true;
  loader.join();
  EXPECT_FALSE(heldTooLong) << "the upload waited for a texture with nothing to send";
  EXPECT_FALSE(dynamic_cast<THostGLTexture*>(waiting.get())->Dirty);
  EXPECT_EQ(store->WaitingTextures(), 0u);
  EXPECT_TRUE(Near(ReadAt(waiting->GetSurface(0), 3, 3), ARGB(255, 255, 0, 0)));
}

// A loader fills a picture a level at a time; the main thread sends what is
// written between two of its locks. The twin under the lock still open stays
// the picture's (no other picture gets it from the pool) and what that lock
// writes reaches the device at the next send.
TEST_F(HostGLResourcesTest, ASendBetweenTwoLocksKeepsTheTwinOfTheOpenOne) {
  const TARGB red = ARGB(255, 255, 0, 0), green = ARGB(255, 0, 255, 0);
  TRef<T3DTexture> picture = Renderer->CreateTexture(tkPicture, 64, 64, true);
  auto* texture = dynamic_cast<THostGLTexture*>(picture.get());
  if (texture->GetLevelCount() < 2) GTEST_SKIP() << "no mip levels on this driver";
  T3DSurface* small = texture->GetSurface(1);
  TRef<TSysBitmap> locked = small->Lock(TRect{0, 0, 32, 32}, false);
  FillSysBitmapRect(locked.get(), TRect{0, 0, 32, 32}, green);
  small->Unlock(locked);
  T3DSurface* whole = texture->GetSurface(0);
  locked = whole->Lock(TRect{0, 0, 64, 64}, false);
  texture->Update();
  ASSERT_NE(texture->Twin, nullptr) << "the twin went back to the pool under an open lock";
  TRef<T3DTexture> other = Renderer->CreateTexture(tkPicture, 64, 64, true);
  TRef<TSysBitmap> otherLocked = other->GetSurface(0)->Lock(TRect{0, 0, 8, 8}, false);
  EXPECT_NE(dynamic_cast<THostGLTexture*>(other.get())->Twin, texture->Twin);
  other->GetSurface(0)->Unlock(otherLocked);
  FillSysBitmapRect(locked.get(), TRect{0, 0, 64, 64}, red);
  whole->Unlock(locked);
  ASSERT_NO_THROW(texture->Update());
  EXPECT_FALSE(texture->Dirty);
  EXPECT_EQ(texture->Twin, nullptr);
  EXPECT_TRUE(Near(ReadAt(texture->GetSurface(0), 5, 5), red));
  EXPECT_TRUE(Near(ReadAt(texture->GetSurface(1), 3, 3), green));
}

TEST_F(HostGLResourcesTest, MipMappedTexturesCarryAFullChainWithAnisotropy) {
  TRef<T3DTexture> texture = Renderer->CreateTexture(tkPicture, 64, 16, true);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->GetLevelCount(), GLContext().MaxAnisotropy > 1 ? 7 : 1);
  EXPECT_EQ(Renderer->CreateTexture(tkRenderTargetAlpha, 64, 16, true)->GetLevelCount(), 1);
  // Every level written through its surface reaches the device.
  for (int32_t level = 0; level < texture->GetLevelCount(); ++level) {
    T3DSurface* surface = texture->GetSurface(level);
    TPoint size = surface->GetSize();
    TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, size.X, size.Y}, false);
    ASSERT_NE(locked, nullptr);
    FillSysBitmapRect(locked.get(), TRect{0, 0, size.X, size.Y}, ARGB(255, 0, 200, 0));
    surface->Unlock(locked);
  }
  texture->SetFilter(tfLinear);
  texture->SetAnisotropic(true);
  texture->SetLodBias(-0.5f);
  // Minified eight times: the small levels are sampled.
  ASSERT_TRUE(DrawRect({texture.get()}, 0, 0, 8, 2, 0xFFFFFFFF, dfTextured));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 3, 1), ARGB(255, 0, 200, 0)));
  EXPECT_EQ(Renderer->LastError, reOk);
}

// Level 0 red, the smaller levels green: which one a draw reads shows how
// it sampled. At its size (or larger) the picture reads level 0 alone; shown
// at half its size it reads the mip levels.
TEST_F(HostGLResourcesTest, PicturesAtTheirSizeReadLevelZeroAndSmallerOnesTheMipLevels) {
  TRef<T3DTexture> texture = Renderer->CreateTexture(tkPicture, 32, 32, true);
  ASSERT_NE(texture, nullptr);
  if (texture->GetLevelCount() < 2) GTEST_SKIP() << "no mip levels on this driver";
  for (int32_t level = 0; level < texture->GetLevelCount(); ++level) {
    T3DSurface* surface = texture->GetSurface(level);
    TPoint size = surface->GetSize();
    TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, size.X, size.Y}, false);
    ASSERT_NE(locked, nullptr);
    FillSysBitmapRect(locked.get(), TRect{0, 0, size.X, size.Y},
                      level == 0 ? ARGB(255, 255, 0, 0) : ARGB(255, 0, 255, 0));
    surface->Unlock(locked);
  }
  texture->SetFilter(tfLinear);
  texture->SetAnisotropic(true);
  struct TCase {
    int32_t Size;  // target pixels of the square
    TARGB Expected;
  };
  for (TCase c : {TCase{32, ARGB(255, 255, 0, 0)}, TCase{64, ARGB(255, 255, 0, 0)}, TCase{16, ARGB(255, 0, 255, 0)}}) {
    ClearTarget(ARGB(255, 0, 0, 0));
    ASSERT_TRUE(DrawRect({texture.get()}, 0, 0, c.Size, c.Size, 0xFFFFFFFF, dfTextured));
    EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), c.Size / 2, c.Size / 2), c.Expected)) << c.Size;
  }
}

TEST_F(HostGLResourcesTest, CreationFailuresAnswerNilWithTheirCode) {
  TLogCapture log;
  EXPECT_EQ(Renderer->CreateTexture(tkPicture, 0, 16, false), nullptr);
  EXPECT_EQ(Renderer->LastError, reInvalidCall);
  EXPECT_EQ(Renderer->CreateTexture(tkPicture, GLContext().MaxTextureSize + 1, 16, false), nullptr);
  EXPECT_EQ(Renderer->State, rsReady);
  bool logged = false;
  for (const std::string& line : log.Lines()) logged = logged || line == "create tex fail";
  EXPECT_TRUE(logged);
}

// A batch writes a few vertices at the start of a list of thousands: its
// draw sends those, not the whole list. The list's copy is changed beyond
// the writes by hand; a draw that sent it whole would carry that along.
TEST_F(HostGLResourcesTest, ADrawSendsOnlyTheVerticesWrittenSinceTheLastDraw) {
  const int32_t count = 3072;
  TRef<T3DVertexList> list = Renderer->CreateVertexList(count, voDiffuse, 1);
  auto* gl = dynamic_cast<THostGLVertexList*>(list.get());
  ASSERT_NE(gl, nullptr);
  std::vector<TVertexParams> vertices(count);
  for (int32_t i = 0; i < count; ++i) vertices[size_t(i)].X = float(i);
  auto drawn = [&](int32_t index) {
    float x = 0;
    glBindBuffer(GL_ARRAY_BUFFER, gl->Buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, GLintptr(index) * gl->Stride, sizeof x, &x);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return x;
  };
  ASSERT_TRUE(list->WriteVertices(0, vertices, 0, count));
  ASSERT_TRUE(list->SetPrimitives(0, 1, ptTriangleList));
  ASSERT_TRUE(Renderer->DrawVertexList({}, list.get(), dfModulateColor | dfModulateAlpha));
  EXPECT_EQ(drawn(count - 1), float(count - 1));

  std::fill(gl->Data.begin(), gl->Data.end(), uint8_t(0x7F));
  for (int32_t i = 0; i < count; ++i) vertices[size_t(i)].X = float(-i);
  ASSERT_TRUE(list->WriteVertices(1000, vertices, 1000, 6));
  ASSERT_TRUE(list->WriteVertices(10, vertices, 10, 3));
  ASSERT_TRUE(Renderer->DrawVertexList({}, list.get(), dfModulateColor | dfModulateAlpha));
  for (int32_t written : {10, 12, 1000, 1005}) EXPECT_EQ(drawn(written), float(-written)) << written;
  for (int32_t kept : {0, 9, 1006, count - 1}) EXPECT_EQ(drawn(kept), float(kept)) << kept;
}

TEST_F(HostGLResourcesTest, DeviceLossFreesTheStoreAndNotifiesInOrder) {
  std::vector<std::string> order;
  TRef<T3DTexture> texture = MakeFlatTexture(tkPicture, 8, 8, ARGB(255, 1, 1, 1));
  TRef<TVolumeTexture> volume = Renderer->CreateVolumeTexture(4, 4, 4);
  TRef<T3DVertexList> list = Renderer->CreateVertexList(3, voDiffuse, 1);
  TRef<T3DShader> shader = Renderer->CreateShader(GlslCode("void main() { FragColor = Diffuse; }"), false);
  ASSERT_TRUE(texture && volume && list && shader);
  Renderer->OnRelease = [&] { order.push_back("renderer"); };
  texture->OnRelease = [&] { order.push_back("texture"); };
  volume->OnRelease = [&] { order.push_back("volume"); };
  list->OnRelease = [&] { order.push_back("list"); };
  shader->OnRelease = [&] { order.push_back("shader"); };
  Quad->OnRelease = [&] { order.push_back("quad"); };
  TLogCapture log;
  GLContext().LoseDevice();
  EXPECT_FALSE(Renderer->BeginScene());
  EXPECT_EQ(Renderer->State, rsGone);
  EXPECT_EQ(Renderer->LastError, reDeviceLost);
  EXPECT_EQ(Renderer->Store, nullptr);
  EXPECT_EQ(Device->FindAttachment<THostGLStore>(), nullptr);
  // Vertex lists from last to first.
  EXPECT_EQ(order, (std::vector<std::string>{"renderer", "texture", "volume", "list", "quad", "shader"}));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Dx Error = -2005530520  $FFFFFFFF88760868",
                                                   "T3DRenderer9: DEVICE LOST!"}));
  // Dead objects fail without touching a device; the state stays final.
  EXPECT_EQ(texture->DeviceState, dsLost);
  EXPECT_EQ(texture->GetLevelCount(), 0);
  EXPECT_EQ(texture->GetSurface(0), nullptr);
  texture->Update();
  EXPECT_FALSE(Renderer->Clear({}, 0, 1, cfTarget));
  EXPECT_EQ(Renderer->CreateTexture(tkPicture, 8, 8, false), nullptr);
  EXPECT_EQ(Renderer->State, rsGone);
  EXPECT_TRUE(Renderer->SetBlendMode(bmMaximum));
  // A new renderer for the same device works again.
  Renderer = MakeRenderer();
  ASSERT_NE(Renderer, nullptr);
  Quad = Renderer->CreateVertexList(6, voDiffuse, 2);
  SetPixelProjection();
  ClearTarget(ARGB(255, 0, 0, 0));
  ASSERT_TRUE(DrawRect({}, 0, 0, 64, 64, ARGB(255, 0, 255, 0), dfModulateColor | dfModulateAlpha));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 1, 1), ARGB(255, 0, 255, 0)));
}

namespace {
// A small picture of its own: a gradient whose colours differ per picture.
TARGB (*const SmallPatterns[])(int32_t, int32_t) = {
    [](int32_t x, int32_t y) { return ARGB(255, uint8_t(x * 8), uint8_t(y * 8), 40); },
    [](int32_t x, int32_t y) { return ARGB(uint8_t(128 + x * 4), 200, uint8_t(y * 8), uint8_t(x * 8)); },
    [](int32_t x, int32_t y) { return ARGB(255, uint8_t((x ^ y) * 8), 90, uint8_t(255 - y * 8)); },
};
}  // namespace

// Small pictures (a slide of captions draws thousands, each a word and its
// shadow) are layers of a few array textures: draws one after another bind
// the same texture and leave it bound, where a software renderer copied its
// whole drawing state for every draw whose texture changed.
TEST_F(HostGLResourcesTest, SmallPicturesDrawFromAFewTexturesLeftBound) {
  std::vector<TRef<T3DTexture>> pictures;
  for (int32_t i = 0; i < 40; ++i)
    pictures.push_back(MakeTexture(tkPicture, 32, 32, SmallPatterns[i % 3], true));
  std::vector<GLint> bound;
  for (const TRef<T3DTexture>& picture : pictures) {
    ASSERT_TRUE(DrawRect({picture.get()}, 0, 0, 16, 16, 0xFFFFFFFF, dfTextured));
    GLint name = 0;
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &name);
    bound.push_back(name);
  }
  EXPECT_EQ(std::count(bound.begin(), bound.end(), 0), 0) << "a drawn texture was unbound after its draw";
  std::sort(bound.begin(), bound.end());
  EXPECT_LE(std::unique(bound.begin(), bound.end()) - bound.begin(), 2) << "forty small pictures, two arrays";
}

// Drawn from layers, small pictures look as they did as textures of their
// own: at their size, enlarged, made smaller (their own mip levels), read
// by a shader, and at their edges (clamped or wrapped at the layer's edge).
TEST_F(HostGLResourcesTest, SmallPicturesInLayersDrawAsTexturesOfTheirOwn) {
  TRef<T3DShader> shader = Renderer->CreateShader(
      GlslCode("uniform sampler2D S0;\nvoid main() { FragColor = StageTexel(S0, 0, TexCoord0) * Diffuse; }"), false);
  ASSERT_NE(shader, nullptr);
  auto frame = [&](int32_t layeredSide) {
    Renderer->Store->LayeredPictureSide = layeredSide;
    std::vector<TRef<T3DTexture>> pictures;
    for (int32_t i = 0; i < 3; ++i) pictures.push_back(MakeTexture(tkPicture, 32, 32, SmallPatterns[i], true));
    EXPECT_EQ(dynamic_cast<THostGLTexture*>(pictures[0].get())->Array != nullptr, layeredSide > 0);
    pictures[2]->SetAddressMode(taClamp, taClamp);
    ClearTarget(ARGB(255, 20, 30, 40));
    const uint8_t flags = dfTextured | dfModulateColor | dfModulateAlpha;
    EXPECT_TRUE(DrawRect({pictures[0].get()}, 0, 0, 32, 32, 0xFFFFFFFF, flags));
    EXPECT_TRUE(DrawRect({pictures[1].get()}, 32, 0, 64, 16, 0xFFFFFFFF, flags, 0, 0, 2, 1));
    EXPECT_TRUE(DrawRect({pictures[2].get()}, 32, 16, 64, 32, ARGB(200, 255, 128, 255), flags, -0.5f, -0.5f, 1.5f, 1.5f));
    EXPECT_TRUE(DrawRect({pictures[1].get()}, 0, 32, 8, 40, 0xFFFFFFFF, flags));
    EXPECT_TRUE(DrawRect({pictures[2].get()}, 8, 32, 64, 64, 0xFFFFFFFF, flags, 0.1f, 0.2f, 0.4f, 0.5f));
    Renderer->SetShader(shader.get());
    EXPECT_TRUE(DrawRect({pictures[0].get()}, 0, 40, 6, 64, ARGB(255, 255, 0, 255), flags));
    Renderer->SetShader(nullptr);
    Renderer->Store->LayeredPictureSide = 64;
    T3DSurface* back = nullptr;
    Renderer->GetBackBuffer(back);
    return Read(back);
  };
  const std::vector<TARGB> layered = frame(64), own = frame(0);
  ASSERT_EQ(layered.size(), own.size());
  int32_t differing = 0;
  for (size_t i = 0; i < own.size(); ++i) differing += layered[i] != own[i];
  EXPECT_EQ(differing, 0) << "pixels unlike those of textures of their own";
}
