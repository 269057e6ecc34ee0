/*
 * Checks the text-key helpers. Lines are escaped so lower-case runs stay visible when keys are
 * compared without case. The colon-separated text key is built and parsed, and the shorter
 * vector-text key is derived from it. Quoted multi-line text is split, and style bits are turned
 * into words and back. Each parse case compares against the values the builder wrote, so builders
 * and parsers are checked as pairs.
 */
#include "text/kvTextKeys.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/sxStringUtils.h"

namespace {

TRef<TStringList> Lines(std::initializer_list<const char16_t*> texts) {
  TRef<TStringList> lines = New<TStringList>();
  for (const char16_t* text : texts) lines->Add(text);
  return lines;
}

// Copies the list into a vector so whole lists compare in one expectation.
std::vector<UnicodeString> KeyItems(TStringList* lines) {
  std::vector<UnicodeString> items;
  for (int32_t i = 0; i < lines->GetCount(); ++i) items.push_back(lines->GetString(i));
  return items;
}

TEST(kvTextKeys, EscapesAndUnescapesLines) {
  struct Case {
    const char16_t* Line;
    const char16_t* Escaped;
  } cases[] = {
      {u"Hello", u"H<ello>"},
      {u"ABC 123 !", u"ABC 123 !"},
      {u"a<b", u"<a><<<b>"},
      {u"x>", u"<x>>>"},
      {u"<>", u"<<>>"},
      {u"straße", u"<stra>ß<e>"},  // ß has no simple upper case
      {u"ÄÖü", u"ÄÖ<ü>"},
      {u"", u""},
  };
  // Lower-case runs are wrapped in angle brackets and literal brackets are doubled, so "a<b"
  // becomes run a, a doubled "<", then run b. Characters without a simple upper case, like ß, stay
  // outside the runs. Every escaped form must also unescape back to its line.
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeKeyLine(c.Line), c.Escaped) << UnicodeToStdUtf8(c.Line);
    EXPECT_EQ(UnescapeKeyText(c.Escaped), c.Line) << UnicodeToStdUtf8(c.Line);
  }
  // A trailing "<" and an unclosed run are copied.
  EXPECT_EQ(UnescapeKeyText(u"ab<"), u"ab<");
  // An unclosed run keeps its letters and loses its opening bracket.
  EXPECT_EQ(UnescapeKeyText(u"<abc"), u"abc");
}

TEST(kvTextKeys, KeysOfTextsDifferingInCaseDiffer) {
  TRef<TStringList> upper = EscapeTextLinesForKey(Lines({u"HELLO"}).get());
  TRef<TStringList> lower = EscapeTextLinesForKey(Lines({u"hello"}).get());
  TTextParams params;
  UnicodeString a = MakeTextParamsKey(upper.get(), params);
  UnicodeString b = MakeTextParamsKey(lower.get(), params);
  // Only the escaping keeps the two keys apart once case is ignored.
  EXPECT_NE(UpperCase(a), UpperCase(b));
}

TEST(kvTextKeys, MakesTheTextKey) {
  TRef<TStringList> escaped = EscapeTextLinesForKey(Lines({u"ONE", u"two"}).get());
  TTextParams params;
  params.FontName = u"Times New Roman";
  params.Scale = 1.3333333;
  params.OffsetX = 0.5f;
  params.OffsetY = -2;
  params.Style = 5;
  params.Alignment = 2;
  params.SecondScale = 1;
  params.LineSpacing = 100;
  params.Color = 0xFF102030;  // not part of the key
  // The fields are name, scale, X and Y offset, style words, alignment, second scale and spacing,
  // then the quoted lines joined by CR LF. The scale prints with six decimals, so 1.3333333
  // becomes 1.333333, and style 5 reads Bold,Underline.
  EXPECT_EQ(MakeTextParamsKey(escaped.get(), params),
            u"Text: Times New Roman:1.333333:0.5:-2:Bold,Underline:2:1:100:\"ONE\r\n<two>\"");
  // No style leaves its field empty; nine fields always.
  EXPECT_EQ(MakeTextParamsKey(escaped.get(), TTextParams()), u"Text: Arial:1:0:0::1:1:0:\"ONE\r\n<two>\"");
  TRef<TStringList> none = New<TStringList>();
  // An empty list still gives the pair of quotes.
  EXPECT_EQ(MakeTextParamsKey(none.get(), TTextParams()), u"Text: Arial:1:0:0::1:1:0:\"\"");
}

TEST(kvTextKeys, ParsesTheTextKeyBack) {
  TRef<TStringList> escaped = EscapeTextLinesForKey(Lines({u"Time: 12:30", u"", u"<b>"}).get());
  TTextParams params;
  params.FontName = u"Carlito";
  params.Scale = 2.5;
  params.OffsetX = 0.25f;
  params.OffsetY = -1.5f;
  params.Style = 15;
  params.Alignment = 0;
  params.SecondScale = 0.75;
  params.LineSpacing = -40;
  // The key is unescaped before it is parsed.
  UnicodeString key = UnescapeKeyText(MakeTextParamsKey(escaped.get(), params));

  TTextParams read;
  // Color is not in the key, so the parser leaves the value set here.
  read.Color = 0x11223344;
  TRef<TStringList> lines = New<TStringList>();
  // Colons inside the quoted text are not taken as field separators.
  ParseTextParamsKey(key, lines.get(), read);
  EXPECT_EQ(read.FontName, u"Carlito");
  EXPECT_EQ(read.Scale, 2.5);
  EXPECT_EQ(read.OffsetX, 0.25f);
  EXPECT_EQ(read.OffsetY, -1.5f);
  EXPECT_EQ(read.Style, 15);
  EXPECT_EQ(read.Alignment, 0);
  EXPECT_EQ(read.SecondScale, 0.75);
  EXPECT_EQ(read.LineSpacing, -40);
  EXPECT_EQ(read.Color, 0x11223344u);
  // The ":" inside the text stays in the lines.
  EXPECT_EQ(KeyItems(lines.get()), (std::vector<UnicodeString>{u"Time: 12:30", u"", u"<b>"}));
}

TEST(kvTextKeys, UnreadableFieldsTakeTheDefaultsAndMissingOnesKeepTheCallers) {
  TRef<TStringList> lines = Lines({u"kept"});
  TTextParams params;
  params.Scale = 7;
  params.Alignment = 2;
  params.LineSpacing = 9;
  // The fields are Arial, "abc", "1 ", "x" and two empties; second scale and spacing are absent.
  ParseTextParamsKey(u"Text: Arial:abc:1 :x::", lines.get(), params);
  EXPECT_EQ(params.Scale, 1.0);     // "abc"
  EXPECT_EQ(params.OffsetX, 0.0f);  // blanks do not read
  EXPECT_EQ(params.Alignment, 1);   // empty
  // Absent fields leave the caller's values.
  EXPECT_EQ(params.LineSpacing, 9);  // missing
  // Without quoted text, the lines are left alone.
  EXPECT_EQ(KeyItems(lines.get()), std::vector<UnicodeString>{u"kept"});

  TTextParams other;
  other.FontName = u"Mine";
  // A key with no fields changes nothing.
  ParseTextParamsKey(u"Text", lines.get(), other);
  EXPECT_EQ(other.FontName, u"Mine");
}

TEST(kvTextKeys, VectorTextKeyKeepsNameStylesAndEscapedText) {
  TRef<TStringList> escaped = EscapeTextLinesForKey(Lines({u"Hi", u"there: you"}).get());
  TTextParams params;
  params.FontName = u"Arimo";
  params.Style = 3;
  params.Scale = 3;
  params.Alignment = 0;
  params.LineSpacing = 50;
  UnicodeString textKey = MakeTextParamsKey(escaped.get(), params);
  UnicodeString vectorKey = TextKeyToVectorTextKey(textKey);
  // Scale, offsets, alignment and spacing are dropped, while name, style words and escaped text
  // remain.
  EXPECT_EQ(vectorKey, u"VectTxt2: Arimo:Bold,Italic:\"H<i>\r\n<there>: <you>\"");

  TFontParams font;
  font.Size = 72;
  TRef<TStringList> lines = New<TStringList>();
  ParseVectorTextKey(UnescapeKeyText(vectorKey), lines.get(), font);
  EXPECT_EQ(font.FontName, u"Arimo");
  EXPECT_EQ(font.Style, 3);
  // The vector key carries no size, so the caller's 72 is kept.
  EXPECT_EQ(font.Size, 72.0f);
  EXPECT_EQ(KeyItems(lines.get()), (std::vector<UnicodeString>{u"Hi", u"there: you"}));
}

TEST(kvTextKeys, SplitsQuotedLines) {
  struct Case {
    const char16_t* Text;
    std::vector<UnicodeString> Lines;
  } cases[] = {
      {u"\"a\r\nb\n\rc\rd\ne\"", {u"a", u"b", u"c", u"d", u"e"}},
      {u"\"a\r\r\"", {u"a", u"", u""}},
      {u"\"\"", {}},
      {u"\"", {u"\""}},
      {u"plain", {u"plain"}},
      {u"", {}},
  };
  // The list is reused across cases, so each split must replace the previous lines, starting with
  // "old".
  TRef<TStringList> lines = Lines({u"old"});
  // CR LF, LF CR, a lone CR and a lone LF each make one break, so "a\r\r" gives a and two empty
  // lines. An empty quoted text gives no lines, and a lone quote or unquoted text is one line as
  // it stands.
  for (const Case& c : cases) {
    SplitQuotedTextLines(c.Text, lines.get());
    EXPECT_EQ(KeyItems(lines.get()), c.Lines) << UnicodeToStdUtf8(c.Text);
  }
}

TEST(kvTextKeys, StyleWordsBothWays) {
  EXPECT_EQ(StyleWords(0), u"");
  EXPECT_EQ(StyleWords(15), u"Bold,Italic,Underline,StrikeOut");
  EXPECT_EQ(ParseStyleWords(u"Bold,Italic"), 3);
  // Only exact words count: "bold" and " Italic" are not recognised, leaving Underline and
  // StrikeOut, 12.
  EXPECT_EQ(ParseStyleWords(u"StrikeOut,bold, Italic,Underline"), 12);
  EXPECT_EQ(ParseStyleWords(u""), 0);
}

}  // namespace
