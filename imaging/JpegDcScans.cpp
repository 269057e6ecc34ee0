#include "imaging/JpegDcScans.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/sxExceptions.h"
#include "imaging/JpegEntropy.h"
#include "imaging/JpegScanReader.h"
#include "imaging/kvjconsts.h"

namespace {

[[noreturn]] void Fail(int32_t code) { throw EAssertionFailed(JpegErrorText(code)); }

// A table of DC difference sizes.
struct THuffmanTable {
  bool Defined = false;
  TJpegHuffmanTable Codes;
};

// The tables of both classes: DC (0) and AC (1), four of each.
using THuffmanTables = std::array<std::array<THuffmanTable, 4>, 2>;

// The error libjpeg raises for a table segment's fault.
void FailTable(TJpegTableFault fault, int32_t index) {
  if (fault == TJpegTableFault::Length) Fail(JERR_BAD_LENGTH);
  if (fault == TJpegTableFault::Index) Fail(index);
  if (fault == TJpegTableFault::Table) Fail(JERR_BAD_HUFF_TABLE);
}

void ReadHuffmanTables(std::span<const uint8_t> segment, THuffmanTables& tables) {
  const TJpegTableFault fault = ReadJpegHuffmanSegment(
      segment,
      [&](int32_t kind, int32_t number, std::span<const uint8_t, 16> counts, std::span<const uint8_t> symbols) {
        THuffmanTable& table = tables[size_t(kind)][size_t(number)];
        table.Defined = MakeJpegHuffmanTable(counts, symbols, table.Codes);
        if (!table.Defined) Fail(JERR_BAD_HUFF_TABLE);
      });
  FailTable(fault, JERR_DHT_INDEX);
}

// The coefficients kept of each block: the DC alone, or with the three
// lowest others a quarter's pixels are made from (zigzag 1, 2 and 4: the
// first horizontal, vertical and diagonal frequencies).
constexpr std::array<int32_t, 4> KeptZigzag{0, 1, 2, 4};

// The quantisers of the kept coefficients of each table defined (0: none).
using TQuantTables = std::array<std::array<int32_t, 4>, 4>;

void ReadQuantTables(std::span<const uint8_t> segment, TQuantTables& quant) {
  FailTable(ReadJpegQuantSegment(segment,
                                 [&](int32_t number, const std::array<uint16_t, 64>& values) {
                                   for (size_t k = 0; k < KeptZigzag.size(); ++k)
                                     quant[size_t(number)][k] = values[size_t(KeptZigzag[k])];
                                 }),
            JERR_DQT_INDEX);
}

struct TComponent : TJpegFrameComponent {
  // The kept coefficients' quantisers, latched at the first scan of the
  // component, as libjpeg does (0: not yet).
  std::array<int32_t, 4> Quant{};
  int32_t Rows = 0;  // with the blocks that pad the last MCUs
  // Each block's kept coefficients, Kept a block (KeptZigzag's first).
  std::vector<int16_t> Coefficients;
  int32_t Kept = 1;
  int16_t* Block(int32_t x, int32_t y) {
    return &Coefficients[(size_t(y) * size_t(Stride) + size_t(x)) * size_t(Kept)];
  }
  const int16_t* Block(int32_t x, int32_t y) const {
    return &Coefficients[(size_t(y) * size_t(Stride) + size_t(x)) * size_t(Kept)];
  }
};

struct TFrame : TJpegFrameSize {
  std::vector<TComponent> Components;
  TJpegProgression Progression;
  // A first scan of other coefficients than the DC gave some of them.
  bool OthersRead = false;
};

// kept: the coefficients kept a block, 1 (the DC) or 4 (KeptZigzag).
TFrame ReadFrame(std::span<const uint8_t> segment, int32_t kept) {
  TJpegFrame read;
  switch (ReadJpegFrame(segment, read)) {
    case TJpegFrameFault::None:
      break;
    case TJpegFrameFault::Precision:
      Fail(JERR_BAD_PRECISION);
    case TJpegFrameFault::Empty:
      Fail(JERR_EMPTY_IMAGE);
    case TJpegFrameFault::Length:
      Fail(JERR_BAD_LENGTH);
    case TJpegFrameFault::Sampling:
      Fail(JERR_BAD_SAMPLING);
  }
  TFrame frame;
  static_cast<TJpegFrameSize&>(frame) = read;
  for (const TJpegFrameComponent& header : read.Components) {
    TComponent c;
    static_cast<TJpegFrameComponent&>(c) = header;
    c.Rows = frame.McuRows * c.V;
    c.Kept = kept;
    c.Coefficients.assign(size_t(c.Stride) * size_t(c.Rows) * size_t(kept), 0);
    frame.Components.push_back(std::move(c));
  }
  frame.Progression.Reset(frame.Components.size());
  return frame;
}

// Reads one AC scan's first pass (a component's coefficients from Ss to
// Se, none sent before) into the kept ones among them. A run of blocks
// with nothing more (an end-of-band run) is passed over in one step: a
// short scan costs what its data holds, not a pass over every block.
void ReadFirstAcScan(TJpegScanState& scan, TComponent& c, const THuffmanTable& table, TFrame& frame) {
  const int64_t blocks = int64_t(c.WidthInBlocks) * c.HeightInBlocks;
  // A coefficient sent without its low bits lies between the values with
  // them all nought and all one: its middle, rounded toward nought.
  const int32_t middle = ((1 << scan.Al) - 1) / 2;
  std::array<int16_t, 64> decoded{};
  for (int64_t m = 0; m < blocks;) {
    scan.BeforeMcu(false);
    // Blocks passed over in one step with this one: past the data (they
    // stay as they are, as libjpeg leaves them) up to the next restart, or
    // in a run with nothing more.
    int64_t skip = 0;
    if (scan.Bits.PastData) {
      if (scan.RestartInterval == 0 || scan.Bits.AtEnd()) break;
      skip = 1 + scan.UntilRestart;
    } else if (scan.EobRun > 0) {
      skip = scan.EobRun;
      if (scan.RestartInterval > 0) skip = std::min<int64_t>(skip, 1 + scan.UntilRestart);
      scan.EobRun -= int32_t(std::min(skip, blocks - m));
    }
    if (skip > 0) {
      skip = std::min(skip, blocks - m);
      m += skip;
      if (scan.RestartInterval > 0) scan.UntilRestart -= int32_t(skip - 1);
      continue;
    }
    for (size_t k = 1; k < KeptZigzag.size(); ++k) decoded[size_t(KeptZigzag[k])] = 0;
    DecodeJpegAcFirst(scan, table.Codes, decoded.data());
    int16_t* block = c.Block(int32_t(m % c.WidthInBlocks), int32_t(m / c.WidthInBlocks));
    for (size_t k = 1; k < KeptZigzag.size(); ++k) {
      const int32_t value = decoded[size_t(KeptZigzag[k])];
      if (value == 0) continue;
      const int32_t magnitude = std::abs(value) + middle;
      block[k] = int16_t(std::clamp(value < 0 ? -magnitude : magnitude, -32768, 32767));
      frame.OthersRead = true;
    }
    ++m;
  }
}

// Reads one DC scan (its header in segment, its data from start to end of
// the file's bytes) into the frame's blocks and, where the frame keeps the
// lowest other coefficients, the first scan of a component's coefficients
// that holds some of them; other scans are passed over.
void ReadScan(std::span<const uint8_t> segment, std::span<const uint8_t> bytes, size_t start, size_t end, TFrame& frame,
              const THuffmanTables& huffman, const TQuantTables& quant, int32_t restartInterval) {
  TJpegScanHeader header;
  if (!ReadJpegScanHeader(segment, header)) Fail(JERR_BAD_LENGTH);
  const size_t count = size_t(header.Count);
  std::vector<TComponent*> components;
  std::vector<const THuffmanTable*> tables;
  std::array<int32_t, 4> indexes{};
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = header.Ids[i];
    auto c = std::find_if(frame.Components.begin(), frame.Components.end(),
                          [id](const TComponent& component) { return component.Id == id; });
    if (c == frame.Components.end()) Fail(JERR_BAD_COMPONENT_ID);
    if (c->Quant[0] == 0) {
      c->Quant = quant[size_t(c->QuantTable)];
      if (c->Quant[0] == 0) Fail(JERR_NO_QUANT_TABLE);
    }
    indexes[i] = int32_t(c - frame.Components.begin());
    components.push_back(&*c);
    tables.push_back(header.Ss == 0 ? &huffman[0][size_t(header.DcTables[i]) & 3]
                                    : &huffman[1][size_t(header.AcTables[i]) & 3]);
  }
  // Scans libjpeg fails at, or reads out of their order: refused, as the
  // loader refuses them before libjpeg reads the file.
  if (frame.Progression.Add(header, std::span(indexes).first(count)) != TJpegScansFault::None)
    Fail(JERR_BAD_PROGRESSION);
  TJpegScanState scan;
  scan.Start(header, restartInterval);
  scan.Bits.Start(bytes, start, end);
  if (header.Ss != 0) {
    // A first scan of one component's coefficients up to the kept ones;
    // anything else (refinements, coefficients past them) is passed over.
    const bool wanted =
        components[0]->Kept > 1 && header.Ah == 0 && header.Ss <= KeptZigzag.back() && tables[0]->Defined;
    if (wanted) ReadFirstAcScan(scan, *components[0], *tables[0], frame);
    return;
  }
  const bool first = header.Ah == 0;
  if (first)
    for (const THuffmanTable* table : tables)
      if (!table->Defined) Fail(JERR_NO_HUFF_TABLE);

  auto block = [&](size_t i, int32_t x, int32_t y) {
    int16_t& dc = components[i]->Block(x, y)[0];
    if (first)
      DecodeJpegDcFirst(scan, tables[i]->Codes, i, dc);
    else
      DecodeJpegDcRefine(scan, dc);
  };
  const bool interleaved = count > 1;
  const int64_t mcus = interleaved ? int64_t(frame.McusPerRow) * frame.McuRows
                                   : int64_t(components[0]->WidthInBlocks) * components[0]->HeightInBlocks;
  for (int64_t m = 0; m < mcus; ++m) {
    scan.BeforeMcu(false);
    // Past the data, the blocks stay as they are up to the next restart.
    if (scan.Bits.PastData) {
      if (restartInterval == 0 || scan.Bits.AtEnd()) break;
      continue;
    }
    if (!interleaved) {
      const int32_t perRow = components[0]->WidthInBlocks;
      block(0, int32_t(m % perRow), int32_t(m / perRow));
      continue;
    }
    const int32_t mx = int32_t(m % frame.McusPerRow), my = int32_t(m / frame.McusPerRow);
    for (size_t i = 0; i < count; ++i)
      for (int32_t v = 0; v < components[i]->V; ++v)
        for (int32_t h = 0; h < components[i]->H; ++h) block(i, mx * components[i]->H + h, my * components[i]->V + v);
  }
}

// The sample a block's DC coefficient gives, as libjpeg's 1 x 1 inverse
// DCT makes it.
inline uint8_t DcSample(const TComponent& c, int32_t x, int32_t y) {
  const int32_t dc = c.Block(x, y)[0];
  return uint8_t(std::clamp(128 + ((dc * c.Quant[0] + 4) >> 3), 0, 255));
}

// The sample a block's DC coefficient and its kept lowest others give at
// (x, y) of the block's 2 x 2 quarter: the mean of that 4 x 4 corner of
// the block's inverse DCT, to which only the coefficients of frequency 0
// and the odd ones add (here 0 and 1, the others unread: the picture is
// approximate). Factors in 13-bit fixed point: the corner's mean of the
// first basis function (1/8 for the DC) and its sign, + on the first
// half, - on the second.
inline uint8_t QuarterSample(const TComponent& c, int32_t x, int32_t y) {
  constexpr int64_t Dc = 1024, First = 928, Both = 841;
  const int16_t* block = c.Block(std::min(x >> 1, c.Stride - 1), std::min(y >> 1, c.Rows - 1));
  const int64_t across = (x & 1) ? -1 : 1, down = (y & 1) ? -1 : 1;
  const int64_t sum = Dc * block[0] * c.Quant[0] + First * across * block[1] * c.Quant[1] +
                      First * down * block[2] * c.Quant[2] + Both * across * down * block[3] * c.Quant[3];
  return uint8_t(std::clamp<int64_t>(128 + ((sum + 4096) >> 13), 0, 255));
}

// The picture of width x height whose pixel (x, y) takes each component's
// sample(c, cx, cy) at its own sampling: (cx, cy) is (x, y) scaled by the
// component's sampling factors over the largest.
template <class Sample>
TRef<TDibBitmap> MakePicture(const TFrame& frame, int32_t width, int32_t height, const Sample& sample) {
  auto at = [&frame, &sample](const TComponent& c, int32_t x, int32_t y) {
    return sample(c, x * c.H / frame.MaxH, y * c.V / frame.MaxV);
  };
  if (frame.Components.size() == 1) {
    TRef<TDibBitmap> grey = NewDibBitmap(width, height, 8);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = grey->Row(y);
      for (int32_t x = 0; x < width; ++x) row[x] = at(frame.Components[0], x, y);
    }
    return grey;
  }
  // libjpeg's YCbCr to RGB in 16-bit fixed point.
  constexpr int32_t Half = 1 << 15;
  constexpr int32_t CrR = 91881, CbG = 22554, CrG = 46802, CbB = 116130;
  TRef<TDibBitmap> colour = NewDibBitmap(width, height, 24);
  const TComponent &lum = frame.Components[0], &blue = frame.Components[1], &red = frame.Components[2];
  for (int32_t y = 0; y < height; ++y) {
    TFColor* row = colour->Rows24(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t l = at(lum, x, y), cb = at(blue, x, y) - 128, cr = at(red, x, y) - 128;
      row[x] = MakeFColor(uint8_t(std::clamp(l + ((CrR * cr + Half) >> 16), 0, 255)),
                          uint8_t(std::clamp(l + ((-CbG * cb - CrG * cr + Half) >> 16), 0, 255)),
                          uint8_t(std::clamp(l + ((CbB * cb + Half) >> 16), 0, 255)));
    }
  }
  return colour;
}

// The file's frame with each block's kept coefficients (kept: 1, the DC;
// 4, KeptZigzag) out of the scans that send them.
TFrame ReadScans(std::span<const uint8_t> bytes, int32_t kept) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) Fail(JERR_NO_SOI);
  THuffmanTables huffman{};
  TQuantTables quant{};
  int32_t restartInterval = 0;
  TFrame frame;
  bool framed = false;
  const TJpegWalk walk =
      WalkJpegSegments(bytes, [&](uint8_t marker, std::span<const uint8_t> segment, size_t start, size_t end) {
        switch (marker) {
          case 0xC4:
            ReadHuffmanTables(segment, huffman);
            break;
          case 0xDB:
            ReadQuantTables(segment, quant);
            break;
          case 0xDD:
            if (segment.size() != 2) Fail(JERR_BAD_LENGTH);
            restartInterval = segment[0] << 8 | segment[1];
            break;
          case 0xC2:
            if (framed) Fail(JERR_SOF_DUPLICATE);
            frame = ReadFrame(segment, kept);
            framed = true;
            break;
          case 0xDA:
            if (!framed) Fail(JERR_SOS_NO_SOF);
            ReadScan(segment, bytes, start, end, frame, huffman, quant, restartInterval);
            break;
          default:
            // Another frame kind: libjpeg's header said progressive Huffman.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC8 && marker != 0xCC) Fail(JERR_SOF_UNSUPPORTED);
            break;
        }
        return true;
      });
  if (walk.SoiAgain) Fail(JERR_SOI_DUPLICATE);
  if (!framed) Fail(JERR_NO_IMAGE);
  return frame;
}

}  // namespace

TRef<TDibBitmap> DecodeJpegDcScans(std::span<const uint8_t> bytes) {
  const TFrame frame = ReadScans(bytes, 1);
  return MakePicture(frame, (frame.Width + 7) / 8, (frame.Height + 7) / 8,
                     [](const TComponent& c, int32_t x, int32_t y) {
                       return DcSample(c, std::min(x, c.Stride - 1), std::min(y, c.Rows - 1));
                     });
}

TRef<TDibBitmap> DecodeJpegFirstScans(std::span<const uint8_t> bytes) {
  const TFrame frame = ReadScans(bytes, 4);
  if (!frame.OthersRead) return nullptr;
  return MakePicture(frame, (frame.Width + 3) / 4, (frame.Height + 3) / 4, &QuarterSample);
}
