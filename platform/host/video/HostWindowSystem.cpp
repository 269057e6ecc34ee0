#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>

#include "core/kvCaseFolding.h"
#include "core/sxExceptions.h"
#include "platform/host/video/HostFocus.h"
#include "platform/host/video/HostGLThreads.h"
#include "platform/host/video/HostLostDisplay.h"
#include "platform/host/video/HostPresent.h"
#include "platform/host/video/HostWindowData.h"

namespace {
TRef<THostWindowSystem> Installed;

// SDL makes an X key's text UTF-8 from Latin-1 through iconv, whose
// converter is a library the C library loads on first use. Loaded here and
// kept open (so never unloaded), it is there before the first key: a key
// that loaded it waited for the dynamic loader's lock, which a library load
// on another thread holds throughout (the video libraries load after the
// first picture, for seconds on a loaded machine), and an Escape waited so.
void KeepKeyTextConverter() {
  static const iconv_t converter = iconv_open("UTF-8", "ISO-8859-1");
  static_cast<void>(converter);
}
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
  DisplayEventsWatched = WatchDisplayEvents();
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

bool THostWindowSystem::AddClipboardFormatListener(HWND wnd) {
  if (!IsWindow(wnd)) return false;
  if (std::find(ClipboardListeners.begin(), ClipboardListeners.end(), wnd) == ClipboardListeners.end())
    ClipboardListeners.push_back(wnd);
  return true;
}

bool THostWindowSystem::RemoveClipboardFormatListener(HWND wnd) { return std::erase(ClipboardListeners, wnd) > 0; }

// Units

THostWindowSystem* HostWindowSystem() { return Installed.get(); }

void InitHostWindowSystem() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The first click on an inactive window is input, as on the system.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  FollowAllowedCoresForSoftwareGL();
  KeepKeyTextConverter();
  // Without a display the program runs on SDL's offscreen driver.
  bool video = StartVideo();
  if (video) WatchForLostDisplay();
  Installed = New<THostWindowSystem>(video);
  WindowSystemClass = Installed.get();
}

void DoneHostWindowSystem() {
  if (WindowSystemClass == Installed.get()) WindowSystemClass = nullptr;
  Installed.reset();
  // SDL's video stays up until the process ends: shutting it down unloads
  // the OpenGL driver, whose own allocations would then look leaked.
}
