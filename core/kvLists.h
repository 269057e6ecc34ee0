// The growable pointer list behind most collections of the system.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/kvSort.h"

// A list of untyped pointers, nearly always object references. The list
// never counts references on its items and frees them only when asked
// (FreeAll, FreeAllDetached, FreeListItems); those treat every item as a
// TRefObject and release one reference each, so store objects there as
// TRefObject pointers (or nil).
//
// Slots at or above Count always hold nil. Count stays below MaxListCount.
class TList : public TRefObject {
 public:
  static constexpr int32_t MaxListCount = 0x7FFFFFF;

  int32_t Count() const { return Used; }
  int32_t Capacity() const { return static_cast<int32_t>(Items.size()); }

  // nil outside 0..Count-1.
  void* GetItem(int32_t index) const { return index >= 0 && index < Used ? Items[index] : nullptr; }
  // Stores at an existing index; any other index is an assertion failure.
  void SetItem(int32_t index, void* item);
  // Stores at index, first growing the list up to it when needed. A negative
  // index is an assertion failure; when the list cannot grow that far the
  // item is not stored.
  virtual void SetItemGrow(int32_t index, void* item);
  // Adds count nil entries at the end; false (and no change) when count is
  // not positive or the list would reach MaxListCount.
  bool GrowBy(int32_t count);

  // The new item's index, or -1 when the list cannot grow.
  int32_t Add(void* item);
  // index may be 0..Count; false when it is out of range or the list is full.
  bool Insert(int32_t index, void* item);
  // Removes the entry without freeing the item; ignored out of range.
  void Delete(int32_t index);
  // Removes and returns the entry (nil out of range) without freeing it.
  void* ExtractAt(int32_t index);
  // Removes the first entry holding item; its former index, or -1.
  int32_t Remove(const void* item);
  int32_t IndexOf(const void* item) const;
  void* First() const { return GetItem(0); }
  void* Last() const { return GetItem(Used - 1); }
  // Both indexes must be valid.
  void Exchange(int32_t index1, int32_t index2);
  // Grows the storage to exactly count slots when smaller; the dropped
  // entries become nil. Ignored for count = Count, count < 0 or count >=
  // MaxListCount.
  void SetCount(int32_t count);
  // Drops the storage; the items are not freed.
  void Clear();
  // Releases every non-nil item in index order, then Clear.
  void FreeAll();
  // Empties the list first, then releases the items it held. Items that the
  // items' clean-up adds to the list meanwhile stay in it.
  void FreeAllDetached();

  // True and the index of the first item that is a T (or descendant);
  // false and index = Count otherwise.
  template <class T>
  bool FindInstanceOf(int32_t& index) const {
    for (index = 0; index < Used; ++index)
      if (Items[index] && dynamic_cast<T*>(static_cast<TRefObject*>(Items[index]))) return true;
    return false;
  }

  void Sort(TListCompareFunc compareFunc);
  void SortWithMethod(TListCompareMethod compareMethod);

 protected:
  void Dispose() override;

 private:
  friend class TListSorter;
  friend class TListSorter2;
  // The sorters exchange stored pointers directly.
  void SwapStorage(int32_t index1, int32_t index2) { std::swap(Items[index1], Items[index2]); }

  // Its size is the capacity.
  std::vector<void*> Items;
  int32_t Used = 0;
};

// Takes the list out of the variable, frees its items, and puts it back in
// every case (also when an item's clean-up raises). For owners whose items'
// clean-up might look at the variable. Returns the list.
TList* FreeListItems(TRef<TList>& list);
