// A smaller level of an uncompressed 24-bit 6000 x 4000 BMP read from its
// file (ReadBmpLevel at reductions 2 and 3, as a large picture drawn on a
// screen is read), beside reading the same file's bytes in 256 KB pieces
// and nothing more: the floor of any reader that looks at every pixel.
// Items are pixels of the picture.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/sxFileStream.h"
#include "imaging/kvBitmapLoader.h"

namespace {

constexpr int32_t BmpBenchWidth = 6000, BmpBenchHeight = 4000;

// The picture in the temporary folder, made once and removed at exit;
// stored bottom-up, as most BMPs are.
class TBmpBenchFile {
 public:
  TBmpBenchFile() {
    Host = std::filesystem::temp_directory_path() / ("ostrel-bench-level-" + std::to_string(::getpid()) + ".bmp");
    const uint32_t stride = (BmpBenchWidth * 3 + 3) / 4 * 4, pixels = stride * BmpBenchHeight;
    std::vector<uint8_t> bytes(54 + size_t(pixels));
    auto put = [&](size_t at, uint32_t value, int count) {
      for (int i = 0; i < count; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    };
    put(0, 'B' | 'M' << 8, 2);
    put(2, uint32_t(bytes.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, BmpBenchWidth, 4);
    put(22, BmpBenchHeight, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    put(34, pixels, 4);
    for (uint32_t y = 0; y < BmpBenchHeight; ++y)
      for (uint32_t x = 0; x < BmpBenchWidth * 3; ++x) bytes[54 + size_t(y) * stride + x] = uint8_t(x * 7 + y * 3 + (x ^ y));
    std::ofstream(Host, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    for (char c : Host.string()) Name += c == '/' ? u'\\' : static_cast<char16_t>(c);
    Name.insert(0, u"C:");
  }
  ~TBmpBenchFile() { std::filesystem::remove(Host); }
  UnicodeString Name;

 private:
  std::filesystem::path Host;
};

const UnicodeString& BmpBenchFile() {
  static TBmpBenchFile file;
  return file.Name;
}

void BM_BmpLevelFromFile(benchmark::State& state) {
  const int32_t reduction = int32_t(state.range(0));
  const UnicodeString& name = BmpBenchFile();  // made before the timing
  for (auto _ : state) {
    TRef<TFileStream> file = OpenFileRead(name);
    TRef<TSysBitmap> level = ReadBmpLevel(file.get(), reduction);
    if (!level) state.SkipWithError("not read");
    benchmark::DoNotOptimize(level.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t{BmpBenchWidth} * BmpBenchHeight);
}
BENCHMARK(BM_BmpLevelFromFile)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpFileBytesOnly(benchmark::State& state) {
  std::vector<uint8_t> piece(size_t(1) << 18);
  const UnicodeString& name = BmpBenchFile();
  for (auto _ : state) {
    TRef<TFileStream> file = OpenFileRead(name);
    int64_t sum = 0;
    for (int32_t read; (read = file->ReadData(piece, 0, int32_t(piece.size()))) > 0;) sum += piece[size_t(read - 1)];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{BmpBenchWidth} * BmpBenchHeight);
}
BENCHMARK(BM_BmpFileBytesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
