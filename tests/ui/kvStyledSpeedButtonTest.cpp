/*
 * Tests the styled speed button made through CreateSpeedButtonProc on the styled fixture: default
 * and drop-down sizing from its shared style, flat and toggle behaviour, the drop-down part, and
 * sizing driven by the caption. Add subscribes TClickParts to each new button; it records the
 * sender's ClickPart on every click so tests can tell main-part clicks from drop-down clicks.
 * TSpeedButtonSurface records drawn images and their points. A button on a root without styles
 * must still hit-test and paint without failing.
 */
#include "ui/kvStyledSpeedButton.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TClickParts : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, uint32_t, void*) override {
    // The sender is cast to TFrameSpeedButton because only speed buttons are subscribed here.
    Parts.push_back(static_cast<TFrameSpeedButton*>(sender)->ClickPart);
  }
  std::vector<int32_t> Parts;
};

class TSpeedButtonSurface : public TFrameRecordingSurface {
 public:
  void DrawImageAt(TImage* image, const TRect&, int32_t x, int32_t y) override {
    Images.push_back(image);
    Points.push_back(TPoint{x, y});
  }
  std::vector<TImage*> Images;
  std::vector<TPoint> Points;
};

class kvStyledSpeedButtonTest : public ::testing::Test {
 protected:
  TStyledSpeedButton* Add(const char16_t* name = u"s") {
    auto* b = static_cast<TStyledSpeedButton*>(CreateSpeedButtonProc(F.Root->CreateChildFrame(), name));
    b->GetEvents()->Subscribe(ceClick, Clicks.get());
    return b;
  }
  TStyleState* State(TStyledSpeedButton* b, const char16_t* name) { return b->Style->GetState(name); }

  TStyledFixture F;
  TRef<TClickParts> Clicks = New<TClickParts>();
};

TEST_F(kvStyledSpeedButtonTest, MetricsAndSizing) {
  ASSERT_EQ(CreateSpeedButtonProc, &CreateStyledSpeedButton);
  TStyledSpeedButton* b = Add();
  ASSERT_NE(b->Style, nullptr);
  EXPECT_EQ(b->Style, GetSpeedButtonStyle(F.Root.get()));
  // The default size is 29 × 27; with DropDown, a zero-size request snaps to that size plus the
  // 16-pixel drop part.
  EXPECT_EQ(b->Width, 29);
  EXPECT_EQ(b->Height, 27);
  b->DropDown = true;
  b->SetSize(0, 0);
  EXPECT_EQ(b->Width, 29 + 16);
  // Content margins are 4 horizontally and 3 vertically, and the drop part is cut off the right:
  // 45 − 16 − 4 = 25. A 10 × 10 content needs 10 + 8 by 10 + 6.
  EXPECT_EQ(b->Style->GetContentRect(45, 27, true), (TRect{4, 3, 25, 24}));
  EXPECT_EQ(b->Style->SizeForContent(TPoint{10, 10}, false), (TPoint{18, 16}));
  // Free size turns off the snapping, so even 3 × 2 is kept.
  b->SetFreeSize(true);
  b->SetSize(3, 2);
  EXPECT_EQ(b->Width, 3);
  EXPECT_EQ(b->Height, 2);
  // At twice the scale: a style of its own with doubled metrics.
  TStyledFixture doubled(192);
  TSpeedButtonStyle* big = GetSpeedButtonStyle(doubled.Root.get());
  // Every metric doubles: 29 becomes 58, 16 becomes 32, and the vertical margin 3 becomes 6.
  EXPECT_EQ(big->DefaultWidth, 58);
  EXPECT_EQ(big->DropWidth, 32);
  EXPECT_EQ(big->ContentMargins[1], 6.0f);
}

TEST_F(kvStyledSpeedButtonTest, FlatLooks) {
  TStyledSpeedButton* b = Add();
  b->SetFlat(true);
  // A flat, idle button has no current state; hover and press still show hot and down.
  EXPECT_EQ(b->CurrentState, nullptr);
  b->SetFlat(false);
  EXPECT_EQ(b->CurrentState, State(b, u"def"));
  b->SetFlat(true);
  F.Move(14, 13);
  EXPECT_EQ(b->CurrentState, State(b, u"hot"));
  F.Press(14, 13);
  EXPECT_EQ(b->CurrentState, State(b, u"down"));
  F.Release(14, 13);
  EXPECT_EQ(Clicks->Parts, (std::vector<int32_t>{cpMainPart}));
  b->SetEnabled(false);
  // A disabled flat button shows no state; made unflat, it shows the disabled state, painted as a
  // single image.
  EXPECT_EQ(b->CurrentState, nullptr);
  b->SetFlat(false);
  EXPECT_EQ(b->CurrentState, State(b, u"disabled"));
  TRef<TSpeedButtonSurface> surface = New<TSpeedButtonSurface>();
  b->Paint(surface.get());
  EXPECT_EQ(surface->Images.size(), 1u);
}

TEST_F(kvStyledSpeedButtonTest, ToggleAndDropDownPart) {
  TStyledSpeedButton* b = Add();
  b->AllowToggle = true;
  F.Move(14, 13);
  F.Press(14, 13);
  F.Release(14, 13);
  // With AllowToggle, the click leaves the button down and showing the down state.
  EXPECT_TRUE(b->Down);
  EXPECT_EQ(b->CurrentState, State(b, u"down"));
  // Released away from the button: no press.
  F.Press(14, 13);
  F.Move(300, 300, true);
  F.Release(300, 300);
  EXPECT_TRUE(b->Down);
  EXPECT_EQ(Clicks->Parts.size(), 1u);

  TStyledSpeedButton* d = Add(u"d");
  d->SetPosition(100, 0);
  d->DropDown = true;
  d->AllowToggle = true;
  d->SetSize(0, 0);  // 45 × 27
  Clicks->Parts.clear();
  // x = 140 is 40 pixels into the button, past the 29-pixel main part, so it lands on the drop
  // part.
  F.Move(100 + 40, 13);
  F.Press(100 + 40, 13);
  // The drop part clicks on the press itself, and its release neither toggles the button nor
  // clicks again.
  EXPECT_EQ(Clicks->Parts, (std::vector<int32_t>{cpDropDownPart}));
  F.Release(100 + 40, 13);
  EXPECT_FALSE(d->Down);
  EXPECT_EQ(Clicks->Parts.size(), 1u);
}

TEST_F(kvStyledSpeedButtonTest, DropDownGlyphsCentredInTheirPart) {
  TStyledSpeedButton* d = Add();
  d->DropDown = true;
  d->SetFlat(true);
  d->SetSize(0, 0);
  TImage* glyph = d->Style->GetDropGlyph(0);
  // Index 2 has no glyph.
  EXPECT_EQ(d->Style->GetDropGlyph(2), nullptr);
  TRef<TSpeedButtonSurface> surface = New<TSpeedButtonSurface>();
  d->Paint(surface.get());
  if (!glyph) {
    EXPECT_TRUE(surface->Images.empty());  // the test styles have no icons
    return;
  }
  ASSERT_EQ(surface->Images.size(), 1u);
  // The glyph is centred in the 16-pixel drop part that starts at 29.
  EXPECT_EQ(surface->Points[0].X, 29 + (16 - glyph->Info.Size.X) / 2);
}

TEST_F(kvStyledSpeedButtonTest, DisabledButtonGreysItsCaption) {
  TStyledSpeedButton* b = Add();
  ExpectCaptionGreysWithItsControl(F, b, b->GetCaptionControl());
}

TEST_F(kvStyledSpeedButtonTest, CaptionSizesTheButton) {
  TStyledSpeedButton* b = Add();
  TFrameCaption* caption = b->GetCaptionControl();
  EXPECT_EQ(caption->TextFilter, nullptr);
  // The caption fills the content rect of a 29 × 27 button, inset 4 and 3 from the sides.
  EXPECT_EQ(caption->GetBoundsRect(), (TRect{4, 3, 25, 24}));
  // The owner tells of content changes; a child of the caption (an icon)
  // going re-fits an automatically sized button by itself.
  b->AutoWidth = true;
  TFrameControl* icon = New<TFrameControl>(caption->CreateChildFrame()).get();
  icon->SetSize(50, 10);
  b->ContentChanged();
  // Auto width is the caption's own width plus the 4 + 4 margins.
  int32_t wide = caption->GetAutoWidth() + 8;
  EXPECT_GT(wide, 29);
  EXPECT_EQ(b->Width, wide);
  caption->RemoveChildControl(icon->Index);
  // Removing the icon shrinks the button back to its default width without a ContentChanged call.
  EXPECT_EQ(b->Width, 29);
  // Zero sizes and no styles never fail.
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  auto* bare = static_cast<TStyledSpeedButton*>(CreateSpeedButtonProc(root->CreateChildFrame(), u"bare"));
  bare->DropDown = true;
  bare->SetSize(10, 10);
  // Without styles the whole 10 × 10 area hits, and a zero size hits nowhere.
  EXPECT_TRUE(bare->ContainsPoint(9, 9));
  TRef<TSpeedButtonSurface> surface = New<TSpeedButtonSurface>();
  bare->Paint(surface.get());
  bare->SetSize(0, 0);
  EXPECT_FALSE(bare->ContainsPoint(0, 0));
}

}  // namespace
