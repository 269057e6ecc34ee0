// The main loop of the window layer: a posted event from a worker to the
// main thread's loop and an answer back, beside the same ping-pong done with
// a plain mutex and condition variable between the same threads; and the
// cost of one desktop mouse event on its way to a window message.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/host/video/HostWindowSystem.h"
#include "platform/win/winApplication.h"
#include "platform/win/winWndAPI.h"

namespace {

constexpr int RoundTrips = 2000;

class TEcho {
 public:
  void OnEvent(TRefObject*, int32_t, TRefObject*) {
    WindowSystem().PostThreadMessage(Worker.load(), WM_USER, 0, 0);
    if (++Answered == RoundTrips) Done = true;
  }
  std::atomic<uint32_t> Worker{0};
  int Answered = 0;
  bool Done = false;
};

// Worker: post into the application, wait in its own queue for the answer.
// Main: the application's loop (GetMessage, dispatch) answers each event.
void BM_PostedRoundTripThroughTheLoop(benchmark::State& state) {
  TRef<TWinApplication> app = New<TWinApplication>();
  app->Initialize();
  TEcho echo;
  int32_t id = app->RegisterEvent(MakeEventListHandler<&TEcho::OnEvent>(&echo));
  TWndAPI* api = WndAPI();
  for (auto _ : state) {
    echo.Answered = 0;
    echo.Done = false;
    echo.Worker = 0;
    std::thread worker([&] {
      echo.Worker = WindowSystem().GetCurrentThreadId();
      TMsg msg;
      for (int i = 0; i < RoundTrips; ++i) {
        app->Post(id, nullptr);
        WindowSystem().GetMessage(msg, 0, 0, 0);
      }
    });
    while (!echo.Done) {
      TMsg msg;
      api->GetMessage(msg, 0, 0, 0);
      api->TranslateMessage(msg);
      api->DispatchMessage(msg);
    }
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * RoundTrips);
  app->RemoveHandler(id, MakeEventListHandler<&TEcho::OnEvent>(&echo));
  app->Invoke(app.get(), 0, nullptr);
  app->Shutdown();
}
BENCHMARK(BM_PostedRoundTripThroughTheLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same ping-pong with one mutex and two condition variables.
void BM_MutexConditionRoundTrip(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable toMain, toWorker;
  for (auto _ : state) {
    int requests = 0, answers = 0;
    std::thread worker([&] {
      for (int i = 0; i < RoundTrips; ++i) {
        std::unique_lock guard(lock);
        ++requests;
        toMain.notify_one();
        toWorker.wait(guard, [&] { return answers > i; });
      }
    });
    for (int i = 0; i < RoundTrips; ++i) {
      std::unique_lock guard(lock);
      toMain.wait(guard, [&] { return requests > i; });
      ++answers;
      toWorker.notify_one();
    }
    worker.join();
  }
  state.SetItemsProcessed(state.iterations() * RoundTrips);
}
BENCHMARK(BM_MutexConditionRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond);

LRESULT CountingProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}

// One SDL mouse-motion event: queued as the desktop queues it, read by the
// loop, turned into WM_MOUSEMOVE (with its hit test and cursor messages) and
// taken from the queue.
void BM_MouseEventToMessage(benchmark::State& state) {
  THostWindowSystem* system = HostWindowSystem();
  TWndClass wndClass;
  wndClass.WndProc = &CountingProc;
  wndClass.ClassName = u"TBenchWindow";
  system->RegisterClass(wndClass);
  HWND wnd = system->CreateWindowEx(0, u"TBenchWindow", u"", WS_POPUP, 0, 0, 640, 480, 0, nullptr);
  system->ShowWindow(wnd, SW_SHOWNA);
  TMsg msg;
  while (system->PeekMessage(msg, 0, 0, 0, true)) system->DispatchMessage(msg);
  if (!system->InjectMouseMotion(wnd, 1, 1)) {
    state.SkipWithError("no SDL video");
  } else {
    int32_t x = 0;
    for (auto _ : state) {
      system->InjectMouseMotion(wnd, x++ & 511, 100);
      system->PeekMessage(msg, 0, WM_MOUSEMOVE, WM_MOUSEMOVE, true);
      benchmark::DoNotOptimize(msg.LParam);
    }
  }
  system->DestroyWindow(wnd);
  system->UnregisterClass(u"TBenchWindow");
}
BENCHMARK(BM_MouseEventToMessage);

}  // namespace
