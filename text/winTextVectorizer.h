// The vectorizer on the platform's GDI: layout through the GDI text element
// restricted to outline fonts (and fonts of colour glyphs), decoration metrics from the outline metrics,
// and glyph outlines read as cubic Bézier data, y flipped and fitted into
// the glyph's ABC box. Everything that touches the one shared screen device
// context runs under VectorizerLock, so any thread may call it.
#pragma once

#include <cstdint>

#include "core/sxThreads2.h"
#include "core/winGdiFontAPI.h"
#include "text/kvTextVectorizer.h"

class TWinVectorizer : public TVectorizer {
 public:
  TRef<TTextElement> CreateTextElement(const TFontParams& font, const UnicodeString& text, int32_t start,
                                       int32_t count) override;
  // Always true; a glyph without ink gives an empty list.
  bool GetGlyphOutline(const TGlyphInfo& glyph, TPath& points) override;
  TRef<TColorGlyph> GetColorGlyph(const TGlyphInfo& glyph) override;
  void GetDecorationMetrics(TDecorationMetrics& metrics, const TFontParams& font) override;
  bool IsOutlineFont(const TFontParams& font) override;
};

// The name and style bits of a glyph font key ("Name:" and up to four
// comma-separated style words; blanks and tabs before a word are skipped,
// unknown words ignored).
void ParseFontKey(const UnicodeString& key, UnicodeString& name, uint8_t& style);

// The outline data of GetGlyphOutlineW into points (emptied first): each
// polygon a move, lines, quadratic segments as control and end point (kind
// 2), cubic segments as groups of three (kind 3); contours are not closed
// explicitly. Records that run past the data are cut off there.
void ParseGlyphOutline(const uint8_t* data, uint32_t size, TPath& points);
// Moves the outline right when its ink starts left of A, and compresses it
// horizontally when it runs past A + B, keeping its left edge.
void FitOutlineToABC(TPath& points, const ABC& abc);
// The unhinted outline of the glyph index of the font selected in dc, y
// flipped, fitted to the glyph's ABC widths when they can be read.
void GlyphOutlineToPoints(TPath& points, HDC dc, uint16_t glyphIndex);

// The shared screen device context and its lock, from unit start to end.
extern HDC VectorizerScreenDC;
extern TRef<TSafeCriticalSection> VectorizerLock;

// Unit start: the screen DC, the lock and the factory hook; unit end gives
// them back.
void InitWinTextVectorizer();
void DoneWinTextVectorizer();
