// Opening a show of 2,000 slides (a container on disk, a project of about
// 5 MB) up to its complete timing table, beside reading the same project
// text into a tree alone: from a plain file, and from the container.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "platform/host/HostPath.h"
#include "show/container/kvQivLoader2.h"
#include "show/container/kvQivUnpack.h"
#include "tests/support/ContainerBuilder.h"

namespace {

constexpr int SlideCount = 2000;

// A project as the authoring side writes it: the transition definitions in
// Main, the slide ends in Times, and per slide its options, its transition
// reference and picture objects with key frames.
std::string SourceProjectText() {
  const char* families[] = {"ref=default", "ref=dissolve\r\n  time=800", "ref=hourhand\r\n  action=10\r\n  time=1200",
                            "ref=push\r\n  direction=0100\r\n  time=900", "ref=defowntime"};
  std::string t = "\xEF\xBB\xBF[Main]\r\nQivVersion=5.1\r\nopt_repeat=repeat\r\nColorManagement=sRGB\r\n";
  t += "object TheEffect:AnEffect\r\n  time=1000\r\n";
  t += "  object dissolve\r\n    key=checked\r\n    checked=1\r\n    stdidx=2\r\n  end\r\n";
  t += "  object hourhand\r\n    key=action,direction\r\n    action=11\r\n    direction=110000001\r\n    stdidx=4\r\n  "
       "end\r\n";
  t += "  object push\r\n    key=direction\r\n    direction=1111\r\n    stdidx=9\r\n  end\r\n";
  t += "  object gates\r\n    key=direction\r\n    direction=11110000\r\n    stdidx=6\r\n  end\r\nend\r\n";
  t += "[Times]\r\nopt_slidescount=" + std::to_string(SlideCount) + "\r\n";
  for (int i = 1; i <= SlideCount; ++i)
    t += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 5000) + "\r\n";
  for (int i = 0; i < SlideCount; ++i) {
    std::string n = std::to_string(i);
    t += "[Slide" + std::to_string(i + 1) + "]\r\nslideid=Slide " + n + "\r\nPicture=C:\\Pictures\\Holiday\\IMG_" + n +
         ".jpg\r\nPers_EndAction=timer\r\n";
    t += "object TheEffect:AnEffect\r\n  " + std::string(families[i % 5]) + "\r\nend\r\n";
    for (int o = 0; o < 7; ++o) {
      std::string on = std::to_string(o);
      t += "object Pic" + on + ":TQivImage\r\n  file=Pictures\\Holiday\\IMG_" + n + "_" + on + ".jpg\r\n";
      t += "  rect=0.125,0.25,0.875,0.75\r\n  opacity=1\r\n  border=0,0,0,0\r\n  shadow=1,5,5,0.5,#000000\r\n";
      t += "  object Key" + on + ":TKeyFrame\r\n    time=" + std::to_string(o * 1250) +
           "\r\n    zoom=1.05\r\n    pan=0.01,-0.02\r\n    angle=0\r\n  end\r\n";
      t += "  object Key" + on + "b:TKeyFrame\r\n    time=" + std::to_string(o * 1250 + 600) +
           "\r\n    zoom=1.1\r\n    pan=0.02,-0.01\r\n    angle=2\r\n  end\r\nend\r\n";
    }
  }
  return t;
}

// The project on disk and in a container (deflated, as shows store it).
struct TShowFiles {
  std::filesystem::path Folder;
  UnicodeString ProjectFile;
  UnicodeString ShowFile;
  size_t ProjectSize = 0;
  bool Ready = false;
};

const TShowFiles& ShowFiles() {
  static const TShowFiles files = [] {
    TShowFiles f;
    f.Folder = std::filesystem::temp_directory_path() / "ostrel-bench-show";
    std::filesystem::create_directories(f.Folder);
    std::string text = SourceProjectText();
    f.ProjectSize = text.size();
    std::filesystem::path project = f.Folder / "Project.qiv", show = f.Folder / "show.exe";
    std::ofstream(project, std::ios::binary).write(text.data(), std::streamsize(text.size()));
    try {
      WriteTestContainer(show, {"--entry-file", "Project.qiv", "1", project.string()});
      f.Ready = true;
    } catch (const std::exception&) {
      f.Ready = false;
    }
    f.ProjectFile = FromHostPath(project.string());
    f.ShowFile = FromHostPath(show.string());
    return f;
  }();
  return files;
}

bool CheckFiles(benchmark::State& state) {
  const TShowFiles& files = ShowFiles();
  if (!files.Ready) state.SkipWithError("the container was not written");
  state.counters["project_MB"] = double(files.ProjectSize) / (1 << 20);
  return files.Ready;
}

// Baseline: the project text from a plain file into a tree.
void BM_ProjectTreeFromFile(benchmark::State& state) {
  if (!CheckFiles(state)) return;
  for (auto _ : state) {
    TRef<TIniFile> tree = New<TIniFile>();
    if (!tree->LoadFromFile(ShowFiles().ProjectFile)) state.SkipWithError("not read");
    benchmark::DoNotOptimize(tree->Count());
  }
}
BENCHMARK(BM_ProjectTreeFromFile)->Unit(benchmark::kMillisecond);

// Baseline: the same text from the container (inflated) into a tree.
void BM_ProjectTreeFromContainer(benchmark::State& state) {
  if (!CheckFiles(state)) return;
  for (auto _ : state) {
    TRef<TQivUnpack> unpacker = New<TQivUnpack>(ShowFiles().ShowFile);
    int64_t offset, size;
    int32_t packing;
    if (!unpacker->GetEntryInfo(u"Project.qiv", offset, size, packing)) state.SkipWithError("no project");
    TRef<TStream> stream = unpacker->OpenEntry(offset, size, packing);
    TRef<TIniFile> tree = New<TIniFile>();
    if (!tree->LoadFromStream(stream.get())) state.SkipWithError("not read");
    benchmark::DoNotOptimize(tree->Count());
  }
}
BENCHMARK(BM_ProjectTreeFromContainer)->Unit(benchmark::kMillisecond);

// Ours: the show opened from the container up to its complete timing table.
void BM_OpenShowWithTimings(benchmark::State& state) {
  if (!CheckFiles(state)) return;
  for (auto _ : state) {
    UnicodeString error;
    TRef<TQivShowLocator> show = OpenShowFile(ShowFiles().ShowFile, error);
    if (!show || show->GetSource()->SlideCount != SlideCount) state.SkipWithError("not opened");
    benchmark::DoNotOptimize(show->GetSource()->ShowLength);
  }
}
BENCHMARK(BM_OpenShowWithTimings)->Unit(benchmark::kMillisecond);

}  // namespace
