/*
 * Checks TCompoundBitmap, a bitmap composed of parts placed at offsets. Reads go through
 * GetPixels, where later parts cover earlier ones and uncovered pixels leave the caller's buffer
 * untouched. Other tests copy the compound into direct and system bitmaps, expect assertions for
 * mismatched formats, typed reads and bad indexes, and check part placement, whose jitter is kept
 * repeatable by a fixed random seed.
 */
#include "imaging/kvCompoundBitmap.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/kvRandom.h"
#include "tests/imaging/ImagingTestUtils.h"
#include "tests/support/RandomSeed.h"

namespace {

TEST(kvCompoundBitmapTest, LaterPartsCoverEarlierOnes) {
  TRef<TCompoundBitmap> compound = New<TCompoundBitmap>(10, 4, PixelFormatY8);
  TRef<TSysBitmap> first = FilledBitmap(4, 2, PixelFormatY8, 1);
  TRef<TSysBitmap> second = FilledBitmap(3, 3, PixelFormatY8, 2);
  compound->AddPart(first.get(), false, 1, 0);
  // The first part covers columns 1 to 4 of rows 0 to 1, and the second covers columns 3 to 5 of
  // rows 1 to 3. The null part adds nothing visible.
  compound->AddPart(second.get(), false, 3, 1);
  compound->AddPart(nullptr, false, 0, 0);
  std::vector<uint8_t> row(12, 9);
  EXPECT_EQ(compound->GetPixels(row, 1, 0, 1, 10), 10);
  // Columns 0..9 of row 1 at offset 1; uncovered pixels keep the buffer's 9.
  EXPECT_EQ(row, (std::vector<uint8_t>{9, 9, 1, 1, 2, 2, 2, 9, 9, 9, 9, 9}));
  std::fill(row.begin(), row.end(), 9);
  compound->GetPixels(row, 0, 2, 0, 3);
  EXPECT_EQ(row[0], 1);
  EXPECT_EQ(row[2], 1);
  std::fill(row.begin(), row.end(), 9);
  // Row 3 lies below the first part, so only the second part's columns 3 to 5 are written.
  compound->GetPixels(row, 0, 0, 3, 10);
  EXPECT_EQ(row, (std::vector<uint8_t>{9, 9, 9, 2, 2, 2, 9, 9, 9, 9, 9, 9}));
  // Offset 5 plus 10 pixels needs 15 bytes, but the buffer holds 12.
  EXPECT_NE(AssertionMessage([&] { compound->GetPixels(row, 5, 0, 0, 10); }), "");
  // Parts keep the compound's layout.
  TRef<TSysBitmap> wide = FilledBitmap(1, 1, PixelFormatR8G8B8, 0);
  EXPECT_NE(AssertionMessage([&] { compound->AddPart(wide.get(), false, 0, 0); }), "");
}

TEST(kvCompoundBitmapTest, CopiesComposeTheParts) {
  TRef<TCompoundBitmap> compound = New<TCompoundBitmap>(4, 2, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> part = FilledBitmap(2, 2, PixelFormatA8R8G8B8, 0x40);
  compound->AddPart(part.get(), false, 1, 0);
  // A direct bitmap of the same format copies through the typed reads.
  TRef<TDirectBitmap> direct = New<TDirectBitmap>(4, 2, PixelFormatA8R8G8B8);
  direct->CopyFrom(compound.get());
  EXPECT_EQ(direct->Rows32(1)[0], TFColorA{});
  EXPECT_EQ(direct->Rows32(1)[1], (TFColorA{0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(direct->Rows32(0)[2], (TFColorA{0x40, 0x40, 0x40, 0x40}));
  EXPECT_EQ(direct->Rows32(0)[3], TFColorA{});
  TRef<TSysBitmap> sys = NewSysBitmap(4, 2, PixelFormatR8G8B8);
  sys->CopyFrom(compound.get());
  EXPECT_EQ(sys->Rows24(0)[2], (TFColor{0x40, 0x40, 0x40}));
  std::vector<TFColorA> typed(4);
  // The compound rejects typed 32-bit reads.
  EXPECT_NE(AssertionMessage([&] { compound->GetPixels32(typed, 1, 0, 0, 4); }), "");
}

TEST(kvCompoundBitmapTest, PartPlacement) {
  TRef<TCompoundBitmap> compound = New<TCompoundBitmap>(200, 100, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> part = FilledBitmap(40, 20, PixelFormatA8R8G8B8, 0);
  // Passing true makes the compound hold its own reference, hence the count of 2.
  compound->AddPart(part.get(), true, 100, 50);
  compound->AddPart(nullptr, false, 0, 0);
  EXPECT_EQ(part->GetRefCount(), 2);
  TRandomSeed seed(4242);
  TRef<TImage> image;
  for (int i = 0; i < 50; ++i) {
    TPartPlacement p;
    TRef<TImage> got = compound->GetPartPlacement(0, p);
    ASSERT_TRUE(got);
    if (image) {
      EXPECT_EQ(got, image) << "the image is made once";
    }
    image = got;
    // The part is 40 by 20 at (100,50), so its centre is (120,60); the checks allow -5 to +4 of
    // jitter on each axis.
    EXPECT_GE(p.X, 115);
    EXPECT_LE(p.X, 124);
    EXPECT_GE(p.Y, 55);
    EXPECT_LE(p.Y, 64);
    EXPECT_EQ(p.Z, 0);
    EXPECT_EQ(p.HalfWidth, 20);
    EXPECT_EQ(p.HalfHeight, 10);
    EXPECT_EQ(p.Axis1, (T3DPoint{1, 0, 0}));
    EXPECT_EQ(p.Axis2, (T3DPoint{0, 1, 0}));
  }
  TPartPlacement empty;
  // The null part has no placement, and an index past the parts asserts.
  EXPECT_FALSE(compound->GetPartPlacement(1, empty));
  EXPECT_NE(AssertionMessage([&] { compound->GetPartPlacement(2, empty); }), "");
  image.reset();
  // Once the image is released, clearing the part drops the compound's reference and leaves only
  // the test's own.
  ClearCompoundPart(compound->Parts[0]);
  EXPECT_EQ(part->GetRefCount(), 1);
  EXPECT_EQ(compound->Parts[0].Bitmap, nullptr);
}

}  // namespace
