/*
 * Maps logical font records to installed font files through fontconfig, opens them with FreeType
 * and HarfBuzz, and derives the system's text and outline metrics from their tables. A family name
 * goes through the alias table and fontconfig matching in ResolveFace, cached per case-folded name
 * and style; characters a face lacks go through FallbackFace, cached per code point and style.
 * Opened faces are shared by file and index in FacesByFile, and that global state and fontconfig
 * are guarded by FacesLock, while each face's FreeType object has its own Lock and each font its
 * AbcLock and FallbackLock. InitHostFontFaces must run before any face can open; DoneHostFontFaces
 * empties the caches and stops fontconfig, which starts again on the next lookup.
 */
#include "platform/host/HostFontFaces.h"

#include <fontconfig/fontconfig.h>
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "core/kvCaseFolding.h"
#include "core/kvEmoji.h"
#include "core/kvUTF8.h"

namespace {

// Families that shows name most often, with the installed faces drawn to
// the same widths (or the nearest in look and coverage), first found wins.
struct TAlias {
  // The family as a program names it, matched without regard to case through SameFamily.
  const char* Family;
  const char* Targets[3];
};
const TAlias Aliases[] = {
    {"Arial", {"Liberation Sans", "Arimo", nullptr}},
    {"Helvetica", {"Liberation Sans", "Arimo", nullptr}},
    {"Times New Roman", {"Liberation Serif", "Tinos", nullptr}},
    {"Courier New", {"Liberation Mono", "Cousine", nullptr}},
    {"Calibri", {"Carlito", nullptr, nullptr}},
    {"Cambria", {"Caladea", nullptr, nullptr}},
    {"Microsoft Sans Serif", {"Liberation Sans", "Arimo", nullptr}},
    {"MS Sans Serif", {"Liberation Sans", "Arimo", nullptr}},
    {"Segoe UI", {"Noto Sans", "DejaVu Sans", nullptr}},
    {"Tahoma", {"DejaVu Sans", "Noto Sans", nullptr}},
    {"Verdana", {"DejaVu Sans", "Noto Sans", nullptr}},
    {"Georgia", {"DejaVu Serif", "Noto Serif", nullptr}},
    {"Ebrima", {"Noto Sans Ethiopic", nullptr, nullptr}},
    {"Gadugi", {"Noto Sans Cherokee", nullptr, nullptr}},
    {"Leelawadee UI", {"Noto Sans Thai", nullptr, nullptr}},
    {"Nirmala UI", {"Noto Sans Devanagari", nullptr, nullptr}},
    {"Mangal", {"Noto Sans Devanagari", nullptr, nullptr}},
    {"Latha", {"Noto Sans Tamil", nullptr, nullptr}},
    {"Mongolian Baiti", {"Noto Sans Mongolian", nullptr, nullptr}},
    {"Microsoft PhagsPa", {"Noto Sans PhagsPa", nullptr, nullptr}},
    {"Microsoft Tai Le", {"Noto Sans Tai Le", nullptr, nullptr}},
    {"Khmer UI", {"Noto Sans Khmer", nullptr, nullptr}},
    {"Lao UI", {"Noto Sans Lao", nullptr, nullptr}},
    {"Sylfaen", {"Noto Sans Armenian", "Noto Sans Georgian", nullptr}},
    {"Estrangelo Edessa", {"Noto Sans Syriac", nullptr, nullptr}},
    {"Malgun Gothic", {"Noto Sans CJK KR", "Droid Sans Fallback", nullptr}},
    {"Microsoft JhengHei UI", {"Noto Sans CJK TC", "Droid Sans Fallback", nullptr}},
    {"Microsoft YaHei UI", {"Noto Sans CJK SC", "Droid Sans Fallback", nullptr}},
    {"Yu Gothic UI", {"Noto Sans CJK JP", "Droid Sans Fallback", nullptr}},
    {"Ms Gothic", {"Noto Sans CJK JP", "Droid Sans Fallback", nullptr}},
    {"Meiryo UI", {"Noto Sans CJK JP", "Droid Sans Fallback", nullptr}},
    {"EmojiOne Color", {"Noto Color Emoji", "Noto Sans Symbols2", nullptr}},
};

// Stays null until InitHostFontFaces succeeds, and OpenFaceLocked opens nothing while it is null.
FT_Library Library = nullptr;
std::mutex FacesLock;  // the library, the face table and fontconfig
// Keyed by path and face index, e.g. "fonts.ttc#1". A face stays here until DoneHostFontFaces, and
// fonts holding its shared_ptr keep it alive after that.
std::map<std::string, std::shared_ptr<THostFace>> FacesByFile;

// The Fake flags tell drawing and metrics to make bold or italic themselves because the chosen
// face does not carry that style.
struct TFaceChoice {
  std::shared_ptr<THostFace> Face;
  bool FakeBold = false;
  bool FakeItalic = false;
};
// Keyed by case-folded family and style bits (bold 1, italic 2), so "ARIAL" bold italic is
// ("arial", 3). Choices with no face are stored too, so a missing family is searched only once.
std::map<std::pair<UnicodeString, int32_t>, TFaceChoice> ChoiceCache;
// Faces for characters a font lacks, by code point and style.
std::map<std::pair<uint32_t, int32_t>, TFaceChoice> FallbackCache;

// Fontconfig reads its whole configuration when it starts: only a program
// that asks for a font pays for that.
bool FontconfigStarted = false;
// Callers hold FacesLock; the flag is cleared again by DoneHostFontFaces so the next lookup
// restarts fontconfig.
void StartFontconfigLocked() {
  if (FontconfigStarted) return;
  FcInit();
  FontconfigStarted = true;
}

// Compares through UTF-16 case folding, so "dejavu sans" matches "DejaVu Sans".
bool SameFamily(const FcChar8* a, const std::string& b) {
  return SameText(Utf8ToUnicode(reinterpret_cast<const char*>(a)), Utf8ToUnicode(b));
}

// Returns the shared face for this file and index, or null when the library is not started or
// FreeType cannot open it; failures are not stored, so they are tried again on each call.
std::shared_ptr<THostFace> OpenFaceLocked(const std::string& file, int32_t index) {
  std::string key = file + "#" + std::to_string(index);
  auto found = FacesByFile.find(key);
  if (found != FacesByFile.end()) return found->second;
  FT_Face face = nullptr;
  if (!Library || FT_New_Face(Library, file.c_str(), index, &face) != 0) return nullptr;
  auto hostFace = std::make_shared<THostFace>();
  hostFace->Face = face;
  // HarfBuzz reads the file on its own, so shaping never waits for the
  // FreeType face's lock.
  hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
  // The HarfBuzz face keeps its own reference to the blob, so dropping ours right after is what
  // leaves the face as the blob's only owner.
  hostFace->HbFace = hb_face_create(blob, uint32_t(index));
  hb_blob_destroy(blob);
  hostFace->Family = Utf8ToUnicode(face->family_name ? face->family_name : "");
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // An OS/2 version of 0xFFFF is FreeType's mark for a missing table, so only a real table's
  // weight class counts.
  hostFace->Bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ||
                   (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 600);
  hostFace->Italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  hostFace->Color = FT_HAS_COLOR(face);
  // Colour faces count as scalable even when they hold only bitmap strikes, because
  // LoadColorGlyphLocked scales the chosen strike to any size.
  hostFace->Scalable = FT_IS_SCALABLE(face) || hostFace->Color;
  // Colour emoji all share one width: that makes no typewriter face.
  hostFace->FixedPitch = FT_IS_FIXED_WIDTH(face) && !hostFace->Color;
  FacesByFile[key] = hostFace;
  return hostFace;
}

// A face drawn at every size: outlines, or colour pictures that are scaled
// (a face of plain bitmaps only can be neither scaled well nor turned into
// outlines).
bool IsDrawable(FcPattern* face) {
  // Properties the pattern lacks leave these false.
  FcBool outline = FcFalse, color = FcFalse;
  FcPatternGetBool(face, FC_OUTLINE, 0, &outline);
  FcPatternGetBool(face, FC_COLOR, 0, &color);
  return outline || color;
}

// The caller owns the returned pattern and must destroy it.
FcPattern* NewPatternLocked(const char* family, bool bold, bool italic) {
  StartFontconfigLocked();
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  return pattern;
}

// fontconfig's best drawable face for one family name, prepared for
// drawing; the best face of all when none is drawable.
FcPattern* MatchLocked(const std::string& family, bool bold, bool italic) {
  // The configuration and default substitutions must be applied before FcFontMatch, or aliases
  // such as "sans-serif" would not be resolved.
  FcPattern* pattern = NewPatternLocked(family.c_str(), bold, italic);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  if (!match || IsDrawable(match)) {
    FcPatternDestroy(pattern);
    return match;
  }
  // The best face is not drawable: the best one that is, in fontconfig's
  // order.
  FcPatternDestroy(match);
  match = nullptr;
  // The full sorted list, not trimmed, so a drawable face further down is still reachable.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  if (sorted && sorted->nfont > 0) {
    // Starts from the best face so that something is returned even when no face in the list is
    // drawable.
    FcPattern* chosen = sorted->fonts[0];
    for (int32_t i = 0; i < sorted->nfont; ++i) {
      if (IsDrawable(sorted->fonts[i])) {
        chosen = sorted->fonts[i];
        break;
      }
    }
    // Merges the request into the chosen face (size, embolden, matrix); the caller destroys the
    // result.
    match = FcFontRenderPrepare(nullptr, pattern, chosen);
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return match;
}

// Fonts may list several family names, localized ones among them; every index is tried until
// fontconfig reports no more.
bool IsFamily(FcPattern* match, const std::string& family) {
  FcChar8* name = nullptr;
  for (int32_t i = 0; FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch; ++i)
    if (SameFamily(name, family)) return true;
  return false;
}

// Gives a choice with no face when the pattern names no file or the file fails to open.
TFaceChoice ChoiceOf(FcPattern* match, bool bold, bool italic) {
  TFaceChoice choice;
  FcChar8* file = nullptr;
  int32_t index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) return choice;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  choice.Face = OpenFaceLocked(reinterpret_cast<const char*>(file), index);
  if (!choice.Face) return choice;
  // fontconfig rewrites the weight and slant of its answer when it asks for
  // synthesis: the face's own style counts, and its embolden flag and
  // slanting matrix.
  FcBool embolden = FcFalse;
  FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden);
  FcMatrix* matrix = nullptr;
  const bool slanted = FcPatternGetMatrix(match, FC_MATRIX, 0, &matrix) == FcResultMatch && matrix && matrix->xy != 0;
  // E.g. bold asked of a regular face makes FakeBold true; bold asked of a bold face that
  // fontconfig does not embolden leaves it false.
  choice.FakeBold = bold && (embolden || !choice.Face->Bold);
  choice.FakeItalic = italic && (slanted || !choice.Face->Italic);
  return choice;
}

// Candidates are the requested name first, then its alias targets; the first candidate whose match
// really is that family and whose file opens wins.
TFaceChoice ResolveFace(const UnicodeString& family, bool bold, bool italic) {
  std::lock_guard<std::mutex> guard(FacesLock);
  // Two style bits: bold is 1, italic is 2.
  auto key = std::make_pair(FoldCase(family), int32_t(bold) | int32_t(italic) << 1);
  auto cached = ChoiceCache.find(key);
  if (cached != ChoiceCache.end()) return cached->second;

  std::string name = UnicodeToUtf8(family);
  std::vector<std::string> candidates{name};
  for (const TAlias& alias : Aliases)
    if (SameFamily(reinterpret_cast<const FcChar8*>(alias.Family), name))
      for (const char* target : alias.Targets)
        if (target) candidates.push_back(target);

  TFaceChoice choice;
  FcPattern* fallback = nullptr;
  // E.g. with "Arial" not installed but "Liberation Sans" installed, the first match is some other
  // family and is kept as the fallback, and the second candidate is chosen.
  for (const std::string& candidate : candidates) {
    FcPattern* match = MatchLocked(candidate, bold, italic);
    if (!match) continue;
    if (IsFamily(match, candidate)) {
      choice = ChoiceOf(match, bold, italic);
      FcPatternDestroy(match);
      // A file that fails to open moves on to the next candidate.
      if (choice.Face) break;
      continue;
    }
    // Only the first non-matching answer is kept; later ones are destroyed at once.
    if (!fallback) fallback = match;
    else FcPatternDestroy(match);
  }
  // Not installed: fontconfig's stand-in, as the system maps an unknown
  // name to a font it has.
  if (!choice.Face && fallback) choice = ChoiceOf(fallback, bold, italic);
  if (fallback) FcPatternDestroy(fallback);
  // Stored even when no face was found.
  ChoiceCache[key] = choice;
  return choice;
}

// The first drawable face in fontconfig's order for the family that has
// the code point.
FcPattern* MatchCoveringLocked(const char* family, uint32_t codePoint, bool bold, bool italic) {
  FcPattern* pattern = NewPatternLocked(family, bold, italic);
  FcCharSet* wanted = FcCharSetCreate();
  FcCharSetAddChar(wanted, codePoint);
  FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
  FcCharSetDestroy(wanted);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPattern* match = nullptr;
  for (int32_t i = 0; sorted && i < sorted->nfont && !match; ++i) {
    FcCharSet* chars = nullptr;
    if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch || !chars ||
        !FcCharSetHasChar(chars, codePoint) || !IsDrawable(sorted->fonts[i]))
      continue;
    match = FcFontRenderPrepare(nullptr, pattern, sorted->fonts[i]);
  }
  if (sorted) FcFontSetDestroy(sorted);
  FcPatternDestroy(pattern);
  return match;
}

// A face for a character, as the system takes one from its linked fonts:
// emoji from the emoji faces (drawn in colour), the rest from the sans-serif
// ones.
TFaceChoice FallbackFace(uint32_t codePoint, bool bold, bool italic) {
  std::lock_guard<std::mutex> guard(FacesLock);
  auto key = std::make_pair(codePoint, int32_t(bold) | int32_t(italic) << 1);
  auto cached = FallbackCache.find(key);
  if (cached != FallbackCache.end()) return cached->second;
  TFaceChoice choice;
  // Emoji-presentation code points try the "emoji" family first and then "sans-serif"; other code
  // points ask "sans-serif".
  for (const char* family : {IsEmojiPresentation(codePoint) ? "emoji" : "sans-serif", "sans-serif"}) {
    FcPattern* match = MatchCoveringLocked(family, codePoint, bold, italic);
    if (!match) continue;
    choice = ChoiceOf(match, bold, italic);
    FcPatternDestroy(match);
    if (choice.Face) break;
  }
  // Misses are stored as well, so an uncovered code point is searched once per style.
  FallbackCache[key] = choice;
  return choice;
}

// E.g. 1854 font units at scale 16/2048 gives 14.48, rounded to 14.
int32_t RoundScaled(double value, double scale) { return int32_t(std::lround(value * scale)); }

// Bitmap-only faces report no em size of their own; their header has it.
double UnitsPerEm(FT_Face face) {
  if (face->units_per_EM) return face->units_per_EM;
  auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face, FT_SFNT_HEAD));
  // 2048 is used when neither FreeType nor the head table gives a size.
  return head && head->Units_Per_EM ? head->Units_Per_EM : 2048;
}

uint8_t FamilyKind(const TT_OS2* os2, bool fixedPitch) {
  if (fixedPitch) return FF_MODERN;
  // Panose serif styles 11..13 are sans serif.
  if (os2 && os2->panose[0] == 2) return os2->panose[1] >= 11 && os2->panose[1] <= 13 ? FF_SWISS : FF_ROMAN;
  return FF_SWISS;
}

// Fills both metric records from the face's OS/2, hhea and post tables scaled by Ppem over the em
// size. E.g. Ppem 16, em 2048, win ascent 1854 and descent 434 give ascent 14, descent 3, height
// 17 and internal leading 1.
void FillMetrics(THostFont& font) {
  FT_Face face = font.Face->Face;
  double upem = UnitsPerEm(face);
  double scale = font.Ppem / upem;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
  auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
  bool hasWin = os2 && os2->version != 0xFFFF && (os2->usWinAscent + os2->usWinDescent) > 0;
  double winAscent = hasWin ? os2->usWinAscent : face->ascender;
  double winDescent = hasWin ? os2->usWinDescent : -face->descender;

  TEXTMETRICW& tm = font.Metrics;
  tm = TEXTMETRICW();
  tm.tmAscent = RoundScaled(winAscent, scale);
  tm.tmDescent = RoundScaled(winDescent, scale);
  tm.tmHeight = tm.tmAscent + tm.tmDescent;
  tm.tmInternalLeading = std::max(0, tm.tmHeight - font.Ppem);
  if (hhea) {
    // The hhea line gap less whatever height the win metrics already add beyond hhea's ascender
    // and descender; e.g. equal metrics and a gap of 67 at scale 1/128 round to 1.
    double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
    tm.tmExternalLeading = std::max(0, RoundScaled(gap, scale));
  }
  tm.tmAveCharWidth = os2 && os2->xAvgCharWidth > 0 ? RoundScaled(os2->xAvgCharWidth, scale)
                                                      : font.Advance(font.GlyphOf('x'));
  tm.tmMaxCharWidth = RoundScaled(face->bbox.xMax - face->bbox.xMin, scale);
  bool bold = font.Face->Bold || font.FakeBold;
  tm.tmWeight = bold ? FW_BOLD : FW_NORMAL;
  tm.tmDigitizedAspectX = 96;
  tm.tmDigitizedAspectY = 96;
  // First character is two below the table's first index, never below 0.
  int32_t first = os2 && os2->version != 0xFFFF ? std::max(0, int32_t(os2->usFirstCharIndex) - 2) : 0x1E;
  tm.tmFirstChar = char16_t(first);
  tm.tmLastChar = char16_t(os2 && os2->version != 0xFFFF ? os2->usLastCharIndex : 0xFFFC);
  // With no default character in the table, the one after the first character is used.
  tm.tmDefaultChar = char16_t(os2 && os2->version >= 2 && os2->usDefaultChar ? os2->usDefaultChar : first + 1);
  tm.tmBreakChar = char16_t(os2 && os2->version >= 2 && os2->usBreakChar ? os2->usBreakChar : 0x20);
  tm.tmItalic = font.Log.lfItalic ? 1 : 0;
  tm.tmUnderlined = font.Log.lfUnderline ? 1 : 0;
  tm.tmStruckOut = font.Log.lfStrikeOut ? 1 : 0;
  // In this field a set TMPF_FIXED_PITCH bit means variable pitch, so fixed-pitch faces leave it
  // clear.
  uint8_t pitch = font.Face->FixedPitch ? 0 : TMPF_FIXED_PITCH;
  if (font.Face->Scalable) pitch |= TMPF_VECTOR | TMPF_TRUETYPE;
  tm.tmPitchAndFamily = uint8_t(pitch | FamilyKind(os2, font.Face->FixedPitch));
  tm.tmCharSet = ANSI_CHARSET;

  OUTLINETEXTMETRICW& otm = font.OutlineMetrics;
  otm = OUTLINETEXTMETRICW();
  // Faces neither outline nor colour keep an all-zero outline record, with otmSize 0.
  if (!font.Face->Scalable) return;
  otm.otmSize = sizeof(OUTLINETEXTMETRICW);
  otm.otmTextMetrics = tm;
  otm.otmEMSquare = uint32_t(upem);
  bool hasTypo = os2 && os2->version != 0xFFFF;
  otm.otmAscent = RoundScaled(hasTypo ? os2->sTypoAscender : face->ascender, scale);
  otm.otmDescent = RoundScaled(hasTypo ? os2->sTypoDescender : face->descender, scale);
  otm.otmLineGap = uint32_t(std::max(0, RoundScaled(hasTypo ? os2->sTypoLineGap : 0, scale)));
  if (os2 && os2->version >= 2 && os2->version != 0xFFFF) {
    otm.otmsCapEmHeight = uint32_t(std::max(0, RoundScaled(os2->sCapHeight, scale)));
    otm.otmsXHeight = uint32_t(std::max(0, RoundScaled(os2->sxHeight, scale)));
  }
  // Font units grow upward, so yMax becomes the rectangle's top and yMin its bottom.
  otm.otmrcFontBox = TRect{RoundScaled(face->bbox.xMin, scale), RoundScaled(face->bbox.yMax, scale),
                           RoundScaled(face->bbox.xMax, scale), RoundScaled(face->bbox.yMin, scale)};
  // The post angle is 16.16 fixed-point degrees and the record wants tenths: -12.0 degrees becomes
  // -120.
  if (post) otm.otmItalicAngle = int32_t(std::lround(post->italicAngle / 65536.0 * 10));
  if (os2 && os2->version != 0xFFFF) {
    otm.otmsStrikeoutSize = uint32_t(std::max(1, RoundScaled(os2->yStrikeoutSize, scale)));
    otm.otmsStrikeoutPosition = RoundScaled(os2->yStrikeoutPosition, scale);
  } else {
    // With no OS/2 table both are taken from the ascent; ascent 14 gives size 1 and position 4.
    otm.otmsStrikeoutSize = uint32_t(std::max(1, tm.tmAscent / 12));
    otm.otmsStrikeoutPosition = tm.tmAscent / 3;
  }
  // The post table's values are preferred over FreeType's face fields.
  int32_t thickness = post ? post->underlineThickness : face->underline_thickness;
  int32_t position = post ? post->underlinePosition : face->underline_position;
  otm.otmsUnderscoreSize = std::max(1, RoundScaled(thickness, scale));
  otm.otmsUnderscorePosition = RoundScaled(position, scale);
}

}  // namespace

THostFace::~THostFace() {
  if (HbFace) hb_face_destroy(HbFace);
  if (Face) FT_Done_Face(Face);
}

// Built once per face under call_once, so concurrent callers all see the finished list; ranges are
// inclusive and ascending.
const std::vector<DWRITE_UNICODE_RANGE>& THostFace::Coverage() {
  std::call_once(CoverageOnce, [this] {
    hb_set_t* set = hb_set_create();
    hb_face_collect_unicodes(HbFace, set);
    hb_codepoint_t first = HB_SET_VALUE_INVALID, last = HB_SET_VALUE_INVALID;
    while (hb_set_next_range(set, &first, &last)) CoverageRanges.push_back(DWRITE_UNICODE_RANGE{first, last});
    hb_set_destroy(set);
  });
  return CoverageRanges;
}

THostFont::~THostFont() {
  if (HbFont) hb_font_destroy(HbFont);
}

// 0 means the font has no glyph for the code point; glyph ids beyond 16 bits are reported as 0
// too.
uint16_t THostFont::GlyphOf(uint32_t codePoint) const {
  hb_codepoint_t glyph = 0;
  if (!hb_font_get_nominal_glyph(HbFont, codePoint, &glyph) || glyph > 0xFFFF) return 0;
  return uint16_t(glyph);
}

int32_t THostFont::Advance(uint16_t glyph) const {
  hb_position_t advance = hb_font_get_glyph_h_advance(HbFont, glyph);
  // The HarfBuzz font is scaled to Ppem*64, so advances are in 64ths of a pixel: 640 gives 10, and
  // fake bold adds one pixel, giving 11.
  return int32_t(std::lround(advance / 64.0)) + (FakeBold ? 1 : 0);
}

// The caller holds Face->Lock: the size is set on the FT_Face that every font of this face shares,
// and the loaded outline stays in its glyph slot only until the next load.
bool THostFont::LoadOutlineLocked(uint16_t glyph, int32_t loadFlags) {
  FT_Face face = Face->Face;
  // Set on every call because fonts of different sizes share the same FT_Face.
  if (FT_Set_Char_Size(face, 0, FT_F26Dot6(Ppem) * 64, 72, 72) != 0) return false;
  if (FT_Load_Glyph(face, glyph, loadFlags | FT_LOAD_NO_BITMAP) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
  if (FakeItalic) {
    // The system slants made-up italics by about 12 degrees.
    FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};
    FT_Outline_Transform(&slot->outline, &shear);
  }
  // Emboldens by Ppem/24 pixels in 64ths, at least one pixel: Ppem 48 gives 128, Ppem 16 gives 42,
  // raised to 64.
  if (FakeBold) FT_Outline_Embolden(&slot->outline, std::max<FT_Pos>(64, Ppem * 64 / 24));
  return true;
}

// Loads a glyph as a BGRA picture with its scale and offsets; the caller holds Face->Lock. Returns
// false for faces without colour or glyphs with no colour picture.
bool THostFont::LoadColorGlyphLocked(uint16_t glyph, TColorGlyphPicture& picture) {
  picture = TColorGlyphPicture();
  FT_Face face = Face->Face;
  if (!Face->Color) return false;
  float scale = 1;
  if (FT_IS_SCALABLE(face)) {
    if (FT_Set_Char_Size(face, 0, FT_F26Dot6(Ppem) * 64, 72, 72) != 0) return false;
  } else {
    // The smallest strike at least as large as the font, else the largest;
    // its picture is scaled to the font's size.
    if (face->num_fixed_sizes < 1) return false;
    int32_t best = 0;
    for (int32_t i = 1; i < face->num_fixed_sizes; ++i) {
      const FT_Pos size = face->available_sizes[i].y_ppem, bestSize = face->available_sizes[best].y_ppem;
      const FT_Pos wanted = FT_Pos(Ppem) * 64;
      // Sizes are in 64ths of a pixel. E.g. strikes of 20, 64 and 136 pixels with Ppem 32: 64
      // replaces 20 as the first strike at least as large, 136 is larger still, so 64 is chosen
      // and the scale is 0.5.
      if (bestSize < wanted ? size > bestSize : size >= wanted && size < bestSize) best = i;
    }
    if (FT_Select_Size(face, best) != 0 || face->size->metrics.y_ppem == 0) return false;
    scale = float(Ppem) / float(face->size->metrics.y_ppem);
  }
  if (FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return false;
  FT_GlyphSlot slot = face->glyph;
  // Strike glyphs arrive as bitmaps; outline colour glyphs are rendered here, and only BGRA
  // results are accepted.
  if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
  const FT_Bitmap& bitmap = slot->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_BGRA || bitmap.width == 0 || bitmap.rows == 0) return false;
  picture.Width = int32_t(bitmap.width);
  picture.Height = int32_t(bitmap.rows);
  // Rows are copied one at a time, Width*4 bytes each, because the bitmap's pitch may hold padding
  // beyond the row.
  picture.Pixels.resize(size_t(picture.Width) * size_t(picture.Height));
  for (int32_t y = 0; y < picture.Height; ++y)
    std::memcpy(picture.Pixels.data() + size_t(y) * size_t(picture.Width),
                bitmap.buffer + std::ptrdiff_t(y) * bitmap.pitch, size_t(picture.Width) * 4);
  picture.Scale = scale;
  // Offsets are in the font's pixels after scaling, with Top negated so it points downward.
  picture.Left = float(slot->bitmap_left) * scale;
  picture.Top = -float(slot->bitmap_top) * scale;
  return true;
}

// Faces without colour return before the lock is taken.
bool THostFont::LoadColorGlyph(uint16_t glyph, TColorGlyphPicture& picture) {
  if (!Face->Color) return false;
  std::lock_guard<std::mutex> guard(Face->Lock);
  return LoadColorGlyphLocked(glyph, picture);
}

// Reads the cache under AbcLock, measures under Face->Lock, then stores under AbcLock again, so
// the two locks are never held together. Two threads may measure the same glyph; both store the
// same value.
ABC THostFont::GlyphABC(uint16_t glyph) {
  {
    std::lock_guard<std::mutex> guard(AbcLock);
    auto found = AbcCache.find(glyph);
    if (found != AbcCache.end()) return found->second;
  }
  int32_t advance = Advance(glyph);
  ABC abc{0, 0, advance};
  auto setInk = [&](double xMin, double xMax) {
    // E.g. ink from 0.6 to 7.2 with advance 9 gives A 0, B 8, C 1.
    int32_t left = int32_t(std::floor(xMin));
    int32_t right = int32_t(std::ceil(xMax));
    abc.abcA = left;
    abc.abcB = uint32_t(std::max(0, right - left));
    abc.abcC = advance - left - int32_t(abc.abcB);
  };
  {
    std::lock_guard<std::mutex> guard(Face->Lock);
    TColorGlyphPicture picture;
    // An empty outline, as for a space, falls through to the colour picture; when neither loads, A
    // and B stay 0 and C is the whole advance.
    if (LoadOutlineLocked(glyph, FT_LOAD_NO_HINTING) && Face->Face->glyph->outline.n_points > 0) {
      FT_BBox box;
      FT_Outline_Get_CBox(&Face->Face->glyph->outline, &box);
      setInk(box.xMin / 64.0, box.xMax / 64.0);
    } else if (LoadColorGlyphLocked(glyph, picture)) {
      setInk(picture.Left, picture.Left + picture.Width * picture.Scale);
    }
  }
  std::lock_guard<std::mutex> guard(AbcLock);
  AbcCache[glyph] = abc;
  return abc;
}

namespace {

// The logical font of the record in the chosen face; the em size in pixels
// given, or from the record's height when 0.
std::shared_ptr<THostFont> MakeHostFont(const LOGFONTW& log, const TFaceChoice& choice, int32_t ppem) {
  auto font = std::make_shared<THostFont>();
  font->Log = log;
  font->Face = choice.Face;
  font->FakeBold = choice.FakeBold;
  font->FakeItalic = choice.FakeItalic;
  FT_Face face = choice.Face->Face;
  double upem = UnitsPerEm(face);
  if (ppem > 0) {
    font->Ppem = ppem;
  } else if (log.lfHeight < 0) {
    font->Ppem = -log.lfHeight;
  } else if (log.lfHeight > 0) {
    // A positive height is the cell: ascent plus descent.
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    double cell = os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0
                      ? double(os2->usWinAscent) + os2->usWinDescent
                      : double(face->ascender) - face->descender;
    font->Ppem = int32_t(std::lround(log.lfHeight * upem / (cell > 0 ? cell : upem)));
  }
  font->Ppem = std::clamp(font->Ppem, 1, 16384);
  // Scaled in 64ths of a pixel, which Advance divides back out.
  font->HbFont = hb_font_create(choice.Face->HbFace);
  hb_font_set_scale(font->HbFont, font->Ppem * 64, font->Ppem * 64);
  // The slant only moves HarfBuzz's glyph positions; outlines get their own shear in
  // LoadOutlineLocked.
  if (font->FakeItalic) hb_font_set_synthetic_slant(font->HbFont, 0.2f);
  // Made immutable before it is shared, so threads may read it without a lock.
  hb_font_make_immutable(font->HbFont);
  FillMetrics(*font);
  return font;
}

}  // namespace

// Returns null when this font has the glyph, when no face covers it or when the covering face is
// this font's own. Fallback fonts keep this font's record and Ppem, are created once per face, and
// are owned by this font.
THostFont* THostFont::FallbackFor(uint32_t codePoint) {
  if (GlyphOf(codePoint) != 0) return nullptr;
  // The style comes from the record's weight and italic flag, not from the face.
  TFaceChoice choice = FallbackFace(codePoint, Log.lfWeight >= 600, Log.lfItalic != 0);
  if (!choice.Face || choice.Face == Face) return nullptr;
  std::lock_guard<std::mutex> guard(FallbackLock);
  std::shared_ptr<THostFont>& font = Fallbacks[choice.Face.get()];
  if (!font) font = MakeHostFont(Log, choice, Ppem);
  return font.get();
}

// An empty name becomes "Arial", which then goes through the alias table like any other. Returns
// null when no face could be opened.
std::shared_ptr<THostFont> NewHostFont(const LOGFONTW& log) {
  UnicodeString name = FaceNameOf(log);
  if (name.empty()) name = u"Arial";
  TFaceChoice choice = ResolveFace(name, log.lfWeight >= 600, log.lfItalic != 0);
  if (!choice.Face) return nullptr;
  return MakeHostFont(log, choice, 0);
}

// Lists each family once, by its first listed spelling, comparing case-folded names; only each
// pattern's first family name is used.
std::vector<THostFamily> HostFontFamilies() {
  std::vector<THostFamily> families;
  std::lock_guard<std::mutex> guard(FacesLock);
  StartFontconfigLocked();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_OUTLINE, FC_SCALABLE, FC_SPACING, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  std::vector<UnicodeString> seen;
  if (set) {
    for (int32_t i = 0; i < set->nfont; ++i) {
      FcChar8* name = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) != FcResultMatch) continue;
      UnicodeString family = Utf8ToUnicode(reinterpret_cast<const char*>(name));
      UnicodeString folded = FoldCase(family);
      if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
      seen.push_back(folded);
      FcBool outline = FcFalse, scalable = FcFalse;
      int32_t spacing = FC_PROPORTIONAL;
      FcPatternGetBool(set->fonts[i], FC_OUTLINE, 0, &outline);
      FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      // A family counts as scalable only when outline and scalable are both set, and as fixed
      // pitch only when spaced as mono.
      families.push_back(THostFamily{family, outline && scalable, spacing == FC_MONO});
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return families;
}

// "Arial" is returned when fontconfig gives no match or the match names no family.
UnicodeString HostDefaultSansFamily() {
  std::lock_guard<std::mutex> guard(FacesLock);
  FcPattern* match = MatchLocked("sans-serif", false, false);
  UnicodeString family = u"Arial";
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
    family = Utf8ToUnicode(reinterpret_cast<const char*>(name));
  if (match) FcPatternDestroy(match);
  return family;
}

void InitHostFontFaces() {
  std::lock_guard<std::mutex> guard(FacesLock);
  // Repeated calls keep the first library; if FreeType fails to start, Library stays null and no
  // face ever opens.
  if (!Library) FT_Init_FreeType(&Library);
}

void DoneHostFontFaces() {
  std::lock_guard<std::mutex> guard(FacesLock);
  // Only the tables' references are dropped; faces still held by live fonts stay open.
  ChoiceCache.clear();
  FallbackCache.clear();
  FacesByFile.clear();
  // The library stays: fonts still held by threads close their faces
  // through it when those threads end.
  if (FontconfigStarted) FcFini();
  FontconfigStarted = false;
}
