/*
 * Drives the software mixer through TManualSound, which renders a given number of frames into
 * interleaved 16-bit stereo. Buffers of 8- or 16-bit PCM at different rates and channel counts are
 * filled with constant values and played together. The output is checked for gain, clamping and
 * format conversion, along with cursor movement, locks across the buffer end, and refused formats.
 */
#include "media/SoundMixer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/ManualSound.h"

namespace {
// Returns a tenth of a second holding one constant per channel, rounded down to whole frames:
// 44100 Hz stereo 16-bit gives 176400 / 10 = 17640 bytes. The lock covers the whole buffer from 0,
// so every write lands in the first region.
TRef<TSoundBuffer> DcBuffer(TSoundMixer* mixer, uint32_t rate, uint16_t channels, uint16_t bits, int32_t left,
                            int32_t right) {
  TWaveFormatEx format = PcmFormat(rate, channels, bits);
  uint32_t bytes = format.AvgBytesPerSec / 10 / format.BlockAlign * format.BlockAlign;
  TRef<TSoundBuffer> buffer = mixer->CreateSoundBuffer(format, bytes, false);
  TSoundRegion first, second;
  EXPECT_TRUE(buffer->Lock(0, bytes, first, second));
  for (uint32_t i = 0; i < bytes; i += format.BlockAlign) {
    for (uint32_t c = 0; c < channels; ++c) {
      int32_t v = c == 0 ? left : right;
      if (bits == 16) {
        int16_t s = int16_t(v);
        std::memcpy(first.Data + i + 2 * c, &s, 2);
      } else {
        // 8-bit samples are unsigned bytes, one per channel.
        first.Data[i + c] = uint8_t(v);
      }
    }
  }
  buffer->Unlock(first, second);
  return buffer;
}
}  // namespace

TEST(SoundMixerTest, BuffersOfMixedFormatsSumWithTheirGains) {
  TManualSound sound;
  auto stereo = DcBuffer(sound.Mixer.get(), 44100, 2, 16, 10000, -10000);
  // 8-bit 192 is 64 above silence: 16384 in 16 bits.
  auto mono = DcBuffer(sound.Mixer.get(), 22050, 1, 8, 192, 192);
  // The volume is in hundredths of a decibel, so -600 is -6 dB.
  mono->SetVolume(-600);  // 10^(-0.3) = 0.501
  stereo->Play();
  mono->Play();
  auto out = sound.Render(512);
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_NEAR(out[i], 10000 + 16384 * 0.501187, 1.5) << "frame " << i / 2;
    ASSERT_NEAR(out[i + 1], -10000 + 16384 * 0.501187, 1.5) << "frame " << i / 2;
  }
}

TEST(SoundMixerTest, SumsClampToSixteenBits) {
  TManualSound sound;
  auto a = DcBuffer(sound.Mixer.get(), 44100, 2, 16, 30000, -30000);
  // Scaled to 16 bits, 255 is 32512 and 0 is -32768. The sums 62512 and -62768 therefore clamp to
  // 32767 and -32768.
  auto b = DcBuffer(sound.Mixer.get(), 11025, 2, 8, 255, 0);
  a->Play();
  b->Play();
  auto out = sound.Render(256);
  for (size_t i = 0; i < out.size(); i += 2) {
    ASSERT_EQ(out[i], 32767);
    ASSERT_EQ(out[i + 1], -32768);
  }
}

TEST(SoundMixerTest, CursorsMoveByTheDeviceFramesAtTheBufferRate) {
  // After 512 device frames, each play cursor moves by the frames that time covers at the buffer's
  // rate. At 44100 Hz stereo 16-bit that is 2048 bytes, while at 8000 Hz it is 92.88 frames,
  // counted as 92. The write cursor leads by one such period, rounded up.
  struct TCase {
    uint32_t Rate;
    uint16_t Channels, Bits;
    uint32_t PlayAfter512, Lead;  // bytes
  } cases[] = {
      {44100, 2, 16, 2048, 2048},  // a period ahead
      {22050, 1, 8, 256, 256},
      {11025, 2, 8, 256, 256},
      {8000, 1, 16, 2 * 92, 2 * 93},  // 92.88 frames played, lead rounded up
  };
  for (const TCase& c : cases) {
    TManualSound sound;
    TWaveFormatEx format = PcmFormat(c.Rate, c.Channels, c.Bits);
    auto buffer = sound.Mixer->CreateSoundBuffer(format, format.AvgBytesPerSec, false);
    buffer->Play();
    sound.Render(512);
    uint32_t play, write;
    buffer->GetCurrentPosition(play, write);
    EXPECT_EQ(play, c.PlayAfter512) << c.Rate;
    EXPECT_EQ(write, play + c.Lead) << c.Rate;
  }
}

TEST(SoundMixerTest, SilentAndStoppedBuffers) {
  TManualSound sound;
  auto loud = DcBuffer(sound.Mixer.get(), 44100, 2, 16, 5000, 5000);
  // 352800 bytes is two seconds. The final true makes the buffer silent, so the nonzero first
  // frame is never mixed, yet 100 rendered frames still move its cursor by 400 bytes.
  auto silent = sound.Mixer->CreateSoundBuffer(PcmFormat(44100, 2, 16), 352800, true);
  TSoundRegion first, second;
  ASSERT_TRUE(silent->Lock(0, 4, first, second));
  std::memset(first.Data, 0x40, 4);
  silent->Unlock(first, second);
  silent->Play();
  EXPECT_EQ(sound.Render(100)[0], 0) << "a silent buffer is never heard";
  uint32_t play, write;
  silent->GetCurrentPosition(play, write);
  EXPECT_EQ(play, 400u) << "but its cursor moves";

  loud->Play();
  loud->Stop();
  loud->GetCurrentPosition(play, write);
  EXPECT_EQ(sound.Render(100)[0], 0);
  uint32_t after;
  loud->GetCurrentPosition(after, write);
  EXPECT_EQ(after, play) << "a stopped buffer keeps its cursor";
  // Volumes below -10000 are held at -10000, and only the silent buffer still counts as playing.
  loud->SetVolume(-20000);
  EXPECT_EQ(loud->GetVolume(), -10000);
  EXPECT_EQ(sound.Mixer->PlayingCount(), 1u);
}

TEST(SoundMixerTest, LockGivesTwoRegionsAcrossTheEnd) {
  TManualSound sound;
  auto buffer = sound.Mixer->CreateSoundBuffer(PcmFormat(44100, 2, 16), 4000, false);
  TSoundRegion first, second;
  // A 12-byte lock from 3996 in a 4000-byte buffer wraps: 4 bytes at the end, then 8 from the
  // start of the same storage.
  ASSERT_TRUE(buffer->Lock(3996, 12, first, second));
  EXPECT_EQ(first.Bytes, 4u);
  EXPECT_EQ(second.Bytes, 8u);
  EXPECT_EQ(second.Data + 3996, first.Data);
  buffer->Unlock(first, second);
  ASSERT_TRUE(buffer->Lock(0, 4000, first, second));
  EXPECT_EQ(second.Bytes, 0u);
  EXPECT_FALSE(buffer->Lock(4000, 4, first, second));
  EXPECT_FALSE(buffer->Lock(0, 4004, first, second));
}

TEST(SoundMixerTest, RefusesWhatItCannotPlay) {
  TManualSound sound;
  TWaveFormatEx floatFormat = PcmFormat(44100, 2, 32);
  floatFormat.FormatTag = WAVE_FORMAT_IEEE_FLOAT;
  // 24-bit, three-channel, float and zero-rate formats all fail, as does 4002 bytes, which is not
  // a multiple of the 4-byte block.
  TWaveFormatEx cases[] = {PcmFormat(44100, 2, 24), PcmFormat(44100, 3, 16), floatFormat, PcmFormat(0, 2, 16)};
  for (const auto& format : cases) EXPECT_FALSE(sound.Mixer->CreateSoundBuffer(format, 4800, false));
  EXPECT_FALSE(sound.Mixer->CreateSoundBuffer(PcmFormat(44100, 2, 16), 4002, false)) << "not whole frames";
}
