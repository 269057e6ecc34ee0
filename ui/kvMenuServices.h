// The menu face of a form, as far as the form services use it: popups shown
// at a screen point from a posted event (so never inside the input event
// that asked for them), and the change callback of the menu bar. The window
// side installs the factory. Menus are described platform-neutrally by
// TMenuDesc: choosing an item fires the description's Click (13).
#pragma once

#include <functional>
#include <vector>

#include "core/kvEvents.h"
#include "platform/win/winWindowSystem.h"

class TControlStyles;
class TMenuDesc;

// One item; the caption "-" makes a separator.
struct TMenuItemDesc {
  UnicodeString Caption;
  int32_t Id = 0;
  bool Disabled = false;
  TRef<TMenuDesc> SubMenu;
};

// Events: 13 (data: the description) when an item is chosen, 0 when the
// description goes.
class TMenuDesc : public TEvents {
 public:
  static constexpr int32_t ClickEvent = 13;

  void Create(const UnicodeString& name);

  void AddItemId(const UnicodeString& caption, int32_t id, bool enabled);
  void AddSeparator() { AddItemId(u"-", 0, true); }
  void Clear() { Items.clear(); }
  // A deep copy of other's items (sub-menus copied too).
  void Assign(const TMenuDesc* other);
  // Fires Click with the item at index chosen.
  void Select(int32_t index);
  // The chosen item's id while Click runs, else -1.
  int32_t GetSelectedId() const;
  // handler gets Click with tag; recursive: from every sub-menu too.
  void SubscribeClick(TEventHandler* handler, bool recursive, uint32_t tag);
  int32_t Count() const { return int32_t(Items.size()); }

  std::vector<TMenuItemDesc> Items;
  int32_t SelectedIndex = -1;
  UnicodeString Name;

 protected:
  void Dispose() override;
};

class TMenuServices : public TEventHandler {
 public:
  // A popup was posted and has not been shown yet.
  virtual bool IsPopupPending() = 0;
  // Shows the menu description at the screen point later; with freeMenu the
  // services take over the caller's reference.
  virtual void PostPopup(int32_t x, int32_t y, TRefObject* menu, bool freeMenu) = 0;

  // The menu bar changed the client height.
  std::function<void(TMenuServices* sender)> OnChange;
};

// Makes the menu services of a form window; nil when there are none.
using TMenuServicesFactory = TRef<TMenuServices> (*)(HWND wnd, TControlStyles* styles);
extern TMenuServicesFactory MenuServicesFactory;
