/*
 * Provides helpers over UTF-16 text with 1-based indices: scanning for the first character in or
 * out of an 8-bit character set, trimming, %n placeholder formatting, integer parsing with base
 * prefixes, and hexadecimal and GUID parsing. The four scan functions share ScanRange, and
 * StrToInt and StrToIntDef share ParseInteger. StrToGuid builds on HexToInt and its narrowing
 * wrappers, and StrToInt builds its error message with FormatPlaceholders.
 */
#include "core/kvStringUtils.h"

#include <algorithm>

#include "core/kvUTF8.h"

namespace {
inline int32_t Length(UnicodeStringView text) { return static_cast<int32_t>(text.size()); }

// Forward or backward over [Start, min(End, Length)] for the first index
// whose membership equals Wanted.
int32_t ScanRange(UnicodeStringView text, const TCharSet& set, int32_t start, int32_t end, bool backward,
                  bool wanted) {
  start = std::max(start, 1);
  end = std::min(end, Length(text));
  if (backward) {
    for (int32_t i = end; i >= start; --i)
      if (InCharSet(set, text[i - 1]) == wanted) return i;
    // When nothing is found backward, the result is start - 1, which is at least 0 because start
    // was raised to 1.
    return start - 1;
  }
  for (int32_t i = start; i <= end; ++i)
    if (InCharSet(set, text[i - 1]) == wanted) return i;
  // When nothing is found forward, the result is one past end, or start itself when start lies
  // past end. With length 5, start 2 gives 6 and start 7 gives 7.
  return std::max(end, start - 1) + 1;
}

bool ParseInteger(UnicodeStringView text, int32_t& value) {
  // Text of 256 or more characters is refused outright.
  if (text.size() >= 256) return false;
  size_t i = 0, n = text.size();
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  uint32_t base = 10;
  // Prefixes are $, x, X or 0x for hex, % for binary and & for octal; a sign may come before them.
  if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    base = 16, ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16, i += 2;
  } else if (i < n && text[i] == u'%') {
    base = 2, ++i;
  } else if (i < n && text[i] == u'&') {
    base = 8, ++i;
  }
  // A sign or prefix with no digits after it fails.
  if (i == n) return false;
  // Decimal must fit the signed range; other bases any 32-bit pattern.
  uint64_t limit = base != 10 ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    // HexDigit serves every base, and a digit at or above the base fails, so 9 in octal or A in
    // decimal is refused.
    int32_t digit = HexDigit(text[i]);
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) return false;
    magnitude = magnitude * base + static_cast<uint32_t>(digit);
    // Checked after each digit, so magnitude stays far inside 64 bits.
    if (magnitude > limit) return false;
  }
  uint32_t bits = static_cast<uint32_t>(magnitude);
  // Negation works on the unsigned bits: -2147483648 parses, $FFFFFFFF gives -1, and -$1 also
  // gives -1.
  value = static_cast<int32_t>(negative ? 0u - bits : bits);
  return true;
}
}  // namespace

bool InCharSet(const TCharSet& set, char16_t c) {
  // Characters at 256 and above are never members. Others go through UnicodeToAnsiChar, and one
  // with a negative result is tested as '?'.
  if (c >= 256) return false;
  int32_t ansi = UnicodeToAnsiChar(c);
  return set.Contains(static_cast<uint8_t>(ansi < 0 ? '?' : ansi));
}

int32_t SkipCharSet(UnicodeStringView text, const TCharSet& set, int32_t start) {
  return ScanRange(text, set, start, Length(text), false, false);
}

int32_t SkipCharSetEx(UnicodeStringView text, const TCharSet& set, int32_t start, int32_t end, bool backward) {
  return ScanRange(text, set, start, end, backward, false);
}

int32_t FindCharSet(UnicodeStringView text, const TCharSet& set, int32_t start) {
  return ScanRange(text, set, start, Length(text), false, true);
}

int32_t FindCharSetEx(UnicodeStringView text, const TCharSet& set, int32_t start, int32_t end, bool backward) {
  return ScanRange(text, set, start, end, backward, true);
}

UnicodeString TrimSpaces(UnicodeStringView text) {
  // Only U+0020 is trimmed, on both sides; text made only of spaces gives an empty string.
  size_t first = text.find_first_not_of(u' ');
  if (first == UnicodeStringView::npos) return {};
  size_t last = text.find_last_not_of(u' ');
  return UnicodeString(text.substr(first, last - first + 1));
}

UnicodeString TrimRight(UnicodeStringView text) {
  size_t end = text.size();
  while (end > 0 && text[end - 1] <= 32) --end;
  return UnicodeString(text.substr(0, end));
}

UnicodeString FormatPlaceholders(UnicodeStringView templateText, std::span<const UnicodeString> args) {
  UnicodeString result;
  result.reserve(templateText.size());
  size_t i = 0, n = templateText.size();
  while (i < n) {
    size_t percent = templateText.find(u'%', i);
    if (percent == UnicodeStringView::npos) percent = n;
    result.append(templateText.substr(i, percent - i));
    if (percent == n) break;
    size_t j = percent + 1;
    uint64_t number = 0;
    while (j < n && templateText[j] >= u'0' && templateText[j] <= u'9') {
      // Capped at 0xFFFFFFFF so that long digit runs cannot overflow; such numbers then match no
      // argument.
      number = std::min<uint64_t>(number * 10 + (templateText[j] - u'0'), 0xFFFFFFFFu);
      ++j;
    }
    size_t removed = j - percent;
    // Numbers from 1 to the count of args are replaced; %0 or a number too large is dropped with
    // its digits.
    if (number >= 1 && number <= args.size()) {
      result += args[number - 1];
      i = j;
    } else {
      // The characters after the removed ones are taken literally.
      size_t literal = std::min(removed, n - j);
      // So %% becomes one %. With two args, %9ab gives ab: the %9 is dropped and the next two
      // characters follow as they are, without being scanned for %.
      result.append(templateText.substr(j, literal));
      i = j + literal;
    }
  }
  return result;
}

int32_t StrToInt(UnicodeStringView text) {
  int32_t value;
  if (!ParseInteger(text, value)) {
    const UnicodeString args[] = {UnicodeString(text)};
    throw EConvertError(FormatPlaceholders(u"\"%1\" is not a valid integer value", args));
  }
  return value;
}

int32_t StrToIntDef(UnicodeStringView text, int32_t defaultValue) {
  int32_t value;
  return ParseInteger(text, value) ? value : defaultValue;
}

int32_t HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

bool HexToInt(UnicodeStringView text, int32_t index, int32_t count, uint32_t& value) {
  value = 0;
  // The range test runs in 64 bits so a huge count cannot wrap; a count of 0 succeeds with value
  // 0.
  if (index < 1 || count < 0 || index - 1 + int64_t{count} > Length(text)) return false;
  for (int32_t i = index - 1; i < index - 1 + count; ++i) {
    int32_t digit = HexDigit(text[i]);
    if (digit < 0) return false;
    // More than eight digits shift the first ones out and keep the last eight.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return true;
}

bool HexToWord(UnicodeStringView text, int32_t index, int32_t count, uint16_t& value) {
  uint32_t wide;
  bool ok = HexToInt(text, index, count, wide);
  // Keeps the low 16 bits whether or not parsing succeeded, so callers must check the result.
  value = static_cast<uint16_t>(wide);
  return ok;
}

bool HexToByte(UnicodeStringView text, int32_t index, int32_t count, uint8_t& value) {
  uint32_t wide;
  bool ok = HexToInt(text, index, count, wide);
  // Keeps the low 8 bits: 1FF gives FF.
  value = static_cast<uint8_t>(wide);
  return ok;
}

bool StrToGuid(UnicodeStringView text, TGUID& guid) {
  // Only the braced 38-character form is taken, with dashes at 1-based 10, 15, 20 and 25.
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
  for (int32_t dash : {10, 15, 20, 25})
    if (text[dash - 1] != u'-') return false;
  TGUID result;
  uint32_t d1;
  uint16_t d2, d3;
  if (!HexToInt(text, 2, 8, d1) || !HexToWord(text, 11, 4, d2) || !HexToWord(text, 16, 4, d3)) return false;
  // The last two groups give D4: two bytes from 21 and 23, and six from 26 to 37.
  const int32_t bytePositions[8] = {21, 23, 26, 28, 30, 32, 34, 36};
  for (int32_t i = 0; i < 8; ++i)
    if (!HexToByte(text, bytePositions[i], 2, result.D4[i])) return false;
  result.D1 = d1;
  result.D2 = d2;
  result.D3 = d3;
  // guid is written only after every field has parsed, so a failure leaves it unchanged.
  guid = result;
  return true;
}
