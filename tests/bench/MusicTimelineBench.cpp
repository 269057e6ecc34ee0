// Reading the Music objects of a project (2,000 music items on four tracks
// with cross-fades, pauses, fades, volume curves and links to slides, and
// a voice-over comment on each of 500 slides) into the main play list and
// the slides' comment descriptions, beside loading the project's text into
// a tree, the work every show opening does first.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kvIni.h"
#include "core/kvStream.h"
#include "media/kvQivMusicSource2.h"
#include "show/container/kvQivFileAccessor2.h"

namespace {

// Four tracks of 500 items make the 2,000 music items; each of the 500 slides gets one voice-over
// comment.
constexpr int TimelineSlideCount = 500, TrackCount = 4, ItemsPerTrack = 500;

// Builds the project in memory: a UTF-8 byte-order mark, CRLF line ends and object/end blocks
// nested with two-space indents.
std::string TimelineProjectText() {
  std::string t = "\xEF\xBB\xBF[Main]\r\nQivVersion=5.1\r\nopt_repeat=repeat\r\nopt_fullyplaysound=1\r\n";
  t += "object Music:TMusic\r\n";
  int n = 0;
  for (int track = 0; track < TrackCount; ++track) {
    t += "  object Track" + std::to_string(track) + ":TMusicTrack\r\n";
    // n runs on across tracks, so item ids and GUIDs go 0 to 1999 without repeats.
    for (int i = 0; i < ItemsPerTrack; ++i, ++n) {
      std::string id = std::to_string(n);
      t += "    object Item" + id + ":TMusicItem\r\n      GUID={" + id + "-4F2A-9C1B}\r\n";
      t += "      FileName=Music\\Album " + std::to_string(n / 12) + "\\Track " + id + ".mp3\r\n";
      // StartTime cycles 0 to 1500 in steps of 250, Duration 20000 to 30000, CrossMode 0 to 2.
      t += "      StartTime=" + std::to_string(n % 7 * 250) +
           "\r\n      Duration=" + std::to_string(20000 + n % 11 * 1000) +
           "\r\n      CrossMode=" + std::to_string(n % 3) + "\r\n      Cross=1500\r\n      Pause=700\r\n";
      t += "      FadeIn=400\r\n      FadeOut=900\r\n      Volume=" + std::to_string(60 + n % 41) + "\r\n";
      // Every fourth item gets a three-point volume curve; for n = 8 it is
      // 0:65536,176400:32768,529200:65536.
      if (n % 4 == 0)
        t += "      VolumeParams=0:65536," + std::to_string(44100 * (1 + n % 5)) + ":32768," +
             std::to_string(44100 * 12) + ":65536\r\n";
      t += "    end\r\n";
    }
    t += "  end\r\n";
  }
  t += "  object Options:TMusicOptions\r\n    IsRepeat=1\r\n  end\r\nend\r\n";
  // Slide i is synchronised at i * 6000, so slide 3 sits at 18000.
  t += "[Times]\r\nopt_slidescount=" + std::to_string(TimelineSlideCount) + "\r\n";
  for (int i = 1; i <= TimelineSlideCount; ++i)
    t += "opt_synchpos" + std::to_string(i) + "=" + std::to_string(i * 6000) + "\r\n";
  for (int i = 0; i < TimelineSlideCount; ++i) {
    std::string id = std::to_string(i);
    t += "[Slide" + std::to_string(i + 1) + "]\r\nslideid=Slide " + id + "\r\nPicture=C:\\Pictures\\IMG_" + id +
         ".jpg\r\n";
    // Every tenth slide links to the item with id i * 4, e.g. slide 10 to item 40; the largest,
    // 1960, exists.
    if (i % 10 == 0) t += "LinkedAudio={" + std::to_string(i * 4) + "-4F2A-9C1B}\r\n";
    t += "object Music:TMusic\r\n  object Comment:TSoundComment\r\n    FileName=Voice\\Slide " + id +
         ".wav\r\n    Pause=300\r\n    Duration=" + std::to_string(3000 + i % 9 * 500) +
         "\r\n    FadeOut=200\r\n    Volume=90\r\n  end\r\nend\r\n";
    t += "object Container:Root\r\n  object Pic:Image\r\n    ImageName=Pictures\\IMG_" + id + ".jpg\r\n";
    t += "    object Clip:Video\r\n      FileName=Clips\\clip" + id +
         ".mp4\r\n      StartQIVTime=500\r\n      Duration=2500\r\n    end\r\n";
    t += "  end\r\nend\r\n";
  }
  return t;
}

// Generated once on first use, so building the text is never timed.
const std::string& Text() {
  static const std::string text = TimelineProjectText();
  return text;
}

// Write leaves the position at the end, so the stream is rewound before the tree reads it; a
// failed parse returns null.
TRef<TIniFile> LoadTree() {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  stream->Write(AsBytes(Text()), int32_t(Text().size()));
  stream->SetPosition(0);
  TRef<TIniFile> tree = New<TIniFile>();
  if (!tree->LoadFromStream(stream.get())) return nullptr;
  return tree;
}

// Baseline: the project text into a tree.
void BM_MusicProjectTree(benchmark::State& state) {
  for (auto _ : state) {
    TRef<TIniFile> tree = LoadTree();
    benchmark::DoNotOptimize(tree.get());
  }
  // Text size in MiB (1 << 20 bytes), to read the times against.
  state.counters["project_MB"] = double(Text().size()) / (1 << 20);
}
BENCHMARK(BM_MusicProjectTree)->Unit(benchmark::kMillisecond);

// Ours: the music source read from that tree.
void BM_MusicSourceRead(benchmark::State& state) {
  // The tree and source are built outside the loop, so only reading the music source is timed.
  TRef<TIniFile> tree = LoadTree();
  if (!tree) return state.SkipWithError("not read");
  TRef<TQivSource> source = New<TQivSource>(DefaultAccessor.get(), tree.get());
  int comments = 0;
  for (auto _ : state) {
    TRef<TQivMusicSource> music = New<TQivMusicSource>(source.get());
    // Reset each pass, so the check after the loop sees only the last pass.
    comments = 0;
    for (const auto& slide : music->Slides) comments += !slide->Comment.empty();
    benchmark::DoNotOptimize(music->MainList->Total);
  }
  // Every one of the 500 slides carries a comment, so any smaller count means comments were not
  // read.
  if (comments != TimelineSlideCount) state.SkipWithError("comments missing");
}
BENCHMARK(BM_MusicSourceRead)->Unit(benchmark::kMillisecond);

}  // namespace
