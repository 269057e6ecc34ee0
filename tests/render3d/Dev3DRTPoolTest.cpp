/*
 * Exercises the render-target pool and the region copier against the recording engine, after the
 * fixture has made a screen. Textures are lent by Acquire, given back by Release or by dropping
 * their last reference, and are resized as a group by SetSize. To check pixels, the helpers write
 * straight into the recording device texture's first level and read it back. That lets ExtendEdges
 * and CopyRegion be checked texel by texel, and CopyRegion also by how many device calls it makes.
 */
#include "render3d/Dev3DRTPool.h"

#include "tests/render3d/Render3DTestUtils.h"
#include "tests/support/AssertionText.h"

namespace {

class Dev3DRTPool : public Render3DTest {
 protected:
  // Acquire needs a screen, so every test starts with one made.
  void SetUp() override {
    Render3DTest::SetUp();
    MakeScreen();
  }
};

// Returns a writable reference to one 32-bit texel in level 0 of the recording device texture. The
// texture must already have its device texture, either from the pool or from GetDeviceTexture.
uint32_t& PoolTexel(TCustomTexture* texture, int32_t x, int32_t y) {
  auto* device = dynamic_cast<TRecTexture*>(texture->DeviceTexture.get());
  return reinterpret_cast<uint32_t*>(device->Levels[0]->Row(y))[x];
}

// Each texel gets full alpha, its row shifted up 12 bits and its column in the low bits. For
// example, (3, 2) becomes 0xFF002003. Below column 4096 this makes neighbouring texels differ,
// which the copy checks rely on.
void FillPattern(TCustomTexture* texture, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) PoolTexel(texture, x, y) = 0xFF000000u | uint32_t(y) << 12 | uint32_t(x);
}

// Each side is rounded up to a power of two on its own: 1920 x 1080 becomes 2048 x 2048, and 1025
// x 1000 becomes 2048 x 1024. FreeAfter shows that a change of rounded size empties the free list,
// while 1000 x 1000 after 1024 x 768 rounds to the same size and keeps its one texture.
TEST_F(Dev3DRTPool, SizesArePowersOfTwo) {
  TRef<TRenderTargetManager> pool = New<TRenderTargetManager>(true, false);
  const struct {
    int32_t W, H;
    TPoint Size;
    size_t FreeAfter;
  } steps[] = {
      {1920, 1080, {2048, 2048}, 0},
      {1024, 768, {1024, 1024}, 0},
      {1000, 1000, {1024, 1024}, 1},  // same rounded size: the pool is kept
      {1025, 1000, {2048, 1024}, 0},
  };
  for (const auto& s : steps) {
    // Makes sure one free texture exists before each resize, so that FreeAfter can show whether
    // the resize kept it.
    if (pool->Free.empty()) pool->Release(pool->Acquire(Screen.get()).get());
    pool->SetSize(s.W, s.H);
    EXPECT_EQ(pool->Size, s.Size) << s.W << "x" << s.H;
    EXPECT_EQ(pool->Free.size(), s.FreeAfter) << s.W << "x" << s.H;
  }
}

// Giving back null changes nothing. With an empty free list, each Acquire creates a new device
// texture at the rounded 1024 x 512 size.
TEST_F(Dev3DRTPool, TexturesGoBackAndAreLentAgain) {
  TRef<TRenderTargetManager> pool = New<TRenderTargetManager>(true, false);
  pool->SetSize(640, 480);
  pool->Release(nullptr);
  EXPECT_TRUE(pool->Free.empty());

  TRef<TRenderTargetTexture> a = pool->Acquire(Screen.get());
  TRef<TRenderTargetTexture> b = pool->Acquire(Screen.get());
  EXPECT_EQ(a->Kind, tkRenderTargetAlpha);
  EXPECT_EQ(a->Pool.get(), pool.get());
  EXPECT_TRUE(a->DeviceTexture);
  EXPECT_EQ(Engine->CountOf("CreateTexture 2 1024x512"), 2);
  pool->Release(a.get());
  pool->Release(b.get());
  // Release clears the texture's back-pointer to the pool.
  EXPECT_EQ(a->Pool, nullptr);
  // A stack: the last given back is the next one lent.
  EXPECT_EQ(pool->Acquire(Screen.get()).get(), b.get());
  // Lending b again reuses its device texture, so the creation count stays at two.
  EXPECT_EQ(Engine->CountOf("CreateTexture 2 1024x512"), 2);
}

// Dropping the last reference puts the texture back on the free list instead of destroying it. The
// next Acquire hands out the same device texture, and 256 x 256 needs no rounding.
TEST_F(Dev3DRTPool, DroppedTextureReturnsToItsPool) {
  TRef<TRenderTargetManager> pool = New<TRenderTargetManager>(false, false);
  pool->SetSize(256, 256);
  TRef<TRenderTargetTexture> texture = pool->Acquire(Screen.get());
  T3DTexture* device = texture->DeviceTexture.get();
  texture.reset();
  ASSERT_EQ(pool->Free.size(), 1u);
  TRef<TRenderTargetTexture> again = pool->Acquire(Screen.get());
  EXPECT_EQ(again->DeviceTexture.get(), device) << "its render target is lent again";
  EXPECT_EQ(Engine->CountOf("CreateTexture 1 256x256"), 1);
  // The device dies: the heir hears of it.
  Engine->LoseDevice();
  // Losing the device clears the device texture of the texture currently lent.
  EXPECT_FALSE(again->DeviceTexture);
}

// The three constructor flag pairs map to the three kinds, and each texture keeps the
// premultiplied flag of its pool.
TEST_F(Dev3DRTPool, KindsAndChecks) {
  const struct {
    bool Premultiplied, High;
    uint8_t Kind;
  } cases[] = {{false, false, tkRenderTarget}, {true, false, tkRenderTargetAlpha}, {true, true, tkRenderTargetHigh}};
  for (const auto& c : cases) {
    TRef<TRenderTargetManager> pool = New<TRenderTargetManager>(c.Premultiplied, c.High);
    pool->SetSize(64, 64);
    TRef<TRenderTargetTexture> texture = pool->Acquire(Screen.get());
    EXPECT_EQ(texture->Kind, c.Kind);
    EXPECT_EQ(texture->Premultiplied, c.Premultiplied);
    pool->Release(texture.get());
  }
  TRef<TRenderTargetManager> pool = New<TRenderTargetManager>(true, false);
  pool->SetSize(64, 64);
  // This texture was not lent by the pool, and its 128 x 64 size differs from the pool's 64 x 64,
  // so Release asserts.
  TRef<TRenderTargetTexture> other = New<TRenderTargetTexture>(Screen.get(), TPoint{128, 64}, true, false);
  EXPECT_EQ(AssertionText([&] { pool->Release(other.get()); }), "Assertion failed (Dev3DRTPool, line 110)");
  // Same size as the pool, but not premultiplied while the pool is, so Release asserts on that
  // check instead.
  TRef<TRenderTargetTexture> straight = New<TRenderTargetTexture>(Screen.get(), TPoint{64, 64}, false, false);
  EXPECT_EQ(AssertionText([&] { pool->Release(straight.get()); }), "Assertion failed (Dev3DRTPool, line 111)");
}

// With a last argument of 0, ExtendEdges copies the rect's last column into the column to its
// right and its last row into the row below. A side that already touches the 64 x 32 texture's
// edge is left alone.
TEST_F(Dev3DRTPool, ExtendEdgesReplicatesTheLastColumnAndRow) {
  TRef<TRenderTargetTexture> target = New<TRenderTargetTexture>(Screen.get(), TPoint{64, 32}, true, false);
  target->GetDeviceTexture();
  TRef<TRegionCopier> copier = New<TRegionCopier>(Screen.get());
  const struct {
    const char* Name;
    TRect Rect;
    bool Column, Row;
  } cases[] = {
      {"inside", {0, 0, 40, 20}, true, true},
      {"reaching the right edge", {0, 0, 64, 20}, false, true},
      {"reaching the bottom", {0, 0, 40, 32}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The pattern is refilled each time, so one case's extension does not leak into the next.
    FillPattern(target.get(), 64, 32);
    copier->ExtendEdges(target.get(), c.Rect, 0);
    const TRect& r = c.Rect;
    if (c.Column) {
      for (int32_t y = r.Top; y < r.Bottom; ++y) EXPECT_EQ(PoolTexel(target.get(), r.Right, y), PoolTexel(target.get(), r.Right - 1, y));
      EXPECT_NE(PoolTexel(target.get(), r.Right + 1, 0), PoolTexel(target.get(), r.Right - 1, 0)) << "one column only";
    } else if (r.Right < 64) {
      EXPECT_NE(PoolTexel(target.get(), r.Right, 0), PoolTexel(target.get(), r.Right - 1, 0));
    }
    if (c.Row) {
      // When the column was extended too, the copied row also covers the new corner texel at
      // r.Right.
      int32_t right = c.Column ? r.Right + 1 : r.Right;
      for (int32_t x = r.Left; x < right; ++x) EXPECT_EQ(PoolTexel(target.get(), x, r.Bottom), PoolTexel(target.get(), x, r.Bottom - 1));
      EXPECT_NE(PoolTexel(target.get(), 0, r.Bottom + 1), PoolTexel(target.get(), 0, r.Bottom - 1)) << "one row only";
    }
  }
  // Doubling grows the edges by 32 pixels where there is room.
  FillPattern(target.get(), 64, 32);
  // With 1 the edges grow by 32 where there is room. Column 19 fills columns 20 to 51. Only 22
  // rows lie below row 9, so rows 10 to 31 are filled.
  copier->ExtendEdges(target.get(), TRect{0, 0, 20, 10}, 1);
  for (int32_t x = 20; x < 52; ++x) EXPECT_EQ(PoolTexel(target.get(), x, 5), PoolTexel(target.get(), 19, 5)) << x;
  EXPECT_NE(PoolTexel(target.get(), 52, 5), PoolTexel(target.get(), 19, 5));
  // Column 30 lies inside the widened band, so its row-9 texel already equals (19, 9). The rows
  // below copy that value.
  for (int32_t y = 10; y < 32; ++y) EXPECT_EQ(PoolTexel(target.get(), 30, y), PoolTexel(target.get(), 19, 9)) << y;
}

// A texture 8192 wide lets a 6000-pixel strip and its destination fit side by side. In every case
// the source and destination do not overlap.
TEST_F(Dev3DRTPool, RegionCopiesGoThroughTheScratchInBatches) {
  TRef<TRenderTargetTexture> target = New<TRenderTargetTexture>(Screen.get(), TPoint{8192, 64}, true, false);
  target->GetDeviceTexture();
  TRef<TRegionCopier> copier = New<TRegionCopier>(Screen.get());
  const struct {
    TRect Source;
    TPoint Dest;
    int32_t DeviceCalls;
  } cases[] = {
      {{0, 0, 600, 30}, {700, 32}, 2},    // 3 blocks side by side in rows of the scratch
      {{0, 0, 6000, 10}, {100, 40}, 4},   // 24 blocks: 20, then 4
      {{10, 0, 11, 64}, {20, 0}, 2},      // a column strip
  };
  for (const auto& c : cases) {
    FillPattern(target.get(), 8192, 64);
    // The source is copied row by row before the copy, in the same order as the check below.
    std::vector<uint32_t> before;
    for (int32_t y = c.Source.Top; y < c.Source.Bottom; ++y)
      for (int32_t x = c.Source.Left; x < c.Source.Right; ++x) before.push_back(PoolTexel(target.get(), x, y));
    // The counter is reset so that each case counts only its own calls. The expected counts come
    // to two per batch of blocks described in the case comments.
    copier->DeviceCalls = 0;
    copier->CopyRegion(target.get(), c.Source.Left, c.Source.Top, c.Source.Width(), c.Source.Height(), c.Dest.X,
                       c.Dest.Y);
    EXPECT_EQ(copier->DeviceCalls, c.DeviceCalls) << c.Source.Width() << "x" << c.Source.Height();
    size_t i = 0;
    for (int32_t y = 0; y < c.Source.Height(); ++y)
      for (int32_t x = 0; x < c.Source.Width(); ++x, ++i)
        ASSERT_EQ(PoolTexel(target.get(), c.Dest.X + x, c.Dest.Y + y), before[i]) << x << "," << y;
  }
}

}  // namespace
