// The font calls of GDI and the font-coverage calls of DirectWrite that the
// text units use: logical fonts, text metrics, ABC widths, glyph indices,
// character placement (shaping and reordering), glyph outlines, Unicode
// coverage, family enumeration and text drawing onto a device context. An
// abstract class that the platform layer implements, with the system's
// records, flags and results.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/sxTypes.h"
#include "core/winGdiAPI.h"

using HFONT = HGDIOBJ;

constexpr uint32_t GDI_ERROR = 0xFFFFFFFF;
constexpr int32_t LF_FACESIZE = 32;
constexpr int32_t FW_DONTCARE = 0;
constexpr int32_t FW_NORMAL = 400;
constexpr int32_t FW_BOLD = 700;
constexpr uint8_t ANSI_CHARSET = 0;
constexpr uint8_t DEFAULT_CHARSET = 1;
constexpr uint8_t PROOF_QUALITY = 2;

// Text metrics: tmPitchAndFamily bits (TMPF_FIXED_PITCH is set for
// variable-pitch fonts).
constexpr uint8_t TMPF_FIXED_PITCH = 1;
constexpr uint8_t TMPF_VECTOR = 2;
constexpr uint8_t TMPF_TRUETYPE = 4;
constexpr uint8_t TMPF_DEVICE = 8;
// LOGFONT pitch values and family kinds.
constexpr uint8_t FIXED_PITCH = 1;
constexpr uint8_t VARIABLE_PITCH = 2;
constexpr uint8_t FF_ROMAN = 0x10;
constexpr uint8_t FF_SWISS = 0x20;
constexpr uint8_t FF_MODERN = 0x30;
// Font types of the family enumeration.
constexpr uint32_t RASTER_FONTTYPE = 1;
constexpr uint32_t DEVICE_FONTTYPE = 2;
constexpr uint32_t TRUETYPE_FONTTYPE = 4;

// GetCharacterPlacementW flags and classes.
constexpr uint32_t GCP_REORDER = 0x2;
constexpr uint32_t GCP_USEKERNING = 0x8;
constexpr uint32_t GCP_GLYPHSHAPE = 0x10;
constexpr uint32_t GCP_LIGATE = 0x20;
constexpr uint32_t GCP_DIACRITIC = 0x100;
constexpr uint32_t GCP_CLASSIN = 0x80000;
constexpr uint8_t GCPCLASS_LATIN = 1;
constexpr uint8_t GCPCLASS_HEBREW = 2;
constexpr uint8_t GCPCLASS_ARABIC = 2;
constexpr uint8_t GCPCLASS_NEUTRAL = 3;
constexpr uint8_t GCPCLASS_LOCALNUMBER = 4;
constexpr uint8_t GCPCLASS_LATINNUMBER = 5;

constexpr uint32_t GGI_MARK_NONEXISTING_GLYPHS = 1;

// GetGlyphOutlineW formats and the records of its outline data.
constexpr uint32_t GGO_METRICS = 0;
constexpr uint32_t GGO_NATIVE = 2;
constexpr uint32_t GGO_BEZIER = 3;
constexpr uint32_t GGO_GLYPH_INDEX = 0x80;
constexpr uint32_t GGO_UNHINTED = 0x100;
constexpr uint32_t TT_POLYGON_TYPE = 24;
constexpr uint16_t TT_PRIM_LINE = 1;
constexpr uint16_t TT_PRIM_QSPLINE = 2;
constexpr uint16_t TT_PRIM_CSPLINE = 3;

// Text drawing.
constexpr int32_t TRANSPARENT = 1;
constexpr int32_t OPAQUE = 2;
constexpr uint32_t ETO_OPAQUE = 2;
constexpr uint32_t ETO_CLIPPED = 4;

constexpr int32_t COLOR_HIGHLIGHTTEXT = 14;
constexpr int32_t COLOR_BTNFACE = 15;
constexpr int32_t COLOR_BTNTEXT = 18;
constexpr int32_t COLOR_MENUHILIGHT = 29;

struct LOGFONTW {
  int32_t lfHeight = 0;  // negative: the em size in pixels; positive: the cell height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char16_t lfFaceName[LF_FACESIZE] = {};
};

// The family name of a record's lfFaceName.
inline UnicodeString FaceNameOf(const LOGFONTW& font) {
  size_t length = 0;
  while (length < size_t(LF_FACESIZE) && font.lfFaceName[length]) ++length;
  return UnicodeString(font.lfFaceName, length);
}

struct TEXTMETRICW {
  int32_t tmHeight = 0;
  int32_t tmAscent = 0;
  int32_t tmDescent = 0;
  int32_t tmInternalLeading = 0;
  int32_t tmExternalLeading = 0;
  int32_t tmAveCharWidth = 0;
  int32_t tmMaxCharWidth = 0;
  int32_t tmWeight = 0;
  int32_t tmOverhang = 0;
  int32_t tmDigitizedAspectX = 0;
  int32_t tmDigitizedAspectY = 0;
  char16_t tmFirstChar = 0;
  char16_t tmLastChar = 0;
  char16_t tmDefaultChar = 0;
  char16_t tmBreakChar = 0;
  uint8_t tmItalic = 0;
  uint8_t tmUnderlined = 0;
  uint8_t tmStruckOut = 0;
  uint8_t tmPitchAndFamily = 0;
  uint8_t tmCharSet = 0;
};

// The outline metrics the program reads (the system's record has more).
struct OUTLINETEXTMETRICW {
  uint32_t otmSize = 0;
  TEXTMETRICW otmTextMetrics;
  uint32_t otmEMSquare = 0;
  int32_t otmAscent = 0;
  int32_t otmDescent = 0;
  uint32_t otmLineGap = 0;
  uint32_t otmsCapEmHeight = 0;
  uint32_t otmsXHeight = 0;
  TRect otmrcFontBox;
  int32_t otmItalicAngle = 0;  // tenths of a degree
  uint32_t otmsStrikeoutSize = 0;
  int32_t otmsStrikeoutPosition = 0;
  int32_t otmsUnderscoreSize = 0;
  int32_t otmsUnderscorePosition = 0;  // above the baseline, negative below
};

struct ABC {
  int32_t abcA = 0;
  uint32_t abcB = 0;
  int32_t abcC = 0;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

// Result arrays of GetCharacterPlacementW; any pointer may be nil. lpOrder,
// lpCaretPos and lpClass hold one entry per input character, lpDx and
// lpGlyphs one per glyph in display order. nGlyphs is the capacity of
// lpDx and lpGlyphs on entry and the number of glyphs made on return.
struct GCP_RESULTSW {
  uint32_t lStructSize = 64;
  char16_t* lpOutString = nullptr;
  uint32_t* lpOrder = nullptr;
  int32_t* lpDx = nullptr;
  int32_t* lpCaretPos = nullptr;
  uint8_t* lpClass = nullptr;
  uint16_t* lpGlyphs = nullptr;
  uint32_t nGlyphs = 0;
  int32_t nMaxFit = 0;
};

struct FIXED {
  uint16_t fract = 0;
  int16_t value = 0;
};
struct POINTFX {
  FIXED x;
  FIXED y;
};
struct MAT2 {
  FIXED eM11, eM12, eM21, eM22;
};
struct GLYPHMETRICS {
  uint32_t gmBlackBoxX = 0;
  uint32_t gmBlackBoxY = 0;
  TPoint gmptGlyphOrigin;
  int16_t gmCellIncX = 0;
  int16_t gmCellIncY = 0;
};
// Outline data: polygons of a header and curves, all little-endian words.
struct TTPOLYGONHEADER {
  uint32_t cb = 0;
  uint32_t dwType = 0;
  POINTFX pfxStart;
};
struct TTPOLYCURVE {
  uint16_t wType = 0;
  uint16_t cpfx = 0;
  POINTFX apfx[1];
};
static_assert(sizeof(TTPOLYGONHEADER) == 16 && sizeof(POINTFX) == 8);

inline FIXED FixedOfDouble(double v) {
  int32_t raw = int32_t(v * 65536.0);
  return FIXED{uint16_t(raw & 0xFFFF), int16_t(raw >> 16)};
}
inline int32_t FixedRaw(FIXED f) { return int32_t(uint32_t(uint16_t(f.value)) << 16 | f.fract); }

// Unicode coverage of GDI: ranges of UTF-16 code units (the basic plane).
struct WCRANGE {
  char16_t wcLow = 0;
  uint16_t cGlyphs = 0;
};
struct TGlyphSet {
  uint32_t cbThis = 0;
  uint32_t flAccel = 0;
  uint32_t cGlyphsSupported = 0;
  std::vector<WCRANGE> ranges;
};

// Unicode coverage of DirectWrite: inclusive code-point ranges of a face.
struct DWRITE_UNICODE_RANGE {
  uint32_t first = 0;
  uint32_t last = 0;
};

// A glyph's colour picture: premultiplied BGRA pixels (blue in the low
// byte), rows top down, and where they go in pixels of the font: from the
// pen on the baseline to the picture's top-left corner (y down), and the
// pixels of the font one picture pixel covers.
struct TColorGlyphPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint32_t> Pixels;
  float Left = 0;
  float Top = 0;
  float Scale = 1;
};

// Called per family; false stops the enumeration.
using TFontFamilyProc = std::function<bool(const LOGFONTW& font, const TEXTMETRICW& metrics, uint32_t fontType)>;

class TGdiFontAPI {
 public:
  virtual ~TGdiFontAPI() = default;

  // Never fails for a well-formed record: a family that is not installed is
  // matched to the nearest one. 0 for a nil-like record.
  virtual HFONT CreateFontIndirectW(const LOGFONTW& font) = 0;
  // The font selected before (the device's default font at first).
  virtual HFONT SelectFont(HDC dc, HFONT font) = 0;
  virtual bool DeleteFont(HFONT font) = 0;

  virtual bool GetTextMetricsW(HDC dc, TEXTMETRICW& metrics) = 0;
  // Fills metrics; 0 for a font without outlines.
  virtual uint32_t GetOutlineTextMetricsW(HDC dc, OUTLINETEXTMETRICW& metrics) = 0;
  virtual bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* widths) = 0;
  // ABC widths of count glyph indices (or of the glyphs first..first+count-1
  // when glyphs is nil).
  virtual bool GetCharABCWidthsI(HDC dc, uint32_t first, uint32_t count, const uint16_t* glyphs, ABC* widths) = 0;
  virtual bool GetTextExtentPoint32W(HDC dc, const char16_t* text, int32_t count, SIZE& size) = 0;
  // Width in the low and height in the high 16 bits; 0 on failure.
  virtual uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int32_t count, int32_t maxExtent,
                                          GCP_RESULTSW& results, uint32_t flags) = 0;
  // The count converted, or GDI_ERROR. Missing glyphs are 0xFFFF with
  // GGI_MARK_NONEXISTING_GLYPHS, else the default glyph.
  virtual uint32_t GetGlyphIndicesW(HDC dc, const char16_t* text, int32_t count, uint16_t* glyphs,
                                    uint32_t flags) = 0;
  // The size of the data (with bufferSize 0 or no buffer) or the bytes
  // written; GDI_ERROR on failure.
  virtual uint32_t GetGlyphOutlineW(HDC dc, uint32_t ch, uint32_t format, GLYPHMETRICS& metrics,
                                    uint32_t bufferSize, void* buffer, const MAT2& matrix) = 0;
  // The colour picture of a glyph index of the font selected in dc at its
  // size; false when the glyph has none (it is drawn from its outline).
  virtual bool GetColorGlyph(HDC dc, uint16_t glyph, TColorGlyphPicture& picture);
  // The size of the record, 0 on failure; fills glyphSet when given.
  virtual uint32_t GetFontUnicodeRanges(HDC dc, TGlyphSet* glyphSet) = 0;

  virtual bool ExtTextOutW(HDC dc, int32_t x, int32_t y, uint32_t options, const TRect* rect, const char16_t* text,
                           int32_t count, const int32_t* dx) = 0;
  virtual COLORREF SetTextColor(HDC dc, COLORREF color) = 0;
  virtual int32_t SetBkMode(HDC dc, int32_t mode) = 0;
  virtual COLORREF SetBkColor(HDC dc, COLORREF color) = 0;

  // One call per family, with its regular face.
  virtual int32_t EnumFontFamiliesW(HDC dc, const TFontFamilyProc& proc) = 0;
  // The message font of the non-client metrics; false when unknown.
  virtual bool GetMessageFont(LOGFONTW& font) = 0;
  virtual COLORREF GetSysColor(int32_t index) = 0;

  // DirectWrite's side: whether the system font collection answers face
  // coverage; the Unicode ranges of the face of the font selected in dc
  // (false when unreadable; ranges may be nil to ask the count); the
  // family names of the collection.
  virtual bool DWriteCoverageAvailable() = 0;
  virtual bool GetUnicodeRangesDW(HDC dc, uint32_t maxCount, DWRITE_UNICODE_RANGE* ranges,
                                  uint32_t& actualCount) = 0;
  virtual void EnumFamilyNamesDW(std::vector<UnicodeString>& names) = 0;
};

// The process-wide implementation, installed by the platform layer. Not
// owned: the platform keeps it alive.
extern TGdiFontAPI* GdiFontAPIClass;
// GdiFontAPIClass, checked.
TGdiFontAPI& GdiFontAPI();
