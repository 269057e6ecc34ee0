#include "engine/kvNinePatchUtils.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/kvColors.h"

namespace {

// A one-row source whose red channel holds the given values (opaque).
TRef<TDirectBitmap> RowSource(const std::vector<uint8_t>& reds) {
  TRef<TDirectBitmap> b = New<TDirectBitmap>(int32_t(reds.size()), 1, PixelFormatA8R8G8B8);
  for (size_t x = 0; x < reds.size(); ++x) b->Rows32(0)[x] = TFColorA{0, 0, reds[x], 255};
  return b;
}

// Columns told apart by red = column index, rows by green = row index.
TRef<TDirectBitmap> Ramp(int32_t width, int32_t height) {
  TRef<TDirectBitmap> b = New<TDirectBitmap>(width, height, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) b->Rows32(y)[x] = TFColorA{0, uint8_t(y), uint8_t(x), 255};
  return b;
}

TRef<TSysBitmap> Canvas(int32_t width, int32_t height, TARGB fill = 0) {
  TRef<TSysBitmap> b = NewSysBitmap(width, height, PixelFormatA8R8G8B8);
  FillSysBitmapRect(b.get(), TRect{0, 0, width, height}, fill);
  return b;
}

std::vector<int> Reds(TSysBitmap* b, int32_t y = 0) {
  std::vector<int> reds;
  for (int32_t x = 0; x < b->Width; ++x) reds.push_back(b->Rows32(y)[x].R);
  return reds;
}

}  // namespace

TEST(kvNinePatchUtils, GridLinesMeetInTheMiddleWhenMarginsOverlap) {
  struct Case {
    int32_t lo, hi, start, end;
    int32_t lines[4];
  } cases[] = {
      {0, 200, 10, 10, {0, 10, 190, 200}},
      {0, 40, 30, 30, {0, 20, 20, 40}},
      {0, 50, 30, 30, {0, 25, 25, 50}},
      {5, 12, 10, 0, {5, 12, 12, 12}},  // the middle (15 + 12) div 2 = 13 is clamped to 12
      {0, 0, 4, 4, {0, 0, 0, 0}},
      {-10, -1, 2, 2, {-10, -8, -3, -1}},
      {-10, -1, 5, 5, {-10, -5, -5, -1}},  // -11 div 2 is -5: toward zero
  };
  for (const Case& c : cases)
    for (int32_t k = 0; k < 4; ++k)
      EXPECT_EQ(NinePatchLine(k, c.lo, c.hi, c.start, c.end), c.lines[k])
          << "line " << k << " of " << c.lo << ".." << c.hi << " margins " << c.start << "," << c.end;
}

TEST(kvNinePatchUtils, ScaledCellMixesInFixedPointTruncatingTowardZero) {
  // Three source columns over five: p = 0, 0.5, 1, 1.5, 2; a half weight
  // is 32768 and each step truncates toward zero (21 + (-11 / 2) = 16).
  T9Patch patch;
  patch.SetFromBitmap(RowSource({10, 21, 10}).get(), 0, 0, 0, 0);
  TRef<TSysBitmap> dest = Canvas(5, 1);
  DrawNinePatch(dest.get(), TRect{0, 0, 5, 1}, patch);
  EXPECT_EQ(Reds(dest.get()), (std::vector<int>{10, 15, 21, 16, 10}));
  EXPECT_EQ(dest->Rows32(0)[1].A, 255);

  // A one-pixel cell samples the first source column only.
  TRef<TSysBitmap> one = Canvas(1, 1);
  DrawNinePatch(one.get(), TRect{0, 0, 1, 1}, patch);
  EXPECT_EQ(one->Rows32(0)[0].R, 10);
}

TEST(kvNinePatchUtils, MarginsKeepCornersAndStretchTheCentre) {
  T9Patch patch;
  patch.SetFromBitmap(Ramp(50, 3).get(), 10, 0, 10, 0);
  TRef<TSysBitmap> dest = Canvas(200, 3);
  DrawNinePatch(dest.get(), TRect{0, 0, 200, 3}, patch);
  for (int32_t y = 0; y < 3; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      EXPECT_EQ(dest->Rows32(y)[x], (TFColorA{0, uint8_t(y), uint8_t(x), 255})) << x;
      EXPECT_EQ(dest->Rows32(y)[190 + x], (TFColorA{0, uint8_t(y), uint8_t(40 + x), 255})) << 190 + x;
    }
  }
  // The centre's 30 columns over 180: exact ends, never decreasing between.
  std::vector<int> reds = Reds(dest.get(), 1);
  EXPECT_EQ(reds[10], 10);
  EXPECT_EQ(reds[189], 39);
  for (int32_t x = 11; x < 190; ++x) EXPECT_LE(reds[size_t(x - 1)], reds[size_t(x)]) << x;

  // Margins wider than the destination: the centre vanishes, each side
  // scales 25 to 20 and keeps its outer column.
  T9Patch wide;
  wide.SetFromBitmap(Ramp(50, 1).get(), 30, 0, 30, 0);
  TRef<TSysBitmap> narrow = Canvas(40, 1);
  DrawNinePatch(narrow.get(), TRect{0, 0, 40, 1}, wide);
  reds = Reds(narrow.get());
  EXPECT_EQ(reds[0], 0);
  EXPECT_EQ(reds[19], 24);
  EXPECT_EQ(reds[20], 25);
  EXPECT_EQ(reds[39], 49);
}

// A source made at a level of the picture its margins are designed for
// (each side halved) is cut at its margins halved as often, and its corners
// are drawn as wide as designed: the bar looks as it would from the picture
// whole. Cut at the designed margins, its left corner took centre columns.
TEST(kvNinePatchUtils, ASourceAtALevelIsCutAtItsMarginsHalvedAsOften) {
  // Designed 16 wide: corners of 4 (red 10 and 30), a centre of red 20.
  std::vector<uint8_t> half = {10, 10, 20, 20, 20, 20, 30, 30};  // the same at level 1
  T9Patch patch;
  patch.SetFromBitmap(RowSource(half).get(), 4, 0, 4, 0, 1);
  EXPECT_EQ(patch.Margins, (TNinePatchMargins{4, 0, 4, 0}));
  EXPECT_EQ(patch.SourceMargins, (TNinePatchMargins{2, 0, 2, 0}));
  TRef<TSysBitmap> dest = Canvas(24, 1);
  DrawNinePatch(dest.get(), TRect{0, 0, 24, 1}, patch);
  std::vector<int> expected(24, 20);
  for (int32_t x = 0; x < 4; ++x) {
    expected[size_t(x)] = 10;
    expected[size_t(20 + x)] = 30;
  }
  EXPECT_EQ(Reds(dest.get()), expected);
}

TEST(kvNinePatchUtils, UniformCentreIsFilledOrBlendedOrSkipped) {
  struct Case {
    const char* name;
    TARGB centre;
    TARGB expected;  // over an opaque grey destination
  } cases[] = {
      {"opaque", 0xFF204060, 0xFF204060},
      {"transparent", 0x00204060, 0xFF808080},
      {"half", 0x80FF0000, 0},
  };
  TFColorA half = ARGBToFColorA(0xFF808080);
  BlendPixelOver(half, 0x80FF0000);
  cases[2].expected = FColorAToARGB(half);
  for (const Case& c : cases) {
    // 3 x 3 with one-pixel margins: only the middle pixel is the centre.
    TRef<TDirectBitmap> source = New<TDirectBitmap>(3, 3, PixelFormatA8R8G8B8);
    FillDirectBitmapRect(source.get(), TRect{0, 0, 3, 3}, 0xFF0000FF);
    source->Rows32(1)[1] = ARGBToFColorA(c.centre);
    T9Patch patch;
    patch.SetFromBitmap(source.get(), 1, 1, 1, 1);
    EXPECT_TRUE(patch.Flags & npUniformCentre) << c.name;
    TRef<TSysBitmap> dest = Canvas(6, 6, 0xFF808080);
    DrawNinePatch(dest.get(), TRect{0, 0, 6, 6}, patch);
    for (int32_t y = 1; y < 5; ++y)
      for (int32_t x = 1; x < 5; ++x) EXPECT_EQ(FColorAToARGB(dest->Rows32(y)[x]), c.expected) << c.name;
    EXPECT_EQ(FColorAToARGB(dest->Rows32(0)[0]), 0xFF0000FFu) << c.name;
  }
  // A centre of two colours is scaled, not filled.
  T9Patch ramp;
  ramp.SetFromBitmap(Ramp(4, 3).get(), 1, 1, 1, 1);
  EXPECT_FALSE(ramp.Flags & npUniformCentre);
}

TEST(kvNinePatchUtils, ClipLimitsTheWrittenPixelsNotTheMapping) {
  T9Patch patch;
  patch.SetFromBitmap(Ramp(8, 8).get(), 2, 2, 2, 2);
  TRef<TSysBitmap> whole = Canvas(20, 20);
  DrawNinePatch(whole.get(), TRect{0, 0, 20, 20}, patch);
  // A clip reaching past the picture is cut to it.
  TRef<TSysBitmap> clipped = Canvas(20, 20);
  TRect clip{5, 3, 40, 12};
  DrawNinePatchClipped(clipped.get(), TRect{0, 0, 20, 20}, clip, patch);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      bool inside = x >= 5 && y >= 3 && y < 12;
      EXPECT_EQ(clipped->Rows32(y)[x], inside ? whole->Rows32(y)[x] : TFColorA{}) << x << "," << y;
    }
  // A destination rectangle partly outside the picture draws its visible part.
  TRef<TSysBitmap> shifted = Canvas(10, 10);
  DrawNinePatch(shifted.get(), TRect{-10, -10, 10, 10}, patch);
  EXPECT_EQ(shifted->Rows32(9)[9], whole->Rows32(19)[19]);
}

TEST(kvNinePatchUtils, SetCopiesAPartAndClearDropsIt) {
  TRef<TDirectBitmap> ramp = Ramp(10, 10);
  T9Patch patch;
  patch.Set(ramp.get(), TRect{2, 3, 6, 8}, 1, -4, 1, 1);
  ASSERT_TRUE(patch.Bitmap);
  EXPECT_EQ(patch.SourceRect, (TRect{0, 0, 4, 5}));
  EXPECT_EQ(patch.Margins, (TNinePatchMargins{1, 0, 1, 1}));
  EXPECT_EQ(patch.Bitmap->Rows32(0)[0], (TFColorA{0, 3, 2, 255}));
  ramp->Rows32(3)[2] = TFColorA{};  // a private copy
  EXPECT_EQ(patch.Bitmap->Rows32(0)[0], (TFColorA{0, 3, 2, 255}));

  // 24-bit sources become "A8R8G8B8".
  TRef<TDirectBitmap> rgb = New<TDirectBitmap>(2, 2, PixelFormatR8G8B8);
  rgb->Rows24(1)[1] = MakeFColor(9, 8, 7);
  patch.SetFromBitmap(rgb.get(), 0, 0, 0, 0);
  EXPECT_EQ(patch.Bitmap->PixelFormat, PixelFormatA8R8G8B8);
  EXPECT_EQ(patch.Bitmap->Rows32(1)[1], (TFColorA{7, 8, 9, 255}));

  patch.Clear();
  EXPECT_FALSE(patch.Bitmap);
  EXPECT_TRUE(patch.SourceRect.IsEmpty());
  TRef<TSysBitmap> dest = Canvas(4, 4, 0xFF112233);
  DrawNinePatch(dest.get(), TRect{0, 0, 4, 4}, patch);
  EXPECT_EQ(FColorAToARGB(dest->Rows32(2)[2]), 0xFF112233u);
}

TEST(kvNinePatchUtils, OtherPixelFormatsAreRefused) {
  T9Patch patch;
  patch.SetFromBitmap(Ramp(4, 4).get(), 1, 1, 1, 1);
  TRef<TSysBitmap> rgb = NewSysBitmap(4, 4, PixelFormatR8G8B8);
  try {
    DrawNinePatch(rgb.get(), TRect{0, 0, 4, 4}, patch);
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(UnicodeString(e.Message), u"Destination must be A8R8G8B8 (kvNinePatchUtils, line 101)");
  }
}
