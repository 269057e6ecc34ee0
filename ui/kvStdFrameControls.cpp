/*
 * Standard frame controls: buttons, check boxes, radio buttons, speed buttons and scroll bars,
 * along with global factory hooks that are filled in elsewhere. All buttons under one root control
 * share a TButtonHelper that is kept in the root's tags and subscribed to its unhandled keys. The
 * helper tracks the focused, default and cancel buttons, repaints them when these change, and
 * clicks one on Enter or Esc. Check boxes and radio buttons grey their font when disabled, and the
 * focus helper is also one per root. Button captions pass their text through a filter that by
 * default strips '&' mnemonics.
 */
#include "ui/kvStdFrameControls.h"

#include <cmath>

#include "ui/kvFrameControlStyles.h"

TCreateControlProc CreateButtonProc = nullptr;
TCreateControlProc CreateCheckBoxProc = nullptr;
TCreateControlProc CreateRadioButtonProc = nullptr;
TCreateControlProc CreateSpeedButtonProc = nullptr;
TCreateScrollBarProc CreateScrollBarProc = nullptr;
TGetFocusHelperProc GetFocusHelperProc = &GetFocusHelper;
TCaptionTextFilter CaptionTextFilter = &StripMnemonics;

namespace {

// Clears a field on every way out, a raising handler too.
struct TClickPartScope {
  explicit TClickPartScope(int32_t& part, int32_t value) : Part(part) { Part = value; }
  ~TClickPartScope() { Part = cpNoPart; }
  int32_t& Part;
};

}  // namespace

// Each '&' is dropped and the next character is kept literally, so "Save && &Quit" becomes "Save &
// Quit" and a trailing '&' vanishes.
void StripMnemonics(UnicodeString& out, const UnicodeString& text) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&') {
      if (++i == text.size()) break;
    }
    out += text[i];
  }
}

// ---- Standard control ----

void TStdControl::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  RightToLeft = DefaultRightToLeft;
}

// A disabled control's text takes the red, green and blue of the styles' Shadow3D; without styles
// it keeps the inherited font.
void TStdControl::GetFontGreyedWhenDisabled(TFontParams& font) {
  TFrameControl::GetFont(font);
  if (IsEnabled()) return;
  if (TControlStyles* styles = GetControlStyles()) {
    TARGB c = styles->Shadow3D;
    font.TextColor = MakeFColor(RedOf(c), GreenOf(c), BlueOf(c));
  }
}

void TStdControl::RefreshTextAfterEnabling() {
  // The children's fonts depend on the enabled state, so each child is told to re-read its font.
  for (int32_t i = 0; i < ChildCount; ++i) Child(i)->NotifyFontChanged();
  Invalidate();
}

// ---- Button ----

void TFrameButton::Create(TDrawFrame* frame) {
  TStdControl::Create(frame);
  WidthMode = DefaultButtonSizeModes;
  HeightMode = DefaultButtonSizeModes;
  SetTabStop(true);
  TFrameControl* root = GetRootControl();
  // A helper already in the root's tags is shared. Otherwise a new one is subscribed to the root's
  // unhandled keys and a second reference is handed to the tag list, while Helper keeps its own.
  Helper = TRef<TButtonHelper>::Share(root->FindTag<TButtonHelper>());
  if (!Helper) {
    Helper = New<TButtonHelper>();
    root->GetEvents()->Subscribe(ceUnhandledKey, Helper.get());
    root->GetTags()->Add(static_cast<TRefObject*>(TRef<TButtonHelper>(Helper).Detach()));
  }
}

void TFrameButton::Dispose() {
  // The helper outlives this button in the root's tags, so its pointers to this button are cleared
  // first. Helper itself is released only after the base Dispose.
  if (Helper) {
    if (Helper->FocusedButton == this) Helper->FocusedButton = nullptr;
    if (Helper->CancelButton == this) Helper->CancelButton = nullptr;
    if (Helper->DefaultButton == this) Helper->DefaultButton = nullptr;
  }
  CaptionControl.reset();
  TStdControl::Dispose();
  Helper.reset();
}

TFrameCaption* TFrameButton::GetCaptionControl() {
  // The caption is created on first use in a child frame, and null comes back when no frame is
  // available. Its ceChange events reach HandleEvent, which lays the button out again.
  if (!CaptionControl) {
    TDrawFrame* frame = CreateChildFrame();
    if (!frame) return nullptr;
    CaptionControl = New<TFrameCaption>(frame);
    CaptionControl->TextFilter = CaptionTextFilter;
    CaptionControl->SetAlignment(caCenter);
    CaptionControl->GetEvents()->Subscribe(ceChange, this);
  }
  return CaptionControl.get();
}

void TFrameButton::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  // Any event from the caption, whatever its tag, counts as a layout change.
  if (CaptionControl && sender == CaptionControl.get()) {
    CaptionLayoutChanged();
    return;
  }
  TStdControl::HandleEvent(sender, tag, data);
}

void TFrameButton::CaptionLayoutChanged() { Changed(nullptr); }
void TFrameButton::DefaultStateChanged() { Invalidate(); }
void TFrameButton::DownChanged() { Invalidate(); }

void TFrameButton::SetAutoWidthMode(uint8_t bits) {
  if (bits == WidthMode) return;
  WidthMode = bits;
  Changed(nullptr);
}

void TFrameButton::SetAutoHeightMode(uint8_t bits) {
  if (bits == HeightMode) return;
  HeightMode = bits;
  Changed(nullptr);
}

void TFrameButton::SetDown(bool value) {
  if (value == Down) return;
  Down = value;
  DownChanged();
}

void TFrameButton::SetDefault(bool value) {
  // Clearing only takes effect when this button is the default, so another button's default status
  // is never removed. SetCancel follows the same rule.
  if (value)
    Helper->SetDefaultButton(this);
  else if (Helper->DefaultButton == this)
    Helper->SetDefaultButton(nullptr);
}

void TFrameButton::SetCancel(bool value) {
  if (value)
    Helper->SetCancelButton(this);
  else if (Helper->CancelButton == this)
    Helper->SetCancelButton(nullptr);
}

bool TFrameButton::IsDefault() const { return Helper->DefaultButton == this; }

// With EnterClicksFocusedButton, the focused button looks default, and the default button looks
// default only while no button has focus. This matches the target that Enter picks in
// TButtonHelper::HandleEvent.
bool TFrameButton::IsDefaultState() const {
  if (EnterClicksFocusedButton)
    return Helper->FocusedButton == this || (!Helper->FocusedButton && Helper->DefaultButton == this);
  return Helper->DefaultButton == this;
}

void TFrameButton::FocusChanged() {
  if (Focused)
    Helper->SetFocusedButton(this);
  else if (Helper->FocusedButton == this)
    Helper->SetFocusedButton(nullptr);
  TStdControl::FocusChanged();
}

// ---- Button helper ----

void TButtonHelper::SetFocusedButton(TFrameButton* button) {
  // Setting the same button again does nothing. Otherwise the old button is repainted, the new one
  // is notified, and the default button is notified as well.
  if (button == FocusedButton) return;
  TFrameButton* previous = FocusedButton;
  FocusedButton = button;
  if (previous) previous->Invalidate();
  if (button) button->DefaultStateChanged();
  // The default look of the default button depends on the focus.
  if (DefaultButton) DefaultButton->DefaultStateChanged();
}

void TButtonHelper::SetDefaultButton(TFrameButton* button) {
  if (button == DefaultButton) return;
  TFrameButton* previous = DefaultButton;
  DefaultButton = button;
  if (previous) previous->DefaultStateChanged();
  if (button) button->DefaultStateChanged();
}

// Changing the cancel button repaints nothing, because it has no look of its own.
void TButtonHelper::SetCancelButton(TFrameButton* button) { CancelButton = button; }

void TButtonHelper::HandleEvent(TRefObject*, uint32_t tag, void* data) {
  if (tag != ceUnhandledKey) return;
  auto* key = static_cast<TKeyboardData*>(data);
  if (!key || key->Kind != kkDown) return;
  TFrameButton* target = nullptr;
  // Key 13 (Enter) goes to the focused button when EnterClicksFocusedButton is set and a button is
  // focused, otherwise to the default button. Key 27 (Esc) goes to the cancel button. Only
  // key-down records count.
  if (key->Key == 13)
    target = EnterClicksFocusedButton && FocusedButton ? FocusedButton : DefaultButton;
  else if (key->Key == 27)
    target = CancelButton;
  // The key stays unhandled for the rest of the chain.
  if (target) target->Click();
}

// There is one focus helper per root control, created on the first request and kept in the root's
// tags; a null control gives null.
TFocusHelper* GetFocusHelper(TFrameControl* control) {
  if (!control) return nullptr;
  TFrameControl* root = control->GetRootControl();
  if (TFocusHelper* helper = root->FindTag<TFocusHelper>()) return helper;
  TRef<TFocusHelper> helper = New<TFocusHelper>(root);
  root->GetTags()->Add(static_cast<TRefObject*>(helper.get()));
  return helper.Detach();
}

// ---- Scroll bar ----

void TFrameScrollBar::Create(TDrawFrame* frame, uint8_t kind) {
  TFrameControl::Create(frame);
  // Steps are fractions of the 0..1 range that SetPosition clamps to: 1% and 10%.
  SmallStep = 0.01f;
  LargeStep = 0.1f;
  Kind = kind;
  // Wheel records go to what lies beneath the bar.
  WheelHit = false;
}

// Both values are clamped to 0..1, so (1.5, −0.2) becomes (1, 0). PositionChanged runs on every
// real change, and Changed runs only when notify is set.
void TFrameScrollBar::SetPosition(float position, float pageSize, bool notify) {
  // A NaN would survive the clamp and reach the thumb's pixel arithmetic.
  auto clamp = [](float v) { return std::isnan(v) || v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
  position = clamp(position);
  pageSize = clamp(pageSize);
  if (position == Position && pageSize == PageSize) return;
  Position = position;
  PageSize = pageSize;
  PositionChanged();
  if (notify) Changed(nullptr);
}

void TFrameScrollBar::SetSmallStep(float value) {
  if (value == SmallStep) return;
  SmallStep = value;
  Changed(nullptr);
}

void TFrameScrollBar::SetLargeStep(float value) {
  if (value == LargeStep) return;
  LargeStep = value;
  Changed(nullptr);
}

// ---- Check box ----

void TFrameCheckBox::Create(TDrawFrame* frame) {
  TStdControl::Create(frame);
  AutoCheck = true;
  AutoSize = true;
  SetTabStop(true);
}

void TFrameCheckBox::SetState(uint8_t state) {
  if (state == State) return;
  State = state;
  CheckedChanged();
}

void TFrameCheckBox::Toggle() {
  if (AutoCheck) {
    uint8_t next;
    // Without AllowGrayed the box goes unchecked → checked → unchecked. With it the order is
    // unchecked → checked → grayed, or with GrayedFirst unchecked → grayed → checked, each cycle
    // returning to unchecked.
    if (State == cbUnchecked)
      next = AllowGrayed && GrayedFirst ? cbGrayed : cbChecked;
    else if (State == cbGrayed)
      next = GrayedFirst ? cbChecked : cbUnchecked;
    else
      next = AllowGrayed && !GrayedFirst ? cbGrayed : cbUnchecked;
    SetState(next);
  }
  // Click fires even when AutoCheck leaves the state alone.
  Click();
}

void TFrameCheckBox::KeyEvent(TKeyboardData* key) {
  // A space key-down on an enabled box is marked handled and toggles it, and the base handler
  // still runs afterwards.
  if (IsEnabled() && key->Kind == kkDown && key->Key == u' ') {
    key->Handled = true;
    Toggle();
  }
  TStdControl::KeyEvent(key);
}

void TFrameCheckBox::GetFont(TFontParams& font) { GetFontGreyedWhenDisabled(font); }

void TFrameCheckBox::EnabledChanged() {
  TStdControl::EnabledChanged();
  RefreshTextAfterEnabling();
}

void TFrameCheckBox::FocusChanged() {
  TStdControl::FocusChanged();
  Invalidate();
}

void TFrameCheckBox::Resized() {
  // The caption is laid out before the base class handles the new size.
  LayoutCaption();
  TStdControl::Resized();
}

// ---- Radio button ----

void TFrameRadioButton::Create(TDrawFrame* frame) {
  TStdControl::Create(frame);
  AutoSize = true;
  SetTabStop(true);
}

void TFrameRadioButton::SetChecked(bool checked) {
  if (checked == Checked) return;
  Checked = checked;
  if (Parent) {
    // Checking a radio button unchecks every other radio button under the same parent. Those calls
    // pass false, so they never cascade further.
    if (checked) {
      // Index by index: a sibling's Change handler may change the list.
      for (int32_t i = 0; Parent && i < Parent->ChildCount; ++i)
        if (auto* sibling = dynamic_cast<TFrameRadioButton*>(Parent->Child(i)); sibling && sibling != this)
          sibling->SetChecked(false);
    } else if (Parent->FocusedChild == this) {
      Parent->SetFocusedChild(nullptr);
    }
  }
  CheckedChanged();
}

void TFrameRadioButton::Activate() {
  SetFocus();
  Click();
}

void TFrameRadioButton::ActiveChanged(bool active) {
  TStdControl::ActiveChanged(active);
  // Becoming active checks the button.
  if (active) SetChecked(true);
  Invalidate();
}

// Only the checked radio button of a group is reached by Tab; the arrow keys reach all of them.
int32_t TFrameRadioButton::GetNavigationKinds() { return Checked ? (1 << nmTab) | (1 << nmArrows) : (1 << nmArrows); }

void TFrameRadioButton::GetFont(TFontParams& font) { GetFontGreyedWhenDisabled(font); }

void TFrameRadioButton::EnabledChanged() {
  TStdControl::EnabledChanged();
  RefreshTextAfterEnabling();
}

void TFrameRadioButton::Resized() {
  LayoutCaption();
  TStdControl::Resized();
}

// ---- Speed button ----

void TFrameSpeedButton::Create(TDrawFrame* frame) {
  TStdControl::Create(frame);
  SetFlat(DefaultSpeedButtonFlat);
}

void TFrameSpeedButton::SetDown(bool value) {
  if (value == Down) return;
  Down = value;
  DownChanged();
}

void TFrameSpeedButton::Press() {
  // Toggling happens only for toggle buttons without a drop-down part, while Click always fires.
  if (AllowToggle && !DropDown) SetDown(!Down);
  Click();
}

void TFrameSpeedButton::Click() {
  // ClickPart is cpMainPart while the click handlers run, so they can tell this click from a
  // drop-down click.
  TClickPartScope scope(ClickPart, cpMainPart);
  TStdControl::Click();
}

void TFrameSpeedButton::DropDownClick() {
  TClickPartScope scope(ClickPart, cpDropDownPart);
  // ceClick is fired directly rather than through TStdControl::Click, with ClickPart marking the
  // drop-down part.
  FireEvent(ceClick, nullptr);
}
