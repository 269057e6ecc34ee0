#include "render3d/DrawShaders3D.h"

#include "tests/platform/host/video/gl/GLTestSupport.h"

using HostGLComposerShadersTest = GLTest;

// The frame composer's programs are GLSL for this back-end's prelude: each
// compiles, links with the fixed vertex stage and draws.
TEST_F(HostGLComposerShadersTest, EveryComposerProgramCompilesAndDraws) {
  for (int i = 0; i < csShaderCount; ++i) {
    auto shader = TComposerShader(i);
    SCOPED_TRACE(ComposerShaderName(shader));
    TLogCapture log;
    TRef<T3DShader> made = Renderer->CreateShader(GetShaderCode(shader), false);
    ASSERT_NE(made, nullptr) << (log.Lines().empty() ? std::string() : log.Lines().back());
    ASSERT_TRUE(Renderer->SetShader(made.get()));
    EXPECT_TRUE(DrawRect({}, 0, 0, 64, 64, 0xFFFFFFFF, 0));
    Renderer->SetShader(nullptr);
  }
}
