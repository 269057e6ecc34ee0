// Shaping of one text in one logical font for the character-placement,
// extent and drawing calls: bidirectional levels (fribidi, left-to-right
// paragraph, explicit embeddings honoured), runs of one level and script
// shaped by HarfBuzz, runs put in display order.
#pragma once

#include <vector>

#include "platform/host/HostFontFaces.h"

struct THostGlyph {
  // The font the glyph is of: the one shaped with, or one standing in for
  // characters it lacks.
  THostFont* Font = nullptr;
  uint16_t Glyph = 0;
  int32_t Advance = 0;  // whole pixels
  int32_t OffsetX = 0;  // drawing offset from the pen, 26.6 pixels (y up)
  int32_t OffsetY = 0;
  int32_t Cluster = 0;  // first UTF-16 unit of the glyph's character cluster
};

struct THostShaped {
  std::vector<THostGlyph> Glyphs;  // display order
  std::vector<uint32_t> Order;     // per UTF-16 unit: display index of its cluster's first glyph
  std::vector<uint8_t> Class;      // per UTF-16 unit: GCPCLASS_ value
  int32_t Width = 0;
};

// Reorder off shapes the whole text left to right in logical order. With
// linkFonts, characters the font lacks are shaped in a font that has them
// (as the system's text output links fonts); glyph indices then belong to
// several fonts.
void ShapeText(THostFont& font, const char16_t* text, int32_t count, bool reorder, THostShaped& shaped,
               bool linkFonts = false);
