// The inflating stream reading 64 MiB of raw deflate data, beside zlib's
// own inflate of the same data into memory.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <vector>

#include "core/sxZlibUnpack.h"

namespace {

// This is also passed as the piece size to one BM_InflateStream run, which then asks for all 64
// MiB in a single read.
constexpr size_t PlainTotal = 64 << 20;

struct TPacked {
  std::vector<uint8_t> Plain;
  std::vector<uint8_t> Deflated;
};

// Text-like data that compresses about 3:1, made once.
const TPacked& Packed() {
  // A function-local static builds this once, on first use, so making and deflating the data stays
  // out of every timed loop.
  static const TPacked packed = [] {
    TPacked p;
    p.Plain.resize(PlainTotal);
    uint32_t seed = 1;
    static const char* Words[] = {"slide ", "show ", "picture ", "the ", "music ", "fade\n", "a ", "transition "};
    for (size_t i = 0; i < PlainTotal;) {
      // This is a linear congruential step; the uint32_t arithmetic wraps modulo 2^32.
      seed = seed * 1103515245 + 12345;
      const char* word = Words[(seed >> 16) & 7];
      // Bit 24 of the seed flips the low bit of each byte of the word. The last word may be cut
      // short when i reaches PlainTotal.
      for (; *word && i < PlainTotal; ++word) p.Plain[i++] = static_cast<uint8_t>(*word ^ ((seed >> 24) & 1));
    }
    z_stream z{};
    // Window bits of -15 give raw deflate with no header or checksum, so both readers must expect
    // raw data.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // Sized with deflateBound so that one Z_FINISH call can write the whole stream, which is then
    // trimmed to total_out.
    p.Deflated.resize(deflateBound(&z, PlainTotal));
    z.next_in = p.Plain.data();
    z.avail_in = static_cast<uInt>(PlainTotal);
    z.next_out = p.Deflated.data();
    z.avail_out = static_cast<uInt>(p.Deflated.size());
    deflate(&z, Z_FINISH);
    p.Deflated.resize(z.total_out);
    deflateEnd(&z);
    return p;
  }();
  return packed;
}

void BM_ZlibInflate(benchmark::State& state) {
  const TPacked& packed = Packed();
  std::vector<uint8_t> out(PlainTotal);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(packed.Deflated.data());
    z.avail_in = static_cast<uInt>(packed.Deflated.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(PlainTotal);
    // All input and all output room are given at once, so one call must reach Z_STREAM_END.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PlainTotal));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// Reading in pieces of the given size from a memory stream of packed data.
void BM_InflateStream(benchmark::State& state) {
  const TPacked& packed = Packed();
  TRef<TMemoryStream> source = New<TMemoryStream>();
  source->Write(packed.Deflated, static_cast<int32_t>(packed.Deflated.size()));
  std::vector<uint8_t> out(PlainTotal);
  int32_t piece = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    // The source is rewound, and a fresh stream is built each iteration, so the stream's setup is
    // timed too.
    source->SetPosition(0);
    TRef<TInflateStream> stream = New<TInflateStream>(source.get(), static_cast<int64_t>(PlainTotal));
    int32_t done = 0;
    while (int32_t read = stream->ReadData(out, done, piece)) done += read;
    if (done != static_cast<int32_t>(PlainTotal)) state.SkipWithError("short");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PlainTotal));
}
BENCHMARK(BM_InflateStream)->Arg(4096)->Arg(65536)->Arg(PlainTotal)->Unit(benchmark::kMillisecond);

}  // namespace
