#include "core/kvUTF8.h"

#include <algorithm>
#include <cstring>

#include "core/sxExceptions.h"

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

int32_t EncodedLength(const char16_t* text, int32_t count) {
  int32_t length = 0;
  for (int32_t i = 0; i < count; ++i) length += UnitLength(text[i]);
  return length;
}

// Writes the per-unit UTF-8 of Count units; Dest has room for all of it.
void EncodeUnits(const char16_t* text, int32_t count, uint8_t* dest) {
  int32_t i = 0;
  while (i < count) {
    if (i + 4 <= count && (Load64(text + i) & AsciiMask16) == 0) {
      for (int32_t k = 0; k < 4; ++k) dest[k] = static_cast<uint8_t>(text[i + k]);
      dest += 4;
      i += 4;
      continue;
    }
    uint32_t u = text[i++];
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
  }
}

// Decodes N bytes that Utf8Validate accepted into Out (room for the units it
// counted). Returns the units written, or -1 for a value above U+10FFFF.
int32_t DecodeValid(const uint8_t* s, int32_t n, char16_t* out) {
  char16_t* start = out;
  int32_t p = 0;
  while (p < n) {
    if (p + 8 <= n && (Load64(s + p) & AsciiMask8) == 0) {
      for (int32_t k = 0; k < 8; ++k) out[k] = s[p + k];
      out += 8;
      p += 8;
      continue;
    }
    uint32_t b = s[p];
    if (b < 0x80) {
      *out++ = static_cast<char16_t>(b);
      p += 1;
    } else if (b < 0xE0) {
      *out++ = static_cast<char16_t>(((b & 0x1F) << 6) | (s[p + 1] & 0x3F));
      p += 2;
    } else if (b < 0xF0) {
      *out++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((s[p + 1] & 0x3F) << 6) | (s[p + 2] & 0x3F));
      p += 3;
    } else {
      uint32_t value = ((b & 0x07) << 18) | ((s[p + 1] & 0x3F) << 12) | ((s[p + 2] & 0x3F) << 6) | (s[p + 3] & 0x3F);
      p += 4;
      if (value > 0x10FFFF) return -1;
      if (value > 0xFFFF) {
        value -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 | (value >> 10));
        *out++ = static_cast<char16_t>(0xDC00 | (value & 0x3FF));
      } else {
        *out++ = static_cast<char16_t>(value);  // an overlong form: one unit, not the two counted
      }
    }
  }
  return static_cast<int32_t>(out - start);
}

enum class TDecodeFailure { None, InvalidChar, Truncated, Range };

TDecodeFailure DecodeRange(std::span<const uint8_t> bytes, int32_t start, int32_t count, UnicodeString& text) {
  text.clear();
  int32_t pos = start;
  int32_t units = 0;
  switch (Utf8Validate(bytes, pos, units, start + count)) {
    case ucEmpty: return TDecodeFailure::None;
    case ucInvalid: return TDecodeFailure::InvalidChar;
    case ucTruncated: return TDecodeFailure::Truncated;
    case ucAscii:
      text.resize(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i) text[i] = bytes[start + i];
      return TDecodeFailure::None;
    case ucValid: break;
  }
  text.resize(static_cast<size_t>(units));
  int32_t written = DecodeValid(bytes.data() + start, count, text.data());
  if (written < 0) {
    text.clear();
    return TDecodeFailure::Range;
  }
  text.resize(static_cast<size_t>(written));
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
    EncodeUnits(units + done, 1, dest.data() + destPos);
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
