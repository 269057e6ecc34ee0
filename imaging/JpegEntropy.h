// What the readers of a progressive JPEG's scans share beside libjpeg (the
// DC reader, JpegDcScans.h, and the band re-coder, JpegSingleScan.h):
// where a scan's entropy-coded data ends, and Huffman tables for decoding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Where the entropy-coded data that starts at `at` ends: at its first
// marker that is no restart (fill bytes of 0xFF before a marker are the
// marker's, as libjpeg reads them), or at the end of bytes. A data byte of
// 0xFF is followed by a stuffed zero, so none is taken for a marker.
inline size_t JpegScanDataEnd(std::span<const uint8_t> bytes, size_t at) {
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;
      continue;
    }
    size_t next = at + 1;
    while (next < bytes.size() && bytes[next] == 0xFF) ++next;
    if (next >= bytes.size()) break;
    if (bytes[next] != 0 && (bytes[next] < 0xD0 || bytes[next] > 0xD7)) return at;
    at = next + 1;
  }
  return bytes.size();
}

// A Huffman table of a DHT segment for decoding: a code of up to 8 bits
// by its first 8 bits at once (Fast), a longer one by its length (the JPEG
// standard's F.2.2.3).
struct TJpegHuffmanTable {
  std::array<uint16_t, 256> Fast{};       // length << 8 | symbol; 0 where the code is longer
  std::array<int32_t, 17> MaxCode{};      // the last code of each length; -1 where none
  std::array<int32_t, 17> ValueOffset{};  // a code's symbol is Values[code + ValueOffset[length]]
  std::array<uint8_t, 256> Values{};
};

// The table of counts[i], the codes of length i + 1, and their symbols in
// order (as many as the counts' sum, at most 256); false where the codes
// do not fit their lengths or one is all ones (libjpeg refuses the table).
inline bool MakeJpegHuffmanTable(std::span<const uint8_t, 16> counts, std::span<const uint8_t> symbols,
                                 TJpegHuffmanTable& table) {
  table = TJpegHuffmanTable();
  int32_t code = 0, k = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    const int32_t count = counts[size_t(length - 1)];
    table.MaxCode[size_t(length)] = -1;
    if (count > 0) {
      if (code + count >= (1 << length) || size_t(k + count) > symbols.size() || k + count > 256) return false;
      table.ValueOffset[size_t(length)] = k - code;
      if (length <= 8)
        for (int32_t i = 0; i < count; ++i) {
          const int32_t first = (code + i) << (8 - length);
          for (int32_t j = 0; j < 1 << (8 - length); ++j)
            table.Fast[size_t(first + j)] = uint16_t(length << 8 | symbols[size_t(k + i)]);
        }
      code += count;
      k += count;
      table.MaxCode[size_t(length)] = code - 1;
    }
    code <<= 1;
  }
  for (int32_t i = 0; i < k; ++i) table.Values[size_t(i)] = symbols[size_t(i)];
  return true;
}
