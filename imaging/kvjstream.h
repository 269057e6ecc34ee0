// The whole compressed file of a JPEG picture in memory, read by the
// decoder's source manager. A plain value: the loader keeps it for the
// lifetime of its store and every level decode reads it again from 0.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class TJStream {
 public:
  // size <= 0 empties the stream; otherwise Size becomes size and the
  // buffer grows when it is shorter (it never shrinks).
  void SetSize(int32_t size);
  // Takes bytes as the stream's whole content (at most 2 GiB), at position 0.
  void Assign(std::vector<uint8_t>&& bytes);
  // Clamped to 0..Size.
  void SetPosition(int32_t position);
  // Copies min(count, Size - Position) bytes and moves on; 0 at the end.
  int32_t Read(void* buffer, int32_t count);

  int32_t GetSize() const { return Size; }
  int32_t GetPosition() const { return Position; }
  // The first Size bytes.
  std::span<const uint8_t> Bytes() const { return {Data.data(), size_t(Size)}; }
  uint8_t* Memory() { return Data.data(); }

 private:
  int32_t Size = 0;
  int32_t Position = 0;
  std::vector<uint8_t> Data;
};
