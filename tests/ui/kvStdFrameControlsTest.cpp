/*
 * Tests the standard frame controls: buttons with the per-form helper that routes Enter and Esc,
 * check boxes and their state cycle, radio groups, speed-button click parts, scroll-bar values and
 * mnemonic stripping. Controls are built on a fake device under a root whose styles can be set.
 * Keys go through the root's focus chain as a form would send them. A recorder logs "name tag" for
 * subscribed events, so each test compares the exact event order.
 */
#include "ui/kvStdFrameControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/FakeFrameDevice.h"
#include "text/kvVectorIcons.h"
#include "ui/kvFrameControlStyles.h"

namespace {

using TStdControlLog = std::vector<std::string>;

// Writes "name event" for the events of the controls it watches.
class TStdEventRecorder : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, uint32_t tag, void*) override {
    // Subscribe passes the event id as the tag, so the logs below read ceChange as 1, ceClick as
    // 13 and ceKey as 14.
    Log.push_back(UnicodeToStdUtf8(static_cast<TFrameControl*>(sender)->GetName()) + " " + std::to_string(tag));
  }
  void Watch(TFrameControl* control, std::initializer_list<int32_t> events) {
    for (int32_t e : events) control->GetEvents()->Subscribe(e, this);
  }
  // Returns the log and empties it, so each check sees only events since the last Take.
  TStdControlLog Take() { return std::exchange(Log, TStdControlLog{}); }

  TStdControlLog Log;
};

// The behaviour classes draw nothing; these give them the caption they ask
// for and count the look changes.
class TTestButton : public TFrameButton {
 public:
  // Counts every look change, then keeps the base behaviour.
  void DefaultStateChanged() override {
    ++DefaultStateChanges;
    TFrameButton::DefaultStateChanged();
  }
  int32_t DefaultStateChanges = 0;
};

class TTestCheckBox : public TFrameCheckBox {
 public:
  TFrameCaption* GetCaptionControl() override {
    // Creates the caption child on first request and returns the same one afterwards.
    if (!Caption) Caption = New<TFrameCaption>(CreateChildFrame()).get();
    return Caption;
  }
  TFrameCaption* Caption = nullptr;
};

class TTestRadioButton : public TFrameRadioButton {
 public:
  TFrameCaption* GetCaptionControl() override { return nullptr; }
};

class TTestSpeedButton : public TFrameSpeedButton {
 public:
  TFrameCaption* GetCaptionControl() override { return nullptr; }
};

class TStdStyledRoot : public TFrameControl {
 public:
  // The styles are not owned here; a test sets them and clears them again before they go.
  TControlStyles* GetControlStyles() override { return Styles; }
  TControlStyles* Styles = nullptr;
};

class kvStdFrameControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = New<TFakeFrameDevice>();
    Root = New<TStdStyledRoot>(CreateRootFrame(Device.get()).Detach());
    Root->SetName(u"root");
    Recorder = New<TStdEventRecorder>();
  }
  void TearDown() override {
    Root.reset();
    Recorder.reset();
    Device.reset();
  }

  template <class T>
  T* Add(const char16_t* name, TFrameControl* parent = nullptr) {
    // Each control gets a nonzero 20 by 10 size.
    T* control = New<T>((parent ? parent : Root.get())->CreateChildFrame()).get();
    control->SetName(name);
    control->SetSize(20, 10);
    return control;
  }
  TFrameControl* Panel(const char16_t* name) { return Add<TFrameControl>(name); }
  // A key record through the focus chain, as a form sends it.
  bool Key(uint16_t key, int32_t kind = kkDown, uint32_t shift = 0) {
    TRef<TKeyboardData> k = New<TKeyboardData>(key, shift, kind);
    // Handled tells whether any control in the chain took the key.
    TFrameControl::DispatchKey(Root.get(), k.get());
    return k->Handled;
  }
  static UnicodeString FocusedLeaf(TFrameControl* root) {
    TFrameControl* c = root;
    while (c->FocusedChild) c = c->FocusedChild;
    return c->GetName();
  }

  TRef<TFakeFrameDevice> Device;
  TRef<TStdStyledRoot> Root;
  TRef<TStdEventRecorder> Recorder;
};

TEST(kvStdFrameControls, StripMnemonics) {
  struct Case {
    const char16_t* Text;
    const char16_t* Stripped;
  } cases[] = {{u"&Open", u"Open"}, {u"Save &as", u"Save as"}, {u"A&&B", u"A&B"}, {u"A&&&B", u"A&B"},
               {u"&&&&", u"&&"},    {u"end&", u"end"},         {u"&", u""},       {u"", u""}};
  for (const Case& c : cases) {
    // "junk" shows that the output is overwritten, not appended to. "A&&&B": the pair gives one
    // "&", and the lone "&" before B is dropped.
    UnicodeString out = u"junk";
    StripMnemonics(out, c.Text);
    EXPECT_EQ(out, c.Stripped) << UnicodeToStdUtf8(c.Text);
  }
  // Both free functions are installed as the global hooks.
  EXPECT_EQ(CaptionTextFilter, &StripMnemonics);
  EXPECT_EQ(GetFocusHelperProc, &GetFocusHelper);
}

// ---- Buttons and their helper ----

TEST_F(kvStdFrameControlsTest, ButtonsShareTheFormsHelper) {
  auto* ok = Add<TTestButton>(u"ok");
  TFrameControl* panel = Panel(u"panel");
  auto* inner = Add<TTestButton>(u"inner", panel);
  // The nested button finds the same helper, which lives as a tag on the root.
  ASSERT_TRUE(ok->Helper);
  EXPECT_EQ(inner->Helper, ok->Helper);
  EXPECT_EQ(Root->FindTag<TButtonHelper>(), ok->Helper.get());
  EXPECT_TRUE(ok->GetTabStop());
  EXPECT_EQ(ok->WidthMode, 3);
  EXPECT_EQ(ok->HeightMode, 3);

  // The caption strips mnemonics, is centred, and its changes reach the
  // button's owner.
  Recorder->Watch(ok, {ceChange});
  TFrameCaption* caption = ok->GetCaptionControl();
  ASSERT_TRUE(caption);
  EXPECT_EQ(ok->GetCaptionControl(), caption);
  EXPECT_EQ(caption->Alignment, caCenter);
  caption->SetText(u"&OK");
  EXPECT_EQ(caption->Text, u"OK");
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"ok 1"}));
  ok->SetAutoWidthMode(5);
  // Setting the same mode twice changes it only once, and height mode 3 is already the current
  // value, so one change event is logged.
  ok->SetAutoWidthMode(5);
  ok->SetAutoHeightMode(3);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"ok 1"}));

  // Focus helpers: one per form, found from any control.
  TFocusHelper* focus = GetFocusHelper(inner);
  ASSERT_TRUE(focus);
  EXPECT_EQ(GetFocusHelper(ok), focus);
  EXPECT_EQ(GetFocusHelper(nullptr), nullptr);
  EXPECT_TRUE(focus->IsFocusVisible());
}

TEST_F(kvStdFrameControlsTest, EnterAndEscReachTheirButtons) {
  auto* ok = Add<TTestButton>(u"ok");
  auto* other = Add<TTestButton>(u"other");
  auto* cancel = Add<TTestButton>(u"cancel");
  TFrameControl* edit = Panel(u"edit");
  edit->SetTabStop(true);
  Recorder->Watch(ok, {ceClick});
  Recorder->Watch(other, {ceClick});
  Recorder->Watch(cancel, {ceClick});

  // Neither focused nor default nor cancel button: nothing happens and the
  // key stays unhandled.
  EXPECT_FALSE(Key(13));
  EXPECT_FALSE(Key(27));
  EXPECT_TRUE(Recorder->Take().empty());

  ok->SetDefault(true);
  cancel->SetCancel(true);
  EXPECT_TRUE(ok->IsDefault());
  edit->SetFocus();
  // The default and cancel buttons are clicked, yet the keys still report unhandled.
  EXPECT_FALSE(Key(13)) << "the rest of the chain still sees the key";
  EXPECT_FALSE(Key(27));
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"ok 13", "cancel 13"}));
  // Only key-downs count.
  Key(13, kkUp);
  Key(13, kkChar);
  EXPECT_TRUE(Recorder->Take().empty());

  // A focused button takes Enter from the default one.
  other->SetFocus();
  EXPECT_EQ(ok->Helper->FocusedButton, other);
  Key(13);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"other 13"}));
  edit->SetFocus();
  EXPECT_EQ(ok->Helper->FocusedButton, nullptr);

  // A disabled default button is still clicked.
  ok->SetEnabled(false);
  Key(13);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"ok 13"}));

  // Unset, and a button that goes takes itself out of the helper.
  ok->SetDefault(false);
  // Clearing the default on a button that is not the default leaves DefaultButton null.
  other->SetDefault(false);
  EXPECT_EQ(ok->Helper->DefaultButton, nullptr);
  cancel->SetCancel(false);
  Key(13);
  Key(27);
  EXPECT_TRUE(Recorder->Take().empty());
  cancel->SetCancel(true);
  TRef<TButtonHelper> helper = ok->Helper;
  // Removing the cancel button clears CancelButton in the helper kept alive above.
  Root->RemoveChildControl(cancel->Index);
  EXPECT_EQ(helper->CancelButton, nullptr);
  Key(27);
  EXPECT_TRUE(Recorder->Take().empty());
}

TEST_F(kvStdFrameControlsTest, DefaultLookFollowsTheFocus) {
  auto* ok = Add<TTestButton>(u"ok");
  auto* other = Add<TTestButton>(u"other");
  TFrameControl* edit = Panel(u"edit");
  ok->SetDefault(true);
  // Changes are counted: SetDefault gives 1, focus moving to another button 2, focus going to the
  // edit 3, and another button becoming default 4.
  EXPECT_EQ(ok->DefaultStateChanges, 1);
  EXPECT_TRUE(ok->IsDefaultState());
  EXPECT_FALSE(other->IsDefaultState());

  other->SetFocus();
  EXPECT_TRUE(other->IsDefaultState());
  EXPECT_FALSE(ok->IsDefaultState()) << "another button has the focus";
  EXPECT_EQ(ok->DefaultStateChanges, 2);
  EXPECT_EQ(other->DefaultStateChanges, 1);

  edit->SetFocus();
  EXPECT_TRUE(ok->IsDefaultState());
  EXPECT_FALSE(other->IsDefaultState());
  EXPECT_EQ(ok->DefaultStateChanges, 3);

  other->SetDefault(true);
  EXPECT_FALSE(ok->IsDefault());
  EXPECT_EQ(ok->DefaultStateChanges, 4);
  EXPECT_EQ(other->DefaultStateChanges, 2);

  // A button that goes while focused leaves no dangling focus.
  other->SetFocus();
  TRef<TButtonHelper> helper = ok->Helper;
  // Removing the focused default button clears both FocusedButton and DefaultButton, so Enter
  // finds nothing.
  Root->RemoveChildControl(other->Index);
  EXPECT_EQ(helper->FocusedButton, nullptr);
  EXPECT_EQ(helper->DefaultButton, nullptr);
  EXPECT_FALSE(Key(13));
}

TEST_F(kvStdFrameControlsTest, ButtonOutlivingItsFormStaysSafe) {
  auto* ok = Add<TTestButton>(u"ok");
  ok->SetDefault(true);
  // The button outlives its root; SetDefault(false) and its release must cope with the helper
  // being gone.
  TRef<TFrameControl> kept = Root->RemoveChildControl(ok->Index);
  Root.reset();
  ok->SetDefault(false);
  kept.reset();
}

TEST_F(kvStdFrameControlsTest, ButtonDown) {
  auto* b = Add<TTestButton>(u"b");
  Device->ClearRecords();
  b->SetDown(true);
  // A second SetDown(true) is a no-op.
  b->SetDown(true);
  EXPECT_TRUE(b->Down);
  b->SetDown(false);
  EXPECT_FALSE(b->Down);
}

// ---- Check boxes ----

TEST_F(kvStdFrameControlsTest, CheckBoxCycle) {
  struct Case {
    bool AllowGrayed, GrayedFirst;
    // For example AllowGrayed with GrayedFirst cycles 0 to 1 to 2 to 0. Without AllowGrayed,
    // grayed goes to checked or unchecked depending on GrayedFirst.
    uint8_t Next[3];  // from unchecked, grayed, checked
  } cases[] = {{true, true, {1, 2, 0}}, {true, false, {2, 0, 1}}, {false, true, {2, 2, 0}}, {false, false, {2, 0, 0}}};
  auto* box = Add<TTestCheckBox>(u"box");
  EXPECT_TRUE(box->GetTabStop());
  EXPECT_TRUE(box->AutoCheck);
  for (const Case& c : cases) {
    box->AllowGrayed = c.AllowGrayed;
    box->GrayedFirst = c.GrayedFirst;
    for (uint8_t from = 0; from < 3; ++from) {
      box->SetState(from);
      box->Toggle();
      EXPECT_EQ(box->State, c.Next[from]) << c.AllowGrayed << c.GrayedFirst << int(from);
    }
  }
  box->SetChecked(true);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_EQ(box->State, cbChecked);
}

TEST_F(kvStdFrameControlsTest, CheckBoxSpaceToggles) {
  auto* box = Add<TTestCheckBox>(u"box");
  Recorder->Watch(box, {ceChange, ceClick, ceKey});
  box->SetFocus();
  EXPECT_TRUE(Key(u' '));
  EXPECT_EQ(box->State, cbChecked);
  // Space on the focused box changes the state, then clicks, then logs the key, and reports the
  // key handled.
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"box 1", "box 13", "box 14"}));
  // Other keys and key-ups only pass through.
  EXPECT_FALSE(Key(u' ', kkUp));
  EXPECT_FALSE(Key(u'A'));
  EXPECT_EQ(box->State, cbChecked);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"box 14", "box 14"}));

  // AutoCheck off: Click without a change.
  box->AutoCheck = false;
  // Without AutoCheck, space still clicks and is handled, but the state stays.
  EXPECT_TRUE(Key(u' '));
  EXPECT_EQ(box->State, cbChecked);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"box 13", "box 14"}));

  // Disabled: the key is not taken.
  box->AutoCheck = true;
  box->SetEnabled(false);
  // A disabled box does not take space and keeps its state.
  EXPECT_FALSE(Key(u' '));
  EXPECT_EQ(box->State, cbChecked);
}

TEST_F(kvStdFrameControlsTest, DisabledCheckBoxGreysItsCaption) {
  TRef<TStringStream> text = New<TStringStream>(AnsiString(DefaultStylesText));
  // Real styles come from the default style text's "lightcolors" section.
  TRef<TStylesStore> store = New<TStylesStore>(text.get(), u"lightcolors");
  TRef<TControlStyles> styles = New<TControlStyles>(store.get(), Device.get());
  Root->Styles = styles.get();
  auto* box = Add<TTestCheckBox>(u"box");
  TFrameCaption* caption = box->GetCaptionControl();
  EXPECT_EQ(caption->Font.TextColor, styles->Font.TextColor);
  box->SetEnabled(false);
  TARGB shadow = styles->Shadow3D;
  // A disabled box shows its caption in the RGB of Shadow3D; enabling it restores the style font
  // colour.
  EXPECT_EQ(caption->Font.TextColor, MakeFColor(RedOf(shadow), GreenOf(shadow), BlueOf(shadow)));
  box->SetEnabled(true);
  EXPECT_EQ(caption->Font.TextColor, styles->Font.TextColor);
  // The styles are local to this test, so the root drops its pointer before they go.
  Root->Styles = nullptr;
  Root.reset();
}

// ---- Radio buttons ----

TEST_F(kvStdFrameControlsTest, RadioGroupsAreTheirParentsChildren) {
  TFrameControl* g1 = Panel(u"g1");
  TFrameControl* g2 = Panel(u"g2");
  auto* a = Add<TTestRadioButton>(u"a", g1);
  auto* b = Add<TTestRadioButton>(u"b", g1);
  auto* box = Add<TTestCheckBox>(u"box", g1);
  auto* c = Add<TTestRadioButton>(u"c", g2);
  c->SetChecked(true);
  // Checking the box and the radio in g2 leaves them alone; only radio siblings under the same
  // parent uncheck each other.
  box->SetChecked(true);
  a->SetChecked(true);
  b->SetChecked(true);
  EXPECT_FALSE(a->Checked);
  EXPECT_TRUE(b->Checked);
  EXPECT_TRUE(c->Checked) << "another parent's group";
  EXPECT_TRUE(box->IsChecked());

  // Focus checks; unchecking the focused button leaves no focused child.
  a->SetFocus();
  EXPECT_TRUE(a->Checked);
  EXPECT_FALSE(b->Checked);
  a->SetChecked(false);
  EXPECT_EQ(g1->FocusedChild, nullptr);

  Recorder->Watch(b, {ceClick, ceChange});
  // Activate checks, focuses, and fires change before click.
  b->Activate();
  EXPECT_TRUE(b->Checked);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"b");
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"b 1", "b 13"}));

  // A radio button without a parent control checks on its own.
  TRef<TTestRadioButton> lone = New<TTestRadioButton>(CreateRootFrame(Device.get()).Detach());
  lone->SetChecked(true);
  lone->SetChecked(false);
  EXPECT_FALSE(lone->Checked);
}

TEST_F(kvStdFrameControlsTest, TabEntersAGroupAtItsCheckedButtonAndArrowsMoveWithin) {
  auto* first = Add<TTestCheckBox>(u"first");
  TFrameControl* group = Panel(u"group");
  auto* a = Add<TTestRadioButton>(u"a", group);
  auto* b = Add<TTestRadioButton>(u"b", group);
  auto* c = Add<TTestRadioButton>(u"c", group);
  auto* last = Add<TTestCheckBox>(u"last");
  (void)last;
  b->SetChecked(true);
  // The checked and unchecked radio buttons report different navigation kinds, 3 and 2.
  EXPECT_EQ(a->GetNavigationKinds(), 2);
  EXPECT_EQ(b->GetNavigationKinds(), 3);
  first->SetFocus();
  // Tab as a character record enters the group at its checked button, b, and the down arrow (40)
  // moves focus to c and checks it.
  Key(9, kkChar);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"b");
  Key(40);  // down
  EXPECT_EQ(FocusedLeaf(Root.get()), u"c");
  EXPECT_TRUE(c->Checked);
  EXPECT_FALSE(b->Checked);
  Key(9, kkChar);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"last");
  Key(9, kkChar, fsShiftKey);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"c") << "back into the group at its checked button";
}

// ---- Speed buttons ----

TEST_F(kvStdFrameControlsTest, SpeedButtonClickParts) {
  auto* s = Add<TTestSpeedButton>(u"s");
  EXPECT_TRUE(s->Flat);
  EXPECT_FALSE(s->GetTabStop());
  EXPECT_EQ(s->ClickPart, cpNoPart);

  struct TPartRecorder : TEventHandler {
    void HandleEvent(TRefObject* sender, uint32_t, void*) override {
      // Records ClickPart while the handler runs, and optionally throws to check the reset.
      Parts.push_back(static_cast<TFrameSpeedButton*>(sender)->ClickPart);
      if (Raise) throw std::runtime_error("handler failed");
    }
    std::vector<int32_t> Parts;
    bool Raise = false;
  };
  TRef<TPartRecorder> parts = New<TPartRecorder>();
  s->GetEvents()->Subscribe(ceClick, parts.get());
  s->Press();
  s->DropDownClick();
  EXPECT_EQ(parts->Parts, (std::vector<int32_t>{cpMainPart, cpDropDownPart}));
  EXPECT_FALSE(s->Down) << "no toggling unless allowed";
  parts->Raise = true;
  // ClickPart returns to cpNoPart even when a click handler throws.
  EXPECT_THROW(s->Click(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNoPart);
  EXPECT_THROW(s->DropDownClick(), std::runtime_error);
  EXPECT_EQ(s->ClickPart, cpNoPart);
  parts->Raise = false;

  Recorder->Watch(s, {ceChange});
  s->AllowToggle = true;
  // With AllowToggle each press flips Down and logs a change.
  s->Press();
  EXPECT_TRUE(s->Down);
  s->Press();
  EXPECT_FALSE(s->Down);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"s 1", "s 1"}));
  s->DropDown = true;
  s->Press();
  EXPECT_FALSE(s->Down) << "a drop-down button does not toggle";
}

// ---- Scroll bars ----

TEST_F(kvStdFrameControlsTest, ScrollBarPositionIsClamped) {
  TFrameScrollBar* bar = New<TFrameScrollBar>(Root->CreateChildFrame(), sbHorizontal).get();
  bar->SetName(u"bar");
  EXPECT_FALSE(bar->IsVertical());
  EXPECT_FALSE(bar->WheelHit);
  EXPECT_FLOAT_EQ(bar->SmallStep, 0.01f);
  EXPECT_FLOAT_EQ(bar->LargeStep, 0.1f);
  Recorder->Watch(bar, {ceChange});
  // Position is clamped to 1.0 and page size to 0.0. Repeating the same values logs no second
  // change.
  bar->SetPosition(1.5f, -0.2f, true);
  EXPECT_EQ(bar->Position, 1.0f);
  EXPECT_EQ(bar->PageSize, 0.0f);
  bar->SetPosition(1.5f, -0.2f, true);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"bar 1"}));
  // With false as the third argument, the position changes without a change event.
  bar->SetPosition(0.25f, 0.5f, false);
  EXPECT_TRUE(Recorder->Take().empty());
  EXPECT_EQ(bar->Position, 0.25f);
  // A NaN is not a position.
  bar->SetPosition(std::nanf(""), std::nanf(""), true);
  EXPECT_EQ(bar->Position, 0.0f);
  EXPECT_EQ(bar->PageSize, 0.0f);
  bar->SetPosition(std::nanf(""), std::nanf(""), true);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"bar 1"}));
  // Step setters log only real changes: the repeated 0.05 is skipped, which gives two events.
  bar->SetSmallStep(0.05f);
  bar->SetSmallStep(0.05f);
  bar->SetLargeStep(0.2f);
  EXPECT_EQ(Recorder->Take(), (TStdControlLog{"bar 1", "bar 1"}));
  // Inherited placement still works beside the position.
  bar->SetPosition(3, 4);
  EXPECT_EQ(bar->GetPosition(), (TPoint{3, 4}));
  // Both vertical kinds report IsVertical.
  for (uint8_t kind : {sbVertical, sbVertical2})
    EXPECT_TRUE(New<TFrameScrollBar>(Root->CreateChildFrame(), kind)->IsVertical());
}

}  // namespace
