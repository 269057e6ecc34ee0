// Streams for the tests of stream readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "core/kvStream.h"

// A stream of a claimed size whose bytes are never stored: a short head,
// then fill bytes. It may stop early, delivering only its first delivers
// bytes (all of them by default).
class TFillerStream : public TStream {
 public:
  void Create(int64_t size, std::string head = {}, uint8_t fill = 0, int64_t delivers = -1) {
    TStream::Create();
    Size = size;
    Head = std::move(head);
    Fill = fill;
    Delivers = delivers < 0 ? size : delivers;
  }
  int64_t GetPosition() override { return Position; }
  void SetPosition(int64_t position) override { Position = position; }
  int64_t GetSize() override { return Size; }
  void SetSize(int64_t) override {}
  int32_t ReadData(std::span<uint8_t> buffer, int32_t offset, int32_t count) override {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, Delivers - Position));
    if (n <= 0) return 0;
    uint8_t* out = buffer.data() + offset;
    std::memset(out, Fill, static_cast<size_t>(n));
    for (int64_t i = Position; i < Position + n && i < static_cast<int64_t>(Head.size()); ++i)
      out[i - Position] = static_cast<uint8_t>(Head[static_cast<size_t>(i)]);
    Position += n;
    return n;
  }
  int32_t WriteData(std::span<const uint8_t>, int32_t, int32_t) override { return 0; }

 private:
  int64_t Size = 0;
  int64_t Delivers = 0;
  int64_t Position = 0;
  std::string Head;
  uint8_t Fill = 0;
};
