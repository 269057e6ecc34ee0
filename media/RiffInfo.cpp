/*
 * Parses a RIFF/WAVE stream's header into a TMediaInfo. It checks the form type at offset 8, then
 * walks the chunks from offset 12 to the fmt chunk to fill the wave format and format code. It
 * then walks on to the data chunk to record its offset, size and duration, and leaves the stream
 * at the first audio byte. MPEG layer 3 returns whatever TMpegInfo::Read returns. The helpers read
 * little-endian fields and step over chunks, tolerating a missing pad byte.
 */
#include "media/RiffInfo.h"

#include <cmath>

#include "media/MpegInfo3.h"
#include "media/MusicTypes.h"

namespace {
// The 8-byte chunk header: a four-character id, then the body's size, which counts neither the
// header nor the pad byte.
struct TChunkHeader {
  char Id[4];
  uint32_t Size;
};

bool ReadHeader(TStream* stream, int64_t position, TChunkHeader& header) {
  uint8_t bytes[8];
  if (!StreamWrapper->StreamReadAt(stream, position, bytes, 8)) return false;
  std::memcpy(header.Id, bytes, 4);
  // Assembled byte by byte as little-endian, so the result does not depend on the host's byte
  // order.
  header.Size = uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
  return true;
}

// True only when all four bytes are printable ASCII; a failed read, such as one past the end,
// counts as no id.
bool LooksLikeChunkId(TStream* stream, int64_t position) {
  uint8_t id[4];
  if (!StreamWrapper->StreamReadAt(stream, position, id, 4)) return false;
  for (uint8_t c : id)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The chunk after the one at position. Odd sizes are followed by RIFF's pad
// byte; a writer that left it out is recognised when only the unpadded
// position holds a chunk header.
int64_t NextChunk(TStream* stream, int64_t position, uint32_t size) {
  int64_t unpadded = position + 8 + int64_t(size);
  if (!(size & 1)) return unpadded;
  // Example: size 5 at position 12 gives unpadded 25; 25 is returned only if 25 looks like an id
  // and 26 does not, so when both look like ids the padded 26 wins.
  if (!LooksLikeChunkId(stream, unpadded + 1) && LooksLikeChunkId(stream, unpadded)) return unpadded;
  return unpadded + 1;
}

uint16_t Word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t DWord(const uint8_t* p) { return uint32_t(Word(p)) | uint32_t(Word(p + 2)) << 16; }
}  // namespace

bool TRiffInfo::Read(TStream* stream, TMediaInfo& mediaInfo) {
  int64_t size = StreamWrapper->StreamSize(stream);
  char form[4];
  // Only the form type is checked; the four bytes at offset 0 are not read.
  if (!StreamWrapper->StreamReadAt(stream, 8, form, 4) || std::memcmp(form, "WAVE", 4) != 0) return false;

  int64_t position = 12;
  TChunkHeader header;
  for (;;) {
    if (position >= size || !ReadHeader(stream, position, header)) return false;
    if (std::memcmp(header.Id, "fmt ", 4) == 0) break;
    position = NextChunk(stream, position, header.Size);
  }
  // 50 bytes hold the 16 base bytes, the 2-byte extra size and 32 extra bytes; zero-filling makes
  // fields past a short chunk read as 0.
  uint8_t fmt[50] = {};
  uint32_t fmtBytes = std::min<uint32_t>(header.Size, sizeof(fmt));
  if (fmtBytes < 16 || !StreamWrapper->StreamReadAt(stream, position + 8, fmt, fmtBytes)) return false;
  TWaveFormatEx& format = mediaInfo.Format;
  format.FormatTag = Word(fmt);
  format.Channels = Word(fmt + 2);
  format.SamplesPerSec = DWord(fmt + 4);
  format.AvgBytesPerSec = DWord(fmt + 8);
  format.BlockAlign = Word(fmt + 12);
  format.BitsPerSample = Word(fmt + 14);
  format.ExtraSize = 0;
  switch (format.FormatTag) {
    case WAVE_FORMAT_PCM:
      mediaInfo.FormatCode = mfPcm;
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      mediaInfo.FormatCode = mfFloat;
      break;
    case WAVE_FORMAT_ADPCM:
      // The 32 extra bytes start after the extra-size word; their first word is read as samples
      // per block below.
      if (fmtBytes < 50) return false;
      mediaInfo.FormatCode = mfAcm;
      format.ExtraSize = 32;
      std::memcpy(mediaInfo.FormatExtra, fmt + 18, 32);
      break;
    case WAVE_FORMAT_MPEGLAYER3: {
      // Bits per second from the byte rate; this case returns at once, skipping the checks below,
      // and EmbeddedMpeg is set whether or not a frame was found.
      uint32_t hint = format.AvgBytesPerSec * 8;
      bool found = TMpegInfo::Read(stream, mediaInfo, hint);
      mediaInfo.EmbeddedMpeg = 1;
      return found;
    }
    default:
      return false;
  }
  if (format.Channels == 0 || format.SamplesPerSec < LowestSoundRate) return false;
  // A byte rate of 0 would divide the duration by zero: take it from the
  // format.
  if (format.BlockAlign == 0 && mediaInfo.FormatCode != mfAcm)
    format.BlockAlign = uint16_t(uint32_t(format.Channels) * format.BitsPerSample / 8);
  if (format.AvgBytesPerSec == 0) {
    if (mediaInfo.FormatCode == mfAcm) {
      // Example: 22050 Hz, BlockAlign 1024, 2036 samples per block gives 22050*1024/2036 = 11089
      // bytes per second; the 64-bit product avoids overflow.
      uint16_t samplesPerBlock = Word(mediaInfo.FormatExtra);
      if (samplesPerBlock > 0)
        format.AvgBytesPerSec = uint32_t(uint64_t(format.SamplesPerSec) * format.BlockAlign / samplesPerBlock);
    } else {
      // Example: 44100 Hz stereo 16-bit, BlockAlign 4, gives 176400.
      format.AvgBytesPerSec = format.SamplesPerSec * format.BlockAlign;
    }
  }
  // An ADPCM header with no block alignment or no samples per block ends here.
  if (format.AvgBytesPerSec == 0 || format.BlockAlign == 0) return false;

  // The data search starts after fmt, so a data chunk placed before fmt is never found.
  position = NextChunk(stream, position, header.Size);
  for (;;) {
    // A read failing at the end of the stream is the only stop when no data chunk follows.
    if (!ReadHeader(stream, position, header)) return false;
    if (std::memcmp(header.Id, "data", 4) == 0) break;
    position = NextChunk(stream, position, header.Size);
  }
  mediaInfo.DataOffset = uint32_t(position + 8);
  // Streaming writers put 0xFFFFFFFF (or any guess) in the header: the data
  // that is there counts.
  int64_t present = std::max<int64_t>(0, size - (position + 8));
  // Example: size 0xFFFFFFFF, data at 44 in a 1,000,044-byte stream gives 1,000,000 bytes.
  mediaInfo.DataSize = uint32_t(std::min<int64_t>(header.Size, present));
  // Example: 1,000,000 bytes at 176400 bytes per second rounds to 5669 ms.
  mediaInfo.DurationMs = uint32_t(std::llround(double(mediaInfo.DataSize) / format.AvgBytesPerSec * 1000));
  StreamWrapper->StreamSeek(stream, mediaInfo.DataOffset, 0);
  return true;
}
