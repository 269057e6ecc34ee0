#include "platform/host/video/HostGLSampling.h"

#include <algorithm>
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
    if (!visible) continue;
    pixels += std::abs(double(sx[1] - sx[0]) * (sy[2] - sy[0]) - double(sx[2] - sx[0]) * (sy[1] - sy[0]));
    texels += std::abs(double(u[1] - u[0]) * (v[2] - v[0]) - double(u[2] - u[0]) * (v[1] - v[0]));
  }
  // Depth that changes by more than a fiftieth across the piece changes its
  // scale as much: it is seen at an angle.
  if (!first && maxW > minW * 1.02f) footprint.Angled = true;
  if (pixels > 0) footprint.TexelsPerPixel = float(std::sqrt(texels / pixels));
  return footprint;
}

TGLSampling ChooseSampling(const TGLSamplingCase& c) {
  if (c.Point) return TGLSampling::Nearest;
  if (!c.MipLevelsAllowed) return TGLSampling::Linear;
  if (c.Footprint.Angled && !c.Software && c.MaxAnisotropy > 1) return TGLSampling::Anisotropic;
  // A positive bias asks for a softer picture than its size gives.
  if (c.Footprint.Angled || c.Footprint.TexelsPerPixel > AboutItsSize || c.LodBias > 0) return TGLSampling::MipLinear;
  return TGLSampling::Linear;
}
