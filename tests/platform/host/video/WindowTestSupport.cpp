/*
 * Gives window-layer tests a window class whose procedure logs every message its windows receive,
 * can answer chosen messages with fixed results and lets a hook edit style changes. Each recorder
 * registers a class under its own name. MakeWindow marks the recorder as creating on this thread,
 * so messages sent during creation reach it before the handle is known, and then maps the new
 * handle to it under a mutex. DispatchWaiting drains the thread's queue.
 */
#include "tests/platform/host/video/WindowTestSupport.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {
// Recorders by window; the one making a window gets its creation messages.
std::mutex RecordersLock;
std::map<HWND, TMessageRecorder*> Recorders;
// Thread-local, so a window being created on one thread never routes its creation messages to a
// recorder on another.
thread_local TMessageRecorder* Creating = nullptr;
std::atomic<int> ClassNumber{0};

TMessageRecorder* RecorderOf(HWND wnd) {
  std::lock_guard guard(RecordersLock);
  auto found = Recorders.find(wnd);
  // An unmapped handle falls back to Creating, because creation messages arrive before MakeWindow
  // has the handle; with neither, the result is null.
  return found != Recorders.end() ? found->second : Creating;
}
}  // namespace

TMessageRecorder::TMessageRecorder(uint32_t classStyle) {
  // The shared counter gives each recorder a distinct class name, such as TestRecorder0 and then
  // TestRecorder1.
  std::string name = "TestRecorder" + std::to_string(ClassNumber.fetch_add(1));
  ClassName = UnicodeString(name.begin(), name.end());
  TWndClass wndClass;
  wndClass.Style = classStyle;
  wndClass.WndProc = &Proc;
  wndClass.ClassName = ClassName;
  WindowSystem().RegisterClass(wndClass);
}

TMessageRecorder::~TMessageRecorder() {
  WindowSystem().UnregisterClass(ClassName);
  std::lock_guard guard(RecordersLock);
  // Drops every window mapped to this recorder, so later messages to those windows go only to the
  // default procedure.
  std::erase_if(Recorders, [this](const auto& entry) { return entry.second == this; });
}

HWND TMessageRecorder::MakeWindow(uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent) {
  Creating = this;
  HWND wnd = WindowSystem().CreateWindowEx(0, ClassName, u"Test", style, x, y, width, height, parent, nullptr);
  Creating = nullptr;
  if (wnd) {
    std::lock_guard guard(RecordersLock);
    Recorders[wnd] = this;
  }
  return wnd;
}

std::vector<uint32_t> TMessageRecorder::Numbers() const {
  std::vector<uint32_t> numbers;
  for (const TRecordedMessage& message : Messages) numbers.push_back(message.Msg);
  return numbers;
}

std::vector<TRecordedMessage> TMessageRecorder::Of(uint32_t msg) const {
  std::vector<TRecordedMessage> found;
  for (const TRecordedMessage& message : Messages)
    if (message.Msg == msg) found.push_back(message);
  return found;
}

bool TMessageRecorder::OnThread(uint32_t msg, uint32_t threadId) const {
  for (const TRecordedMessage& message : Messages)
    if (message.Msg == msg) return message.ThreadId == threadId;
  return false;
}

LRESULT TMessageRecorder::Proc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TMessageRecorder* recorder = RecorderOf(wnd);
  if (recorder) {
    recorder->Messages.push_back({wnd, msg, wParam, lParam, WindowSystem().GetCurrentThreadId()});
    // The hook runs before the Answers lookup and may change the style struct that lParam points
    // to.
    if (msg == WM_STYLECHANGING && recorder->OnStyleChanging)
      recorder->OnStyleChanging(*reinterpret_cast<TStyleStruct*>(lParam));
    auto answer = recorder->Answers.find(msg);
    if (answer != recorder->Answers.end()) return answer->second;
  }
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}

void DispatchWaiting() {
  TMsg msg;
  while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    // WM_QUIT is skipped rather than ending the loop, so the queue is always drained.
    if (msg.Message == WM_QUIT) continue;
    WindowSystem().TranslateMessage(msg);
    WindowSystem().DispatchMessage(msg);
  }
}
