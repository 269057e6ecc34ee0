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

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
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

// True when the two blocks are equal over count bytes.
bool SameBytes(const void* a, const void* b, int32_t count);
bool SameGuid(const TGUID& a, const TGUID& b);
