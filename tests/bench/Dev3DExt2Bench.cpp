// A 6000 × 4000 picture cut into pooled tiles with their borders and
// uploaded through the recording back-end (the CPU side of a picture's
// upload: no GPU), beside copying its bytes once. Items are picture pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "render3d/Dev3DExt2.h"
#include "tests/render3d/recording/Recording3D.h"

namespace {

constexpr int32_t PhotoWidth = 6000, PhotoHeight = 4000;

TRef<TSysBitmap> BigPicture() {
  TRef<TSysBitmap> bitmap = NewSysBitmap(PhotoWidth, PhotoHeight, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < PhotoHeight; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(bitmap->Row(y));
    for (int32_t x = 0; x < PhotoWidth; ++x) row[x] = 0xFF000000u | uint32_t(x * 7 + y * 13);
  }
  return bitmap;
}

// Each round a new multi-texture takes the pooled tiles back and fills them
// (borders included) as a new picture does; arg 1 premultiplies on the way.
void TilePicture(benchmark::State& state) {
  InstallRecordingBackEnd();
  RecEngine()->Logging = false;
  TRef<TDrawDevice> device = New<TDrawDevice>(THandle(1));
  device->SetBounds(TRect{0, 0, 1920, 1080}, TPoint{0, 0}, 0);
  TRef<T3DScreen> screen = New<T3DScreen>();
  screen->AssignDevice(device.get());
  TRef<TTextureManager6> manager = New<TTextureManager6>(screen.get());
  TRef<TSysBitmap> picture = BigPicture();
  bool premultiplied = state.range(0) != 0;
  for (auto _ : state) {
    TRef<TMultiTexture6> texture = New<TMultiTexture6>(manager.get());
    texture->SetSource(picture.get(), 0, TRect{0, 0, PhotoWidth, PhotoHeight}, 1, 1, premultiplied, false);
    texture->UpdateTiles();
    for (const TRef<TTextureTile>& tile : texture->Tiles) tile->TCustomTexture::Prepare();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(PhotoWidth) * PhotoHeight);
  manager.reset();
  screen.reset();
  device.reset();
  Release3DEngine();
}
BENCHMARK(TilePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Baseline: the picture's bytes copied once.
void CopyPictureBytes(benchmark::State& state) {
  TRef<TSysBitmap> picture = BigPicture();
  std::vector<uint8_t> copy(size_t(PhotoWidth) * PhotoHeight * 4);
  for (auto _ : state) {
    for (int32_t y = 0; y < PhotoHeight; ++y)
      std::memcpy(&copy[size_t(y) * PhotoWidth * 4], picture->Row(y), size_t(PhotoWidth) * 4);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(PhotoWidth) * PhotoHeight);
}
BENCHMARK(CopyPictureBytes)->Unit(benchmark::kMillisecond);

}  // namespace
