// Bit counting, powers of two and a growable bit array.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"

// Number of set bits.
int32_t BitCount(uint32_t value);
// The smallest power of two >= Value; 0 stays 0 (and values above 2^31,
// whose power does not fit, give 0).
uint32_t CeilPowerOfTwo(uint32_t value);

// A growable array of bits; bits beyond Count are always clear.
class TBitSet : public TRefObject {
 public:
  // Count clear bits (none when Count <= 0).
  void Create(int32_t count = 0);

  void SetCount(int32_t count);
  // False outside [0, Count).
  bool GetBit(int32_t index) const;
  // An index outside [0, Count) is ignored.
  void SetBit(int32_t index, bool value);
  // First index in [Start, Start + Count) whose bit equals Value, or the end
  // of that range (cut to the set) when none. A negative Start shortens the
  // range and counts as 0.
  int32_t FindBit(bool value, int32_t start, int32_t count) const;
  // The highest index whose bit equals Value; Count when none.
  int32_t FindLastBit(bool value) const;

  int32_t Count = 0;
  TBytes Bits;  // bit i is bit (i mod 8) of byte i div 8
};
