/*
 * Gives each control object a native child window whose messages end in the control's virtual
 * WndProc. Create registers, once per control class name, a window class whose procedure is
 * StartWndProc, then creates the window while a file-wide pointer names the control. On the
 * window's first message, StartWndProc takes that pointer, stores the handle, hooks the window so
 * later messages reach WndProc, and forwards that first message too. WndProc keeps the font,
 * passes each message on to the procedure from GetWindowClass and drops the handle on WM_DESTROY.
 */
#include "platform/win/winControls.h"

#include <set>

#include "core/SysObj.h"
#include "core/sxExceptions.h"

namespace {

const char* const WinControlsUnit = "winControls";

// Main thread only, like every window call.
TWinControl* ControlBeingCreated = nullptr;
std::set<UnicodeString> RegisteredClasses;
int32_t Registrations = 0;

// Widens each char of the runtime class name to one UTF-16 unit of the same value.
UnicodeString ClassNameOf(const TWinControl& control) {
  UnicodeString result;
  for (char c : control.TRefObject::ClassName()) result += static_cast<char16_t>(c);
  return result;
}

}  // namespace

int32_t WinControlClassRegistrations() { return Registrations; }

LRESULT TWinControl::StartWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  Assert(WindowSystem().GetCurrentThreadId() == MainThreadId(), u"", WinControlsUnit, 69);
  TWinControl* control = ControlBeingCreated;
  // A message that arrives with no control pending gets 0 and no default processing.
  if (control == nullptr) return 0;
  ControlBeingCreated = nullptr;
  control->Handle = wnd;
  control->PrevWndProc = TWndAPI::HookWindow(wnd, [control](TWndProcMessage& message) -> int32_t {
    return static_cast<int32_t>(control->WndProc(message));
  });
  // The message that started this call bypassed the hook, so WndProc gets it directly.
  TWndProcMessage first{wnd, msg, wParam, lParam};
  return control->WndProc(first);
}

void TWinControl::Create(HWND parent) {
  TRefObject::Create();
  ClassName = ClassNameOf(*this);
  TWndClass wndClass;
  GetWindowClass(wndClass);
  // The procedure from GetWindowClass is kept per control for WndProc to forward to, while the
  // class itself is registered with StartWndProc.
  ClassWndProc = wndClass.WndProc;
  if (RegisteredClasses.count(ClassName) == 0) {
    WindowSystem().UnregisterClass(ClassName);
    wndClass.ClassName = ClassName;
    wndClass.WndProc = &StartWndProc;
    // On failure the name is not recorded, so a later Create tries again.
    if (WndAPI()->RegisterClass(wndClass) == 0) RaiseLastOSError();
    RegisteredClasses.insert(ClassName);
    ++Registrations;
  }
  TCreateParams params;
  CreateParams(params);
  TWndCreateParams create;
  create.ClassName = ClassName;
  create.Caption = params.Caption;
  create.Style = params.Style;
  create.ExStyle = params.ExStyle;
  create.X = params.X;
  create.Y = params.Y;
  create.Width = params.Width;
  create.Height = params.Height;
  create.Parent = parent;
  // StartWndProc reads this during CreateWindow. It is cleared on every exit so that a later
  // window cannot bind to this control.
  ControlBeingCreated = this;
  HWND wnd = 0;
  try {
    wnd = WndAPI()->CreateWindow(create, params.Param);
  } catch (...) {
    ControlBeingCreated = nullptr;
    throw;
  }
  ControlBeingCreated = nullptr;
  if (wnd == 0) RaiseLastOSError();
  Handle = wnd;
  // The parent's WM_GETFONT answer is sent as WM_SETFONT, which WndProc stores in Font.
  WndAPI()->SendMessage(Handle, WM_SETFONT, static_cast<WPARAM>(WndAPI()->SendMessage(parent, WM_GETFONT, 0, 0)), 0);
}

void TWinControl::Dispose() {
  // After WM_DESTROY Handle is 0, so the window is not destroyed twice.
  if (Handle != 0) WndAPI()->DestroyWindow(Handle);
  TRefObject::Dispose();
}

TRect TWinControl::GetBounds() { return WndAPI()->GetWindowBounds(Handle); }

void TWinControl::SetBounds(const TRect& rect) {
  WindowSystem().SetWindowPos(Handle, 0, rect.Left, rect.Top, rect.Right - rect.Left, rect.Bottom - rect.Top,
                               SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TWinControl::SetText(const UnicodeString& text) { WndAPI()->SetWindowText(Handle, text); }

void TWinControl::ShowWindow(bool visible) { WindowSystem().ShowWindow(Handle, visible ? SW_SHOW : SW_HIDE); }

void TWinControl::CreateParams(TCreateParams& params) {
  params = TCreateParams();
  params.Style = WS_CHILD;
}

LRESULT TWinControl::WndProc(TWndProcMessage& message) {
  if (message.Msg == WM_SETFONT) {
    Font = message.WParam;
  } else if (message.Msg == WM_GETFONT && Font != 0) {
    return static_cast<LRESULT>(Font);
  }
  LRESULT result = WndAPI()->CallWindowProc(ClassWndProc, message.Wnd, message.Msg, message.WParam, message.LParam);
  // The subclassing layer ends the hook itself with WM_DESTROY, so the
  // window's last message that reaches the control is this one.
  if (message.Msg == WM_DESTROY) {
    PrevWndProc = nullptr;
    Handle = 0;
  }
  return result;
}

void TWinControl::PresentClientPixels(const std::vector<uint8_t>& pixels, TPoint size, const TRect& paint) {
  TWindowSystem& system = WindowSystem();
  HWND top = Handle;
  while (system.GetParent(top)) top = system.GetParent(top);
  // Nothing is drawn for a top-level control, an empty size or too few bytes; for example, 4x2
  // pixels need 24 bytes.
  if (top == Handle || size.X <= 0 || size.Y <= 0 || pixels.size() < size_t(size.X) * size_t(size.Y) * 3) return;
  TPoint origin{0, 0}, topOrigin{0, 0};
  system.ClientToScreen(Handle, origin);
  system.ClientToScreen(top, topOrigin);
  TRect source = paint;
  if (source.Width() <= 0 || source.Height() <= 0) source = TRect{0, 0, size.X, size.Y};
  TPixelView view{pixels.data(), size.X * 3, size.X, size.Y};
  // The destination is the control's offset in the top window plus the source corner: client
  // origins (110,60) and (100,40) with source corner (5,0) give (15,20).
  system.PresentPixels(top, view, source,
                        TPoint{origin.X - topOrigin.X + source.Left, origin.Y - topOrigin.Y + source.Top});
}
