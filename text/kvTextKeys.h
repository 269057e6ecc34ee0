// Text cache keys. A text rendered on a slide is cached under a "Text: " key
// and its glyph layout under a "VectTxt2: " key; both carry every parameter
// needed to rebuild what they name, so a cache can be filled or read back
// without the object that asked. The show container and the image cache
// find names without regard to case, so the text lines are escaped: texts
// that differ only in case give different keys.
#pragma once

#include <cstdint>

#include "core/kvStrings.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"

// The parameters of a text bitmap. The member defaults are the default
// record.
struct TTextParams {
  UnicodeString FontName = u"Arial";
  uint8_t Style = 0;      // 1 bold, 2 italic, 4 underline, 8 strike-out
  uint8_t Alignment = 1;  // 0 left, 1 centre, 2 right
  int32_t LineSpacing = 0;
  TARGB Color = 0xFFFFFFFF;  // not part of any key
  double Scale = 1.0;
  double SecondScale = 1.0;  // carried in the key, not used by the text stores
  float OffsetX = 0;
  float OffsetY = 0;
};

// "Text: " name, scale, offset x, offset y, style words, alignment, second
// scale, line spacing and the quoted lines, separated by ":". The lines must
// be escaped already.
UnicodeString MakeTextParamsKey(TStringList* lines, const TTextParams& params);
// Fills the fields the (unescaped) key holds; a number that does not read
// takes the default record's value, a field missing from a short key leaves
// the caller's value. The text (which may contain ":") goes into lines.
void ParseTextParamsKey(const UnicodeString& key, TStringList* lines, TTextParams& params);
// "VectTxt2: " name, style words and the quoted lines (still escaped) of a
// "Text: " key.
UnicodeString TextKeyToVectorTextKey(const UnicodeString& textKey);
// Sets FontName and Style of font and fills lines; the other members keep
// the caller's values.
void ParseVectorTextKey(const UnicodeString& key, TStringList* lines, TFontParams& font);

// A new list (the caller's) of the lines escaped: a run of characters that
// upper-casing changes is enclosed in "<" ">", and "<" and ">" themselves are
// doubled.
TRef<TStringList> EscapeTextLinesForKey(TStringList* lines);
// One line escaped as above.
UnicodeString EscapeKeyLine(UnicodeStringView line);
// The key with every escape removed.
UnicodeString UnescapeKeyText(UnicodeStringView key);

// The lines joined with CR LF between double quotes.
UnicodeString JoinQuotedLines(TStringList* lines);
// Clears lines; then one surrounding pair of quotes is dropped and the rest
// split at CR, LF, CR LF or LF CR. An empty rest adds no line.
void SplitQuotedTextLines(UnicodeStringView text, TStringList* lines);

// "Bold", "Italic", "Underline", "StrikeOut" for bits 1, 2, 4, 8, joined
// with ","; and back (other words are ignored).
UnicodeString StyleWords(uint8_t style);
uint8_t ParseStyleWords(UnicodeStringView text);
