#include "ui/kvStyledRadioButton.h"

UnicodeString TRadioButtonStyle::GetIconName(uint8_t) { return u"CheckOpt"; }

TRadioButtonStyle* GetRadioButtonStyle(TFrameControl* control) {
  return GetCustomStyle<TRadioButtonStyle>(control, u"radiobtn");
}

void TStyledRadioButton::Create(TDrawFrame* frame) {
  TStyledBoxControl::Create(frame);
  if (TDrawFrame* circleFrame = CreateChildFrame()) {
    Circle = New<TStyledThumb>(circleFrame, Style);
    // Checks on the press, as a click on the caption does.
    Circle->ClickMode = tcOnPress;
    Circle->GetEvents()->Subscribe(ceClick, this);
  }
  SetSize(Width, Height);
}

void TStyledRadioButton::Dispose() {
  TStyledBoxControl::Dispose();
  Circle.reset();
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
  if (tag == ceClick && Circle && sender == static_cast<TRefObject*>(Circle.get())) {
    TRef<TStyledRadioButton> keep = TRef<TStyledRadioButton>::Share(this);
    Activate();
    return;
  }
  TStyledBoxControl::HandleEvent(sender, tag, data);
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
  Style = FindStyle();
  if (Circle) {
    Circle->Style = Style;
    Circle->StylesChanged();
  }
  SetSize(Width, Height);
  LayoutCaption();
}

TFrameControl* CreateStyledRadioButton(TDrawFrame* host, UnicodeStringView name) {
  return HandOverStyledControl(New<TStyledRadioButton>(host), name);
}

void InitKvStyledRadioButton() { CreateRadioButtonProc = &CreateStyledRadioButton; }
void DoneKvStyledRadioButton() { CreateRadioButtonProc = nullptr; }
