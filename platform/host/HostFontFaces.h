// Installed faces and the logical fonts made from them, shared by the font
// files of the platform layer. fontconfig finds a face for a family name
// (with the usual Windows families aliased to their metric twins),
// FreeType reads its tables, outlines and bitmaps, HarfBuzz maps characters
// and shapes. Metrics follow the system's rules: 96 DPI, a negative height
// is the em size in pixels, ascent and descent from the OS/2 Windows
// metrics.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/winGdiFontAPI.h"

// One face file (or one face of a collection), opened once per process.
class THostFace {
 public:
  ~THostFace();

  FT_Face Face = nullptr;
  hb_face_t* HbFace = nullptr;
  // A FreeType face serves one call at a time: size changes and glyph loads
  // go under this lock.
  std::mutex Lock;
  UnicodeString Family;
  bool Bold = false;
  bool Italic = false;
  // Outlines, or colour pictures that are scaled to any size.
  bool Scalable = false;
  bool FixedPitch = false;
  // Glyphs with colour pictures (bitmaps or layers), drawn in their own
  // colours.
  bool Color = false;

  // Code points the face maps, as sorted inclusive ranges; read once.
  const std::vector<DWRITE_UNICODE_RANGE>& Coverage();

 private:
  std::once_flag CoverageOnce;
  std::vector<DWRITE_UNICODE_RANGE> CoverageRanges;
};

// A logical font: a face at a pixel size, with the bold and italic the face
// lacks made up by emboldening and slanting the outlines.
class THostFont {
 public:
  ~THostFont();

  LOGFONTW Log;
  std::shared_ptr<THostFace> Face;
  int32_t Ppem = 16;
  bool FakeBold = false;
  bool FakeItalic = false;
  hb_font_t* HbFont = nullptr;
  TEXTMETRICW Metrics;
  OUTLINETEXTMETRICW OutlineMetrics;

  // 0 when the face has no glyph for the code point.
  uint16_t GlyphOf(uint32_t codePoint) const;
  // Whole-pixel advance, as the system spaces glyphs.
  int32_t Advance(uint16_t glyph) const;
  // Ink extent of the unhinted glyph in whole pixels; A + B + C is the
  // advance.
  ABC GlyphABC(uint16_t glyph);
  // Loads the glyph's unhinted outline at the font's size (with the made-up
  // styles applied) into the face's glyph slot. The caller holds Face->Lock.
  bool LoadOutlineLocked(uint16_t glyph, int32_t loadFlags);
  // The glyph's colour picture at the font's size; false for a face without
  // colour glyphs or a glyph without a picture. The caller holds Face->Lock.
  bool LoadColorGlyphLocked(uint16_t glyph, TColorGlyphPicture& picture);
  bool LoadColorGlyph(uint16_t glyph, TColorGlyphPicture& picture);
  // The font of this size and style in the installed face that draws the
  // code point, for text this font lacks (as the system links fonts); nil
  // when this font has it or no face does. Lives as long as this font.
  THostFont* FallbackFor(uint32_t codePoint);

 private:
  std::mutex AbcLock;
  std::unordered_map<uint16_t, ABC> AbcCache;
  std::mutex FallbackLock;
  std::map<const THostFace*, std::shared_ptr<THostFont>> Fallbacks;
};

// A new logical font for the record; nil only when no face at all is
// installed.
std::shared_ptr<THostFont> NewHostFont(const LOGFONTW& font);
// The family names of the installed faces, each once, in fontconfig's order
// with whether they are scalable outlines and fixed pitch.
struct THostFamily {
  UnicodeString Name;
  // Outlines, or colour pictures that are scaled to any size.
  bool Scalable = false;
  bool FixedPitch = false;
  // Glyphs with colour pictures (bitmaps or layers), drawn in their own
  // colours.
  bool Color = false;
};
std::vector<THostFamily> HostFontFamilies();
// fontconfig's choice for the generic sans-serif family.
UnicodeString HostDefaultSansFamily();

void InitHostFontFaces();
void DoneHostFontFaces();
