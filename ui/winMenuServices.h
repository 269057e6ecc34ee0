// The window side of the menu services: menu descriptions built into native
// menus (TKvMenu), popups shown through PopupMenuAt, the form's menu bar with
// its items and, on the dark theme, the bar's own colours. The desktop here
// has no native menus: unit start makes PopupMenuHook show a native menu as
// the drawn popup menu over the form, so the bar stays a model (AttachMainMenu
// changes nothing) while popups are real.
#pragma once

#include "imaging/kvColors.h"
#include "platform/win/kvForms.h"
#include "platform/win/winMenu2.h"
#include "ui/kvMenuServices.h"

// A native menu that remembers the description it was built from; its items'
// clicks choose the description's items at the same position.
class TDescMenu : public TKvMenu {
 public:
  TRef<TMenuDesc> Description;

 protected:
  void Dispose() override;
};

// The menu bar's colours on the dark theme.
class TMenuTheme : public TRefObject {
 public:
  void Create(TControlStyles* styles);

  TFontParams Font;  // the styles' default font
  TFColor NormalBack;
  TFColor HighlightText;
  TFColor HighlightBack;
  TFColor GrayText;
};

class TWinMenuServices;

class TWinMainMenuItem : public TMainMenuItem {
 public:
  void Create(TWinMenuServices* services, TRef<TMenuDesc> menu);

  void UpdateState() override;
  void UpdateSubMenu() override;

  TWinMenuServices* WinServices = nullptr;  // nil once off the bar
  TKvMenuItem* NativeItem = nullptr;        // an item of the bar, owned by it
  bool SubMenuPending = false;

 protected:
  void Dispose() override;

 private:
  friend class TWinMenuServices;
  // The drop-down is about to open.
  void SubMenuOpening(TKvMenu* menu);
};

class TWinMenuServices : public TMenuServices {
 public:
  void Create(TFormController* controller, TRef<TMenuTheme> theme);

  TRef<TMainMenuItem> CreateMainMenuItem(TRef<TMenuDesc> menu, const UnicodeString& caption,
                                         std::function<void(TMainMenuItem* item)> onClick) override;
  void TrackPopupMenu(int32_t x, int32_t y, TMenuDesc* menu) override;
  void RebuildMenuBar() override;

  // The bar item's width and height in the theme font.
  void MeasureBarItem(TKvMenuItem* item, uint32_t& width, uint32_t& height);
  void DrawBarItem(TKvMenuItem* item, HDC dc, TRect& rect, bool selected);

  TRef<TFormController> Controller;
  TRef<TMenuTheme> Theme;  // nil on the light theme
  TRef<TKvMenu> MenuBar;
  TRef<TDescMenu> PopupMenu;  // the one built for the last popup

 protected:
  void Dispose() override;
  void MainItemRemoved(TMainMenuItem* item) override;
};

// Fills native with the items of menu, reusing native's items in order and
// releasing those left over.
void BuildNativeMenu(TDescMenu* native, TMenuDesc* menu);
// A native item without a sub-menu was clicked: its description's item at
// the same position is chosen.
void MenuItemClicked(TKvMenuItem* item);
// The factories installed at unit start.
TRef<TMenuServices> CreateWinMenuServices(HWND wnd, TControlStyles* styles);
TRef<TMenuDesc> CreateWinShellMenuDesc(const UnicodeString& folder, const UnicodeString* names, int32_t count,
                                       int32_t max);
// PopupMenuHook here: menu shown as the drawn popup menu at the screen point
// over the form of the popup being tracked (else the active form); answers
// the chosen item, nil when cancelled.
TKvMenuItem* ShowDrawnPopupMenu(TKvMenu* menu, int32_t x, int32_t y, bool selectFirst);

void InitWinMenuServices();
void DoneWinMenuServices();
