/*
 * Converts between UTF-16 text and the ANSI code page character by character, and maps case.
 * MapCase handles the leading ASCII run through two built-in tables and passes the rest to
 * CharUpperBuffW or CharLowerBuffW, which look each unit up in paged tables. Copying functions
 * take 1-based positions and clamp them to the text; CodePageToUnicode alone takes a 0-based byte
 * index. Comparisons are by code unit, or through CompareTextRange when case is ignored.
 */
#include "core/sxStringUtils.h"

#include <algorithm>
#include <array>

#include "core/UnicodeTables.h"
#include "core/kvCaseFolding.h"
#include "core/kvUTF8.h"

namespace {
// Only the process's ANSI code page is supported, named either way; the converters return empty
// for any other.
bool IsAnsiCodePage(uint32_t codePage) { return codePage == CP_ACP || codePage == AnsiCodePage; }

// Builds a 128-entry table at compile time: units in [first, last] are shifted by delta, so with
// 'a', 'z', -32 the entry for 'a' (97) holds 'A' (65).
constexpr std::array<char16_t, 128> MakeAsciiCase(char16_t first, char16_t last, int32_t delta) {
  std::array<char16_t, 128> table{};
  for (char16_t c = 0; c < 128; ++c)
    table[c] = c >= first && c <= last ? static_cast<char16_t>(c + delta) : c;
  return table;
}
constexpr std::array<char16_t, 128> AsciiUpper = MakeAsciiCase(u'a', u'z', -32);
constexpr std::array<char16_t, 128> AsciiLower = MakeAsciiCase(u'A', u'Z', 32);

enum class TCaseMode { Upper, Lower };

inline char16_t MapUnit(const uint8_t* index, const uint16_t (*pages)[256], char16_t unit) {
  // Two-level lookup: the high byte picks a page through index, the low byte an entry; a zero
  // entry means the unit has no mapping and stays itself.
  uint16_t mapped = pages[index[unit >> 8]][unit & 0xFF];
  return mapped ? static_cast<char16_t>(mapped) : unit;
}

// The range Text[Index, Index + Count) (1-based) mapped: the leading ASCII
// part through the table, the rest through the system's case routine.
UnicodeString MapCase(UnicodeStringView text, int32_t index, int32_t count, TCaseMode mode) {
  int32_t length = static_cast<int32_t>(text.size());
  if (index < 1) index = 1;
  if (index > length) return {};
  // The count is cut to the rest of the text: length 5, index 4, count 10 gives 2 units.
  count = std::clamp(count, 0, length - index + 1);
  UnicodeString result(text.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
  const std::array<char16_t, 128>& ascii = mode == TCaseMode::Upper ? AsciiUpper : AsciiLower;
  int32_t i = 0;
  // The table handles units while they are ASCII; from the first non-ASCII unit on, everything
  // goes to the buffer routine.
  while (i < count && result[i] < 0x80) {
    result[i] = ascii[result[i]];
    ++i;
  }
  if (i < count) {
    int32_t rest = count - i;
    int32_t done = mode == TCaseMode::Upper ? CharUpperBuffW(result.data() + i, rest)
                                            : CharLowerBuffW(result.data() + i, rest);
    // Should the routine report fewer units than asked, the result is cut to what was mapped.
    if (done != rest) result.resize(static_cast<size_t>(i + done));
  }
  return result;
}
}  // namespace

UnicodeString CodePageToUnicode(std::span<const uint8_t> buffer, int32_t index, int32_t count, uint32_t codePage) {
  int32_t size = static_cast<int32_t>(buffer.size());
  index = std::clamp(index, 0, size);
  // The index is 0-based here, and both are clamped into the buffer, so an index past the end
  // gives empty.
  count = std::clamp(count, 0, size - index);
  if (count == 0 || !IsAnsiCodePage(codePage)) return {};
  UnicodeString result(static_cast<size_t>(count), u'\0');
  for (int32_t i = 0; i < count; ++i) result[i] = AnsiCharToUnicode(buffer[index + i]);
  return result;
}

AnsiString UnicodeToCodePage(UnicodeStringView text, int32_t index, int32_t count, uint32_t codePage) {
  int32_t length = static_cast<int32_t>(text.size());
  // The index is 1-based; index - 1 is clamped to [0, length].
  int32_t start = std::clamp(index - 1, 0, length);
  count = std::clamp(count, 0, length - start);
  if (count == 0 || !IsAnsiCodePage(codePage)) return {};
  AnsiString result(static_cast<size_t>(count), '\0');
  for (int32_t i = 0; i < count; ++i) {
    int32_t byte = UnicodeToAnsiChar(text[start + i]);
    // A unit without an ANSI character becomes '?'.
    result[i] = static_cast<char>(byte < 0 ? '?' : byte);
  }
  return result;
}

UnicodeString AnsiToUnicode(std::string_view text) {
  return CodePageToUnicode(AsBytes(text), 0, static_cast<int32_t>(text.size()), CP_ACP);
}

AnsiString UnicodeToAnsi(UnicodeStringView text) {
  return UnicodeToCodePage(text, 1, static_cast<int32_t>(text.size()), CP_ACP);
}

UnicodeString UpperCase(UnicodeStringView text) {
  return MapCase(text, 1, static_cast<int32_t>(text.size()), TCaseMode::Upper);
}
UnicodeString UpperCaseLeft(UnicodeStringView text, int32_t count) { return MapCase(text, 1, count, TCaseMode::Upper); }
UnicodeString UpperCaseCopy(UnicodeStringView text, int32_t index, int32_t count) {
  return MapCase(text, index, count, TCaseMode::Upper);
}
UnicodeString LowerCase(UnicodeStringView text) {
  return MapCase(text, 1, static_cast<int32_t>(text.size()), TCaseMode::Lower);
}
UnicodeString LowerCaseCopy(UnicodeStringView text, int32_t index, int32_t count) {
  return MapCase(text, index, count, TCaseMode::Lower);
}

int32_t CompareWideStrings(UnicodeStringView a, UnicodeStringView b, bool ignoreCase) {
  int32_t lengthA = static_cast<int32_t>(a.size());
  int32_t lengthB = static_cast<int32_t>(b.size());
  if (ignoreCase) return CompareTextRange(a, b, 1, 1, lengthA, lengthB);
  int32_t common = std::min(lengthA, lengthB);
  for (int32_t i = 0; i < common; ++i)
    if (a[i] != b[i]) return static_cast<int32_t>(a[i]) - static_cast<int32_t>(b[i]);
  return lengthA - lengthB;
}

int32_t CharUpperBuffW(char16_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) buffer[i] = MapUnit(SimpleUpperIndex, SimpleUpperPages, buffer[i]);
  // Every unit is mapped, so the count done is the whole length, and 0 for a negative length.
  return std::max(length, 0);
}

int32_t CharLowerBuffW(char16_t* buffer, int32_t length) {
  for (int32_t i = 0; i < length; ++i) buffer[i] = MapUnit(SimpleLowerIndex, SimpleLowerPages, buffer[i]);
  return std::max(length, 0);
}
