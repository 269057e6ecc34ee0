// A 24-bit 4000 × 3000 BMP decoded through the loader registry, and its
// sRGB to AdobeRGB transform, in megapixels per second; beside them the
// same bytes copied with memcpy and Little CMS's own cmsDoTransform over
// the same pixels in one call.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

#include "core/kvStream.h"
#include "imaging/kvColorProfile.h"
#include "imaging/kvImage.h"

namespace {

// 4000 × 3000 is 12,000,000 pixels. ImagePixels is 64-bit, so multiplying it by iteration counts
// stays in range.
constexpr int32_t ImageWidth = 4000, ImageHeight = 3000;
constexpr int64_t ImagePixels = int64_t(ImageWidth) * ImageHeight;

// Appends value low byte first. For example, Put(out, 54, 4) appends 54, 0, 0, 0.
void Put(std::vector<uint8_t>& out, uint32_t value, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The BMP file, made once.
TMemoryStream* BmpStream() {
  static TRef<TMemoryStream> stream = [] {
    // BMP rows are padded to a multiple of 4 bytes. Here 4000 × 3 = 12000 already is one, so there
    // is no padding.
    int32_t stride = (ImageWidth * 3 + 3) / 4 * 4;
    std::vector<uint8_t> file{'B', 'M'};
    // The file size is the 54-byte header plus 12000 × 3000 pixel bytes, which is 36,000,054.
    Put(file, uint32_t(54 + stride * ImageHeight), 4);
    Put(file, 0, 4);
    // The pixel data starts after the 14-byte file header and the 40-byte info header.
    Put(file, 54, 4);
    // The info header size is 40, followed by width and height. A positive height means the rows
    // are stored bottom-up.
    for (uint32_t v : {40u, uint32_t(ImageWidth), uint32_t(ImageHeight)}) Put(file, v, 4);
    // One plane, then 24 bits per pixel.
    Put(file, 1, 2);
    Put(file, 24, 2);
    // Compression (none), image size, the two resolutions and the two color counts are all zero.
    for (int i = 0; i < 6; ++i) Put(file, 0, 4);
    // Each byte is a pattern of column and row, so rows differ from one another.
    for (int32_t y = 0; y < ImageHeight; ++y)
      for (int32_t i = 0; i < stride; ++i) file.push_back(uint8_t(i * 7 + y * 13 + (i * y >> 5)));
    TRef<TMemoryStream> s = New<TMemoryStream>();
    s->WriteData(file, 0, int32_t(file.size()));
    return s;
  }();
  return stream.get();
}

// kIsRate divides the count by elapsed time. For example, 10 decodes in 2 s gives 12 × 10 / 2 = 60
// MP/s.
void SetRate(benchmark::State& state) {
  state.counters["MP/s"] =
      benchmark::Counter(double(ImagePixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_BmpDecodeThroughRegistry(benchmark::State& state) {
  TMemoryStream* stream = BmpStream();
  for (auto _ : state) {
    // Rewound, so each load reads the file from its header.
    stream->SetPosition(0);
    TRef<TImage> image = LoadImageFromStream(stream, u"picture.bmp");
    benchmark::DoNotOptimize(image->GetBitmap());
  }
  SetRate(state);
}
BENCHMARK(BM_BmpDecodeThroughRegistry)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BmpBytesMemcpy(benchmark::State& state) {
  TMemoryStream* stream = BmpStream();
  // The buffer holds the whole file, header included, yet the rate still counts only the image's
  // pixels.
  std::vector<uint8_t> target(size_t(stream->GetSize()));
  for (auto _ : state) {
    std::memcpy(target.data(), stream->Memory(), target.size());
    benchmark::DoNotOptimize(target.data());
  }
  SetRate(state);
}
BENCHMARK(BM_BmpBytesMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

TSysBitmap* DecodedPicture() {
  // The comma expression rewinds the stream before passing it in. Being static, the decode happens
  // once and its bitmap is shared by both transform benchmarks.
  static TRef<TImage> image = LoadImageFromStream((BmpStream()->SetPosition(0), BmpStream()), u"picture.bmp");
  return static_cast<TSysBitmap*>(image->GetBitmap());
}

void BM_SrgbToAdobeRgbTransformBitmap(benchmark::State& state) {
  TSysBitmap* bitmap = DecodedPicture();
  for (auto _ : state) {
    // The transform is created inside the loop, so its creation is timed too. The Little CMS
    // benchmark creates its transform once, outside the loop.
    TRef<TColorTransform> transform = CreateColorTransform(SRGBProfile, AdobeRGBProfile);
    transform->TransformBitmap(bitmap);
  }
  SetRate(state);
}
BENCHMARK(BM_SrgbToAdobeRgbTransformBitmap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LcmsDoTransformSameBuffer(benchmark::State& state) {
  TSysBitmap* bitmap = DecodedPicture();
  // Rows are copied one at a time into a packed buffer, so a single cmsDoTransform call can cover
  // every pixel.
  std::vector<uint8_t> pixels(size_t(ImagePixels) * 3);
  for (int32_t y = 0; y < ImageHeight; ++y)
    std::memcpy(pixels.data() + size_t(y) * ImageWidth * 3, bitmap->Row(y), ImageWidth * 3);
  cmsHPROFILE input = cmsOpenProfileFromMem(SRGBProfile->Data.data(), cmsUInt32Number(SRGBProfile->Data.size()));
  cmsHPROFILE output =
      cmsOpenProfileFromMem(AdobeRGBProfile->Data.data(), cmsUInt32Number(AdobeRGBProfile->Data.size()));
  cmsSetAdaptationState(0);
  cmsHTRANSFORM transform = cmsCreateTransform(input, TYPE_BGR_8, output, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  for (auto _ : state) {
    cmsDoTransform(transform, pixels.data(), pixels.data(), cmsUInt32Number(ImagePixels));
    benchmark::DoNotOptimize(pixels.data());
  }
  cmsDeleteTransform(transform);
  cmsCloseProfile(input);
  cmsCloseProfile(output);
  SetRate(state);
}
BENCHMARK(BM_LcmsDoTransformSameBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
