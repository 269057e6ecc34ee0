// Basic value types shared by every unit, and small value helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The system's text is UTF-16; positions at the API are 1-based where callers
// depend on it (see docs/design.md).
using UnicodeString = std::u16string;
using UnicodeStringView = std::u16string_view;
// 8-bit text: UTF-8 or the ANSI code page, used for parsing and file content.
using AnsiString = std::string;
using TBytes = std::vector<uint8_t>;

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);

// Operating-system handle (files, searches). Never 0 when valid.
using THandle = intptr_t;
constexpr THandle INVALID_HANDLE_VALUE = -1;

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};

// A calendar date and time of day (local or UTC, as the caller says),
// each part 16 bits: month 1..12, day of week 0 = Sunday.
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Integer point and rectangle. Rectangles have exclusive right and bottom
// edges and are empty unless Left < Right and Top < Bottom.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend bool operator==(const TPoint&, const TPoint&) = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Left >= Right || Top >= Bottom; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect MakeRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return TRect{left, top, right, bottom};
}
// The common part of two rectangles; an empty result is (0, 0, 0, 0).
TRect IntersectRects(const TRect& a, const TRect& b);

// Plain ASCII literal to UTF-16, for messages built from fixed texts.
UnicodeString AsciiToUnicode(std::string_view text);
// UTF-16 to standard UTF-8, for what leaves the program (stderr, what()).
std::string UnicodeToStdUtf8(UnicodeStringView text);
// Standard UTF-8 (from the operating system) to UTF-16; malformed bytes
// become U+FFFD.
UnicodeString StdUtf8ToUnicode(std::string_view text);

// Upper-case hexadecimal text of at least max(digits, 1) digits; a value
// that needs more digits gets them all.
UnicodeString IntToHex(uint64_t value, int32_t digits);
UnicodeString IntToStr(int32_t value);
// Decimal text padded in front (before a minus sign too) up to width.
UnicodeString IntToStrPad(int32_t value, int32_t width, char16_t pad);
// Fixed-point text with a full stop, trailing zeros (and a bare point)
// removed: 1.2500 -> 1.25, 2.000 -> 2.
UnicodeString FloatToStrTrim(double value, int32_t decimals);
// count characters of source from the 0-based index.
UnicodeString CopyWideChars(const char16_t* source, int32_t index, int32_t count);

// True when the two blocks are equal over count bytes.
bool SameBytes(const void* a, const void* b, int32_t count);
bool SameGuid(const TGUID& a, const TGUID& b);
// A new random (version 4) GUID.
void NewGuid(TGUID& guid);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-case.
UnicodeString GuidToStr(const TGUID& guid);

// min when value < min, else max when value > max, else value.
int32_t ClampInt(int32_t value, int32_t min, int32_t max);
// a * b / c in 64 bits, truncated toward zero. c must not be 0.
int32_t MulDivInt(int32_t a, int32_t b, int32_t c);

// Unaligned numbers in byte buffers (little-endian unless named BE).
uint32_t GetDWordAt(const void* buffer, int32_t index);
uint32_t GetDWordBEAt(const void* buffer, int32_t index);
int64_t GetInt64At(const void* buffer, int32_t index);
float GetSingleAt(const void* buffer, int32_t index);
void SetDWordAt(uint32_t value, void* buffer, int32_t index);
void SetSingleAt(float value, void* buffer, int32_t index);
