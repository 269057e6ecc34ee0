/*
 * Tests for the core 3D device layer, each run against the fixture's recording Engine. The tests
 * call TakeLog and CountOf to inspect calls, FailCall to make one call fail, and LoseDevice to
 * simulate device loss. They cover back-end registration, bounds notifications from a draw device,
 * and how attachments live and die with their device. They also cover cap lookup, picking an
 * adapter by overlap, and how a renderer behaves after losing its device. Further tests check
 * locks on textures, volumes and surfaces, error codes, and the order in which release callbacks
 * fire.
 */
#include "render3d/Dev3DCore.h"

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/PlatformFakes.h"

namespace {

using Dev3DCore = Render3DTest;

TEST(Dev3DCoreHooks, NoBackEndMeansNo3D) {
  // With a null back end installed, BackEnd3D reports no 3D and creates no engine.
  TInstalledAPI<T3DBackEnd> none(BackEnd3DClass, nullptr);
  EXPECT_FALSE(BackEnd3D().IsAvailable());
  EXPECT_EQ(BackEnd3D().CreateEngine(), nullptr);
}

TEST_F(Dev3DCore, SetBoundsNotifiesOnlyOnChange) {
  struct TCase {
    const char* Name;
    TRect Start;
    TRect Next;
    TPoint NextOrigin;
    uint8_t NextMode;
    int32_t Notifications;
  };
  // Two empty rectangles count as equal whatever their coordinates. A change to the origin alone
  // or the mode alone still notifies.
  const TCase cases[] = {
      {"same values", {0, 0, 640, 480}, {0, 0, 640, 480}, {0, 0}, 0, 0},
      {"two empty rectangles", {5, 5, 5, 9}, {0, 0, 0, 0}, {0, 0}, 0, 0},
      {"origin alone", {0, 0, 640, 480}, {0, 0, 640, 480}, {10, 0}, 0, 1},
      {"mode alone", {0, 0, 640, 480}, {0, 0, 640, 480}, {0, 0}, 1, 1},
      {"rectangle", {0, 0, 640, 480}, {0, 0, 800, 480}, {0, 0}, 0, 1},
      {"empty to non-empty", {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0}, 0, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new device for each case keeps one case's bounds from leaking into the next.
    TRef<TDrawDevice> device = New<TDrawDevice>(THandle(2));
    device->SetBounds(c.Start, TPoint{0, 0}, 0);
    TAdapterMode mode;
    TRef<T3DRenderer> first = Engine->CreateRenderer(device.get(), mode);
    TRef<T3DRenderer> second = Engine->CreateRenderer(device.get(), mode);
    // Drains the log so the count below reflects only the second SetBounds.
    Engine->TakeLog();
    device->SetBounds(c.Next, c.NextOrigin, c.NextMode);
    // Each of the two renderers gets its own UpdatePanelBounds call, so one change gives two log
    // entries.
    EXPECT_EQ(Engine->CountOf("UpdatePanelBounds"), 2 * c.Notifications);
  }
}

TEST_F(Dev3DCore, DeviceKeepsRenderersAndFreesAttachments) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  ASSERT_EQ(Device->Renderers.size(), 1u);
  TRef<TRefObject> attachment = New<TLinesLog>();
  Device->AddAttachment(attachment);
  // Two references: the test's own and the one the device holds.
  EXPECT_EQ(attachment->GetRefCount(), 2);
  EXPECT_EQ(Device->FindAttachment<TLinesLog>(), attachment.get());

  // Destroying the device clears the renderer's back pointer and drops the device's reference to
  // the attachment.
  Device.reset();
  EXPECT_EQ(renderer->Device, nullptr);
  EXPECT_EQ(attachment->GetRefCount(), 1);
  // A renderer without its device fails and is gone from then on.
  EXPECT_FALSE(renderer->BeginScene());
  EXPECT_EQ(renderer->State, rsGone);
}

TEST_F(Dev3DCore, OriginRectIsTheBoundsMovedToTheOrigin) {
  // The 100 by 50 bounds keep their size and are moved so their corner sits at 1000, 200.
  Device->SetBounds(TRect{4, 6, 104, 56}, TPoint{1000, 200}, 0);
  EXPECT_EQ(Device->GetOriginRect(), (TRect{1000, 200, 1100, 250}));
}

TEST_F(Dev3DCore, CapsAreFoundInAnyCase) {
  const struct {
    const char* Key;
    int32_t Adapter;
    int32_t Value;
  } cases[] = {
      {"maxtexwidth", 0, 8192}, {"MaxTexWidth", 0, 8192}, {"MAXTEXHEIGHT", 0, 8192},
      {"PixelShaderVersion", 0, 0x0300}, {"nosuchkey", 0, 0}, {"", 0, 0},
      {"maxtexwidth", 5, 0}, {"maxtexwidth", -1, 0},
  };
  // Keys match in any case. An unknown key, the empty key, or an adapter index out of range (5 or
  // -1) all give 0.
  for (const auto& c : cases) EXPECT_EQ(Engine->GetCap(c.Key, c.Adapter), c.Value) << c.Key << " " << c.Adapter;
  EXPECT_EQ(Engine->GetCapString("VENDOR", 0), u"Recording adapter");
  EXPECT_EQ(Engine->GetCapString("deviceid", 0), u"");
}

TEST_F(Dev3DCore, AdapterForRectTakesTheLargestOverlap) {
  Engine->Adapters.resize(2);
  Engine->Adapters[0].MonitorRect = TRect{0, 0, 1280, 720};
  Engine->Adapters[1].MonitorRect = TRect{1280, 0, 3200, 1080};
  // Here the rectangle overlaps adapter 0 by 80 pixels and adapter 1 by 220, so adapter 1 wins. In
  // the next line the overlaps are 180 and 120, so adapter 0 wins. A rectangle that overlaps
  // neither falls back to 0.
  EXPECT_EQ(Engine->GetAdapterForRect(TRect{1200, 0, 1500, 100}), 1);
  EXPECT_EQ(Engine->GetAdapterForRect(TRect{1100, 0, 1400, 100}), 0);
  EXPECT_EQ(Engine->GetAdapterForRect(TRect{-500, -500, -100, -100}), 0);
}

TEST_F(Dev3DCore, RendererWithoutDeviceFailsWithStateGone) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<T3DVertexList> list = renderer->CreateVertexList(3, voDiffuse, 0);
  T3DSurface* backBuffer = nullptr;
  ASSERT_TRUE(renderer->GetBackBuffer(backBuffer));
  // Losing the device puts the renderer into rsGone.
  Engine->LoseDevice();
  ASSERT_EQ(renderer->State, rsGone);

  TRect rect{0, 0, 10, 10};
  T3DTexture* none[1] = {nullptr};
  // Every call that needs the device fails from here on and leaves reDeviceLost in LastError.
  EXPECT_FALSE(renderer->BeginScene());
  EXPECT_FALSE(renderer->EndScene());
  EXPECT_FALSE(renderer->Present(nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(renderer->Clear(std::span<const TRect>(&rect, 1), 0, 1, cfTarget));
  EXPECT_FALSE(renderer->DrawVertexList(std::span<T3DTexture* const>(none, 0), list.get(), dfModulateColor));
  EXPECT_FALSE(renderer->SetRenderTarget(backBuffer));
  EXPECT_EQ(renderer->CreateTexture(tkPicture, 32, 32, false), nullptr);
  EXPECT_EQ(renderer->CreateVolumeTexture(32, 32, 32), nullptr);
  EXPECT_EQ(renderer->CreateVertexList(3, voDiffuse, 0), nullptr);
  EXPECT_EQ(renderer->CreateShader(TBytes{0, 0, 0, 0}, false), nullptr);
  EXPECT_EQ(renderer->State, rsGone);
  EXPECT_EQ(renderer->LastError, reDeviceLost);
  // Operations that do not reach the device still answer.
  EXPECT_TRUE(renderer->SetBlendMode(bmMaximum));
  EXPECT_TRUE(renderer->GetBackBuffer(backBuffer));
  EXPECT_EQ(renderer->GetTexelOffset().X, 0.5f);
}

TEST_F(Dev3DCore, CreatingTexturesWithoutDeviceKeepsTheState) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  // Detaching by hand differs from device loss. Creating textures fails but keeps rsReady, while
  // SetCulling then moves the renderer to rsGone.
  renderer->Device->Renderers.clear();
  renderer->Device = nullptr;
  EXPECT_EQ(renderer->CreateTexture(tkPicture, 32, 32, false), nullptr);
  EXPECT_EQ(renderer->CreateVolumeTexture(4, 4, 4), nullptr);
  EXPECT_EQ(renderer->State, rsReady);
  EXPECT_FALSE(renderer->SetCulling(true));
  EXPECT_EQ(renderer->State, rsGone);
}

TEST_F(Dev3DCore, SetRenderTargetNilFailsAndKeepsTheTarget) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<T3DTexture> texture = renderer->CreateTexture(tkRenderTargetAlpha, 64, 64, false);
  ASSERT_TRUE(renderer->SetRenderTarget(texture->GetSurface(0)));
  // A null target is rejected, and the current target stays in place.
  EXPECT_FALSE(renderer->SetRenderTarget(nullptr));
  EXPECT_EQ(renderer->GetRenderTarget(), texture->GetSurface(0));
}

TEST_F(Dev3DCore, NewTextureDefaults) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<T3DTexture> texture = renderer->CreateTexture(tkPicture, 64, 32, true);
  uint8_t u = 9, v = 9, filter = 9;
  texture->GetAddressMode(u, v);
  texture->GetFilter(filter);
  EXPECT_EQ(u, taWrap);
  EXPECT_EQ(v, taWrap);
  EXPECT_EQ(filter, tfPoint);
  EXPECT_FALSE(texture->Anisotropic);
  EXPECT_EQ(texture->LodBias, 0);
  // With mipmaps, 64x32 halves down through 32x16, 16x8, 8x4, 4x2 and 2x1 to 1x1, which is seven
  // levels.
  EXPECT_EQ(texture->GetLevelCount(), 7);
  EXPECT_EQ(texture->GetSurface(6)->GetSize(), (TPoint{1, 1}));
}

TEST_F(Dev3DCore, VolumeBoxLockStacksTheSlices) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<TVolumeTexture> volume = renderer->CreateVolumeTexture(32, 32, 32);
  ASSERT_TRUE(volume);
  // A full lock gives a 32-wide bitmap of 32 * 32 = 1024 rows, with slice z's row y at row y + 32
  // z.
  TRef<TSysBitmap> box = volume->LockBox(0, 0, 0, 0, 32, 32, 32);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Width, 32);
  EXPECT_EQ(box->Height, 1024);
  EXPECT_EQ(box->PixelFormat, PixelFormatA8R8G8B8);
  // Texel (x, y, z) gets the value x + 32 y + 1024 z.
  for (int32_t row = 0; row < 1024; ++row)
    for (int32_t x = 0; x < 32; ++x) reinterpret_cast<uint32_t*>(box->Row(row))[x] = uint32_t(x + 32 * row);
  // Unlocking clears the caller's reference to the bitmap.
  EXPECT_TRUE(volume->UnlockBox(0, box));
  EXPECT_FALSE(box);

  // A box of one slice sees row y of slice z where the full lock put it.
  TRef<TSysBitmap> slice = volume->LockBox(0, 2, 3, 5, 6, 7, 6);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->Width, 4);
  EXPECT_EQ(slice->Height, 4);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(slice->Row(1))[1], uint32_t(3 + 32 * 4 + 1024 * 5));
  volume->UnlockBox(0, slice);
}

TEST_F(Dev3DCore, SurfaceLockIsAViewOfTheTexture) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<T3DTexture> texture = renderer->CreateTexture(tkPicture, 32, 32, false);
  T3DSurface* surface = texture->GetSurface(0);
  EXPECT_EQ(surface, texture->GetSurface(0));
  // Locking 8,8 to 16,12 gives an 8 by 4 view. Filling all of it writes texels x 8 to 15 on rows 8
  // to 11.
  TRef<TSysBitmap> locked = surface->Lock(TRect{8, 8, 16, 12}, false);
  ASSERT_TRUE(locked);
  FillSysBitmapRect(locked.get(), TRect{0, 0, 8, 4}, 0xFF102030);
  EXPECT_TRUE(surface->Unlock(locked));
  EXPECT_FALSE(locked);

  TRef<TSysBitmap> copy = NewSysBitmap(32, 32, PixelFormatA8R8G8B8);
  ASSERT_TRUE(surface->ReadPixels(copy.get()));
  // The first two checks hit opposite corners of the filled area, and the last two sit just below
  // it and just left of it.
  EXPECT_EQ(reinterpret_cast<uint32_t*>(copy->Row(8))[8], 0xFF102030u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(copy->Row(11))[15], 0xFF102030u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(copy->Row(12))[8], 0u);
  EXPECT_EQ(reinterpret_cast<uint32_t*>(copy->Row(8))[7], 0u);
}

TEST_F(Dev3DCore, FailedCallsLeaveTheirCode) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  // The next CreateTexture fails with this code but leaves the state ready. The retry that follows
  // succeeds and resets LastError to reOk.
  Engine->FailCall("CreateTexture", reOutOfVideoMemory);
  EXPECT_EQ(renderer->CreateTexture(tkRenderTarget, 256, 256, false), nullptr);
  EXPECT_EQ(renderer->LastError, reOutOfVideoMemory);
  EXPECT_EQ(renderer->State, rsReady);
  EXPECT_TRUE(renderer->CreateTexture(tkRenderTarget, 256, 256, false));
  EXPECT_EQ(renderer->LastError, reOk);
}

TEST_F(Dev3DCore, DeviceLossNotifiesInOrder) {
  TAdapterMode mode;
  TRef<T3DRenderer> renderer = Engine->CreateRenderer(Device.get(), mode);
  TRef<T3DShader> shader = renderer->CreateShader(TBytes{1, 0, 0, 0, 7}, false);
  TRef<T3DVertexList> list = renderer->CreateVertexList(3, voDiffuse, 1);
  TRef<TVolumeTexture> volume = renderer->CreateVolumeTexture(2, 2, 2);
  TRef<T3DTexture> texture = renderer->CreateTexture(tkPicture, 32, 32, false);
  std::vector<std::string> order;
  shader->OnRelease = [&] { order.push_back("shader"); };
  list->OnRelease = [&] { order.push_back("vertex list"); };
  volume->OnRelease = [&] { order.push_back("volume"); };
  texture->OnRelease = [&] { order.push_back("texture"); };
  renderer->OnRelease = [&] { order.push_back("renderer"); };
  Engine->LoseDevice();
  // The renderer is told first, then its resources in the reverse of their creation order.
  EXPECT_EQ(order, (std::vector<std::string>{"renderer", "texture", "volume", "vertex list", "shader"}));
  EXPECT_EQ(texture->DeviceState, dsLost);
  // A lost texture gives up its surfaces and reports no levels.
  EXPECT_EQ(texture->GetSurface(0), nullptr);
  EXPECT_EQ(texture->GetLevelCount(), 0);
  // Each notification runs once.
  Engine->LoseDevice();
  // The second loss adds no entries, because each object has already been notified.
  EXPECT_EQ(order.size(), 5u);
}

}  // namespace
