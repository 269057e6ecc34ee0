/*
 * Supplies session services with fixed answers (never locked, composition on) and a hidden helper
 * window. TDumbWindow makes its window through a private class whose procedure binds the first
 * message to the object under creation. From then on messages pass through HookMethod to the
 * overridable WndProc. Desktop-change hooks form a singly linked list, newest first, that
 * NotifyDesktopChange walks.
 */
#include "platform/win/winSessionInformation.h"

#include "core/sxExceptions.h"

namespace {
const UnicodeString DumbClassName = u"TDumbWindow";
bool DumbClassRegistered = false;
// Set only around the CreateWindow call in CreateHandle. It is cleared by the first message, so
// exactly one window binds to the object.
TDumbWindow* UnderCreation = nullptr;
TDesktopChangeHook* DesktopHooks = nullptr;
}  // namespace

bool IsSessionLocked() { return false; }

// TDumbWindow

// The class procedure sees the first message of a new window and subclasses
// it for the object under creation.
LRESULT DumbWindowClassProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // A message with no object under creation gets 0 and no hook.
  TDumbWindow* window = UnderCreation;
  if (!window) return 0;
  UnderCreation = nullptr;
  window->Handle = wnd;
  window->HookWnd = wnd;
  window->PrevProc =
      TWndAPI::HookWindow(wnd, [window](TWndProcMessage& message) { return window->HookMethod(message); });
  TWndProcMessage message{wnd, msg, wParam, lParam};
  return window->HookMethod(message);
}

void TDumbWindow::CreateHandle() {
  if (Handle) return;
  if (!DumbClassRegistered) {
    TWndClass wndClass;
    wndClass.WndProc = &DumbWindowClassProc;
    wndClass.ClassName = DumbClassName;
    // Registration is tried again on each call until it succeeds.
    DumbClassRegistered = WndAPI()->RegisterClass(wndClass) != 0;
  }
  Assert(DumbClassRegistered, u"", "winDumbWindow", 82);
  TWndCreateParams params;
  params.ClassName = DumbClassName;
  params.Style = WS_POPUP;
  params.ExStyle = WS_EX_TOOLWINDOW;
  UnderCreation = this;
  WndAPI()->CreateWindow(params, nullptr);
  UnderCreation = nullptr;
  // Holds only if the class procedure saw a message during CreateWindow and bound this object.
  Assert(Handle != 0, u"", "winDumbWindow", 95);
}

void TDumbWindow::SetBounds(const TRect& rect) {
  CreateHandle();
  // SWP_HIDEWINDOW keeps the window hidden. CreateHandle first makes the window if needed.
  WindowSystem().SetWindowPos(Handle, 0, rect.Left, rect.Top, rect.Width(), rect.Height(),
                               SWP_HIDEWINDOW | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOZORDER);
}

void TDumbWindow::WndProc(TWndMessage& message) {
  message.Result = WndAPI()->DefWindowProc(Handle, message.Msg, message.WParam, message.LParam);
}

int32_t TDumbWindow::HookMethod(TWndProcMessage& message) {
  TWndMessage record{message.Msg, message.WParam, message.LParam, 0};
  WndProc(record);
  // Clears Handle once the window is gone, so Dispose does not destroy it a second time.
  if (message.Msg == WM_DESTROY) Handle = 0;
  return static_cast<int32_t>(record.Result);
}

void TDumbWindow::Dispose() {
  if (Handle) WndAPI()->DestroyWindow(Handle);
  if (PrevProc) {
    TWndAPI::UnhookWindow(HookWnd, PrevProc);
    PrevProc = nullptr;
    HookWnd = 0;
  }
  TRefObject::Dispose();
}

// TDesktopChangeHook

void TDesktopChangeHook::Create(TDesktopChangeNotify onChange) {
  // Links at the head of the list, so NotifyDesktopChange reaches the newest hook first.
  TRefObject::Create();
  OnDesktopChange = std::move(onChange);
  Next = DesktopHooks;
  DesktopHooks = this;
}

void TDesktopChangeHook::Dispose() {
  // Walks the links by address so the head and inner nodes are unlinked the same way. A hook not
  // in the list is left alone.
  for (TDesktopChangeHook** link = &DesktopHooks; *link; link = &(*link)->Next)
    if (*link == this) {
      *link = Next;
      break;
    }
  Next = nullptr;
  TRefObject::Dispose();
}

void NotifyDesktopChange() {
  for (TDesktopChangeHook* hook = DesktopHooks; hook;) {
    // The shared reference keeps the hook alive while its callback runs.
    TRef<TDesktopChangeHook> held = TRef<TDesktopChangeHook>::Share(hook);
    if (hook->OnDesktopChange) hook->OnDesktopChange(hook);
    hook = hook->Next;
  }
}

HRESULT DwmCompositionEnabled(bool& enabled) {
  enabled = true;
  return S_OK;
}

HRESULT DwmSetAttribute(HWND, uint32_t, const void*, uint32_t) { return E_NOTIMPL; }

void DoneWinSessionInformation() {
  // Resets the flag even without a window API, so a later CreateHandle registers the class again.
  if (DumbClassRegistered && WndAPI()) WndAPI()->UnregisterClass(DumbClassName);
  DumbClassRegistered = false;
}
