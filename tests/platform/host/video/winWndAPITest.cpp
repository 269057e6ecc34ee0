/*
 * Tests the window-procedure hooking of TWndAPI and its helpers. Hooking installs a procedure that
 * calls a method and hands back the replaced procedure. Unhooking restores that procedure when
 * nothing has subclassed the window since; otherwise the hook stays and only forwards until the
 * window is destroyed. WndHookCount must return to zero, and misuse is expected to hit an
 * assertion. The file also covers the store that maps a window to its method, show commands and
 * bounds of a minimised window, and wide-character buffers.
 */
#include "platform/win/winWndAPI.h"

#include <gtest/gtest.h>

#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/AssertionText.h"

namespace {

// A procedure placed over the hook: it passes the message on through WndHookProc and adds 1000 to
// the answer for WM_USER, so both layers show in the result.
LRESULT LaterSubclasser(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WndHookProc(wnd, msg, wParam, lParam) + (msg == WM_USER ? 1000 : 0);
}

TEST(winWndAPI, SubclassingCallsTheMethodAndGivesThePreviousProcedureBack) {
  TMessageRecorder recorder;
  recorder.Answers[WM_USER] = 5;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  TWndProc original = reinterpret_cast<TWndProc>(WindowSystem().GetWindowLongPtr(wnd, GWLP_WNDPROC));
  TWndProc previous = nullptr;
  int seen = 0;
  // previous is assigned from the HookWindow result before any message is sent, so the lambda's
  // forwarding call sees it.
  previous = TWndAPI::HookWindow(wnd, [&](TWndProcMessage& message) -> int32_t {
    ++seen;
    // Forward to the replaced procedure, as subclassers do; a negative
    // 32-bit answer reaches the caller sign-extended.
    LRESULT result = WndAPI()->CallWindowProc(previous, message.Wnd, message.Msg, message.WParam, message.LParam);
    // WM_USER + 1 returns -2 from a 32-bit method and must arrive as -2, not as 4294967294.
    return message.Msg == WM_USER + 1 ? -2 : static_cast<int32_t>(result);
  });
  EXPECT_EQ(previous, original);
  EXPECT_EQ(WndAPI()->SendMessage(wnd, WM_USER, 0, 0), 5);
  EXPECT_EQ(WndAPI()->SendMessage(wnd, WM_USER + 1, 0, 0), -2);
  EXPECT_EQ(seen, 2);
  TWndAPI::UnhookWindow(wnd, previous);
  EXPECT_EQ(reinterpret_cast<TWndProc>(WindowSystem().GetWindowLongPtr(wnd, GWLP_WNDPROC)), original);
  EXPECT_EQ(WndHookCount(), 0);
  // Unhooking a window that is no longer hooked asserts.
  EXPECT_EQ(AssertionText([&] { TWndAPI::UnhookWindow(wnd, nullptr); }), "Assertion failed (winWndAPI, line 389)");
  WindowSystem().DestroyWindow(wnd);
  // Hooking a window that has been destroyed asserts.
  EXPECT_EQ(AssertionText([&] { TWndAPI::HookWindow(wnd, {}); }), "Assertion failed (winWndAPI, line 373)");
}

TEST(winWndAPI, UnhookUnderALaterSubclasserKeepsForwardingUntilDestroy) {
  TMessageRecorder recorder;
  recorder.Answers[WM_USER] = 5;
  HWND wnd = recorder.MakeWindow(WS_POPUP, 0, 0, 10, 10);
  TWndProc previous = TWndAPI::HookWindow(wnd, [](TWndProcMessage&) { return 1; });
  // Sets a later procedure over the hook, so UnhookWindow can no longer put the original back.
  WindowSystem().SetWindowLongPtr(wnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&LaterSubclasser));
  TWndAPI::UnhookWindow(wnd, previous);
  EXPECT_EQ(WndHookCount(), 1);  // still between the later one and the original
  // The recorder answers 5, the hook now forwards instead of calling its method (which would give
  // 1), and the later procedure adds 1000.
  EXPECT_EQ(WndAPI()->SendMessage(wnd, WM_USER, 0, 0), 1005);
  // A second unhook with a different procedure asserts.
  EXPECT_EQ(AssertionText([&] { TWndAPI::UnhookWindow(wnd, &DefaultWndProc); }), "Assertion failed (winWndAPI, line 397)");
  WindowSystem().DestroyWindow(wnd);
  // Destruction removes the remaining hook, and WM_DESTROY still reaches the original procedure
  // exactly once.
  EXPECT_EQ(WndHookCount(), 0);
  EXPECT_EQ(recorder.Of(WM_DESTROY).size(), 1u);
}

TEST(winWndAPI, StoredProceduresFindTheirMethodByWindow) {
  HWND key = 0x7777;
  // The returned procedure finds its method by the window it is called with.
  TWndProc proc = HookStoreAdd(key, [](TWndProcMessage& message) -> LRESULT { return message.Msg + 1; });
  EXPECT_EQ(proc(key, 41, 0, 0), 42);
  EXPECT_EQ(proc(key + 2, 41, 0, 0), 0);  // unknown windows get 0
  EXPECT_TRUE(HookStoreRemove(key));
  // Removing twice reports false the second time, and the procedure then answers 0 for the removed
  // window too.
  EXPECT_FALSE(HookStoreRemove(key));
  EXPECT_EQ(proc(key, 41, 0, 0), 0);
}

TEST(winWndAPI, ShowWindowThroughThePlacementAndBoundsOfAMinimisedWindow) {
  TMessageRecorder recorder;
  HWND wnd = recorder.MakeWindow(WS_OVERLAPPEDWINDOW, 40, 30, 200, 100);
  const int32_t showMinimized = 7;
  // Show commands are chosen by index through ShowCommandOfIndex; index 7 is the minimised one.
  EXPECT_EQ(ShowCommandOfIndex[showMinimized], SW_SHOWMINIMIZED);
  EXPECT_TRUE(WndAPI()->ShowWindow(wnd, showMinimized, false));
  EXPECT_TRUE(WindowSystem().IsIconic(wnd));
  EXPECT_TRUE(WindowSystem().IsWindowVisible(wnd));
  // GetWindowBounds gives the restored position 40..240 by 30..130 even while the window is
  // minimised.
  EXPECT_EQ(WndAPI()->GetWindowBounds(wnd), (TRect{40, 30, 240, 130}));
  HWND child = recorder.MakeWindow(WS_CHILD, 5, 6, 20, 10, wnd);
  EXPECT_EQ(WndAPI()->GetWindowBounds(child), (TRect{5, 6, 25, 16}));  // in the parent's client coordinates
  // Index 12 is refused with false.
  EXPECT_FALSE(WndAPI()->ShowWindow(wnd, 12, true));
  WindowSystem().DestroyWindow(wnd);
}

TEST(winWndAPI, WideCharBuffers) {
  TWndAPI* api = WndAPI();
  // An empty string gives no buffer at all.
  EXPECT_EQ(api->StringToWideChars(u""), nullptr);
  char16_t* buffer = api->StringToWideChars(u"abc");
  // A length of -1 reads up to the terminator, and a length of 2 takes just the first two
  // characters.
  EXPECT_EQ(api->WideCharsToString(buffer, -1), u"abc");
  EXPECT_EQ(api->WideCharsToString(buffer, 2), u"ab");
  api->FreeWideChars(buffer);
}

}  // namespace
