// The scan reader both hand-written readers of a progressive JPEG use (the
// DC reader, JpegDcScans.h, and the band re-coder, JpegSingleScan.h): a
// scan's entropy-coded bits with libjpeg's fill-byte and marker rules, its
// Huffman codes, its restarts, and its blocks' coefficients as the JPEG
// standard's G.1.2 sends them (the first bits of the DC or of a band of AC
// coefficients, or one bit more of them). Damage is read as libjpeg reads
// it (zero bits past the data, a bad code as nothing) and noted, for the
// re-coder to refuse the file and the DC reader to pass over the blocks up
// to the next restart, as libjpeg does.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/JpegEntropy.h"

// One scan's entropy-coded bytes read a few at a time into a 64-bit
// buffer, its next bit at the top. Reading stops at any marker: bits asked
// for beyond it are zeros, and PastData and Damaged are set (libjpeg warns,
// reads zeros and passes over the blocks after up to the next restart).
class TJpegBitReader {
 public:
  // The file's bytes from start up to end, the scan's end: its next
  // marker that is no restart (JpegScanDataEnd).
  void Start(std::span<const uint8_t> file, size_t start, size_t end) {
    Data = file.data();
    Pos = start;
    End = end;
    Buffer = 0;
    Count = 0;
    PastData = Damaged = false;
  }

  void Fill() {
    // Whole bytes at once where none of the next eight is 0xFF.
    if (Count <= 56 && Pos + 8 <= End) {
      uint64_t next = 0;
      std::memcpy(&next, Data + Pos, 8);
      if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap64(next);
      const uint64_t inverted = ~next;  // a byte of 0xFF is 0 here
      if (((inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull) == 0) {
        const int32_t bytes = (64 - Count) / 8, filled = Count + bytes * 8;
        Buffer |= (next >> Count) & (filled == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> filled));
        Count += bytes * 8;
        Pos += size_t(bytes);
        return;
      }
    }
    while (Count <= 56 && Pos < End) {
      const uint8_t byte = Data[Pos];
      size_t next = Pos + 1;
      if (byte == 0xFF) {
        // Fill bytes of 0xFF may stand before a marker or a stuffed zero.
        while (next < End && Data[next] == 0xFF) ++next;
        if (next >= End || Data[next] != 0) return;  // a marker
        ++next;
      }
      Buffer |= uint64_t(byte) << (56 - Count);
      Count += 8;
      Pos = next;
    }
  }
  void Drop(int32_t n) {
    if (n > Count) Past(n);
    Buffer <<= n;
    Count -= n;
  }
  int32_t Bits(int32_t n) {
    if (n == 0) return 0;
    if (Count < n) Fill();
    if (Count < n) Past(n);
    const int32_t value = int32_t(Buffer >> (64 - n));
    Buffer <<= n;
    Count -= n;
    return value;
  }
  int32_t Decode(const TJpegHuffmanTable& table) {
    if (Count < 16) Fill();
    const uint16_t fast = table.Fast[size_t(Buffer >> 56)];
    if (fast != 0) {
      Drop(fast >> 8);
      return fast & 0xFF;
    }
    for (int32_t length = 9; length <= 16; ++length) {
      const int32_t code = int32_t(Buffer >> (64 - length));
      if (code <= table.MaxCode[size_t(length)]) {
        Drop(length);
        return table.Values[size_t((code + table.ValueOffset[size_t(length)]) & 0xFF)];
      }
    }
    // A code the table does not have: nothing, as libjpeg reads it.
    Damaged = true;
    Drop(16);
    return 0;
  }

  // Where the bits of one interval end, the restart marker `number` must
  // follow at once, nothing but the last byte's padding before it; false
  // where not (damage).
  bool Restart(int32_t number) {
    const bool padded = Count < 8;
    Buffer = 0;
    Count = 0;
    if (!padded || Pos + 1 >= End || Data[Pos] != 0xFF || Data[Pos + 1] != 0xD0 + number) return false;
    Pos += 2;
    return true;
  }
  // A restart that goes on after the next restart marker whatever lies
  // before it, and whatever its number; none left: past the data to the
  // end.
  void ResyncAtRestart() {
    Buffer = 0;
    Count = 0;
    PastData = true;
    for (; Pos + 1 < End; ++Pos) {
      if (Data[Pos] != 0xFF || Data[Pos + 1] == 0 || Data[Pos + 1] == 0xFF) continue;
      if (Data[Pos + 1] < 0xD0 || Data[Pos + 1] > 0xD7) break;
      Pos += 2;
      PastData = false;
      return;
    }
    Pos = End;
  }
  // Whether no byte is left for a restart to go on with.
  bool AtEnd() const { return Pos >= End; }
  // The scan read to its end: nothing but its last byte's padding left.
  bool Ended() {
    Fill();
    return Count < 8 && Pos == End;
  }

  // Bits were asked for past the data (up to the restart that goes on);
  // that or any other damage (a bad code, a run past the band).
  bool PastData = false, Damaged = false;

 private:
  // Zero bits past the data.
  void Past(int32_t n) {
    PastData = Damaged = true;
    Count = n;
  }

  const uint8_t* Data = nullptr;
  size_t Pos = 0;  // the next byte of the file to take
  size_t End = 0;
  uint64_t Buffer = 0;
  int32_t Count = 0;  // bits in Buffer
};

// A scan's reading state: its bits and header, and what goes on from
// block to block (the run of blocks with nothing more, the DC
// predictions, the count to the next restart).
struct TJpegScanState {
  TJpegBitReader Bits;
  int32_t Ss = 0, Se = 0, Ah = 0, Al = 0;
  int32_t EobRun = 0;
  std::array<int32_t, 4> LastDc{};
  int32_t RestartInterval = 0, UntilRestart = 0, NextRestart = 0;
  // A coefficient past the 16 bits it is kept in (cut to them, as libjpeg
  // keeps it).
  bool OutOfRange = false;

  void Start(const TJpegScanHeader& header, int32_t restartInterval) {
    Ss = header.Ss, Se = header.Se, Ah = header.Ah, Al = header.Al;
    EobRun = 0;
    LastDc.fill(0);
    RestartInterval = UntilRestart = restartInterval;
    NextRestart = 0;
    OutOfRange = false;
  }

  // Before each MCU (each block of a scan of one component): at the end
  // of an interval, the restart (its marker at once where strict, else
  // the next one found) and the state it resets.
  void BeforeMcu(bool strict) {
    if (RestartInterval == 0) return;
    if (UntilRestart == 0) {
      if (strict) {
        if (!Bits.Restart(NextRestart)) Bits.Damaged = true;
      } else {
        Bits.ResyncAtRestart();
      }
      NextRestart = (NextRestart + 1) & 7;
      LastDc.fill(0);
      EobRun = 0;
      UntilRestart = RestartInterval;
    }
    --UntilRestart;
  }

  int16_t Coefficient(int64_t value) {
    if (value < -32768 || value > 32767) OutOfRange = true;
    return int16_t(uint16_t(uint64_t(value)));
  }
};

inline int32_t ExtendJpegBits(int32_t value, int32_t size) {
  return value < (1 << (size - 1)) ? value - (1 << size) + 1 : value;
}

// The blocks of a scan as the JPEG standard's G.1.2 sends them, in the
// order libjpeg's progressive decoder reads them; block[k] is coefficient
// k in zigzag order.

// The DC's first bits of component i of the scan (its i-th).
inline void DecodeJpegDcFirst(TJpegScanState& scan, const TJpegHuffmanTable& table, size_t i, int16_t& dc) {
  const int32_t size = std::min(scan.Bits.Decode(table), 15);
  const int32_t diff = size ? ExtendJpegBits(scan.Bits.Bits(size), size) : 0;
  // Kept within a coefficient's range: damaged data cannot overflow it.
  int32_t& last = scan.LastDc[i];
  last = std::clamp(last + diff, -32768, 32767);
  dc = scan.Coefficient(int64_t(last) * (1 << scan.Al));
}

// One bit more of the DC.
inline void DecodeJpegDcRefine(TJpegScanState& scan, int16_t& dc) {
  if (scan.Bits.Bits(1)) dc = int16_t(dc | (1 << scan.Al));
}

// The first bits of the band's AC coefficients.
inline void DecodeJpegAcFirst(TJpegScanState& scan, const TJpegHuffmanTable& table, int16_t* block) {
  if (scan.EobRun > 0) {
    --scan.EobRun;
    return;
  }
  TJpegBitReader& bits = scan.Bits;
  const int32_t end = scan.Se;
  for (int32_t k = scan.Ss; k <= end; ++k) {
    const int32_t symbol = bits.Decode(table);
    const int32_t run = symbol >> 4, size = symbol & 15;
    if (size) {
      k += run;
      if (k > end) {
        bits.Damaged = true;  // libjpeg warns and goes on
        return;
      }
      block[k] = scan.Coefficient(int64_t(ExtendJpegBits(bits.Bits(size), size)) * (1 << scan.Al));
    } else if (run < 15) {
      scan.EobRun = (1 << run) + bits.Bits(run) - 1;
      return;
    } else {
      k += 15;
    }
  }
}

// One bit more of the band's AC coefficients already sent, and the new
// ones of magnitude 1 << Al among them.
inline void DecodeJpegAcRefine(TJpegScanState& scan, const TJpegHuffmanTable& table, int16_t* block) {
  TJpegBitReader& bits = scan.Bits;
  const int32_t end = scan.Se, plus = 1 << scan.Al, minus = -plus;
  auto refine = [&](int32_t k) {
    const int32_t c = block[k];
    if (bits.Bits(1) && (c & plus) == 0) block[k] = scan.Coefficient(c + (c >= 0 ? plus : minus));
  };
  int32_t k = scan.Ss;
  if (scan.EobRun == 0) {
    for (; k <= end; ++k) {
      const int32_t symbol = bits.Decode(table);
      int32_t run = symbol >> 4, value = 0;
      const int32_t size = symbol & 15;
      if (size) {
        if (size != 1) bits.Damaged = true;  // libjpeg warns and takes it as 1
        value = bits.Bits(1) ? plus : minus;
      } else if (run != 15) {
        scan.EobRun = (1 << run) + bits.Bits(run);
        break;
      }
      for (; k <= end; ++k) {
        if (block[k] != 0)
          refine(k);
        else if (--run < 0)
          break;
      }
      if (value) {
        if (k > end) {
          bits.Damaged = true;
          return;
        }
        block[k] = int16_t(value);
      }
    }
  }
  if (scan.EobRun > 0) {
    for (; k <= end; ++k)
      if (block[k] != 0) refine(k);
    --scan.EobRun;
  }
}
