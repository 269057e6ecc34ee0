// The window system on SDL2: window handles from a table, classes and
// procedures, one queue per thread, and SDL events turned into messages.
// Top-level windows get an SDL window (made hidden) when they
// are first shown or when the 3D layer asks for it; windows never shown (the
// application's, the hidden helpers) stay message targets only. Child windows
// are rectangles of their parent.
// The code is one file per concern: HostWindowSystem.cpp (set up, classes,
// units), HostWindows.cpp, HostWindowMessages.cpp, HostEvents.cpp,
// HostKeyboardMouse.cpp, HostDisplays.cpp and HostCursors.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/host/video/HostMessageQueues.h"
#include "platform/host/video/HostPersonAtKeyboard.h"
#include "platform/win/winWindowSystem.h"

struct SDL_Window;
union SDL_Event;
struct THostWindow;  // HostWindowData.h

class THostWindowSystem : public TWindowSystem {
 public:
  // With video False (SDL video could not start) top-level windows get no
  // SDL window; everything else works.
  THostWindowSystem();
  ~THostWindowSystem() override;
  void Create(bool video);

  uint16_t RegisterClass(const TWndClass& wndClass) override;
  bool UnregisterClass(const UnicodeString& className) override;
  HWND CreateWindowEx(uint32_t exStyle, const UnicodeString& className, const UnicodeString& caption, uint32_t style,
                      int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, void* param) override;
  bool DestroyWindow(HWND wnd) override;
  bool IsWindow(HWND wnd) override;
  bool IsWindowVisible(HWND wnd) override;
  bool IsWindowEnabled(HWND wnd) override;
  bool IsIconic(HWND wnd) override;
  bool IsZoomed(HWND wnd) override;
  bool ShowWindow(HWND wnd, int32_t command) override;
  bool EnableWindow(HWND wnd, bool enable) override;
  intptr_t GetWindowLongPtr(HWND wnd, int32_t index) override;
  intptr_t SetWindowLongPtr(HWND wnd, int32_t index, intptr_t value) override;
  bool SetWindowPos(HWND wnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                    uint32_t flags) override;
  bool GetWindowRect(HWND wnd, TRect& rect) override;
  bool GetClientRect(HWND wnd, TRect& rect) override;
  bool ClientToScreen(HWND wnd, TPoint& point) override;
  bool ScreenToClient(HWND wnd, TPoint& point) override;
  bool GetWindowPlacement(HWND wnd, TWindowPlacement& placement) override;
  bool SetWindowPlacement(HWND wnd, const TWindowPlacement& placement) override;
  UnicodeString GetWindowText(HWND wnd) override;
  bool SetWindowText(HWND wnd, const UnicodeString& text) override;
  HWND GetParent(HWND wnd) override;
  HWND WindowFromPoint(TPoint screenPoint) override;
  uint32_t GetWindowThreadId(HWND wnd) override;
  uint32_t GetCurrentThreadId() override;
  HWND SetActiveWindow(HWND wnd) override;
  HWND GetActiveWindow() override;
  HWND GetForegroundWindow() override;
  HWND SetFocus(HWND wnd) override;
  HWND GetFocus() override;
  HWND SetCapture(HWND wnd) override;
  bool ReleaseCapture() override;
  HWND GetCapture() override;
  bool FlashWindow(HWND wnd, uint32_t count) override;
  bool HoldsKeyboard() override;
  bool ShownOnScreen(HWND wnd) override;
  void SetWaitsForClick(HWND wnd, bool waits) override;
  bool WaitsForClick(HWND wnd) override;
  bool InvalidateRect(HWND wnd, const TRect* rect, bool erase) override;
  bool ValidateRect(HWND wnd, const TRect* rect) override;
  bool GetUpdateRect(HWND wnd, TRect& rect) override;
  bool UpdateWindow(HWND wnd) override;
  bool BeginPaint(HWND wnd, TPaintStruct& paint) override;
  void EndPaint(HWND wnd, const TPaintStruct& paint) override;
  bool GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last) override;
  bool PeekMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last, bool remove) override;
  void WaitMessageTimeout(uint32_t timeoutMs) override;
  bool PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  void PostQuitMessage(int32_t exitCode) override;
  LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  bool SendNotifyMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  bool TranslateMessage(const TMsg& msg) override;
  LRESULT DispatchMessage(const TMsg& msg) override;
  LRESULT CallWindowProc(TWndProc proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  uint32_t RegisterWindowMessage(const UnicodeString& name) override;
  bool GetCursorPos(TPoint& point) override;
  bool QueryPointer(HWND wnd, TPoint& screen, TPoint& client) override;
  bool SetCursorPos(TPoint point) override;
  int16_t GetKeyState(int32_t virtualKey) override;
  bool KeyPressWaiting(int32_t virtualKey) override;
  HCURSOR LoadCursor(uint32_t cursorId) override;
  HCURSOR SetCursor(HCURSOR cursor) override;
  HCURSOR GetCursor() override { return CurrentCursor; }
  HCURSOR CreateCursorFromPixels(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) override;
  bool DestroyCursor(HCURSOR cursor) override;
  bool PresentPixels(HWND wnd, const TPixelView& pixels, const TRect& source, TPoint dest) override;
  void SetTextInputRect(HWND wnd, const TRect& rect) override;
  TRect GetWorkArea() override { return WorkArea(); }
  bool GetMonitors(std::vector<TMonitorInfo>& monitors) override;
  TPoint GetScreenSize() override;
  TPoint GetScreenDpi() override;
  int32_t GetBitsPerPixel() override;
  // The bounds of display index (the default screen without video).
  TRect MonitorBounds(int32_t index);
  // True while the window covers a display in SDL's desktop full screen.
  bool IsFullScreen(HWND wnd);
  int32_t MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) override;
  bool HasDisplay() override;
  bool AddClipboardFormatListener(HWND wnd) override;
  bool RemoveClipboardFormatListener(HWND wnd) override;

  // The SDL window of a top-level window, made hidden on the first request;
  // nil for child windows, unknown handles or without video.
  SDL_Window* NativeWindow(HWND wnd);
  // The window whose SDL window has this id; 0 when none.
  HWND WindowOfNativeId(uint32_t windowId);
  bool HasVideo() const { return Video; }
  // Test switch: top-level windows made from now on get no OpenGL, as when
  // the driver refuses it (their frames are then read back).
  bool RefuseGLWindows = false;
  // Main thread: turns one SDL event into messages.
  void TranslateEvent(const SDL_Event& event);
  // Main thread: every SDL event waiting.
  void PumpEvents();
  // Queues an SDL mouse-motion event over a top-level window, as the desktop
  // would (for measurements); false without its SDL window.
  bool InjectMouseMotion(HWND wnd, int32_t x, int32_t y);
  // The same for a press or release (button 1 left, 4 right, 5 middle, the
  // system's numbers) at a client point.
  bool InjectMouseButton(HWND wnd, int32_t x, int32_t y, int32_t button, bool down);
  // Queues an SDL key event of the physical key that types virtualKey;
  // false when no key does.
  bool InjectKey(uint16_t virtualKey, bool down);
  // Queues the desktop's close of a top-level window (its close button);
  // false without its SDL window.
  bool InjectClose(HWND wnd);

 protected:
  void Dispose() override;

 private:
  using TWindow = THostWindow;
  struct TClass {
    TWndClass Class;
    uint16_t Atom = 0;
  };

  TWindow* Find(HWND wnd);
  // Find on the owner thread; sets ERROR_INVALID_WINDOW_HANDLE otherwise.
  TWindow* FindOwned(HWND wnd);
  TClass* FindClass(const UnicodeString& className);
  TPoint ClientOrigin(const TWindow& window);
  // A top-level window of the program's on the display server, to ask the
  // server about the pointer through; nil without one.
  SDL_Window* AnyNativeWindow();
  bool IsShowing(const TWindow& window);
  TRect WorkArea();
  void ApplyShow(TWindow& window, int32_t command, bool fromPlacement);
  void SetVisibility(TWindow& window, bool visible);
  void ShowNative(TWindow& window, SDL_Window* native);
  void MoveTo(TWindow& window, const TRect& rect, uint32_t flags);
  void SendPosChanged(TWindow& window, uint32_t flags);
  void SyncNative(TWindow& window);
  void RaiseInOrder(HWND wnd);
  // A copy of ZOrder: the windows' procedures that a walk calls may change it.
  std::vector<HWND> TopLevelsInOrder();
  void DestroyTree(HWND wnd);
  void Deactivate(HWND wnd, HWND other);
  // Raises the window and asks the display for its input focus.
  void TakeKeyboard(TWindow& window);
  // The waiting windows stop waiting, the person having come to top: an
  // active window that was given no keyboard takes it.
  void EndWaits(HWND top, const std::vector<HWND>& waiting);
  // A window that waited for a click takes input again, and the keyboard
  // when it is active.
  void KeyboardAfterWait(TWindow& window);
  // The display's own event (SDL_SYSWMEVENT): the keyboard's comings and
  // goings, the unmaps.
  void TranslateDisplayEvent(const SDL_Event& event);
  // The display exposed the window: the first time since it was shown, and
  // the server shows it, it is on the screen.
  void NoteExposed(TWindow& window);
  // The keyboard came to window from another program's window.
  void KeyboardCame(TWindow& window);
  // The keyboard came, or a window manager offered it, to window while
  // another program had it: the waits end if that was the person's act.
  void PersonMayHaveCome(TWindow& window);
  // The display's focus left a window of the program: the keyboard left it
  // if the server sends the keys to no window of the program now.
  void KeyboardMayHaveLeft();
  // The shown windows' SDL windows.
  std::vector<SDL_Window*> ShownNativeWindows();
  bool TakePosted(TMessageQueue& queue, HWND wnd, uint32_t first, uint32_t last, bool remove, TMsg& msg);
  bool TakePaint(uint32_t threadId, HWND wnd, uint32_t first, uint32_t last, TMsg& msg);
  bool Matches(const TMsg& msg, HWND wnd, uint32_t first, uint32_t last);
  void ProcessSent(TMessageQueue& queue);
  // Waits for the queue or the platform's events, at most `most`.
  void WaitForMessages(TMessageQueue& queue, std::chrono::milliseconds most = std::chrono::milliseconds(250));
  bool IsEventThread();
  // Input
  HWND MouseTarget(HWND top, TPoint screen, TPoint& client);
  HWND KeyTarget(HWND fallback);
  bool AcceptsInput(HWND wnd);
  // The topmost shown top-level window owned by owner that takes input (a
  // box over it), or 0.
  HWND OwnedWindowTakingInput(HWND owner);
  uint32_t MouseKeyFlags();
  void PostInput(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  void TranslateMouseButton(const SDL_Event& event);
  void TranslateMouseMotion(const SDL_Event& event);
  void TranslateWheel(const SDL_Event& event);
  void TranslateKey(const SDL_Event& event);
  void TranslateText(const SDL_Event& event);
  void TranslateWindowEvent(const SDL_Event& event);
  void SetKeyDown(uint16_t vk, bool down);

  bool Video = false;
  uint32_t EventThread = 0;     // the thread that pumps SDL events
  bool DrawsNowhere = true;     // offscreen or dummy video: nobody sees a window
  bool DisplayEventsWatched = false;  // the display's own events come (WatchDisplayEvents)
  bool BlockingSdlWait = false;  // the driver can wait for events and be woken
  uint32_t WakeEventType = 0;
  std::shared_ptr<std::atomic<bool>> WakePending;

  std::mutex TableLock;  // Windows and NativeIds; the windows' data belong to their threads
  std::unordered_map<HWND, std::unique_ptr<TWindow>> Windows;
  std::unordered_map<uint32_t, HWND> NativeIds;
  HWND NextHandle = 0x10010;
  std::vector<HWND> ZOrder;  // top-level windows, topmost first

  std::mutex ClassLock;
  std::vector<TClass> Classes;
  uint16_t NextAtom = 0xC001;

  std::mutex NamesLock;
  std::map<UnicodeString, uint32_t> MessageNames;  // case-folded name
  uint32_t NextMessage = FirstRegisteredMessage;

  HWND Active = 0;
  HWND Focus = 0;
  // Whether the keyboard is the person's, as the display's events told,
  // and the windows that wait for their click.
  TPersonAtKeyboard Person;
  HWND Capture = 0;
  std::vector<HWND> ClipboardListeners;

  // Input state
  TPoint CursorPos;
  uint32_t ButtonState = 0;  // MK_ button bits
  uint8_t KeyDown[256] = {};
  uint8_t KeyToggled[256] = {};
  LPARAM LastKeyData = 1;
  bool AltCodeTyped = false;  // keypad digits with Alt held
  int32_t AltCode = 0;
  HCURSOR CurrentCursor = 0;
  std::unordered_map<HCURSOR, void*> SdlCursors;  // system cursors by id, made ones by handle
  HCURSOR NextCursor = 0x20000;
};

// The installed window system of the platform layer.
THostWindowSystem* HostWindowSystem();

void InitHostWindowSystem();
void DoneHostWindowSystem();
