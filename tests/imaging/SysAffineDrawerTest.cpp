/*
 * Tests how the drawer plans its work. Prepare clips the transformed source quad to the
 * destination and splits it into bands of 8 x 8 cells, read through BandFirst, BandCount and each
 * band's First, Count and Markers. Each cell records a kind, a rectangle, a source position and a
 * 16.16 start. SetSourceBitmap clears the plan, so Prepare must run after it. The tests check the
 * bounds, the steps and the kinds, and check that cells marked ckInner or above read only source
 * samples whose right and lower neighbours exist.
 */
#include "imaging/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include <random>

#include "imaging/SysBilinearDrawer.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Bands are indexed from BandFirst and markers from the band's First. With BandFirst 1, band 4
// reads Bands[3]. Columns outside the band's run give -1.
int32_t KindAt(TAffineDrawer* drawer, int32_t band, int32_t column) {
  const TMarkerLine& line = drawer->Bands[size_t(band - drawer->BandFirst)];
  if (column < line.First || column >= line.First + line.Count) return -1;
  return line.Markers[size_t(column - line.First)].Kind;
}

TEST(SysAffineDrawerTest, PlansCellsOfAnUnturnedPicture) {
  TRef<TSysBitmap> source = FilledBitmap(64, 64, PixelFormatR8G8B8, 0);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
  drawer->Prepare(TRect{0, 0, 100, 100}, TFloatPoint{16, 8}, TFlatVector{1, 0}, TFlatVector{0, 1});
  ASSERT_TRUE(drawer->Ready);
  // The 64 x 64 source at origin (16, 8) with unit axes covers (16, 8)-(80, 72), which lies wholly
  // inside the destination, so the clip rectangle is the same.
  EXPECT_EQ(drawer->QuadBounds, (TRect{16, 8, 80, 72}));
  EXPECT_EQ(drawer->ClipRect, (TRect{16, 8, 80, 72}));
  // Rows 8..71 fall in bands 8/8 = 1 through 71/8 = 8, and columns 16..79 fall in columns 2..9.
  EXPECT_EQ(drawer->BandFirst, 1);
  EXPECT_EQ(drawer->BandCount, 8);
  // A step of one source pixel per destination pixel is 1 << 16 in 16.16 fixed point.
  EXPECT_EQ(drawer->PixelStep, (TFixedPoint{65536, 0}));
  EXPECT_EQ(drawer->RowStep, (TFixedPoint{0, 65536}));
  const TMarkerLine& first = drawer->Bands[0];
  EXPECT_EQ(first.First, 2);
  EXPECT_EQ(first.Count, 8);
  EXPECT_EQ(first.Markers[0].Rect, (TRect{16, 8, 24, 16}));
  EXPECT_EQ(first.Markers[0].SourcePos, (TFloatPoint{0, 0}));
  // The second cell starts 8 destination pixels right, which is 8 source pixels, so 8 << 16.
  EXPECT_EQ(first.Markers[1].Start, (TFixedPoint{8 << 16, 0}));
  // The rows and columns holding the picture's last samples stay checked;
  // the opaque source makes the others opaque cells.
  for (int32_t band = 1; band <= 8; ++band)
    for (int32_t column = 2; column <= 9; ++column) {
      // Only the ring of first and last bands and columns is expected to stay ckEdge.
      bool inner = band >= 2 && band <= 7 && column >= 3 && column <= 8;
      EXPECT_EQ(KindAt(drawer.get(), band, column), inner ? ckOpaque : ckEdge) << band << "," << column;
    }

  // Below full opacity no cell is opaque; a 32-bit source never has any.
  drawer->Opacity = 200;
  // Opacity takes effect on cell kinds only through a new Prepare.
  drawer->Prepare(TRect{0, 0, 100, 100}, TFloatPoint{16, 8}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_EQ(KindAt(drawer.get(), 4, 5), ckInner);
  TRef<TSysBitmap> alpha = FilledBitmap(64, 64, PixelFormatA8R8G8B8, 0);
  drawer->Opacity = 255;
  drawer->SetSourceBitmap(alpha.get(), false);
  // Replacing the source empties the plan until Prepare runs again.
  EXPECT_EQ(drawer->BandCount, 0);
  drawer->Prepare(TRect{0, 0, 100, 100}, TFloatPoint{16, 8}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_EQ(KindAt(drawer.get(), 4, 5), ckInner);
  EXPECT_TRUE(drawer->OpaqueRect.IsEmpty());
}

TEST(SysAffineDrawerTest, ClipsToTheDestination) {
  TRef<TSysBitmap> source = FilledBitmap(64, 64, PixelFormatR8G8B8, 0);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
  // Rows 30..34 give bands 3 and 4. The first cell is cut at the column boundary 24 and the band
  // boundary 32.
  drawer->Prepare(TRect{20, 30, 40, 35}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_EQ(drawer->ClipRect, (TRect{20, 30, 40, 35}));
  EXPECT_EQ(drawer->BandFirst, 3);
  EXPECT_EQ(drawer->BandCount, 2);
  EXPECT_EQ(drawer->Bands[0].Markers[0].Rect, (TRect{20, 30, 24, 32}));
  EXPECT_EQ(drawer->Bands[1].Markers.back().Rect, (TRect{32, 32, 40, 35}));
  // A picture wholly outside plans nothing.
  drawer->Prepare(TRect{0, 0, 10, 10}, TFloatPoint{50, 50}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_FALSE(drawer->Ready);
  EXPECT_EQ(drawer->BandCount, 0);
}

TEST(SysAffineDrawerTest, TurnedPicturesHaveInnerCellsOnlyInside) {
  TRef<TSysBitmap> source = FilledBitmap(100, 100, PixelFormatR8G8B8, 0);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
  // A quarter of a turn less a little: the quad is a diamond-ish square.
  TFlatVector u{0.7071f, 0.7071f}, v{-0.7071f, 0.7071f};
  drawer->Prepare(TRect{0, 0, 200, 200}, TFloatPoint{100, 10}, u, v);
  ASSERT_TRUE(drawer->Ready);
  TFrame2D frame;
  // The frame built from the same origin and axes maps destination pixels back to source
  // coordinates, independently of the drawer.
  InitFrame2D(frame, TFloatPoint{100, 10}, u, v);
  int inner = 0;
  for (int32_t b = 0; b < drawer->BandCount; ++b)
    for (const TMarker& cell : drawer->Bands[size_t(b)].Markers) {
      if (cell.Kind < ckInner) continue;
      ++inner;
      // Every corner of the cell samples inside the source.
      for (TPoint corner : {TPoint{cell.Rect.Left, cell.Rect.Top}, TPoint{cell.Rect.Right - 1, cell.Rect.Top},
                            TPoint{cell.Rect.Left, cell.Rect.Bottom - 1},
                            TPoint{cell.Rect.Right - 1, cell.Rect.Bottom - 1}}) {
        // Pixel centres are at +0.5, and subtracting 0.5 gives the sample position. It must stay
        // below 99 so that sample 99 is there for interpolation.
        TFloatPoint st = FrameCoords2D(frame, TFloatPoint{corner.X + 0.5f, corner.Y + 0.5f});
        EXPECT_GE(st.X - 0.5f, 0);
        EXPECT_LT(st.X - 0.5f, 99);
        EXPECT_GE(st.Y - 0.5f, 0);
        EXPECT_LT(st.Y - 0.5f, 99);
      }
    }
  // This keeps the test from passing with no inner cells at all.
  EXPECT_GT(inner, 50);
}

// Under a huge enlargement half a destination pixel is less than the
// rounding of 16.16 positions: cells next to the last samples may step past
// them and must then stay checked cells.
TEST(SysAffineDrawerTest, FastCellsNeverStepOutsideTheSource) {
  // A fixed seed makes each failing round reproducible.
  std::mt19937 random(77);
  std::uniform_real_distribution<float> unit(0, 1);
  int fast = 0;
  for (int round = 0; round < 3000; ++round) {
    int32_t w = 2 + int32_t(random() % 300), h = 2 + int32_t(random() % 300);
    TRef<TSysBitmap> source = NewSysBitmap(w, h, PixelFormatR8G8B8);
    TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
    drawer->SetSourceBitmap(source.get(), false);
    // The scale gives from 1000 to about a million destination pixels per source pixel.
    float scale = 1000 + unit(random) * 1000000;
    TFlatVector u{scale, 0}, v{0, scale * (0.5f + unit(random))};
    // The first or last samples of either axis near the middle of the target.
    float edgeX = random() % 2 ? 0.5f : w - 0.5f, edgeY = random() % 2 ? 0.5f : h - 0.5f;
    // The chosen first or last sample lands within 32..39 of the destination.
    TFloatPoint origin{32 + unit(random) * 7 - edgeX * u.X, 32 + unit(random) * 7 - edgeY * v.Y};
    drawer->Prepare(TRect{0, 0, 64, 64}, origin, u, v);
    for (int32_t b = 0; b < drawer->BandCount; ++b)
      for (const TMarker& cell : drawer->Bands[size_t(b)].Markers) {
        if (cell.Kind < ckInner) continue;
        ++fast;
        for (int64_t j : {int64_t(0), int64_t(cell.Rect.Height() - 1)})
          for (int64_t i : {int64_t(0), int64_t(cell.Rect.Width() - 1)}) {
            // This repeats the drawer's own fixed-point stepping at the four corner pixels of the
            // cell.
            int64_t x = (cell.Start.X + i * drawer->PixelStep.X + j * drawer->RowStep.X) >> 16;
            int64_t y = (cell.Start.Y + i * drawer->PixelStep.Y + j * drawer->RowStep.Y) >> 16;
            ASSERT_TRUE(x >= 0 && x < w - 1 && y >= 0 && y < h - 1) << "round " << round;
          }
      }
  }
  // This makes sure that enough fast cells were actually checked.
  EXPECT_GT(fast, 1000);
}

}  // namespace
