// The menu face of a form: popups shown at a screen point from a posted event
// of the application (so never inside the input event that asked for them),
// and the items of the form's menu bar. Menus are described
// platform-neutrally by TMenuDesc: choosing an item fires the description's
// Click (13). The window side derives the services and installs the
// factories.
#pragma once

#include <functional>
#include <vector>

#include "core/kvEventList.h"
#include "core/kvEvents.h"
#include "platform/win/kvInputTypes.h"
#include "platform/win/winWindowSystem.h"

class TControlStyles;
class TMenuDesc;
class TMenuServices;

// Mark bits of TMenuShortcut::Marks.
constexpr uint32_t MenuMarkRadio = 0x1;
constexpr uint32_t MenuMarkCheck = 0x2;

// The shortcut shown beside an item; Extra goes with it to the native item.
struct TMenuShortcut {
  TShortcut Key;
  uint32_t Extra = 0;
  uint32_t Marks = 0;
};

// One item; the caption "-" makes a separator.
struct TMenuItemDesc {
  UnicodeString Caption;
  AnsiString Text;  // UTF-8, for the description's owner; not shown
  int32_t Id = 0;
  bool Disabled = false;
  TMenuShortcut Shortcut;
  TRef<TMenuDesc> SubMenu;
};

// Events: 13 (data: the description) when an item is chosen, 0 when the
// description goes.
class TMenuDesc : public TEvents {
 public:
  static constexpr int32_t ClickEvent = 13;

  void Create(const UnicodeString& name);

  void AddItem(const UnicodeString& caption, const AnsiString& text, bool enabled);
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
  UnicodeString Name;         // ":shell" for the shell's context menu of files
  int32_t DefaultIndex = -1;  // the item shown as the default one
  TRef<TRefObject> Attached;  // released with the description

 protected:
  void Dispose() override;
};

// One item of a form's menu bar, listed (not counted) in its services'
// MainItems at Index; its owner holds it, and releasing it takes it off the
// bar.
class TMainMenuItem : public TRefObject {
 public:
  void Create(TMenuServices* services, TRef<TMenuDesc> menu);

  void SetCaption(const UnicodeString& caption);
  void SetDisabled(bool value);
  void SetHidden(bool value);
  // The items of the item's drop-down; nil or empty: none.
  void SetMenuDesc(TRef<TMenuDesc> menu);
  void Click();
  // Off the bar; its index in the services' items is checked first.
  void TakeOffBar();

  // The native item follows Caption, Disabled and Hidden.
  virtual void UpdateState() {}
  // The native drop-down follows MenuDesc.
  virtual void UpdateSubMenu() {}

  TMenuServices* Services = nullptr;  // nil once off the bar
  int32_t Index = -1;
  UnicodeString Caption;
  TRef<TMenuDesc> MenuDesc;
  bool Disabled = false;
  bool Hidden = false;
  std::function<void(TMainMenuItem* item)> OnClick;

 protected:
  void Dispose() override;
};

// A popup request on its way through the application's event list.
class TPopupData : public TRefObject {
 public:
  TMenuServices* Services = nullptr;  // nil once the services went
  int32_t X = 0;
  int32_t Y = 0;
  TRef<TMenuDesc> Description;

 protected:
  void Dispose() override;
};

class TMenuServices : public TEventHandler {
 public:
  // A new item at the end of the bar, owned by the caller.
  virtual TRef<TMainMenuItem> CreateMainMenuItem(TRef<TMenuDesc> menu, const UnicodeString& caption,
                                                 std::function<void(TMainMenuItem* item)> onClick);
  // Shows the description at the screen point and runs the chosen item's
  // Click before it returns.
  virtual void TrackPopupMenu(int32_t /*x*/, int32_t /*y*/, TMenuDesc* /*menu*/) {}
  virtual void SetMenuBarOption(bool value) { MenuBarOption = value; }
  virtual void RebuildMenuBar() {}
  // A popup was posted and has not been shown yet.
  virtual bool IsPopupPending() { return PendingPopup != nullptr; }
  // Shows the menu description at the screen point later; with freeMenu the
  // services take over the caller's reference. A missing or empty
  // description shows nothing.
  virtual void PostPopup(int32_t x, int32_t y, TRefObject* menu, bool freeMenu);

  // Takes the item at index off the bar (its owner keeps it); later items
  // move down.
  void RemoveMainItem(int32_t index);
  // Rebuilds the bar now, or when the last EndUpdate comes.
  void UpdateMenuBar();
  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate();

  std::vector<TMainMenuItem*> MainItems;  // not counted
  int32_t PopupEventId = 0;               // 0 until the first popup
  TPopupData* PendingPopup = nullptr;     // owned by the event list
  int32_t UpdateCount = 0;
  bool RebuildPending = false;
  bool MenuBarOption = false;
  // The menu bar changed the client height.
  std::function<void(TMenuServices* sender)> OnChange;

 protected:
  void Dispose() override;
  // The caption, click and drop-down of a new bar item, then the bar.
  void FinishMainItem(TMainMenuItem* item, const UnicodeString& caption,
                      std::function<void(TMainMenuItem* item)> onClick);
  // An item left MainItems.
  virtual void MainItemRemoved(TMainMenuItem* /*item*/) {}

 private:
  // The handler of PopupEventId: shows the posted request.
  void PopupEvent(TRefObject* sender, int32_t eventId, TRefObject* param);
  TEventListHandler PopupHandler();
};

// Makes the menu services of a form window; nil when there are none.
using TMenuServicesFactory = TRef<TMenuServices> (*)(HWND wnd, TControlStyles* styles);
extern TMenuServicesFactory MenuServicesFactory;
// A ":shell" description holding the shell's context menu of names (at most
// max of them) in folder, or nil.
using TShellMenuFactory = TRef<TMenuDesc> (*)(const UnicodeString& folder, const UnicodeString* names, int32_t count,
                                              int32_t max);
extern TShellMenuFactory ShellMenuFactory;
TRef<TMenuDesc> CreateShellMenuDesc(const UnicodeString& folder, const UnicodeString* names, int32_t count,
                                    int32_t max);
