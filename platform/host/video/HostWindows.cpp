// Windows: making and destroying them, their place, size and show state,
// activation, focus and capture, and painting.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include <algorithm>

#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "platform/host/video/HostFocus.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostPresent.h"
#include "platform/host/video/HostWindowData.h"

using namespace HostWindowParts;

// Windows

HWND THostWindowSystem::CreateWindowEx(uint32_t exStyle, const UnicodeString& className, const UnicodeString& caption,
                                       uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                                       HWND parent, void* param) {
  // Copies the class's procedure, style, cursor and background under ClassLock, checks the parent,
  // stores the window under a new handle, then sends WM_NCCREATE and WM_CREATE. On success it
  // reports size and position and applies the initial show state; on any failure it returns 0 with
  // the last error set.
  auto window = std::make_unique<TWindow>();
  {
    std::lock_guard guard(ClassLock);
    TClass* entry = FindClass(className);
    if (!entry) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    window->ClassName = entry->Class.ClassName;
    window->ClassStyle = entry->Class.Style;
    window->ClassCursor = entry->Class.Cursor;
    // Records only whether the class has a background (a non-negative value), not which one.
    window->ClassBackground = entry->Class.Background >= 0;
    window->Proc = entry->Class.WndProc;
  }
  if (parent && !Find(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The state bits are kept out of Style; Visible, Minimized, Maximized and Enabled hold them
  // instead, and ShowWindow below sets the first three from the style.
  window->Style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
  window->ExStyle = exStyle;
  window->Enabled = (style & WS_DISABLED) == 0;
  window->Parent = parent;
  // A negative size clamps to zero, so x=10 with width=-5 gives Left=Right=10.
  window->Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  window->NormalRect = window->Rect;
  window->Text = caption;
  window->ThreadId = CurrentThreadNumber();
  HWND wnd = 0;
  {
    std::lock_guard guard(TableLock);
    // Handles advance by two: with NextHandle at 6 this window gets 6 and the next one gets 8.
    wnd = NextHandle;
    NextHandle += 2;
    window->Handle = wnd;
    Windows[wnd] = std::move(window);
    // Only top-level windows enter ZOrder, at the back, which is the bottom; showing one raises
    // it.
    if (!(style & WS_CHILD)) ZOrder.push_back(wnd);
  }
  TCreateStruct create{param,          parent, height, width, y, x, style, caption.c_str(), className.c_str(),
                       exStyle};
  // A zero from WM_NCCREATE or -1 from WM_CREATE aborts creation; the short-circuit means
  // WM_CREATE is never sent once WM_NCCREATE refused. DestroyWindow then sends the destroy
  // messages to the half-made window.
  if (SendMessage(wnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0 ||
      SendMessage(wnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(wnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A handler of the creation messages may already have destroyed the window, so it is looked up
  // again.
  TWindow* created = Find(wnd);
  if (!created) return 0;
  SendMessage(wnd, WM_SIZE, SIZE_RESTORED, MakeLParam(created->Rect.Width(), created->Rect.Height()));
  TPoint origin = ClientOrigin(*created);
  // A child reports its position relative to its parent, a top-level window its screen position.
  if (created->IsChild()) origin = {created->Rect.Left, created->Rect.Top};
  SendMessage(wnd, WM_MOVE, 0, MakeLParam(origin.X, origin.Y));
  // WS_MINIMIZE wins over WS_MAXIMIZE when both are given.
  if (style & WS_VISIBLE)
    ShowWindow(wnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
  else if (TWindow* hidden = Find(wnd)) {
    // A hidden window only records the state; it becomes visible later through ShowWindow, where
    // the recorded state makes the minimize or maximize a no-op.
    hidden->Minimized = (style & WS_MINIMIZE) != 0;
    hidden->Maximized = !hidden->Minimized && (style & WS_MAXIMIZE) != 0;
  }
  // A handler run by ShowWindow may have destroyed the window, in which case creation reports 0.
  return IsWindow(wnd) ? wnd : 0;
}

bool THostWindowSystem::DestroyWindow(HWND wnd) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  // A reentrant call, such as one from a WM_DESTROY handler, returns at once instead of sending
  // the messages twice.
  if (window->Destroying) return true;
  window->Destroying = true;
  // The window is hidden before any destroy message, so nothing of it stays on screen while
  // handlers run.
  if (window->Visible) {
    window->Visible = false;
    if (window->Native) SDL_HideWindow(window->Native);
  }
  // Capture, activation and focus are dropped before WM_DESTROY, so their change messages reach a
  // window that still exists.
  if (Capture == wnd) ReleaseCapture();
  if (Active == wnd) Deactivate(wnd, 0);
  if (Focus == wnd) SetFocus(0);
  SendMessage(wnd, WM_DESTROY, 0, 0);
  // Dependants are windows whose Parent is this one: children and owned top-level windows alike.
  // They are collected under the lock and destroyed after it is released, because each nested
  // DestroyWindow takes TableLock again and sends messages.
  std::vector<HWND> dependants;
  {
    std::lock_guard guard(TableLock);
    for (auto& entry : Windows)
      if (entry.second->Parent == wnd) dependants.push_back(entry.first);
  }
  // Handles only grow, so sorting destroys dependants in the order they were created.
  std::sort(dependants.begin(), dependants.end());
  for (HWND dependant : dependants) DestroyWindow(dependant);
  // WM_NCDESTROY comes last, after every dependant is gone.
  SendMessage(wnd, WM_NCDESTROY, 0, 0);
  std::erase(ClipboardListeners, wnd);
  Person.Forget(wnd);
  // Handlers run during the destroy messages may have made this window focused or active again.
  if (Focus == wnd) Focus = 0;
  if (Active == wnd) Active = 0;
  std::unique_ptr<TWindow> gone;
  {
    std::lock_guard guard(TableLock);
    auto found = Windows.find(wnd);
    // A handler may already have removed the entry; the destroy still counts as done.
    if (found == Windows.end()) return true;
    gone = std::move(found->second);
    Windows.erase(found);
    // The SDL ID mapping goes together with the entry, so display events for this window no longer
    // resolve to its handle.
    if (gone->NativeId) NativeIds.erase(gone->NativeId);
    std::erase(ZOrder, wnd);
  }
  // The SDL window is destroyed outside the lock, after its present target is forgotten.
  if (gone->Native) {
    ForgetPresentTarget(gone->Native);
    SDL_DestroyWindow(gone->Native);
  }
  return true;
}

bool THostWindowSystem::IsWindow(HWND wnd) { return Find(wnd) != nullptr; }

bool THostWindowSystem::IsShowing(const TWindow& window) {
  // A child shows only while every ancestor up to its top-level window is visible; a top-level
  // window depends on its own flag alone, even when it has an owner.
  if (!window.Visible) return false;
  if (!window.IsChild()) return true;
  TWindow* parent = Find(window.Parent);
  return parent && IsShowing(*parent);
}

bool THostWindowSystem::IsWindowVisible(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && IsShowing(*window);
}

bool THostWindowSystem::IsWindowEnabled(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && window->Enabled;
}

bool THostWindowSystem::IsIconic(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && window->Minimized;
}

bool THostWindowSystem::IsZoomed(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && window->Maximized;
}

TRect THostWindowSystem::WorkArea() {
  // Without video the work area is a fixed 1920x1080 at the origin; otherwise display 0's usable
  // bounds.
  SDL_Rect bounds{0, 0, 1920, 1080};
  if (Video) SDL_GetDisplayUsableBounds(0, &bounds);
  return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

TPoint THostWindowSystem::ClientOrigin(const TWindow& window) {
  // Child rectangles are relative to their parent, so the offsets add up the chain: a parent at
  // (100,50) with a child at (10,20) gives (110,70). There is no non-client area, so this is also
  // the window's top-left.
  TPoint origin{window.Rect.Left, window.Rect.Top};
  if (window.IsChild())
    if (TWindow* parent = Find(window.Parent)) {
      TPoint parentOrigin = ClientOrigin(*parent);
      origin.X += parentOrigin.X;
      origin.Y += parentOrigin.Y;
    }
  return origin;
}

void THostWindowSystem::SendPosChanged(TWindow& window, uint32_t flags) {
  // The position and size are the window's own Rect, so a child's are relative to its parent.
  TWindowPos pos{window.Handle,        0, window.Rect.Left, window.Rect.Top, window.Rect.Width(),
                 window.Rect.Height(), flags};
  SendMessage(window.Handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

SDL_Window* THostWindowSystem::NativeWindow(HWND wnd) {
  TWindow* window = Find(wnd);
  // Only top-level windows that are not being destroyed get an SDL window, and only when video is
  // up. It is made lazily on first need and reused after that.
  if (!Video || !window || window->IsChild() || window->Destroying) return nullptr;
  if (window->Native) return window->Native;
  std::string title = UnicodeToStdUtf8(window->Text);
  // SDL needs a size of at least one pixel, so an empty rectangle still gets a 1x1 window.
  int width = std::max(window->Rect.Width(), 1), height = std::max(window->Rect.Height(), 1);
  SDL_Window* native = nullptr;
  // On a display every window is an OpenGL window of the process's context
  // (its attributes first, so that any window takes the context); one that
  // cannot be made so shows its frames read back.
  if (GLContext().WantsWindows()) {
    SetGLWindowAttributes();
    if (!RefuseGLWindows)
      native = SDL_CreateWindow(title.c_str(), window->Rect.Left, window->Rect.Top, width, height,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
    else
      SDL_SetError("refused");
    if (!native)
      GetLog()->Write(u"OpenGL: a window without OpenGL (" + StdUtf8ToUnicode(SDL_GetError()) +
                      u"): its frames are read back");
  }
  if (!native)
    native = SDL_CreateWindow(title.c_str(), window->Rect.Left, window->Rect.Top, width, height, SDL_WINDOW_HIDDEN);
  // When both attempts fail the window stays without a native window and callers get null.
  if (!native) return nullptr;
  window->Native = native;
  window->NativeId = SDL_GetWindowID(native);
  {
    std::lock_guard guard(TableLock);
    // NativeIds maps the SDL window ID back to this handle.
    NativeIds[window->NativeId] = wnd;
  }
  // The new window takes the style, size and position at once, while it is still hidden.
  SyncNative(*window);
  return native;
}

void THostWindowSystem::SyncNative(TWindow& window) {
  if (!window.Native) return;
  uint32_t style = window.FullStyle();
  // WS_CAPTION is two bits; a border alone does not make the SDL window bordered.
  SDL_SetWindowBordered(window.Native, (style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window.Native, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowAlwaysOnTop(window.Native, (window.ExStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
  // A minimized window keeps its SDL geometry untouched until it is restored.
  if (window.Minimized) return;
  // A window without border or caption that covers a display is shown in
  // the desktop's full screen; anything else leaves it.
  bool fullScreen = false;
  // For example, a popup with no frame bits whose Rect equals a monitor's bounds, say
  // {0,0,1920,1080}, goes full screen.
  if (!(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME)))
    for (int32_t i = 0, count = std::max(SDL_GetNumVideoDisplays(), 0); i < count; ++i)
      fullScreen = fullScreen || MonitorBounds(i) == window.Rect;
  // SDL is only told when the full-screen state changes.
  if (fullScreen != window.FullScreen) {
    window.FullScreen = fullScreen;
    SDL_SetWindowFullscreen(window.Native, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  if (fullScreen) return;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window.Native, &x, &y);
  SDL_GetWindowSize(window.Native, &w, &h);
  // Position and size are only set when they differ from what SDL reports, to avoid needless moves
  // and resizes.
  if (x != window.Rect.Left || y != window.Rect.Top) SDL_SetWindowPosition(window.Native, window.Rect.Left, window.Rect.Top);
  int width = std::max(window.Rect.Width(), 1), height = std::max(window.Rect.Height(), 1);
  if (w != width || h != height) SDL_SetWindowSize(window.Native, width, height);
}

void THostWindowSystem::RaiseInOrder(HWND wnd) {
  // The front of ZOrder is the top. A topmost window goes to the very front; any other goes just
  // after the run of topmost windows: with [T1, A, B] and T1 topmost, raising B gives [T1, B, A].
  // Child windows are not in the list and are left alone.
  std::lock_guard guard(TableLock);
  auto found = std::find(ZOrder.begin(), ZOrder.end(), wnd);
  if (found == ZOrder.end()) return;
  ZOrder.erase(found);
  // Topmost windows stay above the others.
  auto position = ZOrder.begin();
  auto entry = Windows.find(wnd);
  bool topmost = entry != Windows.end() && (entry->second->ExStyle & WS_EX_TOPMOST);
  if (!topmost)
    while (position != ZOrder.end()) {
      auto other = Windows.find(*position);
      if (other == Windows.end() || !(other->second->ExStyle & WS_EX_TOPMOST)) break;
      ++position;
    }
  ZOrder.insert(position, wnd);
}

void THostWindowSystem::SetVisibility(TWindow& window, bool visible) {
  HWND wnd = window.Handle;
  // The state changes first, so that the window may change it back while it
  // handles WM_SHOWWINDOW; then that answer stands.
  window.Visible = visible;
  SendMessage(wnd, WM_SHOWWINDOW, visible ? 1 : 0, 0);
  // The handler may have destroyed the window or changed the state back, and then nothing more is
  // done.
  TWindow* current = Find(wnd);
  if (!current || current->Destroying || current->Visible != visible) return;
  if (!current->IsChild()) {
    if (visible) {
      RaiseInOrder(wnd);
      // Showing creates the SDL window if it does not exist yet; a window recorded as minimized is
      // shown and then minimized.
      if (SDL_Window* native = NativeWindow(wnd)) {
        ShowNative(*current, native);
        if (current->Minimized) SDL_MinimizeWindow(native);
      }
    } else if (current->Native) {
      SDL_HideWindow(current->Native);
    }
    // Only top-level windows are reported to Person, which tracks what is on screen.
    if (!visible) Person.Hidden(wnd);
  }
  SendPosChanged(*current, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  // A newly shown window gets a full repaint with erase.
  if (visible) InvalidateRect(wnd, nullptr, true);
}

void THostWindowSystem::ShowNative(TWindow& window, SDL_Window* native) {
  // A window manager keeps a window above the one it belongs to (a box over
  // its show, in the full screen's layer too) when told so before it maps it.
  if (TWindow* owner = Find(window.Parent); owner && owner->Native && owner->Visible && !window.IsChild())
    SDL_SetWindowModalFor(native, owner->Native);
  Person.Showing(window.Handle);
  // When Person waits for this window, ShowWithoutFocus is tried first; if it fails, or the window
  // does not wait, it is shown normally.
  if (!Person.Waits(window.Handle) || !ShowWithoutFocus(native)) SDL_ShowWindow(native);
  // On the screen once the server shows it, which a window manager may do
  // later (NoteExposed); where the display's events tell nothing, once
  // shown.
  if (!DisplayEventsWatched || IsShownByDisplay(native)) Person.Seen(window.Handle, GetTimeMs());
}

void THostWindowSystem::ApplyShow(TWindow& window, int32_t command, bool fromPlacement) {
  HWND wnd = window.Handle;
  // activate and stateChanged are decided per command and acted on after the switch.
  bool activate = false;
  bool stateChanged = false;
  switch (command) {
    case SW_HIDE:
      // Hiding never activates and returns early, skipping the visibility step at the end.
      if (window.Visible) {
        SetVisibility(window, false);
        if (Active == wnd) Deactivate(wnd, 0);
      }
      return;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      if (!window.Minimized) {
        // RestoreToMax remembers a maximized window so SW_RESTORE brings it back maximized. From
        // SetWindowPlacement the flag is kept as the placement gave it.
        if (!fromPlacement) window.RestoreToMax = window.Maximized;
        window.Minimized = true;
        window.Maximized = false;
        stateChanged = true;
        if (window.Native && window.Visible) SDL_MinimizeWindow(window.Native);
      }
      // Of the minimize commands, only SW_SHOWMINIMIZED activates.
      activate = command == SW_SHOWMINIMIZED;
      break;
    case SW_SHOWMAXIMIZED:
      if (!window.Maximized) {
        window.Maximized = true;
        window.Minimized = false;
        // A maximized top-level window fills the work area; a child keeps its rectangle.
        if (!window.IsChild()) window.Rect = WorkArea();
        stateChanged = true;
      }
      activate = true;
      break;
    case SW_SHOW:
      activate = true;
      break;
    case SW_SHOWNA:
      break;
    default:  // SW_SHOWNORMAL, SW_SHOWNOACTIVATE, SW_RESTORE, SW_SHOWDEFAULT
      if (window.Minimized) {
        window.Minimized = false;
        // Only SW_RESTORE honours RestoreToMax. A maximized window that was minimized returns
        // maximized under SW_RESTORE but to NormalRect under SW_SHOWNORMAL.
        window.Maximized = command == SW_RESTORE && window.RestoreToMax;
        window.Rect = window.Maximized ? WorkArea() : window.NormalRect;
        stateChanged = true;
      } else if (window.Maximized) {
        window.Maximized = false;
        window.Rect = window.NormalRect;
        stateChanged = true;
      }
      // SDL is only told to restore when the state changed and the window is on screen.
      if (window.Native && stateChanged && window.Visible) SDL_RestoreWindow(window.Native);
      activate = command != SW_SHOWNOACTIVATE;
      break;
  }
  if (stateChanged) {
    // A window back in normal state no longer restores to maximized.
    if (!window.Maximized && !window.Minimized) window.RestoreToMax = false;
    SyncNative(window);
    SendPosChanged(window, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  TWindow* current = Find(wnd);
  if (!current) return;
  // Every command but SW_HIDE leaves the window visible, the minimize ones included.
  if (!current->Visible) SetVisibility(*current, true);
  // Showing sends messages that may destroy the window, so it is looked up again.
  current = Find(wnd);
  // Only enabled top-level windows are activated.
  if (current && activate && !current->IsChild() && current->Enabled) SetActiveWindow(wnd);
}

bool THostWindowSystem::ShowWindow(HWND wnd, int32_t command) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  bool wasVisible = window->Visible;
  ApplyShow(*window, command, false);
  // The result is the visibility before the call, not success.
  return wasVisible;
}

bool THostWindowSystem::EnableWindow(HWND wnd, bool enable) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  // The result is whether the window was disabled before the call; no message is sent when nothing
  // changes.
  bool wasDisabled = !window->Enabled;
  if (window->Enabled == enable) return wasDisabled;
  window->Enabled = enable;
  // A disabled window gives up capture and focus before it hears WM_ENABLE.
  if (!enable) {
    if (Capture == wnd) ReleaseCapture();
    if (Focus == wnd) SetFocus(0);
  }
  SendMessage(wnd, WM_ENABLE, enable ? 1 : 0, 0);
  return wasDisabled;
}

intptr_t THostWindowSystem::GetWindowLongPtr(HWND wnd, int32_t index) {
  TWindow* window = Find(wnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<intptr_t>(window->Proc);
    case GWLP_HWNDPARENT: return static_cast<intptr_t>(window->Parent);
    // The style goes through int32_t so a set high bit, as with WS_POPUP, comes back
    // sign-extended. It is FullStyle, not the stored Style.
    case GWL_STYLE: return static_cast<intptr_t>(static_cast<int32_t>(window->FullStyle()));
    case GWL_EXSTYLE: return static_cast<intptr_t>(static_cast<int32_t>(window->ExStyle));
    case GWLP_USERDATA: return window->UserData;
    // An unknown index returns 0, which matches a real zero value, so callers must check the last
    // error.
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

intptr_t THostWindowSystem::SetWindowLongPtr(HWND wnd, int32_t index, intptr_t value) {
  TWindow* window = FindOwned(wnd);
  if (!window) return 0;
  // previous comes from the getter, so for GWL_STYLE it is the full style rather than the stored
  // one.
  intptr_t previous = GetWindowLongPtr(wnd, index);
  switch (index) {
    case GWLP_WNDPROC: window->Proc = reinterpret_cast<TWndProc>(value); break;
    // Only the field changes: no messages, and ZOrder is not touched.
    case GWLP_HWNDPARENT: window->Parent = static_cast<HWND>(value); break;
    case GWLP_USERDATA: window->UserData = value; break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      // Handlers of WM_STYLECHANGING may rewrite StyleNew; whatever it holds afterwards is what is
      // stored.
      TStyleStruct change{static_cast<uint32_t>(previous), static_cast<uint32_t>(value)};
      SendMessage(wnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
      // The handler may have destroyed the window, and then the old value is still returned.
      window = Find(wnd);
      if (!window) return previous;
      if (index == GWL_STYLE)
        // The state bits follow ShowWindow and EnableWindow, not the style.
        window->Style = change.StyleNew & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
      else
        window->ExStyle = change.StyleNew;
      SendMessage(wnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
      // The native window is updated after WM_STYLECHANGED, so border, resizability, topmost and
      // full screen follow the final style.
      if (TWindow* changed = Find(wnd)) SyncNative(*changed);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return previous;
}

void THostWindowSystem::MoveTo(TWindow& window, const TRect& rect, uint32_t flags) {
  // Resize is judged before Rect changes; only a size change repaints, a pure move does not.
  bool resized = rect.Width() != window.Rect.Width() || rect.Height() != window.Rect.Height();
  if (window.Minimized) {
    // A minimized window only updates the rectangle it will restore to, with no message or
    // repaint.
    window.NormalRect = rect;
    return;
  }
  window.Rect = rect;
  // A maximized window keeps its NormalRect, so restoring goes back to the old place.
  if (!window.Maximized) window.NormalRect = rect;
  SyncNative(window);
  SendPosChanged(window, flags);
  if (resized) InvalidateRect(window.Handle, nullptr, true);
}

bool THostWindowSystem::SetWindowPos(HWND wnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                                     uint32_t flags) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  // Z-order is handled for top-level windows only. HWND_TOPMOST sets the flag and raises; HWND_TOP
  // raises; HWND_NOTOPMOST only clears the flag. Any other value leaves the order unchanged.
  if (!(flags & SWP_NOZORDER) && !window->IsChild()) {
    if (insertAfter == HWND_TOPMOST) window->ExStyle |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) window->ExStyle &= ~WS_EX_TOPMOST;
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) RaiseInOrder(wnd);
  }
  // A minimized window is moved through its normal rectangle.
  TRect rect = window->Minimized ? window->NormalRect : window->Rect;
  // A move keeps the size and a resize keeps the top-left: {10,10,110,60} moved to (40,5) with
  // SWP_NOSIZE becomes {40,5,140,55}.
  if (!(flags & SWP_NOMOVE)) rect = {x, y, x + rect.Width(), y + rect.Height()};
  if (!(flags & SWP_NOSIZE)) rect = {rect.Left, rect.Top, rect.Left + std::max(width, 0), rect.Top + std::max(height, 0)};
  // Hiding here sets the flag directly, without WM_SHOWWINDOW.
  if (flags & SWP_HIDEWINDOW) {
    window->Visible = false;
    if (window->Native) SDL_HideWindow(window->Native);
  }
  // The show and hide bits are stripped from what WM_WINDOWPOSCHANGED reports.
  MoveTo(*window, rect, flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW));
  // Handlers of the position message may have destroyed the window.
  window = Find(wnd);
  if (!window) return true;
  if ((flags & SWP_SHOWWINDOW) && !window->Visible) {
    window->Visible = true;
    if (!window->IsChild())
      if (SDL_Window* native = NativeWindow(wnd)) ShowNative(*window, native);
    InvalidateRect(wnd, nullptr, true);
  }
  // Activation follows unless SWP_NOACTIVATE is given, even when the call only moved the window.
  if (!window->IsChild() && window->Visible && window->Enabled && !(flags & SWP_NOACTIVATE)) SetActiveWindow(wnd);
  return true;
}

bool THostWindowSystem::GetWindowRect(HWND wnd, TRect& rect) {
  TWindow* window = Find(wnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  TPoint origin = ClientOrigin(*window);
  // The window and client rectangles are the same size; only the origin differs, in screen
  // coordinates.
  rect = {origin.X, origin.Y, origin.X + window->Rect.Width(), origin.Y + window->Rect.Height()};
  return true;
}

bool THostWindowSystem::GetClientRect(HWND wnd, TRect& rect) {
  TWindow* window = Find(wnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  rect = {0, 0, window->Rect.Width(), window->Rect.Height()};
  return true;
}

bool THostWindowSystem::ClientToScreen(HWND wnd, TPoint& point) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  TPoint origin = ClientOrigin(*window);
  point = {point.X + origin.X, point.Y + origin.Y};
  return true;
}

bool THostWindowSystem::ScreenToClient(HWND wnd, TPoint& point) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  TPoint origin = ClientOrigin(*window);
  point = {point.X - origin.X, point.Y - origin.Y};
  return true;
}

bool THostWindowSystem::GetWindowPlacement(HWND wnd, TWindowPlacement& placement) {
  TWindow* window = Find(wnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  placement.Flags = window->RestoreToMax ? WPF_RESTORETOMAXIMIZED : 0;
  // Minimized wins over maximized in the reported show command.
  placement.ShowCmd = window->Minimized ? SW_SHOWMINIMIZED : window->Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement.NormalPosition = window->NormalRect;
  return true;
}

bool THostWindowSystem::SetWindowPlacement(HWND wnd, const TWindowPlacement& placement) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  window->NormalRect = placement.NormalPosition;
  window->RestoreToMax = (placement.Flags & WPF_RESTORETOMAXIMIZED) != 0;
  // The window moves at once only in normal state and only if the rectangle changed; in other
  // states NormalRect waits for the restore.
  if (!window->Minimized && !window->Maximized && !(window->Rect == window->NormalRect))
    MoveTo(*window, placement.NormalPosition, SWP_NOZORDER | SWP_NOACTIVATE);
  // ApplyShow runs with fromPlacement set, so the RestoreToMax just read from the placement
  // survives a minimize command.
  if (TWindow* current = Find(wnd)) ApplyShow(*current, static_cast<int32_t>(placement.ShowCmd), true);
  return true;
}

UnicodeString THostWindowSystem::GetWindowText(HWND wnd) {
  TWindow* window = Find(wnd);
  return window ? window->Text : UnicodeString();
}

bool THostWindowSystem::SetWindowText(HWND wnd, const UnicodeString& text) {
  if (!Find(wnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  // The text is stored by the window's procedure handling WM_SETTEXT, and its answer is the
  // result.
  return SendMessage(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

HWND THostWindowSystem::GetParent(HWND wnd) {
  TWindow* window = Find(wnd);
  // Owned top-level windows also keep their owner in Parent, but only a child reports it here.
  return window && window->IsChild() ? window->Parent : 0;
}

std::vector<HWND> THostWindowSystem::TopLevelsInOrder() {
  // A copy is returned so callers can walk it without the lock while they send messages.
  std::lock_guard guard(TableLock);
  return ZOrder;
}

HWND THostWindowSystem::WindowFromPoint(TPoint screenPoint) {
  for (HWND top : TopLevelsInOrder()) {
    TWindow* window = Find(top);
    // The first hit from the top among visible, non-minimized top-level windows is handed to
    // MouseTarget, whose answer is returned as is.
    if (!window || !window->Visible || window->Minimized || !Contains(window->Rect, screenPoint)) continue;
    TPoint client;
    return MouseTarget(top, screenPoint, client);
  }
  return 0;
}

uint32_t THostWindowSystem::GetWindowThreadId(HWND wnd) {
  TWindow* window = Find(wnd);
  return window ? window->ThreadId : 0;
}

uint32_t THostWindowSystem::GetCurrentThreadId() { return CurrentThreadNumber(); }

// Activation, focus, capture

void THostWindowSystem::Deactivate(HWND wnd, HWND other) {
  // Active is cleared before the messages, so handlers see no active window.
  if (Active != wnd) return;
  Active = 0;
  SendMessage(wnd, WM_NCACTIVATE, 0, 0);
  SendMessage(wnd, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(other));
  // Focus is walked up to its top-level window and cleared only if it lies inside the window being
  // deactivated.
  if (Focus) {
    HWND top = Focus;
    while (TWindow* window = Find(top)) {
      if (!window->IsChild()) break;
      top = window->Parent;
    }
    if (top == wnd) SetFocus(0);
  }
}

HWND THostWindowSystem::OwnedWindowTakingInput(HWND owner) {
  for (HWND wnd : TopLevelsInOrder()) {
    TWindow* window = Find(wnd);
    // The frontmost visible owned window that accepts input is chosen, by ZOrder.
    if (window && !window->IsChild() && window->Parent == owner && window->Visible && AcceptsInput(wnd)) return wnd;
  }
  return 0;
}

HWND THostWindowSystem::SetActiveWindow(HWND wnd) {
  // Activating a child activates its top-level ancestor.
  while (TWindow* window = Find(wnd)) {
    if (!window->IsChild()) break;
    wnd = window->Parent;
  }
  // Zero is allowed and clears activation; a missing or disabled window is refused with 0.
  if (wnd && (!IsWindow(wnd) || !IsWindowEnabled(wnd))) return 0;
  HWND previous = Active;
  if (wnd == previous) return previous;
  // A window that waits for the person's click never had the keyboard: the
  // window activated after it takes none either.
  TWindow* before = Find(previous);
  // This is read before Deactivate so the previous window's state is known after Active changes.
  bool withheld = before && (Person.Waits(previous) || before->KeysWithheld);
  if (previous && IsWindow(previous)) Deactivate(previous, wnd);
  Active = wnd;
  if (!wnd) return previous;
  RaiseInOrder(wnd);
  SendMessage(wnd, WM_NCACTIVATE, 1, 0);
  SendMessage(wnd, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(previous));
  // The window is raised and gets the keyboard, unless it or the one before it waits; then
  // KeysWithheld marks that it has yet to take it.
  if (TWindow* window = Find(wnd))
    if (window->Native && window->Visible) {
      if (Person.Waits(wnd) || withheld)
        window->KeysWithheld = true;
      else
        TakeKeyboard(*window);
    }
  return previous;
}

void THostWindowSystem::TakeKeyboard(TWindow& window) {
  window.KeysWithheld = false;
  SDL_RaiseWindow(window.Native);
  // Raising asks a window manager for the keys; without one (a kiosk's X
  // server) nobody would give them back once a box over the window closed,
  // so the window takes them itself, once it is shown.
  window.FocusWanted = !FocusWhenShown(window.Native);
}

void THostWindowSystem::KeyboardAfterWait(TWindow& window) {
  if (!window.Native) return;
  // AllowFocus runs for any native window; the keyboard is taken only if the window is still
  // active and visible.
  AllowFocus(window.Native);
  if (Active == window.Handle && window.Visible) TakeKeyboard(window);
}

void THostWindowSystem::EndWaits(HWND top, const std::vector<HWND>& waiting) {
  // The waits end first, so the keyboard steps below no longer see them as waiting.
  Person.WaitsEnd(waiting);
  for (HWND wnd : waiting)
    if (TWindow* window = Find(wnd)) KeyboardAfterWait(*window);
  // A press on the disabled owner of a box that waited: the box is the
  // window the person wants (as a click on a window under a modal box
  // brings the box).
  for (HWND wnd : waiting)
    if (Active != wnd && !AcceptsInput(top) && IsWindowVisible(wnd) && AcceptsInput(wnd)) SetActiveWindow(wnd);
  // Last, the pressed window takes the keyboard it was denied while it stayed active.
  if (TWindow* window = Find(top); window && Active == top && window->KeysWithheld && window->Native)
    TakeKeyboard(*window);
}

void THostWindowSystem::KeyboardCame(TWindow& window) {
  // Only when Person reports the keystroke as a sign of the person does the wait check run.
  if (Person.KeyboardCame(GetTimeMs())) PersonMayHaveCome(window);
}

void THostWindowSystem::PersonMayHaveCome(TWindow& window) {
  std::vector<HWND> waiting =
      Person.MayHaveCome(window.Handle, GetTimeMs(), [&] { return ManagedWindows(window.Native); });
  if (!waiting.empty()) EndWaits(window.Handle, waiting);
}

void THostWindowSystem::SetWaitsForClick(HWND wnd, bool waits) {
  TWindow* window = FindOwned(wnd);
  // Only top-level windows wait, and only an actual change is applied.
  if (!window || window->IsChild() || Person.Waits(wnd) == waits) return;
  Person.SetWaits(wnd, window->Parent, waits, waits ? ManagedWindows(AnyNativeWindow()) : std::vector<unsigned long>{});
  // A window that stops waiting gets its keyboard back at once if it is active.
  if (!waits) KeyboardAfterWait(*window);
}

bool THostWindowSystem::WaitsForClick(HWND wnd) { return Find(wnd) && Person.Waits(wnd); }

std::vector<SDL_Window*> THostWindowSystem::ShownNativeWindows() {
  std::vector<SDL_Window*> shown;
  // A snapshot under the lock, for keyboard checks made without it.
  std::lock_guard guard(TableLock);
  for (auto& entry : Windows)
    if (entry.second->Native && entry.second->Visible && !entry.second->Destroying)
      shown.push_back(entry.second->Native);
  return shown;
}

void THostWindowSystem::KeyboardMayHaveLeft() {
  const std::vector<SDL_Window*> shown = ShownNativeWindows();
  // Person is told the keyboard left when no window is shown or none of the shown ones has it.
  if (shown.empty() || !KeyboardInWindows(shown)) Person.KeyboardLeft();
}

bool THostWindowSystem::HoldsKeyboard() {
  // Without video, or when nothing is drawn, the keyboard counts as held.
  if (!Video || DrawsNowhere) return true;
  // The keyboard is the person's once they pressed a key or a button in the
  // program since it came: a window that took it as it mapped, or none
  // shown yet, holds no keys of theirs.
  if (!Person.PersonHere()) return false;
  const std::vector<SDL_Window*> shown = ShownNativeWindows();
  return !shown.empty() && KeyboardInWindows(shown);
}

bool THostWindowSystem::ShownOnScreen(HWND wnd) {
  TWindow* window = Find(wnd);
  if (!window || !window->Visible) return false;
  // A window the display has no window for (no video) is as shown as it
  // gets.
  return !window->Native || Person.WasSeen(wnd);
}

HWND THostWindowSystem::GetActiveWindow() { return Active; }
// There is no separate foreground; it is the active window.
HWND THostWindowSystem::GetForegroundWindow() { return Active; }

HWND THostWindowSystem::SetFocus(HWND wnd) {
  // Any existing window may take focus; enabled and visible are not checked.
  if (wnd && !IsWindow(wnd)) return 0;
  HWND previous = Focus;
  if (wnd == previous) return previous;
  // Focus changes before the messages, so WM_KILLFOCUS carries the new window and WM_SETFOCUS the
  // old one.
  Focus = wnd;
  if (previous && IsWindow(previous)) SendMessage(previous, WM_KILLFOCUS, wnd, 0);
  if (wnd) SendMessage(wnd, WM_SETFOCUS, previous, 0);
  return previous;
}

HWND THostWindowSystem::GetFocus() { return Focus; }

HWND THostWindowSystem::SetCapture(HWND wnd) {
  if (!IsWindow(wnd)) return 0;
  HWND previous = Capture;
  if (previous == wnd) return previous;
  Capture = wnd;
  // SDL capture is only asked for with video; the window losing capture learns which one took it.
  if (Video) SDL_CaptureMouse(SDL_TRUE);
  if (previous && IsWindow(previous)) SendMessage(previous, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(wnd));
  return previous;
}

bool THostWindowSystem::ReleaseCapture() {
  HWND previous = Capture;
  if (!previous) return true;
  // Release always succeeds; only an existing capture is cleared and announced.
  Capture = 0;
  if (Video) SDL_CaptureMouse(SDL_FALSE);
  if (IsWindow(previous)) SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
  return true;
}

// A captured window that no longer exists reads as no capture.
HWND THostWindowSystem::GetCapture() { return IsWindow(Capture) ? Capture : 0; }

bool THostWindowSystem::FlashWindow(HWND wnd, uint32_t) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  // The flash settings are ignored; the native window flashes briefly, and a window without one
  // only reports success.
  if (window->Native) SDL_FlashWindow(window->Native, SDL_FLASH_BRIEFLY);
  return true;
}

// Painting

bool THostWindowSystem::InvalidateRect(HWND wnd, const TRect* rect, bool erase) {
  TWindow* window = Find(wnd);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  TRect client{0, 0, window->Rect.Width(), window->Rect.Height()};
  // The area is clipped to the client rectangle; an empty result changes nothing and still
  // succeeds.
  TRect area = rect ? IntersectRects(*rect, client) : client;
  if (area.IsEmpty()) return true;
  // Pending areas accumulate through UnionRects, and a requested erase stays set until painted.
  window->Update = window->HasUpdate ? UnionRects(window->Update, area) : area;
  window->HasUpdate = true;
  window->UpdateErase = window->UpdateErase || erase;
  // A window owned by another thread has that thread's queue woken so it sees the pending paint.
  if (window->ThreadId != CurrentThreadNumber())
    if (auto queue = QueueOfThread(window->ThreadId)) WakeQueue(*queue);
  return true;
}

bool THostWindowSystem::ValidateRect(HWND wnd, const TRect* rect) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  // A null rectangle, or one covering the whole pending area, clears it; a rectangle covering only
  // part leaves the update as it was.
  if (!rect || IntersectRects(*rect, window->Update) == window->Update) {
    window->HasUpdate = false;
    window->UpdateErase = false;
  }
  return true;
}

bool THostWindowSystem::GetUpdateRect(HWND wnd, TRect& rect) {
  TWindow* window = Find(wnd);
  // The rectangle is emptied when nothing is pending.
  rect = window && window->HasUpdate ? window->Update : TRect{};
  return window && window->HasUpdate;
}

bool THostWindowSystem::UpdateWindow(HWND wnd) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  // WM_PAINT is sent at once, and only when something is pending and the window is actually
  // showing.
  if (window->HasUpdate && IsShowing(*window)) SendMessage(wnd, WM_PAINT, 0, 0);
  return true;
}

bool THostWindowSystem::PresentPixels(HWND wnd, const TPixelView& pixels, const TRect& source, TPoint dest) {
  TWindow* window = Find(wnd);
  // Only top-level windows present pixels, creating the SDL window on first use.
  if (!window || window->IsChild()) return false;
  SDL_Window* native = NativeWindow(wnd);
  return native && PresentPixelsInWindow(native, pixels, source, dest);
}

bool THostWindowSystem::BeginPaint(HWND wnd, TPaintStruct& paint) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  paint.Paint = window->HasUpdate ? window->Update : TRect{};
  bool erase = window->UpdateErase;
  // The update is cleared before WM_ERASEBKGND, so invalidations made during erasing stay pending.
  window->HasUpdate = false;
  window->UpdateErase = false;
  // Erase is left set when the window did not erase its background.
  paint.Erase = erase && SendMessage(wnd, WM_ERASEBKGND, 0, 0) == 0;
  return true;
}

// BeginPaint already validated the window, so nothing is left to undo.
void THostWindowSystem::EndPaint(HWND, const TPaintStruct&) {}
