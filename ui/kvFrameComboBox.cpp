/*
 * Adds drop-down lists to frame controls. TPopupHelper keeps one TComboData per target, holding
 * the control, an optional text control, and callbacks that read the text, write it and show the
 * dropped state. It routes the click, key, wheel and destroying events of these controls.
 * TComboHelper adds the item list, a popup menu made on first use, stepping through items by
 * keyboard, and writing the chosen text back. One target is active at a time: ShowPopup sets
 * ActiveTarget and watches its text control, and PopupClosed clears both and writes back the
 * chosen text or the text from when the popup opened.
 */
#include "ui/kvFrameComboBox.h"

#include <algorithm>
#include <cmath>

#include "core/kvCaseFolding.h"
#include "core/kvTimer2.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "platform/win/winWindowSystem.h"

// The drop-down shortcut, Alt+Down by default; InitKvFrameComboBox resets both values.
uint16_t DropDownKey = VK_DOWN;
uint32_t DropDownModifiers = fsAlt;

namespace {

// An item whose text is exactly this is shown as a divider, and stepping skips it.
const UnicodeString DividerText = u"-";

// Only the low four bits of Shift take part in modifier checks.
uint32_t ModifiersOf(const TKeyboardData* key) { return key->Shift & 15u; }

// Only key-down events match, and the modifiers must equal DropDownModifiers exactly.
bool IsDropDownKey(const TKeyboardData* key) {
  return key->Kind == kkDown && key->Key == DropDownKey && ModifiersOf(key) == DropDownModifiers;
}

}  // namespace

// ---- Popup helper ----

void TPopupHelper::Create(TFrameControl* owner) {
  TEventHandler::Create();
  Owner = owner;
}

void TPopupHelper::Dispose() {
  while (!Targets.empty()) RemoveTarget(Targets.back()->Target);
  ActiveTarget = nullptr;
  TEventHandler::Dispose();
}

// A sender matches as either the target or its text control, so events from either one find the
// same record.
TComboData* TPopupHelper::FindData(TRefObject* control) const {
  if (!control) return nullptr;
  for (const auto& data : Targets)
    if (data->Target == control || data->TextControl == control) return data.get();
  return nullptr;
}

void TPopupHelper::AddTarget(TFrameControl* target, TFrameControl* textControl, decltype(TComboData::GetText) getText,
                             decltype(TComboData::SetText) setText, decltype(TComboData::SetDropped) setDropped) {
  if (!target) return;
  // A target that was already added is ignored, and its first callbacks stay.
  for (const auto& data : Targets)
    if (data->Target == target) return;
  auto data = std::make_unique<TComboData>();
  data->Target = target;
  data->TextControl = textControl;
  data->GetText = std::move(getText);
  data->SetText = std::move(setText);
  data->SetDropped = std::move(setDropped);
  Targets.push_back(std::move(data));
  // Before a popup opens, the text control only needs mouse events; WatchTextControl adds key and
  // change events while the popup is open.
  if (textControl) textControl->GetEvents()->Subscribe(ceMouse, this);
  for (int32_t event : {ceClick, ceUnhandledKey, ceDestroying, ceMouse}) target->GetEvents()->Subscribe(event, this);
}

void TPopupHelper::RemoveTarget(TFrameControl* target) {
  auto it = std::find_if(Targets.begin(), Targets.end(), [&](const auto& data) { return data->Target == target; });
  if (it == Targets.end()) return;
  // The record is moved out before it is erased, so its controls can still be reached for
  // unsubscribing.
  std::unique_ptr<TComboData> data = std::move(*it);
  Targets.erase(it);
  // Every event that either helper may have subscribed is dropped, including ceKey and ceChange
  // from WatchTextControl; controls without Events are skipped.
  for (TFrameControl* control : {data->Target, data->TextControl})
    if (control && control->Events)
      for (int32_t event : {ceClick, ceUnhandledKey, ceDestroying, ceMouse, ceKey, ceChange})
        control->Events->Unsubscribe(event, this);
}

void TPopupHelper::HandleTargetKey(TComboData* data, TKeyboardData* key) {
  if (!IsDropDownKey(key)) return;
  ShowPopup(data);
  key->Handled = true;
}

void TPopupHelper::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  // Keeps the helper alive while handlers close the popup or remove targets.
  TRef<TPopupHelper> keep = TRef<TPopupHelper>::Share(this);
  TComboData* record = FindData(sender);
  TComboData* active = ActiveData();
  switch (tag) {
    case ceDestroying:
      // Only the destroying target removes its record, not its text control. When the target is
      // active, ActiveTarget is cleared before the popup closes.
      if (record && sender == record->Target) {
        if (sender == ActiveTarget) {
          ActiveTarget = nullptr;
          if (Popup) Popup->ClosePopup();
        }
        RemoveTarget(record->Target);
      }
      return;
    case ceChange:
      if (active && sender == active->TextControl) SelectMatchingItem();
      return;
    case ceMouse:
      // A wheel delta of zero or less steps back one item and a positive delta steps forward. This
      // works over the target or its text control without opening the popup.
      if (auto* mouse = static_cast<TFrameMouse*>(data); record && mouse && mouse->Kind == mkWheel)
        MoveSelection(record, mouse->WheelDelta <= 0 ? -1 : 1);
      return;
    case ceClick:
      if (record && sender == record->Target) ShowPopup(record);
      return;
    case ceKey:
      // Keys are taken only from the active text control or the popup's list.
      if (data && ((active && sender == active->TextControl) || (Popup && sender == Popup->GetList())))
        HandlePopupKey(static_cast<TKeyboardData*>(data));
      return;
    case ceUnhandledKey:
      if (record && sender == record->Target && data) HandleTargetKey(record, static_cast<TKeyboardData*>(data));
      return;
    default:
      TEventHandler::HandleEvent(sender, tag, data);
  }
}

// ---- Combo helper ----

void TComboHelper::Create(TFrameControl* owner) {
  TPopupHelper::Create(owner);
  Items = New<TStringList>();
  Items->SetCaseInsensitive(true);
  Text.clear();
  // While ReloadItems is true, every ShowPopup rebuilds the list from Items.
  ReloadItems = true;
}

void TComboHelper::Dispose() {
  // OnClose is cleared before the popup is freed, so PopupClosed does not run on a helper that is
  // being disposed.
  if (TPopupMenu* popup = std::exchange(Popup, nullptr)) {
    popup->OnClose = nullptr;
    popup->FreeForm();
  }
  Items.reset();
  TPopupHelper::Dispose();
}

// The close time feeds the reopen delay check in ShowPopup.
void TComboHelper::MarkPopupClosed(bool, const UnicodeString&) { PopupClosedTick = GetTimeMs(); }

UnicodeString TComboHelper::GetItemText(int32_t index) {
  return index >= 0 && index < ItemCount() ? Items->GetString(index) : UnicodeString();
}

TPopupMenu* TComboHelper::GetPopup() {
  if (!Popup) {
    Popup = New<TPopupMenu>(GetFormServices(Owner)).get();
    Popup->OnClose = [this](TPopupForm*) { PopupClosed(); };
    // The popup's height limit becomes two thirds of its default; for example, 600 becomes 400.
    Popup->MaxHeight = Popup->MaxHeight * 2 / 3;
  }
  return Popup;
}

void TComboHelper::RebuildPopup(bool reload) {
  if (!reload) return;
  TPopupMenu* popup = GetPopup();
  TFrameList* list = popup->GetList();
  list->BeginUpdate();
  // EndUpdate runs on both the normal path and the exception path, so BeginUpdate stays balanced.
  try {
    list->Clear();
    for (int32_t i = 0; i < ItemCount(); ++i) {
      UnicodeString text = Items->GetString(i);
      if (ItemFactory) {
        // An item made by the factory subscribes the popup to its clicks, so choosing it works
        // like a menu item. A null item is skipped, and with a factory the divider check does not
        // apply.
        if (TFrameListItem* item = ItemFactory(list, i, text)) item->GetEvents()->Subscribe(ceClick, popup);
      } else if (text == DividerText) {
        popup->AddDivider();
      } else {
        popup->AddItem(text);
      }
    }
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

void TComboHelper::WatchTextControl(TComboData* data, bool watch) {
  if (!data->TextControl) return;
  for (int32_t event : {ceKey, ceChange}) {
    if (watch)
      data->TextControl->GetEvents()->Subscribe(event, this);
    else if (data->TextControl->Events)
      data->TextControl->Events->Unsubscribe(event, this);
  }
}

void TComboHelper::ShowPopup(TComboData* data) {
  // A show that comes less than PopupReopenDelayMs after the last close does nothing.
  if (!data || GetTimeMs() - PopupClosedTick < PopupReopenDelayMs) return;
  if (IsPopupOpen()) {
    // A click on the open combo closes it.
    Popup->ClosePopup();
    return;
  }
  TRef<TComboHelper> keep = TRef<TComboHelper>::Share(this);
  TFrameControl* target = data->Target;
  ActiveTarget = target;
  if (OnPopup) OnPopup(target);
  TPopupMenu* popup = GetPopup();
  RebuildPopup(ReloadItems);
  popup->SizeToContent(target->Width);
  TFrameList* list = popup->GetList();
  // TextAtOpen is what a cancel restores; without GetText it stays empty.
  data->TextAtOpen.clear();
  if (data->GetText) {
    UnicodeString text = data->GetText(data->TextControl);
    // The first item whose start matches the current text gets focus; when nothing matches,
    // GetItem is passed -1.
    if (TFrameListItem* item = list->GetItem(ItemIndexOf(Items.get(), text, 0))) list->SetFocusedChild(item);
    data->TextAtOpen = text;
  }
  WatchTextControl(data, true);
  // Records which control had focus, checking the text control before the target.
  FocusTarget = data->TextControl && data->TextControl->Focused ? data->TextControl
                : target->Focused                               ? target
                                                                : nullptr;
  if (data->SetDropped) data->SetDropped(target, true);
  popup->Cancelled = false;

  // The popup switches to right alignment when it would pass the monitor's right edge. It moves
  // above only when it overflows the bottom and fits between the monitor top and the target top.
  // For example, with the monitor spanning 0..1080, a target 30 high with corner.Y 830, and a
  // popup height of 600: 1430 > 1080 and 600 <= 800, so it opens above.
  bool above = PreferAbove, alignRight = PreferAlignRight;
  TRect bounds = popup->Services ? popup->Services->GetBounds() : TRect{};
  int32_t w = bounds.Width(), h = bounds.Height();
  TPoint corner = target->ClientToScreen(0, target->Height);
  std::vector<TScreenArea> areas = GetScreenAreas();
  if (const TScreenArea* monitor = FindBestArea(areas, TRect{corner.X, corner.Y, corner.X + w, corner.Y + h}, true)) {
    const TRect& m = monitor->Bounds;
    if (!alignRight && corner.X + w > m.Right) alignRight = true;
    if (!above && corner.Y + h > m.Bottom && h <= corner.Y - target->Height - m.Top) above = true;
  }
  popup->Popup(target, above, alignRight);
  // The owner form hands its keys to the popup: Esc and Alt+Down reach the
  // combo through the list.
  list->GetEvents()->Subscribe(ceKey, this);
  list->SetFocus();
  if (TFrameListItem* first = list->GetItem(0)) {
    int32_t itemHeight = first->Height;
    int32_t view = popup->ListBox->Viewport->Height;
    // The page step is one viewport less one item, but at least two items; for example, with
    // 20-pixel items a 300-pixel view gives 280 and a 30-pixel view gives 40.
    int32_t large = view < 2 * itemHeight ? 2 * itemHeight : view - itemHeight;
    popup->ListBox->SetVertSteps(TScrollSteps{itemHeight, large});
  }
}

void TComboHelper::WriteText(TComboData* data, const UnicodeString& text, bool finalForOnSelect, bool finalForSetText) {
  // When OnSelect is set it takes the place of SetText; each callback gets its own final flag.
  if (OnSelect)
    OnSelect(this, data->TextControl, text, finalForOnSelect);
  else if (data->SetText)
    data->SetText(data->Target, data->TextControl, text, finalForSetText);
}

void TComboHelper::PopupClosed() {
  TRef<TComboHelper> keep = TRef<TComboHelper>::Share(this);
  TComboData* data = ActiveData();
  // ActiveData was read first; once ActiveTarget is cleared, later events no longer treat this
  // target as active.
  ActiveTarget = nullptr;
  FocusTarget = nullptr;
  if (TFrameList* list = Popup ? Popup->GetList() : nullptr; list && list->Events)
    list->Events->Unsubscribe(ceKey, this);
  // The target went while the popup was open: nothing to write back.
  if (!data) return;
  if (data->SetDropped) data->SetDropped(data->Target, false);
  WatchTextControl(data, false);
  // A cancel restores TextAtOpen. A close without a cancel and without a chosen item writes
  // nothing.
  if (Popup->Cancelled) {
    Text = data->TextAtOpen;
    WriteText(data, Text, true, true);
    MarkPopupClosed(true, Text);
  } else if (int32_t index = Popup->GetChosenIndex(); index >= 0) {
    Text = GetItemText(index);
    WriteText(data, Text, true, true);
    MarkPopupClosed(false, Text);
  }
}

void TComboHelper::HandleTargetKey(TComboData* data, TKeyboardData* key) {
  if (key->Kind != kkDown) return;
  TPopupHelper::HandleTargetKey(data, key);
  // After the drop-down key has been handled, or when any modifier is held, the stepping keys
  // below are ignored.
  if (key->Handled || ModifiersOf(key) != 0) return;
  int32_t count = ItemCount();
  int32_t delta;
  switch (key->Key) {
    // Page keys move four items, while Home and End move by the item count, which the clamp in
    // MoveSelection turns into the first and last allowed items.
    case VK_PRIOR:
      delta = -4;
      break;
    case VK_NEXT:
      delta = 4;
      break;
    case VK_END:
      delta = count;
      break;
    case VK_HOME:
      delta = -count;
      break;
    case VK_UP:
      delta = -1;
      break;
    case VK_DOWN:
      delta = 1;
      break;
    default:
      return;
  }
  key->Handled = true;
  MoveSelection(data, delta);
}

void TComboHelper::MoveSelection(TComboData* data, int32_t delta) {
  // Only a focused target steps, so the wheel over an unfocused combo does nothing.
  if (!data || !data->Target->Focused) return;
  int32_t count = ItemCount();
  UnicodeString text;
  if (count > 0) {
    UnicodeString current = data->GetText ? data->GetText(data->TextControl) : UnicodeString();
    // Stepping stays within StartIndex..count-1. For example, with StartIndex 2, count 5, the
    // current text at 3 and delta -4, 3-4 gives -1, which is clamped to 2. Text with no match
    // gives -1, so Down lands on the first allowed item.
    int32_t low = std::min(std::max(StartIndex, 0), count - 1);
    int32_t i = std::clamp(ItemIndexOf(Items.get(), current, StartIndex) + delta, low, count - 1);
    // A divider is no choice: go on in the same direction, else back.
    int32_t step = delta < 0 ? -1 : 1;
    // Scans from the given index in one direction, within range, for the first item that is not a
    // divider.
    auto choice = [&](int32_t from, int32_t dir) {
      for (int32_t j = from; j >= low && j < count; j += dir)
        if (Items->GetString(j) != DividerText) return j;
      return -1;
    };
    int32_t found = choice(i, step);
    if (found < 0) found = choice(i, -step);
    // If only dividers can be reached, nothing is written; with no items at all, an empty text is
    // written.
    if (found < 0) return;
    text = Items->GetString(found);
  }
  // Our own write is no typed text to match.
  bool watching = data->Target == ActiveTarget;
  if (watching) WatchTextControl(data, false);
  WriteText(data, text, false, true);
  if (watching) WatchTextControl(data, true);
}

void TComboHelper::HandlePopupKey(TKeyboardData* key) {
  if (key->Key == VK_ESCAPE) {
    // Escape cancels only on key down, but key-down and key-up are both marked handled.
    if (key->Kind == kkDown && Popup) {
      Popup->Cancelled = true;
      Popup->ClosePopup();
    }
    key->Handled = true;
  } else if (IsDropDownKey(key)) {
    if (Popup) Popup->ClosePopup();
    key->Handled = true;
  } else {
    // Other keys are marked as not handled, so they pass on.
    key->Handled = false;
  }
}

void TComboHelper::SelectMatchingItem() {
  TComboData* data = ActiveData();
  if (!data || !data->GetText || !Popup) return;
  UnicodeString text = data->GetText(data->TextControl);
  TFrameList* list = Popup->GetList();
  // If the focused item already starts with the typed text, focus stays there, so typing more of
  // that item does not jump to an earlier match.
  if (TFrameListItem* focused = list->GetFocusedItem()) {
    UnicodeString shown = GetItemText(focused->ItemIndex);
    int32_t n = int32_t(text.size());
    if (int32_t(shown.size()) >= n && CompareTextRange(shown, text, 1, 1, n, n) == 0) return;
  }
  if (TFrameListItem* item = list->GetItem(ItemIndexOf(Items.get(), text, StartIndex))) list->SetFocusedChild(item);
}

// ---- Icon anchor ----

void TIconAnchorHelper::Create(TFrameControl* control, TFrameControl* icon) {
  TEventHandler::Create();
  Control = control;
  Icon = icon;
  control->GetEvents()->Subscribe(ceResized, this);
  // Runs the handler once so the icon is placed before the first resize.
  HandleEvent(control, ceResized, nullptr);
}

void TIconAnchorHelper::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (sender != Control || tag != ceResized || !Icon) {
    TEventHandler::HandleEvent(sender, tag, data);
    return;
  }
  TControlStyles* styles = Control->GetControlStyles();
  double s = styles ? styles->ScaleX : 1.0;
  // The icon is right-aligned 8 scaled pixels from the right edge and centred vertically. For
  // example, with a 120x24 control, a 7x4 icon and scale 1.5, x = 120-7-12 = 101 and y = 10.
  Icon->SetPosition(Control->Width - Icon->Width - int32_t(std::trunc(8 * s)), (Control->Height - Icon->Height) / 2);
}

// ---- Process-wide ----

int32_t ItemIndexOf(TStringList* items, const UnicodeString& text, int32_t start) {
  if (!items) return -1;
  int32_t n = int32_t(text.size());
  // A prefix match, case-folded through CompareTextRange, that returns the first match at or after
  // start; a negative start counts as 0, and a null list or no match gives -1.
  for (int32_t i = std::max(start, 0); i < items->GetCount(); ++i) {
    UnicodeString item = items->GetString(i);
    if (int32_t(item.size()) >= n && CompareTextRange(item, text, 1, 1, n, n) == 0) return i;
  }
  return -1;
}

TFrameControl* AddDropDownIcon(TFrameControl* control) {
  TControlStyles* styles = control->GetControlStyles();
  double s = styles ? styles->ScaleX : 1.0;
  // At scale 1 the bitmap is 7x4 and the triangle's rows are 7, 5, 3 and 1 pixels wide.
  int32_t w = int32_t(std::trunc(7 * s)), h = int32_t(std::trunc(4 * s));
  TARGB colour = styles ? styles->TextFrame : 0xFF000000u;
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(w, h, PixelFormatA8R8G8B8);
  // A downward triangle: row r keeps r pixels clear at each end.
  for (int32_t r = 0; r < h && r < w - r; ++r) FillDirectBitmapRect(bitmap.get(), TRect{r, r, w - r, r + 1}, colour);
  TFrameImage* icon = CreateImageControl(control->CreateChildFrame());
  icon->SetBitmap(ImageFromBitmap(bitmap.get(), true, u"").Detach(), true, ismFitControl);
  // The anchor helper lives in the icon's tags and keeps the icon in place as the control resizes.
  icon->GetTags()->Add(New<TIconAnchorHelper>(control, icon).Detach());
  return icon;
}

TComboHelper* GetComboHelper(TFrameControl* owner, TFrameControl* button, bool addIcon) {
  if (!button) return nullptr;
  // There is one helper per button, so a second call returns it and adds no second icon.
  if (auto* existing = button->FindTag<TComboHelper>()) return existing;
  if (addIcon) AddDropDownIcon(button);
  // Without an owner, the button's root control supplies the form services for the popup.
  TRef<TComboHelper> combo = New<TComboHelper>(owner ? owner : button->GetRootControl());
  TFrameCaption* caption = nullptr;
  std::function<void(TFrameControl*, bool)> setDropped;
  // Only plain and speed buttons give a caption and a dropped state; any other control gets
  // neither, so GetText returns empty text.
  if (auto* plain = dynamic_cast<TFrameButton*>(button)) {
    caption = plain->GetCaptionControl();
    setDropped = [](TFrameControl* target, bool down) { static_cast<TFrameButton*>(target)->SetDown(down); };
  } else if (auto* speed = dynamic_cast<TFrameSpeedButton*>(button)) {
    caption = speed->GetCaptionControl();
    setDropped = [](TFrameControl* target, bool down) { static_cast<TFrameSpeedButton*>(target)->SetDown(down); };
  }
  combo->AddTarget(
      button, caption,
      [](TFrameControl* text) {
        auto* c = dynamic_cast<TFrameCaption*>(text);
        return c ? c->Text : UnicodeString();
      },
      [](TFrameControl*, TFrameControl* text, const UnicodeString& value, bool) {
        if (auto* c = dynamic_cast<TFrameCaption*>(text)) c->SetText(value);
      },
      std::move(setDropped));
  TComboHelper* result = combo.get();
  // The button's tags free it with the button.
  button->GetTags()->Add(combo.Detach());
  return result;
}

// Resets the drop-down shortcut to Alt+Down.
void InitKvFrameComboBox() {
  DropDownKey = VK_DOWN;
  DropDownModifiers = fsAlt;
}

void DoneKvFrameComboBox() {}
