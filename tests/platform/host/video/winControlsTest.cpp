#include "platform/win/winControls.h"

#include <gtest/gtest.h>

#include "platform/win/winCommonControls.h"
#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/AssertionText.h"

namespace {

// A panel that records what reaches its procedure.
class TRecordingPanel : public TWinPanel {
 public:
  std::vector<uint32_t> Seen;

 protected:
  LRESULT WndProc(TWndProcMessage& message) override {
    Seen.push_back(message.Msg);
    return TWinPanel::WndProc(message);
  }
};

TEST(winControls, TwoControlsOfOneClassRegisterItOnce) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 200, 100);
  int32_t before = WinControlClassRegistrations();
  TRef<TRecordingPanel> first = New<TRecordingPanel>(owner);
  int32_t afterFirst = WinControlClassRegistrations();
  TRef<TRecordingPanel> second = New<TRecordingPanel>(owner);
  EXPECT_LE(afterFirst - before, 1);  // an earlier test may have registered it
  EXPECT_EQ(WinControlClassRegistrations(), afterFirst);
  EXPECT_EQ(first->ClassName, u"TRecordingPanel");
  EXPECT_NE(first->Handle, second->Handle);
  EXPECT_EQ(WindowSystem()->GetParent(first->Handle), owner);
  EXPECT_EQ(WindowSystem()->GetWindowLongPtr(first->Handle, GWL_STYLE) & WS_CHILD, intptr_t(WS_CHILD));
  // The creation messages already reach the control's own procedure.
  ASSERT_FALSE(first->Seen.empty());
  EXPECT_EQ(first->Seen.front(), WM_NCCREATE);
  first = nullptr;
  second = nullptr;
  WindowSystem()->DestroyWindow(owner);
  EXPECT_EQ(WndHookCount(), 0);
}

TEST(winControls, BoundsVisibilityAndTextOfAChildRectangle) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 300, 200);
  TRef<TWinPanel> panel = New<TRecordingPanel>(owner);
  panel->SetBounds(TRect{10, 20, 110, 70});
  TRect bounds = panel->GetBounds();
  EXPECT_EQ(bounds.Left, 10);
  EXPECT_EQ(bounds.Top, 20);
  EXPECT_EQ(bounds.Right, 110);
  EXPECT_EQ(bounds.Bottom, 70);
  TRect client;
  ASSERT_TRUE(WindowSystem()->GetClientRect(panel->Handle, client));
  EXPECT_EQ(client.Width(), 100);
  EXPECT_EQ(client.Height(), 50);
  EXPECT_FALSE(WindowSystem()->IsWindowVisible(panel->Handle));
  panel->ShowWindow(true);
  EXPECT_EQ(WindowSystem()->GetWindowLongPtr(panel->Handle, GWL_STYLE) & WS_VISIBLE, intptr_t(WS_VISIBLE));
  panel->ShowWindow(false);
  EXPECT_EQ(WindowSystem()->GetWindowLongPtr(panel->Handle, GWL_STYLE) & WS_VISIBLE, 0);
  panel->SetText(u"Panel");
  EXPECT_EQ(WndAPI()->GetWindowText(panel->Handle), u"Panel");
  panel = nullptr;
  WindowSystem()->DestroyWindow(owner);
}

TEST(winControls, FontIsKeptAndAParentThatDestroysTheChildClearsTheHandle) {
  TMessageRecorder parent;
  parent.Answers[WM_GETFONT] = 0x77;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 300, 200);
  TRef<TRecordingPanel> panel = New<TRecordingPanel>(owner);
  EXPECT_EQ(panel->Font, WPARAM(0x77));  // the parent's font
  EXPECT_EQ(WndAPI()->SendMessage(panel->Handle, WM_GETFONT, 0, 0), 0x77);
  WndAPI()->SendMessage(panel->Handle, WM_SETFONT, 0x99, 0);
  EXPECT_EQ(WndAPI()->SendMessage(panel->Handle, WM_GETFONT, 0, 0), 0x99);

  TMessageRecorder fontless;
  HWND plain = fontless.MakeWindow(WS_POPUP, 0, 0, 50, 50);
  TRef<TRecordingPanel> unset = New<TRecordingPanel>(plain);
  // Never given a font: the class's own procedure answers.
  EXPECT_EQ(WndAPI()->SendMessage(unset->Handle, WM_GETFONT, 0, 0), 0);

  WindowSystem()->DestroyWindow(owner);
  EXPECT_EQ(panel->Handle, 0u);
  panel = nullptr;  // nothing left to destroy
  unset = nullptr;
  WindowSystem()->DestroyWindow(plain);
  EXPECT_EQ(WndHookCount(), 0);
}

}  // namespace
