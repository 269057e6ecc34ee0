/*
 * Tests the child panel window that a renderer puts on its draw device's window. The fixture
 * registers a class whose procedure records mouse messages, creates a 64 × 64 pop-up window and
 * builds a renderer on a TDrawDevice over part of it. The first test checks three things: the
 * panel takes the device's bounds whenever they change, it forwards mouse messages in the parent's
 * coordinates, and it hides for a renderer over an empty area. The second shows that a device with
 * no window gets no panel.
 */
#include "platform/host/video/HostGLPanel.h"

#include <vector>

#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/host/video/gl/GLTestSupport.h"

namespace {

struct TSeen {
  uint32_t Msg;
  LPARAM LParam;
};
// Shared by RecordingProc and the tests. SetUp clears it after the window exists, so messages sent
// during creation do not count.
std::vector<TSeen> Seen;

LRESULT RecordingProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Records only the 14 message codes from WM_MOUSEMOVE upward, then hands every message on to the
  // default procedure.
  if (msg >= WM_MOUSEMOVE && msg <= WM_MOUSEMOVE + 13) Seen.push_back({msg, lParam});
  return DefaultWndProc(wnd, msg, wParam, lParam);
}

class HostGLPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine = dynamic_cast<THostGLEngine*>(Get3DEngine());
    ASSERT_NE(Engine, nullptr);
    TWndClass wndClass;
    wndClass.WndProc = &RecordingProc;
    wndClass.ClassName = u"HostGLPanelTest";
    WindowSystem().RegisterClass(wndClass);
    Window = WindowSystem().CreateWindowEx(0, wndClass.ClassName, u"GL", WS_POPUP, 0, 0, 64, 64, 0, nullptr);
    ASSERT_NE(Window, 0u);
    Seen.clear();
  }
  void TearDown() override {
    Renderer.reset();
    Device.reset();
    if (Window) WindowSystem().DestroyWindow(Window);
  }
  void MakeRenderer(const TRect& bounds) {
    Device = New<TDrawDevice>(THandle(Window));
    Device->SetBounds(bounds, TPoint{bounds.Left, bounds.Top}, 0);
    TAdapterMode mode;
    ASSERT_TRUE(Engine->GetAdapterMode(mode, 0));
    Renderer = Engine->CreateRenderer(Device.get(), mode);
    // GTEST_SKIP here returns only from this helper, which is why the test checks Renderer again
    // before going on.
    if (!Renderer) GTEST_SKIP() << "no OpenGL context";
  }

  THostGLEngine* Engine = nullptr;
  HWND Window = 0;
  TRef<TDrawDevice> Device;
  TRef<T3DRenderer> Renderer;
};

TEST_F(HostGLPanel, TheDevicesPanelFollowsItsBoundsAndHandsTheMouseOn) {
  MakeRenderer(TRect{16, 32, 48, 64});
  if (!Renderer) return;
  auto* panel = Device->FindAttachment<::HostGLPanel::TDevicePanel>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(WindowSystem().GetParent(panel->Handle), Window);
  EXPECT_EQ(panel->GetBounds(), (TRect{16, 32, 48, 64}));
  auto shown = [&] { return (WindowSystem().GetWindowLongPtr(panel->Handle, GWL_STYLE) & WS_VISIBLE) != 0; };
  EXPECT_TRUE(shown());
  // New bounds reach the panel through the renderers.
  Device->SetBounds(TRect{0, 0, 20, 10}, TPoint{0, 0}, 0);
  EXPECT_EQ(panel->GetBounds(), (TRect{0, 0, 20, 10}));
  EXPECT_TRUE(Renderer->UpdatePanelBounds());
  // Mouse messages arrive at the device's window in its coordinates.
  Device->SetBounds(TRect{16, 32, 48, 64}, TPoint{16, 32}, 0);
  WindowSystem().SendMessage(panel->Handle, WM_LBUTTONDOWN, 0, MakeLParam(3, 4));
  ASSERT_EQ(Seen.size(), 1u);
  EXPECT_EQ(Seen[0].Msg, uint32_t(WM_LBUTTONDOWN));
  // The panel sits at (16, 32), so a click at (3, 4) in the panel reaches the window at (19, 36).
  EXPECT_EQ(Seen[0].LParam, MakeLParam(19, 36));
  // The first paint ends the button face; the panel answers erasing itself.
  EXPECT_EQ(WindowSystem().SendMessage(panel->Handle, WM_ERASEBKGND, 0, 0), 1);
  WindowSystem().SendMessage(panel->Handle, WM_PAINT, 0, 0);
  EXPECT_TRUE(panel->Painted);
  // A renderer for an empty area hides the panel.
  Renderer.reset();
  Device->SetBounds(TRect{}, TPoint{}, 0);
  TAdapterMode mode;
  ASSERT_TRUE(Engine->GetAdapterMode(mode, 0));
  Renderer = Engine->CreateRenderer(Device.get(), mode);
  // Creating a renderer for empty bounds may fail, so the hidden panel is checked only when
  // creation succeeds.
  if (Renderer) {
    EXPECT_FALSE(shown());
  }
}

TEST_F(HostGLPanel, DevicesWithoutAWindowHaveNoPanel) {
  Device = New<TDrawDevice>(THandle(0));
  EXPECT_EQ(PlaceDevicePanel(Device.get(), TRect{0, 0, 8, 8}), nullptr);
  EXPECT_FALSE(MoveDevicePanel(Device.get()));
  EXPECT_FALSE(MoveDevicePanel(nullptr));
}

}  // namespace
