// The list of UTF-16 strings with attached objects, optionally sorted and
// case-insensitive.
#pragma once

#include <cstdint>

#include "core/kvLists.h"
#include "core/kvSort.h"

// A list of strings seen through an interface, so that other code can fill
// or read it without knowing the class. Reference counting is the object's
// own (IntfAddRef and IntfRelease forward to it).
class IStrings {
 public:
  virtual int32_t IntfAddRef() = 0;
  virtual int32_t IntfRelease() = 0;
  virtual int32_t GetCount() = 0;
  virtual void SetCount(int32_t count) = 0;
  virtual void Clear() = 0;
  virtual int32_t Add(const UnicodeString& text) = 0;
  virtual bool Insert(int32_t index, const UnicodeString& text) = 0;
  virtual void Delete(int32_t index) = 0;
  virtual void AssignStrings(IStrings* source) = 0;
  virtual UnicodeString GetString(int32_t index) = 0;
  virtual void SetString(int32_t index, const UnicodeString& text) = 0;

 protected:
  ~IStrings() = default;
};

// One entry: its text and an attached object the entry does not own.
class TStringItem : public TRefObject {
 public:
  virtual void SetText(const UnicodeString& text) { Text = text; }
  virtual void SetObject(TRefObject* object) { Object = object; }
  // Copies the text and the object reference.
  virtual void Assign(const TStringItem* other);

  UnicodeString Text;
  TRefObject* Object = nullptr;
};

// Entries are TStringItem objects owned by the list, or nil for an entry
// never touched since SetCount made it: such an entry reads as the empty
// string, gets its item on first access, and sorts before every entry with
// an item (even one with empty text). Every change that can break the order
// ends with a full sort when the list is sorted.
class TStringList : public TSorter, public IStrings {
 public:
  void Create();

  int32_t IntfAddRef() override { return AddRef(); }
  int32_t IntfRelease() override { return Release(); }

  // TSorter
  int32_t GetCount() override;
  int32_t Compare(int32_t index1, int32_t index2) override;
  // key points to a UnicodeString.
  int32_t CompareKey(const void* key, int32_t index) override;
  void Exchange(int32_t index1, int32_t index2) override;
  void Sort() override;
  // Lo and hi are clamped to the list first.
  void SortRange(int32_t lo, int32_t hi) override;

  virtual TStringItem* CreateItem();
  virtual bool SameString(const UnicodeString& a, const UnicodeString& b);
  virtual int32_t CompareStrings(const UnicodeString& a, const UnicodeString& b);
  // Frees the items of dropped entries (their objects stay); new entries
  // are empty. A negative count changes nothing.
  void SetCount(int32_t count) override;
  // The entry's item, made first for an empty entry; nil outside the list.
  virtual TStringItem* GetItem(int32_t index);
  UnicodeString GetString(int32_t index) override;
  // Outside the list nothing changes.
  void SetString(int32_t index, const UnicodeString& text) override;
  // Frees every item; attached objects are not touched.
  void Clear() override;
  // With freeObjects, releases the attached objects first.
  virtual void ClearAll(bool freeObjects);
  // Text and object references of source's entries; the flags stay.
  virtual void Assign(TStringList* source);
  // The source's strings; existing items keep their objects.
  void AssignStrings(IStrings* source) override;
  virtual void AddStrings(TStringList* source);
  virtual void AddStringsIntf(IStrings* source);
  int32_t Add(const UnicodeString& text) override;
  // Sorted: inserted at its search position (duplicates kept); else
  // appended. The new index, -1 when the list is full.
  virtual int32_t AddObject(const UnicodeString& text, TRefObject* object);
  // index may be 0..Count; false when out of range.
  bool Insert(int32_t index, const UnicodeString& text) override;
  // Removes the entry; its attached object is not freed.
  void Delete(int32_t index) override;
  // Removes the entry and returns its attached object (nil when none).
  virtual TRefObject* ExtractObject(int32_t index);
  // Unsorted: first match (an empty entry matches only the empty string);
  // sorted: binary search. -1 when absent.
  virtual int32_t IndexOf(const UnicodeString& text);
  virtual bool Find(const UnicodeString& text, int32_t& index);
  virtual bool FindInRange(const UnicodeString& text, int32_t lo, int32_t hi, int32_t& index);

  TRefObject* GetObject(int32_t index);
  bool GetSorted() const { return Sorted; }
  void SetSorted(bool value);
  bool GetCaseInsensitive() const { return CaseInsensitive; }
  void SetCaseInsensitive(bool value);

 protected:
  void Dispose() override;

 private:
  // The stored pointer, without making an item for an empty entry.
  TStringItem* StoredItem(int32_t index) const { return static_cast<TStringItem*>(Items->GetItem(index)); }
  void SortIfSorted();

  TRef<TList> Items;
  bool CaseInsensitive = false;
  bool Sorted = false;
};

// Clear and Add on a list that a holder keeps (nothing when there is none).
void StringsClear(TStringList* list);
void StringsAdd(TStringList* list, const UnicodeString& text);
