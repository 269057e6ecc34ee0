/*
 * Tests how menu descriptions become native Windows menus and drawn popups. `BuildNativeMenu`
 * turns a `TMenuDesc` into the items of a `TDescMenu`, reusing existing items so that a rebuild
 * from the same description reports no change. Clicks on native items go back to the description,
 * whose click subscribers read the selected id. A form fixture creates services under a chosen
 * theme to check the menu bar and its colours. A popup fixture drives the drawn popups with
 * injected mouse and key input while `TrackPopupMenu` or a right-click waits, running one scripted
 * step for each newly opened popup.
 */
#include "ui/winMenuServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/EditTestUtils.h"
#include "tests/ui/FormTestUtils.h"
#include "ui/kvDrawFormServices.h"
#include "ui/kvFrameEdit.h"
#include "ui/kvFrameList.h"
#include "ui/kvPopupForm.h"
#include "ui/kvStdFrameEdit.h"

namespace {

// Counts the changes its items report.
class TCountingMenu : public TDescMenu {
 public:
  // Counts every change before the base handling, so that a test can show a rebuild touched no
  // item.
  void ItemChanged(TKvMenuItem* item, int32_t kind) override {
    ++Changes;
    TDescMenu::ItemChanged(item, kind);
  }
  int32_t Changes = 0;
};

// Records the ids chosen through Click.
class TChosenIds : public TEventHandler {
 public:
  // `data` is the clicked description; the id is read during the event, because afterwards the
  // selection is back at -1.
  void HandleEvent(TRefObject*, uint32_t, void* data) override {
    Ids.push_back(static_cast<TMenuDesc*>(data)->GetSelectedId());
  }
  std::vector<int32_t> Ids;
};

// Seven entries, one for each case: default item, disabled item, separator, radio mark, check mark
// with shortcut `C` and extra 7, a sub-menu holding id 51, and an empty sub-menu.
TRef<TMenuDesc> SampleMenu() {
  TRef<TMenuDesc> menu = New<TMenuDesc>(u"sample");
  menu->AddItemId(u"&Open", 1, true);
  menu->AddItemId(u"Gray", 2, false);
  menu->AddSeparator();
  menu->AddItemId(u"Radio", 3, true);
  menu->Items.back().Shortcut.Marks = MenuMarkRadio;
  menu->AddItemId(u"Check", 4, true);
  menu->Items.back().Shortcut = TMenuShortcut{TShortcut{'C', 0}, 7, MenuMarkCheck};
  menu->AddItemId(u"More", 5, true);
  menu->Items.back().SubMenu = New<TMenuDesc>(u"more");
  menu->Items.back().SubMenu->AddItemId(u"Deep", 51, true);
  menu->AddItemId(u"Empty", 6, true);
  menu->Items.back().SubMenu = New<TMenuDesc>(u"none");
  // Index 0 makes `&Open` the item that gets `MenuItemDefault`.
  menu->DefaultIndex = 0;
  return menu;
}

TEST(winMenuServices, BuildsStatesSeparatorsSubMenusAndTheDefaultItem) {
  TRef<TMenuDesc> menu = SampleMenu();
  TRef<TCountingMenu> native = New<TCountingMenu>();
  BuildNativeMenu(native.get(), menu.get());
  // The separator counts as a native item, giving seven.
  ASSERT_EQ(native->GetCount(), 7);
  EXPECT_EQ(native->Description, menu);
  struct Case {
    const char16_t* Caption;
    uint32_t State;
    bool SubMenu;
  } expected[] = {
      {u"&Open", MenuItemDefault, false},
      {u"Gray", MenuItemDisabled, false},
      {u"-", 0, false},
      {u"Radio", MenuItemRadio, false},
      {u"Check", MenuItemChecked, false},
      {u"More", 0, true},
      {u"Empty", 0, false},  // an empty sub-menu is a plain command
  };
  for (int32_t i = 0; i < 7; ++i) {
    TKvMenuItem* item = native->GetItem(i);
    EXPECT_EQ(item->Caption, expected[i].Caption) << i;
    EXPECT_EQ(item->State, expected[i].State) << i;
    EXPECT_EQ(item->SubMenu != nullptr, expected[i].SubMenu) << i;
  }
  EXPECT_EQ(native->GetItem(4)->ShortCut.Key, 'C');
  EXPECT_EQ(native->GetItem(4)->ShortCutExtra, 7u);
  // The nested description is built into its own `TDescMenu`.
  auto* sub = dynamic_cast<TDescMenu*>(native->GetItem(5)->SubMenu.get());
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->GetItem(0)->Caption, u"Deep");

  // The same description again changes nothing; a shorter one keeps the
  // first items and releases the rest from the end.
  std::vector<TKvMenuItem*> before;
  // The item pointers are kept to prove that the shorter rebuild reuses the first item object.
  for (int32_t i = 0; i < 7; ++i) before.push_back(native->GetItem(i));
  native->Changes = 0;
  BuildNativeMenu(native.get(), menu.get());
  EXPECT_EQ(native->Changes, 0);
  EXPECT_EQ(native->GetItem(5)->SubMenu.get(), sub) << "the sub-menu is rebuilt in place";
  // Cut to two entries with the first disabled and no default, so the same object must go from
  // `MenuItemDefault` to `MenuItemDisabled`.
  menu->Items.resize(2);
  menu->Items[0].Disabled = true;
  menu->DefaultIndex = -1;
  BuildNativeMenu(native.get(), menu.get());
  ASSERT_EQ(native->GetCount(), 2);
  EXPECT_EQ(native->GetItem(0), before[0]);
  EXPECT_EQ(native->GetItem(0)->State, MenuItemDisabled);
}

TEST(winMenuServices, ANativeClickChoosesTheItemAtItsPosition) {
  TRef<TMenuDesc> menu = SampleMenu();
  TRef<TChosenIds> chosen = New<TChosenIds>();
  menu->SubscribeClick(chosen.get(), true, 1);
  TRef<TDescMenu> native = New<TDescMenu>();
  BuildNativeMenu(native.get(), menu.get());
  // Items are matched by position: index 3 gives id 3, and index 6 gives id 6 because its empty
  // sub-menu makes it a command. Index 5 only opens its sub-menu, whose item 0 gives 51.
  native->GetItem(3)->Click();
  native->GetItem(6)->Click();
  native->GetItem(5)->Click();  // opens its sub-menu, chooses nothing
  native->GetItem(5)->SubMenu->GetItem(0)->Click();
  EXPECT_EQ(chosen->Ids, (std::vector<int32_t>{3, 6, 51}));
  // Once the click events are done, the description's selection is reset.
  EXPECT_EQ(menu->GetSelectedId(), -1);
}

TEST(winMenuServices, TheShellMenuIsNotOfferedHere) {
  UnicodeString names[] = {u"a.txt", u"", u"b.txt"};
  // Null whatever the folder, names or count.
  EXPECT_EQ(CreateShellMenuDesc(u"C:\\\\data", names, 3, 10), nullptr);
}

class winMenuServicesForm : public TFormTest {
 protected:
  void TearDown() override {
    // A drawn form is hidden before its services are released.
    if (Form) {
      if (auto* services = dynamic_cast<TDrawFormServices*>(Form.get()); services && services->Form)
        services->Form->Hide();
    }
    Form.reset();
    // `MakeForm` changes this global, so the value saved when the fixture was constructed is put
    // back.
    CurrentThemeIndex = SavedTheme;
    TFormTest::TearDown();
  }
  TWinMenuServices* MakeForm(int32_t theme) {
    // Set before the services are created, since they pick their bar style from it then (see the
    // two tests below).
    CurrentThemeIndex = theme;
    Form = CreateFormServices(1, false);
    Form->SetBounds({100, 80, 500, 380});
    return dynamic_cast<TWinMenuServices*>(Form->GetMenuServices());
  }

  TRef<TFormServices> Form;
  int32_t SavedTheme = CurrentThemeIndex;
};

TEST_F(winMenuServicesForm, BarItemsFollowTheirStateAndDropDown) {
  TWinMenuServices* menus = MakeForm(0);
  ASSERT_NE(menus, nullptr);
  // Theme 0 gives no theme object and a bar that is not owner-drawn.
  EXPECT_EQ(menus->Theme, nullptr) << "the light bar is the desktop's";
  EXPECT_FALSE(menus->MenuBar->OwnerDraw);
  int32_t opened = 0;
  // The callback counts how often the drop-down opens.
  TRef<TMainMenuItem> file = menus->CreateMainMenuItem(SampleMenu(), u"File", [&](TMainMenuItem*) { ++opened; });
  // A null description leaves the bar item without a sub-menu.
  TRef<TMainMenuItem> help = menus->CreateMainMenuItem(nullptr, u"Help", nullptr);
  ASSERT_EQ(menus->MenuBar->GetCount(), 2);
  auto* fileItem = static_cast<TWinMainMenuItem*>(file.get());
  TKvMenuItem* native = fileItem->NativeItem;
  EXPECT_EQ(native->Caption, u"File");
  ASSERT_NE(native->SubMenu, nullptr);
  EXPECT_EQ(native->SubMenu->GetCount(), 7);
  EXPECT_EQ(static_cast<TWinMainMenuItem*>(help.get())->NativeItem->SubMenu, nullptr);

  file->SetDisabled(true);
  file->SetHidden(true);
  // Disabled and hidden combine as separate flags.
  EXPECT_EQ(native->State, MenuItemDisabled | MenuItemHidden);
  file->SetCaption(u"Fi&le");
  EXPECT_EQ(native->Caption, u"Fi&le");

  // A new description waits for the drop-down to open, after the item's own
  // callback.
  TRef<TMenuDesc> shorter = New<TMenuDesc>(u"short");
  shorter->AddItemId(u"Only", 9, true);
  // The new description is held back: the native sub-menu keeps its seven items until it is
  // opened.
  file->SetMenuDesc(shorter);
  EXPECT_TRUE(fileItem->SubMenuPending);
  EXPECT_EQ(native->SubMenu->GetCount(), 7);
  // Opening runs the callback (`opened` becomes 1), then builds the pending description, leaving
  // one item.
  native->SubMenu->DoPopup();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(fileItem->SubMenuPending);
  EXPECT_EQ(native->SubMenu->GetCount(), 1);
  // An empty description removes the sub-menu at once, without waiting for a drop-down.
  file->SetMenuDesc(New<TMenuDesc>(u"empty"));
  EXPECT_EQ(native->SubMenu, nullptr);

  // Releasing the item takes it off the bar, and `Help` moves from index 1 to 0.
  file.reset();
  ASSERT_EQ(menus->MenuBar->GetCount(), 1);
  EXPECT_EQ(menus->MenuBar->GetItem(0)->Caption, u"Help");
  EXPECT_EQ(help->Index, 0);
}

TEST_F(winMenuServicesForm, TheDarkBarHasItsOwnColours) {
  // Theme 1 gives a theme object and an owner-drawn bar whose colours come from style store 1.
  TWinMenuServices* menus = MakeForm(1);
  ASSERT_NE(menus, nullptr);
  ASSERT_NE(menus->Theme, nullptr);
  EXPECT_TRUE(menus->MenuBar->OwnerDraw);
  TStylesStore* store = GetStylesStore(1);
  EXPECT_EQ(menus->Theme->Font.FontName, store->DefaultFont.FontName);
  EXPECT_EQ(menus->Theme->NormalBack, store->DefaultFont.BackColor);
  TARGB gray = store->RampColor(0.5f);
  // The theme's grey is the store ramp's midpoint, with its fields filled blue, green, red.
  EXPECT_EQ(menus->Theme->GrayText, (TFColor{BlueOf(gray), GreenOf(gray), RedOf(gray)}));
  TRef<TMainMenuItem> item = menus->CreateMainMenuItem(nullptr, u"&File", nullptr);
  uint32_t w = 0, h = 0;
  // Measuring uses the theme's font; a non-zero width shows the caption was measured.
  menus->MenuBar->OnMeasureItem(static_cast<TWinMainMenuItem*>(item.get())->NativeItem, w, h);
  EXPECT_GT(w, 0u);
}

// Real input into the drawn popups shown over a form while PopupMenuAt
// waits for them: each step runs once the popup it expects is open.
class winMenuServicesPopup : public winMenuServicesForm {
 protected:
  void TearDown() override {
    // The timer goes first so that `Poll` cannot run after the base tear-down has released `Form`.
    RemoveMultiTimerEvent(Timer);
    winMenuServicesForm::TearDown();
  }
  // Shows the form and polls for popups from now on.
  void ShowForm(TWinMenuServices*) {
    Form->Show(nullptr);
    // Messages are pumped for a while so the form is up before any popup is expected.
    Pump(300);
    // `Poll` runs every 10 timer units from now until tear-down.
    Timer = AddMultiTimerEvent([this](TTimerEvent*) { Poll(); }, 10, 0);
  }
  void Poll() {
    auto* owner = static_cast<TDrawFormServices*>(Form.get());
    // Only the topmost popup is looked at; with none open there is nothing to do.
    if (owner->Popups.empty()) return;
    TDrawFormServices* popup = owner->Popups.back();
    // Handles are never reused: a new handle is a new popup.
    HWND wnd = HandleOf(popup->Form);
    if (Steps.empty() || wnd == LastPopup) {
      // A popup nobody closes fails the test instead of hanging it.
      if (GetTimeMs() - LastStepTime > 3000) owner->ClosePopups();
      return;
    }
    LastPopup = wnd;
    LastStepTime = GetTimeMs();
    // The popup's root holds the menu as its first child.
    auto* menu = dynamic_cast<TPopupMenu*>(popup->RootControl->Child(0));
    ASSERT_NE(menu, nullptr);
    // The step is taken off the list before it runs, so it runs once even if `Poll` is reached
    // again meanwhile.
    std::function<void(TDrawFormServices*, TPopupMenu*)> step = std::move(Steps.front());
    Steps.erase(Steps.begin());
    step(popup, menu);
  }
  // A press and release on the row showing text.
  void ClickRow(TDrawFormServices* popup, TPopupMenu* menu, const UnicodeString& text) {
    // If several rows show the text, the last one wins.
    TFrameListItem* row = nullptr;
    for (TFrameListItem* item : menu->GetList()->Items)
      if (TFrameCaption* caption = item->GetCaption(false); caption && caption->Text == text) row = item;
    ASSERT_NE(row, nullptr) << "no such row";
    TRect bounds = popup->GetBounds();
    // The row's centre, in screen coordinates; subtracting the popup's bounds gives the point
    // inside the popup window.
    TPoint p = row->ClientToScreen(row->Width / 2, row->Height / 2);
    HWND wnd = HandleOf(popup->Form);
    // The pointer moves onto the row before the press, as a real click would.
    Host()->InjectMouseMotion(wnd, p.X - bounds.Left, p.Y - bounds.Top);
    Host()->InjectMouseButton(wnd, p.X - bounds.Left, p.Y - bounds.Top, 1, true);
    Host()->InjectMouseButton(wnd, p.X - bounds.Left, p.Y - bounds.Top, 1, false);
  }

  TMultiTimerEvent* Timer = nullptr;
  HWND LastPopup = 0;
  // Starts at construction, so the timeout also covers waiting for the first popup.
  int64_t LastStepTime = GetTimeMs();
  std::vector<std::function<void(TDrawFormServices*, TPopupMenu*)>> Steps;
};

TEST_F(winMenuServicesPopup, AChosenRowRunsItsItemAndASubMenuOpensBesideIt) {
  TWinMenuServices* menus = MakeForm(0);
  ShowForm(menus);
  TRef<TMenuDesc> menu = SampleMenu();
  TRef<TChosenIds> chosen = New<TChosenIds>();
  menu->SubscribeClick(chosen.get(), true, 1);
  TPoint subAt;
  Steps.push_back([&](TDrawFormServices* popup, TPopupMenu* list) {
    EXPECT_EQ(list->GetList()->Count(), 7);
    // The first popup opens at the point passed to `TrackPopupMenu`.
    EXPECT_EQ(popup->GetBounds().Left, 150);
    EXPECT_EQ(popup->GetBounds().Top, 120);
    // A row with a sub-menu shows its caption followed by two spaces and `>`.
    ClickRow(popup, list, u"More  >");
  });
  Steps.push_back([&](TDrawFormServices* popup, TPopupMenu* list) {
    subAt = TPoint{popup->GetBounds().Left, popup->GetBounds().Top};
    ClickRow(popup, list, u"Deep");
  });
  // This blocks until the popups close, while the timer's `Poll` runs the two steps.
  menus->TrackPopupMenu(150, 120, menu.get());
  EXPECT_EQ(chosen->Ids, (std::vector<int32_t>{51}));
  // The sub-popup's left edge lies right of the first popup's.
  EXPECT_GT(subAt.X, 150) << "beside the first popup";
  EXPECT_TRUE(static_cast<TDrawFormServices*>(Form.get())->Popups.empty());
}

TEST_F(winMenuServicesPopup, ADisabledRowCannotBeChosen) {
  TWinMenuServices* menus = MakeForm(0);
  ShowForm(menus);
  TRef<TMenuDesc> menu = SampleMenu();
  TRef<TChosenIds> chosen = New<TChosenIds>();
  menu->SubscribeClick(chosen.get(), true, 1);
  Steps.push_back([&](TDrawFormServices* popup, TPopupMenu* list) {
    // Clicking the disabled row leaves the popup open.
    ClickRow(popup, list, u"Gray");
    // Still open after the click: Esc closes it.
    AddMultiTimerEvent(
        [this, popup](TTimerEvent* event) {
          auto* owner = static_cast<TDrawFormServices*>(Form.get());
          // Esc is pressed only if this popup is still on top; the release is sent either way, and
          // the timer removes itself after one run.
          if (!owner->Popups.empty() && owner->Popups.back() == popup) Host()->InjectKey(VK_ESCAPE, true);
          Host()->InjectKey(VK_ESCAPE, false);
          auto* handle = static_cast<TMultiTimerEvent*>(event);
          RemoveMultiTimerEvent(handle);
        },
        150, 0);
  });
  menus->TrackPopupMenu(150, 120, menu.get());
  // No id was chosen, so the disabled row ran nothing.
  EXPECT_TRUE(chosen->Ids.empty());
}

TEST_F(winMenuServicesPopup, TheEditorsRightClickMenuCopiesInADrawnPopup) {
  TWinMenuServices* menus = MakeForm(0);
  // The edit spans 10,10 to 210,34, so the click at 30,20 below lands in it.
  TFrameEditText* edit = CreateEditText(Form->RootControl->CreateChildFrame(), u"edit");
  edit->SetBoundsRect({10, 10, 210, 34});
  ShowForm(menus);
  // Copies go to `clipboard.Fake`, where the test reads them.
  edit_test::TClipboardScope clipboard;
  edit->SetFocus();
  edit->SetText(u"hello");
  edit->SelectAll();
  Steps.push_back([&](TDrawFormServices* popup, TPopupMenu* list) {
    EXPECT_TRUE(Form->IsBlocked()) << "a popup is pending while it shows";
    ClickRow(popup, list, u"Copy");
  });
  HWND wnd = HandleOf(static_cast<TDrawFormServices*>(Form.get())->Form);
  // A press and release inside the edit with the button that opens its context menu; the step
  // above then clicks `Copy`.
  Host()->InjectMouseButton(wnd, 30, 20, 4, true);
  Host()->InjectMouseButton(wnd, 30, 20, 4, false);
  // Messages are pumped for up to 3000 units, stopping early once the copy arrives.
  Pump(3000, [&] { return clipboard.Fake->Text == u"hello"; });
  EXPECT_EQ(clipboard.Fake->Text, u"hello");
  EXPECT_TRUE(Steps.empty()) << "the menu was shown";
  Pump(50);
  // After a short pump the popup is gone and the form no longer blocked; Copy left the text as it
  // was.
  EXPECT_FALSE(Form->IsBlocked());
  EXPECT_EQ(edit->GetText(), u"hello");
}

}  // namespace
