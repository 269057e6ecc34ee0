/*
 * Tests the styled check box and radio button made by their factory procs. The fixture style text
 * has [checkbox] and [radiobtn] sections fed the same six fill values, plus four icons that share
 * one 5×9 path. The checks cover sizing and caption layout in both directions, the box metrics at
 * scale 192, toggling by click and Space, the order of the painted glyphs and their cache, and the
 * fallbacks when styles, scales or icons are missing. For radio buttons they also cover checking
 * on press, unchecking siblings, and when the dot image changes.
 */
#include "ui/kvStyledCheckBox.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/StyledTestUtils.h"
#include "ui/kvStyledRadioButton.h"

namespace {

using namespace styled_test;

class TCheckBoxSurface : public TFrameRecordingSurface {
 public:
  // Each image is recorded with its clip and its position, so a test can check the paint order and
  // where the mark is clipped.
  void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) override {
    Images.push_back(image);
    Clips.push_back(clip);
    Points.push_back(TPoint{x, y});
  }
  std::vector<TImage*> Images;
  std::vector<TRect> Clips;
  std::vector<TPoint> Points;
};

std::string Icon(const char* name) {
  // Builds a named icon definition. All four icons share this path and differ only in name.
  return std::string("object ") + name +
         ":vi\r\nsize = 5,9\r\nobject p:vl\r\npath = m 0,0 l 5,4.5 l -5,4.5 l 0,-9\r\nend\r\nend\r\n";
}

std::string BoxStylesText() {
  const char* fills[6] = {"0.11", "0.22", "0.33", "0.44", "0.55", "0.66"};
  return TestStylesText() + "[checkbox]\r\n" + StatesText(fills) + "[radiobtn]\r\n" + StatesText(fills) +
         "[icons]\r\n" + Icon("CheckBox") + Icon("CheckNet") + Icon("Check") + Icon("CheckOpt");
}

class kvStyledCheckBoxTest : public ::testing::Test {
 protected:
  TStyledCheckBox* AddBox(const char16_t* text = nullptr) {
    auto* b = static_cast<TStyledCheckBox*>(CreateCheckBoxProc(F.Root->CreateChildFrame(), u"c"));
    b->GetEvents()->Subscribe(ceClick, Clicks.get());
    if (text) b->GetCaptionControl()->SetText(text);
    return b;
  }
  TStyledRadioButton* AddRadio(TFrameControl* parent, const char16_t* text = nullptr) {
    auto* r = static_cast<TStyledRadioButton*>(CreateRadioButtonProc(parent->CreateChildFrame(), u"r"));
    r->GetEvents()->Subscribe(ceClick, Clicks.get());
    if (text) r->GetCaptionControl()->SetText(text);
    return r;
  }
  bool Key(uint16_t key, int32_t kind) {
    TRef<TKeyboardData> k = New<TKeyboardData>(key, 0, kind);
    TFrameControl::DispatchKey(F.Root.get(), k.get());
    return k->Handled;
  }
  void Click(int32_t x, int32_t y) {
    F.Move(x, y);
    F.Press(x, y);
    F.Release(x, y);
  }

  // Scale 96 and the icon-bearing style text make a 13-pixel box with a 6-pixel gap.
  TStyledFixture F{96, true, BoxStylesText()};
  TRef<TCounter> Clicks = New<TCounter>();
};

TEST_F(kvStyledCheckBoxTest, SizeFollowsTheCaptionHeightStaysTheBox) {
  ASSERT_EQ(CreateCheckBoxProc, &CreateStyledCheckBox);
  TStyledCheckBox* b = AddBox();
  ASSERT_NE(b->Style, nullptr);
  EXPECT_EQ(b->GetName(), u"c");
  EXPECT_EQ(b->Width, 13);
  EXPECT_EQ(b->Height, 13);
  // With AutoSize on and no caption, the size stays at the box: 13×13 whatever is asked.
  b->SetSize(200, 40);
  EXPECT_EQ(b->Width, 13);
  EXPECT_EQ(b->Height, 13);
  b->GetCaptionControl()->SetText(u"A rather long caption for a check box");
  int32_t cw = b->CaptionControl->GetAutoWidth();
  EXPECT_GT(cw, 50);
  // The width is the box plus the gap plus the caption, and the caption starts at 13 + 6 = 19.
  EXPECT_EQ(b->Width, 13 + 6 + cw);
  EXPECT_EQ(b->Height, 13);
  EXPECT_EQ(b->CaptionControl->GetBoundsRect(), (TRect{19, 0, 19 + cw, 13}));
  // Without AutoSize the width is the caller's; the caption is cut there.
  b->AutoSize = false;
  b->SetSize(40, 13);
  EXPECT_EQ(b->CaptionControl->GetBoundsRect(), (TRect{19, 0, 40, 13}));
  // Right to left: the box at the right edge, the caption ends Gap left of
  // it and starts at 0 when wider than the room.
  b->RightToLeft = true;
  b->SetSize(60, 13);
  b->LayoutCaption();
  // The box moves to 47..60 in a width of 60. The caption ends at 47 − 6 = 41.
  EXPECT_EQ(b->Style->GetBoxRect(60, true), (TRect{47, 0, 60, 13}));
  EXPECT_EQ(b->CaptionControl->GetBoundsRect(), (TRect{0, 0, 41, 13}));
  // In a width of 200 the box starts at 187. The caption ends 6 pixels before it, at 181, and
  // starts 30 earlier, at 151.
  EXPECT_EQ(b->Style->GetCaptionRect(200, true, 30), (TRect{151, 0, 181, 13}));
}

TEST(kvStyledCheckBox, MetricsFollowTheScale) {
  TStyledFixture f(192, false, BoxStylesText());
  auto* b = static_cast<TStyledCheckBox*>(CreateCheckBoxProc(f.Root->CreateChildFrame(), u"c"));
  EXPECT_EQ(b->Style->Box, (TRect{0, 0, 26, 26}));
  // At scale 192 the metrics double: a 26-pixel box and a 12-pixel gap. SizeForContent(10) is 26 +
  // 12 + 10 = 48 wide, while zero content gives just the box.
  EXPECT_EQ(b->Style->Gap, 12);
  EXPECT_EQ(b->Style->SizeForContent(10), (TPoint{48, 26}));
  EXPECT_EQ(b->Style->SizeForContent(0), (TPoint{26, 26}));
  EXPECT_EQ(b->Width, 26);
  // The glyphs are made at the box size.
  TImage* glyph = b->Style->GetCheckGlyph(cbChecked, true);
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->Info.Size.Y, 26);
}

TEST_F(kvStyledCheckBoxTest, ReleaseOnBoxCaptionOrGapToggles) {
  TStyledCheckBox* b = AddBox(u"Caption");
  b->SetPosition(100, 100);
  TRect caption = b->CaptionControl->GetBoundsRect();
  // PartAt takes coordinates relative to the control. x 15 falls between the box's right edge at
  // 13 and the caption's start at 19, so it is the gap.
  EXPECT_EQ(b->PartAt(5, 5), cpBox);
  EXPECT_EQ(b->PartAt(15, 5), cpGap);
  EXPECT_EQ(b->PartAt(caption.Left + 1, 5), cpCaption);
  EXPECT_EQ(b->PartAt(5, 20), cpNone);
  struct Case {
    int32_t X, Y;
    uint8_t State;
  } cases[] = {{105, 105, cbChecked}, {115, 105, cbUnchecked}, {100 + caption.Left + 1, 105, cbChecked}};
  for (const Case& c : cases) {
    Click(c.X, c.Y);
    EXPECT_EQ(b->State, c.State) << c.X;
  }
  EXPECT_EQ(Clicks->Count, 3);
  EXPECT_TRUE(b->Focused);
  // A press dragged off and released outside leaves the state.
  F.Move(105, 105);
  F.Press(105, 105);
  F.Move(300, 300, true);
  F.Release(300, 300);
  EXPECT_EQ(b->State, cbChecked);
  EXPECT_EQ(Clicks->Count, 3);
  // Space goes through the same cycle; grayed when allowed.
  b->AllowGrayed = true;
  EXPECT_TRUE(Key(' ', kkDown));
  EXPECT_EQ(b->State, cbGrayed);
  EXPECT_EQ(Clicks->Count, 4);
  b->SetEnabled(false);
  // A disabled box ignores both the click and Space, so it stays grayed.
  Click(105, 105);
  EXPECT_FALSE(Key(' ', kkDown));
  EXPECT_EQ(b->State, cbGrayed);
}

TEST_F(kvStyledCheckBoxTest, PaintsTheEmptyBoxThenTheMark) {
  TStyledCheckBox* b = AddBox(u"Caption");
  TCheckBoxStyle* s = b->Style;
  for (bool enabled : {true, false}) {
    b->SetEnabled(enabled);
    for (uint8_t state : {cbUnchecked, cbGrayed, cbChecked}) {
      b->SetState(state);
      TRef<TCheckBoxSurface> surface = New<TCheckBoxSurface>();
      b->Paint(surface.get());
      // Each paint draws the empty box first, then the glyph for the current state clipped to Box.
      // For an unchecked box, both images are the unchecked glyph.
      ASSERT_EQ(surface->Images.size(), 2u);
      EXPECT_EQ(surface->Images[0], s->GetCheckGlyph(cbUnchecked, enabled));
      EXPECT_EQ(surface->Images[1], s->GetCheckGlyph(state, enabled)) << int(state);
      EXPECT_EQ(surface->Clips[1], s->Box);
    }
  }
  EXPECT_NE(s->GetCheckGlyph(cbGrayed, true), s->GetCheckGlyph(cbChecked, true));
  EXPECT_NE(s->GetCheckGlyph(cbChecked, true), s->GetCheckGlyph(cbChecked, false));
  EXPECT_EQ(s->GetCheckGlyph(cbChecked, true), s->GetCheckGlyph(cbChecked, true));
  // Made once: the cache does not grow with repeated requests.
  EXPECT_EQ(s->GetCheckGlyph(7, true), s->GetCheckGlyph(cbUnchecked, true));
}

TEST(kvStyledCheckBox, MissingStylesScalesAndIconsDoNotCrash) {
  // No control styles: no style, no picture, still toggles.
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  auto* b = static_cast<TStyledCheckBox*>(CreateCheckBoxProc(root->CreateChildFrame(), u"c"));
  auto* r = static_cast<TStyledRadioButton*>(CreateRadioButtonProc(root->CreateChildFrame(), u"r"));
  EXPECT_EQ(b->Style, nullptr);
  b->SetSize(30, 10);
  EXPECT_EQ(b->Width, 30);
  TRef<TCheckBoxSurface> surface = New<TCheckBoxSurface>();
  b->Paint(surface.get());
  EXPECT_TRUE(surface->Images.empty());
  // Toggle still works without a style.
  b->Toggle();
  EXPECT_EQ(b->State, cbChecked);
  b->StylesChanged();
  r->SetChecked(true);
  // A radio button without styles gets no dot when checked.
  EXPECT_EQ(r->Circle->Icon, nullptr);
  r->StylesChanged();
  // Broken scales give an empty box; a theme without icons draws nothing.
  for (float scale : {0.0f, -2.0f, std::nanf("")}) {
    TRef<TCheckBoxStyle> style = New<TCheckBoxStyle>(nullptr, scale);
    style->ScaleChanged();
    EXPECT_EQ(style->Box, (TRect{0, 0, 0, 0}));
    EXPECT_EQ(style->GetCheckGlyph(cbChecked, true), nullptr);
  }
  // A fixture without the icons section draws nothing for a checked box, not even the empty box.
  TStyledFixture plain;
  auto* p = static_cast<TStyledCheckBox*>(CreateCheckBoxProc(plain.Root->CreateChildFrame(), u"c"));
  p->SetState(cbChecked);
  surface = New<TCheckBoxSurface>();
  p->Paint(surface.get());
  EXPECT_TRUE(surface->Images.empty());
}

TEST_F(kvStyledCheckBoxTest, RadioCircleChecksOnPressAndUnchecksSiblings) {
  ASSERT_EQ(CreateRadioButtonProc, &CreateStyledRadioButton);
  TStyledRadioButton* a = AddRadio(F.Root.get(), u"One");
  TStyledRadioButton* b = AddRadio(F.Root.get(), u"Two");
  a->SetPosition(0, 100);
  b->SetPosition(0, 200);
  ASSERT_NE(b->Circle, nullptr);
  // The circle is a 13×13 child at the radio button's origin. The width is the circle, the 6-pixel
  // gap and the caption.
  EXPECT_EQ(b->Circle->GetBoundsRect(), (TRect{0, 0, 13, 13}));
  EXPECT_EQ(b->Height, 13);
  EXPECT_EQ(b->Width, 19 + b->CaptionControl->GetAutoWidth());
  a->SetChecked(true);
  // The round hit shape of the circle: its centre.
  F.Move(6, 206);
  // The press at the circle's centre checks b and focuses it, unchecks a, and counts one click.
  // The release that follows adds none.
  F.Press(6, 206);
  EXPECT_TRUE(b->Checked);
  EXPECT_TRUE(b->Focused);
  EXPECT_FALSE(a->Checked);
  EXPECT_EQ(Clicks->Count, 1);
  F.Release(6, 206);
  EXPECT_EQ(Clicks->Count, 1);
  // A press on the caption checks too; beside the caption nothing.
  F.Move(25, 105);
  // A press on a's caption checks a and unchecks b. The press at x 300 lies past the caption and
  // changes nothing.
  F.Press(25, 105);
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  F.Release(25, 105);
  F.Move(300, 105);
  F.Press(300, 105);
  F.Release(300, 105);
  EXPECT_EQ(Clicks->Count, 2);
  // Right to left moves the circle to the right edge.
  b->RightToLeft = true;
  b->LayoutCaption();
  EXPECT_EQ(b->Circle->GetBoundsRect(), (TRect{b->Width - 13, 0, b->Width, 13}));
}

TEST_F(kvStyledCheckBoxTest, RadioDotIsMadeWhenTheCheckedStateChanges) {
  TStyledRadioButton* r = AddRadio(F.Root.get(), u"One");
  TRadioButtonStyle* s = r->Style;
  EXPECT_EQ(r->Circle->Icon, nullptr);
  r->SetChecked(true);
  // The dot is set only when the checked state changes, using the glyph for the current enabled
  // state.
  EXPECT_EQ(r->Circle->Icon.get(), s->GetCheckGlyph(cbChecked, true));
  // Disabling keeps the dot; the circle shows its disabled picture.
  r->SetEnabled(false);
  // Disabling alone keeps the dot from when the button was enabled. Only checking it again while
  // disabled picks the disabled glyph.
  EXPECT_EQ(r->Circle->Icon.get(), s->GetCheckGlyph(cbChecked, true));
  EXPECT_EQ(r->Circle->CurrentState, s->GetState(StateDisabled));
  r->SetChecked(false);
  EXPECT_EQ(r->Circle->Icon, nullptr);
  r->SetChecked(true);
  EXPECT_EQ(r->Circle->Icon.get(), s->GetCheckGlyph(cbChecked, false));
  EXPECT_EQ(s->GetIconName(cbUnchecked), u"CheckOpt");
  // A disabled button ignores presses on its caption.
  r->SetChecked(false);
  F.Move(25, 5);
  F.Press(25, 5);
  // The press on the disabled button's caption leaves it unchecked.
  EXPECT_FALSE(r->Checked);
  // New styles reach the circle; the size and layout stay.
  r->StylesChanged();
  // After StylesChanged the circle shares the button's style, and its bounds and the button's
  // height stay 13.
  EXPECT_EQ(r->Circle->Style, r->Style);
  EXPECT_EQ(r->Circle->GetBoundsRect(), (TRect{0, 0, 13, 13}));
  EXPECT_EQ(r->Height, 13);
}

}  // namespace
