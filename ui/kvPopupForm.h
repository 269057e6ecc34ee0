// A form component in a borderless popup form of its own that opens next
// to a control of another form, follows its own size and closes on Esc or
// when the owner form's root control moves or resizes; and the popup menu
// built on it: a list box of text items and dividers that remembers the
// item clicked and reports when it closes.
#pragma once

#include <cstdint>
#include <functional>

#include "ui/kvFormServices.h"
#include "ui/kvFrameListBox.h"

class TPopupForm : public TFormComponent {
 public:
  // theme: 2 the dark theme, 1 or 0 (the popup default) the light one.
  void Create(int32_t theme);

  // Called when the popup's form closes; calls OnClose.
  virtual void PopupClosed();

  // Shows the popup below (above) control, left-aligned with it or (with
  // alignRight) right-aligned, kept on the control's monitor; false when
  // control has no form.
  bool Popup(TFrameControl* control, bool above, bool alignRight);
  // False when shown already, without owner or form, or when the form is
  // visible already.
  bool ShowAt(TFormServices* ownerServices, TPoint position);
  void ClosePopup();
  // Frees the popup's form and with it the popup (unless someone else
  // holds it); the popup's owner calls it when done.
  void FreeForm();

  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void UnhandledKeyEvent(TKeyboardData* key) override;
  void Resized() override;

  // The form over which the popup shows; null while it is not shown.
  TFormServices* OwnerServices = nullptr;
  std::function<void(TPopupForm* popup)> OnClose;
  // The popup's own form; the popup's root control holds the popup.
  TRef<TFormServices> PopupServices;

 private:
  void WatchOwner(bool watch);
};

class TPopupMenu : public TPopupForm {
 public:
  void Create(TFormServices* ownerFormServices);

  void CreateContent() override;
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;
  void PopupClosed() override;

  TFrameList* GetList() const { return ListBox ? ListBox->List : nullptr; }
  TFrameListItem* AddItem(const UnicodeString& text);
  TFrameListItem* AddDivider();
  // The focused item's index; −1 without one or for a divider.
  int32_t GetChosenIndex() const;
  // Sizes list, list box and popup; minWidth in screen pixels (usually the
  // width of the control the menu opens at).
  void SizeToContent(int32_t minWidth);

  TFormServices* OwnerFormServices = nullptr;
  TFrameListBox* ListBox = nullptr;  // held as a child control
  // The item clicked while the menu was open, or null.
  TFrameListItem* Chosen = nullptr;
  int32_t MaxHeight = 0;
  bool Cancelled = false;

 protected:
  void Dispose() override;

 private:
  void SetChosen(TFrameListItem* item);
};
