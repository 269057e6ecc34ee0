/*
 * Checks splitting polygons at vertical cuts (TXSeparator) and over an x/y grid (T2DSeparator),
 * with X, Y and Value interpolated linearly where an edge meets a cut. It also checks the random
 * generators: a raw step of seed * 1664525 + 1013904223 and a float taken from the raw bits.
 * PolygonsOf and SameRing turn a cell's flat point store back into rings and compare them whatever
 * vertex they start at.
 */
#include "effects/kvTriangler2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/sxExceptions.h"

namespace {

using Polygon = std::vector<TSepPoint>;

// Points holds every polygon of the cell back to back; PolygonEnds[k] is the exclusive end of
// polygon k, as two triangles end at 3 and 6.
std::vector<Polygon> PolygonsOf(const TSepCell& cell) {
  std::vector<Polygon> result;
  for (int32_t k = 0; k < cell.PolygonCount; ++k)
    result.emplace_back(cell.Points.begin() + cell.PolygonStart(k), cell.Points.begin() + cell.PolygonEnds[k]);
  return result;
}

bool Same(const TSepPoint& a, const TSepPoint& b) {
  // Values come from interpolation, so they get a looser tolerance than positions.
  return std::abs(a.X - b.X) < 1e-4f && std::abs(a.Y - b.Y) < 1e-4f && std::abs(a.Value - b.Value) < 1e-3f;
}

// The same polygon, possibly starting at another vertex.
bool SameRing(const Polygon& got, const Polygon& want) {
  if (got.size() != want.size()) return false;
  // Each rotation of got is tried against want; a mirrored ring does not match.
  for (size_t start = 0; start < got.size(); ++start) {
    bool all = true;
    for (size_t i = 0; i < want.size() && all; ++i) all = Same(got[(start + i) % got.size()], want[i]);
    if (all) return true;
  }
  return false;
}

// PerCell[i] lists the polygons expected in cell i, in the order they are stored.
struct SplitCase {
  const char* Name;
  Polygon Input;
  std::vector<std::vector<Polygon>> PerCell;  // cells between cuts 0, 10, 20
};

class XSeparatorCases : public ::testing::TestWithParam<SplitCase> {};

TEST_P(XSeparatorCases, PiecesArriveInTheirCells) {
  const SplitCase& c = GetParam();
  const float cuts[] = {0, 10, 20};
  TRef<TXSeparator> separator = New<TXSeparator>(cuts, 2);
  // The last argument is the index of the last vertex, not the count.
  separator->SplitX(c.Input, 0, static_cast<int32_t>(c.Input.size()) - 1);
  for (int32_t i = 0; i < 2; ++i) {
    const std::vector<Polygon> got = PolygonsOf(separator->GetCellRef(i));
    ASSERT_EQ(got.size(), c.PerCell[i].size()) << c.Name << " cell " << i;
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(SameRing(got[k], c.PerCell[i][k])) << c.Name << " cell " << i;
  }
}

// Used as a vertex X to show that a polygon with a non-finite coordinate is dropped from every
// cell.
const float NaN = std::numeric_limits<float>::quiet_NaN();

// For "across one cut", the edge (5,0,0)–(15,0,100) meets x=10 at t=0.5, giving (10,0,50), and
// (15,0,100)–(5,10,0) gives (10,5,50). A vertex exactly on a cut also appears alone as a one-point
// polygon in the next cell. Parts outside 0..20 go nowhere.
INSTANTIATE_TEST_SUITE_P(
    Cases, XSeparatorCases,
    ::testing::Values(
        SplitCase{"inside one cell", {{2, 0, 10}, {8, 0, 20}, {5, 6, 30}}, {{{{2, 0, 10}, {8, 0, 20}, {5, 6, 30}}}, {}}},
        SplitCase{"vertex on a cut",
                  {{4, 0, 0}, {10, 5, 100}, {4, 10, 0}},
                  {{{{4, 0, 0}, {10, 5, 100}, {4, 10, 0}}}, {{{10, 5, 100}}}}},
        SplitCase{"across one cut",
                  {{5, 0, 0}, {15, 0, 100}, {5, 10, 0}},
                  {{{{5, 0, 0}, {10, 0, 50}, {10, 5, 50}, {5, 10, 0}}}, {{{10, 0, 50}, {15, 0, 100}, {10, 5, 50}}}}},
        SplitCase{"left of the first cut", {{-9, 0, 1}, {-1, 0, 2}, {-5, 4, 3}}, {{}, {}}},
        SplitCase{"right of the last cut", {{21, 0, 1}, {29, 0, 2}, {25, 4, 3}}, {{}, {}}},
        SplitCase{"across the outer cut", {{-10, 0, 0}, {10, 0, 200}, {-10, 10, 0}},
                  {{{{0, 0, 100}, {10, 0, 200}, {0, 5, 100}}}, {{{10, 0, 200}}}}},
        SplitCase{"non-finite vertex", {{2, 0, 10}, {NaN, 0, 20}, {5, 6, 30}}, {{}, {}}},
        SplitCase{"infinite value", {{2, 0, 10}, {8, 0, std::numeric_limits<float>::infinity()}, {5, 6, 30}}, {{}, {}}}));

// Zero cells (one cut) fails the constructor's check.
TEST(XSeparator, FewerThanOneCellFailsItsCheck) {
  const float cuts[] = {0};
  EXPECT_THROW(New<TXSeparator>(cuts, 0), EAssertionFailed);
}

TEST(XSeparator, ClearCellsKeepsCapacityAndForgetsPolygons) {
  const float cuts[] = {0, 100};
  TRef<TXSeparator> separator = New<TXSeparator>(cuts, 1);
  const Polygon triangle = {{1, 1, 0}, {9, 1, 0}, {5, 5, 0}};
  separator->SplitX(triangle, 0, 2);
  // Splitting again appends a second polygon instead of replacing the first.
  separator->SplitX(triangle, 0, 2);
  EXPECT_EQ(separator->GetCellRef(0).PolygonCount, 2);
  EXPECT_EQ(separator->GetCellRef(0).PolygonEnds[1], 6);
  separator->ClearCells();
  EXPECT_EQ(separator->GetCellRef(0).PointCount, 0);
  EXPECT_EQ(separator->GetCellRef(0).PolygonCount, 0);
  // Clearing resets counts only; the point storage keeps its size, at least 32 here.
  EXPECT_GE(separator->GetCellRef(0).Points.size(), 32u);
}

TEST(XSeparator, ManyPointsGrowTheCell) {
  const float cuts[] = {0, 100};
  TRef<TXSeparator> separator = New<TXSeparator>(cuts, 1);
  Polygon ring;
  // A radius of 40 around 50 keeps X in 10..90, so all 100 points stay in cell 0 and force the
  // storage to grow.
  for (int i = 0; i < 100; ++i) {
    const double a = i * 2 * 3.14159265358979 / 100;
    ring.push_back({static_cast<float>(50 + 40 * std::cos(a)), static_cast<float>(50 + 40 * std::sin(a)), 1});
  }
  separator->SplitX(ring, 0, 99);
  EXPECT_EQ(separator->GetCellRef(0).PointCount, 100);
  EXPECT_TRUE(Same(separator->GetCellRef(0).Points[99], ring[99]));
}

TEST(T2DSeparator, QuadOverFourCellsGivesOnePiecePerCell) {
  const float xs[] = {0, 10, 20};
  const float ys[] = {0, 10, 20};
  TRef<T2DSeparator> grid = New<T2DSeparator>(xs, 2, ys, 2);
  const Polygon square = {{5, 5, 0}, {15, 5, 100}, {15, 15, 200}, {5, 15, 100}};
  // The square crosses x=10 and y=10. At (10,5) the value is halfway between 0 and 100, giving 50,
  // and at the centre it is 100.
  grid->AddPolygon(square, 0, 3);
  EXPECT_TRUE(SameRing(PolygonsOf(grid->GetCell(0, 0)).at(0), {{5, 5, 0}, {10, 5, 50}, {10, 10, 100}, {5, 10, 50}}));
  EXPECT_TRUE(
      SameRing(PolygonsOf(grid->GetCell(1, 1)).at(0), {{10, 10, 100}, {15, 10, 150}, {15, 15, 200}, {10, 15, 150}}));
  for (int32_t column = 0; column < 2; ++column)
    for (int32_t row = 0; row < 2; ++row) EXPECT_EQ(grid->GetCell(column, row).PolygonCount, 1);
  grid->Clear();
  EXPECT_EQ(grid->GetCell(1, 1).PointCount, 0);
}

TEST(TKhnutLewisRandom, SeedZeroGivesTheKnownSequence) {
  TRef<TKhnutLewisRandom> random = New<TKhnutLewisRandom>();
  random->SetSeed(0);
  // With seed 0 the product term vanishes, leaving the increment.
  EXPECT_EQ(random->NextRaw(), 1013904223u);
  EXPECT_EQ(random->NextRaw(), 1196435762u);
}

TEST(TKhnutLewisRandom, NextOfNothingDoesNotAdvance) {
  TRef<TKhnutLewisRandom> random = New<TKhnutLewisRandom>();
  random->SetSeed(7);
  // A count of zero or less returns 0 without stepping the seed.
  for (int32_t n : {0, -5}) {
    EXPECT_EQ(random->Next(n), 0u);
    EXPECT_EQ(random->GetSeed(), 7u);
  }
  // 7 * 1664525 + 1013904223 = 1025555898, so Next(10) is 8.
  EXPECT_EQ(random->Next(10), (7u * 1664525u + 1013904223u) % 10u);
}

// A generator whose raw output is fixed, to pin NextFloat's bit mapping.
class TFixedRandom : public TRandomGenerator {
 public:
  // Raw is set after the base Create, and every NextRaw then returns it.
  void Create(uint32_t raw) {
    TRandomGenerator::Create();
    Raw = raw;
  }
  uint32_t NextRaw() override { return Raw; }
  void SetSeed(uint32_t seed) override { Raw = seed; }

 private:
  uint32_t Raw = 0;
};

TEST(TRandomGenerator, NextFloatTakesTheLow23Bits) {
  EXPECT_EQ(New<TFixedRandom>(0xFFFFFFFFu)->NextFloat(), 1.0f - std::ldexp(1.0f, -23));
  EXPECT_EQ(New<TFixedRandom>(0u)->NextFloat(), 0.0f);
  // Only the low 23 bits count, over 2^23: bit 22 alone gives 0.5, and all ones gives 1 - 2^-23.
  EXPECT_EQ(New<TFixedRandom>(0x00400000u)->NextFloat(), 0.5f);
}

TEST(TRandomGenerator, RandomizeAndCreatorGiveWorkingGenerators) {
  ASSERT_NE(RandomGeneratorCreator, nullptr);
  TRef<TRandomGenerator> random = RandomGeneratorCreator(true);
  const float f = random->NextFloat();
  EXPECT_GE(f, 0.0f);
  EXPECT_LT(f, 1.0f);
  EXPECT_LT(random->Next(6), 6u);
}

// The global generator uses the same step and float mapping as TKhnutLewisRandom.
TEST(GlobalEffectGenerator, FollowsTheSameRule) {
  SetGlobalSeed(0);
  EXPECT_EQ(NextGlobalRaw(), 1013904223u);
  SetGlobalSeed(0);
  EXPECT_EQ(NextGlobalFloat(), RawToUnitFloat(1013904223u));
}

}  // namespace
