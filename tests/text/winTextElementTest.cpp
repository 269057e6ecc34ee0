/*
 * Tests how TWinTextElement lays out text. It splits the text into runs by direction and font,
 * shapes each run into glyphs, and reports caret positions, character spans, clusters, extents and
 * per-glyph information. LayoutElement builds an element the way callers do. ShapedGlyphs gives
 * the reference: one GetCharacterPlacement call over the same text in the run's font, so the
 * element's glyphs can be compared with whole-text shaping. TCountingFontAPI and TFontCallCounter
 * put a forwarding wrapper in place of the process-wide GdiFontAPIClass so that shaping calls can
 * be counted.
 */
#include "text/winTextElement.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/kvUTF8.h"
#include "text/winFontUtils.h"

namespace {

// Builds a transparent font with a default-colour foreground; InsertText at position 1 takes the
// whole of text from its first character.
TRef<TWinTextElement> LayoutElement(const UnicodeString& text, const UnicodeString& font = u"Arial", float size = 12,
                             uint8_t style = 0, int32_t bidiState = 0) {
  TFontParams params;
  MakeFontParams(params, font, size, style, TFColor(), MakeFColor(255, 255, 255), true);
  TRef<TWinTextElement> element = New<TWinTextElement>(params, bidiState);
  element->InsertText(1, text, 1, int32_t(text.size()));
  return element;
}

// The glyphs of one shaping call over the whole text in font, display order.
std::vector<uint16_t> ShapedGlyphs(const UnicodeString& text, const TFontParams& font) {
  // Uses the screen DC; the previous font is selected back before DeleteFont, because a font still
  // selected into a DC must not be deleted.
  HDC dc = GdiAPI().GetDC(0);
  HFONT handle = CreateFontFromParams(font);
  HFONT previous = GdiFontAPI().SelectFont(dc, handle);
  TCharacterPlacement placement;
  // The flags ask for reordering into display order plus shaping, ligatures and marks; gaGlyphs
  // asks for the glyph array only.
  CharacterPlacement(placement, dc, text.data(), int32_t(text.size()),
                     GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC, gaGlyphs);
  GdiFontAPI().SelectFont(dc, previous);
  GdiFontAPI().DeleteFont(handle);
  GdiAPI().ReleaseDC(0, dc);
  // Glyphs may be longer than GlyphCount, so only the filled part is returned.
  return {placement.Glyphs.begin(), placement.Glyphs.begin() + placement.GlyphCount};
}

std::vector<uint16_t> Glyphs(TWinTextElement* e) {
  // Only the first GlyphCount indexes are in use.
  return {e->GlyphIndexes.begin(), e->GlyphIndexes.begin() + e->GlyphCount};
}

// The installed font calls, with the shaping calls counted.
class TCountingFontAPI : public TGdiFontAPI {
 public:
  // Inner is the object installed before this one; every call except GetCharacterPlacementW is
  // forwarded unchanged.
  explicit TCountingFontAPI(TGdiFontAPI* inner) : Inner(inner) {}
  TGdiFontAPI* Inner;
  int32_t Placements = 0;

  uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int32_t count, int32_t maxExtent,
                                  GCP_RESULTSW& results, uint32_t flags) override {
    // The count goes up before forwarding, so failing calls are counted too.
    ++Placements;
    return Inner->GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
  }
  HFONT CreateFontIndirectW(const LOGFONTW& font) override { return Inner->CreateFontIndirectW(font); }
  HFONT SelectFont(HDC dc, HFONT font) override { return Inner->SelectFont(dc, font); }
  bool DeleteFont(HFONT font) override { return Inner->DeleteFont(font); }
  bool GetTextMetricsW(HDC dc, TEXTMETRICW& metrics) override { return Inner->GetTextMetricsW(dc, metrics); }
  uint32_t GetOutlineTextMetricsW(HDC dc, OUTLINETEXTMETRICW& metrics) override {
    return Inner->GetOutlineTextMetricsW(dc, metrics);
  }
  bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* widths) override {
    return Inner->GetCharABCWidthsW(dc, first, last, widths);
  }
  bool GetCharABCWidthsI(HDC dc, uint32_t first, uint32_t count, const uint16_t* glyphs, ABC* widths) override {
    return Inner->GetCharABCWidthsI(dc, first, count, glyphs, widths);
  }
  bool GetTextExtentPoint32W(HDC dc, const char16_t* text, int32_t count, SIZE& size) override {
    return Inner->GetTextExtentPoint32W(dc, text, count, size);
  }
  uint32_t GetGlyphIndicesW(HDC dc, const char16_t* text, int32_t count, uint16_t* glyphs, uint32_t flags) override {
    return Inner->GetGlyphIndicesW(dc, text, count, glyphs, flags);
  }
  uint32_t GetGlyphOutlineW(HDC dc, uint32_t ch, uint32_t format, GLYPHMETRICS& metrics, uint32_t bufferSize,
                            void* buffer, const MAT2& matrix) override {
    return Inner->GetGlyphOutlineW(dc, ch, format, metrics, bufferSize, buffer, matrix);
  }
  bool GetColorGlyph(HDC dc, uint16_t glyph, TColorGlyphPicture& picture) override {
    return Inner->GetColorGlyph(dc, glyph, picture);
  }
  uint32_t GetFontUnicodeRanges(HDC dc, TGlyphSet* glyphSet) override {
    return Inner->GetFontUnicodeRanges(dc, glyphSet);
  }
  bool ExtTextOutW(HDC dc, int32_t x, int32_t y, uint32_t options, const TRect* rect, const char16_t* text,
                   int32_t count, const int32_t* dx) override {
    return Inner->ExtTextOutW(dc, x, y, options, rect, text, count, dx);
  }
  COLORREF SetTextColor(HDC dc, COLORREF color) override { return Inner->SetTextColor(dc, color); }
  int32_t SetBkMode(HDC dc, int32_t mode) override { return Inner->SetBkMode(dc, mode); }
  COLORREF SetBkColor(HDC dc, COLORREF color) override { return Inner->SetBkColor(dc, color); }
  int32_t EnumFontFamiliesW(HDC dc, const TFontFamilyProc& proc) override {
    return Inner->EnumFontFamiliesW(dc, proc);
  }
  bool GetMessageFont(LOGFONTW& font) override { return Inner->GetMessageFont(font); }
  COLORREF GetSysColor(int32_t index) override { return Inner->GetSysColor(index); }
  bool DWriteCoverageAvailable() override { return Inner->DWriteCoverageAvailable(); }
  bool GetUnicodeRangesDW(HDC dc, uint32_t maxCount, DWRITE_UNICODE_RANGE* ranges, uint32_t& actualCount) override {
    return Inner->GetUnicodeRangesDW(dc, maxCount, ranges, actualCount);
  }
  void EnumFamilyNamesDW(std::vector<UnicodeString>& names) override { Inner->EnumFamilyNamesDW(names); }
};

// Puts the counting calls in place of the installed ones for its scope.
struct TFontCallCounter {
  // Api is built from the current GdiFontAPIClass before the global is repointed, so Inner holds
  // the previous object, which the destructor puts back. Nested counters restore correctly only if
  // they end in reverse order.
  TFontCallCounter() : Api(GdiFontAPIClass) { GdiFontAPIClass = &Api; }
  ~TFontCallCounter() { GdiFontAPIClass = Api.Inner; }
  TCountingFontAPI Api;
};

}  // namespace

TEST(winTextElement, LatinRun) {
  TRef<TWinTextElement> e = LayoutElement(u"Hamburg");
  ASSERT_EQ(e->Length, 7);
  ASSERT_EQ(e->RunCount, 1);
  // Seven Latin letters in one run shape one glyph each.
  EXPECT_EQ(e->GetGlyphCount(), 7);
  for (int32_t n = 1; n <= 7; ++n) {
    TCharSpan span = e->GetCharSpan(n);
    EXPECT_GT(span.Right, span.Left) << n;
    EXPECT_FALSE(e->IsClusterContinuation(n));
  }
  // The caret after the last character is the run's right edge.
  EXPECT_EQ(e->CaretPos[7], e->TotalWidth);
  // Index 0 has an empty span, and indices past Length are clamped to the last character.
  EXPECT_EQ(e->GetCharSpan(0), (TCharSpan{0, 0}));
  EXPECT_EQ(e->GetCharSpan(12), e->GetCharSpan(7));
  TTextExtent extent;
  e->GetTextExtent(extent);
  // A + B + C of the whole text equals its advance, and B, the ink width, is positive.
  EXPECT_EQ(extent.A + extent.B + extent.C, extent.Advance);
  EXPECT_GT(extent.B, 0);
  EXPECT_EQ(e->MeasureRange(1, 7), e->TotalWidth);
  // GetRangeWidth(1, 3), measured from the left edge, matches the caret after the third character.
  EXPECT_EQ(e->GetRangeWidth(1, 3), e->CaretPos[3]);
  // 12 points at 96 DPI: a 16-pixel em in the Arial-metric face.
  TFontMetrics metrics;
  e->GetFontMetrics(metrics);
  // Ascent and descent together, roughly 15 + 3 = 18 pixels, exceed the em.
  EXPECT_NEAR(metrics.Ascent, 15, 1);
  EXPECT_NEAR(metrics.Descent, 3, 1);
  EXPECT_EQ(metrics.Height, metrics.Ascent + metrics.Descent);
}

TEST(winTextElement, RightToLeftCaretsAtTheRightEdge) {
  TRef<TWinTextElement> e = LayoutElement(u"\u05E9\u05DC\u05D5\u05DD");  // Hebrew, covered by the Arial-metric face
  ASSERT_EQ(e->Length, 4);
  // A right-to-left run puts caret 0 at TotalWidth, the right edge, and moves leftwards to 0.
  EXPECT_EQ(e->CaretPos[0], e->TotalWidth) << "the first character is the rightmost";
  for (int32_t t = 1; t < 4; ++t) EXPECT_LT(e->CaretPos[t], e->CaretPos[t - 1]);
  EXPECT_EQ(e->CaretPos[4], 0);
}

TEST(winTextElement, MixedDirectionsKeepTheirDisplayOrder) {
  TRef<TWinTextElement> e = LayoutElement(u"ab \u05D0\u05D1 cd");
  // The Hebrew pair sits between the Latin words, right to left.
  EXPECT_LT(e->CaretPos[1], e->CaretPos[3]);
  // Characters 4 and 5 are Hebrew: after the space (3) the caret stands at the pair's right end,
  // and after alef (4) it has moved left.
  EXPECT_GT(e->CaretPos[3], e->CaretPos[4]);
  // From the second space on, carets grow again as the Latin word resumes.
  EXPECT_LT(e->CaretPos[4], e->CaretPos[6]);
}

TEST(winTextElement, ClustersAndLigatures) {
  TRef<TWinTextElement> marks = LayoutElement(u"e\u0301x");
  // Character 2 is the combining acute, which joins the e's cluster; the x after it starts a new
  // cluster.
  EXPECT_TRUE(marks->IsClusterContinuation(2)) << "a combining mark has no caret stop of its own";
  EXPECT_FALSE(marks->IsClusterContinuation(3));
  EXPECT_FALSE(marks->IsClusterContinuation(1));
  // Lam and alef join into one glyph in an Arabic substitute.
  TRef<TWinTextElement> lamAlef = LayoutElement(u"\u0644\u0627");
  // Two characters make one glyph, so the second character has no caret stop.
  EXPECT_EQ(lamAlef->GetGlyphCount(), 1);
  EXPECT_TRUE(lamAlef->IsClusterContinuation(2));
  // The pair is not laid out in Arial but in another face.
  EXPECT_NE(lamAlef->Runs[0].Font.FontName, u"Arial");
}

// A word with its marks is shaped in one piece: Arabic letters with vowel
// marks join, asked for directly or reached by substitution, and a
// Devanagari conjunct shows no virama of its own.
TEST(winTextElement, MarkedWordsAreShapedWhole) {
  const UnicodeString bismi = u"\u0628\u0650\u0633\u0652\u0645\u0650";
  for (const char16_t* font : {u"Noto Naskh Arabic", u"Arial"}) {
    SCOPED_TRACE(UnicodeToStdUtf8(font));
    // Runs once with an Arabic face asked for by name and once reached by substitution from Arial.
    TRef<TWinTextElement> e = LayoutElement(bismi, font);
    // The marks must stay in their letters' run, since splitting them off would break the word's
    // shaping.
    ASSERT_EQ(e->RunCount, 1);
    EXPECT_EQ(Glyphs(e.get()), ShapedGlyphs(bismi, e->Runs[0].Font));
    // Glyphs are in display order, so glyph 0 of this right-to-left word is its last letter, meem;
    // in joined form it differs from meem shaped alone.
    EXPECT_NE(Glyphs(e.get())[0], ShapedGlyphs(u"\u0645", e->Runs[0].Font)[0]) << "the last letter joins";
  }
  const UnicodeString kshi = u"\u0915\u094D\u0937\u093F";
  TRef<TWinTextElement> e = LayoutElement(kshi);
  ASSERT_EQ(e->RunCount, 1);
  EXPECT_NE(e->Runs[0].Font.FontName, u"Arial");
  // The virama's own glyph, shaped alone in the run's face, must not appear once ka, virama and
  // ssa form a conjunct.
  const uint16_t virama = ShapedGlyphs(u"\u094D", e->Runs[0].Font)[0];
  for (uint16_t glyph : Glyphs(e.get())) EXPECT_NE(glyph, virama);
  EXPECT_EQ(Glyphs(e.get()), ShapedGlyphs(kshi, e->Runs[0].Font));
}

// The space between a right-to-left word and a number stays between them:
// the rule for white space at the end of a line applies at its end only.
TEST(winTextElement, SpacesStayBetweenDirections) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Visual;  // left to right
  };
  const TCase cases[] = {
      {u"\u05E9\u05DC\u05D5\u05DD 123", u"123 \u05DD\u05D5\u05DC\u05E9"},
      {u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD 2024 abc 123",
       u"2024 \u05DD\u05DC\u05D5\u05E2 \u05DD\u05D5\u05DC\u05E9 abc 123"},
      {u"abc \u05D0\u05D1 ", u"abc \u05D1\u05D0 "},  // a trailing space goes to the line's end
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(UnicodeToStdUtf8(c.Text));
    TRef<TWinTextElement> e = LayoutElement(c.Text);
    TFontParams font = e->Font;
    UnicodeString visual = c.Visual;
    std::vector<uint16_t> expected;
    // The expected glyphs come from shaping each visual character alone; a mismatch shows that a
    // space moved out of its place.
    for (char16_t ch : visual) expected.push_back(ShapedGlyphs(UnicodeString(1, ch), font)[0]);
    EXPECT_EQ(Glyphs(e.get()), expected);
    // Each glyph's position follows the one before it on screen.
    TGlyphInfo previous;
    e->GetGlyphInfo(0, previous);
    // Glyph 0 starts at x = 0, and each following glyph starts at the previous X plus its advance,
    // leaving no gap or overlap where directions meet.
    EXPECT_EQ(previous.X, 0);
    for (int32_t n = 1; n < e->GetGlyphCount(); ++n) {
      TGlyphInfo info;
      e->GetGlyphInfo(n, info);
      EXPECT_EQ(info.X, previous.X + previous.Advance) << "glyph " << n;
      previous = info;
    }
  }
}

TEST(winTextElement, OverrideStateCarriesIntoFollowingRuns) {
  // UpdateBidiState takes the text, its length and the incoming state, and returns the state after
  // the text. The override changes state 0, a push followed by a pop leaves state 1 as it was, and
  // text without controls keeps state 3.
  EXPECT_EQ(UpdateBidiState(u"a\u202Eb", 3, 0), 4);
  EXPECT_EQ(UpdateBidiState(u"\u202B\u202C", 2, 1), 2) << "a pop leaves the state";
  EXPECT_EQ(UpdateBidiState(u"xyz", 3, 3), 3);
  // "ab" forced right to left by the override in the run before it.
  TRef<TWinTextElement> e = LayoutElement(u"\u202E\u0915ab");
  ASSERT_GE(e->RunCount, 2);
  // Character 3 is a, so the caret after it lies left of the caret after the Devanagari letter
  // (2).
  EXPECT_GT(e->CaretPos[2], e->CaretPos[3]) << "overridden Latin letters run right to left";
}

TEST(winTextElement, UncoveredRunsAreLaidOutInWingdings) {
  // U+E000 is a private-use character with no glyph in the requested face, so it gets a run of its
  // own.
  TRef<TWinTextElement> e = LayoutElement(u"a\uE000");
  ASSERT_EQ(e->RunCount, 2);
  EXPECT_FALSE(e->Runs[1].Covered);
  EXPECT_EQ(e->Runs[1].Font.FontName, u"Wingdings");
  TGlyphInfo info;
  e->GetGlyphInfo(1, info);
  // A font key is the face name, a colon, then the style words; Wingdings without a style leaves
  // the list empty.
  EXPECT_EQ(info.FontKey, u"Wingdings:");
}

TEST(winTextElement, CopyRangeAndSizes) {
  TRef<TWinTextElement> e = LayoutElement(u"abcdefg", u"Arial", 12, fsBold, 2);
  // CopyRange uses 1-based starts: (3, 3) takes characters 3 to 5 of abcdefg, cde, and keeps the
  // font and the bidi state 2 given at layout.
  TRef<TTextElement> copy = e->CopyRange(3, 3);
  EXPECT_EQ(copy->Length, 3);
  EXPECT_TRUE(SameFontFace(copy->Font, e->Font));
  EXPECT_EQ(copy->BidiState, 2);
  EXPECT_EQ(static_cast<TWinTextElement*>(copy.get())->Text, u"cde");
  // A negative size is replaced by 8 points.
  EXPECT_EQ(LayoutElement(u"x", u"Arial", -1)->Font.Size, 8.0f);
  TRef<TWinTextElement> inserted = LayoutElement(u"ad");
  // Inserts 2 characters taken from position 2 of xbcx, bc, before the element's second character,
  // so ad becomes abcd.
  inserted->InsertText(2, u"xbcx", 2, 2);
  EXPECT_EQ(inserted->Text, u"abcd");
  // Out-of-range arguments are clamped: position 99 appends, start -5 reads from the first
  // character, and count 10 stops at the end of e.
  inserted->InsertText(99, u"e", -5, 10);
  EXPECT_EQ(inserted->Text, u"abcde");
  EXPECT_EQ(inserted->Length, 5);
}

TEST(winTextElement, GlyphInfo) {
  TRef<TWinTextElement> e = LayoutElement(u"AV", u"Arial", 12, fsBold | fsItalic);
  ASSERT_EQ(e->GetGlyphCount(), 2);
  TGlyphInfo first, second;
  e->GetGlyphInfo(0, first);
  e->GetGlyphInfo(1, second);
  // The key lists Bold then Italic after the colon.
  EXPECT_EQ(first.FontKey, u"Arial:Bold,Italic");
  EXPECT_EQ(first.Size, 12.0f);
  EXPECT_EQ(first.X, 0);
  // The second glyph starts where the caret after the first character stands.
  EXPECT_EQ(second.X, e->CaretPos[1]);
  EXPECT_EQ(first.Advance, first.A + first.B + first.C);
  EXPECT_GT(first.B, 0);
  EXPECT_EQ(first.Height, first.Ascent + first.Descent);
  // A and V are different glyphs, so their indexes must differ.
  EXPECT_NE(first.GlyphIndex, second.GlyphIndex);
}

TEST(winTextElement, GlyphInfoShapesEachRunOnce) {
  // A long line of two runs (Latin, then Hebrew): asking every glyph shapes
  // each run once, not once per glyph.
  UnicodeString text;
  // 600 Latin characters then 300 Hebrew ones, far more glyphs than runs, so shaping per glyph
  // would exceed the limit.
  for (int32_t i = 0; i < 200; ++i) text += u"ab ";
  for (int32_t i = 0; i < 100; ++i) text += u"\u05D0\u05D1 ";
  TRef<TWinTextElement> e = LayoutElement(text);
  ASSERT_GE(e->RunCount, 2);
    // The counter is installed after layout, so only calls made by GetGlyphInfo are counted.
    TFontCallCounter counter;
  for (int32_t n = 0; n < e->GetGlyphCount(); ++n) {
    TGlyphInfo info;
    e->GetGlyphInfo(n, info);
  }
  // At most one GetCharacterPlacementW per run, however many glyphs are queried.
  EXPECT_LE(counter.Api.Placements, e->RunCount);
}

TEST(winTextElement, LayoutsOnSeveralThreads) {
  std::vector<std::thread> threads;
  std::vector<int32_t> widths(4);
  // Four threads each lay out the same mixed Latin, Hebrew and Devanagari text 20 times; each
  // writes only its own slot of widths, and all the widths must agree.
  for (int32_t i = 0; i < 4; ++i)
    threads.emplace_back([&widths, i] {
      for (int32_t k = 0; k < 20; ++k) widths[size_t(i)] = LayoutElement(u"Stuttgart \u05D0\u05D1 \u0915")->TotalWidth;
    });
  for (std::thread& t : threads) t.join();
  for (int32_t w : widths) EXPECT_EQ(w, widths[0]);
}

TEST(winTextElement, FontThreadListsTheInstalledFamilies) {
  ASSERT_NE(FontThreadFactory, nullptr);
  TRef<TFontThread> thread = FontThreadFactory();
  // Finish comes before Enter, and FontList is read only between Enter and Leave.
  thread->Finish();
  thread->Enter();
  ASSERT_TRUE(thread->FontList);
  int32_t index = -1;
  bool found = false;
  for (int32_t i = 0; i < thread->FontList->GetCount(); ++i)
    if (thread->FontList->GetString(i) == u"Liberation Sans") found = true;
  thread->Leave();
  (void)index;
  EXPECT_TRUE(found);
}
