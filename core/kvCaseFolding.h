// Unicode simple case folding (Unicode 6.1, mappings C and S) and the
// combining-mark table. Every case-insensitive comparison and name hash of
// the system folds through these tables.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "core/sxTypes.h"

// Folding of one block of 256 code points. A folded value is PlaneBase plus
// the Map entry, so a code point always folds within its own plane.
class TCharPage : public TRefObject {
 public:
  // A new page folds every code point of its block to itself.
  void Create(int32_t pageIndex);

  uint16_t Map[256] = {};
  TCharPage* Next = nullptr;  // the list of all pages owns them
  int32_t PageIndex = 0;      // code point shr 8
  int32_t PlaneBase = 0;      // code point and 0xFF0000
};

constexpr uint32_t MaxCodePoint = 0x10FFFF;

// One entry per block up to U+10FFFF; nil where every code point folds to
// itself. Filled at unit start, read-only afterwards.
extern const TCharPage* CaseFoldingPages[(MaxCodePoint >> 8) + 1];

inline uint32_t FoldCodePoint(const TCharPage* page, uint32_t codePoint) {
  return page ? static_cast<uint32_t>(page->PlaneBase) + page->Map[codePoint & 0xFF] : codePoint;
}

// Code points above U+10FFFF fold to themselves.
inline uint32_t FoldCodePoint(uint32_t codePoint) {
  return codePoint <= MaxCodePoint ? FoldCodePoint(CaseFoldingPages[codePoint >> 8], codePoint) : codePoint;
}

// Folds the code points of Text[Index, Index + Count) (1-based) into
// Out[OutPos, OutEnd); a pair that no longer fits is left for the next call.
// Returns the number of units consumed; OutPos moves on.
int32_t FoldRange(UnicodeStringView text, int32_t index, int32_t count, char16_t* out, int32_t& outPos,
                  int32_t outEnd);
// The folded copy of Text[Index, Index + Count) (1-based).
UnicodeString FoldCase(UnicodeStringView text, int32_t index, int32_t count);
UnicodeString FoldCase(UnicodeStringView text);

// Case-insensitive comparison of Count units of A and B from their starts:
// 0 when equal, else the difference of the first folded code points that
// differ.
int32_t CompareFolded(const char16_t* a, const char16_t* b, int32_t count);
// Same length and equal after folding.
bool SameText(UnicodeStringView a, UnicodeStringView b);
// Case-insensitive comparison of A[IndexA, +CountA) with B[IndexB, +CountB)
// (1-based; indexes below 1 count as 1, counts are cut to the texts). With
// an equal common part the shorter range is smaller.
int32_t CompareTextRange(UnicodeStringView a, UnicodeStringView b, int32_t indexA, int32_t indexB, int32_t countA,
                         int32_t countB);

// True for the combining marks (general category M as of Unicode 3.0) of the
// Basic Multilingual Plane; grapheme stepping keeps them with their base.
bool IsCombiningMark(uint32_t codePoint);

// Unit start and end: build and free the tables.
void InitCaseFolding();
void DoneCaseFolding();
