/*
 * Turns GDI glyph data into paths for the vectorizer interface. Text elements come from the GDI
 * text element with a run filter that keeps only outline fonts, while metrics, outlines and colour
 * glyphs are read by selecting a font into the one screen DC. TLockedScreenFont holds
 * VectorizerLock with that selection in place for the length of each query. Outline bytes go from
 * GetGlyphOutlineW through ParseGlyphOutline and ParseCurves into a TPath, which FitOutlineToABC
 * then adjusts. InitWinTextVectorizer must run before any query and DoneWinTextVectorizer after
 * the last one.
 */
#include "text/winTextVectorizer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/sxExceptions.h"
#include "text/winFontUtils.h"
#include "text/winTextElement.h"

HDC VectorizerScreenDC = 0;
TRef<TSafeCriticalSection> VectorizerLock;

namespace {
constexpr const char* WinTextVectorizerUnit = "winTextVectorizer";
// Glyph indexes are asked for, not characters, and curves come unhinted and as cubic Béziers.
constexpr uint32_t OutlineFormat = GGO_BEZIER | GGO_GLYPH_INDEX | GGO_UNHINTED;

TRef<TVectorizer> CreateWinVectorizer() { return New<TWinVectorizer>(); }

// Holds VectorizerLock with a font selected into the shared screen DC.
class TLockedScreenFont {
 public:
  explicit TLockedScreenFont(const TFontParams& params) {
    Font = CreateFontFromParams(params);
    // Previous stays 0 when the font could not be made, and the destructor then restores nothing.
    Previous = Font ? GdiFontAPI().SelectFont(VectorizerScreenDC, Font) : 0;
  }
  // The font goes before the lock (members end after the body).
  ~TLockedScreenFont() {
    if (Previous) GdiFontAPI().SelectFont(VectorizerScreenDC, Previous);
    if (Font) GdiFontAPI().DeleteFont(Font);
  }
  TLockedScreenFont(const TLockedScreenFont&) = delete;
  TLockedScreenFont& operator=(const TLockedScreenFont&) = delete;

 private:
  // Declared first, so the lock is taken before the constructor body creates and selects the font.
  // It is released only after the destructor body has restored the old font and deleted the new
  // one.
  TLockGuard<TSafeCriticalSection> Locked{*VectorizerLock};
  HFONT Font = 0;
  HFONT Previous = 0;
};

// Reads a signed 16.16 fixed-point value at any alignment; a raw 98304 gives 1.5.
float FixedAt(const uint8_t* data, uint32_t offset) {
  int32_t raw;
  std::memcpy(&raw, data + offset, 4);
  return float(raw * (1.0 / 65536.0));
}

struct TOutlinePoint {
  float X;
  float Y;
};

TOutlinePoint PointAt(const uint8_t* data, uint32_t offset) {
  return TOutlinePoint{FixedAt(data, offset), FixedAt(data, offset + 4)};
}

uint16_t WordAt(const uint8_t* data, uint32_t offset) {
  uint16_t value;
  std::memcpy(&value, data + offset, 2);
  return value;
}

uint32_t DWordAt(const uint8_t* data, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, data + offset, 4);
  return value;
}

// The curves of one polygon from offset 16 to its end.
void ParseCurves(const uint8_t* polygon, uint32_t size, TPath& points) {
  uint32_t offset = 16;
  // Each record is a type word, a count word and count points of 8 bytes each. The loop needs room
  // for the record header and at least one point.
  while (offset + 12 <= size) {
    uint16_t type = WordAt(polygon, offset);
    uint32_t count = WordAt(polygon, offset + 2);
    // Points that would lie past the polygon are not read.
    uint32_t available = std::min(count, (size - offset - 4) / 8);
    const uint32_t first = offset + 4;
    auto point = [&](uint32_t k) { return PointAt(polygon, first + 8 * k); };
    switch (type) {
      case TT_PRIM_LINE:
        for (uint32_t k = 0; k < available; ++k) PathAddPoint(points, point(k).X, point(k).Y, pkLine);
        break;
      case TT_PRIM_QSPLINE:
        if (available > 1) {
          // Each control point is emitted with an end point: either the midpoint to the next
          // control point, or the last point itself. Three points P0, P1, P2 give P0, mid(P0,P1),
          // P1, P2, while a single point adds nothing.
          for (uint32_t k = 0; k + 1 < available; ++k) {
            TOutlinePoint control = point(k), next = point(k + 1);
            PathAddPoint(points, control.X, control.Y, pkQuadratic);
            // Between two control points the curve passes their midpoint.
            if (k + 2 == available)
              PathAddPoint(points, next.X, next.Y, pkQuadratic);
            else
              PathAddPoint(points, (control.X + next.X) / 2, (control.Y + next.Y) / 2, pkQuadratic);
          }
        }
        break;
      case TT_PRIM_CSPLINE:
        // Points are taken three at a time; one or two left over at the end are dropped.
        for (uint32_t k = 0; k + 3 <= available; k += 3)
          for (uint32_t j = k; j < k + 3; ++j) PathAddPoint(points, point(j).X, point(j).Y, pkCubic);
        break;
      default:
        break;
    }
    // A record that was cut off is the last one read.
    if (available < count) return;
    offset += 4 + 8 * count;
  }
}
}  // namespace

void ParseFontKey(const UnicodeString& key, UnicodeString& name, uint8_t& style) {
  // The appended colon makes the first find always succeed. For example, "Arial:Bold, Italic"
  // gives name "Arial" and words "Bold, Italic", and a key without a colon is all name with no
  // style.
  UnicodeString text = key + u':';
  size_t colon = text.find(u':');
  name = text.substr(0, colon);
  size_t end = text.find(u':', colon + 1);
  UnicodeStringView words = UnicodeStringView(text).substr(colon + 1, end - colon - 1);
  static const UnicodeStringView Words[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  style = 0;
  size_t pos = 0;
  // At most four words are looked at, and only leading blanks and tabs are removed. Each word sets
  // the bit of its place in Words, so "Bold, Italic" gives 1 | 2 = 3.
  for (int32_t n = 0; n < 4 && pos <= words.size(); ++n) {
    size_t comma = words.find(u',', pos);
    if (comma == UnicodeStringView::npos) comma = words.size();
    UnicodeStringView word = words.substr(pos, comma - pos);
    while (!word.empty() && (word.front() == u' ' || word.front() == u'\t')) word.remove_prefix(1);
    for (int32_t bit = 0; bit < 4; ++bit)
      if (word == Words[bit]) style |= uint8_t(1 << bit);
    pos = comma + 1;
  }
}

void ParseGlyphOutline(const uint8_t* data, uint32_t size, TPath& points) {
  points.Count = 0;
  uint32_t offset = 0;
  // Each polygon starts with a 16-byte header holding its byte size, its type and its start point
  // at offset 8. Because each step is clamped to what is left, offset never passes size.
  while (size - offset >= 16) {
    const uint8_t* polygon = data + offset;
    uint32_t polygonSize = DWordAt(polygon, 0);
    Assert(DWordAt(polygon, 4) == TT_POLYGON_TYPE, u"GetGlyphOutline: don't exist HeaderType", WinTextVectorizerUnit, 208);
    // A size that cannot hold its own header, or runs past the data, would
    // never end or read outside it.
    if (polygonSize < 16) return;
    polygonSize = std::min(polygonSize, size - offset);
    TOutlinePoint start = PointAt(polygon, 8);
    PathAddPoint(points, start.X, start.Y, pkMove);
    // The clamped polygonSize bounds the curve records, so they stop at this polygon's end.
    ParseCurves(polygon, polygonSize, points);
    offset += polygonSize;
  }
}

// For example, with A 1, B 10 and ink from -2 to 12, the shift of 3 moves the ink to 1..15. Then
// 15 - 1 - 10 = 4 > 0, so factor 10 / 14 maps 15 to 11 = A + B and keeps 1 fixed.
void FitOutlineToABC(TPath& points, const ABC& abc) {
  if (points.Count == 0) return;
  float minX = points.Items[0].X, maxX = minX;
  for (int32_t i = 1; i < points.Count; ++i) {
    minX = std::min(minX, points.Items[size_t(i)].X);
    maxX = std::max(maxX, points.Items[size_t(i)].X);
  }
  const float a = float(abc.abcA), b = float(abc.abcB);
  float shift = a - minX;
  if (shift > 0 && minX < maxX) {
    for (int32_t i = 0; i < points.Count; ++i) points.Items[size_t(i)].X += shift;
    minX += shift;
    maxX += shift;
  }
  // The maxX > minX check keeps the division away from zero.
  if (maxX - a - b > 0 && maxX > minX) {
    float factor = (a + b - minX) / (maxX - minX);
    for (int32_t i = 0; i < points.Count; ++i) {
      float& x = points.Items[size_t(i)].X;
      x = (x - minX) * factor + minX;
    }
  }
}

void GlyphOutlineToPoints(TPath& points, HDC dc, uint16_t glyphIndex) {
  points.Count = 0;
  // The matrix is the identity in x and -1 in y, so the outline is flipped vertically.
  MAT2 matrix{FixedOfDouble(1.0), FixedOfDouble(0), FixedOfDouble(0), FixedOfDouble(-1.0)};
  GLYPHMETRICS metrics;
  // The first call, with no buffer, returns only the size needed; 0 means a glyph with no outline.
  uint32_t size = GdiFontAPI().GetGlyphOutlineW(dc, glyphIndex, OutlineFormat, metrics, 0, nullptr, matrix);
  if (size == 0 || size == GDI_ERROR) return;
  // The buffer is rounded up to four bytes, e.g. 37 to 40.
  std::vector<uint8_t> buffer((size + 3) & ~3u);
  uint32_t written =
      GdiFontAPI().GetGlyphOutlineW(dc, glyphIndex, OutlineFormat, metrics, uint32_t(buffer.size()), buffer.data(), matrix);
  if (written == 0 || written == GDI_ERROR) return;
  // Only the bytes that both calls agree on are parsed.
  ParseGlyphOutline(buffer.data(), std::min(written, size), points);
  ABC abc;
  // Without the hook, or when it fails, the outline is left as read.
  if (GetGlyphABCWidthsHook && GetGlyphABCWidthsHook(dc, &glyphIndex, 0, 1, &abc)) FitOutlineToABC(points, abc);
}

// TWinVectorizer

TRef<TTextElement> TWinVectorizer::CreateTextElement(const TFontParams& font, const UnicodeString& text, int32_t,
                                                     int32_t) {
  // The element takes its own screen DC for the layout, not the shared one.
  TRef<TWinTextElement> element = New<TWinTextElement>(font, 0);
  // Runs the substitution could not cover pass unchanged. A covered run stays only if its font is
  // an outline font; otherwise the element tries its next fallback font.
  element->RunFilter = [this](const UnicodeString&, int32_t, int32_t, const TFontParams& runFont, bool covered,
                              bool& accept) { accept = !covered || IsOutlineFont(runFont); };
  // The filter is cleared on both paths, so the returned element holds no callback that captures
  // this vectorizer.
  try {
    // The start and count arguments are unused; the whole text goes in at the first position.
    element->InsertText(1, text, 1, int32_t(text.size()));
  } catch (...) {
    element->RunFilter = nullptr;
    throw;
  }
  element->RunFilter = nullptr;
  return element;
}

bool TWinVectorizer::IsOutlineFont(const TFontParams& font) {
  TLockedScreenFont selected(font);
  TEXTMETRICW tm;
  if (!GdiFontAPI().GetTextMetricsW(VectorizerScreenDC, tm)) return false;
  uint8_t pitch = tm.tmPitchAndFamily;
  // Accepts TrueType fonts, or device fonts that carry vector data.
  return (pitch & TMPF_TRUETYPE) || ((pitch & TMPF_DEVICE) && (pitch & TMPF_VECTOR));
}

void TWinVectorizer::GetDecorationMetrics(TDecorationMetrics& metrics, const TFontParams& font) {
  TLockedScreenFont selected(font);
  OUTLINETEXTMETRICW otm;
  if (GdiFontAPI().GetOutlineTextMetricsW(VectorizerScreenDC, otm)) {
    metrics.Ascent = otm.otmTextMetrics.tmAscent;
    metrics.Descent = otm.otmTextMetrics.tmDescent;
    metrics.UnderlinePosition = float(otm.otmsUnderscorePosition);
    metrics.UnderlineSize = float(otm.otmsUnderscoreSize);
    metrics.StrikeOutPosition = float(otm.otmsStrikeoutPosition);
    metrics.StrikeOutSize = float(otm.otmsStrikeoutSize);
    return;
  }
  // Without outline metrics, the decoration comes from ascent and descent: ascent 16 and descent 4
  // give an underline at -2 of size 1 and a strike-out at 6 of size 1. If GetTextMetricsW also
  // fails, all six values are 0.
  TEXTMETRICW tm;
  int32_t ascent = 0, descent = 0;
  if (GdiFontAPI().GetTextMetricsW(VectorizerScreenDC, tm)) {
    ascent = tm.tmAscent;
    descent = tm.tmDescent;
  }
  metrics.Ascent = ascent;
  metrics.Descent = descent;
  metrics.UnderlinePosition = -descent * 0.5f;
  metrics.UnderlineSize = descent * 0.25f;
  metrics.StrikeOutPosition = (ascent - descent) * 0.5f;
  metrics.StrikeOutSize = metrics.UnderlineSize;
}

bool TWinVectorizer::GetGlyphOutline(const TGlyphInfo& glyph, TPath& points) {
  TFontParams font;
  // The glyph's font key and size rebuild the font the glyph was laid out in.
  ParseFontKey(glyph.FontKey, font.FontName, font.Style);
  font.Size = glyph.Size;
  TLockedScreenFont selected(font);
  GlyphOutlineToPoints(points, VectorizerScreenDC, glyph.GlyphIndex);
  return true;
}

TRef<TColorGlyph> TWinVectorizer::GetColorGlyph(const TGlyphInfo& glyph) {
  TFontParams font;
  ParseFontKey(glyph.FontKey, font.FontName, font.Style);
  font.Size = glyph.Size;
  TColorGlyphPicture picture;
  {
    TLockedScreenFont selected(font);
    if (!GdiFontAPI().GetColorGlyph(VectorizerScreenDC, glyph.GlyphIndex, picture)) return nullptr;
  }
  // There must be exactly one pixel per cell of Width by Height; anything else yields no colour
  // glyph.
  if (picture.Width <= 0 || picture.Height <= 0 ||
      picture.Pixels.size() != size_t(picture.Width) * size_t(picture.Height))
    return nullptr;
  TRef<TColorGlyph> color = New<TColorGlyph>();
  color->Width = picture.Width;
  color->Height = picture.Height;
  color->Pixels = std::move(picture.Pixels);
  // The bitmap is scaled by Scale: 32 pixels at scale 0.5 span 16 units from Left.
  color->Box = TFloatRect{picture.Left, picture.Top, picture.Left + picture.Width * picture.Scale,
                          picture.Top + picture.Height * picture.Scale};
  return color;
}

void InitWinTextVectorizer() {
  VectorizerScreenDC = GdiAPI().GetDC(0);
  VectorizerLock = New<TSafeCriticalSection>();
  // The factory hook is set last, after the DC and lock it relies on exist.
  VectorizerFactory = &CreateWinVectorizer;
}

void DoneWinTextVectorizer() {
  // Teardown runs in reverse: the hook goes back first, so no new vectorizer is made while the
  // lock and DC are being released.
  VectorizerFactory = &NilVectorizerFactory;
  VectorizerLock.reset();
  if (VectorizerScreenDC) GdiAPI().ReleaseDC(0, VectorizerScreenDC);
  VectorizerScreenDC = 0;
}
