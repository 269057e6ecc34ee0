/*
 * Checks that TBoxAntialiaser::DrawBox widens a 200 by 100 quad by one pixel only on the edges set
 * in its bitmask. It also checks that every vertex keeps the given colour and that the draw uses
 * the texture the antialiaser uploaded when it was built.
 */
#include "render3d/Dev3DBoxExt2.h"

#include <algorithm>

#include "tests/render3d/Render3DTestUtils.h"

namespace {

using Dev3DBoxExt2 = Render3DTest;

TEST_F(Dev3DBoxExt2, OnlyChosenEdgesFade) {
  MakeScreen();
  TRef<TBoxAntialiaser> box = New<TBoxAntialiaser>(Screen.get());
  EXPECT_TRUE(box->Texture->DeviceTexture) << "uploaded at once";
  // Bit 1 widens the left edge, 12 widens the right and bottom edges, and 15 widens all four,
  // which leaves bit 2 for the top. A widened edge moves out by one pixel, so for mask 1 the left
  // goes from 100 to 99 while the other sides stay put.
  const struct {
    uint8_t Edges;
    float Left, Top, Right, Bottom;
  } cases[] = {
      {0, 100, 50, 300, 150},   // a plain coloured quad
      {15, 99, 49, 301, 151},
      {1, 99, 50, 300, 150},
      {12, 100, 50, 301, 151},
  };
  for (const auto& c : cases) {
    Screen->BeginScene();
    Engine->Draws.clear();
    box->DrawBox(T3DPoint{100, 50, 0}, T3DPoint{320, 240, -480}, T3DPoint{200, 0, 0}, T3DPoint{0, 100, 0},
                 0xFF102030, 0xFF102030, 0xFF102030, 0xFF102030, c.Edges);
    Screen->EndScene(false);
    ASSERT_EQ(Engine->Draws.size(), 1u);
    // The bounds start beyond any vertex, so the first vertex replaces all four.
    float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
    for (const TVertexParams& v : Engine->Draws[0].Vertices) {
      left = std::min(left, v.X);
      right = std::max(right, v.X);
      top = std::min(top, v.Y);
      bottom = std::max(bottom, v.Y);
      // The mask drops alpha, so only the colour channels have to match on every vertex.
      EXPECT_EQ(v.Diffuse & 0x00FFFFFF, 0x102030u);
    }
    EXPECT_FLOAT_EQ(left, c.Left) << int(c.Edges);
    EXPECT_FLOAT_EQ(top, c.Top) << int(c.Edges);
    EXPECT_FLOAT_EQ(right, c.Right) << int(c.Edges);
    EXPECT_FLOAT_EQ(bottom, c.Bottom) << int(c.Edges);
    EXPECT_EQ(Engine->Draws[0].Textures[0], box->Texture->DeviceTexture.get());
  }
}

}  // namespace
