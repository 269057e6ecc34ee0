// The window manager and message system the program's windows live in: the
// platform contract behind the window-API wrapper. Windows are handles with
// a class, a window procedure, styles and a rectangle; each thread has one
// message queue. The numbers below are the ones the window procedures, the
// decoders and the callers of the wrapper read and pass.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "core/winGdiAPI.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HCURSOR = uintptr_t;

using TWndProc = LRESULT (*)(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam);

// Messages
constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_MOVE = 0x0003;
constexpr uint32_t WM_SIZE = 0x0005;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_SETFOCUS = 0x0007;
constexpr uint32_t WM_KILLFOCUS = 0x0008;
constexpr uint32_t WM_ENABLE = 0x000A;
constexpr uint32_t WM_SETTEXT = 0x000C;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_SHOWWINDOW = 0x0018;
constexpr uint32_t WM_CANCELMODE = 0x001F;
constexpr uint32_t WM_SETCURSOR = 0x0020;
constexpr uint32_t WM_MOUSEACTIVATE = 0x0021;
constexpr uint32_t WM_WINDOWPOSCHANGING = 0x0046;
constexpr uint32_t WM_WINDOWPOSCHANGED = 0x0047;
constexpr uint32_t WM_STYLECHANGING = 0x007C;
constexpr uint32_t WM_STYLECHANGED = 0x007D;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_NCHITTEST = 0x0084;
constexpr uint32_t WM_NCPAINT = 0x0085;
constexpr uint32_t WM_NCACTIVATE = 0x0086;
constexpr uint32_t WM_NCLBUTTONDOWN = 0x00A1;
constexpr uint32_t WM_NCRBUTTONDOWN = 0x00A4;
constexpr uint32_t WM_NCMBUTTONDOWN = 0x00A7;
constexpr uint32_t WM_NCXBUTTONDOWN = 0x00AB;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_CHAR = 0x0102;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_SYSCHAR = 0x0106;
constexpr uint32_t WM_IME_STARTCOMPOSITION = 0x010D;
constexpr uint32_t WM_SYSCOMMAND = 0x0112;
constexpr uint32_t WM_MENUCHAR = 0x0120;
constexpr uint32_t WM_CHANGEUISTATE = 0x0127;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WM_MBUTTONUP = 0x0208;
constexpr uint32_t WM_MBUTTONDBLCLK = 0x0209;
constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
constexpr uint32_t WM_MOUSEHWHEEL = 0x020E;
constexpr uint32_t WM_SIZING = 0x0214;
constexpr uint32_t WM_CAPTURECHANGED = 0x0215;
constexpr uint32_t WM_CLIPBOARDUPDATE = 0x031D;
constexpr uint32_t WM_USER = 0x0400;
// Numbers handed out by RegisterWindowMessage.
constexpr uint32_t FirstRegisteredMessage = 0xC000;

// Window styles
constexpr uint32_t WS_OVERLAPPED = 0x00000000;
constexpr uint32_t WS_POPUP = 0x80000000;
constexpr uint32_t WS_CHILD = 0x40000000;
constexpr uint32_t WS_MINIMIZE = 0x20000000;
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr uint32_t WS_CLIPSIBLINGS = 0x04000000;
constexpr uint32_t WS_CLIPCHILDREN = 0x02000000;
constexpr uint32_t WS_MAXIMIZE = 0x01000000;
constexpr uint32_t WS_CAPTION = 0x00C00000;
constexpr uint32_t WS_BORDER = 0x00800000;
constexpr uint32_t WS_SYSMENU = 0x00080000;
constexpr uint32_t WS_THICKFRAME = 0x00040000;
constexpr uint32_t WS_MINIMIZEBOX = 0x00020000;
constexpr uint32_t WS_MAXIMIZEBOX = 0x00010000;
constexpr uint32_t WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008;
constexpr uint32_t WS_EX_TOOLWINDOW = 0x00000080;
constexpr uint32_t WS_EX_WINDOWEDGE = 0x00000100;
constexpr uint32_t WS_EX_CONTEXTHELP = 0x00000400;
constexpr uint32_t WS_EX_CONTROLPARENT = 0x00010000;

// Class styles
constexpr uint32_t CS_VREDRAW = 0x0001;
constexpr uint32_t CS_HREDRAW = 0x0002;
constexpr uint32_t CS_DBLCLKS = 0x0008;

// Show commands
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOWNORMAL = 1;
constexpr int32_t SW_SHOWMINIMIZED = 2;
constexpr int32_t SW_SHOWMAXIMIZED = 3;
constexpr int32_t SW_MAXIMIZE = 3;
constexpr int32_t SW_SHOWNOACTIVATE = 4;
constexpr int32_t SW_SHOW = 5;
constexpr int32_t SW_MINIMIZE = 6;
constexpr int32_t SW_SHOWMINNOACTIVE = 7;
constexpr int32_t SW_SHOWNA = 8;
constexpr int32_t SW_RESTORE = 9;
constexpr int32_t SW_SHOWDEFAULT = 10;

// SetWindowPos
constexpr HWND HWND_TOP = 0;
constexpr HWND HWND_TOPMOST = static_cast<HWND>(-1);
constexpr HWND HWND_NOTOPMOST = static_cast<HWND>(-2);
constexpr uint32_t SWP_NOSIZE = 0x0001;
constexpr uint32_t SWP_NOMOVE = 0x0002;
constexpr uint32_t SWP_NOZORDER = 0x0004;
constexpr uint32_t SWP_NOREDRAW = 0x0008;
constexpr uint32_t SWP_NOACTIVATE = 0x0010;
constexpr uint32_t SWP_FRAMECHANGED = 0x0020;
constexpr uint32_t SWP_SHOWWINDOW = 0x0040;
constexpr uint32_t SWP_HIDEWINDOW = 0x0080;

// Window data indexes
constexpr int32_t GWLP_WNDPROC = -4;
constexpr int32_t GWLP_HWNDPARENT = -8;
constexpr int32_t GWL_STYLE = -16;
constexpr int32_t GWL_EXSTYLE = -20;
constexpr int32_t GWLP_USERDATA = -21;

// Hit-test codes
constexpr int32_t HTERROR = -2;
constexpr int32_t HTTRANSPARENT = -1;
constexpr int32_t HTNOWHERE = 0;
constexpr int32_t HTCLIENT = 1;
constexpr int32_t HTCAPTION = 2;
constexpr int32_t HTLEFT = 10;
constexpr int32_t HTBOTTOMRIGHT = 17;

// Mouse-key flags of mouse messages
constexpr uint32_t MK_LBUTTON = 0x0001;
constexpr uint32_t MK_RBUTTON = 0x0002;
constexpr uint32_t MK_SHIFT = 0x0004;
constexpr uint32_t MK_CONTROL = 0x0008;
constexpr uint32_t MK_MBUTTON = 0x0010;
constexpr uint32_t MK_XBUTTON1 = 0x0020;
constexpr uint32_t MK_XBUTTON2 = 0x0040;

constexpr int32_t WHEEL_DELTA = 120;

// WM_ACTIVATE, WM_SIZE, WM_MOUSEACTIVATE, WM_SYSCOMMAND
constexpr uint32_t WA_INACTIVE = 0;
constexpr uint32_t WA_ACTIVE = 1;
constexpr uint32_t WA_CLICKACTIVE = 2;
constexpr uint32_t SIZE_RESTORED = 0;
constexpr uint32_t SIZE_MINIMIZED = 1;
constexpr uint32_t SIZE_MAXIMIZED = 2;
constexpr int32_t MA_ACTIVATE = 1;
constexpr int32_t MA_NOACTIVATE = 3;
constexpr uint32_t SC_SIZE = 0xF000;
constexpr uint32_t SC_MINIMIZE = 0xF020;
constexpr uint32_t SC_MAXIMIZE = 0xF030;
constexpr uint32_t SC_CLOSE = 0xF060;
constexpr uint32_t SC_RESTORE = 0xF120;

// Window placement
constexpr uint32_t WPF_RESTORETOMAXIMIZED = 0x0002;

// Virtual keys
constexpr uint16_t VK_LBUTTON = 0x01;
constexpr uint16_t VK_RBUTTON = 0x02;
constexpr uint16_t VK_CANCEL = 0x03;
constexpr uint16_t VK_MBUTTON = 0x04;
constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_CLEAR = 0x0C;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_SHIFT = 0x10;
constexpr uint16_t VK_CONTROL = 0x11;
constexpr uint16_t VK_MENU = 0x12;
constexpr uint16_t VK_PAUSE = 0x13;
constexpr uint16_t VK_CAPITAL = 0x14;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_SPACE = 0x20;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_SNAPSHOT = 0x2C;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_HELP = 0x2F;
constexpr uint16_t VK_LWIN = 0x5B;
constexpr uint16_t VK_RWIN = 0x5C;
constexpr uint16_t VK_APPS = 0x5D;
constexpr uint16_t VK_NUMPAD0 = 0x60;
constexpr uint16_t VK_NUMPAD9 = 0x69;
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SEPARATOR = 0x6C;
constexpr uint16_t VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;
constexpr uint16_t VK_F24 = 0x87;
constexpr uint16_t VK_NUMLOCK = 0x90;
constexpr uint16_t VK_SCROLL = 0x91;
constexpr uint16_t VK_LSHIFT = 0xA0;
constexpr uint16_t VK_RSHIFT = 0xA1;
constexpr uint16_t VK_LCONTROL = 0xA2;
constexpr uint16_t VK_RCONTROL = 0xA3;
constexpr uint16_t VK_LMENU = 0xA4;
constexpr uint16_t VK_RMENU = 0xA5;
constexpr uint16_t VK_VOLUME_MUTE = 0xAD;
constexpr uint16_t VK_VOLUME_DOWN = 0xAE;
constexpr uint16_t VK_VOLUME_UP = 0xAF;
constexpr uint16_t VK_MEDIA_NEXT_TRACK = 0xB0;
constexpr uint16_t VK_MEDIA_PREV_TRACK = 0xB1;
constexpr uint16_t VK_MEDIA_STOP = 0xB2;
constexpr uint16_t VK_MEDIA_PLAY_PAUSE = 0xB3;
constexpr uint16_t VK_OEM_1 = 0xBA;
constexpr uint16_t VK_OEM_PLUS = 0xBB;
constexpr uint16_t VK_OEM_COMMA = 0xBC;
constexpr uint16_t VK_OEM_MINUS = 0xBD;
constexpr uint16_t VK_OEM_PERIOD = 0xBE;
constexpr uint16_t VK_OEM_2 = 0xBF;
constexpr uint16_t VK_OEM_3 = 0xC0;
constexpr uint16_t VK_OEM_4 = 0xDB;
constexpr uint16_t VK_OEM_5 = 0xDC;
constexpr uint16_t VK_OEM_6 = 0xDD;
constexpr uint16_t VK_OEM_7 = 0xDE;
constexpr uint16_t VK_OEM_102 = 0xE2;

// Bits of a key message's lParam that the decoders read.
constexpr uint32_t KF_EXTENDED_BIT = 1u << 24;
constexpr uint32_t KF_ALTDOWN_BIT = 1u << 29;
constexpr uint32_t KF_REPEAT_BIT = 1u << 30;
constexpr uint32_t KF_UP_BIT = 1u << 31;

// The standard cursors of LoadCursor.
constexpr uint32_t IDC_ARROW = 32512;

constexpr int32_t IDOK = 1;

// Error codes the window calls leave behind.
constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr uint32_t ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr uint32_t ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr uint32_t ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr uint32_t ERROR_INVALID_THREAD_ID = 1444;

// Packing and unpacking of message parameters.
inline int16_t LowWordSigned(intptr_t value) { return static_cast<int16_t>(value & 0xFFFF); }
inline int16_t HighWordSigned(intptr_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }
inline uint16_t LowWord(uintptr_t value) { return static_cast<uint16_t>(value & 0xFFFF); }
inline uint16_t HighWord(uintptr_t value) { return static_cast<uint16_t>((value >> 16) & 0xFFFF); }
inline LPARAM MakeLParam(int32_t low, int32_t high) {
  return static_cast<LPARAM>(static_cast<uint32_t>(low & 0xFFFF) | (static_cast<uint32_t>(high & 0xFFFF) << 16));
}

// A window class.
struct TWndClass {
  uint32_t Style = 0;
  TWndProc WndProc = nullptr;
  HCURSOR Cursor = 0;
  // Background colour as 0x00BBGGRR; negative for none.
  int64_t Background = -1;
  UnicodeString ClassName;
};

// The creation parameters a window procedure sees with WM_NCCREATE and
// WM_CREATE (lParam points to it).
struct TCreateStruct {
  void* Param = nullptr;
  HWND Parent = 0;
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Y = 0;
  int32_t X = 0;
  uint32_t Style = 0;
  const char16_t* Name = nullptr;
  const char16_t* ClassName = nullptr;
  uint32_t ExStyle = 0;
};

// What WM_WINDOWPOSCHANGED points to.
struct TWindowPos {
  HWND Wnd = 0;
  HWND InsertAfter = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t Flags = 0;
};

// What WM_STYLECHANGING points to.
struct TStyleStruct {
  uint32_t StyleOld = 0;
  uint32_t StyleNew = 0;
};

struct TMsg {
  HWND Wnd = 0;
  uint32_t Message = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  uint32_t Time = 0;
  TPoint Pt;
};

// Normal rectangle and show state of a top-level window.
struct TWindowPlacement {
  uint32_t Length = 44;
  uint32_t Flags = 0;
  uint32_t ShowCmd = 0;
  TPoint MinPosition;
  TPoint MaxPosition;
  TRect NormalPosition;
};

struct TPaintStruct {
  TRect Paint;
  bool Erase = false;
};

// One monitor of the desktop.
struct TMonitorInfo {
  uintptr_t Handle = 0;
  TRect Bounds;
  TRect Work;
  bool Primary = false;
  UnicodeString Device;
};

// 24-bit pixels in memory, rows top first, bytes B, G, R.
struct TPixelView {
  const uint8_t* Pixels = nullptr;
  int32_t Stride = 0;  // bytes from one row to the next
  int32_t Width = 0;
  int32_t Height = 0;
};

// A window's first second on the screen, and the keyboard's after it came
// to the program: a click or a key then may be meant for what was there
// before, and counts for nothing.
constexpr int32_t FirstSecondOnScreenMs = 1000;

// The window system. Every window operation runs on the thread that made the
// window, except PostMessage, PostThreadMessage, SendMessage (which blocks
// until the owner thread has handled it) and the queries of handles and
// threads. Failures answer 0 or false with the thread's last error set.
class TWindowSystem : public TRefObject {
 public:
  // Classes
  virtual uint16_t RegisterClass(const TWndClass& wndClass) = 0;
  virtual bool UnregisterClass(const UnicodeString& className) = 0;

  // Windows. CreateWindowEx calls the class's procedure with WM_NCCREATE
  // (0 fails the creation), WM_CREATE (-1 fails it), WM_SIZE and WM_MOVE
  // before it returns; with WS_VISIBLE the window is then shown.
  virtual HWND CreateWindowEx(uint32_t exStyle, const UnicodeString& className, const UnicodeString& caption,
                              uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height, HWND parent,
                              void* param) = 0;
  virtual bool DestroyWindow(HWND wnd) = 0;
  virtual bool IsWindow(HWND wnd) = 0;
  virtual bool IsWindowVisible(HWND wnd) = 0;
  virtual bool IsWindowEnabled(HWND wnd) = 0;
  virtual bool IsIconic(HWND wnd) = 0;
  virtual bool IsZoomed(HWND wnd) = 0;
  // The previous visibility.
  virtual bool ShowWindow(HWND wnd, int32_t command) = 0;
  virtual bool EnableWindow(HWND wnd, bool enable) = 0;
  virtual intptr_t GetWindowLongPtr(HWND wnd, int32_t index) = 0;
  virtual intptr_t SetWindowLongPtr(HWND wnd, int32_t index, intptr_t value) = 0;
  virtual bool SetWindowPos(HWND wnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                            uint32_t flags) = 0;
  virtual bool GetWindowRect(HWND wnd, TRect& rect) = 0;
  virtual bool GetClientRect(HWND wnd, TRect& rect) = 0;
  virtual bool ClientToScreen(HWND wnd, TPoint& point) = 0;
  virtual bool ScreenToClient(HWND wnd, TPoint& point) = 0;
  virtual bool GetWindowPlacement(HWND wnd, TWindowPlacement& placement) = 0;
  virtual bool SetWindowPlacement(HWND wnd, const TWindowPlacement& placement) = 0;
  virtual UnicodeString GetWindowText(HWND wnd) = 0;
  // Sends WM_SETTEXT; the default procedure stores the text.
  virtual bool SetWindowText(HWND wnd, const UnicodeString& text) = 0;
  virtual HWND GetParent(HWND wnd) = 0;
  virtual HWND WindowFromPoint(TPoint screenPoint) = 0;
  virtual uint32_t GetWindowThreadId(HWND wnd) = 0;
  virtual uint32_t GetCurrentThreadId() = 0;

  // Activation, focus, capture
  virtual HWND SetActiveWindow(HWND wnd) = 0;
  virtual HWND GetActiveWindow() = 0;
  virtual HWND GetForegroundWindow() = 0;
  virtual HWND SetFocus(HWND wnd) = 0;
  virtual HWND GetFocus() = 0;
  virtual HWND SetCapture(HWND wnd) = 0;
  virtual bool ReleaseCapture() = 0;
  virtual HWND GetCapture() = 0;
  virtual bool FlashWindow(HWND wnd, uint32_t count) = 0;
  // Whether the display sends the keys to one of the program's windows now
  // (as the display server has it, not as the last events told) and the
  // person pressed a key or a mouse button in them since it came; true
  // where the display cannot tell. It only asks: nothing changes.
  virtual bool HoldsKeyboard() = 0;
  // Whether the display has put the window on the screen since it was last
  // shown (on X, the first exposure of it once the server shows it: a
  // window manager on a busy machine may map it long after the program
  // asked); where the display cannot tell, since it was shown. A window's
  // first second (FirstSecondOnScreenMs) counts from then.
  virtual bool ShownOnScreen(HWND wnd) = 0;
  // A top-level window that waits for the person's click (set before it is
  // shown): shown and activated, it asks the display for no input focus and
  // tells a window manager to give it none, until a press of a mouse button
  // on it, or on its owner, once it has been on the screen for its first
  // second (ShownOnScreen), ends the wait; it then takes the focus as an
  // active window does (the owner disabled under it, it is activated). A
  // window activated from one that still waits takes no focus either, until
  // a press on it.
  virtual void SetWaitsForClick(HWND wnd, bool waits) = 0;
  virtual bool WaitsForClick(HWND wnd) = 0;

  // Painting: the update region is kept as one rectangle.
  virtual bool InvalidateRect(HWND wnd, const TRect* rect, bool erase) = 0;
  virtual bool ValidateRect(HWND wnd, const TRect* rect) = 0;
  virtual bool GetUpdateRect(HWND wnd, TRect& rect) = 0;
  // Sends WM_PAINT at once when the window is visible and has an update
  // region.
  virtual bool UpdateWindow(HWND wnd) = 0;
  virtual bool BeginPaint(HWND wnd, TPaintStruct& paint) = 0;
  virtual void EndPaint(HWND wnd, const TPaintStruct& paint) = 0;

  // Messages
  virtual bool GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last) = 0;
  virtual bool PeekMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last, bool remove) = 0;
  // Returns when the calling thread's queue has something (a posted or sent
  // message, the quit flag, a platform event) or timeoutMs passed; takes
  // nothing from the queue.
  virtual void WaitMessageTimeout(uint32_t timeoutMs) = 0;
  virtual bool PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool PostThreadMessage(uint32_t threadId, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual void PostQuitMessage(int32_t exitCode) = 0;
  virtual LRESULT SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool SendNotifyMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual bool TranslateMessage(const TMsg& msg) = 0;
  virtual LRESULT DispatchMessage(const TMsg& msg) = 0;
  virtual LRESULT CallWindowProc(TWndProc proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual LRESULT DefWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) = 0;
  virtual uint32_t RegisterWindowMessage(const UnicodeString& name) = 0;

  // Input state
  virtual bool GetCursorPos(TPoint& point) = 0;
  // The pointer as the display server has it now: on the screen, and in the
  // client area of top-level window wnd where the server has that window now.
  // GetCursorPos is where input last saw the pointer, which is old once it
  // left the program's windows, and a window manager may move a window after
  // it was placed. Without a server to ask (or wnd 0 for the client point),
  // what input saw and the place asked for. False for an unknown wnd.
  virtual bool QueryPointer(HWND wnd, TPoint& screen, TPoint& client) = 0;
  virtual bool SetCursorPos(TPoint point) = 0;
  // Negative when the key is down (a mouse button's code: held now as the
  // display server has it, on the event thread; else as input saw it last);
  // bit 0 is the toggle of lock keys.
  virtual int16_t GetKeyState(int32_t virtualKey) = 0;
  // Whether a press of the key waits in the calling thread's input, not yet
  // handled: long work on the event thread asks it so as to give way to the
  // key. Takes nothing from the input and dispatches nothing.
  virtual bool KeyPressWaiting(int32_t virtualKey) = 0;
  virtual HCURSOR LoadCursor(uint32_t cursorId) = 0;
  virtual HCURSOR SetCursor(HCURSOR cursor) = 0;
  virtual HCURSOR GetCursor() = 0;
  // A cursor from 32-bit ARGB pixels (width × height, rows top first); 0
  // when it cannot be made.
  virtual HCURSOR CreateCursorFromPixels(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) = 0;
  virtual bool DestroyCursor(HCURSOR cursor) = 0;

  // Shows the source part of the pixels at dest (client coordinates) in a
  // top-level window; false when the window cannot show pixels.
  virtual bool PresentPixels(HWND wnd, const TPixelView& pixels, const TRect& source, TPoint dest) = 0;
  // Where the input method shows its composition (client coordinates).
  virtual void SetTextInputRect(HWND wnd, const TRect& rect) = 0;
  // The primary monitor's area without the desktop's panels.
  virtual TRect GetWorkArea() = 0;
  // Display facts. GetMonitors is false when the desktop cannot list its
  // monitors (no video); the other answers then describe a default screen.
  virtual bool GetMonitors(std::vector<TMonitorInfo>& monitors) = 0;
  virtual TPoint GetScreenSize() = 0;
  virtual TPoint GetScreenDpi() = 0;
  virtual int32_t GetBitsPerPixel() = 0;

  // The system's modal message box; the button pressed, 0 when the system
  // cannot show one.
  virtual int32_t MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) = 0;
  // Whether a person can see windows: false without video and on drivers
  // that draw nowhere (no display).
  virtual bool HasDisplay() = 0;

  // Clipboard change notifications (WM_CLIPBOARDUPDATE) for a window.
  virtual bool AddClipboardFormatListener(HWND wnd) = 0;
  virtual bool RemoveClipboardFormatListener(HWND wnd) = 0;
};

// The installed window system (not owned), null while none is: the window
// layer's unit installs it at start and removes it at its end.
extern TWindowSystem* WindowSystemClass;
// The installed window system. Nothing of the window layer works without
// one: asking before one is installed fails an assertion. Code that may run
// without one (a start-up check, a late clean-up) looks at WindowSystemClass.
TWindowSystem& WindowSystem();
