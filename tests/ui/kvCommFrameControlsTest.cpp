/*
 * Tests the panel and image frame controls. Each control is made in a new child frame of a styled
 * root on a text-measuring fake device. A test drives it through setters, the fixture's routed
 * mouse or direct calls, then checks its fields, its hit tests and the calls its Paint sent to a
 * recording surface. One surface lives for the whole test, so its vectors build up over every
 * paint the test makes. Picture makes images whose alpha records each pixel's position, so a hit
 * test by alpha can be traced to one pixel.
 */
#include "ui/kvCommFrameControls.h"

#include <gtest/gtest.h>

#include "imaging/kvBitmap.h"
#include "tests/support/TextFrameDevice.h"
#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

// Records what was drawn.
class TDrawRecorder : public TFrameRecordingSurface {
 public:
  void FillRect(const TRect& r, TARGB c, float) override { Fills.push_back({r, c}); }
  void DrawImageAt(TImage* image, const TRect&, int32_t x, int32_t y) override {
    Images.push_back(image);
    At.push_back(TPoint{x, y});
  }
  // Both image calls push to Images, so Images counts every image draw, while At and Params each
  // hold only their own kind, in call order.
  void DrawImageParams(TImage* image, const TRect&, TSurfaceDrawParams& p) override {
    Images.push_back(image);
    Params.push_back(p.Offset);
  }
  void DrawTextElement(TTextElement*, TPoint p, const TRect&) override { Texts.push_back(p); }
  struct TFill {
    TRect Rect;
    TARGB Colour;
  };
  std::vector<TFill> Fills;
  std::vector<TImage*> Images;
  std::vector<TPoint> At;
  std::vector<TFloatPoint> Params;
  std::vector<TPoint> Texts;
};

// A w × h straight-alpha picture whose pixel (x, y) has alpha x × 16 + y
// (clamped), so every pixel tells where it is.
TRef<TImage> Picture(int32_t w, int32_t h) {
  // Worked alphas: pixel (8, 0) is 128, (7, 15) is 7 × 16 + 15 = 127, and (15, 15) is 255 after
  // the clamp. The colour channels stay 10, 20, 30 everywhere; the disabled-image test reads its R
  // as 30.
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) bitmap->Rows32(y)[x] = TFColorA{10, 20, 30, uint8_t(std::min(x * 16 + y, 255))};
  return ImageFromBitmap(bitmap.get(), true, u"");
}

class kvCommFrameControlsTest : public ::testing::Test {
 protected:
  // Every call makes a new panel, and all of them report to one counter, so Clicks counts clicks
  // from every panel in the test.
  TFramePanel* Panel() {
    TFramePanel* p = CreatePanel(F.Root->CreateChildFrame(), u"p");
    p->GetEvents()->Subscribe(ceClick, Clicks.get());
    return p;
  }
  TFrameImage* Image() { return CreateImageControl(F.Root->CreateChildFrame()); }

  // The second argument asks for text measured with the installed fonts, so text widths and
  // metrics are real values, not fixed ones.
  TStyledFixture F{96, true};
  TRef<TCounter> Clicks = New<TCounter>();
  TRef<TDrawRecorder> Surface = New<TDrawRecorder>();
};

TEST_F(kvCommFrameControlsTest, PanelPictureHidesTheColour) {
  TFramePanel* p = Panel();
  p->SetSize(50, 20);
  p->SetColour(0xFF112233);
  TRef<TImage> tile = Picture(4, 4);
  p->SetPicture(tile.get(), false);
  // With a picture set, the colour setter leaves Colour as it was, so the colour shows again once
  // the picture is removed.
  p->SetColour(0xFF445566);  // ignored, not even stored
  EXPECT_EQ(p->Colour, 0xFF112233u);
  p->Paint(Surface.get());
  // Fills being empty shows that the picture paint drew no background colour at all.
  EXPECT_TRUE(Surface->Fills.empty());
  EXPECT_GE(Surface->Images.size(), 1u);
  p->SetPicture(nullptr, false);
  p->Paint(Surface.get());
  // Exactly one fill, and the surface keeps earlier calls, so this fill comes from the second
  // paint.
  ASSERT_EQ(Surface->Fills.size(), 1u);
  EXPECT_EQ(Surface->Fills[0].Colour, 0xFF112233u);
  EXPECT_EQ(Surface->Fills[0].Rect, (TRect{0, 0, 50, 20}));
  TRect bounds;
  p->GetPaintBounds(bounds);
  EXPECT_EQ(bounds, (TRect{0, 0, 50, 20}));
  // A clear panel with no text paints nothing.
  p->SetColour(0);
  // Reset first, so an empty result cannot be the earlier 0, 0, 50, 20 left in place.
  bounds = TRect{};
  p->GetPaintBounds(bounds);
  EXPECT_TRUE(bounds.IsEmpty());
}

TEST_F(kvCommFrameControlsTest, PanelTextAlignment) {
  TFramePanel* p = Panel();
  p->Text = u"Hello";
  p->SetSize(200, 40);
  ASSERT_NE(p->TextElement, nullptr);
  int32_t w = p->TextElement->GetTextWidth();
  TFontMetrics m;
  p->TextElement->GetFontMetrics(m);
  // Centring example: with text width w in a 200-wide panel, TextX is (200 − w) / 2 and TextY
  // centres the font height the same way.
  EXPECT_EQ(p->TextX, (200 - w) / 2);
  EXPECT_EQ(p->TextY, (40 - m.Height) / 2);
  EXPECT_EQ(p->Baseline, p->TextY + m.Ascent);
  EXPECT_EQ(p->GetAutoWidth(), w);
  p->TextAlignment = ptaRight;
  // After each alignment change the test sets a size it has not used before, and then reads the
  // new TextX.
  p->SetSize(201, 40);
  EXPECT_EQ(p->TextX, 201 - w);
  p->TextAlignment = ptaLeft;
  p->SetSize(202, 40);
  EXPECT_EQ(p->TextX, 0);
  // Wider than the panel: from 0 whatever the alignment.
  for (uint8_t a : {ptaCenter, ptaRight}) {
    p->TextAlignment = a;
    // Width 3 is narrower than "Hello". The height 40 + a differs on each pass, so each pass sets
    // a new size.
    p->SetSize(3, int32_t(40 + a));
    EXPECT_EQ(p->TextX, 0);
  }
  p->Paint(Surface.get());
  EXPECT_EQ(Surface->Texts.size(), 1u);
}

TEST_F(kvCommFrameControlsTest, PanelFontFollowsColourAndEnabling) {
  TFramePanel* p = Panel();
  p->Text = u"x";
  p->SetSize(20, 20);
  p->SetColour(0xFF0000FF);
  TFontParams font;
  p->GetFont(font);
  // The panel font is transparent and takes the panel colour as its back colour.
  ASSERT_TRUE(font.Transparent);
  EXPECT_EQ(font.BackColor, MakeFColor(0, 0, 255));
  p->SetEnabled(false);
  p->GetFont(font);
  TARGB shadow = F.Root->Styles->Shadow3D;
  // While disabled, the text colour is the styles' 3D shadow colour, and the panel's text element
  // gets the same colour.
  EXPECT_EQ(font.TextColor, MakeFColor(RedOf(shadow), GreenOf(shadow), BlueOf(shadow)));
  EXPECT_EQ(p->TextElement->Font.TextColor, font.TextColor);
  // With OwnFont set, GetFont hands back the panel's own Font and not the styled one.
  p->OwnFont = true;
  p->Font.TextColor = MakeFColor(1, 2, 3);
  p->GetFont(font);
  EXPECT_EQ(font.TextColor, MakeFColor(1, 2, 3));
}

TEST_F(kvCommFrameControlsTest, PanelMouseModesAndClipping) {
  TFramePanel* p = Panel();
  p->SetSize(50, 50);
  // In the default mouse mode, a press and release on the panel raise no click.
  F.Press(10, 10);
  F.Release(10, 10);
  EXPECT_EQ(Clicks->Count, 0);
  p->MouseMode = pmmClickOnPress;
  // pmmClickOnPress clicks on the press itself, before any release. The release that follows keeps
  // press and release paired for the next step.
  F.Press(10, 10);
  EXPECT_EQ(Clicks->Count, 1);
  F.Release(10, 10);
  p->MouseMode = pmmNone;
  // In pmmNone the panel contains no point, so hit tests pass through it.
  EXPECT_FALSE(p->ContainsPoint(10, 10));
  p->SetClipChildren(true);
  EXPECT_TRUE(p->Frame->IsClipped());
  p->SetSize(30, 40);
  // The clip rectangle follows the panel size while clipping is on.
  EXPECT_EQ(p->Frame->ClipRect, (TRect{0, 0, 30, 40}));
  p->SetClipChildren(false);
  EXPECT_FALSE(p->Frame->IsClipped());
}

TEST_F(kvCommFrameControlsTest, ImageSizeModes) {
  TFrameImage* i = Image();
  TRef<TImage> pic = Picture(8, 6);
  // ismFitControl sizes the control to the picture, 8 × 6. With ownership passed as false,
  // OwnsBitmap stays false.
  i->SetBitmap(pic.get(), false, ismFitControl);
  EXPECT_EQ(i->Width, 8);
  EXPECT_EQ(i->Height, 6);
  EXPECT_FALSE(i->OwnsBitmap);
  i->SetPlacement(TFloatPoint{5, 5}, TFloatPoint{1, 2}, TFlatVector{1, 0}, TFlatVector{0, 1});
  EXPECT_TRUE(i->Transformed);
  // The image rect starts at the first point less the second, 5 − 1 = 4 and 5 − 2 = 3, and spans
  // the 8 × 6 picture, to 12, 9.
  EXPECT_EQ(i->GetImageRect(), (TRect{4, 3, 12, 9}));
  // ismKeep swaps the picture but keeps the placement, so the rect does not change.
  i->SetBitmap(pic.get(), false, ismKeep);
  EXPECT_EQ(i->GetImageRect(), (TRect{4, 3, 12, 9}));
  // Detach hands the new picture's only reference to the control. ismResetPlacement puts the 3 × 3
  // picture back at 0, 0 but leaves the control 8 wide.
  i->SetBitmap(TRef<TImage>(Picture(3, 3)).Detach(), true, ismResetPlacement);
  EXPECT_TRUE(i->OwnsBitmap);
  EXPECT_EQ(i->Width, 8);
  EXPECT_EQ(i->GetImageRect(), (TRect{0, 0, 3, 3}));
  // A null picture drops ownership even when true is passed, and fit sizes the control to 0 × 0.
  i->SetBitmap(nullptr, true, ismFitControl);
  EXPECT_EQ(i->Width, 0);
  EXPECT_EQ(i->Height, 0);
  EXPECT_FALSE(i->OwnsBitmap);
  EXPECT_FALSE(i->ContainsPoint(0, 0));
  i->Paint(Surface.get());
  EXPECT_TRUE(Surface->Images.empty());
}

TEST_F(kvCommFrameControlsTest, ImageHitTestByAlpha) {
  TFrameImage* i = Image();
  TRef<TImage> pic = Picture(16, 16);
  i->SetBitmap(pic.get(), false, ismFitControl);
  EXPECT_FALSE(i->ContainsPoint(8, 8));  // never hit by default
  i->HitAlpha = 0;
  EXPECT_TRUE(i->ContainsPoint(0, 0));
  i->HitAlpha = 128;
  struct Case {
    int32_t X, Y;
    float Opacity;
    bool Hit;
  } cases[] = {{7, 15, 1, false}, {8, 0, 1, true}, {8, 0, 0.5f, false}, {15, 15, 0.6f, true}, {20, 0, 1, false}};
  for (const Case& c : cases) {
    i->DrawParams.Opacity = c.Opacity;
    EXPECT_EQ(i->ContainsPoint(c.X, c.Y), c.Hit) << c.X << "," << c.Y << " " << c.Opacity;
  }
  i->DrawParams.Opacity = 1;
  // A shifted picture is hit where its pixels are.
  i->SetPlacement(TFloatPoint{4, 0}, TFloatPoint{0, 0}, TFlatVector{1, 0}, TFlatVector{0, 1});
  // After the shift by 4, control x 11 reads picture x 7, with alpha 112.
  EXPECT_FALSE(i->ContainsPoint(11, 0));  // picture x 7
  EXPECT_TRUE(i->ContainsPoint(12, 0));   // picture x 8
  // A background at least as opaque as the threshold hits inside the control.
  i->SetBackgroundColor(0x80FFFFFF);
  // The background alpha 0x80 equals the threshold of 128. Point 0, 0 lies left of the shifted
  // picture, so only the background can make it a hit.
  EXPECT_TRUE(i->ContainsPoint(0, 0));
}

TEST_F(kvCommFrameControlsTest, ImageScaledAndDegenerateMappings) {
  TFrameImage* i = Image();
  TRef<TImage> pic = Picture(16, 16);
  i->SetBitmap(pic.get(), false, ismFitControl);
  i->HitAlpha = 128;
  i->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFlatVector{2, 0}, TFlatVector{0, 2});
  EXPECT_TRUE(i->MappingValid);
  EXPECT_EQ(i->DrawParams.Kind, 1);
  // U and V of length 2 double the 16 × 16 picture to 32 × 32.
  EXPECT_EQ(i->GetImageRect(), (TRect{0, 0, 32, 32}));
  // Control x 16 maps to picture x 8, alpha 128, a hit; x 14 maps to picture x 7, alpha 112, a
  // miss.
  EXPECT_TRUE(i->ContainsPoint(16, 0));
  EXPECT_FALSE(i->ContainsPoint(14, 0));
  i->Paint(Surface.get());
  // A mapped picture is drawn through DrawImageParams, which records one offset.
  ASSERT_EQ(Surface->Params.size(), 1u);
  // U and V parallel: nothing drawn, nothing hit, not even pixel (0, 0).
  i->HitAlpha = 1;
  // U = (1, 1) and V = (2, 2) have a zero cross product, so no inverse mapping exists.
  i->SetPlacement(TFloatPoint{0, 0}, TFloatPoint{0, 0}, TFlatVector{1, 1}, TFlatVector{2, 2});
  EXPECT_FALSE(i->MappingValid);
  EXPECT_TRUE(i->GetImageRect().IsEmpty());
  for (int32_t x : {0, 1, 8}) EXPECT_FALSE(i->ContainsPoint(x, 0));
  Surface->Images.clear();
  i->Paint(Surface.get());
  EXPECT_TRUE(Surface->Images.empty());
}

TEST_F(kvCommFrameControlsTest, DisabledImageDrawsAtHalfAlpha) {
  TFrameImage* i = Image();
  TRef<TImage> pic = Picture(16, 16);
  i->SetBitmap(pic.get(), false, ismFitControl);
  i->SetEnabled(false);
  i->Paint(Surface.get());
  ASSERT_EQ(Surface->Images.size(), 1u);
  ASSERT_NE(i->DisabledCopy, nullptr);
  EXPECT_EQ(Surface->Images[0], i->DisabledCopy.get());
  TFColorA px;
  i->DisabledCopy->GetBitmap()->GetPixels32(std::span<TFColorA>(&px, 1), 0, 15, 15, 1);
  // Picture alpha 255 at (15, 15) is halved to 127, and R stays 30, so colour channels are not
  // scaled with alpha.
  EXPECT_EQ(px.A, 255 / 2);
  EXPECT_EQ(px.R, 30);
  i->DisabledMode = idmNormal;
  i->Paint(Surface.get());
  // Index 1, because the surface still holds the disabled paint. idmNormal draws the original
  // picture.
  EXPECT_EQ(Surface->Images[1], pic.get());
  // A new picture drops the faded copy.
  i->SetBitmap(TRef<TImage>(Picture(2, 2)).Detach(), true, ismKeep);
  EXPECT_EQ(i->DisabledCopy, nullptr);
}

}  // namespace
