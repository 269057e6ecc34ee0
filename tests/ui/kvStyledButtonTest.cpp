/*
 * Tests the styled push button made by CreateButtonProc. The checks cover its margin-string
 * parser, its default and caption-fitting sizes under the test style at scales 96 and 192, and how
 * it picks a visual state from its enabled, pressed, hover and focus flags. They also cover mouse
 * and keyboard clicks, the painted state image, and how the caption greys. The fixture adds
 * buttons under a styled root and counts their ceClick events in Clicks. The other tests build
 * their own roots, one of them without control styles.
 */
#include "ui/kvStyledButton.h"

#include <gtest/gtest.h>

#include "tests/ui/StyledTestUtils.h"

namespace {

using namespace styled_test;

class TImageSurface : public TFrameRecordingSurface {
 public:
  // The clip and position are ignored. Only the images are kept, so a test can count what one
  // paint draws.
  void DrawImageAt(TImage* image, const TRect&, int32_t, int32_t) override { Images.push_back(image); }
  std::vector<TImage*> Images;
};

TEST(kvStyledButton, MarginsParsing) {
  struct Case {
    const char16_t* Text;
    float Expected[4];
  } cases[] = {{u"10,6,10,6", {10, 6, 10, 6}},
               {u" 1.5 , 2,3 ,4", {1.5f, 2, 3, 4}},
               {u"", {5, 5, 5, 5}},
               {u"7", {7, 5, 5, 5}},
               {u"a,,3,x", {5, 5, 3, 5}},
               {u"1,2,3,4,5", {1, 2, 3, 4}},
               {u"nan,inf,1e3,-2", {5, 5, 1000, -2}}};
  for (const Case& c : cases) {
    float m[4];
    ParseMargins(c.Text, 5, m);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(m[i], c.Expected[i]) << UnicodeToStdUtf8(c.Text) << " " << i;
  }
}

class kvStyledButtonTest : public ::testing::Test {
 protected:
  TStyledButton* Add(const char16_t* name = u"b") {
    auto* b = static_cast<TStyledButton*>(CreateButtonProc(F.Root->CreateChildFrame(), name));
    // Every button made by Add sends its clicks to the shared counter.
    b->GetEvents()->Subscribe(ceClick, Clicks.get());
    return b;
  }
  // The state is looked up in the button's own style, so the tests compare it against CurrentState
  // by pointer.
  TStyleState* State(TStyledButton* b, const char16_t* name) { return b->Style->GetState(b, name); }
  // The key is dispatched from the root, so it reaches the focused control. The return value is
  // whether any control handled it.
  bool Key(uint16_t key, int32_t kind) {
    TRef<TKeyboardData> k = New<TKeyboardData>(key, 0, kind);
    TFrameControl::DispatchKey(F.Root.get(), k.get());
    return k->Handled;
  }

  TStyledFixture F;
  TRef<TCounter> Clicks = New<TCounter>();
};

TEST_F(kvStyledButtonTest, FactoryDefaultSizeAndSharedStyle) {
  ASSERT_EQ(CreateButtonProc, &CreateStyledButton);
  TStyledButton* a = Add(u"ok");
  TStyledButton* b = Add();
  EXPECT_EQ(a->GetName(), u"ok");
  ASSERT_NE(a->Style, nullptr);
  EXPECT_EQ(a->Style, b->Style);
  // 85 wide; the fake device's 15-pixel line plus the margins 6 + 6.
  EXPECT_EQ(a->Width, 85);
  EXPECT_EQ(a->Height, 27);
  // In the default modes SetSize is ignored, so 300×5 still gives 85×27.
  a->SetSize(300, 5);
  EXPECT_EQ(a->Width, 85);
  EXPECT_EQ(a->Height, 27);
  // The content area is inset by the margins: 85 − 10 = 75 and 27 − 6 = 21.
  EXPECT_EQ(a->Style->GetContentRect(a, 85, 27), (TRect{10, 6, 75, 21}));
  // The caption sits in the content rectangle.
  a->GetCaptionControl()->SetText(u"OK");
  EXPECT_EQ(a->CaptionControl->GetBoundsRect(), (TRect{10, 6, 75, 21}));
  // Modes 0 take any size.
  a->SetAutoWidthMode(0);
  a->SetAutoHeightMode(0);
  // A zero height is accepted too.
  a->SetSize(40, 0);
  EXPECT_EQ(a->Width, 40);
  EXPECT_EQ(a->Height, 0);
}

TEST(kvStyledButton, OneStyleAtEveryScale) {
  TStyledFixture normal, doubled(192);
  TStyledButton* a = static_cast<TStyledButton*>(CreateButtonProc(normal.Root->CreateChildFrame(), u"a"));
  TStyledButton* b = static_cast<TStyledButton*>(CreateButtonProc(doubled.Root->CreateChildFrame(), u"b"));
  // Twice the scale doubles the default width: 85 × 2 = 170.
  EXPECT_EQ(b->Width, 170);
  // 15 pixels measured at scale 2 are 7.5 unscaled; margins 12 × 2.
  EXPECT_EQ(b->Height, 15 + 24);
  EXPECT_EQ(a->Style->ContentHeight, 15.0f);
}

TEST(kvStyledButton, WidthModeFiveGrowsWithTheCaption) {
  TStyledFixture f(96, true);
  auto* b = static_cast<TStyledButton*>(CreateButtonProc(f.Root->CreateChildFrame(), u"b"));
  b->GetCaptionControl();
  b->SetAutoWidthMode(bsAtLeastDefault | bsFitCaption);
  b->CaptionControl->SetText(u"OK");
  EXPECT_EQ(b->Width, 85);
  b->CaptionControl->SetText(u"A much longer caption than the default width holds");
  // The 20 is the left and right margin of 10 each, matching the content rectangle from 10 to 75
  // in an 85-wide button.
  int32_t wide = b->CaptionControl->GetAutoWidth() + 20;
  EXPECT_GT(wide, 85);
  EXPECT_EQ(b->Width, wide);
  // GetAutoWidth reports the same grown width that was applied.
  EXPECT_EQ(b->GetAutoWidth(), wide);
  // Default modes ignore the caption.
  b->SetAutoWidthMode(DefaultButtonSizeModes);
  EXPECT_EQ(b->Width, 85);
}

// The first matching column wins.
TEST_F(kvStyledButtonTest, StateChoice) {
  TStyledButton* b = Add();
  TStyledButton* other = Add(u"other");
  struct Case {
    bool Enabled, Down, Key, Pressed, Hover, Focused;
    const char16_t* State;
  } cases[] = {
      {false, true, true, true, true, true, u"disabled"},   {true, true, false, false, false, false, u"down"},
      {true, false, true, false, false, false, u"down"},    {true, false, false, true, true, false, u"down"},
      {true, false, false, true, false, false, u"hot"},     {true, false, false, false, true, true, u"hot"},
      {true, false, false, false, false, true, u"focused"}, {true, false, false, false, false, false, u"def"},
  };
  for (const Case& c : cases) {
    // Focusing the other button takes the focus away from b in the rows where Focused is false.
    if (c.Focused)
      b->SetFocus();
    else
      other->SetFocus();
    b->SetEnabled(c.Enabled);
    b->Down = c.Down;
    b->KeyPressed = c.Key;
    b->MousePressed = c.Pressed;
    b->Hover = c.Hover;
    // The flags are written directly, so UpdateState must run before CurrentState shows them.
    b->UpdateState();
    EXPECT_EQ(b->CurrentState, State(b, c.State)) << UnicodeToStdUtf8(c.State) << " hover " << c.Hover;
  }
  // The default button shows the focused look while no button has focus.
  F.Root->SetFocusedChild(nullptr);
  other->SetDefault(true);
  EXPECT_EQ(other->CurrentState, State(other, u"focused"));
}

TEST_F(kvStyledButtonTest, PressDragOffAndBack) {
  TStyledButton* b = Add();
  b->SetPosition(100, 100);  // 85 × 27: centre (142, 113)
  F.Move(142, 113);
  EXPECT_EQ(b->CurrentState, State(b, u"hot"));
  F.Press(142, 113);
  EXPECT_EQ(b->CurrentState, State(b, u"down"));
  EXPECT_TRUE(b->Focused);
  // Dragging off while pressed shows "hot", and coming back shows "down" again.
  F.Move(400, 400, true);
  EXPECT_EQ(b->CurrentState, State(b, u"hot"));
  F.Move(142, 113, true);
  EXPECT_EQ(b->CurrentState, State(b, u"down"));
  F.Move(400, 400, true);
  // Releasing away from the button after dragging off sends no click.
  F.Release(400, 400);
  EXPECT_EQ(Clicks->Count, 0);
  F.Move(142, 113);
  F.Press(142, 113);
  F.Release(142, 113);
  EXPECT_EQ(Clicks->Count, 1);
  // A corner of the round hit shape is not the button.
  F.Move(400, 400);
  F.Press(100, 100);
  F.Release(100, 100);
  EXPECT_EQ(Clicks->Count, 1);
  // These points are in the button's own coordinates: (0, 0) is its corner and (42, 13) is near
  // its centre.
  EXPECT_FALSE(b->ContainsPoint(0, 0));
  EXPECT_TRUE(b->ContainsPoint(42, 13));
}

TEST_F(kvStyledButtonTest, SpaceClicksOnReleaseUnlessFocusMoves) {
  TStyledButton* b = Add();
  TStyledButton* other = Add(u"other");
  b->SetFocus();
  EXPECT_TRUE(Key(' ', kkDown));
  EXPECT_EQ(b->CurrentState, State(b, u"down"));
  // Space down shows "down", and the click comes on Space up.
  EXPECT_TRUE(Key(' ', kkUp));
  EXPECT_EQ(Clicks->Count, 1);
  Key(' ', kkDown);
  // Moving the focus during the press clears KeyPressed, so the later Space up does not click.
  other->SetFocus();
  EXPECT_FALSE(b->KeyPressed);
  EXPECT_EQ(b->CurrentState, State(b, u"def"));
  Key(' ', kkUp);
  EXPECT_EQ(Clicks->Count, 1);
  // Enter still reaches the focused button through the helper.
  b->SetFocus();
  // Enter clicks as soon as it goes down, with no key-up needed.
  Key(13, kkDown);
  EXPECT_EQ(Clicks->Count, 2);
  b->SetEnabled(false);
  // A disabled button does not handle Space.
  EXPECT_FALSE(Key(' ', kkDown));
}

TEST_F(kvStyledButtonTest, PaintsTheStateImageAtItsSize) {
  TStyledButton* b = Add();
  TRef<TImageSurface> surface = New<TImageSurface>();
  b->Paint(surface.get());
  ASSERT_EQ(surface->Images.size(), 1u);
  ASSERT_NE(b->Image, nullptr);
  // The image is made at the button's width and uses the generator of the current state's style.
  EXPECT_EQ(b->Image->Width, 85);
  EXPECT_EQ(b->Image->Generator.get(), static_cast<TStageGenerator*>(State(b, u"def")->Generator.get()));
  // With the button at (0, 0), this move hovers it. The state changes and the cached image is
  // dropped.
  F.Move(42, 13);
  EXPECT_EQ(b->Image, nullptr);  // dropped, made again at the next paint
  b->Paint(surface.get());
  EXPECT_EQ(b->Image->Generator.get(), static_cast<TStageGenerator*>(State(b, u"hot")->Generator.get()));
  // An empty button draws nothing.
  b->SetAutoWidthMode(0);
  // At width 0 no image is drawn and no point is inside the button.
  b->SetSize(0, 27);
  surface->Images.clear();
  b->Paint(surface.get());
  EXPECT_TRUE(surface->Images.empty());
  EXPECT_FALSE(b->ContainsPoint(0, 0));
}

TEST_F(kvStyledButtonTest, DisabledButtonGreysItsCaption) {
  TStyledButton* b = Add();
  ExpectCaptionGreysWithItsControl(F, b, b->GetCaptionControl());
  // A caption made while its button is disabled starts grey.
  TStyledButton* late = Add(u"late");
  late->SetEnabled(false);
  TFontParams font;
  late->GetFont(font);
  // The late caption takes its colour from the disabled button's font, which differs from the root
  // style's font colour.
  EXPECT_EQ(late->GetCaptionControl()->Font.TextColor, font.TextColor);
  EXPECT_NE(font.TextColor, F.Root->Styles->Font.TextColor);
}

TEST(kvStyledButton, WithoutControlStyles) {
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  auto* b = static_cast<TStyledButton*>(CreateButtonProc(root->CreateChildFrame(), u"b"));
  EXPECT_EQ(b->Style, nullptr);
  // Without a style, SetSize is honoured, the whole rectangle is hit, the auto height is the
  // current height, and painting draws no image.
  b->SetSize(30, 10);
  EXPECT_EQ(b->Width, 30);
  EXPECT_TRUE(b->ContainsPoint(5, 5));
  EXPECT_EQ(b->GetAutoHeight(30), 10);
  TRef<TImageSurface> surface = New<TImageSurface>();
  b->Paint(surface.get());
  EXPECT_TRUE(surface->Images.empty());
  b->StylesChanged();
}

}  // namespace
