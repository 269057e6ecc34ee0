// The input box: a dialog form that asks for one answer, typed into a
// one-line edit (optionally masked, for passwords) or chosen from a list of
// choices, with OK and Cancel. The answer and the prompt above it are the
// two lines of an options list that covers the box.
#pragma once

#include "ui/kvFrameDialogForm.h"
#include "ui/kvFrameOptionsList.h"

class TInputBoxFrame : public TFrameDialogForm {
 public:
  // Fills owner (the root control of the box's form) and takes the focus.
  void Create(TFrameControl* owner);

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  // The answer: the shown choice, or the edit's text.
  UnicodeString GetAnswer();
  // Shows text as the answer (a text that is not one of the choices leaves
  // the choice as it is); an edit selects all of it.
  void SetAnswer(const UnicodeString& text);
  // Content height of the prompt and the answer plus the buttons.
  int32_t ContentHeight();

  TFrameOptionsList* OptionsList = nullptr;  // a child
  TOptionsProp* ValueProp = nullptr;         // in the list's second line
  TFrameButton* OkButton = nullptr;
  TFrameButton* CancelButton = nullptr;
};

// Builds the box's content: the prompt, the answer (a combo of choices cut
// at "|", or an edit masked when password is set) and the two buttons
// (empty captions: the translated "Ok" and "Cancel").
void FillInputBox(TInputBoxFrame* box, const UnicodeString& prompt, const UnicodeString& choices,
                  const UnicodeString& okCaption, const UnicodeString& cancelCaption, bool password);
// A new dialog form holding a filled box, captioned and sized to the box,
// not shown yet; the services own the form and the box.
TRef<TFormServices> CreateInputBox(TInputBoxFrame*& box, const UnicodeString& caption, const UnicodeString& prompt,
                                   const UnicodeString& choices, const UnicodeString& okCaption,
                                   const UnicodeString& cancelCaption, bool password);
// Shows a box made by CreateInputBox modally over owner (nil: centred on
// the screen), starting from text. True when closed with OK, text then
// holding the answer; any other close leaves text as it was.
bool RunInputBox(TInputBoxFrame* box, TFormServices* owner, UnicodeString& text);
// CreateInputBox and RunInputBox; the box's form is freed afterwards.
bool ShowInputBox(TFormServices* owner, UnicodeString& text, const UnicodeString& choices, const UnicodeString& prompt,
                  const UnicodeString& caption, const UnicodeString& okCaption, const UnicodeString& cancelCaption,
                  bool password);
