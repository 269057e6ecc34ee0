// Real files through the decoders the player picks for them, against
// ffmpeg's own decoding of the same file into the same PCM format, made at
// test time: the same length (within 1 ms), no run of silence that ffmpeg's
// decoding lacks (silence put in the middle is a click and pushes the rest
// of the sound back), and the same samples within what the resampler may
// change. The files: the Ogg Vorbis sounds of Debian's sound theme
// (tests/fixtures/fetch-debian-sounds.sh) and a music-like signal made in
// every format at 22.05, 44.1 and 48 kHz, mono and stereo
// (tests/fixtures/make-media-fixtures.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kvUTF8.h"
#include "media/ConfigMusic.h"
#include "media/MediaInfoExtractor3.h"
#include "media/WavConverter.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

struct TPcm {
  uint32_t Rate = 0;
  uint32_t Channels = 0;
  std::vector<int16_t> Samples;
  size_t Frames() const { return Channels ? Samples.size() / Channels : 0; }
};

// Every frame the player's decoder gives, without the silence the block
// loop pads its last block with.
TPcm DecodeWithPlayer(const fs::path& file) {
  TPcm pcm;
  const UnicodeString name = StdUtf8ToUnicode(file.filename().string());
  auto stream = MemoryStreamOf(ReadMediaFixture(file.string()));
  TMediaInfo info;
  if (!TMediaInfoExtractor::GetMediaInfo(stream.get(), name, info)) return pcm;
  stream->SetPosition(0);
  TRef<TWavConverter> converter = MusicConverterFactory(stream.get(), name, info);
  if (!converter) return pcm;
  converter->Stream = stream;
  if (!converter->Open(info)) return pcm;
  const TWaveFormatEx& format = converter->Output->Format;
  if (format.BitsPerSample != 16) return pcm;
  pcm.Rate = format.SamplesPerSec;
  pcm.Channels = format.Channels;
  const uint32_t frameBytes = 2 * pcm.Channels;
  // One frame asked for at a time: each call decodes one block, and the
  // padding of the end comes only with a false answer.
  while (converter->FillOutput(frameBytes)) {
    TLocalBuffer* out = converter->Output.get();
    const uint32_t whole = out->Used - out->Used % frameBytes;
    const auto* samples = reinterpret_cast<const int16_t*>(out->Data);
    pcm.Samples.insert(pcm.Samples.end(), samples, samples + whole / 2);
    out->Consume(whole);
    if (pcm.Samples.size() > size_t(pcm.Rate) * pcm.Channels * 60) break;
  }
  return pcm;
}

// ffmpeg's decoding of each file as 16-bit PCM of the rate and channels of
// the player's decoding, in one run of ffmpeg (its start costs more than the
// decoding of these short files).
std::vector<TPcm> DecodeWithFFmpeg(const std::vector<fs::path>& files, const std::vector<TPcm>& formats,
                                   const fs::path& folder) {
  std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y";
  for (const fs::path& file : files) command += " -i '" + file.string() + "'";
  std::vector<TPcm> result(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    result[i].Rate = formats[i].Rate;
    result[i].Channels = formats[i].Channels;
    if (formats[i].Channels == 0) continue;
    command += " -map " + std::to_string(i) + ":a -f s16le -ac " + std::to_string(formats[i].Channels) + " -ar " +
               std::to_string(formats[i].Rate) + " '" + (folder / (std::to_string(i) + ".raw")).string() + "'";
  }
  if (std::system(command.c_str()) != 0) return result;
  for (size_t i = 0; i < files.size(); ++i) {
    std::vector<uint8_t> bytes = ReadMediaFixture((folder / (std::to_string(i) + ".raw")).string());
    result[i].Samples.resize(bytes.size() / 2);
    if (!bytes.empty()) std::memcpy(result[i].Samples.data(), bytes.data(), result[i].Samples.size() * 2);
  }
  return result;
}

// The longest run of frames that are silent in the decoding but not in
// ffmpeg's (where that has a sample above 1/1000 of full scale).
size_t LongestAddedSilence(const TPcm& ours, const TPcm& reference) {
  size_t longest = 0, run = 0;
  bool referenceSounds = false;
  const size_t frames = std::min(ours.Frames(), reference.Frames());
  for (size_t f = 0; f < frames; ++f) {
    bool silent = true, sounds = false;
    for (size_t c = 0; c < ours.Channels; ++c) {
      silent = silent && ours.Samples[f * ours.Channels + c] == 0;
      sounds = sounds || std::abs(reference.Samples[f * ours.Channels + c]) > 32;
    }
    if (!silent) {
      run = 0;
      referenceSounds = false;
      continue;
    }
    ++run;
    referenceSounds = referenceSounds || sounds;
    if (referenceSounds) longest = std::max(longest, run);
  }
  return longest;
}

struct TComparison {
  std::string Name;
  uint32_t Rate = 0;
  size_t Frames = 0, ReferenceFrames = 0;
  size_t AddedSilence = 0;
  double WorstDifference = 0;  // of full scale, over the common frames
  double RmsDifference = 0;    // of full scale
};

TComparison Compare(const fs::path& file, const TPcm& ours, const TPcm& reference) {
  TComparison result;
  result.Name = file.filename().string();
  result.Rate = ours.Rate;
  result.Frames = ours.Frames();
  result.ReferenceFrames = reference.Frames();
  result.AddedSilence = LongestAddedSilence(ours, reference);
  const size_t n = std::min(ours.Samples.size(), reference.Samples.size());
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = std::abs(double(ours.Samples[i]) - reference.Samples[i]) / 32768;
    result.WorstDifference = std::max(result.WorstDifference, d);
    sum += d * d;
  }
  result.RmsDifference = n ? std::sqrt(sum / double(n)) : 0;
  return result;
}

// Compares every file and prints the table; the bounds are the same for
// all: the length within 1 ms, no added silence longer than 1 ms, samples
// within the bounds given (of full scale).
void CheckTable(const std::vector<fs::path>& files, double worstBound, double rmsBound) {
  TTempFolder temp;
  std::vector<TPcm> ours;
  for (const fs::path& file : files) ours.push_back(DecodeWithPlayer(file));
  const std::vector<TPcm> references = DecodeWithFFmpeg(files, ours, temp.HostPath());
  std::printf("%-40s %8s %8s %7s %9s %9s\n", "file", "frames", "ffmpeg", "silence", "worst", "rms");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].filename().string());
    ASSERT_GT(ours[i].Frames(), 0u) << "the player does not decode it";
    ASSERT_GT(references[i].Frames(), 0u) << "ffmpeg does not decode it";
    const TComparison c = Compare(files[i], ours[i], references[i]);
    std::printf("%-40s %8zu %8zu %7zu %9.5f %9.5f\n", c.Name.c_str(), c.Frames, c.ReferenceFrames, c.AddedSilence,
                c.WorstDifference, c.RmsDifference);
    const double frameMs = 1000.0 / c.Rate;
    EXPECT_LE(std::abs(double(c.Frames) - double(c.ReferenceFrames)) * frameMs, 1.0)
        << c.Frames << " frames against ffmpeg's " << c.ReferenceFrames;
    EXPECT_LE(double(c.AddedSilence) * frameMs, 1.0) << "silence that ffmpeg's decoding does not have";
    EXPECT_LE(c.WorstDifference, worstBound);
    EXPECT_LE(c.RmsDifference, rmsBound);
  }
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

fs::path CacheFolder() {
  if (const char* dir = std::getenv("OSTREL_FIXTURES_DIR")) return dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME")) return fs::path(cache) / "ostrel/fixtures";
  if (const char* home = std::getenv("HOME")) return fs::path(home) / ".cache/ostrel/fixtures";
  return {};
}

bool HaveFFmpeg() { return std::system("ffmpeg -hide_banner -loglevel error -version >/dev/null 2>&1") == 0; }

TEST(ConfigMusicDecodeTable, EveryFormatRateAndLayoutDecodesAsFFmpegDoes) {
  if (!HaveFFmpeg()) GTEST_SKIP() << "no ffmpeg to decode the references";
  const std::vector<fs::path> files = FilesIn(MediaFixture("decode"));
  ASSERT_EQ(files.size(), 36u) << "six formats, three rates, mono and stereo";
  CheckTable(files, 0.002, 0.0002);
}

TEST(ConfigMusicDecodeTable, TheSoundThemeDecodesAsFFmpegDoes) {
  const fs::path folder = CacheFolder() / "sound-theme";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "missing " << folder << ": run tests/fixtures/fetch-debian-sounds.sh";
  if (!HaveFFmpeg()) GTEST_SKIP() << "no ffmpeg to decode the references";
  const std::vector<fs::path> files = FilesIn(folder);
  ASSERT_EQ(files.size(), 35u);
  CheckTable(files, 0.002, 0.0002);
}

}  // namespace
