// Zooming pictures on the slides of a full-HD show on the OpenGL back-end
// (Mesa, headless), their levels below the first made by a stand-in
// decoder that takes 600 ms a level (a large JPEG's levels take seconds on
// two cores), their textures sent as the player sends them, the show's
// clock the real one: beside the mean frame time, for each second of a
// slide the most levels a frame of its picture was drawn coarser than its
// size needs, counted from the picture's full size (lag_s1 for the first
// second ..., the most over the show's slides), and coarse2_ms, how long
// after their first second the slides were drawn two levels coarser or
// more. The first argument is the show:
// 0 a 2048 x 2048 picture zooming from a tenth of its size to the whole
//   over 8 s;
// 1 a panorama of 30000 x 2000 zoomed from a twenty-third of its size to
//   1:1 in 3 s, then held for 2 s;
// 2 two slides joined by a transition of 1 s, each a 4096 x 4096 picture
//   zooming from a twentieth of its size to the whole in 3 s.
// The second is the host's look-ahead in ms (TQivSlideHost::ZoomLookAheadMs):
// 0 makes each finer level once the zoom reaches it; 1500 is the player's.
// The third is how the next level is chosen (ZoomLevelsByCost): 0 a step at
// a time, as the player did before; 1 by how long levels take to make and
// send, skipping the steps that would come too late (the player's).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "core/kvStringUtils.h"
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

constexpr double LevelDecodeMs = 600;
constexpr int32_t LagSeconds = 8;

// A slide of the show: one picture of Size zooming from From % of its size
// to the whole in ZoomMs, shown from Begin to End (show time).
struct TZoomSlide {
  TPoint Size;
  double From, ZoomMs, Begin, End;
};

std::vector<TZoomSlide> ZoomShow(int64_t show) {
  switch (show) {
    case 1:
      return {{{30000, 2000}, 4.3, 3000, 0, 5000}};
    case 2:
      return {{{4096, 4096}, 5, 3000, 0, 4000}, {{4096, 4096}, 5, 3000, 3000, 7000}};
    default:
      return {{{2048, 2048}, 10, 8000, 0, 8000}};
  }
}

// The picture file a slide loads (its size and place); its levels come
// from the stand-in store.
const UnicodeString& ZoomPictureFile(TPoint size) {
  static TTempFolder folder;
  static std::map<std::pair<int32_t, int32_t>, UnicodeString> files;
  UnicodeString& file = files[{size.X, size.Y}];
  if (file.empty()) {
    TRef<TSysBitmap> pixels = NewSysBitmap(size.X, size.Y, PixelFormatR8G8B8);
    UnicodeString name = folder.Path() + u"zoom" + IntToStr(size.X) + u"x" + IntToStr(size.Y) + u".bmp";
    if (WriteBmpFile(pixels.get(), name)) file = name;
  }
  return file;
}

TRef<TQivObject> PictureKinds(uint8_t kind, TQivObject* parent, TQivObjectProps* props) {
  return kind == okImage ? TRef<TQivObject>(New<TQivImage>(parent, props)) : nullptr;
}

TRef<TIniFile> ZoomSlideText(const UnicodeString& picture, const TZoomSlide& slide) {
  const std::string from = std::to_string(slide.From);
  std::string text = "object Container:Root\r\nobject o:Image\r\nGUID=a\r\nImageName=" + UnicodeToUtf8(picture) +
                     "\r\nFitMode=None\r\nobject k:KeyPoint\r\nTime=0\r\nScaleX=" + from + "\r\nScaleY=" + from +
                     "\r\nend\r\nobject k:KeyPoint\r\nTime=" + std::to_string(int(slide.ZoomMs)) +
                     "\r\nScaleX=100\r\nScaleY=100\r\nend\r\nend\r\nend\r\n";
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(text), int32_t(text.size()));
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  file->LoadFromStream(stream.get());
  return file;
}

// A slide of the show made and preloaded, its picture's levels from the
// stand-in store; null where its picture did not load.
struct TShownZoom {
  TRef<TQivSlide> Slide;
  TQivImage* Image = nullptr;
  bool Gone = false;
};

TShownZoom MakeZoomSlide(TQivSlideHost* host, T3DDrawer* drawer, const TZoomSlide& shown) {
  TShownZoom result;
  const double length = shown.End - shown.Begin;
  result.Slide = New<TQivSlide>(host, 0, nullptr);
  result.Slide->SetSourceSize(1920, 1080);
  result.Slide->SlideStop = length;
  TRef<TIniFile> file = ZoomSlideText(ZoomPictureFile(shown.Size), shown);
  result.Slide->RootProps->Load(file->FirstObject(), TSlideTimes{int32_t(length), 0, 0});
  result.Slide->BuildChildren();
  result.Slide->UpdateAtTime(0, true);
  result.Image = dynamic_cast<TQivImage*>(result.Slide->GetChild(0));
  if (!result.Image || !result.Image->Picture) {
    result.Image = nullptr;
    return result;
  }
  result.Image->Picture = New<TImage>(New<TStandInLevelStore>(shown.Size, [](TPoint) {
                                        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(LevelDecodeMs));
                                      }).get());
  result.Slide->CreateResources(drawer);
  return result;
}

void ZoomLevelLag(benchmark::State& state) {
  const std::vector<TZoomSlide> show = ZoomShow(state.range(0));
  TBenchGL bench;
  bench.OpenComposer(1920, 1080);
  if (!bench.Drawer) return state.SkipWithError("no OpenGL");
  for (const TZoomSlide& slide : show)
    if (ZoomPictureFile(slide.Size).empty()) return state.SkipWithError("no picture");
  InitQivObjectProps();
  TObjectKindFactory saved = ObjectKindFactory;
  ObjectKindFactory = &PictureKinds;
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  TRef<TQivSlideHost> host = New<TQivSlideHost>(
      accessor.get(), false, u"", [] { return TPoint{1920, 1080}; },
      [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
  host->ScreenSize = {1920, 1080};
  host->ZoomLookAheadMs = double(state.range(1));
  host->ZoomLevelsByCost = state.range(2) != 0;
  const double end = std::max_element(show.begin(), show.end(), [](const TZoomSlide& a, const TZoomSlide& b) {
                       return a.End < b.End;
                     })->End;
  for (auto _ : state) {
    std::vector<TShownZoom> slides(show.size());
    int32_t lag[LagSeconds] = {};
    double frames = 0, frameMs = 0, coarse2Ms = 0;
    const auto start = std::chrono::steady_clock::now();
    for (double t = 0, last = 0; t < end;) {
      // Each slide made as its time comes, outside the frame's time.
      for (size_t s = 0; s < show.size(); ++s) {
        if (t < show[s].Begin || slides[s].Slide) continue;
        slides[s] = MakeZoomSlide(host.get(), bench.Drawer.get(), show[s]);
        if (!slides[s].Image) return state.SkipWithError("the picture did not load");
      }
      const auto before = std::chrono::steady_clock::now();
      std::vector<size_t> drawn;
      for (size_t s = 0; s < show.size(); ++s) {
        TShownZoom& slide = slides[s];
        if (!slide.Slide || slide.Gone) continue;
        if (t >= show[s].End) {
          slide.Slide->LeftView(bench.Drawer.get());
          slide.Gone = true;
          continue;
        }
        slide.Slide->UpdateAtTime(t - show[s].Begin, true);
        bench.Drawer->DrawItemAt(slide.Slide.get(), bench.Params);
        drawn.push_back(s);
      }
      glFinish();
      const auto after = std::chrono::steady_clock::now();
      bool coarse2 = false;
      for (size_t s : drawn) {
        TQivImage* image = slides[s].Image;
        const TSingleSize size = image->DrawnSizeNow();
        const double headroom = host->TextureHeadroom;
        const int32_t needed = MipLevelForSize(show[s].Size, size.Width * headroom, size.Height * headroom);
        const double slideTime = t - show[s].Begin;
        int32_t& second = lag[std::min(LagSeconds - 1, int32_t(slideTime / 1000))];
        second = std::max(second, image->DrawnLevel() - needed);
        coarse2 = coarse2 || (slideTime >= 1000 && image->DrawnLevel() - needed >= 2);
      }
      frames += 1;
      frameMs += std::chrono::duration<double, std::milli>(after - before).count();
      t = std::chrono::duration<double, std::milli>(after - start).count();
      if (coarse2) coarse2Ms += t - last;
      last = t;
    }
    // The slides still shown go as a closing show's do, without leaving the
    // view first: their zooms' workers may still be making levels as the
    // host and the device go.
    state.SetIterationTime(frameMs / frames / 1000);
    for (int32_t s = 0; s < LagSeconds; ++s) state.counters["lag_s" + std::to_string(s + 1)] = lag[s];
    state.counters["coarse2_ms"] = coarse2Ms;
    state.counters["frame_ms"] = frameMs / frames;
  }
  host.reset();
  ObjectKindFactory = saved;
  state.SetLabel(LlvmpipeThreadLabel());
}
// Each show before (a step at a time) and after, beside the first show
// with its levels made as the zoom reaches them.
void ZoomShows(benchmark::internal::Benchmark* b) {
  b->ArgNames({"show", "lookahead", "bycost"});
  b->Args({0, 0, 0});
  for (int64_t show : {0, 1, 2})
    for (int64_t byCost : {0, 1}) b->Args({show, 1500, byCost});
}
BENCHMARK(ZoomLevelLag)->Apply(ZoomShows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
