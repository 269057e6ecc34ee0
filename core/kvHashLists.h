// A chained hash multimap from UTF-16 keys to lists of values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvLists.h"

class THashList;
class THashItem;

// One key: a list of the values filed under it. It links itself into its
// bucket when made and unlinks itself (emptying the list's lookup cache if
// it was the entry found last) when it goes, so making or freeing an entry
// is all it takes to add or remove a key.
class TKeyItem : public TList {
 public:
  void Create(THashItem* bucket, const UnicodeString& key);
  // Leaves the bucket (Bucket becomes nil); done by the entry's end.
  void Unlink();

  THashItem* Bucket = nullptr;
  TKeyItem* Prev = nullptr;
  TKeyItem* Next = nullptr;
  UnicodeString Key;

 protected:
  void Dispose() override;
};

// One bucket: its entries in insertion order. It owns them.
class THashItem : public TRefObject {
 public:
  void Create(THashList* owner);
  // Frees every entry from the first on, each after freeing its values
  // when asked.
  void FreeEntries(bool freeValues);

  THashList* Owner = nullptr;
  TKeyItem* First = nullptr;
  TKeyItem* Last = nullptr;

 protected:
  void Dispose() override;
};

// A fixed number of buckets (at least 1), each made on first use. The key
// looked up last is remembered with its bucket and entry, so finding a key
// and then adding it when missing hashes it once. Keys compare exactly
// unless a descendant says otherwise; the cache always compares exactly.
class THashList : public TRefObject {
 public:
  void Create(int32_t bucketCount);

  virtual uint32_t HashKey(const UnicodeString& key);
  virtual THashItem* GetBucket(uint32_t hash);
  // Makes the entry of a new key in that bucket (it links itself in).
  virtual TKeyItem* CreateKeyItem(THashItem* bucket, const UnicodeString& key);
  // Empties the cache when item is the entry found last.
  virtual void ForgetKeyItem(TKeyItem* item);
  virtual bool SameKey(const UnicodeString& a, const UnicodeString& b);
  virtual bool ContainsKey(const UnicodeString& key);
  virtual TKeyItem* FindOrAdd(const UnicodeString& key);
  virtual TKeyItem* FindOrAddEx(const UnicodeString& key, bool& created);
  virtual bool TryFind(const UnicodeString& key, TKeyItem*& item);

  // Frees the key's entry (not its values); false when absent.
  bool RemoveKey(const UnicodeString& key);
  // Frees every entry, their values too when asked; the buckets stay.
  void Clear(bool freeValues);
  int32_t GetBucketCount() const { return static_cast<int32_t>(Buckets.size()); }

 protected:
  void Dispose() override;
  void Lookup(const UnicodeString& key);

  std::vector<TRef<THashItem>> Buckets;
  UnicodeString LastKey;
  THashItem* LastBucket = nullptr;  // nil: the cache is empty
  TKeyItem* LastItem = nullptr;     // nil: the last key was absent
};
