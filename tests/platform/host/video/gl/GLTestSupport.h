// Helpers of the OpenGL back-end's tests: a 64 × 64 off-screen renderer of
// the real back-end, quads in pixel coordinates, textures filled from
// colours, and read-back with a tolerance.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/sxLog.h"

#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostGLRenderer.h"
#include "render3d/Dev3DApp2.h"

constexpr int32_t TargetSize = 64;

// Keeps the lines written while it is installed.
class TLinesLog : public TLog {
 public:
  void Output(const UnicodeString& text) override { Lines.push_back(UnicodeToStdUtf8(text)); }
  std::vector<std::string> Lines;
};

// Installs a TLinesLog for its lifetime.
class TLogCapture {
 public:
  TLogCapture() {
    TRef<TLinesLog> log = New<TLinesLog>();
    Log = log.get();
    SetLog(std::move(log));
  }
  ~TLogCapture() { SetLog(nullptr); }
  std::vector<std::string>& Lines() { return Log->Lines; }

 private:
  TLinesLog* Log = nullptr;
};

// Pixel coordinates (x right, y down, the target's pixels) to clip space.
inline T3DMatrix PixelProjection(int32_t width, int32_t height) {
  T3DMatrix m = T3DMatrix::Identity();
  m.M[0][0] = 2.0f / float(width);
  m.M[1][1] = -2.0f / float(height);
  m.M[3][0] = -1;
  m.M[3][1] = 1;
  return m;
}

struct TPixel {
  uint8_t B = 0, G = 0, R = 0, A = 0;
};

inline TARGB ARGB(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return TARGB(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
}

// A shader's code as the renderer takes it: the length, then the GLSL.
TBytes GlslCode(const std::string& body);

// Within ±tolerance on every channel.
::testing::AssertionResult Near(TARGB actual, TARGB expected, int tolerance = 1);

class GLTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A renderer on a new off-screen device of the given size.
  TRef<THostGLRenderer> MakeRenderer(int32_t width = TargetSize, int32_t height = TargetSize);
  // A texture of `kind` whose level 0 is filled by fill(x, y) (ARGB).
  TRef<T3DTexture> MakeTexture(uint8_t kind, int32_t width, int32_t height, TARGB (*fill)(int32_t, int32_t),
                               bool mipMaps = false);
  TRef<T3DTexture> MakeFlatTexture(uint8_t kind, int32_t width, int32_t height, TARGB color);
  // Draws the rectangle (pixel coordinates of the current target) as two
  // triangles, texture coordinates (u0, v0)-(u1, v1), one colour.
  bool DrawRect(std::vector<T3DTexture*> textures, float left, float top, float right, float bottom, TARGB color,
                uint8_t flags, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1);
  // Pixels of a surface, ARGB, row by row.
  std::vector<TARGB> Read(T3DSurface* surface);
  TARGB ReadAt(T3DSurface* surface, int32_t x, int32_t y);
  void ClearTarget(TARGB color);
  void SetPixelProjection();

  THostGLEngine* Engine = nullptr;
  TRef<TRendererDevice> Device;
  TRef<THostGLRenderer> Renderer;
  TRef<T3DVertexList> Quad;
};
