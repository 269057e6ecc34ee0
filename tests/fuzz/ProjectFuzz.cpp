// The project source on any project text: options, the timing table, the
// slide at a few times, the transitions, end actions and programs of the
// first slides and the order lists behind them. A project whose slides end
// before their predecessors is refused with "Incorrect time"; everything
// else opens, keeps its spans ordered and answers without a crash, a hang
// or a failed check.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/sxFileUtils.h"
#include "show/container/kvQivSlideRandom.h"
#include "show/container/kvQivSource2.h"
#include "tests/fuzz/ModelFuzzSupport.h"

namespace {

void CheckSpans(TQivSource* source) {
  FUZZ_CHECK(source->SlideCount >= 0 && source->Timings.size() == size_t(source->SlideCount));
  const int32_t n = source->SlideCount;
  for (int32_t index : {-2, -1, 0, 1, 2, n - 1, n, 2 * n + 1, std::numeric_limits<int32_t>::max()}) {
    TTransitionSpan span;
    int32_t repeats = source->GetSlideTimes(index, span);
    FUZZ_CHECK(repeats >= -1);
    FUZZ_CHECK(!(span.Start > span.Stop));
    if (index >= 0 && index < n) FUZZ_CHECK(span.InLength <= span.Stop - span.Start);
  }
  const double length = source->ShowLength;
  for (double time : {-5.0, 0.0, 1.0, length / 3, length / 2, length, length * 2.5, 1e15,
                      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    int32_t index = source->GetSlideAtTime(time);
    FUZZ_CHECK(index >= -1);
    // Within the first run of the show the slide found holds the time.
    if (index >= 0 && index < n && time <= length) {
      TTransitionSpan span;
      source->GetSlideTimes(index, span);
      FUZZ_CHECK(span.Start <= time && time <= span.Stop);
    }
  }
}

void ReadSlides(TQivSource* source) {
  const int32_t n = source->SlideCount;
  for (int32_t index : {0, 1, 2, 3, n - 1, n, n + 1}) {
    double pause = -1;
    source->GetEndAction(index, pause);
    FUZZ_CHECK(!std::isnan(pause));
    UnicodeString program;
    source->GetRunAppFileName(index, program);
    if (n == 0 || index < 0) continue;
    double time = -1;
    float softness = -1;
    TRef<TQivEffect> effect = source->ReadTransition(index, time, softness);
    FUZZ_CHECK(!std::isnan(time) && !std::isnan(softness));
    if (!effect) FUZZ_CHECK(time == 0);
  }
}

void ReadDefinitions(TQivSource* source) {
  TQIVEffectManager* manager = source->EffectManager.get();
  const int32_t count = manager->GetEffectCount();
  for (int32_t i = 0; i < count && i < 64; ++i) {
    TEffectProp* definition = manager->GetEffect(i);
    FUZZ_CHECK(definition);
    int32_t enabled = definition->IsEnabled();
    FUZZ_CHECK(enabled >= 0 && enabled <= 2);
    definition->GetTime();
    int32_t variants = definition->GetVariantCount();
    FUZZ_CHECK(variants >= 0);
    for (int32_t v = 0; v < variants && v < 4; ++v) {
      definition->IsVariantChecked(v);
      definition->CreateVariantSection(v);
    }
    source->MakeEffectByIndex(definition, i);
  }
  FUZZ_CHECK(!manager->GetEffect(count));
  for (int32_t i = 0; i < 3; ++i) {
    TRef<TQivEffect> picked = source->PickDefaultEffect(i);
    FUZZ_CHECK(!picked == source->DefaultPool.empty());
  }
  for (int32_t index : {-1, 0, 1}) manager->GetEffectTime(index);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  StartModelFuzzUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TRef<TIniFile> project = FuzzIni(data, size);
  if (!project) return 0;
  // A screen saver's program name turns on the options of that mode.
  ExeName = size % 2 ? u"C:\\Shows\\show.scr" : u"C:\\Shows\\show.exe";
  TRef<TQivSource> source;
  try {
    source = New<TQivSource>(DefaultAccessor.get(), project.get());
  } catch (const EAssertionFailed& e) {
    FUZZ_CHECK(e.Message.starts_with(u"Incorrect time"));
    DoneQivSlideRandom();
    return 0;
  }
  CheckSpans(source.get());
  ReadSlides(source.get());
  ReadDefinitions(source.get());
  source.reset();
  // The order lists live per project path for the process: each input
  // starts without them.
  DoneQivSlideRandom();
  return 0;
}
