/*
 * Builds and runs the input box: FillInputBox puts the prompt and the answer control into an
 * options list that covers the box and adds OK and Cancel to the buttons panel; CreateInputBox
 * wraps the box in new form services and sizes the form to the content; RunInputBox centres the
 * form, seeds the answer, shows it modally and reads the answer back only on OK. The box closes
 * its form itself when either button is clicked, by comparing the sender with the two stored
 * buttons.
 */
#include "ui/kvFrameInputBox.h"

#include <algorithm>

#include "show/model/kvObjectFilters.h"
#include "ui/kvFrameControlHelpers.h"
#include "ui/kvFrameEdit.h"
#include "ui/kvFrameOptionsProps.h"

namespace {

// Typed characters of a password show as black circles.
constexpr char16_t PasswordMask = u'\u25CF';

}  // namespace

void TInputBoxFrame::Create(TFrameControl* owner) { TFormComponent::Create(owner, true, true, true); }

void TInputBoxFrame::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  TFrameDialogForm::HandleEvent(sender, tag, data);
  // The list's inner area reports its resizes, and the box lays the list out again for the new
  // size.
  if (tag == ceResized && OptionsList && sender == OptionsList->Inner) OptionsList->Relayout(0);
  if (tag == ceClick && Services && sender) {
    // Buttons are matched by identity, since FillInputBox adds them with empty names that the base
    // handler ignores.
    if (sender == OkButton) Services->Close(1);
    if (sender == CancelButton) Services->Close(0);
  }
}

UnicodeString TInputBoxFrame::GetAnswer() {
  UnicodeString text;
  // A combo answers with its caption's shown text; any other property reads its value; no property
  // gives an empty answer.
  if (auto* combo = dynamic_cast<TComboProp*>(ValueProp))
    text = combo->CaptionControl ? combo->CaptionControl->Text : UnicodeString();
  else if (ValueProp)
    ValueProp->GetValue(text);
  return text;
}

void TInputBoxFrame::SetAnswer(const UnicodeString& text) {
  if (auto* combo = dynamic_cast<TComboProp*>(ValueProp)) {
    // Only a choice can be chosen: another text keeps the first choice.
    if (combo->CaptionControl && std::ranges::find(combo->Items, text) != combo->Items.end())
      combo->CaptionControl->SetText(text);
    return;
  }
  if (!ValueProp) return;
  ValueProp->SetValue(text);
  // Selecting the whole seeded text lets the first keystroke replace it.
  if (auto* edit = dynamic_cast<TFrameEdit*>(ValueProp->ValueControl)) edit->Inner->SelectAll();
}

int32_t TInputBoxFrame::ContentHeight() {
  // Uses the list height that Relayout(0) returns, plus the strip height; a missing part counts as
  // 0.
  return (OptionsList ? OptionsList->Relayout(0) : 0) + (ButtonsPanel ? ButtonsPanel->Height : 0);
}

void FillInputBox(TInputBoxFrame* box, const UnicodeString& prompt, const UnicodeString& choices,
                  const UnicodeString& okCaption, const UnicodeString& cancelCaption, bool password) {
  // An empty caption falls back to the translated common text.
  UnicodeString ok = okCaption.empty() ? TranslateText(u"Common", u"BtnOk", u"Ok") : okCaption;
  UnicodeString cancel = cancelCaption.empty() ? TranslateText(u"Common", u"BtnCancel", u"Cancel") : cancelCaption;

  TFrameOptionsList* list = New<TFrameOptionsList>(box).get();  // the box holds it as its child
  box->OptionsList = list;
  list->Insets = TRect{box->ScaleX(15), box->ScaleY(15), box->ScaleX(15), box->ScaleY(15)};
  // The anchor keeps the list covering the box on every side with no margins.
  TRef<TFrameAnchor> anchor = AnchorControl(box, list, asAll);
  anchor->SetMargins(0, 0, 0, 0);
  // The list's tags free the anchor with the list.
  list->GetTags()->Add(static_cast<TRefObject*>(anchor.Detach()));
  list->GetFormat(0)->Clear();

  list->LastLine()->AddProp(&CreateTextProp, prompt, u"");
  if (choices.empty()) {
    // The second line holds the answer: an edit when no choices are given, otherwise a combo of
    // them.
    box->ValueProp = list->AddLine(0)->AddProp(&CreateEditProp, u"", u"");
    if (auto* edit = dynamic_cast<TFrameEdit*>(box->ValueProp->ValueControl)) {
      if (password) edit->Inner->SetPasswordChar(PasswordMask);
      edit->Inner->SetFocus();
    }
  } else {
    box->ValueProp = list->AddLine(0)->AddProp(&CreateComboProp, choices, u"");
  }
  // This subscription is what lets HandleEvent relayout the list on ceResized.
  list->Inner->GetEvents()->Subscribe(ceResized, box);

  TButtonsPanel* buttons = box->GetButtonsPanel();
  box->OkButton = buttons->AddButton(ok, u"", box);
  box->CancelButton = buttons->AddButton(cancel, u"", box);
  // Each flag is set only when the panel had a button factory and the button exists.
  if (box->OkButton) box->OkButton->SetDefault(true);
  if (box->CancelButton) box->CancelButton->SetCancel(true);
}

TRef<TFormServices> CreateInputBox(TInputBoxFrame*& box, const UnicodeString& caption, const UnicodeString& prompt,
                                   const UnicodeString& choices, const UnicodeString& okCaption,
                                   const UnicodeString& cancelCaption, bool password) {
  TRef<TFormServices> services = CreateFormServices(3, true);
  // Closing the box never ends the program, even as its first form.
  services->CloseAction = 0;
  box = New<TInputBoxFrame>(services->RootControl).get();  // the root control holds it
  FillInputBox(box, prompt, choices, okCaption, cancelCaption, password);
  services->SetCaption(caption);
  // The width first: the prompt's lines depend on it.
  int32_t width = box->ScaleX(box->ValueProp && box->ValueProp->CaptionControl ? 300 : 350);
  services->SetClientSize(width, box->Height);
  // The first call fixes the width so the list wraps the prompt at its final width; the second
  // then sets the height the wrapped content needs.
  services->SetClientSize(width, box->ContentHeight());
  return services;
}

bool RunInputBox(TInputBoxFrame* box, TFormServices* owner, UnicodeString& text) {
  TFormServices* services = box->Services;
  if (!services) return false;
  if (owner)
    services->CenterInRect(GetFormBounds(owner));
  else
    services->CenterOnScreen();
  box->SetAnswer(text);
  // Close(1) from the OK button is the only result taken as OK.
  bool ok = ShowModalOver(services, owner) == 1;
  if (ok) text = box->GetAnswer();
  return ok;
}

bool ShowInputBox(TFormServices* owner, UnicodeString& text, const UnicodeString& choices, const UnicodeString& prompt,
                  const UnicodeString& caption, const UnicodeString& okCaption, const UnicodeString& cancelCaption,
                  bool password) {
  TInputBoxFrame* box = nullptr;
  // The local reference keeps the form alive while RunInputBox runs; dropping it at return
  // releases the form.
  TRef<TFormServices> services = CreateInputBox(box, caption, prompt, choices, okCaption, cancelCaption, password);
  return RunInputBox(box, owner, text);
}
