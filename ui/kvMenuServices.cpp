/*
 * Describes menus as trees of item descriptions and shows them through services that a window
 * class derives. PostPopup wraps a description in a TPopupData and posts it through the
 * application's event list; PopupEvent then shows it with TrackPopupMenu. PendingPopup marks the
 * request until that data is disposed. Menu-bar items register in MainItems and keep Index equal
 * to their slot there; RemoveMainItem and Dispose cut the link from both sides. Bar rebuilds are
 * batched between BeginUpdate and EndUpdate.
 */
#include "ui/kvMenuServices.h"

#include <utility>

#include "core/kvApplication.h"
#include "core/sxExceptions.h"

TMenuServicesFactory MenuServicesFactory = nullptr;
TShellMenuFactory ShellMenuFactory = nullptr;

namespace {
constexpr const char* KvMenuServicesUnit = "kvMenuServices";
}  // namespace

// ---- Descriptions ----

void TMenuDesc::Create(const UnicodeString& name) {
  TEvents::Create(this, 16);
  Name = name;
}

void TMenuDesc::Dispose() {
  Attached.reset();
  // Event 0 goes out while Items still exist, so subscribers see the description before it
  // empties.
  Fire(0, nullptr);
  Items.clear();
  TEvents::Dispose();
}

void TMenuDesc::AddItem(const UnicodeString& caption, const AnsiString& text, bool enabled) {
  AddItemId(caption, 0, enabled);
  Items.back().Text = text;
}

void TMenuDesc::AddItemId(const UnicodeString& caption, int32_t id, bool enabled) {
  if (Items.empty()) Items.reserve(16);
  TMenuItemDesc item;
  item.Caption = caption;
  item.Id = id;
  item.Disabled = !enabled;
  Items.push_back(std::move(item));
}

void TMenuDesc::Assign(const TMenuDesc* other) {
  if (other == this) return;
  Clear();
  if (!other) return;
  for (const TMenuItemDesc& source : other->Items) {
    // The copy shares the source's sub-menu until the next lines give it a fresh deep copy. Only
    // Items are copied; Name, DefaultIndex and Attached of this description stay as they were.
    TMenuItemDesc item = source;
    if (source.SubMenu) {
      item.SubMenu = New<TMenuDesc>(source.SubMenu->Name);
      item.SubMenu->Assign(source.SubMenu.get());
    }
    Items.push_back(std::move(item));
  }
}

void TMenuDesc::Select(int32_t index) {
  // A handler may drop the last outside reference.
  TRef<TMenuDesc> keep = TRef<TMenuDesc>::Share(this);
  // SelectedIndex holds index only while Click runs and is restored afterwards, also on a throw,
  // so GetSelectedId gives -1 outside a handler.
  int32_t previous = std::exchange(SelectedIndex, index);
  try {
    Fire(ClickEvent, this);
  } catch (...) {
    SelectedIndex = previous;
    throw;
  }
  SelectedIndex = previous;
}

int32_t TMenuDesc::GetSelectedId() const {
  // The unsigned compare also sends a negative index such as -1 to the not-found case.
  if (uint32_t(SelectedIndex) >= uint32_t(Items.size())) return -1;
  return Items[size_t(SelectedIndex)].Id;
}

void TMenuDesc::SubscribeClick(TEventHandler* handler, bool recursive, uint32_t tag) {
  if (!handler) return;
  SubscribeTagged(ClickEvent, tag, handler);
  if (!recursive) return;
  // A sub-menu fires Click with itself as data, so a recursive handler receives the sub-menu, not
  // this description.
  for (TMenuItemDesc& item : Items)
    if (item.SubMenu) item.SubMenu->SubscribeClick(handler, true, tag);
}

// ---- Menu bar items ----

void TMainMenuItem::Create(TMenuServices* services, TRef<TMenuDesc> menu) {
  TRefObject::Create();
  MenuDesc = std::move(menu);
  if (!services) return;
  Services = services;
  Index = int32_t(services->MainItems.size());
  services->MainItems.push_back(this);
}

void TMainMenuItem::Dispose() {
  TakeOffBar();
  MenuDesc.reset();
  TRefObject::Dispose();
}

void TMainMenuItem::TakeOffBar() {
  if (!Services) return;
  const std::vector<TMainMenuItem*>& items = Services->MainItems;
  // Index must match the item's slot. RemoveMainItem then sets Services to nil, so a second call
  // returns early.
  Assert(uint32_t(Index) < uint32_t(items.size()) && items[size_t(Index)] == this, u"Invalid TMainMenuItem.Index", KvMenuServicesUnit,
         212);
  Services->RemoveMainItem(Index);
}

void TMainMenuItem::SetCaption(const UnicodeString& caption) {
  if (caption == Caption) return;
  Caption = caption;
  UpdateState();
}

void TMainMenuItem::SetDisabled(bool value) {
  if (value == Disabled) return;
  Disabled = value;
  UpdateState();
}

void TMainMenuItem::SetHidden(bool value) {
  if (value == Hidden) return;
  Hidden = value;
  UpdateState();
}

void TMainMenuItem::SetMenuDesc(TRef<TMenuDesc> menu) {
  MenuDesc = std::move(menu);
  UpdateSubMenu();
}

void TMainMenuItem::Click() {
  if (OnClick) OnClick(this);
}

// ---- Popup requests ----

void TPopupData::Dispose() {
  if (Services && Services->PendingPopup == this) Services->PendingPopup = nullptr;
  Services = nullptr;
  Description.reset();
  TRefObject::Dispose();
}

// ---- Services ----

TRef<TMainMenuItem> TMenuServices::CreateMainMenuItem(TRef<TMenuDesc> menu, const UnicodeString& caption,
                                                      std::function<void(TMainMenuItem* item)> onClick) {
  TRef<TMainMenuItem> item = New<TMainMenuItem>(this, std::move(menu));
  FinishMainItem(item.get(), caption, std::move(onClick));
  return item;
}

void TMenuServices::FinishMainItem(TMainMenuItem* item, const UnicodeString& caption,
                                   std::function<void(TMainMenuItem* item)> onClick) {
  item->OnClick = std::move(onClick);
  item->SetCaption(caption);
  item->UpdateSubMenu();
  UpdateMenuBar();
}

void TMenuServices::RemoveMainItem(int32_t index) {
  if (uint32_t(index) >= uint32_t(MainItems.size())) return;
  TMainMenuItem* item = MainItems[size_t(index)];
  MainItems.erase(MainItems.begin() + index);
  // Later items shift down one place, so each is renumbered to keep Index equal to its slot.
  for (size_t i = size_t(index); i < MainItems.size(); ++i) MainItems[i]->Index = int32_t(i);
  item->Services = nullptr;
  item->Index = -1;
  MainItemRemoved(item);
  UpdateMenuBar();
}

void TMenuServices::UpdateMenuBar() {
  // Inside a BeginUpdate/EndUpdate pair the rebuild is only noted; EndUpdate runs it once the
  // count falls to zero or below.
  if (UpdateCount > 0) {
    RebuildPending = true;
    return;
  }
  RebuildPending = false;
  RebuildMenuBar();
}

void TMenuServices::EndUpdate() {
  if (--UpdateCount <= 0 && RebuildPending) UpdateMenuBar();
}

void TMenuServices::PostPopup(int32_t x, int32_t y, TRefObject* menu, bool freeMenu) {
  // Released here unless the request takes it over.
  TRef<TRefObject> held = freeMenu ? TRef<TRefObject>::Adopt(menu) : TRef<TRefObject>::Share(menu);
  auto* description = dynamic_cast<TMenuDesc*>(menu);
  if (!description || description->Count() == 0 || !Application) return;
  if (PopupEventId == 0) PopupEventId = Application->RegisterEvent(PopupHandler());
  TRef<TPopupData> data = New<TPopupData>();
  data->Services = this;
  data->X = x;
  data->Y = y;
  // held's reference moves into Description, so either way the request ends up with exactly one
  // reference of its own.
  held.Detach();
  data->Description = TRef<TMenuDesc>::Adopt(description);
  PendingPopup = data.get();
  Application->Post(PopupEventId, data.Detach());
}

void TMenuServices::PopupEvent(TRefObject*, int32_t eventId, TRefObject* param) {
  auto* data = dynamic_cast<TPopupData*>(param);
  if (eventId != PopupEventId || !data || data->Services != this || !data->Description) return;
  // The form, and these services with it, may go while the menu is open.
  TRef<TMenuServices> keep = TRef<TMenuServices>::Share(this);
  // The local reference keeps the description alive while TrackPopupMenu runs its Click, even if
  // the data drops it.
  TRef<TMenuDesc> menu = data->Description;
  TrackPopupMenu(data->X, data->Y, menu.get());
  // The description goes with a later event, after whatever its Click
  // started has unwound; this handler passes it by.
  if (Application) Application->Post(PopupEventId, menu.Detach());
}

void TMenuServices::Dispose() {
  // Items live on with their owners; clearing Services and Index makes their later TakeOffBar
  // return early.
  for (TMainMenuItem* item : MainItems) {
    item->Services = nullptr;
    item->Index = -1;
  }
  MainItems.clear();
  if (PopupEventId != 0 && Application) Application->RemoveHandler(PopupEventId, PopupHandler());
  // A request still in the event list can outlive the services. With its Services nil, PopupEvent
  // ignores it and its Dispose leaves these services alone.
  if (PendingPopup) PendingPopup->Services = nullptr;
  PendingPopup = nullptr;
  OnChange = nullptr;
  TEventHandler::Dispose();
}

TEventListHandler TMenuServices::PopupHandler() { return MakeEventListHandler<&TMenuServices::PopupEvent>(this); }

// ---- Shell menus ----

TRef<TMenuDesc> CreateShellMenuDesc(const UnicodeString& folder, const UnicodeString* names, int32_t count,
                                    int32_t max) {
  return ShellMenuFactory ? ShellMenuFactory(folder, names, count, max) : nullptr;
}
