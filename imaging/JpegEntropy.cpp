/*
 * Walks a file's markers and returns the first scan that its frame's progression refuses, or the
 * first scan past MaxJpegScans in a sequential file. The frame header supplies the component ids,
 * so each scan's ids can be turned into indices in the frame. TJpegProgression then checks those
 * indices against what earlier scans sent.
 */
#include "imaging/JpegEntropy.h"

TJpegScansFault FindJpegScansFault(std::span<const uint8_t> file) {
  if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) return TJpegScansFault::None;
  std::vector<int32_t> ids;  // the frame's components; empty before it
  bool progressive = false;
  TJpegProgression progression;
  int32_t scans = 0;
  TJpegScansFault fault = TJpegScansFault::None;
  // Where the walk stops short, libjpeg fails or reads the scans as it does.
  WalkJpegSegments(file, [&](uint8_t marker, std::span<const uint8_t> segment, size_t, size_t) {
    // SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC), which share that range of
    // markers.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // A second frame or a header too short for its component list stops the walk and leaves the
      // fault at None.
      if (!ids.empty() || segment.size() < 6) return false;
      const size_t count = segment[5];
      if (count == 0 || segment.size() < 6 + 3 * count) return false;
      for (size_t i = 0; i < count; ++i) ids.push_back(segment[6 + 3 * i]);
      progressive = marker == 0xC2 || marker == 0xCA;
      progression.Reset(count);
      return true;
    }
    if (marker != 0xDA) return true;
    TJpegScanHeader scan;
    // A scan before any frame, or a scan naming an id the frame lacks, also stops the walk with no
    // fault.
    if (ids.empty() || !ReadJpegScanHeader(segment, scan)) return false;
    std::array<int32_t, 4> components{};
    for (int32_t i = 0; i < scan.Count; ++i) {
      const auto found = std::find(ids.begin(), ids.end(), scan.Ids[size_t(i)]);
      if (found == ids.end()) return false;
      components[size_t(i)] = int32_t(found - ids.begin());
    }
    // Progressive scans are checked against every earlier scan; sequential ones are only counted.
    fault = progressive ? progression.Add(scan, std::span(components).first(size_t(scan.Count)))
                        : (++scans > MaxJpegScans ? TJpegScansFault::TooMany : TJpegScansFault::None);
    return fault == TJpegScansFault::None;
  });
  return fault;
}
