/*
 * Tests the planar video frame on the recording back-end: the sizes of its planes and of their
 * locks, which texture layout it picks from the shader level and luminance support, how an unlock
 * copies edges into the padding, committing planes, recovery after a lost device, misuse of locks,
 * the release callback, and how releasing textures waits for a plane held on another thread. Each
 * test gets a fixture whose screen is already bound to the window device.
 */
#include "render3d/YUVImage.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

class YUVImage : public Render3DTest {
 protected:
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
  }
  // Passing true for rgba asks for a single BGRA texture instead of planes, as the mode cases
  // show.
  TRef<T3DYUV> Frame(int32_t width, int32_t height, bool rgba = false) {
    return New<T3DYUV>(Screen.get(), width, height, rgba);
  }
};

TEST_F(YUVImage, PlanesAndPadding) {
  // Padded is the lock size of the Y plane, and the UV lock is half of it, while the UV texture is
  // half the picture. For example, 100 x 60 locks 108 x 64 for Y and 54 x 32 for UV, on a 50 x 30
  // UV texture; 64 x 64 needs no padding.
  const struct {
    int32_t W, H;
    TPoint Padded, YLock, UVLock, UVSize;
  } cases[] = {
      {1920, 1080, {1928, 1088}, {1928, 1088}, {964, 544}, {960, 540}},
      {100, 60, {108, 64}, {108, 64}, {54, 32}, {50, 30}},
      {64, 64, {64, 64}, {64, 64}, {32, 32}, {32, 32}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    TRef<T3DYUV> frame = Frame(c.W, c.H);
    ASSERT_TRUE(frame->YPlane && frame->UVPlane);
    EXPECT_EQ(frame->SinglePlane, 0);
    EXPECT_EQ((TPoint{frame->PaddedWidth, frame->PaddedHeight}), c.Padded);
    EXPECT_EQ((TPoint{frame->YPlane->Width, frame->YPlane->Height}), (TPoint{c.W, c.H}));
    EXPECT_EQ((TPoint{frame->UVPlane->Width, frame->UVPlane->Height}), c.UVSize);
    EXPECT_EQ(frame->YPlane->Kind, tkLuminance);
    EXPECT_EQ(frame->UVPlane->Kind, tkLuminancePair);
    TSysBitmap* y = frame->LockPlane(yuvPlaneY);
    TSysBitmap* uv = frame->LockPlane(yuvPlaneUV);
    ASSERT_TRUE(y != nullptr && uv != nullptr);
    EXPECT_EQ((TPoint{y->Width, y->Height}), c.YLock);
    EXPECT_EQ((TPoint{uv->Width, uv->Height}), c.UVLock);
    EXPECT_EQ(y->PixelFormat->BytesPerPixel, 1);
    EXPECT_EQ(uv->PixelFormat->BytesPerPixel, 2);
    // LockCount counts the open locks, one for each locked plane, and drops back to zero once both
    // are unlocked.
    EXPECT_EQ(frame->LockCount, 2);
    EXPECT_TRUE(frame->UnlockPlane(yuvPlaneY, y));
    EXPECT_TRUE(frame->UnlockPlane(yuvPlaneUV, uv));
    EXPECT_EQ(frame->LockCount, 0);
  }
}

TEST_F(YUVImage, ModeFollowsTheShaderLevel) {
  const struct {
    const char* Name;
    uint8_t Level;
    bool L8, Rgba;
    bool Planar, Rgb, Grey;
  } cases[] = {
      {"full shaders", slFull, true, false, true, false, false},
      {"limited shaders draw no planar frames", slLimited, true, false, false, false, true},
      {"no shaders", slNone, true, false, false, false, true},
      {"no luminance textures", slFull, false, false, false, false, true},
      {"BGRA asked for", slFull, true, true, false, true, false},
      {"BGRA without shaders", slNone, true, true, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The capabilities are changed first and the renderer is then rebuilt, so that a frame made
    // afterwards sees them. A BGRA request wins at any shader level; otherwise anything short of
    // full shaders with L8 support falls back to one grey plane.
    Engine->Adapters[0].ShaderLevel = c.Level;
    Engine->L8Supported = c.L8;
    Screen->AssignDevice(Device.get());
    Screen->ReleaseRenderer();
    Screen->CreateRenderer();
    TRef<T3DYUV> frame = Frame(32, 16, c.Rgba);
    EXPECT_EQ(frame->YPlane != nullptr, c.Planar);
    EXPECT_EQ(frame->RGBATexture != nullptr, c.Rgb);
    EXPECT_EQ(frame->GreyTexture != nullptr, c.Grey);
    EXPECT_EQ(frame->SinglePlane, c.Grey ? 1 : 0);
    TSysBitmap* luma = frame->LockPlane(yuvPlaneY);
    EXPECT_EQ(luma != nullptr, c.Planar);
    if (luma) frame->UnlockPlane(yuvPlaneY, luma);
    // Each mode locks the one plane it has: UV when planar, BGRA for RGBA, otherwise grey in
    // B5G6R5.
    TSysBitmap* plane = frame->LockPlane(c.Planar ? yuvPlaneUV : c.Rgb ? yuvPlaneBGRA : yuvPlaneGrey);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(plane->PixelFormat, c.Planar ? FindPixelFormat(u"G8R8") : c.Rgb ? PixelFormatA8R8G8B8 : PixelFormatB5G6R5);
    frame->UnlockPlane(c.Planar ? yuvPlaneUV : c.Rgb ? yuvPlaneBGRA : yuvPlaneGrey, plane);
    EXPECT_EQ(frame->LockCount, 0);
  }
}

TEST_F(YUVImage, PaddingRepeatsTheLastColumnAndRow) {
  TRef<T3DYUV> frame = Frame(100, 60);
  // Bytes per pixel: the UV plane's pixels are pairs, its channel c the
  // byte c of the pair.
  const struct {
    int32_t Plane, W, H, Bytes;
  } planes[] = {{yuvPlaneY, 100, 60, 1}, {yuvPlaneUV, 50, 30, 2}};
  for (const auto& p : planes) {
    SCOPED_TRACE(p.Plane);
    TSysBitmap* bitmap = frame->LockPlane(p.Plane);
    ASSERT_NE(bitmap, nullptr);
    // Each value encodes its position and channel, so a copied value shows where it came from. The
    // 0xEE written into the padding must be gone once the plane is unlocked.
    auto sample = [&](int32_t x, int32_t y, int32_t c) { return uint8_t(x + 3 * y + 100 * c); };
    for (int32_t y = 0; y < bitmap->Height; ++y)
      for (int32_t x = 0; x < bitmap->Width; ++x)
        for (int32_t c = 0; c < p.Bytes; ++c)
          bitmap->Row(y)[p.Bytes * x + c] = x < p.W && y < p.H ? sample(x, y, c) : 0xEE;
    TRef<TSysBitmap> view = TRef<TSysBitmap>::Share(bitmap);  // the lock's rows, read after the unlock
    EXPECT_TRUE(frame->UnlockPlane(p.Plane, bitmap));
    for (int32_t y = 0; y < view->Height; ++y)
      for (int32_t x = 0; x < view->Width; ++x)
        for (int32_t c = 0; c < p.Bytes; ++c) {
          // The corner below and right of the picture takes its last pixel.
          int32_t sx = std::min(x, p.W - 1), sy = std::min(y, p.H - 1);
          // For example, Y at (105, 62) must hold sample(99, 59, 0), and UV at (52, 31) must hold
          // sample(49, 29, c).
          ASSERT_EQ(view->Row(y)[p.Bytes * x + c], sample(sx, sy, c)) << x << "," << y << " channel " << c;
        }
  }
  TRef<TSysBitmap> grey = NewSysBitmap(8, 8, PixelFormatY8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) grey->Row(y)[x] = uint8_t(x + 8 * y);
  PadPlaneEdges(frame.get(), yuvPlaneGrey, grey.get());  // left as written
  // 63 is the value first written at (7, 7), so padding the grey plane changes nothing.
  EXPECT_EQ(grey->Row(7)[7], 63);
  // An out-of-range plane index raises an assertion.
  EXPECT_NE(AssertionText([&] { PadPlaneEdges(frame.get(), -1, grey.get()); }), "");
}

TEST_F(YUVImage, CommitSendsEveryPlane) {
  TRef<T3DYUV> frame = Frame(32, 32);
  // Committing the frame sends exactly one update to each plane's device texture.
  frame->CommitPlanes();
  for (TVideoTexture* plane : {frame->YPlane.get(), frame->UVPlane.get()})
    EXPECT_EQ(dynamic_cast<TRecTexture*>(plane->DeviceTexture.get())->Updates, 1);
}

TEST_F(YUVImage, LostDeviceAsksForTheFrameAgain) {
  TRef<T3DYUV> frame = Frame(32, 32);
  EXPECT_EQ(frame->ContentInvalid, 0);
  // A lost device marks the content invalid, and locks fail until a scene has recreated the device
  // texture through GetDeviceTexture.
  Engine->LoseDevice();
  EXPECT_EQ(frame->ContentInvalid, 1);
  EXPECT_EQ(frame->LockPlane(yuvPlaneY), nullptr) << "no device texture to write into";
  Screen->BeginScene();
  frame->YPlane->GetDeviceTexture();
  Screen->EndScene(false);
  TSysBitmap* y = frame->LockPlane(yuvPlaneY);
  EXPECT_NE(y, nullptr);
  frame->UnlockPlane(yuvPlaneY, y);
}

TEST_F(YUVImage, UnbalancedUnlockAndRelease) {
  TRef<T3DYUV> frame = Frame(32, 32);
  EXPECT_NE(AssertionText([&] { frame->UnlockPlane(yuvPlaneY, nullptr); }), "");
  TSysBitmap* y = frame->LockPlane(yuvPlaneY);
  // A plane that is already locked refuses a second lock by returning null.
  EXPECT_EQ(frame->LockPlane(yuvPlaneY), nullptr) << "locked already";
  TRef<TSysBitmap> other = NewSysBitmap(4, 4, PixelFormatY8);
  // A bitmap that does not belong to the plane's lock is rejected, and the real lock stays open.
  EXPECT_FALSE(frame->UnlockPlane(yuvPlaneY, other.get())) << "not the plane's lock";
  EXPECT_TRUE(frame->UnlockPlane(yuvPlaneY, y));
  bool released = false;
  T3DYUV* raw = frame.get();
  // OnRelease fires when the last reference goes away and receives that frame.
  frame->OnRelease = [&](T3DYUV* image) { released = image == raw; };
  frame.reset();
  EXPECT_TRUE(released);
}

TEST_F(YUVImage, ReleaseTexturesWaitsForAHeldPlane) {
  TRef<T3DYUV> frame = Frame(64, 32);
  std::atomic<bool> locked{false}, unlock{false}, releasedTextures{false};
  // The decoder holds the Y plane until it is told to let go. It writes to the plane only after
  // the releaser has started, which shows that the buffer is still valid while ReleaseTextures
  // waits.
  std::thread decoder([&] {
    TSysBitmap* plane = frame->LockPlane(yuvPlaneY);
    locked = true;
    while (!unlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    plane->Row(0)[0] = 7;
    frame->UnlockPlane(yuvPlaneY, plane);
  });
  while (!locked) std::this_thread::yield();
  std::thread releaser([&] {
    frame->ReleaseTextures();
    releasedTextures = true;
  });
  // The 50 ms pause gives the releaser time to finish if it did not block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(releasedTextures) << "must wait for the decoder";
  EXPECT_TRUE(frame->YPlane);
  unlock = true;
  decoder.join();
  releaser.join();
  EXPECT_TRUE(releasedTextures);
  EXPECT_FALSE(frame->YPlane);
  EXPECT_EQ(frame->LockCount, 0);
}

}  // namespace
