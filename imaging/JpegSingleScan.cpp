#include "imaging/JpegSingleScan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "imaging/JpegEntropy.h"
#include "imaging/JpegScanReader.h"

namespace {

// Thrown where the file is not to be re-coded; caught at the re-coder's
// top, nothing kept.
struct TRefused {};

[[noreturn]] void Refuse() { throw TRefused{}; }

// A table as a DHT segment gives it: the codes of each length 1..16 and
// their symbols.
struct THuffmanSpec {
  std::array<uint8_t, 17> Bits{};
  std::array<uint8_t, 256> Values{};
  int32_t Count = 0;
};

using TDecodeTable = TJpegHuffmanTable;

// As libjpeg makes its tables: codes that do not fit their length, or a
// DC table with a difference beyond 15 bits, are refused (libjpeg fails).
TDecodeTable MakeDecodeTable(const THuffmanSpec& spec, bool dc) {
  TDecodeTable table;
  if (!MakeJpegHuffmanTable(std::span(spec.Bits).subspan<1, 16>(), std::span(spec.Values).first(size_t(spec.Count)),
                            table))
    Refuse();
  if (dc)
    for (int32_t i = 0; i < spec.Count; ++i)
      if (spec.Values[size_t(i)] > 15) Refuse();
  return table;
}

// The codes of a table for writing (Annex C): code and length by symbol.
struct TEncodeTable {
  std::array<uint16_t, 256> Code{};
  std::array<uint8_t, 256> Size{};
};

TEncodeTable MakeEncodeTable(const THuffmanSpec& spec) {
  TEncodeTable table;
  int32_t code = 0, k = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    for (int32_t i = 0; i < spec.Bits[size_t(length)]; ++i, ++k, ++code) {
      table.Code[spec.Values[size_t(k)]] = uint16_t(code);
      table.Size[spec.Values[size_t(k)]] = uint8_t(length);
    }
    code <<= 1;
  }
  return table;
}

// The standard tables (Annex K.3) as libjpeg's compressor sets them by
// default: luminance's DC and AC, chrominance's DC and AC.
struct TStandardTables {
  std::array<THuffmanSpec, 4> Specs;
  std::array<TEncodeTable, 4> Codes;
};

struct TQuietErrors {
  jpeg_error_mgr Public;  // first
  std::jmp_buf Jump;
  static void Exit(j_common_ptr info) { std::longjmp(reinterpret_cast<TQuietErrors*>(info->err)->Jump, 1); }
  static void Ignore(j_common_ptr) {}
};

// Taken from libjpeg's own defaults, once: the tables its writer used.
const TStandardTables& StandardTables() {
  static const TStandardTables tables = [] {
    TStandardTables made;
    jpeg_compress_struct info{};
    TQuietErrors errors{};
    info.err = jpeg_std_error(&errors.Public);
    errors.Public.error_exit = &TQuietErrors::Exit;
    errors.Public.output_message = &TQuietErrors::Ignore;
    bool ok = false;
    if (setjmp(errors.Jump) == 0) {
      jpeg_create_compress(&info);
      info.in_color_space = JCS_YCbCr;
      info.input_components = 3;
      jpeg_set_defaults(&info);
      const JHUFF_TBL* const from[4] = {info.dc_huff_tbl_ptrs[0], info.ac_huff_tbl_ptrs[0], info.dc_huff_tbl_ptrs[1],
                                        info.ac_huff_tbl_ptrs[1]};
      for (size_t t = 0; t < 4; ++t) {
        THuffmanSpec& spec = made.Specs[t];
        for (size_t i = 1; i <= 16; ++i) {
          spec.Bits[i] = from[t]->bits[i];
          spec.Count += from[t]->bits[i];
        }
        std::copy_n(from[t]->huffval, std::min(spec.Count, 256), spec.Values.begin());
        made.Codes[t] = MakeEncodeTable(spec);
      }
      ok = true;
    }
    jpeg_destroy_compress(&info);
    if (!ok) throw std::bad_alloc();
    return made;
  }();
  return tables;
}

struct TBandComponent : TJpegFrameComponent {
  // A band's blocks of it: V rows of whole MCUs across (Stride), 64
  // coefficients each in zigzag order (the order of the scans and of the
  // written scan).
  std::vector<int16_t> Band;

  int16_t* Block(int32_t row, int32_t column) {
    return Band.data() + (size_t(row) * size_t(Stride) + size_t(column)) * 64;
  }
};

struct TBandFrame : TJpegFrameSize {
  std::vector<TBandComponent> Components;
  // The scans' order, checked as libjpeg checks it (warnings refused too),
  // and the bits each coefficient was sent down to.
  TJpegProgression Progression;
};

struct TScan {
  int32_t Count = 0;
  std::array<int32_t, 4> Components{};          // the frame's
  std::array<int32_t, 4> DcTable{}, AcTable{};  // in the re-coder's tables; -1: none used
  // The reader's state between bands.
  TJpegScanState State;
};

class TRecoder {
 public:
  TRecoder(std::span<const uint8_t> file, size_t limit, std::vector<uint8_t>& out)
      : File(file), Limit(limit), Out(out) {}

  void ReadMarkers();
  void Recode(const TJpegBandDone& bandDone);

 private:
  void ReadFrame(std::span<const uint8_t> segment);
  void ReadHuffmanTables(std::span<const uint8_t> segment);
  void ReadQuantTables(std::span<const uint8_t> segment);
  void ReadScan(std::span<const uint8_t> segment, size_t dataStart, size_t dataEnd);
  int32_t DecodeTableOf(int32_t slot);

  void DecodeBand(TScan& scan, int32_t band);
  void DecodeBlock(TScan& scan, int32_t i, int16_t* block);
  void EncodeBand(int32_t band);
  void EncodeBlock(const int16_t* block, int32_t& lastDc, const TEncodeTable& dc, const TEncodeTable& ac);
  void WriteHeader();

  // Bytes go through a small stage into Out, which they may not make
  // longer than Limit.
  void Byte(uint8_t b) {
    if (StageEnd == Stage.size()) Flush();
    Stage[StageEnd++] = b;
  }
  void Flush() {
    if (Out.size() + StageEnd > Limit) Refuse();
    Out.insert(Out.end(), Stage.begin(), Stage.begin() + std::ptrdiff_t(StageEnd));
    StageEnd = 0;
  }
  void Word(int32_t w) {
    Byte(uint8_t(w >> 8));
    Byte(uint8_t(w));
  }
  // size bits of code (at most 32), the first bit highest.
  void Put(uint32_t code, int32_t size) {
    Acc = Acc << size | (code & uint32_t((uint64_t(1) << size) - 1));
    AccBits += size;
    if (AccBits < 32) return;
    while (AccBits >= 8) {
      AccBits -= 8;
      const uint8_t b = uint8_t(Acc >> AccBits);
      Byte(b);
      if (b == 0xFF) Byte(0);
    }
  }
  // The bits put down to the last whole byte.
  void PutBytes() {
    while (AccBits >= 8) {
      AccBits -= 8;
      const uint8_t b = uint8_t(Acc >> AccBits);
      Byte(b);
      if (b == 0xFF) Byte(0);
    }
  }

  std::span<const uint8_t> File;
  size_t Limit;
  std::vector<uint8_t>& Out;
  TBandFrame Frame;
  bool Framed = false;
  std::vector<TScan> Scans;
  // The DHT slots (DC 0-3, AC 4-7) as they stand, each with the table the
  // scans since its definition decode with (-1: not made yet).
  std::array<THuffmanSpec, 8> Slots{};
  std::array<bool, 8> SlotDefined{};
  std::array<int32_t, 8> SlotTable{};
  std::vector<TDecodeTable> Tables;
  // Quantisation tables in zigzag order, and which are defined.
  std::array<std::array<uint16_t, 64>, 4> Quant{};
  std::array<bool, 4> QuantDefined{};
  int32_t RestartInterval = 0;
  // The written scan's DC predictions and bits not yet in a byte.
  std::array<int32_t, 4> LastDc{};
  uint64_t Acc = 0;
  int32_t AccBits = 0;
  std::array<uint8_t, 4096> Stage{};
  size_t StageEnd = 0;
};

void TRecoder::ReadFrame(std::span<const uint8_t> segment) {
  TJpegFrame read;
  if (Framed || ReadJpegFrame(segment, read) != TJpegFrameFault::None ||
      segment.size() != 6 + 3 * read.Components.size())
    Refuse();
  Framed = true;
  static_cast<TJpegFrameSize&>(Frame) = read;
  int32_t blocksInMcu = 0;
  for (const TJpegFrameComponent& header : read.Components) {
    for (const TBandComponent& other : Frame.Components)
      if (other.Id == header.Id) Refuse();
    TBandComponent c;
    static_cast<TJpegFrameComponent&>(c) = header;
    blocksInMcu += c.H * c.V;
    Frame.Components.push_back(std::move(c));
  }
  const size_t count = Frame.Components.size();
  // libjpeg reads and writes at most 10 blocks an MCU.
  if (count > 1 && blocksInMcu > 10) Refuse();
  Frame.Progression.Reset(count);
}

void TRecoder::ReadHuffmanTables(std::span<const uint8_t> segment) {
  const TJpegTableFault fault = ReadJpegHuffmanSegment(
      segment,
      [&](int32_t kind, int32_t number, std::span<const uint8_t, 16> counts, std::span<const uint8_t> symbols) {
        THuffmanSpec spec;
        std::copy(counts.begin(), counts.end(), spec.Bits.begin() + 1);
        spec.Count = int32_t(symbols.size());
        std::copy(symbols.begin(), symbols.end(), spec.Values.begin());
        const size_t slot = size_t(kind * 4 + number);
        Slots[slot] = spec;
        SlotDefined[slot] = true;
        SlotTable[slot] = -1;
      });
  if (fault != TJpegTableFault::None) Refuse();
}

void TRecoder::ReadQuantTables(std::span<const uint8_t> segment) {
  // libjpeg latches a component's table at its first scan and writes the
  // table as it stands at the end: they may differ once it is redefined.
  if (!Scans.empty()) Refuse();
  const TJpegTableFault fault =
      ReadJpegQuantSegment(segment, [&](int32_t number, const std::array<uint16_t, 64>& values) {
        Quant[size_t(number)] = values;
        QuantDefined[size_t(number)] = true;
      });
  if (fault != TJpegTableFault::None) Refuse();
}

// The table of a slot as it stands, made once for all the scans that use
// it before it is redefined.
int32_t TRecoder::DecodeTableOf(int32_t slot) {
  if (!SlotDefined[size_t(slot)]) Refuse();
  const bool dc = slot < 4;
  if (SlotTable[size_t(slot)] < 0) {
    Tables.push_back(MakeDecodeTable(Slots[size_t(slot)], dc));
    SlotTable[size_t(slot)] = int32_t(Tables.size() - 1);
  }
  return SlotTable[size_t(slot)];
}

void TRecoder::ReadScan(std::span<const uint8_t> segment, size_t dataStart, size_t dataEnd) {
  TJpegScanHeader header;
  if (!Framed || !ReadJpegScanHeader(segment, header)) Refuse();
  TScan scan;
  scan.Count = header.Count;
  const size_t count = size_t(header.Count);
  int32_t blocksInMcu = 0;
  for (size_t i = 0; i < count; ++i) {
    int32_t found = -1;
    for (size_t c = 0; c < Frame.Components.size(); ++c)
      if (Frame.Components[c].Id == header.Ids[i]) found = int32_t(c);
    if (found < 0) Refuse();
    for (size_t j = 0; j < i; ++j)
      if (scan.Components[j] == found) Refuse();
    scan.Components[i] = found;
    if (header.DcTables[i] > 3 || header.AcTables[i] > 3) Refuse();
    const TBandComponent& c = Frame.Components[size_t(found)];
    if (!QuantDefined[size_t(c.QuantTable)]) Refuse();
    blocksInMcu += c.H * c.V;
  }
  // libjpeg's checks, its warnings (bits out of order) refused too.
  if (Frame.Progression.Add(header, std::span(scan.Components).first(count)) != TJpegScansFault::None) Refuse();
  if (count > 1 && blocksInMcu > 10) Refuse();
  const bool dcBand = header.Ss == 0, first = header.Ah == 0;
  // The tables its kind of scan reads; -1 for those it does not.
  for (size_t i = 0; i < count; ++i) {
    scan.DcTable[i] = dcBand && first ? DecodeTableOf(header.DcTables[i]) : -1;
    scan.AcTable[i] = dcBand ? -1 : DecodeTableOf(4 + header.AcTables[i]);
  }
  scan.State.Start(header, RestartInterval);
  scan.State.Bits.Start(File, dataStart, dataEnd);
  Scans.push_back(scan);
}

void TRecoder::ReadMarkers() {
  if (File.size() < 4 || File[0] != 0xFF || File[1] != 0xD8) Refuse();
  // Strays between segments are data libjpeg passes over with a warning.
  const TJpegWalk walk =
      WalkJpegSegments(File, [this](uint8_t marker, std::span<const uint8_t> segment, size_t start, size_t end) {
        if (marker == 0xC4) {
          ReadHuffmanTables(segment);
        } else if (marker == 0xDB) {
          ReadQuantTables(segment);
        } else if (marker == 0xDD) {
          if (segment.size() != 2) Refuse();
          RestartInterval = segment[0] << 8 | segment[1];
        } else if (marker == 0xC2) {
          ReadFrame(segment);
        } else if (marker == 0xDA) {
          ReadScan(segment, start, end);
        } else if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)) {
          // Another frame kind, arithmetic coding, a height given after the
          // scans, a marker out of place.
          Refuse();
        }
        return true;
      });
  if (!walk.Ended || walk.Strays) Refuse();
  if (!Framed || Scans.empty()) Refuse();
  // Every coefficient of every component sent down to its last bit.
  for (size_t c = 0; c < Frame.Components.size(); ++c)
    for (int8_t bit : Frame.Progression.SentTo(c))
      if (bit != 0) Refuse();
}

// One block of a scan (its i-th component's).
void TRecoder::DecodeBlock(TScan& scan, int32_t i, int16_t* block) {
  TJpegScanState& state = scan.State;
  if (state.Ss == 0) {
    if (state.Ah == 0)
      DecodeJpegDcFirst(state, Tables[size_t(scan.DcTable[size_t(i)])], size_t(i), block[0]);
    else
      DecodeJpegDcRefine(state, block[0]);
    return;
  }
  const TDecodeTable& table = Tables[size_t(scan.AcTable[0])];
  if (state.Ah == 0)
    DecodeJpegAcFirst(state, table, block);
  else
    DecodeJpegAcRefine(state, table, block);
}

void TRecoder::DecodeBand(TScan& scan, int32_t band) {
  if (scan.Count == 1) {
    // One component: its own blocks, row by row, without the MCUs' padding.
    TBandComponent& c = Frame.Components[size_t(scan.Components[0])];
    const int32_t rows = std::min(c.V, c.HeightInBlocks - band * c.V);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < c.WidthInBlocks; ++x) {
        scan.State.BeforeMcu(true);
        DecodeBlock(scan, 0, c.Block(y, x));
      }
    return;
  }
  for (int32_t mx = 0; mx < Frame.McusPerRow; ++mx) {
    scan.State.BeforeMcu(true);
    for (int32_t i = 0; i < scan.Count; ++i) {
      TBandComponent& c = Frame.Components[size_t(scan.Components[size_t(i)])];
      for (int32_t v = 0; v < c.V; ++v)
        for (int32_t h = 0; h < c.H; ++h) DecodeBlock(scan, i, c.Block(v, mx * c.H + h));
    }
  }
}

void TRecoder::EncodeBlock(const int16_t* block, int32_t& lastDc, const TEncodeTable& dc, const TEncodeTable& ac) {
  const int32_t diff = block[0] - lastDc;
  lastDc = block[0];
  int32_t magnitude = diff < 0 ? -diff : diff;
  int32_t size = magnitude ? int32_t(std::bit_width(uint32_t(magnitude))) : 0;
  // The standard tables' categories: 11 bits of DC difference, 10 of AC.
  if (size > 11) Refuse();
  Put(dc.Code[size_t(size)], dc.Size[size_t(size)]);
  if (size) Put(uint32_t(diff < 0 ? diff - 1 : diff), size);
  // The coefficients that are not 0, a bit each: the runs between them
  // are found without a test per coefficient.
  uint64_t nonZero = 0;
  for (int32_t k = 1; k < 64; ++k) nonZero |= uint64_t(block[k] != 0) << k;
  int32_t last = 0;
  while (nonZero) {
    const int32_t k = std::countr_zero(nonZero);
    nonZero &= nonZero - 1;
    int32_t run = k - last - 1;
    last = k;
    for (; run > 15; run -= 16) Put(ac.Code[0xF0], ac.Size[0xF0]);
    const int32_t value = block[k];
    magnitude = value < 0 ? -value : value;
    size = int32_t(std::bit_width(uint32_t(magnitude)));
    if (size > 10) Refuse();
    const size_t symbol = size_t(run << 4 | size);
    Put(uint32_t(ac.Code[symbol]) << size | (uint32_t(value < 0 ? value - 1 : value) & ((1u << size) - 1)),
        ac.Size[symbol] + size);
  }
  if (last < 63) Put(ac.Code[0], ac.Size[0]);
}

// The band as MCU row `band` of the sequential scan: one component's
// blocks row by row, or every component's in MCUs, the blocks past the
// picture's right or bottom edge made as libjpeg's writer makes them (no
// AC, the DC of the MCU's block before).
void TRecoder::EncodeBand(int32_t band) {
  const TStandardTables& standard = StandardTables();
  if (Frame.Components.size() == 1) {
    TBandComponent& c = Frame.Components[0];
    const int32_t rows = std::min(c.V, c.HeightInBlocks - band * c.V);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < c.WidthInBlocks; ++x)
        EncodeBlock(c.Block(y, x), LastDc[0], standard.Codes[0], standard.Codes[1]);
    return;
  }
  std::array<int16_t, 64> dummy{};
  for (int32_t mx = 0; mx < Frame.McusPerRow; ++mx) {
    for (size_t i = 0; i < Frame.Components.size(); ++i) {
      TBandComponent& c = Frame.Components[i];
      const size_t tables = i == 0 ? 0 : 2;
      int16_t previousDc = 0;
      for (int32_t v = 0; v < c.V; ++v)
        for (int32_t h = 0; h < c.H; ++h) {
          const int32_t row = band * c.V + v, column = mx * c.H + h;
          const int16_t* block;
          if (row < c.HeightInBlocks && column < c.WidthInBlocks) {
            block = c.Block(v, column);
          } else {
            dummy[0] = previousDc;
            block = dummy.data();
          }
          previousDc = block[0];
          EncodeBlock(block, LastDc[i], standard.Codes[tables], standard.Codes[tables + 1]);
        }
    }
  }
}

void TRecoder::WriteHeader() {
  const TStandardTables& standard = StandardTables();
  Byte(0xFF), Byte(0xD8);
  // JFIF 1.01, no density unit, 1:1, no thumbnail: libjpeg's defaults.
  static constexpr uint8_t jfif[] = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
  for (uint8_t b : jfif) Byte(b);
  // Each table the components use, once, 16-bit only where a value needs
  // it; the frame is then not baseline.
  bool wide = false;
  std::array<bool, 4> written{};
  for (const TBandComponent& c : Frame.Components) {
    if (written[size_t(c.QuantTable)]) continue;
    written[size_t(c.QuantTable)] = true;
    const std::array<uint16_t, 64>& table = Quant[size_t(c.QuantTable)];
    const bool sixteen = std::any_of(table.begin(), table.end(), [](uint16_t q) { return q > 255; });
    wide = wide || sixteen;
    Byte(0xFF), Byte(0xDB), Word(2 + 1 + (sixteen ? 128 : 64));
    Byte(uint8_t((sixteen ? 0x10 : 0) | c.QuantTable));
    for (uint16_t q : table) sixteen ? Word(q) : Byte(uint8_t(q));
  }
  const int32_t count = int32_t(Frame.Components.size());
  Byte(0xFF), Byte(wide ? 0xC1 : 0xC0), Word(8 + 3 * count), Byte(8), Word(Frame.Height), Word(Frame.Width);
  Byte(uint8_t(count));
  for (const TBandComponent& c : Frame.Components)
    Byte(uint8_t(c.Id)), Byte(uint8_t(c.H << 4 | c.V)), Byte(uint8_t(c.QuantTable));
  // Luminance's tables are number 0, chrominance's number 1.
  for (size_t t = 0; t < (count == 1 ? 2u : 4u); ++t) {
    const THuffmanSpec& spec = standard.Specs[t];
    Byte(0xFF), Byte(0xC4), Word(2 + 17 + spec.Count);
    Byte(uint8_t((t & 1) << 4 | t >> 1));
    for (size_t i = 1; i <= 16; ++i) Byte(spec.Bits[i]);
    for (int32_t i = 0; i < spec.Count; ++i) Byte(spec.Values[size_t(i)]);
  }
  Byte(0xFF), Byte(0xDA), Word(6 + 2 * count), Byte(uint8_t(count));
  for (int32_t i = 0; i < count; ++i) Byte(uint8_t(Frame.Components[size_t(i)].Id)), Byte(i == 0 ? 0x00 : 0x11);
  Byte(0), Byte(63), Byte(0);
}

void TRecoder::Recode(const TJpegBandDone& bandDone) {
  Out.clear();
  Out.reserve(Limit);
  WriteHeader();
  for (TBandComponent& c : Frame.Components) c.Band.assign(size_t(c.V) * size_t(c.Stride) * 64, 0);
  for (int32_t band = 0; band < Frame.McuRows; ++band) {
    for (TBandComponent& c : Frame.Components) std::fill(c.Band.begin(), c.Band.end(), int16_t(0));
    // Damage (libjpeg warns and makes it good), or a coefficient the
    // written scan could not hold.
    for (TScan& scan : Scans) {
      DecodeBand(scan, band);
      if (scan.State.Bits.Damaged || scan.State.OutOfRange) Refuse();
    }
    EncodeBand(band);
    if (bandDone) bandDone(band + 1, Frame.McuRows);
  }
  for (TScan& scan : Scans)
    if (!scan.State.Bits.Ended()) Refuse();
  // The last byte's bits padded with ones.
  Put(0x7F, 7);
  PutBytes();
  AccBits = 0;
  Byte(0xFF), Byte(0xD9);
  Flush();
}

}  // namespace

bool RecodeJpegAsSingleScan(std::span<const uint8_t> file, size_t limit, std::vector<uint8_t>& scan,
                            const TJpegBandDone& bandDone) {
  scan.clear();
  try {
    TRecoder recoder(file, limit, scan);
    recoder.ReadMarkers();
    recoder.Recode(bandDone);
    return true;
  } catch (const TRefused&) {
  } catch (const std::bad_alloc&) {
    // Its scan's room: libjpeg's read, which the caller falls back on,
    // reports its own failure.
  }
  std::vector<uint8_t>().swap(scan);
  return false;
}
