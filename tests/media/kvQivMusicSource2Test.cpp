/*
 * Tests for reading a show's music and sound comments. ReadMusic builds a project around a Music
 * object, runs TMusicOptionsReader over it, and loads the reader's main-music and comment texts
 * into TCompositeParams; Describe flattens each mix into one comparable string. The second group
 * builds TQivMusicSource over a TMusicShow project and checks its main play list, per-slide
 * comments and spans, log lines, play-list cycling and the sound taken from a slide's videos.
 * Every case compares against literal expected strings, so a change in rounding or ordering shows
 * up as a text mismatch.
 */
#include "media/kvQivMusicSource2.h"

#include <gtest/gtest.h>

#include <string>

#include "core/kvLogCap.h"
#include "media/CompositeDecoder.h"
#include "tests/core/IniTestUtils.h"

namespace {

// The object name is always X, and the body must end in "\r\n" so that "end" stands on its own
// line.
std::string Obj(const std::string& type, const std::string& body) { return "object X:" + type + "\r\n" + body + "end\r\n"; }

// A music item: file name, then "key=value" lines.
std::string Item(const std::string& file, const std::string& keys) {
  // FileName is always the first line, ahead of the keys.
  std::string body = "FileName=" + file + "\r\n";
  size_t start = 0;
  // Keys are split on single spaces, so a value can never hold a space; "Duration=5000 Cross=2000"
  // gives two lines, and an empty key string gives only the FileName line.
  while (start < keys.size()) {
    size_t space = keys.find(' ', start);
    if (space == std::string::npos) space = keys.size();
    body += keys.substr(start, space - start) + "\r\n";
    start = space + 1;
  }
  return Obj("TMusicItem", body);
}

// Holds both mixes, the reader that made their texts, and whether each text loaded as a mix
// description.
struct TReadResult {
  TRef<TCompositeParams> Music, Comment;
  TRef<TMusicOptionsReader> Reader;
  bool MusicLoads = false, CommentLoads = false;
};

// The project text, if any, comes before the [Main] section; span is set on the reader before
// Read, so comments are cut to it.
TReadResult ReadMusic(const std::string& music, const std::string& project = "", int32_t span = 0,
                      const std::vector<TLinkedAudioItem>& linked = {}) {
  TRef<TIniFile> file = LoadIni(project + "[Main]\r\nobject Music:TMusic\r\n" + music + "end\r\n");
  EXPECT_TRUE(file);
  TReadResult result;
  // With no project text the reader gets nullptr, which leaves it a single sync position of 0.
  result.Reader = New<TMusicOptionsReader>(project.empty() ? nullptr : file.get());
  result.Reader->SlideSpan = span;
  result.Reader->Read(file->FindSection(u"Main")->FindObject(u"Music"), linked);
  result.Music = New<TCompositeParams>();
  result.Comment = New<TCompositeParams>();
  // An empty text does not load: the empty-music case expects false for both.
  result.MusicLoads = result.Music->LoadFromText(result.Reader->MusicText);
  result.CommentLoads = result.Comment->LoadFromText(result.Reader->CommentText);
  return result;
}

// Items as "file@timeline+begin/duration", each envelope "[t:v t:v]".
std::string Describe(TCompositeParams* mix) {
  // Format "duration: file@timeline+begin/duration[time:volume ...]", e.g. "4000: a@0+250/4000[0:0
  // 500:1000]"; full level reads 1000 and Volume=50 reads 500.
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

// Slides start at 0, 3000, 7000 and 10000; {G1} and {G2} both link to the third slide, which
// starts at 7000.
const std::string LinkedProject =
    "[Times]\r\nopt_slidescount=4\r\nopt_synchpos1=3000\r\nopt_synchpos2=7000\r\nopt_synchpos3=10000\r\n"
    "[Slide3]\r\nLinkedAudio={G1}{G2}\r\n";

// Cross-fade case: b starts 2000 before a's end, at 3000; a fades 3000 to 5000 while b fades in
// over its first 2000 ms, for 8000 in all. With CrossMode=1 and Pause=1500, b starts at 4000 +
// 1500 = 5500. In the linked case c must start 800 before 7000, so b is cut to 6200 - 5000 = 1200.
TEST(kvQivMusicSource2, TimelineOfTracks) {
  struct {
    const char* Name;
    std::string Music, Project, Expected;
  } cases[] = {
      {"cross-fade", Item("a", "Duration=5000") + Item("b", "Duration=5000 Cross=2000"), "",
       "8000: a@0+0/5000[3000:1000 5000:0] b@3000+0/5000[0:0 2000:1000]"},
      {"pause", Item("a", "Duration=4000") + Item("b", "Duration=3000 CrossMode=1 Pause=1500"), "",
       "8500: a@0+0/4000 b@5500+0/3000"},
      // Names in any letter case; of two keys of one name the last counts.
      {"key names", Item("a", "duration=1000 DURATION=4000") + Item("b", "Duration=3000 crossmode=1 PAUSE=1500"), "",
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
    // The reader's own duration must match the loaded mix's duration in every case.
    EXPECT_EQ(result.Reader->MusicDuration, result.Music->Duration) << c.Name;
  }
}

// The second sync position, 3000, is below the first, so it is raised to 5000. Only {A} and {B}
// are read from the first slide's links, not {C} after the stray x, and {B} is mapped again by the
// second slide.
TEST(kvQivMusicSource2, SyncPositionsNeverDecreaseAndLinksParse) {
  auto project = LoadIni(
      "[Times]\r\nopt_slidescount=4\r\nopt_synchpos1=5000\r\nopt_synchpos2=3000\r\nopt_synchpos3=8000\r\n"
      "[Slide1]\r\nLinkedAudio={A}{B}x{C}\r\n[Slide2]\r\nLinkedAudio={B}\r\n");
  auto reader = New<TMusicOptionsReader>(project.get());
  EXPECT_EQ(reader->SyncPositions, (std::vector<int32_t>{0, 5000, 5000, 8000}));
  // Slide indices are zero-based, and a later slide's link to the same id replaces an earlier
  // one's.
  EXPECT_EQ(reader->LinkedSlides.size(), 2u);
  EXPECT_EQ(reader->LinkedSlides[u"{A}"], 0);
  EXPECT_EQ(reader->LinkedSlides[u"{B}"], 1);
  auto none = New<TMusicOptionsReader>(nullptr);
  EXPECT_EQ(none->SyncPositions, std::vector<int32_t>{0});
}

TEST(kvQivMusicSource2, RepeatFlagAndBooleans) {
  EXPECT_TRUE(ReadMusic(Obj("TMusicOptions", "IsRepeat=1\r\n")).Reader->Repeat);
  // Only a numeric value counts: "yes" leaves Repeat false.
  EXPECT_FALSE(ReadMusic(Obj("TMusicOptions", "IsRepeat=yes\r\n")).Reader->Repeat);
  auto empty = ReadMusic("");
  EXPECT_EQ(empty.Reader->MusicDuration, 0);
  EXPECT_FALSE(empty.MusicLoads);
  EXPECT_FALSE(empty.CommentLoads);
}

TEST(kvQivMusicSource2, Comments) {
  // Fields as Describe shows them: file, timeline start 2000, file begin 500, duration 3000,
  // volume 0.5 (a flat 500 envelope); the comment mix then lasts 2000 + 3000 = 5000.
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
    // Only the "error" case expects the bare "5000:", so only there the comment text must fail to
    // load.
    EXPECT_EQ(result.CommentLoads, c.Expected != "5000:") << c.Name;
  }
}

}  // namespace

#include "tests/media/MusicTestProjects.h"
#include "tests/media/WaveTestFiles.h"
#include "tests/support/TempFolder.h"

namespace {

// Joins item file names with "+"; a description that does not load gives "", the same as no
// comment.
std::string Label(const UnicodeString& description) {
  auto mix = New<TCompositeParams>();
  if (!mix->LoadFromText(description)) return "";
  std::string label;
  for (const auto& item : mix->Items) label += (label.empty() ? "" : "+") + std::string(item->FileName.begin(), item->FileName.end());
  return label;
}

// Two entries of 4000 and 6000 ms, so the main list totals 10000.
const std::string TwoItems = MusicObject(MusicItem("a.wav", "Duration=4000") + MusicItem("b.wav", "Duration=6000"));

// show.Slides[2] is the source's slide 1, which starts at the first stop, 5000.
TEST(kvQivMusicSource2Source, MainMusicAndDisabling) {
  TMusicShow show({5000, 10000}, TwoItems);
  show.Slides[2] = MusicObject(SoundComment("c.wav", "Duration=3000"));
  auto source = New<TQivMusicSource>(show.Source().get());
  EXPECT_TRUE(source->Enabled);
  ASSERT_EQ(source->MainList->Count(), 1);
  EXPECT_EQ(Label(source->MainList->GetItem(0).FileName), "a.wav+b.wav");
  EXPECT_EQ(source->MainList->Total, 10000);
  EXPECT_FALSE(source->MainList->Repeat);
  ASSERT_EQ(source->SlideCount(), 2);
  EXPECT_TRUE(source->GetSlide(0)->Comment.empty());
  EXPECT_EQ(Label(source->GetSlide(1)->Comment), "c.wav");
  EXPECT_EQ(source->GetSlide(1)->CommentDuration, 3000);
  EXPECT_EQ(source->GetSlide(1)->Marks.Start, 5000);

  // Disabled music drops the slides' comments as well as the main list.
  show.Main = MusicObject("music_disable=1\r\n" + MusicItem("a.wav", "Duration=4000"));
  auto disabled = New<TQivMusicSource>(show.Source().get());
  EXPECT_FALSE(disabled->Enabled);
  EXPECT_EQ(disabled->MainList->Count(), 0);
  EXPECT_EQ(disabled->SlideCount(), 0);

  // Without a Music object the comments still play.
  show.Main = "";
  auto noMusic = New<TQivMusicSource>(show.Source().get());
  EXPECT_TRUE(noMusic->Enabled);
  EXPECT_EQ(noMusic->MainList->Count(), 0);
  EXPECT_EQ(Label(noMusic->GetSlide(1)->Comment), "c.wav");
}

// Music of 30000 ms repeats in sync mode in a 30200 ms show but not in a 30100 ms one; without
// sync mode it repeats in both.
TEST(kvQivMusicSource2Source, SyncModeRepeatsOnlyWhenTheShowIsLonger) {
  const std::string music = MusicObject(MusicItem("m.wav", "Duration=30000") + MusicObj("TMusicOptions", "IsRepeat=1\r\n"));
  struct {
    int ShowLength;
    std::string Options;
    bool Repeat;
  } cases[] = {
      {30100, "opt_syncmode=1\r\n", false},
      {30200, "opt_syncmode=1\r\n", true},
      {30100, "", true},
  };
  for (const auto& c : cases) {
    TMusicShow show({c.ShowLength}, c.Options + music);
    auto source = New<TQivMusicSource>(show.Source().get());
    EXPECT_EQ(source->MainList->Repeat, c.Repeat) << c.ShowLength << " " << c.Options;
  }
}

TEST(kvQivMusicSource2Source, FullyPlayedCommentsReachTheNextComment) {
  struct {
    std::string Options;
    bool NextComment;
    double Duration;
  } cases[] = {
      {"", true, 1000},                         // its own slide
      {"opt_fullyplaysound=1\r\n", true, 2000},  // to the end of slide 3
      {"opt_fullyplaysound=1\r\n", false, 4000}, // to the end of slide 5
  };
  // Slides start at 0, 1000, 2000, 3000 and 4000 and the show ends at 5000; the comment on the
  // slide from 1000 lasts 1000 on its own slide, 2000 up to c4 at 3000, or 4000 up to the show's
  // end.
  for (const auto& c : cases) {
    TMusicShow show({1000, 2000, 3000, 4000, 5000}, c.Options);
    show.Slides[2] = MusicObject(SoundComment("c2.wav", "Duration=10000"));
    // A comment without a file does not end the span.
    show.Slides[3] = MusicObject(SoundComment("", "Duration=500"));
    if (c.NextComment) show.Slides[4] = MusicObject(SoundComment("c4.wav", "Duration=500"));
    auto source = New<TQivMusicSource>(show.Source().get());
    EXPECT_EQ(source->GetSlide(1)->CommentDuration, c.Duration) << c.Options << c.NextComment;
  }
}

// A negative duration drops that slide's comment and logs it; the other slides keep theirs.
TEST(kvQivMusicSource2Source, DamagedSlidesLoseOnlyTheirComment) {
  TLogCapture log;
  TMusicShow show({1000, 2000, 3000});
  show.Slides[1] = MusicObject(SoundComment("bad.wav", "Duration=-5000"));
  show.Slides[2] = MusicObject(SoundComment("good.wav", "Duration=800"));
  // Slide 3 is counted and timed but its section is missing.
  std::string text = show.Text();
  // Erasing from "[Slide3]" removes that section and all text after it.
  text.erase(text.find("[Slide3]"));
  TRef<TIniFile> project = LoadIni(text);
  auto source = New<TQivMusicSource>(New<TQivSource>(DefaultAccessor.get(), project.get()).get());
  ASSERT_EQ(source->SlideCount(), 3);
  EXPECT_TRUE(source->GetSlide(0)->Comment.empty());
  EXPECT_EQ(Label(source->GetSlide(1)->Comment), "good.wav");
  EXPECT_TRUE(source->GetSlide(2)->Comment.empty());
  EXPECT_TRUE(log->Has(u"TQivMusicSource: Incorrect music time: slide 1"));
  EXPECT_TRUE(log->Has(u"TQivMusicSource: Slide not Found: 3"));
}

// A project that counts far more slides than it has writes a few lines of
// each kind and their count, not one line a slide (50,000 slides gave
// 49,998 lines).
TEST(kvQivMusicSource2Source, SlidesNotFoundAreLoggedInAFewLines) {
  TLogCapture log;
  std::vector<int> stops;
  for (int i = 1; i <= 5000; ++i) stops.push_back(i * 10);
  TMusicShow show(stops);
  std::string text = show.Text();
  text.erase(text.find("[Slide3]"));
  TRef<TIniFile> project = LoadIni(text);
  auto source = New<TQivMusicSource>(New<TQivSource>(DefaultAccessor.get(), project.get()).get());
  ASSERT_EQ(source->SlideCount(), 5000);
  // Slides 3 to 5000 are missing, 4998 lines: the first LinesPerKind of them (slides 3 to 12, so
  // ten) are written, then one count line for the other 4988.
  ASSERT_EQ(log->Lines.size(), size_t(TLogLineCap::LinesPerKind + 1));
  EXPECT_EQ(log->Lines[0], u"TQivMusicSource: Slide not Found: 3");
  EXPECT_EQ(log->Lines[TLogLineCap::LinesPerKind - 1],
            u"TQivMusicSource: Slide not Found: 12 (more lines of this kind are not logged)");
  EXPECT_EQ(log->Lines.back(), u"TQivMusicSource: 4988 more lines not logged");
}

// The item keeps its 4000 ms; only the curve is dropped.
TEST(kvQivMusicSource2Source, MalformedVolumeCurveIsLogged) {
  TLogCapture log;
  TMusicShow show({5000}, MusicObject(MusicItem("a.wav", "Duration=4000 VolumeParams=10:x")));
  auto source = New<TQivMusicSource>(show.Source().get());
  EXPECT_EQ(source->MainList->Total, 4000);
  EXPECT_TRUE(log->Has(u"TMusicOptionsReader: malformed VolumeParams dropped: a.wav: 10:x"));
}

// The list repeats, so any index maps into a cycle of the files added.
TEST(kvQivMusicSource2PlayList, EntriesRepeatCyclically) {
  auto list = New<TPlayList>(true);
  // An index into an empty list gives an entry with an empty file name.
  EXPECT_EQ(list->GetItem(3).FileName, u"");
  list->AddFile(u"a", 4000);
  list->AddFile(u"b", 6000);
  EXPECT_EQ(list->Total, 10000);
  // Index 5 of two entries is cycle 2, entry 1: b starting at 2 × 10000 + 4000 = 24000.
  TPlayEntry entry = list->GetItem(5);
  EXPECT_EQ(entry.FileName, u"b");
  EXPECT_EQ(entry.Start, 24000);
  EXPECT_EQ(entry.Duration, 6000);
  // Add answers the new entry's index; an entry ending inside the total does not grow it.
  EXPECT_EQ(list->Add({u"c", 1000, 200, 500}), 2);
  EXPECT_EQ(list->Total, 10000);  // an entry inside the total leaves it
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Total, 0);
}

// Format "file@Start+FileStart/Duration", entries separated by spaces.
std::string Sounds(const std::vector<TLinkedAudioItem>& sounds) {
  std::string text;
  for (const auto& s : sounds)
    text += (text.empty() ? "" : " ") + std::string(s.FileName.begin(), s.FileName.end()) + "@" +
            std::to_string(s.Start) + "+" + std::to_string(s.FileStart) + "/" + std::to_string(s.Duration);
  return text;
}

std::string VideoObject(const std::string& keys) { return MusicObj("Video", MusicKeys("", keys)); }

// Slide 2 runs from 4000 to 10000. A plain video starting 1000 into it is cut to 6000 - 1000 =
// 5000 ms. Fractional times round to nearest (250.4 to 250, 2000.6 to 2001). Muted, sped-up and
// GIF videos give no sound, and videos inside key points are skipped. A clip id counts once in any
// letter case and takes the clip's own start and length.
TEST(kvQivMusicSource2Source, VideoSoundsOfASlide) {
  // Slide 2 runs from 4000 to 10000: 6000 ms to cut plain videos to.
  const std::string clips = "[Tracks]\r\n" +
                            MusicObj("VideoClip", "ClipGUID={C1}\r\nFileName=clip.mp4\r\nDuration=9000\r\n"
                                                  "StartQIVTime=100\r\n") +
                            MusicObj("VideoClip", "ClipGUID={C0}\r\nFileName=early.mp4\r\nDuration=9000\r\n");
  struct {
    const char* Name;
    std::string Slide2;
    std::string Expected;
  } cases[] = {
      {"plain, cut to the slide", VideoObject("FileName=v.mp4 StartQIVTime=1000 StartVideoTime=250.4 Duration=8000"),
       "v.mp4@1000+250/5000"},
      {"shorter than the slide", VideoObject("FileName=v.mp4 Duration=2000.6"), "v.mp4@0+0/2001"},
      {"muted, sped up, GIF", VideoObject("FileName=m.mp4 Mute=1") + VideoObject("FileName=f.mp4 FPSMultiplier=2") +
                                  VideoObject("FileName=g.GIF Duration=100"),
       ""},
      {"from disk", VideoObject("FileName=C:\\v.mp4 Duration=100 LoadFromDisk=1"), "LoadFromDisk:C:\\v.mp4@0+0/100"},
      {"inside objects, not in key points",
       MusicObj("Box", VideoObject("FileName=in.mp4 Duration=100") + MusicObj("KeyPoint", VideoObject("FileName=kp.mp4"))),
       "in.mp4@0+0/100"},
      {"a clip once, with its own keys", VideoObject("ClipGUID={C1}") + VideoObject("ClipGUID={c1}"), "clip.mp4@100+0/9000"},
      {"a clip that began earlier", VideoObject("ClipGUID={C0}"), ""},
  };
  for (const auto& c : cases) {
    TMusicShow show({4000, 10000, 12000});
    // The first slide already uses clip {C0}, so a slide 2 that uses it gives no sound.
    show.Slides[1] = VideoObject("ClipGUID={C0}");
    show.Slides[2] = c.Slide2;
    show.Extra = clips;
    auto source = show.Source();
    TIniList* slide = source->Project->FindSection(u"Slide2");
    // The expected text uses the clip's own StartQIVTime of 100 and its full 9000, not cut to the
    // slide.
    EXPECT_EQ(Sounds(CollectLinkedVideoAudio(source->Project.get(), source.get(), slide)), c.Expected) << c.Name;
  }
}

// A slide's video sound becomes its comment and sets the comment's 3000 ms duration.
TEST(kvQivMusicSource2Source, VideoSoundsJoinTheComment) {
  TMusicShow show({4000, 10000});
  show.Slides[2] = VideoObject("FileName=v.mp4 Duration=3000");
  auto source = New<TQivMusicSource>(show.Source().get());
  EXPECT_EQ(Label(source->GetSlide(1)->Comment), "v.mp4");
  EXPECT_EQ(source->GetSlide(1)->CommentDuration, 3000);
  // A comment named "Error" silences the slide's videos too.
  show.Slides[2] += MusicObject(SoundComment("Error", "Duration=1000"));
  // The "Error" comment leaves the slide with no loadable comment, so Label gives "".
  auto silenced = New<TQivMusicSource>(show.Source().get());
  EXPECT_EQ(Label(silenced->GetSlide(1)->Comment), "");
}

}  // namespace
