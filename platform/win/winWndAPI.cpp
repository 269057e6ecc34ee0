/*
 * Wraps the installed window system in TWndAPI, whose methods mostly forward to it, adding
 * show-index translation, parent-relative bounds and a message box that falls back to debug
 * output. Two singly linked lists are kept, newest first, with one list reference per record:
 * subclass records that WndHookProc serves by window handle, and stored-procedure records that
 * HookStoreWndProc looks up by key. InitWinWndAPI must run after a window system is installed; it
 * records the main thread and creates the API object. DoneWinWndAPI drops the API and empties both
 * lists.
 */
#include "platform/win/winWndAPI.h"

#include <cstring>

#include "core/sxExceptions.h"
#include "core/sxLog.h"

// Second try of MessageBox when the system box answers 0; null for none.
TMessageBoxFallback MessageBoxFallback = nullptr;

namespace {
constexpr const char* WinWndAPIUnit = "winWndAPI";

// One subclassed window; the list holds one reference.
class TWndHook : public TRefObject {
 public:
  TWndHook* Next = nullptr;
  HWND Wnd = 0;
  // Cleared on unhook or WM_DESTROY; while empty, WndHookProc forwards to PrevProc.
  TWndHookMethod Method;
  // The procedure replaced by WndHookProc; it is put back when the record goes.
  TWndProc PrevProc = nullptr;
};

// One window's stored procedure method; the list holds one reference.
class THookStore : public TRefObject {
 public:
  HWND Key = 0;
  TStoredProcMethod Method;
  THookStore* Next = nullptr;
};

TWndHook* WndHooks = nullptr;
THookStore* StoredProcs = nullptr;
TRef<TWndAPI> Api;
// Thread id recorded by InitWinWndAPI; 0 until then.
uint32_t MainThread = 0;

// With several records for one window, the newest (nearest the head) is found.
TWndHook* FindWndHook(HWND wnd) {
  for (TWndHook* hook = WndHooks; hook; hook = hook->Next)
    if (hook->Wnd == wnd) return hook;
  return nullptr;
}

// Clears the item's Next and drops the list's reference; an item not in the list is neither
// changed nor released.
template <class T>
void Unlink(T*& head, T* item) {
  for (T** link = &head; *link; link = &(*link)->Next)
    if (*link == item) {
      *link = item->Next;
      item->Next = nullptr;
      item->Release();
      return;
    }
}

// Puts the previous procedure back and drops the record, unless a later
// subclasser sits on top of ours: then the record keeps forwarding.
void RemoveWndHook(TWndHook* hook) {
  TWindowSystem& system = WindowSystem();
  bool exists = system.IsWindow(hook->Wnd);
  // If the current procedure is not ours, a later subclasser holds ours as its previous one, so
  // restoring would cut it out: the record stays and keeps forwarding.
  if (exists && system.GetWindowLongPtr(hook->Wnd, GWLP_WNDPROC) != reinterpret_cast<intptr_t>(&WndHookProc))
    return;
  // A window already gone has nothing to restore, but the record is still dropped.
  if (exists) system.SetWindowLongPtr(hook->Wnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(hook->PrevProc));
  Unlink(WndHooks, hook);
}

// The hook lists are shared globals changed only from the thread InitWinWndAPI ran on.
void AssertMainThread(int line) { Assert(WindowSystem().GetCurrentThreadId() == MainThread, u"", WinWndAPIUnit, line); }
}  // namespace

// TWndAPI

char16_t* TWndAPI::AllocWideChars(size_t count) { return new char16_t[count]; }

void TWndAPI::FreeWideChars(char16_t* buffer) { delete[] buffer; }

// The caller frees the result with FreeWideChars; empty text gives null. Example: u"ab" gives a
// 3-char buffer a, b, 0.
char16_t* TWndAPI::StringToWideChars(const UnicodeString& text) {
  if (text.empty()) return nullptr;
  char16_t* buffer = AllocWideChars(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return buffer;
}

UnicodeString TWndAPI::WideCharsToString(const char16_t* buffer, int32_t length) {
  if (!buffer) return {};
  // A negative length reads up to the terminating zero; otherwise exactly length chars are taken,
  // zeros included.
  if (length < 0) return UnicodeString(buffer);
  return UnicodeString(buffer, static_cast<size_t>(length));
}

uint16_t TWndAPI::RegisterClass(const TWndClass& wndClass) { return WindowSystem().RegisterClass(wndClass); }

bool TWndAPI::UnregisterClass(const UnicodeString& className) { return WindowSystem().UnregisterClass(className); }

HWND TWndAPI::CreateWindow(const TWndCreateParams& params, void* param) {
  return WindowSystem().CreateWindowEx(params.ExStyle, params.ClassName, params.Caption, params.Style, params.X,
                                        params.Y, params.Width, params.Height, params.Parent, param);
}

bool TWndAPI::DestroyWindow(HWND wnd) { return WindowSystem().DestroyWindow(wnd); }

bool TWndAPI::ShowWindow(HWND wnd, int32_t showIndex, bool direct) {
  // Only indexes 0 to 11 are accepted; others fail without touching the window.
  if (showIndex < 0 || showIndex > 11) return false;
  int32_t command = ShowCommandOfIndex[showIndex];
  TWindowSystem& system = WindowSystem();
  // ShowWindow answers the previous visibility, not success, so success is judged by whether the
  // window still exists.
  if (direct) {
    system.ShowWindow(wnd, command);
    return system.IsWindow(wnd);
  }
  // Otherwise the show command goes through the placement, which keeps the stored normal
  // rectangle.
  TWindowPlacement placement;
  if (!system.GetWindowPlacement(wnd, placement)) return false;
  placement.ShowCmd = static_cast<uint32_t>(command);
  return system.SetWindowPlacement(wnd, placement);
}

LRESULT TWndAPI::CallWindowProc(TWndProc proc, HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().CallWindowProc(proc, wnd, msg, wParam, lParam);
}

LRESULT TWndAPI::DefWindowProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().DefWindowProc(wnd, msg, wParam, lParam);
}

bool TWndAPI::GetMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last) {
  return WindowSystem().GetMessage(msg, wnd, first, last);
}

bool TWndAPI::PeekMessage(TMsg& msg, HWND wnd, uint32_t first, uint32_t last, bool remove) {
  return WindowSystem().PeekMessage(msg, wnd, first, last, remove);
}

bool TWndAPI::PostMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().PostMessage(wnd, msg, wParam, lParam);
}

LRESULT TWndAPI::SendMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().SendMessage(wnd, msg, wParam, lParam);
}

bool TWndAPI::SendNotifyMessage(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  return WindowSystem().SendNotifyMessage(wnd, msg, wParam, lParam);
}

bool TWndAPI::TranslateMessage(const TMsg& msg) { return WindowSystem().TranslateMessage(msg); }

LRESULT TWndAPI::DispatchMessage(const TMsg& msg) { return WindowSystem().DispatchMessage(msg); }

UnicodeString TWndAPI::GetWindowText(HWND wnd) { return WindowSystem().GetWindowText(wnd); }

bool TWndAPI::SetWindowText(HWND wnd, const UnicodeString& text) { return WindowSystem().SetWindowText(wnd, text); }

// The int8_t index covers the negative GWL and GWLP indexes.
intptr_t TWndAPI::GetWindowLong(HWND wnd, int8_t index) { return WindowSystem().GetWindowLongPtr(wnd, index); }

intptr_t TWndAPI::SetWindowLong(HWND wnd, int8_t index, intptr_t value) {
  return WindowSystem().SetWindowLongPtr(wnd, index, value);
}

TRect TWndAPI::GetWindowBounds(HWND wnd) {
  TWindowSystem& system = WindowSystem();
  TRect bounds;
  // A minimized window reports its placement's normal rectangle, where it restores to; if the
  // placement fails, bounds stays default.
  if (system.IsIconic(wnd)) {
    TWindowPlacement placement;
    if (system.GetWindowPlacement(wnd, placement)) bounds = placement.NormalPosition;
  } else {
    system.GetWindowRect(wnd, bounds);
  }
  // Only WS_CHILD windows with a parent are converted. Example: parent client origin at screen
  // (100, 50) and child at (110, 60, 210, 160) give (10, 10, 110, 110).
  HWND parent = static_cast<HWND>(system.GetWindowLongPtr(wnd, GWLP_HWNDPARENT));
  if ((static_cast<uint32_t>(system.GetWindowLongPtr(wnd, GWL_STYLE)) & WS_CHILD) && parent) {
    TPoint topLeft{bounds.Left, bounds.Top}, bottomRight{bounds.Right, bounds.Bottom};
    system.ScreenToClient(parent, topLeft);
    system.ScreenToClient(parent, bottomRight);
    bounds = {topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y};
  }
  return bounds;
}

int32_t TWndAPI::MessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) {
  // A box nobody sees would wait for ever for its click.
  if (HasDisplay()) {
    if (int32_t answer = SystemMessageBox(owner, text, caption, flags)) return answer;
    if (MessageBoxFallback)
      if (int32_t answer = MessageBoxFallback(owner, text, caption, flags)) return answer;
  }
  // Without a display, or when neither box answers, the text goes to debug output and counts as
  // IDOK. CR becomes LF, so CR LF gives two line breaks.
  UnicodeString lines = text;
  for (char16_t& c : lines)
    if (c == u'\r') c = u'\n';
  DebugOutput(caption.empty() ? lines : caption + u": " + lines);
  return IDOK;
}

int32_t TWndAPI::SystemMessageBox(HWND owner, const UnicodeString& text, const UnicodeString& caption, uint32_t flags) {
  return WindowSystem().MessageBox(owner, text, caption, flags);
}

bool TWndAPI::HasDisplay() { return WindowSystem().HasDisplay(); }

uint32_t TWndAPI::RegisterWindowMessage(const UnicodeString& name) {
  return WindowSystem().RegisterWindowMessage(name);
}

TWndProc TWndAPI::HookWindow(HWND wnd, TWndHookMethod method) {
  AssertMainThread(372);
  TWindowSystem& system = WindowSystem();
  Assert(system.IsWindow(wnd), u"", WinWndAPIUnit, 373);
  TRef<TWndHook> hook = New<TWndHook>();
  hook->Wnd = wnd;
  hook->Method = std::move(method);
  hook->Next = WndHooks;
  WndHooks = hook.get();
  // The list keeps the one reference.
  TWndHook* linked = hook.Detach();
  // The record is linked before the procedure is swapped, so a message sent during the swap
  // already finds it. The returned procedure must be handed back to UnhookWindow.
  linked->PrevProc = reinterpret_cast<TWndProc>(
      system.SetWindowLongPtr(wnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(&WndHookProc)));
  return linked->PrevProc;
}

void TWndAPI::UnhookWindow(HWND wnd, TWndProc previous) {
  AssertMainThread(388);
  Assert(previous != nullptr, u"", WinWndAPIUnit, 389);
  TWndHook* hook = FindWndHook(wnd);
  if (!hook) return;
  // previous must match the newest record for wnd.
  Assert(hook->PrevProc == previous, u"", WinWndAPIUnit, 397);
  // Clearing Method first lets a record that must stay under a later subclasser simply forward.
  hook->Method = nullptr;
  RemoveWndHook(hook);
}

// Subclassing and stored procedures

LRESULT WndHookProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  TWndHook* found = FindWndHook(wnd);
  // A window without a record answers 0.
  if (!found) return 0;
  // The extra reference keeps the record alive while the method or the previous procedure runs,
  // since either may unhook and Unlink releases the list's reference.
  TRef<TWndHook> hook = TRef<TWndHook>::Share(found);
  LRESULT result = 0;
  if (hook->Method) {
    TWndProcMessage message{wnd, msg, wParam, lParam};
    // A copy, so that clearing hook->Method during the call does not destroy the running callable.
    TWndHookMethod method = hook->Method;
    result = static_cast<LRESULT>(method(message));
    // While a method is set, only WM_DESTROY goes on to clean-up.
    if (msg != WM_DESTROY) return result;
    hook->Method = nullptr;
  } else if (hook->PrevProc) {
    result = WindowSystem().CallWindowProc(hook->PrevProc, wnd, msg, wParam, lParam);
  }
  // Clean-up runs only if this record is still the newest for wnd.
  if (FindWndHook(wnd) != hook.get()) return result;
  if (msg == WM_DESTROY) {
    // The window goes: the record goes with it, even under a later
    // subclasser, so that it cannot serve a window made later.
    TWindowSystem& system = WindowSystem();
    // Our procedure is replaced only when it is on top.
    if (system.GetWindowLongPtr(wnd, GWLP_WNDPROC) == reinterpret_cast<intptr_t>(&WndHookProc))
      system.SetWindowLongPtr(wnd, GWLP_WNDPROC, reinterpret_cast<intptr_t>(hook->PrevProc));
    Unlink(WndHooks, hook.get());
  } else {
    // An unhooked record kept under a later subclasser retries removal on each message, and
    // succeeds once our procedure is on top again.
    RemoveWndHook(hook.get());
  }
  return result;
}

int32_t WndHookCount() {
  int32_t count = 0;
  for (TWndHook* hook = WndHooks; hook; hook = hook->Next) ++count;
  return count;
}

// Several records may share a key; lookups and removal take the newest. The returned procedure is
// to be installed on the window.
TWndProc HookStoreAdd(HWND key, TStoredProcMethod method) {
  TRef<THookStore> record = New<THookStore>();
  record->Key = key;
  record->Method = std::move(method);
  record->Next = StoredProcs;
  StoredProcs = record.Detach();
  return &HookStoreWndProc;
}

// Removes only the newest record for key; false when there is none.
bool HookStoreRemove(HWND key) {
  for (THookStore* record = StoredProcs; record; record = record->Next)
    if (record->Key == key) {
      Unlink(StoredProcs, record);
      return true;
    }
  return false;
}

LRESULT HookStoreWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  for (THookStore* record = StoredProcs; record; record = record->Next)
    if (record->Key == wnd) {
      // The reference and the copy of Method keep both alive if the method removes its own record.
      TRef<THookStore> held = TRef<THookStore>::Share(record);
      TStoredProcMethod method = held->Method;
      TWndProcMessage message{wnd, msg, wParam, lParam};
      // An empty method or an unknown window answers 0 without default processing.
      return method ? method(message) : 0;
    }
  return 0;
}

LRESULT DefaultWndProc(HWND wnd, uint32_t msg, WPARAM wParam, LPARAM lParam) {
  // Needs InitWinWndAPI or SetWndAPI to have run first; until then WndAPI() is null.
  return WndAPI()->DefWindowProc(wnd, msg, wParam, lParam);
}

TWndAPI* WndAPI() { return Api.get(); }

// The previous API object loses this reference.
void SetWndAPI(TRef<TWndAPI> api) { Api = std::move(api); }

uint32_t MainThreadId() { return MainThread; }

void InitWinWndAPI() {
  Assert(WindowSystemClass != nullptr, u"No window system installed", WinWndAPIUnit, 1);
  // Called on the thread that will own the windows; the hook asserts compare against it.
  MainThread = WindowSystem().GetCurrentThreadId();
  Api = New<TWndAPI>();
}

void DoneWinWndAPI() {
  // Both lists are emptied by unlinking the head until none is left; window procedures are not
  // restored here.
  Api.reset();
  while (WndHooks) Unlink(WndHooks, WndHooks);
  while (StoredProcs) Unlink(StoredProcs, StoredProcs);
}
