/*
 * Shows a form in its own popup window beside a control of another form, and closes it on Escape
 * or when the owner's root control moves or resizes. Popup places the form at the control's edge
 * within the monitor, and ShowAt shows it and starts watching the owner. The close query stops the
 * watch and calls PopupClosed. TPopupMenu fills such a form with a list box: a click records the
 * chosen item and closes the popup, and PopupClosed sets Cancelled when nothing was chosen.
 */
#include "ui/kvPopupForm.h"

#include <algorithm>

#include "platform/win/winWindowSystem.h"
#include "ui/kvDrawFormServices.h"

namespace {

constexpr int32_t PopupWindowKind = 5;

}  // namespace

// ---- Popup form ----

void TPopupForm::Create(int32_t theme) {
  // The theme index and accelerated-surface setting are global, so they are switched only around
  // the window's creation and restored even when it throws. Theme 2 selects index 1; any other
  // value selects 0.
  int32_t savedTheme = CurrentThemeIndex;
  bool savedSurface = UseAcceleratedSurface;
  CurrentThemeIndex = theme == 2 ? 1 : 0;
  UseAcceleratedSurface = false;
  try {
    PopupServices = CreateFormServices(PopupWindowKind, true);
    TFormComponent::Create(PopupServices->RootControl, true, true, true);
    // Closing a popup never ends the program.
    PopupServices->CloseAction = 0;
  } catch (...) {
    CurrentThemeIndex = savedTheme;
    UseAcceleratedSurface = savedSurface;
    throw;
  }
  CurrentThemeIndex = savedTheme;
  UseAcceleratedSurface = savedSurface;
  // keep holds the form through OnClose. WatchOwner runs before OwnerServices is cleared because
  // it reads it, and returning true lets the close go on.
  PopupServices->OnCloseQuery = [this](TFormServices*) {
    TRef<TPopupForm> keep = TRef<TPopupForm>::Share(this);
    PopupClosed();
    WatchOwner(false);
    OwnerServices = nullptr;
    return true;
  };
  SetFocus();
}

void TPopupForm::FreeForm() {
  // Unhooks the close query, which captures this, so a later close of the services does not call
  // into the form.
  if (TRef<TFormServices> services = std::move(PopupServices)) services->OnCloseQuery = nullptr;
}

void TPopupForm::PopupClosed() {
  if (OnClose) OnClose(this);
}

void TPopupForm::WatchOwner(bool watch) {
  TFrameControl* root = OwnerServices ? OwnerServices->RootControl : nullptr;
  if (!root) return;
  for (int32_t event : {ceMoved, ceResized}) {
    if (watch)
      root->GetEvents()->Subscribe(event, this);
    else if (root->Events)
      root->Events->Unsubscribe(event, this);
  }
}

bool TPopupForm::ShowAt(TFormServices* ownerServices, TPoint position) {
  // Refused while the form already has an owner or is visible.
  if (OwnerServices || !ownerServices || !Services || Services->IsVisible()) return false;
  Services->SetPosition(position.X, position.Y);
  Services->Show(ownerServices);
  OwnerServices = ownerServices;
  WatchOwner(true);
  return true;
}

bool TPopupForm::Popup(TFrameControl* control, bool above, bool alignRight) {
  TFormServices* ownerServices = control ? GetFormServices(control) : nullptr;
  if (!ownerServices || !Services) return false;
  TPoint anchor = control->ClientToScreen(alignRight ? control->Width : 0, above ? 0 : control->Height);
  TRect bounds = Services->GetBounds();
  int32_t w = bounds.Width(), h = bounds.Height();
  int32_t x = alignRight ? anchor.X - w : anchor.X;
  int32_t y = above ? anchor.Y - h : anchor.Y;
  std::vector<TScreenArea> areas = GetScreenAreas();
  // Each axis is clamped on one side only. Example: below a control whose bottom is at screen y
  // 700, a 200-high popup on a monitor ending at 768 moves up to y 568.
  if (const TScreenArea* monitor = FindBestArea(areas, TRect{x, y, x + w, y + h}, true)) {
    const TRect& m = monitor->Bounds;
    x = alignRight ? std::min(x, m.Right - w) : std::max(x, m.Left);
    y = above ? std::max(y, m.Top) : std::min(y, m.Bottom - h);
  }
  return ShowAt(ownerServices, TPoint{x, y});
}

void TPopupForm::ClosePopup() {
  if (Services) Services->Close(1);
}

void TPopupForm::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (OwnerServices && sender == OwnerServices->RootControl && (tag == ceMoved || tag == ceResized)) ClosePopup();
  TFormComponent::HandleEvent(sender, tag, data);
}

void TPopupForm::UnhandledKeyEvent(TKeyboardData* key) {
  if (key->Kind == kkDown && key->Key == VK_ESCAPE) {
    key->Handled = true;
    ClosePopup();
    return;
  }
  TFormComponent::UnhandledKeyEvent(key);
}

void TPopupForm::Resized() {
  if (Services) Services->SetClientSize(Width, Height);
  TFormComponent::Resized();
}

// ---- Popup menu ----

void TPopupMenu::Create(TFormServices* ownerFormServices) {
  TPopupForm::Create(0);
  OwnerFormServices = ownerFormServices;
  // Two pixels are taken off the primary work area for the one-pixel border above and below.
  MaxHeight = PrimaryWorkArea().Height() - 2;
}

void TPopupMenu::Dispose() {
  SetChosen(nullptr);
  TPopupForm::Dispose();
}

void TPopupMenu::CreateContent() {
  ListBox = New<TFrameListBox>(CreateChildFrame()).get();
  ListBox->SetName(u"MenuListBox");
  // A one-pixel border stays free around it.
  ListBox->SetPosition(1, 1);
  ListBox->Flags |= lbfWheelBySmallStep;
  ListBox->Viewport->SetColour(0);
  ListBox->FitListToClient = true;
  TFrameList* list = ListBox->List;
  list->SetName(u"MenuList");
  list->SetFocus();
  list->HotTracking = true;
  list->SetColor(0);
}

TFrameListItem* TPopupMenu::AddItem(const UnicodeString& text) {
  TFrameListItem* item = GetList()->AddTextItem(text);
  if (item) item->GetEvents()->Subscribe(ceClick, this);
  return item;
}

TFrameListItem* TPopupMenu::AddDivider() { return GetList()->InsertDivider(GetList()->Count(), -1); }

int32_t TPopupMenu::GetChosenIndex() const {
  TFrameListItem* item = GetList() ? GetList()->GetFocusedItem() : nullptr;
  if (!item || dynamic_cast<TDivItem*>(item)) return -1;
  return item->ItemIndex;
}

void TPopupMenu::SizeToContent(int32_t minWidth) {
  if (!ListBox || !Services) return;
  // edges is the window's frame width beyond the client area, and 2 more pixels go to the border,
  // so minWidth is a whole-window width. Example: minWidth 200 with edges 8 asks for a list at
  // least 190 wide.
  int32_t edges = Services->GetBounds().Width() - Width;
  int32_t w = std::max(minWidth - edges - 2, ListBox->GetAutoWidth());
  TFrameList* list = GetList();
  list->SetWidthFitHeight(w);
  int32_t width = list->Width, height = list->Height;
  if (height > MaxHeight) {
    height = MaxHeight;
    // The list box is first sized at the capped height so that its viewport narrows by the
    // vertical bar; that difference is then added to the width.
    ListBox->SetSize(width, height);
    // Room for the vertical bar.
    width += ListBox->Width - ListBox->Viewport->Width;
  }
  ListBox->SetSize(width, height);
  SetSize(width + 2, height + 2);
}

void TPopupMenu::SetChosen(TFrameListItem* item) {
  if (item == Chosen) return;
  if (Chosen && Chosen->Events) Chosen->Events->Unsubscribe(ceDestroying, this);
  Chosen = item;
  if (Chosen) Chosen->GetEvents()->Subscribe(ceDestroying, this);
}

void TPopupMenu::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == ceClick && dynamic_cast<TFrameListItem*>(sender)) {
    // The focused item becomes the choice. Closing then reaches PopupClosed through the close
    // query.
    SetChosen(GetList()->GetFocusedItem());
    ClosePopup();
    return;
  }
  if (tag == ceDestroying && sender && sender == Chosen) {
    Chosen = nullptr;
    return;
  }
  TPopupForm::HandleEvent(sender, tag, data);
}

void TPopupMenu::PopupClosed() {
  // Focus goes back to the choice, or to none when nothing was clicked, so that GetChosenIndex,
  // which reads the focused item, gives the result after closing.
  if (TFrameList* list = GetList()) list->SetFocusedChild(Chosen);
  Cancelled = Chosen == nullptr;
  TPopupForm::PopupClosed();
  // The next opening starts without a choice, also when the items stay.
  SetChosen(nullptr);
}
