/*
 * Checks TPcmResampler. Prepare(source, target, input bytes) returns the output byte count, and
 * Convert(input, output) then writes that many bytes. The tests cover 48 kHz to 44.1 kHz
 * conversion, including the fractional position carried from block to block. They also cover
 * decoding of float, 32-, 24- and 8-bit input with clamping, mono and stereo mixing, empty blocks,
 * and the layouts SupportsInput accepts. ResampleAll adds guard bytes after the output to catch
 * writes past the prepared size.
 */
#include "media/PcmResample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "tests/media/WaveTestFiles.h"

namespace {

// Converts one block; the output samples (16-bit).
std::vector<int16_t> ResampleAll(TPcmResampler* resampler, const TWaveFormatEx& source, const TWaveFormatEx& target,
                         const std::vector<uint8_t>& input) {
  uint32_t bytes = resampler->Prepare(source, target, uint32_t(input.size()));
  // 16 spare bytes of 0xCD: a write past the prepared size changes output[bytes].
  std::vector<uint8_t> output(bytes + 16, 0xCD);
  resampler->Convert(input.data(), output.data());
  EXPECT_EQ(output[bytes], 0xCD) << "wrote past the prepared size";
  return AsSamples16(output.data(), bytes);
}

TEST(PcmResample, FortyEightToFortyFourPointOne) {
  auto resampler = New<TPcmResampler>();
  TWaveFormatEx source = PcmFormat(48000, 2, 16), target = PcmFormat(44100, 2, 16);
  std::vector<uint8_t> block(4800 * 4, 0);
  // 4800 frames of 4 bytes at 48 kHz are 100 ms, which is 4410 frames at 44.1 kHz, or 17640 bytes.
  EXPECT_EQ(resampler->Prepare(source, target, uint32_t(block.size())), 17640u);
  std::vector<uint8_t> output(17640);
  // Convert returns 4800 here, the input frame count, not the 4410 output frames.
  EXPECT_EQ(resampler->Convert(block.data(), output.data()), 4800u);

  // Blocks that do not divide evenly carry the position: 48 blocks of 1000
  // frames give one second at 44.1 kHz (to the frame the accumulated
  // position allows).
  auto carrying = New<TPcmResampler>();
  std::vector<uint8_t> small(1000 * 4, 0);
  uint32_t total = 0;
  for (int32_t i = 0; i < 48; ++i) {
    // Each 1000-frame block maps to 918.75 output frames. The per-block sizes differ, and the
    // fraction is carried so that 48000 input frames sum to 44100.
    uint32_t bytes = carrying->Prepare(source, target, uint32_t(small.size()));
    std::vector<uint8_t> out(bytes);
    carrying->Convert(small.data(), out.data());
    total += bytes;
  }
  // The tolerance of 4 bytes is one 16-bit stereo frame.
  EXPECT_NEAR(double(total), 44100.0 * 4, 4);
}

TEST(PcmResample, SampleReadingAndClamping) {
  TWaveFormatEx floats = PcmFormat(44100, 2, 32);
  // Tag 3 marks IEEE float samples.
  floats.FormatTag = 3;
  struct {
    const char* Name;
    TWaveFormatEx Source;
    std::vector<uint8_t> Frame;  // one stereo frame, repeated
    int16_t Expected;
  } cases[] = {
      {"float 1.0", floats, {}, 32767},
      {"float 1.5 clamps", floats, {}, 32767},
      {"float 1e30 clamps", floats, {}, 32767},
      {"float minus infinity clamps", floats, {}, -32768},
      {"float not a number is silence", floats, {}, 0},
      {"32-bit integer: upper 16 bits",
       PcmFormat(44100, 2, 32),
       {0x78, 0x56, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12},
       0x1234},
      {"24-bit: upper two bytes", PcmFormat(44100, 2, 24), {0x56, 0x34, 0x12, 0x56, 0x34, 0x12}, 0x1234},
      {"8-bit", PcmFormat(44100, 2, 8), {0xC0, 0xC0}, 0x4000},
  };
  auto floatFrame = [](float v) {
    std::vector<uint8_t> frame(8);
    std::memcpy(frame.data(), &v, 4);
    std::memcpy(frame.data() + 4, &v, 4);
    return frame;
  };
  // Float bit patterns are copied in here, since the initialiser above cannot spell them as bytes.
  cases[0].Frame = floatFrame(1.0f);
  cases[1].Frame = floatFrame(1.5f);
  cases[2].Frame = floatFrame(1e30f);
  cases[3].Frame = floatFrame(-std::numeric_limits<float>::infinity());
  cases[4].Frame = floatFrame(std::numeric_limits<float>::quiet_NaN());
  for (const auto& c : cases) {
    std::vector<uint8_t> input;
    // Eight frames at an unchanged rate give 16 output samples.
    for (int32_t i = 0; i < 8; ++i) input.insert(input.end(), c.Frame.begin(), c.Frame.end());
    auto resampler = New<TPcmResampler>();
    std::vector<int16_t> out = ResampleAll(resampler.get(), c.Source, PcmFormat(44100, 2, 16), input);
    ASSERT_EQ(out.size(), 16u) << c.Name;
    // The first frames rise from the silent history; then the value holds.
    EXPECT_EQ(out[6], c.Expected) << c.Name;
    EXPECT_EQ(out[15], c.Expected) << c.Name;
  }
}

TEST(PcmResample, ChannelCounts) {
  auto up = New<TPcmResampler>();
  std::vector<int16_t> mono(8, 1000);
  // Mono to stereo copies each sample to both channels; stereo[14] is the last frame's left
  // sample.
  std::vector<int16_t> stereo = ResampleAll(up.get(), PcmFormat(44100, 1, 16), PcmFormat(44100, 2, 16), Samples16(mono));
  ASSERT_EQ(stereo.size(), 16u);
  for (size_t i = 0; i < 16; i += 2) EXPECT_EQ(stereo[i], stereo[i + 1]);
  EXPECT_EQ(stereo[14], 1000);

  struct {
    int16_t Left, Right, Mono;
  } cases[] = {{1001, -2, 499}, {-1001, 2, -499}, {300, 100, 200}};
  for (const auto& c : cases) {
    auto down = New<TPcmResampler>();
    std::vector<int16_t> frames;
    for (int32_t i = 0; i < 8; ++i) frames.insert(frames.end(), {c.Left, c.Right});
    std::vector<int16_t> out = ResampleAll(down.get(), PcmFormat(44100, 2, 16), PcmFormat(44100, 1, 16), Samples16(frames));
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[7], c.Mono) << c.Left << " " << c.Right;
  }
}

TEST(PcmResample, EmptyBlocksAndLayouts) {
  auto resampler = New<TPcmResampler>();
  // An empty block prepares zero bytes, and Convert then returns 0 for null buffers.
  EXPECT_EQ(resampler->Prepare(PcmFormat(48000, 2, 16), PcmFormat(44100, 2, 16), 0), 0u);
  EXPECT_EQ(resampler->Convert(nullptr, nullptr), 0u);

  struct {
    uint16_t Channels, Bits, Tag;
    bool Supported;
  } cases[] = {{1, 8, 1, true},   {2, 24, 1, true}, {2, 32, 3, true},  {2, 32, 1, true},  {6, 16, 1, true},
               {6, 24, 1, false}, {4, 24, 1, false}, {3, 16, 1, false}, {8, 32, 3, false}, {2, 64, 3, false}};
  for (const auto& c : cases) {
    TWaveFormatEx format = PcmFormat(44100, c.Channels, c.Bits);
    format.FormatTag = c.Tag;
    EXPECT_EQ(TPcmResampler::SupportsInput(format), c.Supported) << c.Channels << "x" << c.Bits;
  }
}

}  // namespace
