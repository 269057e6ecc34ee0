// Low-level routines over UTF-8 byte ranges: decimal digits, code-point
// decoding, comparisons with UTF-8 or UTF-16 text and the string hashes.
// None of them allocates.
//
// Agreement rule: a text hashes and compares the same whether it is held as
// UTF-16, as the per-unit UTF-8 the system writes, or as standard UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/sxTypes.h"

// A set of byte values (or of ANSI characters), for the scanning operations.
class TCharSet {
 public:
  constexpr TCharSet() = default;
  constexpr explicit TCharSet(std::string_view chars) {
    for (char c : chars) Add(static_cast<uint8_t>(c));
  }
  constexpr TCharSet& Add(uint8_t c) {
    Bits[c >> 6] |= uint64_t{1} << (c & 63);
    return *this;
  }
  constexpr TCharSet& AddRange(uint8_t first, uint8_t last) {
    for (int c = first; c <= last; ++c) Add(static_cast<uint8_t>(c));
    return *this;
  }
  constexpr bool Contains(uint8_t c) const { return (Bits[c >> 6] >> (c & 63)) & 1; }

 private:
  uint64_t Bits[4] = {};
};

// Writes the decimal text of Value ('-' first when negative) at Buffer[Pos].
// Returns the number of bytes, or minus that number without writing when the
// text would end beyond min(MaxEnd, size of Buffer).
int32_t IntToBytes(int32_t value, std::span<uint8_t> buffer, int32_t pos, int32_t maxEnd);

// Marker of an invalid or cut-off sequence.
constexpr int32_t InvalidCodePoint = -1;

// Decodes the code point at Bytes[Pos] (sequences of 1 to 6 bytes, no check
// for overlong forms) and moves Pos past it. A high surrogate followed by a
// low surrogate, each in its own sequence, is joined into the supplementary
// code point. InvalidCodePoint for an invalid or cut-off sequence: a stray
// continuation byte is skipped with the continuation bytes after it; a cut
// sequence moves Pos to its nominal end; a bad continuation byte leaves Pos
// on it.
int32_t Utf8NextCodePoint(std::span<const uint8_t> bytes, int32_t& pos);

// Comparisons of byte ranges (0-based Start, Count) with other byte ranges or
// UTF-16 ranges (1-based Index): 0 when equal, else the difference of the
// first differing code points (folded for the Text forms), 1 when only the
// first range has code points left, -1 when only the second has.
int32_t Utf8CompareText(std::span<const uint8_t> a, int32_t startA, int32_t countA, std::span<const uint8_t> b,
                        int32_t startB, int32_t countB);
int32_t Utf8CompareStr(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeStringView text,
                       int32_t textIndex, int32_t textCount);
int32_t Utf8CompareTextW(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeStringView text,
                         int32_t textIndex, int32_t textCount);

// The hashes: unsigned 32-bit, starting from 0. Each byte b steps
// x := h + b, h := x - rotl(x, 13).
uint32_t HashBytesContinue(uint32_t hash, std::span<const uint8_t> buffer, int32_t pos, int32_t count);
// Feeds the bytes the system writes for one code point (a supplementary code
// point as its two surrogates, three bytes each); values above U+10FFFF
// leave the hash unchanged.
uint32_t HashCodePoint(uint32_t hash, uint32_t codePoint);
// Hashes of Bytes[Start, End): case-sensitive, and case-insensitive (ASCII
// lowered, other code points folded). Invalid sequences are skipped.
uint32_t HashUtf8(std::span<const uint8_t> bytes, int32_t start, int32_t end);
uint32_t HashUtf8NoCase(std::span<const uint8_t> bytes, int32_t start, int32_t end);
// Case-insensitive hash of Text[Index, Index + Count) (1-based).
uint32_t HashTextNoCase(UnicodeStringView text, int32_t index, int32_t count);
inline uint32_t HashTextNoCase(UnicodeStringView text) {
  return HashTextNoCase(text, 1, static_cast<int32_t>(text.size()));
}
