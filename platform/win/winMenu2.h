// Menus as a model the drawn toolkit fills: items with process-wide command
// ids, captions, shortcuts and states. The desktop here has no native menus:
// popup menus go to the drawn toolkit once it offers them, menu bars and the
// shell's context menu do not exist.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SysObj.h"
#include "imaging/FastDIB.h"
#include "imaging/kvImage.h"
#include "platform/win/kvInputTypes.h"
#include "platform/win/winHooks.h"

constexpr uint32_t WM_DRAWITEM = 0x002B;
constexpr uint32_t WM_MEASUREITEM = 0x002C;
constexpr uint32_t WM_COMMAND = 0x0111;
constexpr uint32_t WM_INITMENUPOPUP = 0x0117;
constexpr uint32_t ODS_SELECTED = 0x1;
constexpr int32_t SM_CXMENUCHECK = 71;

// What WM_MEASUREITEM and WM_DRAWITEM carry (lParam points at them).
struct TMeasureItemStruct {
  uint32_t CtlType = 0;
  uint32_t CtlID = 0;
  uint32_t ItemID = 0;
  uint32_t ItemWidth = 0;
  uint32_t ItemHeight = 0;
  uintptr_t ItemData = 0;
};
struct TDrawItemStruct {
  uint32_t CtlType = 0;
  uint32_t CtlID = 0;
  uint32_t ItemID = 0;
  uint32_t ItemAction = 0;
  uint32_t ItemState = 0;
  HWND HwndItem = 0;
  HDC DC = 0;
  TRect RcItem;
  uintptr_t ItemData = 0;
};

// TKvMenuItem::State bits.
constexpr uint32_t MenuItemDefault = 0x1;
constexpr uint32_t MenuItemRadio = 0x2;
constexpr uint32_t MenuItemChecked = 0x4;
constexpr uint32_t MenuItemHidden = 0x8;
constexpr uint32_t MenuItemDisabled = 0x10;

// Change kinds.
constexpr int32_t MenuItemRemoved = 0;
constexpr int32_t MenuItemChanged = 1;
constexpr int32_t MenuItemInserted = 2;

// Command ids in use: the first free one from 1 on (the set doubles when
// full); ids go back when their item goes.
uint16_t AllocMenuCommandId();
void FreeMenuCommandId(uint16_t id);
int32_t MenuCommandIdCapacity();

class TKvMenu;

class TKvMenuItem : public TRefObject {
 public:
  uint32_t State = 0;
  TKvMenu* Menu = nullptr;  // not counted
  TRef<TKvMenu> SubMenu;
  UnicodeString Caption;
  uint16_t CommandId = 0;
  std::function<void(TKvMenuItem* item)> OnClick;
  // Takes effect at the next build of the item.
  TShortcut ShortCut;
  uint32_t ShortCutExtra = 0;
  // The item's picture, and its premultiplied 32-bit copy made on first use.
  TRef<TImage> Image;
  TRef<TFastDIB> Bitmap;

  void Create();
  void Dispose() override;

  void SetCaption(const UnicodeString& caption);
  void SetState(uint32_t state);
  void SetSubMenu(TRef<TKvMenu> subMenu);
  // Caption, then a tab and the shortcut's text when there is a key.
  UnicodeString NativeText() const;
  bool IsSeparator() const { return Caption == u"-"; }
  bool IsHidden() const { return (State & MenuItemHidden) != 0; }
  // The picture as a bottom-up 32-bit DIB with premultiplied colours; null
  // without a picture.
  TFastDIB* GetMenuBitmap();

  virtual void Changed();
  virtual void Click();
};

class TKvMenu : public TRefObject {
 public:
  std::vector<TRef<TKvMenuItem>> Items;
  // The native menu: there are none here, so it stays 0.
  uintptr_t Handle = 0;
  std::function<void(TKvMenu* menu)> OnPopup;
  bool OwnerDraw = false;
  std::function<void(TKvMenuItem* item, HDC dc, TRect& rect, bool selected)> OnDrawItem;
  std::function<void(TKvMenuItem* item, uint32_t& width, uint32_t& height)> OnMeasureItem;
  int32_t UpdateCount = 0;  // while above 0, changes only mark the menu dirty
  bool Dirty = false;
  bool RefreshFlag = false;

  void Dispose() override;

  // A new item with a new command id at index (0..Count).
  TKvMenuItem* InsertItem(int32_t index);
  TKvMenuItem* AddItem();
  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TKvMenuItem* GetItem(int32_t index) const;
  // The item leaves the menu and goes to the caller; its command id stays in
  // use until it is released.
  TRef<TKvMenuItem> DeleteItem(int32_t index);
  void SetOwnerDraw(bool ownerDraw) { OwnerDraw = ownerDraw; }
  void SetRefreshFlag(bool value);
  void MarkChanged();

  // Depth first through the sub-menus.
  virtual bool FindItemByCommand(uint16_t id, TKvMenuItem*& item);
  virtual void DoPopup();
  virtual void ItemChanged(TKvMenuItem* item, int32_t kind);
  // Measuring and drawing of its items, commands and the opening of its
  // native menu; what the menu does not handle goes to its sub-menus.
  virtual void HandleMenuMessage(HWND wnd, TWndMessage& message, bool& handled);
  // The items as the menu shows them: hidden ones left out, in list order.
  std::vector<TKvMenuItem*> ShownItems() const;
};

// The clicked item (already clicked), or nil. Menus pop up as the drawn
// toolkit's popup menus: its unit installs PopupMenuHook, which shows the
// menu and answers the chosen item without clicking it; until then nothing
// is shown.
using TPopupMenuFunc = TKvMenuItem* (*)(TKvMenu* menu, int32_t x, int32_t y, bool selectFirst);
extern TPopupMenuFunc PopupMenuHook;
TKvMenuItem* PopupMenuAt(TKvMenu* menu, int32_t x, int32_t y, bool selectFirst);

class TKvForm;
// Menu bars: the desktop here has none, so a form shows no bar and these
// change nothing.
void AttachMainMenu(TKvForm* form, TKvMenu* menu);
void DetachMainMenu(TKvMenu* menu);

// The shell's context menu of files: not offered by the desktop here.
class TKvExplorerMenu : public TKvMenu {
 public:
  void Create(uintptr_t owner, const UnicodeString& folder, const UnicodeString& names);
  bool HasShellMenu() const { return false; }
};

void InitWinMenu2();
void DoneWinMenu2();
