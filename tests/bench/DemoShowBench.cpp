// The plain test show on the OpenGL back-end (Mesa, headless), the engine as the
// viewer drives it:
// - one frame step at 3250 ms (inside the fade: both slides draw) and one
//   at 5000 ms (the second slide alone), at 640 x 360 and 1920 x 1080,
//   beside clearing and presenting an empty frame of the same size through
//   the same back-end;
// - start to the first frame (the show file opened, the engine made and
//   opened on it, its first frame drawn), beside opening the show file and
//   its project source alone.
// The label gives llvmpipe's thread count (LP_NUM_THREADS, else one per core).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/kvIni.h"
#include "core/kvTimer2.h"
#include "engine/NavBar2.h"
#include "engine/kvQivEngine2.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColors.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/win/winApplication.h"
#include "render3d/Dev3DApp2.h"
#include "show/container/kvQivLoader2.h"
#include "tests/support/TempFolder.h"

namespace {

std::string ThreadLabel() {
  const char* threads = std::getenv("LP_NUM_THREADS");
  return std::string("llvmpipe threads: ") +
         (threads ? threads : std::to_string(std::thread::hardware_concurrency()) + " (cores)");
}

// The plain test show, written once per process; empty when the script failed.
const UnicodeString& DemoShowFile() {
  static TTempFolder folder;
  static UnicodeString file = [] {
    std::string command = std::string("python3 '") + OSTREL_SOURCE_DIR + "/tests/fixtures/make-plain-show.py' '" +
                          folder.HostPath().string() + "'";
    return std::system(command.c_str()) == 0 ? folder.Path() + u"demo.qivshow" : UnicodeString();
  }();
  return file;
}

// A screen of an off-screen OpenGL device of the size, and the application
// the engine and its slide loader post to.
struct TDemoBench {
  TDemoBench(int32_t width, int32_t height) {
    // The music stays closed (the engine is paused); SDL may still look for a device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    App = New<TWinApplication>();
    App->Initialize();
    // The demo's navigation bar is built as the player builds it (the
    // player's units install the bar kind); without one its start would
    // measure a failed load in place of the bar.
    SavedNavBarHook = CreateNavBarHook;
    InitNavBar2();
    SavedBackEnd = BackEnd3DClass;
    Release3DEngine();
    BackEnd3DClass = HostGLBackEnd();
    T3DEngine* engine = Get3DEngine();
    if (!engine || DemoShowFile().empty()) return;
    Device = engine->CreateOffscreenDevice(width, height);
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    View = TRect{0, 0, width, height};
  }
  ~TDemoBench() {
    Screen.reset();
    Device.reset();
    Release3DEngine();
    BackEnd3DClass = SavedBackEnd;
    // The multiplexed timer ticks through this application: the next one makes its own.
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    App->Shutdown();
    App.reset();
    CreateNavBarHook = SavedNavBarHook;
  }
  bool Ready() const { return Screen && Screen->HasDevice(); }

  // The show file opened as the main form opens it, the engine made as the
  // viewer makes it and opened at start (paused).
  TRef<TQivEngine> Start(int32_t start) {
    UnicodeString error;
    TRef<TQivShowLocator> show = OpenShowFile(DemoShowFile(), error);
    if (!show || !show->GetSource()) return nullptr;
    TRef<TQivEngine> engine = New<TQivEngine>(App.get(), Screen.get(), true, false);
    engine->DrawController->SetViewRect(View);
    TRef<TFileAccessor> accessor = show->Accessor->Clone();
    TRef<TIniFile> project = New<TIniFile>();
    project->Assign(show->Project.get());
    engine->Open(accessor.get(), project.Detach(), true, start);
    return engine;
  }

  // Frame steps until one drew; false after 10 s.
  bool FirstFrame(TQivEngine* engine) {
    for (int64_t end = GetTimeMs() + 10000; GetTimeMs() < end;) {
      engine->Paint(false);
      App->ProcessMessages();
      if (engine->HasDrawn) {
        glFinish();
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  void Stop(TRef<TQivEngine>& engine) {
    engine.reset();
    App->ProcessMessages();
  }

  T3DBackEnd* SavedBackEnd = nullptr;
  TCreateNavBarHook SavedNavBarHook = nullptr;
  TRef<TWinApplication> App;
  TRef<TRendererDevice> Device;
  TRef<T3DScreen> Screen;
  TRect View;
};

// The centre pixel of a captured frame.
TFColorA CentrePixel(TImage* image) {
  TFColorA pixel{};
  TBitmap* bitmap = image ? image->GetBitmap() : nullptr;
  if (bitmap) bitmap->GetPixels32({&pixel, 1}, 0, bitmap->Width / 2, bitmap->Height / 2, 1);
  return pixel;
}

// The engine's frame step, paused at the time, every frame forced (as a
// paint not from the pump asks), presented and finished; the centre pixel
// of the first frame must pass the check.
void EngineFrames(benchmark::State& state, int32_t time, bool (*check)(TFColorA centre), const char* fault) {
  TDemoBench bench(int32_t(state.range(0)), int32_t(state.range(1)));
  if (!bench.Ready()) return state.SkipWithError("no OpenGL or no demo show");
  TRef<TQivEngine> engine = bench.Start(time);
  if (!engine || !bench.FirstFrame(engine.get())) return state.SkipWithError("the demo did not draw");
  if (!check(CentrePixel(engine->CaptureFrame().get()))) return state.SkipWithError(fault);
  for (auto _ : state) {
    engine->Paint(true);
    glFinish();
  }
  if (!engine->HasDrawn) state.SkipWithError("frames not drawn");
  bench.Stop(engine);
  state.SetLabel(ThreadLabel());
}

// Ours: a frame at 3250 ms, inside the fade. Both slides must draw: the
// frame is the fade's blend.
void DemoFrame(benchmark::State& state) {
  EngineFrames(
      state, 3250, [](TFColorA c) { return c.R >= 64 && c.B >= 64; }, "the frame is not the fade's blend");
}
BENCHMARK(DemoFrame)->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours: a still frame at 5000 ms, the second slide alone.
void DemoStillFrame(benchmark::State& state) {
  EngineFrames(
      state, 5000, [](TFColorA c) { return c.R < 24 && c.B > 230; }, "the frame is not the blue slide");
}
BENCHMARK(DemoStillFrame)->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: an empty frame cleared and presented on the same screen.
void EmptyFrame(benchmark::State& state) {
  TDemoBench bench(int32_t(state.range(0)), int32_t(state.range(1)));
  if (!bench.Ready()) return state.SkipWithError("no OpenGL or no demo show");
  T3DScreen* screen = bench.Screen.get();
  for (auto _ : state) {
    screen->BeginScene();
    screen->Clear(0xFF000000u, true);
    screen->EndScene(true);
    glFinish();
  }
  state.SetLabel(ThreadLabel());
}
BENCHMARK(EmptyFrame)->Args({640, 360})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

// Ours: start to the first frame at 640 x 360 (the window exists already).
void DemoStartToFirstFrame(benchmark::State& state) {
  TDemoBench bench(640, 360);
  if (!bench.Ready()) return state.SkipWithError("no OpenGL or no demo show");
  for (auto _ : state) {
    TRef<TQivEngine> engine = bench.Start(0);
    if (!engine || !bench.FirstFrame(engine.get())) return state.SkipWithError("the demo did not draw");
    state.PauseTiming();
    if (!engine->Overlay || !engine->Overlay->NavPanel->Bar) return state.SkipWithError("no navigation bar");
    bench.Stop(engine);
    state.ResumeTiming();
  }
}
BENCHMARK(DemoStartToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the show file and its project source opened alone.
void DemoShowOpen(benchmark::State& state) {
  if (DemoShowFile().empty()) return state.SkipWithError("no demo show");
  for (auto _ : state) {
    UnicodeString error;
    TRef<TQivShowLocator> show = OpenShowFile(DemoShowFile(), error);
    if (!show || !show->GetSource()) return state.SkipWithError("the show did not open");
    benchmark::DoNotOptimize(show.get());
  }
}
BENCHMARK(DemoShowOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
