// The plain test show on the OpenGL back-end (Mesa, headless), the engine as the
// viewer drives it:
// - one frame step at 3250 ms (inside the fade: both slides draw) and one
//   at 5000 ms (the second slide alone), at 640 x 360 and 1920 x 1080,
//   beside clearing and presenting an empty frame of the same size through
//   the same back-end;
// - start to the first frame (the show file opened, the engine made and
//   opened on it, its first frame drawn), beside opening the show file and
//   its project source alone.
// - the demo show (scripts/make-demo-show.py, offline: its cached Debian
//   photos, else pictures the script draws): one frame of a still photo
//   slide and one in the middle of each 3D transition, at 1280 x 720 and
//   1920 x 1080, each beside the raw OpenGL cost of the same textured quads
//   with the same sampling (PhotoQuads: the photo and, on the still slide,
//   its captions' shadows and texts and the navigation bar), and each
//   transition frame with the cards' edges hard (no fringe), each paired
//   with the fringed frame measured beside it.
// The label gives llvmpipe's thread count (LP_NUM_THREADS, else one per
// core the process may use). The photo rows' CPU column is the whole
// process's (llvmpipe's threads draw): on a busy machine it varies less
// than the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/kvIni.h"
#include "core/kvTimer2.h"
#include "effects/Dev3DEffects2.h"
#include "engine/NavBar2.h"
#include "engine/kvQivEngine2.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvColors.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLThreads.h"
#include "platform/win/winApplication.h"
#include "render3d/Dev3DApp2.h"
#include "show/container/kvQivLoader2.h"
#include "tests/bench/BenchGL.h"
#include "tests/engine/EngineTestAccess.h"
#include "tests/support/TempFolder.h"

namespace {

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
  TDemoBench(int32_t width, int32_t height, const UnicodeString& (*showFile)() = DemoShowFile) : ShowFile(showFile) {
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
    if (ShowFile().empty()) return;
    GL.Open(width, height);
    View = TRect{0, 0, width, height};
  }
  ~TDemoBench() {
    GL.Close();
    // The multiplexed timer ticks through this application: the next one makes its own.
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    App->Shutdown();
    App.reset();
    CreateNavBarHook = SavedNavBarHook;
  }
  bool Ready() const { return GL.Ready(); }

  // The show file opened as the main form opens it, the engine made as the
  // viewer makes it and opened at start (paused).
  TRef<TQivEngine> Start(int32_t start) {
    UnicodeString error;
    TRef<TQivShowLocator> show = OpenShowFile(ShowFile(), error);
    if (!show || !show->GetSource()) return nullptr;
    TRef<TQivEngine> engine = New<TQivEngine>(App.get(), GL.Screen.get(), true, false);
    engine->SetView(View, false);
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
      if (engine->GetPlayState().HasDrawn) {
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

  const UnicodeString& (*ShowFile)() = nullptr;
  TCreateNavBarHook SavedNavBarHook = nullptr;
  TRef<TWinApplication> App;
  TBenchGL GL;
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
  int64_t undrawn = 0;
  for (auto _ : state) {
    // A forced step that drew leaves no frame owed.
    if (!engine->Paint(true).Changed || engine->GetPlayState().DrawOwed()) ++undrawn;
    glFinish();
  }
  if (undrawn > 0) state.SkipWithError("frames not drawn");
  bench.Stop(engine);
  state.SetLabel(LlvmpipeThreadLabel());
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
  T3DScreen* screen = bench.GL.Screen.get();
  for (auto _ : state) {
    screen->BeginScene();
    screen->Clear(0xFF000000u, true);
    screen->EndScene(true);
    glFinish();
  }
  state.SetLabel(LlvmpipeThreadLabel());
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
    if (!engine->GetOverlay() || !engine->GetOverlay()->NavPanel->Bar) return state.SkipWithError("no navigation bar");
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

// ---- The demo show's photo slides and 3D transitions

// The demo show, written once per process (offline); empty when the script failed.
const UnicodeString& PhotoShowFile() {
  static TTempFolder folder;
  static UnicodeString file = [] {
    std::string command = std::string("python3 '") + OSTREL_SOURCE_DIR + "/scripts/make-demo-show.py' '" +
                          folder.HostPath().string() + "' --offline > /dev/null";
    return std::system(command.c_str()) == 0 ? folder.Path() + u"demo.qivshow" : UnicodeString();
  }();
  return file;
}

// The demo's times: slide 1 still at 3 s; curling, flip and swap run 1.5 s
// from 4, 8 and 12 s; push runs 1 s from 28 s, page 1 s from 36 s.
enum : int64_t {
  StillPhoto = 3000,
  MidCurling = 4750,
  LateCurling = 5125,
  MidFlip = 8750,
  MidSwap = 12750,
  MidPush = 28500,
  EarlyPage = 36250,
  MidPage = 36500
};

// Ours: the engine's frame step of the demo at the time (paused), as
// EngineFrames. With hardEdges the timed frames draw the transitions' cards
// without their fringes, and each is followed by the same frame with them,
// untimed but measured (fringed_ms, fringed_cpu_ms for the whole process):
// the pair sees the same load, so the difference is the fringes' cost even
// on a busy machine.
void PhotoFrames(benchmark::State& state, bool hardEdges) {
  TDemoBench bench(int32_t(state.range(0)), int32_t(state.range(1)), PhotoShowFile);
  if (!bench.Ready()) return state.SkipWithError("no OpenGL or no demo show");
  TRef<TQivEngine> engine = bench.Start(int32_t(state.range(2)));
  if (!engine || !bench.FirstFrame(engine.get())) return state.SkipWithError("the demo did not draw");
  T3DDrawer* drawer = TEngineTestAccess::DrawController(engine.get())->GetDrawer();
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(drawer->Effecter.get());
  if (hardEdges && !effecter) return state.SkipWithError("no transition effecter");
  bool transition = state.range(2) != StillPhoto;
  double fringedMs = 0, fringedCpuMs = 0;
  for (auto _ : state) {
    if (hardEdges) effecter->SmoothEdges = 0;
    engine->Paint(true);
    glFinish();
    if (!hardEdges) continue;
    state.PauseTiming();
    effecter->SmoothEdges = 1;
    const auto started = std::chrono::steady_clock::now();
    const std::clock_t cpu = std::clock();
    engine->Paint(true);
    glFinish();
    fringedCpuMs += double(std::clock() - cpu) * 1000 / CLOCKS_PER_SEC;
    fringedMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.ResumeTiming();
  }
  if (hardEdges) {
    state.counters["fringed_ms"] = benchmark::Counter(fringedMs, benchmark::Counter::kAvgIterations);
    state.counters["fringed_cpu_ms"] = benchmark::Counter(fringedCpuMs, benchmark::Counter::kAvgIterations);
  }
  if (engine->GetRootItem().TransitionActive != transition)
    state.SkipWithError(transition ? "no transition at that time" : "a transition at that time");
  bench.Stop(engine);
  state.SetLabel(LlvmpipeThreadLabel());
}
void PhotoFrame(benchmark::State& state) { PhotoFrames(state, false); }
void PhotoFrameHardEdges(benchmark::State& state) { PhotoFrames(state, true); }

// A layer the still frame draws over its photo, blended: where (view
// pixels) and the size of the picture it samples, linearly, at 1:1 or
// larger.
struct TRawLayer {
  float Left, Top, Right, Bottom;
  int32_t Width, Height;
  float Opacity;
};

// The still photo slide's layers, as the engine draws them at 3000 ms
// (read once from a trace of the frame's textured quads): each caption's
// blurred shadow then its text, then the navigation bar.
const std::vector<TRawLayer>& StillLayers(int32_t height) {
  static const std::vector<TRawLayer> hd = {{420.61f, 201.91f, 873.61f, 374.91f, 453, 173, 0.8f},
                                            {426, 207.8f, 853, 354.8f, 427, 147, 1},
                                            {162.48f, 361.38f, 1123.48f, 424.38f, 961, 63, 0.8f},
                                            {165, 362.9f, 1114, 413.9f, 949, 51, 1},
                                            {504, 637, 776, 709, 242, 64, 1}};
  static const std::vector<TRawLayer> fullHd = {{632.66f, 304.36f, 1307.66f, 559.36f, 675, 255, 0.8f},
                                                {640, 311.2f, 1279, 530.2f, 639, 219, 1},
                                                {244.98f, 543.08f, 1682.98f, 632.08f, 1438, 89, 0.8f},
                                                {249, 546.1f, 1671, 619.1f, 1422, 73, 1},
                                                {756, 956, 1164, 1064, 242, 64, 1}};
  static const std::vector<TRawLayer> none;
  return height == 720 ? hd : height == 1080 ? fullHd : none;
}

// The demo drawn by OpenGL alone: textures of the demo's photo size, drawn
// as quads into framebuffers of the view's size with the sampling the host
// chooses (linear at the photo's size, mip levels when it is shown
// smaller); over the still photo, the still frame's layers from pictures
// of their sizes with soft alpha.
struct TRawQuads {
  TRawQuads(int32_t width, int32_t height) : Width(width), Height(height) {
    const char* vertex =
        "#version 330 core\nlayout(location = 0) in vec2 P;\nuniform vec4 D;\nuniform vec4 U;\nout vec2 T;\n"
        "void main() { vec2 t = P * 0.5 + 0.5; T = mix(U.xy, U.zw, vec2(t.x, 1.0 - t.y));\n"
        "  gl_Position = vec4(mix(D.xy, D.zw, t), 0, 1); }\n";
    const char* pixel =
        "#version 330 core\nin vec2 T;\nuniform sampler2D S;\nuniform float A;\nout vec4 F;\n"
        "void main() { F = texture(S, T) * vec4(1, 1, 1, A); }\n";
    Program = glCreateProgram();
    for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, pixel}}) {
      GLuint shader = glCreateShader(kind);
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(Program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(Program);
    const float quad[12] = {-1, -1, 1, -1, -1, 1, 1, -1, 1, 1, -1, 1};
    glGenVertexArrays(1, &Vao);
    glBindVertexArray(Vao);
    glGenBuffers(1, &Buffer);
    glBindBuffer(GL_ARRAY_BUFFER, Buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    // Two photos of the demo's size, with mip levels.
    std::vector<uint32_t> pixels(size_t(PhotoWidth) * PhotoHeight);
    for (int32_t k = 0; k < 2; ++k) {
      for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * (2654435761u + k));
      glGenTextures(1, &Photos[k]);
      glBindTexture(GL_TEXTURE_2D, Photos[k]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, PhotoWidth, PhotoHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
      glGenerateMipmap(GL_TEXTURE_2D);
      bool smaller = Width * 100 < PhotoWidth * 87;
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, smaller ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // The layers' pictures: white with alpha in soft bands.
    for (const TRawLayer& layer : StillLayers(Height)) {
      std::vector<uint32_t> texels(size_t(layer.Width) * size_t(layer.Height));
      for (size_t i = 0; i < texels.size(); ++i) texels[i] = 0x00FFFFFFu | (uint32_t(i * 7 % 256) << 24);
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, layer.Width, layer.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      Layers.push_back(texture);
    }
    // The screen and, for transitions, the two slides' targets.
    for (int32_t k = 0; k < 3; ++k) {
      glGenTextures(1, &Targets[k]);
      glBindTexture(GL_TEXTURE_2D, Targets[k]);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width, Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glGenFramebuffers(1, &Framebuffers[k]);
      glBindFramebuffer(GL_FRAMEBUFFER, Framebuffers[k]);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Targets[k], 0);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  ~TRawQuads() {
    glDeleteFramebuffers(3, Framebuffers);
    glDeleteTextures(3, Targets);
    glDeleteTextures(2, Photos);
    glDeleteTextures(GLsizei(Layers.size()), Layers.data());
    glDeleteBuffers(1, &Buffer);
    glDeleteVertexArrays(1, &Vao);
    glDeleteProgram(Program);
  }
  // The texture over the view's rectangle (pixels, from the top left),
  // blended where asked.
  void Quad(GLuint framebuffer, GLuint texture, float alpha, bool blend, TRawLayer place) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, Width, Height);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1f(glGetUniformLocation(Program, "A"), alpha);
    glUniform4f(glGetUniformLocation(Program, "D"), place.Left / float(Width) * 2 - 1,
                1 - place.Bottom / float(Height) * 2, place.Right / float(Width) * 2 - 1,
                1 - place.Top / float(Height) * 2);
    glUniform4f(glGetUniformLocation(Program, "U"), 0, 0, 1, 1);
    if (blend)
      glEnable(GL_BLEND);
    else
      glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, 6);
  }
  void Quad(GLuint framebuffer, GLuint texture, float alpha) {
    Quad(framebuffer, texture, alpha, alpha < 1, TRawLayer{0, 0, float(Width), float(Height), Width, Height, 1});
  }
  // A still: the photo over the screen, then its layers. A transition: each
  // photo into its slide's target, then both targets over the screen, the
  // second blended.
  void Frame(bool transition) {
    glUseProgram(Program);
    glBindVertexArray(Vao);
    glActiveTexture(GL_TEXTURE0);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    if (!transition) {
      Quad(Framebuffers[0], Photos[0], 1);
      const std::vector<TRawLayer>& layers = StillLayers(Height);
      for (size_t i = 0; i < layers.size(); ++i) Quad(Framebuffers[0], Layers[i], layers[i].Opacity, true, layers[i]);
    } else {
      Quad(Framebuffers[1], Photos[0], 1);
      Quad(Framebuffers[2], Photos[1], 1);
      Quad(Framebuffers[0], Targets[1], 1);
      Quad(Framebuffers[0], Targets[2], 0.5f);
    }
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFinish();
  }
  static constexpr int32_t PhotoWidth = 1920, PhotoHeight = 1080;
  int32_t Width, Height;
  GLuint Program = 0, Vao = 0, Buffer = 0, Photos[2] = {}, Targets[3] = {}, Framebuffers[3] = {};
  std::vector<GLuint> Layers;
};

// Baseline: OpenGL alone, the same quads with the same sampling.
void PhotoQuads(benchmark::State& state) {
  TDemoBench bench(int32_t(state.range(0)), int32_t(state.range(1)), PhotoShowFile);
  if (!bench.Ready()) return state.SkipWithError("no OpenGL or no demo show");
  TRawQuads quads(int32_t(state.range(0)), int32_t(state.range(1)));
  bool transition = state.range(2) != StillPhoto;
  for (auto _ : state) quads.Frame(transition);
  state.SetLabel(LlvmpipeThreadLabel());
}

void PhotoArgs(benchmark::internal::Benchmark* b) {
  for (int64_t time : {StillPhoto, MidCurling, LateCurling, MidFlip, MidSwap, MidPush, EarlyPage, MidPage})
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) b->Args({w, h, time});
  b->ArgNames({"w", "h", "ms"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
void TransitionArgs(benchmark::internal::Benchmark* b) {
  for (int64_t time : {MidCurling, MidFlip, MidSwap})
    for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) b->Args({w, h, time});
  b->ArgNames({"w", "h", "ms"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
BENCHMARK(PhotoFrame)->Apply(PhotoArgs);
BENCHMARK(PhotoFrameHardEdges)->Apply(TransitionArgs);
BENCHMARK(PhotoQuads)->Apply(PhotoArgs);

}  // namespace
