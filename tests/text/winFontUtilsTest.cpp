/*
 * Checks the font helpers against GDI behaviour. It covers how a point size and style become a
 * LOGFONTW, how text is measured with its overhangs, and how it is rendered into 24-bit or alpha
 * bitmaps. It also covers how characters missing from a face are drawn from another, what happens
 * once too many DIBs are alive, what the default font is, and how a glyph order marks on-screen
 * continuity. Most tests go through the shared FontUtils object, with parameters from FontParams.
 */
#include "text/winFontUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>

#include "imaging/SysBitmap.h"
#include "text/winFontSubstitute.h"

namespace {

// Red text (200, 10, 10) on white at 14 points in Arial; callers vary only transparency and style.
TFontParams FontParams(bool transparent, uint8_t style = 0) {
  TFontParams p;
  MakeFontParams(p, u"Arial", 14, style, MakeFColor(200, 10, 10), MakeFColor(255, 255, 255), transparent);
  return p;
}

}  // namespace

TEST(winFontUtils, FillLogFont) {
  struct TCase {
    UnicodeString Name;
    float Size;
    uint8_t Style;
    int32_t Height;
    const char16_t* Face;
  };
  // LOGFONTW's face name holds 32 UTF-16 units including its terminator, so 31 letters fit and are
  // kept, while the 32-letter name is expected to give way to Arial.
  const UnicodeString name31(31, u'x'), name32(32, u'x');
  // Heights are negative pixel em sizes at 96 DPI: 9 points is 9 × 96 / 72 = 12, 8.25 points is
  // 11, and 10 points is 13.33, which lands on -13.
  const TCase cases[] = {
      {u"Arial", 9.0f, 0, -12, u"Arial"},
      {u"Arial", 8.25f, fsBold, -11, u"Arial"},
      {name31, 10.0f, 0, -13, nullptr},
      {name32, 10.0f, 0, -13, u"Arial"},
  };
  for (const TCase& c : cases) {
    LOGFONTW font;
    EXPECT_TRUE(FillLogFont(font, 96, c.Name, c.Size, c.Style));
    EXPECT_EQ(font.lfHeight, c.Height);
    // A null Face means the requested name comes back unchanged.
    EXPECT_EQ(FaceNameOf(font), c.Face ? UnicodeString(c.Face) : c.Name);
    // Bold asks for weight 700; without it the weight stays 0 rather than being set to normal.
    EXPECT_EQ(font.lfWeight, (c.Style & fsBold) ? 700 : 0);
    EXPECT_EQ(font.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(font.lfQuality, PROOF_QUALITY);
  }
}

TEST(winFontUtils, MeasureWithOverhangs) {
  TFontParams italic = FontParams(true, fsItalic);
  int32_t left = 1, right = 1;
  // Start and count are 1-based, so this measures all three letters; left and right are seeded
  // with 1 so the test sees them overwritten.
  int32_t width = FontUtils->MeasureText(italic, u"fff", 1, 3, left, right);
  // An italic f leans past its cell on both sides, so both overhangs come out zero or negative.
  EXPECT_LE(left, 0);
  EXPECT_LE(right, 0);
  // The plain width agrees with the width MeasureText returns, so overhangs do not change the
  // advance.
  EXPECT_EQ(FontUtils->GetTextWidth(italic, u"fff", 1, 3), width);
  // A start of 0 lies before the first character and measures nothing.
  EXPECT_EQ(FontUtils->MeasureText(italic, u"fff", 0, 3, left, right), 0) << "start before the text";
  // A range running past the end is cut to what remains: from the third character that is a single
  // f.
  EXPECT_EQ(FontUtils->MeasureText(italic, u"fff", 3, 9, left, right),
            FontUtils->MeasureText(italic, u"f", 1, 1, left, right));
}

TEST(winFontUtils, RenderTextBitmap) {
  TPoint origin{7, 7};
  // With nothing to draw there is no image, yet origin is still reset to (0, 0).
  EXPECT_FALSE(FontUtils->RenderTextBitmap(FontParams(true), u"abc", 2, 0, origin));
  EXPECT_EQ(origin, (TPoint{0, 0}));

  TRef<TImage> opaque = FontUtils->RenderTextBitmap(FontParams(false), u"Hi", 1, 2, origin);
  ASSERT_TRUE(opaque);
  // An opaque background needs no alpha, so the bitmap is 24-bit.
  EXPECT_EQ(opaque->GetBitmap()->PixelFormat, PixelFormatR8G8B8);

  TRef<TImage> clear = FontUtils->RenderTextBitmap(FontParams(true), u"HI", 1, 2, origin);
  ASSERT_TRUE(clear);
  TBitmap* bitmap = clear->GetBitmap();
  ASSERT_EQ(bitmap->PixelFormat, PixelFormatA8R8G8B8);
  // Rows32 is reached through the system bitmap, which the transparent result is required to be.
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  ASSERT_NE(sys, nullptr);
  int32_t transparent = 0, solid = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA p = sys->Rows32(y)[x];
      if (p.A == 0) ++transparent;
      if (p.A == 255) {
        ++solid;
        // Every fully opaque pixel must be exactly the text colour; partly transparent edge pixels
        // are not checked.
        EXPECT_EQ((TFColor{p.B, p.G, p.R}), MakeFColor(200, 10, 10));
      }
    }
  EXPECT_GT(transparent, 0) << "the background is see-through";
  EXPECT_GT(solid, 0) << "the stems of H and I are drawn solid";
}

// Text drawn on the interface falls back, character by character, to a
// face that has what its font lacks, as the system's text output does.
TEST(winFontUtils, CharactersTheFontLacksComeFromAFaceThatHasThem) {
  TFontParams params;
  MakeFontParams(params, u"Noto Sans", 30, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), false);
  // The registered item's glyph set is used to skip the test unless this face has Latin letters
  // but lacks U+25CF, the case that forces a fallback.
  TFontItem* item = FontReplacer->RegisterFont(params, false);
  if (!item || item->Glyphs[0]->Contains(0x25CF) || !item->Glyphs[0]->Contains('A'))
    GTEST_SKIP() << "needs Noto Sans (fonts-noto-core), which has no U+25CF";
  auto pixel = [](TBitmap* bitmap, int32_t x, int32_t y) {
    TFColor p;
    // Reads a one-pixel span at (x, y).
    bitmap->GetPixels24(std::span<TFColor>(&p, 1), 0, x, y, 1);
    return p;
  };

  // The password box's mask: a filled disc, not the empty box of a missing
  // glyph, so the middle column runs dark over a third of the em.
  TPoint origin;
  TRef<TImage> mask = FontUtils->RenderTextBitmap(params, u"\u25CF", 1, 1, origin);
  ASSERT_TRUE(mask);
  TBitmap* bitmap = mask->GetBitmap();
  int32_t run = 0, longest = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    // Counts consecutive dark rows down the centre column and resets on any light pixel; a green
    // value below 64 counts as dark against the white background.
    run = pixel(bitmap, bitmap->Width / 2, y).G < 64 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // At 30 points and 96 DPI the em is 40 pixels, so the threshold of 10 rows is a quarter of it.
  EXPECT_GE(longest, 10);
  // Fallback must measure consistently per character: three discs are exactly three single-disc
  // widths.
  EXPECT_EQ(FontUtils->GetTextWidth(params, u"\u25CF\u25CF\u25CF", 1, 3),
            3 * FontUtils->GetTextWidth(params, u"\u25CF", 1, 1));

  // An emoji comes in its own colours (the yellow of a face) where a colour
  // face is installed.
  TRef<TImage> emoji = FontUtils->RenderTextBitmap(params, u"\U0001F600", 1, 2, origin);
  // The count of 2 in the call above covers the surrogate pair of U+1F600.
  ASSERT_TRUE(emoji);
  bitmap = emoji->GetBitmap();
  int32_t yellow = 0, drawn = 0;
  for (int32_t y = 0; y < bitmap->Height; ++y)
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      const TFColor p = pixel(bitmap, x, y);
      // On white, any channel below 200 marks an inked pixel; yellow means strong red, fairly
      // strong green and little blue.
      if (p.R < 200 || p.G < 200 || p.B < 200) ++drawn;
      if (p.R > 200 && p.G > 140 && p.B < 100) ++yellow;
    }
  EXPECT_GT(drawn, 50) << "the emoji is drawn";
  // Colour is required only when the colour emoji file is present; without it, a monochrome
  // fallback still passes the drawn check.
  if (std::filesystem::exists("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")) {
    EXPECT_GT(yellow, 50);
  }
}

TEST(winFontUtils, ManyLiveDibsMoveTextToPlainMemory) {
  std::vector<TRef<TDibBitmap>> held;
  while (LiveDibCount.load() <= MaxLiveDibs) held.push_back(CreateCountedDibBitmap(2, 2, 24));
  TPoint origin;
  TRef<TImage> image = FontUtils->RenderTextBitmap(FontParams(false), u"x", 1, 1, origin);
  ASSERT_TRUE(image);
  TBitmap* bitmap = image->GetBitmap();
  // Past the limit, the text lands in a TSysDirectWrapper rather than a DIB.
  EXPECT_TRUE(bitmap->IsInstanceOf(&TSysDirectWrapper::Class));
  held.clear();
  // With the held DIBs gone the count is zero while image is still alive, so its bitmap was never
  // counted as a live DIB.
  EXPECT_EQ(LiveDibCount.load(), 0);
}

TEST(winFontUtils, DefaultFontIsTheMessageFont) {
  TFontParams params;
  FontUtils->GetDefaultFontParams(params);
  EXPECT_FALSE(params.FontName.empty());
  // GetDefaultFontParams is expected to report 9 points on an opaque (240, 240, 240) background.
  EXPECT_FLOAT_EQ(params.Size, 9.0f);
  EXPECT_FALSE(params.Transparent);
  EXPECT_EQ(params.BackColor, MakeFColor(240, 240, 240));
}

TEST(winFontUtils, ContinuesOnScreen) {
  struct TCase {
    std::vector<uint32_t> Order;
    std::vector<bool> Continues;
  };
  // Each Order holds one value per glyph in display order, and the first glyph never continues. In
  // these cases, steps such as 0→1, 2→1, 4→2 or 0→2 continue, while 2→5 and 1→4 break the run. An
  // empty order gives an empty result.
  const TCase cases[] = {
      {{0, 1, 2}, {false, true, true}},
      {{2, 1, 0}, {false, true, true}},
      // Right to left, each letter with a mark: clusters two glyphs wide.
      {{4, 4, 2, 2, 0, 0}, {false, true, true, true, true, true}},
      {{0, 0, 2, 5, 3}, {false, true, true, false, true}},
      // Left to right, then a right-to-left word.
      {{0, 1, 4, 3, 2}, {false, true, false, true, true}},
      {{}, {}},
  };
  for (const TCase& c : cases) EXPECT_EQ(ContinuesOnScreen(c.Order, c.Order.size()), c.Continues);
}
