// A JPEG header with EXIF and IPTC blocks, made byte by byte, for the text
// macro tests and benchmark. It carries no scan: the readers stop before.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TextMacroFixture {

struct TPictureMeta {
  std::string DateTimeOriginal;  // EXIF 36867, empty: left out
  std::string DateTime;          // EXIF 306, empty: left out
  std::string UserComment;       // EXIF 37510 as ASCII, empty: left out
  std::string Description;       // EXIF 270, empty: left out
  // IPTC application datasets (record 2) in order; repeats allowed.
  std::vector<std::pair<int, std::string>> Iptc;
};

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void Put16LE(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32LE(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// One little-endian IFD whose values all lie behind it; next IFD 0.
struct TIfdEntry {
  uint16_t Tag;
  uint16_t Type;  // 2 ASCII, 4 LONG, 7 UNDEFINED
  std::vector<uint8_t> Bytes;
};

inline std::vector<uint8_t> Ifd(const std::vector<TIfdEntry>& entries, uint32_t at) {
  std::vector<uint8_t> head, tail;
  uint32_t dataAt = at + 2 + 12 * uint32_t(entries.size()) + 4;
  Put16LE(head, uint32_t(entries.size()));
  for (const TIfdEntry& e : entries) {
    Put16LE(head, e.Tag);
    Put16LE(head, e.Type);
    Put32LE(head, e.Type == 4 ? 1 : uint32_t(e.Bytes.size()));
    if (e.Bytes.size() <= 4) {
      std::vector<uint8_t> v = e.Bytes;
      v.resize(4);
      head.insert(head.end(), v.begin(), v.end());
    } else {
      Put32LE(head, dataAt + uint32_t(tail.size()));
      tail.insert(tail.end(), e.Bytes.begin(), e.Bytes.end());
      if (tail.size() % 2) tail.push_back(0);
    }
  }
  Put32LE(head, 0);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

inline std::vector<uint8_t> Ascii(const std::string& s) {
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

inline std::vector<uint8_t> Jpeg(const TPictureMeta& meta) {
  std::vector<uint8_t> out = {0xFF, 0xD8};
  // APP1: Exif.
  std::vector<TIfdEntry> ifd0, exif;
  if (!meta.Description.empty()) ifd0.push_back({270, 2, Ascii(meta.Description)});
  if (!meta.DateTime.empty()) ifd0.push_back({306, 2, Ascii(meta.DateTime)});
  if (!meta.DateTimeOriginal.empty()) exif.push_back({36867, 2, Ascii(meta.DateTimeOriginal)});
  if (!meta.UserComment.empty()) {
    std::vector<uint8_t> c = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    c.insert(c.end(), meta.UserComment.begin(), meta.UserComment.end());
    exif.push_back({37510, 7, c});
  }
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0};
  Put32LE(tiff, 8);
  // IFD0 with the pointer to the Exif directory last; its size is known
  // before the Exif directory's place is.
  ifd0.push_back({34665, 4, {}});
  std::vector<uint8_t> first = Ifd(ifd0, 8);
  uint32_t exifAt = 8 + uint32_t(first.size());
  std::vector<uint8_t> pointer;
  Put32LE(pointer, exifAt);
  ifd0.back().Bytes = pointer;
  first = Ifd(ifd0, 8);
  tiff.insert(tiff.end(), first.begin(), first.end());
  std::vector<uint8_t> second = Ifd(exif, exifAt);
  tiff.insert(tiff.end(), second.begin(), second.end());
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  out.push_back(0xFF);
  out.push_back(0xE1);
  Put16(out, uint32_t(app1.size() + 2));
  out.insert(out.end(), app1.begin(), app1.end());
  // APP13: a Photoshop block with one IPTC resource.
  if (!meta.Iptc.empty()) {
    std::vector<uint8_t> iim;
    for (const auto& [dataset, value] : meta.Iptc) {
      iim.push_back(0x1C);
      iim.push_back(2);
      iim.push_back(uint8_t(dataset));
      Put16(iim, uint32_t(value.size()));
      iim.insert(iim.end(), value.begin(), value.end());
    }
    std::string header("Photoshop 3.0", 14);
    std::vector<uint8_t> app13(header.begin(), header.end());
    for (char c : std::string("8BIM")) app13.push_back(uint8_t(c));
    Put16(app13, 0x0404);
    app13.push_back(0);  // empty name, padded to an even length
    app13.push_back(0);
    Put32(app13, uint32_t(iim.size()));
    app13.insert(app13.end(), iim.begin(), iim.end());
    if (iim.size() % 2) app13.push_back(0);
    out.push_back(0xFF);
    out.push_back(0xED);
    Put16(out, uint32_t(app13.size() + 2));
    out.insert(out.end(), app13.begin(), app13.end());
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

}  // namespace TextMacroFixture
