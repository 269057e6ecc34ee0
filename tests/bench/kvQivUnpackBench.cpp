// Opening a show container whose stored data is 2 GiB (a sparse file) and
// listing its directory of 1001 entries. The bytes the process read per
// open show that the stored data is not touched.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "show/container/kvQivUnpack.h"
#include "tests/support/RawDeflate.h"

namespace {

constexpr int64_t StoredSize = int64_t{2} << 30;
constexpr int32_t PictureCount = 1000;
constexpr int64_t ProgramSize = 64;

// The program, a 2 GiB stored file left as a hole, the directory and the
// short trailer; removed again at the end of the run.
struct TBigContainer {
  TBigContainer() {
    Host = std::filesystem::temp_directory_path() / ("ostrel-bench-container-" + std::to_string(getpid()) + ".exe");
    std::string directory = "\xEF\xBB\xBF[video.bin]\r\n_ps=64\r\n_sz=" + std::to_string(StoredSize) + "\r\n_pm=0\r\n";
    for (int32_t i = 0; i < PictureCount; ++i)
      directory += "[Pictures\\IMG_" + std::to_string(i) + ".jpg]\r\n_ps=" + std::to_string(ProgramSize + i * 2097152) +
                   "\r\n_sz=2097152\r\n_pm=0\r\n";
    int64_t directoryPos = ProgramSize + StoredSize;
    directory += "[$protection$]\r\nstrucpos=" + std::to_string(directoryPos) + "\r\nqivversion=5.0.1\r\n";
    std::string packed = RawDeflate(directory);
    std::ofstream out(Host, std::ios::binary | std::ios::trunc);
    out << std::string(ProgramSize, 'P');
    out.seekp(directoryPos);
    out << packed;
    out.write(reinterpret_cast<const char*>(&directoryPos), 8);
    out << ".dne";
    for (char c : Host.string()) Name += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
    Name = u"C:" + Name;
  }
  ~TBigContainer() {
    std::error_code ignored;
    std::filesystem::remove(Host, ignored);
  }
  std::filesystem::path Host;
  UnicodeString Name;
};

// Bytes this process has read through system calls so far.
int64_t ProcessReadBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

void BM_ContainerOpenAndList(benchmark::State& state) {
  static TBigContainer container;
  int64_t entries = 0;
  int64_t readBefore = ProcessReadBytes();
  for (auto _ : state) {
    TRef<TQivUnpack> reader = New<TQivUnpack>(container.Name);
    if (!reader->IsOpen()) state.SkipWithError("not opened");
    TSectionList* sections = reader->GetDirectory()->GetTree()->GetSections();
    entries = 0;
    int64_t stored = 0;
    for (int32_t i = 0; i < sections->Count(); ++i) {
      int64_t offset, size;
      int32_t packing;
      if (reader->GetEntryInfo(sections->GetSection(i)->GetName(), offset, size, packing)) {
        ++entries;
        stored += size;
      }
    }
    benchmark::DoNotOptimize(stored);
  }
  // /proc/self/io is read between the two samples as well: a few hundred bytes.
  state.counters["read_per_open"] =
      benchmark::Counter(static_cast<double>(ProcessReadBytes() - readBefore) / static_cast<double>(state.iterations()));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(container.Host)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ContainerOpenAndList)->Unit(benchmark::kMillisecond);

}  // namespace
