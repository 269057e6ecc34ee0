// Combo boxes: an ordinary control (a button showing the current choice as
// its caption) with a combo helper attached. The helper owns the choices,
// opens a popup menu under the control on a click or Alt+Down, focuses the
// current choice in it, writes the chosen text back through callbacks when
// the popup closes, and lets the keys and the wheel change the choice
// without opening it. A small drop-down arrow can be kept at the control's
// right edge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/kvStrings.h"
#include "ui/kvPopupForm.h"

// The key that opens and closes the popup, with exactly these modifiers.
extern uint16_t DropDownKey;
extern uint32_t DropDownModifiers;

// Time after a close during which a click does not open the popup again,
// so that the click that closed it does not reopen it at once.
constexpr int64_t PopupReopenDelayMs = 200;

// One control that opens the popup, and how its text is read and written.
struct TComboData {
  TFrameControl* Target = nullptr;
  TFrameControl* TextControl = nullptr;
  std::function<UnicodeString(TFrameControl* textControl)> GetText;
  std::function<void(TFrameControl* target, TFrameControl* textControl, const UnicodeString& text, bool final)> SetText;
  // Shows the target pressed while the popup is open.
  std::function<void(TFrameControl* target, bool dropped)> SetDropped;
  UnicodeString TextAtOpen;
};

class TPopupHelper : public TEventHandler {
 public:
  // owner: the popup shows over its form.
  void Create(TFrameControl* owner);

  virtual void SelectMatchingItem() {}
  virtual void HandlePopupKey(TKeyboardData*) {}
  virtual void MoveSelection(TComboData*, int32_t) {}
  // Alt+Down opens the popup.
  virtual void HandleTargetKey(TComboData* data, TKeyboardData* key);
  // Choosing by typed text, for derived helpers: empty here, and the
  // helpers of this unit never call it.
  virtual void TypeAhead(TComboData*, TKeyboardData*) {}
  virtual void ShowPopup(TComboData* data) = 0;
  // Nothing when target is registered already.
  virtual void AddTarget(TFrameControl* target, TFrameControl* textControl, decltype(TComboData::GetText) getText,
                         decltype(TComboData::SetText) setText, decltype(TComboData::SetDropped) setDropped);

  // The record of target or of its text control; null when none.
  TComboData* FindData(TRefObject* control) const;
  TComboData* ActiveData() const { return FindData(ActiveTarget); }

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TFrameControl* ActiveTarget = nullptr;
  std::vector<std::unique_ptr<TComboData>> Targets;
  // Held through its form (see TPopupForm::FreeForm).
  TPopupMenu* Popup = nullptr;
  TFrameControl* Owner = nullptr;
  bool PreferAbove = false;
  bool PreferAlignRight = false;

 protected:
  void Dispose() override;
  void RemoveTarget(TFrameControl* target);
  bool IsPopupOpen() const { return Popup && Popup->OwnerServices; }
};

class TComboHelper : public TPopupHelper {
 public:
  void Create(TFrameControl* owner);

  // Called after every write-back.
  virtual void MarkPopupClosed(bool cancelled, const UnicodeString& text);
  // Empty outside the list.
  virtual UnicodeString GetItemText(int32_t index);

  TPopupMenu* GetPopup();
  // With reload the popup's list is made again from Items.
  void RebuildPopup(bool reload);

  void ShowPopup(TComboData* data) override;
  void HandleTargetKey(TComboData* data, TKeyboardData* key) override;
  void HandlePopupKey(TKeyboardData* key) override;
  void MoveSelection(TComboData* data, int32_t delta) override;
  void SelectMatchingItem() override;

  // The choices; "-" shows as a divider.
  TRef<TStringList> Items;
  int64_t PopupClosedTick = -PopupReopenDelayMs;
  TFrameControl* FocusTarget = nullptr;
  UnicodeString Text;
  // The first index searched and the lowest the keys reach.
  int32_t StartIndex = 0;
  std::function<TFrameListItem*(TFrameList* list, int32_t index, const UnicodeString& text)> ItemFactory;
  // When set, replaces each target's SetText.
  std::function<void(TComboHelper* combo, TFrameControl* textControl, const UnicodeString& text, bool final)> OnSelect;
  // Called before the popup opens.
  std::function<void(TFrameControl* target)> OnPopup;
  bool ReloadItems = true;

 protected:
  void Dispose() override;

 private:
  void PopupClosed();
  void WriteText(TComboData* data, const UnicodeString& text, bool finalForOnSelect, bool finalForSetText);
  void WatchTextControl(TComboData* data, bool watch);
  int32_t ItemCount() const { return Items ? Items->GetCount() : 0; }
};

// Keeps an icon at its control's right edge, centred vertically.
class TIconAnchorHelper : public TEventHandler {
 public:
  void Create(TFrameControl* control, TFrameControl* icon);

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TFrameControl* Control = nullptr;
  TFrameControl* Icon = nullptr;  // holds this helper in its tags
};

// The first index from start whose item starts with text (compared
// without case); −1 when none.
int32_t ItemIndexOf(TStringList* items, const UnicodeString& text, int32_t start);
// A drop-down arrow in a new image control of control, kept at its right
// edge; the icon.
TFrameControl* AddDropDownIcon(TFrameControl* control);
// The combo helper of a button (a TFrameButton or TFrameSpeedButton),
// made on first request (owner: the button's root control when null) and
// freed with the button.
TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* button, bool addIcon);

void InitKvFrameComboBox();
void DoneKvFrameComboBox();
