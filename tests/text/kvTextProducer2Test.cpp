/*
 * Checks vector-text layout and rendering. LayoutVectorText stacks lines by their height and
 * spacing, and the size helper adds a one-pixel margin all round. TTextProducer renders lines with
 * alignment, back colour, decoration bars, offsets and a stop callback, recording each line's
 * rectangle as it goes. A fake vector text supplies glyphs whose outline is a box of Ink pixels
 * above the baseline, with ascent 16 and descent 4, so line heights are 20 and pixel rows can be
 * worked out by hand. Ownership of the vector text, rect lists and the picture renderer are
 * checked last.
 */
#include "text/kvTextProducer2.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/AssertionText.h"
#include "text/winTextVectorizer.h"

namespace {

// Vector text of given glyph metrics; each glyph's outline is its ink box
// from `Ink` pixels above the baseline down to the baseline.
class TFakeVectorText : public TVectorText {
 public:
  // The decoration metrics put the underline 2 below the baseline and the strike-out 6 above it,
  // both 2 thick.
  void Create(int32_t ascent, int32_t descent) {
    TVectorText::Create();
    Metrics.Ascent = ascent;
    Metrics.Descent = descent;
    Metrics.UnderlinePosition = -2;
    Metrics.UnderlineSize = 2;
    Metrics.StrikeOutPosition = 6;
    Metrics.StrikeOutSize = 2;
  }
  // A line of glyphs placed one after another.
  void AddLine(std::vector<TGlyphMetrics> glyphs) {
    int32_t x = 0;
    for (TGlyphMetrics& g : glyphs) {
      // Each glyph's pen position is the running sum of the previous advances, and its advance is
      // A + B + C.
      g.X = x;
      g.Advance = g.A + g.B + g.C;
      // A zero glyph ascent or descent falls back to the text's, so Glyph() entries need give only
      // A, B and C.
      if (!g.Ascent) g.Ascent = Metrics.Ascent;
      if (!g.Descent) g.Descent = Metrics.Descent;
      x += g.Advance;
    }
    Lines.push_back(std::move(glyphs));
    // LineCount is kept in step with Lines, since the layout helpers read it.
    LineCount = int32_t(Lines.size());
  }
  void GetLineBounds(TLineMetrics& metrics, int32_t line) override {
    TLineBounds bounds;
    for (const TGlyphMetrics& g : Lines[size_t(line)]) bounds.Add(g);
    // The line metrics come from TLineBounds over the line's glyphs, not from the fake.
    bounds.Finish(metrics, this);
  }
  int32_t GetGlyphCount(int32_t line) override { return int32_t(Lines[size_t(line)].size()); }
  void GetGlyphOutline(TPath& path, int32_t line, int32_t glyph) override {
    const TGlyphMetrics& g = Lines[size_t(line)][size_t(glyph)];
    // Cleared first so the path holds only this glyph's box.
    path.Count = 0;
    // The box starts at x = A, is B wide, and runs from Ink above the baseline down to it.
    PathAddRect(path, float(g.A), -float(Ink), float(g.B), float(Ink));
  }
  void GetGlyphInfo(TGlyphMetrics& metrics, int32_t line, int32_t glyph) override {
    metrics = Lines[size_t(line)][size_t(glyph)];
  }

  std::vector<std::vector<TGlyphMetrics>> Lines;
  int32_t Ink = 10;
};

TGlyphMetrics Glyph(int32_t a, int32_t b, int32_t c) {
  TGlyphMetrics g;
  g.A = a;
  g.B = b;
  g.C = c;
  return g;
}

TRef<TFakeVectorText> Text(std::initializer_list<std::vector<TGlyphMetrics>> lines) {
  TRef<TFakeVectorText> text = New<TFakeVectorText>(16, 4);
  for (const auto& line : lines) text->AddLine(line);
  return text;
}

TVectorTextLayout Layout(TVectorText* text, double scale, float spacing) {
  TVectorTextLayout layout;
  // LayoutVectorText needs both arrays to hold one entry per line.
  layout.Rects.resize(size_t(text->LineCount));
  layout.Pos.resize(size_t(text->LineCount));
  LayoutVectorText(text, scale, spacing, layout);
  return layout;
}

uint8_t AlphaAt(TImage* image, int32_t x, int32_t y) {
  // Level 0 is the full-size render.
  auto* bitmap = dynamic_cast<TDirectBitmap*>(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TDirectBitmap::Class));
  return bitmap->Rows32(y)[x].A;
}

TFColorA PixelAt(TImage* image, int32_t x, int32_t y) {
  auto* bitmap = dynamic_cast<TDirectBitmap*>(image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, &TDirectBitmap::Class));
  return bitmap->Rows32(y)[x];
}

// The first column with ink in a row, or -1.
int32_t FirstInk(TImage* image, int32_t y) {
  for (int32_t x = 0; x < image->Info.Size.X; ++x)
    if (AlphaAt(image, x, y)) return x;
  return -1;
}

TEST(kvTextProducer2, LinesFollowEachOtherWithTheirSpacing) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 10, 0)}, {Glyph(0, 10, 0)}});
  TVectorTextLayout plain = Layout(text.get(), 1, 0);
  EXPECT_EQ(plain.Pos[0], (TFloatPoint{0, 0}));
  // Line height is 16 + 4 = 20, so the second line starts at 20 and two lines take 40.
  EXPECT_EQ(plain.Pos[1], (TFloatPoint{0, 20}));
  EXPECT_EQ(plain.Size.Y, 40);
  // Line rects are relative to the baseline: from 16 above it to 4 below.
  EXPECT_EQ(plain.Rects[0], (TRect{0, -16, 10, 4}));
  TVectorTextLayout spaced = Layout(text.get(), 1, 100);
  // Spacing 100 adds half a line, 10, and -100 takes 10 away.
  EXPECT_EQ(spaced.Pos[1], (TFloatPoint{0, 30}));
  EXPECT_EQ(spaced.Size.Y, 50);
  TVectorTextLayout closer = Layout(text.get(), 1, -100);
  EXPECT_EQ(closer.Pos[1], (TFloatPoint{0, 10}));
  // A bitmap of the block and a pixel margin all round.
  EXPECT_EQ(GetVectorTextSize(text.get(), 1, 0), (TFloatPoint{12, 42}));
  TFloatRect rect;
  GetVectorTextRect(text.get(), rect, 1, 0);
  // The rect leaves out the margin: 10 by 40 from the origin.
  EXPECT_EQ(rect, (TFloatRect{0, 0, 10, 40}));
  // 20 × 1.5 = 30.
  EXPECT_EQ(GetVectorTextLineHeight(text.get(), 1.5), 30);
}

TEST(kvTextProducer2, ALayoutNeedsOneEntryPerLine) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 10, 0)}});
  TVectorTextLayout layout;
  layout.Pos.resize(1);
  // A short Rects and a short Pos each fail their own check.
  EXPECT_EQ(AssertionText([&] { LayoutVectorText(text.get(), 1, 0, layout); }),
            "Assertion failed (kvTextProducer2, line 492)");
  layout.Rects.resize(1);
  layout.Pos.clear();
  EXPECT_EQ(AssertionText([&] { LayoutVectorText(text.get(), 1, 0, layout); }),
            "Assertion failed (kvTextProducer2, line 493)");
}

TEST(kvTextProducer2, EmptyTextsAndLines) {
  // No lines: the margin's width and a height cut to 1 (the rule gives
  // 2 - 16 - 4), rendered at that size.
  TRef<TFakeVectorText> none = Text({});
  EXPECT_EQ(GetVectorTextSize(none.get(), 1, 0), (TFloatPoint{2, 1}));
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(none.get(), false);
  TRef<TImage> image = producer->Render(0xFF000000, 0xFFFFFFFF, 1);
  EXPECT_EQ(image->Info.Size, (TPoint{2, 1}));

  // A line without glyphs still takes a full line height.
  TRef<TFakeVectorText> gap = Text({{Glyph(0, 10, 0)}, {}, {Glyph(0, 10, 0)}});
  TVectorTextLayout layout = Layout(gap.get(), 1, 0);
  // The empty middle line still advances by 20, so the third line starts at 40.
  EXPECT_EQ(layout.Pos[2].Y, 40);
  EXPECT_EQ(layout.Size.Y, 60);
  TLineMetrics m;
  gap->GetLineBounds(m, 1);
  EXPECT_EQ(m.Height, 20);
  // With no glyphs, the line has a height but no advance.
  EXPECT_EQ(m.Advance, 0);
}

TEST(kvTextProducer2, LineBoundsFromTheGlyphs) {
  TRef<TFakeVectorText> text = Text({{Glyph(2, 6, 1), Glyph(-1, 8, -2)}});
  TLineMetrics m;
  text->GetLineBounds(m, 0);
  // Pens 0..9 and 9..14; pen and ink positions together reach from 0 to 16,
  // so only overhangs show in A and C.
  EXPECT_EQ(m.Advance, 14);
  EXPECT_EQ(m.A, 0);
  EXPECT_EQ(m.C, -2);
  // The first glyph's ink runs from 2 to 8 and the second's from 9 - 1 = 8 to 16, so B is 16. C =
  // 14 - 16 = -2 is the ink reaching past the final pen.
  EXPECT_EQ(m.B, 16);
  EXPECT_EQ(m.Ascent, 16);
  EXPECT_EQ(m.Height, 20);
}

TEST(kvTextProducer2, AlignmentMovesShorterLines) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 100, 0)}, {Glyph(0, 60, 0)}});
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  // The widths 100 and 60 differ by 40. Alignment 1 centres the shorter line (20), 2 moves it
  // right (40), and 7 leaves it in place like 0.
  for (auto [alignment, shift] : {std::pair{0, 0}, {1, 20}, {2, 40}, {7, 0}}) {
    producer->Alignment = uint8_t(alignment);
    TRef<TImage> image = producer->Render(0xFF000000, 0x00000000, 1);
    ASSERT_EQ(producer->LineRects.Count, 2);
    EXPECT_EQ(producer->LineRects.Items[1].Left - producer->LineRects.Items[0].Left, shift) << alignment;
    // Rows 10 and 30 fall inside the ink of the first and second lines, whose baselines lie at 17
    // and 37.
    EXPECT_EQ(FirstInk(image.get(), 30) - FirstInk(image.get(), 10), shift) << alignment;
  }
  // The first line sits one margin pixel in and is 100 wide and 20 high.
  EXPECT_EQ(producer->LineRects.Items[0], (TRect{1, 1, 101, 21}));
}

TEST(kvTextProducer2, InkLeftOfThePenWidensTheBitmap) {
  TRef<TFakeVectorText> inside = Text({{Glyph(0, 10, 0)}});
  TRef<TFakeVectorText> overhang = Text({{Glyph(-3, 10, 3)}});
  TVectorTextLayout layout = Layout(overhang.get(), 2, 0);
  // An A of -3 at scale 2 gives 6.
  EXPECT_EQ(layout.LeftOverhang, 6);
  TFloatPoint a = GetVectorTextSize(inside.get(), 2, 0), b = GetVectorTextSize(overhang.get(), 2, 0);
  // The overhang widens the bitmap by exactly 6.
  EXPECT_EQ(b.X - a.X, 6);
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(overhang.get(), false);
  TRef<TImage> image = producer->Render(0xFF000000, 0x00000000, 2);
  // The glyph moved 6 pixels right: its ink, 6 pixels left of its pen,
  // starts inside the margin.
  EXPECT_EQ(FirstInk(image.get(), 30), 1);
}

TEST(kvTextProducer2, BackColourAndTransparency) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 10, 0)}});
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  const TARGB red = MakeARGB(255, 0, 0, 255);
  // The back colour is the red with its alpha cleared, so the background comes out fully
  // transparent.
  TRef<TImage> clear = producer->Render(red, red & 0x00FFFFFF, 1);
  EXPECT_EQ(PixelAt(clear.get(), 0, 0).A, 0);
  // Pixel (5, 15) lies inside the glyph's ink.
  EXPECT_EQ(PixelAt(clear.get(), 5, 15), (TFColorA{0, 0, 255, 255}));
  TRef<TImage> onWhite = producer->Render(red, 0xFFFFFFFF, 1);
  EXPECT_EQ(PixelAt(onWhite.get(), 0, 0), (TFColorA{255, 255, 255, 255}));
  EXPECT_EQ(PixelAt(onWhite.get(), 5, 15), (TFColorA{0, 0, 255, 255}));
  // Transparent in another colour is a back colour too.
  TRef<TImage> onClearBlue = producer->Render(red, 0x000000FF, 1);
  EXPECT_EQ(PixelAt(onClearBlue.get(), 0, 0), (TFColorA{255, 0, 0, 0}));
}

TEST(kvTextProducer2, UnderlineAndStrikeOutBars) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 10, 0)}});
  text->Ink = 1;  // the glyph is a thin line on the baseline
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  // The baseline lies at 1 + 16 = 17.
  TRef<TImage> plain = producer->RenderEx(0xFF000000, 0, 1, false, false, TFloatPoint(), u"p");
  TRef<TImage> underlined = producer->RenderEx(0xFF000000, 0, 1, true, false, TFloatPoint(), u"u");
  TRef<TImage> struck = producer->RenderEx(0xFF000000, 0, 1, false, true, TFloatPoint(), u"s");
  EXPECT_EQ(AlphaAt(plain.get(), 5, 18), 0);
  EXPECT_EQ(AlphaAt(underlined.get(), 5, 18), 0);
  // The underline starts 2 below baseline 17 at row 19 and, being 2 thick, ends at row 20.
  EXPECT_EQ(AlphaAt(underlined.get(), 5, 19), 255);
  EXPECT_EQ(AlphaAt(underlined.get(), 5, 20), 255);
  EXPECT_EQ(AlphaAt(underlined.get(), 5, 21), 0);
  // The strike-out starts 6 above baseline 17 at row 11 and covers row 12 as well.
  EXPECT_EQ(AlphaAt(struck.get(), 5, 11), 255);
  EXPECT_EQ(AlphaAt(struck.get(), 5, 12), 255);
  EXPECT_EQ(AlphaAt(plain.get(), 5, 11), 0);
  // The last RenderEx argument becomes the image's name.
  EXPECT_EQ(struck->Info.Name, u"s");
}

TEST(kvTextProducer2, OffsetAndStopping) {
  TRef<TFakeVectorText> text = Text({{Glyph(0, 10, 0)}, {Glyph(0, 10, 0)}});
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  producer->RenderEx(0xFF000000, 0, 1, false, false, TFloatPoint{3, 2}, u"");
  // Offset (3, 2) moves the first line from (1, 1) to (4, 3); its 10 by 20 size is unchanged.
  EXPECT_EQ(producer->LineRects.Items[0], (TRect{4, 3, 14, 23}));
  int32_t asked = 0;
  // The first query already answers stop, so the render records a single line.
  producer->OnCheckStop = [&](TTextProducer*, bool& stop) { stop = ++asked == 1; };
  producer->Render(0xFF000000, 0, 1);
  EXPECT_EQ(producer->LineRects.Count, 1);
}

TEST(kvTextProducer2, OwnedTextsAreReleasedWhenReplaced) {
  TRef<TFakeVectorText> first = Text({});
  TRef<TFakeVectorText> second = Text({});
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(first.get(), true);
  // Owning adds a reference, and handing over the same text again adds none.
  EXPECT_EQ(first->GetRefCount(), 2);
  producer->SetVectorText(first.get(), true);
  EXPECT_EQ(first->GetRefCount(), 2);
  producer->SetVectorText(second.get(), false);
  // Replacing it with an unowned text releases the first text, and the unowned one gains no
  // reference.
  EXPECT_EQ(first->GetRefCount(), 1);
  EXPECT_EQ(second->GetRefCount(), 1);
  producer->SetVectorText(second.get(), true);
  producer.reset();
  // Releasing the producer drops the reference it owned.
  EXPECT_EQ(second->GetRefCount(), 1);
}

TEST(kvTextProducer2, RectLists) {
  TRectList list;
  // A zero-width rect is refused with -1 and is not counted.
  EXPECT_EQ(list.Add(TRect{5, 5, 5, 9}), -1);
  EXPECT_EQ(list.Count, 0);
  EXPECT_EQ(list.Add(TRect{0, 0, 10, 10}), 0);
  // Right and bottom edges are exclusive.
  EXPECT_FALSE(list.ContainsPoint(10, 10));
  EXPECT_TRUE(list.ContainsPoint(9, 9));
  for (int32_t i = 1; i < 9; ++i) EXPECT_EQ(list.Add(TRect{i, 0, i + 1, 1}), i);
  // After nine items, the storage has room for 16.
  EXPECT_EQ(list.Items.size(), 16u);
  TRef<TRectListWrapper> wrapper = New<TRectListWrapper>(list);
  list.Clear();
  // The wrapper holds a copy, so clearing the list leaves it with 9 rects.
  EXPECT_EQ(wrapper->List.Count, 9);
  // Clear frees the item storage as well as resetting the count.
  EXPECT_TRUE(list.Items.empty());
}

TEST(kvTextProducer2, VectorTextOfInstalledFonts) {
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(u"Hi");
  lines->Add(u"");
  TFontParams font = DefaultVectorTextFont;
  font.Size = 20;
  // Laid out from an installed font at size 20.
  TRef<TSimpleVectorText> text = CreateVectorText(font, lines.get());
  ASSERT_EQ(text->LineCount, 2);
  EXPECT_EQ(text->GetGlyphCount(0), 2);
  // The empty line exists but has no glyphs.
  EXPECT_EQ(text->GetGlyphCount(1), 0);
  TGlyphMetrics second;
  text->GetGlyphInfo(second, 0, 1);
  // The second glyph's pen lies past the first.
  EXPECT_GT(second.X, 0);
  TPath path;
  text->GetGlyphOutline(path, 0, 0);
  EXPECT_GT(path.Count, 0);
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  TRef<TImage> image = producer->Render(0xFF000000, 0xFFFFFFFF, 1);
  TFloatPoint size = GetVectorTextSize(text.get(), 1, 0);
  // The rendered image has the helper's size truncated to whole pixels.
  EXPECT_EQ(image->Info.Size, (TPoint{int32_t(size.X), int32_t(size.Y)}));
}

}  // namespace

namespace {

TEST(kvTextProducer2, DrawsTheFileAccessorsPlaceholders) {
  // RenderTextPicture points at RenderTextLines.
  ASSERT_EQ(RenderTextPicture, &RenderTextLines);
  // Two lines at half the default size, light grey on dark grey.
  TRef<TImage> picture = RenderTextPicture({u" Image not found ", u" gone.jpg "}, MakeARGB(230, 230, 230, 255),
                                           MakeARGB(100, 100, 100, 255), 0.5);
  ASSERT_TRUE(picture);
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(u" Image not found ");
  lines->Add(u" gone.jpg ");
  TRef<TSimpleVectorText> text = CreateVectorText(DefaultVectorTextFont, lines.get());
  TFloatPoint size = GetVectorTextSize(text.get(), 0.5, 0);
  // The picture has the size of a vector text of the same lines in the default font at scale 0.5.
  EXPECT_EQ(picture->Info.Size, (TPoint{int32_t(size.X), int32_t(size.Y)}));
  // The corner pixel lies in the margin, so it shows the back colour.
  EXPECT_EQ(PixelAt(picture.get(), 0, 0), (TFColorA{100, 100, 100, 255}));
}

}  // namespace
