/*
 * Tests the image-backed text element against a fake font service, which each test swaps into the
 * global FontUtils. The fake makes every result predictable: each measured character is 10 pixels
 * wide, a non-empty run adds 3, and the overhangs are -1 and -2. Each rendering is a bitmap named
 * after the red component of its text colour. From an image's name a test can tell which colour
 * set produced it, and from the call counters whether the element reused a cached rendering or
 * metric.
 */
#include "text/kvImageTextElement.h"

#include <gtest/gtest.h>

#include "imaging/SysPixelFormat.h"
#include "imaging/kvBitmap.h"
#include "text/kvTextServices.h"

namespace {

// Font services where every character is 10 pixels wide with overhangs of
// -1 and -2; renderings are counted and named after their colour.
class TFakeFontUtils : public TFontUtils {
 public:
  void GetFontMetrics(TFontMetrics& metrics, const TFontParams&) override {
    ++MetricsCalls;
    metrics = TFontMetrics{12, 3, 15};
  }
  void GetUnderlineMetrics(const TFontParams&, int32_t& position, int32_t& thickness) override {
    ++UnderlineCalls;
    position = -2;
    thickness = 1;
  }
  int32_t MeasureText(const TFontParams&, const UnicodeString& text, int32_t start, int32_t count,
                      int32_t& leftOverhang, int32_t& rightOverhang) override {
    // start is one-based: for a 4-character text with start 1, available is 4; a start past the
    // end gives 0, never a negative count.
    int32_t available = std::max(0, int32_t(text.size()) - (start - 1));
    int32_t n = std::clamp(count, 0, available);
    leftOverhang = n ? -1 : 0;
    rightOverhang = n ? -2 : 0;
    // Four characters measure 4 × 10 + 3 = 43; an empty run measures 0 with no overhangs.
    return n * 10 + (n ? 3 : 0);
  }
  TRef<TImage> RenderTextBitmap(const TFontParams& params, const UnicodeString&, int32_t, int32_t count,
                                TPoint& origin) override {
    ++Renders;
    origin = TPoint{-1, -12};
    TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(count * 10, 15, PixelFormatA8R8G8B8);
    // The name is the red component in decimal, which Draw hands back so a test can see which
    // colour a slot holds.
    return ImageFromBitmap(bitmap.get(), true, AsciiToUnicode(std::to_string(params.TextColor.R)));
  }

  int32_t Renders = 0;
  int32_t MetricsCalls = 0;
  int32_t UnderlineCalls = 0;
};

class kvImageTextElementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real services are kept so TearDown can restore them; elements reach the fake only
    // through this global.
    Saved = FontUtils;
    Fake = New<TFakeFontUtils>();
    FontUtils = Fake;
  }
  void TearDown() override { FontUtils = Saved; }

  TRef<TImageTextElement> Element(const UnicodeString& text) {
    TFontParams font;
    // Red 1 text on white, transparent at first, as the back-colour test relies on when it clears
    // Transparent.
    MakeFontParams(font, u"Arial", 9, 0, MakeFColor(1, 0, 0), MakeFColor(255, 255, 255), true);
    // Covers the whole text from its first, one-based, character.
    return CreateImageTextElement(text, 1, int32_t(text.size()), font, 0);
  }
  // Draws in the text colour whose red is r and answers the image's name.
  UnicodeString Draw(TImageTextElement* element, uint8_t r) {
    // Only the red component changes between draws, so it alone tells renderings apart.
    element->Font.TextColor = MakeFColor(r, 0, 0);
    TPoint origin;
    TRef<TImage> image = element->GetPartImage(origin);
    EXPECT_EQ(origin, (TPoint{-1, -12}));
    return image ? image->Info.Name : u"";
  }
  std::vector<UnicodeString> Slots(TImageTextElement* element) {
    std::vector<UnicodeString> names;
    // Slot order, index 0 first, is what the caching tests compare.
    for (int32_t i = 0; i < element->ImageCount; ++i) names.push_back(element->PartImages[i].Image->Info.Name);
    return names;
  }

  TRef<TFontUtils> Saved;
  TRef<TFakeFontUtils> Fake;
};

TEST_F(kvImageTextElementTest, NeedsFontServices) {
  FontUtils.reset();
  // Without font services no element is created.
  EXPECT_FALSE(Element(u"abc"));
}

TEST_F(kvImageTextElementTest, KeepsThreeRenderingsMostRecentFirst) {
  TRef<TImageTextElement> element = Element(u"label");
  EXPECT_EQ(Draw(element.get(), 1), u"1");
  EXPECT_EQ(Draw(element.get(), 2), u"2");
  EXPECT_EQ(Draw(element.get(), 3), u"3");
  // While slots are free, each new rendering takes the next one, so three colours fill them in
  // drawing order.
  EXPECT_EQ(Slots(element.get()), (std::vector<UnicodeString>{u"1", u"2", u"3"}));
  EXPECT_EQ(Fake->Renders, 3);
  // B again: no new rendering, B to the front.
  EXPECT_EQ(Draw(element.get(), 2), u"2");
  EXPECT_EQ(Fake->Renders, 3);
  EXPECT_EQ(Slots(element.get()), (std::vector<UnicodeString>{u"2", u"1", u"3"}));
  // A fourth set replaces the last slot and stays there.
  EXPECT_EQ(Draw(element.get(), 4), u"4");
  EXPECT_EQ(Fake->Renders, 4);
  EXPECT_EQ(Slots(element.get()), (std::vector<UnicodeString>{u"2", u"1", u"4"}));
}

TEST_F(kvImageTextElementTest, BackColourCountsOnlyWhenOpaque) {
  TRef<TImageTextElement> element = Element(u"x");
  Draw(element.get(), 1);
  element->Font.BackColor = MakeFColor(0, 0, 9);
  Draw(element.get(), 1);
  // The back colour changed while the text is transparent, so the cached rendering still matches.
  EXPECT_EQ(Fake->Renders, 1);
  element->Font.Transparent = false;
  Draw(element.get(), 1);
  // Once opaque, the back colour is part of the match, so a new rendering is made.
  EXPECT_EQ(Fake->Renders, 2);
}

TEST_F(kvImageTextElementTest, MeasuresThroughTheFontServicesOnce) {
  TRef<TImageTextElement> element = Element(u"abcd");
  TTextExtent extent;
  element->GetTextExtent(extent);
  EXPECT_EQ(extent.A, -1);
  // B is the inked width: the 43 advance with both overhangs taken back, 43 + 1 + 2 = 46.
  EXPECT_EQ(extent.B, 46);
  EXPECT_EQ(extent.C, -2);
  EXPECT_EQ(extent.Advance, 43);
  EXPECT_EQ(element->GetCharSpan(1), (TCharSpan{0, 13}));
  // Index 0 gives an empty span at 0.
  EXPECT_EQ(element->GetCharSpan(0), (TCharSpan{0, 0}));
  // An index past the end is clamped to the last character: three characters measure 33 and four
  // measure 43.
  EXPECT_EQ(element->GetCharSpan(9), (TCharSpan{33, 43}));
  EXPECT_FALSE(element->IsClusterContinuation(2));

  TFontMetrics metrics;
  element->GetFontMetrics(metrics);
  element->GetFontMetrics(metrics);
  EXPECT_EQ(metrics.Height, 15);
  // Asked twice, the fake was called once, so the metrics are cached after the first call.
  EXPECT_EQ(Fake->MetricsCalls, 1);
  EXPECT_EQ(element->GetUnderlinePosition(), -2);
  EXPECT_EQ(element->GetUnderlineThickness(), 1);
  // One underline call serves both the position and the thickness.
  EXPECT_EQ(Fake->UnderlineCalls, 1);
}

TEST_F(kvImageTextElementTest, EmptyTextAndCopies) {
  TRef<TImageTextElement> empty = Element(u"");
  EXPECT_FALSE(empty->HasPartImages());
  TPoint origin;
  EXPECT_FALSE(empty->GetPartImage(origin));
  TTextExtent extent;
  empty->GetTextExtent(extent);
  EXPECT_EQ(extent.Advance, 0);
  EXPECT_EQ(extent.B, 0);

  TRef<TImageTextElement> element = Element(u"hello");
  TRef<TTextElement> copy = element->CopyRange(2, 3);
  auto* part = dynamic_cast<TImageTextElement*>(copy.get());
  ASSERT_TRUE(part);
  EXPECT_EQ(part->Text, u"ell");
  EXPECT_EQ(part->Length, 3);
  // Ranges running past either end are clipped to the text; a start past the end gives empty text.
  EXPECT_EQ(dynamic_cast<TImageTextElement*>(element->CopyRange(0, 99).get())->Text, u"hello");
  EXPECT_EQ(dynamic_cast<TImageTextElement*>(element->CopyRange(9, 2).get())->Text, u"");
}

}  // namespace
