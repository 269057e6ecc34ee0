// Writes BMP files and icon images for the tests, field by field as the
// format lays them out.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/kvStream.h"
#include "core/winGdiAPI.h"
#include "imaging/kvColors.h"

struct TBmpSpec {
  int32_t Width = 0;
  int32_t Height = 0;  // negative: top-down
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  std::vector<TFColorA> Palette;
  std::vector<uint32_t> Masks;  // red, green, blue
  TBytes Pixels;                // as stored, from the first stored row
  uint32_t HeaderSize = 40;
  uint32_t ClrUsed = 0;
  uint16_t Planes = 1;
};

inline void PutWord(TBytes& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void PutDWord(TBytes& out, uint32_t v) {
  PutWord(out, v & 0xFFFF);
  PutWord(out, v >> 16);
}

// Info header, palette and masks.
inline TBytes BmpInfo(const TBmpSpec& s, int32_t height) {
  TBytes out;
  PutDWord(out, s.HeaderSize);
  PutDWord(out, uint32_t(s.Width));
  PutDWord(out, uint32_t(height));
  PutWord(out, s.Planes);
  PutWord(out, s.Bits);
  PutDWord(out, s.Compression);
  PutDWord(out, uint32_t(s.Pixels.size()));
  PutDWord(out, 2835);
  PutDWord(out, 2835);
  PutDWord(out, s.ClrUsed);
  PutDWord(out, 0);
  out.resize(std::max<size_t>(out.size(), s.HeaderSize), 0);
  for (const TFColorA& c : s.Palette) out.insert(out.end(), {c.B, c.G, c.R, c.A});
  for (uint32_t m : s.Masks) PutDWord(out, m);
  return out;
}

// A whole file; fileSize 0 writes the true size.
inline TBytes BmpFile(const TBmpSpec& s, uint32_t fileSize = 0) {
  TBytes info = BmpInfo(s, s.Height);
  TBytes out{'B', 'M'};
  PutDWord(out, fileSize ? fileSize : uint32_t(14 + info.size() + s.Pixels.size()));
  PutDWord(out, 0);
  PutDWord(out, uint32_t(14 + info.size()));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), s.Pixels.begin(), s.Pixels.end());
  return out;
}

// Stored rows of bits per pixel from the value of each pixel (x, row),
// each padded to 4 bytes. Pixels below 8 bits are packed from the high bits.
inline TBytes PackRows(int32_t width, int32_t rows, int32_t bits, const std::function<uint32_t(int32_t, int32_t)>& value) {
  int32_t stride = (bits * width + 31) / 32 * 4;
  TBytes out(size_t(stride) * rows, 0);
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = out.data() + size_t(stride) * r;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t v = value(x, r);
      if (bits < 8) {
        int32_t bit = x * bits;
        row[bit / 8] |= uint8_t(v << (8 - bits - bit % 8));
      } else {
        for (int32_t b = 0; b < bits / 8; ++b) row[x * (bits / 8) + b] = uint8_t(v >> (8 * b));
      }
    }
  }
  return out;
}

// A memory stream holding junk, then the bytes; positioned at the bytes.
inline TRef<TMemoryStream> StreamAfterJunk(const TBytes& bytes, int32_t junk = 7) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  TBytes prefix(size_t(junk), 0xEE);
  stream->WriteData(prefix, 0, junk);
  stream->WriteData(bytes, 0, int32_t(bytes.size()));
  stream->SetPosition(junk);
  return stream;
}
