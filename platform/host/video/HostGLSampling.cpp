#include "platform/host/video/HostGLSampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

bool IsSoftwareRenderer(const std::string& renderer) {
  return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos;
}

namespace {
struct TClip {
  float X, Y, W;
};

TClip Transform(const float p[3], const T3DMatrix& m) {
  auto column = [&](int c) { return p[0] * m.M[0][c] + p[1] * m.M[1][c] + p[2] * m.M[2][c] + m.M[3][c]; };
  return TClip{column(0), column(1), column(3)};
}

bool Near(double a, double b) { return std::abs(a - b) < 1e-3; }
bool NearWhole(double a) { return Near(a, std::round(a)); }

// The triangle's texels lie one to one on pixels, centre on centre: the
// map from target to texture is a step of one texel a pixel along each
// axis (either way) and moves a pixel centre onto a texel centre.
bool TexelForPixel(const float sx[3], const float sy[3], const float u[3], const float v[3]) {
  const double x1 = sx[1] - sx[0], y1 = sy[1] - sy[0], x2 = sx[2] - sx[0], y2 = sy[2] - sy[0];
  const double det = x1 * y2 - x2 * y1;
  if (std::abs(det) < 1e-6) return true;  // no pixels
  const double u1 = u[1] - u[0], u2 = u[2] - u[0], v1 = v[1] - v[0], v2 = v[2] - v[0];
  const double dudx = (u1 * y2 - u2 * y1) / det, dudy = (u2 * x1 - u1 * x2) / det;
  const double dvdx = (v1 * y2 - v2 * y1) / det, dvdy = (v2 * x1 - v1 * x2) / det;
  if (!Near(std::abs(dudx), 1) || !Near(dudy, 0) || !Near(dvdx, 0) || !Near(std::abs(dvdy), 1)) return false;
  // u = dudx x + cu: centres meet when cu is whole (and so for v).
  return NearWhole(u[0] - dudx * sx[0]) && NearWhole(v[0] - dvdy * sy[0]);
}

// No pixel centre of the viewport lies in the triangle: it is wholly beyond
// the first or last centres of a side.
bool OutsideViewport(const float sx[3], const float sy[3], int32_t width, int32_t height) {
  auto all = [](const float c[3], auto test) { return test(c[0]) && test(c[1]) && test(c[2]); };
  const float right = float(width) - 0.5f, bottom = float(height) - 0.5f;
  return all(sx, [](float x) { return x < 0.5f; }) || all(sy, [](float y) { return y < 0.5f; }) ||
         all(sx, [&](float x) { return x > right; }) || all(sy, [&](float y) { return y > bottom; });
}
}  // namespace

TGLFootprint MeasureFootprint(std::span<const uint8_t> vertices, int32_t stride, int32_t texCoordOffset,
                              const T3DMatrix& worldViewProj, int32_t viewportWidth, int32_t viewportHeight,
                              int32_t textureWidth, int32_t textureHeight) {
  TGLFootprint footprint;
  if (stride <= 0 || texCoordOffset + 8 > stride) return footprint;
  size_t count = vertices.size() / size_t(stride) / 3 * 3;
  double texels = 0, pixels = 0;
  float minW = 0, maxW = 0;
  bool first = true;
  bool aligned = count > 0;
  for (size_t k = 0; k < count; k += 3) {
    float sx[3], sy[3], u[3], v[3];
    bool visible = true;
    for (size_t i = 0; i < 3; ++i) {
      const uint8_t* vertex = vertices.data() + (k + i) * size_t(stride);
      float position[3], uv[2];
      std::memcpy(position, vertex, sizeof(position));
      std::memcpy(uv, vertex + texCoordOffset, sizeof(uv));
      TClip clip = Transform(position, worldViewProj);
      // Behind the eye: the piece is seen steeply, measure no area.
      if (clip.W <= 1e-6f) {
        visible = false;
        footprint.Angled = true;
        continue;
      }
      if (first) minW = maxW = clip.W;
      first = false;
      minW = std::min(minW, clip.W);
      maxW = std::max(maxW, clip.W);
      sx[i] = (clip.X / clip.W + 1) * 0.5f * float(viewportWidth);
      sy[i] = (clip.Y / clip.W + 1) * 0.5f * float(viewportHeight);
      u[i] = uv[0] * float(textureWidth);
      v[i] = uv[1] * float(textureHeight);
    }
    if (!visible) {
      aligned = false;
      continue;
    }
    if (aligned && !OutsideViewport(sx, sy, viewportWidth, viewportHeight))
      aligned = TexelForPixel(sx, sy, u, v);
    pixels += std::abs(double(sx[1] - sx[0]) * (sy[2] - sy[0]) - double(sx[2] - sx[0]) * (sy[1] - sy[0]));
    texels += std::abs(double(u[1] - u[0]) * (v[2] - v[0]) - double(u[2] - u[0]) * (v[1] - v[0]));
  }
  // Depth that changes by more than a fiftieth across the piece changes its
  // scale as much: it is seen at an angle.
  if (!first && maxW > minW * 1.02f) footprint.Angled = true;
  if (pixels > 0) footprint.TexelsPerPixel = float(std::sqrt(texels / pixels));
  footprint.TexelForPixel = aligned && !footprint.Angled && pixels > 0;
  return footprint;
}

TGLSampling ChooseSampling(const TGLSamplingCase& c) {
  if (c.Point || (c.Software && c.Footprint.TexelForPixel && !(c.LodBias > 0))) return TGLSampling::Nearest;
  if (!c.MipLevelsAllowed) return TGLSampling::Linear;
  if (c.Footprint.Angled && !c.Software && c.MaxAnisotropy > 1) return TGLSampling::Anisotropic;
  // A positive bias asks for a softer picture than its size gives.
  if (!c.Footprint.Angled && c.Footprint.TexelsPerPixel > AboutItsSize && c.FinerLevelAllowed) {
    const double lod = std::log2(double(c.Footprint.TexelsPerPixel)) + c.LodBias;
    if (lod > 0 && lod - std::floor(lod) > 0.5) return TGLSampling::FinerLevel;
  }
  if (c.Footprint.Angled || c.Footprint.TexelsPerPixel > AboutItsSize || c.LodBias > 0) return TGLSampling::MipLinear;
  return TGLSampling::Linear;
}

int32_t FinerLevelOf(const TGLSamplingCase& c) {
  const double lod = std::log2(std::max(1.0, double(c.Footprint.TexelsPerPixel))) + c.LodBias;
  return int32_t(std::clamp(std::floor(lod), 0.0, 15.0));
}

namespace {
std::atomic<TFinerLevelRoad> Road{TFinerLevelRoad::BaseLevel};
}

TFinerLevelRoad FinerLevelRoad() { return Road.load(std::memory_order_relaxed); }

void SetFinerLevelRoad(TFinerLevelRoad road) { Road.store(road, std::memory_order_relaxed); }
