// UTF-8 of the system's UTF-16 text, and its ANSI code page.
//
// The system writes UTF-8 one UTF-16 code unit at a time: a surrogate pair
// becomes two three-byte sequences (ED A0-AF xx ED B0-BF xx). Stored shows
// hold that form and the name hashes are defined over it; the decoders accept
// it and standard four-byte UTF-8 alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/sxTypes.h"

// The code point as UTF-16 in Out (room for 2): 1 or 2 units. A value above
// U+10FFFF fails with "Invalud Unicode Range".
int32_t CodePointToUtf16(uint32_t codePoint, char16_t* out);

// Bytes the per-unit encoding of Text[Index, Index + Count) (1-based) needs.
int32_t Utf8LengthOfUtf16(UnicodeStringView text, int32_t index, int32_t count);
// Per-unit UTF-8 of the whole text or of a range (1-based).
AnsiString UnicodeToUtf8(UnicodeStringView text);
AnsiString UnicodeToUtf8Part(UnicodeStringView text, int32_t index, int32_t count);
TBytes UnicodeToUtf8Bytes(UnicodeStringView text, int32_t index, int32_t count);
// Encodes as many whole code units of Text[Index, Index + Count) as fit into
// Dest[DestPos, DestEnd); DestPos moves on. Returns the units encoded, 0 when
// Index < 1 or DestPos < 0.
int32_t Utf8EncodeInto(UnicodeStringView text, int32_t index, int32_t count, std::span<uint8_t> dest,
                       int32_t& destPos, int32_t destEnd);

enum TUtf8Class : int32_t {
  ucEmpty = 0,      // nothing in the range
  ucAscii = 1,      // every byte below 0x80
  ucValid = 2,      // well-formed sequences, some multi-byte
  ucInvalid = 3,    // a continuation byte as lead, a lead F8-FF or a bad continuation byte
  ucTruncated = 4,  // the last sequence runs past the end
};

// Checks the structure of Bytes[Pos, End): Pos ends after the last complete
// sequence, UnitCount is the number of UTF-16 units it decodes to. Overlong
// forms, surrogate values and values above U+10FFFF are not rejected here.
TUtf8Class Utf8Validate(std::span<const uint8_t> bytes, int32_t& pos, int32_t& unitCount, int32_t end);

// Decoders: a sequence of a surrogate value becomes that unit, so a pair
// written per unit comes back as the same pair. Invalid input fails with the
// assertion "Invalid UTF8 Char", a sequence cut off at the end with "Not
// Enought UTF8 Data", a value above U+10FFFF with "Invalud Unicode Range".
UnicodeString Utf8ToUnicode(std::span<const uint8_t> bytes);
UnicodeString Utf8ToUnicode(std::string_view bytes);
// Bytes[Index, Index + Count), Index 1-based; the range is cut to the bytes.
UnicodeString Utf8RangeToUnicode(std::span<const uint8_t> bytes, int32_t index, int32_t count);
// As Utf8RangeToUnicode over Buffer[Start, Start + Count) (0-based), but
// every failure gives false and empty text.
bool Utf8BufToUnicode(std::span<const uint8_t> buffer, int32_t start, int32_t count, UnicodeString& text);

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The system ANSI code page. Linux has none, so it is fixed to Windows-1252
// here, in this one place.
constexpr uint32_t AnsiCodePage = 1252;
// The UTF-16 unit of an ANSI byte.
char16_t AnsiCharToUnicode(uint8_t byte);
// The ANSI byte of a UTF-16 unit, or -1 when it has no single-byte form.
int32_t UnicodeToAnsiChar(char16_t unit);
