// A name map of objects: open hashing in one array whose first entry is
// the header holding the count. Names are UTF-16; lookups compare with or
// without regard to case as the caller asks (the hash ignores case).
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

struct TObjMapItem {
  UnicodeString Name;
  TRef<TRefObject> Object;
  int32_t Next = 0;  // index of the next entry of the bucket, 0 = none; the header: the count
};

class TObjMap {
 public:
  // Adds (an existing name is not looked for); the map holds a reference.
  void Add(const UnicodeString& name, TRefObject* object);
  TRefObject* Find(UnicodeStringView name, bool ignoreCase) const;
  int32_t Count() const { return Items.empty() ? 0 : Items[0].Next; }
  // Releases the objects.
  void Clear();

 private:
  int32_t BucketOf(UnicodeStringView name) const;
  void Rehash(size_t length);
  // Entry 0 is the header; 33 entries at the first insertion, then 2n - 1.
  std::vector<TObjMapItem> Items;
  // 1 + index of each bucket's first entry, 0 = empty; length - 1 buckets.
  std::vector<int32_t> Heads;
};
