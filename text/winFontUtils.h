// The font services on the platform's GDI: logical fonts from the
// text-style record, text metrics, measuring with overhangs, text rendered
// into an image with a straight alpha channel, and the two entry points
// bound by name (Unicode coverage, ABC widths by glyph index) published as
// hooks. Every call takes and gives back its own screen device context, so
// the services may be called from any thread.
#pragma once

#include <atomic>
#include <vector>

#include "core/winGdiFontAPI.h"
#include "imaging/FastDIB.h"
#include "text/kvTextServices.h"

class TFontUnicodeChars;

void GetScreenDpi(int32_t& dpiX, int32_t& dpiY);
// Fills the record for a name, a size in points at dpi and the style bits.
// A name of 32 characters or more gives an Arial record. Always true.
bool FillLogFont(LOGFONTW& logFont, int32_t dpi, const UnicodeString& name, float size, uint8_t style);
// A font at the screen's vertical DPI; the caller deletes it.
HFONT CreateFontFromParams(const TFontParams& params);
// Width of count characters from the 1-based start, widened by the negative
// bearings of the first and last character, which come back as overhangs.
int32_t MeasureTextRangeDC(HDC dc, const UnicodeString& text, int32_t start, int32_t count, int32_t& leftOverhang,
                           int32_t& rightOverhang);

struct TTextExtentInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t LeftOverhang = 0;
  int32_t BodyWidth = 0;
  int32_t RightOverhang = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
};
void GetTextExtentInfo(TTextExtentInfo& info, HDC dc, const UnicodeString& text, int32_t start, int32_t count);
void ApplyTextColors(HDC dc, const TFontParams& params);

class TWinFontUtils : public TFontUtils {
 public:
  // The system's message font with the button colours, opaque.
  void GetDefaultFontParams(TFontParams& params) override;
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) override;
  void GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& thickness) override;
  int32_t MeasureText(const TFontParams& params, const UnicodeString& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang) override;
  TRef<TImage> RenderTextBitmap(const TFontParams& params, const UnicodeString& text, int32_t start, int32_t count,
                                TPoint& origin) override;
};

// A DIB that counts the live instances, so that rendering can keep the
// number of DIB sections bounded.
class TCountDib : public TFastDIB {
 public:
  void Create();

 protected:
  void Dispose() override;
};
extern std::atomic<int32_t> LiveDibCount;
// Above this many live counted DIBs, rendered text goes to plain memory.
constexpr int32_t MaxLiveDibs = 200;
TRef<TDibBitmap> CreateCountedDibBitmap(int32_t width, int32_t height, int32_t bitCount);

// Adds every code point the font covers to chars; false without the entry
// point or when the font reports nothing.
using TFontCoverageHook = bool (*)(const TFontParams& font, TFontUnicodeChars* chars);
// ABC widths of count glyph indices from glyphs[start].
using TGlyphABCWidthsHook = bool (*)(HDC dc, const uint16_t* glyphs, int32_t start, int32_t count, ABC* abcs);
extern TFontCoverageHook GetFontCoverageHook;
extern TGlyphABCWidthsHook GetGlyphABCWidthsHook;

// Unit start: binds the entry points, installs the hooks and FontUtils.
void InitWinFontUtils();
void DoneWinFontUtils();

// One call of the system's character placement with the result arrays a
// caller asks for (bits of arrays: gaOutString, gaOrder, ...). Per-character
// arrays have count entries; the glyph arrays room for (count × 3) div 2 +
// 16 glyphs, so a script that makes more glyphs than characters fits.
// When the call fails: identity order, glyphs from the glyph-index call
// (missing ones marked 0xFFFF) spaced by their ABC advances, no classes.
enum : uint32_t {
  gaOutString = 1,
  gaOrder = 2,
  gaDx = 4,
  gaCaretPos = 8,
  gaClass = 16,
  gaGlyphs = 32,
};
struct TCharacterPlacement {
  bool Ok = false;
  uint32_t GlyphCount = 0;
  std::vector<char16_t> OutString;
  std::vector<uint32_t> Order;
  std::vector<int32_t> Dx;
  std::vector<int32_t> CaretPos;
  std::vector<uint8_t> Class;
  std::vector<uint16_t> Glyphs;
};
int32_t GlyphCapacity(int32_t count);
// Per UTF-16 unit of a placement's order (the display index of each unit's
// cluster): whether it continues the unit before it on screen, in the same
// cluster or in a cluster right beside it on either side. A cluster's
// glyphs reach to the next cluster's first glyph, so clusters of several
// glyphs (a letter with its marks) stay neighbours.
std::vector<bool> ContinuesOnScreen(const std::vector<uint32_t>& order, size_t count);
void CharacterPlacement(TCharacterPlacement& result, HDC dc, const char16_t* text, int32_t count, uint32_t flags,
                        uint32_t arrays);
