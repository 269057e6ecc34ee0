// The read cache over a file read in 1-byte and 16-byte pieces, beside one
// bulk read of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/kvStreamUtils.h"
#include "core/sxFileStream.h"

namespace {

constexpr int32_t FileSize = 16 << 20;

// A 16 MiB file in the temporary folder, made once and removed at exit.
class TBenchFile {
 public:
  TBenchFile() {
    Host = std::filesystem::temp_directory_path() / ("ostrel-bench-cache-" + std::to_string(::getpid()) + ".bin");
    std::vector<char> bytes(FileSize);
    for (int32_t i = 0; i < FileSize; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 13);
    std::ofstream(Host, std::ios::binary).write(bytes.data(), FileSize);
    for (char c : Host.string()) Name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    Name.insert(0, u"C:");
  }
  ~TBenchFile() { std::filesystem::remove(Host); }
  UnicodeString Name;

 private:
  std::filesystem::path Host;
};

const UnicodeString& BenchFile() {
  static TBenchFile file;
  return file.Name;
}

void BM_FileBulkRead(benchmark::State& state) {
  std::vector<uint8_t> out(FileSize);
  for (auto _ : state) {
    TRef<TFileStream> file = OpenFileRead(BenchFile());
    if (file->ReadData(out, 0, FileSize) != FileSize) state.SkipWithError("short");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{FileSize});
}
BENCHMARK(BM_FileBulkRead)->Unit(benchmark::kMillisecond);

// Pieces of range(0) bytes through a cache of 64 KiB chunks.
void BM_CachedRead(benchmark::State& state) {
  std::vector<uint8_t> out(FileSize);
  int32_t piece = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    TRef<TFileStream> file = OpenFileRead(BenchFile());
    TRef<TCachedReadStream> cache = New<TCachedReadStream>(file.get(), false, 65536);
    int32_t done = 0;
    while (done < FileSize) done += cache->ReadData(out, done, piece);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t{FileSize});
}
BENCHMARK(BM_CachedRead)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
