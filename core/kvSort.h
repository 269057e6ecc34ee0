// Sorting and binary searching over anything indexable.
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"

// Sorts and searches a collection through four operations on indexes. A
// descendant says how many items there are, how two items or a key and an
// item compare (<0, 0, >0), and how two items swap places.
class TSorter : public TRefObject {
 public:
  virtual int32_t GetCount() = 0;
  virtual int32_t Compare(int32_t index1, int32_t index2) = 0;
  virtual int32_t CompareKey(const void* key, int32_t index) = 0;
  virtual void Exchange(int32_t index1, int32_t index2) = 0;

  // Quicksort of all items (nothing to do below two items).
  virtual void Sort();
  // Quicksort of lo..hi (nothing unless lo < hi).
  virtual void SortRange(int32_t lo, int32_t hi);
  // Binary search over sorted items. Found: index of a matching item (any
  // one of equal items). Not found: the index where the key would be
  // inserted to keep the order.
  virtual bool FindKey(const void* key, int32_t& index);
  virtual bool FindKeyInRange(const void* key, int32_t lo, int32_t hi, int32_t& index);

 private:
  void QuickSortRange(int32_t lo, int32_t hi);
};

class TList;

// Compares two list items, or a key with an item: <0, 0, >0.
using TListCompareFunc = int32_t (*)(const void* item1, const void* item2);
using TListCompareMethod = std::function<int32_t(const void* item1, const void* item2)>;

// Sorts a TList with a plain compare function.
class TListSorter : public TSorter {
 public:
  void Create(TList* list, TListCompareFunc compareFunc);
  int32_t GetCount() override;
  int32_t Compare(int32_t index1, int32_t index2) override;
  int32_t CompareKey(const void* key, int32_t index) override;
  void Exchange(int32_t index1, int32_t index2) override;

  TList* List = nullptr;
  TListCompareFunc CompareFunc = nullptr;
};

// Sorts a TList with a compare method bound to an object.
class TListSorter2 : public TSorter {
 public:
  void Create(TList* list, TListCompareMethod compareMethod);
  int32_t GetCount() override;
  int32_t Compare(int32_t index1, int32_t index2) override;
  int32_t CompareKey(const void* key, int32_t index) override;
  void Exchange(int32_t index1, int32_t index2) override;

  TList* List = nullptr;
  TListCompareMethod CompareMethod;
};

// The two operations the free sort procedures drive, bound to whatever
// object holds the data.
struct TSortHandlers {
  std::function<int32_t(int32_t index1, int32_t index2)> Compare;
  std::function<void(int32_t index1, int32_t index2)> Exchange;
};

TSortHandlers MakeSortHandlers(std::function<int32_t(int32_t, int32_t)> compareMethod,
                               std::function<void(int32_t, int32_t)> exchangeMethod);

// Introspective quicksort of lo..hi: selection sort for ranges of at most 16
// items, heap sort once the partitioning goes 32 levels deep. Not stable.
void QuickSort(const TSortHandlers& handlers, int32_t lo, int32_t hi);
// Stable bidirectional bubble sort of lo..hi; returns the exchanges made
// (0 when the range was already in order).
int32_t BubbleSort(const TSortHandlers& handlers, int32_t lo, int32_t hi);
