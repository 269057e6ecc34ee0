#include "imaging/JpegEntropy.h"

TJpegScansFault FindJpegScansFault(std::span<const uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return TJpegScansFault::None;
  std::vector<int32_t> ids;  // the frame's components; empty before it
  bool progressive = false;
  TJpegProgression progression;
  int32_t scans = 0;
  size_t at = 2;
  while (at + 1 < file.size()) {
    // Garbage between segments, fill bytes and a stuffed zero are passed
    // over, markers without a length too, as libjpeg's marker reader does.
    if (file[at] != 0xFF) {
      ++at;
      continue;
    }
    const uint8_t marker = file[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // The end, or what libjpeg fails at.
    if (marker == 0xD9 || marker == 0xD8 || at + 4 > file.size()) break;
    const size_t length = size_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) break;
    const std::span<const uint8_t> segment = file.subspan(at + 4, length - 2);
    at += 2 + length;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (!ids.empty() || segment.size() < 6) break;
      const size_t count = segment[5];
      if (count == 0 || segment.size() < 6 + 3 * count) break;
      for (size_t i = 0; i < count; ++i) ids.push_back(segment[6 + 3 * i]);
      progressive = marker == 0xC2 || marker == 0xCA;
      progression.Reset(count);
      continue;
    }
    if (marker != 0xDA) continue;
    TJpegScanHeader scan;
    if (ids.empty() || !ReadJpegScanHeader(segment, scan)) break;
    std::array<int32_t, 4> components{};
    for (int32_t i = 0; i < scan.Count; ++i) {
      const auto found = std::find(ids.begin(), ids.end(), scan.Ids[size_t(i)]);
      if (found == ids.end()) return TJpegScansFault::None;
      components[size_t(i)] = int32_t(found - ids.begin());
    }
    const TJpegScansFault fault = progressive
                                      ? progression.Add(scan, std::span(components).first(size_t(scan.Count)))
                                      : (++scans > MaxJpegScans ? TJpegScansFault::TooMany : TJpegScansFault::None);
    if (fault != TJpegScansFault::None) return fault;
    at = JpegScanDataEnd(file, at);
  }
  return TJpegScansFault::None;
}
