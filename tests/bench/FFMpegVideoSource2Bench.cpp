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

namespace {

std::vector<uint8_t> ClipBytes() {
  std::ifstream in(std::string(OSTREL_MEDIA_FIXTURES) + "/clip720.mp4", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TRef<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto stream = New<TMemoryStream>();
  stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Three pitched planes in memory.
class TPlanesYUV : public TYUVImage {
 public:
  void Create(int32_t width, int32_t height) {
    TYUVImage::Create(width, height);
    for (int32_t i = 0; i < 3; ++i) {
      int32_t w = i == 0 ? width : width / 2, h = i == 0 ? height : height / 2;
      Memory[size_t(i)].assign(size_t(w * h), 0);
      std::vector<uint8_t*> rows;
      for (int32_t y = 0; y < h; ++y) rows.push_back(Memory[size_t(i)].data() + y * w);
      Planes[size_t(i)] = New<TSysBitmap>(TPoint{w, h}, PixelFormatY8, rows, w);
    }
  }
  TSysBitmap* LockPlane(int32_t index) override { return index < 3 ? Planes[size_t(index)].get() : nullptr; }
  bool UnlockPlane(int32_t, TSysBitmap*) override { return true; }
  void CommitPlanes() override {}
  std::array<std::vector<uint8_t>, 3> Memory;
  std::array<TRef<TSysBitmap>, 3> Planes;
};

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
  }
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ExtractorPlays)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
