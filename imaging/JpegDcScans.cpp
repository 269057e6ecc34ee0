#include "imaging/JpegDcScans.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "core/sxExceptions.h"
#include "imaging/JpegEntropy.h"
#include "imaging/kvjconsts.h"

namespace {

[[noreturn]] void Fail(int32_t code) { throw EAssertionFailed(JpegErrorText(code)); }

// A table of DC difference sizes.
struct THuffmanTable {
  bool Defined = false;
  TJpegHuffmanTable Codes;
};

// The entropy-coded bytes of one scan: bits with their stuffed zero bytes
// taken out. Past the scan's end, or at a marker in it, the bits are zero
// and Exhausted is set, as libjpeg fills them.
class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> data) : Data(data) {}

  int32_t Bit() {
    if (Count == 0 && !Fill()) {
      Exhausted = true;
      return 0;
    }
    --Count;
    return (Byte >> Count) & 1;
  }
  int32_t Bits(int32_t n) {
    int32_t value = 0;
    while (n-- > 0) value = value << 1 | Bit();
    return value;
  }
  // A restart: the bits of the byte begun go, and reading goes on after
  // the next restart marker (none: exhausted for the rest of the scan).
  void Restart() {
    Count = 0;
    Exhausted = true;
    for (; Pos + 1 < Data.size(); ++Pos) {
      if (Data[Pos] != 0xFF || Data[Pos + 1] == 0 || Data[Pos + 1] == 0xFF) continue;
      if (Data[Pos + 1] < 0xD0 || Data[Pos + 1] > 0xD7) return;
      Pos += 2;
      Exhausted = false;
      return;
    }
  }

  // Exhausted with no byte left where a restart could go on.
  bool Ended() const { return Exhausted && Pos + 1 >= Data.size(); }

  bool Exhausted = false;

 private:
  bool Fill() {
    if (Exhausted || Pos >= Data.size()) return false;
    Byte = Data[Pos++];
    // A data byte of 0xFF is followed by a zero byte; any other follows a
    // marker.
    if (Byte == 0xFF) {
      if (Pos >= Data.size() || Data[Pos] != 0) {
        --Pos;
        return false;
      }
      ++Pos;
    }
    Count = 8;
    return true;
  }

  std::span<const uint8_t> Data;
  size_t Pos = 0;
  uint32_t Byte = 0;
  int32_t Count = 0;
};

// Decoded by code length, a bit at a time (a DC scan's codes are few and
// short). A bad code reads as a difference of 0 (libjpeg warns and does
// the same).
int32_t DecodeSize(TBitReader& bits, const THuffmanTable& table) {
  const TJpegHuffmanTable& codes = table.Codes;
  int32_t code = 0;
  for (int32_t length = 1; length <= 16; ++length) {
    code = code << 1 | bits.Bit();
    if (codes.MaxCode[size_t(length)] >= 0 && code <= codes.MaxCode[size_t(length)])
      return codes.Values[size_t(code + codes.ValueOffset[size_t(length)]) & 0xFF];
  }
  return 0;
}

void ReadHuffmanTables(std::span<const uint8_t> segment, std::array<THuffmanTable, 4>& dcTables) {
  size_t at = 0;
  while (at + 17 <= segment.size()) {
    const uint8_t index = segment[at];
    int32_t total = 0;
    for (size_t i = 1; i <= 16; ++i) total += segment[at + i];
    if (total > 256 || at + 17 + size_t(total) > segment.size()) Fail(JERR_BAD_HUFF_TABLE);
    if ((index & 0x0F) > 3 || (index >> 4) > 1) Fail(JERR_DHT_INDEX);
    if ((index >> 4) == 0) {
      THuffmanTable& table = dcTables[index & 3];
      table.Defined = MakeJpegHuffmanTable(segment.subspan(at + 1).first<16>(), segment.subspan(at + 17, size_t(total)),
                                           table.Codes);
      if (!table.Defined) Fail(JERR_BAD_HUFF_TABLE);
    }
    at += 17 + size_t(total);
  }
}

// The DC quantiser of each table defined (0: none).
void ReadQuantTables(std::span<const uint8_t> segment, std::array<int32_t, 4>& dcQuant) {
  size_t at = 0;
  while (at < segment.size()) {
    const int32_t precision = segment[at] >> 4, index = segment[at] & 0x0F;
    const size_t size = precision ? 128 : 64;
    if (index > 3 || precision > 1 || at + 1 + size > segment.size()) Fail(JERR_DQT_INDEX);
    dcQuant[size_t(index)] = precision ? segment[at + 1] << 8 | segment[at + 2] : segment[at + 1];
    at += 1 + size;
  }
}

struct TComponent {
  int32_t Id = 0, H = 1, V = 1, QuantTable = 0;
  int32_t Quant = 0;                              // latched at the first scan of the component, as libjpeg does
  int32_t WidthInBlocks = 0, HeightInBlocks = 0;  // its own blocks
  int32_t Stride = 0, Rows = 0;                   // with the blocks that pad the last MCUs
  std::vector<int16_t> Dc;                        // each block's DC coefficient
};

struct TFrame {
  int32_t Width = 0, Height = 0, MaxH = 1, MaxV = 1, McusPerRow = 0, McuRows = 0;
  std::vector<TComponent> Components;
};

TFrame ReadFrame(std::span<const uint8_t> segment) {
  if (segment.size() < 6 || segment[0] != 8) Fail(JERR_BAD_PRECISION);
  TFrame frame;
  frame.Height = segment[1] << 8 | segment[2];
  frame.Width = segment[3] << 8 | segment[4];
  const size_t count = segment[5];
  if (frame.Width == 0 || frame.Height == 0) Fail(JERR_EMPTY_IMAGE);
  if ((count != 1 && count != 3) || segment.size() < 6 + 3 * count) Fail(JERR_BAD_LENGTH);
  for (size_t i = 0; i < count; ++i) {
    TComponent c;
    c.Id = segment[6 + 3 * i];
    c.H = segment[7 + 3 * i] >> 4;
    c.V = segment[7 + 3 * i] & 0x0F;
    c.QuantTable = segment[8 + 3 * i];
    if (c.H < 1 || c.H > 4 || c.V < 1 || c.V > 4 || c.QuantTable > 3) Fail(JERR_BAD_SAMPLING);
    frame.MaxH = std::max(frame.MaxH, c.H);
    frame.MaxV = std::max(frame.MaxV, c.V);
    frame.Components.push_back(std::move(c));
  }
  frame.McusPerRow = (frame.Width + 8 * frame.MaxH - 1) / (8 * frame.MaxH);
  frame.McuRows = (frame.Height + 8 * frame.MaxV - 1) / (8 * frame.MaxV);
  for (TComponent& c : frame.Components) {
    const int32_t width = (frame.Width * c.H + frame.MaxH - 1) / frame.MaxH;
    const int32_t height = (frame.Height * c.V + frame.MaxV - 1) / frame.MaxV;
    c.WidthInBlocks = (width + 7) / 8;
    c.HeightInBlocks = (height + 7) / 8;
    c.Stride = frame.McusPerRow * c.H;
    c.Rows = frame.McuRows * c.V;
    c.Dc.assign(size_t(c.Stride) * size_t(c.Rows), 0);
  }
  return frame;
}

// Reads one DC scan (its header in segment, its data in data) into the
// frame's blocks; a scan of other coefficients is passed over.
void ReadScan(std::span<const uint8_t> segment, std::span<const uint8_t> data, TFrame& frame,
              const std::array<THuffmanTable, 4>& dcTables, const std::array<int32_t, 4>& dcQuant,
              int32_t restartInterval) {
  const size_t count = segment.empty() ? 0 : segment[0];
  if (count < 1 || count > 4 || segment.size() < 1 + 2 * count + 3) Fail(JERR_BAD_LENGTH);
  std::vector<TComponent*> components;
  std::vector<const THuffmanTable*> tables;
  for (size_t i = 0; i < count; ++i) {
    const int32_t id = segment[1 + 2 * i];
    auto c = std::find_if(frame.Components.begin(), frame.Components.end(),
                          [id](const TComponent& component) { return component.Id == id; });
    if (c == frame.Components.end()) Fail(JERR_BAD_COMPONENT_ID);
    if (c->Quant == 0) {
      c->Quant = dcQuant[size_t(c->QuantTable)];
      if (c->Quant == 0) Fail(JERR_NO_QUANT_TABLE);
    }
    components.push_back(&*c);
    tables.push_back(&dcTables[size_t(segment[2 + 2 * i] >> 4) & 3]);
  }
  const uint8_t* tail = &segment[1 + 2 * count];
  const int32_t start = tail[0], end = tail[1], high = tail[2] >> 4, low = tail[2] & 0x0F;
  if (start != 0) return;
  if (end != 0 || low > 13) Fail(JERR_BAD_PROGRESSION);
  const bool first = high == 0;
  if (first)
    for (const THuffmanTable* table : tables)
      if (!table->Defined) Fail(JERR_NO_HUFF_TABLE);

  TBitReader bits(data);
  std::array<int32_t, 4> predicted{};
  auto block = [&](size_t i, int32_t x, int32_t y) {
    int16_t& dc = components[i]->Dc[size_t(y) * size_t(components[i]->Stride) + size_t(x)];
    if (!first) {
      if (bits.Bit()) dc = int16_t(dc | (1 << low));
      return;
    }
    const int32_t size = std::min(DecodeSize(bits, *tables[i]), 15);
    int32_t diff = 0;
    if (size > 0) {
      const int32_t r = bits.Bits(size);
      diff = r < (1 << (size - 1)) ? r - (1 << size) + 1 : r;
    }
    // Kept within a coefficient's range: damaged data cannot overflow it.
    predicted[i] = std::clamp(predicted[i] + diff, -32768, 32767);
    dc = int16_t(uint32_t(predicted[i]) << low);
  };
  const bool interleaved = count > 1;
  const int64_t mcus = interleaved ? int64_t(frame.McusPerRow) * frame.McuRows
                                   : int64_t(components[0]->WidthInBlocks) * components[0]->HeightInBlocks;
  int32_t untilRestart = restartInterval;
  for (int64_t m = 0; m < mcus; ++m) {
    if (restartInterval > 0 && untilRestart == 0) {
      bits.Restart();
      predicted.fill(0);
      untilRestart = restartInterval;
    }
    --untilRestart;
    // Past the data, the blocks stay as they are: a scan without data
    // costs no pass over every block (thousands of empty scans fit in a
    // small file).
    if (bits.Exhausted) {
      if (restartInterval == 0 || bits.Ended()) break;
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
  const int32_t dc = c.Dc[size_t(y) * size_t(c.Stride) + size_t(x)];
  return uint8_t(std::clamp(128 + ((dc * c.Quant + 4) >> 3), 0, 255));
}

TRef<TDibBitmap> MakePicture(const TFrame& frame) {
  const int32_t width = (frame.Width + 7) / 8, height = (frame.Height + 7) / 8;
  // The block of component c under the pixel (x, y) of the eighth.
  auto at = [&frame](const TComponent& c, int32_t x, int32_t y) {
    return DcSample(c, std::min(x * c.H / frame.MaxH, c.Stride - 1), std::min(y * c.V / frame.MaxV, c.Rows - 1));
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

}  // namespace

TRef<TDibBitmap> DecodeJpegDcScans(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) Fail(JERR_NO_SOI);
  std::array<THuffmanTable, 4> dcTables{};
  std::array<int32_t, 4> dcQuant{};
  int32_t restartInterval = 0;
  TFrame frame;
  bool framed = false;
  size_t at = 2;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;  // garbage between segments, passed over as libjpeg does
      continue;
    }
    const uint8_t marker = bytes[at + 1];
    // A stuffed zero (FF 00) is garbage too, as libjpeg takes it: read as
    // a segment, its length could pass over the frame libjpeg read.
    if (marker == 0xFF || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xD9) break;
    if (at + 4 > bytes.size()) break;
    const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length < 2 || at + 2 + length > bytes.size()) break;
    const std::span<const uint8_t> segment = bytes.subspan(at + 4, length - 2);
    at += 2 + length;
    switch (marker) {
      case 0xC4:
        ReadHuffmanTables(segment, dcTables);
        break;
      case 0xDB:
        ReadQuantTables(segment, dcQuant);
        break;
      case 0xDD:
        if (segment.size() < 2) Fail(JERR_BAD_LENGTH);
        restartInterval = segment[0] << 8 | segment[1];
        break;
      case 0xC2:
        if (framed) Fail(JERR_SOF_DUPLICATE);
        frame = ReadFrame(segment);
        framed = true;
        break;
      case 0xDA: {
        if (!framed) Fail(JERR_SOS_NO_SOF);
        const size_t end = JpegScanDataEnd(bytes, at);
        ReadScan(segment, bytes.subspan(at, end - at), frame, dcTables, dcQuant, restartInterval);
        at = end;
        break;
      }
      default:
        // Another frame kind: libjpeg's header said progressive Huffman.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
          Fail(JERR_SOF_UNSUPPORTED);
        break;
    }
  }
  if (!framed) Fail(JERR_NO_IMAGE);
  return MakePicture(frame);
}
