// The ELF string hash and a compact table from 8-bit strings to integers.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sxTypes.h"

// ELF hash of the bytes; always fits in 28 bits. "abc" gives 26,499.
int32_t ElfHash(std::string_view text);
// The same over UTF-16 code units, of which only the low byte counts.
uint32_t ElfHashW(UnicodeStringView text);

struct TIntHashItem {
  AnsiString Key;
  int32_t Hash = 0;
  int32_t Value = 0;
  int32_t Next = -1;  // next entry of the same chain, -1 = end
  int32_t Head = 0;   // 1-based first entry of this slot's chain, 0 = empty
};

// Maps 8-bit strings to integers. Entries and bucket heads share one array
// whose size is a power of two: element i is entry i and the head of chain
// i. New entries go to the front of their chain.
struct TIntHashList {
  std::vector<TIntHashItem> Items;
  int32_t SlotCount = 0;
  int32_t Used = 0;
  int32_t FreeHead = 0;  // nothing frees entries, so it stays 0

  void Init();
  void Clear() { Init(); }
  // The value stored for key, or def when it is absent.
  int32_t GetValue(std::string_view key, int32_t def) const;
  // Replaces the value of an existing entry, else adds one.
  void SetValue(std::string_view key, int32_t value);

 private:
  int32_t FindEntry(std::string_view key, int32_t hash) const;
  void Rehash(int32_t slots);
};
