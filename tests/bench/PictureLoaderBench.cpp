// Picture decoding through the loader registry beside the libraries doing
// the same work alone: a 4000 × 3000 JPEG at levels 0 (1/1) and 2 (1/4)
// beside libjpeg-turbo with the same settings (fast integer DCT, BGR
// output), and a 4000 × 3000 PNG beside libpng's own read. The JPEG is the
// phone photo of Debian's forensics samples when the fixture script has
// extracted it, else a made one. Items are output pixels. Beside them, a
// grey 8000 × 8000 PNG (a mask's soft shape) read at level 5, the size a
// mask of a quarter of a window is drawn at, beside libpng inflating its
// rows alone; items are the picture's pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "core/kvStream.h"
#include "imaging/kvImage.h"
#include "tests/bench/BenchStream.h"
#include "tests/bench/PageFaults.h"

namespace {

constexpr int JpegWidth = 4000, JpegHeight = 3000;

// A photo-like picture: smooth shapes with grain.
uint8_t LargeSample(int x, int y, int c, std::mt19937& random) {
  int base = (x * (c + 1) / 16 + y / (c + 2) + ((x / 300 + y / 200) % 2) * 60) % 200;
  return uint8_t(base + random() % 24);
}

TBytes MadeNoisyJpeg(int width, int height) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = JDIMENSION(width);
  info.image_height = JDIMENSION(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::mt19937 random(7);
  std::vector<uint8_t> row(size_t(width) * 3);
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = LargeSample(x, int(info.next_scanline), c, random);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  TBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

const TBytes& JpegFile() {
  static const TBytes bytes = [] {
    std::filesystem::path cache;
    if (const char* dir = std::getenv("OSTREL_FIXTURES_DIR"))
      cache = dir;
    else if (const char* home = std::getenv("HOME"))
      cache = std::filesystem::path(home) / ".cache/ostrel/fixtures";
    std::ifstream in(cache / "photos/IMG_20200608_111614.jpg", std::ios::binary);
    if (in) return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return MadeNoisyJpeg(JpegWidth, JpegHeight);
  }();
  return bytes;
}

const TBytes& PngFile() {
  static const TBytes bytes = [] {
    TBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t length) {
          auto* b = static_cast<TBytes*>(png_get_io_ptr(p));
          b->insert(b->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, JpegWidth, JpegHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::mt19937 random(3);
    std::vector<uint8_t> row(JpegWidth * 3);
    for (int y = 0; y < JpegHeight; ++y) {
      for (int x = 0; x < JpegWidth; ++x)
        for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = uint8_t(LargeSample(x, y, c, random) & 0xF8);
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

constexpr int MaskSide = 8000, MaskLevel = 5;

// A soft ellipse, white inside and black outside, as masks are drawn.
const TBytes& MaskPngFile() {
  static const TBytes bytes = [] {
    TBytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, [](png_structp p, png_bytep data, size_t length) {
      auto* b = static_cast<TBytes*>(png_get_io_ptr(p));
      b->insert(b->end(), data, data + length);
    }, nullptr);
    png_set_IHDR(png, info, MaskSide, MaskSide, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(MaskSide);
    const double half = MaskSide / 2.0;
    for (int y = 0; y < MaskSide; ++y) {
      for (int x = 0; x < MaskSide; ++x) {
        const double dx = (x - half) / half, dy = (y - half) / half;
        row[size_t(x)] = uint8_t(std::clamp((1.0 - (dx * dx + dy * dy)) * 2048.0, 0.0, 255.0));
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

// Load and level decode through the registry, as a slide does.
void BM_JpegThroughRegistry(benchmark::State& state) {
  const int32_t level = int32_t(state.range(0));
  TRef<TMemoryStream> stream = StreamOf(JpegFile());
  int64_t pixels = 0;
  TPageFaultCounter faults;
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"photo.jpg", false, DefaultLoadParams);
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    pixels = int64_t(bitmap->Width) * bitmap->Height;
    benchmark::DoNotOptimize(bitmap);
  }
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_JpegThroughRegistry)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A level of a made JPEG of the size of the arguments (width, height,
// level) through the registry, as a zoom's worker makes it: the times the
// zoom tests' stand-in decoder takes for its pictures' levels are these,
// two cores busy beside it.
void BM_JpegLevelOfSize(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const int32_t level = int32_t(state.range(2));
  TRef<TMemoryStream> stream = StreamOf(MadeNoisyJpeg(width, height));
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"photo.jpg", false, DefaultLoadParams);
    TBitmap* bitmap = store->GetMipLevel(level, nullptr, nullptr);
    if (!bitmap) return state.SkipWithError("no level");
    benchmark::DoNotOptimize(bitmap);
  }
}
void JpegLevelSizes(benchmark::internal::Benchmark* bench) {
  bench->ArgsProduct({{1024}, {1024}, {0, 1, 2}});
  bench->ArgsProduct({{8160}, {544}, {0, 1, 2, 3}});
  bench->ArgsProduct({{15000}, {15000}, {1, 2, 3, 4}});
}
BENCHMARK(BM_JpegLevelOfSize)->Apply(JpegLevelSizes)->Unit(benchmark::kMillisecond)->UseRealTime();

// libjpeg-turbo alone with the same settings. Reused: one output buffer for
// every run, as tjbench does; fresh: a new uninitialised buffer per run, as
// a loader that hands out its bitmap must (its pages are faulted in by the
// decoder's writes).
void JpegLibjpegTurbo(benchmark::State& state, bool fresh) {
  const unsigned scale = 1u << state.range(0);
  const TBytes& file = JpegFile();
  std::unique_ptr<uint8_t[]> pixels;
  size_t capacity = 0;
  std::vector<JSAMPROW> rows;
  int64_t count = 0;
  TPageFaultCounter faults;
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), file.size());
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = scale;
    info.dct_method = JDCT_IFAST;
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    const size_t stride = (size_t(info.output_width) * 3 + 3) & ~size_t(3);
    const size_t size = stride * info.output_height;
    if (fresh || size > capacity) {
      pixels.reset();
      pixels.reset(new uint8_t[size]);
      capacity = size;
    }
    rows.resize(info.output_height);
    for (JDIMENSION y = 0; y < info.output_height; ++y) rows[y] = pixels.get() + y * stride;
    while (info.output_scanline < info.output_height)
      jpeg_read_scanlines(&info, rows.data() + info.output_scanline, info.output_height - info.output_scanline);
    count = int64_t(info.output_width) * info.output_height;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.get());
  }
  faults.Report(state);
  state.SetItemsProcessed(state.iterations() * count);
}
void BM_JpegLibjpegTurboReused(benchmark::State& state) { JpegLibjpegTurbo(state, false); }
void BM_JpegLibjpegTurboFresh(benchmark::State& state) { JpegLibjpegTurbo(state, true); }
BENCHMARK(BM_JpegLibjpegTurboReused)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegLibjpegTurboFresh)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PngThroughRegistry(benchmark::State& state) {
  TRef<TMemoryStream> stream = StreamOf(PngFile());
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"big.png", false, DefaultLoadParams);
    benchmark::DoNotOptimize(store->GetMipLevel(0, nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * JpegWidth * JpegHeight);
}
BENCHMARK(BM_PngThroughRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

// libpng reading a file's bytes in memory, as the loader gets them.
struct TPngReading {
  explicit TPngReading(const TBytes& file) : Bytes(&file) {
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    Info = png_create_info_struct(Png);
    png_set_read_fn(Png, this, [](png_structp p, png_bytep data, size_t length) {
      auto* r = static_cast<TPngReading*>(png_get_io_ptr(p));
      std::copy_n(r->Bytes->data() + r->At, length, data);
      r->At += length;
    });
  }
  ~TPngReading() { png_destroy_read_struct(&Png, &Info, nullptr); }
  TPngReading(const TPngReading&) = delete;
  TPngReading& operator=(const TPngReading&) = delete;

  png_structp Png;
  png_infop Info;
  const TBytes* Bytes;
  size_t At = 0;
};

// libpng alone: the whole picture into one buffer, bytes B, G, R; reused or
// fresh per run as for the JPEG.
void PngLibpng(benchmark::State& state, bool fresh) {
  const TBytes& file = PngFile();
  const size_t stride = size_t(JpegWidth) * 3;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[stride * JpegHeight]);
  std::vector<png_bytep> rows(JpegHeight);
  for (auto _ : state) {
    if (fresh) {
      pixels.reset();
      pixels.reset(new uint8_t[stride * JpegHeight]);
    }
    for (int y = 0; y < JpegHeight; ++y) rows[size_t(y)] = pixels.get() + size_t(y) * stride;
    TPngReading reading(file);
    png_read_info(reading.Png, reading.Info);
    png_set_bgr(reading.Png);
    png_read_update_info(reading.Png, reading.Info);
    png_read_image(reading.Png, rows.data());
    benchmark::DoNotOptimize(pixels.get());
  }
  state.SetItemsProcessed(state.iterations() * JpegWidth * JpegHeight);
}
void BM_PngLibpngReused(benchmark::State& state) { PngLibpng(state, false); }
void BM_PngLibpngFresh(benchmark::State& state) { PngLibpng(state, true); }
BENCHMARK(BM_PngLibpngReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngLibpngFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GreyPngLevelThroughRegistry(benchmark::State& state) {
  TRef<TMemoryStream> stream = StreamOf(MaskPngFile());
  for (auto _ : state) {
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), u"mask.png", false, DefaultLoadParams);
    benchmark::DoNotOptimize(store->GetMipLevel(MaskLevel, nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * MaskSide * MaskSide);
}
BENCHMARK(BM_GreyPngLevelThroughRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

// libpng alone: every row inflated and unfiltered into one row buffer.
void BM_GreyPngLibpngRows(benchmark::State& state) {
  const TBytes& file = MaskPngFile();
  std::vector<uint8_t> row(MaskSide);
  for (auto _ : state) {
    TPngReading reading(file);
    png_read_info(reading.Png, reading.Info);
    for (int y = 0; y < MaskSide; ++y) png_read_row(reading.Png, row.data(), nullptr);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * MaskSide * MaskSide);
}
BENCHMARK(BM_GreyPngLibpngRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
