// Playing the 1280 × 720 H.264 clip frame by frame: through the FFmpeg
// frame source (position on frame n, write it into a frame image) beside
// the decoder writing every frame into the same image with nothing around
// it; and through the frame extractor's worker (request, take, give back),
// which adds the hand-over between two threads. Items are frames per
// second of wall time (the extractor decodes on its own thread).
#include <benchmark/benchmark.h>

#include <array>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/kvYUVImage.h"
#include "media/FFMpegDll2.h"
#include "media/FFMpegVideoSource2.h"
#include "media/QivVideoExtractor.h"
#include "tests/bench/BenchStream.h"
#include "tests/bench/PlanesYUV.h"

namespace {

std::vector<uint8_t> ClipBytes() {
  std::ifstream in(std::string(OSTREL_MEDIA_FIXTURES) + "/clip720.mp4", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_DecoderWritesEveryFrame(benchmark::State& state) {
  std::vector<uint8_t> bytes = ClipBytes();
  auto image = New<TPlanesYUV>(1280, 720);
  TRef<TFFVideoFormatConvertor> convertor;
  int64_t frames = 0;
  for (auto _ : state) {
    auto video = New<TFFMpegVideo>();
    if (!video->Open(StreamOf(bytes).get(), u"clip720.mp4")) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    while (video->DecodeNextFrame(TFFMpegVideo::AnyFrame)) {
      WriteFrameToYUVImage(image.get(), &video->Planes(), video->FrameInfo().PixelFormat, convertor);
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_DecoderWritesEveryFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameSourcePlays(benchmark::State& state) {
  std::vector<uint8_t> bytes = ClipBytes();
  auto image = New<TPlanesYUV>(1280, 720);
  int64_t frames = 0;
  for (auto _ : state) {
    TRef<TFrameSource> source = CreateFFmpegFrameSource(StreamOf(bytes).get(), true, u"clip720.mp4", false, false);
    if (!source) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    for (int32_t n = 0; n < source->GetParams().FrameCount; ++n)
      if (source->SeekToFrame(n) && source->ReadFrameYUV(image.get())) ++frames;
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_FrameSourcePlays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExtractorPlays(benchmark::State& state) {
  std::vector<uint8_t> bytes = ClipBytes();
  int64_t frames = 0;
  for (auto _ : state) {
    TRef<TFrameSource> source = CreateFFmpegFrameSource(StreamOf(bytes).get(), true, u"clip720.mp4", false, false);
    if (!source) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    auto extractor = New<TQivVideoExtractor>(source.get(), true);
    for (int32_t i = 0; i < 2; ++i) extractor->AddImage(New<TPlanesYUV>(1280, 720).get());
    const double rate = source->GetParams().FrameRate;
    for (int32_t n = 0; n < source->GetParams().FrameCount; ++n) {
      const double t = n * 1000.0 / rate;
      TFrameSlot slot;
      extractor->RequestFrame(t, true);
      if (extractor->TakeFrame(slot, t, 60)) ++frames;
      extractor->GiveBack(slot);
    }
    extractor->Stop();
    TQivVideoExtractor::ReleaseStoppedImages(true);
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ExtractorPlays)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
