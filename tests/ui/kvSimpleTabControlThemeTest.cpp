/*
 * Tests the simple tab-control theme. The theme is looked up per style set and computes tab,
 * strip, page and arrow geometry from the frame's font height. It also draws tab, arrow and strip
 * pictures from the styles' 3D colours. The fixture inserts four distinct 3D colours into the test
 * styles, so that single-pixel reads can tell each border line apart.
 */
#include "ui/kvSimpleTabControlTheme.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

// Reads one pixel through GetPixels32 and converts it to TARGB so it compares directly with the
// fixture's colours.
TARGB TabPixelAt(TImage* image, int32_t x, int32_t y) {
  TFColorA c;
  image->GetBitmap()->GetPixels32(std::span<TFColorA>(&c, 1), 0, x, y, 1);
  return FColorAToARGB(c);
}

// Styles whose 3D colours all differ.
std::string TabStylesText() {
  std::string text = TestStylesText();
  // The extra 3D colour lines go right after the "max" colour line of the test styles.
  const std::string colours = "max = #101010\r\n";
  text.insert(text.find(colours) + colours.size(),
              "3DLight = #E0E0E0\r\n3DHiLight = #FFFFFF\r\n3DShadow = #A0A0A0\r\n3DDkShadow = #404040\r\n");
  return text;
}

class kvSimpleTabControlThemeTest : public ::testing::Test {
 protected:
  kvSimpleTabControlThemeTest() : F(96, false, TabStylesText()) {}

  void SetUp() override {
    // GetTabControlTheme returns the base type; the cast checks that the simple theme is the one
    // installed.
    Theme = dynamic_cast<TSimpleTabControlTheme*>(GetTabControlTheme(F.Root->Styles.get()));
    ASSERT_NE(Theme, nullptr);
    TControlStyles* s = F.Root->Styles.get();
    Face = s->DefaultFone;
    Text = FColorToARGB(s->Font.TextColor, 255);
    HiLight = s->HiLight3D;
    Light = s->Light3D;
    Shadow = s->Shadow3D;
    DkShadow = s->DkShadow3D;
    // The pixel checks below tell the colours apart.
    TARGB all[] = {Face, Text, HiLight, Light, Shadow, DkShadow};
    // Every pair of the six colours must differ, or a pixel check could pass on the wrong colour.
    for (int i = 0; i < 6; ++i)
      for (int j = i + 1; j < 6; ++j) ASSERT_NE(all[i], all[j]) << i << " " << j;
  }
  TDrawFrame* Frame() { return F.Device->Root.get(); }

  TStyledFixture F;
  TSimpleTabControlTheme* Theme = nullptr;
  TARGB Face = 0, Text = 0, HiLight = 0, Light = 0, Shadow = 0, DkShadow = 0;
};

TEST_F(kvSimpleTabControlThemeTest, InstalledAndSharedPerStyles) {
  EXPECT_EQ(GetTabControlTheme(F.Root->Styles.get()), Theme);
  EXPECT_EQ(Theme->Section, F.Root->Styles->GetStyleItem(u"tabctrl"));
  EXPECT_EQ(GetTabControlTheme(nullptr), nullptr);
  EXPECT_EQ(Theme->GetDefaultArrowsMode(nullptr), 0);
  EXPECT_EQ(Theme->GetArrowRepeatInterval(), 120);
  EXPECT_EQ(Theme->GetSingleTabEdges(1), tekSingle);
}

TEST_F(kvSimpleTabControlThemeTest, Metrics) {
  // The fake device's font is 15 pixels high: tabs 19, the strip 21.
  EXPECT_EQ(Theme->GetTabHeight(nullptr), 22);
  EXPECT_EQ(Theme->GetTabHeight(Frame()), 19);
  // For a 60 by 19 tab the content is inset 7 on each side and 2 from the top, which gives 7..53.
  // The width for 30 pixels of content adds those 14, which gives 44.
  EXPECT_EQ(Theme->GetTabContentRect(TPoint{60, 19}), (TRect{7, 2, 53, 19}));
  // Selected tabs rise 2 pixels; hot alone does not move.
  EXPECT_EQ(Theme->GetTabOffset(tsfSelected | tsfHot), (TPoint{0, -2}));
  EXPECT_EQ(Theme->GetTabOffset(tsfHot), (TPoint{0, 0}));
  EXPECT_EQ(Theme->GetTabWidthForContent(30), 44);
  TPoint size{300, 200};
  EXPECT_EQ(Theme->GetTabStripRect(Frame(), size, false, false), (TRect{0, 0, 300, 21}));
  // With arrows the strip leaves room for two 19-pixel buttons: 300 - 38 = 262. At the bottom it
  // starts at 200 - 21 = 179.
  EXPECT_EQ(Theme->GetTabStripRect(Frame(), size, true, false), (TRect{0, 0, 262, 21}));
  EXPECT_EQ(Theme->GetTabStripRect(Frame(), size, true, true), (TRect{0, 179, 262, 200}));
  // The page area assumes a 22-pixel strip whatever the font.
  EXPECT_EQ(Theme->GetPageRect(size, false), (TRect{6, 26, 294, 194}));
  // With tabs at the bottom the page starts 4 from the top and ends 6 + 22 above the bottom: 200 -
  // 28 = 172.
  EXPECT_EQ(Theme->GetPageRect(size, true), (TRect{6, 4, 294, 172}));
  // Arrow 0 is the rightmost button, 300 - 19 = 281; arrow 1 sits left of it. Their height is the
  // 19-pixel tab height, and at the bottom they share the strip's top, 179.
  EXPECT_EQ(Theme->GetArrowRect(Frame(), size, 0, false), (TRect{281, 0, 300, 19}));
  EXPECT_EQ(Theme->GetArrowRect(Frame(), size, 1, false), (TRect{262, 0, 281, 19}));
  EXPECT_EQ(Theme->GetArrowRect(Frame(), size, 0, true), (TRect{281, 179, 300, 198}));
  // A tab is at a strip edge when it touches either end of the strip; the tab spanning 10..90
  // touches neither.
  EXPECT_TRUE(Theme->IsStripEdge(TRect{0, 0, 100, 20}, TRect{0, 0, 30, 20}));
  EXPECT_TRUE(Theme->IsStripEdge(TRect{0, 0, 100, 20}, TRect{70, 0, 100, 20}));
  EXPECT_FALSE(Theme->IsStripEdge(TRect{0, 0, 100, 20}, TRect{10, 0, 90, 20}));
}

TEST_F(kvSimpleTabControlThemeTest, StateKeys) {
  struct {
    int32_t Flags;
    bool AtBottom;
    const char16_t* Key;
  } cases[] = {{0, false, u""}, {tsfSelected, false, u"s"},           {tsfHot, false, u"h"},
               {0, true, u"b"}, {tsfSelected | tsfHot, true, u"bsh"}, {tsfSelected | tsfHot, false, u"sh"}};
  // Keys join "b" for bottom, "s" for selected and "h" for hot, in that order; an empty key is a
  // plain top tab.
  for (auto& c : cases) EXPECT_EQ(Theme->GetStateKey(c.Flags, c.AtBottom), c.Key) << c.Flags << c.AtBottom;
}

TEST_F(kvSimpleTabControlThemeTest, TabPictures) {
  TPoint offset{9, 9};
  // The offset starts at 9, 9 so the check below shows that the call writes it.
  TRef<TImage> plain = Theme->CreateTabImage(u"", tekMiddle, 0, TPoint{40, 20}, offset);
  ASSERT_TRUE(plain);
  EXPECT_EQ(offset, (TPoint{0, 0}));
  EXPECT_EQ(plain->GetBitmap()->Width, 40);
  EXPECT_EQ(plain->GetBitmap()->Height, 20);
  // The top-left pixel is left transparent; row 0 and column 0 otherwise carry HiLight, the right
  // edge Text, and DkShadow just inside it.
  EXPECT_EQ(AlphaOf(TabPixelAt(plain.get(), 0, 0)), 0u);  // rounded corner
  EXPECT_EQ(TabPixelAt(plain.get(), 0, 5), HiLight);
  EXPECT_EQ(TabPixelAt(plain.get(), 1, 1), HiLight);
  EXPECT_EQ(TabPixelAt(plain.get(), 39, 5), Text);
  EXPECT_EQ(TabPixelAt(plain.get(), 38, 5), DkShadow);
  EXPECT_EQ(TabPixelAt(plain.get(), 10, 0), HiLight);
  EXPECT_EQ(TabPixelAt(plain.get(), 10, 10), Face);

  // A selected tab stands higher and wider, except at the strip's left end.
  TRef<TImage> selected = Theme->CreateTabImage(u"s", tekMiddle, 0, TPoint{40, 20}, offset);
  // Selected grows 2 pixels on each side, so 40 by 20 becomes 44 by 24 with offset -2, -2.
  EXPECT_EQ(offset, (TPoint{-2, -2}));
  EXPECT_EQ(selected->GetBitmap()->Width, 44);
  EXPECT_EQ(selected->GetBitmap()->Height, 24);
  EXPECT_EQ(TabPixelAt(selected.get(), 43, 5), Text);
  TRef<TImage> first = Theme->CreateTabImage(u"bsh", tekFirstAtStripEnd, 0, TPoint{40, 20}, offset);
  // At the strip's left end only the height grows, upward, so the width stays 40 and the x offset
  // stays 0.
  EXPECT_EQ(offset, (TPoint{0, -2}));
  EXPECT_EQ(first->GetBitmap()->Width, 40);
  EXPECT_EQ(first->GetBitmap()->Height, 24);

  // A tab cut by a strip end has no border there.
  TRef<TImage> cutRight = Theme->CreateTabImage(u"", tekLast, tcfRight, TPoint{40, 20}, offset);
  // Cut on the right, column 39 is face colour in the body, while the top row and the left border
  // still draw.
  EXPECT_EQ(TabPixelAt(cutRight.get(), 39, 5), Face);
  EXPECT_EQ(TabPixelAt(cutRight.get(), 39, 0), HiLight);
  EXPECT_EQ(TabPixelAt(cutRight.get(), 0, 5), HiLight);
  TRef<TImage> cutLeft = Theme->CreateTabImage(u"", tekFirst, tcfLeft, TPoint{40, 20}, offset);
  EXPECT_EQ(TabPixelAt(cutLeft.get(), 0, 5), Face);
  EXPECT_EQ(TabPixelAt(cutLeft.get(), 39, 5), Text);
}

TEST_F(kvSimpleTabControlThemeTest, ArrowPictures) {
  TRef<TImage> raised = Theme->CreateArrowImage(u"", 0, TPoint{16, 16});
  TRef<TImage> pressed = Theme->CreateArrowImage(u"s", 0, TPoint{16, 16});
  ASSERT_TRUE(raised && pressed);
  // The raised button has HiLight inside the top-left and DkShadow at the bottom-right; pressed
  // swaps the light and dark lines and adds a Shadow outer corner.
  EXPECT_EQ(TabPixelAt(raised.get(), 0, 0), Face);
  EXPECT_EQ(TabPixelAt(raised.get(), 1, 1), HiLight);
  EXPECT_EQ(TabPixelAt(raised.get(), 15, 15), DkShadow);
  EXPECT_EQ(TabPixelAt(pressed.get(), 0, 0), Shadow);
  EXPECT_EQ(TabPixelAt(pressed.get(), 1, 1), DkShadow);
  EXPECT_EQ(TabPixelAt(pressed.get(), 15, 15), HiLight);
  // Glyph of height 8 at (6, 4), its straight side on the left and tip at
  // the middle row; pressed it moves one pixel right and down.
  const TARGB black = 0xFF000000u;
  EXPECT_EQ(TabPixelAt(raised.get(), 6, 4), black);
  EXPECT_EQ(TabPixelAt(raised.get(), 9, 8), black);
  EXPECT_EQ(TabPixelAt(raised.get(), 10, 8), Face);
  EXPECT_EQ(TabPixelAt(pressed.get(), 6, 4), Face);
  EXPECT_EQ(TabPixelAt(pressed.get(), 7, 5), black);
  EXPECT_EQ(TabPixelAt(pressed.get(), 10, 9), black);
  // The left arrow: straight side at x + 4 (x = 5), tip at x.
  TRef<TImage> left = Theme->CreateArrowImage(u"", 1, TPoint{16, 16});
  EXPECT_EQ(TabPixelAt(left.get(), 8, 4), black);
  EXPECT_EQ(TabPixelAt(left.get(), 5, 8), black);
  EXPECT_EQ(TabPixelAt(left.get(), 5, 4), Face);
}

TEST_F(kvSimpleTabControlThemeTest, StripPicture) {
  // A strip height of 21 leaves rows 0..20 transparent above the 100 by 60 page frame. Its top row
  // is HiLight, and its left edge is HiLight then Light. Its right and bottom outer edges are
  // Text, with Shadow inside.
  TRef<TImage> strip = Theme->CreateStripImage(u"", 21, TPoint{100, 60});
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->GetBitmap()->Width, 100);
  EXPECT_EQ(AlphaOf(TabPixelAt(strip.get(), 50, 10)), 0u);
  EXPECT_EQ(TabPixelAt(strip.get(), 50, 21), HiLight);
  EXPECT_EQ(TabPixelAt(strip.get(), 0, 40), HiLight);
  EXPECT_EQ(TabPixelAt(strip.get(), 99, 40), Text);
  EXPECT_EQ(TabPixelAt(strip.get(), 50, 59), Text);
  EXPECT_EQ(TabPixelAt(strip.get(), 1, 40), Light);
  EXPECT_EQ(TabPixelAt(strip.get(), 98, 40), Shadow);
  EXPECT_EQ(TabPixelAt(strip.get(), 50, 40), Face);
}

TEST_F(kvSimpleTabControlThemeTest, DegenerateSizesGiveNoPictureOrASafeOne) {
  TPoint offset;
  // A zero or negative width or height gives no picture at all.
  for (TPoint size : {TPoint{0, 0}, TPoint{0, 20}, TPoint{20, 0}, TPoint{-5, -5}}) {
    EXPECT_FALSE(Theme->CreateTabImage(u"s", tekMiddle, 0, size, offset));
    EXPECT_FALSE(Theme->CreateArrowImage(u"s", 1, size));
    EXPECT_FALSE(Theme->CreateStripImage(u"", 21, size));
  }
  // Pictures smaller than their borders, a strip taller than the control
  // and a negative strip height draw only what fits.
  for (TPoint size : {TPoint{1, 1}, TPoint{2, 2}, TPoint{3, 3}}) {
    EXPECT_TRUE(Theme->CreateTabImage(u"s", tekMiddle, tcfLeft, size, offset));
    EXPECT_TRUE(Theme->CreateTabImage(u"", tekFirst, 0, size, offset));
    EXPECT_TRUE(Theme->CreateArrowImage(u"s", 1, size));
    EXPECT_TRUE(Theme->CreateStripImage(u"", 21, size));
    EXPECT_TRUE(Theme->CreateStripImage(u"", -4, size));
  }
}

}  // namespace
