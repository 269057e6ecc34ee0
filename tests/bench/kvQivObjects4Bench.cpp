// A frame of a slide of 200 objects with 4 key points each: the show time
// set on the tree, the layout and the redraw question, beside the props
// evaluation alone (the part of the frame the key frames take). Items are
// object updates.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivObjects4.h"
#include "show/model/kvQivSlide.h"

namespace {

// The slide text below has SlideObjects images with SlideKeys key points each. Each iteration
// samples SlideFrames times, so it counts 200 × 60 = 12,000 object updates.
constexpr int SlideObjects = 200, SlideKeys = 4, SlideFrames = 60;

// Key point k sits at Time k × 1000, giving keys at 0, 1000, 2000 and 3000 ms. Opacity steps 0,
// 25, 50, 75, and the x position adds o % 7, so neighbouring objects differ. Every object and key
// block closes with its own "end" line, and the root closes last.
std::string SlideTextWithTurns() {
  std::string text = "object Container:Root\r\n";
  for (int o = 0; o < SlideObjects; ++o) {
    text += "object o" + std::to_string(o) + ":Image\r\nGUID={" + std::to_string(o) + "}\r\n";
    for (int k = 0; k < SlideKeys; ++k)
      text += "object k:KeyPoint\r\nTime=" + std::to_string(k * 1000) + "\r\nOpacity=" + std::to_string(25 * k) +
              "\r\nPosition=" + std::to_string(k + o % 7) + "," + std::to_string(k * 3) +
              "\r\nZPos=1\r\nScaleX=" + std::to_string(100 + k) + "\r\nScaleY=100\r\nAngle=" + std::to_string(k * 10) +
              "\r\nAngleY=" + std::to_string(k * 5) + "\r\nCenterPos=0,0\r\nZoom=" + std::to_string(100 + 20 * k) +
              "\r\nOffsX=" + std::to_string(5 * k) + "\r\nOffsY=0\r\nend\r\n";
    text += "end\r\n";
  }
  return text + "end\r\n";
}

// The stream is rewound to position 0 after writing, so LoadFromStream starts at the first byte of
// the text.
TRef<TIniFile> LoadText() {
  std::string text = SlideTextWithTurns();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(text), int32_t(text.size()));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  file->LoadFromStream(stream.get());
  return file;
}

// Objects of every kind are plain objects of a given pixel size here.
class TSizedObject : public TQivObject {
 public:
  // The base class loads the node first, then every object gets a 320 × 240 source size. Layout
  // therefore has a size to work with without any picture being loaded.
  void LoadFromNode() override {
    TQivObject::LoadFromNode();
    SetSourceSize(320, 240);
  }
};

// Kind 0 yields no object. Any nonzero kind, the root's included, becomes a TSizedObject.
TRef<TQivObject> SizedFactory(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  return kind ? TRef<TQivObject>(New<TSizedObject>(parent, props)) : nullptr;
}

// Replaces the global ObjectKindFactory for this run and puts the saved one back only after the
// slide has been released.
void BM_SlideFrameUpdate(benchmark::State& state) {
  InitQivObjectProps();
  TObjectKindFactory saved = ObjectKindFactory;
  ObjectKindFactory = &SizedFactory;
  TRef<TIniFile> file = LoadText();
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  TRef<TQivSlideHost> host = New<TQivSlideHost>(
      accessor.get(), false, u"",
      [] {
        return TPoint{1920, 1080};
      },
      [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
  TRef<TQivSlide> slide = New<TQivSlide>(host.get(), 0, nullptr);
  slide->SetSourceSize(1920, 1080);
  slide->SlideStop = 4000;
  // The 4000 ms slide time passed to the props matches SlideStop, so the key frames span the same
  // length the frames are sampled over.
  slide->RootProps->Load(file->FirstObject(), TSlideTimes{4000, 0, 0});
  slide->BuildChildren();
  slide->UpdateLayout(true);  // the measuring pass, once
  bool redraw = false;
  for (auto _ : state) {
    for (int f = 0; f < SlideFrames; ++f) {
      // Frame f is at f × 66.67 ms. The last frame, f = 59, lands at 3933.3 ms, so 4000 itself is
      // never sampled.
      slide->SetTime(f * (4000.0 / SlideFrames), true);
      slide->UpdateLayout(true);
      // Only the last frame's answer reaches DoNotOptimize, but storing it each frame keeps the
      // query from being dropped.
      redraw = slide->NeedsRedraw();
      slide->UpdateFrameValues(true);
    }
    benchmark::DoNotOptimize(redraw);
  }
  state.SetItemsProcessed(state.iterations() * SlideObjects * SlideFrames);
  slide.reset();
  ObjectKindFactory = saved;
}
BENCHMARK(BM_SlideFrameUpdate);

// Only the props tree is evaluated: no host, slide or layout. No objects are built, so the factory
// is left alone.
void BM_SlidePropsEvaluateOnly(benchmark::State& state) {
  InitQivObjectProps();
  TRef<TIniFile> file = LoadText();
  TRef<TQivObjectProps> root = New<TQivObjectProps>();
  root->Load(file->FirstObject(), TSlideTimes{4000, 0, 0});
  for (auto _ : state) {
    for (int f = 0; f < SlideFrames; ++f) root->Evaluate(f * (4000.0 / SlideFrames), true);
    // Reading the last object's first value makes the evaluated results observable to the
    // compiler.
    benchmark::DoNotOptimize(root->Child(SlideObjects - 1)->Value(0));
  }
  state.SetItemsProcessed(state.iterations() * SlideObjects * SlideFrames);
}
BENCHMARK(BM_SlidePropsEvaluateOnly);

}  // namespace
