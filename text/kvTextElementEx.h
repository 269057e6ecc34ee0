// A text element that also gives its laid-out glyphs, one TGlyphInfo per
// glyph in display order: what vector text is made from.
#pragma once

#include "text/kvTextElement.h"

class TTextElementEx : public TTextElement {
 public:
  virtual int32_t GetGlyphCount() = 0;
  // Glyph n, 0-based, in display order.
  virtual void GetGlyphInfo(int32_t n, TGlyphInfo& info) = 0;
};
