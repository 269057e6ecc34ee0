#include "media/kvQivMusicPlayer2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "media/CompositeDecoder.h"
#include "media/winTimerChannel.h"
#include "media/winWaveOutDevice.h"
#include "tests/media/ManualSound.h"
#include "tests/media/MusicRig.h"
#include "tests/media/MusicTestProjects.h"
#include "tests/media/WaveTestFiles.h"
#include "tests/support/AssertionText.h"
#include "tests/support/FakeMusicDevice.h"
#include "tests/support/TempFolder.h"

namespace {

// The player over the fake device, both threads' work done by the test in
// steps of device time; the program's clock, which a show with nothing to
// play runs on, and the steady clock of due times move with it.
struct TPlayerRig {
  explicit TPlayerRig(const TMusicShow& show, bool deviceReady = true) {
    Fake->Ready = deviceReady;
    Source = show.Source();
    Player = New<TQivMusicPlayer>(Source.get(), false);
  }

  // One loader pass and one player step.
  void Pump() {
    Player->GetLoader()->GetEvents()->ProcessMessages();
    Player->RunStep();
  }
  void Run(double ms, double step = 10) {
    for (double done = 0; done < ms; done += step) {
      Fake->Advance(step);
      Clock.Advance(uint32_t(step));
      Pump();
    }
  }
  void Play(bool playing) {
    Player->SetPlaying(playing);
    Pump();
  }
  // SetTime waits for the player's step: the test steps while it waits.
  void SetTime(double position, double endTime) {
    std::atomic<bool> done{false};
    std::thread engine([&] {
      Player->SetTime(position, endTime);
      done = true;
    });
    while (!done) Pump();
    engine.join();
  }
  std::vector<std::string> Journal(const std::string& prefix = "") {
    std::vector<std::string> lines;
    for (const std::string& line : Fake->TakeJournal())
      if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
  }
  std::vector<double> SequenceStarts() {
    std::vector<double> starts;
    for (TPlayItem* item : Player->GetItems())
      if (auto* sequence = dynamic_cast<TPlaySequence*>(item)) starts.push_back(sequence->StartTime);
    return starts;
  }

  TManualClock Clock;
  TFakeMusicDeviceScope Fake;
  TFakeSteadyClock Steady{Fake.Device.get()};
  TRef<TQivSource> Source;
  TRef<TQivMusicPlayer> Player;
};

using TLines = std::vector<std::string>;

// A play where a sound is to be heard at once runs the clock up to its time
// first: the sound is started ahead and begins on time.
constexpr double StartLead = 50;
// The longest a sound never heard holds the clock.
constexpr double AwaitBound = 750;

TEST(kvQivMusicPlayer2, ClockPausesExactlyAndNeverPassesTheEnd) {
  TPlayerRig rig(TMusicShow({10000}));
  EXPECT_EQ(rig.Player->GetTime(), 0);
  rig.Fake->Advance(3000);  // the device clock runs on its own
  rig.Play(true);
  rig.Run(1000);
  EXPECT_EQ(rig.Player->GetTime(), 1000);
  rig.Play(false);
  rig.Fake->Advance(500);
  EXPECT_EQ(rig.Player->GetTime(), 1000);
  rig.Play(true);
  EXPECT_EQ(rig.Player->GetTime(), 1000);
  rig.Run(250);
  EXPECT_EQ(rig.Player->GetTime(), 1250);

  rig.SetTime(-2147483647.0, 1300);  // SetEndTime
  EXPECT_EQ(rig.Player->GetRequestedEndTime(), 1300);
  rig.Run(200);
  EXPECT_EQ(rig.Player->GetTime(), 1300);

  // A seek freezes the clock at the position until the next play.
  rig.SetTime(700, 5000);
  rig.Run(100);
  EXPECT_EQ(rig.Player->GetTime(), 700);
  rig.Play(true);
  rig.Run(100);
  EXPECT_EQ(rig.Player->GetTime(), 800);
}

TEST(kvQivMusicPlayer2, APlayWithSoundRunsTheClockUpToItsTimeFirst) {
  const std::string music = "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"));
  struct TCase {
    const char* Name;
    TMusicShow Show;
    double Position;
    double Lead;
  };
  const TCase cases[] = {
      {"music at the position", TMusicShow({20000}, music), 3000, StartLead},
      {"past the music's end", TMusicShow({20000}, music), 15000, 0},
      {"no music", TMusicShow({20000}), 3000, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPlayerRig rig(c.Show);
    rig.SetTime(c.Position, -1);
    rig.Pump();
    rig.Journal();
    rig.Play(true);
    EXPECT_EQ(rig.Player->IsClockRunning(), c.Lead == 0);
    if (c.Lead > 0) {
      // Through the lead the clock stands: it never goes back.
      rig.Run(c.Lead - 10);
      EXPECT_EQ(rig.Player->GetTime(), c.Position);
      EXPECT_FALSE(rig.Player->IsClockRunning());
      rig.Run(10);
      EXPECT_TRUE(rig.Player->IsClockRunning());
    }
    rig.Run(100);
    EXPECT_EQ(rig.Player->GetTime(), c.Position + 100);
    rig.Play(false);
    // The sound is where the clock is: it began with its first frame.
    if (c.Lead > 0) {
      EXPECT_EQ(rig.Journal(), (TLines{"play m.wav@3000", "stop m.wav@3100"}));
    }
  }
}

// A sound that starts with the clock keeps its beginning however late it
// is heard (its ring starts late, or the player's step comes after the
// lead): the clock stands until it is heard and runs from there, so the
// sound is where the clock is. One never heard holds the clock a while at
// most.
struct TLateStart {
  const char* Name;
  double LateMs;     // the fake ring's own lateness
  double FirstStep;  // the player's first step after the play request
  double HeardAt;    // when the sound is heard, from the request
};
const TLateStart LateStarts[] = {
    {"a ring heard 80 ms late", 80, 10, StartLead + 80},
    {"a step after the lead", 0, 100, 100},
};

// Starts the show's music as late as the case says and runs until 10 ms
// after it is heard: the clock stands at the start until then, and runs
// from that moment.
void PlayUntilJustHeard(TPlayerRig& rig, const TLateStart& c) {
  rig.Fake->StartLateMs = c.LateMs;
  rig.SetTime(0, -1);
  rig.Pump();
  rig.Journal();
  rig.Play(true);
  rig.Run(c.FirstStep, c.FirstStep);
  const double before = c.HeardAt - 10;
  if (before > c.FirstStep) rig.Run(before - c.FirstStep);
  EXPECT_EQ(rig.Player->GetTime(), 0);
  EXPECT_EQ(rig.Player->IsClockRunning(), c.FirstStep >= c.HeardAt);
  rig.Run(c.HeardAt + 10 - std::max(c.FirstStep, before));
  EXPECT_TRUE(rig.Player->IsClockRunning());
  EXPECT_EQ(rig.Player->GetTime(), 10);
}

TEST(kvQivMusicPlayer2, TheClockWaitsForTheSoundItStartsWith) {
  const std::string music = "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"));
  for (const TLateStart& c : LateStarts) {
    SCOPED_TRACE(c.Name);
    TPlayerRig rig(TMusicShow({20000}, music));
    PlayUntilJustHeard(rig, c);
    rig.Run(100);
    EXPECT_EQ(rig.Player->GetTime(), 110);
    rig.Play(false);
    // Played from its first frame, it stops where the clock is.
    EXPECT_EQ(rig.Journal(), (TLines{"play m.wav@0", "stop m.wav@110"}));
  }
  {
    SCOPED_TRACE("never heard");
    TPlayerRig rig(TMusicShow({20000}, music));
    rig.Fake->StartLateMs = std::nan("");
    rig.SetTime(0, -1);
    rig.Pump();
    rig.Play(true);
    rig.Run(AwaitBound);
    EXPECT_FALSE(rig.Player->IsClockRunning());
    EXPECT_EQ(rig.Player->GetTime(), 0);
    rig.Run(10);
    EXPECT_TRUE(rig.Player->IsClockRunning());
    rig.Run(50);
    EXPECT_EQ(rig.Player->GetTime(), 50);
  }
}

// Music that is not in step with the slides (it runs on through pauses
// and seeks) still begins with the show: the clock waits for its first
// frame as for music in step, and the music's own time runs from when it
// is heard, so it stops at its end, not short of it by its lateness.
TEST(kvQivMusicPlayer2, FreeRunningMusicIsHeardFromItsFirstFrameToItsLast) {
  const std::string music = MusicObject(MusicItem("m.wav", "Duration=1000"));
  for (const TLateStart& c : LateStarts) {
    SCOPED_TRACE(c.Name);
    TPlayerRig rig(TMusicShow({20000}, music));
    PlayUntilJustHeard(rig, c);
    rig.Run(1100);
    EXPECT_EQ(rig.Journal(), (TLines{"play m.wav@0", "stop m.wav@1000"}));
  }
}

TEST(kvQivMusicPlayer2, SetEndTimeKeepsTheClockRunning) {
  TPlayerRig rig(TMusicShow({10000}));
  rig.Play(true);
  rig.Run(400);
  EXPECT_TRUE(rig.Player->IsMusicReady());
  std::atomic<bool> done{false};
  std::thread engine([&] {
    rig.Player->SetEndTime(9000);
    done = true;
  });
  // Cleared at once, until the step that takes the request.
  ASSERT_TRUE(WaitUntil([&] { return !rig.Player->IsMusicReady(); }));
  EXPECT_EQ(rig.Player->GetTime(), 400);
  while (!done) rig.Pump();
  engine.join();
  EXPECT_TRUE(rig.Player->IsMusicReady());
  rig.Run(100);
  EXPECT_EQ(rig.Player->GetTime(), 500);
}

TEST(kvQivMusicPlayer2, ItemsSeeAtMostOneMillisecondBeforeTheEnd) {
  // The comment of slide 2 begins exactly at the end time.
  TMusicShow show({2000, 4000});
  show.Slides[2] = MusicObject(SoundComment("c.wav", "Duration=1000"));
  TPlayerRig rig(show);
  rig.SetTime(-2147483647.0, 2000);
  rig.Play(true);
  rig.Run(3000);
  EXPECT_EQ(rig.Journal("play"), TLines{});
  rig.SetTime(-2147483647.0, 2001);
  rig.Run(10);
  EXPECT_EQ(rig.Journal("play"), TLines{"play c.wav@0"});
}

TEST(kvQivMusicPlayer2, MainMusicPerShowCycleInSyncMode) {
  const std::string music = MusicObject(MusicItem("m.wav", "Duration=2000"));
  struct {
    const char* Name;
    std::vector<int> Stops;
    std::string Options;
    std::set<double> Starts;
  } cases[] = {
      {"repeating show", {3000}, "opt_syncmode=1\r\n", {0, 3000, 6000}},
      {"show that closes", {3000}, "opt_syncmode=1\r\nopt_repeat=close\r\n", {0}},
      {"show of no length", {}, "opt_syncmode=1\r\n", {0}},
  };
  for (const auto& c : cases) {
    TPlayerRig rig(TMusicShow(c.Stops, c.Options + music));
    std::set<double> starts;
    rig.Play(true);
    for (int i = 0; i < 150; ++i) {
      for (double start : rig.SequenceStarts()) starts.insert(start);
      rig.Run(10);
    }
    EXPECT_EQ(starts, c.Starts) << c.Name;
  }
}

TEST(kvQivMusicPlayer2, PlayListsEndUnlessTheyRepeat) {
  struct {
    const char* Name;
    std::string Options;
    double PlayMs;
    size_t Sequences;
    TLines Opens;
  } cases[] = {
      {"once", "", 5500, 0, {"open m.wav@0"}},
      // Cycles that begin within 5 s are opened ahead.
      {"repeating", MusicObj("TMusicOptions", "IsRepeat=1\r\n"), 990, 1, {"open m.wav@0", "open m.wav@0", "open m.wav@0"}},
  };
  for (const auto& c : cases) {
    TPlayerRig rig(TMusicShow({60000}, MusicObject(MusicItem("m.wav", "Duration=2000") + c.Options)));
    rig.Play(true);
    rig.Run(c.PlayMs);
    EXPECT_EQ(rig.SequenceStarts().size(), c.Sequences) << c.Name;
    EXPECT_EQ(rig.Journal("open"), c.Opens) << c.Name;
  }
}

TEST(kvQivMusicPlayer2, FreeRunningMusicGoesOnThroughPausesAndSeeks) {
  TPlayerRig rig(TMusicShow({60000}, MusicObject(MusicItem("m.wav", "Duration=10000"))));
  rig.Play(true);
  rig.Run(1000);
  rig.Play(false);
  rig.SetTime(30000, -1);
  rig.Run(1000);
  EXPECT_EQ(rig.Journal(), (TLines{"open m.wav@0", "play m.wav@0"}));
  EXPECT_EQ(rig.SequenceStarts().size(), 1u);
}

TEST(kvQivMusicPlayer2, SeekRestartsTheSlideCommentAtItsPosition) {
  TMusicShow show({4000, 8000, 20000});
  show.Slides[2] = MusicObject(SoundComment("c.wav", "Duration=3000"));
  TPlayerRig rig(show);
  rig.Pump();
  EXPECT_EQ(rig.Journal(), TLines{"open c.wav@0"});  // scheduled ahead from 0
  rig.SetTime(5000, -1);
  rig.Pump();  // loaded before it plays, as the engine waits for
  rig.Play(true);
  rig.Run(StartLead + 20);
  EXPECT_EQ(rig.Journal(), (TLines{"open c.wav@1000", "play c.wav@1000"}));
  // Past its end the comment is not restarted.
  rig.SetTime(7500, -1);
  rig.Play(true);
  rig.Run(20);
  EXPECT_EQ(rig.Journal(), (TLines{"stop c.wav@1020"}));
  // It pauses and resumes with the show.
  rig.SetTime(4500, -1);
  rig.Pump();
  rig.Play(true);
  rig.Run(StartLead + 300);
  rig.Play(false);
  rig.Run(300);
  rig.Play(true);
  rig.Run(100);
  EXPECT_EQ(rig.Journal(), (TLines{"open c.wav@500", "play c.wav@500", "stop c.wav@800", "play c.wav@800"}));
}

// A slide's sound plays from a mix description (an object text of many
// lines): the log names it by its file instead of writing that out, in one
// line with where it begins and ends (its channel made, loaded, played,
// stopped and let go write none).
TEST(kvQivMusicPlayer2, TheLogNamesASlidesSoundByItsFileInOneLine) {
  TLogCapture log;
  {
    TMusicShow show({4000, 8000});
    show.Slides[1] = MusicObject(SoundComment("c.wav", "Duration=3000"));
    TPlayerRig rig(show);
    rig.Pump();
    rig.Play(true);
    rig.Run(StartLead + 100);
    rig.Play(false);
    rig.Run(20);
  }
  std::vector<std::string> named;
  for (const UnicodeString& line : log->Lines) {
    EXPECT_EQ(line.find(CompositeIdentifier), UnicodeString::npos) << UnicodeToStdUtf8(line);
    if (line.find(u"c.wav") != UnicodeString::npos || line.find(u"Comment") != UnicodeString::npos)
      named.push_back(UnicodeToStdUtf8(line));
  }
  EXPECT_EQ(named, (std::vector<std::string>{"New Comment begin mix of c.wav (3000 ms), params 0, 0, 3000"}));
}

TEST(kvQivMusicPlayer2, SyncModeSeekStartsMidCycle) {
  TPlayerRig rig(TMusicShow({6000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"))));
  rig.Journal();
  rig.SetTime(8000, -1);
  rig.Play(true);
  rig.Run(20);
  TLines journal = rig.Journal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "open m.wav@2000"), journal.end());
  EXPECT_NE(std::find(journal.begin(), journal.end(), "play m.wav@2000"), journal.end());
}

TEST(kvQivMusicPlayer2, SyncModePauseStopsAndResumesWhereItStopped) {
  TPlayerRig rig(TMusicShow({20000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=10000"))));
  // Preloaded (the engine waits for that) before it plays.
  rig.Pump();
  rig.Pump();
  rig.Play(true);
  rig.Run(StartLead + 1500);
  rig.Play(false);
  rig.Run(1000);
  rig.Play(true);
  rig.Run(StartLead + 10);
  EXPECT_EQ(rig.Journal("play") , (TLines{"play m.wav@0", "play m.wav@1500"}));
  rig.Play(false);
  EXPECT_EQ(rig.Journal("stop"), (TLines{"stop m.wav@1510"}));
}

TEST(kvQivMusicPlayer2, ReadyWhenEverythingIsLoaded) {
  TMusicShow show({4000, 8000}, MusicObject(MusicItem("m.wav", "Duration=10000")));
  show.Slides[1] = MusicObject(SoundComment("c.wav", "Duration=3000"));
  TPlayerRig rig(show);
  rig.Player->RunStep();  // nothing loaded yet
  EXPECT_FALSE(rig.Player->IsMusicReady());
  rig.Pump();
  EXPECT_TRUE(rig.Player->IsMusicReady());
  // A file that does not open is reported all the same, and stays silent.
  rig.Fake->SetMissing("c.wav");
  rig.SetTime(1000, -1);
  rig.Pump();
  EXPECT_TRUE(rig.Player->IsMusicReady());
  rig.Play(true);
  rig.Run(100);
  EXPECT_EQ(rig.Journal("play"), TLines{"play m.wav@0"});
}

TEST(kvQivMusicPlayer2, DisabledMusicSchedulesNothing) {
  TMusicShow show({4000}, MusicObject("music_disable=1\r\n" + MusicItem("m.wav", "Duration=10000")));
  show.Slides[1] = MusicObject(SoundComment("c.wav", "Duration=3000"));
  TPlayerRig rig(show);
  rig.Play(true);
  rig.Run(1000);
  EXPECT_EQ(rig.Journal(), TLines{});
  EXPECT_TRUE(rig.Player->IsMusicReady());
}

TEST(kvQivMusicPlayer2, WithoutDeviceTheProgramClockRuns) {
  TManualClock clock;
  TPlayerRig silent(TMusicShow({4000}, MusicObject(MusicItem("m.wav", "Duration=10000"))), false);
  EXPECT_EQ(silent.Player->GetDevice(), nullptr);
  EXPECT_EQ(silent.Player->GetVolume(), 0.0f);
  silent.Pump();  // the sequence asks for its file
  silent.Pump();  // and the loader answers at once
  EXPECT_TRUE(silent.Player->IsMusicReady());
  silent.Play(true);
  clock.Advance(250);
  EXPECT_EQ(silent.Player->GetTime(), 250);
}

// The sound output of these tests: counts the device's openings.
class TCountingOutput : public TSoundMixer {
 public:
  bool OpenDevice() override {
    ++Openings;
    return TSoundMixer::OpenDevice();
  }
  int Openings = 0;
};

// A show with nothing to play never opens the sound card, so no device
// thread wakes for it: its clock is the program's and the bar's volume
// stays its own. A show with music or a comment opens it and runs the
// sound card's clock (its silent ring).
TEST(kvQivMusicPlayer2, OnlyAShowWithSoundOpensTheDevice) {
  struct TCase {
    const char* Name;
    std::string Main;
    std::string Comment;
    bool Opens;
  };
  const TCase cases[] = {
      {"nothing to play", "", "", false},
      {"music switched off", "music_disable=1\r\n" + MusicItem("m.wav", "Duration=10000"),
       SoundComment("c.wav", "Duration=3000"), false},
      {"music", MusicItem("m.wav", "Duration=10000"), "", true},
      {"a slide's comment", "", SoundComment("c.wav", "Duration=3000"), true},
  };
  auto output = New<TCountingOutput>();
  TInstalledAPI<TSoundAPI> installed(SoundAPIClass, output.get());
  TInstalledAPI<TRef<TMusicPlayer>()> devicePlayer(MusicPlayerFactory, &CreateDevicePlayer);
  TInstalledAPI<TRef<TWaveOutDevice>()> waveOut(WaveOutDeviceFactory, &CreateWinWaveOutDevice);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    output->Openings = 0;
    TMusicShow show({4000, 8000}, c.Main.empty() ? "" : MusicObject(c.Main));
    if (!c.Comment.empty()) show.Slides[1] = MusicObject(c.Comment);
    TManualClock clock;
    auto player = New<TQivMusicPlayer>(show.Source().get(), false);
    player->SetPlaying(true);
    player->RunStep();
    clock.Advance(300);
    const double time = player->GetTime();
    EXPECT_EQ(output->Openings > 0, c.Opens);
    EXPECT_EQ(player->GetDevice() != nullptr, c.Opens);
    EXPECT_EQ(output->PlayingCount() > 0, c.Opens) << "the sound card's clock";
    if (!c.Opens) {
      EXPECT_EQ(time, 300) << "the program's clock";
      EXPECT_EQ(player->GetVolume(), 1.0f);
      player->SetVolume(0.25f);
      EXPECT_EQ(player->GetVolume(), 0.25f);
    }
    player->Stop();
  }
}

TEST(kvQivMusicPlayer2, Assertions) {
  EXPECT_EQ(AssertionText([] { New<TQivMusicPlayer>(nullptr, false); }),
            "No QivSource for QivMusicPlayer (kvQivMusicPlayer2, line 1120)");
  TPlayerRig rig(TMusicShow({4000}));
  rig.Player->GetEvents()->Post(99, nullptr);
  EXPECT_EQ(AssertionText([&] { rig.Pump(); }), "Unknown EventID (kvQivMusicPlayer2, line 1290)");
}

// The engine's calls against both running threads.
TEST(kvQivMusicPlayer2Threads, PlaySeekAndStopWhileRunning) {
  TMusicShow show({3000, 6000}, "opt_syncmode=1\r\n" + MusicObject(MusicItem("m.wav", "Duration=5000")));
  show.Slides[2] = MusicObject(SoundComment("c.wav", "Duration=2000"));
  TFakeMusicDeviceScope fake;
  auto player = New<TQivMusicPlayer>(show.Source().get(), false);
  ASSERT_TRUE(player->Start());
  ASSERT_TRUE(WaitUntil([&] { return player->IsMusicReady(); }));
  player->SetPlaying(true);
  double last = 0;
  for (int i = 0; i < 300; ++i) {
    fake->Advance(20);
    double now = player->GetTime();
    EXPECT_GE(now, last);
    last = now;
    if (i == 150) {
      player->SetTime(3500, -1);
      player->SetPlaying(true);
      last = 0;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  player->SetVolume(0.5f);
  EXPECT_EQ(player->GetVolume(), 0.5f);
  player->Stop();
  TLines journal = fake->TakeJournal();
  EXPECT_NE(std::find(journal.begin(), journal.end(), "open c.wav@0"), journal.end());
  player.reset();
  EXPECT_EQ(fake->LiveChannels(), 0);
}

}  // namespace

// The show clock against the sound card: ten minutes of a two-track show
// rendered by hand, faster than real time.
namespace {

// The wave-out device whose timer channel the test ticks by hand. Its rings
// get their first fill only: sound rendered faster than real time would
// overtake any feeding thread.
class TTickedDevice : public TWinWaveOutDevice {
 public:
  TRef<TTimerChannel> CreateTimerChannel() override {
    TRef<TTimerChannel> timer = TWinWaveOutDevice::CreateTimerChannel();
    LastTimer = static_cast<TwinTimerChannel*>(timer.get());
    return timer;
  }
  static inline std::atomic<TwinTimerChannel*> LastTimer{nullptr};
};

struct TClockShow {
  TClockShow() {
    SavedFactory = WaveOutDeviceFactory;
    WaveOutDeviceFactory = [] {
      auto device = New<TTickedDevice>();
      device->NotifyIntervalMs = INFINITE;
      device->WatchIntervalMs = INFINITE;
      return TRef<TWaveOutDevice>(std::move(device));
    };
    auto write = [&](const char* name, int16_t level) {
      std::vector<uint8_t> bytes = DcWave(level, 5000);
      std::ofstream(Folder.HostPath() / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                       std::streamsize(bytes.size()));
      UnicodeString path = Folder / AsciiToUnicode(name);
      return std::string(path.begin(), path.end());
    };
    std::string a = write("a.wav", 1000), b = write("b.wav", -2000);
    TMusicShow show({600000}, MusicObject(MusicObj("TMusicTrack", MusicItem(a, "Duration=5000")) +
                                          MusicObj("TMusicTrack", MusicItem(b, "Duration=5000")) +
                                          MusicObj("TMusicOptions", "IsRepeat=1\r\n")));
    Player = New<TQivMusicPlayer>(show.Source().get(), false);
    // Its own thread: releasing a playing channel waits for the killer,
    // which waits for the clock this test moves.
    Player->GetLoader()->Start();
  }
  ~TClockShow() {
    std::atomic<bool> stopped{false};
    std::thread clock([&] {
      while (!stopped) {
        Clock.Advance(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    Player.reset();
    stopped = true;
    clock.join();
    WaveOutDeviceFactory = SavedFactory;
  }

  void Pump() { Player->RunStep(); }
  // 5 ms of time and of sound (220 or 221 frames), the clock's tick, one
  // player step. Answers the frames rendered so far.
  uint64_t Step() {
    Clock.Advance(5);
    uint32_t frames = uint32_t((Elapsed + 5) * 441 / 10 - Elapsed * 441 / 10);
    Elapsed += 5;
    Sound.Render(frames);
    Frames += frames;
    if (TwinTimerChannel* timer = TTickedDevice::LastTimer.load()) timer->Tick();
    Pump();
    return Frames;
  }

  TManualClock Clock;
  TManualSound Sound;
  TTempFolder Folder;
  TRef<TWaveOutDevice> (*SavedFactory)() = nullptr;
  TRef<TQivMusicPlayer> Player;
  uint64_t Elapsed = 0;
  uint64_t Frames = 0;
};

double FramesMs(uint64_t frames) { return double(frames) / 44.1; }

TEST(kvQivMusicPlayer2Clock, FollowsTheRenderedSoundForTenMinutes) {
  TClockShow show;
  ASSERT_TRUE(WaitUntil([&] {
    show.Pump();
    return show.Player->IsMusicReady();
  }));
  show.Player->SetPlaying(true);
  show.Pump();
  // The clock starts once the music it starts with is heard.
  ASSERT_TRUE(WaitUntil([&] {
    show.Step();
    return show.Player->IsClockRunning();
  }));
  // Both tracks sound (one mix) beside the clock's silent ring.
  ASSERT_GE(show.Sound.Mixer->PlayingCount(), 2u);
  double origin = FramesMs(show.Step()) - show.Player->GetTime();
  double largest = 0;
  while (show.Elapsed < 300000) {
    double rendered = FramesMs(show.Step()) - origin;
    largest = std::max(largest, std::abs(show.Player->GetTime() - rendered));
  }
  // A whole millisecond of truncation, and one the clock owes the ring,
  // which it gives back over the next milliseconds instead of stepping back.
  EXPECT_LT(largest, 2.0);

  // Pause, seek back to two minutes, resume.
  show.Player->SetPlaying(false);
  show.Pump();
  for (int i = 0; i < 20; ++i) show.Step();
  std::atomic<bool> done{false};
  std::thread engine([&] {
    show.Player->SetTime(120000, -1);
    done = true;
  });
  while (!done) show.Pump();
  engine.join();
  show.Player->SetPlaying(true);
  show.Pump();
  double resumed = FramesMs(show.Frames);
  double afterResume = 0;
  while (show.Elapsed < 600000) {
    double rendered = FramesMs(show.Step()) - resumed;
    double difference = std::abs(show.Player->GetTime() - 120000 - rendered);
    if (rendered >= 100) afterResume = std::max(afterResume, difference);
  }
  EXPECT_LT(afterResume, 1.0);
  std::printf("largest clock difference: %.3f ms, after the seek: %.3f ms\n", largest, afterResume);
  RecordProperty("LargestDifferenceUs", int(largest * 1000));
}

}  // namespace
