// What a music file needs before it plays: its decoder (format code), where
// its audio data lies, the PCM format it decodes to and its duration. RIFF
// files go to TRiffInfo, MPEG audio to TMpegInfo, everything else to the
// probe hook (decoder libraries and FFmpeg).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/kvStream.h"
#include "core/sxTypes.h"
#include "media/LocalBuffer.h"

enum : uint8_t {
  mfNone = 0,
  mfPcm = 1,
  mfAcm = 2,
  mfFloat = 3,
  mfMpeg = 4,
  mfWma = 5,
  mfOgg = 6,
  mfApe = 7,
  mfAac = 8,
  mfComposite = 9,
  mfFFmpeg = 10,
};

// Format (18 bytes, byte-aligned) and FormatExtra follow each other without
// a gap.
struct TMediaInfo {
  uint32_t DataOffset = 0;
  uint32_t DataSize = 0;
  uint32_t DurationMs = 0;
  uint32_t FileDurationMs = 0;  // MPEG: the whole stream at the constant bit rate
  uint32_t MaxFrameBytes = 0;   // MPEG: the largest of the first frames
  double FrameMs = 0;           // MPEG: milliseconds per frame
  int32_t EmbeddedMpeg = 0;     // MPEG data inside a RIFF/WAVE file
  uint8_t FormatCode = mfNone;
  TWaveFormatEx Format;
  // Directly behind Format: the compression manager takes both as one.
  uint8_t FormatExtra[32] = {};

  // MPEG only: -1 when a Xing or VBRI header was found (bytes 2-5 of the
  // extra bytes, which MPEG data does not use).
  int32_t IsVbr() const {
    int32_t value;
    std::memcpy(&value, FormatExtra + 2, 4);
    return value;
  }
  void SetIsVbr(int32_t value) { std::memcpy(FormatExtra + 2, &value, 4); }
};
static_assert(offsetof(TMediaInfo, FormatExtra) == offsetof(TMediaInfo, Format) + sizeof(TWaveFormatEx));

// Below this rate (Hz) a sound header holds damage, not sound: resampled to
// the output's 44.1 kHz, each block of its data would become megabytes.
constexpr uint32_t LowestSoundRate = 1000;

// Probes what RIFF and MPEG reading leave: (stream, file name, media info)
// -> found. Installed by the decoder-library unit.
using TMediaProbe = bool (*)(TStream* stream, const UnicodeString& fileName, TMediaInfo& mediaInfo);
extern TMediaProbe MediaProbeHook;

class TMediaInfoExtractor {
 public:
  static bool GetMediaInfo(TStream* stream, const UnicodeString& fileName, TMediaInfo& mediaInfo);
};
