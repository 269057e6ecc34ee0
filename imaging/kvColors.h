// Colour values as the whole program exchanges them: 32-bit ARGB and the
// 3-byte TFColor, their per-pixel arithmetic, colour text and the text-style
// record.
#pragma once

#include <cstdint>

#include "core/kvByteString.h"
#include "core/sxTypes.h"

// ARGB: A in bits 24-31, R 16-23, G 8-15, B 0-7 (bytes B, G, R, A in memory).
using TARGB = uint32_t;

// One 24-bit pixel, bytes B, G, R in memory.
struct TFColor {
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
  friend bool operator==(const TFColor&, const TFColor&) = default;
};
static_assert(sizeof(TFColor) == 3);

// One 32-bit pixel, bytes B, G, R, A (a little-endian 0xAARRGGBB word).
struct TFColorA {
  uint8_t B = 0;
  uint8_t G = 0;
  uint8_t R = 0;
  uint8_t A = 0;
  friend bool operator==(const TFColorA&, const TFColorA&) = default;
};
static_assert(sizeof(TFColorA) == 4);

// Every channel 0: the default colour of the text readers.
constexpr TARGB TransparentColor = 0;

constexpr TARGB MakeARGB(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr TFColor MakeFColor(uint8_t r, uint8_t g, uint8_t b) { return TFColor{b, g, r}; }
constexpr TARGB FColorToARGB(TFColor c, uint32_t a) {
  return ((a & 0xFF) << 24) | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}
constexpr TARGB StripAlpha(TARGB c) { return c & 0xFFFFFF; }
// COLORREF order: 0x00BBGGRR.
constexpr uint32_t FColorToColorRef(TFColor c) { return (uint32_t(c.B) << 16) | (uint32_t(c.G) << 8) | c.R; }
constexpr TFColor ColorRefToFColor(uint32_t v) {
  return TFColor{uint8_t((v >> 16) & 0xFF), uint8_t((v >> 8) & 0xFF), uint8_t(v & 0xFF)};
}
constexpr uint8_t AlphaOf(TARGB c) { return uint8_t(c >> 24); }
constexpr uint8_t RedOf(TARGB c) { return uint8_t(c >> 16); }
constexpr uint8_t GreenOf(TARGB c) { return uint8_t(c >> 8); }
constexpr uint8_t BlueOf(TARGB c) { return uint8_t(c); }
constexpr TFColorA ARGBToFColorA(TARGB c) { return TFColorA{BlueOf(c), GreenOf(c), RedOf(c), AlphaOf(c)}; }
constexpr TARGB FColorAToARGB(TFColorA c) { return MakeARGB(c.R, c.G, c.B, c.A); }

// Colour text, as shows, styles and icon descriptions store it. Fields split
// at commas, not trimmed:
// - one or two fields: the colour, "#" and hexadecimal RRGGBB (higher digits
//   ignored) or a decimal in 0x00BBGGRR order, 0 when malformed; then the
//   alpha the same way, 255 when absent or malformed, values above 255
//   giving 255;
// - three or four fields: decimal red, green, blue (0 when malformed) and
//   alpha (255), each to 8 bits;
// - no field or more than four: defaultColor.
TARGB StrToColorDef(const TByteString& text, TARGB defaultColor);
inline TARGB StrToColor(const TByteString& text) { return StrToColorDef(text, TransparentColor); }
TARGB TextToColor(UnicodeStringView text);

// Colour times alpha, rounded down (c × a div 255); alpha 0 gives
// TransparentColor. The pixel converters use another rounding (shr 8).
TARGB PremultiplyARGB(TARGB c);
// Per channel (x + y) shr 1.
TFColor AverageFColor(TFColor x, TFColor y);
TARGB AverageARGB(TARGB x, TARGB y);
// Per channel x + (w × (y − x)) / 256, truncated toward zero: w = 0 gives x,
// w = 256 gives y.
TFColor LerpFColor(TFColor x, TFColor y, int32_t w);
TARGB LerpARGB(TARGB x, TARGB y, int32_t w);
// Blends c (straight alpha) over the pixel p in place.
void BlendPixelOver(TFColorA& p, TARGB c);
inline bool SameFColor(TFColor x, TFColor y) { return x == y; }
// Equal, or both fully transparent when bothTransparentEqual is set.
inline bool SameColor(TARGB x, TARGB y, bool bothTransparentEqual) {
  return x == y || (bothTransparentEqual && AlphaOf(x) == 0 && AlphaOf(y) == 0);
}

// Text-style bits.
enum : uint8_t {
  fsBold = 1,
  fsItalic = 2,
  fsUnderline = 4,
  fsStrikeOut = 8,
};

// The text-style record. With Transparent set no background is drawn and
// BackColor is ignored by the comparisons.
struct TFontParams {
  UnicodeString FontName;
  float Size = 0;
  uint8_t Style = 0;
  TFColor TextColor;
  TFColor BackColor;
  bool Transparent = false;
};

// Parts of a TFontParams selected by CopyFontParams' mask.
enum : uint32_t {
  fpFontName = 1,
  fpSize = 2,
  fpStyle = 4,
  fpColors = 8,  // TextColor, BackColor and Transparent together
};

void MakeFontParams(TFontParams& p, UnicodeStringView fontName, float size, uint8_t style, TFColor textColor,
                    TFColor backColor, bool transparent);
// Copies the masked parts of source that differ from dest; true when
// anything was copied.
bool CopyFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask);
// Name (case-sensitive), size (a NaN equals nothing) and style equal.
bool SameFontFace(const TFontParams& x, const TFontParams& y);
bool SameTextColors(const TFontParams& x, const TFontParams& y);
inline bool SameFontColors(const TFontParams& x, const TFontParams& y) { return SameTextColors(x, y); }
// The style bits that change glyph shapes (bold and italic).
constexpr uint8_t FontShapeFlags(uint8_t style) { return style & 3; }

// Number of UTF-16 units of the character cluster starting at pos (1-based):
// a surrogate pair and the combining marks after it stay together. The
// cluster never runs past last, the position of the last character the
// caller looks at.
int32_t GraphemeLength(UnicodeStringView text, int32_t pos, int32_t last);
