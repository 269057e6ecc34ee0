/*
 * Runs the main-thread message loop of the Windows application and carries posted events to it.
 * InitWinApplication allocates the wake message and installs the creation and timer hooks. The
 * application's hidden tool window forwards clipboard updates and passes every message through the
 * hook manager before default handling. WakeOwner posts the wake message carrying a sequence
 * number, and DoWakeMessage dispatches that posted event on the main thread. When the loop ends,
 * Shutdown destroys the window and drains posted events until no waiters remain or the drain
 * timeout passes.
 */
#include "platform/win/winApplication.h"

#include <algorithm>
#include <cstdlib>

#include "core/kvThreadTimer.h"
#include "core/sxExceptions.h"
#include "platform/win/kvAppPostman.h"
#include "platform/win/winWndAPI.h"

namespace {
constexpr const char* WinApplicationUnit = "winApplication";
const UnicodeString AppClassName = u"TWinApplication";

// Set and cleared by the classes' Create and Dispose; Create asserts there is at most one of each.
TCustomWinApplication* CustomInstance = nullptr;
TWinApplication* WinInstance = nullptr;
TRef<TWinApplication> CreatedApp;  // the one CreateWinApplication made
// Zero until InitWinApplication allocates it, so that call must precede creating an application,
// whose Create hooks this message.
uint32_t WakeMsg = 0;
TClipbrdNotifier* ClipboardChain = nullptr;

// Oldest first: the chain is newest first.
void NotifyClipboardChain() {
  // Every notifier is referenced before any callback runs, so a notifier disposed from within
  // ClipboardChanged neither breaks the walk nor is freed mid-walk.
  std::vector<TRef<TClipbrdNotifier>> chain;
  for (TClipbrdNotifier* notifier = ClipboardChain; notifier; notifier = notifier->Next)
    chain.push_back(TRef<TClipbrdNotifier>::Share(notifier));
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->ClipboardChanged();
}

LRESULT AppWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWndMessage message{msg, wParam, lParam, 0};
  bool handled = false;
  // Clipboard updates are forwarded only for the application's own window.
  if (msg == WM_CLIPBOARDUPDATE && CustomInstance && wnd == CustomInstance->GetHandle()) NotifyClipboardChain();
  const void* owner = static_cast<const TRefObject*>(WinInstance);
  // An exception from a hook is reported instead of leaving the window procedure; handled keeps
  // whatever the hooks set.
  try {
    HookManager()->CallHooks(owner, wnd, message, handled);
  } catch (...) {
    HandleLoopException();
  }
  LRESULT result = message.Result;
  // Unhandled messages get default processing, and its result is written back so the after-hooks,
  // which always run, see the value actually returned.
  if (!handled) {
    result = WndAPI()->DefWindowProc(wnd, msg, wParam, lParam);
    message.Result = result;
  }
  HookManager()->CallAfterHooks(owner, wnd, message);
  return result;
}

bool OnMainThread() { return WindowSystem().GetCurrentThreadId() == MainThreadId(); }
}  // namespace

void HandleLoopException() {
  // Must be called inside a catch handler: the bare throw rethrows the active exception, and with
  // none active the program terminates. Any mouse capture is cancelled before the error is shown.
  if (HWND capture = WindowSystem().GetCapture()) WndAPI()->SendMessage(capture, WM_CANCELMODE, 0, 0);
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(&error);
  } catch (...) {
    ShowException(nullptr);
  }
}

// TCustomWinApplication

void TCustomWinApplication::Create() {
  Assert(CustomInstance == nullptr, u"", WinApplicationUnit, 193);
  TApplication::Create();
  CustomInstance = this;
  // Lets Shutdown sleep between drain rounds until a new wake arrives.
  WakeEvent = New<TEvent>();
  const uint32_t messages[] = {WakeMsg};
  HookManager()->HookMessages(static_cast<const TRefObject*>(this), messages, WakeHook());
  WakeHooked = true;
}

void TCustomWinApplication::Dispose() {
  // One whose creation failed half-way never ran and goes quietly.
  Assert(Closing.load() || CustomInstance != this, u"Application MUST be finalesed before destroy!", WinApplicationUnit, 203);
  // Unhooks only what Create hooked, and only while the hook manager still exists.
  if (WakeHooked && HookManager()) {
    const uint32_t messages[] = {WakeMsg};
    HookManager()->UnhookMessages(static_cast<const TRefObject*>(this), messages, WakeHook());
    WakeHooked = false;
  }
  WakeEvent.reset();
  if (TAppPostman* postman = AppPostman()) postman->ApplicationGone(static_cast<TApplication*>(this));
  if (CustomInstance == this) CustomInstance = nullptr;
  TApplication::Dispose();
}

bool TCustomWinApplication::WakeOwner(int32_t seq) {
  // Once Closing is set no wake is accepted, and false tells the caller so.
  if (Closing.load()) return false;
  // The sequence number travels sign-extended; a failed post leaves the
  // event queued for the final drain.
  if (HWND wnd = GetHandle()) WndAPI()->PostMessage(wnd, WakeMsg, static_cast<WPARAM>(static_cast<intptr_t>(seq)), 0);
  if (WakeEvent) WakeEvent->Signal();
  return true;
}

void TCustomWinApplication::Initialize() { CreateHandle(); }

void TCustomWinApplication::AddWaiter(TRefObject* object) {
  std::lock_guard guard(Lock);
  // The list exists only while non-empty; RemoveWaiter deletes it with the last waiter and asserts
  // the object was there.
  if (!Waiters) Waiters = std::make_unique<std::vector<TRefObject*>>();
  Waiters->push_back(object);
}

void TCustomWinApplication::RemoveWaiter(TRefObject* object) {
  std::lock_guard guard(Lock);
  Assert(Waiters != nullptr, u"", WinApplicationUnit, 291);
  auto found = std::find(Waiters->begin(), Waiters->end(), object);
  Assert(found != Waiters->end(), u"", WinApplicationUnit, 293);
  Waiters->erase(found);
  if (Waiters->empty()) Waiters.reset();
}

bool TCustomWinApplication::HasWaiters() {
  std::lock_guard guard(Lock);
  return Waiters && !Waiters->empty();
}

void TCustomWinApplication::DoWakeMessage(HWND, TWndMessage& message, bool& handled) {
  // Marked handled so the wake message gets no default processing; the assertion requires that
  // dispatching this sequence succeeded.
  handled = true;
  int32_t seq = static_cast<int32_t>(static_cast<uint32_t>(message.WParam & 0xFFFFFFFFu));
  Assert(DispatchPosted(seq), u"", WinApplicationUnit, 214);
}

void TCustomWinApplication::Shutdown() {
  int64_t start = GetTimeMs();
  bool timedOut = true;
  // Elapsed time is compared as unsigned 32-bit milliseconds. Each round dispatches everything
  // posted and stops once no waiter remains; otherwise it waits up to 100 ms for a wake and resets
  // the event if one came.
  while (static_cast<uint32_t>(GetTimeMs() - start) < DrainTimeoutMs) {
    DispatchAllPosted();
    if (!HasWaiters()) {
      timedOut = false;
      break;
    }
    if (WakeEvent->WaitFor(100)) WakeEvent->Reset();
  }
  // With no further wake accepted, this last drain takes everything already queued, including
  // events whose post failed.
  Closing.store(true);
  DispatchAllPosted();
  if (timedOut) {
    // Waiters that never leave: nothing sound is left to do but stop.
    try {
      Assert(false, u"", WinApplicationUnit, 244);
    } catch (const std::exception& error) {
      ShowException(&error);
    }
    // Ends the process at once with exit code 0, skipping destructors and atexit handlers.
    std::_Exit(0);
  }
}

// TWinApplication

void TWinApplication::Create() {
  Assert(WinInstance == nullptr, u"", WinApplicationUnit, 386);
  TCustomWinApplication::Create();
  WinInstance = this;
}

void TWinApplication::Dispose() {
  if (WinInstance == this) WinInstance = nullptr;
  TCustomWinApplication::Dispose();
}

void TWinApplication::CreateHandle() {
  TWndClass wndClass;
  wndClass.Style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wndClass.WndProc = &AppWindowProc;
  wndClass.Cursor = WindowSystem().LoadCursor(IDC_ARROW);
  wndClass.ClassName = AppClassName;
  // A failure to register the class or create the window raises the last OS error.
  if (WndAPI()->RegisterClass(wndClass) == 0) RaiseLastOSError();
  TWndCreateParams params;
  params.ClassName = AppClassName;
  params.Style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  params.ExStyle = WS_EX_TOOLWINDOW;
  HWND wnd = WndAPI()->CreateWindow(params, nullptr);
  if (wnd == 0) RaiseLastOSError();
  Handle.store(wnd);
  // Notifiers made before the window existed could not start listening, so listening starts here.
  if (ClipboardChain) SetClipboardListening(true);
}

void TWinApplication::SetTitle(const UnicodeString& title) {
  Title = title;
  if (HWND wnd = Handle.load()) WndAPI()->SetWindowText(wnd, title);
}

void TWinApplication::SetClipboardListening(bool listen) {
  HWND wnd = Handle.load();
  // Does nothing before the window exists or after Shutdown has cleared the handle.
  if (!wnd) return;
  if (listen)
    WindowSystem().AddClipboardFormatListener(wnd);
  else
    WindowSystem().RemoveClipboardFormatListener(wnd);
}

void TWinApplication::Run() {
  TWndAPI* api = WndAPI();
  do {
    try {
      TMsg msg;
      // GetMessage returns false on WM_QUIT; continue jumps to the loop test, which ends the loop
      // once GetTerminated is true.
      if (!api->GetMessage(msg, 0, 0, 0)) {
        LoopTerminated = true;
        continue;
      }
      if (msg.Message == WM_MOUSEWHEEL) {
        // The wheel goes to the window under the cursor, among this thread's.
        TPoint point{LowWordSigned(msg.LParam), HighWordSigned(msg.LParam)};
        TWindowSystem& system = WindowSystem();
        HWND under = system.WindowFromPoint(point);
        if (under && under != msg.Wnd && system.GetWindowThreadId(under) == system.GetCurrentThreadId())
          msg.Wnd = under;
      }
      api->TranslateMessage(msg);
      api->DispatchMessage(msg);
    } catch (...) {
      HandleLoopException();
    }
  } while (!GetTerminated());
  // Raises event 0, the end of the loop (which detaches thread timers made by
  // CreateAppThreadTimer), before the window is destroyed and posted events drained.
  Invoke(this, 0, nullptr);
  Shutdown();
}

void TWinApplication::ProcessMessages() {
  TWndAPI* api = WndAPI();
  for (;;) {
    try {
      TMsg msg;
      // Each message is removed as it is read, and the pump returns when the queue is empty.
      if (!api->PeekMessage(msg, 0, 0, 0, true)) break;
      if (msg.Message == WM_QUIT) {
        LoopTerminated = true;
        // Put back for the loop further out, which may be waiting inside
        // its own GetMessage (a pump run from a sent message): it must end
        // now, not at the next message.
        WindowSystem().PostQuitMessage(static_cast<int32_t>(msg.WParam));
        break;
      }
      api->TranslateMessage(msg);
      api->DispatchMessage(msg);
    } catch (...) {
      HandleLoopException();
    }
  }
}

void TWinApplication::WaitForWake(uint32_t timeoutMs) { WindowSystem().WaitMessageTimeout(timeoutMs); }

bool TWinApplication::HasWaiting() {
  TMsg msg;
  // Peeks without removing, so the message stays queued for the loop.
  return WndAPI()->PeekMessage(msg, 0, 0, 0, false);
}

void TWinApplication::Terminate() {
  TApplication::Terminate();
  // At most one successful quit post is made per application.
  if (QuitPosted.load()) return;
  if (OnMainThread()) {
    WindowSystem().PostQuitMessage(0);
    QuitPosted.store(true);
  } else {
    // From another thread the quit goes to the main thread's queue; a failed post leaves
    // QuitPosted false, so a later Terminate tries again.
    QuitPosted.store(WindowSystem().PostThreadMessage(MainThreadId(), WM_QUIT, 0, 0));
  }
}

void TWinApplication::Shutdown() {
  // Listening stops while the handle is still valid; exchange(0) then makes a second Shutdown skip
  // destroying the window.
  if (ClipboardChain) SetClipboardListening(false);
  if (HWND wnd = Handle.exchange(0)) {
    WndAPI()->DestroyWindow(wnd);
    WndAPI()->UnregisterClass(AppClassName);
  }
  TCustomWinApplication::Shutdown();
}

// TClipbrdNotifier

void TClipbrdNotifier::Create(TClipbrdNotify onChange) {
  TRefObject::Create();
  OnChange = std::move(onChange);
  // Pushed at the head, so the chain runs newest first, and the notifier entering an empty chain
  // starts listening.
  Next = ClipboardChain;
  ClipboardChain = this;
  if (!Next && CustomInstance) CustomInstance->SetClipboardListening(true);
}

void TClipbrdNotifier::Dispose() {
  bool found = false;
  // Unlinks through a pointer to the link, so the head needs no special case; the last notifier
  // leaving stops listening.
  for (TClipbrdNotifier** link = &ClipboardChain; *link; link = &(*link)->Next)
    if (*link == this) {
      *link = Next;
      Next = nullptr;
      found = true;
      break;
    }
  Assert(found, u"", WinApplicationUnit, 107);
  if (!ClipboardChain && CustomInstance) CustomInstance->SetClipboardListening(false);
  TRefObject::Dispose();
}

void TClipbrdNotifier::ClipboardChanged() {
  if (OnChange) OnChange(this);
}

// Process-wide

TCustomWinApplication* CustomWinApplication() { return CustomInstance; }
TWinApplication* WinApplication() { return WinInstance; }
uint32_t WakeMessage() { return WakeMsg; }

void CreateWinApplication() {
  // Does nothing once a TWinApplication exists; otherwise any earlier application is released
  // before the new one is made.
  if (WinInstance) return;
  if (Application) {
    TApplication* previous = Application;
    Application = nullptr;
    previous->Release();
  }
  CreatedApp = New<TWinApplication>();
  // Initialize creates the application's window.
  Application->Initialize();
}

TRef<TCustomTimer> CreateAppThreadTimer() {
  // Application event 0 (the end of the loop) detaches the timer for good.
  return New<TThreadTimer>(static_cast<TPostEventList*>(Application), 0, -1);
}

namespace {
class TAppTimerAPI final : public TPlatformTimerAPI {
 public:
  TRef<TCustomTimer> CreateTimer() override { return CreateAppThreadTimer(); }
};
TAppTimerAPI AppTimers;
}  // namespace

void InitWinApplication() {
  WakeMsg = HookManager()->AllocMessage();
  AppCreationHook = &CreateWinApplication;
  PlatformTimerAPIClass = &AppTimers;
}

void DoneWinApplication() {
  CreatedApp.reset();
  // Each hook is cleared only if it is still this unit's, which leaves any hook installed since in
  // place.
  if (AppCreationHook == &CreateWinApplication) AppCreationHook = nullptr;
  if (PlatformTimerAPIClass == &AppTimers) PlatformTimerAPIClass = nullptr;
}
