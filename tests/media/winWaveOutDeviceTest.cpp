#include "media/winWaveOutDevice.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "tests/media/ManualSound.h"
#include "tests/support/PlatformFakes.h"

namespace {
// A buffer on the manual output whose notification thread ticks only when
// woken; the test ticks by hand. Records every callback region.
struct TFedBuffer {
  struct TRegion {
    char Kind;  // 'S'tart, 'R'ewrite, 'F'ill
    uint32_t Offset, Bytes;
  };

  explicit TFedBuffer(const TWaveFormatEx& format) {
    Device = New<TWinWaveOutDevice>();
    Device->NotifyIntervalMs = INFINITE;
    Buffer = New<TWinWaveOutBuffer>(Device.get(), 2 * format.AvgBytesPerSec, format);
    Buffer->OnStart = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) {
      Base = data;
      Record('S', data, bytes);
    };
    Buffer->OnRewrite = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { Record('R', data, bytes); };
    Buffer->OnFill = [this](TWaveOutBuffer*, uint8_t* data, uint32_t bytes) { Record('F', data, bytes); };
  }

  void Record(char kind, uint8_t* data, uint32_t bytes) {
    std::lock_guard guard(Lock);
    Regions.push_back({kind, uint32_t(data - Base), bytes});
  }
  std::vector<TRegion> Take() {
    std::lock_guard guard(Lock);
    return std::exchange(Regions, {});
  }
  size_t Count() {
    std::lock_guard guard(Lock);
    return Regions.size();
  }
  TWinWaveOutBuffer* Win() { return static_cast<TWinWaveOutBuffer*>(Buffer.get()); }

  // Starts feeding and waits until the ring plays.
  void Start(TManualSound& sound) {
    ASSERT_TRUE(Buffer->StartFeeding());
    ASSERT_TRUE(WaitUntil([&] { return sound.Mixer->PlayingCount() == 1; }));
  }

  std::mutex Lock;
  uint8_t* Base = nullptr;
  std::vector<TRegion> Regions;
  TRef<TWinWaveOutDevice> Device;
  TRef<TWaveOutBuffer> Buffer;
};
}  // namespace

TEST(winWaveOutDeviceTest, RingStartFillAndTickSizes) {
  TManualSound sound;
  TFedBuffer fed(PcmFormat(44100, 2, 16));
  EXPECT_EQ(fed.Win()->GetRingSize(), 352800u);
  EXPECT_EQ(fed.Buffer->GetFillLimit(), 264600u);
  fed.Start(sound);
  fed.Win()->Tick();
  auto regions = fed.Take();
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].Kind, 'S');
  EXPECT_EQ(regions[0].Bytes, 264600u);
  EXPECT_EQ(regions[1].Kind, 'F');
  EXPECT_EQ(regions[1].Offset, 264600u);
  EXPECT_EQ(regions[1].Bytes, 88200u);
  // A full second played: still at most half a second per tick.
  sound.Render(44100);
  fed.Win()->Tick();
  regions = fed.Take();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].Offset, 0u);
  EXPECT_EQ(regions[0].Bytes, 88200u);
  // Nothing played since: the next tick fills up to the play cursor, the
  // one after finds the ring full and writes nothing.
  fed.Win()->Tick();
  regions = fed.Take();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].Offset, 88200u);
  fed.Win()->Tick();
  EXPECT_EQ(fed.Count(), 0u);
}

TEST(winWaveOutDeviceTest, RegionsOfAnOddByteRateEndOnWholeFrames) {
  TManualSound sound;
  TFedBuffer fed(PcmFormat(11025, 2, 8));  // 22050 bytes a second, 2 per frame
  EXPECT_EQ(fed.Win()->GetMaxFill(), 11024u);
  EXPECT_EQ(fed.Buffer->GetFillLimit(), 33074u);
  fed.Start(sound);
  for (uint32_t frames : {1001u, 333u, 44100u, 7u, 12345u, 30000u}) {
    sound.Render(frames);
    fed.Win()->Tick();
  }
  auto regions = fed.Take();
  ASSERT_GT(regions.size(), 4u);
  for (const auto& r : regions) {
    EXPECT_EQ(r.Offset % 2, 0u) << r.Kind << " at " << r.Offset;
    EXPECT_EQ(r.Bytes % 2, 0u) << r.Kind << " at " << r.Offset;
  }
}

TEST(winWaveOutDeviceTest, TwoWrapsOfThePlayCursorAddFourSeconds) {
  TManualClock clock;
  TManualSound sound;
  TFedBuffer fed(PcmFormat(44100, 2, 16));
  fed.Start(sound);
  fed.Win()->Tick();
  EXPECT_EQ(fed.Buffer->GetPlayTime(), 0u);
  // Half a second at a time, so that every tick finds room to fill.
  for (int i = 1; i <= 8; ++i) {
    sound.Render(22050);
    fed.Win()->Tick();
    EXPECT_EQ(fed.Buffer->GetPlayTime(), uint32_t(500 * i));
  }
  clock.Advance(7);
  EXPECT_EQ(fed.Buffer->GetPlayTime(), 4007u) << "between ticks the time runs on with the clock";
}

TEST(winWaveOutDeviceTest, StopFeedingRewritesTheQueuedDataPastTheWriteCursor) {
  TManualSound sound;
  TFedBuffer fed(PcmFormat(44100, 2, 16));
  fed.Start(sound);
  fed.Take();
  fed.Buffer->StopFeeding();  // wakes the thread: the tick runs at once
  ASSERT_TRUE(WaitUntil([&] { return fed.Count() == 2; }));
  auto regions = fed.Take();
  // Write cursor 2048 (a period ahead) + 25 ms (44100 div 40 = 1102 frames).
  EXPECT_EQ(regions[0].Kind, 'R');
  EXPECT_EQ(regions[0].Offset, 6456u);
  EXPECT_EQ(regions[0].Bytes, 264600u - 6456u);
  EXPECT_EQ(regions[1].Kind, 'F');
  EXPECT_EQ(fed.Win()->GetWritePosition(), 0u);
  // Now the ring is full (write position on the play cursor): a stop
  // rewrites everything queued past the write cursor.
  fed.Buffer->StopFeeding();
  ASSERT_TRUE(WaitUntil([&] { return fed.Count() == 1; }));
  regions = fed.Take();
  EXPECT_EQ(regions[0].Kind, 'R');
  EXPECT_EQ(regions[0].Offset, 6456u);
  EXPECT_EQ(regions[0].Bytes, 352800u - 6456u);
}

TEST(winWaveOutDeviceTest, VolumeInHundredthsOfADecibel) {
  TManualSound sound;
  TFedBuffer fed(PcmFormat(44100, 2, 16));
  struct TCase {
    float Volume;
    int32_t Device;
  } cases[] = {{0.5f, -600}, {0.0f, -10000}, {2.0f, 0}, {1.0f, 0}, {0.25f, -1200}};
  for (const TCase& c : cases) {
    fed.Buffer->SetVolume(c.Volume);
    EXPECT_EQ(fed.Win()->GetSoundBuffer()->GetVolume(), c.Device) << c.Volume;
    EXPECT_EQ(fed.Buffer->GetVolume(), c.Volume);
  }
}

TEST(winWaveOutDeviceTest, ABufferThatCouldNotBeMadeSaysSoAndStaysQuiet) {
  TManualSound sound;
  TFedBuffer fed(PcmFormat(44100, 2, 24));  // the output takes 8 or 16 bits only
  EXPECT_FALSE(fed.Device->CreateBuffer(PcmFormat(44100, 2, 24))) << "the device makes none";
  EXPECT_FALSE(fed.Buffer->StartFeeding());
  fed.Buffer->StopFeeding();
  fed.Buffer->SetVolume(0.5f);
  EXPECT_EQ(fed.Buffer->GetQueuedBytes(), 0u);
  EXPECT_EQ(fed.Buffer->GetPlayTime(), 0u);
  fed.Buffer.reset();
  EXPECT_EQ(fed.Count(), 0u);
}

TEST(winWaveOutDeviceTest, WithoutAnOutputTheDeviceIsNotReady) {
  TRef<TWaveOutDevice> device;
  {
    TInstalledAPI<TSoundAPI> none(SoundAPIClass, nullptr);
    device = WaveOutDeviceFactory();
  }
  EXPECT_FALSE(device->IsReady());
}

TEST(winWaveOutDeviceTest, BuffersAndClocksNeedTheirOwnDevice) {
  class TOtherDevice : public TWaveOutDevice {
   public:
    bool IsReady() override { return true; }
    TRef<TWaveOutBuffer> CreateBuffer(const TWaveFormatEx&) override { return nullptr; }
    TRef<TTimerChannel> CreateTimerChannel() override { return nullptr; }
  };
  auto other = New<TOtherDevice>();
  try {
    New<TWinWaveOutBuffer>(other.get(), 1000u, PcmFormat(44100, 2, 16));
    FAIL();
  } catch (const EWaveOutError& e) {
    EXPECT_STREQ(e.what(), "WaveOutDevice is not TWinWaveOutDevice");
  }
}
