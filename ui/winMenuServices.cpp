/*
 * Backs the framework's menu services with native window menus, and shows popups as drawn lists.
 * BuildNativeMenu mirrors a menu description into a native menu by position, and MenuItemClicked
 * maps a click back to the description by that same position. Each main-menu item owns one item of
 * the services' bar and rebuilds its sub-menu lazily when that sub-menu opens. With dark styles
 * the bar is owner-drawn from a theme of system and style colours. InitWinMenuServices swaps in
 * this unit's factories and popup hook and keeps the previous ones for DoneWinMenuServices to
 * restore, so the two calls must be paired.
 */
#include "ui/winMenuServices.h"

#include <algorithm>

#include "core/SystemInfoAPI.h"
#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "core/winGdiAPI.h"
#include "core/winGdiFontAPI.h"
#include "text/winFontUtils.h"
#include "ui/kvControlStyles.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameControlStyles.h"
#include "ui/kvFrameList.h"
#include "ui/kvPopupForm.h"

namespace {

// The system-metrics index for the height of a menu bar row.
constexpr int32_t SM_CYMENU = 15;
// A description with this name carries a native shell menu in Attached.
const UnicodeString ShellMenuName = u":shell";

// The form over which PopupMenuAt shows while services track a popup.
TFormServices* TrackingOwner = nullptr;

// "&&" stands for one '&', a single '&' marks the access key.
UnicodeString CaptionWithoutAmpersands(const UnicodeString& caption) {
  UnicodeString text;
  for (size_t i = 0; i < caption.size(); ++i) {
    // The character after an '&' is always kept, so "&File" gives "File" and "A&&B" gives "A&B"; a
    // trailing '&' is dropped.
    if (caption[i] == u'&' && ++i >= caption.size()) break;
    text += caption[i];
  }
  return text;
}

// The drawn services of the window behind controller; nil once it went.
TFormServices* ServicesOfController(TFormController* controller) {
  // A null controller, or a form that is not a service form, gives null.
  auto* form = dynamic_cast<TServiceForm*>(controller ? controller->Form : nullptr);
  return form ? form->Services : nullptr;
}

TFormServices* ActiveFormServices() {
  // Only the form of the active window counts; a non-service form gives null.
  TKvForm* form = FindFormByHandle(WindowSystem().GetActiveWindow());
  auto* serviceForm = dynamic_cast<TServiceForm*>(form);
  return serviceForm ? serviceForm->Services : nullptr;
}

// The point moved so that a w × h rectangle there stays on its monitor.
TPoint KeepOnMonitor(TPoint p, int32_t w, int32_t h) {
  std::vector<TScreenArea> areas = GetScreenAreas();
  // The monitor is the best match for the rectangle; when none is found the point is returned
  // unchanged.
  const TScreenArea* monitor = FindBestArea(areas, TRect{p.X, p.Y, p.X + w, p.Y + h}, true);
  if (!monitor) return p;
  const TRect& m = monitor->Bounds;
  // Each axis is first pulled back so the far edge fits, then pushed forward to the monitor's
  // origin, which wins when the rectangle is larger than the monitor. For example, a monitor
  // spanning 0–1920 with x 1800 and w 300 gives 1620.
  return TPoint{std::max(std::min(p.X, m.Right - w), m.Left), std::max(std::min(p.Y, m.Bottom - h), m.Top)};
}

// Runs the loop until the popup closed (or the program ends).
void WaitForClose(TPopupMenu* popup) {
  // OwnerServices becoming null marks the popup as closed; a terminating application also ends the
  // wait.
  while (popup->OwnerServices && Application && !Application->GetTerminated()) {
    Application->ProcessMessages();
    // Sleeps a millisecond between passes so the wait does not busy-loop while the popup stays
    // open.
    if (popup->OwnerServices) DelayMs(1);
  }
}

// A text of the screen DC in font.
SIZE TextExtent(HDC dc, const UnicodeString& text) {
  SIZE size;
  GdiFontAPI().GetTextExtentPoint32W(dc, text.data(), int32_t(text.size()), size);
  return size;
}

void FillSolid(HDC dc, const TRect& rect, TFColor colour) {
  // ExtTextOutW with ETO_OPAQUE and no text fills rect with the background colour, so that colour
  // is set first.
  GdiFontAPI().SetBkColor(dc, FColorToColorRef(colour));
  GdiFontAPI().ExtTextOutW(dc, rect.Left, rect.Top, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
}

}  // namespace

// ---- Native menus ----

void TDescMenu::Dispose() {
  Description.reset();
  TKvMenu::Dispose();
}

void BuildNativeMenu(TDescMenu* native, TMenuDesc* menu) {
  // The native menu keeps a share of the description so that MenuItemClicked can map clicks back
  // to it.
  native->Description = TRef<TMenuDesc>::Share(menu);
  for (int32_t i = 0; i < menu->Count(); ++i) {
    // Items are reused by position and missing ones appended, so a rebuild touches only what
    // differs; surplus trailing items are deleted after the loop.
    TKvMenuItem* item = i < native->GetCount() ? native->GetItem(i) : native->AddItem();
    item->OnClick = &MenuItemClicked;
    const TMenuItemDesc& source = menu->Items[size_t(i)];
    uint32_t state = 0;
    // A "-" caption is a separator: it loses any sub-menu and shortcut and keeps state 0.
    if (source.Caption == u"-") {
      if (item->SubMenu) item->SetSubMenu(nullptr);
      if (item->Caption != source.Caption) item->SetCaption(source.Caption);
      item->ShortCut = {};
      item->ShortCutExtra = 0;
    } else {
      if (source.Disabled) state |= MenuItemDisabled;
      if (item->Caption != source.Caption) item->SetCaption(source.Caption);
      TMenuDesc* sub = source.SubMenu.get();
      // For a shell sub-menu, its attached native menu is used in place of one built from the
      // description.
      bool shell = sub && sub->Name == ShellMenuName;
      if (shell || (sub && sub->Count() > 0)) {
        item->ShortCut = {};
        item->ShortCutExtra = 0;
        if (shell) {
          auto* shellMenu = dynamic_cast<TKvMenu*>(sub->Attached.get());
          if (item->SubMenu.get() != shellMenu) item->SetSubMenu(TRef<TKvMenu>::Share(shellMenu));
        } else {
          // An existing built sub-menu is rebuilt in place; anything else, such as a shared shell
          // menu, is replaced by a new one.
          auto* nativeSub = dynamic_cast<TDescMenu*>(item->SubMenu.get());
          if (!nativeSub) {
            TRef<TDescMenu> made = New<TDescMenu>();
            nativeSub = made.get();
            item->SetSubMenu(std::move(made));
          }
          BuildNativeMenu(nativeSub, sub);
        }
      } else {
        // An empty sub-menu is no sub-menu: the item is a plain command.
        if (item->SubMenu) item->SetSubMenu(nullptr);
        // Radio and check marks apply only to plain command items.
        if (source.Shortcut.Marks & MenuMarkRadio) state |= MenuItemRadio;
        if (source.Shortcut.Marks & MenuMarkCheck) state |= MenuItemChecked;
        item->ShortCut = source.Shortcut.Key;
        item->ShortCutExtra = source.Shortcut.Extra;
      }
      // The item at DefaultIndex gets the default state whether or not it opens a sub-menu.
      if (i == menu->DefaultIndex) state |= MenuItemDefault;
    }
    // State is set only when it changed, leaving unchanged native items untouched.
    if (item->State != state) item->SetState(state);
  }
  while (native->GetCount() > menu->Count()) native->DeleteItem(native->GetCount() - 1);
}

void MenuItemClicked(TKvMenuItem* item) {
  // Items that open a sub-menu, and items outside a described menu, raise no selection.
  auto* menu = item && !item->SubMenu ? dynamic_cast<TDescMenu*>(item->Menu) : nullptr;
  if (!menu || !menu->Description) return;
  auto found = std::find_if(menu->Items.begin(), menu->Items.end(),
                            [item](const TRef<TKvMenuItem>& entry) { return entry.get() == item; });
  if (found == menu->Items.end()) return;
  // A Click handler may rebuild the menu and drop the description.
  TRef<TMenuDesc> description = menu->Description;
  // The item's position in the native menu is its description index, because BuildNativeMenu keeps
  // the two aligned.
  description->Select(int32_t(found - menu->Items.begin()));
}

// ---- Theme ----

void TMenuTheme::Create(TControlStyles* styles) {
  TRefObject::Create();
  Font = styles->Store->DefaultFont;
  NormalBack = Font.BackColor;
  // Highlight colours come from the system colours, not from the styles.
  HighlightText = ColorRefToFColor(GdiFontAPI().GetSysColor(COLOR_HIGHLIGHTTEXT));
  HighlightBack = ColorRefToFColor(GdiFontAPI().GetSysColor(COLOR_MENUHILIGHT));
  // Gray text is the colour halfway along the style store's ramp.
  GrayText = ARGBToFColor(styles->Store->RampColor(0.5f));
}

// ---- Bar items ----

void TWinMainMenuItem::Create(TWinMenuServices* services, TRef<TMenuDesc> menu) {
  TMainMenuItem::Create(services, std::move(menu));
  WinServices = services;
  // Each main item owns one native bar item, appended at the end of the bar.
  NativeItem = services->MenuBar->AddItem();
  // The handler captures this item; MainItemRemoved clears it when the item leaves the bar.
  NativeItem->OnClick = [this](TKvMenuItem*) { Click(); };
}

void TWinMainMenuItem::Dispose() {
  TakeOffBar();
  TMainMenuItem::Dispose();
}

void TWinMainMenuItem::UpdateState() {
  if (!NativeItem) return;
  if (NativeItem->Caption != Caption) NativeItem->SetCaption(Caption);
  // Only the disabled and hidden bits are managed here; the native item's other state bits are
  // kept.
  uint32_t state = NativeItem->State & ~(MenuItemDisabled | MenuItemHidden);
  if (Disabled) state |= MenuItemDisabled;
  if (Hidden) state |= MenuItemHidden;
  if (state != NativeItem->State) NativeItem->SetState(state);
}

void TWinMainMenuItem::UpdateSubMenu() {
  if (!NativeItem) return;
  // A missing or empty description removes the sub-menu, so the bar item acts as a plain command.
  if (!MenuDesc || MenuDesc->Count() == 0) {
    if (NativeItem->SubMenu) NativeItem->SetSubMenu(nullptr);
    SubMenuPending = false;
    return;
  }
  // An existing sub-menu is only marked here; SubMenuOpening rebuilds it on its next opening
  // instead of on every change.
  if (NativeItem->SubMenu) {
    // Built again when it next opens.
    SubMenuPending = true;
    return;
  }
  TRef<TDescMenu> sub = New<TDescMenu>();
  // The opening hook lets the owner refresh the description before the sub-menu is shown.
  sub->OnPopup = [this](TKvMenu* menu) { SubMenuOpening(menu); };
  BuildNativeMenu(sub.get(), MenuDesc.get());
  SubMenuPending = false;
  NativeItem->SetSubMenu(std::move(sub));
}

void TWinMainMenuItem::SubMenuOpening(TKvMenu* menu) {
  // Click may lead the owner to remove this item, so a reference keeps it alive for the rest of
  // the method.
  TRef<TWinMainMenuItem> keep = TRef<TWinMainMenuItem>::Share(this);
  // The owner refreshes the description first.
  Click();
  auto* native = dynamic_cast<TDescMenu*>(menu);
  // Nothing is rebuilt unless a change was marked since the last build.
  if (!SubMenuPending || !native || !MenuDesc) return;
  SubMenuPending = false;
  BuildNativeMenu(native, MenuDesc.get());
}

// ---- Services ----

void TWinMenuServices::Create(TFormController* controller, TRef<TMenuTheme> theme) {
  TMenuServices::Create();
  Controller = TRef<TFormController>::Share(controller);
  Theme = std::move(theme);
  MenuBar = New<TKvMenu>();
  if (Theme) {
    MenuBar->SetOwnerDraw(true);
    // Owner drawing and the measure and draw handlers are set up only with a theme; without one
    // the bar is drawn natively.
    MenuBar->OnMeasureItem = [this](TKvMenuItem* item, uint32_t& w, uint32_t& h) { MeasureBarItem(item, w, h); };
    MenuBar->OnDrawItem = [this](TKvMenuItem* item, HDC dc, TRect& rect, bool selected) {
      DrawBarItem(item, dc, rect, selected);
    };
  }
  AttachMainMenu(Controller->Form, MenuBar.get());
}

void TWinMenuServices::Dispose() {
  // Main items can outlive the services, so their back-pointers are cleared before the bar is
  // released.
  for (TMainMenuItem* item : MainItems)
    if (auto* win = dynamic_cast<TWinMainMenuItem*>(item)) {
      win->WinServices = nullptr;
      win->NativeItem = nullptr;
    }
  if (MenuBar) {
    DetachMainMenu(MenuBar.get());
    // The handlers capture this, so they are removed before the services go.
    MenuBar->OnMeasureItem = nullptr;
    MenuBar->OnDrawItem = nullptr;
  }
  MenuBar.reset();
  PopupMenu.reset();
  Theme.reset();
  Controller.reset();
  TMenuServices::Dispose();
}

TRef<TMainMenuItem> TWinMenuServices::CreateMainMenuItem(TRef<TMenuDesc> menu, const UnicodeString& caption,
                                                         std::function<void(TMainMenuItem* item)> onClick) {
  TRef<TWinMainMenuItem> item = New<TWinMainMenuItem>(this, std::move(menu));
  FinishMainItem(item.get(), caption, std::move(onClick));
  return item;
}

void TWinMenuServices::MainItemRemoved(TMainMenuItem* item) {
  auto* win = dynamic_cast<TWinMainMenuItem*>(item);
  if (!win) return;
  // Exchanging first means a second removal of the same item finds no native item and stops there.
  TKvMenuItem* native = std::exchange(win->NativeItem, nullptr);
  win->WinServices = nullptr;
  if (!native || !MenuBar) return;
  native->OnClick = nullptr;
  // Unhooking the opening handler stops a sub-menu still referenced elsewhere from calling back
  // into the removed item.
  if (native->SubMenu) native->SubMenu->OnPopup = nullptr;
  for (int32_t i = 0; i < MenuBar->GetCount(); ++i)
    if (MenuBar->GetItem(i) == native) {
      MenuBar->DeleteItem(i);
      break;
    }
}

void TWinMenuServices::TrackPopupMenu(int32_t x, int32_t y, TMenuDesc* menu) {
  if (!menu) return;
  TRef<TKvMenu> shown;
  // A shell description is shown through its attached native menu as it is.
  if (menu->Name == ShellMenuName) {
    shown = TRef<TKvMenu>::Share(dynamic_cast<TKvMenu*>(menu->Attached.get()));
  } else {
    PopupMenu.reset();
    PopupMenu = New<TDescMenu>();
    BuildNativeMenu(PopupMenu.get(), menu);
    // A popup opened from a Click replaces PopupMenu while this one shows.
    shown = PopupMenu;
  }
  if (!shown) return;
  // TrackingOwner tells ShowDrawnPopupMenu which form to show over. The previous value is restored
  // afterwards, also on an exception, so nested popups get their outer owner back.
  TFormServices* saved = std::exchange(TrackingOwner, ServicesOfController(Controller.get()));
  try {
    PopupMenuAt(shown.get(), x, y, false);
  } catch (...) {
    TrackingOwner = saved;
    throw;
  }
  TrackingOwner = saved;
}

void TWinMenuServices::RebuildMenuBar() {
  TKvForm* form = Controller ? Controller->Form : nullptr;
  // The client height is sampled only when there is a listener, so OnChange fires only when
  // re-attaching changed it; for example, a height of 500 becoming 481 fires it once.
  bool watch = OnChange && form;
  int32_t height = watch ? form->GetClientSize().Y : 0;
  DetachMainMenu(MenuBar.get());
  AttachMainMenu(form, MenuBar.get());
  if (watch && form->GetClientSize().Y != height) OnChange(this);
}

void TWinMenuServices::MeasureBarItem(TKvMenuItem* item, uint32_t& width, uint32_t& height) {
  if (!Theme) return;
  // A font is made from the theme for each measurement and deleted afterwards; the screen DC is
  // used because no item DC is given.
  HFONT font = CreateFontFromParams(Theme->Font);
  HDC dc = GdiAPI().GetDC(0);
  HFONT previous = GdiFontAPI().SelectFont(dc, font);
  width = uint32_t(std::max(0, TextExtent(dc, CaptionWithoutAmpersands(item->Caption)).cx));
  GdiFontAPI().SelectFont(dc, previous);
  GdiFontAPI().DeleteFont(font);
  GdiAPI().ReleaseDC(0, dc);
  // The height is the system's menu-bar row height, whatever the text.
  height = uint32_t(std::max(0, SystemInfoAPI().GetSystemMetrics(SM_CYMENU)));
}

void TWinMenuServices::DrawBarItem(TKvMenuItem* item, HDC dc, TRect& rect, bool selected) {
  if (!Theme) return;
  TFColor text = Theme->Font.TextColor;
  if (item->State & MenuItemDisabled) text = Theme->GrayText;
  // Selection wins over disabled: a selected disabled item uses the highlight text colour.
  if (selected) text = Theme->HighlightText;
  if (selected) {
    FillSolid(dc, rect, Theme->HighlightBack);
  } else {
    FillSolid(dc, rect, Theme->NormalBack);
    // The last shown item also paints the empty rest of the bar.
    std::vector<TKvMenuItem*> shown = MenuBar->ShownItems();
    TKvForm* form = Controller ? Controller->Form : nullptr;
    if (form && !shown.empty() && shown.back() == item)
      FillSolid(dc, TRect{rect.Right, rect.Top, form->GetClientSize().X, rect.Bottom}, Theme->NormalBack);
  }
  UnicodeString caption = CaptionWithoutAmpersands(item->Caption);
  HFONT font = CreateFontFromParams(Theme->Font);
  HFONT previous = GdiFontAPI().SelectFont(dc, font);
  SIZE size = TextExtent(dc, caption);
  // A transparent background lets the fill drawn above show behind the text.
  GdiFontAPI().SetBkMode(dc, TRANSPARENT);
  GdiFontAPI().SetTextColor(dc, FColorToColorRef(text));
  // The caption is centred on both axes and clipped to rect; for example, a 40-wide caption in a
  // 60-wide rect starts 10 pixels in.
  GdiFontAPI().ExtTextOutW(dc, rect.Left + (rect.Width() - size.cx) / 2, rect.Top + (rect.Height() - size.cy) / 2,
                           ETO_CLIPPED, &rect, caption.data(), int32_t(caption.size()), nullptr);
  GdiFontAPI().SelectFont(dc, previous);
  GdiFontAPI().DeleteFont(font);
}

// ---- Factories ----

TRef<TMenuServices> CreateWinMenuServices(HWND wnd, TControlStyles* styles) {
  TKvForm* form = FindFormByHandle(wnd);
  // A window without a known form gets no services.
  if (!form) return nullptr;
  TRef<TMenuTheme> theme;
  // A theme, and with it an owner-drawn bar, is made only for dark styles.
  if (styles && styles->IsDark()) theme = New<TMenuTheme>(styles);
  return New<TWinMenuServices>(form->Controller.get(), std::move(theme));
}

TRef<TMenuDesc> CreateWinShellMenuDesc(const UnicodeString& folder, const UnicodeString* names, int32_t count,
                                       int32_t max) {
  UnicodeString list;
  int32_t taken = 0;
  // At most max non-empty names are joined with ';'; empty names are skipped and not counted. For
  // example, {"a", "", "b"} with max 5 gives "a;b".
  for (int32_t i = 0; i < count && taken < std::min(max, count + 1); ++i) {
    if (names[i].empty()) continue;
    if (taken++ > 0) list += u';';
    list += names[i];
  }
  TRef<TKvExplorerMenu> shell = New<TKvExplorerMenu>(0, folder, list);
  // When there is no shell menu for those names, no description is made.
  if (!shell->HasShellMenu()) return nullptr;
  TRef<TMenuDesc> menu = New<TMenuDesc>(ShellMenuName);
  menu->Attached = std::move(shell);
  menu->AddSeparator();
  return menu;
}

// ---- Drawn popups ----

TKvMenuItem* ShowDrawnPopupMenu(TKvMenu* menu, int32_t x, int32_t y, bool selectFirst) {
  // Inside TrackPopupMenu the tracking form is the owner; otherwise the active window's drawn
  // services are used.
  TFormServices* owner = TrackingOwner ? TrackingOwner : ActiveFormServices();
  if (!menu || !owner || !Application) return nullptr;
  TRef<TPopupMenu> popup = New<TPopupMenu>(owner);
  // Row i of the list shows rows[i]; nil for a divider.
  std::vector<TKvMenuItem*> rows;
  // Only shown items become rows, and separators become dividers.
  for (TKvMenuItem* item : menu->ShownItems()) {
    if (item->IsSeparator()) {
      popup->AddDivider();
      rows.push_back(nullptr);
      continue;
    }
    // A row gets the "  >" mark only when its sub-menu has shown items.
    bool opens = item->SubMenu && !item->SubMenu->ShownItems().empty();
    TFrameListItem* row = popup->AddItem(CaptionWithoutAmpersands(item->Caption) + (opens ? u"  >" : u""));
    if (item->State & MenuItemDisabled) row->SetEnabled(false);
    rows.push_back(item);
  }
  popup->SizeToContent(0);
  // The bounds are read after sizing to content, so KeepOnMonitor gets the popup's real extent.
  TRect bounds = popup->Services->GetBounds();
  TFrameList* list = popup->GetList();
  // With selectFirst, focus goes to the first selectable row.
  if (selectFirst) list->SetFocusedChild(list->NextSelectable(nullptr, false));
  // A failed show frees the popup and chooses nothing.
  if (!popup->ShowAt(owner, KeepOnMonitor(TPoint{x, y}, bounds.Width(), bounds.Height()))) {
    popup->FreeForm();
    return nullptr;
  }
  // Blocks in a nested message loop until the popup closes.
  WaitForClose(popup.get());
  int32_t index = popup->Cancelled ? -1 : popup->GetChosenIndex();
  // The unsigned comparison also rejects the -1 given on cancel, and divider rows map to null.
  TKvMenuItem* chosen = uint32_t(index) < uint32_t(rows.size()) ? rows[size_t(index)] : nullptr;
  TPoint next;
  if (chosen) {
    TFrameListItem* row = list->GetItem(index);
    // The row's top-right corner in screen coordinates is read before the popup is freed, so a
    // sub-menu can be placed there.
    next = row->ClientToScreen(row->Width, 0);
  }
  popup->FreeForm();
  // Choosing a disabled item counts as choosing nothing.
  if (!chosen || (chosen->State & MenuItemDisabled)) return nullptr;
  // A sub-menu opens beside its row once the row was chosen.
  if (chosen->SubMenu) return ShowDrawnPopupMenu(chosen->SubMenu.get(), next.X, next.Y, false);
  return chosen;
}

// ---- Unit ----

namespace {
TMenuServicesFactory SavedMenuServicesFactory = nullptr;
TShellMenuFactory SavedShellMenuFactory = nullptr;
TPopupMenuFunc SavedPopupMenuHook = nullptr;
}  // namespace

void InitWinMenuServices() {
  // std::exchange keeps the previous hooks so DoneWinMenuServices can put them back.
  SavedMenuServicesFactory = std::exchange(MenuServicesFactory, &CreateWinMenuServices);
  SavedShellMenuFactory = std::exchange(ShellMenuFactory, &CreateWinShellMenuDesc);
  SavedPopupMenuHook = std::exchange(PopupMenuHook, &ShowDrawnPopupMenu);
}

void DoneWinMenuServices() {
  // Restores whatever was installed before InitWinMenuServices, which may be null.
  MenuServicesFactory = SavedMenuServicesFactory;
  ShellMenuFactory = SavedShellMenuFactory;
  PopupMenuHook = SavedPopupMenuHook;
}
