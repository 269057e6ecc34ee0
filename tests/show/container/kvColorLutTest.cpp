/*
 * Tests AddIdentityToLut. The function adds the identity colour cube to a 32 by 1024 table of
 * stored differences. The cell for red r, green g and blue b is column r of row b * 32 + g. Each
 * channel sum wraps modulo 256.
 */
#include "show/container/kvColorLut.h"

#include <gtest/gtest.h>

#include "imaging/kvColorProfile.h"

namespace {

// Every stored difference is zero, so each cell must come out as the level of its own coordinates.
TEST(kvColorLut, ZeroDifferencesGiveTheIdentityCube) {
  TRef<TSysBitmap> table = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) table->Rows24(y)[x] = TFColor{};
  AddIdentityToLut(table.get());
  struct TCell {
    int32_t R, G, B;
  };
  for (TCell c : {TCell{0, 0, 0}, TCell{31, 31, 31}, TCell{1, 4, 30}, TCell{17, 0, 9}}) {
    TFColor pixel = table->Rows24(c.B * 32 + c.G)[c.R];
    EXPECT_EQ(pixel, (TFColor{LookupLevel(c.B), LookupLevel(c.G), LookupLevel(c.R)})) << c.R << "," << c.G << "," << c.B;
  }
  // The last cell, 31,31,31, is full white.
  EXPECT_EQ(table->Rows24(1023)[31], (TFColor{255, 255, 255}));
}

TEST(kvColorLut, DifferencesWrapModulo256) {
  TRef<TSysBitmap> table = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 1024; ++y)
    for (int32_t x = 0; x < 32; ++x) table->Rows24(y)[x] = TFColor{1, 2, 3};
  // A stored -8 on red at level 1 gives 0; +1 on white blue wraps to 0.
  table->Rows24(0)[1] = TFColor{0, 0, uint8_t(-8)};
  AddIdentityToLut(table.get());
  EXPECT_EQ(table->Rows24(0)[1], (TFColor{0, 0, 0}));
  EXPECT_EQ(table->Rows24(1023)[31], (TFColor{0, 1, 2}));
}

}  // namespace
