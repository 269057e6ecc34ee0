/*
 * Tests the base window-control wrapper and its label through a panel subclass that logs every
 * message its procedure receives. Each test creates controls as children of a TMessageRecorder
 * popup and checks class registration, bounds, visibility, text, fonts and clicks through the
 * window system. It then drops the references before destroying the owner. Tests that end by
 * requiring WndHookCount to be zero show that the procedure hooks made for their controls are gone
 * once the controls and windows are.
 */
#include "platform/win/winControls.h"

#include <gtest/gtest.h>

#include "platform/win/winCommonControls.h"
#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/AssertionText.h"

namespace {

// A panel that records what reaches its procedure.
class TRecordingPanel : public TWinPanel {
 public:
  // Message numbers in arrival order, starting with the creation messages.
  std::vector<uint32_t> Seen;

 protected:
  // Logs the message before handing it to TWinPanel, so the panel's own behaviour is unchanged.
  LRESULT WndProc(TWndProcMessage& message) override {
    Seen.push_back(message.Msg);
    return TWinPanel::WndProc(message);
  }
};

TEST(winControls, TwoControlsOfOneClassRegisterItOnce) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 200, 100);
  // The counter is read around each creation: the first panel of the class may register it, the
  // second must not.
  int32_t before = WinControlClassRegistrations();
  TRef<TRecordingPanel> first = New<TRecordingPanel>(owner);
  int32_t afterFirst = WinControlClassRegistrations();
  TRef<TRecordingPanel> second = New<TRecordingPanel>(owner);
  EXPECT_LE(afterFirst - before, 1);  // an earlier test may have registered it
  EXPECT_EQ(WinControlClassRegistrations(), afterFirst);
  // The window class is named after the derived C++ class, not after TWinPanel.
  EXPECT_EQ(first->ClassName, u"TRecordingPanel");
  EXPECT_NE(first->Handle, second->Handle);
  EXPECT_EQ(WindowSystem().GetParent(first->Handle), owner);
  EXPECT_EQ(WindowSystem().GetWindowLongPtr(first->Handle, GWL_STYLE) & WS_CHILD, intptr_t(WS_CHILD));
  // The creation messages already reach the control's own procedure.
  ASSERT_FALSE(first->Seen.empty());
  // WM_NCCREATE arrives first, so the control's procedure is in place before creation finishes.
  EXPECT_EQ(first->Seen.front(), WM_NCCREATE);
  first = nullptr;
  second = nullptr;
  WindowSystem().DestroyWindow(owner);
  EXPECT_EQ(WndHookCount(), 0);
}

TEST(winControls, BoundsVisibilityAndTextOfAChildRectangle) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 300, 200);
  TRef<TWinPanel> panel = New<TRecordingPanel>(owner);
  // The client area is the full width and height of the bounds, 100 by 50.
  panel->SetBounds(TRect{10, 20, 110, 70});
  TRect bounds = panel->GetBounds();
  EXPECT_EQ(bounds.Left, 10);
  EXPECT_EQ(bounds.Top, 20);
  EXPECT_EQ(bounds.Right, 110);
  EXPECT_EQ(bounds.Bottom, 70);
  TRect client;
  ASSERT_TRUE(WindowSystem().GetClientRect(panel->Handle, client));
  EXPECT_EQ(client.Width(), 100);
  EXPECT_EQ(client.Height(), 50);
  // A new control starts hidden; ShowWindow sets and clears WS_VISIBLE in the style.
  EXPECT_FALSE(WindowSystem().IsWindowVisible(panel->Handle));
  panel->ShowWindow(true);
  EXPECT_EQ(WindowSystem().GetWindowLongPtr(panel->Handle, GWL_STYLE) & WS_VISIBLE, intptr_t(WS_VISIBLE));
  panel->ShowWindow(false);
  EXPECT_EQ(WindowSystem().GetWindowLongPtr(panel->Handle, GWL_STYLE) & WS_VISIBLE, 0);
  panel->SetText(u"Panel");
  EXPECT_EQ(WndAPI()->GetWindowText(panel->Handle), u"Panel");
  panel = nullptr;
  WindowSystem().DestroyWindow(owner);
}

TEST(winControls, FontIsKeptAndAParentThatDestroysTheChildClearsTheHandle) {
  TMessageRecorder parent;
  // The owner answers WM_GETFONT with 0x77, which the panel takes as its font when it is created.
  parent.Answers[WM_GETFONT] = 0x77;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 300, 200);
  TRef<TRecordingPanel> panel = New<TRecordingPanel>(owner);
  EXPECT_EQ(panel->Font, WPARAM(0x77));  // the parent's font
  EXPECT_EQ(WndAPI()->SendMessage(panel->Handle, WM_GETFONT, 0, 0), 0x77);
  // WM_SETFONT replaces the kept font, and WM_GETFONT then answers with the new one.
  WndAPI()->SendMessage(panel->Handle, WM_SETFONT, 0x99, 0);
  EXPECT_EQ(WndAPI()->SendMessage(panel->Handle, WM_GETFONT, 0, 0), 0x99);

  TMessageRecorder fontless;
  HWND plain = fontless.MakeWindow(WS_POPUP, 0, 0, 50, 50);
  // This owner does not answer WM_GETFONT, so the panel is never given a font.
  TRef<TRecordingPanel> unset = New<TRecordingPanel>(plain);
  // Never given a font: the class's own procedure answers.
  EXPECT_EQ(WndAPI()->SendMessage(unset->Handle, WM_GETFONT, 0, 0), 0);

  // Destroying the owner destroys the child window too, and the control clears its Handle to 0.
  WindowSystem().DestroyWindow(owner);
  EXPECT_EQ(panel->Handle, 0u);
  panel = nullptr;  // nothing left to destroy
  unset = nullptr;
  WindowSystem().DestroyWindow(plain);
  EXPECT_EQ(WndHookCount(), 0);
}

TEST(winControls, ALabelClicksOnlyWhenTheButtonIsReleasedOnIt) {
  TMessageRecorder parent;
  HWND owner = parent.MakeWindow(WS_POPUP, 0, 0, 200, 100);
  TRef<TWinLabel> label = New<TWinLabel>(owner);
  TRect client;
  ASSERT_TRUE(WindowSystem().GetClientRect(label->Handle, client));
  EXPECT_EQ(client.Width(), 31);  // no size given
  EXPECT_EQ(client.Height(), 13);
  // Labels are transparent and report the background erase as done by answering 1.
  EXPECT_EQ(WindowSystem().GetWindowLongPtr(label->Handle, GWL_EXSTYLE) & WS_EX_TRANSPARENT,
            intptr_t(WS_EX_TRANSPARENT));
  EXPECT_EQ(WndAPI()->SendMessage(label->Handle, WM_ERASEBKGND, 0, 0), 1);
  int clicks = 0;
  label->OnClick = [&](TWinLabel* sender) {
    EXPECT_EQ(sender, label.get());
    ++clicks;
  };
  struct TCase {
    int32_t UpX, UpY;
    int Clicks;
  };
  // Each case presses at (3, 3) and releases at the given point. On the 31 by 13 client only
  // points with 0 <= x < 31 and 0 <= y < 13 click, so x 31 and y 13 already lie outside.
  const TCase cases[] = {{5, 5, 1}, {30, 12, 1}, {31, 5, 0}, {5, 13, 0}, {-1, 5, 0}, {40, 40, 0}};
  for (const TCase& test : cases) {
    SCOPED_TRACE(testing::Message() << test.UpX << "," << test.UpY);
    clicks = 0;
    WndAPI()->SendMessage(label->Handle, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(3, 3));
    WndAPI()->SendMessage(label->Handle, WM_LBUTTONUP, 0, MakeLParam(test.UpX, test.UpY));
    EXPECT_EQ(clicks, test.Clicks);
    // Whether or not it clicked, the release leaves no mouse capture behind.
    EXPECT_EQ(WindowSystem().GetCapture(), 0u);
  }
  // A release without a press on the label is no click.
  clicks = 0;
  WndAPI()->SendMessage(label->Handle, WM_LBUTTONUP, 0, MakeLParam(5, 5));
  EXPECT_EQ(clicks, 0);
  label = nullptr;
  WindowSystem().DestroyWindow(owner);
}

}  // namespace
