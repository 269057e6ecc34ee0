/*
 * Checks how the recording controller splits a frame into tiles. A one-cell grid gives one tile
 * with the whole bounds. A two-tile grid cuts alpha triangles along the grid line, so that each
 * tile records only its own pieces.
 */
#include "effects/kvTriController.h"

#include <gtest/gtest.h>

#include "core/sxExceptions.h"
#include "tests/effects/EffTestTiles.h"

namespace {

TEST(TEffController, OneCellGridHasOneTile) {
  TRef<TRecController> controller = New<TRecController>();
  controller->SetOneCell(TRect{0, 0, 1920, 1080});
  EXPECT_EQ(controller->GetTile(0, 0)->GetRect(), (TRect{0, 0, 1920, 1080}));
  EXPECT_EQ(controller->GetBounds(), (TRect{0, 0, 1920, 1080}));
  // Column or row index 1 lies past a one-cell grid, so the lookup fails its assertion.
  EXPECT_THROW(controller->GetTile(1, 0), EAssertionFailed);
  EXPECT_THROW(controller->GetTile(0, 1), EAssertionFailed);
}

TEST(TMultiTile, CutsTrianglesAlongTheGridAndOpensEveryTile) {
  TRef<TRecController> controller = New<TRecController>();
  const float xs[] = {0, 100, 200};
  const float ys[] = {0, 100};
  controller->SetGrid(xs, 2, ys, 1);
  TMultiTile* whole = controller->GetWholeTile();
  EXPECT_EQ(whole->GetRect(), (TRect{0, 0, 200, 100}));
  whole->BeginBatch(1, 0);
  const TEffPoint left[3] = {{10, 10, 255}, {50, 10, 255}, {10, 50, 255}};
  const TEffPoint across[3] = {{50, 60, 0}, {150, 60, 200}, {50, 90, 0}};
  whole->AddAlphaTriangle(left, 2);
  whole->AddAlphaTriangle(across, 2);
  whole->EndBatch();
  const TRecTile* first = controller->Recorded(0, 0);
  const TRecTile* second = controller->Recorded(1, 0);
  EXPECT_EQ(first->Batches, 1);
  EXPECT_EQ(second->Batches, 1);
  // left whole; across: a quadrilateral (two fan triangles) left, a triangle right.
  EXPECT_EQ(first->Alpha.size(), 3u);
  EXPECT_EQ(second->Alpha.size(), 1u);
  // The edge (50,60,0)–(150,60,200) crosses x=100 halfway, so the right piece starts at value
  // (0+200)/2 = 100.
  EXPECT_FLOAT_EQ(second->Alpha[0][0].X, 100);
  EXPECT_FLOAT_EQ(second->Alpha[0][0].Value, 100);
  // Colored triangles are refused here, the call failing its assertion, after alpha triangles were
  // added through the whole tile.
  EXPECT_THROW(whole->AddColoredTriangle(left, 2, left), EAssertionFailed);
}

}  // namespace
