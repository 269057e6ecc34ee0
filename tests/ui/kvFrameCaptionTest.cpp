/*
 * Tests TFrameCaption: reading direction, alignment within a span, whole and cut display with an
 * ellipsis, right-to-left layout, child controls placed beside the text, change events, font
 * inheritance, extreme sizes and texts, and the hyperlink helper. The fixture builds a styled 640
 * by 480 root on a text frame device, and Caption adds captions under it or under another control.
 * Paint swaps in a surface that records each text draw. Route lays the tree out before sending a
 * mouse event, so hit tests see current positions.
 */
#include "ui/kvFrameCaption.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/AssertionText.h"
#include "tests/support/TextFrameDevice.h"
#include "text/kvTextServices.h"
#include "text/kvVectorIcons.h"
#include "ui/kvFrameCaptionUtils.h"
#include "ui/kvFrameControlStyles.h"

namespace {

// A root control with the built-in styles and a font the test can change.
class TStyledRoot : public TFrameControl {
 public:
  // The caption reads its styles and font from its parents, so this root supplies both; changing
  // Font and calling NotifyFontChanged lets a test push a new font down.
  TControlStyles* GetControlStyles() override { return Styles.get(); }
  void GetFont(TFontParams& font) override { font = Font; }

  TRef<TControlStyles> Styles;
  TFontParams Font;
};

// Records the text drawn: element, pen and clip.
class TTextRecordingSurface : public TFrameRecordingSurface {
 public:
  struct TText {
    TTextElement* Element;
    TPoint Pen;
    TRect Clip;
  };
  // Records draws in call order, so tests can check which elements were drawn first and at which
  // pens.
  void DrawTextElement(TTextElement* element, TPoint pen, const TRect& clip) override {
    Texts.push_back(TText{element, pen, clip});
  }
  std::vector<TText> Texts;
};

class TChangeCounter : public TEventHandler {
 public:
  // Counts each event by its tag; Counts has room for tags 0 to 31 only.
  void HandleEvent(TRefObject*, uint32_t tag, void*) override { ++Counts[tag]; }
  int32_t Counts[32] = {};
};

TFontParams Arial(float size = 12, uint8_t style = 0) {
  TFontParams font;
  // Black text on white in Arial, with the given size and style.
  MakeFontParams(font, u"Arial", size, style, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  return font;
}

class kvFrameCaptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = New<TTextFrameDevice>();
    TRef<TStringStream> text = New<TStringStream>(AnsiString(DefaultStylesText));
    // Styles come from the built-in styles text with the light colour set, so colours such as
    // Shadow3D hold real values.
    Store = New<TStylesStore>(text.get(), u"lightcolors");
    Root = New<TStyledRoot>(CreateRootFrame(Device.get()).Detach());
    Root->Styles = New<TControlStyles>(Store.get(), Device.get());
    Root->Font = Arial();
    // The root is 640 by 480, the same rect Layout updates.
    Root->SetSize(640, 480);
  }
  void TearDown() override {
    Root.reset();
    Store.reset();
    Device.reset();
  }

  TFrameCaption* Caption(const UnicodeString& text, int32_t width, int32_t height, TFrameControl* parent = nullptr) {
    // Each caption is a new child frame of the given parent, or of the root when none is given,
    // with its text set before its size.
    TFrameCaption* caption = CreateCaption((parent ? parent : Root.get())->CreateChildFrame(), u"caption").get();
    caption->SetText(text);
    caption->SetSize(width, height);
    return caption;
  }
  static int32_t TextWidth(TFrameCaption* c) { return c->TextElement->GetTextWidth(); }
  static int32_t Width(TTextElement* e) { return e ? e->GetTextWidth() : 0; }
  std::vector<TTextRecordingSurface::TText> Paint(TFrameCaption* caption) {
    TRef<TTextRecordingSurface> surface = New<TTextRecordingSurface>();
    caption->Paint(surface.get());
    return surface->Texts;
  }
  // Updates the whole root frame from the origin within the root's 640 by 480 rect.
  void Layout() { TDrawFrame::UpdateLayout(Root->Frame, TPoint{0, 0}, TRect{0, 0, 640, 480}); }
  void Route(int32_t x, int32_t y, int32_t kind = mkMove, int32_t button = mbNone) {
    Layout();
    // Only a press carries the left-button state; moves and releases are sent with no buttons
    // held.
    Device->RouteMouse(Root->Frame, TPoint{x, y}, TPoint{x, y}, kind == mkDown ? uint32_t(fsLeftButton) : 0u, kind,
                       button, true);
  }

  TRef<TTextFrameDevice> Device;
  TRef<TStylesStore> Store;
  TRef<TStyledRoot> Root;
};

// The first strong letter decides: digits, spaces and punctuation are skipped, so a number before
// right-to-left letters still gives true, while a Latin or Cyrillic letter ahead of them gives
// false; an empty text or one with no letters is left to right.
TEST(kvFrameCaption, ReadingDirectionIsDecidedByTheFirstLetter) {
  struct Case {
    const char16_t* Text;
    bool RightToLeft;
  } cases[] = {
      {u"Hamburg", false},
      {u"\u05E9\u05DC\u05D5\u05DD", true},
      {u"\u0645\u0631\u062D\u0628\u0627", true},
      {u"2024 \u05E9\u05E0\u05D4", true},
      {u"12 + 3 = 15!", false},
      {u"", false},
      {u"1 a \u05E9", false},
      {u"\u00C9t\u00E9", false},
      {u"\u0416\u05E9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsRightToLeftText(c.Text), c.RightToLeft) << UnicodeToStdUtf8(c.Text);
}

TEST(kvFrameCaption, AlignInSpan) {
  struct Case {
    uint8_t Alignment;
    bool RightToLeft;
    int32_t X;
  } cases[] = {{caDirection, false, 10}, {caDirection, true, 70}, {caCenter, false, 40},
               {caCenter, true, 40},     {caLeft, true, 10},      {caRight, false, 70}};
  // The arguments are alignment, direction, span start, span end and text width: with 10..100 and
  // 30, start is 10, end is 100 - 30 = 70 and centre 10 + (90 - 30) / 2 = 40; caDirection follows
  // the direction, caLeft and caRight ignore it.
  for (const Case& c : cases) EXPECT_EQ(AlignInSpan(c.Alignment, c.RightToLeft, 10, 100, 30), c.X) << int(c.Alignment);
  // A text wider than its span sticks out on the far side.
  EXPECT_EQ(AlignInSpan(caRight, false, 0, 20, 50), -30);
  // 4 is past the known alignments, so it fails the assertion, whose text names the module.
  EXPECT_EQ(AssertionText([] { AlignInSpan(4, false, 0, 10, 5); }), "Assertion failed (kvFrameCaption, line 96)");
}

TEST_F(kvFrameCaptionTest, WholeTextIsAlignedAndCentredVertically) {
  TFrameCaption* c = Caption(u"Hamburg", 200, 40);
  ASSERT_TRUE(c->TextElement);
  EXPECT_EQ(c->Mode, cmWhole);
  int32_t w = TextWidth(c);
  TFontMetrics m;
  c->TextElement->GetFontMetrics(m);
  // The text is centred vertically with integer division, and the baseline sits one ascent below
  // its top.
  EXPECT_EQ(c->TextY, (40 - m.Height) / 2);
  EXPECT_EQ(c->Baseline, c->TextY + m.Ascent);
  struct Case {
    uint8_t Alignment;
    int32_t X;
  } cases[] = {{caDirection, 0}, {caLeft, 0}, {caRight, 200 - w}, {caCenter, (200 - w) / 2}};
  for (const Case& k : cases) {
    c->SetAlignment(k.Alignment);
    EXPECT_EQ(c->TextX, k.X) << int(k.Alignment);
    auto texts = Paint(c);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].Element, c->TextElement.get());
    EXPECT_EQ(texts[0].Pen, (TPoint{k.X, c->TextY}));
    // Whole mode draws one element at (TextX, TextY), clipped to the full caption.
    EXPECT_EQ(texts[0].Clip, (TRect{0, 0, 200, 40}));
  }
  // Transparent to the mouse until it is made a link.
  EXPECT_FALSE(c->ContainsPoint(c->TextX + 1, 20));
}

TEST_F(kvFrameCaptionTest, NarrowCaptionShowsTheLongestPrefixBeforeTheEllipsis) {
  const UnicodeString text = u"The quick brown fox jumps";
  TFrameCaption* c = Caption(text, 1000, 30);
  int32_t full = TextWidth(c);
  c->SetSize(full / 2, 30);
  ASSERT_EQ(c->Mode, cmCut);
  ASSERT_TRUE(c->TruncatedElement && c->EllipsisElement);
  int32_t n = c->TruncatedElement->Length;
  int32_t ellipsis = Width(c->EllipsisElement.get());
  EXPECT_GT(n, 0);
  EXPECT_LE(Width(c->TruncatedElement.get()) + ellipsis, c->Width);
  // The prefix is the longest that fits with the ellipsis: it fits, and one more character would
  // not; GetRangeWidth(1, n + 1) measures the first n + 1 characters.
  EXPECT_GT(c->TextElement->GetRangeWidth(1, n + 1) + ellipsis, c->Width) << "one more character would not fit";
  auto texts = Paint(c);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Element, c->TruncatedElement.get());
  EXPECT_EQ(texts[1].Element, c->EllipsisElement.get());
  // The ellipsis is drawn right after the prefix, at its pen plus the prefix width.
  EXPECT_EQ(texts[1].Pen.X, texts[0].Pen.X + Width(c->TruncatedElement.get()));
  TRect bounds{1, 1, 2, 2};
  c->GetPaintBounds(bounds);
  // GetPaintBounds overwrites the rect it gets with the caption's own rect, whatever it held.
  EXPECT_EQ(bounds, (TRect{0, 0, c->Width, 30}));

  // The ellipsis survives a text change and is remade with the font.
  TTextElement* kept = c->EllipsisElement.get();
  c->SetText(text + u"!");
  // A text change keeps the very same ellipsis element; after the font change below an ellipsis
  // still exists and the wider 14-point text is still cut.
  EXPECT_EQ(c->EllipsisElement.get(), kept);
  c->SetFont(Arial(14), 0);
  EXPECT_NE(c->EllipsisElement.get(), nullptr);
  EXPECT_EQ(c->Mode, cmCut);

  // Narrower than the ellipsis: the ellipsis alone, clipped.
  c->SetSize(ellipsis, 30);
  EXPECT_EQ(c->Mode, cmCut);
  // At exactly the ellipsis width even one character plus the ellipsis is too wide, so there is no
  // prefix and only the ellipsis is drawn.
  EXPECT_FALSE(c->TruncatedElement);
  texts = Paint(c);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Element, c->EllipsisElement.get());

  // Without the ellipsis the whole text is drawn and clipped.
  c->Ellipsis = false;
  c->SetSize(full / 2, 30);
  // With Ellipsis off the caption stays in whole mode and relies on the clip to the caption rect.
  EXPECT_EQ(c->Mode, cmWhole);
  texts = Paint(c);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].Element, c->TextElement.get());
  EXPECT_EQ(texts[0].Clip, (TRect{0, 0, full / 2, 30}));
}

TEST_F(kvFrameCaptionTest, CutKeepsTheLongestPrefixWhateverTheLetterWidths) {
  // Narrow letters first, wide ones first, and even ones: at every width the
  // prefix is the longest one in front of the ellipsis.
  for (const char16_t* text : {u"iiiiiiiiiiiiiiiiiiiiWWWWWWWWWWWWWWWWWWWW", u"WWWWWWWWWWiiiiiiiiiiiiiiiiiiii",
                               u"abcdefghijklmnopqrstuvwxyz"}) {
    TFrameCaption* c = Caption(text, 1000, 30);
    int32_t full = TextWidth(c);
    // Widths step by 7 from 20 up to just under the full width, so each text is checked at many
    // cut points.
    for (int32_t width = 20; width < full; width += 7) {
      c->SetSize(width, 30);
      ASSERT_EQ(c->Mode, cmCut);
      // A missing prefix counts as length 0, for widths where only the ellipsis fits.
      int32_t n = c->TruncatedElement ? c->TruncatedElement->Length : 0;
      int32_t ellipsis = Width(c->EllipsisElement.get());
      EXPECT_LE(Width(c->TruncatedElement.get()) + ellipsis, width);
      EXPECT_GT(c->TextElement->GetRangeWidth(1, n + 1) + ellipsis, width) << UnicodeToStdUtf8(text) << " " << width;
    }
  }
}

TEST_F(kvFrameCaptionTest, RightToLeftTextIsRightAlignedWithTheEllipsisOnTheLeft) {
  TFrameCaption* c = Caption(u"\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD \u05E9\u05DC\u05D5\u05DD", 1000, 30);
  ASSERT_TRUE(c->RightToLeft);
  // Under caDirection right-to-left text aligns to the right edge.
  EXPECT_EQ(c->TextX, 1000 - TextWidth(c));
  c->SetSize(TextWidth(c) * 2 / 3, 30);
  ASSERT_EQ(c->Mode, cmCut);
  ASSERT_TRUE(c->TruncatedElement);
  int32_t shown = Width(c->EllipsisElement.get()) + Width(c->TruncatedElement.get());
  // Cut right-to-left text keeps its right edge: the block of ellipsis and prefix starts at Width
  // minus their sum, and the ellipsis is drawn first, on the left.
  EXPECT_EQ(c->TextX, c->Width - shown);
  auto texts = Paint(c);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].Element, c->EllipsisElement.get());
  EXPECT_EQ(texts[0].Pen.X, c->TextX);
  EXPECT_EQ(texts[1].Element, c->TruncatedElement.get());
}

TEST_F(kvFrameCaptionTest, ChildrenLineUpWithTheText) {
  TFrameCaption* c = Caption(u"Label", 300, 40);
  c->ChildGap = 4;
  // A plain frame with no text has Baseline -1, so this icon is centred vertically rather than
  // placed on a baseline.
  TFrameControl* icon = New<TFrameControl>(c->CreateChildFrame()).get();
  icon->SetSize(16, 16);
  // A smaller label child: it has a baseline of its own.
  TFrameCaption* label = Caption(u"x", 0, 0, c);
  label->SetFont(Arial(8), 0);
  // Sized to its own automatic width and height, the label gets a baseline of 0 or more.
  label->SetSize(label->GetAutoWidth(), label->GetAutoHeight(0));
  ASSERT_GE(label->Baseline, 0);
  ASSERT_EQ(icon->Baseline, -1);
  // Children sit side by side with no gap between them; ChildGap separates the children from the
  // text, so the text starts at 4 + 16 + the label width.
  int32_t total = 4 + 16 + label->Width;
  EXPECT_EQ(c->GetAutoWidth(), 16 + label->Width + TextWidth(c));

  // One block, children first: the icon centred, the label on the text's
  // baseline.
  EXPECT_EQ(icon->GetPosition(), (TPoint{0, (40 - 16) / 2}));
  EXPECT_EQ(label->GetPosition().X, 16);
  // The label's top is chosen so its baseline meets the caption's.
  EXPECT_EQ(label->GetPosition().Y + label->Baseline, c->Baseline);
  EXPECT_EQ(c->TextX, total);

  struct Case {
    uint8_t Placement, Alignment;
    int32_t IconX, TextX;
  } cases[] = {
      {cpLeft, caRight, 0, 300 - TextWidth(c)},
      {cpRight, caLeft, 300 - 16 - label->Width, 0},
      {cpBlock, caCenter, (300 - TextWidth(c) - total) / 2, (300 - TextWidth(c) - total) / 2 + total},
  };
  // cpLeft keeps the children at the left and aligns the text alone; cpRight puts the children
  // flush right, at 300 - 16 - label width; cpBlock centres children, gap and text as one block,
  // the text starting total pixels into it.
  for (const Case& k : cases) {
    c->ChildPlacement = k.Placement;
    c->SetAlignment(k.Alignment);
    c->Layout();
    EXPECT_EQ(icon->GetPosition().X, k.IconX) << int(k.Placement);
    EXPECT_EQ(c->TextX, k.TextX) << int(k.Placement);
  }

  // With no gap the automatic width just holds the text beside the children.
  c->ChildGap = 0;
  c->ChildPlacement = cpBlock;
  // With ChildGap 0 the automatic width just allows whole mode, and one pixel less forces a cut.
  c->SetSize(c->GetAutoWidth(), 40);
  EXPECT_EQ(c->Mode, cmWhole);
  c->SetSize(c->GetAutoWidth() - 1, 40);
  EXPECT_EQ(c->Mode, cmCut);

  // A child that grows lays the caption out again.
  c->SetSize(300, 40);
  icon->SetSize(30, 16);
  // After the icon grows to 30 the caption lays itself out again and the label still ends where
  // the text starts.
  EXPECT_EQ(label->GetPosition().X, c->TextX - label->Width);
}

TEST_F(kvFrameCaptionTest, ChangeFiresOncePerRealChange) {
  TFrameCaption* c = Caption(u"", 100, 20);
  TRef<TChangeCounter> counter = New<TChangeCounter>();
  c->GetEvents()->Subscribe(ceChange, counter.get());
  c->SetText(u"Same");
  // Setting the same text again fires no second change.
  c->SetText(u"Same");
  EXPECT_EQ(counter->Counts[ceChange], 1);
  TTextElement* element = c->TextElement.get();
  // An equal font keeps the existing text element instead of rebuilding it.
  c->SetFont(c->Font, 0);
  EXPECT_EQ(counter->Counts[ceChange], 1) << "an equal font does nothing";
  EXPECT_EQ(c->TextElement.get(), element);
  c->SetText(u"");
  EXPECT_EQ(counter->Counts[ceChange], 2);
  // An empty text leaves no mode and nothing to paint, and it still counts as a change.
  EXPECT_EQ(c->Mode, cmNone);
  EXPECT_TRUE(Paint(c).empty());
}

TEST_F(kvFrameCaptionTest, FontFollowsTheParentUnlessItsOwn) {
  TFrameCaption* follower = Caption(u"Follow", 200, 30);
  TFrameCaption* own = Caption(u"Own", 200, 30);
  own->SetFont(Arial(20, fsBold), 0);
  TFrameCaption* inner = Caption(u"inner", 100, 30, own);
  Root->Font = Arial(9);
  Root->NotifyFontChanged();
  // A caption without a font of its own takes the parent's, and its text element is rebuilt in it.
  EXPECT_EQ(follower->Font.Size, 9);
  EXPECT_EQ(follower->TextElement->Font.Size, 9);
  EXPECT_EQ(own->Font.Size, 20);
  EXPECT_EQ(inner->Font.Size, 20) << "a caption with a font of its own stops the descent";
  // Only the size follows.
  own->SetFont(Arial(20, fsBold), fpSize);
  // Passing fpSize makes the size follow the parent again while the bold style stays the caption's
  // own; inner follows own's new size.
  EXPECT_EQ(own->Font.Size, 9);
  EXPECT_EQ(own->Font.Style, fsBold);
  EXPECT_EQ(inner->Font.Size, 9);
}

TEST_F(kvFrameCaptionTest, DamagedAndExtremeInputs) {
  // Zero and negative sizes, and an empty text.
  TFrameCaption* c = Caption(u"Text", 0, 0);
  EXPECT_EQ(c->Mode, cmNone);
  c->SetSize(-5, -5);
  // A negative size is stored as 0 and gives empty paint bounds, yet the automatic width is still
  // the text's width.
  EXPECT_EQ(c->Width, 0);
  TRect bounds{1, 1, 2, 2};
  c->GetPaintBounds(bounds);
  EXPECT_TRUE(bounds.IsEmpty());
  EXPECT_EQ(c->GetAutoWidth(), TextWidth(c));
  TFrameCaption* empty = Caption(u"", 100, 20);
  // An empty text makes no element: automatic width 0, but the automatic height is still positive.
  EXPECT_FALSE(empty->TextElement);
  EXPECT_EQ(empty->GetAutoWidth(), 0);
  EXPECT_GT(empty->GetAutoHeight(0), 0);

  // A huge text in a narrow caption is cut with a few measurements.
  UnicodeString huge(200000, u'm');
  TFrameCaption* big = Caption(huge, 120, 20);
  ASSERT_EQ(big->Mode, cmCut);
  ASSERT_TRUE(big->TruncatedElement);
  // 200000 characters in 120 pixels still yield the longest prefix that fits beside the ellipsis.
  EXPECT_LE(Width(big->TruncatedElement.get()) + Width(big->EllipsisElement.get()), 120);
  EXPECT_GT(big->TextElement->GetRangeWidth(1, big->TruncatedElement->Length + 1) + Width(big->EllipsisElement.get()),
            120);
  big->SetSize(1, 1);
  EXPECT_EQ(big->Mode, cmCut);
  // At 1 by 1 nothing fits beside the ellipsis, yet the caption stays in cut mode.
  EXPECT_FALSE(big->TruncatedElement);
  // Lone surrogates and control characters lay out like any text.
  TFrameCaption* odd = Caption(UnicodeString(u"\xD800\x0001\xDFFF\t\r\n", 6), 5, 20);
  EXPECT_NE(odd->Mode, cmNone);
  // Painting only has to complete; the drawn texts are not checked.
  Paint(odd);
}

// ---- Hyperlinks ----

TEST_F(kvFrameCaptionTest, LinkReactsOverItsTextOnly) {
  TFrameCaption* c = Caption(u"Open the web site", 400, 30);
  TFontParams saved = c->Font;
  // GetHyperlinkHelper makes a helper on first use and returns the same one afterwards; making it
  // ends the caption's mouse transparency.
  THyperlinkHelper* link = GetHyperlinkHelper(c);
  ASSERT_TRUE(link);
  EXPECT_EQ(GetHyperlinkHelper(c), link);
  EXPECT_EQ(GetHyperlinkHelper(nullptr), nullptr);
  EXPECT_FALSE(c->MouseTransparent);
  TRef<TChangeCounter> clicks = New<TChangeCounter>();
  c->GetEvents()->Subscribe(ceClick, clicks.get());

  int32_t inside = c->TextX + TextWidth(c) / 2, outside = c->TextX + TextWidth(c) + 20;
  Route(inside, 15);
  // Over the text the link turns hot, with underline and the link colour, and the text element is
  // rebuilt in that font.
  EXPECT_TRUE(link->Hot);
  EXPECT_EQ(c->Font.Style, fsUnderline);
  EXPECT_EQ(c->Font.TextColor, link->LinkColour);
  EXPECT_EQ(c->TextElement->Font.Style, fsUnderline) << "the text is rebuilt in the link font";
  Route(outside, 15);
  // Leaving the text restores the style and colour the caption had before.
  EXPECT_FALSE(link->Hot) << "the rest of the rectangle is not the link";
  EXPECT_EQ(c->Font.Style, saved.Style);
  EXPECT_EQ(c->Font.TextColor, saved.TextColor);

  Route(inside, 15, mkDown, mbLeft);
  // A press over the text fires ceClick; the press outside the text below does not.
  EXPECT_EQ(clicks->Counts[ceClick], 1);
  Route(inside, 15, mkUp, mbLeft);
  Route(outside, 15, mkDown, mbLeft);
  EXPECT_EQ(clicks->Counts[ceClick], 1);
  Route(outside, 15, mkUp, mbLeft);

  // Busy: tracking pauses; transparent while busy, the mouse goes through.
  Route(inside, 15);
  ASSERT_TRUE(link->Hot);
  link->SetBusy(true);
  Route(outside, 15);
  // While busy, hover tracking stops, so the link stays hot though the mouse has left.
  EXPECT_TRUE(link->Hot);
  link->SetTransparentWhileBusy(true);
  EXPECT_TRUE(c->MouseTransparent);
  // Transparent while busy, the caption no longer contains even a point on its text.
  EXPECT_FALSE(c->ContainsPoint(inside, 15));
  link->SetBusy(false);
  EXPECT_FALSE(c->MouseTransparent);
  Route(inside, 15);
  Route(outside, 15);
  // Once busy ends, tracking resumes and leaving the text clears Hot.
  EXPECT_FALSE(link->Hot);

  // Always the link colour, and greyed with the 3D shadow when disabled.
  link->AlwaysLinkColour = true;
  link->ApplyLook();
  // AlwaysLinkColour gives the link colour when not hot, without the underline.
  EXPECT_EQ(c->Font.TextColor, link->LinkColour);
  EXPECT_EQ(c->Font.Style, saved.Style);
  c->SetEnabled(false);
  TARGB shadow = Root->Styles->Shadow3D;
  // Disabled, the text takes the styles' Shadow3D colour, rebuilt with MakeFColor from its red,
  // green and blue.
  EXPECT_EQ(c->Font.TextColor, MakeFColor(RedOf(shadow), GreenOf(shadow), BlueOf(shadow)));
  c->SetEnabled(true);
  // Re-enabling brings the link colour back.
  EXPECT_EQ(c->Font.TextColor, link->LinkColour);
}

TEST_F(kvFrameCaptionTest, LinkOfACutCaptionCoversTheShownParts) {
  TFrameCaption* c = Caption(u"A rather long link text that is cut", 1000, 30);
  c->SetSize(TextWidth(c) / 2, 30);
  GetHyperlinkHelper(c);
  ASSERT_EQ(c->Mode, cmCut);
  int32_t shown = Width(c->TruncatedElement.get()) + Width(c->EllipsisElement.get());
  // In cut mode the hit area spans the prefix plus the ellipsis from the left edge; past that
  // width, or below the text line at y 29, a point is outside.
  EXPECT_TRUE(c->ContainsPoint(1, 15));
  EXPECT_TRUE(c->ContainsPoint(shown - 1, 15));
  EXPECT_FALSE(c->ContainsPoint(shown + 1, 15));
  EXPECT_FALSE(c->ContainsPoint(1, 29));
}

TEST_F(kvFrameCaptionTest, LinkHelperGoesWithItsCaption) {
  TFrameCaption* c = Caption(u"link", 100, 20);
  // Share adds a reference, so the helper outlives the caption removed below.
  TRef<THyperlinkHelper> link = TRef<THyperlinkHelper>::Share(GetHyperlinkHelper(c));
  Root->RemoveChildControl(c->Index);
  // Removing the caption clears the helper's Caption.
  EXPECT_EQ(link->Caption, nullptr);
  link->SetBusy(true);
  link->SetHot(true);
  // Busy and hot changes on a helper without a caption must still run.
  link->SetBusy(false);
}

}  // namespace
