// What the readers of a progressive JPEG's scans share beside libjpeg (the
// DC reader, JpegDcScans.h, and the band re-coder, JpegSingleScan.h):
// the frame header, where a scan's entropy-coded data ends, and Huffman
// tables for decoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// A frame's size and its MCUs.
struct TJpegFrameSize {
  int32_t Width = 0, Height = 0, MaxH = 1, MaxV = 1, McusPerRow = 0, McuRows = 0;
};

// A component of a frame and the blocks it covers.
struct TJpegFrameComponent {
  int32_t Id = 0, H = 1, V = 1, QuantTable = 0;
  int32_t WidthInBlocks = 0, HeightInBlocks = 0;  // its own blocks
  int32_t Stride = 0;                             // a row's blocks, whole MCUs across
};

struct TJpegFrame : TJpegFrameSize {
  std::vector<TJpegFrameComponent> Components;
};

// What makes a frame header unreadable here.
enum class TJpegFrameFault { None, Precision, Empty, Length, Sampling };

// The frame of a SOF segment (its bytes after the length) of 8-bit
// samples in one or three components, each sampled 1 to 4 times either way
// and quantised by table 0 to 3.
inline TJpegFrameFault ReadJpegFrame(std::span<const uint8_t> segment, TJpegFrame& frame) {
  if (segment.size() < 6 || segment[0] != 8) return TJpegFrameFault::Precision;
  frame = TJpegFrame();
  frame.Height = segment[1] << 8 | segment[2];
  frame.Width = segment[3] << 8 | segment[4];
  const size_t count = segment[5];
  if (frame.Width == 0 || frame.Height == 0) return TJpegFrameFault::Empty;
  if ((count != 1 && count != 3) || segment.size() < 6 + 3 * count) return TJpegFrameFault::Length;
  for (size_t i = 0; i < count; ++i) {
    TJpegFrameComponent c;
    c.Id = segment[6 + 3 * i];
    c.H = segment[7 + 3 * i] >> 4;
    c.V = segment[7 + 3 * i] & 0x0F;
    c.QuantTable = segment[8 + 3 * i];
    if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4 || c.QuantTable > 3) return TJpegFrameFault::Sampling;
    frame.MaxH = std::max(frame.MaxH, c.H);
    frame.MaxV = std::max(frame.MaxV, c.V);
    frame.Components.push_back(c);
  }
  frame.McusPerRow = (frame.Width + 8 * frame.MaxH - 1) / (8 * frame.MaxH);
  frame.McuRows = (frame.Height + 8 * frame.MaxV - 1) / (8 * frame.MaxV);
  for (TJpegFrameComponent& c : frame.Components) {
    c.WidthInBlocks = ((frame.Width * c.H + frame.MaxH - 1) / frame.MaxH + 7) / 8;
    c.HeightInBlocks = ((frame.Height * c.V + frame.MaxV - 1) / frame.MaxV + 7) / 8;
    c.Stride = frame.McusPerRow * c.H;
  }
  return TJpegFrameFault::None;
}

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
