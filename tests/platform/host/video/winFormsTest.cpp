/*
 * Tests how forms become native windows. It first checks the pure style computation per border
 * style. Then, with a fresh application per test, it checks the controller that creates the
 * window, mirrors moves, state and caption back into the form, runs modal loops, routes keys and
 * switches full screen. The fixture creates and initializes the application before the form and
 * tears down in reverse, draining the queue last. The window handle exists only once the form has
 * been made visible.
 */
#include "platform/win/winForms.h"

#include <gtest/gtest.h>

#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winApplication.h"
#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/AssertionText.h"

namespace {

TEST(winForms, WindowStylePerBorderStyle) {
  struct TCase {
    int32_t BorderStyle;
    uint32_t Style;
    uint32_t ExStyle;
  };
  // All icons (system menu, minimise, maximise, help), visible, form style 0.
  const TCase cases[] = {
      {0, WS_POPUP | WS_VISIBLE, WS_EX_CONTROLPARENT},
      {1, 0x6C40000 | WS_VISIBLE | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU,
       WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
      {2, 0x6C40000 | WS_VISIBLE | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU,
       WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
      {3, 0x6C40000 | WS_VISIBLE | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU,
       WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
      {4, WS_POPUP | WS_BORDER | WS_VISIBLE, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT},
      {5, WS_CAPTION | WS_VISIBLE | WS_MINIMIZEBOX | WS_SYSMENU, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
      {6, WS_CAPTION | WS_VISIBLE | WS_SYSMENU, WS_EX_WINDOWEDGE | WS_EX_CONTROLPARENT | WS_EX_CONTEXTHELP},
  };
  // Every case asks for all icons (15), and the results show what each border style keeps: 5 loses
  // maximise, 6 keeps only the system menu, 0 and 4 get no system menu, and 2 and 3 add
  // WS_EX_TOOLWINDOW.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.BorderStyle);
    uint32_t style = 0, exStyle = 0;
    ComputeFormStyles(0, test.BorderStyle, BorderIconsForStyle(test.BorderStyle, 15), true, 0, style, exStyle);
    EXPECT_EQ(style, test.Style);
    EXPECT_EQ(exStyle, test.ExStyle);
  }
  uint32_t style = 0, exStyle = 0;
  // With the first argument 3 and the fifth 1, both the minimise and maximise bits are set and the
  // window is topmost.
  ComputeFormStyles(3, 1, 7, false, 1, style, exStyle);
  EXPECT_EQ(style & (WS_MINIMIZE | WS_MAXIMIZE), WS_MINIMIZE | WS_MAXIMIZE);
  EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
  // Border style 7 lies past the defined styles 0..6 and trips an assertion instead of producing
  // styles.
  EXPECT_EQ(AssertionText([&] { ComputeFormStyles(0, 7, 0, false, 0, style, exStyle); }),
            "Assertion failed (winForms, line 297)");
}

class winFormsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
    Form = New<TKvForm>();
    // The controller must be the Windows one for these tests to reach its handle.
    Controller = dynamic_cast<TWinFormController*>(Form->Controller.get());
    ASSERT_NE(Controller, nullptr);
  }
  void TearDown() override {
    // Reverse of SetUp: the form is released while the application still exists.
    Form.reset();
    App->Invoke(App.get(), 0, nullptr);
    App->Shutdown();
    App.reset();
    // A test that ended the program (the last form gone) left its quit:
    // nothing of it may reach the next test's application.
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }
  TRef<TWinApplication> App;
  TRef<TKvForm> Form;
  TWinFormController* Controller = nullptr;
};

TEST_F(winFormsWindow, AFormBecomesAWindowAndFollowsIt) {
  EXPECT_EQ(Form->Color, 0xFFF0F0F0u);  // the button face
  Form->SetBounds({100, 100, 500, 400});
  Form->SetCaption(u"Show");
  // No window exists until the form is first shown; the caption set before showing appears on the
  // window that SetVisible creates.
  EXPECT_FALSE(Controller->HandleAllocated());
  Form->SetVisible(true);
  HWND wnd = Controller->Handle;
  ASSERT_NE(wnd, 0u);
  EXPECT_TRUE(Form->Visible);
  EXPECT_EQ(WindowSystem().GetWindowText(wnd), u"Show");
  EXPECT_EQ(FindFormByHandle(wnd), Form.get());
  // The window's changes come back to the form.
  WindowSystem().SetWindowPos(wnd, 0, 50, 60, 300, 200, SWP_NOZORDER);
  // Moving the window to (50, 60) with size 300 by 200 gives right 50 + 300 = 350 and bottom 60 +
  // 200 = 260.
  EXPECT_EQ(Form->Bounds, (TRect{50, 60, 350, 260}));
  Form->SetCaption(u"Other");
  EXPECT_EQ(Form->Caption, u"Other");
  Form->SetWindowState(wsMaximized);
  EXPECT_TRUE(WindowSystem().IsZoomed(wnd));
  EXPECT_EQ(Form->WindowState, wsMaximized);
  // Going back to state 0 restores the bounds the window had before it was maximised.
  Form->SetWindowState(0);
  EXPECT_EQ(Form->Bounds, (TRect{50, 60, 350, 260}));  // restored
  EXPECT_TRUE(Form->IsActive());
}

TEST_F(winFormsWindow, MinimisedRestoringToMaximised) {
  // Both flags together mean minimised now and maximised once restored; the placement shows a
  // minimised show command with the restore-to-maximised flag.
  Form->SetWindowState(wsMinimized | wsMaximized);
  Form->SetVisible(true);
  HWND wnd = Controller->Handle;
  TWindowPlacement placement;
  ASSERT_TRUE(WindowSystem().GetWindowPlacement(wnd, placement));
  EXPECT_EQ(placement.ShowCmd, static_cast<uint32_t>(SW_SHOWMINIMIZED));
  EXPECT_EQ(placement.Flags, WPF_RESTORETOMAXIMIZED);
  EXPECT_EQ(GetPlacementWindowState(wnd), 3u);
}

TEST_F(winFormsWindow, CloseWithFreeHidesAtOnceAndFreesOnTheDeferredMessage) {
  struct TFreeing : TKvForm {
    // caFree asks the form to free itself after closing.
    void DoClose(int32_t& action) override { action = caFree; }
    void Dispose() override {
      *Gone = true;
      TKvForm::Dispose();
    }
    bool* Gone = nullptr;
  };
  bool gone = false;
  TRef<TFreeing> form = New<TFreeing>();
  form->Gone = &gone;
  form->SetVisible(true);
  form->Close();
  EXPECT_FALSE(form->Visible);
  // Detach gives up the test's reference without releasing it, since the form disposes itself.
  form.Detach();  // the form belongs to itself now
  EXPECT_FALSE(gone);
  // The freeing waits for a posted message, so it happens only while the queue is processed.
  App->ProcessMessages();
  EXPECT_TRUE(gone);
}

TEST_F(winFormsWindow, ModalOverAnOwnerDisablesItForTheDuration) {
  Form->SetVisible(true);
  TRef<TKvForm> dialog = New<TKvForm>();
  bool ownerDisabled = false;
  struct TCheck : TRefObject {
    void Handle(TRefObject*, int32_t, TRefObject*) {
      *Disabled = !WindowSystem().IsWindowEnabled(Owner);
      Dialog->Hide();
    }
    bool* Disabled = nullptr;
    HWND Owner = 0;
    TKvForm* Dialog = nullptr;
  };
  TRef<TCheck> check = New<TCheck>();
  check->Disabled = &ownerDisabled;
  check->Owner = Controller->Handle;
  check->Dialog = dialog.get();
  // The handler is posted before ShowModal, so it first runs inside the modal loop, where the
  // owner must be disabled; hiding the dialog there is what lets ShowModal return.
  int32_t id = App->RegisterEvent(MakeEventListHandler<&TCheck::Handle>(check.get()));
  App->Post(id, nullptr);  // runs inside the modal loop
  dialog->ShowModal(Form.get());
  App->RemoveHandler(id, MakeEventListHandler<&TCheck::Handle>(check.get()));
  EXPECT_TRUE(ownerDisabled);
  // After the modal loop the owner is enabled again and records no modal child.
  EXPECT_TRUE(WindowSystem().IsWindowEnabled(Controller->Handle));
  EXPECT_EQ(Controller->ModalChild, nullptr);
  EXPECT_FALSE(dialog->Visible);
}

TEST_F(winFormsWindow, WhatThisDesktopDoesNotOffer) {
  // Taskbar progress and layered updates are not offered here, so each request returns false.
  EXPECT_FALSE(Form->Controller->SetTaskbarProgress(1, 0.5f));
  EXPECT_FALSE(Form->Controller->SetTaskbarProgress(7, 0.5f));
  EXPECT_FALSE(Form->Controller->UpdateLayered(nullptr, 255));
  // SetCursor without a window still records the cursor.
  TRef<TKvForm> windowless = New<TKvForm>();
  windowless->SetCursor(4);
  EXPECT_EQ(windowless->Cursor, 4);
}

TEST_F(winFormsWindow, KeysReachTheFormThroughTheWindow) {
  Form->SetVisible(true);
  HWND wnd = Controller->Handle;
  struct TKeys : TEventHandler {
    void HandleEvent(TRefObject*, uint32_t, void* data) override {
      auto* key = static_cast<TKeybordData*>(data);
      Seen.push_back({key->Key, key->Kind});
      // Clearing Key on the key-down of Q swallows the character it would produce, so 'q' never
      // arrives while 'w' does.
      if (key->Key == 'Q') key->Key = 0;
    }
    std::vector<std::pair<uint16_t, int32_t>> Seen;
  };
  TRef<TKeys> keys = New<TKeys>();
  Form->Events->Subscribe(feKeyboard, keys.get());
  // The lParam values carry a repeat count of 1 and scan codes 0x10 and 0x11. The messages are
  // posted, so they arrive only during ProcessMessages.
  WindowSystem().PostMessage(wnd, WM_KEYDOWN, 'Q', 0x00100001);
  WindowSystem().PostMessage(wnd, WM_CHAR, 'q', 0x00100001);
  WindowSystem().PostMessage(wnd, WM_KEYDOWN, 'W', 0x00110001);
  WindowSystem().PostMessage(wnd, WM_CHAR, 'w', 0x00110001);
  App->ProcessMessages();
  // Kind is 1 for a key-down and 2 for a character.
  std::vector<std::pair<uint16_t, int32_t>> expected = {{'Q', 1}, {'W', 1}, {'w', 2}};
  EXPECT_EQ(keys->Seen, expected);
}

TEST_F(winFormsWindow, FullScreenOnAndOffRestoresBoundsAndBorder) {
  // Full screen needs a real SDL video driver; without one the test is skipped.
  if (!HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
  Form->SetBounds({40, 50, 440, 350});
  Form->SetVisible(true);
  HWND wnd = Controller->Handle;
  SDL_Window* native = HostWindowSystem()->NativeWindow(wnd);
  ASSERT_NE(native, nullptr);
  EXPECT_FALSE(HostWindowSystem()->IsFullScreen(wnd));
  TRect monitor = HostWindowSystem()->MonitorBounds(0);
  // A borderless form given exactly the monitor's bounds becomes full screen.
  Form->SetBorderStyle(0);
  Form->SetBounds(monitor);
  EXPECT_TRUE(HostWindowSystem()->IsFullScreen(wnd));
  // Restoring a border and the earlier bounds leaves full screen, keeps those bounds and brings
  // the caption back.
  Form->SetBorderStyle(1);
  Form->SetBounds({40, 50, 440, 350});
  EXPECT_FALSE(HostWindowSystem()->IsFullScreen(wnd));
  EXPECT_EQ(Form->Bounds, (TRect{40, 50, 440, 350}));
  EXPECT_EQ(static_cast<uint32_t>(WindowSystem().GetWindowLongPtr(wnd, GWL_STYLE)) & WS_CAPTION, WS_CAPTION);
}

}  // namespace
