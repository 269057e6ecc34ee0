/*
 * Checks TWavConverter on RIFF/WAVE files built in memory by MakeWave. Each file is first read by
 * TMediaInfoExtractor, whose info then opens the converter over the same stream. DecodeAllWav
 * drains the output with FillOutput and Consume until the converter reports the end. The tests
 * cover end padding, which output format is kept, 32-bit integer samples, seeking, refused
 * layouts, and headers with a streaming size or a zero byte rate.
 */
#include "media/WavConverter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/MusicTypes.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

// An opened decoder over a made file.
struct TOpened {
  TRef<TWavConverter> Converter;
  TMediaInfo Info;
  // Set from Open; Info is filled even when opening fails.
  bool Opened = false;
};

TOpened OpenWave(const std::vector<uint8_t>& file) {
  TOpened result;
  auto stream = MemoryStreamOf(file);
  EXPECT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"test.wav", result.Info));
  result.Converter = New<TWavConverter>();
  result.Converter->Stream = stream;
  result.Opened = result.Converter->Open(result.Info);
  return result;
}

// Everything the decoder delivers until it reports the end.
std::vector<uint8_t> DecodeAllWav(TWavConverter* converter, uint32_t request = 4096, int32_t limit = 100000) {
  std::vector<uint8_t> all;
  // The limit stops a decoder that never reports the end. Each true FillOutput is expected to
  // leave request bytes at Output->Data, which are copied and consumed, while the block from the
  // final false call is dropped.
  while (limit-- > 0 && converter->FillOutput(request)) {
    all.insert(all.end(), converter->Output->Data, converter->Output->Data + request);
    converter->Output->Consume(request);
  }
  return all;
}

// 100 bytes of value 7 are followed by the sample width's silence, 128 for unsigned 8-bit and 0
// for 16-bit. Once the data is used up, FillOutput returns false but still supplies a full block
// of silence.
TEST(WavConverter, EndPaddingIsSilenceOfTheSampleWidth) {
  struct {
    uint16_t Bits;
    uint8_t Silence;
  } cases[] = {{8, 128}, {16, 0}};
  for (const auto& c : cases) {
    TWaveLayout layout;
    layout.Channels = 1;
    layout.Bits = c.Bits;
    auto opened = OpenWave(MakeWave(layout, std::vector<uint8_t>(100, 7)));
    ASSERT_TRUE(opened.Opened);
    TWavConverter* converter = opened.Converter.get();
    EXPECT_TRUE(converter->FillOutput(1000));
    EXPECT_EQ(converter->Output->Data[99], 7);
    EXPECT_EQ(converter->Output->Data[100], c.Silence) << c.Bits;
    EXPECT_EQ(converter->Output->Data[999], c.Silence);
    converter->Output->Consume(1000);
    // Exhausted: false, and the block is silence.
    EXPECT_FALSE(converter->FillOutput(1000));
    EXPECT_EQ(converter->Output->Used, 1000u);
    EXPECT_EQ(converter->Output->Data[0], c.Silence);
  }
}

// 8-bit mono and 16-bit stereo are delivered in their own format, while the others are converted
// to StandardPcmFormat. Either way, 4410 frames last 4410 / rate seconds, for example 0.2 s at
// 22050 Hz.
TEST(WavConverter, OutputFormats) {
  struct {
    const char* Name;
    uint16_t Tag, Channels, Bits;
    uint32_t Rate;
    bool Standard;  // delivered as 44.1 kHz stereo 16-bit
  } cases[] = {
      {"8-bit mono", 1, 1, 8, 22050, false},      {"16-bit stereo", 1, 2, 16, 48000, false},
      {"24-bit mono", 1, 1, 24, 48000, true},     {"float stereo", 3, 2, 32, 22050, true},
      {"32-bit integer", 1, 2, 32, 44100, true},
  };
  for (const auto& c : cases) {
    TWaveLayout layout;
    layout.Tag = c.Tag;
    layout.Channels = c.Channels;
    layout.Bits = c.Bits;
    layout.Rate = c.Rate;
    auto opened = OpenWave(MakeWave(layout, std::vector<uint8_t>(c.Channels * c.Bits / 8 * 4410, 0)));
    ASSERT_TRUE(opened.Opened) << c.Name;
    const TWaveFormatEx& out = opened.Converter->Output->Format;
    if (c.Standard) {
      EXPECT_TRUE(SameWaveFormat(out, StandardPcmFormat)) << c.Name;
    } else {
      EXPECT_TRUE(SameWaveFormat(out, opened.Info.Format)) << c.Name;
    }
    // Four-byte requests keep padding from the last fill well inside the 2 ms tolerance.
    std::vector<uint8_t> pcm = DecodeAllWav(opened.Converter.get(), 4);
    double seconds = double(pcm.size()) / out.AvgBytesPerSec;
    EXPECT_NEAR(seconds, 4410.0 / c.Rate, 0.002) << c.Name;
  }
}

TEST(WavConverter, ThirtyTwoBitIntegersAreIntegers) {
  // Integer samples, not floats: 0x12345678 plays as 0x1234.
  TWaveLayout layout;
  layout.Bits = 32;
  std::vector<uint8_t> data;
  // Eight stereo frames of 0x12345678 are followed by eight of 0xEDCC0000. The output keeps the
  // top 16 bits, so the first frames carry 0x1234.
  for (int32_t i = 0; i < 16; ++i) PutLe(data, i < 8 ? 0x12345678u : 0xEDCC0000u, 4);
  auto opened = OpenWave(MakeWave(layout, data));
  ASSERT_TRUE(opened.Opened);
  ASSERT_TRUE(opened.Converter->FillOutput(32));
  std::vector<int16_t> out = AsSamples16(opened.Converter->Output->Data, 32);
  EXPECT_EQ(out[4], 0x1234);
  EXPECT_EQ(out[6], 0x1234);
}

TEST(WavConverter, SeeksToWholeFramesAfterTheDataOffset) {
  TWaveLayout layout;
  // The default layout is 44100 Hz stereo 16-bit, 176400 bytes a second, giving 3 s of data. A
  // 1000 ms seek lands 176400 bytes past the data offset and clears the buffered output.
  auto opened = OpenWave(MakeWave(layout, std::vector<uint8_t>(176400 * 3, 1)));
  ASSERT_TRUE(opened.Opened);
  opened.Converter->SeekMs(1000);
  EXPECT_EQ(opened.Converter->Stream->GetPosition(), opened.Info.DataOffset + 176400);
  EXPECT_EQ(opened.Converter->Output->Used, 0u);
}

TEST(WavConverter, LayoutsTheResamplerCannotReadDoNotPlay) {
  // 24-bit samples in more than two channels make Open fail.
  for (uint16_t channels : {3, 4, 5, 8}) {
    TWaveLayout layout;
    layout.Channels = channels;
    layout.Bits = 24;
    auto opened = OpenWave(MakeWave(layout, std::vector<uint8_t>(size_t(channels) * 3 * 100, 0)));
    EXPECT_FALSE(opened.Opened) << channels;
  }
}

TEST(WavConverter, AStreamingSizeHeaderDecodesTheBytesPresent) {
  TWaveLayout layout;
  layout.StreamingSize = true;
  std::vector<int16_t> samples(44100 * 2);
  // Samples run from 1 to 1000 and are never zero, so padding cannot pass for data.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i % 1000 + 1);
  auto opened = OpenWave(MakeWave(layout, Samples16(samples)));
  ASSERT_TRUE(opened.Opened);
  // The duration comes from the 176400 bytes present, not from the 0xFFFFFFFF size.
  EXPECT_EQ(opened.Info.DurationMs, 1000u);
  std::vector<uint8_t> pcm = DecodeAllWav(opened.Converter.get());
  ASSERT_GE(pcm.size(), samples.size() * 2);
  EXPECT_EQ(AsSamples16(pcm.data(), samples.size() * 2), samples);
}

TEST(WavConverter, AZeroByteRateNeitherCrashesNorPlaysTheHeader) {
  TWaveLayout layout;
  layout.ByteRate = 0;
  std::vector<int16_t> samples(2000, 1234);
  std::vector<uint8_t> file = MakeWave(layout, Samples16(samples));
  auto opened = OpenWave(file);
  ASSERT_TRUE(opened.Opened);
  // The zero byte rate in the header is replaced by rate times block align, 176400, which gives 23
  // ms for 4000 bytes.
  EXPECT_EQ(+opened.Info.Format.AvgBytesPerSec, 176400u);
  EXPECT_EQ(opened.Info.DurationMs, 23u);
  // The stream is somewhere else when playing starts: the data still
  // starts at its offset.
  opened.Converter->Stream->SetPosition(0);
  // SeekMs(0) must bring the stream back to the data offset; otherwise the header bytes at
  // position 0 would decode as samples.
  opened.Converter->SeekMs(0);
  std::vector<uint8_t> pcm = DecodeAllWav(opened.Converter.get());
  ASSERT_GE(pcm.size(), 4000u);
  EXPECT_EQ(AsSamples16(pcm.data(), 4000), samples);
}

}  // namespace
