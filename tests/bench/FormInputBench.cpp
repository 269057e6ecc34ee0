// A form's window procedure taking a burst of input messages (moves,
// presses, wheel turns, keys and characters) into the form's events; and a
// drawn form's 1920 × 1080 back buffer shown through the window system's
// present, a 200 × 50 dirty rectangle beside the whole picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "imaging/SysBitmap.h"
#include "imaging/kvBitmap.h"
#include "platform/win/kvForms.h"
#include "platform/win/winApplication.h"
#include "platform/win/winForms.h"

namespace {

constexpr int Burst = 10000;

// Cycles through kinds by i % 8: 0 and 7 are moves, 1 a press, 2 a release, 3 a wheel turn, 4 a
// key down, 5 a character and 6 a key up. The position is i % 640 by i % 480; for example, i =
// 1000 gives (360, 40).
std::vector<TMsg> InputBurst(HWND wnd) {
  std::vector<TMsg> burst;
  for (int i = 0; i < Burst; ++i) {
    TMsg msg{wnd, WM_MOUSEMOVE, 0, MakeLParam(i % 640, i % 480), 0, {}};
    switch (i % 8) {
      case 1: msg.Message = WM_LBUTTONDOWN; msg.WParam = MK_LBUTTON; break;
      case 2: msg.Message = WM_LBUTTONUP; break;
      // The wheel amount goes in the high word of WParam.
      case 3: msg.Message = WM_MOUSEWHEEL; msg.WParam = static_cast<WPARAM>(60u << 16); break;
      case 4: msg.Message = WM_KEYDOWN; msg.WParam = 'A' + i % 26; msg.LParam = 0x001E0001; break;
      case 5: msg.Message = WM_CHAR; msg.WParam = 'a' + i % 26; msg.LParam = 0x001E0001; break;
      case 6: msg.Message = WM_KEYUP; msg.WParam = 'A' + i % 26; msg.LParam = static_cast<LPARAM>(0xC01E0001u); break;
      default: break;
    }
    burst.push_back(msg);
  }
  return burst;
}

class TInputSink : public TEventHandler {
 public:
  // Counts every event the form raises for the subscribed kinds.
  void HandleEvent(TRefObject*, uint32_t, void*) override { ++Events; }
  int64_t Events = 0;
};

void BM_FormDecodesAnInputBurst(benchmark::State& state) {
  TRef<TWinApplication> app = New<TWinApplication>();
  app->Initialize();
  {
    TRef<TKvForm> form = New<TKvForm>();
    form->SetBounds({0, 0, 640, 480});
    auto* controller = static_cast<TWinFormController*>(form->Controller.get());
    controller->AutoCapture = false;
    HWND wnd = controller->GetHandle();
    TRef<TInputSink> sink = New<TInputSink>();
    const int32_t keys[] = {feKeyboard, feMouse, feWheel};
    // Only keyboard, mouse and wheel events reach the sink.
    form->Events->SubscribeMany(keys, sink.get());
    std::vector<TMsg> burst = InputBurst(wnd);
    for (auto _ : state)
      for (const TMsg& msg : burst) WindowSystem().DispatchMessage(msg);
    state.SetItemsProcessed(state.iterations() * Burst);
    benchmark::DoNotOptimize(sink->Events);
  }
  app->Invoke(app.get(), 0, nullptr);
  app->Shutdown();
}
BENCHMARK(BM_FormDecodesAnInputBurst)->Unit(benchmark::kMicrosecond);

// Sends every message to the default handling, so presenting carries no form logic.
LRESULT PlainProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}

// Arg: the dirty rectangle's width (200 × 50, or the whole 1920 × 1080).
void BM_PresentDrawnForm(benchmark::State& state) {
  TWindowSystem& system = WindowSystem();
  TWndClass wndClass;
  wndClass.WndProc = &PlainProc;
  wndClass.ClassName = u"TBenchPresent";
  system.RegisterClass(wndClass);
  HWND wnd = system.CreateWindowEx(0, u"TBenchPresent", u"", WS_POPUP, 0, 0, 1920, 1080, 0, nullptr);
  TRef<TSysBitmap> buffer = NewSysBitmap(1920, 1080, PixelFormatR8G8B8);
  for (int32_t y = 0; y < 1080; ++y)
    for (int32_t x = 0; x < 1920; ++x) buffer->Rows24(y)[x] = MakeFColor(x & 255, y & 255, 128);
  // The stride is the distance between rows 0 and 1, so any row padding in the bitmap is honoured.
  TPixelView view{buffer->Row(0), static_cast<int32_t>(buffer->Row(1) - buffer->Row(0)), 1920, 1080};
  // Arg 200 selects a 200 × 50 rectangle at (600, 500); any other value selects the whole picture.
  TRect dirty = state.range(0) == 200 ? TRect{600, 500, 800, 550} : TRect{0, 0, 1920, 1080};
  // The first present sends the whole picture up.
  if (!system.PresentPixels(wnd, view, {0, 0, 1920, 1080}, {0, 0})) {
    state.SkipWithError("no OpenGL present");
  } else {
    // Each present sends only the dirty rectangle, to the same place in the window.
    for (auto _ : state) system.PresentPixels(wnd, view, dirty, {dirty.Left, dirty.Top});
  }
  // The window and its class are removed, so the next run can register the class again.
  system.DestroyWindow(wnd);
  system.UnregisterClass(u"TBenchPresent");
}
BENCHMARK(BM_PresentDrawnForm)->Arg(200)->Arg(1920)->ArgName("dirtyWidth")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
