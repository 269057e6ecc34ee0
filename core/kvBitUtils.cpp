/*
 * Bit helpers and TBitSet, which packs bits eight to a byte. SetCount keeps every byte bit past
 * Count clear, so growing only appends zero bytes and FindBit can skip whole bytes.
 */
#include "core/kvBitUtils.h"

#include <algorithm>
#include <bit>

#include "core/sxExceptions.h"

int32_t BitCount(uint32_t value) { return std::popcount(value); }

uint32_t CeilPowerOfTwo(uint32_t value) {
  if (value == 0) return 0;
  uint32_t highest = std::bit_floor(value);
  // Example: 5 gives bit_floor 4, then 8. 2^31 + 1 shifts 2^31 out of the 32 bits and gives 0.
  return highest == value ? value : highest << 1;
}

void TBitSet::Create(int32_t count) {
  TRefObject::Create();
  SetCount(count);
}

void TBitSet::SetCount(int32_t count) {
  if (count == Count) return;
  if (count <= 0) {
    Count = 0;
    Bits.clear();
    return;
  }
  if (count < Count) {
    // Clear the dropped bits so that bits beyond Count stay clear.
    int32_t i = count;
    // Example: shrinking 20 bits to 5 clears bits 5 to 7 one by one, then zeroes bytes 1 and 2
    // whole. Bits keeps its size.
    for (; i < Count && (i & 7) != 0; ++i) Bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
    if (i < Count) std::fill(Bits.begin() + (i >> 3), Bits.begin() + ((Count + 7) >> 3), 0);
    Count = count;
    return;
  }
  size_t bytes = static_cast<size_t>((int64_t{count} + 7) >> 3);
  // New bytes are zero and bits past the old Count are already clear, so every added bit reads
  // false.
  Bits.resize(bytes, 0);
  Count = count;
}

bool TBitSet::GetBit(int32_t index) const {
  if (index < 0 || index >= Count) return false;
  return (Bits[index >> 3] >> (index & 7)) & 1;
}

void TBitSet::SetBit(int32_t index, bool value) {
  if (index < 0 || index >= Count) return;
  uint8_t mask = static_cast<uint8_t>(1u << (index & 7));
  if (value)
    Bits[index >> 3] |= mask;
  else
    Bits[index >> 3] &= static_cast<uint8_t>(~mask);
}

int32_t TBitSet::FindBit(bool value, int32_t start, int32_t count) const {
  // The end is cut to [0, Count] in 64 bits. Start 90, count 50 on 100 bits ends at 100; start -5,
  // count 10 searches 0 to 4.
  int32_t end = static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + count, 0, Count));
  int32_t i = std::max(start, 0);
  if (i >= end) return end;
  auto matches = [&](int32_t index) { return ((Bits[index >> 3] >> (index & 7)) & 1) == (value ? 1 : 0); };
  for (; i < end && (i & 7) != 0; ++i)
    if (matches(i)) return i;
  // Whole bytes that cannot hold a match are skipped eight bits at a time.
  const uint8_t skip = value ? 0x00 : 0xFF;
  while (i + 8 <= end && Bits[i >> 3] == skip) i += 8;
  for (; i < end; ++i)
    if (matches(i)) return i;
  Assert(i == end, u"", "kvBitUtils", 324);
  return end;
}

int32_t TBitSet::FindLastBit(bool value) const {
  for (int32_t i = Count - 1; i >= 0; --i)
    if (((Bits[i >> 3] >> (i & 7)) & 1) == (value ? 1 : 0)) return i;
  return Count;
}
