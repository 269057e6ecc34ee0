/*
 * Tests QuickSort and BubbleSort, which work only through index-based compare and exchange
 * handlers, and TSorter's Sort, SortRange, FindKey and FindKeyInRange. TSortedArray keeps a
 * vector, records every comparison pair and counts exchanges, so tests can check how a sort worked
 * as well as its result. Inputs builds six shapes for each size, seeded by the size so that runs
 * repeat.
 */
#include "core/kvSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

// Values sorted through the index operations, counting what the sort did.
struct TSortedArray {
  explicit TSortedArray(std::vector<int> values) : Values(std::move(values)) {}
  std::vector<int> Values;
  std::vector<std::pair<int32_t, int32_t>> Compares;
  int32_t Exchanges = 0;

  // Comparison returns -1, 0 or 1, the three-way result the handlers expect.
  TSortHandlers Handlers() {
    return MakeSortHandlers(
        [this](int32_t a, int32_t b) {
          Compares.emplace_back(a, b);
          return Values[a] < Values[b] ? -1 : Values[a] > Values[b] ? 1 : 0;
        },
        [this](int32_t a, int32_t b) {
          ++Exchanges;
          std::swap(Values[a], Values[b]);
        });
  }
};

// The shapes are, in order: ascending, descending, three distinct values, random (index 3), organ
// pipe and all equal.
std::vector<std::vector<int>> Inputs(int n) {
  std::mt19937 random(static_cast<unsigned>(n));
  std::vector<int> ascending(n), descending(n), few(n), shuffled(n), organPipe(n);
  for (int i = 0; i < n; ++i) {
    ascending[i] = i;
    descending[i] = n - i;
    few[i] = static_cast<int>(random() % 3);
    shuffled[i] = static_cast<int>(random() % 1000);
    organPipe[i] = i < n / 2 ? i : n - i;
  }
  return {ascending, descending, few, shuffled, organPipe, std::vector<int>(n, 7)};
}

// The sizes surround 16, the largest size handled without partitioning, and include the empty and
// single-item ranges.
TEST(kvSortTest, QuickSortSortsEveryShapeAndSize) {
  for (int n : {0, 1, 2, 3, 15, 16, 17, 18, 100, 1000, 5000})
    for (const std::vector<int>& input : Inputs(n)) {
      TSortedArray array{input};
      QuickSort(array.Handlers(), 0, n - 1);
      std::vector<int> expected = input;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(array.Values, expected) << "n=" << n;
    }
}

// Both arrays are the random shape. With 16 items the first comparison is (15, 0); with 17 it is
// (0, 8), where 8 is the middle of 0..16.
TEST(kvSortTest, QuickSortPartitionsOnlyAboveSixteenItems) {
  TSortedArray small{Inputs(16)[3]};
  QuickSort(small.Handlers(), 0, 15);
  // Selection sort starts by comparing the last item with the first.
  EXPECT_EQ(small.Compares.front(), std::make_pair(15, 0));

  TSortedArray large{Inputs(17)[3]};
  QuickSort(large.Handlers(), 0, 16);
  // Partitioning starts by comparing the first item with the middle one.
  EXPECT_EQ(large.Compares.front(), std::make_pair(0, 8));
}

TEST(kvSortTest, QuickSortSortsASubrangeOnly) {
  TSortedArray array{{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}};
  // Only indices 2 to 6 are sorted: 7 6 5 4 3 becomes 3 4 5 6 7, and the other items stay in
  // place.
  QuickSort(array.Handlers(), 2, 6);
  EXPECT_EQ(array.Values, (std::vector<int>{9, 8, 3, 4, 5, 6, 7, 2, 1, 0}));
}

// An adversary that decides item values while the sort compares them
// (McIlroy's "killer" for quicksorts) drives the partitioning into its
// deepest, most lopsided paths; the result must still be in order.
TEST(kvSortTest, QuickSortSortsAgainstAnAdversary) {
  for (bool descending : {false, true}) {
    const int n = 3000;
    // Every item starts as gas, the value n, which is larger than any value that has been fixed.
    // Fixed values count up from 0.
    const int gas = n;
    std::vector<int> ids(n), value(n, gas);
    for (int i = 0; i < n; ++i) ids[i] = i;
    int solid = 0;
    int candidate = 0;
    auto order = [&](int x, int y) {
      int r = value[x] < value[y] ? -1 : value[x] > value[y] ? 1 : 0;
      return descending ? -r : r;
    };
    TSortHandlers handlers = MakeSortHandlers(
        [&](int32_t a, int32_t b) {
          int x = ids[a];
          int y = ids[b];
          // When two gas items meet, one is fixed to the next value, preferring the last gas item
          // seen. That item is taken to be the pivot, so it ends up smaller than everything still
          // undecided.
          if (value[x] == gas && value[y] == gas) value[x == candidate ? x : y] = solid++;
          if (value[x] == gas)
            candidate = x;
          else if (value[y] == gas)
            candidate = y;
          return order(x, y);
        },
        [&](int32_t a, int32_t b) { std::swap(ids[a], ids[b]); });
    QuickSort(handlers, 0, n - 1);
    // Checks the final order through ids, under the same direction the comparisons used.
    for (int i = 1; i < n; ++i) ASSERT_LE(order(ids[i - 1], ids[i]), 0) << i;
  }
}

// Comparison looks only at the keys. Sorting the pairs with is_sorted therefore shows that equal
// keys kept their original order. For 3 1 3 2 1, the six expected exchanges equal the count of
// out-of-order pairs (3+0+2+1).
TEST(kvSortTest, BubbleSortIsStableAndCountsExchanges) {
  struct TCase {
    std::vector<int> Keys;
    int32_t Exchanges;
  };
  const TCase cases[] = {
      {{}, 0}, {{1}, 0}, {{2, 1}, 1}, {{1, 2, 3, 4}, 0}, {{4, 3, 2, 1}, 6}, {{3, 1, 3, 2, 1}, 6},
  };
  for (const TCase& c : cases) {
    // Each item is (key, original position); equal keys must keep order.
    std::vector<std::pair<int, int>> items;
    for (size_t i = 0; i < c.Keys.size(); ++i) items.emplace_back(c.Keys[i], static_cast<int>(i));
    int32_t exchanges = BubbleSort(
        MakeSortHandlers(
            [&](int32_t a, int32_t b) { return items[a].first - items[b].first; },
            [&](int32_t a, int32_t b) { std::swap(items[a], items[b]); }),
        0, static_cast<int32_t>(items.size()) - 1);
    EXPECT_EQ(exchanges, c.Exchanges);
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << "keys sorted, ties by original position";
  }
}

// An ordered range needs one backward pass from the end, with no exchanges, and then stops.
TEST(kvSortTest, BubbleSortOfOrderedRangeMakesOneBackwardPass) {
  TSortedArray array{{1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(BubbleSort(array.Handlers(), 0, 5), 0);
  std::vector<std::pair<int32_t, int32_t>> backward = {{4, 5}, {3, 4}, {2, 3}, {1, 2}, {0, 1}};
  EXPECT_EQ(array.Compares, backward);
}

// Each exchange of neighbours removes exactly one out-of-order pair, so the exchange count must
// equal the pair count computed here.
TEST(kvSortTest, BubbleSortExchangesEqualTheInversions) {
  for (const std::vector<int>& input : Inputs(200)) {
    int32_t inversions = 0;
    for (size_t i = 0; i < input.size(); ++i)
      for (size_t j = i + 1; j < input.size(); ++j) inversions += input[i] > input[j];
    TSortedArray array{input};
    EXPECT_EQ(BubbleSort(array.Handlers(), 0, 199), inversions);
    EXPECT_TRUE(std::is_sorted(array.Values.begin(), array.Values.end()));
  }
}

// A sorter over a vector of ints; keys point to an int.
class TIntSorter : public TSorter {
 public:
  int32_t GetCount() override { return static_cast<int32_t>(Values.size()); }
  int32_t Compare(int32_t a, int32_t b) override { return Values[a] - Values[b]; }
  // Comparison is key minus item, so a negative result means the key belongs before the item.
  int32_t CompareKey(const void* key, int32_t index) override {
    ++KeyCompares;
    return *static_cast<const int*>(key) - Values[index];
  }
  void Exchange(int32_t a, int32_t b) override { std::swap(Values[a], Values[b]); }
  std::vector<int> Values;
  int KeyCompares = 0;
};

TEST(kvSortTest, SorterSortsWholeAndPartialRanges) {
  TRef<TIntSorter> sorter = New<TIntSorter>();
  for (const std::vector<int>& input : Inputs(500)) {
    sorter->Values = input;
    sorter->Sort();
    EXPECT_TRUE(std::is_sorted(sorter->Values.begin(), sorter->Values.end()));
  }
  sorter->Values = {5, 4, 3, 2, 1};
  // Sorts only indices 1 to 3: 4 3 2 becomes 2 3 4.
  sorter->SortRange(1, 3);
  EXPECT_EQ(sorter->Values, (std::vector<int>{5, 2, 3, 4, 1}));
  sorter->SortRange(3, 3);
  // A single-item range and a range whose end is before its start leave the values unchanged.
  sorter->SortRange(4, 0);
  EXPECT_EQ(sorter->Values, (std::vector<int>{5, 2, 3, 4, 1}));
}

// Every key against every sorted list of up to 9 items with duplicates:
// found keys point at an equal item, missing keys at their insert position.
TEST(kvSortTest, FindKeyGivesMatchOrInsertPosition) {
  TRef<TIntSorter> sorter = New<TIntSorter>();
  for (int n = 0; n <= 9; ++n) {
    sorter->Values.clear();
    // Values come in equal pairs: 2 2 4 4 6. Keys run from 0 to 2n+3, so they include odd missing
    // keys and keys beyond the last item.
    for (int i = 0; i < n; ++i) sorter->Values.push_back(2 * (i / 2) + 2);  // 2 2 4 4 6 ...
    for (int key = 0; key <= 2 * n + 3; ++key) {
      // The impossible starting value shows whether FindKey writes the index.
      int32_t index = -99;
      bool found = sorter->FindKey(&key, index);
      auto lower = std::lower_bound(sorter->Values.begin(), sorter->Values.end(), key);
      bool present = lower != sorter->Values.end() && *lower == key;
      ASSERT_EQ(found, present) << "n=" << n << " key=" << key;
      // With duplicates, any equal item counts as a match.
      if (found)
        EXPECT_EQ(sorter->Values[index], key);
      else
        EXPECT_EQ(index, lower - sorter->Values.begin()) << "n=" << n << " key=" << key;
    }
  }
  sorter->Values.clear();
  sorter->KeyCompares = 0;
  int key = 1;
  int32_t index = -1;
  EXPECT_FALSE(sorter->FindKey(&key, index));
  EXPECT_EQ(index, 0);
  // An empty list gives position 0 without a single key comparison.
  EXPECT_EQ(sorter->KeyCompares, 0);
}

TEST(kvSortTest, FindKeyInRangeSearchesOnlyTheRange) {
  TRef<TIntSorter> sorter = New<TIntSorter>();
  sorter->Values = {1, 3, 5, 7, 9, 11};
  int key = 9;
  int32_t index = 0;
  // The range is inclusive. 9 is not among 1 3 5, so the insert position is 3, one past the range
  // end. Searching 2 to 5 finds it at index 4.
  EXPECT_FALSE(sorter->FindKeyInRange(&key, 0, 2, index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(sorter->FindKeyInRange(&key, 2, 5, index));
  EXPECT_EQ(index, 4);
}

}  // namespace
