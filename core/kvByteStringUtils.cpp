/*
 * Implements the byte-range routines on two decoders. DecodeSequence reads one UTF-8 sequence, and
 * NextCodePoint joins a high and a low surrogate written as separate sequences, so per-unit and
 * standard UTF-8 give the same code points. The comparisons walk both sides one code point at a
 * time, with ASCII lowered and other code points passed through FoldCodePoint in the
 * case-insensitive forms. The hashes turn each code point back into the per-unit bytes of its
 * UTF-16 units before HashByte, which is how UTF-16, per-unit UTF-8 and standard UTF-8 text hash
 * alike. Ranges are clipped first, byte ranges by ClipByteRange and UTF-16 ranges by ClipText.
 */
#include "core/kvByteStringUtils.h"

#include <algorithm>
#include <bit>

#include "core/kvCaseFolding.h"
#include "core/kvRanges.h"
#include "core/sxExceptions.h"

namespace {
inline uint32_t HashByte(uint32_t hash, uint32_t byte) {
  uint32_t x = hash + byte;
  return x - std::rotl(x, 13);
}

// Feeds the per-unit UTF-8 of one UTF-16 unit, one to three bytes, with a surrogate unit getting
// three bytes of its own. Example: U+00E9 feeds 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
inline uint32_t HashUnit(uint32_t hash, uint32_t unit) {
  if (unit < 0x80) return HashByte(hash, unit);
  if (unit < 0x800) return HashByte(HashByte(hash, 0xC0 | (unit >> 6)), 0x80 | (unit & 0x3F));
  hash = HashByte(hash, 0xE0 | (unit >> 12));
  hash = HashByte(hash, 0x80 | ((unit >> 6) & 0x3F));
  return HashByte(hash, 0x80 | (unit & 0x3F));
}

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }
inline bool IsHighSurrogate(uint32_t value) { return value >= 0xD800 && value <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t value) { return value >= 0xDC00 && value <= 0xDFFF; }

inline char16_t AsciiLower(uint32_t c) { return static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// One sequence at Bytes[Pos], without joining surrogates.
int32_t DecodeSequence(const uint8_t* s, int32_t end, int32_t& pos) {
  if (pos >= end) return InvalidCodePoint;
  uint32_t lead = s[pos];
  if (lead < 0x80) {
    ++pos;
    return static_cast<int32_t>(lead);
  }
  int32_t length;
  uint32_t value;
  // A continuation byte as lead, or 0xFE or 0xFF, is skipped together with the continuation bytes
  // after it, so one bad run yields one InvalidCodePoint.
  if (lead < 0xC0 || lead >= 0xFE) {
    ++pos;
    while (pos < end && IsContinuation(s[pos])) ++pos;
    return InvalidCodePoint;
  } else if (lead < 0xE0) {
    length = 2, value = lead ^ 0xC0;
  } else if (lead < 0xF0) {
    length = 3, value = lead ^ 0xE0;
  } else if (lead < 0xF8) {
    length = 4, value = lead ^ 0xF0;
  } else if (lead < 0xFC) {
    length = 5, value = lead ^ 0xF8;
  } else {
    length = 6, value = lead ^ 0xFC;
  }
  if (end - pos < length) {
    // A cut sequence moves Pos to its nominal end, which may lie past End; the callers' loops stop
    // on pos < end.
    pos += length;
    return InvalidCodePoint;
  }
  for (int32_t k = 1; k < length; ++k) {
    uint8_t byte = s[pos + k];
    if (!IsContinuation(byte)) {
      // Pos stays on the bad byte so the next call decodes it as a lead of its own.
      pos += k;
      return InvalidCodePoint;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  pos += length;
  return static_cast<int32_t>(value);
}

int32_t NextCodePoint(const uint8_t* s, int32_t end, int32_t& pos) {
  int32_t value = DecodeSequence(s, end, pos);
  // A surrogate takes a three-byte sequence, so only a lead of 0xE0 or more can start the low
  // half; otherwise the high surrogate is returned alone.
  if (value >= 0 && IsHighSurrogate(static_cast<uint32_t>(value)) && pos < end && s[pos] >= 0xE0) {
    int32_t next = pos;
    // Decoding into Next leaves Pos after the high surrogate when the second sequence is not a low
    // surrogate.
    int32_t low = DecodeSequence(s, end, next);
    if (low >= 0 && IsLowSurrogate(static_cast<uint32_t>(low))) {
      pos = next;
      // Example: ED A0 BD ED B8 80 decodes to 0xD83D and 0xDE00, joined to 0x10000 + (0x3D << 10)
      // + 0x200 = 0x1F600.
      return 0x10000 + ((value & 0x3FF) << 10) + (low & 0x3FF);
    }
  }
  return value;
}

// The code point at Text[Pos] with a pair joined inside [.., End).
inline uint32_t NextUnicodeCodePoint(const char16_t* text, int32_t& pos, int32_t end) {
  uint32_t unit = text[pos++];
  if (IsHighSurrogate(unit) && pos < end && IsLowSurrogate(text[pos]))
    return 0x10000 + ((unit - 0xD800) << 10) + (text[pos++] - 0xDC00);
  return unit;
}

// The next code point of a byte range for the case-insensitive comparisons:
// ASCII lowered, values above U+10FFFF invalid, others folded.
inline int32_t NextFoldedCodePoint(const uint8_t* s, int32_t end, int32_t& pos) {
  uint32_t byte = s[pos];
  if (byte < 0x80) {
    ++pos;
    return AsciiLower(byte);
  }
  int32_t value = NextCodePoint(s, end, pos);
  // Decoded values above U+10FFFF become InvalidCodePoint, so they equal no folded UTF-16 value.
  if (value < 0 || static_cast<uint32_t>(value) > MaxCodePoint) return InvalidCodePoint;
  return static_cast<int32_t>(FoldCodePoint(static_cast<uint32_t>(value)));
}

inline void ClipText(size_t size, int32_t& index, int32_t& count) {
  int32_t length = static_cast<int32_t>(size);
  // Example: size 5 with Index 0 and Count ToEnd gives Index 0 and Count 5; Index 7 gives Index 5
  // and Count 0.
  index = std::clamp(index - 1, 0, length);  // now 0-based
  count = std::clamp(count, 0, length - index);
}

template <bool Fold>
int32_t CompareWithText(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeStringView text,
                        int32_t textIndex, int32_t textCount) {
  ClipByteRange(bytes.size(), start, count);
  ClipText(text.size(), textIndex, textCount);
  const uint8_t* s = bytes.data();
  int32_t end = start + count, textEnd = textIndex + textCount;
  int32_t pos = start, textPos = textIndex;
  while (pos < end && textPos < textEnd) {
    int32_t a;
    if (Fold) {
      a = NextFoldedCodePoint(s, end, pos);
    } else {
      a = NextCodePoint(s, end, pos);
      // Decoded values above U+10FFFF become InvalidCodePoint (-1), which differs from every
      // UTF-16 code point.
      if (a >= 0 && static_cast<uint32_t>(a) > MaxCodePoint) a = InvalidCodePoint;
    }
    uint32_t b = NextUnicodeCodePoint(text.data(), textPos, textEnd);
    if (Fold) b = FoldCodePoint(b);
    // The code points are at most U+10FFFF, so the difference cannot overflow; an invalid sequence
    // (-1) comes out below any text code point.
    if (a != static_cast<int32_t>(b)) return a - static_cast<int32_t>(b);
  }
  if (pos < end) return 1;
  if (textPos < textEnd) return -1;
  return 0;
}
}  // namespace

int32_t IntToBytes(int32_t value, std::span<uint8_t> buffer, int32_t pos, int32_t maxEnd) {
  uint8_t digits[10];
  int32_t digitCount = 0;
  // The magnitude is taken as unsigned, so INT32_MIN gives 2147483648, ten digits, without
  // overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Digits come out lowest first and are written back reversed: -45 yields 5 and 4, then "-45"
  // with length 3.
  do {
    Assert(digitCount < 10, u"", "kvByteStringUtils", 76);
    digits[digitCount++] = static_cast<uint8_t>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int32_t length = digitCount + (value < 0 ? 1 : 0);
  int64_t limit = std::min<int64_t>(maxEnd, static_cast<int64_t>(buffer.size()));
  // The end is computed in 64 bits so a Pos near INT32_MAX cannot overflow the check.
  if (pos < 0 || pos + int64_t{length} > limit) return -length;
  uint8_t* out = buffer.data() + pos;
  if (value < 0) *out++ = '-';
  while (digitCount > 0) *out++ = digits[--digitCount];
  return length;
}

int32_t Utf8NextCodePoint(std::span<const uint8_t> bytes, int32_t& pos) {
  // A negative Pos fails without moving.
  if (pos < 0) return InvalidCodePoint;
  return NextCodePoint(bytes.data(), static_cast<int32_t>(bytes.size()), pos);
}

int32_t Utf8CompareText(std::span<const uint8_t> a, int32_t startA, int32_t countA, std::span<const uint8_t> b,
                        int32_t startB, int32_t countB) {
  ClipByteRange(a.size(), startA, countA);
  ClipByteRange(b.size(), startB, countB);
  const uint8_t* sa = a.data();
  const uint8_t* sb = b.data();
  int32_t endA = startA + countA, endB = startB + countB;
  int32_t posA = startA, posB = startB;
  while (posA < endA && posB < endB) {
    uint32_t byteA = sa[posA], byteB = sb[posB];
    // Both bytes are ASCII: equal bytes skip the lowering, and bytes that differ only in case
    // compare equal.
    if ((byteA | byteB) < 0x80) {  // both ASCII
      if (byteA != byteB) {
        int32_t diff = AsciiLower(byteA) - AsciiLower(byteB);
        if (diff != 0) return diff;
      }
      ++posA;
      ++posB;
      continue;
    }
    // Either byte is non-ASCII: both sides advance by one folded code point, which also covers an
    // ASCII byte against a multibyte sequence.
    int32_t cpA = NextFoldedCodePoint(sa, endA, posA);
    int32_t cpB = NextFoldedCodePoint(sb, endB, posB);
    if (cpA != cpB) return cpA - cpB;
  }
  if (posA < endA) return 1;
  if (posB < endB) return -1;
  return 0;
}

int32_t Utf8CompareStr(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeStringView text,
                       int32_t textIndex, int32_t textCount) {
  return CompareWithText<false>(bytes, start, count, text, textIndex, textCount);
}

int32_t Utf8CompareTextW(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeStringView text,
                         int32_t textIndex, int32_t textCount) {
  return CompareWithText<true>(bytes, start, count, text, textIndex, textCount);
}

uint32_t HashBytesContinue(uint32_t hash, std::span<const uint8_t> buffer, int32_t pos, int32_t count) {
  ClipByteRange(buffer.size(), pos, count);
  // Raw bytes without decoding; the given hash is continued so ranges can be chained.
  for (int32_t i = pos; i < pos + count; ++i) hash = HashByte(hash, buffer[i]);
  return hash;
}

uint32_t HashCodePoint(uint32_t hash, uint32_t codePoint) {
  // BMP code points, lone surrogates included, are fed as the unit itself, as UTF-16 text holding
  // them is.
  if (codePoint <= 0xFFFF) return HashUnit(hash, codePoint);
  if (codePoint > MaxCodePoint) return hash;
  // Example: U+1F600 feeds units 0xD800 | 0x3D = 0xD83D and 0xDC00 | 0x200 = 0xDE00, the pair
  // UTF-16 text holds.
  hash = HashUnit(hash, 0xD800 | ((codePoint - 0x10000) >> 10));
  return HashUnit(hash, 0xDC00 | (codePoint & 0x3FF));
}

uint32_t HashUtf8(std::span<const uint8_t> bytes, int32_t start, int32_t end) {
  // Start is 0-based and only raised to 0; End is cut to the size.
  end = std::min(end, static_cast<int32_t>(bytes.size()));
  int32_t pos = std::max(start, 0);
  uint32_t hash = 0;
  while (pos < end) {
    uint32_t byte = bytes[pos];
    if (byte < 0x80) {
      hash = HashByte(hash, byte);
      ++pos;
    } else {
      // A standard four-byte sequence and a per-unit surrogate pair both decode to one code point
      // here and feed the same two units; InvalidCodePoint, as unsigned, is above U+10FFFF and
      // feeds nothing.
      hash = HashCodePoint(hash, static_cast<uint32_t>(NextCodePoint(bytes.data(), end, pos)));
    }
  }
  return hash;
}

uint32_t HashUtf8NoCase(std::span<const uint8_t> bytes, int32_t start, int32_t end) {
  end = std::min(end, static_cast<int32_t>(bytes.size()));
  int32_t pos = std::max(start, 0);
  uint32_t hash = 0;
  while (pos < end) {
    uint32_t byte = bytes[pos];
    if (byte < 0x80) {
      // Lowered the same way as on the ASCII paths of HashTextNoCase and the comparisons.
      hash = HashByte(hash, AsciiLower(byte));
      ++pos;
    } else {
      // InvalidCodePoint is above U+10FFFF as unsigned: folds and hashes to nothing.
      uint32_t value = static_cast<uint32_t>(NextCodePoint(bytes.data(), end, pos));
      hash = HashCodePoint(hash, FoldCodePoint(value));
    }
  }
  return hash;
}

uint32_t HashTextNoCase(UnicodeStringView text, int32_t index, int32_t count) {
  ClipText(text.size(), index, count);
  const char16_t* units = text.data();
  int32_t pos = index, end = index + count;
  uint32_t hash = 0;
  while (pos < end) {
    uint32_t unit = units[pos];
    if (unit < 0x80) {
      hash = HashByte(hash, AsciiLower(unit));
      ++pos;
    } else {
      // The pair is joined before folding, so this matches HashUtf8NoCase on the UTF-8 of the same
      // text.
      hash = HashCodePoint(hash, FoldCodePoint(NextUnicodeCodePoint(units, pos, end)));
    }
  }
  return hash;
}
