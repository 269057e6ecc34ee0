/*
 * Checks TTextElement's shared logic through a fake whose characters are each 10 pixels wide, so
 * every expected width is a multiple of 10. The fake counts its MeasureRange calls, which is how
 * the range-width cache is observed. GetFitCount is driven with a break rule that drops one
 * character per call. Drawing rectangles come from a per-case extent and fixed font metrics (12,
 * 4, 16). Font keys and the TFontUtils defaults are checked on their own.
 */
#include "text/kvTextElement.h"

#include <gtest/gtest.h>

#include "text/kvTextServices.h"

namespace {

// Every character is 10 pixels wide; the extent and metrics are set by the
// test. MeasureRange calls are counted.
class TFakeElement : public TTextElement {
 public:
  // The base Create is given length 0 and Length is set afterwards.
  void Create(const TFontParams& font, int32_t length) {
    TTextElement::Create(font, 0);
    Length = length;
  }
  void GetFontMetrics(TFontMetrics& metrics) override { metrics = TFontMetrics{12, 4, 16}; }
  TCharSpan GetCharSpan(int32_t n) override { return TCharSpan{(n - 1) * 10, n * 10}; }
  bool IsClusterContinuation(int32_t) override { return false; }
  int32_t GetUnderlineThickness() override { return 2; }
  int32_t GetUnderlinePosition() override { return -3; }
  int32_t MeasureRange(int32_t, int32_t count) override {
    ++Measured;
    return count * 10;
  }
  void GetTextExtent(TTextExtent& extent) override {
    // An empty element reports a zeroed extent whatever Extent holds, and the empty-element cases
    // below rely on this.
    extent = Length ? Extent : TTextExtent();
  }
  TRef<TTextElement> CopyRange(int32_t, int32_t count) override { return New<TFakeElement>(Font, count); }

  TTextExtent Extent;
  int32_t Measured = 0;
};

// Ink and cell both span length × 10 pixels, e.g. 80 for 8 characters.
TRef<TFakeElement> Fake(int32_t length, bool transparent = true, uint8_t style = 0) {
  TFontParams font;
  MakeFontParams(font, u"Arial", 9, style, TFColor(), TFColor(), transparent);
  TRef<TFakeElement> element = New<TFakeElement>(font, length);
  element->Extent = TTextExtent{0, length * 10, 0, length * 10};
  return element;
}

// Shortens the candidate by one character per call, so the fit search steps down from the longest
// candidate.
int32_t BreakOne(TTextElement*, int32_t count, int32_t) { return count - 1; }

}  // namespace

TEST(kvTextElement, RangeWidthsAreCachedFromEitherEndOnly) {
  TRef<TFakeElement> e = Fake(8);
  // Characters 1 to 3 start the text, so this prefix width is measured once and then cached.
  EXPECT_EQ(e->GetRangeWidth(1, 3), 30);
  EXPECT_EQ(e->GetRangeWidth(1, 3), 30);
  EXPECT_EQ(e->Measured, 1) << "the prefix width is served from the cache";
  // Characters 6 to 8 end the 8-character text, so they form a cacheable suffix.
  EXPECT_EQ(e->GetRangeWidth(6, 3), 30);
  EXPECT_EQ(e->GetRangeWidth(6, 3), 30);
  EXPECT_EQ(e->Measured, 2) << "the suffix width is served from the cache";
  // Characters 5 to 7 touch neither end, so both calls measure: 2 + 2 = 4 in all.
  e->GetRangeWidth(5, 3);
  e->GetRangeWidth(5, 3);
  EXPECT_EQ(e->Measured, 4) << "a range ending before the last character is never cached";
  EXPECT_EQ(e->GetRangeWidth(1, 0), 0);
  // From character 7 only characters 7 and 8 remain, giving 2 × 10 = 20.
  EXPECT_EQ(e->GetRangeWidth(7, 10), 20) << "the count is clamped to the text";
}

TEST(kvTextElement, RangeWidthOutsideTheTextMeasuresNothing) {
  TRef<TFakeElement> e = Fake(4);
  // Start 9 lies past the 4 characters and a negative count is empty, so both return 0 before
  // MeasureRange is reached.
  EXPECT_EQ(e->GetRangeWidth(9, 2), 0);
  EXPECT_EQ(e->GetRangeWidth(2, -3), 0);
  EXPECT_EQ(e->Measured, 0);
  // From 0, a count of 5 ends at character 4, the last, so nothing is cut and the fake's 5 × 10 =
  // 50 comes back.
  EXPECT_EQ(e->GetRangeWidth(0, 5), 50) << "a start before the text is measured, not cached past the end";
}

TEST(kvTextElement, FitCount) {
  int32_t breaks = 0;
  auto countingBreak = [&](TTextElement* element, int32_t count, int32_t reserved) {
    ++breaks;
    return BreakOne(element, count, reserved);
  };
  TRef<TFakeElement> e = Fake(10);
  EXPECT_EQ(e->GetFitCount(1, 100, countingBreak), 10);
  EXPECT_EQ(breaks, 0) << "a text that fits whole needs no break";
  // 35 pixels hold 3 characters of 10 but not 4.
  EXPECT_EQ(e->GetFitCount(0, 35, countingBreak), 3) << "start 0 starts at 1";
  // Start 25 is pulled back to character 10, which alone fits in 100 pixels.
  EXPECT_EQ(e->GetFitCount(25, 100, countingBreak), 1) << "a start past the end measures the last character";
  EXPECT_EQ(e->GetFitCount(1, 5, countingBreak), 0);
  TRef<TFakeElement> empty = Fake(0);
  EXPECT_EQ(empty->GetFitCount(1, 5, countingBreak), 0);
  // Nothing is measured for an empty element.
  EXPECT_EQ(empty->Measured, 0);
  // A rule that never shortens the candidate still ends.
  EXPECT_EQ(e->GetFitCount(1, 35, [](TTextElement*, int32_t count, int32_t) { return count; }), 3);
}

TEST(kvTextElement, DrawRect) {
  struct TCase {
    bool Transparent;
    uint8_t Style;
    TTextExtent Extent;
    TRect Expected;
  };
  // Each case places the element at (10, 20) with a cell height of 16. Transparent with bearing -2
  // gives left 10 - 2 = 8 and right 8 + 30 + 1 = 39, while opaque widens right to 10 + 31 + 1 =
  // 42. The underline case pushes the bottom to 20 + 12 + 3 + 2 = 37: ascent, the negated
  // underline position and the thickness.
  const TCase cases[] = {
      {true, 0, {-2, 30, 3, 31}, {8, 20, 8 + 30 + 1, 36}},           // transparent: the ink only
      {false, 0, {-2, 30, 3, 31}, {8, 20, 10 + 31 + 1, 36}},         // opaque, negative bearing
      {false, 0, {2, 30, -4, 28}, {10, 20, 10 + 32 + 1, 36}},        // opaque, positive bearing
      {true, fsUnderline, {0, 30, 0, 30}, {10, 20, 41, 20 + 12 + 3 + 2}},  // underline below the cell
  };
  for (const TCase& c : cases) {
    TRef<TFakeElement> e = Fake(3, c.Transparent, c.Style);
    e->Extent = c.Extent;
    TRect rect;
    e->GetDrawRect(rect, TPoint{10, 20});
    EXPECT_EQ(rect, c.Expected) << c.Transparent << " " << int(c.Style);
  }
  TRef<TFakeElement> empty = Fake(0);
  TRect rect;
  empty->GetDrawRect(rect, TPoint{5, 5});
  // An empty element still gets a draw rectangle one pixel wide.
  EXPECT_EQ(rect.Width(), 1);
  empty->GetTextRect(rect, TPoint{5, 5});
  // The text rectangle of an empty element has no width and the 16-pixel cell height.
  EXPECT_EQ(rect, (TRect{5, 5, 5, 21}));
}

TEST(kvTextElement, FontKeys) {
  EXPECT_EQ(FontKeyOf(u"Arial", fsBold | fsItalic), u"Arial:Bold,Italic");
  EXPECT_EQ(FontKeyOf(u"Arial", 0), u"Arial:");
  // Style 15 sets all four style bits, listed in Bold, Italic, Underline, StrikeOut order.
  EXPECT_EQ(FontKeyOf(u"X", 15), u"X:Bold,Italic,Underline,StrikeOut");
}

TEST(kvTextServices, BaseDefaultFont) {
  class TBare : public TFontUtils {
   public:
    void GetFontMetrics(TFontMetrics&, const TFontParams&) override {}
    void GetUnderlineMetrics(const TFontParams&, int32_t&, int32_t&) override {}
    int32_t MeasureText(const TFontParams&, const UnicodeString&, int32_t, int32_t count, int32_t& l,
                        int32_t& r) override {
      l = -1, r = -2;
      return count * 7;
    }
    TRef<TImage> RenderTextBitmap(const TFontParams&, const UnicodeString&, int32_t, int32_t, TPoint&) override {
      return nullptr;
    }
  };
  TRef<TBare> utils = New<TBare>();
  TFontParams params;
  // The qualified call reaches the TFontUtils implementation.
  utils->TFontUtils::GetDefaultFontParams(params);
  EXPECT_EQ(params.FontName, u"Arial");
  EXPECT_EQ(params.Size, 9.0f);
  EXPECT_EQ(params.Style, 0);
  EXPECT_EQ(params.TextColor, MakeFColor(0, 0, 0));
  EXPECT_EQ(params.BackColor, MakeFColor(255, 255, 255));
  EXPECT_TRUE(params.Transparent);
  // GetTextWidth returns MeasureText's result, 3 × 7 = 21; the -1 and -2 written to l and r do not
  // change it.
  EXPECT_EQ(utils->GetTextWidth(params, u"abc", 1, 3), 21);
}
