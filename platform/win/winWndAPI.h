// The one wrapper every window and message call of the program goes
// through, the main thread's id, and two ways of attaching code to windows:
// subclassing (a window's procedure replaced by one that calls a method) and
// stored procedures (one shared procedure that finds a method by window).
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"
#include "platform/win/winWindowSystem.h"

// The window-creation record.
struct TWndCreateParams {
  UnicodeString ClassName;
  UnicodeString Caption;
  uint32_t Style = 0;
  uint32_t ExStyle = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  HWND Parent = 0;
  uintptr_t Instance = 0;  // filled by callers, not used
};

// What subclassing and stored-procedure methods receive.
struct TWndProcMessage {
  HWND Wnd = 0;
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
};

// A subclassing method returns a 32-bit result, sign-extended by the window
// procedure; a stored procedure's method returns a full-width one.
using TWndHookMethod = std::function<int32_t(TWndProcMessage& message)>;
using TStoredProcMethod = std::function<LRESULT(TWndProcMessage& message)>;

class TWndAPI : public TRefObject {
 public:
  virtual char16_t* AllocWideChars(size_t count);
  virtual void FreeWideChars(char16_t* buffer);
  // Nil for an empty text; otherwise a buffer of length + 1 with the zero.
  virtual char16_t* StringToWideChars(const UnicodeString& text);
  // length < 0: the zero-terminated text; otherwise exactly length units.
  virtual UnicodeString WideCharsToString(const char16_t* buffer, int32_t length);
  virtual uint16_t RegisterClass(const TWndClass& wndClass);
  virtual bool UnregisterClass(const UnicodeString& className);
  virtual HWND CreateWindow(const TWndCreateParams& params, void* param);
  virtual bool DestroyWindow(HWND wnd);
  // showIndex 0..11 names the show commands in alphabetical order; direct
  // False goes through the window's placement.
  virtual bool ShowWindow(HWND wnd, int32_t showIndex, bool direct);
  virtual LRESULT CallWindowProc(TWndProc proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  virtual bool GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last);
  virtual bool PeekMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last, bool remove);
  virtual bool PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  virtual LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  virtual bool SendNotifyMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
  virtual bool TranslateMessage(const TMsg& msg);
  virtual LRESULT DispatchMessage(const TMsg& msg);
  virtual UnicodeString GetWindowText(HWND wnd);
  virtual bool SetWindowText(HWND wnd, const UnicodeString& text);
  virtual intptr_t GetWindowLong(HWND wnd, int8_t index);
  virtual intptr_t SetWindowLong(HWND wnd, int8_t index, intptr_t value);
  // The window rectangle; a minimised window's normal one; a child's in its
  // parent's client coordinates.
  virtual TRect GetWindowBounds(HWND wnd);
  // A modal message box that someone can answer: the system's, else the
  // fallback box (MessageBoxFallback); without a display, or when neither
  // can be shown, the caption and text go to standard error and the answer
  // is IDOK. Never a box that nobody sees.
  virtual int32_t MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags);
  // The window system's own box (0 when it cannot show one) and display.
  virtual int32_t SystemMessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags);
  virtual bool HasDisplay();
  virtual uint32_t RegisterWindowMessage(const UnicodeString& name);

  // Subclasses an existing window (main thread only): its procedure becomes
  // one that calls method; returns the replaced procedure.
  static TWndProc HookWindow(HWND wnd, TWndHookMethod method);
  // Ends the subclassing; previous must be what HookWindow returned.
  static void UnhookWindow(HWND wnd, TWndProc previous);
};

// The show commands of TWndAPI::ShowWindow's indexes.
constexpr int32_t ShowCommandOfIndex[12] = {SW_HIDE,         SW_MAXIMIZE,        SW_MINIMIZE, SW_RESTORE,
                                            SW_SHOW,         SW_SHOWDEFAULT,     SW_SHOWMAXIMIZED,
                                            SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWNA,
                                            SW_SHOWNOACTIVATE, SW_SHOWNORMAL};

// The box MessageBox shows where the system's cannot be shown (the drawn
// toolkit installs its own); the button pressed, 0 when it cannot show one.
using TMessageBoxFallback = int32_t (*)(HWND owner, const UnicodeString& text, const UnicodeString& caption,
                                        uint32_t flags);
extern TMessageBoxFallback MessageBoxFallback;

// The installed wrapper and the main thread's id (set at unit start, on the
// main thread).
TWndAPI* WndAPI();
void SetWndAPI(TRef<TWndAPI> api);
uint32_t MainThreadId();

// The procedure of subclassed windows.
LRESULT WndHookProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);
// Number of subclassing records alive (for checks).
int32_t WndHookCount();

// Registers method for a window; returns the shared procedure to give it.
TWndProc HookStoreAdd(HWND key, TStoredProcMethod method);
// False when the window has no record.
bool HookStoreRemove(HWND key);
LRESULT HookStoreWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// A procedure that leaves everything to the default one.
LRESULT DefaultWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

void InitWinWndAPI();
void DoneWinWndAPI();
