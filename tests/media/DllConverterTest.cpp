/*
 * Checks that a decoder library loaded from the decoders folder next to the working directory is
 * used only when it has all five exports. A usable Ogg library then drives TDllConverter through
 * opening, decoding, seeking and playing to the end. The last test unloads the Ogg slot in the
 * middle of playback and checks that the open converter still decodes. Loading a library into a
 * slot changes which decoder later tests get.
 */
#include "media/DllConverter.h"

#include <gtest/gtest.h>

#include "media/AdpcmConverter.h"
#include "media/ConfigMusic.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

// The tests only find their libraries when run from the folder that holds "decoders".
UnicodeString DecoderPath(const char* name) {
  return SystemPathOf(std::filesystem::current_path() / "decoders" / name);
}

// A four-byte tag followed by the length in milliseconds, written by PutLe in 4 bytes. A 2000 ms
// tone gives 8 bytes.
std::vector<uint8_t> ToneFile(uint32_t lengthMs) {
  std::vector<uint8_t> file{'T', 'O', 'N', 'E'};
  PutLe(file, lengthMs, 4);
  return file;
}

// The library loads and has a decode export but is missing others, so it is marked not usable.
// Loading it into the AAC slot fails and leaves the slot empty.
TEST(DllConverter, OnlyLibrariesWithAllFiveExportsAreUsed) {
  TDllDec partial(DecoderPath("notonedecoder.so"));
  EXPECT_NE(partial.Library, 0);
  EXPECT_NE(partial.DecodeProc, nullptr);
  EXPECT_FALSE(partial.Usable);
  EXPECT_FALSE(LoadDecoderLibrary(DecoderPath("notonedecoder.so"), dsAac));
  EXPECT_EQ(DecoderLibrary(dsAac), nullptr);
  EXPECT_FALSE(LoadDecoderLibrary(DecoderPath("missing.so"), dsAac));
  // The WMA library needs system libraries Linux does not have.
  EXPECT_FALSE(LoadWmaDecoder(DecoderPath("tonedecoder.so")));
  EXPECT_EQ(DecoderLibrary(dsWma), nullptr);
}

TEST(DllConverter, PlaysThroughTheLibraryAndStartsWhereItSaid) {
  ASSERT_TRUE(LoadOggDecoder(DecoderPath("tonedecoder.so")));
  auto stream = MemoryStreamOf(ToneFile(2000));
  TMediaInfo info;
  ASSERT_TRUE(TMediaInfoExtractor::GetMediaInfo(stream.get(), u"music.OGG", info));
  EXPECT_EQ(info.FormatCode, mfOgg);
  EXPECT_EQ(info.DurationMs, 2000u);
  EXPECT_EQ(info.DataOffset, 2000u * 441);

  TRef<TWavConverter> converter = CreateMusicConverter(stream.get(), u"music.OGG", info);
  ASSERT_TRUE(dynamic_cast<TDllConverter*>(converter.get()));
  converter->Stream = stream;
  ASSERT_TRUE(converter->Open(info));
  ASSERT_TRUE(converter->FillOutput(4000));
  std::vector<int16_t> first = AsSamples16(converter->Output->Data, 16);
  // Each of the first four stereo frames holds its own index n as n on the left and -n on the
  // right.
  EXPECT_EQ(first, (std::vector<int16_t>{0, 0, 1, -1, 2, -2, 3, -3}));

  // The library rounds 1234 ms down to 1200 ms: frame 52920.
  converter->SeekMs(1234);
  ASSERT_TRUE(converter->FillOutput(4000));
  std::vector<int16_t> after = AsSamples16(converter->Output->Data, 4);
  // 1200 ms at 44.1 kHz is frame 52920, which wraps to 20152 in 16 bits.
  EXPECT_EQ(after[0], int16_t(52920 % 32768));

  int64_t bytes = 4000;
  converter->Output->Consume(4000);
  while (converter->FillOutput(4000)) {
    bytes += 4000;
    converter->Output->Consume(4000);
  }
  // After seeking to 1.2 s, 0.8 s of the 2 s tone is left: 0.8 × 176400 = 141120 bytes, within one
  // block.
  EXPECT_NEAR(double(bytes), 0.8 * 176400, 4000);

  // Unloading the slot leaves the playing track its library.
  UnloadOggDecoder();
  EXPECT_EQ(DecoderLibrary(dsOgg), nullptr);
  // The slot is now empty, yet the converter still seeks and decodes through the library it was
  // opened with.
  converter->SeekMs(0);
  EXPECT_TRUE(converter->FillOutput(4000));
}

}  // namespace
