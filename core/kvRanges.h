// Ranges within byte buffers, as the block transfers and the byte-string
// routines take them: a 0-based offset and a count, cut to what the buffer
// holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Cuts [start, start + count) to the size bytes there are.
inline void ClipByteRange(size_t size, int32_t& start, int32_t& count) {
  int32_t length = static_cast<int32_t>(size);
  start = std::clamp(start, 0, length);
  count = std::clamp(count, 0, length - start);
}

// The part of a buffer of bufferSize bytes a transfer at offset may use: at
// most count bytes, 0 when offset lies outside.
inline int32_t RoomAfter(size_t bufferSize, int32_t offset, int32_t count) {
  if (offset < 0 || count <= 0 || static_cast<size_t>(offset) >= bufferSize) return 0;
  return static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(count), bufferSize - static_cast<size_t>(offset)));
}
