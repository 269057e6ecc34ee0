#include "platform/win/winMenu2.h"

#include <algorithm>

#include "core/kvBitUtils.h"
#include "core/sxExceptions.h"

namespace {

const char* const Unit = "winMenu2";

// Main thread only, like every menu.
TRef<TBitSet> CommandIds;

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
  int32_t id = ids->FindBit(false, 0, ids->Count);
  if (id >= ids->Count) ids->SetCount(ids->Count * 2);
  ids->SetBit(id, true);
  return static_cast<uint16_t>(id);
}

void FreeMenuCommandId(uint16_t id) {
  if (id != 0 && CommandIds) CommandIds->SetBit(id, false);
}

int32_t MenuCommandIdCapacity() { return Ids()->Count; }

// Items

void TKvMenuItem::Create() {
  TRefObject::Create();
  CommandId = AllocMenuCommandId();
}

void TKvMenuItem::Dispose() {
  FreeMenuCommandId(CommandId);
  CommandId = 0;
  SubMenu = nullptr;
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
    item->Menu = nullptr;
  }
  TRefObject::Dispose();
}

TKvMenuItem* TKvMenu::InsertItem(int32_t index) {
  index = std::clamp(index, 0, GetCount());
  TRef<TKvMenuItem> item = New<TKvMenuItem>();
  item->Menu = this;
  Items.insert(Items.begin() + index, item);
  ItemChanged(item.get(), MenuItemInserted);
  return item.get();
}

TKvMenuItem* TKvMenu::AddItem() { return InsertItem(GetCount()); }

TKvMenuItem* TKvMenu::GetItem(int32_t index) const {
  Assert(index >= 0 && index < GetCount(), u"", Unit, 383);
  return Items[size_t(index)].get();
}

TRef<TKvMenuItem> TKvMenu::DeleteItem(int32_t index) {
  TKvMenuItem* item = GetItem(index);
  ItemChanged(item, MenuItemRemoved);
  TRef<TKvMenuItem> removed = std::move(Items[size_t(index)]);
  Items.erase(Items.begin() + index);
  removed->Menu = nullptr;
  return removed;
}

void TKvMenu::SetRefreshFlag(bool value) {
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

void TKvMenu::ItemChanged(TKvMenuItem*, int32_t) { Dirty = UpdateCount > 0; }

std::vector<TKvMenuItem*> TKvMenu::ShownItems() const {
  std::vector<TKvMenuItem*> shown;
  for (const TRef<TKvMenuItem>& item : Items)
    if (!item->IsHidden()) shown.push_back(item.get());
  return shown;
}

TKvMenuItem* PopupMenuAt(TKvMenu*, int32_t, int32_t, bool) { return nullptr; }

void TKvExplorerMenu::Create(uintptr_t, const UnicodeString&, const UnicodeString&) { TKvMenu::Create(); }
