// Typed values of project keys: flags, colours, integer points, float
// rectangles, 3D points and font styles, read from a key's UTF-8 value with a
// caller-given default for anything they cannot read. A missing key reads as
// an empty value, which gives the default (no style bits for font styles).
// Also the float text used inside cache keys and the parts of the
// "TextWithSize:" key.
#pragma once

#include <cstdint>

#include "core/kvByteString.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"
#include "imaging/kvGeometry.h"

// True exactly when text is "1".
bool TextIsOne(UnicodeStringView text);
// The integer of a key of list (either may be missing), else defaultValue.
int32_t IntOfKey(TIniList* list, UnicodeStringView name, int32_t defaultValue);
// Six decimals, trailing zeros and a bare point removed: 0.5, 2.
UnicodeString FloatToKeyText(double value);

// "x,y": exactly two fields, each an integer or def's coordinate.
TPoint PointIntFromValue(const TByteString& value, TPoint def);
// Colour text (StrToColorDef) with def as the opaque default.
TFColor ColorRGBFromValue(const TByteString& value, TFColor def);
TARGB ColorFromValue(const TByteString& value, TARGB def);
// Exactly four (three) fields, each a float or def's entry; any other count
// gives def whole.
TFloatRect RectFFromValue(const TByteString& value, const TFloatRect& def);
T3DPoint Point3FFromValue(const TByteString& value, const T3DPoint& def);
// The bits of the fields that are exactly "Bold" (1), "Italic" (2),
// "Underline" (4) or "StrikeOut" (8); other fields are ignored.
uint8_t FontStyleFromValue(const TByteString& value);

// The same readers over a key item; a missing item (null) reads as an empty
// value and gives the default.
TPoint ReadIniPointInt(const TIniItem* item, TPoint def);
TFColor ReadIniColorRGB(const TIniItem* item, TFColor def);
TARGB ReadIniColor(const TIniItem* item, TARGB def);
TFloatRect ReadIniRectF(const TIniItem* item, const TFloatRect& def);
T3DPoint ReadIniPoint3F(const TIniItem* item, const T3DPoint& def);
uint8_t ReadIniFontStyle(const TIniItem* item);

// 0x00BBGGRR as the TFColor bytes B, G, R: bits 16-23 first.
constexpr TFColor ColorToRGBBytes(uint32_t value) {
  return TFColor{uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}

// Takes "TextWithSize:" width ":" height ":" text apart; the text may hold
// ":" itself. Blanks before each field are skipped; a malformed number reads
// as 0; outputs whose field is missing keep what the caller put in them.
void ParseTextWithSizeKey(UnicodeStringView key, UnicodeString& text, TPoint& size);
