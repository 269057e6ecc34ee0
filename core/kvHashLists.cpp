/*
 * Implements the string-keyed multimap. THashList hashes a key to a bucket made on demand, and
 * each THashItem chains its TKeyItem entries in insertion order. An entry appends itself to its
 * bucket in Create and unlinks itself in Dispose. Every lookup goes through Lookup, which caches
 * the last key, bucket and entry. Unlink calls ForgetKeyItem, so a removed entry is not returned
 * from that cache.
 */
#include "core/kvHashLists.h"

#include <algorithm>

#include "core/kvHashUtils.h"

namespace {
constexpr const char* KvHashListsUnit = "kvHashLists";
}  // namespace

// TKeyItem

void TKeyItem::Create(THashItem* bucket, const UnicodeString& key) {
  TList::Create();
  Bucket = bucket;
  Key = key;
  Assert(Bucket != nullptr, u"", KvHashListsUnit, 133);
  // Appending at the tail keeps insertion order; the first entry becomes both First and Last.
  Prev = Bucket->Last;
  if (Bucket->Last)
    Bucket->Last->Next = this;
  else
    Bucket->First = this;
  Bucket->Last = this;
}

void TKeyItem::Dispose() {
  Unlink();
  TList::Dispose();
}

void TKeyItem::Unlink() {
  // Bucket is unset when Create failed before linking, or once unlinked.
  if (Bucket) {
    // Without Next the entry must be the bucket's Last, and without Prev its First. Anything else
    // means the links disagree, and the assertion fires.
    if (Next)
      Next->Prev = Prev;
    else if (Bucket->Last == this)
      Bucket->Last = Prev;
    else
      AssertFailure(u"", KvHashListsUnit, 147);
    if (Prev)
      Prev->Next = Next;
    else if (Bucket->First == this)
      Bucket->First = Next;
    else
      AssertFailure(u"", KvHashListsUnit, 152);
    Prev = nullptr;
    Next = nullptr;
    // Bucket is cleared only after this call, because ForgetKeyItem is reached through it.
    if (Bucket->Owner) Bucket->Owner->ForgetKeyItem(this);
    Bucket = nullptr;
  }
}

// THashItem

void THashItem::Create(THashList* owner) {
  TRefObject::Create();
  Owner = owner;
}

void THashItem::FreeEntries(bool freeValues) {
  // First is re-read on each pass, so the loop ends only because every pass takes the head out of
  // the bucket.
  while (TKeyItem* entry = First) {
    if (freeValues) entry->FreeAll();
    entry->Free();  // unlinks itself: First moves on
    // Someone else still holds it: it leaves the bucket all the same.
    if (First == entry) entry->Unlink();
  }
}

void THashItem::Dispose() {
  FreeEntries(false);
  TRefObject::Dispose();
}

// THashList

void THashList::Create(int32_t bucketCount) {
  TRefObject::Create();
  Buckets.resize(static_cast<size_t>(std::max(bucketCount, 1)));
}

void THashList::Dispose() {
  // Buckets are released from last to first, and each one frees its entries without their values.
  for (size_t i = Buckets.size(); i-- > 0;) Buckets[i].reset();
  TRefObject::Dispose();
}

uint32_t THashList::HashKey(const UnicodeString& key) { return ElfHashW(key); }

THashItem* THashList::GetBucket(uint32_t hash) {
  TRef<THashItem>& bucket = Buckets[hash % Buckets.size()];
  // The bucket's Owner is this list, which is what lets Unlink reach ForgetKeyItem.
  if (!bucket) bucket = New<THashItem>(this);
  return bucket.get();
}

TKeyItem* THashList::CreateKeyItem(THashItem* bucket, const UnicodeString& key) {
  // Detach hands the new entry's reference to the bucket chain, which the entry joined in Create.
  return New<TKeyItem>(bucket, key).Detach();  // the bucket's reference
}

void THashList::ForgetKeyItem(TKeyItem* item) {
  if (item != LastItem) return;
  LastItem = nullptr;
  LastBucket = nullptr;
  LastKey.clear();
}

bool THashList::SameKey(const UnicodeString& a, const UnicodeString& b) { return a == b; }

void THashList::Lookup(const UnicodeString& key) {
  // The cache compares with ==, not SameKey. A miss is cached too, with LastBucket set and
  // LastItem nil, so a FindOrAdd right after ContainsKey creates the entry in the cached bucket
  // without hashing again.
  if (LastBucket && key == LastKey) return;
  LastKey = key;
  LastBucket = GetBucket(HashKey(key));
  LastItem = LastBucket->First;
  while (LastItem && !SameKey(LastItem->Key, key)) LastItem = LastItem->Next;
}

bool THashList::ContainsKey(const UnicodeString& key) {
  Lookup(key);
  return LastItem != nullptr;
}

TKeyItem* THashList::FindOrAdd(const UnicodeString& key) {
  Lookup(key);
  if (!LastItem) LastItem = CreateKeyItem(LastBucket, key);
  return LastItem;
}

TKeyItem* THashList::FindOrAddEx(const UnicodeString& key, bool& created) {
  Lookup(key);
  created = LastItem == nullptr;
  if (created) LastItem = CreateKeyItem(LastBucket, key);
  return LastItem;
}

bool THashList::TryFind(const UnicodeString& key, TKeyItem*& item) {
  Lookup(key);
  item = LastItem;
  return item != nullptr;
}

bool THashList::RemoveKey(const UnicodeString& key) {
  Lookup(key);
  if (!LastItem) return false;
  LastItem->Free();  // unlinks itself and empties the cache
  return true;
}

void THashList::Clear(bool freeValues) {
  for (size_t i = Buckets.size(); i-- > 0;)
    if (Buckets[i]) Buckets[i]->FreeEntries(freeValues);
}
