/*
 * Holds the process-wide font API, its checked accessor and the default GetColorGlyph.
 */
#include "core/winGdiFontAPI.h"

#include "core/sxExceptions.h"

TGdiFontAPI* GdiFontAPIClass = nullptr;

TGdiFontAPI& GdiFontAPI() {
  Assert(GdiFontAPIClass != nullptr, u"GdiFontAPIClass not assigned", "winGdiFontAPI", 1);
  return *GdiFontAPIClass;
}

// The default clears picture and reports no colour picture, so glyphs are drawn from their
// outlines.
bool TGdiFontAPI::GetColorGlyph(HDC, uint16_t, TColorGlyphPicture& picture) {
  picture = TColorGlyphPicture();
  return false;
}
