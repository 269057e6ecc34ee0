// A video slide on the OpenGL back-end (Mesa, headless) at 1280 × 720: one
// frame of the 1280 × 720, 25 fps H.264 clip on a slide that it fills, as
// the player shows it (the frame decoded on the extractor's worker, its
// three planes sent to the device, drawn through the YUV program), each
// frame waited for; beside the same frames decoded alone by the frame
// source, stepping from one to the next. Both go through the clip's 50
// frames over and over. The label gives llvmpipe's thread count
// (LP_NUM_THREADS, else one per core).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "core/sxStringUtils.h"
#include "imaging/kvColorProfile.h"
#include "media/FFMpegVideoSource2.h"
#include "media/QivVideoObject.h"
#include "platform/host/video/HostGLContext.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivSlide.h"
#include "tests/bench/BenchGL.h"

namespace {

constexpr int32_t ClipWidth = 1280, ClipHeight = 720;
constexpr int32_t ClipFrames = 50;
constexpr double FrameMs = 40;

std::filesystem::path ClipPath() { return std::filesystem::path(OSTREL_MEDIA_FIXTURES) / "clip720.mp4"; }

// The clip's path in the system's form.
std::string SystemPath(const std::filesystem::path& path) {
  std::string result = "C:";
  for (char c : path.string()) result += c == '/' ? '\\' : c;
  return result;
}

// A slide of one video object filling it, drawn by the composer of an
// off-screen OpenGL device.
struct TVideoSlideBench {
  explicit TVideoSlideBench(TColorProfile* display) {
    GL.OpenComposer(ClipWidth, ClipHeight);
    if (!GL.Drawer) return;
    Accessor = CreateRealFileAccessor();
    Host = New<TQivSlideHost>(
        Accessor.get(), false, u"",
        [] {
          return TPoint{ClipWidth, ClipHeight};
        },
        [](const UnicodeString&) -> TIniList* { return nullptr; }, TQivSlideHost::TEffectResourceCallback());
    Host->ScreenSize = {ClipWidth, ClipHeight};
    Host->ColorProfile = TRef<TColorProfile>::Share(display);
    Host->VideoSourceFlags[0] = 0;  // no hardware, as on a machine without it
    Host->VideoSourceFlags[1] = 1;  // the decoder's own threads, as the player asks
    const double length = ClipFrames * FrameMs;
    const std::string text =
        "object Container:Root\r\nobject v:Video\r\nGUID={V}\r\nFileName=" + SystemPath(ClipPath()) +
        "\r\nDuration=" + std::to_string(int32_t(length)) + "\r\nend\r\nend\r\n";
    auto stream = New<TMemoryStream>();
    stream->WriteData({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, 0, int32_t(text.size()));
    stream->SetPosition(0);
    Tree = New<TIniFile>();
    Tree->LoadFromStream(stream.get());
    Slide = New<TQivSlide>(Host.get(), 0, nullptr);
    Slide->SetSourceSize(ClipWidth, ClipHeight);
    Slide->SlideBegin = 0;
    Slide->SlideStop = length;
    Slide->RootProps->Load(Tree->FirstObject(), TSlideTimes{int32_t(length), 0, 0});
    Slide->BuildChildren();
  }
  ~TVideoSlideBench() {
    Slide.reset();
    Host.reset();
    GL.Close();
  }
  TQivVideo* Video() const {
    return Slide && Slide->GetChildCount() > 0 ? dynamic_cast<TQivVideo*>(Slide->GetChild(0)) : nullptr;
  }
  // The slide at time t, its video frame waited for, drawn and finished.
  void Frame(double t) {
    Slide->UpdateAtTime(t, true);
    GL.Drawer->DrawFrame(Slide.get(), GL.Params, TFramePurpose::Captured);
    glFinish();
  }

  TBenchGL GL;
  TRef<TFileAccessor> Accessor;
  TRef<TQivSlideHost> Host;
  TRef<TIniFile> Tree;
  TRef<TQivSlide> Slide;
};

// Ours: a frame of the video slide, the clip's frames in turn; on an sRGB
// display (colours by the stream's matrix) and, beside it, on a display of
// another profile (colours looked up in the volume tables).
void VideoSlideFrame(benchmark::State& state, bool otherProfile) {
  const bool saved = ColorManagementOff;
  ColorManagementOff = false;
  struct TRestore {
    bool Saved;
    ~TRestore() { ColorManagementOff = Saved; }
  } restore{saved};
  TVideoSlideBench bench(otherProfile ? AdobeRGBProfile : SRGBProfile);
  if (!bench.GL.Drawer) return state.SkipWithError("no OpenGL");
  TQivVideo* video = bench.Video();
  if (!video || !video->GetWrapper() || !video->GetWrapper()->GetExtractor())
    return state.SkipWithError("the clip did not open");
  bench.Frame(0);
  int32_t frame = 1;
  for (auto _ : state) {
    bench.Frame(frame * FrameMs);
    frame = (frame + 1) % ClipFrames;
  }
  // Every frame drawn was the one due.
  const TVideoPlayCounts& counts = video->PlayCounts;
  if (counts.OffDraws != 0 || counts.LastShown != (frame + ClipFrames - 1) % ClipFrames)
    state.SkipWithError("a frame drawn was not the one due");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(LlvmpipeThreadLabel());
}
BENCHMARK_CAPTURE(VideoSlideFrame, ByMatrix, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(VideoSlideFrame, ThroughTables, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same frames decoded by the frame source alone, with the
// decoder's threads the slide's source has.
void DecodeFrameAlone(benchmark::State& state) {
  TRef<TFileAccessor> accessor = CreateRealFileAccessor();
  TRef<TStream> stream = accessor->OpenDiskFile(StdUtf8ToUnicode(SystemPath(ClipPath())));
  TRef<TFrameSource> source =
      stream ? CreateFFmpegFrameSource(stream.get(), true, u"clip720.mp4", false, true) : nullptr;
  if (!source) return state.SkipWithError("the clip did not open");
  int32_t frame = 1;
  for (auto _ : state) {
    if (!source->SeekToFrame(frame)) return state.SkipWithError("a frame did not decode");
    frame = (frame + 1) % ClipFrames;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeFrameAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
