/*
 * Reads typed values from the raw bytes of ini keys. Each comma-list reader splits the value once
 * with Fields. It then checks the field count before reading any field and returns the caller's
 * default whole when the count is wrong. The ReadIni wrappers at the end pass through ValueOf, so
 * a missing item runs through the same readers as an empty value.
 */
#include "show/container/kvIniValues.h"

#include <string_view>

#include "core/kvByteStringLists.h"

namespace {

TCommaList Fields(const TByteString& value) {
  TCommaList fields;
  fields.Split(value, ',');
  return fields;
}

// Fields are read as doubles: def is widened to double for the default and the result is narrowed
// back to float.
float FloatField(const TCommaList& fields, int32_t index, float def) {
  return static_cast<float>(fields.GetFloat(index, def));
}

// The text is converted to bytes so the byte string's integer reader can be used; text that is not
// an integer gives 0.
int32_t IntText(UnicodeStringView text) {
  TByteString bytes;
  bytes.FromUnicode(text);
  return bytes.GetIntDef(0);
}

}  // namespace

bool TextIsOne(UnicodeStringView text) { return text == u"1"; }

UnicodeString FloatToKeyText(double value) { return FloatToStrTrim(value, 6); }

TPoint PointIntFromValue(const TByteString& value, TPoint def) {
  TCommaList fields = Fields(value);
  // "1,2,3" has three fields and gives def whole, not a point taken from its first two fields.
  if (fields.Count() != 2) return def;
  return TPoint{fields.GetInt(0, def.X), fields.GetInt(1, def.Y)};
}

int32_t IntOfKey(TIniList* list, UnicodeStringView name, int32_t defaultValue) {
  return TIniItem::GetInt(TIniList::FindKey(list, name), defaultValue);
}

TFColor ColorRGBFromValue(const TByteString& value, TFColor def) {
  // def is made opaque to serve as StrToColorDef's default. The alpha of the result is dropped
  // when its channels are repacked in TFColor's blue, green, red order.
  TARGB color = StrToColorDef(value, FColorToARGB(def, 255));
  return TFColor{BlueOf(color), GreenOf(color), RedOf(color)};
}

TARGB ColorFromValue(const TByteString& value, TARGB def) { return StrToColorDef(value, def); }

TFloatRect RectFFromValue(const TByteString& value, const TFloatRect& def) {
  TCommaList fields = Fields(value);
  if (fields.Count() != 4) return def;
  return TFloatRect{FloatField(fields, 0, def.Left), FloatField(fields, 1, def.Top), FloatField(fields, 2, def.Right),
                    FloatField(fields, 3, def.Bottom)};
}

T3DPoint Point3FFromValue(const TByteString& value, const T3DPoint& def) {
  TCommaList fields = Fields(value);
  if (fields.Count() != 3) return def;
  return T3DPoint{FloatField(fields, 0, def.X), FloatField(fields, 1, def.Y), FloatField(fields, 2, def.Z)};
}

uint8_t FontStyleFromValue(const TByteString& value) {
  static const struct {
    std::string_view Name;
    uint8_t Bit;
  } styles[] = {{"Bold", fsBold}, {"Italic", fsItalic}, {"Underline", fsUnderline}, {"StrikeOut", fsStrikeOut}};
  TCommaList fields = Fields(value);
  uint8_t result = 0;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    int32_t start, len;
    // Each field is cut from value by its range, so the match against the style names is exact and
    // case-sensitive. A repeated name only sets its bit again.
    if (!fields.GetRange(i, start, len)) continue;
    std::string_view field = value.View().substr(size_t(start), size_t(len));
    for (const auto& style : styles)
      if (field == style.Name) result |= style.Bit;
  }
  return result;
}

void ParseTextWithSizeKey(UnicodeStringView key, UnicodeString& text, TPoint& size) {
  // Working on key + ":" so that the last field ends at a colon too.
  UnicodeString s = UnicodeString(key) + u":";
  // 13 is the length of "TextWithSize:", so reading starts at the width.
  const size_t prefix = 13;  // "TextWithSize:" itself is not checked
  size_t pos = prefix;
  for (int field = 1; pos < s.size(); ++field) {
    size_t start = pos;
    while (start < s.size() && s[start] == u' ') ++start;
    size_t end = s.find(u':', start);
    if (end == UnicodeString::npos) break;
    if (field == 1)
      size.X = IntText(UnicodeStringView(s).substr(start, end - start));
    else if (field == 2)
      size.Y = IntText(UnicodeStringView(s).substr(start, end - start));
    else {
      // Example: key "TextWithSize:40:20:a:b" gives X 40, Y 20 and text "a:b"; the size - 1 bound
      // drops the colon appended above.
      text = s.substr(start, s.size() - 1 - start);  // the rest, colons included
      break;
    }
    pos = end + 1;
  }
}

namespace {
// A null item reads as an empty value, which each reader turns into its default.
TByteString ValueOf(const TIniItem* item) { return item ? item->GetRawValue() : TByteString(); }
}  // namespace

TPoint ReadIniPointInt(const TIniItem* item, TPoint def) { return PointIntFromValue(ValueOf(item), def); }
TFColor ReadIniColorRGB(const TIniItem* item, TFColor def) { return ColorRGBFromValue(ValueOf(item), def); }
TARGB ReadIniColor(const TIniItem* item, TARGB def) { return ColorFromValue(ValueOf(item), def); }
TFloatRect ReadIniRectF(const TIniItem* item, const TFloatRect& def) { return RectFFromValue(ValueOf(item), def); }
T3DPoint ReadIniPoint3F(const TIniItem* item, const T3DPoint& def) { return Point3FFromValue(ValueOf(item), def); }
uint8_t ReadIniFontStyle(const TIniItem* item) { return FontStyleFromValue(ValueOf(item)); }
