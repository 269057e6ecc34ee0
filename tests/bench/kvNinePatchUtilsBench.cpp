// The navigation bar's nine-patch stretch: a 64 x 48 picture with 16-pixel
// margins drawn 1600 x 120, beside the imaging library's bilinear resize of
// the same picture to the same size. Items are destination pixels.
#include <benchmark/benchmark.h>

#include <random>

#include "engine/kvNinePatchUtils.h"
#include "imaging/SysBitmapResize.h"

namespace {
// Each run writes 1600 × 120 = 192,000 destination pixels; this is the item count.
constexpr int32_t SourceWidth = 64, SourceHeight = 48, DestWidth = 1600, DestHeight = 120;

// Seed 1 gives the same noise every time, so both benchmarks stretch identical pixels. Each row is
// SourceWidth × 4 bytes, alpha included.
TRef<TSysBitmap> NinePatchNoise() {
  std::mt19937 random(1);
  TRef<TSysBitmap> bitmap = NewSysBitmap(SourceWidth, SourceHeight, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < SourceHeight; ++y)
    for (int32_t i = 0; i < SourceWidth * 4; ++i) bitmap->Row(y)[i] = uint8_t(random());
  return bitmap;
}

void BM_NinePatchStretch(benchmark::State& state) {
  TRef<TSysBitmap> source = NinePatchNoise();
  T9Patch patch;
  // With 16-pixel margins on every side, the 32 × 16 middle of the source is stretched to 1568 ×
  // 88. The corners stay 16 × 16.
  patch.SetFromBitmap(source.get(), 16, 16, 16, 16);
  TRef<TSysBitmap> dest = NewSysBitmap(DestWidth, DestHeight, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    DrawNinePatch(dest.get(), TRect{0, 0, DestWidth, DestHeight}, patch);
    // Makes the writes to dest count as used, so the drawing is not optimised away.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DestWidth) * DestHeight);
}
BENCHMARK(BM_NinePatchStretch)->Unit(benchmark::kMicrosecond);

void BM_BilinearResizeStretch(benchmark::State& state) {
  TRef<TSysBitmap> source = NinePatchNoise();
  TRef<TSysBitmap> dest = NewSysBitmap(DestWidth, DestHeight, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, DestWidth, DestHeight}, TRect{0, 0, SourceWidth, SourceHeight},
                   0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(DestWidth) * DestHeight);
}
BENCHMARK(BM_BilinearResizeStretch)->Unit(benchmark::kMicrosecond);
}  // namespace
