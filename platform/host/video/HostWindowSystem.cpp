#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "platform/host/video/HostClipboard.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLThreads.h"
#include "platform/host/video/HostKeyMap.h"
#include "platform/host/video/HostPresent.h"

struct THostWindowSystem::TWindow {
  HWND Handle = 0;
  UnicodeString ClassName;
  uint32_t ClassStyle = 0;
  HCURSOR ClassCursor = 0;
  bool ClassBackground = false;
  TWndProc Proc = nullptr;
  uint32_t Style = 0;  // without the state bits (visible, minimised, maximised, disabled)
  uint32_t ExStyle = 0;
  HWND Parent = 0;  // the parent of a child window, the owner of a top-level one
  TRect Rect;       // screen coordinates; a child's are its parent's client coordinates
  TRect NormalRect;
  UnicodeString Text;
  intptr_t UserData = 0;
  uint32_t ThreadId = 0;
  bool Visible = false;
  bool Enabled = true;
  bool Minimized = false;
  bool Maximized = false;
  bool RestoreToMax = false;
  bool HasUpdate = false;
  bool UpdateErase = false;
  TRect Update;
  SDL_Window* Native = nullptr;
  uint32_t NativeId = 0;
  bool Destroying = false;
  bool FullScreen = false;

  bool IsChild() const { return (Style & WS_CHILD) != 0; }
  uint32_t FullStyle() const {
    return Style | (Visible ? WS_VISIBLE : 0) | (Minimized ? WS_MINIMIZE : 0) | (Maximized ? WS_MAXIMIZE : 0) |
           (Enabled ? 0 : WS_DISABLED);
  }
};

namespace {
constexpr HWND ThreadMessagesOnly = static_cast<HWND>(-1);

TRect UnionRects(const TRect& a, const TRect& b) {
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right), std::max(a.Bottom, b.Bottom)};
}

bool Contains(const TRect& rect, TPoint point) {
  return point.X >= rect.Left && point.X < rect.Right && point.Y >= rect.Top && point.Y < rect.Bottom;
}

uint32_t MessageTime() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

SDL_SystemCursor SystemCursorOf(HCURSOR id) {
  switch (id) {
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32640:
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
    case 32648: return SDL_SYSTEM_CURSOR_NO;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    case 32650: return SDL_SYSTEM_CURSOR_WAITARROW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

bool IsStandardCursor(uint32_t id) { return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651); }

THostWindowSystem* Installed = nullptr;
}  // namespace

// Set up

THostWindowSystem::THostWindowSystem() = default;
THostWindowSystem::~THostWindowSystem() = default;

void THostWindowSystem::Create(bool video) {
  TWindowSystem::Create();
  Video = video;
  EventThread = CurrentThreadNumber();
  if (!Video) return;
  const char* driver = SDL_GetCurrentVideoDriver();
  DrawsNowhere = !driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0;
  // Only these drivers wait for input in the system and can be woken from
  // another thread; the others poll, so the main thread waits on its queue.
  BlockingSdlWait = driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
  WakeEventType = SDL_RegisterEvents(1);
  if (WakeEventType == static_cast<uint32_t>(-1)) BlockingSdlWait = false;
  if (BlockingSdlWait) {
    // One wake event in SDL's queue at a time, however many posts arrive.
    auto pending = std::make_shared<std::atomic<bool>>(false);
    WakePending = pending;
    uint32_t type = WakeEventType;
    CurrentQueue()->ExtraWake = [pending, type] {
      if (pending->exchange(true)) return;
      SDL_Event event{};
      event.type = type;
      if (SDL_PushEvent(&event) != 1) pending->store(false);
    };
  }
  int x = 0, y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  CursorPos = {x, y};
}

void THostWindowSystem::Dispose() {
  std::vector<std::unique_ptr<TWindow>> windows;
  {
    std::lock_guard guard(TableLock);
    for (auto& entry : Windows) windows.push_back(std::move(entry.second));
    Windows.clear();
    NativeIds.clear();
  }
  for (auto& window : windows)
    if (window->Native) {
      ForgetPresentTarget(window->Native);
      SDL_DestroyWindow(window->Native);
    }
  for (auto& entry : SdlCursors) SDL_FreeCursor(static_cast<SDL_Cursor*>(entry.second));
  SdlCursors.clear();
  TWindowSystem::Dispose();
}

// Lookups

THostWindowSystem::TWindow* THostWindowSystem::Find(HWND wnd) {
  std::lock_guard guard(TableLock);
  auto found = Windows.find(wnd);
  return found == Windows.end() ? nullptr : found->second.get();
}

THostWindowSystem::TWindow* THostWindowSystem::FindOwned(HWND wnd) {
  TWindow* window = Find(wnd);
  if (window && window->ThreadId == CurrentThreadNumber()) return window;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

THostWindowSystem::TClass* THostWindowSystem::FindClass(const UnicodeString& className) {
  UnicodeString folded = FoldCase(className);
  for (TClass& entry : Classes)
    if (FoldCase(entry.Class.ClassName) == folded) return &entry;
  return nullptr;
}

HWND THostWindowSystem::WindowOfNativeId(uint32_t windowId) {
  std::lock_guard guard(TableLock);
  auto found = NativeIds.find(windowId);
  return found == NativeIds.end() ? 0 : found->second;
}

bool THostWindowSystem::IsEventThread() { return Video && CurrentThreadNumber() == EventThread; }

// Classes

uint16_t THostWindowSystem::RegisterClass(const TWndClass& wndClass) {
  std::lock_guard guard(ClassLock);
  if (wndClass.ClassName.empty() || !wndClass.WndProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (FindClass(wndClass.ClassName)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  Classes.push_back({wndClass, NextAtom++});
  return Classes.back().Atom;
}

bool THostWindowSystem::UnregisterClass(const UnicodeString& className) {
  std::lock_guard guard(ClassLock);
  TClass* entry = FindClass(className);
  if (!entry) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return false;
  }
  Classes.erase(Classes.begin() + (entry - Classes.data()));
  return true;
}

// Windows

HWND THostWindowSystem::CreateWindowEx(uint32_t exStyle, const UnicodeString& className, const UnicodeString& caption,
                                       uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                                       HWND parent, void* param) {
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
  window->Style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
  window->ExStyle = exStyle;
  window->Enabled = (style & WS_DISABLED) == 0;
  window->Parent = parent;
  window->Rect = {x, y, x + std::max(width, 0), y + std::max(height, 0)};
  window->NormalRect = window->Rect;
  window->Text = caption;
  window->ThreadId = CurrentThreadNumber();
  HWND wnd = 0;
  {
    std::lock_guard guard(TableLock);
    wnd = NextHandle;
    NextHandle += 2;
    window->Handle = wnd;
    Windows[wnd] = std::move(window);
    if (!(style & WS_CHILD)) ZOrder.push_back(wnd);
  }
  TCreateStruct create{param,          parent, height, width, y, x, style, caption.c_str(), className.c_str(),
                       exStyle};
  if (SendMessage(wnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == 0 ||
      SendMessage(wnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(wnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TWindow* created = Find(wnd);
  if (!created) return 0;
  SendMessage(wnd, WM_SIZE, SIZE_RESTORED, MakeLParam(created->Rect.Width(), created->Rect.Height()));
  TPoint origin = ClientOrigin(*created);
  if (created->IsChild()) origin = {created->Rect.Left, created->Rect.Top};
  SendMessage(wnd, WM_MOVE, 0, MakeLParam(origin.X, origin.Y));
  if (style & WS_VISIBLE)
    ShowWindow(wnd, (style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOW);
  else if (TWindow* hidden = Find(wnd)) {
    hidden->Minimized = (style & WS_MINIMIZE) != 0;
    hidden->Maximized = !hidden->Minimized && (style & WS_MAXIMIZE) != 0;
  }
  return IsWindow(wnd) ? wnd : 0;
}

bool THostWindowSystem::DestroyWindow(HWND wnd) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  if (window->Destroying) return true;
  window->Destroying = true;
  if (window->Visible) {
    window->Visible = false;
    if (window->Native) SDL_HideWindow(window->Native);
  }
  if (Capture == wnd) ReleaseCapture();
  if (Active == wnd) Deactivate(wnd, 0);
  if (Focus == wnd) SetFocus(0);
  SendMessage(wnd, WM_DESTROY, 0, 0);
  std::vector<HWND> dependants;
  {
    std::lock_guard guard(TableLock);
    for (auto& entry : Windows)
      if (entry.second->Parent == wnd) dependants.push_back(entry.first);
  }
  std::sort(dependants.begin(), dependants.end());
  for (HWND dependant : dependants) DestroyWindow(dependant);
  SendMessage(wnd, WM_NCDESTROY, 0, 0);
  std::erase(ClipboardListeners, wnd);
  if (Focus == wnd) Focus = 0;
  if (Active == wnd) Active = 0;
  std::unique_ptr<TWindow> gone;
  {
    std::lock_guard guard(TableLock);
    auto found = Windows.find(wnd);
    if (found == Windows.end()) return true;
    gone = std::move(found->second);
    Windows.erase(found);
    if (gone->NativeId) NativeIds.erase(gone->NativeId);
    std::erase(ZOrder, wnd);
  }
  if (gone->Native) {
    ForgetPresentTarget(gone->Native);
    SDL_DestroyWindow(gone->Native);
  }
  return true;
}

bool THostWindowSystem::IsWindow(HWND wnd) { return Find(wnd) != nullptr; }

bool THostWindowSystem::IsShowing(const TWindow& window) {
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
  SDL_Rect bounds{0, 0, 1920, 1080};
  if (Video) SDL_GetDisplayUsableBounds(0, &bounds);
  return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

TPoint THostWindowSystem::ClientOrigin(const TWindow& window) {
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
  TWindowPos pos{window.Handle,        0, window.Rect.Left, window.Rect.Top, window.Rect.Width(),
                 window.Rect.Height(), flags};
  SendMessage(window.Handle, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

SDL_Window* THostWindowSystem::NativeWindow(HWND wnd) {
  TWindow* window = Find(wnd);
  if (!Video || !window || window->IsChild() || window->Destroying) return nullptr;
  if (window->Native) return window->Native;
  std::string title = UnicodeToStdUtf8(window->Text);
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
  if (!native) return nullptr;
  window->Native = native;
  window->NativeId = SDL_GetWindowID(native);
  {
    std::lock_guard guard(TableLock);
    NativeIds[window->NativeId] = wnd;
  }
  SyncNative(*window);
  return native;
}

void THostWindowSystem::SyncNative(TWindow& window) {
  if (!window.Native) return;
  uint32_t style = window.FullStyle();
  SDL_SetWindowBordered(window.Native, (style & WS_CAPTION) == WS_CAPTION ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowResizable(window.Native, (style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowAlwaysOnTop(window.Native, (window.ExStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
  if (window.Minimized) return;
  // A window without border or caption that covers a display is shown in
  // the desktop's full screen; anything else leaves it.
  bool fullScreen = false;
  if (!(style & (WS_CAPTION | WS_BORDER | WS_THICKFRAME)))
    for (int32_t i = 0, count = std::max(SDL_GetNumVideoDisplays(), 0); i < count; ++i)
      fullScreen = fullScreen || MonitorBounds(i) == window.Rect;
  if (fullScreen != window.FullScreen) {
    window.FullScreen = fullScreen;
    SDL_SetWindowFullscreen(window.Native, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  if (fullScreen) return;
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window.Native, &x, &y);
  SDL_GetWindowSize(window.Native, &w, &h);
  if (x != window.Rect.Left || y != window.Rect.Top) SDL_SetWindowPosition(window.Native, window.Rect.Left, window.Rect.Top);
  int width = std::max(window.Rect.Width(), 1), height = std::max(window.Rect.Height(), 1);
  if (w != width || h != height) SDL_SetWindowSize(window.Native, width, height);
}

void THostWindowSystem::RaiseInOrder(HWND wnd) {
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
  TWindow* current = Find(wnd);
  if (!current || current->Destroying || current->Visible != visible) return;
  if (!current->IsChild()) {
    if (visible) {
      RaiseInOrder(wnd);
      if (SDL_Window* native = NativeWindow(wnd)) {
        SDL_ShowWindow(native);
        if (current->Minimized) SDL_MinimizeWindow(native);
      }
    } else if (current->Native) {
      SDL_HideWindow(current->Native);
    }
  }
  SendPosChanged(*current, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
  if (visible) InvalidateRect(wnd, nullptr, true);
}

void THostWindowSystem::ApplyShow(TWindow& window, int32_t command, bool fromPlacement) {
  HWND wnd = window.Handle;
  bool activate = false;
  bool stateChanged = false;
  switch (command) {
    case SW_HIDE:
      if (window.Visible) {
        SetVisibility(window, false);
        if (Active == wnd) Deactivate(wnd, 0);
      }
      return;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      if (!window.Minimized) {
        if (!fromPlacement) window.RestoreToMax = window.Maximized;
        window.Minimized = true;
        window.Maximized = false;
        stateChanged = true;
        if (window.Native && window.Visible) SDL_MinimizeWindow(window.Native);
      }
      activate = command == SW_SHOWMINIMIZED;
      break;
    case SW_SHOWMAXIMIZED:
      if (!window.Maximized) {
        window.Maximized = true;
        window.Minimized = false;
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
        window.Maximized = command == SW_RESTORE && window.RestoreToMax;
        window.Rect = window.Maximized ? WorkArea() : window.NormalRect;
        stateChanged = true;
      } else if (window.Maximized) {
        window.Maximized = false;
        window.Rect = window.NormalRect;
        stateChanged = true;
      }
      if (window.Native && stateChanged && window.Visible) SDL_RestoreWindow(window.Native);
      activate = command != SW_SHOWNOACTIVATE;
      break;
  }
  if (stateChanged) {
    if (!window.Maximized && !window.Minimized) window.RestoreToMax = false;
    SyncNative(window);
    SendPosChanged(window, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  TWindow* current = Find(wnd);
  if (!current) return;
  if (!current->Visible) SetVisibility(*current, true);
  current = Find(wnd);
  if (current && activate && !current->IsChild() && current->Enabled) SetActiveWindow(wnd);
}

bool THostWindowSystem::ShowWindow(HWND wnd, int32_t command) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  bool wasVisible = window->Visible;
  ApplyShow(*window, command, false);
  return wasVisible;
}

bool THostWindowSystem::EnableWindow(HWND wnd, bool enable) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  bool wasDisabled = !window->Enabled;
  if (window->Enabled == enable) return wasDisabled;
  window->Enabled = enable;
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
    case GWL_STYLE: return static_cast<intptr_t>(static_cast<int32_t>(window->FullStyle()));
    case GWL_EXSTYLE: return static_cast<intptr_t>(static_cast<int32_t>(window->ExStyle));
    case GWLP_USERDATA: return window->UserData;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

intptr_t THostWindowSystem::SetWindowLongPtr(HWND wnd, int32_t index, intptr_t value) {
  TWindow* window = FindOwned(wnd);
  if (!window) return 0;
  intptr_t previous = GetWindowLongPtr(wnd, index);
  switch (index) {
    case GWLP_WNDPROC: window->Proc = reinterpret_cast<TWndProc>(value); break;
    case GWLP_HWNDPARENT: window->Parent = static_cast<HWND>(value); break;
    case GWLP_USERDATA: window->UserData = value; break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      TStyleStruct change{static_cast<uint32_t>(previous), static_cast<uint32_t>(value)};
      SendMessage(wnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
      window = Find(wnd);
      if (!window) return previous;
      if (index == GWL_STYLE)
        // The state bits follow ShowWindow and EnableWindow, not the style.
        window->Style = change.StyleNew & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
      else
        window->ExStyle = change.StyleNew;
      SendMessage(wnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&change));
      if (TWindow* changed = Find(wnd)) SyncNative(*changed);
      break;
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return previous;
}

void THostWindowSystem::MoveTo(TWindow& window, const TRect& rect, uint32_t flags) {
  bool resized = rect.Width() != window.Rect.Width() || rect.Height() != window.Rect.Height();
  if (window.Minimized) {
    window.NormalRect = rect;
    return;
  }
  window.Rect = rect;
  if (!window.Maximized) window.NormalRect = rect;
  SyncNative(window);
  SendPosChanged(window, flags);
  if (resized) InvalidateRect(window.Handle, nullptr, true);
}

bool THostWindowSystem::SetWindowPos(HWND wnd, HWND insertAfter, int32_t x, int32_t y, int32_t width, int32_t height,
                                     uint32_t flags) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  if (!(flags & SWP_NOZORDER) && !window->IsChild()) {
    if (insertAfter == HWND_TOPMOST) window->ExStyle |= WS_EX_TOPMOST;
    if (insertAfter == HWND_NOTOPMOST) window->ExStyle &= ~WS_EX_TOPMOST;
    if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST) RaiseInOrder(wnd);
  }
  TRect rect = window->Minimized ? window->NormalRect : window->Rect;
  if (!(flags & SWP_NOMOVE)) rect = {x, y, x + rect.Width(), y + rect.Height()};
  if (!(flags & SWP_NOSIZE)) rect = {rect.Left, rect.Top, rect.Left + std::max(width, 0), rect.Top + std::max(height, 0)};
  if (flags & SWP_HIDEWINDOW) {
    window->Visible = false;
    if (window->Native) SDL_HideWindow(window->Native);
  }
  MoveTo(*window, rect, flags & ~(SWP_SHOWWINDOW | SWP_HIDEWINDOW));
  window = Find(wnd);
  if (!window) return true;
  if ((flags & SWP_SHOWWINDOW) && !window->Visible) {
    window->Visible = true;
    if (!window->IsChild())
      if (SDL_Window* native = NativeWindow(wnd)) SDL_ShowWindow(native);
    InvalidateRect(wnd, nullptr, true);
  }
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
  placement.ShowCmd = window->Minimized ? SW_SHOWMINIMIZED : window->Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  placement.NormalPosition = window->NormalRect;
  return true;
}

bool THostWindowSystem::SetWindowPlacement(HWND wnd, const TWindowPlacement& placement) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  window->NormalRect = placement.NormalPosition;
  window->RestoreToMax = (placement.Flags & WPF_RESTORETOMAXIMIZED) != 0;
  if (!window->Minimized && !window->Maximized && !(window->Rect == window->NormalRect))
    MoveTo(*window, placement.NormalPosition, SWP_NOZORDER | SWP_NOACTIVATE);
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
  return SendMessage(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())) != 0;
}

HWND THostWindowSystem::GetParent(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && window->IsChild() ? window->Parent : 0;
}

HWND THostWindowSystem::WindowFromPoint(TPoint screenPoint) {
  std::vector<HWND> order;
  {
    std::lock_guard guard(TableLock);
    order = ZOrder;
  }
  for (HWND top : order) {
    TWindow* window = Find(top);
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
  if (Active != wnd) return;
  Active = 0;
  SendMessage(wnd, WM_NCACTIVATE, 0, 0);
  SendMessage(wnd, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(other));
  if (Focus) {
    HWND top = Focus;
    while (TWindow* window = Find(top)) {
      if (!window->IsChild()) break;
      top = window->Parent;
    }
    if (top == wnd) SetFocus(0);
  }
}

HWND THostWindowSystem::SetActiveWindow(HWND wnd) {
  while (TWindow* window = Find(wnd)) {
    if (!window->IsChild()) break;
    wnd = window->Parent;
  }
  if (wnd && (!IsWindow(wnd) || !IsWindowEnabled(wnd))) return 0;
  HWND previous = Active;
  if (wnd == previous) return previous;
  if (previous && IsWindow(previous)) Deactivate(previous, wnd);
  Active = wnd;
  if (!wnd) return previous;
  RaiseInOrder(wnd);
  SendMessage(wnd, WM_NCACTIVATE, 1, 0);
  SendMessage(wnd, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(previous));
  if (TWindow* window = Find(wnd))
    if (window->Native && window->Visible) SDL_RaiseWindow(window->Native);
  return previous;
}

HWND THostWindowSystem::GetActiveWindow() { return Active; }
HWND THostWindowSystem::GetForegroundWindow() { return Active; }

HWND THostWindowSystem::SetFocus(HWND wnd) {
  if (wnd && !IsWindow(wnd)) return 0;
  HWND previous = Focus;
  if (wnd == previous) return previous;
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
  if (Video) SDL_CaptureMouse(SDL_TRUE);
  if (previous && IsWindow(previous)) SendMessage(previous, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(wnd));
  return previous;
}

bool THostWindowSystem::ReleaseCapture() {
  HWND previous = Capture;
  if (!previous) return true;
  Capture = 0;
  if (Video) SDL_CaptureMouse(SDL_FALSE);
  if (IsWindow(previous)) SendMessage(previous, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND THostWindowSystem::GetCapture() { return IsWindow(Capture) ? Capture : 0; }

bool THostWindowSystem::FlashWindow(HWND wnd, uint32_t) {
  TWindow* window = Find(wnd);
  if (!window) return false;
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
  TRect area = rect ? IntersectRects(*rect, client) : client;
  if (area.IsEmpty()) return true;
  window->Update = window->HasUpdate ? UnionRects(window->Update, area) : area;
  window->HasUpdate = true;
  window->UpdateErase = window->UpdateErase || erase;
  if (window->ThreadId != CurrentThreadNumber())
    if (auto queue = QueueOfThread(window->ThreadId)) WakeQueue(*queue);
  return true;
}

bool THostWindowSystem::ValidateRect(HWND wnd, const TRect* rect) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  if (!rect || IntersectRects(*rect, window->Update) == window->Update) {
    window->HasUpdate = false;
    window->UpdateErase = false;
  }
  return true;
}

bool THostWindowSystem::GetUpdateRect(HWND wnd, TRect& rect) {
  TWindow* window = Find(wnd);
  rect = window && window->HasUpdate ? window->Update : TRect{};
  return window && window->HasUpdate;
}

bool THostWindowSystem::UpdateWindow(HWND wnd) {
  TWindow* window = Find(wnd);
  if (!window) return false;
  if (window->HasUpdate && IsShowing(*window)) SendMessage(wnd, WM_PAINT, 0, 0);
  return true;
}

bool THostWindowSystem::PresentPixels(HWND wnd, const TPixelView& pixels, const TRect& source, TPoint dest) {
  TWindow* window = Find(wnd);
  if (!window || window->IsChild()) return false;
  SDL_Window* native = NativeWindow(wnd);
  return native && PresentPixelsInWindow(native, pixels, source, dest);
}

bool THostWindowSystem::BeginPaint(HWND wnd, TPaintStruct& paint) {
  TWindow* window = FindOwned(wnd);
  if (!window) return false;
  paint.Paint = window->HasUpdate ? window->Update : TRect{};
  bool erase = window->UpdateErase;
  window->HasUpdate = false;
  window->UpdateErase = false;
  // Erase is left set when the window did not erase its background.
  paint.Erase = erase && SendMessage(wnd, WM_ERASEBKGND, 0, 0) == 0;
  return true;
}

void THostWindowSystem::EndPaint(HWND, const TPaintStruct&) {}

// Messages

bool THostWindowSystem::Matches(const TMsg& msg, HWND wnd, uint32_t first, uint32_t last) {
  if (msg.Message != WM_QUIT && (first != 0 || last != 0) && (msg.Message < first || msg.Message > last)) return false;
  if (wnd == 0) return true;
  if (wnd == ThreadMessagesOnly) return msg.Wnd == 0;
  return msg.Wnd == wnd;
}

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
  TWindow* window = Find(found);
  if (!window || !IsShowing(*window)) return false;
  msg = TMsg{found, WM_PAINT, 0, 0, MessageTime(), CursorPos};
  return true;
}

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

void THostWindowSystem::WaitForMessages(TMessageQueue& queue) {
  using namespace std::chrono_literals;
  bool eventThread = IsEventThread();
  std::unique_lock guard(queue.Lock);
  if (!queue.Posted.empty() || !queue.Sent.empty() || queue.QuitPosted) return;
  if (eventThread && BlockingSdlWait) {
    guard.unlock();
    SDL_WaitEventTimeout(nullptr, 100);
    return;
  }
  // A driver that cannot be woken is polled for its events now and then.
  queue.Signal.wait_for(guard, eventThread ? 10ms : 250ms);
}

bool THostWindowSystem::GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  for (;;) {
    ProcessSent(*queue);
    if (IsEventThread()) PumpEvents();
    if (TakePosted(*queue, wnd, first, last, true, msg)) return msg.Message != WM_QUIT;
    {
      std::lock_guard guard(queue->Lock);
      if (queue->QuitPosted) {
        queue->QuitPosted = false;
        msg = TMsg{0, WM_QUIT, static_cast<WPARAM>(queue->QuitCode), 0, MessageTime(), CursorPos};
        return false;
      }
    }
    if (TakePaint(queue->ThreadId, wnd, first, last, msg)) return true;
    WaitForMessages(*queue);
  }
}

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
  if (wnd == 0) return PostThreadMessage(CurrentThreadNumber(), msg, wParam, lParam);
  uint32_t owner = 0;
  {
    std::lock_guard guard(TableLock);
    auto found = Windows.find(wnd);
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
  if (owner == mine->ThreadId) return proc ? proc(wnd, msg, wParam, lParam) : 0;
  std::shared_ptr<TMessageQueue> target = QueueOfThread(owner);
  auto sent = std::make_shared<TSentMessage>();
  *sent = TSentMessage{wnd, msg, wParam, lParam, 0, false, mine};
  if (!target || !SendToQueue(*target, sent)) return 0;
  // Messages sent to this thread meanwhile are handled while it waits, so
  // that two threads sending to each other do not block for good.
  for (;;) {
    ProcessSent(*mine);
    std::unique_lock guard(mine->Lock);
    if (sent->Done) return sent->Result;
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
      TPoint point{LowWordSigned(lParam), HighWordSigned(lParam)};
      ScreenToClient(wnd, point);
      return Contains({0, 0, window->Rect.Width(), window->Rect.Height()}, point) ? HTCLIENT : HTNOWHERE;
    }
    case WM_SETCURSOR:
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
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessage(wnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(wnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(wnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(wnd, SW_RESTORE); break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F1 + 3 && (lParam & KF_ALTDOWN_BIT)) {
        HWND top = wnd;
        while (TWindow* up = Find(top)) {
          if (!up->IsChild()) break;
          top = up->Parent;
        }
        PostMessage(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const TWindowPos* pos = reinterpret_cast<const TWindowPos*>(lParam);
      uint32_t flags = pos ? pos->Flags : 0;
      if (!(flags & SWP_NOMOVE)) {
        TPoint origin = window->IsChild() ? TPoint{window->Rect.Left, window->Rect.Top} : ClientOrigin(*window);
        SendMessage(wnd, WM_MOVE, 0, MakeLParam(origin.X, origin.Y));
      }
      window = Find(wnd);
      if (window && !(flags & SWP_NOSIZE)) {
        uint32_t kind = window->Minimized ? SIZE_MINIMIZED : window->Maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessage(wnd, WM_SIZE, kind, MakeLParam(window->Rect.Width(), window->Rect.Height()));
      }
      return 0;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
      if (window->IsChild()) return SendMessage(window->Parent, msg, wParam, lParam);
      return 0;
    case WM_SETTEXT:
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
  if (NextMessage > 0xFFFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  MessageNames[key] = NextMessage;
  return NextMessage++;
}

// Displays

TRect THostWindowSystem::MonitorBounds(int32_t index) {
  SDL_Rect bounds{0, 0, 1920, 1080};
  if (Video) SDL_GetDisplayBounds(index, &bounds);
  return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

bool THostWindowSystem::IsFullScreen(HWND wnd) {
  TWindow* window = Find(wnd);
  return window && window->Native && (SDL_GetWindowFlags(window->Native) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                                         SDL_WINDOW_FULLSCREEN_DESKTOP;
}

bool THostWindowSystem::GetMonitors(std::vector<TMonitorInfo>& monitors) {
  monitors.clear();
  int count = Video ? SDL_GetNumVideoDisplays() : 0;
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    SDL_Rect usable{};
    TMonitorInfo info;
    info.Handle = static_cast<uintptr_t>(i) + 1;
    info.Bounds = MonitorBounds(i);
    info.Work = info.Bounds;
    if (SDL_GetDisplayUsableBounds(i, &usable) == 0)
      info.Work = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    info.Primary = i == 0;
    const char* name = SDL_GetDisplayName(i);
    info.Device = StdUtf8ToUnicode(name ? name : "DISPLAY");
    monitors.push_back(info);
  }
  return true;
}

TPoint THostWindowSystem::GetScreenSize() {
  TRect bounds = MonitorBounds(0);
  return {bounds.Width(), bounds.Height()};
}

TPoint THostWindowSystem::GetScreenDpi() {
  float horizontal = 0, vertical = 0;
  // Desktops that tell no resolution count as the usual 96 dots per inch.
  if (!Video || SDL_GetDisplayDPI(0, nullptr, &horizontal, &vertical) != 0 || horizontal <= 0 || vertical <= 0)
    return {96, 96};
  return {static_cast<int32_t>(horizontal + 0.5f), static_cast<int32_t>(vertical + 0.5f)};
}

int32_t THostWindowSystem::GetBitsPerPixel() {
  SDL_DisplayMode mode{};
  if (!Video || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
  int32_t bits = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
  // 24-bit colour in 32-bit pixels, as the system counts it.
  return bits == 24 ? 32 : bits;
}

int32_t THostWindowSystem::GetRefreshRate() {
  SDL_DisplayMode mode{};
  if (!Video || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
  return mode.refresh_rate;
}

// Input state

bool THostWindowSystem::GetCursorPos(TPoint& point) {
  point = CursorPos;
  return true;
}

bool THostWindowSystem::SetCursorPos(TPoint point) {
  CursorPos = point;
  if (Video) SDL_WarpMouseGlobal(point.X, point.Y);
  return true;
}

int16_t THostWindowSystem::GetKeyState(int32_t virtualKey) {
  if (virtualKey < 0 || virtualKey > 255) return 0;
  uint16_t state = (KeyDown[virtualKey] ? 0x8000 : 0) | (KeyToggled[virtualKey] & 1);
  return static_cast<int16_t>(state);
}

HCURSOR THostWindowSystem::LoadCursor(uint32_t cursorId) {
  if (!IsStandardCursor(cursorId)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  return cursorId;
}

HCURSOR THostWindowSystem::SetCursor(HCURSOR cursor) {
  HCURSOR previous = CurrentCursor;
  CurrentCursor = cursor;
  if (!Video || cursor == previous) return previous;
  if (!cursor) {
    SDL_ShowCursor(SDL_DISABLE);
    return previous;
  }
  void*& made = SdlCursors[cursor];
  if (!made && cursor < 0x20000) made = SDL_CreateSystemCursor(SystemCursorOf(cursor));
  if (made) SDL_SetCursor(static_cast<SDL_Cursor*>(made));
  SDL_ShowCursor(SDL_ENABLE);
  return previous;
}

void THostWindowSystem::SetTextInputRect(HWND wnd, const TRect& rect) {
  TWindow* window = Find(wnd);
  if (!Video || !window) return;
  TPoint origin = ClientOrigin(*window);
  SDL_Rect area{rect.Left + origin.X, rect.Top + origin.Y, std::max(rect.Width(), 1), std::max(rect.Height(), 1)};
  SDL_SetTextInputRect(&area);
}

int32_t THostWindowSystem::MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t) {
  if (!Video) return 0;
  std::string message = UnicodeToStdUtf8(text), title = UnicodeToStdUtf8(caption);
  for (char& c : message)
    if (c == '\r') c = '\n';
  TWindow* window = Find(owner);
  SDL_Window* parent = window ? window->Native : nullptr;
  // SDL's box needs the desktop's own (zenity on Wayland): it may not be there.
  if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title.c_str(), message.c_str(), parent) != 0) return 0;
  return IDOK;
}

bool THostWindowSystem::HasDisplay() { return Video && !DrawsNowhere; }

HCURSOR THostWindowSystem::CreateCursorFromPixels(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) {
  if (!Video || !argb || width <= 0 || height <= 0 || width > 1024 || height > 1024) return 0;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return 0;
  int hotX = std::clamp(hotSpot.X, 0, width - 1), hotY = std::clamp(hotSpot.Y, 0, height - 1);
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
  SDL_FreeSurface(surface);
  if (!cursor) return 0;
  HCURSOR handle = NextCursor++;
  SdlCursors[handle] = cursor;
  return handle;
}

bool THostWindowSystem::DestroyCursor(HCURSOR cursor) {
  if (cursor < 0x20000) return false;
  auto found = SdlCursors.find(cursor);
  if (found == SdlCursors.end()) return false;
  if (CurrentCursor == cursor) SetCursor(LoadCursor(IDC_ARROW));
  SDL_FreeCursor(static_cast<SDL_Cursor*>(found->second));
  SdlCursors.erase(found);
  return true;
}

bool THostWindowSystem::AddClipboardFormatListener(HWND wnd) {
  if (!IsWindow(wnd)) return false;
  if (std::find(ClipboardListeners.begin(), ClipboardListeners.end(), wnd) == ClipboardListeners.end())
    ClipboardListeners.push_back(wnd);
  return true;
}

bool THostWindowSystem::RemoveClipboardFormatListener(HWND wnd) { return std::erase(ClipboardListeners, wnd) > 0; }

// SDL events

void THostWindowSystem::PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) TranslateEvent(event);
}

bool THostWindowSystem::InjectMouseMotion(HWND wnd, int32_t x, int32_t y) {
  SDL_Window* native = NativeWindow(wnd);
  if (!native) return false;
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.windowID = SDL_GetWindowID(native);
  event.motion.x = x;
  event.motion.y = y;
  return SDL_PushEvent(&event) == 1;
}

bool THostWindowSystem::InjectMouseButton(HWND wnd, int32_t x, int32_t y, int32_t button, bool down) {
  SDL_Window* native = NativeWindow(wnd);
  if (!native) return false;
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.windowID = SDL_GetWindowID(native);
  event.button.button = button == 4 ? SDL_BUTTON_RIGHT : button == 5 ? SDL_BUTTON_MIDDLE : SDL_BUTTON_LEFT;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  return SDL_PushEvent(&event) == 1;
}

bool THostWindowSystem::InjectKey(uint16_t virtualKey, bool down) {
  for (int32_t scancode = 1; scancode < SDL_NUM_SCANCODES; ++scancode) {
    if (HostKeyOfScancode(scancode, true).VirtualKey != virtualKey) continue;
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return SDL_PushEvent(&event) == 1;
  }
  return false;
}

bool THostWindowSystem::AcceptsInput(HWND wnd) {
  for (TWindow* window = Find(wnd); window; window = Find(window->Parent)) {
    if (!window->Enabled || window->Destroying) return false;
    if (!window->IsChild()) return true;
  }
  return false;
}

uint32_t THostWindowSystem::MouseKeyFlags() {
  return ButtonState | (KeyDown[VK_SHIFT] ? MK_SHIFT : 0) | (KeyDown[VK_CONTROL] ? MK_CONTROL : 0);
}

HWND THostWindowSystem::MouseTarget(HWND top, TPoint screen, TPoint& client) {
  HWND target = top;
  if (Capture && IsWindow(Capture)) {
    target = Capture;
  } else {
    // The deepest visible child under the point, the latest made on top.
    for (bool descended = true; descended;) {
      descended = false;
      std::vector<HWND> children;
      {
        std::lock_guard guard(TableLock);
        for (auto& entry : Windows)
          if (entry.second->Parent == target && entry.second->IsChild() && entry.second->Visible)
            children.push_back(entry.first);
      }
      std::sort(children.rbegin(), children.rend());
      for (HWND child : children) {
        TRect rect;
        if (GetWindowRect(child, rect) && Contains(rect, screen)) {
          target = child;
          descended = true;
          break;
        }
      }
    }
  }
  client = screen;
  ScreenToClient(target, client);
  return target;
}

HWND THostWindowSystem::KeyTarget(HWND fallback) {
  if (Focus && IsWindow(Focus)) return Focus;
  if (Active && IsWindow(Active)) return Active;
  return fallback;
}

void THostWindowSystem::PostInput(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<TMessageQueue> queue = CurrentQueue();
  PostToQueue(*queue, TMsg{wnd, msg, wParam, lParam, MessageTime(), CursorPos});
}

void THostWindowSystem::TranslateMouseMotion(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.motion.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  CursorPos = {window->Rect.Left + event.motion.x, window->Rect.Top + event.motion.y};
  ButtonState = ((event.motion.state & SDL_BUTTON_LMASK) ? MK_LBUTTON : 0) |
                ((event.motion.state & SDL_BUTTON_RMASK) ? MK_RBUTTON : 0) |
                ((event.motion.state & SDL_BUTTON_MMASK) ? MK_MBUTTON : 0);
  TPoint client;
  HWND target = MouseTarget(top, CursorPos, client);
  if (!AcceptsInput(target)) return;
  if (!GetCapture()) {
    LRESULT hit = SendMessage(target, WM_NCHITTEST, 0, MakeLParam(CursorPos.X, CursorPos.Y));
    SendMessage(target, WM_SETCURSOR, target, MakeLParam(static_cast<int32_t>(hit), WM_MOUSEMOVE));
  }
  PostInput(target, WM_MOUSEMOVE, MouseKeyFlags(), MakeLParam(client.X, client.Y));
}

void THostWindowSystem::TranslateMouseButton(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.button.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  uint32_t flag = 0, down = 0;
  switch (event.button.button) {
    case SDL_BUTTON_LEFT: flag = MK_LBUTTON; down = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: flag = MK_RBUTTON; down = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: flag = MK_MBUTTON; down = WM_MBUTTONDOWN; break;
    default: return;
  }
  bool pressed = event.type == SDL_MOUSEBUTTONDOWN;
  CursorPos = {window->Rect.Left + event.button.x, window->Rect.Top + event.button.y};
  ButtonState = pressed ? (ButtonState | flag) : (ButtonState & ~flag);
  TPoint client;
  HWND target = MouseTarget(top, CursorPos, client);
  if (!AcceptsInput(target)) return;
  TWindow* targetWindow = Find(target);
  uint32_t msg = down + (pressed ? 0 : 1);
  if (pressed && event.button.clicks >= 2 && event.button.clicks % 2 == 0 && (targetWindow->ClassStyle & CS_DBLCLKS))
    msg = down + 2;
  if (pressed && !GetCapture()) {
    LRESULT hit = SendMessage(target, WM_NCHITTEST, 0, MakeLParam(CursorPos.X, CursorPos.Y));
    if (top != Active) {
      LRESULT answer = SendMessage(target, WM_MOUSEACTIVATE, top, MakeLParam(static_cast<int32_t>(hit), msg));
      if (answer != MA_NOACTIVATE && answer != 4) SetActiveWindow(top);
    }
    SendMessage(target, WM_SETCURSOR, target, MakeLParam(static_cast<int32_t>(hit), msg));
  }
  PostInput(target, msg, MouseKeyFlags(), MakeLParam(client.X, client.Y));
}

void THostWindowSystem::TranslateWheel(const SDL_Event& event) {
  HWND top = WindowOfNativeId(event.wheel.windowID);
  TWindow* window = Find(top);
  if (!window) return;
  int32_t sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
  CursorPos = {window->Rect.Left + event.wheel.mouseX, window->Rect.Top + event.wheel.mouseY};
  HWND target = KeyTarget(top);
  if (!AcceptsInput(target)) return;
  LPARAM point = MakeLParam(CursorPos.X, CursorPos.Y);
  uint32_t keys = MouseKeyFlags();
  if (event.wheel.y != 0) {
    int32_t delta = sign * event.wheel.y * WHEEL_DELTA;
    PostInput(target, WM_MOUSEWHEEL, (static_cast<uint32_t>(delta & 0xFFFF) << 16) | keys, point);
  }
  if (event.wheel.x != 0) {
    int32_t delta = sign * event.wheel.x * WHEEL_DELTA;
    PostInput(target, WM_MOUSEHWHEEL, (static_cast<uint32_t>(delta & 0xFFFF) << 16) | keys, point);
  }
}

void THostWindowSystem::SetKeyDown(uint16_t vk, bool down) {
  KeyDown[vk] = down ? 1 : 0;
}

void THostWindowSystem::TranslateKey(const SDL_Event& event) {
  const SDL_Keysym& keysym = event.key.keysym;
  bool pressed = event.type == SDL_KEYDOWN;
  bool repeat = event.key.repeat != 0;
  THostKey key = HostKeyOfScancode(keysym.scancode, (keysym.mod & KMOD_NUM) != 0);
  KeyToggled[VK_NUMLOCK] = (keysym.mod & KMOD_NUM) ? 1 : 0;
  KeyToggled[VK_CAPITAL] = (keysym.mod & KMOD_CAPS) ? 1 : 0;
  KeyToggled[VK_SCROLL] = (keysym.mod & KMOD_SCROLL) ? 1 : 0;
  if (key.VirtualKey == 0) return;
  uint16_t vk = key.VirtualKey;
  // Side-specific codes for GetKeyState; the messages carry the generic one.
  switch (keysym.scancode) {
    case SDL_SCANCODE_LSHIFT: SetKeyDown(VK_LSHIFT, pressed); break;
    case SDL_SCANCODE_RSHIFT: SetKeyDown(VK_RSHIFT, pressed); break;
    case SDL_SCANCODE_LCTRL: SetKeyDown(VK_LCONTROL, pressed); break;
    case SDL_SCANCODE_RCTRL: SetKeyDown(VK_RCONTROL, pressed); break;
    case SDL_SCANCODE_LALT: SetKeyDown(VK_LMENU, pressed); break;
    case SDL_SCANCODE_RALT: SetKeyDown(VK_RMENU, pressed); break;
    default: break;
  }
  if (vk == VK_SHIFT) SetKeyDown(VK_SHIFT, KeyDown[VK_LSHIFT] || KeyDown[VK_RSHIFT]);
  else if (vk == VK_CONTROL) SetKeyDown(VK_CONTROL, KeyDown[VK_LCONTROL] || KeyDown[VK_RCONTROL]);
  else if (vk == VK_MENU) SetKeyDown(VK_MENU, KeyDown[VK_LMENU] || KeyDown[VK_RMENU]);
  else SetKeyDown(vk, pressed);

  bool alt = (keysym.mod & KMOD_ALT) != 0 || (vk == VK_MENU && pressed);
  bool ctrl = (keysym.mod & KMOD_CTRL) != 0;
  LPARAM data = 1 | (static_cast<LPARAM>(key.ScanCode) << 16) | (key.Extended ? KF_EXTENDED_BIT : 0) |
                (alt ? KF_ALTDOWN_BIT : 0);
  if (!pressed) data |= KF_REPEAT_BIT | KF_UP_BIT;
  else if (repeat) data |= KF_REPEAT_BIT;
  data = static_cast<LPARAM>(static_cast<uint32_t>(data));

  // Alt codes: Linux types no character for Alt + keypad digits, so the
  // release of Alt after them is sent as the character message the
  // decoders take for the end of an Alt code.
  int32_t digit = 0;
  bool altCodeEnds = false;
  if (vk == VK_MENU) {
    if (pressed && !repeat) {
      AltCodeTyped = false;
      AltCode = 0;
    }
    altCodeEnds = !pressed && AltCodeTyped;
  } else if (pressed && alt && !ctrl && IsKeypadDigitScancode(keysym.scancode, digit)) {
    AltCodeTyped = true;
    AltCode = AltCode * 10 + digit;
  } else if (pressed && vk != VK_SHIFT && vk != VK_CONTROL) {
    AltCodeTyped = false;
    AltCode = 0;
  }

  HWND top = WindowOfNativeId(event.key.windowID);
  HWND target = KeyTarget(top);
  if (!target || !AcceptsInput(target)) {
    if (altCodeEnds) AltCodeTyped = false;
    return;
  }
  uint32_t msg = 0;
  if (altCodeEnds)
    msg = WM_KEYUP;
  else if ((alt && !ctrl) || vk == VK_F1 + 9)
    msg = pressed ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  else
    msg = pressed ? WM_KEYDOWN : WM_KEYUP;
  if (pressed) LastKeyData = data;
  PostInput(target, msg, vk, data);
  if (altCodeEnds) {
    PostInput(target, WM_SYSCHAR, static_cast<WPARAM>(AltCode & 0xFFFF), data);
    AltCodeTyped = false;
    AltCode = 0;
    return;
  }
  if (!pressed || alt) return;
  // The control characters that the system's keyboards type.
  uint16_t ch = 0;
  if (ctrl && vk >= 'A' && vk <= 'Z') ch = static_cast<uint16_t>(vk - 'A' + 1);
  else if (!ctrl && vk == VK_BACK) ch = 8;
  else if (!ctrl && vk == VK_TAB) ch = 9;
  else if (!ctrl && vk == VK_RETURN) ch = 13;
  else if (!ctrl && vk == VK_ESCAPE) ch = 27;
  if (ch) PostInput(target, WM_CHAR, ch, data);
}

void THostWindowSystem::TranslateText(const SDL_Event& event) {
  // Keypad digits typed with Alt held are an Alt code, not text.
  if (KeyDown[VK_MENU] && AltCodeTyped) return;
  HWND target = KeyTarget(WindowOfNativeId(event.text.windowID));
  if (!target || !AcceptsInput(target)) return;
  UnicodeString text = StdUtf8ToUnicode(event.text.text);
  for (char16_t unit : text) PostInput(target, WM_CHAR, unit, LastKeyData);
}

void THostWindowSystem::TranslateWindowEvent(const SDL_Event& event) {
  HWND wnd = WindowOfNativeId(event.window.windowID);
  TWindow* window = Find(wnd);
  if (!window || window->Destroying) return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_EXPOSED: InvalidateRect(wnd, nullptr, false); break;
    case SDL_WINDOWEVENT_MOVED: {
      if (window->Minimized || (window->Rect.Left == event.window.data1 && window->Rect.Top == event.window.data2))
        break;
      TRect rect = window->Rect;
      rect = {event.window.data1, event.window.data2, event.window.data1 + rect.Width(),
              event.window.data2 + rect.Height()};
      window->Rect = rect;
      if (!window->Maximized) window->NormalRect = rect;
      SendPosChanged(*window, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      if (window->Minimized || (window->Rect.Width() == event.window.data1 && window->Rect.Height() == event.window.data2))
        break;
      window->Rect.Right = window->Rect.Left + event.window.data1;
      window->Rect.Bottom = window->Rect.Top + event.window.data2;
      if (!window->Maximized) window->NormalRect = window->Rect;
      SendPosChanged(*window, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(wnd, nullptr, true);
      break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
      if (!window->Minimized) {
        window->RestoreToMax = window->Maximized;
        window->Minimized = true;
        window->Maximized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      if (!window->Maximized) {
        window->Maximized = true;
        window->Minimized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
      if (window->Minimized || window->Maximized) {
        window->Maximized = window->Minimized && window->RestoreToMax;
        window->Minimized = false;
        SendPosChanged(*window, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      if (AcceptsInput(wnd)) SetActiveWindow(wnd);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (Capture) ReleaseCapture();
      Deactivate(wnd, 0);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      if (AcceptsInput(wnd)) SendMessage(wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    default: break;
  }
}

void THostWindowSystem::TranslateEvent(const SDL_Event& event) {
  if (WakeEventType != 0 && event.type == WakeEventType) {
    if (WakePending) WakePending->store(false);
    return;
  }
  switch (event.type) {
    case SDL_MOUSEMOTION: TranslateMouseMotion(event); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: TranslateMouseButton(event); break;
    case SDL_MOUSEWHEEL: TranslateWheel(event); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: TranslateKey(event); break;
    case SDL_TEXTINPUT: TranslateText(event); break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(event); break;
    case SDL_CLIPBOARDUPDATE:
      // The clipboard's sequence number moves before anyone is told.
      HostClipboardUpdated();
      for (HWND listener : std::vector<HWND>(ClipboardListeners)) PostMessage(listener, WM_CLIPBOARDUPDATE, 0, 0);
      break;
    default: break;
  }
}

// Units

THostWindowSystem* HostWindowSystem() { return Installed; }

void InitHostWindowSystem() {
  // Without a display the program runs on SDL's offscreen driver.
  if (!SDL_getenv("SDL_VIDEODRIVER") && !SDL_getenv("DISPLAY") && !SDL_getenv("WAYLAND_DISPLAY"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The first click on an inactive window is input, as on the system.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  FollowAllowedCoresForSoftwareGL();
  bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  TRef<THostWindowSystem> system = New<THostWindowSystem>(video);
  Installed = system.get();
  SetWindowSystem(system);
}

void DoneHostWindowSystem() {
  Installed = nullptr;
  SetWindowSystem(nullptr);
  // SDL's video stays up until the process ends: shutting it down unloads
  // the OpenGL driver, whose own allocations would then look leaked.
}
