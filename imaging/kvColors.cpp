/*
 * Implements colour text parsing, per-channel ARGB and TFColor arithmetic, straight-alpha
 * blending, comparison and copying of text-style records, and the length of a character cluster in
 * UTF-16 text.
 */
#include "imaging/kvColors.h"

#include "core/kvByteStringLists.h"
#include "core/kvCaseFolding.h"

namespace {

uint32_t Channel(TARGB c, int shift) { return (c >> shift) & 0xFF; }

// x + (w × (y − x)) / 256 with the division truncating toward zero.
uint8_t LerpByte(int32_t x, int32_t y, int32_t w) { return static_cast<uint8_t>(x + (w * (y - x)) / 256); }

// A colour-text field: "#" and hexadecimal, or a decimal integer; def when
// the field is empty or malformed ("#" alone reads as 0).
int64_t FieldValue(const TCommaList& fields, int32_t index, uint32_t def) {
  int32_t start, len;
  if (!fields.GetRange(index, start, len)) return def;
  if (fields.Source.GetByte(start) == '#') return fields.Source.GetHexDef(def, start + 1, len - 1);
  return fields.Source.GetIntDef(int32_t(def), start, len);
}

}  // namespace

// For "#FF8000,128" this gives red 0xFF, green 0x80, blue 0 and alpha 128. MakeARGB keeps only 8
// bits of each channel, so hex digits above RRGGBB drop out.
TARGB StrToColorDef(const TByteString& text, TARGB defaultColor) {
  TCommaList fields;
  fields.Split(text, ',');
  int32_t count = fields.Count();
  // More than four fields is treated as malformed text, not as a partly read colour.
  if (count == 0 || count > 4) return defaultColor;
  uint32_t r, g, b, a;
  if (count <= 2) {
    int32_t start, len;
    if (fields.GetRange(0, start, len) && text.GetByte(start) == '#') {
      uint32_t value = text.GetHexDef(0, start + 1, len - 1);
      r = value >> 16, g = value >> 8, b = value;
    } else {
      // Decimal colours are in COLORREF order: 255 is red.
      uint32_t value = uint32_t(fields.GetInt(0, 0));
      r = value, g = value >> 8, b = value >> 16;
    }
    int64_t alpha = FieldValue(fields, 1, 255);
    a = alpha > 255 ? 255 : uint32_t(alpha);
  } else {
    // With three fields the missing alpha defaults to 255.
    r = uint32_t(fields.GetInt(0, 0));
    g = uint32_t(fields.GetInt(1, 0));
    b = uint32_t(fields.GetInt(2, 0));
    a = uint32_t(fields.GetInt(3, 255));
  }
  return MakeARGB(r, g, b, a);
}

TARGB TextToColor(UnicodeStringView text) {
  TByteString bytes;
  bytes.FromUnicode(text);
  return StrToColorDef(bytes, TransparentColor);
}

TARGB PremultiplyARGB(TARGB c) {
  uint32_t a = AlphaOf(c);
  if (a == 255) return c;
  // For 0x80FF0000, alpha 128 gives red 128 × 255 / 255 = 128, so the result is 0x80800000.
  if (a == 0) return TransparentColor;
  return (a << 24) | ((a * Channel(c, 16) / 255) << 16) | ((a * Channel(c, 8) / 255) << 8) | (a * Channel(c, 0) / 255);
}

TFColor AverageFColor(TFColor x, TFColor y) {
  return TFColor{uint8_t((x.B + y.B) >> 1), uint8_t((x.G + y.G) >> 1), uint8_t((x.R + y.R) >> 1)};
}

TARGB AverageARGB(TARGB x, TARGB y) {
  TARGB result = 0;
  for (int shift = 0; shift < 32; shift += 8) result |= ((Channel(x, shift) + Channel(y, shift)) >> 1) << shift;
  return result;
}

TFColor LerpFColor(TFColor x, TFColor y, int32_t w) {
  return TFColor{LerpByte(x.B, y.B, w), LerpByte(x.G, y.G, w), LerpByte(x.R, y.R, w)};
}

TARGB LerpARGB(TARGB x, TARGB y, int32_t w) {
  TARGB result = 0;
  for (int shift = 0; shift < 32; shift += 8)
    result |= uint32_t(LerpByte(int32_t(Channel(x, shift)), int32_t(Channel(y, shift)), w)) << shift;
  return result;
}

void BlendPixelOver(TFColorA& p, TARGB c) {
  int32_t sa = AlphaOf(c);
  int32_t da = p.A;
  if (sa == 0) return;
  // A pixel with alpha 0 carries no colour, so it is simply replaced.
  if (sa == 255 || da == 0) {
    p = ARGBToFColorA(c);
    return;
  }
  uint8_t* channels[3] = {&p.B, &p.G, &p.R};
  int32_t source[3] = {BlueOf(c), GreenOf(c), RedOf(c)};
  if (da == 255) {
    // Over an opaque pixel; >> on a negative value rounds toward minus infinity.
    for (int i = 0; i < 3; ++i) {
      int32_t d = *channels[i];
      *channels[i] = static_cast<uint8_t>(d + (((source[i] - d) * sa) >> 8));
    }
    return;
  }
  // The combined alpha is sa + da − sa·da/256, which is at least the larger of the two, so it is
  // never 0 here. The colour is (sa × (s − da·d/256) + da × d) / ra, where f is the 16.16
  // reciprocal of ra. For sa = da = 128, ra = 192.
  int32_t ra = sa + da - ((sa * da) >> 8);
  int32_t f = 65536 / ra;
  for (int i = 0; i < 3; ++i) {
    int32_t d = *channels[i];
    int64_t mixed = int64_t(sa) * (source[i] - ((da * d) >> 8)) + int64_t(da) * d;
    *channels[i] = static_cast<uint8_t>((f * mixed) >> 16);
  }
  // ra reaches 256 only when sa = da = 254 (508 − 252), so the clamp writes 255.
  p.A = static_cast<uint8_t>(ra >= 256 ? 255 : ra);
}

void MakeFontParams(TFontParams& p, UnicodeStringView fontName, float size, uint8_t style, TFColor textColor,
                    TFColor backColor, bool transparent) {
  p.FontName = UnicodeString(fontName);
  p.Size = size;
  p.Style = style;
  p.TextColor = textColor;
  p.BackColor = backColor;
  p.Transparent = transparent;
}

bool CopyFontParams(TFontParams& dest, const TFontParams& source, uint32_t mask) {
  bool copied = false;
  if ((mask & fpFontName) && dest.FontName != source.FontName) {
    dest.FontName = source.FontName;
    copied = true;
  }
  // Written as a negated equality so a NaN size always counts as different and is copied.
  if ((mask & fpSize) && !(dest.Size == source.Size)) {
    dest.Size = source.Size;
    copied = true;
  }
  if ((mask & fpStyle) && dest.Style != source.Style) {
    dest.Style = source.Style;
    copied = true;
  }
  // The colours are compared with SameTextColors, so a differing BackColor alone is not copied
  // while both sides are transparent.
  if ((mask & fpColors) && !SameTextColors(dest, source)) {
    dest.TextColor = source.TextColor;
    dest.BackColor = source.BackColor;
    dest.Transparent = source.Transparent;
    copied = true;
  }
  return copied;
}

bool SameFontFace(const TFontParams& x, const TFontParams& y) {
  return x.FontName == y.FontName && x.Size == y.Size && x.Style == y.Style;
}

bool SameTextColors(const TFontParams& x, const TFontParams& y) {
  // BackColor counts only when both records are opaque, as Transparent must already be equal.
  return x.Transparent == y.Transparent && x.TextColor == y.TextColor && (x.Transparent || x.BackColor == y.BackColor);
}

int32_t GraphemeLength(UnicodeStringView text, int32_t pos, int32_t last) {
  // A last below 1 is returned as the length itself, and a pos at or past last gives a single
  // unit, so a surrogate pair at last is not joined.
  int32_t n = last < 1 ? last : 1;
  if (pos + n > last) return n;
  // Units by 1-based position; nothing outside the text.
  auto unit = [&](int32_t p) -> uint32_t { return p >= 1 && size_t(p) <= text.size() ? text[size_t(p - 1)] : 0; };
  uint32_t first = unit(pos);
  uint32_t second = unit(pos + 1);
  // A lone high surrogate, or a low one first, stays one unit.
  if (first >= 0xD800 && first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF) n = 2;
  while (pos + n <= last && size_t(pos + n) <= text.size() && IsCombiningMark(unit(pos + n))) ++n;
  return n;
}
