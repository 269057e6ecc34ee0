/*
 * Checks the OpenGL-backed TDev3DDrawer on a 64 × 64 popup window: the fixture builds the window,
 * a draw device over it and a drawer targeting all of it, and skips when SDL has no video. Tests
 * paint inside Frame, then read one pixel back, from the renderer's back buffer with BackAt or,
 * after a Present, from the SDL window surface with WindowAt. The last test builds forms under a
 * TWinApplication to see which drawer an accelerated one gets.
 */
#include "render3d/kvDev3DDrawer.h"

#include <SDL.h>

#include <cstring>

#include "imaging/SysImage.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWndAPI.h"
#include "render3d/kvDev3DImageUtils.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

namespace {
// A drawer over a 64 × 64 window of its own, drawn by the OpenGL back-end.
class kvDev3DDrawerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A missing engine fails the test; missing video only skips it, leaving Window at 0.
    ASSERT_NE(Get3DEngine(), nullptr);
    if (!HostWindowSystem() || !HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
    TWndClass wndClass;
    wndClass.WndProc = &DefaultWndProc;
    wndClass.ClassName = u"kvDev3DDrawerTest";
    WindowSystem().RegisterClass(wndClass);
    Window = WindowSystem().CreateWindowEx(0, wndClass.ClassName, u"Form", WS_POPUP, 0, 0, 64, 64, 0, nullptr);
    ASSERT_NE(Window, 0u);
    Native = HostWindowSystem()->NativeWindow(Window);
    ASSERT_NE(Native, nullptr);
    Device = New<TDrawDevice2>(nullptr, THandle(Window));
    Drawer = New<TDev3DDrawer>(Device.get());
    Drawer->SetTarget(reinterpret_cast<void*>(Window), TRect{0, 0, 64, 64});
    Drawer->Screen->PresentInterval = 0;
  }
  // Reverse order of creation: the drawer holds the device's pointer, and both draw into the
  // window; Window is 0 when SetUp stopped early.
  void TearDown() override {
    Drawer.reset();
    Device.reset();
    if (Window) WindowSystem().DestroyWindow(Window);
  }

  // Copies the whole back buffer into a new 64 × 64 bitmap per call and returns pixel x of row y,
  // so both must lie in 0..63; any failure returns the fixed value 0xDEADBEEF.
  TARGB BackAt(int32_t x, int32_t y) {
    T3DSurface* back = nullptr;
    if (!Drawer->Screen->Renderer || !Drawer->Screen->Renderer->GetBackBuffer(back)) return 0xDEADBEEF;
    TRef<TSysBitmap> pixels = NewSysBitmap(64, 64, PixelFormatA8R8G8B8);
    if (!back->ReadPixels(pixels.get())) return 0xDEADBEEF;
    return reinterpret_cast<TARGB*>(pixels->Row(y))[x];
  }

  // Reads what a Present copied out, not the back buffer; the surface's alpha is ignored and 255
  // forced.
  TARGB WindowAt(int32_t x, int32_t y) {
    SDL_Surface* surface = SDL_GetWindowSurface(Native);
    if (!surface) return 0xDEADBEEF;
    uint32_t value = 0;
    // For a 4-byte format and pitch 256, (8, 8) is at byte 8 × 256 + 8 × 4 = 2080.
    const uint8_t* at = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch) +
                        size_t(x) * surface->format->BytesPerPixel;
    std::memcpy(&value, at, surface->format->BytesPerPixel);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return ARGB(255, r, g, b);
  }

  // The dirty rectangle EndFrame reports is discarded.
  void Frame(const std::function<void()>& paint) {
    Drawer->BeginFrame();
    paint();
    TRect dirty;
    Drawer->EndFrame(dirty);
  }

  HWND Window = 0;
  SDL_Window* Native = nullptr;
  TRef<TDrawDevice2> Device;
  TRef<TDev3DDrawer> Drawer;
};

TEST_F(kvDev3DDrawerTest, FillRectSkipsAlphaZeroAndClearsWithOpaqueBlack) {
  EXPECT_TRUE(Drawer->IsAccelerated());
  Frame([&] { Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 255, 0, 0)); });
  EXPECT_TRUE(Near(BackAt(30, 30), ARGB(255, 255, 0, 0)));
  // Without a present between frames the back buffer keeps its red: the alpha-0 fill leaves it,
  // and 128-alpha white over the left half lifts green and blue to about 128.
  Frame([&] {
    Drawer->FillRect(TRect{0, 0, 64, 64}, 0x00FFFFFF);
    Drawer->FillRect(TRect{0, 0, 32, 64}, ARGB(128, 255, 255, 255));
  });
  EXPECT_TRUE(Near(BackAt(40, 30), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(BackAt(10, 30), ARGB(255, 255, 128, 128)));
  // Opaque black over all of it (and more): a clear.
  Frame([&] { Drawer->FillRect(TRect{-5, -5, 70, 70}, ARGB(255, 0, 0, 0)); });
  EXPECT_TRUE(Near(BackAt(10, 30), ARGB(255, 0, 0, 0)));
  EXPECT_TRUE(Near(BackAt(63, 63), ARGB(255, 0, 0, 0)));
}

TEST_F(kvDev3DDrawerTest, DrawImageAtHalfOpacityGivesAlpha128) {
  // An opaque picture: its tiles hold straight colours.
  TRef<TSysBitmap> bitmap = NewSysBitmap(16, 16, PixelFormatR8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 16, 16}, ARGB(255, 255, 0, 0));
  TRef<TImage> image = SysImageFromBitmap(bitmap.get(), true, u"red.png");
  TSurfaceDrawParams params;
  InitSurfaceDrawParams(params);
  // Offset (8, 8) puts the 16 × 16 picture at 8..24; half opacity over black gives red about 128
  // at (12, 12), and (30, 30) stays black.
  params.Offset = TFloatPoint{8, 8};
  params.Opacity = 0.5f;
  Frame([&] {
    Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 0, 0, 0));
    Drawer->DrawImage(image.get(), TRect{0, 0, 64, 64}, params);
  });
  TImageTex* texture = GetImageTexStore(image.get())->Find(Drawer->GetTextureManager());
  ASSERT_NE(texture, nullptr);
  // 0.5 × 255 = 127.5, stored as 128.
  EXPECT_EQ(texture->Opacity, 128);
  EXPECT_EQ(texture->Mipmapped, 1);
  EXPECT_TRUE(Near(BackAt(12, 12), ARGB(255, 128, 0, 0), 2));
  EXPECT_TRUE(Near(BackAt(30, 30), ARGB(255, 0, 0, 0)));
  ClearSurfaceDrawParams(params);
}

TEST_F(kvDev3DDrawerTest, PicturesWithAlphaFadeWithTheirOpacity) {
  // Pictures with alpha are drawn from premultiplied tiles: opaque red and a
  // half-covered green column, at half opacity over black.
  TRef<TSysBitmap> bitmap = NewSysBitmap(16, 16, PixelFormatA8R8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 16, 16}, ARGB(255, 255, 0, 0));
  // Green at alpha 128 in columns 8..16, drawn at 16..24 after the offset.
  FillSysBitmapRect(bitmap.get(), TRect{8, 0, 16, 16}, ARGB(128, 0, 255, 0));
  TRef<TImage> image = SysImageFromBitmap(bitmap.get(), true, u"alpha.png");
  TSurfaceDrawParams params;
  InitSurfaceDrawParams(params);
  params.Offset = TFloatPoint{8, 8};
  params.Opacity = 0.5f;
  Frame([&] {
    Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 0, 0, 0));
    Drawer->DrawImage(image.get(), TRect{0, 0, 64, 64}, params);
  });
  TImageTex* texture = GetImageTexStore(image.get())->Find(Drawer->GetTextureManager());
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->Premultiplied, 1);
  EXPECT_TRUE(Near(BackAt(11, 12), ARGB(255, 128, 0, 0), 2));
  // Green premultiplied to about 128, then halved by opacity to about 64.
  EXPECT_TRUE(Near(BackAt(20, 12), ARGB(255, 0, 64, 0), 2));
  EXPECT_TRUE(Near(BackAt(30, 30), ARGB(255, 0, 0, 0)));
  ClearSurfaceDrawParams(params);
}

TEST_F(kvDev3DDrawerTest, APresentChangesOnlyTheRefreshedRectangle) {
  Frame([&] { Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 255, 0, 0)); });
  TRef<TRefreshParams> all = New<TRefreshParams>(reinterpret_cast<void*>(Window), TRect{0, 0, 64, 64});
  ASSERT_TRUE(Drawer->Present(all.get()));
  Frame([&] { Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 0, 0, 255)); });
  // TRect is left, top, right, bottom with right and bottom exclusive, so 8..23 turns blue and
  // (24, 24) keeps the first present's red; tolerance 0 means exact.
  TRef<TRefreshParams> part = New<TRefreshParams>(reinterpret_cast<void*>(Window), TRect{8, 8, 24, 24});
  ASSERT_TRUE(Drawer->Present(part.get()));
  EXPECT_TRUE(Near(WindowAt(8, 8), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(WindowAt(23, 23), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(WindowAt(24, 24), ARGB(255, 255, 0, 0), 0));
  EXPECT_TRUE(Near(WindowAt(40, 10), ARGB(255, 255, 0, 0), 0));
}

// In an OpenGL window (under the X server) presents swap, which discards
// the back buffer: each frame marks all of the target dirty, so the form
// paints all of it; elsewhere a frame keeps its own dirty rectangle.
TEST_F(kvDev3DDrawerTest, UnderASwapEveryFrameIsDirtyAllOver) {
  // Whether the SDL window is OpenGL decides the expected FlipMode and DirtyRect.
  bool swaps = IsGLWindow(Native);
  Drawer->AddDirtyRect(TRect{8, 8, 16, 16});
  Drawer->BeginFrame();
  EXPECT_EQ(Drawer->FlipMode, swaps ? 1 : 0);
  EXPECT_EQ(Drawer->DirtyRect, (swaps ? TRect{0, 0, 64, 64} : TRect{8, 8, 16, 16}));
  TRect dirty;
  Drawer->EndFrame(dirty);
}

TEST_F(kvDev3DDrawerTest, AFillOutsideTheImageClipWidensItToTheTarget) {
  TRef<TSysBitmap> bitmap = NewSysBitmap(8, 8, PixelFormatR8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, 8, 8}, ARGB(255, 0, 255, 0));
  TRef<TImage> image = SysImageFromBitmap(bitmap.get(), true, u"green.png");
  TSurfaceDrawParams params;
  InitSurfaceDrawParams(params);
  Frame([&] {
    Drawer->FillRect(TRect{0, 0, 64, 64}, ARGB(255, 0, 0, 0));
    Drawer->DrawImage(image.get(), TRect{0, 0, 16, 16}, params);
    // The image narrows the clip to its 16 × 16 destination; a fill outside it must widen the clip
    // to the whole target.
    EXPECT_EQ(Drawer->Clip, (TRect{0, 0, 16, 16}));
    Drawer->FillRect(TRect{40, 40, 60, 60}, ARGB(255, 255, 0, 0));
    EXPECT_EQ(Drawer->Clip, (TRect{0, 0, 64, 64}));
  });
  EXPECT_TRUE(Near(BackAt(4, 4), ARGB(255, 0, 255, 0)));
  EXPECT_TRUE(Near(BackAt(50, 50), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(BackAt(30, 30), ARGB(255, 0, 0, 0)));
  ClearSurfaceDrawParams(params);
}

// Fills its whole area with Fill, opaque green, on each paint.
class TPlainForm : public TDrawForm {
 public:
  void PaintSurface(TDevDrawSurface* surface) override { surface->FillRect({0, 0, GetWidth(), GetHeight()}, Fill); }
  TARGB Fill = 0xFF00FF00;
};

TEST(kvDev3DDrawerFactoryTest, AcceleratedFormsGetTheDrawerInAWindowSurface) {
  TRef<TWinApplication> app = New<TWinApplication>();
  app->Initialize();
  {
    // Built with true: a TWinDrawSurface whose drawer is a TDev3DDrawer linked back to this form
    // through its device.
    TRef<TPlainForm> accelerated = New<TPlainForm>(true);
    ASSERT_NE(dynamic_cast<TWinDrawSurface*>(accelerated->Surface.get()), nullptr);
    auto* drawer = dynamic_cast<TDev3DDrawer*>(accelerated->Surface->Drawer.get());
    ASSERT_NE(drawer, nullptr);
    EXPECT_TRUE(accelerated->IsAccelerated());
    EXPECT_EQ(drawer->Device->Form, accelerated.get());
    TRef<TPlainForm> software = New<TPlainForm>(false);
    EXPECT_FALSE(software->IsAccelerated());
    // A paint of the accelerated form draws through the screen.
    accelerated->SetBounds({0, 0, 64, 48});
    // The back buffer is expected to follow the new bounds at 64 × 48 once the surface size is
    // updated.
    accelerated->UpdateSurfaceSize(false);
    accelerated->Surface->Repaint({0, 0, 64, 48});
    ASSERT_NE(drawer->Screen->Renderer, nullptr);
    T3DSurface* back = nullptr;
    ASSERT_TRUE(drawer->Screen->Renderer->GetBackBuffer(back));
    EXPECT_EQ(back->GetSize(), (TPoint{64, 48}));
    TRef<TSysBitmap> pixels = NewSysBitmap(64, 48, PixelFormatA8R8G8B8);
    ASSERT_TRUE(back->ReadPixels(pixels.get()));
    EXPECT_TRUE(Near(reinterpret_cast<TARGB*>(pixels->Row(20))[30], 0xFF00FF00));
  }
  // The forms went with the inner scope; the application closes as at the end of a run: Terminate,
  // Invoke, Shutdown.
  app->Terminate();
  app->Invoke(app.get(), 0, nullptr);
  app->Shutdown();
  // The quit goes with this test's application.
  TMsg msg;
  // Draining it keeps a later test's loop from ending at once on it.
  while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
  }
}

}  // namespace
