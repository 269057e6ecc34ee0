/*
 * Checks a combo helper attached to a frame button in a shown form. SetUp builds a 120-pixel-wide
 * button with the caption "Beta" and a helper with four items, one of them a "-" divider. The
 * tests then drive it through clicks, keys sent to the form, wheel events and direct helper calls.
 * Results are read from the button's caption, the helper's Text and whether its popup is open. A
 * click just after a close is ignored, so Later moves the recorded close tick back. One test swaps
 * the global screen-area source, and TearDown puts back the value saved when the fixture was
 * built.
 */
#include "ui/kvFrameComboBox.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/win/winWindowSystem.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"

namespace {

// OneMonitor reads this rect on each call, so a test can change the monitor's size after
// installing OneMonitor as the screen-area source.
TRect FakeMonitor;
std::vector<TScreenArea> OneMonitor() { return {TScreenArea{FakeMonitor, FakeMonitor, true}}; }

class kvFrameComboBox : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    Owner = CreateFormServices(1, false);
    Owner->SetBounds({100, 80, 500, 380});
    Button = dynamic_cast<TFrameButton*>(CreateButtonProc(Owner->RootControl->CreateChildFrame(), u"combo"));
    ASSERT_NE(Button, nullptr);
    // With automatic width off, the bounds below give a width of exactly 120, which the arrow
    // position checks depend on.
    Button->SetAutoWidthMode(0);
    Button->SetBoundsRect({10, 10, 130, 34});
    Button->GetCaptionControl()->SetText(u"Beta");
    Combo = GetComboHelper(nullptr, Button, true);
    // The "-" entry becomes a divider item at index 2, which keyboard moves skip.
    for (const char16_t* item : {u"Alpha", u"Beta", u"-", u"Gamma"}) Combo->Items->Add(item);
    Owner->Show(nullptr);
    Pump(100);
  }
  void TearDown() override {
    ScreenAreasSource = SavedSource;
    // The form is hidden before the services are released; this works even when a test has already
    // removed the button.
    if (auto* services = dynamic_cast<TDrawFormServices*>(Owner.get()); services && services->Form)
      services->Form->Hide();
    Owner.reset();
    TFormTest::TearDown();
  }
  // Keys go to the form's own keyboard entry, so they reach whatever the form routes them to, such
  // as the open popup or the focused button; the default is a key-down.
  void Key(uint16_t key, uint32_t shift = 0, int32_t kind = kkDown) {
    static_cast<TDrawFormServices*>(Owner.get())->Form->DoKeyboard(shift, key, kind);
  }
  UnicodeString Shown() const { return Button->GetCaptionControl()->Text; }
  // The popup object outlives a close (Cancelled is read after Escape), so being open means it
  // exists and still has owner services.
  bool IsOpen() const { return Combo->Popup && Combo->Popup->OwnerServices; }
  // Past the dead time after a close.
  void Later() { Combo->PopupClosedTick -= 1000; }

  TRef<TFormServices> Owner;
  TFrameButton* Button = nullptr;
  TComboHelper* Combo = nullptr;
  // Initialised when the fixture is built, before SetUp, so TearDown can restore the source even
  // if a test replaced it.
  TScreenAreasSource SavedSource = ScreenAreasSource;
};

TEST_F(kvFrameComboBox, OneHelperPerButtonWithAnArrowAtTheRight) {
  EXPECT_EQ(GetComboHelper(nullptr, Button, true), Combo);
  EXPECT_EQ(Combo->Owner, Owner->RootControl);
  TFrameImage* icon = nullptr;
  // The last image child is taken as the arrow icon.
  for (int32_t i = 0; i < Button->ChildCount; ++i)
    if (auto* image = dynamic_cast<TFrameImage*>(Button->Child(i))) icon = image;
  ASSERT_NE(icon, nullptr) << "one icon only";
  double s = Button->GetControlStyles()->ScaleX;
  EXPECT_EQ(icon->Width, int32_t(std::trunc(7 * s)));
  EXPECT_EQ(icon->Height, int32_t(std::trunc(4 * s)));
  // The arrow sits 8 scaled pixels from the right edge; at scale 1 and width 120 its X is 120 - 7
  // - 8 = 105, and after the resize to 200 it is 185.
  EXPECT_EQ(icon->GetPosition().X, 120 - icon->Width - int32_t(std::trunc(8 * s)));
  Button->SetSize(200, 40);
  EXPECT_EQ(icon->GetPosition().X, 200 - icon->Width - int32_t(std::trunc(8 * s)));
  EXPECT_EQ(icon->GetPosition().Y, (Button->Height - icon->Height) / 2);

  // Matching is a case-insensitive prefix match from the start index: "ga" finds "Gamma" at 3, and
  // an empty prefix matches the start item itself.
  EXPECT_EQ(ItemIndexOf(Combo->Items.get(), u"ga", 0), 3);
  EXPECT_EQ(ItemIndexOf(Combo->Items.get(), u"", 2), 2);
  EXPECT_EQ(ItemIndexOf(Combo->Items.get(), u"Alphabet", 0), -1);
  // Starting at 1, "alpha" is not found, so the search does not wrap back to index 0.
  EXPECT_EQ(ItemIndexOf(Combo->Items.get(), u"alpha", 1), -1);
}

TEST_F(kvFrameComboBox, AChoiceIsWrittenBackAndACancelRestoresTheText) {
  Button->Click();
  ASSERT_TRUE(IsOpen());
  EXPECT_TRUE(Button->Down);
  TFrameList* list = Combo->Popup->GetList();
  ASSERT_EQ(list->Count(), 4);
  EXPECT_NE(dynamic_cast<TDivItem*>(list->GetItem(2)), nullptr);
  // Focus in the list starts on the caption's current choice, Beta at index 1.
  EXPECT_EQ(list->GetFocusedItem(), list->GetItem(1)) << "the current choice";
  Key(VK_DOWN);  // past the divider
  EXPECT_EQ(list->GetFocusedItem(), list->GetItem(3));
  // Enter is sent as a character, 13; it closes the popup and writes the focused item to both the
  // caption and Text.
  Key(13, 0, kkChar);
  EXPECT_FALSE(IsOpen());
  EXPECT_FALSE(Button->Down);
  EXPECT_EQ(Shown(), u"Gamma");
  EXPECT_EQ(Combo->Text, u"Gamma");

  // At once after a close a click does nothing.
  Button->Click();
  EXPECT_FALSE(IsOpen());
  Later();
  Button->Click();
  ASSERT_TRUE(IsOpen());
  // Moving up inside the popup is not written back, so after Escape the caption still reads Gamma.
  Key(VK_UP);
  Key(VK_ESCAPE);
  EXPECT_FALSE(IsOpen());
  EXPECT_TRUE(Combo->Popup->Cancelled);
  EXPECT_EQ(Shown(), u"Gamma");

  // Alt+Down opens and closes; a second click closes.
  Later();
  Button->SetFocus();
  Key(VK_DOWN, fsAlt);
  ASSERT_TRUE(IsOpen());
  Key(VK_DOWN, fsAlt);
  EXPECT_FALSE(IsOpen());
  Later();
  Button->Click();
  ASSERT_TRUE(IsOpen());
  Button->Click();
  EXPECT_FALSE(IsOpen());
  EXPECT_EQ(Shown(), u"Gamma");
}

TEST_F(kvFrameComboBox, KeysChangeTheChoiceWithoutOpening) {
  Button->SetFocus();
  // Each key is applied in turn to the choice left by the one before.
  struct Step {
    uint16_t Key;
    const char16_t* Shown;
  } steps[] = {
      {VK_HOME, u"Alpha"}, {VK_UP, u"Alpha"},   {VK_END, u"Gamma"},   {VK_DOWN, u"Gamma"},
      {VK_UP, u"Beta"},    {VK_NEXT, u"Gamma"}, {VK_PRIOR, u"Alpha"}, {VK_DOWN, u"Beta"},
  };
  for (const Step& step : steps) {
    Key(step.Key);
    EXPECT_EQ(Shown(), step.Shown) << "key " << step.Key;
  }
  EXPECT_FALSE(IsOpen());
  // Without the focus the keys do nothing.
  Owner->RootControl->SetFocusedChild(nullptr);
  // MoveSelection is called directly here, not through a key, and it still leaves the caption
  // unchanged without focus.
  Combo->MoveSelection(Combo->FindData(Button), 1);
  EXPECT_EQ(Shown(), u"Beta");
}

TEST_F(kvFrameComboBox, TypeAheadIsAnEmptySlotForDerivedHelpers) {
  TRef<TKeyboardData> key = New<TKeyboardData>(u'g', 0, kkChar);
  TPopupHelper* base = Combo;
  Button->SetFocus();
  // The base TypeAhead is reached through the TPopupHelper pointer and leaves the choice, the
  // popup and the key's Handled flag untouched.
  base->TypeAhead(Combo->FindData(Button), key.get());
  EXPECT_EQ(Shown(), u"Beta");
  EXPECT_FALSE(IsOpen());
  EXPECT_FALSE(key->Handled);

  class TTypingHelper : public TComboHelper {
   public:
    // The override is reached through a TPopupHelper pointer below, which shows TypeAhead is
    // dispatched virtually.
    void TypeAhead(TComboData*, TKeyboardData* typed) override { Typed = typed->Key; }
    uint16_t Typed = 0;
  };
  TRef<TTypingHelper> typing = New<TTypingHelper>(Owner->RootControl);
  static_cast<TPopupHelper*>(typing.get())->TypeAhead(nullptr, key.get());
  EXPECT_EQ(typing->Typed, u'g');
}

TEST_F(kvFrameComboBox, TheWheelStepsAndAButtonThatGoesClosesItsPopup) {
  Button->SetFocus();
  TRef<TFrameMouse> wheel = New<TFrameMouse>();
  wheel->Kind = mkWheel;
  // A negative delta moves up one item, from Beta to Alpha; the following delta of 2 from Alpha
  // lands only on Beta.
  wheel->WheelDelta = -1;
  Button->MouseEvent(wheel.get());
  EXPECT_EQ(Shown(), u"Alpha");
  wheel->WheelDelta = 2;
  Button->MouseEvent(wheel.get());
  EXPECT_EQ(Shown(), u"Beta");

  Button->Click();
  ASSERT_TRUE(IsOpen());
  EXPECT_EQ(static_cast<TDrawFormServices*>(Owner.get())->Popups.size(), 1u);
  // Removing the button while its popup is open also removes that popup from the form's Popups
  // list; the pointer is cleared because the control is released here.
  Owner->RootControl->RemoveChildControl(Button->Index).reset();
  Button = nullptr;
  EXPECT_TRUE(static_cast<TDrawFormServices*>(Owner.get())->Popups.empty());
}

TEST_F(kvFrameComboBox, ThePopupOpensAboveOrRightAlignedWhenItMust) {
  TPoint top = Button->ClientToScreen(0, 0);
  TPoint bottom = Button->ClientToScreen(0, Button->Height);
  ScreenAreasSource = &OneMonitor;
  // The monitor ends 20 pixels below the button, too short for the list, so the popup opens above
  // it; the 400 extra pixels on the right leave room for the width.
  FakeMonitor = TRect{0, 0, bottom.X + 400, bottom.Y + 20};
  Button->Click();
  ASSERT_TRUE(IsOpen());
  TRect bounds = Combo->Popup->Services->GetBounds();
  EXPECT_EQ(bounds.Bottom, top.Y) << "above the button";
  EXPECT_EQ(bounds.Left, top.X);
  Combo->Popup->ClosePopup();

  // A choice wider than the button leaves the monitor on the right.
  Later();
  Combo->Items->Add(u"a choice far wider than the button that opens it");
  // The right edge is only 5 pixels past the button, so the popup, widened by the long choice, is
  // shifted left until it ends at the button's right edge.
  FakeMonitor = TRect{0, 0, bottom.X + Button->Width + 5, 3000};
  Button->Click();
  ASSERT_TRUE(IsOpen());
  bounds = Combo->Popup->Services->GetBounds();
  EXPECT_EQ(bounds.Top, bottom.Y);
  EXPECT_EQ(bounds.Right, bottom.X + Button->Width) << "right-aligned with the button";
}

}  // namespace
