// The decoding libraries speak only to the player's log: a damaged clip or
// MP3 prints nothing on the terminal, with or without the log, and a file
// that makes a library repeat itself cannot grow the log without bound.
#include "media/LibraryLog.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sxLog.h"
#include "media/FFApi.h"
#include "media/FFMpegDll2.h"
#include "media/mpg123convertor.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

void DecodeDamagedClipPicture() {
  auto video = New<TFFMpegVideo>();
  if (!video->Open(MemoryStreamOf(DamagedInTheMiddle(ReadMediaFixture("indexsound.mp4"))).get(), u"damaged.mp4"))
    return;
  for (int32_t frame = 0; frame < 200 && !video->IsEndOfStream(); ++frame)
    video->DecodeNextFrame(TFFMpegVideo::AnyFrame);
}

void DecodeDamagedClipSound() {
  auto audio = New<TFFMpegAudio>();
  if (!audio->Open(MemoryStreamOf(DamagedInTheMiddle(ReadMediaFixture("indexsound.mp4"))).get(), u"damaged.mp4"))
    return;
  for (int32_t chunk = 0; chunk < 2000 && audio->DecodeNextChunk(); ++chunk) {
  }
}

void DecodeDamagedMp3() {
  auto stream = MemoryStreamOf(DamagedInTheMiddle(ReadMediaFixture("cbr.mp3")));
  TMediaInfo info;
  TMediaInfoExtractor::GetMediaInfo(stream.get(), u"song.mp3", info);
  auto converter = New<TMPG123Convertor2>(u"song.mp3");
  converter->Stream = stream;
  if (!converter->Open(info)) return;
  for (int32_t block = 0; block < 1000 && converter->FillOutput(4096); ++block) converter->Output->Consume(4096);
}

struct TDamagedFile {
  const char* Name;
  std::function<void()> Decode;
  const char16_t* LogStart;  // what the log shows of the damage (libmpg123
                             // has no place for its notes but the terminal)
};

const TDamagedFile DamagedFiles[] = {
    {"clip's picture", &DecodeDamagedClipPicture, u"ffmpeg: [h264] "},
    {"clip's sound", &DecodeDamagedClipSound, u"ffmpeg: [aac] "},
    {"MP3", &DecodeDamagedMp3, u"mpg123: mpg123_read() failed"},
};

TEST(LibraryLog, DamagedFilesPrintNothingOnTheTerminal) {
  for (const TDamagedFile& file : DamagedFiles) {
    FFmpegMessages.Reset();
    testing::internal::CaptureStderr();
    file.Decode();  // the log discards every line
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << file.Name << " without the log";
    FFmpegMessages.Reset();
    TLogCapture log;
    testing::internal::CaptureStderr();
    file.Decode();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << file.Name << " with the log";
    EXPECT_TRUE(log->Has(file.LogStart)) << file.Name << ": the damage is not in the log";
  }
}

void LogThroughFFmpeg(void* context, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FFmpegLogLine(context, AV_LOG_ERROR, format, args);
  va_end(args);
}

TEST(LibraryLog, RepeatedMessagesAreCapped) {
  FFmpegMessages.Reset();
  TLogCapture log;
  static const char* const Formats[] = {"error %d in a block\n", "bad header at %d\n"};
  for (int32_t i = 0; i < 500; ++i)
    for (const char* format : Formats) LogThroughFFmpeg(nullptr, format, i);
  ASSERT_EQ(log->Lines.size(), size_t(2 * TLibraryLog::LinesPerKind));
  EXPECT_EQ(log->Lines[0], u"ffmpeg: error 0 in a block");
  // The last line of a kind says that more are left out.
  EXPECT_EQ(log->Lines[2 * TLibraryLog::LinesPerKind - 2],
            u"ffmpeg: error 9 in a block (more lines of this kind are not logged)");
  // Many kinds: the library's lines in all end with one line saying so.
  std::vector<std::string> formats(TLibraryLog::LinesInAll * 2);
  for (size_t i = 0; i < formats.size(); ++i) formats[i] = "kind " + std::to_string(i) + "\n";
  for (const std::string& format : formats) LogThroughFFmpeg(nullptr, format.c_str());
  ASSERT_EQ(log->Lines.size(), size_t(TLibraryLog::LinesInAll + 1));
  EXPECT_EQ(log->Lines.back(), u"ffmpeg: further messages are not logged");
  // Below FFmpeg's own printing level nothing comes, and text that is no
  // UTF-8 keeps its ASCII.
  FFmpegMessages.Reset();
  log->Lines.clear();
  va_list none{};
  FFmpegLogLine(nullptr, AV_LOG_DEBUG, "debug", none);
  LogThroughFFmpeg(nullptr, "name %s\n", "caf\xe9");
  // A line made of pieces is one line.
  LogThroughFFmpeg(nullptr, "%s", "Gain control");
  LogThroughFFmpeg(nullptr, " is not implemented.\n");
  EXPECT_EQ(log->Lines,
            (std::vector<UnicodeString>{u"ffmpeg: name caf?", u"ffmpeg: Gain control is not implemented."}));
}

}  // namespace
