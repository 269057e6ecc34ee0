// A flat grey progressive JPEG (libjpeg's simple progression) whose last
// scan, a refinement of every AC coefficient's lowest bit, is repeated:
// each repeat is a few dozen bytes of end-of-band runs, and libjpeg warns
// at each and passes over every block again (4096 x 4096 with 10,000
// repeats: some 400 KB that libjpeg read for nearly two minutes).
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace RepeatedScanJpeg {

// The file of side x side mid-grey pixels, its last scan there repeats + 1
// times.
inline std::string Make(uint32_t side, int32_t repeats) {
  struct TError {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
  } error;
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&error.Public);
  error.Public.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TError*>(c->err)->Jump, 1); };
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<JSAMPLE> row(side, 128);
  if (setjmp(error.Jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(out);
    throw std::runtime_error("libjpeg failed to write the grey picture");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = side;
  info.image_height = side;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  JSAMPROW rows[1] = {row.data()};
  while (info.next_scanline < info.image_height) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string file(reinterpret_cast<const char*>(out), size);
  std::free(out);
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
