/*
 * Checks how the player turns a track's format code into a decoder object, and that the FFmpeg
 * path it falls back on decodes, seeks and refuses files with no sound. The factory pointer must
 * equal CreateMusicConverter, and no Ogg library may be loaded, so Ogg goes to FFmpeg. The last
 * test swaps in its own FFmpeg start-up function and counts its calls. It puts the real one back
 * afterwards and resets the remembered result.
 */
#include "media/ConfigMusic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "media/AdpcmConverter.h"
#include "media/FFMpegConverter2.h"
#include "media/FFMpegDll2.h"
#include "media/mpg123convertor.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/support/AssertionText.h"

namespace {

// Only FormatCode is set and every other field keeps its default, so the chosen decoder can depend
// on nothing but the code.
TMediaInfo WithCode(uint8_t code) {
  TMediaInfo info;
  info.FormatCode = code;
  return info;
}

TEST(ConfigMusic, TheFormatCodeChoosesTheDecoder) {
  ASSERT_EQ(MusicConverterFactory, &CreateMusicConverter);
  ASSERT_EQ(DecoderLibrary(dsOgg), nullptr);
  struct {
    uint8_t Code;
    const char* Class;
  } cases[] = {
      {mfPcm, "TWavConverter"},      {mfFloat, "TWavConverter"},   {mfAcm, "TAdpcmConverter"},
      {mfMpeg, "TMPG123Convertor2"}, {mfWma, "TFFMpegConverter2"}, {mfOgg, "TFFMpegConverter2"},
      {mfApe, "TFFMpegConverter2"},  {mfAac, "TFFMpegConverter2"}, {mfFFmpeg, "TFFMpegConverter2"},
  };
  for (const auto& c : cases) {
    // A null stream is enough here because only the class of the object made is checked, not
    // whether it can open anything.
    TRef<TWavConverter> converter = MusicConverterFactory(nullptr, u"x", WithCode(c.Code));
    ASSERT_TRUE(converter) << int(c.Code);
    TWavConverter& made = *converter;
    const char* name = typeid(made).name();
    // Compares the end of the implementation's type name with the class name, so a prefix the name
    // may carry for its length does not matter.
    EXPECT_STREQ(name + std::strlen(name) - std::strlen(c.Class), c.Class) << int(c.Code);
  }
  // Each of these codes stops at the factory's assertion instead of giving a null converter.
  for (uint8_t code : {uint8_t(mfNone), uint8_t(mfComposite), uint8_t(11)})
    EXPECT_EQ(AssertionText([&] { CreateMusicConverter(nullptr, u"x", WithCode(code)); }),
              "Assertion failed (ConfigMusic, line 81)")
        << int(code);
}

TEST(ConfigMusic, OggWithoutItsLibraryPlaysThroughFFmpeg) {
  auto stream = FixtureStream("tone.ogg");
  TMediaInfo info;
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"tone.ogg", info));
  info.FormatCode = mfOgg;  // as the show names it
  TRef<TWavConverter> converter = CreateMusicConverter(stream.get(), u"tone.ogg", info);
  ASSERT_TRUE(dynamic_cast<TFFMpegConverter2*>(converter.get()));
  // The converter reads from Stream, so it has to be set before Open.
  converter->Stream = stream;
  ASSERT_TRUE(converter->Open(info));
  int64_t bytes = 0;
  // Each true answer means one full 4096-byte block is ready, and Consume frees it for the next
  // one.
  while (converter->FillOutput(4096)) {
    bytes += 4096;
    converter->Output->Consume(4096);
  }
  // 176400 bytes is one second of 16-bit stereo at 44.1 kHz (44100 frames of 4 bytes each),
  // allowing for two blocks either way.
  EXPECT_NEAR(double(bytes), 176400.0, 8192);

  // Seeking goes through FFmpeg too.
  converter->SeekMs(500);
  EXPECT_TRUE(converter->FillOutput(4096));
}

TEST(ConfigMusic, AVideoOnlyFileDoesNotOpen) {
  auto stream = FixtureStream("clip.mp4");
  auto converter = New<TFFMpegConverter2>(u"clip.mp4");
  converter->Stream = stream;
  // The clip has only a picture, so opening it as sound fails.
  EXPECT_FALSE(converter->Open(WithCode(mfFFmpeg)));
}

int InitCalls = 0;
bool NoFFmpeg() {
  ++InitCalls;
  return false;
}

// Start-up fails, so all three requests get no converter, even the Ogg one. The failure is
// remembered after the first try, which is why the count stays at one.
TEST(ConfigMusic, WithoutFFmpegTheRouteIsTriedOnce) {
  ResetFFmpegRoute();
  FFmpegRouteInit = &NoFFmpeg;
  InitCalls = 0;
  EXPECT_FALSE(CreateMusicConverter(nullptr, u"a.flac", WithCode(mfFFmpeg)));
  EXPECT_FALSE(CreateMusicConverter(nullptr, u"b.flac", WithCode(mfFFmpeg)));
  EXPECT_FALSE(CreateMusicConverter(nullptr, u"c.ogg", WithCode(mfOgg)));
  EXPECT_EQ(InitCalls, 1);
  // Putting back the real start-up function and clearing the remembered failure lets later tests
  // start FFmpeg again.
  FFmpegRouteInit = &InitFFmpeg;
  ResetFFmpegRoute();
}

}  // namespace
