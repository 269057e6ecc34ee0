/*
 * Checks font substitution. TFontUnicodeChars stores covered characters in pages of 256, and pages
 * that are wholly covered share one full set. FallbackFontNames picks the fallback list for an OS
 * version and language. The global FontReplacer's SplitRuns cuts a text into runs, each with a
 * font and a covered flag, and a caller may refuse a run so that it goes to the next candidate.
 * Other tests cover size matching by ascent and its remembered result, emoji and CJK language
 * detection, and when fallbacks are first read. The CJK test changes the shared
 * FontReplacer->LocaleId and puts it back.
 */
#include "text/winFontSubstitute.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sxSysInfo.h"
#include "text/winFontUtils.h"

namespace {

// One run as reported by SplitRuns: a 1-based start, a length, the chosen font and whether that
// font covers the run.
struct TRunSeen {
  int32_t Start, Count;
  TFontParams Font;
  bool Covered;
};

// Builds parameters from a name, size and style, with the remaining arguments fixed so tests
// compare by face.
TFontParams Params(const UnicodeString& name, float size = 12, uint8_t style = 0) {
  TFontParams p;
  MakeFontParams(p, name, size, style, TFColor(), MakeFColor(255, 255, 255), true);
  return p;
}

// Splits the whole text, with a 1-based start of 1. Uncovered runs are always accepted. accept
// judges only covered runs, and a refused run is not recorded, so SplitRuns offers it again.
std::vector<TRunSeen> Split(const UnicodeString& text, const TFontParams& font,
                            std::function<bool(const TRunSeen&)> accept = nullptr) {
  std::vector<TRunSeen> runs;
  FontReplacer->SplitRuns(text, 1, int32_t(text.size()), font,
                          [&](const UnicodeString&, int32_t start, int32_t count, const TFontParams& runFont,
                              bool covered, bool& accepted) {
                            TRunSeen run{start, count, runFont, covered};
                            accepted = !accept || !covered || accept(run);
                            if (accepted) runs.push_back(run);
                          });
  return runs;
}

int32_t AscentOf(const TFontParams& font) {
  TFontMetrics metrics;
  FontUtils->GetFontMetrics(metrics, font);
  return metrics.Ascent;
}

}  // namespace

// 0x400..0x6FF covers pages 4, 5 and 6 in full. Page 0 holds only 0x41..0x5A, so it gets its own
// set. 0x1F600 >> 8 = 0x1F6, so the table needs at least 0x1F7 pages, rounded up to a power of
// two.
TEST(winFontSubstitute, UnicodeCharsPages) {
  TRef<TFontUnicodeChars> chars = New<TFontUnicodeChars>();
  chars->AddRange(0x41, 0x5A);
  chars->AddRange(0x400, 0x6FF);
  chars->AddRange(0x1F600, 0x1F600);
  EXPECT_TRUE(chars->Contains(0x41) && chars->Contains(0x5A) && chars->Contains(0x1F600));
  EXPECT_FALSE(chars->Contains(0x40) || chars->Contains(0x5B) || chars->Contains(0x1F601) ||
               chars->Contains(0x10FFFF));
  EXPECT_EQ(chars->Pages[4].get(), FullBitSet.get()) << "whole pages share the full set";
  EXPECT_EQ(chars->Pages[5].get(), FullBitSet.get());
  EXPECT_NE(chars->Pages[0].get(), FullBitSet.get());
  EXPECT_GE(chars->PageCount, 0x1F6 + 1);
  EXPECT_EQ(chars->PageCount & (chars->PageCount - 1), 0) << "the page table grows by doubling";
}

TEST(winFontSubstitute, FallbackLists) {
  // For the English list, index 6 is the emoji face. In the Korean list the language's own face
  // comes first at 6, which moves the emoji face to 7. Older versions give lists of other lengths.
  std::vector<UnicodeString> english = FallbackFontNames(wv8, 9);
  ASSERT_EQ(english.size(), 15u);
  EXPECT_EQ(english[0], u"Arial");
  EXPECT_EQ(english[6], u"EmojiOne Color");
  EXPECT_EQ(english[14], u"Yu Gothic UI");
  std::vector<UnicodeString> korean = FallbackFontNames(wvLater, 0x12);
  ASSERT_EQ(korean.size(), 15u);
  EXPECT_EQ(korean[6], u"Malgun Gothic") << "the language's own font first in the tail";
  EXPECT_EQ(korean[7], u"EmojiOne Color");
  EXPECT_EQ(FallbackFontNames(wv7, 9).size(), 23u);
  EXPECT_EQ(FallbackFontNames(wvVista, 9)[14], u"Batang");
  EXPECT_EQ(FallbackFontNames(wvXP, 9).size(), 14u);
}

TEST(winFontSubstitute, LatinStaysInTheRequestedFont) {
  TFontParams arial = Params(u"Arial");
  std::vector<TRunSeen> runs = Split(u"Hello, world", arial);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Covered);
  EXPECT_EQ(runs[0].Count, 12);
  EXPECT_TRUE(SameFontFace(runs[0].Font, arial));
}

// With a 1-based start, "ab" is run 1 and the three Devanagari characters start at 3. The loop
// sums every later run and checks that all of them use the same face and cover exactly 3
// characters.
TEST(winFontSubstitute, OtherScriptGoesToACoveringFallbackAtTheRequestedSize) {
  TFontParams arial = Params(u"Arial", 20);
  std::vector<TRunSeen> runs = Split(u"ab\u0915\u093E\u0916", arial);  // Devanagari ka, aa sign, kha
  // The Devanagari word is one run in one substitute.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Font.FontName, u"Arial");
  EXPECT_EQ(runs[0].Count, 2);
  EXPECT_EQ(runs[1].Start, 3);
  int32_t covered = 0;
  for (size_t i = 1; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].Covered);
    EXPECT_EQ(runs[i].Font.FontName, runs[1].Font.FontName);
    covered += runs[i].Count;
  }
  EXPECT_EQ(covered, 3);
  EXPECT_NE(runs[1].Font.FontName, u"Arial");
  EXPECT_EQ(runs[1].Font.Size, 20.0f) << "the substitute at the size asked for";
  EXPECT_EQ(runs[1].Font.Style, arial.Style);

  // Matching by ascent gives the first step whose ascent passes Arial's.
  TFontItem* item = FontReplacer->LookupFontItem(runs[1].Font);
  ASSERT_NE(item, nullptr);
  TFontMetrics metrics;
  FontUtils->GetFontMetrics(metrics, arial);
  TFontParams matched = runs[1].Font;
  // The step is 72/96 point, which is one pixel at 96 dpi. The matched size must exceed Arial's
  // ascent, while one step smaller must not.
  matched.Size = float(FontReplacer->MatchSizeByAscent(item, metrics, arial));
  int32_t target = AscentOf(arial);
  EXPECT_GT(AscentOf(matched), target);
  TFontParams smaller = matched;
  smaller.Size = float(matched.Size - 72.0 / 96);
  EXPECT_LE(AscentOf(smaller), target);
  // Asked again with the same metrics and style: the remembered size.
  EXPECT_TRUE(item->SizeKeySet);
  EXPECT_EQ(FontReplacer->MatchSizeByAscent(item, metrics, arial), double(matched.Size));
}

TEST(winFontSubstitute, EmojiGoToTheEmojiFaceFirst) {
  // A bare smile is text-style unless followed by U+FE0F. Only the first character counts, so "a"
  // before an emoji, or an empty text, gives false.
  struct TCase {
    const char16_t* Text;
    bool Emoji;
  } cases[] = {
      {u"\U0001F600", true},   {u"\u2615", true},   // hot beverage: shown as emoji by default
      {u"\u263A\uFE0F", true}, {u"\u263A", false},  // a smile: text unless asked for
      {u"a\U0001F600", false}, {u"", false},
  };
  for (const TCase& c : cases) {
    const UnicodeString text(c.Text);
    EXPECT_EQ(StartsWithEmoji(text, 1, int32_t(text.size())), c.Emoji) << int32_t(text.size());
  }
  // The run check needs the color emoji font file on disk, so the test is skipped without it.
  if (!std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
    GTEST_SKIP() << "needs fonts-noto-color-emoji";
  // A face of monochrome emoji earlier in the list (the one standing in for
  // Verdana) leaves them to the emoji face.
  std::vector<TRunSeen> runs = Split(u"a\U0001F600", Params(u"Arial"));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].Font.FontName, u"EmojiOne Color");
}

TEST(winFontSubstitute, UncoveredAndBrokenCharacters) {
  TFontParams arial = Params(u"Arial");
  // Private-use characters are covered by no font. They come back as one uncovered run at start 2
  // with length 2, still in Arial.
  std::vector<TRunSeen> runs = Split(u"a\uE000\uE001b", arial);  // private use: no font has them
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[1].Covered);
  EXPECT_EQ(runs[1].Start, 2);
  EXPECT_EQ(runs[1].Count, 2);
  EXPECT_TRUE(SameFontFace(runs[1].Font, arial)) << "uncovered text keeps the requested font";

  TRef<TFontUnicodeChars> all = New<TFontUnicodeChars>();
  TFontItem* item = FontReplacer->LookupFontItem(arial);
  ASSERT_NE(item, nullptr);
  UnicodeString text = u"ab\xD83D";
  // Counting from 1 over 3 units stops before the trailing high surrogate, which has no partner,
  // giving 2.
  EXPECT_EQ(FontReplacer->CountCovered(item, 0, text, 1, 3), 2) << "a high surrogate at the end stops the count";
}

TEST(winFontSubstitute, RefusedRunGoesToTheNextCandidate) {
  TFontParams arial = Params(u"Arial");
  // Every covered run in Arial is refused, so the text goes to the next fallback of the same
  // pitch.
  std::vector<TRunSeen> runs = Split(u"abc", arial, [](const TRunSeen& run) { return run.Font.FontName != u"Arial"; });
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].Covered);
  EXPECT_EQ(runs[0].Font.FontName, u"Segoe UI") << "the fallback after Arial of the same pitch";
}

TEST(winFontSubstitute, DirectWriteCoverageSharedByAllStyles) {
  ASSERT_TRUE(IsDirectWriteCoverageAvailable());
  TFontItem* item = FontReplacer->RegisterFont(Params(u"Verdana"), false);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->Loaded);
  // With DirectWrite coverage, all four style slots point to one glyph set rather than each
  // holding a copy.
  for (int32_t style = 1; style < 4; ++style) EXPECT_EQ(item->Glyphs[style].get(), item->Glyphs[0].get());
  EXPECT_TRUE(item->Glyphs[0]->Contains('A'));
}

TEST(winFontSubstitute, CjkLanguages) {
  struct TCase {
    const char16_t* Text;
    int32_t LocaleId;
    TCjkLanguage Language;
  };
  const TCase cases[] = {
      {u"\u76F4", 0x0804, TCjkLanguage::SimplifiedChinese}, {u"\u76F4", 0x1004, TCjkLanguage::SimplifiedChinese},
      {u"\u76F4", 0x0404, TCjkLanguage::TraditionalChinese}, {u"\u76F4", 0x0C04, TCjkLanguage::TraditionalChinese},
      {u"\u76F4", 0x0411, TCjkLanguage::Japanese},          {u"\u76F4", 0x0412, TCjkLanguage::Korean},
      {u"\u76F4", 0x0409, TCjkLanguage::SimplifiedChinese}, {u"\u76F4", 0, TCjkLanguage::SimplifiedChinese},
      // Kana and hangul decide whatever the locale says.
      {u"\u76F4\u306A", 0x0804, TCjkLanguage::Japanese},     {u"\uD55C\uAD6D", 0x0411, TCjkLanguage::Korean},
      {u"\U00020000", 0x0404, TCjkLanguage::TraditionalChinese}, {u"abc", 0x0804, TCjkLanguage::None},
  };
  for (const TCase& c : cases) {
    UnicodeString text = c.Text;
    EXPECT_EQ(CjkLanguageOf(text, 1, int32_t(text.size()), c.LocaleId), c.Language)
        << std::hex << c.LocaleId << " " << int(text[0]);
  }
}

// Han characters take the face of the locale's language, kana the Japanese
// one, hangul the Korean one, whatever their order in the fallback list.
TEST(winFontSubstitute, CjkTextTakesTheFaceOfItsLanguage) {
  // LocaleId belongs to the shared FontReplacer, so it is put back on every exit, including the
  // skip inside the loop.
  const int32_t saved = FontReplacer->LocaleId;
  struct TCase {
    const char16_t* Text;
    int32_t LocaleId;
    const char16_t* Family;
  };
  const TCase cases[] = {
      {u"\u76F4", 0x0804, u"Microsoft YaHei UI"},    {u"\u76F4", 0x0409, u"Microsoft YaHei UI"},
      {u"\u76F4", 0x0404, u"Microsoft JhengHei UI"}, {u"\u76F4", 0x0411, u"Yu Gothic UI"},
      {u"\u76F4", 0x0412, u"Malgun Gothic"},         {u"\u306A\u76F4", 0x0804, u"Yu Gothic UI"},
      {u"\uD55C", 0x0804, u"Malgun Gothic"},
  };
  for (const TCase& c : cases) {
    FontReplacer->LocaleId = c.LocaleId;
    std::vector<TRunSeen> runs = Split(c.Text, Params(u"Arial"));
    ASSERT_EQ(runs.size(), 1u);
    // An uncovered run means no CJK face is installed, so the test is skipped rather than failed.
    if (!runs[0].Covered) {
      FontReplacer->LocaleId = saved;
      GTEST_SKIP() << "needs CJK fonts (fonts-noto-cjk)";
    }
    EXPECT_EQ(runs[0].Font.FontName, c.Family) << std::hex << c.LocaleId << " " << int(c.Text[0]);
  }
  FontReplacer->LocaleId = saved;
  // The faces differ in their forms of the character: the Chinese one is
  // not the Korean one.
  auto glyphOf = [](const char16_t* family) {
    HDC dc = GdiAPI().GetDC(0);
    HFONT font = CreateFontFromParams(Params(family));
    HFONT previous = GdiFontAPI().SelectFont(dc, font);
    uint16_t glyph = 0;
    GdiFontAPI().GetGlyphIndicesW(dc, u"\u76F4", 1, &glyph, 0);
    GdiFontAPI().SelectFont(dc, previous);
    GdiFontAPI().DeleteFont(font);
    GdiAPI().ReleaseDC(0, dc);
    return glyph;
  };
  if (glyphOf(u"Microsoft YaHei UI") == glyphOf(u"Malgun Gothic")) GTEST_SKIP() << "one CJK face serves all languages";
  EXPECT_NE(glyphOf(u"Microsoft YaHei UI"), glyphOf(u"Malgun Gothic"));
}

// The system's fallbacks are read at the first use, not at the unit's
// start; a fallback a show registers first still follows them.
TEST(winFontSubstitute, TheSystemsFallbacksLeadTheListWhateverIsRegisteredFirst) {
  // A fresh replacer has read no system fallbacks. After a font is registered with true, its
  // fallback list equals the global list followed by that font, which comes last.
  TRef<TFontReplacer> replacer = New<TFontReplacer>();
  EXPECT_EQ(replacer->FallbackCount(), 0) << "nothing read before the first use";
  TFontItem* own = replacer->RegisterFont(Params(u"Courier New"), true);
  ASSERT_NE(own, nullptr);
  FontReplacer->RegisterFallbacks();
  ASSERT_EQ(replacer->FallbackCount(), FontReplacer->FallbackCount() + 1);
  for (int32_t i = 0; i < FontReplacer->FallbackCount(); ++i)
    EXPECT_EQ(replacer->FallbackItem(i)->Font.FontName, FontReplacer->FallbackItem(i)->Font.FontName) << i;
  EXPECT_EQ(replacer->FallbackItem(replacer->FallbackCount() - 1), own);

  // A second fresh replacer shows that a first SplitRuns alone also reads the system fallbacks.
  TRef<TFontReplacer> split = New<TFontReplacer>();
  split->SplitRuns(u"a", 1, 1, Params(u"Arial"),
                   [](const UnicodeString&, int32_t, int32_t, const TFontParams&, bool, bool&) {});
  EXPECT_EQ(split->FallbackCount(), FontReplacer->FallbackCount()) << "a text's first split reads them";
}
