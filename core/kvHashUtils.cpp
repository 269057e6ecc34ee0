/*
 * Provides an ELF-style string hash and TIntHashList, which maps 8-bit strings to integers in one
 * array. Elements below Used are entries in insertion order, and every element's Head is a slot
 * head (one-based, 0 means empty). The slot count is a power of two, so a mask picks the slot;
 * when the entries fill the array, it doubles and every chain is rebuilt.
 */
#include "core/kvHashUtils.h"

#include "core/sxExceptions.h"

namespace {
constexpr const char* KvHashUtilsUnit = "kvHashUtils";

inline uint32_t ElfStep(uint32_t hash, uint32_t c) {
  // Each character shifts in four bits. When the top nibble is set, it is folded into bits 4–7 and
  // cleared, which keeps the hash within 28 bits.
  hash = (hash << 4) + c;
  uint32_t high = hash & 0xF0000000u;
  if (high != 0) hash = (hash ^ (high >> 24)) & 0x0FFFFFFFu;
  return hash;
}
}  // namespace

int32_t ElfHash(std::string_view text) {
  uint32_t hash = 0;
  for (unsigned char c : text) hash = ElfStep(hash, c);
  return static_cast<int32_t>(hash);
}

uint32_t ElfHashW(UnicodeStringView text) {
  uint32_t hash = 0;
  // Only the low byte of each UTF-16 unit is hashed, so units that differ only in their high byte
  // give the same step.
  for (char16_t c : text) hash = ElfStep(hash, c & 0xFFu);
  return hash;
}

void TIntHashList::Init() {
  std::vector<TIntHashItem>().swap(Items);
  SlotCount = 0;
  Used = 0;
  FreeHead = 0;
}

int32_t TIntHashList::FindEntry(std::string_view key, int32_t hash) const {
  if (SlotCount <= 0) return -1;
  // ElfHash values fit in 28 bits and are never negative, so masking with SlotCount - 1 always
  // gives a slot in range.
  for (int32_t i = Items[hash & (SlotCount - 1)].Head - 1; i >= 0; i = Items[i].Next)
    if (Items[i].Key == key) return i;
  return -1;
}

int32_t TIntHashList::GetValue(std::string_view key, int32_t def) const {
  int32_t i = FindEntry(key, ElfHash(key));
  return i >= 0 ? Items[i].Value : def;
}

void TIntHashList::SetValue(std::string_view key, int32_t value) {
  int32_t hash = ElfHash(key);
  int32_t found = FindEntry(key, hash);
  if (found >= 0) {
    Items[found].Value = value;
    return;
  }
  if (Used >= SlotCount) {
    // Entries and slots share the array, so Used == SlotCount means it is full. For example, the
    // 17th key grows 16 slots to 32.
    Rehash(SlotCount == 0 ? 16 : SlotCount * 2);
    Assert(Used < SlotCount, u"", KvHashUtilsUnit, 182);
  }
  int32_t entry = Used++;
  TIntHashItem& item = Items[entry];
  item.Key = AnsiString(key);
  item.Hash = hash;
  item.Value = value;
  TIntHashItem& slot = Items[hash & (SlotCount - 1)];
  // The new entry goes to the front of its slot's chain.
  item.Next = slot.Head - 1;
  slot.Head = entry + 1;
}

void TIntHashList::Rehash(int32_t slots) {
  Assert(slots > 0 && (slots & (slots - 1)) == 0, u"", KvHashUtilsUnit, 137);
  // Every old head is cleared, and the chains are rebuilt from each entry's stored Hash. Keys are
  // not hashed again, and entries keep their indices.
  for (TIntHashItem& item : Items) item.Head = 0;
  Items.resize(static_cast<size_t>(slots));
  SlotCount = slots;
  for (int32_t i = 0; i < Used; ++i) {
    TIntHashItem& slot = Items[Items[i].Hash & (slots - 1)];
    Items[i].Next = slot.Head - 1;
    slot.Head = i + 1;
  }
}
