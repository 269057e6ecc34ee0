#include "media/MusicClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "media/ChannelKiller.h"
#include "media/MusicChannel.h"
#include "tests/media/MusicRig.h"

namespace {
using namespace std::chrono;

// Left: the frame index / 8, right: the negated value.
std::vector<uint8_t> RampWave(uint32_t seconds) {
  return Wave16(44100, 2, 44100 * seconds, [](uint32_t f, uint16_t c) { return c ? -int32_t(f / 8) : int32_t(f / 8); });
}

TChannelMusic* Music(const TRef<TChannel>& channel) { return static_cast<TChannelMusic*>(channel.get()); }

// The first frames of a music channel's ring, as written by its start.
std::vector<int16_t> RingStart(TMusicChannel* channel, uint32_t frames) {
  TSoundRegion first, second;
  TSoundBuffer* ring = TMusicRig::Ring(channel)->GetSoundBuffer();
  EXPECT_TRUE(ring->Lock(0, frames * 4, first, second));
  auto samples = AsSamples16(first.Data, frames * 4);
  ring->Unlock(first, second);
  return samples;
}

// Moves the ring on by half a second and lets it tick.
void PlayHalfASecond(TMusicRig& rig, TMusicChannel* channel) {
  rig.Sound.Render(22050);
  TMusicRig::Ring(channel)->Tick();
}
}  // namespace

TEST(MusicClassesTest, PlayStopAndResumeWhereItStopped) {
  // The killer runs on the real clock again before the channels go.
  std::optional<TManualClock> clock(std::in_place);
  TMusicRig rig;
  rig.Add(u"ramp.wav", RampWave(5));
  auto channel = rig.Player->CreateChannel(u"ramp.wav", -1);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetDuration(), 5000u);
  EXPECT_TRUE(channel->Play(10));
  ASSERT_TRUE(rig.WaitPlaying(1));
  EXPECT_FALSE(channel->Play(10)) << "already playing";
  TMusicChannel* first = Music(channel)->GetLastMusicChannel();
  TMusicRig::Ring(first)->Tick();
  PlayHalfASecond(rig, first);
  PlayHalfASecond(rig, first);
  EXPECT_EQ(channel->GetPosition(), 1000u);
  EXPECT_TRUE(channel->Stop(10));
  EXPECT_FALSE(channel->IsPlaying());
  EXPECT_TRUE(channel->Play(10));
  TMusicChannel* second = Music(channel)->GetLastMusicChannel();
  ASSERT_NE(second, first);
  ASSERT_TRUE(rig.WaitPlaying(2));
  auto ring = RingStart(second, 442);
  EXPECT_EQ(ring[0], 0) << "fading in";
  EXPECT_EQ(ring[2 * 441], (44100 + 441) / 8) << "resumed at 1000 ms";
  clock.reset();
}

// A start given its due time keeps to it: ahead of it the ring begins with
// the silence before it, late it leaves out what it missed (the device's
// next mix is now: the manual output has not rendered yet), and its
// position is where its sound begins. The start
// routine runs a little after the call: the shift is no more than asked,
// and no more than a scheduling delay less. A start that keeps its start
// (the one the clock waits for) leaves out nothing however late, and says
// how late it is heard.
TEST(MusicClassesTest, AStartKeepsToItsDueTime) {
  struct TCase {
    double DueMs;
    bool KeepStart;
  };
  for (const TCase& c : {TCase{200, false}, TCase{-100, false}, TCase{200, true}, TCase{-100, true}}) {
    SCOPED_TRACE(c.KeepStart ? "keeps its start" : "keeps to its time");
    TMusicRig rig;
    rig.Add(u"ramp.wav", RampWave(5));
    auto channel = rig.Player->CreateChannel(u"ramp.wav", -1);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(std::isnan(channel->StartLateMs()));
    EXPECT_TRUE(channel->Play(10, c.DueMs, c.KeepStart));
    ASSERT_TRUE(rig.WaitPlaying(1));
    // Well past the fade-in, the ramp's value tells its frame.
    const uint32_t at = 20000;
    auto ring = RingStart(Music(channel)->GetLastMusicChannel(), at + 1);
    const double shiftMs = (double(at) - 8.0 * ring[2 * at]) * 1000 / 44100;
    const double lateMs = channel->StartLateMs();
    if (c.KeepStart && c.DueMs < 0) {
      EXPECT_EQ(shiftMs, 0) << "the ring begins with the file's first frame";
      EXPECT_GE(lateMs, -c.DueMs - 0.5);
      EXPECT_LE(lateMs, -c.DueMs + 60);
    } else {
      EXPECT_LE(shiftMs, c.DueMs + 0.5) << "due in " << c.DueMs << " ms";
      EXPECT_GE(shiftMs, c.DueMs - 60) << "due in " << c.DueMs << " ms";
      if (c.KeepStart) {
        EXPECT_NEAR(lateMs, 0, 0.5) << "on time";
      } else {
        EXPECT_TRUE(std::isnan(lateMs));
      }
    }
    // Nothing played yet: the position is where the sound begins.
    EXPECT_NEAR(channel->GetPosition(), std::max(0.0, -shiftMs), 1.5);
  }
}

// The clock waits for a start that keeps its start until it is heard
// (StartLateMs). Its ring's thread writes the first part and then puts the
// ring in the mix; on a busy machine that thread can be held up in between:
// the start is not heard until the ring is in the mix.
TEST(MusicClassesTest, AStartIsHeardOnlyOnceItsRingIsInTheMix) {
  TMusicRig rig;
  rig.Add(u"ramp.wav", RampWave(5));
  auto channel = rig.Player->CreateChannel(u"ramp.wav", -1);
  ASSERT_TRUE(channel);
  // The ring's thread stands after its first part until let go (a minute
  // at most), as a thread the scheduler holds up would.
  struct THold {
    std::atomic<bool> Written{false}, LetGo{false};
  };
  auto hold = std::make_shared<THold>();
  struct TLetGo {
    std::shared_ptr<THold> Hold;
    ~TLetGo() { Hold->LetGo = true; }
  } letGo{hold};
  TWinWaveOutBuffer* ring = TMusicRig::Ring(Music(channel)->GetLastMusicChannel());
  ring->OnStart = [fill = ring->OnStart, hold](TWaveOutBuffer* sender, uint8_t* data, uint32_t bytes) {
    fill(sender, data, bytes);
    hold->Written = true;
    const auto giveUp = steady_clock::now() + minutes(1);
    while (!hold->LetGo && steady_clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(1));
  };
  EXPECT_TRUE(channel->Play(10, -100, true));
  ASSERT_TRUE(WaitUntil([&] { return hold->Written.load(); }));
  EXPECT_TRUE(std::isnan(channel->StartLateMs())) << "heard before its ring plays";
  EXPECT_EQ(rig.Sound.Mixer->PlayingCount(), 0u);
  hold->LetGo = true;
  ASSERT_TRUE(WaitUntil([&] { return !std::isnan(channel->StartLateMs()); }));
  EXPECT_EQ(rig.Sound.Mixer->PlayingCount(), 1u) << "heard, so in the mix";
  EXPECT_GE(channel->StartLateMs(), 100 - 0.5);
}

TEST(MusicClassesTest, SetPositionWhilePlayingRestartsThereWithFades) {
  // The killer runs on the real clock again before the channels go.
  std::optional<TManualClock> clock(std::in_place);
  TMusicRig rig;
  rig.Add(u"ramp.wav", RampWave(5));
  auto channel = rig.Player->CreateChannel(u"ramp.wav", 500);
  ASSERT_TRUE(channel);
  ASSERT_TRUE(channel->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  TMusicChannel* old = Music(channel)->GetLastMusicChannel();
  EXPECT_EQ(RingStart(old, 2)[2], (22050 + 1) / 8) << "created at 500 ms";
  channel->SetPosition(3000);
  TMusicChannel* next = Music(channel)->GetLastMusicChannel();
  ASSERT_NE(next, old);
  EXPECT_EQ(old->GetState(), TMusicChannel::msStopping);
  // The old one fades out over 10 ms and is handed to the killer.
  ASSERT_TRUE(WaitUntil([&] { return old->GetKillDelay() != -1; }));
  ASSERT_TRUE(rig.WaitPlaying(2));
  auto ring = RingStart(next, 442);
  EXPECT_EQ(ring[0], 0);
  EXPECT_LT(ring[2 * 220], (132300 + 220) / 8);
  EXPECT_EQ(ring[2 * 441], (132300 + 441) / 8);
  clock.reset();
}

TEST(MusicClassesTest, PlayerVolumeReachesLaterChannelsAndNamesLoseTheirQuery) {
  TMusicRig rig;
  rig.Add(u"a.wav", DcWave(1000, 500));
  rig.Player->SetVolume(0.5f);
  auto channel = rig.Player->CreateChannel(u"a.wav?x", -1);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetVolume(), 0.5f);
  TMusicChannel* music = Music(channel)->GetLastMusicChannel();
  EXPECT_EQ(TMusicRig::Ring(music)->GetSoundBuffer()->GetVolume(), -600);
  for (const auto& name : rig.Opened) EXPECT_EQ(name, u"a.wav");
  EXPECT_FALSE(rig.Player->CreateChannel(u"missing.wav", -1));
}

TEST(MusicClassesTest, FadeLengthsAndGains) {
  TMusicRig rig;
  rig.Add(u"dc.wav", DcWave(10000, 500));
  TWaveLayout layout;
  layout.Rate = 2000;
  layout.Bits = 8;
  std::vector<uint8_t> bytes8;
  for (int i = 0; i < 2000; ++i) bytes8.insert(bytes8.end(), {0, 255});
  rig.Add(u"eight.wav", MakeWave(layout, bytes8));

  auto quick = rig.Player->CreateChannel(u"dc.wav", -1);
  ASSERT_TRUE(quick->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  auto ring = RingStart(Music(quick)->GetLastMusicChannel(), 2);
  EXPECT_EQ(ring[0], 0) << "a 0 ms fade still lasts one frame";
  EXPECT_EQ(ring[2], 10000);

  auto slow = rig.Player->CreateChannel(u"dc.wav", -1);
  ASSERT_TRUE(slow->Play(10));
  ASSERT_TRUE(rig.WaitPlaying(2));
  ring = RingStart(Music(slow)->GetLastMusicChannel(), 442);
  EXPECT_NEAR(ring[2 * 220], 10000 * 220 / 441.0, 1);
  EXPECT_NEAR(ring[2 * 440], 10000 * 440 / 441.0, 1);
  EXPECT_EQ(ring[2 * 441], 10000) << "441 frames at 44.1 kHz";

  // 2000 Hz, 1 ms: two frames of fade, the second at gain 0.5.
  auto eight = rig.Player->CreateChannel(u"eight.wav", -1);
  ASSERT_TRUE(eight->Play(1));
  ASSERT_TRUE(rig.WaitPlaying(3));
  TSoundRegion first, second;
  TSoundBuffer* ring8 = TMusicRig::Ring(Music(eight)->GetLastMusicChannel())->GetSoundBuffer();
  ASSERT_TRUE(ring8->Lock(0, 6, first, second));
  std::vector<int> samples(first.Data, first.Data + 6);
  ring8->Unlock(first, second);
  EXPECT_EQ(samples, (std::vector<int>{128, 128, 64, 192, 0, 255}));
}

TEST(MusicClassesTest, AFileEndingWhilePlayingIsHandedOverAfterItsQueuedSound) {
  // The killer runs on the real clock again before the channels go.
  std::optional<TManualClock> clock(std::in_place);
  TMusicRig rig;
  rig.Add(u"short.wav", DcWave(3000, 200));
  // Ending at the first tick: the whole ring counts as queued.
  auto atOnce = rig.Player->CreateChannel(u"short.wav", -1);
  ASSERT_TRUE(atOnce->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  TMusicChannel* a = Music(atOnce)->GetLastMusicChannel();
  TMusicRig::Ring(a)->Tick();
  EXPECT_EQ(a->GetKillDelay(), 2020);

  // Ending after half a second played: 1.5 s queued + 20 ms.
  auto later = rig.Player->CreateChannel(u"short.wav", -1);
  ASSERT_TRUE(later->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(2));
  TMusicChannel* b = Music(later)->GetLastMusicChannel();
  PlayHalfASecond(rig, b);
  EXPECT_EQ(b->GetKillDelay(), 1520);
  // A stop during the last part: the delay is that of the sound still
  // queued before the fade reaches silence (25 ms past the write cursor,
  // plus the 10 ms fade).
  ASSERT_TRUE(later->Stop(10));
  ASSERT_TRUE(WaitUntil([&] { return b->GetKillDelay() != 1520; }));
  EXPECT_NEAR(b->GetKillDelay(), 20 + (6456 + 1760) / 176.4, 1);
  clock.reset();
}

TEST(MusicClassesTest, FloatFileAtFortyEightKilohertzPlaysAtItsOwnPitch) {
  TMusicRig rig;
  TWaveLayout layout;
  layout.Tag = WAVE_FORMAT_IEEE_FLOAT;
  layout.Rate = 48000;
  layout.Bits = 32;
  layout.Channels = 1;
  std::vector<uint8_t> bytes(48000 * 2 * 4);
  for (int i = 0; i < 96000; ++i) {
    float s = float(0.5 * std::sin(2 * M_PI * 1000.0 * i / 48000));
    std::memcpy(&bytes[size_t(i) * 4], &s, 4);
  }
  rig.Add(u"tone.wav", MakeWave(layout, bytes));
  auto channel = rig.Player->CreateChannel(u"tone.wav", -1);
  ASSERT_TRUE(channel);
  TMusicChannel* music = Music(channel)->GetLastMusicChannel();
  const TWaveFormatEx& format = music->GetOutputFormat();
  EXPECT_EQ(format.SamplesPerSec, 44100u);
  EXPECT_EQ(format.Channels, 2u);
  ASSERT_TRUE(channel->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  auto out = rig.Sound.Render(44100);
  int crossings = 0;
  for (size_t i = 2 * 1000; i + 2 < out.size(); i += 2) crossings += (out[i] < 0) != (out[i + 2] < 0);
  // Two crossings a period over (44100 - 1000) frames.
  EXPECT_NEAR(crossings / 2.0 * 44100 / 43099, 1000, 3);
}

// On the program's clock, which only the test moves: the killer looks every
// 10 ms of real time, however late a busy machine wakes it, and sees the
// delay pass exactly where the test moves the clock past it.
TEST(MusicClassesTest, KillerReturnsAChannelAfterItsDelay) {
  std::optional<TManualClock> clock(std::in_place);
  TMusicRig rig;
  rig.Add(u"short.wav", DcWave(3000, 200));
  auto channel = rig.Player->CreateChannel(u"short.wav", -1);
  ASSERT_TRUE(channel->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  TMusicChannel* music = Music(channel)->GetLastMusicChannel();
  TMusicRig::Ring(music)->Tick();
  ASSERT_EQ(music->GetKillDelay(), 2020);
  clock->Advance(2020);
  // Room for several of its looks: none may hand the channel back yet.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(Music(channel)->MusicChannelCount(), 1u) << "handed back before its delay had passed";
  clock->Advance(1);
  EXPECT_TRUE(WaitUntil([&] { return Music(channel)->MusicChannelCount() == 0; })) << "kept after its delay";
  clock.reset();
}

// Idle, the killer waits for nothing but a channel or its end: an end it
// did not hear would keep it waiting for ever.
TEST(MusicClassesTest, AnIdleKillerEndsAtOnce) {
  auto killer = New<TChannelKiller>();
  killer->Terminate();
  EXPECT_TRUE(killer->WaitForTimeout(10000)) << "its end did not wake it";
}

TEST(MusicClassesTest, DisposalLetsGoOfChannelsThatNeverFinish) {
  TMusicRig rig;
  rig.Add(u"dc.wav", DcWave(3000, 5000));
  auto channel = rig.Player->CreateChannel(u"dc.wav", -1);
  ASSERT_TRUE(channel->Play(0));
  ASSERT_TRUE(rig.WaitPlaying(1));
  // A fade far longer than the queued sound, on a device that no longer
  // moves: it never reaches silence.
  ASSERT_TRUE(channel->Stop(100000));
  auto start = steady_clock::now();
  channel.reset();
  auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
  EXPECT_GE(waited, 2900);
  EXPECT_LT(waited, 5000);
  EXPECT_EQ(rig.Sound.Mixer->PlayingCount(), 0u) << "its ring was released";
}
