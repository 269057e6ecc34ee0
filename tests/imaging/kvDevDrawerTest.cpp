/*
 * Tests the drawer base class through a stub whose drawing overrides do nothing. It covers how
 * dirty rectangles add up and are handed out and reset at the end of a frame, and how a target
 * rectangle splits into origin and size. It also covers how draw parameters classify their matrix
 * and are cleared, offset and reset, and the integer box that a transformed surface covers.
 */
#include "imaging/kvDevDrawer.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/imaging/ImagingTestUtils.h"

namespace {

// Empty overrides make the class concrete, so every result checked comes from the base drawer.
class TBareDrawer : public TDevDrawer {
 public:
  void FillRect(const TRect&, TARGB) override {}
  void DrawImage(TImage*, const TRect&, TSurfaceDrawParams&) override {}
};

TEST(kvDevDrawerTest, DirtyRectangles) {
  TRef<TBareDrawer> drawer = New<TBareDrawer>();
  EXPECT_EQ(drawer->AddDirtyRect(TRect{0, 0, 10, 10}), (TRect{0, 0, 10, 10}));
  EXPECT_EQ(drawer->AddDirtyRect(TRect{5, 5, 20, 8}), (TRect{0, 0, 20, 10}));
  // A zero-width rectangle adds nothing, so the union stays {0, 0, 20, 10}.
  EXPECT_EQ(drawer->AddDirtyRect(TRect{30, 30, 30, 40}), (TRect{0, 0, 20, 10}));
  TRect r;
  // EndFrame writes out the area gathered so far and leaves DirtyRect as an empty TRect for the
  // next frame.
  drawer->EndFrame(r);
  EXPECT_EQ(r, (TRect{0, 0, 20, 10}));
  EXPECT_EQ(drawer->DirtyRect, TRect{});
  // An empty rectangle on an empty dirty area: inverted, still empty.
  EXPECT_EQ(drawer->AddDirtyRect(TRect{}), (TRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN}));
  EXPECT_EQ(drawer->AddDirtyRect(TRect{1, 2, 3, 4}), (TRect{1, 2, 3, 4}));

  // {10, 20, 110, 70} splits into origin 10, 20 and size 100 by 50; the address of r only serves
  // as a target pointer to compare.
  drawer->SetTarget(&r, TRect{10, 20, 110, 70});
  EXPECT_EQ(drawer->Target, &r);
  EXPECT_EQ(drawer->Origin, (TPoint{10, 20}));
  EXPECT_EQ(drawer->Size, (TPoint{100, 50}));
  EXPECT_EQ(GetDrawerRect(drawer.get()), (TRect{10, 20, 110, 70}));
  EXPECT_FALSE(drawer->IsAccelerated());
  EXPECT_FALSE(drawer->Present(New<TRefreshParams>(&r, TRect{0, 0, 1, 1}).get()));
  EXPECT_EQ(drawer->GetSelf(), drawer.get());
}

TEST(kvDevDrawerTest, DrawMatrixKinds) {
  struct Case {
    TFloatPoint Row1, Row2;
    uint8_t Kind;
  } cases[] = {{{1, 0}, {0, 1.0000005f}, 0},   {{2, 0}, {0, 2}, 1},       {{0.7f, 0.7f}, {-0.7f, 0.7f}, 2},
               {{1, 0}, {0, 1}, 0},            {{-1, 0}, {0, 1}, 1},       {{1, 0.00001f}, {0, 1}, 2},
               {{1, 0.0000005f}, {0, 1}, 0}};
  TSurfaceDrawParams p;
  // Kind is 0 for the identity within a small tolerance (1.0000005 and 0.0000005 still count), 1
  // for pure scales and flips, and 2 once an off-diagonal term reaches 0.00001.
  for (const Case& c : cases) {
    SetSurfaceDrawMatrix(p, c.Row1, c.Row2);
    EXPECT_EQ(p.Kind, c.Kind) << c.Row1.X << " " << c.Row1.Y << " " << c.Row2.X << " " << c.Row2.Y;
    EXPECT_EQ(p.M22, c.Row2.Y);
  }
  ResetSurfaceDrawMatrix(p);
  EXPECT_EQ(p.Kind, 0);
  EXPECT_EQ(p.M11, 1);
  EXPECT_EQ(p.M21, 0);

  p.Tag = New<TRefreshParams>(nullptr, TRect{});
  p.Offset = TFloatPoint{3, 4};
  p.Opacity = 0.5f;
  // Clearing drops Tag but keeps Offset, which the next call then moves from {3, 4} to {4, 3}.
  ClearSurfaceDrawParams(p);
  EXPECT_FALSE(p.Tag);
  OffsetSurfaceDrawParams(p, 1, -1);
  EXPECT_EQ(p.Offset, (TFloatPoint{4, 3}));
  InitSurfaceDrawParams(p);
  EXPECT_EQ(p.Offset, (TFloatPoint{0, 0}));
  EXPECT_EQ(p.Opacity, 1);
  EXPECT_EQ(p.Kind, 0);
}

TEST(kvDevDrawerTest, DrawBounds) {
  TSurfaceDrawParams p;
  TRect r;
  p.Offset = TFloatPoint{1.5f, -2.25f};
  // Edges are widened outwards to whole pixels: x 1.5 to 5.5 becomes 1 to 6, and y -2.25 to 0.75
  // becomes -3 to 1.
  GetSurfaceDrawBounds(p, r, 4, 3);
  EXPECT_EQ(r, (TRect{1, -3, 6, 1}));

  SetSurfaceDrawMatrix(p, TFloatPoint{-1, 0}, TFloatPoint{0, 2});
  p.Offset = TFloatPoint{10, 0};
  // With x mirrored and y doubled, the 4 by 3 surface spans x 6 to 10, left of the offset, and y 0
  // to 6.
  GetSurfaceDrawBounds(p, r, 4, 3);
  EXPECT_EQ(r, (TRect{6, 0, 10, 6}));

  // A quarter turn: the box around the four corners.
  SetSurfaceDrawMatrix(p, TFloatPoint{0, 1}, TFloatPoint{-1, 0});
  p.Offset = TFloatPoint{10.5f, 0};
  // Width and height swap: x spans 7.5 to 10.5, widened to 7 and 11, and y spans 0 to 4.
  GetSurfaceDrawBounds(p, r, 4, 3);
  EXPECT_EQ(r, (TRect{7, 0, 11, 4}));
}

}  // namespace
