// Picture files for the loader tests: the real files taken from Debian
// packages by tests/fixtures/fetch-debian-images.sh, and small pictures
// made on the spot through the libraries' own writers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "core/kvStream.h"
#include "imaging/SysBitmap.h"

// The cache folder of the Debian picture files.
inline std::filesystem::path FixturesDir() {
  if (const char* dir = std::getenv("OSTREL_FIXTURES_DIR")) return dir;
  if (const char* cache = std::getenv("XDG_CACHE_HOME")) return std::filesystem::path(cache) / "ostrel/fixtures";
  if (const char* home = std::getenv("HOME")) return std::filesystem::path(home) / ".cache/ostrel/fixtures";
  return {};
}

inline std::filesystem::path FixturePath(const std::string& relative) { return FixturesDir() / relative; }

// Skips the test when a Debian picture file is missing.
#define SKIP_WITHOUT_FIXTURE(path)                                                                     \
  if (!std::filesystem::exists(path))                                                                 \
  GTEST_SKIP() << "missing " << (path)                                                                \
               << ": run tests/fixtures/fetch-debian-images.sh to extract the Debian picture files"

inline TBytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline TRef<TMemoryStream> MemoryStreamOf(const TBytes& bytes) {
  TRef<TMemoryStream> stream = New<TMemoryStream>();
  if (!bytes.empty()) stream->Write(bytes, int32_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// Mean absolute difference per channel byte of two bitmaps of the same
// size and pixel size; a large value when they differ in either.
inline double MeanDifference(TSysBitmap* a, TSysBitmap* b) {
  if (a->Width != b->Width || a->Height != b->Height || a->GetBytesPerPixel() != b->GetBytesPerPixel()) return 1e9;
  double sum = 0;
  size_t rowBytes = size_t(a->Width) * size_t(a->GetBytesPerPixel());
  for (int32_t y = 0; y < a->Height; ++y)
    for (size_t i = 0; i < rowBytes; ++i) sum += std::abs(int(a->Row(y)[i]) - int(b->Row(y)[i]));
  return sum / (double(rowBytes) * a->Height);
}

// ---- JPEG through libjpeg's compressor ----

struct TJpegMarker {
  int Code;  // JPEG_APP0 + n, JPEG_COM
  TBytes Data;
};

struct TJpegSpec {
  int Width = 64;
  int Height = 48;
  int Components = 3;  // 1 grey, 3 colour (RGB in), 4 CMYK
  int Quality = 95;
  bool Progressive = false;
  // The sample of channel c at (x, y).
  // A smooth picture: little loss in the compression.
  std::function<uint8_t(int x, int y, int c)> Sample = [](int x, int y, int c) {
    return uint8_t(std::lround(128 + 100 * std::sin(x / 11.0 + c) * std::cos(y / 13.0 - c)));
  };
  std::vector<TJpegMarker> Markers = {};
};

inline TBytes EncodeJpeg(const TJpegSpec& spec) {
  struct TError {
    jpeg_error_mgr Public;
    std::jmp_buf Jump;
  } error;
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&error.Public);
  error.Public.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<TError*>(c->err)->Jump, 1); };
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  std::vector<uint8_t> row(size_t(spec.Width) * size_t(spec.Components));
  if (setjmp(error.Jump) != 0) {
    jpeg_destroy_compress(&info);
    std::free(out);
    ADD_FAILURE() << "libjpeg failed to write the test picture";
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &outSize);
  info.image_width = JDIMENSION(spec.Width);
  info.image_height = JDIMENSION(spec.Height);
  info.input_components = spec.Components;
  info.in_color_space = spec.Components == 1 ? JCS_GRAYSCALE : spec.Components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, spec.Quality, TRUE);
  if (spec.Progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  for (const TJpegMarker& marker : spec.Markers)
    jpeg_write_marker(&info, marker.Code, marker.Data.data(), unsigned(marker.Data.size()));
  while (info.next_scanline < info.image_height) {
    int y = int(info.next_scanline);
    for (int x = 0; x < spec.Width; ++x)
      for (int c = 0; c < spec.Components; ++c) row[size_t(x * spec.Components + c)] = spec.Sample(x, y, c);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  TBytes bytes(out, out + outSize);
  std::free(out);
  return bytes;
}

// Offset of the first marker segment with code (FF code) before the scan
// data, or -1.
inline int FindJpegSegment(const TBytes& jpeg, int code) {
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    int marker = jpeg[i + 1];
    if (marker == code) return int(i);
    if (marker == 0xDA) return -1;
    i += 2 + (size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
  }
  return -1;
}

// The file without every segment of marker code before the scan data.
inline TBytes RemoveJpegSegments(TBytes jpeg, int code) {
  for (int at = FindJpegSegment(jpeg, code); at >= 0; at = FindJpegSegment(jpeg, code)) {
    size_t length = 2 + (size_t(jpeg[size_t(at) + 2]) << 8 | jpeg[size_t(at) + 3]);
    jpeg.erase(jpeg.begin() + at, jpeg.begin() + at + std::ptrdiff_t(length));
  }
  return jpeg;
}

// The file with raw segments (marker byte and payload) inserted right after
// the start-of-image marker, in the given order.
inline TBytes InsertJpegSegments(TBytes jpeg, const std::vector<std::pair<int, TBytes>>& segments) {
  TBytes inserted;
  for (const auto& [code, payload] : segments) {
    size_t length = payload.size() + 2;
    inserted.insert(inserted.end(), {0xFF, uint8_t(code), uint8_t(length >> 8), uint8_t(length)});
    inserted.insert(inserted.end(), payload.begin(), payload.end());
  }
  jpeg.insert(jpeg.begin() + 2, inserted.begin(), inserted.end());
  return jpeg;
}

// A PNG read by libpng's simplified interface into "R8G8B8" (alpha
// dropped), as a reference for decoded pictures; null when it fails.
inline TRef<TSysBitmap> ReadReferencePng(const std::filesystem::path& path) {
  TBytes bytes = ReadFileBytes(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  image.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return nullptr;
  TRef<TSysBitmap> bitmap = NewSysBitmap(int32_t(image.width), int32_t(image.height), PixelFormatR8G8B8);
  for (int32_t y = 0; y < bitmap->Height; ++y)
    std::copy_n(pixels.data() + size_t(y) * image.width * 3, size_t(image.width) * 3, bitmap->Row(y));
  return bitmap;
}
