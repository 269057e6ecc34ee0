/*
 * Tests the bilinear affine drawer. Each case builds a source and a destination bitmap, attaches
 * the source to a TBilinearDrawer, calls Prepare with a clip rectangle, an origin and two axis
 * vectors, then calls Render into the destination and checks the pixels. Render works from the
 * bands and cells that Prepare planned, so Prepare must come first; FastCellsMatchCheckedCells
 * relies on this by editing those cells between two renders. The cases cover exact copies, opacity
 * rounding, sampling at and past the edges, alpha, degenerate maps, argument checks, and a
 * randomized coverage sweep over bitmaps whose rows are allocated one by one.
 */
#include "imaging/SysBilinearDrawer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// A system bitmap whose rows are separate allocations of exactly one row,
// so that the address checker sees any read past a row's end.
struct TLooseBitmap {
  // One vector per row; Loose hands each vector's data pointer to the bitmap as that row.
  std::vector<std::vector<uint8_t>> Memory;
  TRef<TSysBitmap> Bitmap;
};

// Each of the h rows holds w × BytesPerPixel bytes set to fill. A row pointer taken after one
// emplace_back stays valid when Memory later grows, because moving an inner vector keeps its
// buffer.
TLooseBitmap Loose(int32_t w, int32_t h, TPixelFormat* format, uint8_t fill) {
  TLooseBitmap b;
  std::vector<uint8_t*> rows;
  for (int32_t y = 0; y < h; ++y) {
    b.Memory.emplace_back(size_t(w) * format->BytesPerPixel, fill);
    rows.push_back(b.Memory.back().data());
  }
  b.Bitmap = New<TSysBitmap>(TPoint{w, h}, format, rows, 0);
  return b;
}

// Opacity is set before the source is attached. Passing false as the second argument leaves the
// source's reference count alone, which the Checks case shows to differ from passing true.
TRef<TBilinearDrawer> DrawerFor(TSysBitmap* source, int32_t opacity = 255) {
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->Opacity = opacity;
  drawer->SetSourceBitmap(source, false);
  return drawer;
}

// The clip is the whole destination, and Render draws the plan that this Prepare made.
void Draw(TBilinearDrawer* drawer, TSysBitmap* dest, TFloatPoint origin, TFlatVector u, TFlatVector v) {
  drawer->Prepare(TRect{0, 0, dest->Width, dest->Height}, origin, u, v);
  drawer->Render(dest);
}

// With unit axes and a zero origin, each destination pixel centre lands on a source pixel centre,
// so no blending happens. All 48 bytes of each row (16 pixels × 3) must therefore match exactly.
TEST(SysBilinearDrawerTest, IdentityCopies) {
  std::mt19937 random(3);
  TRef<TSysBitmap> source = NewSysBitmap(16, 16, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t i = 0; i < 48; ++i) source->Row(y)[i] = uint8_t(random());
  TRef<TSysBitmap> dest = FilledBitmap(16, 16, PixelFormatR8G8B8, 0);
  Draw(DrawerFor(source.get()).get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  for (int32_t y = 0; y < 16; ++y)
    EXPECT_EQ(std::vector<uint8_t>(dest->Row(y), dest->Row(y) + 48),
              std::vector<uint8_t>(source->Row(y), source->Row(y) + 48))
        << y;
}

TEST(SysBilinearDrawerTest, OpacityRoundsByCellKind) {
  TRef<TSysBitmap> black = FilledBitmap(64, 64, PixelFormatR8G8B8, 0);
  TRef<TSysBitmap> dest = FilledBitmap(64, 64, PixelFormatR8G8B8, 255);
  Draw(DrawerFor(black.get(), 128).get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  // Inner cells shift (rounding down), edge cells divide (toward zero).
  EXPECT_EQ(dest->Rows24(20)[20], (TFColor{127, 127, 127}));
  // (0 − 255) × 128 = −32640. A shift floors that to −128, leaving 127 inside, while dividing by
  // 256 truncates it to −127, leaving 128 in the border cells of rows 0 and 63.
  EXPECT_EQ(dest->Rows24(0)[0], (TFColor{128, 128, 128}));
  EXPECT_EQ(dest->Rows24(63)[30], (TFColor{128, 128, 128}));

  TRef<TSysBitmap> white = FilledBitmap(64, 64, PixelFormatR8G8B8, 255);
  dest = FilledBitmap(64, 64, PixelFormatR8G8B8, 0);
  Draw(DrawerFor(white.get(), 128).get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  // With a positive difference, 255 × 128 = 32640, and both forms give 127, so inner and edge
  // pixels agree.
  EXPECT_EQ(dest->Rows24(20)[20], (TFColor{127, 127, 127}));
  EXPECT_EQ(dest->Rows24(0)[0], (TFColor{127, 127, 127}));
}

TEST(SysBilinearDrawerTest, SamplesBetweenPixelsAndClampsAtTheEdge) {
  TRef<TSysBitmap> source = NewSysBitmap(2, 1, PixelFormatR8G8B8);
  source->Rows24(0)[1] = TFColor{255, 255, 255};
  TRef<TSysBitmap> dest = FilledBitmap(4, 1, PixelFormatR8G8B8, 9);
  // Origin 0.5 moves the picture half a pixel right, so destination centre x + 0.5 samples source
  // x. Pixel 1 samples 1.0, midway between the source centres 0.5 and 1.5, which gives 255 / 2
  // rounded down, 127.
  Draw(DrawerFor(source.get()).get(), dest.get(), TFloatPoint{0.5f, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  // Pixel 0 samples half a pixel left of the first centre: the edge pixel.
  EXPECT_EQ(dest->Rows24(0)[0].B, 0);
  EXPECT_EQ(dest->Rows24(0)[1].B, 127);
  // Pixel 2's centre lies past the picture's right edge.
  EXPECT_EQ(dest->Rows24(0)[2].B, 9);
  // Pixel 3 samples source 3.0, wholly outside the picture, so its fill of 9 stays.
  EXPECT_EQ(dest->Rows24(0)[3].B, 9);
}

TEST(SysBilinearDrawerTest, EnlargedPicturesCoverTheirWholeArea) {
  TRef<TSysBitmap> source = FilledBitmap(3, 3, PixelFormatR8G8B8, 77);
  source->Rows24(0)[0] = TFColor{10, 10, 10};
  TRef<TSysBitmap> dest = FilledBitmap(12, 12, PixelFormatR8G8B8, 0);
  // At scale 4, destination centre x + 0.5 samples source (x + 0.5) / 4. Pixel 0 samples 0.125,
  // before the first source centre at 0.5, so it clamps to source pixel 0.
  Draw(DrawerFor(source.get()).get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{4, 0}, TFlatVector{0, 4});
  // Both the fill value 77 and the corner value 10 are nonzero, so any 0 left here marks a missed
  // pixel.
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) EXPECT_NE(dest->Rows24(y)[x].B, 0) << x << "," << y;
  // The corner pixels take the corner source pixel as it is.
  EXPECT_EQ(dest->Rows24(0)[0].B, 10);
  // Pixel 11 samples 11.5 / 4 = 2.875, past the last source centre at 2.5, so it takes 77
  // unblended.
  EXPECT_EQ(dest->Rows24(11)[11].B, 77);
}

// Source pixels with alpha 0, drawn under a slightly rotated map at two opacities, must leave
// every destination pixel at 33.
TEST(SysBilinearDrawerTest, TransparentPixelsLeaveTheDestination) {
  TRef<TSysBitmap> clear = FilledBitmap(40, 40, PixelFormatA8R8G8B8, 0);
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) clear->Rows32(y)[x] = TFColorA{200, 100, 50, 0};
  TRef<TSysBitmap> dest = FilledBitmap(40, 40, PixelFormatR8G8B8, 33);
  for (int32_t opacity : {255, 100}) {
    Draw(DrawerFor(clear.get(), opacity).get(), dest.get(), TFloatPoint{0.3f, 0.1f}, TFlatVector{1, 0.1f},
         TFlatVector{-0.1f, 1});
    for (int32_t y = 0; y < 40; ++y)
      for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(dest->Rows24(y)[x], (TFColor{33, 33, 33})) << x << "," << y;
  }
  // Half alpha over black at full opacity: d + ((s − d) × a) shr 8.
  TRef<TSysBitmap> half = FilledBitmap(4, 4, PixelFormatA8R8G8B8, 128);
  dest = FilledBitmap(4, 4, PixelFormatR8G8B8, 0);
  Draw(DrawerFor(half.get()).get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  // Fill 128 sets every byte, alpha included: 0 + (128 × 128) shr 8 = 64.
  EXPECT_EQ(dest->Rows24(2)[2], (TFColor{64, 64, 64}));
}

// The axes (1, 1) and (2, 2) are parallel, so the map has no inverse. Prepare leaves Ready false
// and plans no bands, and a second call on the same drawer behaves the same way.
TEST(SysBilinearDrawerTest, DegenerateMapsDrawNothing) {
  TRef<TSysBitmap> source = FilledBitmap(8, 8, PixelFormatR8G8B8, 200);
  TRef<TSysBitmap> dest = FilledBitmap(8, 8, PixelFormatR8G8B8, 0);
  TRef<TBilinearDrawer> drawer = DrawerFor(source.get());
  for (int i = 0; i < 2; ++i) {
    Draw(drawer.get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{1, 1}, TFlatVector{2, 2});
    EXPECT_FALSE(drawer->Ready);
    EXPECT_EQ(drawer->BandCount, 0);
  }
  // A fresh drawer's map is all zero: drawing with it plans nothing too.
  TRef<TBilinearDrawer> fresh = DrawerFor(source.get());
  Draw(fresh.get(), dest.get(), TFloatPoint{0, 0}, TFlatVector{0, 0}, TFlatVector{0, 0});
  EXPECT_FALSE(fresh->Ready);
  // Column 3 still holds its fill of 0 in every row, so none of the source's 200 was drawn.
  for (int32_t y = 0; y < 8; ++y) EXPECT_EQ(dest->Rows24(y)[3].B, 0);
}

TEST(SysBilinearDrawerTest, Checks) {
  TRef<TSysBitmap> grey = FilledBitmap(4, 4, PixelFormatY8, 0);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  // A one-channel Y8 source is refused, and so is a null source, with the same message.
  EXPECT_EQ(AssertionMessage([&] { drawer->SetSourceBitmap(grey.get(), false); }),
            "Unsupported PixelFormat (SysAffineDrawer, line 485)");
  EXPECT_EQ(AssertionMessage([&] { drawer->SetSourceBitmap(nullptr, false); }),
            "Unsupported PixelFormat (SysAffineDrawer, line 485)");
  // Without a source there is nothing to plan.
  drawer->Prepare(TRect{0, 0, 4, 4}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_FALSE(drawer->Ready);
  TRef<TSysBitmap> source = FilledBitmap(10, 10, PixelFormatR8G8B8, 1);
  // Passing true makes the drawer hold a reference: the count rises from 1 to 2, and drops back
  // once the drawer is released below.
  drawer->SetSourceBitmap(source.get(), true);
  EXPECT_EQ(source->GetRefCount(), 2);
  EXPECT_EQ(AssertionMessage([&] {
              // A clip with a negative left edge fails an assertion.
              drawer->Prepare(TRect{-1, 0, 4, 4}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
            }),
            "Assertion failed (SysAffineDrawer, line 384)");
  drawer->Prepare(TRect{0, 0, 20, 20}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  TRef<TSysBitmap> small = FilledBitmap(9, 10, PixelFormatR8G8B8, 0);
  // Rendering into a destination narrower than the 10 × 10 source fails an assertion, and so does
  // rendering into the four-byte format.
  EXPECT_EQ(AssertionMessage([&] { drawer->Render(small.get()); }), "Assertion failed (SysAffineDrawer, line 454)");
  TRef<TSysBitmap> wide = FilledBitmap(10, 10, PixelFormatA8R8G8B8, 0);
  EXPECT_NE(AssertionMessage([&] { drawer->Render(wide.get()); }), "");
  drawer.reset();
  EXPECT_EQ(source->GetRefCount(), 1);
}

// Fast cells must sample exactly as checked ones do: the same drawing with
// every cell turned into a checked one is the same picture.
TEST(SysBilinearDrawerTest, FastCellsMatchCheckedCells) {
  std::mt19937 random(11);
  for (TPixelFormat* format : {PixelFormatR8G8B8, PixelFormatA8R8G8B8}) {
    TRef<TSysBitmap> source = NewSysBitmap(50, 37, format);
    for (int32_t y = 0; y < source->Height; ++y)
      for (int32_t i = 0; i < source->Width * format->BytesPerPixel; ++i) source->Row(y)[i] = uint8_t(random());
    TRef<TBilinearDrawer> drawer = DrawerFor(source.get());
    TRef<TSysBitmap> fast = FilledBitmap(90, 90, PixelFormatR8G8B8, 5);
    TRef<TSysBitmap> checked = FilledBitmap(90, 90, PixelFormatR8G8B8, 5);
    TFloatPoint origin{30.25f, 2.5f};
    TFlatVector u{1.1f, 0.7f}, v{-0.65f, 1.2f};
    // A rotated, slightly enlarged map with a fractional origin yields a mix of cell kinds. At
    // least 11 cells must be of a fast kind, or the comparison below would prove little.
    drawer->Prepare(TRect{0, 0, 90, 90}, origin, u, v);
    int fastCells = 0;
    for (int32_t b = 0; b < drawer->BandCount; ++b)
      for (const TMarker& cell : drawer->Bands[size_t(b)].Markers) fastCells += cell.Kind >= ckInner;
    EXPECT_GT(fastCells, 10);
    drawer->Render(fast.get());
    // Demoting every fast cell to ckEdge sends the same plan through the checked path, without
    // preparing again.
    for (int32_t b = 0; b < drawer->BandCount; ++b)
      for (TMarker& cell : drawer->Bands[size_t(b)].Markers)
        if (cell.Kind >= ckInner) cell.Kind = ckEdge;
    drawer->Render(checked.get());
    // 270 bytes is one 90-pixel row at three bytes per pixel.
    for (int32_t y = 0; y < 90; ++y)
      ASSERT_EQ(std::vector<uint8_t>(fast->Row(y), fast->Row(y) + 270),
                std::vector<uint8_t>(checked->Row(y), checked->Row(y) + 270))
          << "row " << y;
  }
}

// Many maps, sizes and clips: a picture of one colour covers exactly the
// pixels whose centres it covers, never reads outside its rows, and every
// pixel it draws has its colour.
TEST(SysBilinearDrawerTest, CoverageUnderManyMaps) {
  std::mt19937 random(5);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int round = 0; round < 300; ++round) {
    int32_t w = 1 + int32_t(random() % 40), h = 1 + int32_t(random() % 40);
    TPixelFormat* format = round % 2 ? PixelFormatR8G8B8 : PixelFormatA8R8G8B8;
    // The source is all 255 and the destination all 0, so every byte read back must be 0 or 255
    // for the checks below to hold.
    TLooseBitmap source = Loose(w, h, format, 255);
    TLooseBitmap dest = Loose(70, 60, PixelFormatR8G8B8, 0);
    float angle = unit(random) * 6.2831853f;
    float scale = 0.1f + unit(random) * 4;
    float squash = 0.3f + unit(random) * 1.5f;
    TFlatVector u{scale * std::cos(angle), scale * std::sin(angle)};
    // v is u turned a quarter turn and scaled by squash, so the map's determinant, squash ×
    // scale², is always positive and the map never degenerates. The scale runs from 0.1 to 4.1.
    TFlatVector v{-squash * scale * std::sin(angle), squash * scale * std::cos(angle)};
    // The origin ranges over −10..80 by −10..70, so the picture can hang off any side of the 70 ×
    // 60 destination.
    TFloatPoint origin{unit(random) * 90 - 10, unit(random) * 80 - 10};
    // Left and top run from 0 to 9, right from 60 to 70 and bottom from 50 to 60, so the clip can
    // reach the destination's far edges.
    TRect destRect{int32_t(random() % 10), int32_t(random() % 10), 60 + int32_t(random() % 11),
                   50 + int32_t(random() % 11)};
    TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
    drawer->SetSourceBitmap(source.Bitmap.get(), false);
    drawer->Prepare(destRect, origin, u, v);
    drawer->Render(dest.Bitmap.get());
    TFrame2D frame;
    ASSERT_TRUE(InitFrame2D(frame, origin, u, v));
    for (int32_t y = 0; y < 60; ++y)
      for (int32_t x = 0; x < 70; ++x) {
        uint8_t got = dest.Bitmap->Row(y)[x * 3];
        // st is taken as the source position, in source pixels, of this destination pixel's
        // centre.
        TFloatPoint st = FrameCoords2D(frame, TFloatPoint{x + 0.5f, y + 0.5f});
        bool inClip = x >= destRect.Left && x < destRect.Right && y >= destRect.Top && y < destRect.Bottom;
        // Centres within a hundredth of a pixel of the picture's edge fall in neither set below,
        // because rounding there may go either way.
        const float margin = 0.01f;
        bool surelyIn = st.X > margin && st.X < w - margin && st.Y > margin && st.Y < h - margin;
        bool surelyOut = st.X < -margin || st.X > w + margin || st.Y < -margin || st.Y > h + margin;
        // A pixel must be drawn only when it is inside the clip and surely inside the picture. It
        // must be clear when it is outside the clip or surely outside the picture; any other pixel
        // may be either.
        bool expectDrawn = inClip && surelyIn, expectClear = !inClip || surelyOut;
        ASSERT_TRUE(got == 0 || got == 255) << "round " << round << " at " << x << "," << y;
        ASSERT_TRUE(!expectDrawn || got == 255) << "round " << round << " missed " << x << "," << y;
        ASSERT_TRUE(!expectClear || got == 0) << "round " << round << " overdrew " << x << "," << y;
      }
  }
}

}  // namespace
