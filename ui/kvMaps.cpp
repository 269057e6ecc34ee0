/*
 * A case-insensitively hashed name-to-object map held in one array, with chains kept as indices so
 * entries move only on Rehash. Add appends at the count kept in entry 0 and links the entry at its
 * bucket's head; Find walks that chain.
 */
#include "ui/kvMaps.h"

#include "core/kvByteStringUtils.h"
#include "core/kvCaseFolding.h"

int32_t TObjMap::BucketOf(UnicodeStringView name) const {
  // Items has 2^k + 1 entries (33, 65, ...), so size - 2 masks to the 2^k buckets; for example, 33
  // entries give mask 31.
  return int32_t(HashTextNoCase(name) & uint32_t(Items.size() - 2));
}

void TObjMap::Rehash(size_t length) {
  std::vector<TObjMapItem> old = std::move(Items);
  Items.assign(length, TObjMapItem{});
  Heads.assign(length - 1, 0);
  for (size_t i = 1; i < old.size(); ++i)
    if (old[i].Object || !old[i].Name.empty()) Add(old[i].Name, old[i].Object.get());
}

void TObjMap::Add(const UnicodeString& name, TRefObject* object) {
  if (Items.empty()) Rehash(33);
  if (size_t(Items[0].Next) + 1 >= Items.size()) Rehash(Items.size() * 2 - 1);
  int32_t index = ++Items[0].Next;
  TObjMapItem& item = Items[size_t(index)];
  item.Name = name;
  item.Object = TRef<TRefObject>::Share(object);
  int32_t bucket = BucketOf(name);
  item.Next = Heads[size_t(bucket)];
  Heads[size_t(bucket)] = index;
}

TRefObject* TObjMap::Find(UnicodeStringView name, bool ignoreCase) const {
  if (Items.empty()) return nullptr;
  for (int32_t i = Heads[size_t(BucketOf(name))]; i != 0; i = Items[size_t(i)].Next) {
    const TObjMapItem& item = Items[size_t(i)];
    if (ignoreCase ? SameText(item.Name, name) : item.Name == name) return item.Object.get();
  }
  return nullptr;
}

void TObjMap::Clear() {
  Items.clear();
  Heads.clear();
}
