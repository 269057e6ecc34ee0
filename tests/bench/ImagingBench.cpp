// Hot pixel paths at 1920 × 1080, beside memcpy of the same bytes. Items are
// pixels, so the items rate reads as pixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysPixelFormat.h"

namespace {

// One pass covers 1920 × 1080 = 2,073,600 pixels.
constexpr int32_t Width = 1920, Height = 1080;
constexpr int64_t Pixels = int64_t(Width) * Height;

// Fixed seed 1, so each run gets the same bytes. Every byte of each row is random, alpha included.
TRef<TSysBitmap> Picture(TPixelFormat* format) {
  std::mt19937 random(1);
  TRef<TSysBitmap> bitmap = NewSysBitmap(Width, Height, format);
  for (int32_t y = 0; y < Height; ++y)
    for (int32_t i = 0; i < Width * format->BytesPerPixel; ++i) bitmap->Row(y)[i] = uint8_t(random());
  return bitmap;
}

// For 4-byte pixels, one iteration counts 2,073,600 items and 8,294,400 bytes.
void Count(benchmark::State& state, int64_t pixels, int64_t bytesPerPixel) {
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * bytesPerPixel);
}

// range(0) is bytes per pixel: 4 or 3, the memcpy baselines for A8R8G8B8 and R8G8B8.
void BM_Memcpy(benchmark::State& state) {
  int64_t bytesPerPixel = state.range(0);
  std::vector<uint8_t> from(size_t(Pixels * bytesPerPixel), 1), to(size_t(Pixels * bytesPerPixel));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    // Stops the compiler from dropping or merging copies whose results are never read.
    benchmark::ClobberMemory();
  }
  Count(state, Pixels, bytesPerPixel);
}
BENCHMARK(BM_Memcpy)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);

// Copies through CopyFrom: the format converter row by row.
void Convert(benchmark::State& state, TPixelFormat* from, TPixelFormat* to) {
  TRef<TSysBitmap> source = Picture(from);
  TRef<TSysBitmap> dest = NewSysBitmap(Width, Height, to);
  for (auto _ : state) {
    dest->CopyFrom(source.get());
    benchmark::ClobberMemory();
  }
  // Counts the source's bytes per pixel, so the 4-to-3 conversion reports 4 bytes and compares
  // with BM_Memcpy/4.
  Count(state, Pixels, from->BytesPerPixel);
}

void BM_ConvertA8R8G8B8ToR8G8B8(benchmark::State& state) { Convert(state, PixelFormatA8R8G8B8, PixelFormatR8G8B8); }
BENCHMARK(BM_ConvertA8R8G8B8ToR8G8B8)->Unit(benchmark::kMillisecond);

void BM_ConvertR8G8B8ToA8R8G8B8(benchmark::State& state) { Convert(state, PixelFormatR8G8B8, PixelFormatA8R8G8B8); }
BENCHMARK(BM_ConvertR8G8B8ToA8R8G8B8)->Unit(benchmark::kMillisecond);

void BM_ConvertToPremultiplied(benchmark::State& state) { Convert(state, PixelFormatA8R8G8B8, PixelFormatA8r8g8b8); }
BENCHMARK(BM_ConvertToPremultiplied)->Unit(benchmark::kMillisecond);

void BM_CopyRectPremultiply(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8);
  TRef<TSysBitmap> dest = NewSysBitmap(Width, Height, PixelFormatA8R8G8B8);
  // range(0) is the CopyRect mode: pmShr8 or pmDiv255.
  int32_t mode = int32_t(state.range(0));
  for (auto _ : state) {
    dest->CopyRect(TRect{0, 0, Width, Height}, source.get(), TPoint{0, 0}, mode);
    benchmark::ClobberMemory();
  }
  Count(state, Pixels, 4);
}
BENCHMARK(BM_CopyRectPremultiply)->Arg(pmShr8)->Arg(pmDiv255)->Unit(benchmark::kMillisecond);

// Premultiplying beyond the last-level cache, beside memcpy over the same
// bytes: a memory-bound pass should run near the copy's speed. Both buffers
// are written before the timing starts, so no page is fresh.
constexpr int32_t LargeWidth = 8192;

// A quarter more than the largest cache the machine reports, at least 64 MiB.
int32_t LargeHeight() {
  // Takes the largest cache benchmark reports, or 0 if it reports none.
  int64_t cache = 0;
  for (const benchmark::CPUInfo::CacheInfo& info : benchmark::CPUInfo::Get().caches)
    cache = std::max<int64_t>(cache, info.size);
  // For example, a 32 MiB cache gives 40 MiB, which is below the 64 MiB floor. That floor gives
  // 67,108,864 / 32,768 = 2048 rows, as does reporting no cache.
  return int32_t(std::max<int64_t>(cache + cache / 4, 64 << 20) / (int64_t(LargeWidth) * 4));
}

TRef<TSysBitmap> LargePicture() {
  TRef<TSysBitmap> bitmap = NewSysBitmap(LargeWidth, LargeHeight(), PixelFormatA8R8G8B8);
  // A linear congruential step per byte, keeping its top byte. The fixed seed makes every run's
  // picture the same.
  uint32_t seed = 1;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t i = 0; i < LargeWidth * 4; ++i) bitmap->Row(y)[i] = uint8_t((seed = seed * 1664525 + 1013904223) >> 24);
  return bitmap;
}

TRef<TSysBitmap> LargeDest() {
  TRef<TSysBitmap> bitmap = NewSysBitmap(LargeWidth, LargeHeight(), PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < bitmap->Height; ++y) std::memset(bitmap->Row(y), 1, size_t(LargeWidth) * 4);
  return bitmap;
}

// Recomputes LargeHeight() for the count, so with the 64 MiB floor it reports 8192 × 2048 =
// 16,777,216 pixels at 4 bytes.
void CountLarge(benchmark::State& state) { Count(state, int64_t(LargeWidth) * LargeHeight(), 4); }

void BM_LargeMemcpy(benchmark::State& state) {
  TRef<TSysBitmap> source = LargePicture(), dest = LargeDest();
  for (auto _ : state) {
    // Copies row by row, since bitmap rows are reached only through Row(y).
    for (int32_t y = 0; y < source->Height; ++y) std::memcpy(dest->Row(y), source->Row(y), size_t(LargeWidth) * 4);
    benchmark::ClobberMemory();
  }
  CountLarge(state);
}
BENCHMARK(BM_LargeMemcpy)->Unit(benchmark::kMillisecond);

void BM_LargePremultiply(benchmark::State& state) {
  TRef<TSysBitmap> source = LargePicture(), dest = LargeDest();
  for (auto _ : state) {
    // pmDiv255 picks PremultiplyPixels255 and any other argument picks PremultiplyPixels256. These
    // direct row calls measure the pass without CopyRect around it.
    for (int32_t y = 0; y < source->Height; ++y)
      if (state.range(0) == pmDiv255)
        PremultiplyPixels255(dest->Row(y), source->Row(y), LargeWidth);
      else
        PremultiplyPixels256(dest->Row(y), source->Row(y), LargeWidth);
    benchmark::ClobberMemory();
  }
  CountLarge(state);
}
BENCHMARK(BM_LargePremultiply)->Arg(pmShr8)->Arg(pmDiv255)->Unit(benchmark::kMillisecond);

void BM_LargeCopyRectPremultiply(benchmark::State& state) {
  TRef<TSysBitmap> source = LargePicture(), dest = LargeDest();
  for (auto _ : state) {
    dest->CopyRect(TRect{0, 0, LargeWidth, source->Height}, source.get(), TPoint{0, 0}, int32_t(state.range(0)));
    benchmark::ClobberMemory();
  }
  CountLarge(state);
}
BENCHMARK(BM_LargeCopyRectPremultiply)->Arg(pmShr8)->Arg(pmDiv255)->Unit(benchmark::kMillisecond);

void BM_HalveBitmap(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8);
  // The destination is 960 × 540, half the source on each side.
  TRef<TSysBitmap> dest = NewSysBitmap(Width / 2, Height / 2, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    HalveBitmap(source.get(), dest.get());
    benchmark::ClobberMemory();
  }
  // Counts the 2,073,600 source pixels read, not the 518,400 written.
  Count(state, Pixels, 4);
}
BENCHMARK(BM_HalveBitmap)->Unit(benchmark::kMillisecond);

void BM_BilinearResizeTo720p(benchmark::State& state) {
  TRef<TSysBitmap> source = Picture(PixelFormatA8R8G8B8);
  // Writes 1280 × 720 = 921,600 pixels, but the count below uses the source's pixels.
  TRef<TSysBitmap> dest = NewSysBitmap(1280, 720, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    BilinearResize(dest.get(), source.get());
    benchmark::ClobberMemory();
  }
  Count(state, Pixels, 4);
}
BENCHMARK(BM_BilinearResizeTo720p)->Unit(benchmark::kMillisecond);

}  // namespace
