// One frame step of the engine (requests, readiness, clock, barriers,
// events, the root item's draw into a recording composer, the position
// event posted) with three cached slides whose pictures change in every
// frame, so that every step draws, beside the root item's Prepare and Draw
// alone over the same three slides.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/kvIni.h"
#include "engine/kvQivEngine2.h"
#include "tests/core/IniTestUtils.h"
#include "tests/engine/EngineTestUtils.h"
#include "tests/media/MusicTestProjects.h"
#include "tests/support/FakeApplication.h"

namespace {

// A day a slide: a step moves the clock a 60 Hz frame on, so a long run
// stays far from the show's end (where the show stops and draws no more).
constexpr double Day = 24 * 3600000.0;

// Slides whose pictures move in every frame, as a playing clip's do: the
// engine draws a frame only when the picture changes, so still slides
// would leave every step after the first with nothing to draw.
std::vector<TRef<TFakeSlideEntry>> ThreeSlides() {
  std::vector<TRef<TFakeSlideEntry>> slides = {New<TFakeSlideEntry>("A", Span(0, Day, 0, 1000)),
                                               New<TFakeSlideEntry>("B", Span(Day, 2 * Day, 1000, 1000)),
                                               New<TFakeSlideEntry>("C", Span(2 * Day, 3 * Day, 1000, 0))};
  for (const TRef<TFakeSlideEntry>& slide : slides) slide->Container->Dirty = true;
  return slides;
}

TRef<TIniFile> ShowProject() { return LoadIni(TMusicShow({int(Day), int(2 * Day), int(3 * Day)}).Text()); }

void EngineFrameStep(benchmark::State& state) {
  TFakeSupplierScope supplier;
  supplier->Wanted = 3;
  TRef<TFakeApplication> owner = New<TFakeApplication>();
  TRef<TTestEngine> engine = New<TTestEngine>(owner.get(), nullptr, true, false);
  TRef<TIniFile> project = ShowProject();
  engine->Open(DefaultAccessor.get(), project.get(), false, 0);
  std::vector<TRef<TFakeSlideEntry>> slides = ThreeSlides();
  std::vector<TSlideStackEntry*> raw;
  for (const TRef<TFakeSlideEntry>& s : slides) {
    s->TimeSource = TEngineTestAccess::SlideLoader(engine.get())->SharedTime;
    raw.push_back(s.get());
  }
  TEngineTestAccess::Slides(engine.get())->Fill(raw.data(), 2, 3, true);
  engine->SetPause(false);
  engine->Paint(false);
  TFakeDrawController* controller = engine->Controller();
  const int32_t drawnBefore = controller->Frames;
  int32_t frames = 0;
  for (auto _ : state) {
    engine->Clock += 16.7;
    engine->Paint(false);
    // The owner takes the position events in batches, as a busy UI thread
    // does, answering each wake-up as the application does (so that its
    // list of wake-ups does not grow through the run); that is the owner's
    // work, not the step's.
    if (++frames % 256 == 0) {
      state.PauseTiming();
      while (owner->DispatchNext(std::chrono::milliseconds(0))) {
      }
      state.ResumeTiming();
    }
    controller->Composer.Calls.clear();
    slides[0]->Container->Times.clear();
  }
  // Every step must have drawn, or the run measured steps that found nothing to do.
  if (!engine->GetPlayState().Playing() || controller->Frames - drawnBefore < int32_t(state.iterations()))
    state.SkipWithError("frames not drawn");
  engine.reset();
  owner->Shutdown();
}
BENCHMARK(EngineFrameStep);

void RootItemPrepareAndDraw(benchmark::State& state) {
  TRef<TSharedTime> time = New<TSharedTime>(0.0);
  std::vector<TRef<TFakeSlideEntry>> slides = ThreeSlides();
  std::vector<TSlideStackEntry*> raw;
  for (const TRef<TFakeSlideEntry>& s : slides) {
    s->TimeSource = time;
    raw.push_back(s.get());
  }
  TRef<TRootItem> root = New<TRootItem>(true);
  // The overlay the engine makes for the same show: its slot is drawn the
  // same way on both sides (its own update is the step's work).
  TRef<TIniFile> project = ShowProject();
  TRef<TThirdSlide> overlay = New<TThirdSlide>(DefaultAccessor.get(), project.get(), 3 * Day, 0.0, TPoint{800, 600},
                                               TOverlayCallbacks{}, false, false, root.get(), nullptr);
  // The parameters the engine gives it for its 800x600 view: the same
  // numbers are recorded on both sides.
  TDrawParams params;
  params.PixelRect = TRect{0, 0, 800, 600};
  params.ViewRect = TFloatRect{0, 0, 800, 600};
  params.LogicalSize = TFloatPoint{800, 600};
  root->DrawParams = params;
  TRecordingComposer composer;
  double t = 0;
  for (auto _ : state) {
    t += 16.7;
    time->Set(t);
    root->Prepare(raw.data(), 3, overlay.get());
    root->DrawWith(&composer);
    composer.Calls.clear();
    slides[0]->Container->Times.clear();
  }
}
BENCHMARK(RootItemPrepareAndDraw);

}  // namespace
