// A window class whose procedure records every message, for the tests of the
// window layer.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/win/winWindowSystem.h"

struct TRecordedMessage {
  HWND Wnd = 0;
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  uint32_t ThreadId = 0;
};

// One recorder at a time per thread: the class procedure finds it through a
// thread-local pointer. The default procedure answers what Answers does not.
class TMessageRecorder {
 public:
  explicit TMessageRecorder(uint32_t classStyle = CS_DBLCLKS);
  ~TMessageRecorder();

  HWND MakeWindow(uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent = 0);
  std::vector<uint32_t> Numbers() const;
  // The messages of one number, in order.
  std::vector<TRecordedMessage> Of(uint32_t msg) const;
  bool OnThread(uint32_t msg, uint32_t threadId) const;
  void Clear() { Messages.clear(); }

  std::vector<TRecordedMessage> Messages;
  std::map<uint32_t, LRESULT> Answers;
  std::function<void(TStyleStruct&)> OnStyleChanging;
  UnicodeString ClassName;

 private:
  static LRESULT Proc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
};

// Every message waiting for this thread, dispatched.
void DispatchWaiting();
