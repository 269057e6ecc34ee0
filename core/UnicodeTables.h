// Unicode tables generated at build time from Debian's unicode-data
// (cmake/GenUnicodeTables.py): the character data of Unicode 6.1.
#pragma once

#include <cstdint>

// One run of the case-folding list: a running code point (0 at the start)
// advances by Step |Count| times, and each code point it reaches folds to
// itself plus Offset (Count > 0) or minus Offset (Count < 0).
struct TFoldRun {
  uint16_t Step;
  uint16_t Offset;
  int8_t Count;
};

extern const TFoldRun CaseFoldingRuns[];
extern const int32_t CaseFoldingRunCount;
// Number of code points the runs fold to another code point.
extern const int32_t CaseFoldingCodePointCount;

// Simple upper and lower case of the Basic Multilingual Plane:
// Pages[Index[u >> 8]][u & 0xFF] is the mapped unit, 0 when u maps to itself.
extern const uint8_t SimpleUpperIndex[256];
extern const uint16_t SimpleUpperPages[][256];
extern const uint8_t SimpleLowerIndex[256];
extern const uint16_t SimpleLowerPages[][256];
