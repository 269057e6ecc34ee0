// Messages: the per-thread queues taken, posted, sent and dispatched, the
// default window procedure and registered message names.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "platform/host/video/HostWindowData.h"

using namespace HostWindowParts;

// Messages

bool THostWindowSystem::Matches(const TMsg& msg, HWND wnd, uint32_t first, uint32_t last) {
  // A zero first and last means no range filter, and WM_QUIT passes any range. Example: with first
  // 0x100 and last 0x108, a message 0x200 is rejected, but WM_QUIT is not. wnd 0 matches any
  // message, ThreadMessagesOnly matches only messages posted without a window, and any other
  // handle must match exactly.
  if (msg.Message != WM_QUIT && (first != 0 || last != 0) && (msg.Message < first || msg.Message > last)) return false;
  if (wnd == 0) return true;
  if (wnd == ThreadMessagesOnly) return msg.Wnd == 0;
  return msg.Wnd == wnd;
}

// Scans in posting order under the queue's lock and hands back the oldest match. With remove false
// the message stays for a later call. The erase is followed at once by a return, so the
// invalidated iterator is never used.
bool THostWindowSystem::TakePosted(TMessageQueue& queue, HWND wnd, uint32_t first, uint32_t last, bool remove,
                                   TMsg& msg) {
  std::lock_guard guard(queue.Lock);
  for (auto it = queue.Posted.begin(); it != queue.Posted.end(); ++it) {
    if (!Matches(*it, wnd, first, last)) continue;
    msg = *it;
    if (remove) queue.Posted.erase(it);
    return true;
  }
  return false;
}

// WM_PAINT is never queued. It is made up here from the calling thread's visible windows that have
// HasUpdate set. When several qualify, the lowest handle wins: 0x10010 is offered before 0x10020.
// Nothing here clears HasUpdate, so the same window is offered again on the next call.
bool THostWindowSystem::TakePaint(uint32_t threadId, HWND wnd, uint32_t first, uint32_t last, TMsg& msg) {
  if ((first != 0 || last != 0) && (WM_PAINT < first || WM_PAINT > last)) return false;
  HWND found = 0;
  {
    std::lock_guard guard(TableLock);
    for (auto& entry : Windows) {
      TWindow& window = *entry.second;
      if (!window.HasUpdate || window.ThreadId != threadId || !window.Visible || window.Destroying) continue;
      if (wnd != 0 && wnd != entry.first) continue;
      if (found == 0 || entry.first < found) found = entry.first;
    }
  }
  if (!found) return false;
  // TableLock is released before Find, which takes the same non-recursive mutex again.
  TWindow* window = Find(found);
  if (!window || !IsShowing(*window)) return false;
  msg = TMsg{found, WM_PAINT, 0, 0, MessageTime(), CursorPos};
  return true;
}

// Runs each waiting sent message on this thread, the receiver's, and reports the procedure's
// result through CompleteSent. If a procedure throws, the sender is completed with 0 first, so it
// does not wait for good. Any later sent messages stay queued.
void THostWindowSystem::ProcessSent(TMessageQueue& queue) {
  while (std::shared_ptr<TSentMessage> sent = TakeSent(queue)) {
    LRESULT result = 0;
    try {
      TWndProc proc = nullptr;
      if (TWindow* window = Find(sent->Wnd)) proc = window->Proc;
      if (proc) result = proc(sent->Wnd, sent->Msg, sent->WParam, sent->LParam);
    } catch (...) {
      CompleteSent(*sent, 0);
      throw;
    }
    CompleteSent(*sent, result);
  }
}

void THostWindowSystem::WaitForMessages(TMessageQueue& queue, std::chrono::milliseconds most) {
  using namespace std::chrono_literals;
  bool eventThread = IsEventThread();
  std::unique_lock guard(queue.Lock);
  // Anything already pending, including a quit, means no wait at all. The check is made under the
  // queue's lock.
  if (!queue.Posted.empty() || !queue.Sent.empty() || queue.QuitPosted) return;
  if (eventThread && BlockingSdlWait) {
    // The lock is dropped so other threads can post to this queue while this thread sleeps inside
    // SDL.
    guard.unlock();
    // Input and every post or send to the queue wake SDL's wait: the bound
    // only guards against a wake that went missing, and a caller's rest
    // until its next due moment is kept.
    SDL_WaitEventTimeout(nullptr, int(std::min(most, 1000ms).count()));
    return;
  }
  // A driver that cannot be woken is polled for its events now and then.
  queue.Signal.wait_for(guard, std::min(most, eventThread ? 10ms : 250ms));
}

void THostWindowSystem::WaitMessageTimeout(uint32_t timeoutMs) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  TMsg paint;
  // A window waiting to paint counts as a message, so there is no wait. TakePaint consumes
  // nothing.
  if (TakePaint(queue->ThreadId, 0, 0, 0, paint)) return;
  WaitForMessages(*queue, std::chrono::milliseconds(timeoutMs));
}

// Order on each pass: sent messages, then SDL events turned into posted messages (event thread
// only), then posted messages, then the quit flag, and paint last. So a quit is seen only after
// the matching posted messages drain. The loop waits until one of these yields something.
bool THostWindowSystem::GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  for (;;) {
    ProcessSent(*queue);
    if (IsEventThread()) PumpEvents();
    // A WM_QUIT posted as an ordinary message also ends the loop, because it passes any range in
    // Matches.
    if (TakePosted(*queue, wnd, first, last, true, msg)) return msg.Message != WM_QUIT;
    {
      std::lock_guard guard(queue->Lock);
      if (queue->QuitPosted) {
        // Clearing the flag delivers the quit once. The exit code travels in WParam.
        queue->QuitPosted = false;
        msg = TMsg{0, WM_QUIT, static_cast<WPARAM>(queue->QuitCode), 0, MessageTime(), CursorPos};
        return false;
      }
    }
    if (TakePaint(queue->ThreadId, wnd, first, last, msg)) return true;
    WaitForMessages(*queue);
  }
}

// Same order as GetMessage, but it never waits. With remove false, neither the posted message nor
// the quit flag is consumed. Unlike GetMessage, it returns true for WM_QUIT.
bool THostWindowSystem::PeekMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last, bool remove) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  ProcessSent(*queue);
  if (IsEventThread()) PumpEvents();
  if (TakePosted(*queue, wnd, first, last, remove, msg)) return true;
  {
    std::lock_guard guard(queue->Lock);
    if (queue->QuitPosted) {
      if (remove) queue->QuitPosted = false;
      msg = TMsg{0, WM_QUIT, static_cast<WPARAM>(queue->QuitCode), 0, MessageTime(), CursorPos};
      return true;
    }
  }
  return TakePaint(queue->ThreadId, wnd, first, last, msg);
}

bool THostWindowSystem::PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // A zero handle posts to the calling thread as a thread message.
  if (wnd == 0) return PostThreadMessage(CurrentThreadNumber(), msg, wParam, lParam);
  uint32_t owner = 0;
  {
    std::lock_guard guard(TableLock);
    auto found = Windows.find(wnd);
    // An unknown window, or one being destroyed, leaves owner at 0, and the post fails with
    // ERROR_INVALID_WINDOW_HANDLE.
    if (found != Windows.end() && !found->second->Destroying) owner = found->second->ThreadId;
  }
  std::shared_ptr<TMessageQueue> queue = owner ? QueueOfThread(owner) : nullptr;
  if (!queue || !PostToQueue(*queue, TMsg{wnd, msg, wParam, lParam, MessageTime(), {}})) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return true;
}

bool THostWindowSystem::PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TMessageQueue> queue = QueueOfThread(threadId);
  if (!queue || !PostToQueue(*queue, TMsg{0, msg, wParam, lParam, MessageTime(), {}})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  return true;
}

void THostWindowSystem::PostQuitMessage(int32_t exitCode) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  std::lock_guard guard(queue->Lock);
  // A flag rather than a queued message: repeated calls keep only the last code.
  queue->QuitPosted = true;
  queue->QuitCode = exitCode;
}

LRESULT THostWindowSystem::SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  uint32_t owner = 0;
  TWndProc proc = nullptr;
  {
    std::lock_guard guard(TableLock);
    auto found = Windows.find(wnd);
    if (found != Windows.end()) {
      owner = found->second->ThreadId;
      proc = found->second->Proc;
    }
  }
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::shared_ptr<TMessageQueue> mine = CurrentQueue();
  // On the owner's own thread the procedure is called directly, with no queue. A null procedure
  // gives 0.
  if (owner == mine->ThreadId) return proc ? proc(wnd, msg, wParam, lParam) : 0;
  std::shared_ptr<TMessageQueue> target = QueueOfThread(owner);
  auto sent = std::make_shared<TSentMessage>();
  *sent = TSentMessage{wnd, msg, wParam, lParam, 0, false, mine};
  // An unknown thread queue, or a refused send, also returns 0.
  if (!target || !SendToQueue(*target, sent)) return 0;
  // Messages sent to this thread meanwhile are handled while it waits, so
  // that two threads sending to each other do not block for good.
  for (;;) {
    ProcessSent(*mine);
    std::unique_lock guard(mine->Lock);
    if (sent->Done) return sent->Result;
    // Messages sent meanwhile make the loop run ProcessSent again without sleeping. The 100 ms
    // bound rechecks Done even if no signal comes.
    if (!mine->Sent.empty()) continue;
    mine->Signal.wait_for(guard, std::chrono::milliseconds(100));
  }
}

bool THostWindowSystem::SendNotifyMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  uint32_t owner = GetWindowThreadId(wnd);
  if (!owner) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // On the owner's thread it behaves like SendMessage. Otherwise the message is queued with no
  // reply queue and the call returns at once, dropping the result.
  if (owner == CurrentThreadNumber()) {
    SendMessage(wnd, msg, wParam, lParam);
    return true;
  }
  std::shared_ptr<TMessageQueue> target = QueueOfThread(owner);
  auto sent = std::make_shared<TSentMessage>();
  *sent = TSentMessage{wnd, msg, wParam, lParam, 0, false, nullptr};
  return target && SendToQueue(*target, sent);
}

bool THostWindowSystem::TranslateMessage(const TMsg&) {
  // Characters arrive from SDL's text input as their own messages.
  return false;
}

LRESULT THostWindowSystem::DispatchMessage(const TMsg& msg) {
  // Thread messages are not dispatched. A window destroyed since posting, owned by another thread,
  // or without a procedure gives 0.
  if (msg.Wnd == 0) return 0;
  TWindow* window = Find(msg.Wnd);
  if (!window || window->ThreadId != CurrentThreadNumber() || !window->Proc) return 0;
  return window->Proc(msg.Wnd, msg.Message, msg.WParam, msg.LParam);
}

LRESULT THostWindowSystem::CallWindowProc(TWndProc proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(wnd, msg, wParam, lParam) : 0;
}

LRESULT THostWindowSystem::DefWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWindow* window = Find(wnd);
  if (!window) return 0;
  switch (msg) {
    case WM_NCCREATE: return 1;
    case WM_NCHITTEST: {
      // lParam carries screen coordinates as signed 16-bit halves, so negative positions survive.
      // Example: a window at (100,100) sized 200 by 100 turns the point (150,120) into client
      // (50,20), which gives HTCLIENT.
      TPoint point{LowWordSigned(lParam), HighWordSigned(lParam)};
      ScreenToClient(wnd, point);
      return Contains({0, 0, window->Rect.Width(), window->Rect.Height()}, point) ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETCURSOR:
      // A child asks its parent first. A nonzero answer means the parent set the cursor.
      if (window->IsChild() && SendMessage(window->Parent, WM_SETCURSOR, wParam, lParam) != 0) return 1;
      if (LowWord(static_cast<uintptr_t>(lParam)) == HTCLIENT && window->ClassCursor) {
        SetCursor(window->ClassCursor);
        return 1;
      }
      return 0;
    case WM_ERASEBKGND: return window->ClassBackground ? 1 : 0;
    case WM_PAINT: {
      TPaintStruct paint;
      BeginPaint(wnd, paint);
      EndPaint(wnd, paint);
      return 0;
    }
    case WM_CLOSE: DestroyWindow(wnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(wnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(wnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(wnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(wnd, SW_RESTORE); break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // VK_F1 + 3 is F4. With Alt held, the close goes to the top-level window above this one. It
      // is posted, so it runs after this key message returns.
      if (wParam == VK_F1 + 3 && (lParam & KF_ALTDOWN_BIT)) {
        HWND top = wnd;
        // The walk stops at the first window that is not a child, or at a handle Find no longer
        // knows.
        while (TWindow* up = Find(top)) {
          if (!up->IsChild()) break;
          top = up->Parent;
        }
        PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const TWindowPos* pos = reinterpret_cast<const TWindowPos*>(lParam);
      // A null pointer counts as flags 0, so both WM_MOVE and WM_SIZE are sent.
      uint32_t flags = pos ? pos->Flags : 0;
      if (!(flags & SWP_NOMOVE)) {
        // A child reports its parent-relative rectangle corner. A top-level window reports its
        // client origin on the screen.
        TPoint origin = window->IsChild() ? TPoint{window->Rect.Left, window->Rect.Top} : ClientOrigin(*window);
        SendMessage(wnd, WM_MOVE, 0, MakeLParam(origin.X, origin.Y));
      }
      // Looked up again because a WM_MOVE handler may have destroyed the window.
      window = Find(wnd);
      if (window && !(flags & SWP_NOSIZE)) {
        // Minimized takes precedence over maximized.
        uint32_t kind = window->Minimized ? SIZE_MINIMIZED : window->Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessage(wnd, WM_SIZE, kind, MakeLParam(window->Rect.Width(), window->Rect.Height()));
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      // The wheel climbs parent by parent through their default handling. It stops at a top-level
      // window, which returns 0.
      if (window->IsChild()) return SendMessage(window->Parent, msg, wParam, lParam);
      return 0;
    case WM_SETTEXT:
      // lParam is a zero-terminated UTF-16 string; null clears the text. The SDL title is set in
      // UTF-8.
      window->Text = lParam ? UnicodeString(reinterpret_cast<const char16_t*>(lParam)) : UnicodeString();
      if (window->Native) SDL_SetWindowTitle(window->Native, UnicodeToStdUtf8(window->Text).c_str());
      return 1;
    case WM_CANCELMODE:
      if (Capture == wnd) ReleaseCapture();
      return 0;
    case WM_MOUSEACTIVATE:
      if (window->IsChild()) {
        LRESULT result = SendMessage(window->Parent, msg, wParam, lParam);
        if (result != 0) return result;
      }
      return MA_ACTIVATE;
    case WM_NCACTIVATE: return 1;
    case WM_ACTIVATE:
      if (LowWord(wParam) != WA_INACTIVE && !window->Minimized) SetFocus(wnd);
      return 0;
    default: return 0;
  }
}

uint32_t THostWindowSystem::RegisterWindowMessage(const UnicodeString& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard guard(NamesLock);
  UnicodeString key = FoldCase(name);
  auto found = MessageNames.find(key);
  if (found != MessageNames.end()) return found->second;
  // Each new case-folded name takes the next number, counting from FirstRegisteredMessage. Past
  // 0xFFFF no more names are accepted, while a name already known still returns its number.
  if (NextMessage > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  MessageNames[key] = NextMessage;
  // The post-increment returns the number just stored.
  return NextMessage++;
}
