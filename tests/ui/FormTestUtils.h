// Drawn forms in real (offscreen) windows: the application for a test, the
// loop pumped for a while, SDL input injected as the desktop would send it,
// and a probe control that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/kvTimer2.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winApplication.h"
#include "ui/kvDrawFrameForm.h"
#include "ui/kvFormServices.h"
#include "ui/kvFrameControls.h"

class TFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App = New<TWinApplication>();
    App->Initialize();
  }
  void TearDown() override {
    EXPECT_EQ(FrameDispatchDepth(), 0) << "an update bracket was left open";
    FreeDeferredHandlers();
    // The multiplexed timer ticks through the application it was made
    // with: the next test's application makes its own.
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
    App->Invoke(App.get(), 0, nullptr);
    App->Shutdown();
    App.reset();
    // The last form gone ended the program (WM_QUIT): nothing of it may
    // reach the next test's application.
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }

  // Runs the loop for about ms milliseconds, or until done answers true.
  // A wait for done gives it at least 10 s: on a busy machine the messages
  // and timers it waits for come late, and a wait that ends sooner costs
  // nothing more.
  void Pump(int32_t ms, const std::function<bool()>& done = {}) {
    int64_t end = GetTimeMs() + (done ? std::max(ms, 10000) : ms);
    do {
      App->ProcessMessages();
      if (done && done()) return;
      DelayMs(2);
    } while (GetTimeMs() < end);
  }
  static THostWindowSystem* Host() { return static_cast<THostWindowSystem*>(&WindowSystem()); }
  // The pointer moves to a client point of a top-level window: the window
  // gets the motion, and a display server has the pointer there too (an X
  // server's is moved), as a program that asks the server where it is sees.
  static void MovePointer(HWND wnd, int32_t x, int32_t y) {
    TPoint at{x, y};
    WindowSystem().ClientToScreen(wnd, at);
    Host()->SetCursorPos(at);
    Host()->InjectMouseMotion(wnd, x, y);
  }
  static HWND HandleOf(TKvForm* form) { return form->Controller->GetHandle(); }

  TRef<TWinApplication> App;
};

// Forms that come and go beside the program's own form, which stays for the
// whole test: the last form gone would end the loop.
class TFormBesideMainTest : public TFormTest {
 protected:
  void SetUp() override {
    TFormTest::SetUp();
    Main = CreateFormServices(1, false);
  }
  void TearDown() override {
    Main.reset();
    TFormTest::TearDown();
  }

  TRef<TFormServices> Main;
};

// Records the mouse records, leaves and paints that reach it.
class TProbeControl : public TFrameControl {
 public:
  struct TSeen {
    int32_t Kind;
    int32_t Button;
    uint32_t Shift;
  };

  void Paint(TDrawSurfaceEx* surface) override {
    ++Paints;
    surface->FillRect({0, 0, Width, Height}, Fill);
    if (InvalidateInPaint) Invalidate();
  }
  void MouseEvent(TFrameMouse* mouse) override {
    Seen.push_back({mouse->Kind, mouse->Button, mouse->Shift});
    if (InvalidateOnMouse) {
      // Several changes in one message still paint once.
      Invalidate();
      Invalidate();
    }
    TFrameControl::MouseEvent(mouse);
  }
  void MouseLeave() override {
    ++Leaves;
    LeaveTime = GetTimeMs();
    TFrameControl::MouseLeave();
  }
  void Animate() override { ++Animations; }
  int32_t CountKind(int32_t kind) const {
    int32_t n = 0;
    for (const TSeen& seen : Seen) n += seen.Kind == kind;
    return n;
  }

  std::vector<TSeen> Seen;
  int32_t Paints = 0;
  int32_t Leaves = 0;
  int32_t Animations = 0;
  int64_t LeaveTime = 0;
  bool InvalidateInPaint = false;
  bool InvalidateOnMouse = false;
  TARGB Fill = 0xFF3060C0;
};
