/*
 * Keeps menus as a model of items, with no native menu behind them. Each item takes a command id
 * from a process-wide bit set when created and gives it back when disposed; Ids creates the set on
 * first use if InitWinMenu2 has not run. Item setters report to the owning menu through
 * ItemChanged, which only marks the menu dirty while an update is open. HandleMenuMessage answers
 * measure, draw, command and popup messages for the menu's own items and passes the rest down its
 * sub-menus. PopupMenuAt shows a menu through PopupMenuHook and clicks the chosen item.
 */
#include "platform/win/winMenu2.h"

#include <algorithm>

#include "core/kvBitUtils.h"
#include "core/sxExceptions.h"
#include "imaging/SysBitmap.h"
#include "platform/win/winWindowSystem.h"

namespace {

const char* const WinMenu2Unit = "winMenu2";
// The width of a menu's check-mark column (SM_CXMENUCHECK).
constexpr int32_t MenuCheckWidth = 15;

// Main thread only, like every menu.
TRef<TBitSet> CommandIds;

// Creating the set here lets items be made before InitWinMenu2 runs.
TBitSet* Ids() {
  if (!CommandIds) InitWinMenu2();
  return CommandIds.get();
}

}  // namespace

void InitWinMenu2() {
  CommandIds = New<TBitSet>(256);
  CommandIds->SetBit(0, true);  // 0 is never given out
}

void DoneWinMenu2() { CommandIds = nullptr; }

uint16_t AllocMenuCommandId() {
  TBitSet* ids = Ids();
  // When FindBit answers Count, no id below Count is free: the set doubles and that id is taken,
  // so with 256 ids in use id 256 comes from a set grown to 512.
  int32_t id = ids->FindBit(false, 0, ids->Count);
  if (id >= ids->Count) ids->SetCount(ids->Count * 2);
  ids->SetBit(id, true);
  return static_cast<uint16_t>(id);
}

void FreeMenuCommandId(uint16_t id) {
  // Id 0 is never given out and is ignored, as are frees after DoneWinMenu2.
  if (id != 0 && CommandIds) CommandIds->SetBit(id, false);
}

int32_t MenuCommandIdCapacity() { return Ids()->Count; }

// Items

void TKvMenuItem::Create() {
  TRefObject::Create();
  // The item holds its id from creation until Dispose, even while it belongs to no menu.
  CommandId = AllocMenuCommandId();
}

void TKvMenuItem::Dispose() {
  FreeMenuCommandId(CommandId);
  // Cleared after the free, so a second Dispose frees nothing.
  CommandId = 0;
  SubMenu = nullptr;
  Image = nullptr;
  Bitmap = nullptr;
  TRefObject::Dispose();
}

void TKvMenuItem::SetCaption(const UnicodeString& caption) {
  Caption = caption;
  Changed();
}

void TKvMenuItem::SetState(uint32_t state) {
  State = state;
  Changed();
}

void TKvMenuItem::SetSubMenu(TRef<TKvMenu> subMenu) {
  SubMenu = std::move(subMenu);
  Changed();
}

UnicodeString TKvMenuItem::NativeText() const {
  if (ShortCut.Key == 0) return Caption;
  return Caption + u"\t" + ShortcutToText(ShortCut);
}

TFastDIB* TKvMenuItem::GetMenuBitmap() {
  // Once made, the copy is kept: a later change to Image shows only after Bitmap is reset.
  if (Bitmap || !Image) return Bitmap.get();
  TBitmap* source = Image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, nullptr);
  if (!source || source->Width < 1 || source->Height < 1) return nullptr;
  TRef<TFastDIB> dib = New<TFastDIB>();
  dib->UseDibSection = false;
  dib->SetSize(source->Width, source->Height, 32);
  if (!dib->Bits) return nullptr;
  std::vector<TFColorA> row(size_t(source->Width));
  for (int32_t y = 0; y < source->Height; ++y) {
    source->GetPixels32(row, 0, 0, y, source->Width);
    // Bottom-up rows; alpha 0 gives an empty pixel, others (c × a) shr 8.
    TFColorA* out = dib->Rows32(source->Height - 1 - y);
    for (int32_t x = 0; x < source->Width; ++x) {
      TFColorA p = row[size_t(x)];
      // For example, blue 200 at alpha 128 becomes 200 × 128 >> 8 = 100.
      out[x] = p.A == 0 ? TFColorA{}
                        : TFColorA{uint8_t(p.B * p.A >> 8), uint8_t(p.G * p.A >> 8), uint8_t(p.R * p.A >> 8), p.A};
    }
  }
  Bitmap = dib;
  return Bitmap.get();
}

// An item outside any menu notifies nobody.
void TKvMenuItem::Changed() {
  if (Menu) Menu->ItemChanged(this, MenuItemChanged);
}

void TKvMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// Menus

void TKvMenu::Dispose() {
  // Last to first, each item losing its menu before it goes.
  while (!Items.empty()) {
    TRef<TKvMenuItem> item = std::move(Items.back());
    Items.pop_back();
    // Each item's Menu is cleared, so it no longer reports to this menu once detached.
    item->Menu = nullptr;
  }
  TRefObject::Dispose();
}

TKvMenuItem* TKvMenu::InsertItem(int32_t index) {
  // Out-of-range indexes are clamped: -3 inserts first, and 99 in a two-item menu appends at 2.
  index = std::clamp(index, 0, GetCount());
  TRef<TKvMenuItem> item = New<TKvMenuItem>();
  // Menu is set before the notice, so the item already belongs to the menu when ItemChanged sees
  // it.
  item->Menu = this;
  Items.insert(Items.begin() + index, item);
  ItemChanged(item.get(), MenuItemInserted);
  return item.get();
}

TKvMenuItem* TKvMenu::AddItem() { return InsertItem(GetCount()); }

TKvMenuItem* TKvMenu::GetItem(int32_t index) const {
  Assert(index >= 0 && index < GetCount(), u"", WinMenu2Unit, 383);
  return Items[size_t(index)].get();
}

TRef<TKvMenuItem> TKvMenu::DeleteItem(int32_t index) {
  TKvMenuItem* item = GetItem(index);
  // The notice comes while the item is still in the list; the item is then detached and handed out
  // without its command id being freed.
  ItemChanged(item, MenuItemRemoved);
  TRef<TKvMenuItem> removed = std::move(Items[size_t(index)]);
  Items.erase(Items.begin() + index);
  removed->Menu = nullptr;
  return removed;
}

void TKvMenu::SetRefreshFlag(bool value) {
  // Setting the same value marks nothing.
  if (RefreshFlag == value) return;
  RefreshFlag = value;
  MarkChanged();
}

// Without a shown native menu there is nobody to tell.
void TKvMenu::MarkChanged() {
  if (UpdateCount > 0) Dirty = true;
}

bool TKvMenu::FindItemByCommand(uint16_t id, TKvMenuItem*& item) {
  for (const TRef<TKvMenuItem>& entry : Items) {
    // Each item is tested before its own sub-menu, so the first match in depth-first order wins.
    if (entry->CommandId == id) {
      item = entry.get();
      return true;
    }
    if (entry->SubMenu && entry->SubMenu->FindItemByCommand(id, item)) return true;
  }
  return false;
}

void TKvMenu::DoPopup() {
  if (OnPopup) OnPopup(this);
}

// Unlike MarkChanged, this also clears Dirty when no update is open.
void TKvMenu::ItemChanged(TKvMenuItem*, int32_t) { Dirty = UpdateCount > 0; }

std::vector<TKvMenuItem*> TKvMenu::ShownItems() const {
  std::vector<TKvMenuItem*> shown;
  for (const TRef<TKvMenuItem>& item : Items)
    if (!item->IsHidden()) shown.push_back(item.get());
  return shown;
}

void TKvMenu::HandleMenuMessage(HWND wnd, TWndMessage& message, bool& handled) {
  // Item data is matched only against this menu's own item pointers; sub-menu items are handled on
  // the sub-menu's turn below.
  auto ownItem = [this](uintptr_t data) -> TKvMenuItem* {
    for (const TRef<TKvMenuItem>& item : Items)
      if (reinterpret_cast<uintptr_t>(item.get()) == data) return item.get();
    return nullptr;
  };
  switch (message.Msg) {
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<TMeasureItemStruct*>(message.LParam);
      TKvMenuItem* item = measure ? ownItem(measure->ItemData) : nullptr;
      if (!item) break;
      LRESULT result = 0;
      if (OwnerDraw) {
        // The callback measures first; an Image then replaces the width and raises the height.
        if (OnMeasureItem) OnMeasureItem(item, measure->ItemWidth, measure->ItemHeight);
        result = 1;
      }
      if (item->Image) {
        TPoint size = item->Image->Info.Size;
        // The width leaves out the check-mark column and stops at 0: a 16-pixel-wide image gives
        // 1, and a 10-wide one gives 0.
        measure->ItemWidth = uint32_t(std::max(0, size.X - MenuCheckWidth));
        measure->ItemHeight = std::max(measure->ItemHeight, uint32_t(std::max(0, size.Y)));
        result = 1;
      }
      if (result) {
        message.Result = result;
        handled = true;
        return;
      }
      break;
    }
    case WM_DRAWITEM: {
      auto* draw = reinterpret_cast<TDrawItemStruct*>(message.LParam);
      TKvMenuItem* item = draw ? ownItem(draw->ItemData) : nullptr;
      if (!item || !OwnerDraw) break;
      bool selected = (draw->ItemState & (ODS_SELECTED | 0x40)) != 0;
      if (OnDrawItem) OnDrawItem(item, draw->DC, draw->RcItem, selected);
      if (TFastDIB* bitmap = item->GetMenuBitmap())
        bitmap->DrawAlpha(draw->DC, draw->RcItem.Left, draw->RcItem.Top, bitmap->Width(), bitmap->AbsHeight, 0, 0);
      message.Result = 1;
      handled = true;
      return;
    }
    case WM_COMMAND: {
      TKvMenuItem* item = nullptr;
      // Only messages with lParam 0 count as menu commands; the low word of wParam is the id, and
      // the search covers the sub-menus too.
      if (message.LParam == 0 && FindItemByCommand(uint16_t(message.WParam & 0xFFFF), item)) {
        item->Click();
        message.Result = 0;
        handled = true;
        return;
      }
      break;
    }
    case WM_INITMENUPOPUP:
      // A Handle of 0 matches no popup.
      if (Handle != 0 && message.WParam == Handle) {
        DoPopup();
        message.Result = 0;
        handled = true;
        return;
      }
      break;
  }
  // Unhandled messages go to each sub-menu in list order, stopping at the first one that handles
  // them.
  for (const TRef<TKvMenuItem>& item : Items) {
    if (!item->SubMenu) continue;
    item->SubMenu->HandleMenuMessage(wnd, message, handled);
    if (handled) return;
  }
}

void AttachMainMenu(TKvForm*, TKvMenu*) {}
void DetachMainMenu(TKvMenu*) {}

TPopupMenuFunc PopupMenuHook = nullptr;

TKvMenuItem* PopupMenuAt(TKvMenu* menu, int32_t x, int32_t y, bool selectFirst) {
  if (!menu || !PopupMenuHook) return nullptr;
  TKvMenuItem* item = PopupMenuHook(menu, x, y, selectFirst);
  // The hook only answers the choice; the click happens here.
  if (item) item->Click();
  return item;
}

// The arguments are ignored, so the result is a plain empty menu.
void TKvExplorerMenu::Create(uintptr_t, const UnicodeString&, const UnicodeString&) { TKvMenu::Create(); }
