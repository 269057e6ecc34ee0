/*
 * Checks the OpenGL renderer through the GLTest fixture. Each test draws into the 64 × 64 back
 * buffer or a render-target texture, reads the pixels back and compares them with Near against
 * values worked out here. Blend models the three blend modes in doubles, for straight and
 * premultiplied sources and targets, and packs the result to bytes. Tests that switch to a texture
 * target return to the back buffer when later draws or reads need it. Beyond blending, the tests
 * cover orientation, stage flags, skipped blending, addressing, filtering, the viewport, copies,
 * pixel limits and GLSL shaders.
 */
#include "platform/host/video/HostGLRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/host/video/HostGLContext.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

using HostGLRendererTest = GLTest;

namespace {
struct TColorF {
  double A, R, G, B;
};

// Each byte becomes a fraction of 255: 128 gives about 0.502, and 255 gives 1.
TColorF Unpack(TARGB c) {
  return TColorF{double(c >> 24) / 255, double((c >> 16) & 255) / 255, double((c >> 8) & 255) / 255,
                 double(c & 255) / 255};
}

TARGB Pack(const TColorF& c) {
  // Clamps to [0, 1] and rounds to the nearest byte: 0.5 gives 127.5, which std::lround takes to
  // 128.
  auto byte = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  return byte(c.A) << 24 | byte(c.R) << 16 | byte(c.G) << 8 | byte(c.B);
}

// The blend of source s over destination d by the rules of the three modes.
TARGB Blend(uint8_t mode, bool premultipliedSource, bool premultipliedTarget, TARGB source, TARGB dest) {
  // Maximum takes each channel's larger value. The other modes scale the destination by 1 − source
  // alpha, and the source factors are chosen below.
  TColorF s = Unpack(source), d = Unpack(dest), out;
  double colorFactor = s.A, alphaFactor = s.A;  // of the source
  if (mode == bmMaximum)
    return Pack(TColorF{std::max(s.A, d.A), std::max(s.R, d.R), std::max(s.G, d.G), std::max(s.B, d.B)});
  // A premultiplied source under bmAlpha already carries its alpha, so its colour and alpha are
  // added whole, whatever the target.
  if (mode == bmAlpha && premultipliedSource) {
    colorFactor = alphaFactor = 1;
  } else if (mode == bmSeparateAlpha || premultipliedTarget) {
    // Separate alpha, or a premultiplied target, keeps colour × source alpha but adds the source
    // alpha whole. ARGB(128, 250, 100, 20) over alpha 160 then gives 0.502 + 0.627 × 0.498 =
    // 0.815, byte 208, against 144 for a straight target under bmAlpha.
    alphaFactor = 1;
  }
  // Red for that straight source over ARGB(160, 40, 200, 90): 0.980 × 0.502 + 0.157 × 0.498 =
  // 0.570, byte 145.
  out.R = s.R * colorFactor + d.R * (1 - s.A);
  out.G = s.G * colorFactor + d.G * (1 - s.A);
  out.B = s.B * colorFactor + d.B * (1 - s.A);
  out.A = s.A * alphaFactor + d.A * (1 - s.A);
  return Pack(out);
}
}  // namespace

TEST_F(HostGLRendererTest, ClearsAndDrawsTopRowFirst) {
  ASSERT_TRUE(Renderer->BeginScene());
  ClearTarget(ARGB(255, 0, 0, 255));
  // The upper half only: row 0 is the top of the picture.
  ASSERT_TRUE(DrawRect({}, 0, 0, 64, 32, ARGB(255, 255, 0, 0), dfModulateColor | dfModulateAlpha));
  ASSERT_TRUE(Renderer->EndScene());
  T3DSurface* back = Renderer->GetRenderTarget();
  EXPECT_TRUE(Near(ReadAt(back, 10, 5), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(ReadAt(back, 10, 40), ARGB(255, 0, 0, 255)));
  // Pixel centres at 31.5 fall inside a rectangle that ends at 32, and those at 32.5 do not, so
  // the edge lies exactly between these two checks.
  EXPECT_TRUE(Near(ReadAt(back, 63, 31), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(ReadAt(back, 63, 32), ARGB(255, 0, 0, 255)));
}

TEST_F(HostGLRendererTest, BlendModesWithStraightAndPremultipliedTexturesAndTargets) {
  const TARGB dest = ARGB(160, 40, 200, 90);
  const TARGB straight = ARGB(128, 250, 100, 20);
  // The premultiplied colour is the straight one times 128/255: 250 becomes 125, 100 becomes 50
  // and 20 becomes 10.
  const TARGB premultiplied = ARGB(128, 125, 50, 10);
  // Three modes, two kinds of source and two kinds of target make twelve cases, each with a fresh
  // target cleared to dest.
  for (uint8_t mode : {bmAlpha, bmMaximum, bmSeparateAlpha})
    for (bool premultipliedSource : {false, true})
      for (bool premultipliedTarget : {false, true}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " source " << premultipliedSource << " target "
                                        << premultipliedTarget);
        TRef<T3DTexture> target = Renderer->CreateTexture(tkRenderTargetAlpha, 64, 64, false);
        ASSERT_NE(target, nullptr);
        target->Premultiplied = premultipliedTarget;
        TARGB color = premultipliedSource ? premultiplied : straight;
        TRef<T3DTexture> source = MakeFlatTexture(tkPicture, 8, 8, color);
        ASSERT_NE(source, nullptr);
        source->Premultiplied = premultipliedSource;
        ASSERT_TRUE(Renderer->SetRenderTarget(target->GetSurface(0)));
        ClearTarget(dest);
        Renderer->SetBlendMode(mode);
        // The expectation takes the texel colour alone as the source, so white vertices with only
        // dfTextured must leave it unchanged.
        ASSERT_TRUE(DrawRect({source.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
        EXPECT_TRUE(Near(ReadAt(target->GetSurface(0), 20, 20),
                         Blend(mode, premultipliedSource, premultipliedTarget, color, dest)));
        T3DSurface* back = nullptr;
        ASSERT_TRUE(Renderer->GetBackBuffer(back));
        // Returns to the back buffer before the next case, which makes its own target.
        ASSERT_TRUE(Renderer->SetRenderTarget(back));
      }
}

TEST_F(HostGLRendererTest, StageFlagsWithOpaqueAndAlphaTextures) {
  const TARGB texel = ARGB(100, 200, 120, 40);
  const TARGB vertex = ARGB(128, 255, 128, 64);
  TRef<T3DTexture> picture = MakeFlatTexture(tkPicture, 8, 8, texel);
  // Render targets are filled by drawing into them; an opaque one keeps no alpha.
  TRef<T3DTexture> opaque = Renderer->CreateTexture(tkRenderTarget, 8, 8, false);
  TRef<T3DTexture> straightTarget = Renderer->CreateTexture(tkRenderTargetAlpha, 8, 8, false);
  TRef<T3DTexture> premultipliedTarget = Renderer->CreateTexture(tkRenderTargetAlpha, 8, 8, false);
  premultipliedTarget->Premultiplied = 1;
  // Each target is bound and cleared to the texel colour. The opaque one drops the alpha of 100
  // and reads back 255, as its case below records.
  for (T3DTexture* t : {opaque.get(), straightTarget.get(), premultipliedTarget.get()}) {
    ASSERT_TRUE(Renderer->SetRenderTarget(t->GetSurface(0)));
    ClearTarget(texel);
  }
  T3DSurface* back = nullptr;
  // The draws below go to the back buffer and are read at (30, 30).
  ASSERT_TRUE(Renderer->GetBackBuffer(back));
  ASSERT_TRUE(Renderer->SetRenderTarget(back));
  // Straight textures only: premultiplied ones blend with one.
  premultipliedTarget->Premultiplied = 0;
  struct Case {
    const char* Name;
    T3DTexture* Texture;
    bool AlphaIgnored;  // with bit 2 the alpha is the vertex's alone
    uint8_t TexelAlpha;
  };
  // Under dfModulateAlpha, a picture multiplies its texel alpha by the vertex alpha; for the two
  // render targets the vertex alpha replaces the texel's, which AlphaIgnored records.
  const Case cases[] = {{"picture", picture.get(), false, 100},
                        {"opaque target", opaque.get(), true, 255},
                        {"straight target", straightTarget.get(), true, 100}};
  for (const Case& c : cases)
    for (uint8_t flags : {uint8_t(dfTextured), uint8_t(dfTextured | dfModulateColor),
                          uint8_t(dfTextured | dfModulateAlpha), uint8_t(dfTextured | dfModulateColor | dfModulateAlpha)}) {
      SCOPED_TRACE(testing::Message() << c.Name << " flags " << int(flags));
      // Worked for the picture with dfTextured | dfModulateAlpha: alpha is 0.392 × 0.502 = 0.197
      // and red is 0.784 × 0.197 = 0.154, byte 39. Without dfModulateColor, the vertex colour
      // leaves red, green and blue alone.
      TColorF t = Unpack(texel), v = Unpack(vertex), s = t;
      t.A = c.TexelAlpha / 255.0;
      s.A = t.A;
      if (flags & dfModulateColor) s = TColorF{s.A, t.R * v.R, t.G * v.G, t.B * v.B};
      if (flags & dfModulateAlpha) s.A = c.AlphaIgnored ? v.A : t.A * v.A;
      ClearTarget(ARGB(255, 0, 0, 0));
      Renderer->SetBlendMode(bmAlpha);
      ASSERT_TRUE(DrawRect({c.Texture}, 0, 0, 64, 64, vertex, flags));
      // Over opaque black: colour × source alpha, alpha accumulates.
      TColorF expected{s.A + (1 - s.A), s.R * s.A, s.G * s.A, s.B * s.A};
      EXPECT_TRUE(Near(ReadAt(back, 30, 30), Pack(expected) | 0xFF000000, 2));
    }
}

// Full alpha everywhere (opaque textures, opaque vertices) draws without
// blending, with the pixels blending would give.
TEST_F(HostGLRendererTest, OpaqueDrawsSkipBlending) {
  // Each case records whether GL_BLEND should be on after the draw. The pixel is checked against
  // the blend model either way, so skipping blending must not change the result.
  const TARGB dest = ARGB(160, 40, 200, 90);
  const TARGB texel = ARGB(255, 250, 100, 20);
  TRef<T3DTexture> opaque = MakeFlatTexture(tkPicture, 8, 8, texel);
  // The opaque and unmarked textures hold equal texels and differ only in the Opaque flag, so the
  // unmarked case blending shows that the flag, not the contents, decides.
  opaque->Opaque = true;
  TRef<T3DTexture> unmarked = MakeFlatTexture(tkPicture, 8, 8, texel);
  TRef<T3DTexture> straight = Renderer->CreateTexture(tkRenderTargetAlpha, 64, 64, false);
  TRef<T3DTexture> premultiplied = Renderer->CreateTexture(tkRenderTargetAlpha, 64, 64, false);
  ASSERT_TRUE(opaque && unmarked && straight && premultiplied);
  premultiplied->Premultiplied = 1;
  const struct {
    const char* Name;
    T3DTexture* Texture;  // null: a colour quad
    TARGB Vertex;
    uint8_t Flags;
    uint8_t Mode;
    bool Blends;
  } cases[] = {
      {"opaque texture", opaque.get(), 0xFFFFFFFF, dfTextured | dfModulateAlpha, bmAlpha, false},
      {"opaque texture, translucent vertices", opaque.get(), 0x80FFFFFF, dfTextured | dfModulateAlpha, bmAlpha, true},
      {"texture not known opaque", unmarked.get(), 0xFFFFFFFF, dfTextured | dfModulateAlpha, bmAlpha, true},
      {"opaque colour", nullptr, ARGB(255, 10, 20, 30), dfModulateColor | dfModulateAlpha, bmAlpha, false},
      {"translucent colour", nullptr, ARGB(200, 10, 20, 30), dfModulateColor | dfModulateAlpha, bmAlpha, true},
      {"opaque texture, maximum", opaque.get(), 0xFFFFFFFF, dfTextured | dfModulateAlpha, bmMaximum, true},
  };
  for (const auto& c : cases)
    for (bool premultipliedTarget : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.Name << (premultipliedTarget ? ", premultiplied target" : ""));
      // Both kinds of target are cleared to dest, whose alpha of 160 lets the premultiplied
      // target's alpha rule show in the result.
      T3DSurface* surface = (premultipliedTarget ? premultiplied : straight)->GetSurface(0);
      ASSERT_TRUE(Renderer->SetRenderTarget(surface));
      ClearTarget(dest);
      Renderer->SetBlendMode(c.Mode);
      std::vector<T3DTexture*> textures;
      if (c.Texture) textures.push_back(c.Texture);
      ASSERT_TRUE(DrawRect(textures, 0, 0, 64, 64, c.Vertex, c.Flags));
      // glIsEnabled reads the state that the last draw left behind.
      EXPECT_EQ(glIsEnabled(GL_BLEND) != GL_FALSE, c.Blends);
      // The texel alpha is 255, so a textured source is the texel colour with the vertex alpha:
      // vertices 0x80FFFFFF give ARGB(128, 250, 100, 20).
      TARGB source = c.Texture ? (texel & 0x00FFFFFF) | (c.Vertex & 0xFF000000) : c.Vertex;
      EXPECT_TRUE(Near(ReadAt(surface, 20, 20), Blend(c.Mode, false, premultipliedTarget, source, dest), 2));
    }
  // Restores bmAlpha and the back buffer, both of which the loop changed.
  Renderer->SetBlendMode(bmAlpha);
  T3DSurface* back = nullptr;
  ASSERT_TRUE(Renderer->GetBackBuffer(back));
  ASSERT_TRUE(Renderer->SetRenderTarget(back));
}

// A pixel shader whose alpha is the vertex colour's (a video frame's) draws
// opaque vertices unblended too; any other pixel shader blends, its alpha
// being its own.
TEST_F(HostGLRendererTest, APixelShaderTakingTheVertexAlphaSkipsBlendingOverOpaqueVertices) {
  const TARGB dest = ARGB(255, 40, 200, 90);
  // Both shaders compile the same code and differ only in AlphaFromVertex, so that flag alone
  // decides whether opaque vertices blend.
  TBytes code = GlslCode("void main() { FragColor = vec4(0.8, 0.4, 0.2, Diffuse.a); }\n");
  TRef<T3DShader> fromVertex = Renderer->CreateShader(code, false);
  TRef<T3DShader> own = Renderer->CreateShader(code, false);
  ASSERT_TRUE(fromVertex && own);
  fromVertex->AlphaFromVertex = 1;
  const struct {
    const char* Name;
    T3DShader* Shader;
    TARGB Vertex;
    bool Blends;
  } cases[] = {{"alpha from the vertices, opaque", fromVertex.get(), 0xFFFFFFFF, false},
               {"alpha from the vertices, translucent", fromVertex.get(), 0x80FFFFFF, true},
               {"alpha of its own", own.get(), 0xFFFFFFFF, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ClearTarget(dest);
    Renderer->SetBlendMode(bmAlpha);
    ASSERT_TRUE(Renderer->SetShader(c.Shader));
    ASSERT_TRUE(DrawRect({}, 0, 0, 64, 64, c.Vertex, 0));
    EXPECT_EQ(glIsEnabled(GL_BLEND) != GL_FALSE, c.Blends);
    ASSERT_TRUE(Renderer->SetShader(nullptr));
    // The back buffer reads alpha as full.
    const TARGB source = ARGB(c.Vertex >> 24, 204, 102, 51);
    EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 20, 20),
                     Blend(bmAlpha, false, false, source, dest) | 0xFF000000u, 2));
  }
}

// A list whose inner triangles are opaque and whose others are not (a
// picture with soft edges) is drawn in runs, the opaque ones unblended; the
// triangles keep their order where they overlap.
TEST_F(HostGLRendererTest, OpaqueAndTranslucentTrianglesOfOneListKeepTheirOrder) {
  // b's alpha of 128 makes it the only translucent colour, so only the middle two triangles need
  // blending.
  const TARGB dest = ARGB(255, 40, 200, 90), a = ARGB(255, 250, 0, 0), b = ARGB(128, 0, 0, 250),
              c = ARGB(255, 0, 250, 0);
  TRef<T3DVertexList> list = Renderer->CreateVertexList(18, voDiffuse, 1);
  ASSERT_NE(list, nullptr);
  TVertexParams v[18];
  // Clockwise on screen, as the renderer keeps them.
  auto quad = [&](int32_t at, float left, float top, float right, float bottom, TARGB colour) {
    const float corners[6][2] = {{left, top},  {right, top},    {left, bottom},
                                 {right, top}, {right, bottom}, {left, bottom}};
    for (int32_t i = 0; i < 6; ++i) {
      v[at + i].X = corners[i][0];
      v[at + i].Y = corners[i][1];
      v[at + i].Diffuse = colour;
    }
  };
  quad(0, 0, 0, 32, 64, a);   // the left half, opaque
  quad(6, 0, 0, 64, 64, b);   // all of it, translucent, over a
  quad(12, 0, 0, 16, 16, c);  // the top left corner, opaque, over both
  list->WriteVertices(0, v, 0, 18);
  // Six triangles from vertex 0, drawn by one DrawVertexList call.
  list->SetPrimitives(0, 6, ptTriangleList);
  ClearTarget(dest);
  ASSERT_TRUE(Renderer->DrawVertexList({}, list.get(), dfModulateColor | dfModulateAlpha));
  T3DSurface* target = Renderer->GetRenderTarget();
  // c is drawn last and is opaque, so its corner shows c alone, even though b lies beneath it.
  EXPECT_TRUE(Near(ReadAt(target, 8, 8), c, 2));
  // The back buffer reads alpha as full.
  EXPECT_TRUE(Near(ReadAt(target, 20, 40), Blend(bmAlpha, false, false, b, a) | 0xFF000000u, 2));
  // To the right of a, b lands directly on dest.
  EXPECT_TRUE(Near(ReadAt(target, 50, 40), Blend(bmAlpha, false, false, b, dest) | 0xFF000000u, 2));
}

TEST_F(HostGLRendererTest, AddressModesWithPointFiltering) {
  const TARGB texels[4] = {ARGB(255, 255, 0, 0), ARGB(255, 0, 255, 0), ARGB(255, 0, 0, 255),
                           ARGB(255, 255, 255, 255)};
  // A lambda passed as a function pointer cannot capture, so it reaches the texel table through a
  // static pointer.
  static const TARGB* palette = texels;
  TRef<T3DTexture> strip = MakeTexture(tkPicture, 4, 1, [](int32_t x, int32_t) { return palette[x]; });
  ASSERT_NE(strip, nullptr);
  for (uint8_t mode : {taWrap, taClamp, taMirror}) {
    SCOPED_TRACE(int(mode));
    strip->SetAddressMode(mode, mode);
    strip->SetFilter(tfPoint);
    ClearTarget(0);
    // u runs from −1 to 2 across the target.
    ASSERT_TRUE(DrawRect({strip.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured, -1, 0, 2, 1));
    std::vector<TARGB> pixels = Read(Renderer->GetRenderTarget());
    for (int32_t x = 0; x < 64; ++x) {
      // The texel coordinate of pixel x is u = −1 + 3(x + 0.5)/64, times 4 texels: at x 0 that is
      // −3.906, whose floor is −4.
      double texel = (-1 + 3 * (x + 0.5) / 64) * 4;
      if (std::fabs(texel - std::round(texel)) < 0.1) continue;  // on a texel edge
      int32_t i = int32_t(std::floor(texel));
      // For i = −4, wrap gives 0 and clamp gives 0. Mirror gives 3, because mirroring repeats
      // every 8 texels and counts back down in the upper four.
      int32_t index = mode == taWrap    ? ((i % 4) + 4) % 4
                      : mode == taClamp ? std::clamp(i, 0, 3)
                                        : (((i % 8) + 8) % 8 < 4 ? ((i % 8) + 8) % 8 : 7 - ((i % 8) + 8) % 8);
      // Row 10 stands for every row, since the strip is one texel high.
      EXPECT_TRUE(Near(pixels[size_t(10 * 64 + x)], texels[index])) << "x " << x;
    }
  }
}

TEST_F(HostGLRendererTest, LinearFilteringBlendsNeighbours) {
  TRef<T3DTexture> ramp = MakeTexture(tkPicture, 2, 1, [](int32_t x, int32_t) {
    return x == 0 ? ARGB(255, 0, 0, 0) : ARGB(255, 255, 255, 255);
  });
  // Clamped, so u near 0 and near 1 reads the edge texel instead of wrapping to the other one.
  ramp->SetAddressMode(taClamp, taClamp);
  for (uint8_t filter : {tfPoint, tfLinear}) {
    SCOPED_TRACE(int(filter));
    ramp->SetFilter(filter);
    // The rectangle covers the whole target, so no clear is needed between filters.
    ASSERT_TRUE(DrawRect({ramp.get()}, 0, 0, 64, 64, 0xFFFFFFFF, dfTextured));
    std::vector<TARGB> pixels = Read(Renderer->GetRenderTarget());
    for (int32_t x : {0, 10, 20, 31, 33, 40, 50, 63}) {
      double u = (x + 0.5) / 64;
      // Texel centres sit at u 0.25 and 0.75, and linear filtering ramps from black to white
      // between them: x 40 gives u 0.633, value 0.766 × 255, byte 195. Point filtering switches at
      // u 0.5.
      double value = filter == tfPoint ? (u < 0.5 ? 0 : 255) : 255 * std::clamp(u * 2 - 0.5, 0.0, 1.0);
      uint8_t g = uint8_t(std::lround(value));
      EXPECT_TRUE(Near(pixels[size_t(5 * 64 + x)], ARGB(255, g, g, g), 2)) << "x " << x;
    }
  }
}

TEST_F(HostGLRendererTest, ClearIsClippedToTheViewportAndCullingDropsCounterClockwiseFaces) {
  ClearTarget(ARGB(255, 0, 0, 0));
  // The viewport limits the clear: the rectangle names the whole target, yet only pixels 16 to 47
  // on each axis turn green.
  ASSERT_TRUE(Renderer->SetViewport(TRect{16, 16, 48, 48}, 0, 1));
  TRect everything{0, 0, 64, 64};
  ASSERT_TRUE(Renderer->Clear(std::span<const TRect>(&everything, 1), ARGB(255, 0, 255, 0), 1, cfTarget | cfDepth));
  T3DSurface* back = Renderer->GetRenderTarget();
  EXPECT_TRUE(Near(ReadAt(back, 20, 20), ARGB(255, 0, 255, 0)));
  EXPECT_TRUE(Near(ReadAt(back, 5, 5), ARGB(255, 0, 0, 0)));
  // Back to the whole target before drawing, so a triangle near (5, 5) lies inside the viewport.
  ASSERT_TRUE(Renderer->SetViewport(TRect{0, 0, 64, 64}, 0, 1));
  // Counter-clockwise on screen: culled unless culling is off.
  TVertexParams v[3];
  v[0].X = 0, v[0].Y = 0, v[1].X = 0, v[1].Y = 64, v[2].X = 64, v[2].Y = 0;
  for (TVertexParams& p : v) p.Diffuse = ARGB(255, 255, 0, 0);
  Quad->WriteVertices(0, v, 0, 3);
  Quad->SetPrimitives(0, 1, ptTriangleList);
  ASSERT_TRUE(Renderer->SetCulling(false));
  ASSERT_TRUE(Renderer->DrawVertexList({}, Quad.get(), dfModulateColor | dfModulateAlpha));
  EXPECT_TRUE(Near(ReadAt(back, 5, 5), ARGB(255, 0, 0, 0)));
  ASSERT_TRUE(Renderer->SetCulling(true));
  ASSERT_TRUE(Renderer->DrawVertexList({}, Quad.get(), dfModulateColor | dfModulateAlpha));
  EXPECT_TRUE(Near(ReadAt(back, 5, 5), ARGB(255, 255, 0, 0)));
}

TEST_F(HostGLRendererTest, StretchRectCopiesWithoutFiltering) {
  // A 4 × 4 source, red, with its lower right 2 × 2 cleared blue.
  TRef<T3DTexture> source = Renderer->CreateTexture(tkRenderTargetAlpha, 4, 4, false);
  ASSERT_TRUE(Renderer->SetRenderTarget(source->GetSurface(0)));
  ClearTarget(ARGB(255, 255, 0, 0));
  TRect corner{2, 2, 4, 4};
  Renderer->Clear(std::span<const TRect>(&corner, 1), ARGB(255, 0, 0, 255), 1, cfTarget);
  T3DSurface* back = nullptr;
  Renderer->GetBackBuffer(back);
  TRect from{0, 0, 4, 4}, to{0, 0, 64, 64};
  // Stretched 16 times: pixel 31 samples source x 31.5 / 16 = 1.97, which is texel 1 and red,
  // while pixel 32 samples 2.03, texel 2 and blue.
  ASSERT_TRUE(Renderer->StretchRect(source->GetSurface(0), std::span<const TRect>(&from, 1), back,
                                    std::span<const TRect>(&to, 1)));
  // Nearest texels: a hard edge at the middle.
  EXPECT_TRUE(Near(ReadAt(back, 31, 31), ARGB(255, 255, 0, 0)));
  EXPECT_TRUE(Near(ReadAt(back, 32, 32), ARGB(255, 0, 0, 255)));
}

// Under a limit a clear, a draw and a copy change the pixels inside its
// area only, in the back buffer as in a target; lifted, they reach every
// pixel again.
TEST_F(HostGLRendererTest, ALimitKeepsClearsDrawsAndCopiesInsideItsArea) {
  // blue is the copy source for the last step, made and filled before any limit is set.
  TRef<T3DTexture> blue = Renderer->CreateTexture(tkRenderTarget, 64, 64, false);
  ASSERT_TRUE(Renderer->SetRenderTarget(blue->GetSurface(0)));
  ClearTarget(ARGB(255, 0, 0, 255));
  T3DSurface* back = nullptr;
  Renderer->GetBackBuffer(back);
  TRef<T3DTexture> target = Renderer->CreateTexture(tkRenderTarget, 64, 64, false);
  // Pixels 8 to 11 across and 4 to 7 down. The checks take two opposite corners inside the area
  // and the neighbour just outside each of its edges.
  const TRect area{8, 4, 12, 8};
  const TRect all{0, 0, 64, 64};
  // The same steps run on the back buffer and on a texture target.
  for (T3DSurface* surface : {back, target->GetSurface(0)}) {
    ASSERT_TRUE(Renderer->SetRenderTarget(surface));
    // Cleared before the limit is set, so the whole surface starts black.
    ClearTarget(ARGB(255, 0, 0, 0));
    Renderer->LimitPixelsTo(&area);
    const struct {
      const char* Name;
      std::function<void()> Paint;
      TARGB Colour;
    } steps[] = {
        {"clear", [&] { ClearTarget(ARGB(255, 0, 255, 0)); }, ARGB(255, 0, 255, 0)},
        {"draw", [&] { DrawRect({}, 0, 0, 64, 64, ARGB(255, 255, 0, 0), dfModulateColor | dfModulateAlpha); },
         ARGB(255, 255, 0, 0)},
        {"copy",
         [&] {
           Renderer->StretchRect(blue->GetSurface(0), std::span<const TRect>(&all, 1), surface,
                                 std::span<const TRect>(&all, 1));
         },
         ARGB(255, 0, 0, 255)},
    };
    for (const auto& step : steps) {
      step.Paint();
      EXPECT_TRUE(Near(ReadAt(surface, 8, 4), step.Colour)) << step.Name;
      EXPECT_TRUE(Near(ReadAt(surface, 11, 7), step.Colour)) << step.Name;
      for (auto [x, y] : {std::pair{7, 4}, {12, 7}, {8, 3}, {11, 8}, {40, 40}})
        EXPECT_TRUE(Near(ReadAt(surface, x, y), ARGB(255, 0, 0, 0))) << step.Name << " at " << x << "," << y;
    }
    // nullptr lifts the limit, so the full-size draw must then reach (40, 40).
    Renderer->LimitPixelsTo(nullptr);
    ASSERT_TRUE(DrawRect({}, 0, 0, 64, 64, ARGB(255, 255, 255, 0), dfModulateColor | dfModulateAlpha));
    EXPECT_TRUE(Near(ReadAt(surface, 40, 40), ARGB(255, 255, 255, 0)));
  }
}

TEST_F(HostGLRendererTest, PixelShaderInGlslWithConstantsAndAVolumeTexture) {
  // S1 reads stage 1, where the volume goes below. z = (1 + 0.5)/4 = 0.375 is the centre of slice
  // 1.
  std::string body =
      "uniform sampler3D S1;\n"
      "void main() { FragColor = C[2] + texture(S1, vec3(0.5, 0.5, (1.0 + 0.5) / 4.0)); }\n";
  TBytes code = GlslCode(body);
  TRef<T3DShader> shader = Renderer->CreateShader(code, false);
  ASSERT_NE(shader, nullptr);
  TRef<TVolumeTexture> volume = Renderer->CreateVolumeTexture(4, 4, 4);
  ASSERT_NE(volume, nullptr);
  TRef<TSysBitmap> box = volume->LockBox(0, 0, 0, 0, 4, 4, 4);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Width, 4);
  // A height of 16 is the four slices of four rows each, stacked in one bitmap.
  EXPECT_EQ(box->Height, 16);
  // Slice z, row y is row 4 z + y: slice 1 green, the others black.
  for (int32_t row = 0; row < 16; ++row)
    for (int32_t x = 0; x < 4; ++x)
      reinterpret_cast<TARGB*>(box->Row(row))[x] = row / 4 == 1 ? ARGB(255, 0, 255, 0) : ARGB(255, 0, 0, 0);
  ASSERT_TRUE(volume->UnlockBox(0, box));
  ASSERT_TRUE(Renderer->SetTexture(1, volume.get()));
  const float constants[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0};
  // Three four-float registers. C[2] is (0.5, 0, 0, 0), so red 0.5 is added to the sampled green.
  ASSERT_TRUE(Renderer->SetShaderConstants(0, constants, 3, false));
  ASSERT_TRUE(Renderer->SetShader(shader.get()));
  ClearTarget(0);
  ASSERT_TRUE(DrawRect({}, 0, 0, 64, 64, 0xFFFFFFFF, 0));
  // Expected bytes: red 0.5 × 255 = 127.5, rounding to 128; green 255; alpha 0 + 1, so 255.
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 8, 8), ARGB(255, 128, 255, 0)));
  ASSERT_TRUE(Renderer->SetShader(nullptr));
  // A length prefix that does not match, and GLSL that does not compile.
  TBytes bad = code;
  // Flipping a bit of the first prefix byte makes the stored length differ from the body's.
  bad[0] ^= 1;
  EXPECT_EQ(Renderer->CreateShader(bad, false), nullptr);
  EXPECT_EQ(Renderer->LastError, reInvalidCall);
  // GLSL that fails to compile also gives null.
  EXPECT_EQ(Renderer->CreateShader(GlslCode("void main() { FragColor = nothing; }"), false), nullptr);
}

// Each drawer makes the same shaders: the second of a body reuses the first's
// compiled shader, which outlives its first user and still draws.
TEST_F(HostGLRendererTest, ShadersOfOneBodyCompileOnceAndOutliveTheirFirstUser) {
  TBytes code = GlslCode("void main() { FragColor = C[0]; }");
  TRef<T3DShader> first = Renderer->CreateShader(code, false);
  ASSERT_NE(first, nullptr);
  // The GL shader name is saved before first is released, so the test can later check that the
  // shader still exists.
  uint32_t name = static_cast<THostGLShader*>(first.get())->Name;
  first.reset();
  EXPECT_TRUE(glIsShader(name));
  TRef<T3DShader> second = Renderer->CreateShader(code, false);
  ASSERT_NE(second, nullptr);
  // The same body gives the same compiled shader, so second carries the saved name.
  EXPECT_EQ(static_cast<THostGLShader*>(second.get())->Name, name);
  const float constants[4] = {0, 0, 1, 1};
  // C[0] is (0, 0, 1, 1), opaque blue, which is what the shader writes.
  ASSERT_TRUE(Renderer->SetShaderConstants(0, constants, 1, false));
  ASSERT_TRUE(Renderer->SetShader(second.get()));
  ClearTarget(0);
  ASSERT_TRUE(DrawRect({}, 0, 0, 64, 64, 0xFFFFFFFF, 0));
  EXPECT_TRUE(Near(ReadAt(Renderer->GetRenderTarget(), 8, 8), ARGB(255, 0, 0, 255)));
  ASSERT_TRUE(Renderer->SetShader(nullptr));
}

TEST_F(HostGLRendererTest, SetRenderTargetNullFailsAndKeepsTheTarget) {
  T3DSurface* before = Renderer->GetRenderTarget();
  // A null target fails with reInvalidCall and changes neither the target nor the renderer's
  // State.
  EXPECT_FALSE(Renderer->SetRenderTarget(nullptr));
  EXPECT_EQ(Renderer->GetRenderTarget(), before);
  EXPECT_EQ(Renderer->LastError, reInvalidCall);
  EXPECT_EQ(Renderer->State, rsReady);
  // A picture texture is no render target.
  TRef<T3DTexture> picture = Renderer->CreateTexture(tkPicture, 8, 8, false);
  // A picture texture's surface is refused in the same way.
  EXPECT_FALSE(Renderer->SetRenderTarget(picture->GetSurface(0)));
  EXPECT_EQ(Renderer->GetRenderTarget(), before);
}
