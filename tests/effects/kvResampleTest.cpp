/*
 * Checks Resample, which scales an 8-bit one-channel bitmap into a destination of fixed size using
 * a filter function, its support and a scale, with an optional value table and a callback that can
 * set stop. It also checks ResampleContributors, which returns one list of source indices and
 * weights per destination pixel. The tests cover weight sums, value-table output, box replication,
 * index bounds for a filter wider than the source, stopping, and assertions on bad input.
 */
#include "effects/kvResample.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/effects/EffectsTestUtils.h"

namespace {
// Scans the ResampleFilters table for an exact name match; an unknown name throws, so a misspelled
// filter name fails the test loudly.
const TResampleFilter& FilterNamed(std::u16string_view name) {
  for (const TResampleFilter& f : ResampleFilters)
    if (name == f.Name) return f;
  throw std::runtime_error("no such filter");
}
}  // namespace

// Lanczos3's sampled weights do not sum to one, so it is left out.
TEST(kvResample, UniformFullValueStaysFullWhenShrunk) {
  // Shrinking 40 × 30 by 0.25 fills a 10 × 8 destination; with weights that sum to one every
  // output must stay 255.
  for (const char16_t* name : {u"Box", u"Triangle", u"Bell", u"B-Spline", u"Mitchell"}) {
    const TResampleFilter& filter = FilterNamed(name);
    TRef<TSysBitmap> source = UniformGrey(40, 30, 255);
    TRef<TSysBitmap> dest = NewSysBitmap(10, 8, PixelFormatA8);
    Resample(source.get(), dest.get(), filter.Filter, filter.Support, 0.25f, nullptr, {}, {});
    for (int32_t y = 0; y < dest->Height; ++y)
      for (int32_t x = 0; x < dest->Width; ++x)
        ASSERT_EQ(dest->Row(y)[x], 255) << std::string(filter.Name, filter.Name + 3) << " at " << x << "," << y;
  }
}

TEST(kvResample, BSplineWeightsAtHalfScaleSumToOne) {
  const TResampleFilter& bspline = FilterNamed(u"B-Spline");
  // 64 source pixels onto 32 at scale 0.5: the weights in each returned list must sum to 1 within
  // 1e-6.
  std::vector<TContributorList> lists = ResampleContributors(64, 32, bspline.Filter, bspline.Support, 0.5f);
  for (const TContributorList& list : lists) {
    double sum = 0;
    for (const TContributor& c : list) sum += c.Weight;
    EXPECT_NEAR(sum, 1.0, 1e-6);
  }
}

TEST(kvResample, ZeroValueTableGivesZero) {
  TRef<TSysBitmap> source = UniformGrey(8, 8, 200);
  TRef<TSysBitmap> dest = UniformGrey(16, 16, 99);
  // All 4096 table entries are zero, so every output must be 0, though the source is 200 and the
  // destination held 99 beforehand.
  std::vector<uint8_t> table(4096, 0);
  Resample(source.get(), dest.get(), &BSplineFilter, 2.0f, 2.0f, nullptr, table, {});
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(dest->Row(y)[x], 0);
}

TEST(kvResample, BoxAtScaleTwoRepeatsEachPixelTwice) {
  TRef<TSysBitmap> source = NewSysBitmap(4, 3, PixelFormatA8);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) source->Row(y)[x] = uint8_t(10 + 40 * x + 7 * y);
  TRef<TSysBitmap> dest = NewSysBitmap(8, 6, PixelFormatA8);
  // Support 0.5 at scale 2: destination (5, 3) must equal source (2, 1), that is 10 + 80 + 7 = 97.
  Resample(source.get(), dest.get(), &BoxFilter, 0.5f, 2.0f, nullptr, {}, {});
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(dest->Row(y)[x], source->Row(y / 2)[x / 2]) << x << "," << y;
}

TEST(kvResample, FilterWiderThanSourceStaysInside) {
  // Lanczos3 shrinking a 2 × 2 source reaches far beyond both mirrors.
  TRef<TSysBitmap> source = UniformGrey(2, 2, 120);
  TRef<TSysBitmap> dest = NewSysBitmap(1, 1, PixelFormatA8);
  Resample(source.get(), dest.get(), &Lanczos3Filter, 3.0f, 0.1f, nullptr, {}, {});
  // Two source pixels onto one at scale 0.1: every contributor index must stay within 0 and 1.
  std::vector<TContributorList> lists = ResampleContributors(2, 1, &Lanczos3Filter, 3.0f, 0.1f);
  for (const TContributor& c : lists[0]) {
    EXPECT_GE(c.Index, 0);
    EXPECT_LT(c.Index, 2);
  }
}

TEST(kvResample, StopRequestEndsThePasses) {
  TRef<TSysBitmap> source = UniformGrey(8, 8, 200);
  TRef<TSysBitmap> dest = UniformGrey(8, 8, 7);
  int calls = 0;
  Resample(source.get(), dest.get(), &TriangleFilter, 1.0f, 1.0f, nullptr, {},
           [&](void*, bool& stop) { stop = ++calls >= 1; });
  EXPECT_LT(calls, 8);
}

TEST(kvResample, WrongPixelSizeOrTinySourceIsAnAssertion) {
  TRef<TSysBitmap> wide = NewSysBitmap(4, 4, PixelFormatA8R8G8B8);
  TRef<TSysBitmap> tiny = UniformGrey(1, 4, 0);
  TRef<TSysBitmap> dest = NewSysBitmap(4, 4, PixelFormatA8);
  // A four-byte-per-pixel source and a one-pixel-wide source each raise EAssertionFailed.
  EXPECT_THROW(Resample(wide.get(), dest.get(), &BoxFilter, 0.5f, 1, nullptr, {}, {}), EAssertionFailed);
  EXPECT_THROW(Resample(tiny.get(), dest.get(), &BoxFilter, 0.5f, 1, nullptr, {}, {}), EAssertionFailed);
}
