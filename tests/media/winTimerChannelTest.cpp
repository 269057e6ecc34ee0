#include "media/winTimerChannel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "media/winWaveOutDevice.h"
#include "tests/media/ManualSound.h"

namespace {
// A timer channel on the manual output, ticked by hand.
struct TClockRig {
  TClockRig() {
    Device = New<TWinWaveOutDevice>();
    Device->WatchIntervalMs = INFINITE;
    Timer = TRef<TwinTimerChannel>::Adopt(static_cast<TwinTimerChannel*>(Device->CreateTimerChannel().Detach()));
  }
  // 10 ms of clock and of sound, then the watch thread's tick.
  void Step(uint32_t extraFrames = 0) {
    Clock.Advance(10);
    Sound.Render(441 + extraFrames);
    Timer->Tick();
  }
  // Plays and lets the silent ring move by one frame (less than 1 ms).
  void PlayAndStart() {
    Timer->Play();
    Sound.Render(1);
    Timer->Tick();
  }

  TManualClock Clock;
  TManualSound Sound;
  TRef<TWinWaveOutDevice> Device;
  TRef<TwinTimerChannel> Timer;
};
}  // namespace

TEST(winTimerChannelTest, ReadsZeroUntilTheSilentRingMoves) {
  TClockRig rig;
  EXPECT_EQ(rig.Timer->GetTime(), 0u) << "never played";
  rig.Timer->SetTime(700);
  rig.Timer->Play();
  EXPECT_TRUE(rig.Timer->IsPlaying());
  rig.Clock.Advance(50);
  rig.Timer->Tick();
  EXPECT_EQ(rig.Timer->GetTime(), 0u) << "the ring has not moved yet";
  rig.Sound.Render(1);
  rig.Timer->Tick();
  EXPECT_EQ(rig.Timer->GetTime(), 700u) << "continues from the kept time";
  rig.Clock.Advance(30);
  EXPECT_EQ(rig.Timer->GetTime(), 730u);
}

TEST(winTimerChannelTest, StopKeepsTheTimeAndPlayContinuesFromIt) {
  TClockRig rig;
  rig.PlayAndStart();
  for (int i = 0; i < 1234; ++i) rig.Step();  // two seconds of ring laps, several times
  rig.Clock.Advance(5);
  EXPECT_EQ(rig.Timer->GetTime(), 12345u);
  rig.Timer->Stop();
  EXPECT_FALSE(rig.Timer->IsPlaying());
  rig.Clock.Advance(1000);
  rig.PlayAndStart();
  EXPECT_EQ(rig.Timer->GetTime(), 12345u);
  rig.Step();
  EXPECT_EQ(rig.Timer->GetTime(), 12355u);
}

TEST(winTimerChannelTest, ADeviceAheadIsCaughtUpWithinAFewTicks) {
  TClockRig rig;
  rig.PlayAndStart();
  uint32_t start = rig.Timer->GetTime();
  for (int i = 0; i < 20; ++i) rig.Step();
  // 221 more frames: the ring is 5 ms ahead of the clock.
  rig.Step(221);
  std::vector<int32_t> ahead;
  for (int i = 0; i < 25; ++i) {
    rig.Step();
    ahead.push_back(int32_t(rig.Timer->GetTime() - start) - 10 * (22 + i));
  }
  // Half the gap each tick: level after three more ticks, then it stays.
  EXPECT_EQ(std::vector<int32_t>(ahead.begin(), ahead.begin() + 4), (std::vector<int32_t>{3, 4, 5, 5}));
  EXPECT_EQ(ahead.back(), 5);
}

TEST(winTimerChannelTest, ADeviceThatStalledIsFollowedWithinAFewTicks) {
  // The device takes no frames for 100 ms, then goes on: the clock waits
  // for it instead of keeping its lead.
  TClockRig rig;
  rig.PlayAndStart();
  uint32_t start = rig.Timer->GetTime();
  for (int i = 0; i < 20; ++i) rig.Step();
  for (int i = 0; i < 10; ++i) {
    rig.Clock.Advance(10);
    rig.Timer->Tick();
  }
  // It stands still rather than stepping back: a picture timed by it would
  // show an earlier frame again.
  std::vector<int32_t> behind;
  uint32_t last = rig.Timer->GetTime();
  for (int i = 0; i < 16; ++i) {
    for (int ms = 0; ms < 10; ++ms) {
      rig.Clock.Advance(1);
      EXPECT_GE(rig.Timer->GetTime(), last) << "after tick " << i;
      last = rig.Timer->GetTime();
    }
    behind.push_back(10 * (30 + i + 1) - int32_t(rig.Timer->GetTime() - start));
    rig.Sound.Render(441);
    rig.Timer->Tick();
  }
  EXPECT_GE(behind[5], 50);
  EXPECT_EQ(behind.back(), 100) << "the clock stands where the sound is: " << ::testing::PrintToString(behind);
}

TEST(winTimerChannelTest, TheClockNeverGoesBackAndFollowsASoundThatMovesInCoarseSteps) {
  // The ring moves 1024 frames (23 ms) at a time, as a device that takes
  // its sound a buffer at a time, and the clock looks every 10 ms. Now and
  // then the buffers come 300 frames (7 ms) late. Read every millisecond,
  // the clock never decreases, and it keeps to the sound's time: between
  // on time and the late buffers' 7 ms, not the up to a tick more that the
  // latest move alone would tell.
  TClockRig rig;
  rig.PlayAndStart();
  const uint32_t start = rig.Timer->GetTime();
  uint32_t last = start;
  uint64_t played = 0;
  int32_t earliest = 0, latest = 0;
  for (int ms = 1; ms <= 3000; ++ms) {
    rig.Clock.Advance(1);
    const uint64_t due = uint64_t(ms) * 441 / 10;
    const uint64_t late = (ms / 97) % 3 == 0 ? 300 : 0;
    while (played + 1024 + late <= due) {
      rig.Sound.Render(1024);
      played += 1024;
    }
    if (ms % 10 == 0) rig.Timer->Tick();
    const uint32_t now = rig.Timer->GetTime();
    EXPECT_GE(now, last) << "at " << ms << " ms";
    last = now;
    if (ms > 500) {
      const int32_t off = int32_t(now - start) - ms;
      earliest = std::min(earliest, off);
      latest = std::max(latest, off);
    }
  }
  EXPECT_GE(earliest, -10) << "the clock behind the sound";
  EXPECT_LE(latest, 0) << "the clock ahead of the sound";
}
