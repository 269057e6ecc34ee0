// What the readers of a progressive JPEG's scans share beside libjpeg (the
// DC reader, JpegDcScans.h, and the band re-coder, JpegSingleScan.h):
// the frame and scan headers, the rules of a progression of scans (which
// the loader also checks before libjpeg reads a file), where a scan's
// entropy-coded data ends, and Huffman tables for decoding.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A scan's header: its components (by id, with their DC and AC table
// numbers) and the coefficients and bits it sends.
struct TJpegScanHeader {
  int32_t Count = 0;
  std::array<int32_t, 4> Ids{}, DcTables{}, AcTables{};
  int32_t Ss = 0, Se = 0, Ah = 0, Al = 0;
};

// The header of a SOS segment (its bytes after the length); false where
// it is not of 1 to 4 components and exactly their length (libjpeg fails).
inline bool ReadJpegScanHeader(std::span<const uint8_t> segment, TJpegScanHeader& scan) {
  const size_t count = segment.empty() ? 0 : segment[0];
  if (count < 1 || count > 4 || segment.size() != 1 + 2 * count + 3) return false;
  scan = TJpegScanHeader();
  scan.Count = int32_t(count);
  for (size_t i = 0; i < count; ++i) {
    scan.Ids[i] = segment[1 + 2 * i];
    scan.DcTables[i] = segment[2 + 2 * i] >> 4;
    scan.AcTables[i] = segment[2 + 2 * i] & 0x0F;
  }
  const size_t tail = 1 + 2 * count;
  scan.Ss = segment[tail];
  scan.Se = segment[tail + 1];
  scan.Ah = segment[tail + 2] >> 4;
  scan.Al = segment[tail + 2] & 0x0F;
  return true;
}

// What makes a file's scans refused before their data is read.
enum class TJpegScansFault {
  None,
  // A progressive scan libjpeg fails at: a DC band with AC coefficients,
  // an AC band of several components or past 63, bits not one at a time.
  Bad,
  // A progressive scan that refines bits of a coefficient other than the
  // last sent, sends a coefficient again, or sends AC before the DC:
  // libjpeg warns and reads every block of it all the same, so a file of
  // a few hundred kilobytes held it for minutes.
  OutOfOrder,
  // More scans than any encoder writes (MaxJpegScans).
  TooMany,
};

// The most scans a file may hold. libjpeg's progressive scripts write 6
// (grey) to 10 (colour) and scripts searched for the smallest file a few
// dozen; every scan costs a pass over its components' blocks whatever its
// data holds (libjpeg-turbo's -maxscans guards against just that).
inline constexpr int32_t MaxJpegScans = 100;

// Why a file of the fault is refused, for the log.
inline const char16_t* JpegScansFaultText(TJpegScansFault fault) {
  switch (fault) {
    case TJpegScansFault::Bad:
      return u"a scan's coefficients or bits break the progression's rules";
    case TJpegScansFault::OutOfOrder:
      return u"a scan repeats or refines coefficients out of their order";
    case TJpegScansFault::TooMany:
      return u"it holds more scans than any encoder writes";
    case TJpegScansFault::None:
      break;
  }
  return u"";
}

// A progressive frame's scans in their order, checked as libjpeg checks
// them (its failures and its warnings alike), and counted.
class TJpegProgression {
 public:
  explicit TJpegProgression(size_t components = 0) { Reset(components); }
  void Reset(size_t components) {
    Sent.assign(components, {});
    for (std::array<int8_t, 64>& bits : Sent) bits.fill(-1);
    Scans = 0;
  }
  // The next scan, its components given by their index in the frame.
  TJpegScansFault Add(const TJpegScanHeader& scan, std::span<const int32_t> components) {
    if (++Scans > MaxJpegScans) return TJpegScansFault::TooMany;
    const bool dc = scan.Ss == 0;
    if (dc ? scan.Se != 0 : (scan.Ss > scan.Se || scan.Se > 63 || components.size() != 1)) return TJpegScansFault::Bad;
    if ((scan.Ah != 0 && scan.Al != scan.Ah - 1) || scan.Al > 13) return TJpegScansFault::Bad;
    for (int32_t c : components) {
      std::array<int8_t, 64>& bits = Sent[size_t(c)];
      if (!dc && bits[0] < 0) return TJpegScansFault::OutOfOrder;
      for (int32_t k = scan.Ss; k <= scan.Se; ++k) {
        const int8_t sent = bits[size_t(k)];
        if (scan.Ah != std::max<int8_t>(sent, 0) || (scan.Ah == 0 && sent >= 0)) return TJpegScansFault::OutOfOrder;
        bits[size_t(k)] = int8_t(scan.Al);
      }
    }
    return TJpegScansFault::None;
  }
  // Per coefficient of component c (zigzag order), the bit the last scan
  // sent it down to; -1: not yet.
  const std::array<int8_t, 64>& SentTo(size_t c) const { return Sent[c]; }

 private:
  std::vector<std::array<int8_t, 64>> Sent;
  int32_t Scans = 0;
};

// The first fault of the scans of a file of several (progressive, or a
// sequential one of more scans than MaxJpegScans), its markers walked as
// libjpeg walks them; None where it has none or they cannot be told
// (libjpeg then fails or reads them as it does).
TJpegScansFault FindJpegScansFault(std::span<const uint8_t> file);

// Where the entropy-coded data that starts at `at` ends: at its first
// marker that is no restart (fill bytes of 0xFF before a marker are the
// marker's, as libjpeg reads them), or at the end of bytes. A data byte of
// 0xFF is followed by a stuffed zero, so none is taken for a marker.
inline size_t JpegScanDataEnd(std::span<const uint8_t> bytes, size_t at) {
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) {
      // The next 0xFF at the memory's speed: most of a file is scan data.
      const void* next = std::memchr(bytes.data() + at, 0xFF, bytes.size() - 1 - at);
      if (!next) break;
      at = size_t(static_cast<const uint8_t*>(next) - bytes.data());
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

// How a walk of a file's markers (WalkJpegSegments) ended.
struct TJpegWalk {
  bool Ended = false;     // at the end marker
  bool SoiAgain = false;  // at a second start marker (libjpeg fails)
  // Bytes passed over between segments (libjpeg warns), or a marker
  // without a length there (a stuffed zero, TEM, a restart).
  bool Strays = false;
};

// Walks the segments of a JPEG file that begins with its start marker as
// libjpeg's marker reader does: strays between segments are passed over,
// fill bytes of 0xFF before a marker are its, and a scan's entropy-coded
// data after its header goes to JpegScanDataEnd. Calls segment(marker, its
// bytes after the length, start, end), where start to end is the scan's
// data (both past the segment for other markers); false from it stops the
// walk. It stops at the end marker, at a second start marker, and where a
// segment would pass the file's end.
template <class OnSegment>
TJpegWalk WalkJpegSegments(std::span<const uint8_t> file, OnSegment&& segment) {
  TJpegWalk walk;
  size_t at = 2;
  while (at + 1 < file.size()) {
    if (file[at] != 0xFF) {
      walk.Strays = true;
      ++at;
      continue;
    }
    const uint8_t marker = file[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      walk.Strays = true;
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xD8) {
      (marker == 0xD9 ? walk.Ended : walk.SoiAgain) = true;
      break;
    }
    if (at + 4 > file.size()) break;
    const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) break;
    const std::span<const uint8_t> bytes = file.subspan(at + 4, length - 2);
    at += 2 + length;
    const size_t end = marker == 0xDA ? JpegScanDataEnd(file, at) : at;
    if (!segment(marker, bytes, at, end)) break;
    at = end;
  }
  return walk;
}

// What makes a DHT or DQT segment unreadable (libjpeg fails).
enum class TJpegTableFault { None, Length, Index, Table };

// The tables of a DHT segment in order: table(class (0: DC, 1: AC), number
// 0 to 3, its 16 counts of codes by length, its symbols).
template <class OnTable>
TJpegTableFault ReadJpegHuffmanSegment(std::span<const uint8_t> segment, OnTable&& table) {
  size_t at = 0;
  while (at < segment.size()) {
    if (at + 17 > segment.size()) return TJpegTableFault::Length;
    const uint8_t index = segment[at];
    size_t total = 0;
    for (size_t i = 1; i <= 16; ++i) total += segment[at + i];
    if (total > 256 || at + 17 + total > segment.size()) return TJpegTableFault::Table;
    if ((index & 0x0F) > 3 || (index >> 4) > 1) return TJpegTableFault::Index;
    table(index >> 4, index & 0x0F, segment.subspan(at + 1).first<16>(), segment.subspan(at + 17, total));
    at += 17 + total;
  }
  return TJpegTableFault::None;
}

// The tables of a DQT segment in order: table(number 0 to 3, its 64
// quantisers in zigzag order), of 8 or 16 bits each.
template <class OnTable>
TJpegTableFault ReadJpegQuantSegment(std::span<const uint8_t> segment, OnTable&& table) {
  size_t at = 0;
  while (at < segment.size()) {
    const int32_t precision = segment[at] >> 4, index = segment[at] & 0x0F;
    const size_t size = precision ? 128 : 64;
    if (index > 3 || precision > 1) return TJpegTableFault::Index;
    if (at + 1 + size > segment.size()) return TJpegTableFault::Length;
    std::array<uint16_t, 64> values{};
    for (size_t k = 0; k < 64; ++k)
      values[k] = uint16_t(precision ? segment[at + 1 + 2 * k] << 8 | segment[at + 2 + 2 * k] : segment[at + 1 + k]);
    table(index, values);
    at += 1 + size;
  }
  return TJpegTableFault::None;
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
