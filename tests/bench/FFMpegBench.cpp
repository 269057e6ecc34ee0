// Video decoding through TFFMpegVideo beside FFmpeg's own send/receive loop
// over the same kind of custom I/O (a memory stream), for the 320 × 240
// and the 1280 × 720 H.264 clips of the media fixtures; and the NV12 split
// of a 1920 × 1080 frame into Y, U and V planes beside a plain copy of its
// bytes. Items are frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/kvYUVImage.h"
#include "media/FFApi.h"
#include "media/FFMpegDll2.h"
#include "tests/bench/BenchStream.h"
#include "tests/bench/PlanesYUV.h"

namespace {

// Reads the whole fixture into memory; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> Fixture(const char* name) {
  std::ifstream in(std::string(OSTREL_MEDIA_FIXTURES) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each iteration opens a fresh decoder over a new memory stream and decodes to the end. Frames are
// summed over all iterations, so items are total frames.
void BM_TFFMpegVideoDecode(benchmark::State& state, const char* file) {
  std::vector<uint8_t> bytes = Fixture(file);
  int64_t frames = 0;
  for (auto _ : state) {
    auto video = New<TFFMpegVideo>();
    if (!video->Open(StreamOf(bytes).get(), u"clip.mp4")) {
      state.SkipWithError("cannot open the clip");
      return;
    }
    while (video->DecodeNextFrame(TFFMpegVideo::AnyFrame)) ++frames;
  }
  state.SetItemsProcessed(frames);
}

// FFmpeg alone: custom I/O over the same memory stream, then the usual
// read, send and receive loop with the same thread count (1).
int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* stream = static_cast<TStream*>(opaque);
  int32_t done = stream->ReadData(std::span<uint8_t>(buffer, size_t(size)), 0, size);
  // Zero or a negative count becomes AVERROR_EOF, which FFmpeg treats as end of stream.
  return done > 0 ? done : AVERROR_EOF;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* stream = static_cast<TStream*>(opaque);
  // The force flag is stripped so the comparisons below see the plain whence.
  whence &= ~AVSEEK_FORCE;
  // AVSEEK_SIZE asks only for the size and does not move the position.
  if (whence == AVSEEK_SIZE) return stream->GetSize();
  // Relative seeks become absolute. For example, offset -10 with SEEK_END on a 1000-byte stream
  // becomes 990; SEEK_SET is used as given.
  if (whence == SEEK_CUR) offset += stream->GetPosition();
  if (whence == SEEK_END) offset += stream->GetSize();
  stream->SetPosition(offset);
  return offset;
}

void BM_FFmpegSendReceive(benchmark::State& state, const char* file) {
  if (!InitFFmpeg()) {
    state.SkipWithError("no FFmpeg");
    return;
  }
  std::vector<uint8_t> bytes = Fixture(file);
  int64_t frames = 0;
  for (auto _ : state) {
    auto stream = StreamOf(bytes);
    AVFormatContext* format = FF.avformat_alloc_context();
    auto* buffer = static_cast<uint8_t*>(FF.av_malloc(32832));
    AVIOContext* io = FF.avio_alloc_context(buffer, 32832, 0, stream.get(), &ReadMemory, nullptr, &SeekMemory);
    format->pb = io;
    // With the custom I/O flag, avformat_close_input leaves pb alone, so the context and its
    // buffer are freed by hand at the end.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    FF.avformat_open_input(&format, "clip.mp4", nullptr, nullptr);
    FF.avformat_find_stream_info(format, nullptr);
    int index = 0;
    while (format->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) ++index;
    const AVCodec* decoder = FF.avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* codec = FF.avcodec_alloc_context3(decoder);
    FF.avcodec_parameters_to_context(codec, format->streams[index]->codecpar);
    codec->thread_count = 1;
    FF.avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = FF.av_packet_alloc();
    AVFrame* frame = FF.av_frame_alloc();
    // Takes every frame the decoder has ready, until receive reports that it needs more input or
    // is done.
    auto drain = [&] {
      while (FF.avcodec_receive_frame(codec, frame) >= 0) ++frames;
    };
    while (FF.av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index && FF.avcodec_send_packet(codec, packet) >= 0) drain();
      FF.av_packet_unref(packet);
    }
    // A null packet starts draining, so the final drain collects the frames the decoder still
    // held.
    FF.avcodec_send_packet(codec, nullptr);
    drain();
    FF.av_frame_free(&frame);
    FF.av_packet_free(&packet);
    FF.avcodec_free_context(&codec);
    FF.avformat_close_input(&format);
    // io->buffer is freed rather than buffer, because FFmpeg may have replaced the buffer it was
    // given.
    FF.av_free(io->buffer);
    FF.avio_context_free(&io);
  }
  state.SetItemsProcessed(frames);
}

BENCHMARK_CAPTURE(BM_TFFMpegVideoDecode, clip320x240, "clip.mp4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegSendReceive, clip320x240, "clip.mp4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TFFMpegVideoDecode, clip1280x720, "clip720.mp4")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FFmpegSendReceive, clip1280x720, "clip720.mp4")->Unit(benchmark::kMillisecond);

constexpr int32_t FullW = 1920, FullH = 1080;

void BM_WriteNV12(benchmark::State& state) {
  // NV12 layout: a full Y plane and one interleaved UV plane of half the rows, both with a line
  // size of 1920, filled with constant values.
  std::vector<uint8_t> y(FullW * FullH, 90), uv(FullW * FullH / 2, 130);
  TFFFramePlanes planes;
  planes.Data[0] = y.data();
  planes.LineSize[0] = FullW;
  planes.Data[1] = uv.data();
  planes.LineSize[1] = FullW;
  auto image = New<TPlanesYUV>(FullW, FullH);
  TRef<TFFVideoFormatConvertor> convertor;
  for (auto _ : state) {
    WriteFrameToYUVImage(image.get(), &planes, AV_PIX_FMT_NV12, convertor);
    // Keeps the written UV plane in use, so the conversion is not optimized away.
    benchmark::DoNotOptimize(image->Memory[yuvPlaneUV].data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteNV12)->Unit(benchmark::kMicrosecond);

void BM_NV12PlainCopy(benchmark::State& state) {
  // Copies the same byte count as the NV12 frame: 1920 × 1080 × 3 / 2 = 3,110,400.
  std::vector<uint8_t> source(FullW * FullH * 3 / 2, 90), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NV12PlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
