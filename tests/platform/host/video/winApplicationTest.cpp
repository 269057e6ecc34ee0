#include "platform/win/winApplication.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/kvTimer2.h"
#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winWndAPI.h"
#include "tests/platform/host/video/WindowTestSupport.h"
#include "tests/support/AssertionText.h"

namespace {

// An event handler that runs a function.
class TCall : public TRefObject {
 public:
  void Create(std::function<void(TRefObject* param)> body) {
    TRefObject::Create();
    Body = std::move(body);
  }
  void Handle(TRefObject*, int32_t, TRefObject* param) { Body(param); }
  TEventListHandler Handler() { return MakeEventListHandler<&TCall::Handle>(this); }
  std::function<void(TRefObject* param)> Body;
};

class TCounted : public TRefObject {
 public:
  void Create(std::atomic<int>* freed) {
    TRefObject::Create();
    Freed = freed;
  }

 protected:
  void Dispose() override {
    ++*Freed;
    TRefObject::Dispose();
  }

 private:
  std::atomic<int>* Freed = nullptr;
};

class winApplication : public ::testing::Test {
 protected:
  // The multiplexed timer ticks through the application it was made with,
  // and stops for good when that one's loop ends: each test's application
  // gets a new one.
  static void FreeIdleMultiTimer() {
    if (GetMultiTimer() && GetMultiTimer()->EventCount() == 0) DoneKvTimer2();
  }
  void SetUp() override {
    FreeIdleMultiTimer();
    App = New<TWinApplication>();
    App->Initialize();
  }
  void TearDown() override {
    FreeIdleMultiTimer();
    for (auto& [id, call] : Calls) App->RemoveHandler(id, call->Handler());
    if (!App->IsClosing()) {
      App->Invoke(App.get(), 0, nullptr);  // as the end of Run does
      App->Shutdown();
    }
    App.reset();
    // A loop that ended on its terminated flag left the quit it had put
    // back: the next test's loop would end on it at once.
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }
  // A new event whose handler runs body on the main thread.
  int32_t On(std::function<void(TRefObject*)> body) {
    TRef<TCall> call = New<TCall>(std::move(body));
    int32_t id = App->RegisterEvent(call->Handler());
    Calls.push_back({id, call});
    return id;
  }

  TRef<TWinApplication> App;
  std::vector<std::pair<int32_t, TRef<TCall>>> Calls;
};

TEST_F(winApplication, OneApplicationAndItsWindow) {
  EXPECT_EQ(WinApplication(), App.get());
  EXPECT_EQ(Application, App.get());
  EXPECT_EQ(AssertionText([] { New<TWinApplication>(); }), "Assertion failed (winApplication, line 386)");
  HWND wnd = App->GetHandle();
  ASSERT_NE(wnd, 0u);
  EXPECT_FALSE(WindowSystem().IsWindowVisible(wnd));
  EXPECT_GE(WakeMessage(), 5120u);
  App->SetTitle(u"Player");
  EXPECT_EQ(WindowSystem().GetWindowText(wnd), u"Player");
  App->Terminate();
  App->Run();
  EXPECT_EQ(App->GetHandle(), 0u);
  EXPECT_FALSE(WindowSystem().IsWindow(wnd));
  EXPECT_TRUE(App->IsClosing());
}

TEST_F(winApplication, TerminateFromAWorkerEndsRunAndEventZeroFires) {
  int terminated = 0, endOfLoop = 0;
  App->OnTerminate = [&](TApplication*) { ++terminated; };
  TRef<TCall> atEnd = New<TCall>([&](TRefObject*) { ++endOfLoop; });
  App->AddHandler(0, atEnd->Handler());
  std::thread worker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    App->Terminate();
  });
  App->Run();
  worker.join();
  App->RemoveHandler(0, atEnd->Handler());
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(endOfLoop, 1);
  EXPECT_TRUE(App->GetTerminated());
}

TEST_F(winApplication, TerminateTwiceOnTheMainThreadPostsOneQuit) {
  App->Terminate();
  App->Terminate();
  App->ProcessMessages();
  EXPECT_TRUE(App->GetTerminated());
  // The pump puts the one quit back for the loop further out.
  TMsg msg;
  EXPECT_TRUE(WindowSystem().PeekMessage(msg, 0, WM_QUIT, WM_QUIT, true));
  EXPECT_FALSE(WindowSystem().PeekMessage(msg, 0, WM_QUIT, WM_QUIT, true));
}

TEST_F(winApplication, QuitTakenByTheInnerPumpEndsRunAfterTheHandler) {
  bool handlerFinished = false;
  int32_t id = On([&](TRefObject*) {
    App->Terminate();
    App->ProcessMessages();
    handlerFinished = true;
  });
  App->Post(id, nullptr);
  App->Run();
  EXPECT_TRUE(handlerFinished);
}

namespace {
std::function<void()> ProbeCall;
LRESULT ProbeProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 7 && ProbeCall) {
    ProbeCall();
    return 0;
  }
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}
}  // namespace

// A message sent from another thread runs inside the loop's wait for the
// next message. A handler there that ends the program and pumps (taking the
// quit) must still end the loop at once, not at the next message.
TEST_F(winApplication, QuitTakenByAPumpInsideTheLoopsWaitEndsRun) {
  TWndClass wndClass;
  wndClass.WndProc = &ProbeProc;
  wndClass.ClassName = u"TQuitProbe";
  ASSERT_NE(WndAPI()->RegisterClass(wndClass), 0);
  TWndCreateParams params;
  params.ClassName = u"TQuitProbe";
  HWND wnd = WndAPI()->CreateWindow(params, nullptr);
  ASSERT_NE(wnd, 0u);
  ProbeCall = [&] {
    App->Terminate();
    App->ProcessMessages();
  };
  std::atomic<bool> ended{false}, nudged{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WindowSystem().SendMessage(wnd, WM_USER + 7, 0, 0);
    // A loop that went back to waiting would wait for ever: after 10 s it
    // gets a message to end the test, and the test fails on the nudge, not
    // on how long a busy machine took.
    for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
      nudged = true;
      WindowSystem().PostMessage(wnd, WM_NULL, 0, 0);
    }
  });
  App->Run();
  ended = true;
  worker.join();
  ProbeCall = nullptr;
  WndAPI()->DestroyWindow(wnd);
  WndAPI()->UnregisterClass(u"TQuitProbe");
  EXPECT_FALSE(nudged) << "the loop waited for the next message";
}

TEST_F(winApplication, AWorkerPostWakesTheLoopAndASendWaitsForItsDispatch) {
  uint32_t mainThread = WindowSystem().GetCurrentThreadId();
  std::atomic<bool> sendReturned{false};
  bool handledBeforeReturn = false, postedOnMain = false;
  int32_t sent = On([&](TRefObject*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handledBeforeReturn = !sendReturned;
  });
  int32_t posted = On([&](TRefObject*) {
    postedOnMain = WindowSystem().GetCurrentThreadId() == mainThread;
    App->Terminate();
  });
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the loop waits meanwhile
    App->Send(sent, nullptr);
    sendReturned = true;
    App->Post(posted, nullptr);
  });
  App->Run();
  worker.join();
  EXPECT_TRUE(handledBeforeReturn);
  EXPECT_TRUE(postedOnMain);
}

TEST_F(winApplication, ShutdownDrainsAndThenRefusesPosts) {
  std::atomic<int> freed{0};
  int dispatched = 0;
  int32_t id = On([&](TRefObject*) { ++dispatched; });
  App->Post(id, New<TCounted>(&freed).Detach());
  App->Post(id, nullptr);
  App->Terminate();
  // With no waiter the drain dispatches what is queued and returns at once.
  App->Run();
  EXPECT_EQ(dispatched, 2);
  EXPECT_EQ(freed, 1);
  EXPECT_FALSE(App->WakeOwner(1));
  App->Post(id, New<TCounted>(&freed).Detach());  // dropped, its param released
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(App->QueuedCount(), 0);
  EXPECT_EQ(dispatched, 2);
}

TEST_F(winApplication, DrainWaitsForWaitersAndDispatchesWhatTheyPost) {
  std::atomic<int> freed{0};  // outlives the waiter, which counts into it when freed
  TRef<TCounted> waiter = New<TCounted>(&freed);
  int dispatched = 0;
  int32_t id = On([&](TRefObject*) { ++dispatched; });
  App->AddWaiter(waiter.get());
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    App->Post(id, nullptr);  // after the window is gone
    App->RemoveWaiter(waiter.get());
  });
  App->Terminate();
  App->Run();
  worker.join();
  EXPECT_EQ(dispatched, 1);
  EXPECT_FALSE(App->HasWaiters());
  EXPECT_EQ(AssertionText([&] { App->RemoveWaiter(waiter.get()); }), "Assertion failed (winApplication, line 291)");
  App->AddWaiter(App.get());
  EXPECT_EQ(AssertionText([&] { App->RemoveWaiter(waiter.get()); }), "Assertion failed (winApplication, line 293)");
  App->RemoveWaiter(App.get());
}

LRESULT FailingProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) throw Exception(u"handler failed");
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}

TEST_F(winApplication, AnExceptionInAWindowProcedureLeavesTheLoopRunning) {
  TWndClass failing;
  failing.WndProc = &FailingProc;
  failing.ClassName = u"TFailing";
  WindowSystem().RegisterClass(failing);
  HWND wnd = WindowSystem().CreateWindowEx(0, u"TFailing", u"", WS_POPUP, 0, 0, 1, 1, 0, nullptr);
  // The capture is cancelled first.
  WindowSystem().SetCapture(wnd);
  int after = 0;
  int32_t next = On([&](TRefObject*) {
    ++after;
    App->Terminate();
  });
  WindowSystem().PostMessage(wnd, WM_USER, 0, 0);
  App->Post(next, nullptr);
  testing::internal::CaptureStderr();
  App->Run();
  std::string shown = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, 1);
  EXPECT_NE(shown.find("handler failed"), std::string::npos);
  EXPECT_EQ(WindowSystem().GetCapture(), 0u);
  WindowSystem().DestroyWindow(wnd);
  WindowSystem().UnregisterClass(u"TFailing");
}

TEST_F(winApplication, TheWheelGoesToTheWindowUnderTheCursor) {
  TMessageRecorder recorder;
  HWND focused = recorder.MakeWindow(WS_POPUP, 0, 0, 100, 100);
  HWND under = recorder.MakeWindow(WS_POPUP, 300, 0, 100, 100);
  WindowSystem().ShowWindow(focused, SW_SHOWNA);
  WindowSystem().ShowWindow(under, SW_SHOWNA);
  int32_t quit = On([&](TRefObject*) { App->Terminate(); });
  WindowSystem().PostMessage(focused, WM_MOUSEWHEEL, 120u << 16, MakeLParam(350, 50));
  WindowSystem().PostMessage(focused, WM_MOUSEWHEEL, 120u << 16, MakeLParam(-50, 50));  // over no window
  App->Post(quit, nullptr);
  App->Run();
  auto wheels = recorder.Of(WM_MOUSEWHEEL);
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].Wnd, under);
  EXPECT_EQ(wheels[1].Wnd, focused);
  WindowSystem().DestroyWindow(focused);
  WindowSystem().DestroyWindow(under);
}

TEST_F(winApplication, ClipboardNotifiersOldestFirst) {
  if (!HostWindowSystem()->HasVideo()) GTEST_SKIP() << "no SDL video";
  std::vector<int> order;
  TRef<TClipbrdNotifier> first = New<TClipbrdNotifier>([&](TClipbrdNotifier*) { order.push_back(1); });
  TRef<TClipbrdNotifier> second = New<TClipbrdNotifier>([&](TClipbrdNotifier*) { order.push_back(2); });
  SDL_Event update{};
  update.type = SDL_CLIPBOARDUPDATE;
  SDL_PushEvent(&update);
  App->ProcessMessages();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  first.reset();
  second.reset();  // the last one stops the listening
  SDL_PushEvent(&update);
  App->ProcessMessages();
  EXPECT_EQ(order.size(), 2u);
}

TEST_F(winApplication, TimerTicksRunOnTheMainThread) {
  uint32_t mainThread = WindowSystem().GetCurrentThreadId();
  int ticks = 0;
  bool allOnMain = true;
  TMultiTimerEvent* event = AddMultiTimerEvent(
      [&](TTimerEvent*) {
        allOnMain = allOnMain && WindowSystem().GetCurrentThreadId() == mainThread;
        if (++ticks == 3) App->Terminate();
      },
      5, 0);
  ASSERT_NE(event, nullptr);
  App->Run();
  RemoveMultiTimerEvent(event);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(allOnMain);
}

TEST(winApplicationDeathTest, WaitersThatNeverLeaveHaltTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TRef<TWinApplication> app = New<TWinApplication>();
        app->Initialize();
        app->DrainTimeoutMs = 200;
        app->AddWaiter(app.get());
        app->Terminate();
        app->Run();
        std::_Exit(7);  // not reached
      },
      testing::ExitedWithCode(0), "winApplication, line 244");
}

TEST(winApplicationUnit, CreateWinApplicationMakesOneAndInitialisesIt) {
  ASSERT_EQ(AppCreationHook, &CreateWinApplication);
  AppCreationHook();
  TWinApplication* app = WinApplication();
  ASSERT_NE(app, nullptr);
  EXPECT_NE(app->GetHandle(), 0u);
  CreateWinApplication();
  EXPECT_EQ(WinApplication(), app);
  app->Terminate();
  app->Run();
  // The unit's end frees it; start the unit again for the tests after.
  DoneWinApplication();
  EXPECT_EQ(WinApplication(), nullptr);
  InitWinApplication();
}

}  // namespace
