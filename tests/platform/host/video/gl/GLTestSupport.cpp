/*
 * Shared helpers for the OpenGL back-end tests. GLTest builds a renderer on an off-screen device
 * of the process's engine, sets a projection in pixel units and keeps one six-vertex list, which
 * DrawRect rewrites for every rectangle. Textures are filled through a locked level-0 surface.
 * Read and ReadAt copy a whole surface into ARGB values, which Near compares channel by channel.
 * SetUp must have run before any helper, since each one uses Engine, Renderer or Quad.
 */
#include "tests/platform/host/video/gl/GLTestSupport.h"

#include <cstdio>
#include <cstring>

// Writes a 4-byte length in host byte order, then the body's bytes with no terminator: a
// 10-character body gives 14 bytes, and the first four hold 10.
TBytes GlslCode(const std::string& body) {
  TBytes code(4 + body.size());
  uint32_t length = uint32_t(body.size());
  std::memcpy(code.data(), &length, 4);
  std::memcpy(code.data() + 4, body.data(), body.size());
  return code;
}

::testing::AssertionResult Near(TARGB actual, TARGB expected, int tolerance) {
  // Compares the four 8-bit channels at shifts 0, 8, 16 and 24. With tolerance 1, 0xFF7F0000
  // against 0xFF800000 passes, since only red differs, and by one.
  for (int shift = 0; shift < 32; shift += 8) {
    int a = int((actual >> shift) & 255), e = int((expected >> shift) & 255);
    if (a - e > tolerance || e - a > tolerance) {
      char text[64];
      std::snprintf(text, sizeof(text), "%08X, expected %08X", unsigned(actual), unsigned(expected));
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}

void GLTest::SetUp() {
  Engine = dynamic_cast<THostGLEngine*>(Get3DEngine());
  // A failed ASSERT ends SetUp only; gtest then skips the test body, so no test runs without an
  // OpenGL engine.
  ASSERT_NE(Engine, nullptr) << "no OpenGL context";
  Engine->HighSupported = true;
  Renderer = MakeRenderer();
  ASSERT_NE(Renderer, nullptr);
  // Six vertices: the two triangles that DrawRect writes for each rectangle.
  Quad = Renderer->CreateVertexList(6, voDiffuse, 2);
  SetPixelProjection();
}

void GLTest::TearDown() {
  // Released in reverse order of creation: the vertex list before the renderer that made it, and
  // the renderer before its device.
  Quad.reset();
  Renderer.reset();
  Device.reset();
}

TRef<THostGLRenderer> GLTest::MakeRenderer(int32_t width, int32_t height) {
  // Replaces Device, so a second call drops the fixture's reference to the earlier device.
  Device = Engine->CreateOffscreenDevice(width, height);
  TAdapterMode mode;
  Engine->GetAdapterMode(mode, 0);
  TRef<T3DRenderer> made = Engine->CreateRenderer(Device.get(), mode);
  return TRef<THostGLRenderer>::Adopt(dynamic_cast<THostGLRenderer*>(made.Detach()));
}

void GLTest::SetPixelProjection() {
  TPoint size = Renderer->GetRenderTarget()->GetSize();
  Renderer->SetTransform(tsWorld, T3DMatrix::Identity());
  Renderer->SetTransform(tsView, T3DMatrix::Identity());
  // On a 64 × 64 target, x 0 maps to −1 and x 64 to 1, while y 0 maps to 1 and y 64 to −1, so
  // pixel (0, 0) is the top left.
  Renderer->SetTransform(tsProjection, PixelProjection(size.X, size.Y));
  Renderer->SetCulling(true);
}

TRef<T3DTexture> GLTest::MakeTexture(uint8_t kind, int32_t width, int32_t height, TARGB (*fill)(int32_t, int32_t),
                                     bool mipMaps) {
  TRef<T3DTexture> texture = Renderer->CreateTexture(kind, width, height, mipMaps);
  if (!texture) return nullptr;
  T3DSurface* surface = texture->GetSurface(0);
  TRef<TSysBitmap> colours = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) reinterpret_cast<TARGB*>(colours->Row(y))[x] = fill(x, y);
  TRef<TSysBitmap> locked = surface->Lock(TRect{0, 0, width, height}, false);
  if (!locked) return nullptr;
  locked->CopyRect(TRect{0, 0, width, height}, colours.get(), TPoint{0, 0}, pmNone);
  surface->Unlock(locked);
  return texture;
}

namespace {
// The fill is a plain function pointer, which cannot capture, so MakeFlatTexture passes its colour
// through this file-scope value, set before each call.
TARGB FlatColor = 0;
TARGB Flat(int32_t, int32_t) { return FlatColor; }
}  // namespace

TRef<T3DTexture> GLTest::MakeFlatTexture(uint8_t kind, int32_t width, int32_t height, TARGB color) {
  FlatColor = color;
  return MakeTexture(kind, width, height, &Flat);
}

bool GLTest::DrawRect(std::vector<T3DTexture*> textures, float left, float top, float right, float bottom,
                      TARGB color, uint8_t flags, float u0, float v0, float u1, float v1) {
  TVertexParams v[6];
  auto set = [&](int i, float x, float y, float u, float w) {
    v[i].X = x;
    v[i].Y = y;
    v[i].Z = 0;
    v[i].Diffuse = color;
    v[i].TexCoords[0] = TFloatPoint{u, w};
    v[i].TexCoords[1] = TFloatPoint{u, w};
  };
  // Clockwise on screen: the faces the renderer keeps.
  set(0, left, top, u0, v0);
  set(1, right, top, u1, v0);
  set(2, left, bottom, u0, v1);
  set(3, right, top, u1, v0);
  set(4, right, bottom, u1, v1);
  set(5, left, bottom, u0, v1);
  // Each call rewrites Quad from vertex 0, so it only ever holds the latest rectangle.
  Quad->WriteVertices(0, v, 0, 6);
  Quad->SetPrimitives(0, 2, ptTriangleList);
  return Renderer->DrawVertexList(std::span<T3DTexture* const>(textures.data(), textures.size()), Quad.get(), flags);
}

std::vector<TARGB> GLTest::Read(T3DSurface* surface) {
  TPoint size = surface->GetSize();
  TRef<TSysBitmap> pixels = NewSysBitmap(size.X, size.Y, PixelFormatA8R8G8B8);
  std::vector<TARGB> out;
  // A failed read gives an empty vector. Otherwise pixel (x, y) lands at index y × width + x.
  if (!surface->ReadPixels(pixels.get())) return out;
  for (int32_t y = 0; y < size.Y; ++y)
    for (int32_t x = 0; x < size.X; ++x) out.push_back(reinterpret_cast<TARGB*>(pixels->Row(y))[x]);
  return out;
}

// Reads the whole surface on every call, and the index is not checked, so x and y must lie inside
// the surface.
TARGB GLTest::ReadAt(T3DSurface* surface, int32_t x, int32_t y) {
  std::vector<TARGB> all = Read(surface);
  TPoint size = surface->GetSize();
  if (all.empty()) return 0xDEADBEEF;
  return all[size_t(y) * size_t(size.X) + size_t(x)];
}

void GLTest::ClearTarget(TARGB color) { Renderer->Clear({}, color, 1, cfTarget); }
