// Small operations over UTF-16 strings: character-set scans, trimming,
// numbered placeholders, integer, hexadecimal and GUID text. Indexes are
// 1-based character positions.
#pragma once

#include <cstdint>
#include <span>

#include "core/kvByteStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxTypes.h"

OSTREL_COMMON_EXCEPTION(EConvertError, TCommonException);

// A character belongs to a TCharSet only when it is below 256, tested by its
// ANSI byte ('?' when it has none); characters from 256 up never do.
bool InCharSet(const TCharSet& set, char16_t c);

// First index >= Start whose character is not in Set; Length + 1 when all are.
int32_t SkipCharSet(UnicodeStringView text, const TCharSet& set, int32_t start);
// Within [Start, min(End, Length)]: forward the first index not in Set, else
// that range's end + 1; backward the last index not in Set, else Start - 1.
int32_t SkipCharSetEx(UnicodeStringView text, const TCharSet& set, int32_t start, int32_t end, bool backward);
// First index >= Start whose character is in Set; Length + 1 when none.
int32_t FindCharSet(UnicodeStringView text, const TCharSet& set, int32_t start);
// Within [Start, min(End, Length)]: forward the first, backward the last
// index in Set; else the range's end + 1 (forward) or Start - 1 (backward).
int32_t FindCharSetEx(UnicodeStringView text, const TCharSet& set, int32_t start, int32_t end, bool backward);

// Without leading and trailing spaces (32 only: tabs stay).
UnicodeString TrimSpaces(UnicodeStringView text);
// Without trailing characters <= 32.
UnicodeString TrimRight(UnicodeStringView text);

// Replaces %N (1 <= N <= number of Args) by Args[N - 1]; inserted text is not
// scanned again. Other '%' sequences are removed and as many characters as
// were removed are then taken literally: %% gives %, a trailing % vanishes.
UnicodeString FormatPlaceholders(UnicodeStringView templateText, std::span<const UnicodeString> args);

// The runtime's integer conversion: leading spaces and tabs, a sign, a base
// prefix ($, x, 0x for hexadecimal, % binary, & octal), digits and nothing
// else, within 32 bits. Raises EConvertError: "Text" is not a valid integer value.
int32_t StrToInt(UnicodeStringView text);
int32_t StrToIntDef(UnicodeStringView text, int32_t defaultValue);

// The value of a hexadecimal digit (either case), -1 for any other character.
int32_t HexDigit(char16_t c);
// Exactly Count hexadecimal digits from Index.
bool HexToInt(UnicodeStringView text, int32_t index, int32_t count, uint32_t& value);
bool HexToWord(UnicodeStringView text, int32_t index, int32_t count, uint16_t& value);
bool HexToByte(UnicodeStringView text, int32_t index, int32_t count, uint8_t& value);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in either case, exactly 38 characters.
bool StrToGuid(UnicodeStringView text, TGUID& guid);
