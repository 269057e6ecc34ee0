// A picture with a photo's detail, made in place of one: colour that
// changes at every scale from broad areas to single pixels, and hard edges
// between areas, so that its fine detail beats with the pixels where a
// drawn picture is sampled badly. The same size gives the same picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/SysImage.h"
#include "imaging/kvColors.h"

namespace photo_pattern {

inline uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ salt * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

// Value noise in [0, 1] on a grid of `step` pixels, smoothly between its
// points.
inline float Noise(int32_t x, int32_t y, int32_t step, uint32_t salt) {
  const int32_t gx = x / step, gy = y / step;
  const float fx = float(x % step) / float(step), fy = float(y % step) / float(step);
  auto at = [&](int32_t i, int32_t j) {
    return float(Hash(uint32_t(gx + i), uint32_t(gy + j), salt) >> 8) / 16777216.0f;
  };
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float top = at(0, 0) + (at(1, 0) - at(0, 0)) * sx, bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * sx;
  return top + (bottom - top) * sy;
}

}  // namespace photo_pattern

// An opaque w x h picture (A8R8G8B8).
inline TRef<TSysBitmap> MakePhotoPattern(int32_t w, int32_t h) {
  using namespace photo_pattern;
  struct TOctave {
    int32_t Step;
    float Weight;
  };
  const TOctave octaves[] = {{512, 0.30f}, {128, 0.20f}, {32, 0.15f}, {8, 0.12f}, {3, 0.10f}, {1, 0.08f}};
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < h; ++y) {
    TARGB* row = reinterpret_cast<TARGB*>(bitmap->Row(y));
    for (int32_t x = 0; x < w; ++x) {
      float channel[3] = {};
      for (uint32_t c = 0; c < 3; ++c)
        for (const TOctave& o : octaves)
          channel[c] += o.Weight * (o.Step == 1 ? float(Hash(uint32_t(x), uint32_t(y), c) >> 8) / 16777216.0f
                                                : Noise(x, y, o.Step, c * 8 + uint32_t(o.Step)));
      // Areas of a darker tint with hard edges, as objects in a scene.
      const bool inside = Noise(x, y, 96, 99) > 0.55f;
      uint8_t v[3];
      for (int c = 0; c < 3; ++c) {
        const float level = inside ? channel[c] * (0.45f + 0.2f * float(c)) : channel[c] * 1.05f;
        v[c] = uint8_t(std::clamp(std::lround(level * 255.0f), 0l, 255l));
      }
      row[x] = MakeARGB(v[0], v[1], v[2], 255);
    }
  }
  return bitmap;
}
