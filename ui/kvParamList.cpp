/*
 * Keeps name-value entries in insertion order and finds names without regard to case. Below six
 * entries IndexOf scans linearly; otherwise it uses a chained hash with as many buckets as
 * Capacity. Add only appends and drops the hash, and IndexOf rebuilds it when needed.
 */
#include "ui/kvParamList.h"

#include <bit>

#include "core/kvByteStringUtils.h"
#include "core/sxExceptions.h"

namespace {

constexpr const char* KvParamListUnit = "kvParamList";
// Below this many names a linear search is as quick as the hash.
constexpr int32_t HashFromCount = 6;
constexpr int32_t FirstCapacity = 8;

}  // namespace

void TParamList::Add(UnicodeStringView name, int32_t value) {
  if (Count() == Capacity) {
    // Capacity goes 0, 8, 16, 32 and so on, so it stays a power of two, which BuildHash asserts.
    Capacity = Capacity == 0 ? FirstCapacity : Capacity * 2;
    Entries.reserve(size_t(Capacity));
  }
  TEntry entry;
  entry.Name.FromUnicode(name);
  entry.Value = value;
  Entries.push_back(std::move(entry));
  // Built again at the next lookup, so that the new name is found.
  Hash.clear();
}

void TParamList::BuildHash() {
  int32_t capacity = Capacity;
  Assert(capacity > 0 && std::has_single_bit(uint32_t(capacity)), u"", KvParamListUnit, 120);
  uint32_t mask = uint32_t(capacity - 1);
  Hash.assign(size_t(capacity), TLink{});
  for (int32_t i = 0; i < Count(); ++i) {
    uint32_t bucket = Entries[size_t(i)].Name.HashRangeNoCase() & mask;
    // Entries are prepended, so a chain lists later entries first. With duplicate names the hashed
    // lookup finds the last one added, while the linear scan finds the first.
    Hash[size_t(i)].Next = Hash[bucket].Head;
    Hash[bucket].Head = i + 1;
  }
}

int32_t TParamList::IndexOf(UnicodeStringView name) {
  if (Count() < HashFromCount) {
    for (int32_t i = 0; i < Count(); ++i)
      if (Entries[size_t(i)].Name.CompareText(name) == 0) return i;
    return -1;
  }
  if (Hash.empty()) BuildHash();
  uint32_t mask = uint32_t(Hash.size() - 1);
  for (int32_t n = Hash[HashTextNoCase(name) & mask].Head; n != 0; n = Hash[size_t(n - 1)].Next)
    if (Entries[size_t(n - 1)].Name.CompareText(name) == 0) return n - 1;
  return -1;
}

int32_t TParamList::ValueOf(UnicodeStringView name) {
  int32_t index = IndexOf(name);
  return index >= 0 ? Entries[size_t(index)].Value : index;
}
