/*
 * Holds the shared value helpers: UTF-16 to and from UTF-8, number and GUID text, rectangle
 * intersection, GUID creation and unaligned number access in byte buffers. Each function stands
 * alone and keeps no state. The text converters and formatters build on AsciiToUnicode and
 * IntToHex.
 */
#include "core/sxTypes.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <random>

// The byte helpers copy values in native byte order, so they read and write little-endian only on
// such a machine.
static_assert(std::endian::native == std::endian::little, "the byte helpers assume a little-endian machine");

UnicodeString AsciiToUnicode(std::string_view text) {
  UnicodeString result;
  result.reserve(text.size());
  // Each byte is widened as it is, so bytes above 0x7F become U+0080..U+00FF.
  for (unsigned char c : text) result.push_back(static_cast<char16_t>(c));
  return result;
}

std::string UnicodeToStdUtf8(UnicodeStringView text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate has no standard form
    }
    // The value's size picks the encoding: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000,
    // otherwise 4.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

UnicodeString StdUtf8ToUnicode(std::string_view text) {
  UnicodeString out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t c;
    size_t extra;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b < 0xE0) {
      c = b & 0x1F, extra = 1;
    } else if (b >= 0xE0 && b < 0xF0) {
      c = b & 0x0F, extra = 2;
    } else if (b >= 0xF0 && b < 0xF5) {
      c = b & 0x07, extra = 3;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    // The loop stops at the end of the text or at the first byte that is not a continuation byte.
    // That byte is not counted in j, so it is read again as the next lead byte.
    for (; j <= extra && i + j < text.size(); ++j) {
      uint8_t t = static_cast<uint8_t>(text[i + j]);
      if ((t & 0xC0) != 0x80) break;
      c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    bool complete = j == extra + 1;
    // Example: E0 80 80 completes with c = 0, below 0x800, so it gives one U+FFFD and i moves on 3
    // bytes.
    if (!complete || (extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
        (c >= 0xD800 && c < 0xE000)) {
      out.push_back(0xFFFD);
      i += j;  // the lead byte and the continuation bytes read so far
      continue;
    }
    // Values past U+FFFF are stored as a surrogate pair of two units.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += j;
  }
  return out;
}

UnicodeString IntToHex(uint64_t value, int32_t digits) {
  static constexpr char16_t Hex[] = u"0123456789ABCDEF";
  char16_t text[16];
  int n = 0;
  // Digits fill the buffer from its end; the do-while gives "0" for a zero value, and 16 places
  // hold any 64-bit value. Example: 0x1F with 4 digits gives "001F".
  do {
    text[15 - n++] = Hex[value & 0xF];
    value >>= 4;
  } while (value != 0);
  UnicodeString result;
  if (digits > n) result.assign(static_cast<size_t>(digits - n), u'0');
  result.append(text + 16 - n, static_cast<size_t>(n));
  return result;
}

UnicodeString IntToStr(int32_t value) {
  char text[16];
  char* end = std::to_chars(text, text + sizeof(text), value).ptr;
  return AsciiToUnicode(std::string_view(text, static_cast<size_t>(end - text)));
}

UnicodeString IntToStrPad(int32_t value, int32_t width, char16_t pad) {
  UnicodeString text = IntToStr(value);
  // The size is widened to 64 bits so that a negative width compares as smaller and adds nothing.
  // Example: -5, width 4, pad '0' gives "00-5".
  if (static_cast<int64_t>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), pad);
  return text;
}

UnicodeString FloatToStrTrim(double value, int32_t decimals) {
  if (decimals < 0) decimals = 0;
  // Fixed notation of a double needs at most 309 integer digits.
  std::string text(330 + static_cast<size_t>(decimals), '\0');
  auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  text.resize(static_cast<size_t>(result.ptr - text.data()));
  // Zeros are trimmed only after a full stop, so with 0 decimals the text stays as it is.
  // "100.000" loses its point and gives "100"; "1.2500" gives "1.25".
  if (decimals >= 1) {
    size_t n = text.find_last_not_of('0');
    if (n != std::string::npos && n + 1 < text.size()) {
      if (text[n] == '.') {
        text.resize(n);
      } else {
        size_t mark = text.find_last_of(".Ee", n);
        if (mark != std::string::npos && text[mark] == '.') text.resize(n + 1);
      }
    }
  }
  return AsciiToUnicode(text);
}

UnicodeString CopyWideChars(const char16_t* source, int32_t index, int32_t count) {
  // A count of 0 or less gives empty text without reading source.
  if (count <= 0) return UnicodeString();
  return UnicodeString(source + index, static_cast<size_t>(count));
}

bool SameBytes(const void* a, const void* b, int32_t count) {
  // A count of 0 or less counts as equal, and neither block is read.
  return count <= 0 || std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

bool SameGuid(const TGUID& a, const TGUID& b) {
  return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && SameBytes(a.D4, b.D4, 8);
}

TRect IntersectRects(const TRect& a, const TRect& b) {
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  // Disjoint rectangles yield an empty shape that is normalized to zeros. Example: (0,0,10,10) and
  // (20,0,30,10) give (20,0,10,10), which is returned as (0,0,0,0).
  if (r.IsEmpty()) return TRect{};
  return r;
}

void NewGuid(TGUID& guid) {
  uint8_t bytes[16];
  try {
    // std::random_device may throw when no entropy source is available, which leads to the
    // clock-seeded fallback.
    std::random_device device;
    for (int i = 0; i < 16; i += 4) {
      uint32_t r = device();
      std::memcpy(bytes + i, &r, 4);
    }
  } catch (...) {
    // No entropy source: fall back to a generator seeded from the clock.
    std::mt19937 generator(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator() & 0xFF);
  }
  // Version 4 (random) in Data3, variant 10 in Data4[0], as the system makes them.
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  // D3 is filled from bytes 6..7 in little-endian order, so bytes[7] is its high byte and the text
  // shows 4 as the first digit of the third group. bytes[8] becomes D4[0], so the fourth group
  // starts with 8, 9, A or B.
  std::memcpy(&guid.D1, bytes, 4);
  std::memcpy(&guid.D2, bytes + 4, 2);
  std::memcpy(&guid.D3, bytes + 6, 2);
  std::memcpy(guid.D4, bytes + 8, 8);
}

UnicodeString GuidToStr(const TGUID& guid) {
  UnicodeString text = u"{" + IntToHex(guid.D1, 8) + u"-" + IntToHex(guid.D2, 4) + u"-" + IntToHex(guid.D3, 4) + u"-";
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of D4 form the fourth group, and the other six form the last group.
    if (i == 2) text += u'-';
    text += IntToHex(guid.D4[i], 2);
  }
  return text + u"}";
}

int32_t ClampInt(int32_t value, int32_t min, int32_t max) {
  if (value < min) return min;
  if (value > max) return max;
  return value;
}

int32_t MulDivInt(int32_t a, int32_t b, int32_t c) {
  // The product is taken in 64 bits so it cannot overflow first: 100000 * 100000 / 1000 gives
  // 10000000.
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / c);
}

uint32_t GetDWordAt(const void* buffer, int32_t index) {
  uint32_t value;
  // memcpy lets the index be any byte offset, including unaligned ones.
  std::memcpy(&value, static_cast<const uint8_t*>(buffer) + index, 4);
  return value;
}

// Reads the four bytes little-endian and then reverses them, which gives the big-endian value.
uint32_t GetDWordBEAt(const void* buffer, int32_t index) { return __builtin_bswap32(GetDWordAt(buffer, index)); }

int64_t GetInt64At(const void* buffer, int32_t index) {
  int64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(buffer) + index, 8);
  return value;
}

float GetSingleAt(const void* buffer, int32_t index) {
  float value;
  std::memcpy(&value, static_cast<const uint8_t*>(buffer) + index, 4);
  return value;
}

void SetDWordAt(uint32_t value, void* buffer, int32_t index) {
  std::memcpy(static_cast<uint8_t*>(buffer) + index, &value, 4);
}

void SetSingleAt(float value, void* buffer, int32_t index) {
  std::memcpy(static_cast<uint8_t*>(buffer) + index, &value, 4);
}
