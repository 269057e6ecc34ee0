/*
 * Tests the MP3 converter and its stream source on in-memory fixtures. OpenMp3 reads the media
 * info from a memory stream, hands that same stream to a new converter and opens it with the info.
 * Each test then drains, seeks or reads the log. Output is drained 4096 bytes at a time:
 * FillOutput, then Consume. The last test calls the source's seek and read callbacks directly,
 * with whence 0, 1, 2 and an unknown value.
 */
#include "media/mpg123convertor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

// The converter is returned even when Open fails, so the result comes back through opened; info
// must be filled before Open because Open reads it.
TRef<TMPG123Convertor2> OpenMp3(const std::vector<uint8_t>& file, TMediaInfo& info, bool& opened) {
  auto stream = MemoryStreamOf(file);
  TMediaInfoExtractor::GetMediaInfo(stream.get(), u"song.mp3", info);
  auto converter = New<TMPG123Convertor2>(u"song.mp3");
  converter->Stream = stream;
  opened = converter->Open(info);
  return converter;
}

TEST(mpg123convertor, DecodesInTheFilesOwnFormat) {
  TMediaInfo info;
  bool opened = false;
  auto converter = OpenMp3(ReadMediaFixture("cbr.mp3"), info, opened);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(SameWaveFormat(converter->Output->Format, PcmFormat(44100, 2, 16)));
  int64_t bytes = 0;
  double energy = 0;
  while (converter->FillOutput(4096)) {
    for (int16_t s : AsSamples16(converter->Output->Data, 4096)) energy += double(s) * s;
    bytes += 4096;
    converter->Output->Consume(4096);
  }
  // 44.1 kHz stereo 16-bit is 176400 bytes a second, so the fixture should decode to about two
  // seconds.
  EXPECT_NEAR(double(bytes) / 176400, 2.0, 0.05);
  EXPECT_GT(energy, 0);
}

TEST(mpg123convertor, ATrackOpenedIsOneLineOfTheLog) {
  TLogCapture log;
  TMediaInfo info;
  bool opened = false;
  auto converter = OpenMp3(ReadMediaFixture("cbr.mp3"), info, opened);
  ASSERT_TRUE(opened);
  ASSERT_EQ(log->Lines.size(), 1u);
  EXPECT_EQ(log->Lines[0].rfind(u"MP3 song.mp3: opened in ", 0), 0u) << UnicodeToStdUtf8(log->Lines[0]);
}

TEST(mpg123convertor, SeeksBySamples) {
  TMediaInfo info;
  bool opened = false;
  auto converter = OpenMp3(ReadMediaFixture("cbr.mp3"), info, opened);
  ASSERT_TRUE(opened);
  converter->SeekMs(1500);
  // 1500 ms at 44.1 samples per ms is 66150.
  EXPECT_EQ(converter->Decoder->SamplesDone, 66150);
  ASSERT_TRUE(converter->FillOutput(4096));
}

TEST(mpg123convertor, ASeekPastTheEndStopsAtTheEnd) {
  // A damaged header's length (what the player seeks by) can lie far past
  // the frames: the seek ends at the last sample instead of walking there.
  TMediaInfo info;
  bool opened = false;
  auto converter = OpenMp3(ReadMediaFixture("cbr.mp3"), info, opened);
  ASSERT_TRUE(opened);
  // 2^36 samples lies far beyond any fixture's length.
  ASSERT_TRUE(converter->Decoder->Seek(int64_t(1) << 36));
  EXPECT_EQ(converter->Decoder->SamplesDone, converter->Decoder->LengthSamples);
  EXPECT_FALSE(converter->FillOutput(4096));
}

TEST(mpg123convertor, AFileWithoutLengthDoesNotOpen) {
  // The encoder's Info frame says one frame follows and that all of it is
  // padding: libmpg123 opens the file, but there is nothing to play.
  std::vector<uint8_t> real = ReadMediaFixture("cbr.mp3");
  std::vector<uint8_t> file(real.begin(), real.begin() + 3 * 417);
  ASSERT_EQ(std::memcmp(&file[36], "Info", 4), 0);
  file[36 + 8] = file[36 + 9] = file[36 + 10] = 0;
  file[36 + 11] = 1;
  file[36 + 141] = 0;     // delay 0
  file[36 + 142] = 0x0F;  // padding 4095
  file[36 + 143] = 0xFF;
  TLogCapture log;
  TMediaInfo info;
  bool opened = true;
  OpenMp3(file, info, opened);
  EXPECT_FALSE(opened);
  EXPECT_TRUE(log->Has(u"Cannot detect SamplesCount for MP3. mpg123_length() returns 0"));
}

TEST(mpg123decoder, ReaderSeeks) {
  auto source = New<TMP3Source>(MemoryStreamOf(std::vector<uint8_t>(1000, 0)).get());
  struct {
    int64_t Offset;
    int Whence;
    int64_t Position;
  } cases[] = {{100, 0, 100}, {-128, 2, 872}, {50, 1, 922}, {500, 1, 1000}, {-5000, 1, 0}, {7, 9, 0}};
  for (const auto& c : cases) EXPECT_EQ(TMP3Source::SeekCallback(source.get(), c.Offset, c.Whence), c.Position);
  source->Position = 10;
  uint8_t buffer[4];
  EXPECT_EQ(TMP3Source::ReadCallback(source.get(), buffer, 4), 4);
  // A read advances Position by the bytes it returns.
  EXPECT_EQ(source->Position, 14);
}

}  // namespace
