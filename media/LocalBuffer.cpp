/*
 * Keeps bytes in one realloc'd block. Writers Reserve room, write at WritePtr and raise Used
 * (ReadFrom and AppendFrom do both); readers take from Data and call Consume, which slides what is
 * left to the front. Capacity changes only in Grow, and Dispose frees the block.
 */
#include "media/LocalBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/sxExceptions.h"
#include "media/MusicTypes.h"

// Comparing bytes works because the record is packed to 18 bytes with no padding; ExtraSize is
// compared too.
bool SameWaveFormat(const TWaveFormatEx& a, const TWaveFormatEx& b) {
  return std::memcmp(&a, &b, sizeof(TWaveFormatEx)) == 0;
}

TWaveFormatEx PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
  TWaveFormatEx format;
  format.FormatTag = WAVE_FORMAT_PCM;
  format.Channels = channels;
  format.SamplesPerSec = rate;
  // E.g. 44100 Hz, 2 channels, 16 bits: BlockAlign 4, AvgBytesPerSec 176400; ExtraSize stays 0.
  format.BlockAlign = uint16_t(channels * bits / 8);
  format.AvgBytesPerSec = rate * format.BlockAlign;
  format.BitsPerSample = bits;
  return format;
}

void TLocalBuffer::Dispose() {
  std::free(Data);
  Data = nullptr;
  Capacity = Used = 0;
  TRefObject::Dispose();
}

void TLocalBuffer::Grow(uint32_t bytes) {
  if (bytes == 0) return;
  auto* grown = static_cast<uint8_t*>(std::realloc(Data, size_t(Capacity) + bytes));
  if (!grown) throw std::bad_alloc();
  Data = grown;
  Capacity += bytes;
}

void TLocalBuffer::Reserve(uint32_t bytes) {
  // Grows by the shortfall, so Capacity becomes Used + bytes: Capacity 100, Used 80 and bytes 50
  // grow it by 30, to 130.
  if (FreeSpace() < bytes) Grow(bytes + Used - Capacity);
}

bool TLocalBuffer::ReadFrom(TStream* stream, int64_t endPosition) {
  // 64-bit: a data chunk that claims 2 GiB or more still reads what is there.
  int64_t remaining = endPosition - StreamWrapper->StreamTell(stream);
  if (remaining < 0) return false;
  uint32_t count = uint32_t(std::min<int64_t>(remaining, FreeSpace()));
  if (count == 0) return false;
  uint32_t done = StreamWrapper->StreamRead(stream, WritePtr(), count);
  Used += done;
  return done > 0;
}

bool TLocalBuffer::AppendFrom(TLocalBuffer* other) {
  uint32_t count = other->Used;
  Assert(FreeSpace() >= count, u"Buffer overrun", "LocalBuffer", 96);
  if (count == 0) return false;
  std::memcpy(WritePtr(), other->Data, count);
  Used += count;
  other->Consume(count);
  return true;
}

void TLocalBuffer::Consume(uint32_t bytes) {
  bytes = std::min(bytes, Used);
  if (bytes == 0) return;
  Used -= bytes;
  if (Used > 0) std::memmove(Data, Data + bytes, Used);
}
