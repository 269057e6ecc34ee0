/*
 * Exercises TCustomD3DEffecter against the recording engine of the render tests. Each test gets a
 * screen, a shared 640 × 480 render-target pool and an effecter built on both. Most tests follow
 * one path: set an effect rect and clip, acquire targets, drive the controller's single tile
 * through BeginBatch, one Add call and EndBatch, release the targets, and inspect the last draw
 * the engine recorded (vertices, texture coordinates, diffuse colour, flags). Other tests cover
 * target pooling, the callback render path with its clearing and edge copy, switching between
 * slide targets, the pixel limit of the part in sight, and how the composer creates the effecter.
 */
#include "effects/Dev3DEffects2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/sxExceptions.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace {

// Returns the raw 32-bit word at (x, y) of mip level 0. The cast expects the device texture to be
// the recording engine's TRecTexture.
uint32_t Texel(TCustomTexture* texture, int32_t x, int32_t y) {
  auto* device = dynamic_cast<TRecTexture*>(texture->GetDeviceTexture());
  return reinterpret_cast<uint32_t*>(device->Levels[0]->Row(y))[x];
}

class Dev3DEffects2 : public Render3DTest {
 protected:
  // The screen has to exist before the effecter, because the effecter is built over it and over
  // the shared pool sized here.
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
    Shared = New<TRenderTargetManager>(true, false);
    Shared->SetSize(640, 480);
    Effecter = New<TCustomD3DEffecter>(Screen.get(), Shared.get());
  }
  // Drops the effecter, then the pool, then the base fixture, which is the reverse of the order
  // SetUp made them in.
  void TearDown() override {
    Effecter.reset();
    Shared.reset();
    Render3DTest::TearDown();
  }
  // Draws one triangle through the tile of a one-cell grid over area.
  TRecDraw DrawOne(const TRect& area, const std::function<void(TEffTile*)>& add) {
    Effecter->SetEffectRect(area);
    Effecter->SetClipRect(area);
    // Passing false takes only the effecter's own target, as TargetsComeFromTheirPoolsAndGoBack
    // shows.
    Effecter->AcquireTargets(false);
    // Clearing here leaves only this batch's draws for the caller to read.
    Engine->Draws.clear();
    TEffTile* tile = Effecter->Controller->GetTile(0, 0);
    tile->BeginBatch(1, 0);
    add(tile);
    tile->EndBatch();
    Effecter->ReleaseTargets();
    // When nothing was drawn, an empty draw comes back, so a caller's vertex-count check fails
    // instead of reading from an empty vector.
    return Engine->Draws.empty() ? TRecDraw{} : Engine->Draws.back();
  }

  TRef<TRenderTargetManager> Shared;
  TRef<TCustomD3DEffecter> Effecter;
};

// One tile covers even a 1920 × 1080 rect, and column 1 does not exist. The own pool's 2048 × 2048
// is each side rounded up to a power of two. Only targets 0 and 1 are valid indexes, and a null
// screen fails the effecter's assertion.
TEST_F(Dev3DEffects2, EffectRectGivesOneTileAndChecksIndexes) {
  Effecter->SetEffectRect(TRect{0, 0, 1920, 1080});
  EXPECT_EQ(Effecter->Controller->GetColumns(), 1);
  EXPECT_EQ(Effecter->Controller->GetTile(0, 0)->GetRect(), (TRect{0, 0, 1920, 1080}));
  EXPECT_THROW(Effecter->Controller->GetTile(1, 0), EAssertionFailed);
  EXPECT_EQ(Effecter->OwnPool->Size, (TPoint{2048, 2048}));
  EXPECT_THROW(Effecter->GetTarget(2), EAssertionFailed);
  EXPECT_THROW(New<TCustomD3DEffecter>(nullptr, Shared.get()), EAssertionFailed);
  Effecter->SetClipRect(TRect{5, 6, 7, 8});
  EXPECT_EQ(Effecter->Controller->GetClipRect(), (TRect{5, 6, 7, 8}));
}

// The vertex at x = 16 lies on the area's left edge and moves out to 14, and the one at y = 32
// lies on its top edge and moves out to 30. The interior vertex (200, 100) stays put. The alpha
// 128.7 becomes 0x80 and 255 becomes 0xFF. The texture coordinates are the moved position over the
// 512 × 256 target, because the 320 × 240 area rounds up to that size.
TEST_F(Dev3DEffects2, AlphaVerticesOnTheLeftAndTopEdgeMoveOut) {
  const TRect area{16, 32, 336, 272};
  const TRecDraw draw = DrawOne(area, [](TEffTile* tile) {
    const TEffPoint points[3] = {{16, 100, 255}, {200, 32, 128.7f}, {200, 100, 0}};
    tile->AddAlphaTriangle(points, 2);
  });
  ASSERT_EQ(draw.Vertices.size(), 3u);
  EXPECT_TRUE(draw.Flags & dfTextured);
  EXPECT_TRUE(draw.Flags & dfModulateAlpha) << "the mask works through the vertex alphas";
  // The target is 512 × 256 (the area rounded up to powers of two).
  const struct {
    float X, Y, U, V;
    TARGB Colour;
  } expected[3] = {{14, 100, 14 / 512.0f, 100 / 256.0f, 0xFFFFFFFF},
                   {200, 30, 200 / 512.0f, 30 / 256.0f, 0x80FFFFFF},
                   {200, 100, 200 / 512.0f, 100 / 256.0f, 0x00FFFFFF}};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const TVertexParams& v = draw.Vertices[k];
    EXPECT_FLOAT_EQ(v.X, expected[k].X);
    EXPECT_FLOAT_EQ(v.Y, expected[k].Y);
    EXPECT_FLOAT_EQ(v.Z, 0);
    EXPECT_FLOAT_EQ(v.TexCoords[0].X, expected[k].U);
    EXPECT_FLOAT_EQ(v.TexCoords[0].Y, expected[k].V);
    EXPECT_EQ(v.Diffuse, expected[k].Colour);
  }
}

// The colour is truncated and clamped to a byte: 127.9 gives 0x7F, 300 gives 0xFF, and both −4 and
// NaN give 0x00. Alpha is always opaque.
TEST_F(Dev3DEffects2, ShadesBecomeOpaqueGreys) {
  const struct {
    float Shade;
    TARGB Colour;
  } cases[] = {{127.9f, 0xFF7F7F7F}, {255, 0xFFFFFFFF}, {0, 0xFF000000},
               {300, 0xFFFFFFFF},    {-4, 0xFF000000},  {std::numeric_limits<float>::quiet_NaN(), 0xFF000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shade);
    const TRect area{100, 50, 400, 250};
    const TRecDraw draw = DrawOne(area, [&](TEffTile* tile) {
      const TEffPoint source[3] = {{110, 60, c.Shade}, {300, 60, c.Shade}, {110, 200, c.Shade}};
      const TEffPoint target[3] = {{0, 0, 0}, {190, 0, 0}, {0, 140, 0}};
      tile->AddColoredTriangle(source, 2, target);
    });
    ASSERT_EQ(draw.Vertices.size(), 3u);
    EXPECT_EQ(draw.Vertices[0].Diffuse, c.Colour);
    // Sampled at the source point less the tile's corner, drawn at the target.
    EXPECT_FLOAT_EQ(draw.Vertices[1].TexCoords[0].X, 200 / 512.0f);
    EXPECT_FLOAT_EQ(draw.Vertices[1].X, 190);
  }
}

// EndBatch without an open batch fails the assertion, and so does a second BeginBatch.
// BeginBatch's second argument reaches PlainBuffer->ColouredQuad. A vertex-colour triangle draws
// untextured and keeps its depth of −5.
TEST_F(Dev3DEffects2, BatchesOpenOnceAndCloseOnce) {
  Effecter->SetEffectRect(TRect{0, 0, 640, 480});
  Effecter->AcquireTargets(false);
  TEffTile* tile = Effecter->Controller->GetTile(0, 0);
  EXPECT_THROW(tile->EndBatch(), EAssertionFailed);
  tile->BeginBatch(0, 1);
  EXPECT_THROW(tile->BeginBatch(1, 0), EAssertionFailed);
  EXPECT_EQ(Effecter->PlainBuffer->ColouredQuad, 1);
  const TEffPoint3D points[3] = {{0, 0, -5, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}};
  const uint32_t colours[3] = {0xFF102030, 0xFF102030, 0xFF102030};
  Engine->Draws.clear();
  tile->AddVertexColorTriangle(points, 2, colours);
  tile->EndBatch();
  ASSERT_EQ(Engine->Draws.size(), 1u);
  EXPECT_FALSE(Engine->Draws[0].Flags & dfTextured);
  EXPECT_FLOAT_EQ(Engine->Draws[0].Vertices[0].Z, -5);
  EXPECT_THROW(tile->EndBatch(), EAssertionFailed);
}

// A card seen flat and one turned away with depth: each fringe point lies
// one pixel (the larger of x and y) out from its corner on the screen, fully
// transparent, while the card's own corners keep their shade.
TEST_F(Dev3DEffects2, FringesLieOnePixelOutOnTheScreenAndFadeOut) {
  // The target is 512 × 256, as the area.
  const TRect area{0, 0, 512, 256};
  // The eye sits over the centre of the 512 × 256 target, 256 in front of the screen plane.
  Effecter->Eye = T3DPoint{256, 128, -256};
  const TEffPoint source[4] = {{100, 60, 200}, {300, 60, 200}, {300, 200, 200}, {100, 200, 200}};
  const struct {
    const char* Name;
    float FarZ;
  } cases[] = {{"flat", 0}, {"turned away", 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TEffPoint3D card[4] = {{100, 60, 0, 0}, {300, 60, c.FarZ, 0}, {300, 200, c.FarZ, 0}, {100, 200, 0, 0}};
    const TRecDraw draw = DrawOne(area, [&](TEffTile* tile) { tile->AddMappedFringe(source, card, 4, 15); });
    // Four sides and four corners of two triangles each.
    ASSERT_EQ(draw.Vertices.size(), 48u);
    auto screen = [](float x, float y, float z) {
      return PerspectiveProject(T3DPoint{x, y, z}, T3DPoint{256, 128, -256}, DepthFactor);
    };
    // The card's projected middle, at half its far depth, is the reference for telling outward
    // from inward.
    const TFloatPoint centre = screen(200, 130, c.FarZ / 2);
    for (size_t k = 0; k < draw.Vertices.size(); ++k) {
      const TVertexParams& v = draw.Vertices[k];
      // Its corner: the one sampled at the same place.
      const TEffPoint* corner = nullptr;
      // A vertex's corner is found by scaling its texture coordinates back by 512 and 256 and
      // matching them against the source points.
      for (int32_t i = 0; i < 4; ++i)
        if (std::abs(v.TexCoords[0].X * 512 - source[i].X) < 0.01f &&
            std::abs(v.TexCoords[0].Y * 256 - source[i].Y) < 0.01f)
          corner = &source[i];
      ASSERT_NE(corner, nullptr) << k;
      const TEffPoint3D& at = card[corner - source];
      const TFloatPoint from = screen(at.X, at.Y, at.Z), to = screen(v.X, v.Y, v.Z);
      const float dx = to.X - from.X, dy = to.Y - from.Y;
      // Opaque vertices are the card's own corners. They must project onto themselves and keep the
      // shade 200 (0xC8).
      if ((v.Diffuse >> 24) == 255) {
        EXPECT_EQ(v.Diffuse, 0xFFC8C8C8u);
        EXPECT_NEAR(std::max(std::abs(dx), std::abs(dy)), 0, 1e-3f) << k;
        continue;
      }
      EXPECT_EQ(v.Diffuse, 0x00C8C8C8u) << k;
      EXPECT_EQ(v.Z, at.Z) << "at the corner's depth";
      // Side fringes move one pixel, corner points up to one each way.
      const float step = std::max(std::abs(dx), std::abs(dy));
      // The first 24 vertices, which are 4 sides × 6, are the side strips; the rest belong to the
      // corners.
      if (k < 24)
        EXPECT_NEAR(step, 1, 1e-3f) << k;
      else
        EXPECT_TRUE(step > 0.999f && step < 2.001f) << k << ": " << dx << ", " << dy;
      // A positive dot product between the displacement and the direction from the centre means
      // the fringe point moved outward.
      EXPECT_GT(dx * (from.X - centre.X) + dy * (from.Y - centre.Y), 0) << k << " lies outside";
    }
  }
}

// No fringe: effecter switched off, a card seen edge-on, no marked side;
// one marked side gets its fringe and no corners.
TEST_F(Dev3DEffects2, FringesOnlyWhereAskedAndSeen) {
  const TRect area{0, 0, 512, 256};
  Effecter->Eye = T3DPoint{256, 128, -256};
  const TEffPoint source[4] = {{100, 60, 255}, {300, 60, 255}, {300, 200, 255}, {100, 200, 255}};
  const TEffPoint3D card[4] = {{100, 60, 0, 0}, {300, 60, 0, 0}, {300, 200, 0, 0}, {100, 200, 0, 0}};
  // In the plane through the eye, upright.
  const TEffPoint3D edgeOn[4] = {{256, 60, -50, 0}, {256, 60, 50, 0}, {256, 200, 50, 0}, {256, 200, -50, 0}};
  // Sides is a bit mask: 15 marks all four sides and 2 marks the right side alone. One side gives
  // 6 vertices; two sides with their shared corner give 3 × 6 = 18. The edge-on card lies at x =
  // 256, the eye's x.
  const struct {
    const char* Name;
    bool Smooth;
    const TEffPoint3D* Points;
    uint32_t Sides;
    size_t Vertices;
  } cases[] = {{"switched off", false, card, 15, 0},
               {"edge-on", true, edgeOn, 15, 0},
               {"no side", true, card, 0, 0},
               {"right side", true, card, 2, 6},
               {"two sides and their corner", true, card, 3, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Effecter->SmoothEdges = c.Smooth;
    const TRecDraw draw = DrawOne(area, [&](TEffTile* tile) { tile->AddMappedFringe(source, c.Points, 4, c.Sides); });
    EXPECT_EQ(draw.Vertices.size(), c.Vertices);
    if (c.Sides == 2) {
      for (const TVertexParams& v : draw.Vertices) EXPECT_GE(v.X, 300) << "right of the card";
    }
  }
  Effecter->SmoothEdges = 1;
}

// Asking with false takes one target from the own pool, and a second request while it is held
// takes nothing more. Asking with true takes two distinct targets from the shared pool.
// ReleaseTargets returns each target to the pool it came from.
TEST_F(Dev3DEffects2, TargetsComeFromTheirPoolsAndGoBack) {
  Effecter->SetEffectRect(TRect{0, 0, 640, 480});
  Effecter->AcquireTargets(false);
  TRenderTargetTexture* own = Effecter->GetTarget(0);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->Pool.get(), Effecter->OwnPool.get());
  EXPECT_EQ(own->Kind, tkRenderTarget);
  // Held: a second request takes nothing.
  Effecter->AcquireTargets(false);
  EXPECT_EQ(Effecter->GetTarget(0), own);
  EXPECT_EQ(Effecter->GetTarget(1), nullptr);
  Effecter->ReleaseTargets();
  EXPECT_EQ(Effecter->GetTarget(0), nullptr);
  EXPECT_EQ(Effecter->OwnPool->Free.size(), 1u);

  Effecter->AcquireTargets(true);
  EXPECT_EQ(Effecter->GetTarget(0)->Pool.get(), Shared.get());
  EXPECT_EQ(Effecter->GetTarget(1)->Pool.get(), Shared.get());
  EXPECT_NE(Effecter->GetTarget(0), Effecter->GetTarget(1));
  Effecter->ReleaseTargets();
  EXPECT_EQ(Shared->Free.size(), 2u);
  EXPECT_EQ(Effecter->OwnPool->Free.size(), 1u);
}

TEST_F(Dev3DEffects2, RenderingClearsTheTargetAndHandsTheAreaOn) {
  const TRect area{0, 0, 600, 400};
  Effecter->SetEffectRect(area);
  Effecter->SetClipRect(TRect{50, 0, 600, 300});
  Effecter->AcquireTargets(false);
  TRect seen;
  // It starts at 1 so that a callback that never ran cannot pass for the 0x00808080 clear.
  uint32_t cleared = 1;
  TEffController* controller = Effecter->RenderWithCallback(
      [&](const TRect& region) {
        seen = region;
        cleared = Texel(Effecter->GetTarget(0), 10, 10);
        Screen->ClearRect(0xFF112233, TRect{50, 0, 600, 300});
      },
      1);
  EXPECT_EQ(controller, Effecter->Controller.get());
  // The callback receives the clip rect, and the target is cleared to transparent mid-grey before
  // the callback draws.
  EXPECT_EQ(seen, (TRect{50, 0, 600, 300}));
  EXPECT_EQ(cleared, 0x00808080u) << "transparent mid-grey";
  // The picture's last row is copied one row down, its last column right.
  EXPECT_EQ(Texel(Effecter->GetTarget(0), 300, 300), 0xFF112233u);
  EXPECT_EQ(Texel(Effecter->GetTarget(0), 600, 100), 0xFF112233u);
  EXPECT_EQ(Texel(Effecter->GetTarget(0), 300, 301), 0x00808080u);

  // Nothing visible: the empty rectangle, and nothing to extend.
  Effecter->SetClipRect(TRect{});
  Effecter->RenderWithCallback([&](const TRect& region) { seen = region; }, 1);
  // An empty clip yields an inverted rect: Left is INT32_MAX and Right is INT32_MIN.
  EXPECT_EQ(seen.Left, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(seen.Right, std::numeric_limits<int32_t>::min());
  Effecter->ReleaseTargets();
}

TEST_F(Dev3DEffects2, SlideTargetsRenderInTurnAndThePreviousTargetComesBack) {
  Effecter->SetEffectRect(TRect{0, 0, 640, 480});
  Effecter->SetClipRect(TRect{0, 0, 640, 480});
  // True acquires both slide targets. RenderToTarget draws into the current one, and SwitchTarget
  // moves to the other. This path clears to 0, not to the mid-grey of RenderWithCallback. The
  // renderer's previous target is restored afterwards, even when the callback throws.
  Effecter->AcquireTargets(true);
  T3DSurface* before = Screen->Renderer->GetRenderTarget();
  std::vector<T3DSurface*> drawnInto;
  auto callback = [&](const TRect&) { drawnInto.push_back(Screen->Renderer->GetRenderTarget()); };
  Effecter->RenderToTarget(callback);
  Effecter->SwitchTarget();
  Effecter->RenderToTarget(callback);
  ASSERT_EQ(drawnInto.size(), 2u);
  EXPECT_EQ(drawnInto[0], Effecter->GetTarget(0)->GetDeviceTexture()->GetSurface(0));
  EXPECT_EQ(drawnInto[1], Effecter->GetTarget(1)->GetDeviceTexture()->GetSurface(0));
  EXPECT_EQ(Texel(Effecter->GetTarget(1), 5, 5), 0u) << "transparent black";
  EXPECT_EQ(Screen->Renderer->GetRenderTarget(), before);
  // A callback that raises still gives the screen its target back.
  EXPECT_THROW(Effecter->RenderToTarget([](const TRect&) { throw Exception(u"x"); }), Exception);
  EXPECT_EQ(Screen->Renderer->GetRenderTarget(), before);
  Effecter->ReleaseTargets();
}

// The part in sight limits the slide's own target only: a pass the slide
// pushes over it (a blur, blended objects) draws whole, and the limit holds
// again once that pass is popped and goes with the slide's target.
TEST_F(Dev3DEffects2, ThePartInSightLimitsTheSlidesTargetAlone) {
  Effecter->SetEffectRect(TRect{40, 0, 680, 480});
  Effecter->SetClipRect(TRect{40, 0, 680, 480});
  Effecter->AcquireTargets(true);
  // The limit is the sight less the effect rect's left of 40, so 140..300 becomes 100..260, with
  // rows unchanged. The expected log is: limit at the slide's target, all while the pass is
  // pushed, limit again when it is popped, and all when the slide's target goes.
  Effecter->RenderSight = TRect{140, 10, 300, 200};
  TRef<TRenderTargetTexture> pass = Shared->Acquire(Screen.get());
  // TakeLog empties the log, so only entries from this render are checked.
  Engine->TakeLog();
  Effecter->RenderToTarget([&](const TRect&) {
    Screen->SetRenderTarget(pass->GetDeviceTexture(), 0, 0);
    Screen->SetRenderTarget(nullptr, 0, 0);
  });
  std::vector<std::string> calls;
  for (const std::string& entry : Engine->TakeLog())
    if (entry.rfind("LimitPixelsTo", 0) == 0) calls.push_back(entry);
  EXPECT_EQ(calls, (std::vector<std::string>{"LimitPixelsTo 100,10,260,200", "LimitPixelsTo all",
                                                "LimitPixelsTo 100,10,260,200", "LimitPixelsTo all"}));
  Effecter->RenderSight.reset();
  Shared->Release(pass.get());
  Effecter->ReleaseTargets();
}

TEST_F(Dev3DEffects2, TheComposerMakesAndSizesItsEffecter) {
  // PrepareTargets creates the effecter through this hook. The effecter shares the drawer's pool,
  // its effect rect is the pixel rect, and its clip is the view rect in whole pixels, with 560.4
  // becoming 560.
  ASSERT_EQ(CreateEffecterHook, &CreateD3DEffecter) << "installed by the unit's start";
  TRef<T3DDrawer> drawer = New<T3DDrawer>(Screen.get());
  TDrawParams params;
  params.PixelRect = TRect{0, 0, 640, 480};
  params.ViewRect = TFloatRect{80, 0, 560.4f, 480};
  params.LogicalSize = TFloatPoint{480, 480};
  drawer->ViewParams = params;
  drawer->PrepareTargets();
  auto* effecter = dynamic_cast<TCustomD3DEffecter*>(drawer->Effecter.get());
  ASSERT_NE(effecter, nullptr);
  EXPECT_EQ(effecter->SharedPool.get(), drawer->TargetPool.get());
  EXPECT_EQ(effecter->EffectRect, (TRect{0, 0, 640, 480}));
  EXPECT_EQ(effecter->ClipRect, (TRect{80, 0, 560, 480}));
}

}  // namespace
