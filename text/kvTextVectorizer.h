// The vectorizer: what vector text needs of the platform's fonts. It lays a
// text out restricted to outline fonts (and fonts of colour glyphs), reads
// a font's decoration metrics and turns one laid-out glyph into a point
// list, or a colour glyph into its picture. The process's vectorizer
// comes from the factory hook, which the platform unit installs.
#pragma once

#include <vector>

#include "imaging/kvColors.h"
#include "imaging/kvGeometry.h"
#include "text/kvRasterizerTypes.h"
#include "text/kvTextElement.h"

// Ascent and descent of a font in pixels; underline and strike-out as
// distances above the baseline (negative below) and thicknesses.
struct TDecorationMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  float UnderlinePosition = 0;
  float UnderlineSize = 0;
  float StrikeOutPosition = 0;
  float StrikeOutSize = 0;
};

// A glyph drawn from a colour picture instead of an outline (an emoji):
// premultiplied BGRA pixels (blue in the low byte), rows top down, and the
// box they fill in pixels at the glyph's size, from the pen on the baseline,
// y downwards.
class TColorGlyph : public TRefObject {
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
  TFloatRect Box;
};

class TVectorizer : public TRefObject {
 public:
  // The text laid out in font; start and count are accepted for the
  // callers' sake and not used (the whole text is laid out). The caller
  // owns the element.
  virtual TRef<TTextElement> CreateTextElement(const TFontParams& font, const UnicodeString& text, int32_t start,
                                               int32_t count) = 0;
  // The glyph's outline in pixels, origin at the pen on the baseline, y
  // downwards; an empty list for a glyph without ink.
  virtual bool GetGlyphOutline(const TGlyphInfo& glyph, TPath& points) = 0;
  // The glyph's colour picture; nil for a glyph drawn from its outline.
  virtual TRef<TColorGlyph> GetColorGlyph(const TGlyphInfo& glyph);
  virtual void GetDecorationMetrics(TDecorationMetrics& metrics, const TFontParams& font) = 0;
  virtual bool IsOutlineFont(const TFontParams& font) = 0;
};

// Returns a new vectorizer; the default returns nil.
using TVectorizerFactory = TRef<TVectorizer> (*)();
extern TVectorizerFactory VectorizerFactory;
TRef<TVectorizer> NilVectorizerFactory();
