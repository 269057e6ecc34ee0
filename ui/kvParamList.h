// A table from names to 32-bit values, searched without case: linearly
// while it is small, through a hash built at the first lookup once it holds
// six names or more.
#pragma once

#include <cstdint>
#include <vector>

#include "core/kvByteString.h"

class TParamList {
 public:
  struct TEntry {
    TByteString Name;  // UTF-8
    int32_t Value = 0;
  };

  // Appends; a later lookup sees the new name.
  void Add(UnicodeStringView name, int32_t value);
  // −1 when absent.
  int32_t IndexOf(UnicodeStringView name);
  // The entry's value, or the (negative) IndexOf result when absent.
  int32_t ValueOf(UnicodeStringView name);
  int32_t Count() const { return int32_t(Entries.size()); }
  bool IsHashed() const { return !Hash.empty(); }

  // The storage grows by powers of two, which the hash's mask relies on.
  std::vector<TEntry> Entries;
  // Per bucket Head, per entry Next: 1-based entry numbers, 0 ends a chain.
  struct TLink {
    int32_t Head = 0;
    int32_t Next = 0;
  };
  std::vector<TLink> Hash;

 private:
  void BuildHash();

  // The room for entries: 0, then 8 and doubling.
  int32_t Capacity = 0;
};
