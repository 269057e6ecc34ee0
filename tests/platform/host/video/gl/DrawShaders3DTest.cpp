// The frame composer's pixel programs drawn for real: each program's output
// on a few texels against its formula computed here.
#include "render3d/DrawShaders3D.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "imaging/kvYUVImage.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

namespace {

using TVec4 = std::array<double, 4>;  // r, g, b, a in 0..1

// Unpacks a packed colour with alpha in the top byte and red, green and blue below it, each
// divided by 255; for example 0x80FF0000 gives (1, 0, 0, about 0.502).
TVec4 ToVec(TARGB c) {
  return TVec4{((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0};
}
// Clamps each channel to 0..1 and rounds it to the nearest byte, so a formula result above 1 (a
// sharpened overshoot, say) compares against 255.
TARGB ToARGB(const TVec4& v) {
  auto byte = [](double x) { return uint8_t(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return ARGB(byte(v[3]), byte(v[0]), byte(v[1]), byte(v[2]));
}
double Lerp(double a, double b, double t) { return a + (b - a) * t; }
// Undoes premultiplication by dividing rgb by alpha; zero alpha yields all zeros instead of
// dividing by zero, which is the case of the transparent texel at (5, 5).
TVec4 Straight(const TVec4& c) {
  if (c[3] <= 0) return TVec4{0, 0, 0, 0};
  return TVec4{c[0] / c[3], c[1] / c[3], c[2] / c[3], c[3]};
}

// Input pictures: varied colours; the premultiplied one keeps rgb <= alpha
// and has a fully transparent texel at (5, 5).
TARGB Pattern(int32_t x, int32_t y) {
  // Alpha falls by 3 per row (row 10 has 225), red and green wrap at 256, and blue mixes x and y
  // with an exclusive or, so neighbouring texels differ in every channel.
  return ARGB(uint8_t(255 - 3 * y), uint8_t((x * 37 + y * 11) & 255), uint8_t((x * 5 + y * 23) & 255),
              uint8_t((x * 13 ^ y * 7) & 255));
}
// Reads Pattern with x and y swapped and three added, giving the second input that two-picture
// programs blend with the first.
TARGB Pattern2(int32_t x, int32_t y) { return Pattern(y, x + 3); }
TARGB Premultiplied(int32_t x, int32_t y) {
  if (x == 5 && y == 5) return 0;
  // For example (10, 20) gives alpha 90; red is (290 + 20) % 91 = 37. Taking each part modulo a +
  // 1 keeps it at or below alpha.
  uint8_t a = uint8_t(40 + 3 * x + y);
  auto part = [a](int v) { return uint8_t(v % (a + 1)); };
  return ARGB(a, part(x * 29 + y), part(y * 17 + 3), part(x * y + 7));
}
TARGB MaskPattern(int32_t x, int32_t y) {
  // Grey rows and coloured rows.
  if (y % 2 == 0) return ARGB(255, uint8_t(x * 4), uint8_t(x * 4), uint8_t(x * 4));
  return ARGB(255, uint8_t(x * 4), uint8_t(255 - x * 4), uint8_t(y * 4));
}
// Luma stays within 16..235, because the remainder lies between 0 and 219.
uint8_t LumaY(int32_t x, int32_t y) { return uint8_t(16 + ((x * 7 + y * 13) % 220)); }
uint8_t LumaU(int32_t x, int32_t y) { return uint8_t((x * 11 + y * 3) & 255); }
uint8_t LumaV(int32_t x, int32_t y) { return uint8_t((x * 2 + y * 9) & 255); }

// Side length of the square target. Every test texture except the tables uses it, and so does the
// texture-coordinate scaling in Run.
const int32_t N = TargetSize;

class DrawShaders3DGL : public GLTest {
 protected:
  void SetUp() override {
    // Returns early on a fatal failure in the base setup, so nothing is created without a working
    // renderer.
    GLTest::SetUp();
    if (HasFatalFailure()) return;
    Target = Renderer->CreateTexture(tkRenderTargetAlpha, N, N, false);
    ASSERT_NE(Target, nullptr);
    // Both lists hold six vertices (two triangles); the last argument gives three or two
    // texture-coordinate sets.
    Quad3 = Renderer->CreateVertexList(6, voDiffuse, 3);
    Quad2 = Renderer->CreateVertexList(6, voDiffuse, 2);
  }
  void TearDown() override {
    // Releases the fixture's own objects, in reverse order of creation, before the base teardown
    // runs.
    Quad3.reset();
    Quad2.reset();
    Target.reset();
    GLTest::TearDown();
  }
  TRef<T3DTexture> Picture(TARGB (*fill)(int32_t, int32_t)) {
    TRef<T3DTexture> t = MakeTexture(tkPicture, N, N, fill);
    // Linear filtering with clamped addressing: At clamps out-of-range coordinates the same way
    // when computing expected neighbours.
    t->SetFilter(tfLinear);
    t->SetAddressMode(taClamp, taClamp);
    return t;
  }
  TRef<T3DTexture> Luma(uint8_t (*fill)(int32_t, int32_t)) {
    TRef<T3DTexture> t = Renderer->CreateTexture(tkLuminance, N, N, false);
    // Writes one byte per texel into the locked surface and hands it back with Unlock before
    // setting filtering.
    TRef<TSysBitmap> locked = t->GetSurface(0)->Lock(TRect{0, 0, N, N}, false);
    for (int32_t y = 0; y < N; ++y)
      for (int32_t x = 0; x < N; ++x) locked->Row(y)[x] = fill(x, y);
    t->GetSurface(0)->Unlock(locked);
    t->SetFilter(tfLinear);
    t->SetAddressMode(taClamp, taClamp);
    return t;
  }
  // A video frame's interleaved chroma: U and V in the pairs' two bytes.
  TRef<T3DTexture> Chroma(uint8_t (*u)(int32_t, int32_t), uint8_t (*v)(int32_t, int32_t)) {
    TRef<T3DTexture> t = Renderer->CreateTexture(tkLuminancePair, N, N, false);
    TRef<TSysBitmap> locked = t->GetSurface(0)->Lock(TRect{0, 0, N, N}, false);
    for (int32_t y = 0; y < N; ++y)
      for (int32_t x = 0; x < N; ++x) {
        // Each row holds 2 * N bytes: U at the even byte and V at the odd byte of each pair.
        locked->Row(y)[2 * x] = u(x, y);
        locked->Row(y)[2 * x + 1] = v(x, y);
      }
    t->GetSurface(0)->Unlock(locked);
    t->SetFilter(tfLinear);
    t->SetAddressMode(taClamp, taClamp);
    return t;
  }
  // 32-point volume tables: identity (straight through) or inverted.
  TRef<TVolumeTexture> VolumeTable(bool inverted) {
    TRef<TVolumeTexture> v = Renderer->CreateVolumeTexture(32, 32, 32);
    TRef<TSysBitmap> box = v->LockBox(0, 0, 0, 0, 32, 32, 32);
    for (int32_t z = 0; z < 32; ++z)
      for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) {
          // Maps index 0..31 onto 0..255: 31 gives 255 and 16 gives round(131.6) = 132. The
          // inverted table reverses the index, so 0 gives 255.
          auto level = [inverted](int32_t i) { return uint8_t(std::lround((inverted ? 31 - i : i) * 255 / 31.0)); };
          // Slices are stacked as rows 32 * z + y; x drives red, y green and z blue, so the plain
          // table returns each colour unchanged.
          reinterpret_cast<TARGB*>(box->Row(32 * z + y))[x] = ARGB(255, level(x), level(y), level(z));
        }
    v->UnlockBox(0, box);
    return v;
  }
  // Per-channel strips: red straight, green inverted, blue halved (first);
  // all channels inverted (second).
  TRef<T3DTexture> LinearTable(bool second) {
    // The table is 256 wide and 16 high; column x holds the output for input x / 255 in every row.
    TRef<T3DTexture> t = Renderer->CreateTexture(tkPicture, 256, 16, false);
    TRef<TSysBitmap> locked = t->GetSurface(0)->Lock(TRect{0, 0, 256, 16}, false);
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 256; ++x)
        reinterpret_cast<TARGB*>(locked->Row(y))[x] =
            second ? ARGB(255, uint8_t(255 - x), uint8_t(255 - x), uint8_t(255 - x))
                   : ARGB(255, uint8_t(x), uint8_t(255 - x), uint8_t(x / 2));
    t->GetSurface(0)->Unlock(locked);
    return t;
  }
  // Draws the whole target through the program with the given draw
  // textures (stage 0 on), bound stages and constants; the target then
  // holds the program's output (the first texture counts as premultiplied,
  // so the output replaces the cleared target). The quad carries three
  // coordinate sets, or two as the composer's batch does.
  std::vector<TARGB> Run(TComposerShader program, std::vector<T3DTexture*> textures,
                         std::vector<std::pair<int32_t, TBaseTexture*>> stages, std::vector<TVec4> constants,
                         TARGB diffuse = 0xFFFFFFFF, bool twoSets = false) {
    T3DVertexList* quad = twoSets ? Quad2.get() : Quad3.get();
    // A program that fails to build is reported by name, and the empty output then fails Check's
    // size assertion.
    TRef<T3DShader> shader = Renderer->CreateShader(GetShaderCode(program), false);
    EXPECT_NE(shader, nullptr) << ComposerShaderName(program);
    if (!shader) return {};
    EXPECT_TRUE(Renderer->SetRenderTarget(Target->GetSurface(0)));
    ClearTarget(0);
    // The texture's own flag is saved here and restored after the draw.
    uint8_t kept = textures[0]->Premultiplied;
    textures[0]->Premultiplied = 1;
    // Extra stages, such as the volume or strip tables at 1 and 2, or 3 and 4, are bound only for
    // this draw and unbound after it.
    for (auto& [stage, texture] : stages) Renderer->SetTexture(stage, texture);
    std::vector<float> data;
    // Constants are flattened to four floats per register, starting at register 0; the upload is
    // skipped when there are none.
    for (const TVec4& c : constants)
      for (double x : c) data.push_back(float(x));
    if (!data.empty()) Renderer->SetShaderConstants(0, data, int32_t(constants.size()), false);
    Renderer->SetShader(shader.get());
    TVertexParams v[6];
    auto set = [&](int i, float x, float y) {
      v[i].X = x;
      v[i].Y = y;
      v[i].Diffuse = diffuse;
      // The coordinate of pixel (x, y) interpolates to (x + 0.5) / N, the centre of texel (x, y).
      // Linear filtering therefore returns that texel exactly, as the formulas assume.
      for (int k = 0; k < 3; ++k) v[i].TexCoords[k] = TFloatPoint{x / N, y / N};
    };
    set(0, 0, 0);
    set(1, N, 0);
    set(2, 0, N);
    set(3, N, 0);
    set(4, N, N);
    set(5, 0, N);
    quad->WriteVertices(0, v, 0, 6);
    // Two triangles, (0,0)-(N,0)-(0,N) and (N,0)-(N,N)-(0,N), cover the whole target.
    quad->SetPrimitives(0, 2, ptTriangleList);
    // Colour and alpha modulation multiply the program's output by the diffuse colour, which is
    // why tests pass a colour and fold it into their formulas.
    EXPECT_TRUE(Renderer->DrawVertexList(textures, quad, dfTextured | dfModulateColor | dfModulateAlpha));
    Renderer->SetShader(nullptr);
    for (auto& [stage, texture] : stages) Renderer->SetTexture(stage, nullptr);
    textures[0]->Premultiplied = kept;
    std::vector<TARGB> out = Read(Target->GetSurface(0));
    Renderer->SetRenderTarget(Renderer->GetBackBuffer(BackBuffer) ? BackBuffer : nullptr);
    return out;
  }
  // Compares the output at a spread of texels with the formula.
  void Check(const std::vector<TARGB>& out, const std::function<TVec4(int32_t, int32_t)>& expected,
             const char* name, int tolerance = 2) {
    // The size is asserted first, so an empty result stops the check before any indexing.
    ASSERT_EQ(out.size(), size_t(N * N)) << name;
    const std::pair<int32_t, int32_t> texels[] = {{5, 5}, {6, 5}, {10, 20}, {11, 21}, {30, 31}, {40, 7},
                                                  {57, 50}, {3, 60}, {20, 33}, {33, 34}};
    for (auto [x, y] : texels)
      EXPECT_TRUE(Near(out[size_t(y * N + x)], ToARGB(expected(x, y)), tolerance)) << name << " at " << x << ","
                                                                                   << y;
  }
  TVec4 At(TARGB (*fill)(int32_t, int32_t), int32_t x, int32_t y) {
    // Clamping matches the textures' clamped addressing: at x = 0, the neighbour at x - 1 reads
    // column 0.
    return ToVec(fill(std::clamp(x, 0, N - 1), std::clamp(y, 0, N - 1)));
  }

  TRef<T3DTexture> Target;
  TRef<T3DVertexList> Quad3, Quad2;
  T3DSurface* BackBuffer = nullptr;
};

TEST_F(DrawShaders3DGL, Unsharp) {
  TRef<T3DTexture> picture = Picture(&Pattern);
  // Between two steps of d (multiples of 1 / 4080), so that no texel sits on it.
  const double threshold = 0.0501, amount = 1.5;
  // Register 0 holds the texel step, register 1 the threshold and register 2 the amount.
  auto out = Run(csUnsharp, {picture.get()}, {},
                 {{1.0 / N, 1.0 / N, 0, 0}, {threshold, 0, 0, 0}, {amount, 0, 0, 0}});
  Check(out, [&](int32_t x, int32_t y) {
    static const int w[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    TVec4 c = At(&Pattern, x, y), r = c;
    for (int k = 0; k < 3; ++k) {
      double blur = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) blur += w[j + 1][i + 1] * At(&Pattern, x + i, y + j)[size_t(k)] / 16;
      double d = c[size_t(k)] - blur;
      // A channel is sharpened by amount times its difference from the blur only when that
      // difference reaches the threshold; otherwise it stays as is.
      if (std::abs(d) - threshold >= 0) r[size_t(k)] = c[size_t(k)] + d * amount;
    }
    return r;
  }, "unsharp");
}

TEST_F(DrawShaders3DGL, GaussianBlurBothWays) {
  TRef<T3DTexture> picture = Picture(&Pattern);
  // The weights run from the outer tap to the centre and sum to 1: 0.294544 + 2 * (0.17865 +
  // 0.108356 + 0.065722) = 1.
  const double w[4] = {0.065722, 0.108356, 0.17865, 0.294544};
  for (bool vertical : {false, true}) {
    // The seven taps are two texels apart (register 1 holds 2 / N), and all four channels, alpha
    // included, are blurred.
    auto out = Run(vertical ? csGaussBlurV7 : csGaussBlurH7, {picture.get()}, {},
                   {{w[0], w[1], w[2], w[3]}, {2.0 / N, 0, 0, 0}});
    Check(out, [&](int32_t x, int32_t y) {
      TVec4 sum{};
      for (int k = -3; k <= 3; ++k) {
        TVec4 s = vertical ? At(&Pattern, x, y + 2 * k) : At(&Pattern, x + 2 * k, y);
        for (size_t c = 0; c < 4; ++c) sum[c] += s[c] * w[3 - std::abs(k)];
      }
      return sum;
    }, vertical ? "gauss_blur_v7" : "gauss_blur_h7");
  }
}

TEST_F(DrawShaders3DGL, GaussMixAndMotionBlur) {
  TRef<T3DTexture> a = Picture(&Pattern), b = Picture(&Pattern2);
  // Blends a quarter of the way toward the second picture; for example, 0.2 and 0.6 give 0.3.
  auto mix = Run(csGaussMix, {a.get(), b.get()}, {}, {{0.25, 0, 0, 0}});
  Check(mix, [&](int32_t x, int32_t y) {
    TVec4 p = At(&Pattern, x, y), q = At(&Pattern2, x, y), r;
    for (size_t c = 0; c < 4; ++c) r[c] = Lerp(p[c], q[c], 0.25);
    return r;
  }, "gauss_mix");
  auto motion = Run(csMotionBlur, {a.get(), b.get()}, {}, {{0.5, 0.8, 0, 0}});
  Check(motion, [&](int32_t x, int32_t y) {
    TVec4 acc = At(&Pattern, x, y), frame = At(&Pattern2, x, y), r;
    // Adds half the new frame to the accumulated one and scales by 0.8; accumulated 0.5 and frame
    // 1 give 0.8.
    for (size_t c = 0; c < 4; ++c) r[c] = (frame[c] * 0.5 + acc[c]) * 0.8;
    return r;
  }, "motion_blur");
}

TEST_F(DrawShaders3DGL, PremultipliedVariantsKeepTransparentTexelsBlack) {
  TRef<T3DTexture> content = Picture(&Premultiplied), mask = Picture(&MaskPattern);
  // Diffuse alpha 204 is 0.8; it scales the texel alpha as well as the colour.
  const TARGB colour = ARGB(204, 128, 255, 64);
  TVec4 col = ToVec(colour);
  auto premul4 = Run(csPremul4, {content.get()}, {}, {}, colour);
  Check(premul4, [&](int32_t x, int32_t y) {
    TVec4 c = At(&Premultiplied, x, y), s = Straight(c);
    double a = c[3] * col[3];
    // The straight colour is tinted, then multiplied again by the combined alpha of texel and
    // diffuse.
    return TVec4{s[0] * col[0] * a, s[1] * col[1] * a, s[2] * col[2] * a, a};
  }, "premul4");
  // The transparent texel must come out exactly zero, beyond the tolerance of Check.
  EXPECT_EQ(premul4[5 * N + 5], 0u) << "alpha 0 stays transparent black";
  // The mask is drawn as the first texture and the content as the second.
  auto premul3 = Run(csPremul3, {mask.get(), content.get()}, {}, {}, colour);
  Check(premul3, [&](int32_t x, int32_t y) {
    TVec4 m = At(&MaskPattern, x, y), c = At(&Premultiplied, x, y), s = Straight(c);
    // The grey measure is 1 when all mask channels are equal and shrinks as they differ. A grey
    // mask therefore leaves the straight colour unchanged, while a coloured mask tints it.
    double grey = (1 - std::abs(m[0] - m[1])) * (1 - std::abs(m[1] - m[2])) * (1 - std::abs(m[2] - m[0]));
    TVec4 r;
    for (size_t k = 0; k < 3; ++k) r[k] = s[k] * Lerp(m[k], 1, grey);
    // Alpha takes the brightest mask channel, times the content alpha and the diffuse alpha.
    r[3] = c[3] * std::max({m[0], m[1], m[2]}) * col[3];
    return r;
  }, "premul3");
  EXPECT_EQ(premul3[5 * N + 5], 0u) << "alpha 0 stays transparent black";
}

TEST_F(DrawShaders3DGL, VolumeGrading) {
  TRef<T3DTexture> picture = Picture(&Pattern), premultiplied = Picture(&Premultiplied);
  TRef<TVolumeTexture> straight = VolumeTable(false), inverted = VolumeTable(true);
  const TARGB colour = ARGB(255, 255, 200, 255);
  TVec4 col = ToVec(colour);
  const double t = 0.25;
  auto graded = [&](const TVec4& c) {
    TVec4 r = c;
    // The plain table at stage 1 and the inverted one at stage 2 are mixed by t; for example, c =
    // 0.2 gives 0.2 + 0.6 * 0.25 = 0.35.
    for (size_t k = 0; k < 3; ++k) r[k] = Lerp(c[k], 1 - c[k], t);
    return r;
  };
  auto plain = Run(csColorGrading, {picture.get()}, {{1, straight.get()}, {2, inverted.get()}}, {{t, 0, 0, 0}},
                   colour);
  Check(plain, [&](int32_t x, int32_t y) {
    TVec4 c = At(&Pattern, x, y);
    // The diffuse tint (green 200) is applied before grading.
    for (size_t k = 0; k < 4; ++k) c[k] *= col[k];
    return graded(c);
  }, "color_grading", 3);
  auto prem = Run(csColorGradePrem, {premultiplied.get()}, {{1, straight.get()}, {2, inverted.get()}},
                  {{t, 0, 0, 0}}, colour);
  Check(prem, [&](int32_t x, int32_t y) {
    // Grading works on the straight colour, and rgb is multiplied by alpha again afterwards.
    TVec4 c = Straight(At(&Premultiplied, x, y));
    for (size_t k = 0; k < 4; ++k) c[k] *= col[k];
    TVec4 r = graded(c);
    for (size_t k = 0; k < 3; ++k) r[k] *= c[3];
    return r;
  }, "color_grade_prem", 3);
  EXPECT_EQ(prem[5 * N + 5], 0u) << "alpha 0 stays transparent black";
}

TEST_F(DrawShaders3DGL, PerChannelGrading) {
  TRef<T3DTexture> picture = Picture(&Pattern), premultiplied = Picture(&Premultiplied);
  TRef<T3DTexture> first = LinearTable(false), second = LinearTable(true);
  const double t = 0.75;
  auto graded = [&](const TVec4& c) {
    // The first strip's result per channel: red straight, green inverted and blue halved with
    // integer truncation, as stored in the strip.
    TVec4 a{c[0], 1 - c[1], std::floor(c[2] * 255 / 2) / 255, c[3]};
    TVec4 r = c;
    // Blends three quarters of the way toward the second strip's inversion; for example, blue 1
    // gives a = 127/255 and a result of about 0.125.
    for (size_t k = 0; k < 3; ++k) r[k] = Lerp(a[k], 1 - c[k], t);
    return r;
  };
  auto plain = Run(csColorGradeLinear, {picture.get()}, {{1, first.get()}, {2, second.get()}}, {{t, 0, 0, 0}});
  Check(plain, [&](int32_t x, int32_t y) { return graded(At(&Pattern, x, y)); }, "color_grade_linear");
  auto prem =
      Run(csColorGradeLinearPrem, {premultiplied.get()}, {{1, first.get()}, {2, second.get()}}, {{t, 0, 0, 0}});
  Check(prem, [&](int32_t x, int32_t y) {
    TVec4 c = Straight(At(&Premultiplied, x, y));
    // The straight colour falls between table texels: the tables are linear there.
    TVec4 r = c;
    for (size_t k = 0; k < 3; ++k) {
      double x0 = c[k];
      // Between columns the strips are linear, so blue is simply halved without truncation.
      double a = k == 0 ? x0 : k == 1 ? 1 - x0 : x0 * 255 / 2 / 255;
      r[k] = Lerp(a, 1 - x0, t) * c[3];
    }
    return r;
  }, "color_grade_linear_prem", 3);
  // Only the alpha byte is checked at the transparent texel.
  EXPECT_EQ(prem[5 * N + 5] >> 24, 0u);
}

TEST_F(DrawShaders3DGL, VideoMask) {
  TRef<T3DTexture> y = Luma(&LumaY);
  const TARGB colour = ARGB(128, 255, 255, 255);
  for (double invert : {0.0, 1.0}) {
    auto out = Run(csVideoMask, {y.get()}, {}, {{invert, 0, 0, 0}}, colour);
    Check(out, [&](int32_t x, int32_t yy) {
      // Expands limited-range luma: Y = 16 maps to 0, and Y = 235 maps to (0.9216 - 0.0625) *
      // 1.164384, about 1.0.
      double luma = (LumaY(x, yy) / 255.0 - 0.0625) * 1.164384;
      // Invert 0 keeps the luma and invert 1 gives 1 - luma. The same value fills rgb and alpha,
      // and alpha is then scaled by the diffuse alpha of 128/255.
      double m = (1 - 2 * invert) * luma + invert;
      return TVec4{m, m, m, m * ToVec(colour)[3]};
    }, "videomask");
  }
}

TEST_F(DrawShaders3DGL, VideoGradingFieldsAndChromaKey) {
  TRef<T3DTexture> y = Luma(&LumaY), uv = Chroma(&LumaU, &LumaV);
  TRef<TVolumeTexture> straight = VolumeTable(false), inverted = VolumeTable(true);
  // t is 0.25. The threshold and its reciprocal, and the key's U and V, go to registers 3 and 4.
  const double t = 0.5 / 2, threshold = 0.2, keyU = 0.3, keyV = 0.4;
  const TARGB colour = ARGB(230, 255, 255, 255);
  auto luma = [](int32_t x, int32_t row) { return LumaY(x, std::clamp(row, 0, N - 1)) / 255.0; };
  // The field's Y at row yy: rows of the kept field, the others between them.
  auto fieldY = [&](int32_t x, int32_t yy, double offX, double offY) {
    // r is the pixel-centre row shifted by the field offset, and k is the index of the row pair.
    double r = (yy + 0.5) + offY;
    double k = std::floor(r * 0.5);
    double row1 = 2 * k + offX + 2.5, row2 = 2 * k + 0.5 + offX;
    double y1 = luma(x, int32_t(std::floor(row1))), y2 = luma(x, int32_t(std::floor(row2)));
    // With no offsets, yy = 2 gives weight 0 (row 2 itself) and yy = 3 gives the midpoint of rows
    // 2 and 4. With offsets (1, -1), yy = 3 gives weight 0 on row 3, so the odd field is kept
    // instead.
    return Lerp(y2, y1, (r - (2 * k + 0.5)) * 0.5);
  };
  const struct {
    TComposerShader Program;
    bool Field;
    double OffX, OffY;
    bool Key;
  } cases[] = {{csColorGradeVideo, false, 0, 0, false},
               {csColorGradeDeinter, true, 0, 0, false},
               {csColorGradeDeinter, true, 1, -1, false},
               {csColorGradeChromaKey, false, 0, 0, true},
               {csColorGradeChromaDeinter, true, 1, -1, true}};
  // The frame composer draws the two planes from a batch of two coordinate
  // sets: Y's and the interleaved U and V's.
  for (const auto& c : cases) {
    // Y and the chroma pair are the two draw textures; the plain volume table sits at stage 3 and
    // the inverted one at stage 4.
    auto out = Run(c.Program, {y.get(), uv.get()}, {{3, straight.get()}, {4, inverted.get()}},
                   {{t, 0, 0, 0},
                    {double(N), 1.0 / N, 0, 0},
                    {c.OffX, c.OffY, 0, 0},
                    {threshold, 1 / threshold, 0, 0},
                    {keyU, keyV, 0, 0}},
                   colour, true);
    Check(out, [&](int32_t x, int32_t yy) {
      double Y = c.Field ? fieldY(x, yy, c.OffX, c.OffY) : luma(x, yy);
      double U = LumaU(x, yy) / 255.0, V = LumaV(x, yy) / 255.0;
      // Output red comes from V, green from U and blue from Y, each graded by t; alpha is the
      // diffuse alpha.
      TVec4 r{Lerp(V, 1 - V, t), Lerp(U, 1 - U, t), Lerp(Y, 1 - Y, t), ToVec(colour)[3]};
      if (c.Key) {
        // Half the absolute sum of the chroma differences from the key. Below the threshold, alpha
        // is scaled by the square of d over threshold, so d = 0.1 keeps a quarter.
        double d = std::abs((U - keyU) + (V - keyV)) * 0.5;
        if (d - threshold < 0) r[3] *= (d / threshold) * (d / threshold);
      }
      return r;
    }, ComposerShaderName(c.Program), 3);
  }
}

// Frames without grading convert by the stream's matrix: the four
// programs (plain, one field, chroma key, both) for BT.601 and BT.709 in
// limited and full range, against the conversion computed here.
TEST_F(DrawShaders3DGL, VideoMatrixConversion) {
  // The grading registers are left at zero; only the factor registers 5 and 6 drive the
  // conversion.
  TRef<T3DTexture> y = Luma(&LumaY), uv = Chroma(&LumaU, &LumaV);
  const double threshold = 0.2, keyU = 0.3, keyV = 0.4;
  const TARGB colour = ARGB(230, 255, 255, 255);
  const struct {
    TComposerShader Program;
    bool Key;
    TYuvColours Colours;
  } cases[] = {{csVideoMatrix, false, {ymBT601, 0}},
               {csVideoMatrix, false, {ymBT709, 0}},
               {csVideoMatrix, false, {ymBT601, 1}},
               {csVideoMatrix, false, {ymBT709, 1}},
               {csVideoMatrixChromaKey, true, {ymBT709, 0}}};
  for (const auto& c : cases) {
    // The program gets its factors from YuvFactorsOf, while the expected values below come
    // independently from Kr and Kb.
    const TYuvFactors f = YuvFactorsOf(c.Colours);
    // Kr and Kb of the matrix: R - Y and B - Y of a pure chroma step.
    const double kr = c.Colours.Matrix == ymBT709 ? 0.2126 : 0.299, kb = c.Colours.Matrix == ymBT709 ? 0.0722 : 0.114;
    // Limited range stretches 219 luma levels and 224 chroma levels to the full scale; full range
    // leaves them as they are.
    const double luma = c.Colours.FullRange ? 1.0 : 255.0 / 219, chroma = c.Colours.FullRange ? 1.0 : 255.0 / 224;
    const double offset = c.Colours.FullRange ? 0 : 16.0 / 255;
    auto out = Run(c.Program, {y.get(), uv.get()}, {},
                   {{0, 0, 0, 0},
                    {double(N), 1.0 / N, 0, 0},
                    {0, 0, 0, 0},
                    {threshold, 1 / threshold, 0, 0},
                    {keyU, keyV, 0, 0},
                    {f.YScale, f.YOffset, f.ChromaCentre, 0},
                    {f.RV, f.GU, f.GV, f.BU}},
                   colour, true);
    Check(out, [&](int32_t x, int32_t yy) {
      const double Y = LumaY(x, yy) / 255.0, U = LumaU(x, yy) / 255.0, V = LumaV(x, yy) / 255.0;
      // The textbook form: E'y and the colour differences of the levels.
      const double ey = (Y - offset) * luma, pb = (U - 128.0 / 255) * chroma, pr = (V - 128.0 / 255) * chroma;
      const double r = ey + 2 * (1 - kr) * pr, b = ey + 2 * (1 - kb) * pb;
      // G is solved from E'y = Kr R + (1 - Kr - Kb) G + Kb B. With limited-range Y = 16 and U = V
      // = 128, all three are 0, giving black.
      const double g = (ey - kr * r - kb * b) / (1 - kr - kb);
      // Each channel is clamped to 0..1; alpha is the diffuse alpha, keyed the same way as in the
      // grading test.
      TVec4 result{std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0), ToVec(colour)[3]};
      if (c.Key) {
        double d = std::abs((U - keyU) + (V - keyV)) * 0.5;
        if (d - threshold < 0) result[3] *= (d / threshold) * (d / threshold);
      }
      return result;
    }, ComposerShaderName(c.Program), 3);
  }
}

}  // namespace
