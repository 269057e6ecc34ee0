// The application object of the platform: a hidden application window that
// owns the top-level forms and receives the private wake message, the message
// loop and the non-blocking pump, termination by WM_QUIT, the wake-up of the
// main thread for events posted from other threads, the final drain of
// posted events, and the clipboard notifiers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/kvApplication.h"
#include "core/kvTimer2.h"
#include "platform/win/winHooks.h"

class TCustomWinApplication : public TApplication {
 public:
  // A second one is an assertion failure.
  void Create();

  // Any thread: posts the wake message carrying seq; false (nothing posted)
  // once the final drain has begun refusing.
  bool WakeOwner(int32_t seq) override;
  void Initialize() override;
  void Shutdown() override;
  void AddWaiter(TRefObject* object) override;
  void RemoveWaiter(TRefObject* object) override;
  bool HasWaiters();

  virtual void CreateHandle() = 0;
  virtual HWND GetHandle() = 0;
  virtual void SetClipboardListening(bool listen) = 0;

  bool IsClosing() const { return Closing.load(); }
  // How long the final drain waits for the waiters before the process halts.
  uint32_t DrainTimeoutMs = 30000;

 protected:
  void Dispose() override;

 private:
  void DoWakeMessage(HWND wnd, TWndMessage& message, bool& handled);
  THookMethod WakeHook() { return MakeHookMethod<&TCustomWinApplication::DoWakeMessage>(this); }

  std::mutex Lock;  // Waiters
  TRef<TEvent> WakeEvent;
  std::unique_ptr<std::vector<TRefObject*>> Waiters;
  std::atomic<bool> Closing{false};
  bool WakeHooked = false;
};

class TWinApplication : public TCustomWinApplication {
 public:
  void Create();

  void Shutdown() override;
  bool GetTerminated() override { return LoopTerminated; }
  UnicodeString GetTitle() override { return Title; }
  void SetTitle(const UnicodeString& title) override;
  void Run() override;
  void ProcessMessages() override;
  void WaitForWake(uint32_t timeoutMs) override;
  bool HasWaiting() override;
  // Any thread: ends the loop through WM_QUIT, posted once.
  void Terminate() override;
  void CreateHandle() override;
  HWND GetHandle() override { return Handle.load(); }
  void SetClipboardListening(bool listen) override;

 protected:
  void Dispose() override;

 private:
  std::atomic<HWND> Handle{0};  // read by WakeOwner on any thread
  UnicodeString Title;
  bool LoopTerminated = false;
  std::atomic<bool> QuitPosted{false};
};

class TClipbrdNotifier;
using TClipbrdNotify = std::function<void(TClipbrdNotifier* sender)>;

// A listener for clipboard changes; the first one switches the application
// window's listening on, the last one off. Notified oldest first.
class TClipbrdNotifier : public TRefObject {
 public:
  void Create(TClipbrdNotify onChange = {});
  virtual void ClipboardChanged();

  TClipbrdNotifier* Next = nullptr;
  TClipbrdNotify OnChange;

 protected:
  void Dispose() override;
};

// The instances (nil when there is none).
TCustomWinApplication* CustomWinApplication();
TWinApplication* WinApplication();
// The private message that wakes the main thread.
uint32_t WakeMessage();

// Makes the application object once and initialises it (the program's
// application-creation hook).
void CreateWinApplication();
// A worker-thread timer whose ticks run on the main thread through the
// application's event list (the platform timer of the multiplexed timer).
TRef<TCustomTimer> CreateAppThreadTimer();
// The loop's handling of an exception escaping a dispatch: cancels the mouse
// capture and shows the exception.
void HandleLoopException();

void InitWinApplication();
void DoneWinApplication();
