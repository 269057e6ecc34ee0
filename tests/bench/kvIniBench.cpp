// Reading a generated 20 MB project text into an object-text tree, copying
// and releasing the tree, beside a plain count of its lines over the same
// bytes; and writing it back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "tests/bench/PageFaults.h"

namespace {

constexpr size_t ProjectSize = 20u << 20;

// Sections of slides with keys, objects and nested key frames, as a show's
// project holds them.
const std::string& ProjectText() {
  static const std::string text = [] {
    std::string t = "\xEF\xBB\xBF[Main]\r\ntitle=Generated show\r\nopt_loop=1\r\nslides=0\r\n\r\n";
    for (int slide = 0; t.size() < ProjectSize; ++slide) {
      std::string n = std::to_string(slide);
      t += "[Slide" + n + "]\r\nduration=5000\r\ntransition=3,1,0.5,0,1\r\n; slide " + n + "\r\n";
      for (int o = 0; o < 4; ++o) {
        std::string on = std::to_string(o);
        t += "object Pic" + on + ":TQivImage\r\n  file=Pictures\\Holiday\\IMG_" + n + "_" + on + ".jpg\r\n";
        t += "  rect=0.125,0.25,0.875,0.75\r\n  opacity=1\r\n  border=0,0,0,0\r\n";
        t += "  object Key" + on + ":TKeyFrame\r\n    time=" + std::to_string(o * 1250) +
             "\r\n    zoom=1.05\r\n    pan=0.01,-0.02\r\n  end\r\nend\r\n";
      }
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

TRef<TMemoryStream> ProjectStream() {
  const std::string& text = ProjectText();
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(text), static_cast<int32_t>(text.size()));
  return stream;
}

// Fresh: the pages kept from the tree before are given back first, so that
// every reading faults in and clears new memory, as the first reading of a
// process does; otherwise a reading reuses the pages of the tree released
// before it, as a second reading of a show does while the show's keeper
// lives.
void ReadProject(benchmark::State& state, bool fresh) {
  TRef<TMemoryStream> stream = ProjectStream();
  TIniReadingMemory::ReleaseKeptBlocks();
  TIniPageKeeper keeper;
  TIniPageKeeper::TReading forKeeper(keeper);
  TPageFaultCounter faults;
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TIniFile> file = New<TIniFile>();
    if (!file->LoadFromStream(stream.get())) state.SkipWithError("not read");
    benchmark::DoNotOptimize(file->Count());
    state.PauseTiming();  // releasing the tree is not reading
    file.reset();
    if (fresh) TIniReadingMemory::ReleaseKeptBlocks();
    state.ResumeTiming();
  }
  faults.Report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ProjectText().size()));
}

void BM_IniReadProject(benchmark::State& state) { ReadProject(state, false); }
BENCHMARK(BM_IniReadProject)->Unit(benchmark::kMillisecond);

void BM_IniReadProjectFresh(benchmark::State& state) { ReadProject(state, true); }
BENCHMARK(BM_IniReadProjectFresh)->Unit(benchmark::kMillisecond);

// Releasing a tree read from the project, beside reading it (its pages are
// kept for the show's next reading, not given back to the system).
void BM_IniFreeProject(benchmark::State& state) {
  TRef<TMemoryStream> stream = ProjectStream();
  TIniPageKeeper keeper;
  TIniPageKeeper::TReading forKeeper(keeper);
  TPageFaultCounter faults;
  for (auto _ : state) {
    state.PauseTiming();
    stream->SetPosition(0);
    TRef<TIniFile> file = New<TIniFile>();
    if (!file->LoadFromStream(stream.get())) state.SkipWithError("not read");
    state.ResumeTiming();
    file.reset();
  }
  faults.Report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ProjectText().size()));
}
BENCHMARK(BM_IniFreeProject)->Unit(benchmark::kMillisecond);

// Copying a tree read from the project, as the player gives its engine a
// copy of the show's project, beside reading it (BM_IniReadProjectFresh):
// both make the same nodes, the memory of the nodes before given back.
void BM_IniCopyProject(benchmark::State& state) {
  TRef<TMemoryStream> stream = ProjectStream();
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  if (!file->LoadFromStream(stream.get())) state.SkipWithError("not read");
  TIniReadingMemory::ReleaseKeptBlocks();
  TPageFaultCounter faults;
  for (auto _ : state) {
    TRef<TIniFile> copy = New<TIniFile>();
    copy->Assign(file.get());
    benchmark::DoNotOptimize(copy->Count());
    state.PauseTiming();  // releasing the copy is not copying
    copy.reset();
    TIniReadingMemory::ReleaseKeptBlocks();
    state.ResumeTiming();
  }
  faults.Report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(ProjectText().size()));
}
BENCHMARK(BM_IniCopyProject)->Unit(benchmark::kMillisecond);

// The floor: counting line ends over the same bytes.
void BM_IniCountLines(benchmark::State& state) {
  const std::string& text = ProjectText();
  for (auto _ : state) {
    size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IniCountLines)->Unit(benchmark::kMillisecond);

void BM_IniSaveProject(benchmark::State& state) {
  TRef<TMemoryStream> stream = ProjectStream();
  stream->SetPosition(0);
  TRef<TIniFile> file = New<TIniFile>();
  file->LoadFromStream(stream.get());
  TRef<TMemoryStream> out = New<TMemoryStream>();
  for (auto _ : state) {
    out->SetPosition(0);
    file->SaveToStream(out.get(), true);
  }
  state.SetBytesProcessed(state.iterations() * out->GetSize());
}
BENCHMARK(BM_IniSaveProject)->Unit(benchmark::kMillisecond);

}  // namespace
