/*
 * Checks how a TPath grows its item storage and keeps it when Count is reset, and the exact item
 * lists the rectangle, frame and rounded-rectangle builders append. Each path starts empty, so
 * every expected list begins at index 0.
 */
#include "text/kvRasterizerTypes.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/text/RasterTestUtils.h"

namespace {

// Only the first Count items are live; entries past Count are spare storage and are left out of
// comparisons.
std::vector<TPathItem> Items(const TPath& path) { return {path.Items.begin(), path.Items.begin() + path.Count}; }

TEST(kvRasterizerTypesTest, StorageGrowsBy16ThenDoubles) {
  TPath path;
  // The first item allocates 16 slots at once.
  EXPECT_EQ(PathNewItem(path), 0);
  EXPECT_EQ(path.Items.size(), 16u);
  for (int32_t i = 1; i < 16; ++i) EXPECT_EQ(PathAddPoint(path, float(i), 0, pkLine), i);
  EXPECT_EQ(path.Items.size(), 16u);
  // Index 16 does not fit in 16 slots, so the storage doubles to 32, and item 15 keeps its value
  // through the growth.
  EXPECT_EQ(PathAddPoint(path, 16, 1, pkLine), 16);
  EXPECT_EQ(path.Items.size(), 32u);
  EXPECT_EQ(path.Items[15].X, 15);
  // Clearing keeps the storage.
  path.Count = 0;
  EXPECT_EQ(PathAddPoint(path, 5, 6, pkMove), 0);
  EXPECT_EQ(path.Items.size(), 32u);
}

TEST(kvRasterizerTypesTest, FigureBuilders) {
  TPath rect, frame, round;
  PathAddRect(rect, 1, 2, 10, 20);
  // PathAddRect(1, 2, 10, 20) starts at (1, 2), goes right to x 11, down to y 22, left, and back
  // to the start: five items, the first of kind 0.
  EXPECT_EQ(Items(rect), (std::vector<TPathItem>{{1, 2, 0}, {11, 2, 1}, {11, 22, 1}, {1, 22, 1}, {1, 2, 1}}));
  PathAddFrame(frame, 1, 2, 10, 20, 0.5f);
  // Outer figure grown by 0.5 (1 − 0.5 = 0.5, 1 + 10 + 0.5 = 11.5) runs right first; the inner
  // one, shrunk by 0.5, runs down first, the other way round.
  EXPECT_EQ(Items(frame), (std::vector<TPathItem>{{0.5f, 1.5f, 0},
                                                  {11.5f, 1.5f, 1},
                                                  {11.5f, 22.5f, 1},
                                                  {0.5f, 22.5f, 1},
                                                  {0.5f, 1.5f, 1},
                                                  {1.5f, 2.5f, 0},
                                                  {1.5f, 21.5f, 1},
                                                  {10.5f, 21.5f, 1},
                                                  {10.5f, 2.5f, 1},
                                                  {1.5f, 2.5f, 1}}));
  PathAddRoundRect(round, 0, 0, 10, 8, 2);
  // Radius 2 shortens each side by 2 at both ends; each corner adds two kind-2 items, the corner
  // then the turn's end, e.g. (10, 0) then (10, 2).
  EXPECT_EQ(Items(round), (std::vector<TPathItem>{{2, 0, 0},
                                                  {8, 0, 1},
                                                  {10, 0, 2},
                                                  {10, 2, 2},
                                                  {10, 6, 1},
                                                  {10, 8, 2},
                                                  {8, 8, 2},
                                                  {2, 8, 1},
                                                  {0, 8, 2},
                                                  {0, 6, 2},
                                                  {0, 2, 1},
                                                  {0, 0, 2},
                                                  {2, 0, 2}}));
}

}  // namespace
