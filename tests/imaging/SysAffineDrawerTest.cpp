#include "imaging/SysAffineDrawer.h"

#include <gtest/gtest.h>

#include "imaging/SysBilinearDrawer.h"
#include "tests/imaging/ImagingTestUtils.h"

namespace {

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
  EXPECT_EQ(drawer->QuadBounds, (TRect{16, 8, 80, 72}));
  EXPECT_EQ(drawer->ClipRect, (TRect{16, 8, 80, 72}));
  EXPECT_EQ(drawer->BandFirst, 1);
  EXPECT_EQ(drawer->BandCount, 8);
  EXPECT_EQ(drawer->PixelStep, (TFixedPoint{65536, 0}));
  EXPECT_EQ(drawer->RowStep, (TFixedPoint{0, 65536}));
  const TMarkerLine& first = drawer->Bands[0];
  EXPECT_EQ(first.First, 2);
  EXPECT_EQ(first.Count, 8);
  EXPECT_EQ(first.Markers[0].Rect, (TRect{16, 8, 24, 16}));
  EXPECT_EQ(first.Markers[0].SourcePos, (TFloatPoint{0, 0}));
  EXPECT_EQ(first.Markers[1].Start, (TFixedPoint{8 << 16, 0}));
  // The rows and columns holding the picture's last samples stay checked;
  // the opaque source makes the others opaque cells.
  for (int32_t band = 1; band <= 8; ++band)
    for (int32_t column = 2; column <= 9; ++column) {
      bool inner = band >= 2 && band <= 7 && column >= 3 && column <= 8;
      EXPECT_EQ(KindAt(drawer.get(), band, column), inner ? ckOpaque : ckEdge) << band << "," << column;
    }

  // Below full opacity no cell is opaque; a 32-bit source never has any.
  drawer->Opacity = 200;
  drawer->Prepare(TRect{0, 0, 100, 100}, TFloatPoint{16, 8}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_EQ(KindAt(drawer.get(), 4, 5), ckInner);
  TRef<TSysBitmap> alpha = FilledBitmap(64, 64, PixelFormatA8R8G8B8, 0);
  drawer->Opacity = 255;
  drawer->SetSourceBitmap(alpha.get(), false);
  EXPECT_EQ(drawer->BandCount, 0);
  drawer->Prepare(TRect{0, 0, 100, 100}, TFloatPoint{16, 8}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_EQ(KindAt(drawer.get(), 4, 5), ckInner);
  EXPECT_TRUE(drawer->OpaqueRect.IsEmpty());
}

TEST(SysAffineDrawerTest, ClipsToTheDestination) {
  TRef<TSysBitmap> source = FilledBitmap(64, 64, PixelFormatR8G8B8, 0);
  TRef<TBilinearDrawer> drawer = New<TBilinearDrawer>(8, 8);
  drawer->SetSourceBitmap(source.get(), false);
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
        TFloatPoint st = FrameCoords2D(frame, TFloatPoint{corner.X + 0.5f, corner.Y + 0.5f});
        EXPECT_GE(st.X - 0.5f, 0);
        EXPECT_LT(st.X - 0.5f, 99);
        EXPECT_GE(st.Y - 0.5f, 0);
        EXPECT_LT(st.Y - 0.5f, 99);
      }
    }
  EXPECT_GT(inner, 50);
}

}  // namespace
