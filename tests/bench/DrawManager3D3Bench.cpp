// The frame composer on the OpenGL back-end (Mesa, headless) at 1920 × 1080:
// a frame of two full-screen pictures cross-fading, beside a minimal OpenGL
// program drawing the same two textured quads in the same process; and a
// blur pass of radius 14 half-size pixels over a full frame. The label
// gives llvmpipe's thread count (LP_NUM_THREADS, else one per core).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/SysImage.h"
#include "platform/host/video/HostGLContext.h"
#include "tests/bench/BenchGL.h"
#include "tests/support/FunctionItem.h"

namespace {

// The frame and both pictures share this size, so each picture covers the frame at one texel per
// pixel, and Upload copies rows of exactly FrameWidth pixels.
constexpr int32_t FrameWidth = 1920, FrameHeight = 1080;

// Fills an opaque gradient whose low 24 bits are (x * 7 + y * 13 + seed) masked to 24 bits, with
// alpha always 0xFF. For example, seed 0 at (1, 1) gives 0xFF000014, so two different seeds give
// two pictures that differ at every pixel.
TRef<TSysBitmap> MakePicture(uint32_t seed) {
  TRef<TSysBitmap> picture = NewSysBitmap(FrameWidth, FrameHeight, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < FrameHeight; ++y)
    for (int32_t x = 0; x < FrameWidth; ++x)
      reinterpret_cast<TARGB*>(picture->Row(y))[x] = TARGB(0xFF000000u | ((x * 7 + y * 13 + seed) & 0xFFFFFF));
  return picture;
}

// A draw item whose whole content is its pictures, drawn in order over the frame, each at its own
// opacity, plus a fixed blur value it reports to the composer.
class TPicturesItem : public TDrawItem {
 public:
  // Pictures and Opacities are matched by index, and Draw reads Opacities[i] for each picture, so
  // both vectors must have the same length.
  void Create(std::vector<TImage*> pictures, std::vector<float> opacities, float blur) {
    TDrawItem::Create();
    Pictures = std::move(pictures);
    Opacities = std::move(opacities);
    Blur = blur;
  }
  // ComposeFrame passes 0 for the cross-fade and 28000 for the blur case.
  float GetBlur() override { return Blur; }
  // Each picture is placed at the origin with the unit axes {1, 0, 0} and {0, 1, 0}, the same
  // placement ComposeSmallerPicture scales by its factor.
  void Draw(T3DDrawer* drawer) override {
    for (size_t i = 0; i < Pictures.size(); ++i) {
      TImageDrawParams params;
      params.Opacity = Opacities[i];
      drawer->DrawImage(Pictures[i], T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{1, 0, 0}, T3DPoint{0, 1, 0},
                        params);
    }
  }
  std::vector<TImage*> Pictures;
  std::vector<float> Opacities;
  float Blur = 0;
};

// With blur 0 the item is the cross-fade: picture a at opacity 100 under b at 50. Any other blur
// draws a alone and reports the blur. All setup runs once, outside the timed loop.
void ComposeFrame(benchmark::State& state, float blur) {
  TBenchGL bench;
  bench.OpenComposer(FrameWidth, FrameHeight);
  // Without a context the benchmark is skipped before any GL call is made.
  if (!bench.Drawer) return state.SkipWithError("no OpenGL");
  TRef<TSysBitmap> a = MakePicture(0), b = MakePicture(0x404040);
  TRef<TImage> first = SysImageFromBitmap(a.get(), false, u"a.png");
  TRef<TImage> second = SysImageFromBitmap(b.get(), false, u"b.png");
  std::vector<TImage*> pictures{first.get()};
  std::vector<float> opacities{100};
  if (blur == 0) {
    pictures.push_back(second.get());
    opacities.push_back(50);
  }
  TRef<TPicturesItem> root = New<TPicturesItem>(pictures, opacities, blur);
  // The first frame uploads the tiles.
  bench.Drawer->DrawItemAt(root.get(), bench.Params);
  // Waits until the warm-up frame is really done, so its uploads do not spill into the first timed
  // iteration.
  glFinish();
  for (auto _ : state) {
    bench.Drawer->DrawItemAt(root.get(), bench.Params);
    // Ending each iteration with glFinish times the finished frame, not just the queuing of
    // commands. Real time is used because llvmpipe's work does not all run on the benchmark
    // thread.
    glFinish();
  }
  state.SetLabel(LlvmpipeThreadLabel());
}
// A photo over the whole frame drawn from a level larger than the frame:
// at 0.54 of its size (the frame of a 6000 x 4000 photo's first level) and
// at 0.8.
void ComposeSmallerPicture(benchmark::State& state, float scale) {
  TBenchGL bench;
  bench.OpenComposer(FrameWidth, FrameHeight);
  if (!bench.Drawer) return state.SkipWithError("no OpenGL");
  // The bitmap is the frame divided by scale, so drawn at scale it just covers the frame: 0.8
  // gives 2400 × 1350.
  const int32_t w = int32_t(FrameWidth / scale), h = int32_t(FrameHeight / scale);
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      reinterpret_cast<TARGB*>(bitmap->Row(y))[x] = TARGB(0xFF000000u | ((x * 7 + y * 13) & 0xFFFFFF));
  TRef<TImage> picture = SysImageFromBitmap(bitmap.get(), false, u"photo.png");
  // The axes of length scale shrink the bitmap back to frame size. The lambda holds picture and
  // scale by reference, and both live until the function returns.
  TRef<TFunctionItem> root = New<TFunctionItem>([&](T3DDrawer* d) {
    TImageDrawParams params;
    d->DrawImage(picture.get(), T3DPoint{0, 0, 0}, TFloatPoint{0, 0}, T3DPoint{scale, 0, 0}, T3DPoint{0, scale, 0},
                 params);
  });
  // This is the same untimed warm-up as in ComposeFrame.
  bench.Drawer->DrawItemAt(root.get(), bench.Params);
  glFinish();
  for (auto _ : state) {
    bench.Drawer->DrawItemAt(root.get(), bench.Params);
    glFinish();
  }
  state.SetLabel(LlvmpipeThreadLabel());
}
BENCHMARK_CAPTURE(ComposeSmallerPicture, At054, 0.54f)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ComposeSmallerPicture, At080, 0.8f)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(ComposeFrame, CrossFade, 0.0f)->Unit(benchmark::kMillisecond)->UseRealTime();
// GetBlur 28000 at one pixel per unit: 28 pixels, 14 half-size pixels.
BENCHMARK_CAPTURE(ComposeFrame, BlurRadius14, 28000.0f)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns a new texture name and leaves it bound. Rows are copied one at a time into a packed
// buffer, so any padding between the bitmap's rows does not matter.
GLuint Upload(TSysBitmap* picture, bool mipAniso) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  std::vector<uint8_t> bytes(size_t(FrameWidth) * FrameHeight * 4);
  for (int32_t y = 0; y < FrameHeight; ++y)
    std::memcpy(bytes.data() + size_t(y) * FrameWidth * 4, picture->Row(y), size_t(FrameWidth) * 4);
  // The buffer's rows have no padding, so GL must not expect any.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // BGRA with UNSIGNED_INT_8_8_8_8_REV reads each pixel as the 32-bit value 0xAARRGGBB, which is
  // the layout MakePicture writes.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameWidth, FrameHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               bytes.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  if (mipAniso) {
    // The sampling the composer asks for its pictures: mip chain, trilinear
    // and the device's largest anisotropy.
    GLfloat most = 1;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &most);
    // The chain is built after level 0 is filled. A mipmapping min filter without its levels would
    // leave the texture incomplete.
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY, most);
  } else {
    // The default min filter uses mip levels, which would leave this single-level texture
    // incomplete, so a plain linear filter is set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  }
  return texture;
}

// Baseline: a minimal program drawing the same two pictures, the second
// blended at half opacity, into a 1920 × 1080 framebuffer; sampled linearly,
// or as the composer samples pictures (mipmapped, anisotropic).
void PlainCrossFade(benchmark::State& state, bool mipAniso) {
  TBenchGL bench;  // the same context
  bench.OpenComposer(FrameWidth, FrameHeight);
  if (!bench.Drawer) return state.SkipWithError("no OpenGL");
  TRef<TSysBitmap> a = MakePicture(0), b = MakePicture(0x404040);
  GLuint textures[2] = {Upload(a.get(), mipAniso), Upload(b.get(), mipAniso)};
  GLuint target = 0, framebuffer = 0, buffer = 0, array = 0;
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  // The target gets no data; it only receives the frame through the framebuffer below.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, FrameWidth, FrameHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  const char* vs =
      "#version 330 core\nlayout(location = 0) in vec2 p;\nout vec2 t;\n"
      "void main() { t = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5); gl_Position = vec4(p.x, -p.y, 0.0, 1.0); }\n";
  const char* fs =
      "#version 330 core\nin vec2 t;\nuniform sampler2D s;\nuniform float alpha;\nout vec4 c;\n"
      "void main() { c = texture(s, t) * vec4(1.0, 1.0, 1.0, alpha); }\n";
  GLuint program = glCreateProgram();
  // The shaders are deleted right after being attached; GL keeps them until the program goes.
  for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  GLint alpha = glGetUniformLocation(program, "alpha");
  // The four corners in triangle-strip order cover the whole clip square with two triangles.
  const float corners[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  // Each iteration sets its state again and draws a clear plus two full-screen quads, ending in
  // glFinish as the composer benchmarks do.
  for (auto _ : state) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, FrameWidth, FrameHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program);
    glEnable(GL_BLEND);
    // The first quad, at alpha 1, replaces the black clear. The second, at 0.5, gives 0.5 × b +
    // 0.5 × a.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(array);
    for (int i = 0; i < 2; ++i) {
      glUniform1f(alpha, i == 0 ? 1.0f : 0.5f);
      glBindTexture(GL_TEXTURE_2D, textures[i]);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glFinish();
  }
  // Blending and the bindings are reset, so later benchmarks on the same context start from GL's
  // defaults.
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteVertexArrays(1, &array);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteTextures(2, textures);
  state.SetLabel(LlvmpipeThreadLabel());
}
BENCHMARK_CAPTURE(PlainCrossFade, Linear, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(PlainCrossFade, MipmappedAnisotropic, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
