// A flat grey progressive JPEG (libjpeg's simple progression) whose last
// scan, a refinement of every AC coefficient's lowest bit, is repeated:
// each repeat is a few dozen bytes of end-of-band runs, and libjpeg warns
// at each and passes over every block again (4096 x 4096 with 10,000
// repeats: some 400 KB that libjpeg read for nearly two minutes).
#pragma once

#include <cstdint>
#include <string>

#include "tests/imaging/PictureTestFiles.h"

namespace RepeatedScanJpeg {

// The file of side x side mid-grey pixels, its last scan there repeats + 1
// times.
inline std::string Make(int side, int32_t repeats) {
  const TBytes grey =
      EncodeJpeg({.Width = side, .Height = side, .Components = 1, .Progressive = true, .Sample = [](int, int, int) {
                    return uint8_t(128);
                  }});
  const std::string file(grey.begin(), grey.end());
  // The last scan: its header up to the end marker (a scan's data holds no
  // FF DA: a data byte of 0xFF is followed by 0).
  const size_t last = file.rfind("\xFF\xDA");
  const std::string scan = file.substr(last, file.size() - 2 - last);
  std::string repeated = file.substr(0, file.size() - 2);
  repeated.reserve(repeated.size() + scan.size() * size_t(repeats) + 2);
  for (int32_t i = 0; i < repeats; ++i) repeated += scan;
  return repeated + "\xFF\xD9";
}

}  // namespace RepeatedScanJpeg
