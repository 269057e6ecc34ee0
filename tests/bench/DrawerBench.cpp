// The CPU drawers on full-HD pictures: the affine drawer under several maps
// and the resizes to a 1280 × 720 window, beside the separable resize of the
// same bitmaps. Items are destination pixels.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "imaging/SysBilinearDrawer.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmapResize.h"
#include "imaging/SysImage.h"
#include "imaging/winImageUtils.h"

namespace {

constexpr int32_t DrawWidth = 1920, DrawHeight = 1080;
constexpr int32_t SmallWidth = 1280, SmallHeight = 720;

TRef<TSysBitmap> DrawnPicture(TPixelFormat* format, bool opaque = false) {
  std::mt19937 random(1);
  TRef<TSysBitmap> bitmap = NewSysBitmap(DrawWidth, DrawHeight, format);
  for (int32_t y = 0; y < DrawHeight; ++y)
    for (int32_t i = 0; i < DrawWidth * format->BytesPerPixel; ++i)
      bitmap->Row(y)[i] = opaque && i % 4 == 3 ? 255 : uint8_t(random());
  return bitmap;
}

void CountDrawn(benchmark::State& state, int64_t pixels) { state.SetItemsProcessed(state.iterations() * pixels); }

// Draws the picture into a full-HD 24-bit destination: arg 0 the identity,
// 1 turned by 10 degrees and scaled by 0.9 about the centre, 2 the turn at
// opacity 128.
void AffineDraw(benchmark::State& state, TPixelFormat* format) {
  TRef<TSysBitmap> source = DrawnPicture(format);
  TRef<TSysBitmap> dest = NewSysBitmap(DrawWidth, DrawHeight, PixelFormatR8G8B8);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  int64_t mode = state.range(0);
  drawer->Opacity = mode == 2 ? 128 : 255;
  drawer->SetSourceBitmap(source.get(), false);
  TFloatPoint origin{0, 0};
  TFlatVector u{1, 0}, v{0, 1};
  if (mode != 0) {
    float angle = 10 * 3.14159265f / 180, scale = 0.9f;
    u = TFlatVector{scale * std::cos(angle), scale * std::sin(angle)};
    v = TFlatVector{-scale * std::sin(angle), scale * std::cos(angle)};
    // The picture's centre stays on the destination's centre.
    origin = TFloatPoint{DrawWidth / 2.0f - (u.X * DrawWidth + v.X * DrawHeight) / 2,
                         DrawHeight / 2.0f - (u.Y * DrawWidth + v.Y * DrawHeight) / 2};
  }
  int64_t pixels = 0;
  for (auto _ : state) {
    drawer->Prepare(TRect{0, 0, DrawWidth, DrawHeight}, origin, u, v);
    drawer->Render(dest.get());
    benchmark::ClobberMemory();
  }
  for (int32_t b = 0; b < drawer->BandCount; ++b)
    for (const TMarker& cell : drawer->Bands[size_t(b)].Markers)
      if (cell.Kind != ckSkip) pixels += int64_t(cell.Rect.Width()) * cell.Rect.Height();
  CountDrawn(state, pixels);
}

void BM_AffineDraw24(benchmark::State& state) { AffineDraw(state, PixelFormatR8G8B8); }
BENCHMARK(BM_AffineDraw24)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AffineDraw32(benchmark::State& state) { AffineDraw(state, PixelFormatA8R8G8B8); }
BENCHMARK(BM_AffineDraw32)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Planning alone (the turned map): bands and cells of a full-HD target.
void BM_AffinePrepare(benchmark::State& state) {
  TRef<TSysBitmap> source = NewSysBitmap(DrawWidth, DrawHeight, PixelFormatR8G8B8);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
  float angle = 10 * 3.14159265f / 180;
  TFlatVector u{0.9f * std::cos(angle), 0.9f * std::sin(angle)}, v{-u.Y, u.X};
  for (auto _ : state) {
    // A new origin every time, so that the frame is solved again too.
    drawer->Prepare(TRect{0, 0, DrawWidth, DrawHeight}, TFloatPoint{200, float(state.iterations() % 7)}, u, v);
    benchmark::DoNotOptimize(drawer->Bands.data());
  }
}
BENCHMARK(BM_AffinePrepare)->Unit(benchmark::kMicrosecond);

// 1920 × 1080 to 1280 × 720 through the affine drawer (the flattened
// window copy), ResizeBitmap32 (the copy with alpha), and the separable
// bilinear resize of the same pixels.
void BM_Resize1080pDrawer24(benchmark::State& state) {
  TRef<TSysBitmap> source = DrawnPicture(PixelFormatR8G8B8);
  TRef<TSysBitmap> dest = NewSysBitmap(SmallWidth, SmallHeight, PixelFormatR8G8B8);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
  for (auto _ : state) {
    drawer->Prepare(TRect{0, 0, SmallWidth, SmallHeight}, TFloatPoint{0, 0},
                    TFlatVector{float(double(SmallWidth) / DrawWidth), 0},
                    TFlatVector{0, float(double(SmallHeight) / DrawHeight)});
    drawer->Render(dest.get());
    benchmark::ClobberMemory();
  }
  CountDrawn(state, int64_t(SmallWidth) * SmallHeight);
}
BENCHMARK(BM_Resize1080pDrawer24)->Unit(benchmark::kMillisecond);

void BM_Resize1080pBitmap32(benchmark::State& state) {
  TRef<TSysBitmap> source = DrawnPicture(PixelFormatA8R8G8B8, true);
  TRef<TSysBitmap> dest = NewSysBitmap(SmallWidth, SmallHeight, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    ResizeBitmap32(dest.get(), source.get(), TRect{0, 0, SmallWidth, SmallHeight}, TRect{0, 0, DrawWidth, DrawHeight},
                   0);
    benchmark::ClobberMemory();
  }
  CountDrawn(state, int64_t(SmallWidth) * SmallHeight);
}
BENCHMARK(BM_Resize1080pBitmap32)->Unit(benchmark::kMillisecond);

void BM_Resize1080pSeparable(benchmark::State& state) {
  TPixelFormat* format = state.range(0) == 3 ? PixelFormatR8G8B8 : PixelFormatA8R8G8B8;
  TRef<TSysBitmap> source = DrawnPicture(format);
  TRef<TSysBitmap> dest = NewSysBitmap(SmallWidth, SmallHeight, format);
  for (auto _ : state) {
    BilinearResize(dest.get(), source.get());
    benchmark::ClobberMemory();
  }
  CountDrawn(state, int64_t(SmallWidth) * SmallHeight);
}
BENCHMARK(BM_Resize1080pSeparable)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// The whole window copy of a full-HD picture: arg 0 without alpha (24-bit
// through the drawer), 1 with alpha kept (32-bit through ResizeBitmap32).
void BM_ImageToFastDIB1080p(benchmark::State& state) {
  bool alpha = state.range(0) == 1;
  TRef<TSysBitmap> bitmap = DrawnPicture(alpha ? PixelFormatA8R8G8B8 : PixelFormatR8G8B8, true);
  TRef<TImage> image = ImageFromBitmap(bitmap.get(), false, u"");
  for (auto _ : state) {
    TRef<TFastDIB> dib = ImageToFastDIB(image.get(), SmallWidth, SmallHeight, TFColor{}, false, false);
    benchmark::DoNotOptimize(dib.get());
  }
  CountDrawn(state, int64_t(SmallWidth) * SmallHeight);
}
BENCHMARK(BM_ImageToFastDIB1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
