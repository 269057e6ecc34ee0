/*
 * Creates and drives one top-level window of the class "TKvForm" per form controller, turning the
 * form's stored state into window styles and show commands and turning window messages back into
 * form events and updates. CreateHandle registers the class on first use, then sets
 * CreatingController under CreationLock so that FormClassWndProc can subclass the new window with
 * the controller's stored procedure on its first message. Every later message passes through
 * WndProc: the registered hooks, then HandleMessage, then the default procedure with AfterDefault,
 * then the after-hooks. Setters push a TFormUpdate to the form and then change the window, and
 * queries that need a window create it on demand. InitWinForms needs the hook manager to exist
 * already, because it allocates the deferred free message from it.
 */
#include "platform/win/winForms.h"

#include <cmath>
#include <mutex>

#include "core/kvApplication.h"
#include "core/sxExceptions.h"
#include "platform/win/winApplication.h"
#include "platform/win/winMouseCursor.h"

namespace {
constexpr const char* WinFormsUnit = "winForms";
const UnicodeString FormClassName = u"TKvForm";
// Masks of the style and extended-style bits that KeepOwnedStyles always recomputes from the
// form's state during a style change; bits outside them keep whatever value the change asked for.
constexpr uint32_t OwnedStyles = 0x86CF0000;
constexpr uint32_t OwnedExStyles = 0x10180;

// Set only after RegisterClass succeeds, so a failed registration raises and is tried again on the
// next CreateHandle.
bool ClassRegistered = false;
std::mutex CreationLock;
// The controller whose window is being created, read by FormClassWndProc; it is written only while
// CreationLock is held in CreateHandle.
TWinFormController* CreatingController = nullptr;
// Message number from the hook manager, posted by Close for caFree and answered in WndProc by
// releasing the form.
uint32_t DeferredFreeMsg = 0;
uint32_t TaskbarButtonMsg = 0;

TWindowSystem& System() { return WindowSystem(); }

void RegisterFormClass() {
  if (ClassRegistered) return;
  TWndClass wndClass;
  wndClass.Style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  wndClass.WndProc = &FormClassWndProc;
  wndClass.Cursor = System().LoadCursor(IDC_ARROW);
  TFColor color;
  GetDefaultFormColor(color);
  // The form colour is packed with red in the low byte and blue in bits 16..23; a colour with
  // R=0x10, G=0x20 and B=0x30 gives 0x302010.
  wndClass.Background = color.R | (color.G << 8) | (color.B << 16);
  wndClass.ClassName = FormClassName;
  if (WndAPI()->RegisterClass(wndClass) == 0) RaiseLastOSError();
  ClassRegistered = true;
}

TFormUpdate UpdateOf(int32_t kind) {
  TFormUpdate update;
  update.Kind = kind;
  return update;
}
}  // namespace

// Styles

uint32_t BorderIconsForStyle(int32_t borderStyle, uint32_t icons) {
  // Styles 1 to 3 keep every icon bit and 0, 4 and any unlisted style drop them all. Style 5
  // clears the bit of value 4 (the maximize box in ComputeFormStyles), and style 6 clears the
  // values 2 and 4, so both boxes go.
  switch (borderStyle) {
    case 1: case 2: case 3: return icons;
    case 5: return icons & 251;
    case 6: return icons & 249;
    default: return 0;
  }
}

void ComputeFormStyles(uint32_t windowState, int32_t borderStyle, uint32_t icons, bool visible, uint8_t formStyle,
                       uint32_t& style, uint32_t& exStyle) {
  // Each border style first chooses a base style pair, and the flags below are then ORed onto it.
  // A border style outside 0..6 fails the assertion before style and exStyle are assigned.
  switch (borderStyle) {
    case 0: style = WS_POPUP; exStyle = 0; break;
    case 1: style = 0x6C40000; exStyle = WS_EX_WINDOWEDGE; break;
    case 2: case 3: style = 0x6C40000; exStyle = WS_EX_WINDOWEDGE | WS_EX_TOOLWINDOW; break;
    case 4: style = WS_POPUP | WS_BORDER; exStyle = WS_EX_WINDOWEDGE; break;
    case 5: case 6: style = WS_CAPTION; exStyle = WS_EX_WINDOWEDGE; break;
    default: Assert(false, u"", WinFormsUnit, 297);
  }
  exStyle |= WS_EX_CONTROLPARENT;
  if (formStyle == 1) exStyle |= WS_EX_TOPMOST;
  if (visible) style |= WS_VISIBLE;
  if (windowState & wsMinimized) style |= WS_MINIMIZE;
  if (windowState & wsMaximized) style |= WS_MAXIMIZE;
  // The minimize and maximize boxes and the system menu appear only when icon bit 1 is set; bit 8
  // (context help) does not depend on it.
  if (icons & 1) {
    if (icons & 2) style |= WS_MINIMIZEBOX;
    if (icons & 4) style |= WS_MAXIMIZEBOX;
    style |= WS_SYSMENU;
  }
  if (icons & 8) exStyle |= WS_EX_CONTEXTHELP;
}

// Minimized wins over maximized when both bits are set; a state with neither bit gives the third
// command.
int32_t ShowIndexForWindowState(uint32_t state) {
  if (state & wsMinimized) return 7;
  if (state & wsMaximized) return 6;
  return 11;
}

// Reads the window's placement back as a window-state bit set. A minimized window that will
// restore to maximized reports 3, a plain minimized one 1, a maximized one 2, and anything else,
// or a failed query, 0.
uint32_t GetPlacementWindowState(HWND wnd) {
  TWindowPlacement placement;
  if (!System().GetWindowPlacement(wnd, placement)) return 0;
  if (placement.ShowCmd == SW_SHOWMINIMIZED || placement.ShowCmd == SW_MINIMIZE)
    return (placement.Flags & WPF_RESTORETOMAXIMIZED) ? 3 : 1;
  return placement.ShowCmd == SW_SHOWMAXIMIZED ? 2 : 0;
}

uint32_t DeferredFreeMessage() { return DeferredFreeMsg; }

// Window life

LRESULT FormClassWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Only the first message of a window made by CreateHandle reaches this procedure; every other
  // call finds no creating controller and returns 0.
  TWinFormController* controller = CreatingController;
  if (!controller) return 0;
  // On that first message the controller takes the window handle, stores a hook procedure keyed by
  // the handle that forwards to WndProc, and installs it as the window procedure, so later
  // messages bypass this function.
  if (!controller->StoredProc) {
    controller->Handle = wnd;
    controller->HookKey = wnd;
    controller->StoredProc =
        HookStoreAdd(wnd, [controller](TWndProcMessage& message) { return controller->WndProc(message); });
    WndAPI()->SetWindowLong(wnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(controller->StoredProc));
  }
  // Cleared at once, so messages for any other window of the class cannot be routed to this
  // controller.
  CreatingController = nullptr;
  return controller->StoredProc(wnd, msg, wParam, lParam);
}

void TWinFormController::Create(TKvForm* form) {
  TCustomWinFormController::Create(form);
  ProgressState = 0;
  AutoCapture = true;
}

void TWinFormController::Dispose() {
  // DestroyHandle relies on WM_DESTROY, handled in HandleMessage, to zero Handle; the stored
  // procedure is removed only afterwards, so it can still receive that message.
  if (Handle) DestroyHandle();
  if (StoredProc) {
    HookStoreRemove(HookKey);
    StoredProc = nullptr;
  }
  TCustomWinFormController::Dispose();
}

HWND TWinFormController::GetOwnerWindow() {
  // A form shown in the taskbar gets no owner window unless its border style is 4. Otherwise the
  // owner is the owning controller's window if it has one, and failing that the application
  // window, or 0 when there is no application.
  if (Form->ShowInTaskbar && Form->BorderStyle != 4) return 0;
  if (OwnerController && OwnerController->Handle) return OwnerController->Handle;
  return WinApplication() ? WinApplication()->GetHandle() : 0;
}

void TWinFormController::CreateHandle() {
  if (Handle) return;
  RegisterFormClass();
  TWndCreateParams params;
  params.ClassName = FormClassName;
  params.Caption = Form->Caption;
  ComputeFormStyles(Form->WindowState, Form->BorderStyle, BorderIconsForStyle(Form->BorderStyle, Form->BorderIcons),
                    Form->Visible, Form->FormStyle, params.Style, params.ExStyle);
  params.X = Form->Bounds.Left;
  params.Y = Form->Bounds.Top;
  params.Width = Form->Bounds.Width();
  params.Height = Form->Bounds.Height();
  params.Parent = GetOwnerWindow();
  {
    std::lock_guard guard(CreationLock);
    CreatingController = this;
    HWND oldKey = 0;
    // On recreation the old stored procedure is dropped so that FormClassWndProc installs a new
    // one for the new window. The old hook entry is removed only after creation, because its key
    // is the old handle.
    if (StoredProc) {
      Assert(HookKey != 0, u"", WinFormsUnit, 990);
      oldKey = HookKey;
      StoredProc = nullptr;
    }
    WndAPI()->CreateWindow(params, nullptr);
    if (oldKey) HookStoreRemove(oldKey);
    CreatingController = nullptr;
  }
  // Handle is set only by FormClassWndProc; it is still 0 when CreateWindow failed before sending
  // any message.
  if (!Handle) RaiseLastOSError();
  if (Form->WaitsForClick) System().SetWaitsForClick(Handle, true);
  uint32_t color = Form->Color;
  // The mean of the three colour channels decides the title bar. For 0xF0F0F0 the mean is 240,
  // above 127, so no dark title bar is requested; for 0x202020 it is 32, and DarkTitleBar takes
  // the result of SetDarkTitleBar.
  uint32_t mean = (((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF)) / 3;
  DarkTitleBar = mean > 127 ? false : SetDarkTitleBar(Handle, true);
  TRect bounds = WndAPI()->GetWindowBounds(Handle);
  // Repositions the window at its own bounds with SWP_FRAMECHANGED so that the frame is
  // recalculated for the styles it was created with.
  System().SetWindowPos(Handle, 0, bounds.Left, bounds.Top, bounds.Width(), bounds.Height(),
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
  WndAPI()->SendMessage(Handle, WM_CHANGEUISTATE, 0x30003, 0);
}

void TWinFormController::DestroyHandle() {
  if (Handle) WndAPI()->DestroyWindow(Handle);
}

// Painted is reset so that the new window erases its background until its first WM_PAINT.
void TWinFormController::RecreateHandle() {
  DestroyHandle();
  CreateHandle();
  Painted = false;
}

HWND TWinFormController::GetHandle() {
  CreateHandle();
  return Handle;
}

// Setters

bool TWinFormController::SetBounds(const TRect& rect) {
  // Without a window nothing is moved and false is returned; the bounds are not recorded here.
  if (!Handle) return false;
  System().SetWindowPos(Handle, 0, rect.Left, rect.Top, rect.Width(), rect.Height(),
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER);
  return true;
}

bool TWinFormController::SetCaption(const UnicodeString& caption) {
  if (!Handle) return false;
  WndAPI()->SetWindowText(Handle, caption);
  return true;
}

bool TWinFormController::SetCursor(int32_t cursor) {
  // The form hears of the new cursor even when there is no window yet.
  TFormUpdate update = UpdateOf(fuCursor);
  update.Cursor = cursor;
  ApplyUpdate(update);
  if (!Handle) return false;
  TPoint point;
  // Only when the pointer is over this window's client area, as its own WM_NCHITTEST reports, is
  // the cursor shown at once; over another window RefreshCursor is called instead.
  if (System().GetCursorPos(point)) {
    if (System().WindowFromPoint(point) == Handle) {
      if (WndAPI()->SendMessage(Handle, WM_NCHITTEST, 0, MakeLParam(point.X, point.Y)) == HTCLIENT)
        SetCursorById(cursor);
    } else {
      RefreshCursor();
    }
  }
  return true;
}

void TWinFormController::ShowForState(uint32_t state) {
  // Both state bits together mean minimized but restoring to maximized. ShowWindow cannot express
  // that, so the placement is rewritten with a minimize command and the restore-to-maximized flag.
  if (state == (wsMinimized | wsMaximized)) {
    TWindowPlacement placement;
    System().GetWindowPlacement(Handle, placement);
    placement.ShowCmd = SW_MINIMIZE;
    placement.Flags |= WPF_RESTORETOMAXIMIZED;
    System().SetWindowPlacement(Handle, placement);
  } else {
    WndAPI()->ShowWindow(Handle, ShowIndexForWindowState(state), true);
  }
}

bool TWinFormController::SetVisible(bool visible) {
  // Returns false when the form already has that visibility.
  if (Form->Visible == visible) return false;
  if (visible) {
    CreateHandle();
    ShowForState(Form->WindowState);
    return true;
  }
  if (!Handle) return false;
  // When hiding, the owner window disabled by ShowModal is enabled and activated first, so
  // activation returns to it rather than to another application.
  if (OwnerController && OwnerController->Handle) {
    System().EnableWindow(OwnerController->Handle, true);
    System().SetActiveWindow(OwnerController->Handle);
  }
  WndAPI()->ShowWindow(Handle, 0, true);
  return true;
}

bool TWinFormController::SetShowInTaskbar(bool value) {
  if (!Handle) return false;
  TFormUpdate update = UpdateOf(fuShowInTaskbar);
  update.ShowInTaskbar = value;
  ApplyUpdate(update);
  // The taskbar presence depends on the owner window chosen at creation (GetOwnerWindow), so the
  // window is made anew.
  RecreateHandle();
  return true;
}

bool TWinFormController::SetFormStyle(uint8_t style) {
  if (!Handle) return false;
  TFormUpdate update = UpdateOf(fuFormStyle);
  update.FormStyle = style;
  ApplyUpdate(update);
  // Form style 1 is the topmost one, matching WS_EX_TOPMOST in ComputeFormStyles; any other value
  // removes topmost.
  System().SetWindowPos(Handle, style == 1 ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
  return true;
}

bool TWinFormController::SetWindowState(uint32_t state) {
  // A hidden window, or no window, leaves the state unapplied and returns false.
  if (!Handle || !System().IsWindowVisible(Handle)) return false;
  TFormUpdate update = UpdateOf(fuWindowState);
  update.WindowState = state;
  ApplyUpdate(update);
  ShowForState(state);
  return true;
}

// Recomputes the window's styles from the form and applies them; the form
// hears of the change whether or not applying it raised.
void TWinFormController::ReapplyWindowStyles(int32_t changed) {
  // Bit 1 of StyleLock makes KeepOwnedStyles leave the WM_STYLECHANGING messages caused by the two
  // SetWindowLong calls below untouched.
  StyleLock |= 1;
  try {
    uint32_t windowStyle = 0, exStyle = 0;
    ComputeFormStyles(Form->WindowState, Form->BorderStyle, BorderIconsForStyle(Form->BorderStyle, Form->BorderIcons),
                      Form->Visible, Form->FormStyle, windowStyle, exStyle);
    WndAPI()->SetWindowLong(Handle, GWL_STYLE, static_cast<intptr_t>(windowStyle));
    WndAPI()->SetWindowLong(Handle, GWL_EXSTYLE, static_cast<intptr_t>(exStyle));
    System().SetWindowPos(Handle, 0, 0, 0, 0, 0, 0x37);
  } catch (...) {
    StyleLock &= ~1;
    NotifyChanged(changed);
    throw;
  }
  StyleLock &= ~1;
  NotifyChanged(changed);
}

bool TWinFormController::SetBorderStyle(int32_t style) {
  if (!Handle) return false;
  TFormUpdate update = UpdateOf(fuBorderStyle);
  update.BorderStyle = style;
  ApplyUpdate(update);
  ReapplyWindowStyles(fuBorderStyle);
  return true;
}

bool TWinFormController::SetBorderIcons(uint32_t icons) {
  if (!Handle) return false;
  TFormUpdate update = UpdateOf(fuBorderIcons);
  update.BorderIcons = icons;
  ApplyUpdate(update);
  ReapplyWindowStyles(fuBorderIcons);
  return true;
}

// Queries

TRect TWinFormController::GetDefaultBounds() {
  // Windows here are client rectangles: no frame or caption to leave room for.
  TRect work = System().GetWorkArea();
  // The 64-bit product keeps width times 3 from overflowing. A work area of 1920 x 1040 at (0,0)
  // gives 1440 x 780, placed at (240,130) so that it is centered.
  int32_t width = static_cast<int32_t>(static_cast<int64_t>(work.Width()) * 3 / 4);
  int32_t height = static_cast<int32_t>(static_cast<int64_t>(work.Height()) * 3 / 4);
  int32_t left = work.Left + (work.Width() - width) / 2, top = work.Top + (work.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

bool TWinFormController::HasCapture() { return Handle && System().GetCapture() == Handle; }

TPoint TWinFormController::ClientToScreen(TPoint point) {
  CreateHandle();
  System().ClientToScreen(Handle, point);
  return point;
}

TPoint TWinFormController::ScreenToClient(TPoint point) {
  CreateHandle();
  System().ScreenToClient(Handle, point);
  return point;
}

TRect TWinFormController::GetClientRect() {
  CreateHandle();
  TRect rect;
  System().GetClientRect(Handle, rect);
  return rect;
}

TPoint TWinFormController::GetClientOrigin() {
  TPoint origin = ClientToScreen({0, 0});
  // The client origin is given relative to the form's bounds. A client corner at screen (108,131)
  // with bounds starting at (100,100) gives (8,31).
  return {origin.X - Form->Bounds.Left, origin.Y - Form->Bounds.Top};
}

bool TWinFormController::IsActive() { return Handle && System().GetForegroundWindow() == Handle; }

bool TWinFormController::ContainsScreenPoint(TPoint point) {
  // Beyond the base test, the topmost window under the point must belong to the calling thread and
  // be this window or one of its descendants, found by walking the parent chain.
  if (!Handle || !TFormController::ContainsScreenPoint(point)) return false;
  HWND under = System().WindowFromPoint(point);
  if (!under || System().GetWindowThreadId(under) != System().GetCurrentThreadId()) return false;
  for (HWND wnd = under; wnd; wnd = System().GetParent(wnd))
    if (wnd == Handle) return true;
  return false;
}

uint32_t TWinFormController::GetDefaultColor() {
  TFColor color;
  // On first use the default colour is set from ButtonFaceColor, split into channels (0xF0 each
  // for 0xF0F0F0), and then read back.
  if (!GetDefaultFormColor(color)) {
    SetDefaultFormColor(MakeFColor((ButtonFaceColor >> 16) & 0xFF, (ButtonFaceColor >> 8) & 0xFF, ButtonFaceColor & 0xFF));
    GetDefaultFormColor(color);
  }
  // The result is the default colour as ARGB, fully opaque.
  return FColorToARGB(color, 255);
}

// GetKeyState returns a negative value when the key is down.
bool TWinFormController::IsKeyDown(int32_t virtualKey) { return System().GetKeyState(virtualKey) < 0; }

// Commands

void TWinFormController::Activate() {
  Assert(Handle != 0, u"", WinFormsUnit, 830);
  System().SetActiveWindow(Handle);
}

void TWinFormController::Flash() { System().FlashWindow(GetHandle(), 10); }

void TWinFormController::SetCapture() {
  Assert(Handle != 0, u"", WinFormsUnit, 849);
  System().SetCapture(Handle);
  // The form is notified only when the capture was actually obtained.
  if (System().GetCapture() == Handle) NotifyChanged(fuCaptureChanged);
}

void TWinFormController::ReleaseCapture() {
  Assert(Handle != 0, u"", WinFormsUnit, 895);
  if (System().GetCapture() == Handle) System().ReleaseCapture();
}

void TWinFormController::Invalidate() {
  Assert(Handle != 0, u"", WinFormsUnit, 901);
  System().InvalidateRect(Handle, nullptr, false);
}

void TWinFormController::InvalidateRect(const TRect& rect) {
  Assert(Handle != 0, u"", WinFormsUnit, 907);
  System().InvalidateRect(Handle, &rect, false);
}

void TWinFormController::Close() {
  switch (GetCloseAction()) {
    case caNone: break;
    case caHide: Form->SetVisible(false); break;
    case caFree:
      Form->SetVisible(false);
      // The form is released only when the posted message arrives in WndProc, after the current
      // message handling has returned. Without a window nothing is posted.
      if (Handle) WndAPI()->PostMessage(Handle, DeferredFreeMsg, 0, 0);
      break;
    case caMinimize: Form->SetWindowState(wsMinimized); break;
    default: Assert(false, u"", WinFormsUnit, 883);
  }
}

void TWinFormController::ShowModal(TFormController* owner) {
  // Any window holding the mouse capture is told to cancel its mode before the modal loop starts.
  if (HWND capture = System().GetCapture()) WndAPI()->SendMessage(capture, WM_CANCELMODE, 0, 0);
  auto* winOwner = dynamic_cast<TWinFormController*>(owner);
  // An owner that is not a window controller of this platform gets the base modal loop without any
  // owner disabling.
  if (!winOwner) {
    TFormController::ShowModal(owner);
    return;
  }
  TWinFormController* savedOwner = OwnerController;
  OwnerController = winOwner;
  // Restores the owner state on both the normal and the exceptional exit: it re-enables the
  // owner's window and puts back the previous owner controller.
  auto restore = [&] {
    if (winOwner->Handle) System().EnableWindow(winOwner->Handle, true);
    OwnerController = savedOwner;
  };
  try {
    // The window is made anew so that GetOwnerWindow picks the modal owner as its owner window.
    RecreateHandle();
    if (winOwner->Handle) System().EnableWindow(winOwner->Handle, false);
    TFormController::ShowModal(owner);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void TWinFormController::ShowNoActivate(TFormController*) {
  CreateHandle();
  WndAPI()->ShowWindow(Handle, 10, true);
  if (Form->BorderStyle == 4)
    System().SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
}

void TWinFormController::SetImeComposition(TPoint position, const UnicodeString&, float, uint8_t) {
  // A position equal to the last one is skipped. Otherwise the text input rectangle is the 1 x 1
  // rectangle at the position, and it is set only when a window exists.
  if (position == ImePos) return;
  ImePos = position;
  if (Handle) System().SetTextInputRect(Handle, {position.X, position.Y, position.X + 1, position.Y + 1});
}

bool TWinFormController::SetTaskbarProgress(int32_t state, float fraction) {
  // States 0..3 map to the stored values 0, 2, 4 and 8, so state 2 stores 4. Any state outside
  // that range stores nothing. The function returns false in every case.
  static const uint8_t States[] = {0, 2, 4, 8};
  if (state < 0 || state > 3) return false;
  ProgressState = States[state];
  ProgressFraction = fraction;
  // The desktop here has no taskbar button to show progress on.
  return false;
}

bool TWinFormController::UpdateLayered(TRefObject* image, uint8_t opacity) {
  CreateHandle();
  return UpdateLayeredFromImage(Handle, image, opacity, true);
}

// Window procedure

LRESULT TWinFormController::WndProc(TWndProcMessage& message) {
  HWND wnd = message.Wnd;
  // The deferred free message is answered before any hook or handler sees it.
  if (message.Msg == DeferredFreeMsg) {
    // A form closed with "hide and free" belongs to itself until now.
    if (Form) Form->Release();
    return 0;
  }
  // The message goes through the hooks, then this controller's handler, then, if still unhandled,
  // the default procedure and AfterDefault, and finally the after-hooks. Each step reads and
  // updates the same record.
  TWndMessage record{message.Msg, message.WParam, message.LParam, 0};
  bool handled = false;
  HookManager()->CallHooks(this, wnd, record, handled);
  if (!handled) HandleMessage(wnd, record, handled);
  if (!handled) {
    record.Result = WndAPI()->DefWindowProc(wnd, message.Msg, message.WParam, message.LParam);
    AfterDefault(wnd, record);
  }
  HookManager()->CallAfterHooks(this, wnd, record);
  return record.Result;
}

void TWinFormController::MouseHandler(uint32_t shift, int32_t x, int32_t y, int32_t button, int32_t kind) {
  bool releaseDue = false;
  // With AutoCapture, a kind 1 call takes the capture if it is not held. A kind 2 call with no
  // left, right or middle button left in shift schedules a release, which runs after the form has
  // handled the event, even if that raised.
  if (AutoCapture) {
    if (kind == 1 && !HasCapture()) SetCapture();
    if (kind == 2) releaseDue = (shift & (ssLeft | ssRight | ssMiddle)) == 0;
  }
  auto release = [&] {
    if (releaseDue && Handle && HasCapture()) System().ReleaseCapture();
  };
  try {
    TPoint cursor;
    // When the cursor position is available, the decoded x and y are replaced by the cursor
    // position relative to the client origin.
    if (System().GetCursorPos(cursor)) {
      TPoint origin{0, 0};
      System().ClientToScreen(Handle, origin);
      x = cursor.X - origin.X;
      y = cursor.Y - origin.Y;
    }
    if (Form) Form->DoMouse(shift, x, y, button, kind);
  } catch (...) {
    release();
    throw;
  }
  release();
}

bool TWinFormController::HandleInput(HWND wnd, TWndMessage& message, bool& handled) {
  if (DecodeMouseMessage(message, [this](uint32_t s, int32_t x, int32_t y, int32_t b, int32_t k) {
        MouseHandler(s, x, y, b, k);
      }))
    return true;
  if (DecodeWheelMessage(wnd, message, [this](uint32_t s, int32_t x, int32_t y, int32_t n) {
        if (Form) Form->DoMouseWheel(s, x, y, n);
      }))
    return true;
  // A key message counts as taken either way; handled reports whether the form suppressed the key,
  // so an unsuppressed key still reaches the default procedure.
  if (DecodeKeyMessage(
          message, [this](uint32_t s, uint16_t& key, int32_t kind) { if (Form) Form->DoKeyboard(s, key, kind); },
          KeyState, true)) {
    handled = KeyState.LastSuppressed;
    return true;
  }
  return false;
}

void TWinFormController::ReportActivation(HWND wnd) {
  TFormUpdate updates[2];
  updates[0].Kind = fuVisible;
  updates[0].Visible = System().IsWindowVisible(wnd);
  updates[1].Kind = fuWindowState;
  updates[1].WindowState = GetPlacementWindowState(wnd);
  UpdateForm(updates, 2);
}

void TWinFormController::ReportPlacement(HWND wnd) {
  TRect bounds = WndAPI()->GetWindowBounds(wnd);
  TFormUpdate updates[4];
  updates[0].Kind = fuPosition;
  updates[0].Position = {bounds.Left, bounds.Top};
  updates[1].Kind = fuSize;
  updates[1].Size = {bounds.Width(), bounds.Height()};
  updates[2].Kind = fuFormStyle;
  // The form style is read back from the window's topmost flag: 1 when it is set, 0 otherwise.
  updates[2].FormStyle = (WndAPI()->GetWindowLong(wnd, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0;
  updates[3].Kind = fuWindowState;
  updates[3].WindowState = GetPlacementWindowState(wnd);
  UpdateForm(updates, 4);
}

void TWinFormController::PaintWindow(HWND wnd, TWndMessage& message, bool& handled) {
  if (PaintHandler) {
    PaintHandler(this, wnd, message, handled);
  } else {
    TPaintStruct paint;
    System().BeginPaint(wnd, paint);
    PaintForm(paint.Paint);
    System().EndPaint(wnd, paint);
    handled = true;
  }
  // Set after both paths, so that WM_ERASEBKGND is answered without erasing from now on.
  Painted = true;
}

void TWinFormController::KeepOwnedStyles(TWndMessage& message) {
  // Does nothing while ReapplyWindowStyles holds the lock, or without a change structure or form.
  // Otherwise the new style value keeps the owned bits from the form's state and takes the rest
  // from the change.
  if ((StyleLock & 1) || !message.LParam || !Form) return;
  auto* change = reinterpret_cast<TStyleStruct*>(message.LParam);
  uint32_t style = 0, exStyle = 0;
  ComputeFormStyles(Form->WindowState, Form->BorderStyle, BorderIconsForStyle(Form->BorderStyle, Form->BorderIcons),
                    Form->Visible, Form->FormStyle, style, exStyle);
  // WParam names which style value is changing; anything other than GWL_STYLE is treated as the
  // extended style.
  if (static_cast<int32_t>(message.WParam) == GWL_STYLE)
    change->StyleNew = style | (change->StyleNew & ~OwnedStyles);
  else
    change->StyleNew = exStyle | (change->StyleNew & ~OwnedExStyles);
}

void TWinFormController::HandleMessage(HWND wnd, TWndMessage& message, bool& handled) {
  // Pointer, wheel and key messages are finished by HandleInput and never reach the switch below.
  if (HandleInput(wnd, message, handled)) return;
  // Answers the message with result and marks it handled.
  auto answer = [&](LRESULT result) {
    message.Result = result;
    handled = true;
  };
  // The taskbar button of this desktop never announces itself.
  switch (message.Msg) {
    // Zeroing Handle here is what lets DestroyHandle, Dispose and the setters see that the window
    // is gone.
    case WM_DESTROY: Handle = 0; break;
    case WM_ACTIVATE:
      ReportActivation(wnd);
      break;
    case WM_PAINT:
      PaintWindow(wnd, message, handled);
      break;
    case WM_CLOSE:
      handled = true;
      Close();
      break;
    case WM_ERASEBKGND:
      // Once the window has been painted, the background erase is reported as done without
      // erasing.
      if (Painted) answer(1);
      break;
    case WM_SETCURSOR:
      // Only in the client area is the form's cursor set and the message answered; over the frame
      // the default procedure chooses the cursor.
      if (LowWord(static_cast<uintptr_t>(message.LParam)) == HTCLIENT && Form) {
        SetCursorById(Form->Cursor);
        answer(1);
      }
      break;
    case WM_MOUSEACTIVATE:
      if (Form && Form->NoActivate) answer(MA_NOACTIVATE);
      break;
    case WM_WINDOWPOSCHANGED:
      ReportPlacement(wnd);
      break;
    case WM_STYLECHANGING:
      KeepOwnedStyles(message);
      break;
    case WM_NCLBUTTONDOWN: case WM_NCRBUTTONDOWN: case WM_NCMBUTTONDOWN: case WM_NCXBUTTONDOWN:
      NotifyChanged(fuFrameMouseDown);
      break;
    case WM_SYSCOMMAND:
      // Border style 3 refuses the system size command; AfterDefault also turns its resize edges
      // into client area, so the user cannot resize it either way.
      if ((message.WParam & 0xFFF0) == SC_SIZE && Form && Form->BorderStyle == 3) answer(0);
      break;
    case WM_MENUCHAR:
      answer(0x10000);
      break;
    case WM_SIZING:
      // The form may adjust the dragged rectangle in place, and the default procedure then uses
      // the adjusted one.
      if (message.LParam && Form) Form->AdjustBounds(*reinterpret_cast<TRect*>(message.LParam));
      break;
    case WM_CAPTURECHANGED: NotifyChanged(fuCaptureChanged); break;
    default: break;
  }
}

void TWinFormController::AfterDefault(HWND wnd, TWndMessage& message) {
  switch (message.Msg) {
    // Activation is reported after the default procedure has run; the low word of WParam tells
    // deactivation from activation.
    case WM_ACTIVATE: ApplyUpdate(UpdateOf(LowWord(message.WParam) == WA_INACTIVE ? fuDeactivated : fuActivated)); break;
    case WM_SETTEXT: {
      TFormUpdate update = UpdateOf(fuCaption);
      update.Caption = WndAPI()->GetWindowText(wnd);
      ApplyUpdate(update);
      break;
    }
    case WM_SHOWWINDOW: {
      TFormUpdate update = UpdateOf(fuVisible);
      update.Visible = message.WParam != 0;
      ApplyUpdate(update);
      break;
    }
    case WM_CANCELMODE:
      // After a cancel-mode message the form is told whether this window is still the active one.
      ApplyUpdate(UpdateOf(System().GetActiveWindow() == wnd ? fuActivated : fuDeactivated));
      break;
    case WM_NCHITTEST:
      // For border style 3, any resize-edge hit-test result becomes HTCLIENT.
      if (Form && Form->BorderStyle == 3 && message.Result >= HTLEFT && message.Result <= HTBOTTOMRIGHT)
        message.Result = HTCLIENT;
      break;
    default: break;
  }
}

void CreateWinFormController(TKvForm* form) { New<TWinFormController>(form); }

void InitWinForms() {
  // The returned number is stored but no message in this file compares against it.
  TaskbarButtonMsg = WindowSystem().RegisterWindowMessage(u"TaskbarButtonCreated");
  // Needs the hook manager created by InitWinHooks, since HookManager() returns the manager's
  // pointer.
  DeferredFreeMsg = HookManager()->AllocMessage();
  RegisterWheelMessage();
  SetFormControllerFactory(&CreateWinFormController);
}

void DoneWinForms() {
  SetFormControllerFactory(nullptr);
  // The class is unregistered only if this unit registered it and the window API is still present;
  // the flag is cleared either way.
  if (ClassRegistered && WndAPI()) WndAPI()->UnregisterClass(FormClassName);
  ClassRegistered = false;
}
