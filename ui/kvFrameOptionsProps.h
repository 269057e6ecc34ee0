// The properties an options list is built from: a text, an edit, and a
// combo property, a choice among texts separated by "|" shown on a button
// with a combo popup.
#pragma once

#include <vector>

#include "ui/kvFrameComboBox.h"
#include "ui/kvFrameOptionsList.h"

class TComboProp : public TOptionsProp {
 public:
  bool HasEditor() override { return true; }
  // The choices joined by "|".
  UnicodeString GetText() override;
  // Splits definition at "|" into the choices and shows the first.
  void SetText(const UnicodeString& definition) override;
  // The index of the last choice equal to the shown text (empty when none);
  // with apply and a decimal newText, shows that choice (nothing outside
  // the list).
  void GetValueText(UnicodeString& text, const UnicodeString& newText, bool apply) override;

  TFrameButton* Button = nullptr;  // the value control
  std::vector<UnicodeString> Items;
  TComboHelper* Combo = nullptr;  // in the button's tags
};

// A caption that lets the mouse through.
TOptionsProp* CreateTextProp(TDrawFrame* frame);
// An edit box; the value is its text.
TOptionsProp* CreateEditProp(TDrawFrame* frame);
// A left-aligned button with a drop-down arrow and a combo popup.
TOptionsProp* CreateComboProp(TDrawFrame* frame);
