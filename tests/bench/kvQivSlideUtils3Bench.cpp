// Building a slide of 100 boxes (no pictures) with the slide producer,
// beside reading the same section text into an object-text tree alone.
// Items are slides built or sections read.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kvIni.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivBox.h"
#include "show/model/kvQivSlideUtils3.h"
#include "tests/core/IniTestUtils.h"

namespace {

constexpr int UtilsObjects = 100;

// One slide section: a root with 100 boxes, each with two key points.
std::string SlideSection() {
  std::string text = "[Slide1]\r\nobject Container:Root\r\nGUID=root\r\n";
  for (int i = 0; i < UtilsObjects; ++i) {
    text += "object o:Box\r\nGUID=box" + std::to_string(i) +
            "\r\nColor1=#336699\r\n"
            "object k:KeyPoint\r\nTime=0\r\nPos.X=" +
            std::to_string(i) +
            "\r\nOpacity=100\r\nend\r\nobject k:KeyPoint\r\nTime=3000\r\nPos.X=" + std::to_string(-i) +
            "\r\nScale.X=150\r\nend\r\nend\r\n";
  }
  return text + "end\r\n";
}

std::string UtilsProjectText() {
  return "[Main]\r\nProjectFilePath=\r\n[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=5000\r\n" + SlideSection();
}

TRef<TQivObject> BoxFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  return kind == okBox ? TRef<TQivObject>(New<TQivBox>(parent, props)) : nullptr;
}

void BM_CreateSlideOf100Boxes(benchmark::State& state) {
  TObjectKindFactory saved = ObjectKindFactory;
  ObjectKindFactory = &BoxFactory;
  {
    TRef<TIniFile> project = LoadIni(UtilsProjectText());
    TRef<TFileAccessor> accessor = CreateRealFileAccessor();
    TRef<TQivSource> source = New<TQivSource>(accessor.get(), project.get());
    TRef<TSlideProducer> producer =
        New<TSlideProducer>(source.get(), false, TQivSlideHost::TEffectResourceCallback(), nullptr);
    producer->SetViewSize({1920, 1080}, 100, 100, false);
    for (auto _ : state) {
      TRef<TQivSlide> slide = producer->CreateSlide(0, 0);
      if (!slide || slide->GetChildCount() != UtilsObjects) state.SkipWithError("not built");
      state.PauseTiming();  // releasing the slide is not building it
      slide.reset();
      state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
  }
  ObjectKindFactory = saved;
}
BENCHMARK(BM_CreateSlideOf100Boxes)->Unit(benchmark::kMicrosecond);

// The baseline: the same section's text read into a tree.
void BM_ReadSlideSectionText(benchmark::State& state) {
  const std::string text = SlideSection();
  for (auto _ : state) {
    TRef<TStream> stream = StreamOf(text);
    TRef<TIniFile> file = New<TIniFile>();
    if (!file->LoadFromStream(stream.get())) state.SkipWithError("not read");
    benchmark::DoNotOptimize(file->Count());
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadSlideSectionText)->Unit(benchmark::kMicrosecond);

}  // namespace
