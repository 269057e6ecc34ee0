/*
 * Checks that GetMediaInfo finds the data offset, data size, duration, channels and format code of
 * sound files built in memory. It covers RIFF waves with extra or odd-sized chunks, MPEG streams
 * (plain, tagged, with Xing or VBRI headers, or inside RIFF) and other names, which go to an
 * FFmpeg probe. Each case wraps its bytes in a memory stream through InfoOf.
 */
#include "media/MediaInfoExtractor3.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "media/AdpcmConverter.h"
#include "media/MpegInfo3.h"
#include "tests/media/MediaTestFiles.h"
#include "tests/media/WaveTestFiles.h"

namespace {

bool InfoOf(const std::vector<uint8_t>& file, const UnicodeString& name, TMediaInfo& info) {
  auto stream = MemoryStreamOf(file);
  return TMediaInfoExtractor::GetMediaInfo(stream.get(), name, info);
}

std::vector<uint8_t> Bytes(size_t count, uint8_t value = 0x11) { return std::vector<uint8_t>(count, value); }

TEST(MediaInfoExtractor3, RiffChunks) {
  struct {
    const char* Name;
    TWaveLayout Layout;
    uint32_t DataOffset;
  } cases[] = {
      {"plain", {}, 44},
      {"LIST before fmt, fact before data",
       [] {
         // A chunk takes its 8-byte header plus its payload: LIST 8 + 26 = 34 and fact 8 + 4 = 12
         // move data from 44 to 44 + 34 + 12.
         TWaveLayout s;
         s.BeforeFmt = {{"LIST", Bytes(26)}};
         s.BeforeData = {{"fact", Bytes(4)}};
         return s;
       }(),
       44 + 34 + 12},
      {"odd chunks with their pad bytes",
       [] {
         // Odd payloads are followed by a pad byte: LIST 8 + 25 + 1 = 34, id3 8 + 13 + 1 = 22.
         TWaveLayout s;
         s.BeforeFmt = {{"LIST", Bytes(25)}};
         s.BeforeData = {{"id3 ", Bytes(13)}};
         return s;
       }(),
       44 + 34 + 22},
      {"odd chunks without pad bytes",
       [] {
         // With no pad bytes written, the chunks must be followed at their stated sizes: 8 + 25 =
         // 33 and 8 + 13 = 21.
         TWaveLayout s;
         s.BeforeFmt = {{"LIST", Bytes(25)}};
         s.BeforeData = {{"id3 ", Bytes(13)}};
         s.PadOddChunks = false;
         return s;
       }(),
       44 + 33 + 21},
  };
  for (const auto& c : cases) {
    TMediaInfo info;
    // 17640 bytes in 100 ms is 176.4 bytes per ms, the layout's default PCM rate.
    ASSERT_TRUE(InfoOf(MakeWave(c.Layout, Bytes(17640, 3)), u"a.wav", info)) << c.Name;
    EXPECT_EQ(info.DataOffset, c.DataOffset) << c.Name;
    EXPECT_EQ(info.DataSize, 17640u) << c.Name;
    EXPECT_EQ(info.DurationMs, 100u) << c.Name;
    EXPECT_EQ(info.FormatCode, mfPcm) << c.Name;
  }
}

TEST(MediaInfoExtractor3, RatesBelowOneKilohertzAreRefused) {
  // Tag 3 is IEEE float; 1000 Hz is the lowest rate accepted, and 0 Hz is refused too.
  for (uint32_t rate : {0u, 1u, 999u, 1000u}) {
    TWaveLayout layout;
    layout.Tag = 3;
    layout.Bits = 32;
    layout.Rate = rate;
    TMediaInfo info;
    EXPECT_EQ(InfoOf(MakeWave(layout, Bytes(1600, 0)), u"a.wav", info), rate >= 1000) << rate;
  }
}

TEST(MediaInfoExtractor3, MsAdpcm) {
  std::vector<uint8_t> file = ReadMediaFixture("adpcm.wav");
  TMediaInfo info;
  ASSERT_TRUE(InfoOf(file, u"adpcm.wav", info));
  EXPECT_EQ(info.FormatCode, mfAcm);
  EXPECT_EQ(+info.Format.ExtraSize, 32);
  EXPECT_EQ(+info.Format.BlockAlign, 512);
  EXPECT_EQ(info.FormatExtra[0] | info.FormatExtra[1] << 8, 500);  // samples per block
  // Behind fmt (50 bytes), fact and the encoder's LIST.
  auto data = std::search(file.begin(), file.end(), std::begin("data"), std::begin("data") + 4);
  // The data payload starts past the 4-byte id and the 4-byte size.
  EXPECT_EQ(info.DataOffset, uint32_t(data - file.begin()) + 8);
  EXPECT_EQ(info.DataOffset + info.DataSize, file.size());
}

std::vector<uint8_t> Id3v2(uint32_t payload) {
  std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0};
  // The size goes in four 7-bit bytes after the 6 bytes already pushed, so a 4096-byte payload
  // puts the audio at 10 + 4096 = 4106.
  for (int shift : {21, 14, 7, 0}) tag.push_back(uint8_t((payload >> shift) & 0x7F));
  tag.resize(tag.size() + payload, 0);
  return tag;
}

// A 128-byte block starting with "TAG"; appended at the end, it is left out of DataSize in the
// "both tags" case.
std::vector<uint8_t> Id3v1() {
  std::vector<uint8_t> tag{'T', 'A', 'G'};
  tag.resize(128, ' ');
  return tag;
}

TEST(MediaInfoExtractor3, MpegFiles) {
  const uint8_t cbr128[4] = {0xFF, 0xFB, 0x90, 0x00};       // MPEG 1 layer III, 128 kbit/s, 44.1 kHz, stereo
  const uint8_t layer1[4] = {0xFF, 0xFF, 0xC0, 0x00};       // MPEG 1 layer I, 384 kbit/s, 44.1 kHz
  const uint8_t mono128[4] = {0xFF, 0xFB, 0x90, 0xC0};      // single channel
  // At 128 kbit/s (16000 bytes a second), 1,000,000 bytes last 1,000,000 / 16 = 62500 ms.
  std::vector<uint8_t> cbr = MpegFrames(cbr128, 417, 2399);  // 1,000,383 bytes
  cbr.resize(1000000);

  // The frame count goes at bytes 10 and 11 of the Xing header, 36 bytes into the stereo frame:
  // 1000 frames × 1152 samples / 44100 Hz = 26122 ms.
  std::vector<uint8_t> xing = MpegFrames(cbr128, 417, 3);
  std::memcpy(&xing[36], "Xing", 4);
  xing[36 + 8 + 2] = 1000 >> 8;
  xing[36 + 8 + 3] = 1000 & 0xFF;

  // VBRI keeps its frame count at bytes 16 and 17 of its header: 500 × 1152 / 44100 = 13061 ms.
  std::vector<uint8_t> vbri = MpegFrames(mono128, 417, 3);
  std::memcpy(&vbri[36], "VBRI", 4);
  vbri[36 + 14 + 2] = 500 >> 8;
  vbri[36 + 14 + 3] = 500 & 0xFF;

  std::vector<uint8_t> tagged = Id3v2(4096);
  std::vector<uint8_t> real = ReadMediaFixture("cbr.mp3");
  tagged.insert(tagged.end(), real.begin(), real.end());
  std::vector<uint8_t> v1 = Id3v1();
  tagged.insert(tagged.end(), v1.begin(), v1.end());

  std::vector<uint8_t> lame = ReadMediaFixture("vbr.mp3");

  struct {
    const char* Name;
    std::vector<uint8_t> File;
    uint32_t DataOffset, DataSize, DurationMs;
    uint16_t Channels;
    int32_t IsVbr;
    bool Exact;  // else within 5 %: real files carry an encoder delay
  } cases[] = {
      {"both tags", tagged, 4106, uint32_t(tagged.size() - 4106 - 128), 2000, 2, 0, false},
      {"128 kbit/s CBR", cbr, 0, 1000000, 62500, 2, 0, true},
      {"Xing", xing, 0, uint32_t(xing.size()), 26122, 2, -1, true},
      {"VBR from the encoder", lame, 0, uint32_t(lame.size()), 2000, 2, -1, false},
      {"VBRI in a mono file", vbri, 0, uint32_t(vbri.size()), 13061, 1, -1, true},
      {"layer I at 44.1 kHz", MpegFrames(layer1, 416, 1000), 0, 416000, 8666, 2, 0, true},
  };
  for (const auto& c : cases) {
    TMediaInfo info;
    ASSERT_TRUE(InfoOf(c.File, u"song.MP3", info)) << c.Name;
    EXPECT_EQ(info.FormatCode, mfMpeg) << c.Name;
    EXPECT_EQ(info.DataOffset, c.DataOffset) << c.Name;
    EXPECT_EQ(info.DataSize, c.DataSize) << c.Name;
    EXPECT_NEAR(double(info.DurationMs), double(c.DurationMs), c.DurationMs / 20.0) << c.Name;
    if (c.Exact) {
      EXPECT_EQ(info.DurationMs, c.DurationMs) << c.Name;
    }
    EXPECT_EQ(+info.Format.Channels, c.Channels) << c.Name;
    EXPECT_EQ(info.IsVbr(), c.IsVbr) << c.Name;
  }

  // Layer I frames are 4 × (12 × bit rate / rate + padding) bytes.
  TMpegHeader header;
  // 4 × (12 × 384000 / 44100 + 0) = 4 × 104 = 416, with the quotient truncated; 1000 such frames
  // at 48000 bytes a second give the 8666 ms above.
  ASSERT_TRUE(ParseMpegHeader(layer1, header));
  EXPECT_EQ(header.FrameBytes, 416);
  EXPECT_EQ(header.SamplesPerFrame, 384);
}

TEST(MediaInfoExtractor3, MpegInsideRiff) {
  const uint8_t cbr128[4] = {0xFF, 0xFB, 0x90, 0x00};
  // Tag 85 marks MPEG in the RIFF file. 16000 bytes a second is 128 kbit/s, while 100 bytes a
  // second rounds to 0 kbit/s, and 0 gives no rate at all, so both of these fall back to the
  // frames' rate.
  for (int64_t byteRate : {16000, 100, 0}) {
    TWaveLayout layout;
    layout.Tag = 85;
    layout.ByteRate = byteRate;
    TMediaInfo info;
    ASSERT_TRUE(InfoOf(MakeWave(layout, MpegFrames(cbr128, 417, 100)), u"a.wav", info)) << byteRate;
    EXPECT_EQ(info.EmbeddedMpeg, 1);
    EXPECT_EQ(info.FormatCode, mfMpeg);
    // A hint below 1 kbit/s is no rate: the frames' own 128 kbit/s counts.
    int64_t k = byteRate * 8 / 1000 > 0 ? byteRate * 8 / 1000 : 128;
    EXPECT_EQ(info.DurationMs, uint32_t(int64_t(info.DataSize) * 8 / k)) << byteRate;
  }
}

TEST(MediaInfoExtractor3, OtherFilesGoToTheProbe) {
  TMediaInfo info;
  // Through FFmpeg: code 10, standard PCM, the stream's duration.
  for (const char16_t* name : {u"tone.ogg", u"tone.OGG", u"tone.ogg?x=1"}) {
    ASSERT_TRUE(InfoOf(ReadMediaFixture("tone.ogg"), name, info)) << UnicodeToStdUtf8(name);
    EXPECT_EQ(info.FormatCode, mfFFmpeg);
    EXPECT_NEAR(info.DurationMs, 1000, 30);
    EXPECT_TRUE(SameWaveFormat(info.Format, PcmFormat(44100, 2, 16)));
  }
  // An MPEG name without frames is not probed.
  EXPECT_FALSE(InfoOf(ReadMediaFixture("tone.ogg"), u"tone.mp3", info));
  // An MP4 clip under its own name is refused, and so is an empty stream.
  EXPECT_FALSE(InfoOf(ReadMediaFixture("clip.mp4"), u"clip.mp4", info));
  EXPECT_FALSE(InfoOf({}, u"empty.wav", info));
}

}  // namespace
