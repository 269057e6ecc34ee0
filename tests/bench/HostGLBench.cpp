// The OpenGL back-end on Mesa, each measure beside plain OpenGL doing the
// same work in the same process and context: a 4000 × 3000 picture sent as
// a texture (lock, copy, unlock, update), and a 1920 × 1080 textured quad
// drawn and read back. Bytes are the picture's or the frame's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostGLRenderer.h"

namespace {

// Each upload is 4000 × 3000 × 4 = 48,000,000 bytes, the figure SetBytesProcessed reports per
// iteration.
constexpr int32_t PictureWidth = 4000, PictureHeight = 3000;
// Each draw-and-read-back frame is 1920 × 1080 × 4 = 8,294,400 bytes.
constexpr int32_t ScreenWidth = 1920, ScreenHeight = 1080;

// Holds the engine, a device and the renderer made on it. Each benchmark builds one before any gl
// call and skips when Renderer is null.
struct TGLBench {
  // Each step needs the one before. With no engine, Device and Renderer stay null. With no adapter
  // mode 0, Renderer stays null.
  TGLBench(int32_t width, int32_t height) {
    Engine = CreateGLEngine();
    Device = Engine ? Engine->CreateOffscreenDevice(width, height) : nullptr;
    TAdapterMode mode;
    if (Engine && Engine->GetAdapterMode(mode, 0)) Renderer = Engine->CreateRenderer(Device.get(), mode);
  }
  // Releases the renderer, then the device it was made on, then the engine. This is written out so
  // the order holds even if the members are reordered.
  ~TGLBench() {
    Renderer.reset();
    Device.reset();
    Engine.reset();
  }
  TRef<T3DEngine> Engine;
  TRef<TRendererDevice> Device;
  TRef<T3DRenderer> Renderer;
};

// Fills every pixel as opaque with low bits x*7 + y*13, so pixel (2, 1) is 0xFF00001B. At 4000 ×
// 3000 the largest sum is 3999*7 + 2999*13 = 66,980, which fits in 24 bits, so alpha stays 0xFF.
TRef<TSysBitmap> MakeUploadPicture(int32_t width, int32_t height) {
  TRef<TSysBitmap> picture = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      reinterpret_cast<TARGB*>(picture->Row(y))[x] = TARGB(0xFF000000u | (x * 7 + y * 13));
  return picture;
}

// Ours: the texture's surface locked, the picture written into the lock
// (copyPicture; otherwise the lock already holds its bytes, as after a
// decoder wrote there), unlocked, the texture updated (the upload), the
// driver finished.
void TextureUpload(benchmark::State& state, bool copyPicture) {
  // A 64 × 64 device is enough here: the upload needs only the renderer and its context, not a
  // large target.
  TGLBench bench(64, 64);
  // After SkipWithError the function returns before the loop, so no iteration is timed.
  if (!bench.Renderer) return state.SkipWithError("no OpenGL");
  TRef<TSysBitmap> picture = MakeUploadPicture(PictureWidth, PictureHeight);
  TRef<T3DTexture> texture = bench.Renderer->CreateTexture(tkPicture, PictureWidth, PictureHeight, false);
  const TRect all{0, 0, PictureWidth, PictureHeight};
  // Copies row by row because the locked bitmap is reached only through Row(y). Each row is 4000 ×
  // 4 = 16,000 bytes.
  auto write = [&](TSysBitmap* locked) {
    for (int32_t y = 0; y < PictureHeight; ++y) std::memcpy(locked->Row(y), picture->Row(y), size_t(PictureWidth) * 4);
  };
  T3DSurface* surface = texture->GetSurface(0);
  // One untimed lock, write, unlock and update leaves the picture in the surface. The
  // BytesInTheLock case relies on this, since it never writes inside the loop.
  TRef<TSysBitmap> first = surface->Lock(all, false);
  write(first.get());
  surface->Unlock(first);
  texture->Update();
  for (auto _ : state) {
    // The same twin comes back from the pool with the picture in it.
    TRef<TSysBitmap> locked = surface->Lock(all, false);
    // Only CopiedIntoTheLock times the 48 MB copy. The other case times just lock, unlock and
    // update.
    if (copyPicture) write(locked.get());
    surface->Unlock(locked);
    texture->Update();
    // Waits for the driver to finish the upload, so the time covers the work and not only its
    // queueing.
    glFinish();
  }
  // Both cases count the picture's bytes, even when nothing is copied, so their rates compare
  // directly with PlainTexSubImage.
  state.SetBytesProcessed(state.iterations() * int64_t(PictureWidth) * PictureHeight * 4);
}
BENCHMARK_CAPTURE(TextureUpload, BytesInTheLock, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TextureUpload, CopiedIntoTheLock, true)->Unit(benchmark::kMillisecond);

// Baseline: glTexSubImage2D of the same bytes into a texture of the size.
void PlainTexSubImage(benchmark::State& state) {
  // The renderer is made only for its context. The loop itself uses plain gl calls.
  TGLBench bench(64, 64);
  if (!bench.Renderer) return state.SkipWithError("no OpenGL");
  TRef<TSysBitmap> picture = MakeUploadPicture(PictureWidth, PictureHeight);
  // Packs the rows back to back, as glTexSubImage2D reads them with unpack alignment 1.
  std::vector<uint8_t> bytes(size_t(PictureWidth) * PictureHeight * 4);
  for (int32_t y = 0; y < PictureHeight; ++y)
    std::memcpy(bytes.data() + size_t(y) * PictureWidth * 4, picture->Row(y), size_t(PictureWidth) * 4);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Storage is allocated once with no data, so the loop times only the replacement. BGRA with
  // UNSIGNED_INT_8_8_8_8_REV reads each pixel as a 32-bit word with alpha in the top byte, as
  // TARGB values are written.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, PictureWidth, PictureHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               nullptr);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (auto _ : state) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, PictureWidth, PictureHeight, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    bytes.data());
    glFinish();
  }
  // Deleted before bench is destroyed, while its context still exists.
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t(PictureWidth) * PictureHeight * 4);
}
BENCHMARK(PlainTexSubImage)->Unit(benchmark::kMillisecond);

// Ours: a scene with one textured quad over the back buffer, read back.
void QuadDrawAndReadBack(benchmark::State& state) {
  // The device is made at frame size because its back buffer is what each iteration reads back.
  TGLBench bench(ScreenWidth, ScreenHeight);
  if (!bench.Renderer) return state.SkipWithError("no OpenGL");
  T3DRenderer* renderer = bench.Renderer.get();
  TRef<TSysBitmap> picture = MakeUploadPicture(ScreenWidth, ScreenHeight);
  TRef<T3DTexture> texture = renderer->CreateTexture(tkPicture, ScreenWidth, ScreenHeight, false);
  const TRect all{0, 0, ScreenWidth, ScreenHeight};
  // The texture is filled once, outside the timing; the loop measures only the scene and the read
  // back.
  TRef<TSysBitmap> locked = texture->GetSurface(0)->Lock(all, false);
  locked->CopyRect(all, picture.get(), TPoint{0, 0}, pmNone);
  texture->GetSurface(0)->Unlock(locked);
  TRef<T3DVertexList> quad = renderer->CreateVertexList(4, voDiffuse, 1);
  TVertexParams v[4];
  // Corners run in strip order: top-left, top-right, bottom-left, bottom-right. The two triangles
  // cover clip space from -1 to 1.
  const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    v[i].X = corners[i][0];
    v[i].Y = corners[i][1];
    v[i].Diffuse = 0xFFFFFFFF;
    // Maps clip space to texture space with v flipped, so (-1, 1) becomes (0, 0) and (1, -1)
    // becomes (1, 1).
    v[i].TexCoords[0] = TFloatPoint{(corners[i][0] + 1) / 2, (1 - corners[i][1]) / 2};
  }
  quad->WriteVertices(0, v, 0, 4);
  quad->SetPrimitives(0, 2, ptTriangleStrip);
  renderer->SetCulling(true);
  T3DTexture* bound[1] = {texture.get()};
  TRef<TSysBitmap> frame = NewSysBitmap(ScreenWidth, ScreenHeight, PixelFormatA8R8G8B8);
  T3DSurface* back = nullptr;
  // The back buffer is fetched once by reference, outside the loop.
  renderer->GetBackBuffer(back);
  for (auto _ : state) {
    renderer->BeginScene();
    renderer->DrawVertexList(bound, quad.get(), dfTextured);
    renderer->EndScene();
    back->ReadPixels(frame.get());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(ScreenWidth) * ScreenHeight * 4);
}
BENCHMARK(QuadDrawAndReadBack)->Unit(benchmark::kMillisecond);

// Baseline: a minimal program doing the same: framebuffer, texture, one
// shader pair, four vertices, glReadPixels.
void PlainQuadDrawAndReadBack(benchmark::State& state) {
  // The device stays 64 × 64 because this baseline draws into its own framebuffer.
  TGLBench bench(64, 64);
  if (!bench.Renderer) return state.SkipWithError("no OpenGL");
  TRef<TSysBitmap> picture = MakeUploadPicture(ScreenWidth, ScreenHeight);
  std::vector<uint8_t> bytes(size_t(ScreenWidth) * ScreenHeight * 4);
  for (int32_t y = 0; y < ScreenHeight; ++y)
    std::memcpy(bytes.data() + size_t(y) * ScreenWidth * 4, picture->Row(y), size_t(ScreenWidth) * 4);
  GLuint texture = 0, target = 0, framebuffer = 0, buffer = 0, array = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Filled once at creation; the loop never uploads.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ScreenWidth, ScreenHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               bytes.data());
  // The default minifying filter uses mipmaps, which this texture lacks, so without these settings
  // it would be incomplete and sample as black.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A frame-sized colour target with no data, attached below, so drawing stays offscreen.
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ScreenWidth, ScreenHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  // Texture row 0 maps to clip y = -1 through the -p.y. glReadPixels returns the bottom row first,
  // so the frame's first row is the picture's first row.
  const char* vs =
      "#version 330 core\nlayout(location = 0) in vec2 p;\nout vec2 t;\n"
      "void main() { t = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5); gl_Position = vec4(p.x, -p.y, 0.0, 1.0); }\n";
  const char* fs =
      "#version 330 core\nin vec2 t;\nuniform sampler2D s;\nout vec4 c;\nvoid main() { c = texture(s, t); }\n";
  GLuint program = glCreateProgram();
  // Each shader is attached, then flagged for deletion; it lives on until the program is deleted.
  for (auto [kind, source] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
    glDeleteShader(shader);
  }
  glLinkProgram(program);
  const float corners[8] = {-1, 1, 1, 1, -1, -1, 1, -1};
  // A core-profile context needs a bound vertex array before it can draw, matching the shaders'
  // 330 core.
  glGenVertexArrays(1, &array);
  glBindVertexArray(array);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // Attribute 0 matches layout(location = 0) in the vertex shader: two tightly packed floats per
  // corner.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  std::vector<uint8_t> frame(bytes.size());
  // With pack alignment 1, rows of 7,680 bytes land back to back in frame.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  for (auto _ : state) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, ScreenWidth, ScreenHeight);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBindVertexArray(array);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // glReadPixels into client memory returns only once the draw is done, so no glFinish is
    // needed.
    glReadPixels(0, 0, ScreenWidth, ScreenHeight, GL_BGRA, GL_UNSIGNED_BYTE, frame.data());
  }
  // Frees every object before bench is destroyed, while the context remains.
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &array);
  glDeleteBuffers(1, &buffer);
  glDeleteProgram(program);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteTextures(1, &texture);
  state.SetBytesProcessed(state.iterations() * int64_t(ScreenWidth) * ScreenHeight * 4);
}
BENCHMARK(PlainQuadDrawAndReadBack)->Unit(benchmark::kMillisecond);

}  // namespace
