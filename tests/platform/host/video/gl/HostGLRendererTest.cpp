#include "platform/host/video/HostGLRenderer.h"

#include "tests/platform/host/video/gl/GLTestSupport.h"

using HostGLRendererTest = GLTest;

TEST_F(HostGLRendererTest, ClearsAndDrawsTopRowFirst) {
  ASSERT_TRUE(Renderer->BeginScene());
  ClearTarget(ARGB(255, 0, 0, 255));
  // The upper half only: row 0 is the top of the picture.
  ASSERT_TRUE(DrawRect({}, 0, 0, 64, 32, ARGB(255, 255, 0, 0), dfModulateColor | dfModulateAlpha));
  ASSERT_TRUE(Renderer->EndScene());
  T3DSurface* back = Renderer->GetRenderTarget();
  EXPECT_TRUE(Near(ReadAt(back, 10, 5), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(ReadAt(back, 10, 40), ARGB(255, 0, 0, 255)));
}
