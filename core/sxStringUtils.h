// Code-page conversion, case mapping and comparison of UTF-16 strings.
#pragma once

#include <cstdint>
#include <span>

#include "core/sxTypes.h"

// Code pages the conversions know: the system ANSI code page (0, fixed to
// Windows-1252) and Windows-1252 itself. Any other code page fails, which
// gives an empty result.
constexpr uint32_t CP_ACP = 0;

// Buffer[Index, Index + Count) (0-based, cut to the buffer; a negative Index
// counts as 0) in the code page, as UTF-16. Empty when the conversion fails.
UnicodeString CodePageToUnicode(std::span<const uint8_t> buffer, int32_t index, int32_t count, uint32_t codePage);
// Text[Index, Index + Count) (1-based) in the code page; a character without
// a form there becomes '?'. Empty when the conversion fails.
AnsiString UnicodeToCodePage(UnicodeStringView text, int32_t index, int32_t count, uint32_t codePage);
UnicodeString AnsiToUnicode(std::string_view text);
AnsiString UnicodeToAnsi(UnicodeStringView text);

// Simple (one unit to one unit) case mapping; ß has no simple upper case and
// stays. Index is 1-based; an Index beyond the end gives empty text.
UnicodeString UpperCase(UnicodeStringView text);
UnicodeString UpperCaseLeft(UnicodeStringView text, int32_t count);
UnicodeString UpperCaseCopy(UnicodeStringView text, int32_t index, int32_t count);
UnicodeString LowerCase(UnicodeStringView text);
UnicodeString LowerCaseCopy(UnicodeStringView text, int32_t index, int32_t count);

// With IgnoreCase, CompareTextRange over both whole strings (simple case
// folding); otherwise ordinal by code units, a shorter equal prefix first.
int32_t CompareWideStrings(UnicodeStringView a, UnicodeStringView b, bool ignoreCase);

// The system's in-place case mapping of a buffer: each unit by its simple
// upper or lower case. Returns the number of units processed.
int32_t CharUpperBuffW(char16_t* buffer, int32_t length);
int32_t CharLowerBuffW(char16_t* buffer, int32_t length);
