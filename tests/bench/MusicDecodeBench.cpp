// Music decoding: a 60 s 44.1 kHz stereo MP3 through TMPG123Convertor2's
// block loop in 4096-byte requests beside libmpg123's own mpg123_read over
// the same memory (opening included in both); and the resampler from
// 48 kHz to 44.1 kHz stereo 16-bit beside a plain copy of the same bytes.
// Items are bytes of PCM.
#include <benchmark/benchmark.h>

#include <mpg123.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "media/PcmResample.h"
#include "media/mpg123convertor.h"
#include "tests/bench/BenchStream.h"

namespace {

// Reads the whole fixture into memory once per benchmark, so decoding never waits on the disk; if
// the file cannot be opened the iterators meet at once and the vector is empty.
std::vector<uint8_t> Mp3() {
  std::ifstream in(std::string(OSTREL_MEDIA_FIXTURES) + "/long.mp3", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each iteration builds a new stream, media info and converter, so opening and header parsing are
// timed, as in the libmpg123 benchmark below.
void BM_MPG123Convertor2(benchmark::State& state) {
  std::vector<uint8_t> file = Mp3();
  int64_t bytes = 0;
  for (auto _ : state) {
    auto stream = StreamOf(file);
    TMediaInfo info;
    TMediaInfoExtractor::GetMediaInfo(stream.get(), u"long.mp3", info);
    auto converter = New<TMPG123Convertor2>(u"long.mp3");
    converter->Stream = stream;
    if (!converter->Open(info)) {
      state.SkipWithError("cannot open the MP3");
      return;
    }
    // Each successful fill counts exactly 4096 bytes, and Consume(4096) releases them, so the next
    // call has to decode new PCM; the loop ends when FillOutput returns false.
    while (converter->FillOutput(4096)) {
      benchmark::DoNotOptimize(converter->Output->Data);
      converter->Output->Consume(4096);
      bytes += 4096;
    }
  }
  // The total over all iterations; the library divides it by elapsed time to report bytes per
  // second.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MPG123Convertor2)->Unit(benchmark::kMillisecond);

// libmpg123 alone: the same reader over memory, a scan, then mpg123_read.
struct TMemoryReader {
  // Not owned: the vector must outlive the handle that reads through this reader.
  const std::vector<uint8_t>* File;
  // Next byte to serve, kept within 0 to the file's size by the seek callback.
  int64_t Position;
};
// Read callback: copies at most count bytes from Position and advances it; with 10 bytes left and
// count 4096 it copies and returns 10, and at the end it returns 0, which libmpg123 takes as end
// of stream.
mpg123_ssize_t ReadMpg123Memory(void* handle, void* buffer, size_t count) {
  auto* reader = static_cast<TMemoryReader*>(handle);
  size_t left = reader->File->size() - size_t(reader->Position);
  size_t n = std::min(count, left);
  std::memcpy(buffer, reader->File->data() + reader->Position, n);
  reader->Position += int64_t(n);
  return mpg123_ssize_t(n);
}
// SEEK_CUR counts from Position, SEEK_END from the size and anything else from 0; the result is
// clamped, so offset -100 with SEEK_SET lands on 0.
off_t SeekMpg123Memory(void* handle, off_t offset, int whence) {
  auto* reader = static_cast<TMemoryReader*>(handle);
  int64_t base = whence == SEEK_CUR ? reader->Position : whence == SEEK_END ? int64_t(reader->File->size()) : 0;
  reader->Position = std::clamp<int64_t>(base + offset, 0, int64_t(reader->File->size()));
  return off_t(reader->Position);
}

void BM_Mpg123ReadAlone(benchmark::State& state) {
  std::vector<uint8_t> file = Mp3();
  int64_t bytes = 0;
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    TMemoryReader reader{&file, 0};
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    // The callbacks must be in place before mpg123_open_handle binds the handle to the reader; the
    // cleanup function is null because the reader lives on the stack.
    mpg123_replace_reader_handle(handle, &ReadMpg123Memory, &SeekMpg123Memory, nullptr);
    mpg123_open_handle(handle, &reader);
    mpg123_scan(handle);
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(handle, &rate, &channels, &encoding);
    // Clearing every format and allowing only the stream's own keeps libmpg123 from converting the
    // output.
    mpg123_format_none(handle);
    mpg123_format(handle, rate, channels, encoding);
    // mpg123_outblock is the most one decode step can produce, so one read can return a whole
    // frame.
    buffer.resize(mpg123_outblock(handle));
    size_t done = 0;
    int result;
    // Ends on the first result other than MPG123_OK, such as MPG123_DONE; the bytes done by that
    // last call are still counted.
    do {
      result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
      benchmark::DoNotOptimize(buffer.data());
      bytes += int64_t(done);
    } while (result == MPG123_OK);
    mpg123_close(handle);
    mpg123_delete(handle);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_Mpg123ReadAlone)->Unit(benchmark::kMillisecond);

// One second at 48 kHz; at 4 bytes per stereo 16-bit frame the block is 192000 bytes.
constexpr uint32_t DecodeBlockFrames = 48000;

void BM_ResampleTo44100(benchmark::State& state) {
  std::vector<uint8_t> input(DecodeBlockFrames * 4);
  // i * 7 wrapped to a byte gives a varying pattern, so the resampler does not work on constant
  // input.
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7);
  auto resampler = New<TPcmResampler>();
  TWaveFormatEx source = PcmFormat(48000, 2, 16), target = PcmFormat(44100, 2, 16);
  std::vector<uint8_t> output(input.size());
  for (auto _ : state) {
    // Prepare runs every iteration and returns the output size for this input; the buffer starts
    // at the input's size and only grows if Prepare reports more.
    uint32_t bytes = resampler->Prepare(source, target, uint32_t(input.size()));
    if (output.size() < bytes) output.resize(bytes);
    resampler->Convert(input.data(), output.data());
    benchmark::DoNotOptimize(output.data());
  }
  // Counts input bytes, so the rate compares directly with BM_PcmPlainCopy over the same 192000
  // bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(BM_ResampleTo44100)->Unit(benchmark::kMicrosecond);

void BM_PcmPlainCopy(benchmark::State& state) {
  // Same size as the resampler's input; the copy is the floor any pass over that block can reach.
  std::vector<uint8_t> input(DecodeBlockFrames * 4, 3), output(input.size());
  for (auto _ : state) {
    std::memcpy(output.data(), input.data(), input.size());
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(BM_PcmPlainCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
