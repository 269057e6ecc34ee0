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
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include "core/kvStream.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvImage.h"
#include "imaging/kvJpegPas.h"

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

// A JPEG decoder that has read the header of jpeg.
inline TRef<TJpegLoader> JpegLoaderOf(const TBytes& jpeg) {
  TRef<TJpegLoader> loader = New<TJpegLoader>();
  TRef<TMemoryStream> stream = MemoryStreamOf(jpeg);
  loader->ReadHeader(stream.get(), INT32_MAX);
  return loader;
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

// A decoded level whose store carries the AdobeRGB profile: converted to
// sRGB through the store's profile it matches the conversion through the
// built-in AdobeRGB profile, and it differs from the level as decoded.
inline void ExpectAdobeRgbConversion(TBitmapStore* store, TSysBitmap* level) {
  TRef<TSysBitmap> viaStore = NewSysBitmap(level->Width, level->Height, PixelFormatR8G8B8);
  viaStore->CopyFrom(level);
  TRef<TSysBitmap> viaAdobe = NewSysBitmap(level->Width, level->Height, PixelFormatR8G8B8);
  viaAdobe->CopyFrom(level);
  CreateColorTransform(store->ColorProfile.get(), SRGBProfile)->TransformBitmap(viaStore.get());
  CreateColorTransform(AdobeRGBProfile, SRGBProfile)->TransformBitmap(viaAdobe.get());
  EXPECT_EQ(MeanDifference(viaStore.get(), viaAdobe.get()), 0.0);
  EXPECT_GT(MeanDifference(viaStore.get(), level), 1.0);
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
  int RestartInterval = 0;  // MCUs between restart markers; 0: none
  // Sampling of the first component of a colour picture, the others 1 x 1:
  // 2 x 2 is 4:2:0, 1 x 1 is 4:4:4.
  int LumaH = 2, LumaV = 2;
  // The sample of channel c at (x, y).
  // A smooth picture: little loss in the compression.
  std::function<uint8_t(int x, int y, int c)> Sample = [](int x, int y, int c) {
    return uint8_t(std::lround(128 + 100 * std::sin(x / 11.0 + c) * std::cos(y / 13.0 - c)));
  };
  std::vector<TJpegMarker> Markers = {};
  // A progressive file's scans of its own (Progressive aside); libjpeg's
  // simple progression where empty.
  std::vector<jpeg_scan_info> Script = {};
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
  if (spec.Components == 3) {
    info.comp_info[0].h_samp_factor = spec.LumaH;
    info.comp_info[0].v_samp_factor = spec.LumaV;
  }
  if (spec.Progressive) jpeg_simple_progression(&info);
  if (!spec.Script.empty()) {
    info.scan_info = spec.Script.data();
    info.num_scans = int(spec.Script.size());
  }
  info.restart_interval = unsigned(spec.RestartInterval);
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

// ---- PNG through libpng's writer ----

struct TPngSpec {
  int Width = 16;
  int Height = 8;
  int ColorType = PNG_COLOR_TYPE_RGB;
  int BitDepth = 8;
  bool Interlace = false;
  // The pixel: grey value, 0xRRGGBB, palette index, grey | alpha << 8 or
  // 0xAARRGGBB, by colour type (16-bit samples: the value × 257).
  std::function<uint32_t(int x, int y)> Pixel = [](int x, int y) { return uint32_t(x * 16 + y); };
  std::vector<png_color> Palette = {};
  std::vector<uint8_t> PaletteAlpha = {};  // tRNS of a palette picture
  bool HasKey = false;                     // tRNS colour key of grey and RGB pictures
  png_color_16 Key = {};
  double Gamma = 0;                        // gAMA when above 0
};

inline TBytes EncodePng(const TPngSpec& spec) {
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  const int channels = spec.ColorType == PNG_COLOR_TYPE_RGB ? 3 : spec.ColorType == PNG_COLOR_TYPE_RGBA ? 4
                       : spec.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  const size_t rowBytes = (size_t(spec.Width) * channels * spec.BitDepth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(size_t(spec.Height), std::vector<uint8_t>(rowBytes));
  for (int y = 0; y < spec.Height; ++y) {
    std::vector<uint8_t>& row = rows[size_t(y)];
    for (int x = 0; x < spec.Width; ++x) {
      uint32_t p = spec.Pixel(x, y);
      uint32_t samples[4] = {p & 0xFF};
      if (channels == 2) samples[1] = (p >> 8) & 0xFF;
      if (channels >= 3) samples[0] = (p >> 16) & 0xFF, samples[1] = (p >> 8) & 0xFF, samples[2] = p & 0xFF;
      if (channels == 4) samples[3] = p >> 24;
      for (int c = 0; c < channels; ++c) {
        size_t bit = (size_t(x) * channels + c) * spec.BitDepth;
        if (spec.BitDepth == 16) {
          row[bit / 8] = uint8_t(samples[c]);
          row[bit / 8 + 1] = uint8_t(samples[c]);
        } else {
          row[bit / 8] |= uint8_t(samples[c] << (8 - spec.BitDepth - bit % 8));
        }
      }
    }
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed to write the test picture";
    return {};
  }
  png_set_write_fn(
      png, &out, [](png_structp p, png_bytep data, size_t length) {
        auto* bytes = static_cast<TBytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(spec.Width), png_uint_32(spec.Height), spec.BitDepth, spec.ColorType,
               spec.Interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!spec.Palette.empty()) png_set_PLTE(png, info, spec.Palette.data(), int(spec.Palette.size()));
  if (!spec.PaletteAlpha.empty())
    png_set_tRNS(png, info, spec.PaletteAlpha.data(), int(spec.PaletteAlpha.size()), nullptr);
  if (spec.HasKey) png_set_tRNS(png, info, nullptr, 0, &spec.Key);
  if (spec.Gamma > 0) png_set_gAMA(png, info, spec.Gamma);
  std::vector<png_bytep> pointers;
  for (auto& row : rows) pointers.push_back(row.data());
  png_set_rows(png, info, pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The file with a chunk (type and data, CRC computed) inserted right after
// the header chunk.
inline TBytes InsertPngChunk(TBytes png, const char* type, const TBytes& data) {
  TBytes chunk = {uint8_t(data.size() >> 24), uint8_t(data.size() >> 16), uint8_t(data.size() >> 8),
                  uint8_t(data.size())};
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  uLong crc = crc32(0, chunk.data() + 4, uInt(chunk.size() - 4));
  chunk.insert(chunk.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
  return png;
}

// The file with the size its header claims changed (CRC mended): the
// picture data stays as it was.
inline TBytes WithPngSize(TBytes png, uint32_t width, uint32_t height) {
  for (int i = 0; i < 4; ++i) {
    png[size_t(16 + i)] = uint8_t(width >> (24 - 8 * i));
    png[size_t(20 + i)] = uint8_t(height >> (24 - 8 * i));
  }
  uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[size_t(29 + i)] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

// zlib data of the bytes.
inline TBytes ZlibCompress(const TBytes& data) {
  uLongf size = compressBound(uLong(data.size()));
  TBytes out(size);
  compress(out.data(), &size, data.data(), uLong(data.size()));
  out.resize(size);
  return out;
}

// iCCP chunk data: name, NUL, compression method, compressed profile.
inline TBytes IccpChunkData(const std::string& name, const TBytes& profile, uint8_t method = 0) {
  TBytes data(name.begin(), name.end());
  data.push_back(0);
  data.push_back(method);
  TBytes z = ZlibCompress(profile);
  data.insert(data.end(), z.begin(), z.end());
  return data;
}

// ---- GIF through giflib's writer ----

struct TGifFrameSpec {
  int Left = 0;
  int Top = 0;
  int Width = 4;
  int Height = 3;
  std::function<uint8_t(int x, int y)> Index = [](int, int) { return uint8_t(1); };
  bool HasControl = true;  // a graphic control extension before the frame
  int Delay = 10;          // hundredths of a second
  int Disposal = 0;
  int Transparent = -1;    // transparent index, -1 for none
  bool Interlace = false;
  std::vector<GifColorType> LocalMap = {};
};

struct TGifSpec {
  int Width = 4;
  int Height = 3;
  std::vector<GifColorType> GlobalMap = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  bool Loop = false;
  int LoopCount = 0;
  std::vector<TGifFrameSpec> Frames = {TGifFrameSpec{}};
};

inline ColorMapObject* MakeGifMap(const std::vector<GifColorType>& colors) {
  int size = 2;
  while (size < int(colors.size())) size *= 2;
  std::vector<GifColorType> padded(colors);
  padded.resize(size_t(size));
  return GifMakeMapObject(size, padded.data());
}

inline TBytes EncodeGif(const TGifSpec& spec) {
  TBytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out,
                              [](GifFileType* g, const GifByteType* data, int length) {
                                auto* bytes = static_cast<TBytes*>(g->UserData);
                                bytes->insert(bytes->end(), data, data + length);
                                return length;
                              },
                              &error);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = spec.GlobalMap.empty() ? nullptr : MakeGifMap(spec.GlobalMap);
  EGifPutScreenDesc(gif, spec.Width, spec.Height, 8, 0, global);
  GifFreeMapObject(global);
  if (spec.Loop) {
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
    const uint8_t loop[3] = {1, uint8_t(spec.LoopCount), uint8_t(spec.LoopCount >> 8)};
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
  }
  for (const TGifFrameSpec& frame : spec.Frames) {
    if (frame.HasControl) {
      const uint8_t control[4] = {uint8_t(frame.Disposal << 2 | (frame.Transparent >= 0 ? 1 : 0)),
                                  uint8_t(frame.Delay), uint8_t(frame.Delay >> 8),
                                  uint8_t(frame.Transparent >= 0 ? frame.Transparent : 0)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    ColorMapObject* local = frame.LocalMap.empty() ? nullptr : MakeGifMap(frame.LocalMap);
    EGifPutImageDesc(gif, frame.Left, frame.Top, frame.Width, frame.Height, frame.Interlace, local);
    GifFreeMapObject(local);
    std::vector<int> rows;
    if (frame.Interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < frame.Height; y += step[pass]) rows.push_back(y);
    } else {
      for (int y = 0; y < frame.Height; ++y) rows.push_back(y);
    }
    std::vector<GifPixelType> line(size_t(frame.Width));
    for (int y : rows) {
      for (int x = 0; x < frame.Width; ++x) line[size_t(x)] = frame.Index(x, y);
      EGifPutLine(gif, line.data(), frame.Width);
    }
  }
  EGifCloseFile(gif, &error);
  return out;
}
