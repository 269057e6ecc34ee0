#include "ui/kvStyledRadioButton.h"

UnicodeString TRadioButtonStyle::GetIconName(uint8_t) { return u"CheckOpt"; }

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* control) {
  return GetCustomStyle<TRadioButtonStyle>(control, u"radiobtn");
}

void TStyledRadioButton::Create(TDrawFrame* frame) {
  TFrameRadioButton::Create(frame);
  Style = GetRadioButtonStyle(this);
  FocusHelper = TRef<TFocusHelper>::Share(GetFocusHelperProc ? GetFocusHelperProc(this) : nullptr);
  if (FocusHelper) FocusHelper->Subscribe(ceChange, this);
  if (TDrawFrame* circleFrame = CreateChildFrame()) {
    Circle = New<TStyledThumb>(circleFrame, Style);
    // Checks on the press, as a click on the caption does.
    Circle->ClickMode = tcOnPress;
    Circle->GetEvents()->Subscribe(ceClick, this);
  }
  SetSize(Width, Height);
}

void TStyledRadioButton::Dispose() {
  if (FocusHelper) FocusHelper->Unsubscribe(ceChange, this);
  TFrameRadioButton::Dispose();
  Circle.reset();
  CaptionControl.reset();
  FocusHelper.reset();
}

TFrameCaption* TStyledRadioButton::GetCaptionControl() {
  if (!CaptionControl) CaptionControl = MakeBoxCaption(this);
  return CaptionControl.get();
}

void TStyledRadioButton::LayoutCaption() {
  if (!Style) return;
  if (Circle) Circle->SetBoundsRect(Style->GetBoxRect(Width, RightToLeft));
  if (CaptionControl)
    CaptionControl->SetBoundsRect(Style->GetCaptionRect(Width, RightToLeft, CaptionControl->GetAutoWidth()));
}

void TStyledRadioButton::CheckedChanged() {
  // The dot is made when the checked state changes, in the enabled state
  // of that moment.
  if (Circle) Circle->SetIcon(Checked && Style ? Style->GetCheckGlyph(cbChecked, IsEnabled()) : nullptr);
  TFrameRadioButton::CheckedChanged();
}

void TStyledRadioButton::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == ceChange && CaptionControl && sender == static_cast<TRefObject*>(CaptionControl.get())) {
    SetSize(Width, Height);
    LayoutCaption();
    Invalidate();
    return;
  }
  if (tag == ceChange && FocusHelper && sender == static_cast<TRefObject*>(FocusHelper.get())) {
    Invalidate();
    return;
  }
  if (tag == ceClick && Circle && sender == static_cast<TRefObject*>(Circle.get())) {
    TRef<TStyledRadioButton> keep = TRef<TStyledRadioButton>::Share(this);
    Activate();
    return;
  }
  TFrameRadioButton::HandleEvent(sender, tag, data);
}

void TStyledRadioButton::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameRadioButton::ConstrainSize(width, height);
  if (!Style) return;
  if (AutoSize) width = Style->SizeForContent(CaptionWidthFor(CaptionControl.get(), true)).X;
  height = Style->Box.Height();
}

bool TStyledRadioButton::ContainsPoint(int32_t x, int32_t y) {
  if (!CaptionControl) return false;
  TRect r = CaptionControl->GetBoundsRect();
  return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

void TStyledRadioButton::MouseEvent(TFrameMouse* mouse) {
  // No Mouse event here: a press on the caption is the whole story.
  if (IsEnabled() && mouse->Kind == mkDown && mouse->Button == mbLeft) {
    TRef<TStyledRadioButton> keep = TRef<TStyledRadioButton>::Share(this);
    Activate();
  }
}

void TStyledRadioButton::StylesChanged() {
  TFrameRadioButton::StylesChanged();
  // The old style went with the old styles' sections; the circle shows the
  // new one.
  Style = GetRadioButtonStyle(this);
  if (Circle) {
    Circle->Style = Style;
    Circle->StylesChanged();
  }
  SetSize(Width, Height);
  LayoutCaption();
}

TFrameControl* CreateStyledRadioButton(TDrawFrame* host, UnicodeStringView name) {
  TRef<TStyledRadioButton> button = New<TStyledRadioButton>(host);
  button->SetName(name);
  // The parent control holds it; in a frame without one the caller does.
  if (!button->Parent) return button.Detach();
  return button.get();
}

void InitKvStyledRadioButton() { CreateRadioButtonProc = &CreateStyledRadioButton; }
void DoneKvStyledRadioButton() { CreateRadioButtonProc = nullptr; }
