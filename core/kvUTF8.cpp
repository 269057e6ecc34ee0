#include "core/kvUTF8.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "core/sxExceptions.h"

// The word-at-a-time paths read units and bytes in memory order.
static_assert(std::endian::native == std::endian::little);

namespace {
constexpr uint64_t AsciiMask8 = 0x8080808080808080ull;    // 8 bytes
constexpr uint64_t AsciiMask16 = 0xFF80FF80FF80FF80ull;   // 4 UTF-16 units

inline uint64_t Load64(const void* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The range [Index, Index + Count) (1-based) cut to a text of Length units,
// as a 0-based start and a count.
inline void ClipRange(int32_t length, int32_t& index, int32_t& count) {
  int32_t start = std::clamp(index - 1, 0, length);
  count = std::clamp(count, 0, length - start);
  index = start;
}

inline int32_t UnitLength(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

// Per 16-bit lane of a word of four units: the bytes beyond one that the
// unit needs (0 to 2). A masked lane shifted down is small enough that adding
// 0x7FFF sets its bit 15 exactly when it is not 0, without a carry into the
// next lane.
inline uint64_t ExtraBytesPerLane(uint64_t units) {
  constexpr uint64_t Low = 0x7FFF7FFF7FFF7FFFull, High = 0x8000800080008000ull;
  uint64_t above7F = (((units & 0xFF80FF80FF80FF80ull) >> 7) + Low) & High;
  uint64_t above7FF = (((units & 0xF800F800F800F800ull) >> 11) + Low) & High;
  return (above7F >> 15) + (above7FF >> 15);
}

// The sum of the four lanes.
inline int64_t SumLanes(uint64_t lanes) { return static_cast<int64_t>((lanes * 0x0001000100010001ull) >> 48); }

int32_t EncodedLength(const char16_t* text, int32_t count) {
  int64_t length = count;
  int32_t i = 0;
  while (i + 4 <= count) {
    // Lanes gather at most 2 per word: sum them before they could overflow.
    uint64_t lanes = 0;
    int32_t blockEnd = static_cast<int32_t>(std::min<int64_t>(count, int64_t{i} + 4 * 8192));
    for (; i + 4 <= blockEnd; i += 4) lanes += ExtraBytesPerLane(Load64(text + i));
    length += SumLanes(lanes & 0x0000FFFF0000FFFFull) + SumLanes((lanes >> 16) & 0x0000FFFF0000FFFFull);
  }
  for (; i < count; ++i) length += UnitLength(text[i]) - 1;
  Assert(length <= std::numeric_limits<int32_t>::max(), u"", "kvUTF8", 106);
  return static_cast<int32_t>(length);
}

// The low bytes of four ASCII units side by side.
inline uint32_t PackAscii4(uint64_t units) {
  uint64_t pairs = units | (units >> 8);
  return static_cast<uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
}

inline uint8_t* EncodeUnit(uint32_t u, uint8_t* dest) {
  if (u < 0x80) {
    *dest++ = static_cast<uint8_t>(u);
  } else if (u < 0x800) {
    *dest++ = static_cast<uint8_t>(0xC0 | (u >> 6));
    *dest++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
  } else {
    *dest++ = static_cast<uint8_t>(0xE0 | (u >> 12));
    *dest++ = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
    *dest++ = static_cast<uint8_t>(0x80 | (u & 0x3F));
  }
  return dest;
}

// Writes the per-unit UTF-8 of Count units; Dest has room for all of it.
// Four units at a time: their ASCII prefix is copied at once, then the run
// of non-ASCII units that follows is encoded unit by unit.
void EncodeUnits(const char16_t* text, int32_t count, uint8_t* dest) {
  int32_t i = 0;
  while (i + 4 <= count) {
    uint64_t units = Load64(text + i);
    uint32_t bytes = PackAscii4(units);
    // Four units give at least four bytes, so the store stays inside Dest
    // even when only a prefix counts.
    std::memcpy(dest, &bytes, 4);
    uint64_t nonAscii = units & AsciiMask16;
    if (nonAscii == 0) {
      dest += 4;
      i += 4;
      continue;
    }
    int32_t prefix = std::countr_zero(nonAscii) / 16;
    dest += prefix;
    i += prefix;
    do dest = EncodeUnit(text[i++], dest);
    while (i < count && text[i] >= 0x80);
  }
  for (; i < count; ++i) dest = EncodeUnit(text[i], dest);
}

// Four bytes widened to four 16-bit lanes.
inline uint64_t Widen4(uint32_t bytes) {
  uint64_t v = bytes;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  return (v | (v << 8)) & 0x00FF00FF00FF00FFull;
}

enum class TDecodeFailure { None, InvalidChar, Truncated, Range };

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Decodes one multi-byte sequence at S[P] (lead >= 0x80) into Out; moves P
// and Out on. Values above 0xFFFF become a surrogate pair, any other value
// (surrogate halves included) one unit.
inline TDecodeFailure DecodeSequence(const uint8_t* s, int32_t n, int32_t& p, char16_t*& out) {
  uint32_t b = s[p];
  if (b < 0xC0 || b >= 0xF8) return TDecodeFailure::InvalidChar;
  if (b < 0xE0) {
    if (n - p < 2) return TDecodeFailure::Truncated;
    uint32_t c1 = s[p + 1];
    if (!IsContinuation(c1)) return TDecodeFailure::InvalidChar;
    *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (c1 & 0x3F));
    p += 2;
    return TDecodeFailure::None;
  }
  if (b < 0xF0) {
    if (n - p < 3) return TDecodeFailure::Truncated;
    uint32_t c1 = s[p + 1], c2 = s[p + 2];
    if (!IsContinuation(c1) || !IsContinuation(c2)) return TDecodeFailure::InvalidChar;
    // A surrogate half stays one unit, so a pair written per unit comes back.
    *out++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
    p += 3;
    return TDecodeFailure::None;
  }
  if (n - p < 4) return TDecodeFailure::Truncated;
  uint32_t c1 = s[p + 1], c2 = s[p + 2], c3 = s[p + 3];
  if (!IsContinuation(c1) || !IsContinuation(c2) || !IsContinuation(c3)) return TDecodeFailure::InvalidChar;
  uint32_t value = ((b & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
  if (value > 0x10FFFF) return TDecodeFailure::Range;
  p += 4;
  if (value <= 0xFFFF) {
    *out++ = static_cast<char16_t>(value);  // an overlong form: one unit
  } else {
    value -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 | (value >> 10));
    *out++ = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
  }
  return TDecodeFailure::None;
}

// Decodes and checks S[0, N) into Out, which has room for N units (no byte
// gives more than one unit). Written is the number of units. Stops at the
// first failure. Eight bytes at a time: their ASCII prefix is widened at
// once, then the run of multi-byte sequences that follows is decoded one by
// one.
TDecodeFailure Decode(const uint8_t* s, int32_t n, char16_t* out, int32_t& written) {
  char16_t* start = out;
  int32_t p = 0;
  TDecodeFailure failure = TDecodeFailure::None;
  while (p < n) {
    if (p + 8 <= n) {
      uint64_t bytes = Load64(s + p);
      // Eight bytes give at most eight units: the stores stay inside Out.
      uint64_t low = Widen4(static_cast<uint32_t>(bytes)), high = Widen4(static_cast<uint32_t>(bytes >> 32));
      std::memcpy(out, &low, 8);
      std::memcpy(out + 4, &high, 8);
      uint64_t nonAscii = bytes & AsciiMask8;
      if (nonAscii == 0) {
        out += 8;
        p += 8;
        continue;
      }
      int32_t prefix = std::countr_zero(nonAscii) / 8;
      out += prefix;
      p += prefix;
    } else if (s[p] < 0x80) {
      *out++ = s[p++];
      continue;
    }
    do failure = DecodeSequence(s, n, p, out);
    while (failure == TDecodeFailure::None && p < n && s[p] >= 0x80);
    if (failure != TDecodeFailure::None) break;
  }
  if (failure == TDecodeFailure::Range) {
    // Structure errors later in the range take precedence, as when the
    // whole range is validated before decoding.
    int32_t pos = p, units = 0;
    TUtf8Class rest = Utf8Validate({s, static_cast<size_t>(n)}, pos, units, n);
    if (rest == ucInvalid) failure = TDecodeFailure::InvalidChar;
    if (rest == ucTruncated) failure = TDecodeFailure::Truncated;
  }
  written = static_cast<int32_t>(out - start);
  return failure;
}

TDecodeFailure DecodeRange(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeString& text) {
  text.clear();
  if (count <= 0) return TDecodeFailure::None;
  text.resize(static_cast<size_t>(count));
  int32_t written = 0;
  TDecodeFailure failure = Decode(bytes.data() + start, count, text.data(), written);
  if (failure != TDecodeFailure::None) {
    text.clear();
    return failure;
  }
  text.resize(static_cast<size_t>(written));
  // Text of mostly three-byte sequences would keep three times its size.
  if (text.capacity() > 2 * text.size() + 64) text.shrink_to_fit();
  return TDecodeFailure::None;
}

// Windows-1252 bytes 0x80-0x9F; the five bytes the code page leaves free map
// to the C1 controls of the same value, as the system does.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
}  // namespace

int32_t CodePointToUtf16(uint32_t codePoint, char16_t* out) {
  if (codePoint < 0x10000) {
    out[0] = static_cast<char16_t>(codePoint);
    return 1;
  }
  Assert(codePoint <= 0x10FFFF, u"Invalud Unicode Range", "kvUTF8", 82);
  codePoint -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 | (codePoint >> 10));
  out[1] = static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
  return 2;
}

int32_t Utf8LengthOfUtf16(UnicodeStringView text, int32_t index, int32_t count) {
  ClipRange(static_cast<int32_t>(text.size()), index, count);
  return EncodedLength(text.data() + index, count);
}

AnsiString UnicodeToUtf8(UnicodeStringView text) { return UnicodeToUtf8Part(text, 1, static_cast<int32_t>(text.size())); }

AnsiString UnicodeToUtf8Part(UnicodeStringView text, int32_t index, int32_t count) {
  ClipRange(static_cast<int32_t>(text.size()), index, count);
  AnsiString result;
  result.resize(static_cast<size_t>(EncodedLength(text.data() + index, count)));
  EncodeUnits(text.data() + index, count, reinterpret_cast<uint8_t*>(result.data()));
  return result;
}

TBytes UnicodeToUtf8Bytes(UnicodeStringView text, int32_t index, int32_t count) {
  ClipRange(static_cast<int32_t>(text.size()), index, count);
  TBytes result(static_cast<size_t>(EncodedLength(text.data() + index, count)));
  EncodeUnits(text.data() + index, count, result.data());
  return result;
}

int32_t Utf8EncodeInto(UnicodeStringView text, int32_t index, int32_t count, std::span<uint8_t> dest,
                       int32_t& destPos, int32_t destEnd) {
  if (index < 1 || destPos < 0) return 0;
  ClipRange(static_cast<int32_t>(text.size()), index, count);
  destEnd = std::min(destEnd, static_cast<int32_t>(dest.size()));
  const char16_t* units = text.data() + index;
  int32_t done = 0;
  while (done < count && destPos + UnitLength(units[done]) <= destEnd) {
    EncodeUnit(units[done], dest.data() + destPos);
    destPos += UnitLength(units[done]);
    ++done;
  }
  return done;
}

TUtf8Class Utf8Validate(std::span<const uint8_t> bytes, int32_t& pos, int32_t& unitCount, int32_t end) {
  const uint8_t* s = bytes.data();
  end = std::min(end, static_cast<int32_t>(bytes.size()));
  int32_t p = std::max(pos, 0);
  int32_t units = 0;
  bool multiByte = false;
  TUtf8Class result = ucAscii;
  if (p >= end) result = ucEmpty;
  while (p < end) {
    if (p + 8 <= end && (Load64(s + p) & AsciiMask8) == 0) {
      p += 8;
      units += 8;
      continue;
    }
    uint32_t lead = s[p];
    if (lead < 0x80) {
      ++p;
      ++units;
      continue;
    }
    if (lead < 0xC0 || lead >= 0xF8) {
      result = ucInvalid;
      break;
    }
    int32_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (p + length > end) {
      result = ucTruncated;
      break;
    }
    bool wellFormed = true;
    for (int32_t k = 1; k < length; ++k) wellFormed = wellFormed && (s[p + k] & 0xC0) == 0x80;
    if (!wellFormed) {
      result = ucInvalid;
      break;
    }
    p += length;
    units += length == 4 ? 2 : 1;
    multiByte = true;
  }
  if (result == ucAscii && multiByte) result = ucValid;
  pos = p;
  unitCount = units;
  return result;
}

UnicodeString Utf8ToUnicode(std::span<const uint8_t> bytes) {
  return Utf8RangeToUnicode(bytes, 1, static_cast<int32_t>(bytes.size()));
}

UnicodeString Utf8ToUnicode(std::string_view bytes) { return Utf8ToUnicode(AsBytes(bytes)); }

UnicodeString Utf8RangeToUnicode(std::span<const uint8_t> bytes, int32_t index, int32_t count) {
  ClipRange(static_cast<int32_t>(bytes.size()), index, count);
  UnicodeString text;
  switch (DecodeRange(bytes, index, count, text)) {
    case TDecodeFailure::None: break;
    case TDecodeFailure::InvalidChar: AssertFailure(u"Invalid UTF8 Char", "kvUTF8", 378);
    case TDecodeFailure::Truncated: AssertFailure(u"Not Enought UTF8 Data", "kvUTF8", 379);
    case TDecodeFailure::Range: AssertFailure(u"Invalud Unicode Range", "kvUTF8", 82);
  }
  return text;
}

bool Utf8BufToUnicode(std::span<const uint8_t> buffer, int32_t start, int32_t count, UnicodeString& text) {
  int32_t index = start + 1;
  ClipRange(static_cast<int32_t>(buffer.size()), index, count);
  return DecodeRange(buffer, index, count, text) == TDecodeFailure::None;
}

char16_t AnsiCharToUnicode(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? Cp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

int32_t UnicodeToAnsiChar(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int32_t i = 0; i < 32; ++i)
    if (Cp1252High[i] == unit) return 0x80 + i;
  return -1;
}
