// A slide's picture of 2048 x 2048 zooming from a tenth of its size to the
// whole over 8 s on the OpenGL back-end (Mesa, headless), its levels below
// the first made by a stand-in decoder that takes 600 ms a level (a large
// JPEG's levels take seconds on two cores), the slide's clock the real one:
// beside the mean frame time, for each second of the zoom the most levels
// a frame of it was drawn coarser than its size needs (lag_s1 for the
// first second ...). The argument is the host's look-ahead in ms
// (TQivSlideHost::ZoomLookAheadMs): 0 makes each finer level once the zoom
// reaches it, as the player did before; 1500 is the player's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "core/kvUTF8.h"
#include "engine/kvBmpWriter.h"
#include "platform/host/video/HostGLContext.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"
#include "tests/bench/BenchGL.h"
#include "tests/support/StandInLevelStore.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int32_t ZoomSide = 2048;
constexpr double ZoomMs = 8000, LevelDecodeMs = 600;

// The picture file the slide loads (its size and place); its levels come
// from the stand-in store.
const UnicodeString& ZoomPictureFile() {
  static TTempFolder folder;
  static UnicodeString file = [] {
    TRef<TSysBitmap> pixels = NewSysBitmap(ZoomSide, ZoomSide, PixelFormatR8G8B8);
    UnicodeString name = folder.Path() + u"zoom.bmp";
    return WriteBmpFile(pixels.get(), name) ? name : UnicodeString();
  }();
  return file;
}

TRef<TQivObject> PictureKinds(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  return kind == okImage ? TRef<TQivObject>(New<TQivImage>(parent, props)) : nullptr;
}

TRef<TIniFile> ZoomSlideText(const UnicodeString& picture) {
  std::string text = "object Container:Root\r\nobject o:Image\r\nGUID=a\r\nImageName=" + UnicodeToUtf8(picture) +
                     "\r\nFitMode=None\r\nobject k:KeyPoint\r\nTime=0\r\nScaleX=10\r\nScaleY=10\r\nend\r\n"
                     "object k:KeyPoint\r\nTime=" +
                     std::to_string(int(ZoomMs)) + "\r\nScaleX=100\r\nScaleY=100\r\nend\r\nend\r\nend\r\n";
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(text), int32_t(text.size()));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  file->LoadFromStream(stream.get());
  return file;
}

void ZoomLevelLag(benchmark::State& state) {
  TBenchGL bench;
  bench.OpenComposer(1920, 1080);
  if (!bench.Drawer || ZoomPictureFile().empty()) return state.SkipWithError("no OpenGL or no picture");
  InitQivObjectProps();
  TObjectKindFactory saved = ObjectKindFactory;
  ObjectKindFactory = &PictureKinds;
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  TRef<TQivSlideHost> host = New<TQivSlideHost>(
      accessor.get(), false, u"", [] { return TPoint{1920, 1080}; },
      [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
  host->ScreenSize = {1920, 1080};
  host->ZoomLookAheadMs = double(state.range(0));
  for (auto _ : state) {
    TRef<TQivSlide> slide = New<TQivSlide>(host.get(), 0, nullptr);
    slide->SetSourceSize(1920, 1080);
    slide->SlideStop = ZoomMs + 1000;
    TRef<TIniFile> file = ZoomSlideText(ZoomPictureFile());
    slide->RootProps->Load(file->FirstObject(), TSlideTimes{int32_t(ZoomMs + 1000), 0, 0});
    slide->BuildChildren();
    slide->UpdateAtTime(0, true);
    auto* image = dynamic_cast<TQivImage*>(slide->GetChild(0));
    if (!image || !image->Picture) return state.SkipWithError("the picture did not load");
    image->Picture = New<TImage>(New<TStandInLevelStore>(TPoint{ZoomSide, ZoomSide}, [] {
                                   std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(LevelDecodeMs));
                                 }).get());
    slide->CreateResources(bench.Drawer.get());
    int32_t lag[8] = {};
    double frames = 0, frameMs = 0;
    const auto start = std::chrono::steady_clock::now();
    for (double t = 0; t < ZoomMs;) {
      const auto before = std::chrono::steady_clock::now();
      slide->UpdateAtTime(t, true);
      bench.Drawer->DrawItemAt(slide.get(), bench.Params);
      glFinish();
      const auto after = std::chrono::steady_clock::now();
      const TSingleSize size = image->DrawnSizeNow();
      const double headroom = host->TextureHeadroom;
      const int32_t needed = MipLevelForSize(TPoint{ZoomSide, ZoomSide}, size.Width * headroom, size.Height * headroom);
      int32_t& second = lag[std::min(7, int32_t(t / 1000))];
      second = std::max(second, image->Level - needed);
      frames += 1;
      frameMs += std::chrono::duration<double, std::milli>(after - before).count();
      t = std::chrono::duration<double, std::milli>(after - start).count();
    }
    state.SetIterationTime(frameMs / frames / 1000);
    for (int32_t s = 0; s < 8; ++s) state.counters["lag_s" + std::to_string(s + 1)] = lag[s];
    state.counters["frame_ms"] = frameMs / frames;
  }
  host.reset();
  ObjectKindFactory = saved;
  state.SetLabel(LlvmpipeThreadLabel());
}
BENCHMARK(ZoomLevelLag)->ArgName("lookahead")->Arg(0)->Arg(1500)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
