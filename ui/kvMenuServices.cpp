#include "ui/kvMenuServices.h"

#include <utility>

TMenuServicesFactory MenuServicesFactory = nullptr;

void TMenuDesc::Create(const UnicodeString& name) {
  TEvents::Create(this, 16);
  Name = name;
}

void TMenuDesc::Dispose() {
  Fire(0, nullptr);
  Items.clear();
  TEvents::Dispose();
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
    TMenuItemDesc item;
    item.Caption = source.Caption;
    item.Id = source.Id;
    item.Disabled = source.Disabled;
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
  if (uint32_t(SelectedIndex) >= uint32_t(Items.size())) return -1;
  return Items[size_t(SelectedIndex)].Id;
}

void TMenuDesc::SubscribeClick(TEventHandler* handler, bool recursive, uint32_t tag) {
  if (!handler) return;
  SubscribeTagged(ClickEvent, tag, handler);
  if (!recursive) return;
  for (TMenuItemDesc& item : Items)
    if (item.SubMenu) item.SubMenu->SubscribeClick(handler, true, tag);
}
