#include "platform/host/video/HostGLPresent.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "core/kvApplication.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowShot.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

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
    WindowSystem().RegisterClass(wndClass);
    Window = WindowSystem().CreateWindowEx(0, wndClass.ClassName, u"GL", WS_POPUP, 0, 0, 64, 64, 0, nullptr);
    ASSERT_NE(Window, 0u);
    Native = HostWindowSystem()->NativeWindow(Window);
    ASSERT_NE(Native, nullptr);
  }
  void TearDown() override {
    Renderer.reset();
    Device.reset();
    if (Window) WindowSystem().DestroyWindow(Window);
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

  // The window's pixel as shown (the X server's, or the window's own
  // framebuffer off a display), opaque ARGB.
  TARGB WindowAt(int32_t x, int32_t y) {
    std::vector<uint32_t> pixels;
    TPoint size;
    if (!ReadShownWindowPixels(Window, pixels, size) || x >= size.X || y >= size.Y) return 0xDEADBEEF;
    return TARGB(0xFF000000u | pixels[size_t(y) * size_t(size.X) + size_t(x)]);
  }
  bool OnX() const {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::string(driver) == "x11";
  }
  void Show() {
    SDL_ShowWindow(Native);
    SDL_PumpEvents();
  }

  THostGLEngine* Engine = nullptr;
  HWND Window = 0;
  SDL_Window* Native = nullptr;
  TRef<TDrawDevice> Device;
  TRef<T3DRenderer> Renderer;
};

// A device over a part of its window (one over all of an OpenGL window
// draws whole frames into its drawable: UsesFlipSwap).
TEST_F(HostGLPresentTest, APartialPresentChangesOnlyItsRectangle) {
  MakeRenderer(TRect{0, 0, 64, 48});
  Show();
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
  Show();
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
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  MakeRenderer(TRect{0, 0, 64, 48});
  Show();
  Fill(ARGB(255, 255, 0, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  Fill(ARGB(255, 0, 0, 255));
  TRect part{8, 8, 24, 24};
  ASSERT_TRUE(Renderer->Present(&part, nullptr, &part, nullptr, 1));
  auto at = [&](int px, int py) { return WindowAt(px, py); };
  EXPECT_TRUE(Near(at(10, 10), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(at(23, 23), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(at(24, 24), ARGB(255, 255, 0, 0), 0));
  EXPECT_TRUE(Near(at(50, 10), ARGB(255, 255, 0, 0), 0));
}

// On an X server every window is an OpenGL window: a device over all of it
// draws into the window's drawable and presents with a swap at the present
// interval mode, reading nothing back.
TEST_F(HostGLPresentTest, AWindowsDeviceSwapsAtThePresentIntervalWithoutReadBack) {
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  ASSERT_TRUE(IsGLWindow(Native));
  MakeRenderer(TRect{0, 0, 64, 64});
  Show();
  EXPECT_TRUE(Renderer->UsesFlipSwap());
  uint8_t savedMode = Engine->PresentIntervalMode;
  EXPECT_EQ(savedMode, PresentIntervalMode) << "the engine takes the application's mode";
  TGLPresentCounters before = GLPresentCounters();
  for (int frame = 0; frame < 10; ++frame) {
    Fill(frame % 2 ? ARGB(255, 0, 0, 255) : ARGB(255, 0, 255, 0));
    EXPECT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  }
  EXPECT_EQ(GLPresentCounters().ReadBacks, before.ReadBacks);
  EXPECT_EQ(GLPresentCounters().Swaps, before.Swaps + 10);
  EXPECT_EQ(GLPresentCounters().IntervalAsked, int32_t(savedMode));
  EXPECT_TRUE(Near(WindowAt(40, 40), ARGB(255, 0, 0, 255), 0)) << "the last frame shows";
  // Nothing new drawn: a swap would show an undefined buffer, so the
  // present asks for the frame again.
  EXPECT_FALSE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(Renderer->LastError, reOk);
  Engine->PresentIntervalMode = 0;
  Fill(ARGB(255, 255, 0, 0));
  EXPECT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(GLPresentCounters().IntervalAsked, 0);
  EXPECT_FALSE(Renderer->PresentWaitsForBlank());
  Engine->PresentIntervalMode = savedMode;
}

// A window whose size runs ahead of the device's back buffer shows the
// frame scaled linearly to all of it, never by the nearest pixel.
TEST_F(HostGLPresentTest, AFrameIsScaledLinearlyToAWindowOfAnotherSize) {
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  MakeRenderer(TRect{0, 0, 64, 64});
  Show();
  SDL_SetWindowSize(Native, 128, 128);
  SDL_PumpEvents();
  // Black on the left half, white on the right.
  ASSERT_TRUE(Renderer->BeginScene());
  ASSERT_TRUE(Renderer->Clear({}, ARGB(255, 255, 255, 255), 1, cfTarget));
  TRect left{0, 0, 32, 64};
  ASSERT_TRUE(Renderer->Clear(std::span<const TRect>(&left, 1), ARGB(255, 0, 0, 0), 1, cfTarget));
  ASSERT_TRUE(Renderer->EndScene());
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_TRUE(Near(WindowAt(10, 64), ARGB(255, 0, 0, 0), 0));
  EXPECT_TRUE(Near(WindowAt(120, 64), ARGB(255, 255, 255, 255), 0));
  // Across the edge the two halves blend.
  TARGB a = WindowAt(63, 64), b = WindowAt(64, 64);
  EXPECT_GT(a & 0xFF, 20u);
  EXPECT_LT(a & 0xFF, 128u);
  EXPECT_GT(b & 0xFF, 128u);
  EXPECT_LT(b & 0xFF, 235u);
}

// Pixels painted in software land in the window's picture over what a
// device presented there before, and a device present over all of the
// window covers them again.
TEST_F(HostGLPresentTest, SoftwarePixelsAndDeviceFramesShareTheWindow) {
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  MakeRenderer(TRect{0, 0, 64, 64});
  Show();
  uint64_t readBacks = GLPresentCounters().ReadBacks;
  Fill(ARGB(255, 255, 0, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  std::vector<uint8_t> green(16 * 16 * 3);
  for (size_t i = 0; i < green.size(); i += 3) green[i + 1] = 255;
  TPixelView view{green.data(), 16 * 3, 16, 16};
  ASSERT_TRUE(WindowSystem().PresentPixels(Window, view, TRect{0, 0, 16, 16}, TPoint{8, 8}));
  EXPECT_TRUE(Near(WindowAt(10, 10), ARGB(255, 0, 255, 0), 0));
  // The device draws into the picture while software pixels show, so its
  // next frame (asked for again: the drawable's last one is gone) lands there.
  EXPECT_FALSE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  Fill(ARGB(255, 0, 0, 255));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_TRUE(Near(WindowAt(10, 10), ARGB(255, 0, 0, 255), 0));
  EXPECT_TRUE(Near(WindowAt(50, 50), ARGB(255, 0, 0, 255), 0));
  EXPECT_EQ(GLPresentCounters().ReadBacks, readBacks);
}

// A window that cannot get OpenGL shows the device's frames read back into
// its framebuffer, and the log says so.
TEST_F(HostGLPresentTest, AWindowWithoutOpenGLShowsFramesReadBack) {
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  TLogCapture log;
  WindowSystem().DestroyWindow(Window);
  HostWindowSystem()->RefuseGLWindows = true;
  Window = WindowSystem().CreateWindowEx(0, u"HostGLPresentTest", u"GL", WS_POPUP, 0, 0, 64, 64, 0, nullptr);
  Native = HostWindowSystem()->NativeWindow(Window);
  HostWindowSystem()->RefuseGLWindows = false;
  ASSERT_NE(Native, nullptr);
  EXPECT_FALSE(IsGLWindow(Native));
  bool logged = false;
  for (const std::string& line : log.Lines()) logged = logged || line.find("OpenGL: a window without OpenGL") == 0;
  EXPECT_TRUE(logged);
  MakeRenderer(TRect{0, 0, 64, 64});
  Show();
  EXPECT_FALSE(Renderer->UsesFlipSwap());
  uint64_t readBacks = GLPresentCounters().ReadBacks;
  Fill(ARGB(255, 0, 255, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  EXPECT_EQ(GLPresentCounters().ReadBacks, readBacks + 1);
  EXPECT_TRUE(Near(WindowAt(30, 30), ARGB(255, 0, 255, 0), 0));
}

// The state letter of one of this process's threads (R running, S asleep).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() ? line[name + 2] : '?';
}

// A swap waits for the driver to draw the frame and for the X server: a
// texture made on another thread meanwhile (a zoom's tiles, made on a
// slide's worker) is made while it waits, not after it. The server is
// grabbed by another connection, so that the swap waits until the texture
// is made (or, where the swap held the device's lock, for 10 s).
TEST_F(HostGLPresentTest, ATextureIsMadeOnAnotherThreadWhileTheSwapWaits) {
  if (!OnX()) GTEST_SKIP() << "not on an X server";
  MakeRenderer(TRect{0, 0, 64, 64});
  Show();
  Fill(ARGB(255, 0, 255, 0));
  ASSERT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  Fill(ARGB(255, 0, 0, 255));
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XGrabServer(other);
  XSync(other, False);
  const pid_t presenting = gettid();
  std::atomic<bool> made{false}, presented{false};
  bool madeInTheSwap = false, sawTheSwapWait = false;
  std::thread maker([&] {
    using namespace std::chrono;
    const auto giveUp = steady_clock::now() + seconds(10);
    // The presenting thread asleep for 200 ms on end: it waits for the server.
    auto asleepSince = steady_clock::now();
    while (steady_clock::now() < giveUp && !presented.load()) {
      if (ThreadState(presenting) != 'S') asleepSince = steady_clock::now();
      if (steady_clock::now() - asleepSince > milliseconds(200)) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    sawTheSwapWait = !presented.load();
    std::thread create([&] {
      TRef<T3DTexture> texture = Renderer->CreateTexture(tkPicture, 16, 16, false);
      made.store(texture != nullptr);
    });
    while (steady_clock::now() < giveUp && !made.load()) std::this_thread::sleep_for(milliseconds(5));
    madeInTheSwap = made.load() && !presented.load();
    XUngrabServer(other);
    XSync(other, False);
    create.join();
  });
  EXPECT_TRUE(Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1));
  presented.store(true);
  maker.join();
  XCloseDisplay(other);
  ASSERT_TRUE(sawTheSwapWait) << "the swap did not wait for the grabbed server";
  EXPECT_TRUE(madeInTheSwap);
  EXPECT_TRUE(made.load());
  EXPECT_TRUE(Near(WindowAt(40, 40), ARGB(255, 0, 0, 255), 0)) << "the frame shows once the server is let go";
}

}  // namespace
