/*
 * Decodes MS ADPCM wave fixtures through TAdpcmConverter and compares the samples with raw
 * references. It then calls DecodeMsAdpcmBlock directly on blocks too short for their header.
 * DecodeFixture reads the media info, opens the converter on it and drains the output in 4096-byte
 * reads.
 */
#include "media/AdpcmConverter.h"

#include <gtest/gtest.h>

#include "platform/host/audio/HostAcm.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

struct TAdpcmRun {
  int32_t BlockSize = 0;
  std::vector<int16_t> Samples;
};

TAdpcmRun DecodeFixture(const std::string& name) {
  TAdpcmRun run;
  auto stream = FixtureStream(name);
  TMediaInfo info;
  EXPECT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), StdUtf8ToUnicode(name), info));
  auto converter = New<TAdpcmConverter>();
  converter->Stream = stream;
  EXPECT_TRUE(converter->Open(info));
  run.BlockSize = converter->BlockSize;
  std::vector<uint8_t> all;
  // The count bounds the loop in case FillOutput keeps answering true.
  for (int32_t i = 0; i < 100000 && converter->FillOutput(4096); ++i) {
    all.insert(all.end(), converter->Output->Data, converter->Output->Data + 4096);
    converter->Output->Consume(4096);
  }
  run.Samples = AsSamples16(all.data(), all.size());
  return run;
}

TEST(HostAcm, DecodesAsTheFFmpegProgramDoes) {
  struct {
    const char* File;
    const char* Reference;
    int32_t BlockSize;
  } cases[] = {
      {"adpcm.wav", "adpcm.raw", 2048},          // 512-byte blocks, four per read
      {"adpcm4096.wav", "adpcm4096.raw", 4096},  // blocks larger than a read
      {"adpcm1536.wav", "adpcm1536.raw", 1536},  // blocks that do not divide a read
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> raw = ReadMediaFixture(c.Reference);
    std::vector<int16_t> reference = AsSamples16(raw.data(), raw.size());
    TAdpcmRun run = DecodeFixture(c.File);
    EXPECT_EQ(run.BlockSize, c.BlockSize) << c.File;
    // The decoder may give more samples than the reference, so only the reference's length is
    // compared.
    ASSERT_GE(run.Samples.size(), reference.size()) << c.File;
    run.Samples.resize(reference.size());
    EXPECT_TRUE(run.Samples == reference) << c.File;
  }
}

TEST(HostAcm, ShortOrBrokenBlocksDecodeNothing) {
  int16_t out[64];
  const int16_t coefficients[] = {256, 0};
  std::vector<uint8_t> block(13, 0);
  // Each channel's header takes 7 bytes, so 13 bytes decode nothing. 14 bytes hold two channels
  // and yield their 4 stored samples, while three channels would need 21.
  EXPECT_EQ(DecodeMsAdpcmBlock(block, 2, coefficients, 4, out), 0u);
  block.resize(14);
  EXPECT_EQ(DecodeMsAdpcmBlock(block, 2, coefficients, 2, out), 4u);
  EXPECT_EQ(DecodeMsAdpcmBlock(block, 3, coefficients, 2, out), 0u);
}

}  // namespace
