// The drop-shadow blur: a 2048 × 2048 mask shrunk by 17 and enlarged again
// with the B-spline resampler, beside the imaging library's bilinear resize
// doing the same two steps on a 32-bit picture. Items are source pixels.
#include <benchmark/benchmark.h>

#include <random>

#include "effects/kvResample.h"
#include "imaging/SysBitmapResize.h"

namespace {
// SmallSide = 2048 / 17 + 1 = 120 + 1 = 121. Since 121 × 17 = 2057 ≥ 2048, the shrunk image covers
// the whole source.
constexpr int32_t Side = 2048, Factor = 17;
constexpr int32_t SmallSide = Side / Factor + 1;

// The fixed seed gives both benchmarks the same bytes on every run. Each row is filled across side
// × BytesPerPixel bytes.
TRef<TSysBitmap> Noise(int32_t side, TPixelFormat* format) {
  std::mt19937 random(1);
  TRef<TSysBitmap> bitmap = NewSysBitmap(side, side, format);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t i = 0; i < side * format->BytesPerPixel; ++i) bitmap->Row(y)[i] = uint8_t(random());
  return bitmap;
}

void BM_ResampleBSplineDownUp(benchmark::State& state) {
  TRef<TSysBitmap> mask = Noise(Side, PixelFormatA8);
  TRef<TSysBitmap> small = NewSysBitmap(SmallSide, SmallSide, PixelFormatA8);
  TRef<TSysBitmap> back = NewSysBitmap(Side, Side, PixelFormatA8);
  for (auto _ : state) {
    // The scale is 1/17 going down, then 17 going back up. ClobberMemory keeps the writes to both
    // targets from being discarded.
    Resample(mask.get(), small.get(), &BSplineFilter, 2.0f, 1.0f / Factor, nullptr, {}, {});
    Resample(small.get(), back.get(), &BSplineFilter, 2.0f, float(Factor), nullptr, {}, {});
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}
BENCHMARK(BM_ResampleBSplineDownUp)->Unit(benchmark::kMillisecond);

void BM_BilinearResizeDownUp(benchmark::State& state) {
  TRef<TSysBitmap> picture = Noise(Side, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> small = NewSysBitmap(SmallSide, SmallSide, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> back = NewSysBitmap(Side, Side, PixelFormatA8R8G8B8);
  const TRect full{0, 0, Side, Side}, reduced{0, 0, SmallSide, SmallSide};
  for (auto _ : state) {
    // Destination comes first, then source, with the destination and source rectangles in that
    // same order.
    ResizeBitmap32(small.get(), picture.get(), reduced, full, 0);
    ResizeBitmap32(back.get(), small.get(), full, reduced, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(Side) * Side);
}
BENCHMARK(BM_BilinearResizeDownUp)->Unit(benchmark::kMillisecond);
}  // namespace
