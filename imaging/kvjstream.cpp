/*
 * Keeps the compressed bytes in a vector that may be longer than Size; SetSize and Assign set the
 * readable length, and SetPosition and Read keep Position within 0..Size.
 */
#include "imaging/kvjstream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

void TJStream::SetSize(int32_t size) {
  if (size <= 0) {
    Size = 0;
    Position = 0;
    return;
  }
  if (Data.size() < size_t(size)) Data.resize(size_t(size));
  Size = size;
  Position = std::min(Position, Size);
}

void TJStream::Assign(std::vector<uint8_t>&& bytes) {
  Data = std::move(bytes);
  Size = int32_t(std::min<size_t>(Data.size(), INT32_MAX));
  Position = 0;
}

void TJStream::SetPosition(int32_t position) { Position = std::clamp(position, 0, Size); }

int32_t TJStream::Read(void* buffer, int32_t count) {
  // Size - Position is never negative here, and a negative count reads nothing.
  int32_t n = std::clamp(count, 0, Size - Position);
  if (n > 0) std::memcpy(buffer, Data.data() + Position, size_t(n));
  Position += n;
  return n;
}
