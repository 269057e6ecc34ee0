#include "platform/host/video/HostGLPresent.h"

#include <SDL.h>

#include <cstring>
#include <string>

#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"
#include "tests/platform/host/video/gl/XScreenshot.h"

namespace {
// A top-level window of 64 × 64 and a draw device over an area of it.
class HostGLPresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = dynamic_cast<THostGLEngine*>(Get3DEngine());
    ASSERT_NE(Engine, nullptr);
    ASSERT_NE(HostWindowSystem(), nullptr);
    if (!HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
    TWndClass wndClass;
    wndClass.WndProc = &DefaultWndProc;
    wndClass.ClassName = u"HostGLPresentTest";
    WindowSystem()->RegisterClass(wndClass);
    Window = WindowSystem()->CreateWindowEx(0, wndClass.ClassName, u"GL", WS_POPUP, 0, 0, 64, 64, 0, nullptr);
    ASSERT_NE(Window, 0u);
    Native = HostWindowSystem()->NativeWindow(Window);
    ASSERT_NE(Native, nullptr);
  }
  void TearDown() override {
    Renderer.reset();
    Device.reset();
    if (Window) WindowSystem()->DestroyWindow(Window);
  }

  void MakeRenderer(const TRect& bounds) {
    Device = New<TDrawDevice>(THandle(Window));
    Device->SetBounds(bounds, TPoint{bounds.Left, bounds.Top}, 0);
    TAdapterMode mode;
    ASSERT_TRUE(Engine->GetAdapterMode(mode, 0));
    Renderer = Engine->CreateRenderer(Device.get(), mode);
    ASSERT_NE(Renderer, nullptr);
  }

  void Fill(TARGB color) {
    ASSERT_TRUE(Renderer->BeginScene());
    ASSERT_TRUE(Renderer->Clear({}, color, 1, cfTarget));
    ASSERT_TRUE(Renderer->EndScene());
  }

  // The window's pixel, opaque ARGB.
  TARGB WindowAt(int32_t x, int32_t y) {
    SDL_Surface* surface = SDL_GetWindowSurface(Native);
    if (!surface) return 0xDEADBEEF;
    uint32_t value = 0;
    const uint8_t* at = static_cast<const uint8_t*>(surface->pixels) + size_t(y) * size_t(surface->pitch) +
                        size_t(x) * surface->format->BytesPerPixel;
    std::memcpy(&value, at, surface->format->BytesPerPixel);
    uint8_t r = 0, g = 0, b = 0;
    SDL_GetRGB(value, surface->format, &r, &g, &b);
    return ARGB(255, r, g, b);
  }

  THostGLEngine* Engine = nullptr;
  HWND Window = 0;
  SDL_Window* Native = nullptr;
  TRef<TDrawDevice> Device;
  TRef<T3DRenderer> Renderer;
};
}  // namespace

TEST_F(HostGLPresentTest, APartialPresentChangesOnlyItsRectangle) {
  MakeRenderer(TRect{0, 0, 64, 64});
  Fill(ARGB(255, 255, 0, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_TRUE(Near(WindowAt(40, 40), ARGB(255, 255, 0, 0), 0));
  Fill(ARGB(255, 0, 0, 255));
  TRect part{8, 8, 24, 24};
  ASSERT_TRUE(Renderer->Present(&part, nullptr, &part, nullptr, 1));
  EXPECT_TRUE(Near(WindowAt(8, 8), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(WindowAt(23, 23), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(WindowAt(24, 24), ARGB(255, 255, 0, 0), 0));
  EXPECT_TRUE(Near(WindowAt(7, 8), ARGB(255, 255, 0, 0), 0));
  EXPECT_TRUE(Near(WindowAt(40, 40), ARGB(255, 255, 0, 0), 0));
}

TEST_F(HostGLPresentTest, TheDeviceAreaLandsAtItsBoundsInTheWindow) {
  MakeRenderer(TRect{0, 0, 64, 64});
  Fill(ARGB(255, 0, 0, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  Renderer.reset();
  MakeRenderer(TRect{16, 32, 48, 64});
  T3DSurface* back = nullptr;
  ASSERT_TRUE(Renderer->GetBackBuffer(back));
  EXPECT_EQ(back->GetSize(), (TPoint{32, 32}));
  Fill(ARGB(255, 0, 255, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_TRUE(Near(WindowAt(16, 32), ARGB(255, 0, 255, 0), 0));
  EXPECT_TRUE(Near(WindowAt(47, 63), ARGB(255, 0, 255, 0), 0));
  EXPECT_TRUE(Near(WindowAt(15, 40), ARGB(255, 0, 0, 0), 0));
  EXPECT_TRUE(Near(WindowAt(20, 31), ARGB(255, 0, 0, 0), 0));
}

// Under an X server (the CTest run under Xvfb): what the screen shows.
TEST_F(HostGLPresentTest, TheScreenShowsOnlyThePresentedRectangleChanged) {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "not on an X server";
  MakeRenderer(TRect{0, 0, 64, 64});
  SDL_ShowWindow(Native);
  SDL_PumpEvents();
  Fill(ARGB(255, 255, 0, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  Fill(ARGB(255, 0, 0, 255));
  TRect part{8, 8, 24, 24};
  ASSERT_TRUE(Renderer->Present(&part, nullptr, &part, nullptr, 1));
  int x = 0, y = 0;
  SDL_GetWindowPosition(Native, &x, &y);
  std::vector<uint32_t> shot;
  ASSERT_TRUE(GrabScreen(x, y, 64, 64, shot));
  auto at = [&](int px, int py) { return TARGB(0xFF000000u | shot[size_t(py * 64 + px)]); };
  EXPECT_TRUE(Near(at(10, 10), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(at(23, 23), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(at(24, 24), ARGB(255, 255, 0, 0), 0));
  EXPECT_TRUE(Near(at(50, 10), ARGB(255, 255, 0, 0), 0));
}
