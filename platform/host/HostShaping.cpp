/*
 * Lays out a line of UTF-16 text in several stages. It first decodes the text to code points and
 * gets bidi types from FriBidi, along with embedding levels when reorder is set. It gives every
 * UTF-16 unit a character class, then cuts the text into runs that share one level and one script.
 * The runs are visited in display order, each run is split wherever the drawing font changes, and
 * each piece is shaped with HarfBuzz. Glyphs are appended left to right into shaped.Glyphs, summed
 * into Width, and every unit records the index of its cluster's leftmost glyph in Order.
 */
#include "platform/host/HostShaping.h"

#include <fribidi.h>

#include <algorithm>
#include <cmath>

namespace {

struct TCodePoint {
  uint32_t Value;
  // Class and Order are indexed by UTF-16 unit, so each code point keeps where it started.
  int32_t Unit;  // UTF-16 index of its first unit
};

struct TRun {
  // First and Last are inclusive.
  int32_t First;  // code-point indexes
  int32_t Last;
  FriBidiLevel Level;
  hb_script_t Script;
};

// Standard UTF-16 decoding; a lone surrogate becomes U+FFFD.
std::vector<TCodePoint> DecodeUtf16(const char16_t* text, int32_t count) {
  std::vector<TCodePoint> points;
  points.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low unit is
      // skipped.
      points.push_back(TCodePoint{0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00), i});
      ++i;
    } else {
      points.push_back(TCodePoint{(c >= 0xD800 && c <= 0xDFFF) ? 0xFFFDu : c, i});
    }
  }
  return points;
}

uint8_t ClassOf(FriBidiCharType type) {
  // Right-to-left and Arabic letters share one class; any type not listed here is neutral.
  if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return GCPCLASS_HEBREW;
  if (type == FRIBIDI_TYPE_LTR) return GCPCLASS_LATIN;
  if (type == FRIBIDI_TYPE_EN) return GCPCLASS_LATINNUMBER;
  if (type == FRIBIDI_TYPE_AN) return GCPCLASS_LOCALNUMBER;
  return GCPCLASS_NEUTRAL;
}

bool IsRealScript(hb_script_t script) {
  return script != HB_SCRIPT_COMMON && script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_UNKNOWN;
}

// Runs of one level and one script; common and inherited characters join
// the script around them.
std::vector<TRun> SplitRuns(const std::vector<TCodePoint>& points, const std::vector<FriBidiLevel>& levels) {
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  size_t n = points.size();
  std::vector<hb_script_t> scripts(n);
  // The forward pass gives common and inherited characters the last real script seen. Those before
  // any real script stay common until the backward pass, and text with no real script stays common
  // throughout.
  hb_script_t last = HB_SCRIPT_COMMON;
  for (size_t i = 0; i < n; ++i) {
    hb_script_t s = hb_unicode_script(unicode, points[i].Value);
    if (IsRealScript(s)) last = s;
    scripts[i] = IsRealScript(s) ? s : last;
  }
  // Leading common characters take the first real script.
  hb_script_t next = HB_SCRIPT_COMMON;
  for (size_t i = n; i-- > 0;) {
    if (IsRealScript(scripts[i]))
      next = scripts[i];
    else
      scripts[i] = next;
  }
  std::vector<TRun> runs;
  for (size_t i = 0; i < n; ++i) {
    // A run grows only while both its level and its script stay the same.
    if (!runs.empty() && runs.back().Level == levels[i] && runs.back().Script == scripts[i]) {
      runs.back().Last = int32_t(i);
    } else {
      runs.push_back(TRun{int32_t(i), int32_t(i), levels[i], scripts[i]});
    }
  }
  return runs;
}

// Display order of the runs: from the highest level down to the lowest odd
// level, every sequence of runs at that level or above is reversed.
std::vector<size_t> DisplayOrder(const std::vector<TRun>& runs) {
  std::vector<size_t> order(runs.size());
  for (size_t i = 0; i < runs.size(); ++i) order[i] = i;
  // Levels as plain ints: FriBidiLevel is a signed char, and "no odd level
  // yet" must lie above every level.
  int32_t highest = 0, lowestOdd = 256;
  for (const TRun& run : runs) {
    highest = std::max<int32_t>(highest, run.Level);
    if (run.Level % 2) lowestOdd = std::min<int32_t>(lowestOdd, run.Level);
  }
  // For example, run levels 0,1,2,1 give highest 2 and lowestOdd 1. Level 2 reverses run 2 alone,
  // and level 1 reverses runs 1..3, giving the order 0,3,2,1. With no odd level, lowestOdd stays
  // 256 and nothing is reversed.
  for (int32_t level = highest; level >= lowestOdd && level > 0; --level) {
    for (size_t i = 0; i < order.size();) {
      if (runs[order[i]].Level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < order.size() && runs[order[j]].Level >= level) ++j;
      std::reverse(order.begin() + i, order.begin() + j);
      i = j;
    }
  }
  return order;
}

// Characters that belong to the character before them: marks, joiners,
// variation selectors and emoji modifiers are drawn in its font.
bool FollowsPrevious(hb_unicode_funcs_t* unicode, uint32_t c) {
  switch (hb_unicode_general_category(unicode, c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
      return true;
    default:
      return c >= 0x1F3FB && c <= 0x1F3FF;
  }
}

// Splits a run where the font that draws its characters changes.
struct TFontPiece {
  int32_t First;
  int32_t Last;
  THostFont* Font;
};
std::vector<TFontPiece> SplitByFont(THostFont& font, const std::vector<TCodePoint>& points, int32_t first, int32_t last,
                                    bool linkFonts) {
  std::vector<TFontPiece> pieces;
  hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
  for (int32_t i = first; i <= last; ++i) {
    const uint32_t c = points[size_t(i)].Value;
    THostFont* chosen = &font;
    // A following character takes the previous piece's font so a base and its marks are never
    // split across fonts. A run that starts with a mark falls through to the normal choice.
    if (!pieces.empty() && FollowsPrevious(unicode, c)) {
      chosen = pieces.back().Font;
    } else if (linkFonts) {
      // If no fallback is returned, the requested font stays.
      if (THostFont* other = font.FallbackFor(c)) chosen = other;
    }
    if (!pieces.empty() && pieces.back().Font == chosen)
      pieces.back().Last = i;
    else
      pieces.push_back(TFontPiece{i, i, chosen});
  }
  return pieces;
}

// Standard Latin ligatures and kerning stay off, as the system spaces
// text; required ligatures and contextual forms stay on.
const hb_feature_t* Features(unsigned& count) {
  // A value of 0 over the global range turns each feature off for the whole buffer.
  static const hb_feature_t features[] = {
      {HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
      {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
  };
  count = 3;
  return features;
}

}  // namespace

void ShapeText(THostFont& font, const char16_t* text, int32_t count, bool reorder, THostShaped& shaped,
               bool linkFonts) {
  // The result is reset first, so a count of zero or less returns an empty result.
  shaped = THostShaped();
  if (count <= 0) return;
  std::vector<TCodePoint> points = DecodeUtf16(text, count);
  size_t n = points.size();
  std::vector<FriBidiChar> chars(n);
  for (size_t i = 0; i < n; ++i) chars[i] = points[i].Value;
  std::vector<FriBidiCharType> types(n);
  // Types are needed even without reorder, because the classes below come from them.
  fribidi_get_bidi_types(chars.data(), FriBidiStrIndex(n), types.data());
  std::vector<FriBidiLevel> levels(n, 0);
  if (reorder) {
    std::vector<FriBidiBracketType> brackets(n);
    fribidi_get_bracket_types(chars.data(), FriBidiStrIndex(n), types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_LTR;
    // If level resolution fails, every level becomes 0 and the whole line is laid out left to
    // right.
    if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), FriBidiStrIndex(n), &base, levels.data()))
      std::fill(levels.begin(), levels.end(), 0);
  }
  shaped.Class.assign(size_t(count), GCPCLASS_NEUTRAL);
  for (size_t i = 0; i < n; ++i) {
    // Both units of a surrogate pair get the code point's class.
    shaped.Class[size_t(points[i].Unit)] = ClassOf(types[i]);
    if (points[i].Value >= 0x10000) shaped.Class[size_t(points[i].Unit) + 1] = ClassOf(types[i]);
  }

  std::vector<TRun> runs = SplitRuns(points, levels);
  unsigned featureCount = 0;
  const hb_feature_t* features = Features(featureCount);
  shaped.Order.assign(size_t(count), 0);
  hb_buffer_t* buffer = hb_buffer_create();
  // Visiting runs in display order makes Glyphs and Width build up from left to right.
  for (size_t runIndex : DisplayOrder(runs)) {
    const TRun& run = runs[runIndex];
    std::vector<TFontPiece> pieces = SplitByFont(font, points, run.First, run.Last, linkFonts);
    // A right-to-left run's pieces go right to left too.
    if (run.Level % 2) std::reverse(pieces.begin(), pieces.end());
    for (const TFontPiece& piece : pieces) {
      THostFont& pieceFont = *piece.Font;
      hb_buffer_clear_contents(buffer);
      for (int32_t i = piece.First; i <= piece.Last; ++i)
        hb_buffer_add(buffer, points[size_t(i)].Value, uint32_t(points[size_t(i)].Unit));
      hb_buffer_set_content_type(buffer, HB_BUFFER_CONTENT_TYPE_UNICODE);
      hb_buffer_set_direction(buffer, run.Level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      hb_buffer_set_script(buffer, run.Script);
      hb_buffer_set_language(buffer, hb_language_get_default());
      hb_shape(pieceFont.HbFont, buffer, features, featureCount);
      unsigned glyphCount = 0;
      hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
      hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);

      // Each unit maps to the leftmost glyph of its cluster.
      size_t base = shaped.Glyphs.size();
      int32_t firstUnit = points[size_t(piece.First)].Unit;
      // The piece's units end where the next code point starts; for the text's last code point
      // they end at count.
      int32_t endUnit = piece.Last + 1 < int32_t(n) ? points[size_t(piece.Last) + 1].Unit : count;
      std::vector<int32_t> clusterGlyph(size_t(endUnit - firstUnit), -1);
      for (unsigned g = 0; g < glyphCount; ++g) {
        // The advance is divided by 64 and rounded, so 650 becomes 10.
        int32_t advance = int32_t(std::lround(positions[g].x_advance / 64.0));
        // Fake bold adds one pixel to each glyph that advances, and Width includes it.
        if (pieceFont.FakeBold && positions[g].x_advance != 0) ++advance;
        // Glyph ids above 0xFFFF do not fit the 16-bit field and are stored as 0.
        shaped.Glyphs.push_back(THostGlyph{&pieceFont, uint16_t(infos[g].codepoint > 0xFFFF ? 0 : infos[g].codepoint),
                                           advance, positions[g].x_offset, positions[g].y_offset,
                                           int32_t(infos[g].cluster)});
        shaped.Width += advance;
        int32_t& slot = clusterGlyph[size_t(int32_t(infos[g].cluster) - firstUnit)];
        // The first glyph met for a cluster is kept. Because HarfBuzz outputs right-to-left glyphs
        // in visual order too, that glyph is the leftmost.
        if (slot < 0) slot = int32_t(base + g);
      }
      int32_t current = int32_t(base);
      // Units without a cluster of their own, such as a low surrogate or a character merged into a
      // ligature, take the glyph of the nearest earlier unit that has one. For example, a cluster
      // at unit 5 covering units 5 and 6 gives both the same index.
      for (int32_t unit = firstUnit; unit < endUnit; ++unit) {
        if (clusterGlyph[size_t(unit - firstUnit)] >= 0) current = clusterGlyph[size_t(unit - firstUnit)];
        shaped.Order[size_t(unit)] = uint32_t(current);
      }
    }
  }
  // One buffer is reused for every piece and freed once all pieces are shaped.
  hb_buffer_destroy(buffer);
}
