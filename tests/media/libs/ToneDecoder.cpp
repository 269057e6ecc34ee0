// A decoder library of the program's decoder interface, for the tests: a
// stream that starts with "TONE" and a 32-bit length in milliseconds plays
// as 44.1 kHz stereo 16-bit PCM whose left sample counts the frames (mod
// 32768) and whose right sample is its negation. Positions are rounded down
// to 100 ms, and each Decode delivers 100 ms.
#include <cstdint>
#include <cstring>
#include <new>

extern "C" {

// Function table for reading the caller's stream; of these, the decoder calls only Seek and Read.
struct TStreamCallbacks {
  uint32_t (*Read)(void* stream, void* buffer, uint32_t count);
  int64_t (*Tell)(void* stream);
  int64_t (*Seek)(void* stream, int32_t offset, uint32_t origin);
  int64_t (*Size)(void* stream);
  int64_t (*Read64)(void* stream, void* buffer, int64_t count);
  int64_t (*Tell64)(void* stream);
  int64_t (*Seek64)(void* stream, int64_t offset, uint32_t origin);
  int64_t (*Size64)(void* stream);
};

#pragma pack(push, 1)
// Packed, so the seven fields take exactly 18 bytes with no padding after Rate or at the end; the
// caller receives this layout byte for byte.
struct TWaveFormat {
  uint16_t Tag, Channels;
  uint32_t Rate, BytesPerSecond;
  uint16_t BlockAlign, Bits, Extra;
};
#pragma pack(pop)

using TWrite = uint32_t (*)(void* user, const void* data, uint32_t size);

// LengthMs comes from the stream header and never changes; Frame is the next frame to deliver,
// advanced by Decode and reset by SetPosition.
struct TToneDecoder {
  uint32_t LengthMs;
  uint32_t Frame;
  void* User;
  TWrite Write;
};

// Seeks to offset 0 first, so the header is found wherever the stream was left; GetMediaInfo and
// CreateDecoder can be called on the same stream in either order. Fails on a short read or a wrong
// tag, and copies the length in host byte order.
static bool ReadLength(void* stream, const TStreamCallbacks* callbacks, uint32_t& lengthMs) {
  uint8_t head[8];
  callbacks->Seek(stream, 0, 0);
  if (callbacks->Read(stream, head, 8) != 8 || std::memcmp(head, "TONE", 4) != 0) return false;
  std::memcpy(&lengthMs, head + 4, 4);
  return true;
}

__attribute__((visibility("default"))) uint8_t GetMediaInfo(void* stream, const TStreamCallbacks* callbacks,
                                                             uint32_t* durationMs, uint32_t* length,
                                                             TWaveFormat* format) {
  uint32_t lengthMs = 0;
  if (!ReadLength(stream, callbacks, lengthMs)) return 0;
  *durationMs = lengthMs;
  *length = lengthMs * 441;
  *format = TWaveFormat{1, 2, 44100, 176400, 4, 16, 0};
  return 1;
}

// The third argument is ignored. Returns null on a bad header or when allocation fails.
__attribute__((visibility("default"))) void* CreateDecoder(void* stream, const TStreamCallbacks* callbacks, uint32_t,
                                                           void* user, TWrite write) {
  uint32_t lengthMs = 0;
  if (!ReadLength(stream, callbacks, lengthMs)) return nullptr;
  return new (std::nothrow) TToneDecoder{lengthMs, 0, user, write};
}

__attribute__((visibility("default"))) void DestroyDecoder(void* decoder) {
  delete static_cast<TToneDecoder*>(decoder);
}

__attribute__((visibility("default"))) int32_t Decode(void* handle) {
  auto* decoder = static_cast<TToneDecoder*>(handle);
  // Total frames at 44.1 per ms: 150 ms gives 6615, so the first call delivers 4410, the second
  // 2205, and the third returns 0.
  uint32_t end = decoder->LengthMs * 441 / 10;
  if (decoder->Frame >= end) return 0;
  uint32_t count = end - decoder->Frame < 4410 ? end - decoder->Frame : 4410;
  int16_t samples[4410 * 2];
  for (uint32_t i = 0; i < count; ++i) {
    // The modulo keeps the left value within 0..32767, so its negation always fits in int16_t.
    auto value = int16_t((decoder->Frame + i) % 32768);
    samples[2 * i] = value;
    samples[2 * i + 1] = int16_t(-value);
  }
  decoder->Frame += count;
  // Each stereo 16-bit frame is 4 bytes; the callback's return value is not checked.
  decoder->Write(decoder->User, samples, count * 4);
  return 1;
}

#ifndef TONE_WITHOUT_SET_POSITION
// Rounds the requested position down in place, so the caller learns where playback really resumes:
// 1234 ms becomes 1200 ms, frame 52920. A position past the end is not clamped, and Decode then
// returns 0.
__attribute__((visibility("default"))) void SetPosition(void* handle, uint32_t* positionMs) {
  auto* decoder = static_cast<TToneDecoder*>(handle);
  *positionMs = *positionMs / 100 * 100;
  decoder->Frame = *positionMs * 441 / 10;
}
#endif
}
