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
  const TGLFootprint atSize{false, 1.0f}, nearlyAtSize{false, 1.1f}, smaller{false, 1.5f}, larger{false, 0.6f},
      angled{true, 1.0f};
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

// A quad of w x h target pixels (x, y in pixels, mapped by an orthographic
// projection onto a viewport of vw x vh) showing all of the texture.
std::vector<TVertex> PixelQuad(float w, float h, float vw, float vh) {
  auto x = [&](float px) { return px / vw * 2 - 1; };
  auto y = [&](float py) { return py / vh * 2 - 1; };
  return {{x(0), y(0), 0, 0, 0, 0}, {x(w), y(0), 0, 0, 1, 0}, {x(0), y(h), 0, 0, 0, 1},
          {x(w), y(0), 0, 0, 1, 0}, {x(w), y(h), 0, 0, 1, 1}, {x(0), y(h), 0, 0, 0, 1}};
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

}  // namespace
