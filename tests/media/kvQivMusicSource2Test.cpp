#include "media/kvQivMusicSource2.h"

#include <gtest/gtest.h>

#include <string>

#include "media/CompositeDecoder.h"
#include "tests/core/IniTestUtils.h"

namespace {

std::string Obj(const std::string& type, const std::string& body) { return "object X:" + type + "\r\n" + body + "end\r\n"; }

// A music item: file name, then "key=value" lines.
std::string Item(const std::string& file, const std::string& keys) {
  std::string body = "FileName=" + file + "\r\n";
  size_t start = 0;
  while (start < keys.size()) {
    size_t space = keys.find(' ', start);
    if (space == std::string::npos) space = keys.size();
    body += keys.substr(start, space - start) + "\r\n";
    start = space + 1;
  }
  return Obj("TMusicItem", body);
}

struct TReadResult {
  TRef<TCompositeParams> Music, Comment;
  TRef<TMusicOptionsReader> Reader;
  bool MusicLoads = false, CommentLoads = false;
};

TReadResult ReadMusic(const std::string& music, const std::string& project = "", int32_t span = 0,
                      const std::vector<TLinkedAudioItem>& linked = {}) {
  TRef<TIniFile> file = LoadIni(project + "[Main]\r\nobject Music:TMusic\r\n" + music + "end\r\n");
  EXPECT_TRUE(file);
  TReadResult result;
  result.Reader = New<TMusicOptionsReader>(project.empty() ? nullptr : file.get());
  result.Reader->SlideSpan = span;
  result.Reader->Read(file->FindSection(u"Main")->FindObject(u"Music"), linked);
  result.Music = New<TCompositeParams>();
  result.Comment = New<TCompositeParams>();
  result.MusicLoads = result.Music->LoadFromText(result.Reader->MusicText);
  result.CommentLoads = result.Comment->LoadFromText(result.Reader->CommentText);
  return result;
}

// Items as "file@timeline+begin/duration", each envelope "[t:v t:v]".
std::string Describe(TCompositeParams* mix) {
  std::string text = std::to_string(mix->Duration) + ":";
  for (const auto& item : mix->Items) {
    text += " " + std::string(item->FileName.begin(), item->FileName.end()) + "@" + std::to_string(item->TimeLine) + "+" +
            std::to_string(item->BeginTime) + "/" + std::to_string(item->Duration);
    for (const auto& envelope : item->Envelopes->Envelopes) {
      text += "[";
      for (size_t i = 0; i < envelope->Points.size(); ++i)
        text += (i ? " " : "") + std::to_string(envelope->Points[i].Time) + ":" + std::to_string(envelope->Points[i].Volume);
      text += "]";
    }
  }
  return text;
}

const std::string LinkedProject =
    "[Times]\r\nopt_slidescount=4\r\nopt_synchpos1=3000\r\nopt_synchpos2=7000\r\nopt_synchpos3=10000\r\n"
    "[Slide3]\r\nLinkedAudio={G1}{G2}\r\n";

TEST(kvQivMusicSource2, TimelineOfTracks) {
  struct {
    const char* Name;
    std::string Music, Project, Expected;
  } cases[] = {
      {"cross-fade", Item("a", "Duration=5000") + Item("b", "Duration=5000 Cross=2000"), "",
       "8000: a@0+0/5000[3000:1000 5000:0] b@3000+0/5000[0:0 2000:1000]"},
      {"pause", Item("a", "Duration=4000") + Item("b", "Duration=3000 CrossMode=1 Pause=1500"), "",
       "8500: a@0+0/4000 b@5500+0/3000"},
      {"first item fades in", Item("a", "Duration=4000 Cross=500 StartTime=250"), "", "4000: a@0+250/4000[0:0 500:1000]"},
      {"linked item cuts the earlier ones",
       Item("a", "Duration=5000 CrossMode=2") + Item("b", "Duration=5000 CrossMode=2") +
           Item("c", "Duration=2000 GUID={G1} Cross=800"),
       LinkedProject, "8200: a@0+0/5000 b@5000+0/1200 c@6200+0/2000"},
      {"linked item after a gap", Item("a", "Duration=3000 CrossMode=2") + Item("c", "Duration=2000 GUID={G2}"),
       LinkedProject, "9000: a@0+0/3000 c@7000+0/2000"},
      {"silent item keeps its time", Item("a", "Duration=2000 Volume=0") + Item("b", "Duration=3000 CrossMode=2"), "",
       "5000: b@2000+0/3000"},
      {"fades and volume", Item("a", "Duration=4000 FadeIn=1000 FadeOut=500 Volume=50"), "",
       "4000: a@0+0/4000[0:0 1000:500 3500:500 4000:0]"},
      {"volume alone", Item("a", "Duration=4000 Volume=50"), "", "4000: a@0+0/4000[0:500 4000:500]"},
      {"stored curve cut at the end", Item("a", "Duration=3000 VolumeParams=0:65536,176400:0"), "",
       "3000: a@0+0/3000[0:1000 3000:250]"},
      {"malformed stored curve dropped", Item("a", "Duration=3000 VolumeParams=0:x"), "", "3000: a@0+0/3000"},
      {"tracks start at 0, a muted one is left out",
       Item("a", "Duration=1000") + Obj("TMusicTrack", Item("b", "Duration=6000")) +
           Obj("TMusicTrack", "IsMute=1\r\n" + Item("c", "Duration=9000")),
       "", "6000: a@0+0/1000 b@0+0/6000"},
  };
  for (const auto& c : cases) {
    auto result = ReadMusic(c.Music, c.Project);
    EXPECT_TRUE(result.MusicLoads) << c.Name;
    EXPECT_EQ(Describe(result.Music.get()), c.Expected) << c.Name;
    EXPECT_EQ(result.Reader->MusicDuration, result.Music->Duration) << c.Name;
  }
}

TEST(kvQivMusicSource2, SyncPositionsNeverDecreaseAndLinksParse) {
  auto project = LoadIni(
      "[Times]\r\nopt_slidescount=4\r\nopt_synchpos1=5000\r\nopt_synchpos2=3000\r\nopt_synchpos3=8000\r\n"
      "[Slide1]\r\nLinkedAudio={A}{B}x{C}\r\n[Slide2]\r\nLinkedAudio={B}\r\n");
  auto reader = New<TMusicOptionsReader>(project.get());
  EXPECT_EQ(reader->SyncPositions, (std::vector<int32_t>{0, 5000, 5000, 8000}));
  EXPECT_EQ(reader->LinkedSlides.size(), 2u);
  EXPECT_EQ(reader->LinkedSlides[u"{A}"], 0);
  EXPECT_EQ(reader->LinkedSlides[u"{B}"], 1);
  auto none = New<TMusicOptionsReader>(nullptr);
  EXPECT_EQ(none->SyncPositions, std::vector<int32_t>{0});
}

TEST(kvQivMusicSource2, RepeatFlagAndBooleans) {
  EXPECT_TRUE(ReadMusic(Obj("TMusicOptions", "IsRepeat=1\r\n")).Reader->Repeat);
  EXPECT_FALSE(ReadMusic(Obj("TMusicOptions", "IsRepeat=yes\r\n")).Reader->Repeat);
  auto empty = ReadMusic("");
  EXPECT_EQ(empty.Reader->MusicDuration, 0);
  EXPECT_FALSE(empty.MusicLoads);
  EXPECT_FALSE(empty.CommentLoads);
}

TEST(kvQivMusicSource2, Comments) {
  std::vector<TLinkedAudioItem> video = {{u"v.mp4", 2000, 500, 3000, 0.5f}};
  struct {
    const char* Name;
    std::string Music;
    int32_t Span;
    std::vector<TLinkedAudioItem> Linked;
    std::string Expected;
  } cases[] = {
      {"pause and span", Obj("TSoundComment", "FileName=c\r\nPause=1000\r\nDuration=5000\r\nStartTime=300\r\n"), 8000, {},
       "6000: c@1000+300/6000"},
      {"cut to the span", Obj("TSoundComment", "FileName=c\r\nDuration=9000\r\n"), 4000, {}, "4000: c@0+0/4000"},
      {"inside a track, with video sound",
       Obj("TMusicTrack", Obj("TSoundComment", "FileName=c\r\nDuration=1000\r\n")), 0, video,
       "5000: c@0+0/1000 v.mp4@2000+500/3000[0:500 3000:500]"},
      {"video sound alone", "", 0, video, "5000: v.mp4@2000+500/3000[0:500 3000:500]"},
      // An item without a file ends the description: nothing plays.
      {"error", Obj("TSoundComment", "FileName=ErRoR\r\nDuration=1000\r\n"), 0, video, "5000:"},
  };
  for (const auto& c : cases) {
    auto result = ReadMusic(c.Music, "", c.Span, c.Linked);
    EXPECT_EQ(Describe(result.Comment.get()), c.Expected) << c.Name;
    EXPECT_EQ(result.CommentLoads, c.Expected != "5000:") << c.Name;
  }
}

}  // namespace
