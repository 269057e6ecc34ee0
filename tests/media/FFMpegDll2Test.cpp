/*
 * Tests the FFmpeg wrappers directly: TFFMpegVideo for picture frames, TFFMpegAudio for sound and
 * TFFAVStream for the file and its input callbacks. They are fed fixture files through memory
 * streams. Two stream subclasses make reads fail once, refuse seeks, or count the bytes read, to
 * show how the wrappers react. Some tests capture the log, and one needs a new file name on each
 * run because the names that were logged are kept for the whole process.
 */
#include "media/FFMpegDll2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "media/FFApi.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

// The open is only EXPECTed, so a failure is reported but the object is still returned and the
// caller's own assertions fail next.
TRef<TFFMpegVideo> OpenVideo(const std::string& name) {
  auto video = New<TFFMpegVideo>();
  EXPECT_TRUE(video->Open(FixtureStream(name).get(), StdUtf8ToUnicode(name))) << name;
  return video;
}

TEST(FFMpegDll2, DecodesEveryFrameAtItsTime) {
  auto video = OpenVideo("clip.mp4");
  EXPECT_EQ(video->FrameCount, 50);
  EXPECT_EQ(video->StreamInfo().Width, 320);
  std::vector<int64_t> times;
  while (video->DecodeNextFrame(TFFMpegVideo::AnyFrame)) {
    ASSERT_TRUE(video->HasFrame());
    EXPECT_EQ(video->FrameInfo().PixelFormat, AV_PIX_FMT_YUV420P);
    times.push_back(video->FrameInfo().TimestampUs);
  }
  ASSERT_EQ(times.size(), 50u);
  // Frames are 40000 µs apart, so the 50 frames span exactly 2 s.
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], int64_t(i) * 40000) << i;
  EXPECT_TRUE(video->IsEndOfStream());
  // Once the end is reached, asking for another frame fails instead of starting over.
  EXPECT_FALSE(video->DecodeNextFrame(TFFMpegVideo::AnyFrame));
}

TEST(FFMpegDll2, SeeksToTheFrameAtATime) {
  auto video = OpenVideo("clip.mp4");
  // The seek times go back and forth. Each is a multiple of 40000 µs, so it lands exactly on a
  // frame.
  for (int64_t at : {1200000, 0, 1960000, 400000}) {
    ASSERT_TRUE(video->Seek(at)) << at;
    ASSERT_TRUE(video->HasFrame()) << at;
    EXPECT_EQ(video->FrameInfo().TimestampUs, at);
  }
}

TEST(FFMpegDll2, FramesBelowTheMinimumAreNotCurrent) {
  auto video = OpenVideo("clip.mp4");
  // DecodeWithoutOutput uses up the frame at 0 without making it current, so the next AnyFrame
  // call gives the frame at 40000.
  ASSERT_TRUE(video->DecodeNextFrame(TFFMpegVideo::DecodeWithoutOutput));
  EXPECT_FALSE(video->HasFrame());
  ASSERT_TRUE(video->DecodeNextFrame(TFFMpegVideo::AnyFrame));
  EXPECT_EQ(video->FrameInfo().TimestampUs, 40000);
}

TEST(FFMpegDll2, StreamInformation) {
  struct {
    const char* File;
    int32_t Rotation;
    const char16_t* Codec;
    int32_t AspectClass;
  } cases[] = {
      {"clip.mp4", 0, u"H.264", 2},
      {"rotated-90.mp4", 90, u"H.264", 2},
      {"rotated90.mp4", 270, u"H.264", 2},
      {"wide.mpg", 0, u"MPEG2", 1},
      {"yuv422p.mp4", 0, u"H.264", 2},
  };
  for (const auto& c : cases) {
    auto video = OpenVideo(c.File);
    const TVideoStreamInfo& info = video->StreamInfo();
    EXPECT_EQ(info.Rotation, c.Rotation) << c.File;
    EXPECT_EQ(info.CodecName, c.Codec) << c.File;
    EXPECT_EQ(ClassifyAspectRatio(info.DisplayAspect), c.AspectClass) << c.File << " " << info.DisplayAspect;
    EXPECT_EQ(video->VideoStreamCount(), 1);
  }
  auto audio = New<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(FixtureStream("tone.ogg").get(), u"tone.ogg"));
  EXPECT_EQ(audio->StreamInfo().CodecName, u"VORBIS");
  // These are the source's properties (48 kHz mono), not the 44.1 kHz stereo the audio side puts
  // out.
  EXPECT_EQ(audio->StreamInfo().SampleRate, 48000);
  EXPECT_EQ(audio->StreamInfo().Channels, 1);
}

TEST(FFMpegDll2, HardwareOnlyWhereItPays) {
  struct {
    int32_t Codec, Width, Height, RateNum, RateDen;
    bool Worthwhile;
  } cases[] = {
      {AV_CODEC_ID_HEVC, 1920, 1080, 25, 1, true},
      {AV_CODEC_ID_H264, 1920, 1080, 30, 1, true},
      {AV_CODEC_ID_H264, 1280, 720, 30, 1, false},
      {AV_CODEC_ID_VP9, 1920, 1080, 0, 0, true},  // 30 frames per second when unknown
      {AV_CODEC_ID_MPEG2VIDEO, 3840, 2160, 60, 1, false},
  };
  for (const auto& c : cases) {
    TVideoStreamInfo info;
    info.CodecId = c.Codec;
    info.Width = c.Width;
    info.Height = c.Height;
    info.FrameRateNum = c.RateNum;
    info.FrameRateDen = c.RateDen;
    EXPECT_EQ(TFFMpegVideo::HardwareWorthwhileFor(info), c.Worthwhile) << c.Codec << " " << c.Width;
  }
  // Without a render node there is no hardware device.
  ASSERT_TRUE(InitFFmpeg());
  if (!std::filesystem::exists("/dev/dri")) {
    EXPECT_FALSE(FFmpegHardwareAvailable());
    // The device type name records the failed attempt.
    EXPECT_EQ(FFmpegDeviceTypeName(), u"AV_HWDEVICE_TYPE_VAAPI=Failed");
    // Asked for, it falls back to software decoding.
    auto video = OpenVideo("clip.mp4");
    // Asking for hardware that is not there still decodes the frame in software.
    video->HardwareRequested = 1;
    EXPECT_TRUE(video->DecodeNextFrame(TFFMpegVideo::AnyFrame));
  }
}

// A stream whose reads fail once at a position, or whose seeks fail.
class TFlakyStream : public TMemoryStream {
 public:
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    // Fails only the first read that would reach FailAt, then sets FailAt to -1 so every later
    // read succeeds.
    if (FailAt >= 0 && GetPosition() + count > FailAt) {
      FailAt = -1;
      throw EStreamReadError(u"flaky");
    }
    return TMemoryStream::ReadData(buffer, offset, count);
  }
  void SetPosition(int64_t position) override {
    // Setting the position it already has is allowed even with NoSeeks. Only a real move throws.
    if (NoSeeks && position != GetPosition()) throw EStreamSeekError(u"no seeks");
    TMemoryStream::SetPosition(position);
  }
  int64_t FailAt = -1;
  bool NoSeeks = false;
};

TEST(FFMpegDll2, AFirstReadFailureDoesNotEndTheInput) {
  std::vector<uint8_t> bytes = ReadMediaFixture("clip.mp4");
  auto stream = New<TFlakyStream>();
  stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  auto video = New<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(stream.get(), u"clip.mp4"));
  stream->FailAt = int64_t(bytes.size()) / 2;
  int32_t frames = 0, failures = 0;
  // The 200-call limit ends the loop if the end is never reached. A failed read makes a call
  // return false but does not end the input.
  for (int32_t i = 0; i < 200 && !video->IsEndOfStream(); ++i) {
    if (video->DecodeNextFrame(TFFMpegVideo::AnyFrame))
      ++frames;
    else
      ++failures;
  }
  EXPECT_TRUE(video->IsEndOfStream());
  // More than half of the 50 frames still decode after the failure in the middle.
  EXPECT_GT(frames, 25);
  EXPECT_GE(failures, 1);
}

// Counts the bytes read through it.
class TCountingStream : public TMemoryStream {
 public:
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    const int32_t read = TMemoryStream::ReadData(buffer, offset, count);
    Read += read;
    return read;
  }
  int64_t Read = 0;
};

// The sound of a clip whose frames are refused from its header (larger than
// the player decodes) goes with them: FFmpeg reads the header and stops,
// decodes no frame to probe the streams, and the sound's side logs nothing
// (the picture's side says why). A sound beside a cover picture of that
// size, and a clip of playable frames, keep their sound.
TEST(FFMpegDll2, TheSoundOfAClipRefusedFromItsHeaderIsNotOpened) {
  const struct {
    const char* File;
    bool Opens;
  } cases[] = {{"huge-frames-sound.avi", false}, {"huge-cover.mp3", true}, {"indexsound.mp4", true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = ReadMediaFixture(c.File);
    ASSERT_FALSE(bytes.empty()) << c.File;
    auto stream = New<TCountingStream>();
    stream->WriteData(bytes, 0, int32_t(bytes.size()));
    stream->SetPosition(0);
    TLogCapture log;
    auto audio = New<TFFMpegAudio>();
    ASSERT_EQ(audio->Open(stream.get(), StdUtf8ToUnicode(c.File)), c.Opens) << c.File;
    if (c.Opens) {
      EXPECT_EQ(audio->AudioStreamCount(), 1) << c.File;
      continue;
    }
    // A refused clip logs nothing from the sound side.
    EXPECT_EQ(log->Lines, std::vector<UnicodeString>{}) << c.File;
    // Reading less than half the file shows FFmpeg stopped after the header instead of probing
    // frames.
    EXPECT_LT(stream->Read, int64_t(bytes.size()) / 2) << c.File << ": read past its header";
  }
}

// A clip's sound side opens it again for every slide that plays it: that it
// has no sound is said once.
TEST(FFMpegDll2, AClipWithoutSoundSaysSoOnce) {
  // The names said are kept for the process: a name of its own each run.
  static int32_t run = 0;
  // The run counter makes the name new on every run, so an earlier run's logged name cannot hide
  // this run's line.
  const UnicodeString name = u"silent-once-" + IntToStr(++run) + u".mp4";
  TLogCapture log;
  for (int32_t open = 0; open < 3; ++open) {
    auto audio = New<TFFMpegAudio>();
    ASSERT_TRUE(audio->Open(FixtureStream("clip.mp4").get(), u"C:\\show\\" + name));
    EXPECT_EQ(audio->AudioStreamCount(), 0);
    EXPECT_FALSE(audio->DecodeNextChunk());
  }
  // Three opens of the same clip give exactly one "no audio stream" line.
  EXPECT_EQ(std::count(log->Lines.begin(), log->Lines.end(), u"ffmpeg: " + name + u": no audio stream"), 1);
}

TEST(FFMpegDll2, AudioComesOutAsStandardPcm) {
  auto audio = New<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(FixtureStream("tone.ogg").get(), u"tone.ogg"));
  EXPECT_EQ(audio->AudioStreamCount(), 1);
  // The 48 kHz mono source comes out as 44100 Hz stereo.
  EXPECT_EQ(audio->OutSampleRate, 44100);
  EXPECT_EQ(audio->OutChannels, 2);
  int64_t bytes = 0;
  int64_t last = -1;
  while (audio->DecodeNextChunk()) {
    bytes += audio->ChunkBytes();
    // Chunk timestamps must strictly increase, starting from the -1 before the first chunk.
    EXPECT_GT(audio->ChunkTimestampUs(), last);
    last = audio->ChunkTimestampUs();
  }
  // Four bytes per output frame: about 44100 frames is the tone's one second, within 441 frames
  // (10 ms).
  EXPECT_NEAR(double(bytes / 4), 44100.0, 441.0);
}

TEST(FFMpegDll2, AudioSeeks) {
  auto audio = New<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(FixtureStream("tone.ogg").get(), u"tone.ogg"));
  ASSERT_TRUE(audio->Seek(500000));
  ASSERT_TRUE(audio->DecodeNextChunk());
  // After seeking to 0.5 s, the first chunk starts within 100 ms of that point.
  EXPECT_GE(audio->ChunkTimestampUs(), 500000);
  EXPECT_LT(audio->ChunkTimestampUs(), 600000);
}

TEST(FFMpegDll2, AudioSeekToTheStartBeforeDecodingNeedsNoSeekableStream) {
  // Longer than FFmpeg's read buffer, so seeks reach the stream.
  std::vector<uint8_t> bytes = ReadMediaFixture("long.ogg");
  auto stream = New<TFlakyStream>();
  stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(0);
  stream->NoSeeks = true;
  auto audio = New<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(stream.get(), u"long.ogg"));
  // Seeking to the start before anything is decoded succeeds even though the stream refuses every
  // move.
  EXPECT_TRUE(audio->Seek(0));
  ASSERT_TRUE(audio->DecodeNextChunk());
  EXPECT_LT(audio->ChunkTimestampUs(), 100000);
  // Once something was decoded, a failed seek fails.
  EXPECT_FALSE(audio->Seek(10000000));
  EXPECT_FALSE(audio->Seek(0));
}

TEST(FFMpegDll2, OnlyStreamsOfTheRightKind) {
  auto audio = New<TFFMpegAudio>();
  ASSERT_TRUE(audio->Open(FixtureStream("clip.mp4").get(), u"clip.mp4"));
  // Opening a file that has no stream of the wanted kind still succeeds, with a count of zero and
  // nothing to decode.
  EXPECT_EQ(audio->AudioStreamCount(), 0);
  EXPECT_FALSE(audio->DecodeNextChunk());
  auto video = New<TFFMpegVideo>();
  ASSERT_TRUE(video->Open(FixtureStream("tone.ogg").get(), u"tone.ogg"));
  EXPECT_EQ(video->VideoStreamCount(), 0);
  EXPECT_FALSE(video->DecodeNextFrame(TFFMpegVideo::AnyFrame));
}

TEST(FFMpegDll2, FileInformation) {
  auto av = New<TFFAVStream>(uint8_t(0));
  ASSERT_TRUE(av->Open(FixtureStream("tagged.mp3").get(), u"tagged.mp3"));
  TFileStreamInfo info;
  av->GetFileInfo(info);
  EXPECT_EQ(info.Title, u"Tone");
  EXPECT_EQ(info.Genre, u"Test");
  EXPECT_EQ(info.Track, 7);
  // Tags the file lacks come back as 0 for numbers and empty for text.
  EXPECT_EQ(info.Year, 0);
  EXPECT_EQ(info.Album, u"");
  EXPECT_NEAR(double(info.Duration), 1000000.0, 60000.0);  // with the encoder delay
}

TEST(FFMpegDll2, IOCallbacks) {
  auto av = New<TFFAVStream>(uint8_t(0));
  auto stream = FixtureStream("tone.ogg");
  int64_t size = stream->GetSize();
  ASSERT_TRUE(av->Open(stream.get(), u"tone.ogg"));
  struct {
    int64_t Offset;
    int Whence;
    int64_t Result;
  } cases[] = {
      {100, SEEK_SET, 100},
      {100, SEEK_SET | AVSEEK_FORCE, 100},  // FFmpeg may add the flag to any request
      {-10, SEEK_CUR | AVSEEK_FORCE, 90},
      {-20, SEEK_END, size - 20},
      {0, AVSEEK_SIZE, size},
      {0, AVSEEK_SIZE | AVSEEK_FORCE, size},
      {5, 7, AVERROR(EINVAL)},
  };
  // Each row runs on the position the row before left. 100 minus 10 gives 90, and SEEK_END moves
  // to size-20. The size query and the unknown mode 7 do not move the position.
  for (const auto& c : cases) EXPECT_EQ(TFFAVStream::SeekCallback(av.get(), c.Offset, c.Whence), c.Result) << c.Whence;
  uint8_t buffer[64];
  // From size-20, a 64-byte read gets only the last 20 bytes, and the next read reports end of
  // file.
  EXPECT_EQ(TFFAVStream::ReadCallback(av.get(), buffer, 64), 20);
  EXPECT_EQ(TFFAVStream::ReadCallback(av.get(), buffer, 64), AVERROR_EOF);
}

TEST(FFMpegDll2, UnreadableFilesGiveTheirErrorText) {
  auto stream = MemoryStreamOf(std::vector<uint8_t>(1000, 0x55));
  auto av = New<TFFAVStream>(uint8_t(0));
  EXPECT_FALSE(av->Open(stream.get(), u"noise.bin"));
  // The error text is the file name followed by FFmpeg's message, and the stream is left closed.
  EXPECT_EQ(av->LastError, u"noise.bin: Invalid data found when processing input");
  EXPECT_FALSE(av->IsOpen());
}

}  // namespace
