// Small show files that claim far more than they hold, made in memory: a
// PNG of 16384 x 16384, GIFs of huge or countless frames, projects of
// millions of objects or slides, entries of a gigabyte of zeros deflated.
// scripts/make-hostile-shows.py writes the same shows for measuring the
// player by hand.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ContainerBuilder.h"

namespace HostileShows {

inline std::string BigEndian32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Raw deflate (windowBits -15) or zlib data of count copies of a block.
inline std::string DeflateRepeated(const std::string& block, int64_t count, bool raw) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  char buffer[65536];
  for (int64_t i = 0; i <= count; ++i) {
    const bool last = i == count;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    z.avail_in = last ? 0 : uInt(block.size());
    int result;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

inline std::string PngChunk(const std::string& kind, const std::string& data) {
  std::string body = kind + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return BigEndian32(uint32_t(data.size())) + body + BigEndian32(uint32_t(crc));
}

// A grey PNG of side x side zeros: 16384 gives about 270 KB.
inline std::string ZeroPng(uint32_t side) {
  std::string header = BigEndian32(side) + BigEndian32(side) + std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", DeflateRepeated(std::string(side + 1, '\0'), side, false)) + PngChunk("IEND", "");
}

// GIF's LZW of the pixels (minimum code size 8) in sub-blocks, written as
// giflib's encoder writes it.
inline std::string GifLzw(const std::vector<uint8_t>& pixels) {
  const uint32_t clear = 256, end = 257;
  std::string out;
  uint32_t accumulator = 0, count = 0, bits = 9, running = end + 1;
  auto emit = [&](uint32_t code) {
    accumulator |= code << count;
    count += bits;
    while (count >= 8) {
      out += char(accumulator & 0xFF);
      accumulator >>= 8;
      count -= 8;
    }
    if (running >= (1u << bits) && bits < 12) ++bits;
  };
  std::vector<uint16_t> table(4096 * 256, 0);  // (prefix, pixel) -> code, 0 for none
  emit(clear);
  uint32_t current = pixels.at(0);
  for (size_t i = 1; i < pixels.size(); ++i) {
    uint16_t& found = table[current * 256 + pixels[i]];
    if (found) {
      current = found;
      continue;
    }
    emit(current);
    if (running >= 4095) {
      emit(clear);
      running = end + 1;
      bits = 9;
      std::fill(table.begin(), table.end(), 0);
    } else {
      found = uint16_t(running++);
    }
    current = pixels[i];
  }
  emit(current);
  emit(end);
  if (count > 0) out += char(accumulator & 0xFF);
  std::string blocks(1, '\x08');
  for (size_t i = 0; i < out.size(); i += 255) {
    size_t n = std::min<size_t>(255, out.size() - i);
    blocks += char(n);
    blocks.append(out, i, n);
  }
  return blocks + '\0';
}

inline std::string Word16(uint32_t v) { return {char(v & 0xFF), char(v >> 8)}; }

// A looping GIF on a screen of width x height: frames at (0, 0) of the
// given size, each of one colour, delay 10 ms.
inline std::string FlatFramesGif(uint32_t screenWidth, uint32_t screenHeight, uint32_t frameWidth,
                                 uint32_t frameHeight, int32_t frames) {
  std::string out = "GIF89a" + Word16(screenWidth) + Word16(screenHeight) + std::string("\xF7\x00\x00", 3);
  out += std::string("\x00\x00\x00\xff\xff\xff", 6) + std::string(3 * 254, '\0');
  out += std::string("\x21\xFF\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  const std::string data = GifLzw(std::vector<uint8_t>(size_t(frameWidth) * frameHeight, 1));
  const std::string frame = std::string("\x21\xF9\x04\x04\x01\x00\x00\x00\x2C", 9) + Word16(0) + Word16(0) +
                            Word16(frameWidth) + Word16(frameHeight) + std::string(1, '\0') + data;
  out.reserve(out.size() + frame.size() * size_t(frames) + 1);
  for (int32_t i = 0; i < frames; ++i) out += frame;
  return out + '\x3B';
}

inline const std::string Main =
    "[Main]\r\nQivVersion=5.0.1\r\nopt_scr_full=0\r\nopt_scr_width=640\r\nopt_scr_height=360\r\n"
    "opt_repeat=close\r\nopt_pausewheninactive=0\r\n";

// One slide of ms milliseconds showing the pictures, each half the slide.
inline std::string PictureProject(const std::vector<std::string>& names, int32_t ms = 3000) {
  std::string text = Main + "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=" + std::to_string(ms) +
                     "\r\n[Slide1]\r\nobject Container:Root\r\nGUID=root\r\n";
  for (size_t i = 0; i < names.size(); ++i)
    text += "object Picture" + std::to_string(i) + ":Image\r\nGUID=p" + std::to_string(i) + "\r\nImageName=" +
            names[i] + "\r\nobject k:KeyPoint\r\nTime=0\r\nScaleX=50\r\nScaleY=50\r\nend\r\nend\r\n";
  return text + "end\r\n";
}

// One slide of ms milliseconds showing the picture fitted into it as it is
// (no key point): drawn at the size that fits the window, a level finer
// than its eighth.
inline std::string PlacedPictureProject(const std::string& name, int32_t ms = 3000) {
  return Main + "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=" + std::to_string(ms) +
         "\r\n[Slide1]\r\nobject Container:Root\r\nGUID=root\r\nobject Picture0:Image\r\nGUID=p0\r\nImageName=" + name +
         "\r\nFitMode=PlaceInto\r\nend\r\nend\r\n";
}

// A show of 3 s in a 640 x 360 window that closes at its end; entries are
// container options (--entry ...).
inline void WriteShow(const std::filesystem::path& path, const std::string& project,
                      std::vector<std::string> entries, bool deflateProject = false) {
  entries.insert(entries.begin(), {"--entry", "Project.qiv", deflateProject ? "1" : "0", project});
  WriteTestContainer(path, entries);
}

// The crafted shows, by name.
inline void WriteBigPng(const std::filesystem::path& path) {
  WriteShow(path, PictureProject({"big.png"}), {"--entry", "big.png", "0", ZeroPng(16384)});
}

inline void WriteGifOfBigFrames(const std::filesystem::path& path) {
  WriteShow(path, PictureProject({"big.gif"}), {"--entry", "big.gif", "0", FlatFramesGif(1, 1, 4096, 4096, 100)});
}

inline void WriteGifOfManyFrames(const std::filesystem::path& path) {
  WriteShow(path, PictureProject({"many.gif"}), {"--entry", "many.gif", "0", FlatFramesGif(8, 8, 8, 8, 100000)});
}

inline void WriteManyBoxes(const std::filesystem::path& path, int64_t boxes = 6500000) {
  std::string text = Main + "[Times]\r\nopt_slidescount=1\r\nopt_synchpos1=3000\r\n[Slide1]\r\n"
                            "object Container:Root\r\nGUID=root\r\n";
  // Without a GUID, so that the text stays under the reader's 128 MiB.
  const std::string box = "object b:Box\r\nend\r\n";
  text.reserve(text.size() + box.size() * size_t(boxes) + 8);
  for (int64_t i = 0; i < boxes; ++i) text += box;
  WriteShow(path, text + "end\r\n", {}, true);
}

inline void WriteManySlides(const std::filesystem::path& path, int32_t slides = 1000000) {
  std::string text = Main + "[Times]\r\nopt_slidescount=" + std::to_string(slides) + "\r\nopt_synchpos" +
                     std::to_string(slides) + "=3000\r\n";
  for (int32_t i = 1; i <= slides; ++i) text += "[Slide" + std::to_string(i) + "]\r\n";
  WriteShow(path, text, {}, true);
}

// Four pictures, each size bytes of zeros deflated (the same few bytes of
// deflate four times).
inline void WriteDeflatedZeros(const std::filesystem::path& path, int64_t size = int64_t(1) << 30,
                               int32_t ms = 3000) {
  const std::string zeros = DeflateRepeated(std::string(1 << 20, '\0'), size >> 20, true);
  std::vector<std::string> names, entries;
  for (int i = 0; i < 4; ++i) {
    names.push_back("zeros" + std::to_string(i) + ".bmp");
    entries.insert(entries.end(), {"--entry-packed", names.back(), "1", zeros});
  }
  WriteShow(path, PictureProject(names, ms), entries);
}

}  // namespace HostileShows
