// A full-HD photo from its file to the screen: each iteration loads a
// 1920 × 1080 JPEG (or PNG) through the loader registry as a new picture,
// draws it over a 1920 × 1080 frame on the OpenGL back-end (Mesa,
// headless; decoding, texture and upload included) and waits for the
// frame. The figure to compare is the same benchmark built from another
// revision, run beside this one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "core/kvStream.h"
#include "imaging/kvImage.h"
#include "platform/host/video/HostGLContext.h"
#include "tests/bench/BenchGL.h"

namespace {

// The photo and the frame are the same size, so drawn at scale 1 the picture exactly fills the
// frame.
constexpr int32_t FirstDrawWidth = 1920, FirstDrawHeight = 1080;

// A photo-like picture: smooth shapes with grain.
uint8_t Sample(int x, int y, int c, std::mt19937& random) {
  // Base lies in 0 to 199: ramps in x and y per channel plus a step of 60 in alternating 300 × 200
  // blocks; with 0 to 23 of grain the sample peaks at 222, inside a byte.
  int base = (x * (c + 1) / 16 + y / (c + 2) + ((x / 300 + y / 200) % 2) * 60) % 200;
  return uint8_t(base + random() % 24);
}

// 1920 × 3 = 5760 bytes; rows take draws from the shared generator in order, so they must be made
// top to bottom.
std::vector<uint8_t> PhotoRow(int y, std::mt19937& random) {
  std::vector<uint8_t> row(size_t(FirstDrawWidth) * 3);
  for (int x = 0; x < FirstDrawWidth; ++x)
    for (int c = 0; c < 3; ++c) row[size_t(x * 3 + c)] = Sample(x, y, c, random);
  return row;
}

TBytes MadeJpeg() {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows out, setting size when compression finishes; the bytes are copied
  // and the buffer released with std::free.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = FirstDrawWidth;
  info.image_height = FirstDrawHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Seed 7 in both encoders, so the JPEG and the PNG hold the same pixels, and every run the same
  // bytes.
  std::mt19937 random(7);
  while (info.next_scanline < info.image_height) {
    std::vector<uint8_t> row = PhotoRow(int(info.next_scanline), random);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  TBytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

TBytes MadePng() {
  TBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Appends each chunk libpng writes to out through the io pointer; the flush callback is null.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* bytes = static_cast<TBytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  // 8-bit RGB without interlacing, matching PhotoRow's three bytes per pixel.
  png_set_IHDR(png, info, FirstDrawWidth, FirstDrawHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::mt19937 random(7);
  for (int y = 0; y < FirstDrawHeight; ++y) {
    std::vector<uint8_t> row = PhotoRow(y, random);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Draws one picture at the origin with unit axes, so at its own pixel size.
class TPictureItem : public TDrawItem {
 public:
  void Create(TImage* picture) {
    TDrawItem::Create();
    // Not owned; the caller's TRef keeps the picture alive while it is drawn.
    Picture = picture;
  }
  void Draw(T3DDrawer* drawer) override {
    TImageDrawParams params;
    drawer->DrawImage(Picture, T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0}, params);
  }
  TImage* Picture = nullptr;
};

// GL set-up happens once; each iteration repeats the whole path from encoded bytes to a finished
// frame.
void LoadAndDraw(benchmark::State& state, const TBytes& file, const char16_t* name) {
  TBenchGL bench;
  bench.OpenComposer(FirstDrawWidth, FirstDrawHeight);
  if (!bench.Drawer) return state.SkipWithError("no OpenGL");
  for (auto _ : state) {
    TRef<TMemoryStream> stream = New<TMemoryStream>();
    stream->WriteData(file, 0, int32_t(file.size()));
    stream->SetPosition(0);
    TRef<TBitmapStore> store = LoadBitmapStore(stream.get(), name, true, DefaultLoadParams);
    if (!store) return state.SkipWithError("the picture did not load");
    // A new picture and item each pass, so every draw is a first draw with decoding and upload.
    TRef<TImage> picture = New<TImage>(store.get());
    TRef<TPictureItem> root = New<TPictureItem>(picture.get());
    bench.Drawer->DrawItemAt(root.get(), bench.Params);
    // glFinish waits for the GPU, so the time covers the rendered frame, not only queued commands.
    glFinish();
  }
  // Items are pixels: 1920 × 1080 = 2,073,600 per iteration.
  state.SetItemsProcessed(state.iterations() * FirstDrawWidth * FirstDrawHeight);
}

void FullHdJpegLoadAndFirstDraw(benchmark::State& state) {
  // Encoded once on first call, outside the timed loop.
  static const TBytes file = MadeJpeg();
  LoadAndDraw(state, file, u"photo.jpg");
}
BENCHMARK(FullHdJpegLoadAndFirstDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

void FullHdPngLoadAndFirstDraw(benchmark::State& state) {
  static const TBytes file = MadePng();
  LoadAndDraw(state, file, u"photo.png");
}
BENCHMARK(FullHdPngLoadAndFirstDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
