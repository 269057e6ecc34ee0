/*
 * A growable list of untyped pointer slots: Used counts the live entries, while Items may be
 * longer, with spare slots kept null. Every growth goes through GrowBy, and the freeing calls
 * treat each non-null item as a TRefObject and release it. FreeListItems wraps FreeAll for a list
 * held by reference.
 */
#include "core/kvLists.h"

#include <algorithm>
#include <utility>

namespace {
constexpr const char* KvListsUnit = "kvLists";

// Null slots are skipped; any other item must be a TRefObject.
void ReleaseItem(void* item) {
  if (item) static_cast<TRefObject*>(item)->Release();
}
}  // namespace

void TList::Dispose() {
  Clear();
  TRefObject::Dispose();
}

void TList::SetItem(int32_t index, void* item) {
  Assert(index >= 0 && index < Used, u"", KvListsUnit, 307);
  Items[index] = item;
}

void TList::SetItemGrow(int32_t index, void* item) {
  Assert(index >= 0, u"", KvListsUnit, 478);
  // Raises the count to Index + 1; if the list cannot grow, nothing is written.
  if (index >= Used && !GrowBy(index - Used + 1)) return;
  Items[index] = item;
}

bool TList::GrowBy(int32_t count) {
  if (count <= 0) return false;
  int64_t newCount = int64_t{Used} + count;
  // A count reaching MaxListCount is refused, leaving the list unchanged.
  if (newCount >= MaxListCount) return false;
  int64_t capacity = Capacity();
  if (capacity < newCount) {
    // Small lists grow by 4 and medium ones by 16, while those above 64 double: from 0, room for
    // 13 goes 4, 8, 12, 28.
    while (capacity < newCount) {
      if (capacity > 64)
        capacity *= 2;
      else if (capacity > 8)
        capacity += 16;
      else
        capacity += 4;
    }
    Items.resize(static_cast<size_t>(capacity), nullptr);
  }
  Used = static_cast<int32_t>(newCount);
  return true;
}

int32_t TList::Add(void* item) {
  if (!GrowBy(1)) return -1;
  Items[Used - 1] = item;
  return Used - 1;
}

bool TList::Insert(int32_t index, void* item) {
  if (index < 0 || index > Used || !GrowBy(1)) return false;
  // GrowBy has already raised Used, so Used - 1 is the old end, and the shift opens a slot at
  // Index.
  std::move_backward(Items.begin() + index, Items.begin() + Used - 1, Items.begin() + Used);
  Items[index] = item;
  return true;
}

void TList::Delete(int32_t index) {
  if (index < 0 || index >= Used) return;
  std::move(Items.begin() + index + 1, Items.begin() + Used, Items.begin() + index);
  --Used;
  Items[Used] = nullptr;
}

void* TList::ExtractAt(int32_t index) {
  void* item = GetItem(index);
  Delete(index);
  return item;
}

int32_t TList::Remove(const void* item) {
  // A missing item gives -1, which Delete ignores, so nothing changes and -1 is returned.
  int32_t index = IndexOf(item);
  Delete(index);
  return index;
}

int32_t TList::IndexOf(const void* item) const {
  for (int32_t i = 0; i < Used; ++i)
    if (Items[i] == item) return i;
  return -1;
}

void TList::Exchange(int32_t index1, int32_t index2) {
  // Both are checked before anything moves: a bad index changes nothing.
  Assert(index1 >= 0 && index1 < Used, u"", KvListsUnit, 307);
  Assert(index2 >= 0 && index2 < Used, u"", KvListsUnit, 307);
  std::swap(Items[index1], Items[index2]);
}

void TList::SetCount(int32_t count) {
  if (count == Used || count < 0 || count >= MaxListCount) return;
  if (Capacity() < count) Items.resize(static_cast<size_t>(count), nullptr);
  // Slots dropped by shrinking are nulled so that they cannot be released later.
  if (count < Used) std::fill(Items.begin() + count, Items.begin() + Used, nullptr);
  Used = count;
}

void TList::Clear() {
  std::vector<void*>().swap(Items);
  Used = 0;
}

void TList::FreeAll() {
  // Each slot is emptied before its release, so a clean-up that raises
  // leaves no freed item behind in the list.
  for (int32_t i = 0; i < Used; ++i) ReleaseItem(std::exchange(Items[i], nullptr));
  Clear();
}

void TList::FreeAllDetached() {
  std::vector<void*> detached;
  // The list is emptied before any release, so a release that reaches back into this list sees it
  // empty.
  detached.swap(Items);
  int32_t count = std::exchange(Used, 0);
  for (int32_t i = 0; i < count; ++i) ReleaseItem(std::exchange(detached[i], nullptr));
}

void TList::Sort(TListCompareFunc compareFunc) {
  TRef<TListSorter> sorter = New<TListSorter>(this, compareFunc);
  sorter->SortRange(0, Used - 1);
}

void TList::SortWithMethod(TListCompareMethod compareMethod) {
  TRef<TListSorter2> sorter = New<TListSorter2>(this, std::move(compareMethod));
  sorter->SortRange(0, Used - 1);
}

TList* FreeListItems(TRef<TList>& list) {
  // The reference stays null while the items are freed; if a release throws, the list is put back
  // before the exception goes on.
  TRef<TList> taken = std::move(list);
  list = nullptr;
  try {
    if (taken) taken->FreeAll();
  } catch (...) {
    list = std::move(taken);
    throw;
  }
  list = std::move(taken);
  return list.get();
}
