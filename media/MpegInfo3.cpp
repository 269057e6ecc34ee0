/*
 * Finds MPEG audio frames and fills TMediaInfo from them. ParseMpegHeader turns four header bytes
 * into version, layer, rates and frame length. Read skips an ID3v2 tag and scans in windows for a
 * header whose frame is followed by a second header. It then looks for a Xing or VBRI header in
 * that first frame and derives the data range, the duration, a 16-bit PCM output format, the
 * largest frame size and the frame length.
 */
#include "media/MpegInfo3.h"

#include <cmath>
#include <vector>

#include "media/MusicTypes.h"

namespace {
const int32_t BitRates[2][3][15] = {
    // MPEG 1: layers I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG 2 and 2.5: layers I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int32_t SampleRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool HeaderAt(TStream* stream, int64_t position, TMpegHeader& header) {
  uint8_t bytes[4];
  return StreamWrapper->StreamReadAt(stream, position, bytes, 4) && ParseMpegHeader(bytes, header);
}
}  // namespace

bool ParseMpegHeader(const uint8_t* b, TMpegHeader& h) {
  // Requires the 11-bit frame sync: 0xFF, then a byte with its top three bits set.
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  int32_t versionBits = (b[1] >> 3) & 3;
  int32_t layerBits = (b[1] >> 1) & 3;
  int32_t bitRateIndex = b[2] >> 4;
  int32_t rateIndex = (b[2] >> 2) & 3;
  if (versionBits == 1 || layerBits == 0 || bitRateIndex == 0 || bitRateIndex == 15 || rateIndex == 3 ||
      (b[3] & 3) == 2)
    return false;
  // Version bits 3, 2 and 0 give MPEG 1, 2 and 2.5 (1 is rejected above); layer bits 3, 2 and 1
  // give layers I, II and III.
  h.Version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 25;
  h.Layer = 4 - layerBits;
  h.BitRate = BitRates[h.Version == 1 ? 0 : 1][h.Layer - 1][bitRateIndex];
  h.SampleRate = SampleRates[h.Version == 1 ? 0 : h.Version == 2 ? 1 : 2][rateIndex];
  h.Padding = (b[2] >> 1) & 1;
  h.ChannelMode = b[3] >> 6;
  if (h.Layer == 1) {
    // Layer I counts in 4-byte slots.
    h.FrameBytes = 4 * (12 * h.BitRate * 1000 / h.SampleRate + h.Padding);
    h.SamplesPerFrame = 384;
  } else {
    int32_t c = (h.Layer == 3 && h.Version != 1) ? 72 : 144;
    // E.g. MPEG 1 layer III at 128 kbit/s, 44100 Hz, no padding: 144 * 128000 / 44100 = 417 bytes
    // and 1152 samples. MPEG 2 or 2.5 layer III uses 72, which halves both.
    h.FrameBytes = c * h.BitRate * 1000 / h.SampleRate + h.Padding;
    h.SamplesPerFrame = 8 * c;
  }
  return true;
}

bool TMpegInfo::Read(TStream* stream, TMediaInfo& mediaInfo, uint32_t bitRateHint) {
  int64_t size = StreamWrapper->StreamSize(stream);
  int64_t offset = 0;
  uint8_t id3[10];
  if (StreamWrapper->StreamReadAt(stream, 0, id3, 10) && std::memcmp(id3, "ID3", 3) == 0 && id3[3] != 0xFF &&
      id3[4] != 0xFF) {
    offset = 10;
    // If any size byte has its top bit set, the value is not a syncsafe size and only the 10-byte
    // header is skipped. Otherwise each byte gives seven bits: 00 00 02 01 gives 257 + 10 = 267.
    if (!((id3[6] | id3[7] | id3[8] | id3[9]) & 0x80))
      offset += int64_t(id3[6]) << 21 | int64_t(id3[7]) << 14 | int64_t(id3[8]) << 7 | id3[9];
  }

  // The first header whose frame is followed by another header.
  // Scanned in windows: a long file without frames costs one read per window.
  TMpegHeader first, next;
  std::vector<uint8_t> window(65536);
  bool found = false;
  while (!found) {
    // The end was reached without a confirmed header: there is no MPEG data.
    if (offset + 4 > size) return false;
    StreamWrapper->StreamSeek(stream, offset, 0);
    uint32_t got = StreamWrapper->StreamRead(stream, window.data(), uint32_t(window.size()));
    if (got < 4) return false;
    uint32_t i = 0;
    // A header counts only if a second header parses at first.FrameBytes past it, which rules out
    // a false sync in other data.
    for (; i + 4 <= got; ++i)
      if (window[i] == 0xFF && ParseMpegHeader(&window[i], first) &&
          HeaderAt(stream, offset + i + first.FrameBytes, next)) {
        found = true;
        break;
      }
    // When found, offset lands on the header. When not, the loop stopped at i = got - 3, so the
    // next window starts at the first position not yet tried.
    offset += i;
  }

  std::vector<uint8_t> frame(1729, 0);
  StreamWrapper->StreamSeek(stream, offset, 0);
  uint32_t got = StreamWrapper->StreamRead(stream, frame.data(), uint32_t(frame.size()));
  bool mono = first.ChannelMode == 3;
  size_t xingAt = first.Version == 1 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  uint32_t vbrFrames = 0;
  bool vbr = false;
  if (xingAt + 12 <= got && std::memcmp(&frame[xingAt], "Xing", 4) == 0) {
    vbr = true;
    vbrFrames = BigEndian32(&frame[xingAt + 8]);
  } else if (36 + 18 <= got && std::memcmp(&frame[36], "VBRI", 4) == 0) {
    // VBRI sits 32 bytes after the frame header in every mode.
    vbr = true;
    vbrFrames = BigEndian32(&frame[36 + 14]);
  }

  mediaInfo.DataOffset = uint32_t(offset);
  int64_t dataSize = size - offset;
  uint8_t tag[3];
  // A trailing 128-byte block that starts with "TAG" is left out of the data.
  if (size >= 128 && StreamWrapper->StreamReadAt(stream, size - 128, tag, 3) && std::memcmp(tag, "TAG", 3) == 0)
    dataSize -= 128;
  mediaInfo.DataSize = uint32_t(std::max<int64_t>(dataSize, 0));

  // E.g. 10000 frames of 1152 samples at 44100 Hz give 261224 ms.
  if (vbr && vbrFrames > 0) {
    mediaInfo.DurationMs = uint32_t(
        std::llround(double(vbrFrames) * first.SamplesPerFrame / first.SampleRate * 1000));
    mediaInfo.FileDurationMs = mediaInfo.DurationMs;
  } else {
    // A hint below 1 kbit/s (a RIFF byte rate below 125) is no rate at all.
    int64_t k = bitRateHint / 1000;
    if (k == 0) k = first.BitRate;
    // Bytes * 8 / kbit/s gives ms: 4000000 bytes at 128 kbit/s is 250000 ms. A hint of 128000
    // bit/s becomes k = 128.
    mediaInfo.DurationMs = uint32_t(int64_t(mediaInfo.DataSize) * 8 / k);
    mediaInfo.FileDurationMs = uint32_t(size * 8 / k);
  }

  uint16_t channels = mono ? 1 : 2;
  mediaInfo.Format = PcmFormat(uint32_t(first.SampleRate), channels, 16);
  mediaInfo.FormatCode = mfMpeg;
  mediaInfo.SetIsVbr(vbr ? -1 : 0);

  mediaInfo.MaxFrameBytes = uint32_t(first.FrameBytes);
  if (vbr) {
    mediaInfo.FrameMs = vbrFrames > 0 ? double(mediaInfo.DurationMs) / vbrFrames : 26.0;
  } else if (mediaInfo.DataSize == 0) {
    mediaInfo.FrameMs = 26.0;
  } else {
    int64_t at = offset;
    int64_t end = int64_t(offset) + mediaInfo.DataSize;
    int32_t largest = 0;
    // Checks up to three frames from the data start, following each frame's length and moving on
    // one byte when no header is there; MaxFrameBytes is the largest of these and the first frame.
    for (int32_t found = 0; found < 3 && at + 4 <= end;) {
      TMpegHeader header;
      if (HeaderAt(stream, at, header)) {
        largest = std::max(largest, header.FrameBytes);
        at += header.FrameBytes;
        ++found;
      } else {
        ++at;
      }
    }
    mediaInfo.MaxFrameBytes = uint32_t(std::max(largest, first.FrameBytes));
    // The time of the largest frame at the average byte rate: 418 bytes, with 250000 ms over
    // 4000000 bytes, gives 26.125 ms.
    mediaInfo.FrameMs = double(mediaInfo.MaxFrameBytes) * mediaInfo.DurationMs / mediaInfo.DataSize;
  }
  return true;
}
