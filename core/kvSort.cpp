/*
 * Two quicksort paths share one partition step. The free QuickSort drives TSortHandlers callbacks
 * with a depth-limited introsort that falls back to selection and heap sort. TSorter sorts and
 * binary-searches through its own virtual GetCount, Compare, CompareKey and Exchange, which
 * TListSorter and TListSorter2 route to a TList through a plain function or a bound method. Items
 * are reached only through index comparisons and exchanges.
 */
#include "core/kvSort.h"

#include <utility>

#include "core/kvLists.h"

namespace {

// Ranges with hi - lo at most 15, so up to 16 items, skip partitioning.
constexpr int32_t SmallRange = 15;  // hi - lo at or below this: selection sort
// Nested partition levels PartitionLoop may recurse into before its left parts go to heap sort.
constexpr int32_t DepthBudget = 32;

// Moves the largest item to the end, then the next largest, and so on.
void SelectionSort(const TSortHandlers& h, int32_t lo, int32_t hi) {
  while (hi > lo) {
    // A tie never replaces the candidate, so an exchange happens only when a strictly larger item
    // sits before hi.
    int32_t largest = hi;
    for (int32_t k = lo; k < hi; ++k)
      if (h.Compare(largest, k) < 0) largest = k;
    if (largest != hi) h.Exchange(largest, hi);
    --hi;
  }
}

void SiftDown(const TSortHandlers& h, int32_t lo, int32_t k, int32_t last) {
  for (;;) {
    // Heap indexes are relative to lo: with lo = 10, k = 10 has children 11 and 12, and k = 11 has
    // 13 and 14.
    int32_t child = 2 * k - lo + 1;
    if (child > last) return;
    // Picks the larger child; when child equals last there is no right sibling.
    if (child < last && h.Compare(child, child + 1) < 0) ++child;
    // Stops once the parent is not below its larger child, which keeps the max-heap order.
    if (h.Compare(k, child) >= 0) return;
    h.Exchange(k, child);
    k = child;
  }
}

void HeapSort(const TSortHandlers& h, int32_t lo, int32_t hi) {
  // Builds the heap from the last parent down: lo = 0, hi = 9 starts at k = 4, whose only child is
  // 9.
  for (int32_t k = lo + (hi - lo - 1) / 2; k >= lo; --k) SiftDown(h, lo, k, hi);
  while (hi > lo) {
    // Moves the current maximum to the end of the unsorted part, then restores the heap over the
    // shorter range.
    h.Exchange(lo, hi);
    --hi;
    SiftDown(h, lo, lo, hi);
  }
}

// One partition step shared by both quicksorts. The pivot is tracked by
// index, so it follows its item when that item is exchanged.
template <class TCompare, class TExchange>
void Partition(TCompare&& compare, TExchange&& exchange, int32_t lo, int32_t hi, int32_t pivot, int32_t& i,
               int32_t& j) {
  // On return j < i: lo..j holds no item above the pivot, i..hi none below it, and an item
  // strictly between them equals the pivot.
  i = lo;
  j = hi;
  // Each scan stops at an item not on its side of the pivot; the pivot compared with itself gives
  // 0, so the pivot item stops a scan too.
  do {
    while (compare(i, pivot) < 0) ++i;
    while (compare(j, pivot) > 0) --j;
    if (i <= j) {
      // When the pivot item is one of the pair, its index moves with it to the other side.
      if (pivot == i)
        pivot = j;
      else if (pivot == j)
        pivot = i;
      exchange(i, j);
      ++i;
      --j;
    }
  } while (i <= j);
}

void PartitionLoop(const TSortHandlers& h, int32_t lo, int32_t hi, int32_t depth) {
  // The left part recurses; the right part is handled by the loop.
  do {
    int32_t i = 0;
    int32_t j = 0;
    Partition(h.Compare, h.Exchange, lo, hi, lo + (hi - lo) / 2, i, j);
    // The left part lo..j goes to selection sort when it has at most 16 items, to heap sort once
    // depth reaches 0, else one level deeper.
    if (j - lo <= SmallRange)
      SelectionSort(h, lo, j);
    else if (depth != 0)
      PartitionLoop(h, lo, j, depth - 1);
    else
      HeapSort(h, lo, j);
    // The right part i..hi is handled by the next pass; the loop ends once it has fewer than two
    // items.
    lo = i;
  } while (lo < hi);
}

}  // namespace

TSortHandlers MakeSortHandlers(std::function<int32_t(int32_t, int32_t)> compareMethod,
                               std::function<void(int32_t, int32_t)> exchangeMethod) {
  return TSortHandlers{std::move(compareMethod), std::move(exchangeMethod)};
}

void QuickSort(const TSortHandlers& handlers, int32_t lo, int32_t hi) {
  // Example: lo = 0, hi = 15 is 16 items and goes straight to selection sort; hi = 16 partitions
  // with a budget of 32 levels.
  if (hi - lo <= SmallRange)
    SelectionSort(handlers, lo, hi);
  else
    PartitionLoop(handlers, lo, hi, DepthBudget);
}

int32_t BubbleSort(const TSortHandlers& handlers, int32_t lo, int32_t hi) {
  int32_t exchanges = 0;
  int32_t low = lo + 1;
  // Starting at hi ends an already ordered range after one downward pass: low becomes hi + 1 and 0
  // is returned.
  int32_t lastSwap = hi;
  // Each round runs down from hi carrying the smallest item towards low - 1, then up from the
  // lowest swap carrying the largest to hi; both ends shrink to where the last swaps happened.
  while (hi >= low) {
    for (int32_t k = hi; k >= low; --k)
      if (handlers.Compare(k - 1, k) > 0) {
        handlers.Exchange(k - 1, k);
        ++exchanges;
        lastSwap = k;
      }
    // The next downward pass stops just above the lowest swap of this one.
    low = lastSwap + 1;
    if (hi >= low)
      for (int32_t k = lastSwap; k < hi; ++k)
        if (handlers.Compare(k, k + 1) > 0) {
          handlers.Exchange(k, k + 1);
          ++exchanges;
          lastSwap = k + 1;
        }
    // Nothing moved above the last upward swap, so the next round ends below it.
    hi = lastSwap - 1;
  }
  return exchanges;
}

// TSorter

void TSorter::Sort() {
  int32_t count = GetCount();
  // Fewer than two items need nothing; an empty sorter would otherwise pass hi = -1.
  if (count >= 2) SortRange(0, count - 1);
}

void TSorter::SortRange(int32_t lo, int32_t hi) { QuickSortRange(lo, hi); }

void TSorter::QuickSortRange(int32_t lo, int32_t hi) {
  auto compare = [this](int32_t a, int32_t b) { return Compare(a, b); };
  auto exchange = [this](int32_t a, int32_t b) { Exchange(a, b); };
  while (lo < hi) {
    int32_t i = 0;
    int32_t j = 0;
    // The midpoint is taken in 64 bits, so lo + hi cannot overflow for indexes near the int32
    // maximum.
    Partition(compare, exchange, lo, hi, static_cast<int32_t>((int64_t{lo} + hi) / 2), i, j);
    // Recurses on the left part and loops on the right, with no depth limit and no small-range
    // switch, unlike QuickSort.
    if (lo < j) QuickSortRange(lo, j);
    lo = i;
  }
}

// An empty sorter searches 0..-1 and answers false with index 0.
bool TSorter::FindKey(const void* key, int32_t& index) { return FindKeyInRange(key, 0, GetCount() - 1, index); }

bool TSorter::FindKeyInRange(const void* key, int32_t lo, int32_t hi, int32_t& index) {
  for (;;) {
    int32_t span = hi - lo;
    // An empty range: the key belongs at lo.
    if (span < 0) {
      index = lo;
      return false;
    }
    if (span == 0) {
      // A single item: the key goes before it unless it compares greater.
      int32_t r = CompareKey(key, lo);
      index = r > 0 ? lo + 1 : lo;
      return r == 0;
    }
    if (span == 1) {
      // Two items: hi is compared only when the key is above lo. Example: key 5 over items 3 and 7
      // is above 3 and below 7, so index = hi and false.
      int32_t r = CompareKey(key, lo);
      if (r > 0) {
        r = CompareKey(key, hi);
        index = r > 0 ? hi + 1 : hi;
      } else {
        index = lo;
      }
      return r == 0;
    }
    // Example: lo 0, hi 9 gives middle 4; a key below item 4 narrows to 0..3, above it to 5..9.
    // Among equal items the first one hit is reported.
    int32_t middle = lo + span / 2;
    index = middle;
    int32_t r = CompareKey(key, middle);
    if (r == 0) return true;
    if (r < 0)
      hi = middle - 1;
    else
      lo = middle + 1;
  }
}

// TListSorter

void TListSorter::Create(TList* list, TListCompareFunc compareFunc) {
  TSorter::Create();
  List = list;
  CompareFunc = compareFunc;
}

// List must have been set by Create before any sort or search.
int32_t TListSorter::GetCount() { return List->Count(); }

int32_t TListSorter::Compare(int32_t index1, int32_t index2) {
  return CompareFunc(List->GetItem(index1), List->GetItem(index2));
}

// The key is the first argument, so the compare function must accept a key there as well as an
// item.
int32_t TListSorter::CompareKey(const void* key, int32_t index) { return CompareFunc(key, List->GetItem(index)); }

void TListSorter::Exchange(int32_t index1, int32_t index2) { List->SwapStorage(index1, index2); }

// TListSorter2

void TListSorter2::Create(TList* list, TListCompareMethod compareMethod) {
  TSorter::Create();
  List = list;
  // The sorter keeps its own moved-in copy of the bound method.
  CompareMethod = std::move(compareMethod);
}

int32_t TListSorter2::GetCount() { return List->Count(); }

int32_t TListSorter2::Compare(int32_t index1, int32_t index2) {
  return CompareMethod(List->GetItem(index1), List->GetItem(index2));
}

int32_t TListSorter2::CompareKey(const void* key, int32_t index) { return CompareMethod(key, List->GetItem(index)); }

void TListSorter2::Exchange(int32_t index1, int32_t index2) { List->SwapStorage(index1, index2); }
