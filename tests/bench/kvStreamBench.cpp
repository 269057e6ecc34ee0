// A memory stream moving 64 MiB in 4 KiB pieces, beside memcpy of the same
// bytes in the same pieces.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/kvStream.h"

namespace {

// 64 MiB is 67,108,864 bytes, which fits int32. It moves as 16,384 pieces of 4096 bytes.
constexpr int32_t Total = 64 << 20;
constexpr int32_t Piece = 4096;

// Built once on the first call and shared by every benchmark. Byte i is the low 8 bits of i × 31.
// The largest product, 2,080,374,753, stays below INT32_MAX.
std::vector<uint8_t>& Source() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(Total);
    for (int32_t i = 0; i < Total; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31);
    return b;
  }();
  return bytes;
}

// A new stream each time: growth included.
void BM_MemoryStreamWriteNew(benchmark::State& state) {
  // The span views the shared static vector without copying it.
  std::span<const uint8_t> source = Source();
  for (auto _ : state) {
    // Each iteration starts from an empty stream, so the cost of growing to 64 MiB is included.
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    for (int32_t at = 0; at < Total; at += Piece) stream->WriteData(source, at, Piece);
    benchmark::DoNotOptimize(stream->Memory());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{Total});
}
BENCHMARK(BM_MemoryStreamWriteNew)->Unit(benchmark::kMillisecond);

// Writing over a stream that already holds 64 MiB.
void BM_MemoryStreamWrite(benchmark::State& state) {
  std::span<const uint8_t> source = Source();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // Pre-sized, so the writes overwrite existing memory. Rewinding to 0 each iteration keeps the
  // writes from growing the stream past 64 MiB.
  stream->SetSize(Total);
  for (auto _ : state) {
    stream->SetPosition(0);
    for (int32_t at = 0; at < Total; at += Piece) stream->WriteData(source, at, Piece);
    benchmark::DoNotOptimize(stream->Memory());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{Total});
}
BENCHMARK(BM_MemoryStreamWrite)->Unit(benchmark::kMillisecond);

void BM_MemoryStreamRead(benchmark::State& state) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  // The stream is filled once, outside the timing loop.
  stream->Write(Source(), Total);
  std::vector<uint8_t> target(Total);
  for (auto _ : state) {
    stream->SetPosition(0);
    for (int32_t at = 0; at < Total; at += Piece) stream->ReadData(target, at, Piece);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{Total});
}
BENCHMARK(BM_MemoryStreamRead)->Unit(benchmark::kMillisecond);

void BM_MemcpyPieces(benchmark::State& state) {
  const std::vector<uint8_t>& source = Source();
  std::vector<uint8_t> target(Total);
  for (auto _ : state) {
    for (int32_t at = 0; at < Total; at += Piece) std::memcpy(target.data() + at, source.data() + at, Piece);
    benchmark::DoNotOptimize(target.data());
    // ClobberMemory keeps the copied bytes from being treated as dead stores.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{Total});
}
BENCHMARK(BM_MemcpyPieces)->Unit(benchmark::kMillisecond);

// The comparison for a new stream: memcpy into freshly allocated memory.
void BM_MemcpyPiecesNewBuffer(benchmark::State& state) {
  const std::vector<uint8_t>& source = Source();
  for (auto _ : state) {
    // Allocation and release of 64 MiB are timed each iteration. The array is default-initialized,
    // so memcpy is the first to touch its pages.
    std::unique_ptr<uint8_t[]> target(new uint8_t[Total]);
    for (int32_t at = 0; at < Total; at += Piece) std::memcpy(target.get() + at, source.data() + at, Piece);
    benchmark::DoNotOptimize(target.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{Total});
}
BENCHMARK(BM_MemcpyPiecesNewBuffer)->Unit(benchmark::kMillisecond);

}  // namespace
