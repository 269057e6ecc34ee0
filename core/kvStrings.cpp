/*
 * Implements the string list: entries are TStringItem pointers kept in a TList, where a nil slot
 * made by SetCount or Insert reads as empty text and gets its item only when GetItem is called.
 * The TSorter base sorts and binary-searches through Compare, CompareKey and Exchange, which read
 * slots through StoredItem, so comparing never creates items. Changes to text or to case
 * sensitivity end in SortIfSorted, a full sort; only AddObject places a new entry at its search
 * position instead. CaseInsensitive switches both equality (SameString) and order
 * (CompareStrings).
 */
#include "core/kvStrings.h"

#include <algorithm>

#include "core/sxStringUtils.h"

void TStringItem::Assign(const TStringItem* other) {
  SetText(other->Text);
  SetObject(other->Object);
}

void TStringList::Create() {
  TSorter::Create();
  Items = New<TList>();
}

void TStringList::Dispose() {
  if (Items) Clear();
  Items.reset();
  TSorter::Dispose();
}

int32_t TStringList::GetCount() { return Items->Count(); }

// Nil slots are equal to each other and come before any item: a nil slot against an item with
// empty text gives -1.
int32_t TStringList::Compare(int32_t index1, int32_t index2) {
  if (index1 == index2) return 0;
  TStringItem* a = StoredItem(index1);
  TStringItem* b = StoredItem(index2);
  if (a && b) return CompareStrings(a->Text, b->Text);
  if (!a && !b) return 0;
  return a ? 1 : -1;
}

// An empty key equals a nil slot and sorts before every item, even one with empty text; a
// non-empty key sorts after every nil slot.
int32_t TStringList::CompareKey(const void* key, int32_t index) {
  const UnicodeString& text = *static_cast<const UnicodeString*>(key);
  TStringItem* item = StoredItem(index);
  if (text.empty()) return item ? -1 : 0;
  return item ? CompareStrings(text, item->Text) : 1;
}

void TStringList::Exchange(int32_t index1, int32_t index2) { Items->Exchange(index1, index2); }

void TStringList::Sort() { TSorter::Sort(); }

// For example, SortRange(-5, 100) on 10 entries sorts indexes 0 to 9.
void TStringList::SortRange(int32_t lo, int32_t hi) { TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1)); }

// Detach hands the creation reference to the caller, which stores it in Items.
TStringItem* TStringList::CreateItem() { return New<TStringItem>().Detach(); }

bool TStringList::SameString(const UnicodeString& a, const UnicodeString& b) {
  return CaseInsensitive ? CompareWideStrings(a, b, true) == 0 : a == b;
}

int32_t TStringList::CompareStrings(const UnicodeString& a, const UnicodeString& b) {
  if (CaseInsensitive) return CompareWideStrings(a, b, true);
  int r = a.compare(b);
  // Case-sensitive order is by UTF-16 code unit, with the result reduced to -1, 0 or 1.
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

void TStringList::SetCount(int32_t count) {
  if (count < 0 || count >= TList::MaxListCount) return;
  // Each slot is cleared before its item is released, so Items never holds a released pointer.
  for (int32_t i = GetCount() - 1; i >= count; --i)
    if (TStringItem* item = StoredItem(i)) {
      Items->SetItem(i, nullptr);
      item->Release();
    }
  Items->SetCount(count);
}

TStringItem* TStringList::GetItem(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = StoredItem(index);
  // The item is made lazily and stored, so later calls return the same item.
  if (!item) {
    item = CreateItem();
    Items->SetItem(index, item);
  }
  return item;
}

UnicodeString TStringList::GetString(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Text : UnicodeString();
}

void TStringList::SetString(int32_t index, const UnicodeString& text) {
  TStringItem* item = GetItem(index);
  if (!item) return;
  item->SetText(text);
  // The changed entry may move, so an index read before this call may no longer point to it.
  SortIfSorted();
}

void TStringList::Clear() { Items->FreeAll(); }

void TStringList::ClearAll(bool freeObjects) {
  if (freeObjects)
    for (int32_t i = 0; i < GetCount(); ++i) {
      TStringItem* item = StoredItem(i);
      if (!item || !item->Object) continue;
      TRefObject* object = item->Object;
      item->SetObject(nullptr);
      object->Release();
    }
  Clear();
}

void TStringList::Assign(TStringList* source) {
  int32_t count = source->GetCount();
  // SetCount keeps the items already in place, so their texts and objects are overwritten rather
  // than replaced.
  SetCount(count);
  for (int32_t i = 0; i < count; ++i) GetItem(i)->Assign(source->GetItem(i));
  SortIfSorted();
}

void TStringList::AssignStrings(IStrings* source) {
  int32_t count = source->GetCount();
  SetCount(count);
  for (int32_t i = 0; i < count; ++i) GetItem(i)->SetText(source->GetString(i));
  SortIfSorted();
}

void TStringList::AddStrings(TStringList* source) {
  int32_t start = GetCount();
  int32_t count = source->GetCount();
  SetCount(start + count);
  for (int32_t i = 0; i < count; ++i) GetItem(start + i)->Assign(source->GetItem(i));
  SortIfSorted();
}

void TStringList::AddStringsIntf(IStrings* source) {
  int32_t start = GetCount();
  int32_t count = source->GetCount();
  SetCount(start + count);
  for (int32_t i = 0; i < count; ++i) GetItem(start + i)->SetText(source->GetString(i));
  SortIfSorted();
}

int32_t TStringList::Add(const UnicodeString& text) { return AddObject(text, nullptr); }

int32_t TStringList::AddObject(const UnicodeString& text, TRefObject* object) {
  TStringItem* item = CreateItem();
  item->SetText(text);
  item->SetObject(object);
  int32_t index = GetCount();
  bool stored = false;
  if (Sorted) {
    // Find's result is ignored: whether found or not, index becomes the insertion position, so
    // duplicates are kept.
    Find(text, index);
    stored = Items->Insert(index, item);
  } else {
    index = Items->Add(item);
    stored = index >= 0;
  }
  if (stored) return index;
  // Only the new item is dropped; the object passed in is not released.
  item->Release();
  return -1;
}

bool TStringList::Insert(int32_t index, const UnicodeString& text) {
  // A nil slot is inserted first; GetItem then creates its item.
  if (!Items->Insert(index, nullptr)) return false;
  GetItem(index)->SetText(text);
  SortIfSorted();
  return true;
}

void TStringList::Delete(int32_t index) { ExtractObject(index); }

TRefObject* TStringList::ExtractObject(int32_t index) {
  if (index < 0 || index >= GetCount()) return nullptr;
  TStringItem* item = static_cast<TStringItem*>(Items->ExtractAt(index));
  if (!item) return nullptr;
  // The object is returned without being released; the caller decides its fate.
  TRefObject* object = item->Object;
  item->Release();
  return object;
}

int32_t TStringList::IndexOf(const UnicodeString& text) {
  if (Sorted) {
    int32_t index = 0;
    return Find(text, index) ? index : -1;
  }
  for (int32_t i = 0; i < GetCount(); ++i) {
    TStringItem* item = StoredItem(i);
    // A nil slot matches only empty text.
    if (item ? SameString(item->Text, text) : text.empty()) return i;
  }
  return -1;
}

bool TStringList::Find(const UnicodeString& text, int32_t& index) { return FindKey(&text, index); }

bool TStringList::FindInRange(const UnicodeString& text, int32_t lo, int32_t hi, int32_t& index) {
  return FindKeyInRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

TRefObject* TStringList::GetObject(int32_t index) {
  TStringItem* item = GetItem(index);
  return item ? item->Object : nullptr;
}

void TStringList::SetSorted(bool value) {
  if (Sorted == value) return;
  Sorted = value;
  // Turning Sorted off keeps the current order.
  if (Sorted) Sort();
}

void TStringList::SetCaseInsensitive(bool value) {
  if (CaseInsensitive == value) return;
  CaseInsensitive = value;
  SortIfSorted();
}

void TStringList::SortIfSorted() {
  if (Sorted) Sort();
}

void StringsClear(TStringList* list) {
  if (list) list->Clear();
}

void StringsAdd(TStringList* list, const UnicodeString& text) {
  if (list) list->Add(text);
}
