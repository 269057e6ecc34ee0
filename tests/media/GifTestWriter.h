// Animated GIFs made in memory for the video tests: frames of palette
// indexes with their place, delay, disposal and transparent index. The LZW
// data is left uncompressed (a clear code every 250 pixels keeps the codes
// at 9 bits), which every decoder reads.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/kvColors.h"

struct TGifTestFrame {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Delay = 10;  // hundredths of a second
  int32_t Disposal = 1;
  int32_t Transparent = -1;     // palette index, -1 for none
  std::vector<uint8_t> Pixels;  // Width × Height palette indexes
};

// A frame of one palette index over the given rectangle.
inline TGifTestFrame FlatGifFrame(int32_t left, int32_t top, int32_t width, int32_t height, uint8_t index,
                                  int32_t delay = 10, int32_t disposal = 1) {
  TGifTestFrame frame{left, top, width, height, delay, disposal, -1, {}};
  frame.Pixels.assign(size_t(width * height), index);
  return frame;
}

// palette: up to 256 RGB triples (the rest black); loopCount -1 writes no
// looping extension.
inline std::vector<uint8_t> MakeGif(int32_t width, int32_t height, const std::vector<TFColor>& palette,
                                    const std::vector<TGifTestFrame>& frames, int32_t loopCount) {
  std::vector<uint8_t> out{'G', 'I', 'F', '8', '9', 'a'};
  auto word = [&out](int32_t v) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t(v >> 8));
  };
  word(width);
  word(height);
  out.push_back(0xF7);  // global table of 256 entries
  out.push_back(0);
  out.push_back(0);
  for (size_t i = 0; i < 256; ++i) {
    TFColor c = i < palette.size() ? palette[i] : TFColor{0, 0, 0};
    out.insert(out.end(), {c.R, c.G, c.B});
  }
  if (loopCount >= 0) {
    out.insert(out.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1});
    word(loopCount);
    out.push_back(0);
  }
  for (const TGifTestFrame& f : frames) {
    out.insert(out.end(), {0x21, 0xF9, 4});
    out.push_back(uint8_t(f.Disposal << 2 | (f.Transparent >= 0 ? 1 : 0)));
    word(f.Delay);
    out.push_back(uint8_t(f.Transparent >= 0 ? f.Transparent : 0));
    out.push_back(0);
    out.push_back(0x2C);
    word(f.Left);
    word(f.Top);
    word(f.Width);
    word(f.Height);
    out.push_back(0);
    out.push_back(8);  // minimum code size
    std::vector<uint8_t> data;
    uint32_t bits = 0, count = 0;
    auto code = [&](uint32_t c) {
      bits |= c << count;
      count += 9;
      while (count >= 8) {
        data.push_back(uint8_t(bits));
        bits >>= 8;
        count -= 8;
      }
    };
    for (size_t i = 0; i < f.Pixels.size(); ++i) {
      if (i % 250 == 0) code(256);
      code(f.Pixels[i]);
    }
    code(257);
    if (count > 0) data.push_back(uint8_t(bits));
    for (size_t i = 0; i < data.size(); i += 255) {
      size_t n = std::min<size_t>(255, data.size() - i);
      out.push_back(uint8_t(n));
      out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    out.push_back(0);
  }
  out.push_back(0x3B);
  return out;
}
