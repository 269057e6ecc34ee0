// Sound of video files through FFmpeg: a damaged clip plays to its end,
// with silence where its packets were lost, so the sound after the damage
// stays at its time.
#include "media/FFMpegConverter2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/media/MediaTestFiles.h"

namespace {

// The level of a tone of frequency f in the left channel of 16-bit stereo
// PCM at 44100 Hz (Goertzel), from sample first for count samples.
double ToneLevel(const std::vector<int16_t>& pcm, size_t first, size_t count, double f) {
  const double w = 2 * M_PI * f / 44100, c = 2 * std::cos(w);
  double a = 0, b = 0;
  for (size_t i = first; i < first + count && 2 * i < pcm.size(); ++i) {
    const double next = pcm[2 * i] + c * a - b;
    b = a;
    a = next;
  }
  return std::sqrt(std::max(0.0, a * a + b * b - c * a * b)) / double(count);
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& file) {
  auto stream = MemoryStreamOf(file);
  auto converter = New<TFFMpegConverter2>(u"clip.mp4");
  converter->Stream = stream;
  TMediaInfo info;
  EXPECT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"clip.mp4", info));
  stream->SetPosition(0);
  std::vector<int16_t> pcm;
  if (!converter->Open(info)) return pcm;
  while (converter->FillOutput(4096)) {
    const auto* samples = reinterpret_cast<const int16_t*>(converter->Output->Data);
    pcm.insert(pcm.end(), samples, samples + 2048);
    converter->Output->Consume(4096);
    if (pcm.size() > 44100 * 2 * 10) break;
  }
  return pcm;
}

TEST(FFMpegConverter2, ADamagedClipPlaysItsSoundToTheEndInStep) {
  const std::vector<uint8_t> whole = ReadMediaFixture("indexsound.mp4");
  const std::vector<int16_t> clean = DecodeAll(whole);
  const std::vector<int16_t> damaged = DecodeAll(DamagedInTheMiddle(whole));
  // 2 s of a 523 Hz tone either way (to the block).
  EXPECT_NEAR(double(clean.size() / 2), 88200, 2048);
  EXPECT_NEAR(double(damaged.size() / 2), double(clean.size() / 2), 2048) << "the sound ends early or late";
  // The tone goes on after the damage, where it was: the last 0.3 s match.
  const size_t tail = 13230, from = 88200 - tail - 2048;
  const double level = ToneLevel(clean, from, tail, 523);
  EXPECT_GT(level, 500);
  EXPECT_NEAR(ToneLevel(damaged, from, tail, 523), level, level * 0.1);
  // The first 0.3 s are untouched, and the sound is there or silent in
  // between, never shifted: where both have sound it is the same wave.
  EXPECT_NEAR(ToneLevel(damaged, 0, tail, 523), ToneLevel(clean, 0, tail, 523), level * 0.1);
  size_t same = 0, sounding = 0;
  for (size_t i = from; i < from + tail; ++i) {
    if (damaged[2 * i] == 0) continue;
    ++sounding;
    if (std::abs(damaged[2 * i] - clean[2 * i]) < 4) ++same;
  }
  EXPECT_GT(same, sounding * 95 / 100);
}

}  // namespace
