#include "platform/host/video/HostGLSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(HostGLSampling, SoftwareRenderersAreKnownByTheirNames) {
  EXPECT_TRUE(IsSoftwareRenderer("llvmpipe (LLVM 15.0.6, 256 bits)"));
  EXPECT_TRUE(IsSoftwareRenderer("softpipe"));
  EXPECT_FALSE(IsSoftwareRenderer("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"));
  EXPECT_FALSE(IsSoftwareRenderer(""));
}

TEST(HostGLSampling, ChoiceFollowsTheRendererAndThePicture) {
  const TGLFootprint atSize{false, 1.0f}, nearlyAtSize{false, 1.1f}, smaller{false, 1.3f}, larger{false, 0.6f},
      angled{true, 1.0f}, texelForPixel{false, 1.0f, true};
  struct TCase {
    const char* Name;
    TGLSamplingCase Case;
    TGLSampling Expected;
  };
  const TCase cases[] = {
      {"point filter", {false, 4, true, true, 0, smaller}, TGLSampling::Nearest},
      {"no mip levels allowed", {false, 4, false, false, 0, smaller}, TGLSampling::Linear},
      {"hardware, at its size", {false, 4, false, true, 0, atSize}, TGLSampling::Linear},
      {"hardware, nearly at its size", {false, 4, false, true, 0, nearlyAtSize}, TGLSampling::Linear},
      {"hardware, enlarged", {false, 4, false, true, 0, larger}, TGLSampling::Linear},
      {"hardware, smaller", {false, 4, false, true, 0, smaller}, TGLSampling::MipLinear},
      {"hardware, at an angle", {false, 4, false, true, 0, angled}, TGLSampling::Anisotropic},
      {"hardware without anisotropy, at an angle", {false, 1, false, true, 0, angled}, TGLSampling::MipLinear},
      {"software, at its size", {true, 16, false, true, 0, atSize}, TGLSampling::Linear},
      {"software, smaller", {true, 16, false, true, 0, smaller}, TGLSampling::MipLinear},
      {"software, at an angle", {true, 16, false, true, 0, angled}, TGLSampling::MipLinear},
      {"software, at its size, softened by a bias", {true, 16, false, true, 0.5f, atSize}, TGLSampling::MipLinear},
      {"software, at its size, sharpened by a bias", {true, 16, false, true, -0.5f, atSize}, TGLSampling::Linear},
      // Texel centres on pixel centres: the nearest texel is the linear
      // filter's answer, for a quarter of the reads on a software renderer.
      {"software, texel for pixel", {true, 16, false, true, 0, texelForPixel}, TGLSampling::Nearest},
      {"software, texel for pixel, no mip levels", {true, 1, false, false, 0, texelForPixel}, TGLSampling::Nearest},
      {"software, texel for pixel, softened by a bias", {true, 16, false, true, 0.5f, texelForPixel},
       TGLSampling::MipLinear},
      {"hardware, texel for pixel", {false, 4, false, false, 0, texelForPixel}, TGLSampling::Linear},
      // Drawn at less than three quarters of a level's size: that level
      // through a filter, whatever program draws it.
      {"at 0.77 of a level", {true, 16, false, true, 0, {false, 1.3f}}, TGLSampling::MipLinear},
      {"at 0.54 of a level", {true, 16, false, true, 0, {false, 1.85f}}, TGLSampling::FinerLevel},
      {"at 0.54 of the next level", {false, 4, false, true, 0, {false, 3.7f}}, TGLSampling::FinerLevel},
      {"at 0.8 of the next level", {false, 4, false, true, 0, {false, 2.5f}}, TGLSampling::MipLinear},
      {"at 0.77, softened by a bias", {true, 16, false, true, 0.3f, {false, 1.3f}},
       TGLSampling::FinerLevel},
      {"at 0.54, no mip levels", {true, 16, false, false, 0, {false, 1.85f}}, TGLSampling::Linear},
      {"at an angle", {true, 16, false, true, 0, {true, 1.85f}}, TGLSampling::MipLinear},
  };
  for (const TCase& c : cases) EXPECT_EQ(int(ChooseSampling(c.Case)), int(c.Expected)) << c.Name;
}

// Vertices of position (x, y, z) and one texture coordinate set.
struct TVertex {
  float X, Y, Z;
  uint32_t Diffuse;
  float U, V;
};

std::vector<uint8_t> Bytes(const std::vector<TVertex>& vertices) {
  std::vector<uint8_t> bytes(vertices.size() * sizeof(TVertex));
  std::memcpy(bytes.data(), vertices.data(), bytes.size());
  return bytes;
}

// A quad of w x h target pixels from (left, top) (x, y in pixels, mapped by
// an orthographic projection onto a viewport of vw x vh) showing all of the
// texture, upside down when flipped.
std::vector<TVertex> PixelQuad(float w, float h, float vw, float vh, float left = 0, float top = 0,
                               bool flipped = false) {
  auto x = [&](float px) { return (left + px) / vw * 2 - 1; };
  auto y = [&](float py) { return (top + py) / vh * 2 - 1; };
  const float v0 = flipped ? 1 : 0, v1 = flipped ? 0 : 1;
  return {{x(0), y(0), 0, 0, 0, v0}, {x(w), y(0), 0, 0, 1, v0}, {x(0), y(h), 0, 0, 0, v1},
          {x(w), y(0), 0, 0, 1, v0}, {x(w), y(h), 0, 0, 1, v1}, {x(0), y(h), 0, 0, 0, v1}};
}

TEST(HostGLSampling, FootprintGivesTheScaleAndWhetherThePieceIsSeenAtAnAngle) {
  const T3DMatrix identity = T3DMatrix::Identity();
  struct TCase {
    const char* Name;
    float QuadW, QuadH;  // target pixels
    int32_t TexW, TexH;
    float Scale;
  };
  const TCase cases[] = {
      {"at its size", 1920, 1080, 1920, 1080, 1.0f},
      {"full HD in a 1280 x 720 view", 1280, 720, 1920, 1080, 1.5f},
      {"enlarged twice", 512, 512, 256, 256, 0.5f},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> data = Bytes(PixelQuad(c.QuadW, c.QuadH, 1920, 1080));
    TGLFootprint f =
        MeasureFootprint(data, sizeof(TVertex), offsetof(TVertex, U), identity, 1920, 1080, c.TexW, c.TexH);
    EXPECT_NEAR(f.TexelsPerPixel, c.Scale, 0.01f) << c.Name;
    EXPECT_FALSE(f.Angled) << c.Name;
  }

  // The same quad turned about the vertical axis under a perspective
  // projection (w = z): its right edge is farther away than its left.
  T3DMatrix perspective{};
  perspective.M[0][0] = perspective.M[1][1] = 1;
  perspective.M[2][3] = 1;  // w = z
  std::vector<TVertex> turned = {{-1, -1, 1, 0, 0, 0}, {1, -1, 2, 0, 1, 0}, {-1, 1, 1, 0, 0, 1},
                                 {1, -1, 2, 0, 1, 0},  {1, 1, 2, 0, 1, 1},  {-1, 1, 1, 0, 0, 1}};
  std::vector<uint8_t> data = Bytes(turned);
  EXPECT_TRUE(MeasureFootprint(data, sizeof(TVertex), offsetof(TVertex, U), perspective, 640, 480, 512, 512).Angled);
  // Moved away but facing the eye: smaller, not at an angle.
  for (TVertex& v : turned) v.Z = 2;
  data = Bytes(turned);
  TGLFootprint away = MeasureFootprint(data, sizeof(TVertex), offsetof(TVertex, U), perspective, 640, 480, 640, 480);
  EXPECT_FALSE(away.Angled);
  EXPECT_NEAR(away.TexelsPerPixel, 2.0f, 0.01f);
}

// Texel for pixel: texel centres on pixel centres, one to one, in every
// triangle within the viewport; a soft edge's fringe (its texture
// coordinates held at the picture's edge) counts only outside it.
TEST(HostGLSampling, FootprintTellsAPieceShownTexelForPixel) {
  const T3DMatrix identity = T3DMatrix::Identity();
  struct TCase {
    const char* Name;
    std::vector<TVertex> Vertices;
    int32_t TexW, TexH;
    bool TexelForPixel;
  };
  // A fringe along the left edge: positions a pixel apart, the texture
  // coordinates of the edge at both.
  auto fringe = [](float at) {
    auto x = [](float px) { return px / 1920 * 2 - 1; };
    auto y = [](float py) { return py / 1080 * 2 - 1; };
    return std::vector<TVertex>{{x(at - 1), y(0), 0, 0, 0, 0}, {x(at), y(0), 0, 0, 0, 0}, {x(at), y(100), 0, 0, 0, 0.1f}};
  };
  auto with = [](std::vector<TVertex> a, const std::vector<TVertex>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A video frame's 1920 x 1080 in its texture of 1928 x 1088.
  auto padded = [](std::vector<TVertex> quad) {
    for (TVertex& v : quad) v.U *= 1920.0f / 1928, v.V *= 1080.0f / 1088;
    return quad;
  };
  const TCase cases[] = {
      {"a full view at its size", PixelQuad(1920, 1080, 1920, 1080), 1920, 1080, true},
      {"a padded texture at its size", padded(PixelQuad(1920, 1080, 1920, 1080)), 1928, 1088, true},
      {"at its size, whole pixels in", PixelQuad(640, 360, 1920, 1080, 100, 50), 640, 360, true},
      {"at its size, upside down", PixelQuad(640, 360, 1920, 1080, 100, 50, true), 640, 360, true},
      {"half a pixel off", PixelQuad(640, 360, 1920, 1080, 100.5f, 50), 640, 360, false},
      {"enlarged", PixelQuad(1280, 720, 1920, 1080), 640, 360, false},
      {"smaller", PixelQuad(1280, 720, 1920, 1080), 1920, 1080, false},
      {"a fringe outside the view", with(PixelQuad(1920, 1080, 1920, 1080), fringe(0)), 1920, 1080, true},
      {"a fringe within the view", with(PixelQuad(640, 360, 1920, 1080, 100, 50), fringe(100)), 640, 360, false},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> data = Bytes(c.Vertices);
    TGLFootprint f =
        MeasureFootprint(data, sizeof(TVertex), offsetof(TVertex, U), identity, 1920, 1080, c.TexW, c.TexH);
    EXPECT_EQ(f.TexelForPixel, c.TexelForPixel) << c.Name;
  }
}

}  // namespace
