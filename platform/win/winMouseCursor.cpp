#include "platform/win/winMouseCursor.h"

#include <map>
#include <vector>

#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"

namespace {
struct TCursorSlot {
  HCURSOR Handle = 0;
  bool FromImage = false;
};

std::vector<TCursorSlot> Slots;
size_t Capacity = 0;
std::map<UnicodeString, int32_t> Names;

int32_t TakeSlot(HCURSOR handle, bool fromImage) {
  if (Slots.size() >= Capacity) Capacity = Capacity == 0 ? 16 : Capacity * 2;
  Assert(Slots.size() < Capacity, u"", "winMouseCursor", 69);
  Slots.push_back({handle, fromImage});
  return static_cast<int32_t>(Slots.size()) - 1 + FirstRegisteredCursor;
}
}  // namespace

HCURSOR GetCursorHandle(int32_t id) {
  if (id >= FirstRegisteredCursor && id < FirstRegisteredCursor + static_cast<int32_t>(Slots.size()))
    return Slots[static_cast<size_t>(id - FirstRegisteredCursor)].Handle;
  uint32_t system = SystemCursorOfId(id);
  return system ? WindowSystem()->LoadCursor(system) : 0;
}

bool SetCursorById(int32_t id) {
  TWindowSystem* system = WindowSystem();
  HCURSOR handle = GetCursorHandle(id);
  if (handle != 0 && system->GetCursor() == handle) return true;
  if (handle == 0 && id != crNone) return false;
  system->SetCursor(handle);
  return true;
}

void RefreshCursor() {
  TWindowSystem* system = WindowSystem();
  TPoint point;
  if (!system->GetCursorPos(point)) return;
  HWND wnd = system->WindowFromPoint(point);
  if (!wnd || system->GetWindowThreadId(wnd) != system->GetCurrentThreadId()) return;
  LRESULT hit = system->SendMessage(wnd, WM_NCHITTEST, 0, MakeLParam(point.X, point.Y));
  system->SendMessage(wnd, WM_SETCURSOR, wnd, static_cast<LPARAM>(LowWord(static_cast<uintptr_t>(hit))));
}

int32_t RegisterCursorFile(const UnicodeString& name) {
  auto known = Names.find(name);
  if (known != Names.end()) return known->second;
  HCURSOR handle = 0;
  // The executable carries no cursor resources here, and cursor files are
  // read once the icon reader exists: until then a cursor file that is
  // there shows the system arrow.
  if (!(name.size() > 1 && name[0] == u'@') && FileExists(name)) handle = WindowSystem()->LoadCursor(IDC_ARROW);
  if (!handle) return 0;
  int32_t id = TakeSlot(handle, false);
  Names[name] = id;
  return id;
}

int32_t RegisterCursorImage(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) {
  HCURSOR handle = WindowSystem()->CreateCursorFromPixels(argb, width, height, hotSpot);
  return handle ? TakeSlot(handle, true) : 0;
}

void ClearCursors() {
  if (WindowSystem())
    for (const TCursorSlot& slot : Slots)
      if (slot.FromImage) WindowSystem()->DestroyCursor(slot.Handle);
  Slots.clear();
  Capacity = 0;
  Names.clear();
}

int32_t RegisteredCursorCount() { return static_cast<int32_t>(Slots.size()); }

bool UpdateLayeredFromImage(HWND, const void*, int32_t, bool) { return false; }

bool SetDarkTitleBar(HWND, bool) { return false; }

void InitWinMouseCursor() {
  RegisterCursorFileHook = &RegisterCursorFile;
  RegisterCursorImageHook = &RegisterCursorImage;
}

void DoneWinMouseCursor() {
  ClearCursors();
  RegisterCursorFileHook = nullptr;
  RegisterCursorImageHook = nullptr;
}
