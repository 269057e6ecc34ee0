/*
 * Builds the three kinds of options-list property and keeps a combo property's choices in step
 * with its controls. A combo property holds its choices in Items: SetText fills them from a
 * "|"-separated definition, refills the combo popup and shows the first choice, and GetText joins
 * them back. GetValueText reports the shown choice as an index and, when applying, shows the
 * choice the index names. Each factory makes its controls in a child frame of the new property and
 * hands them over with SetControls.
 */
#include "ui/kvFrameOptionsProps.h"

#include "ui/kvFrameCaptionUtils.h"
#include "ui/kvFrameEdit.h"

// ---- Combo property ----

UnicodeString TComboProp::GetText() {
  UnicodeString definition;
  for (size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) definition += u'|';
    definition += Items[i];
  }
  return definition;
}

void TComboProp::SetText(const UnicodeString& definition) {
  Items.clear();
  TCommaList parts;
  parts.SplitUnicode(definition, '|');
  for (int32_t i = 0; i < parts.Count(); ++i) Items.push_back(parts.GetString(i));
  if (Combo) {
    Combo->Items->Clear();
    for (const UnicodeString& item : Items) Combo->Items->Add(item);
  }
  if (!Items.empty() && CaptionControl) CaptionControl->SetText(Items.front());
}

void TComboProp::GetValueText(UnicodeString& text, const UnicodeString& newText, bool apply) {
  text.clear();
  UnicodeString shown = CaptionControl ? CaptionControl->Text : UnicodeString();
  // Scans from the end, so with duplicate choices the last index wins, and an empty choice never
  // matches. Example: Items {"Low","High"} showing "High" gives "1".
  for (size_t i = Items.size(); i-- > 0;)
    if (!Items[i].empty() && Items[i] == shown) {
      text = IntToStr(int32_t(i));
      break;
    }
  int32_t index = DecimalIndex(newText);
  if (!apply || index < 0 || !CaptionControl) return;
  // An index at or past the end clears the caption rather than showing a choice.
  CaptionControl->SetText(index < int32_t(Items.size()) ? Items[size_t(index)] : UnicodeString());
}

// ---- Factories ----

TOptionsProp* CreateTextProp(TDrawFrame* frame) {
  TRef<TOptionsProp> prop = New<TOptionsProp>(frame);
  TFrameCaption* caption = CreateCaption(prop->CreateChildFrame(), u"").get();
  // A busy link helper that is transparent while busy lets the mouse
  // through to the list.
  THyperlinkHelper* link = GetHyperlinkHelper(caption);
  link->SetTransparentWhileBusy(true);
  link->SetBusy(true);
  prop->SetControls(caption, caption);
  return prop.get();
}

TOptionsProp* CreateEditProp(TDrawFrame* frame) {
  TRef<TOptionsPropProxy> prop = New<TOptionsPropProxy>(frame);
  prop->SetControls(CreateEdit(prop->CreateChildFrame()), nullptr);
  prop->ValueCallback = [](UnicodeString& text, TFrameControl* control, const UnicodeString& newText, bool apply) {
    auto* edit = static_cast<TFrameEdit*>(control);
    text = edit->GetText();
    if (apply && newText != text) edit->SetText(newText);
  };
  return prop.get();
}

TOptionsProp* CreateComboProp(TDrawFrame* frame) {
  TRef<TComboProp> prop = New<TComboProp>(frame);
  auto* button =
      CreateButtonProc ? dynamic_cast<TFrameButton*>(CreateButtonProc(prop->CreateChildFrame(), u"")) : nullptr;
  if (button) {
    button->SetAutoWidthMode(0);
    TFrameCaption* caption = button->GetCaptionControl();
    caption->SetAlignment(caLeft);
    prop->Button = button;
    prop->SetControls(button, caption);
    prop->Combo = GetComboHelper(prop->GetRootControl(), button, true);
  }
  return prop.get();
}
