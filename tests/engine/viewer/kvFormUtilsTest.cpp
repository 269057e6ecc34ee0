#include "engine/kvFormUtils.h"

#include <gtest/gtest.h>

#include "platform/win/kvForms.h"
#include "core/sxExceptions.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWindowSystem.h"
#include "tests/engine/viewer/ViewerTestUtils.h"
#include "tests/support/WindowlessController.h"

namespace {

class kvFormUtilsMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
    Form = New<TKvForm>([](TKvForm* form) { New<TWindowlessController>(form); });
    Form->SetBounds({100, 100, 300, 200});
    Form->SetVisible(true);
    MoveCursor(0, 0);
    Monitor = New<TMouseMonitor>(Form.get(), false);
    Monitor->OnIdleChanged = [this](TMouseMonitor* m) { IdleChanges.push_back(m->Idle); };
  }
  void TearDown() override {
    Monitor.reset();
    Form.reset();
    // The hover poll's timer ticks through this application.
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    App->Shutdown();
    App.reset();
  }
  static void MoveCursor(int32_t x, int32_t y) { WindowSystem().SetCursorPos({x, y}); }
  void MouseInput() { Form->Events->Fire(feMouse, nullptr); }

  TManualClock Clock;
  TRef<TWinApplication> App;
  TRef<TKvForm> Form;
  TRef<TMouseMonitor> Monitor;
  std::vector<bool> IdleChanges;
};

TEST_F(kvFormUtilsMonitor, IdleAfterTimeoutAndWakesOnlyOnMoreThanFourPixels) {
  MoveCursor(150, 150);
  Monitor->SetIdleTimeout(3000);
  Clock.Advance(3000);
  Monitor->Check();
  EXPECT_FALSE(Monitor->Idle);
  Clock.Advance(1);
  Monitor->Check();
  EXPECT_TRUE(Monitor->Idle);

  MoveCursor(154, 146);  // 4 px on either axis: still idle
  MouseInput();
  EXPECT_TRUE(Monitor->Idle);
  MoveCursor(155, 150);  // 5 px: awake
  MouseInput();
  EXPECT_FALSE(Monitor->Idle);
  EXPECT_EQ(IdleChanges, (std::vector<bool>{true, false}));
}

TEST_F(kvFormUtilsMonitor, TimeoutSettings) {
  Monitor->SetIdleTimeout(-5);
  EXPECT_EQ(Monitor->IdleTimeout, 0);
  Clock.Advance(100000);
  Monitor->Check();
  EXPECT_FALSE(Monitor->Idle);  // no idle watch
  // Idle set by hand stays until the pointer moves, and only with a time-out.
  Monitor->SetIdle(true);
  MoveCursor(50, 50);
  MouseInput();
  EXPECT_TRUE(Monitor->Idle);
  Monitor->SetIdleTimeout(2000);
  MoveCursor(60, 50);
  MouseInput();
  EXPECT_FALSE(Monitor->Idle);
}

TEST_F(kvFormUtilsMonitor, EnterLeaveAndActivation) {
  std::vector<std::string> seen;
  Monitor->SetOnEnter([&](TMouseMonitor*) { seen.push_back("enter"); });
  Monitor->SetOnLeave([&](TMouseMonitor*) { seen.push_back("leave"); });
  Monitor->OnActivate = [&](TMouseMonitor*, bool active) { seen.push_back(active ? "on" : "off"); };
  MoveCursor(100, 100);  // left and top belong to the client area
  MouseInput();
  EXPECT_TRUE(Monitor->IsCursorOver());
  EXPECT_NE(Monitor->HoverTimer, nullptr);
  MoveCursor(300, 150);  // right is outside
  MouseInput();
  EXPECT_EQ(Monitor->HoverTimer, nullptr);
  Form->Events->Fire(fuActivated + 1, nullptr);
  Form->Events->Fire(fuDeactivated + 1, nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "leave", "on", "off"}));
  // Ignored mouse input checks nothing.
  Monitor->IgnoreMouse = true;
  MoveCursor(150, 150);
  MouseInput();
  EXPECT_FALSE(Monitor->Hovered);
}

// A pointer resting over the form wakes nothing: the poll runs for a
// second after a move and while the idle time-out runs, then stops until
// the next mouse event.
TEST_F(kvFormUtilsMonitor, TheHoverPollStopsOnceThePointerRestsAndNothingWaitsForTime) {
  Monitor->SetOnLeave([](TMouseMonitor*) {});
  MoveCursor(150, 150);
  MouseInput();
  EXPECT_NE(Monitor->HoverTimer, nullptr);
  Clock.Advance(999);
  Monitor->Check();
  EXPECT_NE(Monitor->HoverTimer, nullptr) << "it may still leave without an event";
  Clock.Advance(1);
  Monitor->Check();
  EXPECT_EQ(Monitor->HoverTimer, nullptr) << "rested a second";

  // The idle time-out keeps the poll until the pointer counts as idle.
  Monitor->SetIdleTimeout(3000);
  MouseInput();
  Clock.Advance(2000);
  Monitor->Check();
  EXPECT_NE(Monitor->HoverTimer, nullptr);
  Clock.Advance(1001);
  Monitor->Check();
  EXPECT_TRUE(Monitor->Idle);
  EXPECT_EQ(Monitor->HoverTimer, nullptr);
  MoveCursor(170, 150);
  MouseInput();
  EXPECT_FALSE(Monitor->Idle);
  EXPECT_NE(Monitor->HoverTimer, nullptr);
}

TEST_F(kvFormUtilsMonitor, UnknownEventIsAnInternalError) {
  EXPECT_THROW(Monitor->HandleEvent(nullptr, 3, nullptr), EAssertionFailed);
}

TEST_F(kvFormUtilsMonitor, FormGoingAwayFreesAMonitorThatAsksForIt) {
  int leaves = 0;
  MoveCursor(150, 150);
  TMouseMonitor* owned = New<TMouseMonitor>(Form.get(), true).Detach();
  owned->SetOnLeave([&](TMouseMonitor*) { ++leaves; });
  EXPECT_TRUE(owned->Hovered);
  Monitor.reset();
  Form.reset();  // the form's disposing event releases the monitor
  EXPECT_EQ(leaves, 1);
}

}  // namespace
