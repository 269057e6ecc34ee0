// MPEG audio (versions 1, 2 and 2.5, layers I to III): the first frame
// found behind an ID3v2 tag and confirmed by the frame after it, the data
// range without an ID3v1 tag, and the duration from a Xing or VBRI header,
// else from the bit rate.
#pragma once

#include <cstdint>

#include "media/MediaInfoExtractor3.h"

struct TMpegHeader {
  int32_t Version = 0;   // 1, 2, or 25 for 2.5
  int32_t Layer = 0;     // 1, 2, 3
  int32_t BitRate = 0;   // kbit/s
  int32_t SampleRate = 0;
  int32_t Padding = 0;
  int32_t ChannelMode = 0;  // 3 = single channel
  int32_t FrameBytes = 0;
  int32_t SamplesPerFrame = 0;
};

// False for anything that is not a valid frame header (free format and
// reserved values included).
bool ParseMpegHeader(const uint8_t* bytes, TMpegHeader& header);

class TMpegInfo {
 public:
  // bitRateHint in bits per second, 0 when unknown.
  static bool Read(TStream* stream, TMediaInfo& mediaInfo, uint32_t bitRateHint);
};
