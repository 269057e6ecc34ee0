// A growable byte buffer, filled at its end and consumed from its front,
// with the wave format of the bytes it holds. Decoders keep their input and
// output blocks in these; buffers only grow, so steady decoding allocates
// nothing.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/kvStream.h"

#pragma pack(push, 1)
// The 18-byte wave format record: tag, channels, rate, bytes per second,
// block align, bits per sample, extra size.
struct TWaveFormatEx {
  uint16_t FormatTag = 0;
  uint16_t Channels = 0;
  uint32_t SamplesPerSec = 0;
  uint32_t AvgBytesPerSec = 0;
  uint16_t BlockAlign = 0;
  uint16_t BitsPerSample = 0;
  uint16_t ExtraSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(TWaveFormatEx) == 18);

bool SameWaveFormat(const TWaveFormatEx& a, const TWaveFormatEx& b);
// PCM of a rate, channel count and sample width.
TWaveFormatEx PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits);

enum : uint16_t {
  WAVE_FORMAT_PCM = 1,
  WAVE_FORMAT_ADPCM = 2,
  WAVE_FORMAT_IEEE_FLOAT = 3,
  WAVE_FORMAT_MPEGLAYER3 = 85,
};

class TLocalBuffer : public TRefObject {
 public:
  void Grow(uint32_t bytes);
  void Reserve(uint32_t bytes);
  uint32_t FreeSpace() const { return Capacity - Used; }
  uint8_t* WritePtr() { return Data + Used; }
  // Reads up to FreeSpace bytes from the stream's position, never past
  // endPosition, through the locked stream access; true when a byte came.
  bool ReadFrom(TStream* stream, int64_t endPosition);
  // Moves all of other's bytes here; "Buffer overrun" when they do not fit.
  bool AppendFrom(TLocalBuffer* other);
  void Consume(uint32_t bytes);

  uint8_t* Data = nullptr;
  uint32_t Capacity = 0;
  uint32_t Used = 0;
  TWaveFormatEx Format;

 protected:
  void Dispose() override;
};
