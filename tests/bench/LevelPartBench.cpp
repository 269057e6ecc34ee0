// A screen's part (1920 x 1080) of a large picture's level read from its
// file (DecodeLevelPart) beside the whole level read from it
// (DecodeUnkeptLevel), in the same run: a 15000 x 15000 JPEG at its
// store's levels 0 and 1 (the store holds it at half its size), near its
// bottom and at its top, a 30000 x 2000 panorama, a progressive 12000 x
// 9000 JPEG (it reads all its coefficients) and an 8000 x 8000 PNG in its
// middle and near its bottom. The pictures are made photo-like (smooth
// shapes with grain) once. The label gives the level's size, the file's
// scale it is read at, and what the read is charged.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "core/kvStream.h"
#include "imaging/JpegDcScans.h"
#include "imaging/PictureBudget.h"
#include "imaging/PictureCost.h"
#include "imaging/SysImage.h"
#include "imaging/kvJpegPas.h"
#include "imaging/kvImage.h"
#include "tests/bench/BenchStream.h"
#include "tests/bench/PageFaults.h"

namespace {

uint8_t PartBenchSample(int x, int y, int c, std::mt19937& random) {
  const int base = (x * (c + 1) / 16 + y / (c + 2) + ((x / 300 + y / 200) % 2) * 60) % 200;
  return uint8_t(base + random() % 24);
}

TBytes MadePartBenchJpeg(int width, int height, bool progressive) {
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
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::mt19937 random(7);
  std::vector<uint8_t> row(size_t(width) * 3);
  while (info.next_scanline < info.image_height) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = PartBenchSample(x, int(info.next_scanline), c, random);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  TBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

TBytes MadePartBenchPng(int width, int height) {
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* bytes = static_cast<TBytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  std::mt19937 random(3);
  std::vector<uint8_t> row(size_t(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = PartBenchSample(x, y, c, random);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

enum TPartPicture { SquareJpeg, PanoramaJpeg, ProgressiveJpeg, LargePng };

const TBytes& PartBenchFile(int64_t kind) {
  static const TBytes square = MadePartBenchJpeg(15000, 15000, false);
  static const TBytes panorama = MadePartBenchJpeg(30000, 2000, false);
  static const TBytes progressive = MadePartBenchJpeg(12000, 9000, true);
  static const TBytes png = MadePartBenchPng(8000, 8000);
  switch (kind) {
    case SquareJpeg: return square;
    case PanoramaJpeg: return panorama;
    case ProgressiveJpeg: return progressive;
    default: return png;
  }
}

TRef<TLevelDecodingStore> PartBenchStore(int64_t kind) {
  TRef<TMemoryStream> stream = StreamOf(PartBenchFile(kind));
  TRef<TBitmapStore> store =
      LoadBitmapStore(stream.get(), kind == LargePng ? u"large.png" : u"large.jpg", false, DefaultLoadParams);
  auto* levels = dynamic_cast<TLevelDecodingStore*>(store.get());
  return levels ? TRef<TLevelDecodingStore>::Share(levels) : nullptr;
}

std::string PartBenchLabel(TLevelDecodingStore* store, int32_t level) {
  const int32_t r = store->Reduction + level;
  return std::to_string(ReducedSide(store->FileSize.X, r)) + "x" + std::to_string(ReducedSide(store->FileSize.Y, r)) +
         " at 1/" + std::to_string(1 << r);
}

// Arguments: the picture, the level, and where the part is: 0 in the
// level's middle, 1 at its bottom, 2 at its top.
void BM_LevelPartFromFile(benchmark::State& state) {
  const int32_t level = int32_t(state.range(1));
  TRef<TLevelDecodingStore> store = PartBenchStore(state.range(0));
  if (!store) return state.SkipWithError("no store");
  const int64_t w = ReducedSide(store->FileSize.X, store->Reduction + level);
  const int64_t h = ReducedSide(store->FileSize.Y, store->Reduction + level);
  const int32_t left = int32_t(std::max<int64_t>((w - 1920) / 2, 0));
  const int64_t where = state.range(2);
  const int32_t top = int32_t(where == 2   ? 0
                              : where == 1 ? std::max<int64_t>(h - 1080, 0)
                                           : std::max<int64_t>((h - 1080) / 2, 0));
  const TRect part{left, top, left + 1920, top + 1080};
  for (auto _ : state) {
    TRef<TBitmap> read = store->DecodeLevelPart(level, part);
    if (!read) return state.SkipWithError("no part");
    benchmark::DoNotOptimize(read);
  }
  state.SetLabel(PartBenchLabel(store.get(), level) + ", " + std::to_string(store->LevelPartCost(level, part) >> 20) +
                 " MiB charged");
}
void PartBenchCases(benchmark::internal::Benchmark* bench) {
  bench->Args({SquareJpeg, 0, 0})->Args({SquareJpeg, 1, 0})->Args({SquareJpeg, 0, 1})->Args({SquareJpeg, 0, 2});
  bench->Args({PanoramaJpeg, 0, 0})->Args({ProgressiveJpeg, 0, 0});
  bench->Args({LargePng, 0, 0})->Args({LargePng, 0, 1});
}
BENCHMARK(BM_LevelPartFromFile)->Apply(PartBenchCases)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same level read whole, as a caller that cuts the part from it does.
void BM_WholeLevelFromFile(benchmark::State& state) {
  const int32_t level = int32_t(state.range(1));
  TRef<TLevelDecodingStore> store = PartBenchStore(state.range(0));
  if (!store) return state.SkipWithError("no store");
  for (auto _ : state) {
    TRef<TBitmap> read = store->DecodeUnkeptLevel(level);
    if (!read) return state.SkipWithError("no level");
    benchmark::DoNotOptimize(read);
  }
  state.SetLabel(PartBenchLabel(store.get(), level) + ", " + std::to_string(store->UnkeptLevelCost(level) >> 20) +
                 " MiB charged");
}
void WholeBenchCases(benchmark::internal::Benchmark* bench) {
  bench->Args({SquareJpeg, 0})->Args({SquareJpeg, 1})->Args({PanoramaJpeg, 0})->Args({ProgressiveJpeg, 0});
  bench->Args({LargePng, 0});
}
BENCHMARK(BM_WholeLevelFromFile)->Apply(WholeBenchCases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {

// The progressive 12000 x 9000 JPEG's screen part in the middle of its
// store's level 0 (6000 x 4500), or its whole level 1 (3000 x 2250), read:
// 0 as every read did before its coefficients were kept (the loader on the
// file as it is: each read builds the whole coefficient image); 1 as the
// first read of a store does now (coefficients read and kept as one scan,
// then the read); 2 as every later read does (from the kept scan). The
// label gives the most the decoded pictures' budget held in the read.
void BM_ProgressiveReadAgain(benchmark::State& state) {
  const bool whole = state.range(0) == 1;
  const int64_t mode = state.range(1);
  TRef<TLevelDecodingStore> kept = PartBenchStore(ProgressiveJpeg);
  if (!kept) return state.SkipWithError("no store");
  const int32_t level = whole ? 1 : 0;
  const int32_t r = kept->Reduction + level;
  const int32_t w = int32_t(ReducedSide(kept->FileSize.X, r)), h = int32_t(ReducedSide(kept->FileSize.Y, r));
  const TRect part = whole ? TRect{0, 0, w, h} : TRect{(w - 1920) / 2, (h - 1080) / 2, (w + 1920) / 2, (h + 1080) / 2};
  if (mode == 2 && !kept->DecodeLevelPart(level, TRect{0, 0, 1, 1})) return state.SkipWithError("no part");
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TLevelDecodingStore> store = mode == 1 ? PartBenchStore(ProgressiveJpeg) : kept;
    TRef<TJpegLoader> loader = New<TJpegLoader>();
    loader->Options.QualityOverSpeed = false;
    TRef<TMemoryStream> file = StreamOf(PartBenchFile(ProgressiveJpeg));
    loader->ReadHeader(file.get(), INT32_MAX);
    DecodedPictures().ResetPeak();
    state.ResumeTiming();
    TRef<TBitmap> read;
    if (mode == 0) {
      read = whole ? loader->DecodeToBitmap(r) : loader->DecodePartToBitmap(r, part);
    } else {
      // Charged as a caller charges what it reads.
      TWorkingMemoryCharge charge(whole ? store->UnkeptLevelCost(level) : store->LevelPartCost(level, part));
      read = whole ? store->DecodeUnkeptLevel(level) : store->DecodeLevelPart(level, part);
    }
    if (!read) return state.SkipWithError("no part");
    benchmark::DoNotOptimize(read);
    peak = std::max(peak, DecodedPictures().Peak());
  }
  state.SetLabel(PartBenchLabel(kept.get(), level) + (whole ? ", whole" : ", a screen's part") + ", " +
                 (mode == 0 ? "each read builds the coefficients" : mode == 1 ? "first read, kept" : "from the kept scan") +
                 (mode == 0 ? "" : ", budget peak " + std::to_string(peak >> 20) + " MiB"));
}
void ReadAgainCases(benchmark::internal::Benchmark* bench) {
  for (int64_t whole : {0, 1})
    for (int64_t mode : {0, 1, 2}) bench->Args({whole, mode});
}
BENCHMARK(BM_ProgressiveReadAgain)->Apply(ReadAgainCases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

namespace {

// The process's peak resident bytes since the last reset (Linux's
// /proc/self/status VmHWM, reset through clear_refs); -1 where it cannot
// be read.
int64_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The progressive 12000 x 9000 JPEG kept as one scan (KeepAsSingleScan):
// 0 by libjpeg's whole read (its coefficient image, written again), 1 by
// the band re-coder. The peak counter is what the process's resident
// memory rose by in the keeping, beside the file.
void BM_KeepAsSingleScan(benchmark::State& state) {
  const bool recodes = state.range(0) == 1;
  int64_t peak = 0;
  size_t kept = 0;
  TPageFaultCounter faults;
  for (auto _ : state) {
    state.PauseTiming();
    TRef<TJpegLoader> loader = New<TJpegLoader>();
    loader->RecodesScans = recodes;
    TRef<TMemoryStream> file = StreamOf(PartBenchFile(ProgressiveJpeg));
    loader->ReadHeader(file.get(), INT32_MAX);
    file.reset();
    ResetPeakResident();
    const int64_t before = PeakResidentBytes();
    state.ResumeTiming();
    if (!loader->KeepAsSingleScan()) return state.SkipWithError("not kept");
    state.PauseTiming();
    peak = std::max(peak, PeakResidentBytes() - before);
    kept = loader->Data->Source.Bytes().size();
    loader.reset();
    state.ResumeTiming();
  }
  faults.Report(state);
  state.counters["peak_MiB"] = double(peak) / double(1 << 20);
  state.SetLabel(std::string(recodes ? "band re-coder" : "libjpeg's whole read") + ", file " +
                 std::to_string(PartBenchFile(ProgressiveJpeg).size() >> 10) + " KiB, scan " +
                 std::to_string(kept >> 10) + " KiB");
}
BENCHMARK(BM_KeepAsSingleScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

namespace {

// The progressive 12000 x 9000 JPEG read without libjpeg: 0 its header
// (libjpeg's, then its markers walked for the scans' order), 1 its eighth
// from its DC scans, 2 its approximate quarter from its first scans.
void BM_ProgressiveDcReader(benchmark::State& state) {
  const TBytes& file = PartBenchFile(ProgressiveJpeg);
  const std::span<const uint8_t> bytes(file.data(), file.size());
  for (auto _ : state) {
    if (state.range(0) == 0) {
      TRef<TJpegLoader> loader = New<TJpegLoader>();
      TRef<TMemoryStream> stream = StreamOf(file);
      loader->ReadHeader(stream.get(), INT32_MAX);
      benchmark::DoNotOptimize(loader);
    } else {
      TRef<TDibBitmap> read = state.range(0) == 1 ? DecodeJpegDcScans(bytes) : DecodeJpegFirstScans(bytes);
      benchmark::DoNotOptimize(read);
    }
  }
  state.SetLabel(state.range(0) == 0 ? "header" : state.range(0) == 1 ? "eighth, DC scans" : "quarter, first scans");
}
BENCHMARK(BM_ProgressiveDcReader)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
