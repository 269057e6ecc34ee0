// Presenting a ready frame into a window on a display, at 640 x 360 and
// 1920 x 1080, beside its baselines in the same run and context. Run under
// an X server (xvfb-run -a -s "-screen 0 1920x1080x24"); without one the
// benchmarks skip.
// - PlayerPresent: the back-end's present of a frame drawn into a device
//   over all of an OpenGL window (the drawable's swap);
// - BareSwap: SDL's swap alone of a cleared OpenGL window of the size (the
//   aim: the present within 1.2 times it);
// - ReadBackPresent: the present of windows without OpenGL, as every window
//   presented before: the frame read back and copied into the window's
//   framebuffer.
// The frame is drawn and finished outside the timing: only the present is
// measured.
#include <benchmark/benchmark.h>

#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"

namespace {

// A shown top-level window of the size and, for the present roads, a device
// over all of it with its renderer.
struct TWindowBench {
  TWindowBench(int32_t width, int32_t height, bool openGL) {
    THostWindowSystem* windows = HostWindowSystem();
    if (!windows || !windows->HasVideo() || !GLContext().WantsWindows()) return;
    TWndClass wndClass;
    wndClass.WndProc = &DefaultWndProc;
    wndClass.ClassName = u"HostGLPresentBench";
    WindowSystem().RegisterClass(wndClass);
    windows->RefuseGLWindows = !openGL;
    Window = WindowSystem().CreateWindowEx(0, wndClass.ClassName, u"Bench", WS_POPUP, 0, 0, width, height, 0, nullptr);
    Native = windows->NativeWindow(Window);
    windows->RefuseGLWindows = false;
    if (!Native || IsGLWindow(Native) != openGL) return;
    WindowSystem().ShowWindow(Window, SW_SHOWNA);
    windows->PumpEvents();
    Engine = CreateGLEngine();
    Device = New<TDrawDevice>(THandle(Window));
    Device->SetBounds(TRect{0, 0, width, height}, TPoint{0, 0}, 0);
    TAdapterMode mode;
    if (Engine && Engine->GetAdapterMode(mode, 0)) Renderer = Engine->CreateRenderer(Device.get(), mode);
    // No wait for a blank in the measure: the swap alone.
    if (auto* gl = dynamic_cast<THostGLEngine*>(Engine.get())) gl->PresentIntervalMode = 0;
  }
  ~TWindowBench() {
    Renderer.reset();
    Device.reset();
    Engine.reset();
    if (Window) WindowSystem().DestroyWindow(Window);
  }
  // A frame drawn and finished: cleared, one colour per frame.
  void DrawFrame(int32_t n) {
    Renderer->BeginScene();
    Renderer->Clear({}, TARGB(0xFF000000u | uint32_t(n * 0x010305)), 1, cfTarget);
    Renderer->EndScene();
    glFinish();
  }

  HWND Window = 0;
  SDL_Window* Native = nullptr;
  TRef<T3DEngine> Engine;
  TRef<TDrawDevice> Device;
  TRef<T3DRenderer> Renderer;
};

void PresentOf(benchmark::State& state, bool openGL) {
  TWindowBench bench(int32_t(state.range(0)), int32_t(state.range(1)), openGL);
  if (!bench.Renderer) return state.SkipWithError("no OpenGL window on a display");
  int32_t n = 0;
  // The first presents of a new window set up its buffers.
  for (; n < 5; ++n) {
    bench.DrawFrame(n);
    bench.Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1);
  }
  for (auto _ : state) {
    state.PauseTiming();
    bench.DrawFrame(++n);
    state.ResumeTiming();
    if (!bench.Renderer->Present(nullptr, nullptr, nullptr, nullptr, 1)) return state.SkipWithError("not presented");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) * 4);
}

void PlayerPresent(benchmark::State& state) { PresentOf(state, true); }
void ReadBackPresent(benchmark::State& state) { PresentOf(state, false); }

void BareSwap(benchmark::State& state) {
  TWindowBench bench(int32_t(state.range(0)), int32_t(state.range(1)), true);
  if (!bench.Native || !GLContext().BindWindow(bench.Native)) return state.SkipWithError("no OpenGL window");
  int32_t n = 0;
  auto clear = [&] {
    GLContext().BindWindow(bench.Native);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    ++n;
    glClearColor(float(n % 256) / 255.0f, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
  };
  // The first swaps of a new window set up its buffers.
  for (int i = 0; i < 5; ++i) {
    clear();
    SwapWindowOnly(bench.Native);
  }
  for (auto _ : state) {
    state.PauseTiming();
    clear();
    state.ResumeTiming();
    SwapWindowOnly(bench.Native);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * state.range(1) * 4);
}

#define PRESENT_SIZES ->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BareSwap) PRESENT_SIZES;
BENCHMARK(PlayerPresent) PRESENT_SIZES;
BENCHMARK(ReadBackPresent) PRESENT_SIZES;

}  // namespace
