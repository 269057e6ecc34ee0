/*
 * Checks the base frame-control tree on a fake device. The fixture makes a root control over its
 * own root frame, and Add hangs named 10x10 child controls under a parent's new child frame.
 * TEventRecorder subscribes to chosen event tags and logs each as "name tag", so the tests compare
 * the order and number of events. The tests cover child order, insertion and removal, enabled
 * inheritance, sizing and moving events, Tab and arrow navigation, key bubbling, focus events,
 * wheel targeting, tag lookup and scaled lengths.
 */
#include "ui/kvFrameControls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeFrameDevice.h"

namespace {

using TControlLog = std::vector<std::string>;

// Writes the numbered events of the controls it is subscribed to.
class TEventRecorder : public TEventHandler {
 public:
  void HandleEvent(TRefObject* sender, uint32_t tag, void*) override {
    // The sender is cast to a frame control, so only controls may be watched; an unnamed control
    // logs only its tag.
    Log.push_back(static_cast<TFrameControl*>(sender)->GetName().empty()
                      ? std::to_string(tag)
                      : UnicodeToStdUtf8(static_cast<TFrameControl*>(sender)->GetName()) + " " + std::to_string(tag));
  }
  void Watch(TFrameControl* control, std::initializer_list<int32_t> events) {
    for (int32_t e : events) control->GetEvents()->Subscribe(e, this);
  }
  // Hands back the events seen so far and leaves the log empty for the next check.
  TControlLog Take() { return std::exchange(Log, TControlLog{}); }

  TControlLog Log;
};

class kvFrameControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Device = New<TFakeFrameDevice>();
    // The root control owns a root frame of its own.
    Root = New<TFrameControl>(CreateRootFrame(Device.get()).Detach());
    Root->SetName(u"root");
    Recorder = New<TEventRecorder>();
  }
  // The control tree is released before the device its frames were made on.
  void TearDown() override {
    Root.reset();
    Recorder.reset();
    Device.reset();
  }

  TFrameControl* Add(TFrameControl* parent, const char16_t* name, bool tabStop = true) {
    // The temporary TRef is dropped at the end of the statement, so the returned pointer stays
    // usable only because the parent keeps the new control.
    TFrameControl* control = New<TFrameControl>(parent->CreateChildFrame()).get();
    control->SetName(name);
    control->SetTabStop(tabStop);
    control->SetSize(10, 10);
    return control;
  }
  // Follows FocusedChild down from the root to the deepest focused control.
  static UnicodeString FocusedLeaf(TFrameControl* root) {
    TFrameControl* c = root;
    while (c->FocusedChild) c = c->FocusedChild;
    return c->GetName();
  }
  // Dispatch always starts at the given root; the Handled flag is copied out only when the caller
  // asks for it.
  static void Press(TFrameControl* root, uint16_t key, uint32_t shift, int32_t kind, bool* handled = nullptr) {
    TRef<TKeyboardData> k = New<TKeyboardData>(key, shift, kind);
    TFrameControl::DispatchKey(root, k.get());
    if (handled) *handled = k->Handled;
  }

  TRef<TFakeFrameDevice> Device;
  TRef<TFrameControl> Root;
  TRef<TEventRecorder> Recorder;
};

TEST_F(kvFrameControlsTest, ChildOrderFollowsFrameOrder) {
  TFrameControl* a = Add(Root.get(), u"a");
  TFrameControl* c = Add(Root.get(), u"c");
  // A frame put before c's frame makes b come before c.
  TFrameControl* b = New<TFrameControl>(Root->Frame->AddChildBefore(c->Frame)).get();
  ASSERT_EQ(Root->ChildCount, 3);
  EXPECT_EQ(Root->Child(0), a);
  EXPECT_EQ(Root->Child(1), b);
  EXPECT_EQ(Root->Child(2), c);
  EXPECT_EQ(b->Index, 1);
  EXPECT_EQ(Root->NextSibling(b), c);
  EXPECT_EQ(Root->NextSibling(c), nullptr);
  EXPECT_EQ(b->Parent, Root.get());
  EXPECT_EQ(b->GetRootControl(), Root.get());
  // A control deeper in plain frames still finds its parent control.
  TDrawFrame* plain = a->CreateChildFrame()->AddChildAfter(nullptr);
  // Two plain frames lie between a and this control, yet its parent control is still a.
  TFrameControl* deep = New<TFrameControl>(plain).get();
  EXPECT_EQ(deep->Parent, a);
}

TEST_F(kvFrameControlsTest, ChildrenComeAndGoWithTheirEvents) {
  Recorder->Watch(Root.get(), {ceChildAdded, ceChildRemoved});
  TFrameControl* a = Add(Root.get(), u"a");
  TFrameControl* b = Add(Root.get(), u"b");
  Recorder->Watch(b, {ceDestroying});
  b->SetFocus();
  EXPECT_EQ(Root->FocusedChild, b);
  // The returned TRef keeps b alive, so its frame stays under the root frame until the reset
  // below, and only then does b fire its destroying event.
  TRef<TFrameControl> removed = Root->RemoveChildControl(1);
  EXPECT_EQ(removed.get(), b);
  EXPECT_EQ(Root->FocusedChild, nullptr);
  EXPECT_EQ(Root->RemoveChildControl(5), nullptr);
  EXPECT_EQ(b->Frame->Parent, Root->Frame);
  removed.reset();
  EXPECT_EQ(Root->Frame->ChildCount, 1);
  // Two child-added events (16), one child-removed (17), then b's destroying event (0) when the
  // last reference went.
  EXPECT_EQ(Recorder->Take(), (TControlLog{"root 16", "root 16", "root 17", "b 0"}));
  EXPECT_FALSE(Root->InsertChildControl(3, a));
  EXPECT_FALSE(Root->InsertChildControl(0, nullptr));
}

TEST_F(kvFrameControlsTest, EnabledStateFollowsTheParentUnlessSet) {
  TFrameControl* box = Add(Root.get(), u"box");
  TFrameControl* inherits = Add(box, u"inherits");
  TFrameControl* own = Add(box, u"own");
  // An explicitly set enabled state stops the control following its parent, so own fires no event
  // when box is disabled.
  own->SetEnabledState(esEnabled);
  Recorder->Watch(box, {ceEnabledChanged});
  Recorder->Watch(inherits, {ceEnabledChanged});
  Recorder->Watch(own, {ceEnabledChanged});
  box->SetEnabled(false);
  EXPECT_EQ(Recorder->Take(), (TControlLog{"box 6", "inherits 6"}));
  EXPECT_FALSE(inherits->IsEnabled());
  EXPECT_TRUE(own->IsEnabled());
  // On a control that follows its parent, SetEnabled changes neither the result nor the events;
  // SetEnabledState below overrides the parent.
  inherits->SetEnabled(true);
  EXPECT_FALSE(inherits->IsEnabled());
  EXPECT_TRUE(Recorder->Take().empty());
  inherits->SetEnabledState(esEnabled);
  EXPECT_TRUE(inherits->IsEnabled());
  EXPECT_EQ(Recorder->Take(), (TControlLog{"inherits 6"}));
  EXPECT_TRUE(Root->IsEnabled());
}

TEST_F(kvFrameControlsTest, SizesAreConstrainedAndOnlyChangesFire) {
  TFrameControl* a = Add(Root.get(), u"a");
  Recorder->Watch(a, {ceResizing, ceResized, ceMoving, ceMoved});
  struct Case {
    int32_t W, H;
    int32_t ExpectW, ExpectH;
    size_t Events;
  } cases[] = {{20, 30, 20, 30, 2}, {20, 30, 20, 30, 0}, {-5, 7, 0, 7, 2}, {-1, -1, 0, 0, 2}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    a->SetSize(c.W, c.H);
    EXPECT_EQ(a->Width, c.ExpectW);
    EXPECT_EQ(a->Height, c.ExpectH);
    EXPECT_EQ(Recorder->Take().size(), c.Events) << c.W << "," << c.H;
  }
  a->SetBoundsRect(TRect{5, 6, 25, 16});
  // Size events (9, 10) come before move events (7, 8) when both change.
  EXPECT_EQ(Recorder->Take(), (TControlLog{"a 9", "a 10", "a 7", "a 8"}));
  EXPECT_EQ(a->GetBoundsRect(), (TRect{5, 6, 25, 16}));
  // The control sits at 5,6, so the screen point 106,57 shows a further offset of 100,50 for the
  // root on the fake device.
  EXPECT_EQ(a->ClientToScreen(1, 1), (TPoint{106, 57}));
  EXPECT_EQ(DeviceToControl(a, 106, 57), (TPoint{1, 1}));
}

TEST_F(kvFrameControlsTest, TabAndShiftTabWrapAroundTheFittingControls) {
  TFrameControl* a = Add(Root.get(), u"a");
  // The panel is no tab stop itself, but Tab still walks into its children; "skip" has no children
  // and is passed over.
  TFrameControl* panel = Add(Root.get(), u"panel", false);
  Add(panel, u"b");
  Add(panel, u"c");
  Add(Root.get(), u"skip", false);
  Add(Root.get(), u"d");
  Root->SetFocus();
  a->SetFocus();
  struct Case {
    uint16_t Key;
    uint32_t Shift;
    int32_t Kind;
    const char16_t* Focus;
    bool Handled;
  } cases[] = {
      {9, 0, kkChar, u"b", true},          {9, 0, kkChar, u"c", true},
      {9, 0, kkChar, u"d", true},          {9, 0, kkChar, u"a", true},
      {9, fsShiftKey, kkChar, u"d", true}, {9, fsShiftKey, kkChar, u"c", true},
      {9, fsCtrl, kkChar, u"c", false},    {9, fsAlt, kkChar, u"c", false},
      {9, fsCmd, kkChar, u"c", false},     {9, fsShiftKey | fsCtrl, kkChar, u"c", false},
      {39, 0, kkDown, u"d", true},         {40, 0, kkDown, u"a", true},
      {37, 0, kkDown, u"d", true},         {38, 0, kkDown, u"c", true},
      {39, 0, kkUp, u"c", false},          {65, 0, kkDown, u"c", false},
  };
  for (const Case& c : cases) {
    bool handled = false;
    Press(Root.get(), c.Key, c.Shift, c.Kind, &handled);
    EXPECT_EQ(FocusedLeaf(Root.get()), c.Focus) << c.Key << " " << c.Shift;
    EXPECT_EQ(handled, c.Handled) << c.Key << " " << c.Shift;
  }
  // Focus is marked along the whole path, so the root and the panel holding c count as focused,
  // while a does not.
  EXPECT_TRUE(Root->Focused);
  EXPECT_TRUE(panel->Focused);
  EXPECT_FALSE(a->Focused);
}

TEST_F(kvFrameControlsTest, DisabledOrHiddenContainersHideTheirSubtree) {
  TFrameControl* a = Add(Root.get(), u"a");
  TFrameControl* off = Add(Root.get(), u"off", false);
  Add(off, u"b");
  TFrameControl* hidden = Add(Root.get(), u"hidden", false);
  Add(hidden, u"c");
  TFrameControl* d = Add(Root.get(), u"d");
  d->GetNavigationKinds();
  off->SetEnabled(false);
  hidden->SetVisible(false);
  Root->SetFocus();
  a->SetFocus();
  // With its container disabled, b is skipped, and c is skipped with its container hidden: Tab
  // goes a, d, then wraps to a.
  Press(Root.get(), 9, 0, kkChar);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"d");
  Press(Root.get(), 9, 0, kkChar);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"a");
  off->SetEnabled(true);
  hidden->SetVisible(true);
  Press(Root.get(), 9, 0, kkChar);
  EXPECT_EQ(FocusedLeaf(Root.get()), u"b");
}

TEST_F(kvFrameControlsTest, KeysReachTheFocusedLeafThenEachAncestor) {
  TFrameControl* panel = Add(Root.get(), u"panel");
  TFrameControl* edit = Add(panel, u"edit");
  for (TFrameControl* c : {Root.get(), panel, edit}) Recorder->Watch(c, {ceKey, ceUnhandledKey});
  edit->SetFocus();
  Press(Root.get(), 65, 0, kkDown);
  // Only the focused leaf gets the key event (14); since nobody handles 'A', the unhandled event
  // (15) then goes to the leaf and to each ancestor up to the root.
  EXPECT_EQ(Recorder->Take(), (TControlLog{"edit 14", "edit 15", "panel 15", "root 15"}));
  EXPECT_TRUE(edit->Focused);
  EXPECT_TRUE(Root->Focused);
}

TEST_F(kvFrameControlsTest, FocusChangesFireEnterExitAndFocusEvents) {
  TFrameControl* a = Add(Root.get(), u"a");
  TFrameControl* b = Add(Root.get(), u"b");
  Root->SetFocus();
  a->SetFocus();
  Recorder->Watch(Root.get(), {ceFocusedChildChanging, ceFocusedChildChanged});
  Recorder->Watch(a, {ceEnter, ceExit, ceFocusChanged});
  Recorder->Watch(b, {ceEnter, ceExit, ceFocusChanged});
  b->SetFocus();
  // Order: the parent's changing event (19), a's exit (4) and focus change (5), b's enter (3) and
  // focus change (5), then the parent's changed event (18).
  EXPECT_EQ(Recorder->Take(), (TControlLog{"root 19", "a 4", "a 5", "b 3", "b 5", "root 18"}));
  EXPECT_FALSE(a->Focused);
  EXPECT_TRUE(b->Focused);
}

TEST_F(kvFrameControlsTest, WheelRecordsSkipInnerPartsMadeWithTheCounterLowered) {
  TFrameControl* outer = Add(Root.get(), u"outer");
  outer->SetSize(100, 100);
  // Only controls made while the counter is lowered are marked; restoring it at once keeps later
  // controls normal.
  --WheelHitCounter;
  TFrameControl* inner = Add(outer, u"inner");
  ++WheelHitCounter;
  inner->SetSize(50, 50);
  Recorder->Watch(outer, {ceMouse});
  Recorder->Watch(inner, {ceMouse});
  TDrawFrame* rootFrame = Root->Frame;
  Device->RouteMouse(rootFrame, TPoint{10, 10}, TPoint{}, 0, mkMove, mbNone, true);
  // Plain mouse moves still reach the inner control under the point.
  EXPECT_EQ(Recorder->Take(), (TControlLog{"inner 11"}));
  Device->MouseWheel(rootFrame, 0, 1);
  // The wheel skips the inner control and goes to outer, whose WheelHit is set.
  EXPECT_EQ(Recorder->Take(), (TControlLog{"outer 11"}));
  EXPECT_TRUE(outer->WheelHit);
  EXPECT_FALSE(inner->WheelHit);
}

TEST_F(kvFrameControlsTest, TagsAreFoundByClassAndFreedWithTheControl) {
  struct TTag : TRefObject {
    void Create(bool* freed) {
      TRefObject::Create();
      Freed = freed;
    }
    void Dispose() override {
      *Freed = true;
      TRefObject::Dispose();
    }
    bool* Freed = nullptr;
  };
  TFrameControl* a = Add(Root.get(), u"a");
  bool freed = false;
  EXPECT_EQ(a->FindTag<TTag>(), nullptr);
  // The test keeps only a raw pointer; the freeing is seen through the flag.
  TTag* tag = New<TTag>(&freed).Detach();
  a->GetTags()->Add(tag);
  EXPECT_EQ(a->FindTag<TTag>(), tag);
  // The returned TRef is dropped at once, so the control and its tags are freed here.
  Root->RemoveChildControl(0);
  EXPECT_TRUE(freed);
}

TEST_F(kvFrameControlsTest, ScaledLengthsRoundTiesToEven) {
  TRef<TStringStream> text = New<TStringStream>(AnsiString(DefaultStylesText));
  TRef<TStylesStore> store = New<TStylesStore>(text.get(), u"lightcolors");
  // A 120 dpi device gives a scale of 120 / 96 = 1.25.
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>(120.0f);
  TRef<TControlStyles> styles = New<TControlStyles>(store.get(), device.get());
  EXPECT_EQ(styles->ScaleX, 1.25);
  struct TStyled : TFrameControl {
    // The child has no styles of its own and takes scale and font from this root through its
    // parent chain.
    TControlStyles* GetControlStyles() override { return Styles; }
    TControlStyles* Styles = nullptr;
  };
  TDrawFrame* frame = CreateRootFrame(device.get()).Detach();
  TRef<TStyled> root = New<TStyled>(frame);
  root->Styles = styles.get();
  TFrameControl* child = New<TFrameControl>(root->CreateChildFrame()).get();
  struct Case {
    double Value;
    int32_t Scaled;
  } cases[] = {{2, 2}, {6, 8}, {10, 12}, {14, 18}, {1, 1}, {3, 4}, {0.4, 0}};
  for (const Case& c : cases) EXPECT_EQ(child->ScaleX(c.Value), c.Scaled) << c.Value;
  TFontParams font;
  child->GetFont(font);
  EXPECT_EQ(font.TextColor, styles->Font.TextColor);
  EXPECT_EQ(styles->DefState->Scale, 1.25f);
}

}  // namespace
