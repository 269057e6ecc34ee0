/*
 * Keeps the cursors a program asks for by id: ids from FirstRegisteredCursor upward name slots in
 * a process-wide registry, and other ids fall back to the system cursor table. RegisterCursorFile
 * and RegisterCursorImage make a handle, store it with TakeSlot and return the slot's id. Files
 * are remembered by name in Names, so asking again returns the same id. GetCursorHandle and
 * SetCursorById turn an id back into a handle. InitWinMouseCursor publishes the two register
 * functions as hooks, and DoneWinMouseCursor withdraws them after ClearCursors has emptied the
 * registry.
 */
#include "platform/win/winMouseCursor.h"

#include <algorithm>
#include <map>
#include <vector>

#include "core/kvCaseFolding.h"
#include "core/kvStream.h"
#include "core/sxExceptions.h"
#include "core/sxFileUtils.h"
#include "imaging/SysBitmap.h"
#include "platform/win/kvIcoFile.h"

namespace {
// One registered cursor. FromImage marks the handles ClearCursors destroys.
struct TCursorSlot {
  HCURSOR Handle = 0;
  bool FromImage = false;
};

// Slot i holds id FirstRegisteredCursor + i. Slots are only appended, so an id stays valid until
// ClearCursors.
std::vector<TCursorSlot> Slots;
// A growth count that doubles from 16 (16, 32, 64, …) whenever Slots reaches it; ClearCursors
// resets it to 0.
size_t Capacity = 0;
// Matched by exact spelling, since std::map's default ordering is case-sensitive. Only loads that
// succeeded are stored, so a failing name is tried again on each call.
std::map<UnicodeString, int32_t> Names;

// A cursor from a .cur or .ico file: the entry that suits the system's
// cursor size, at its own size; a cursor's hot spot from its entry, an
// icon's in its middle. 0 when the file gives no picture.
HCURSOR CursorFromFile(const UnicodeString& name) {
  // Any other extension gives no cursor, without the file being opened.
  UnicodeString ext = ExtractFileExt(name);
  if (!SameText(ext, u".cur") && !SameText(ext, u".ico")) return 0;
  try {
    TRef<TStream> stream = ReadFileHook(name);
    if (!stream) return 0;
    TRef<TIcoFile> file = New<TIcoFile>(stream.get(), true, name);
    int32_t index = file->BestEntryIndex(32, 32);
    TRef<TImage> image = file->LoadEntry(index);
    // Level 0 is read as 8-bit ARGB. A missing entry image or an empty bitmap ends here with 0.
    TBitmap* bitmap = image ? image->Store->GetMipLevel(0, PixelFormatA8R8G8B8, nullptr) : nullptr;
    if (!bitmap || bitmap->Width < 1 || bitmap->Height < 1) return 0;
    std::vector<uint32_t> argb(size_t(bitmap->Width) * size_t(bitmap->Height));
    std::vector<TFColorA> row(size_t(bitmap->Width));
    // Packs each pixel as 0xAARRGGBB, row by row from the top, which is the layout
    // CreateCursorFromPixels is handed.
    for (int32_t y = 0; y < bitmap->Height; ++y) {
      bitmap->GetPixels32(row, 0, 0, y, bitmap->Width);
      for (int32_t x = 0; x < bitmap->Width; ++x) {
        const TFColorA& p = row[size_t(x)];
        argb[size_t(y) * size_t(bitmap->Width) + size_t(x)] =
            uint32_t(p.A) << 24 | uint32_t(p.R) << 16 | uint32_t(p.G) << 8 | p.B;
      }
    }
    // In a cursor file the entry's planes and bit-count fields carry the hot spot's x and y.
    const TIconDirEntry& entry = file->Entries[size_t(index)];
    TPoint hotSpot =
        file->IsCursor ? TPoint{entry.Planes, entry.BitCount} : TPoint{bitmap->Width / 2, bitmap->Height / 2};
    // Keeps the hot spot on the picture. For example, (40, 5) on a 32 × 32 picture becomes (31,
    // 5).
    hotSpot.X = std::clamp(hotSpot.X, 0, bitmap->Width - 1);
    hotSpot.Y = std::clamp(hotSpot.Y, 0, bitmap->Height - 1);
    return WindowSystem().CreateCursorFromPixels(argb.data(), bitmap->Width, bitmap->Height, hotSpot);
  } catch (const EStreamError&) {
    // A damaged file gives no cursor.
    return 0;
  }
}

// Appends a slot and returns its id. The first slot after a clear gets FirstRegisteredCursor.
int32_t TakeSlot(HCURSOR handle, bool fromImage) {
  if (Slots.size() >= Capacity) Capacity = Capacity == 0 ? 16 : Capacity * 2;
  Assert(Slots.size() < Capacity, u"", "winMouseCursor", 69);
  Slots.push_back({handle, fromImage});
  return static_cast<int32_t>(Slots.size()) - 1 + FirstRegisteredCursor;
}
}  // namespace

// Ids past the last slot, or below FirstRegisteredCursor, go to the system table. An id that has
// no entry there gives 0.
HCURSOR GetCursorHandle(int32_t id) {
  if (id >= FirstRegisteredCursor && id < FirstRegisteredCursor + static_cast<int32_t>(Slots.size()))
    return Slots[static_cast<size_t>(id - FirstRegisteredCursor)].Handle;
  uint32_t system = SystemCursorOfId(id);
  return system ? WindowSystem().LoadCursor(system) : 0;
}

// Returns early, without a SetCursor call, when the id's cursor is already showing. crNone is the
// only id whose 0 handle is still set, and setting it hides the cursor.
bool SetCursorById(int32_t id) {
  TWindowSystem& system = WindowSystem();
  HCURSOR handle = GetCursorHandle(id);
  if (handle != 0 && system.GetCursor() == handle) return true;
  if (handle == 0 && id != crNone) return false;
  system.SetCursor(handle);
  return true;
}

// Runs only for a window of the calling thread. It asks that window for its hit-test code and
// sends WM_SETCURSOR with the code in the low word of lParam, as the system does after a mouse
// move.
void RefreshCursor() {
  TWindowSystem& system = WindowSystem();
  TPoint point;
  if (!system.GetCursorPos(point)) return;
  HWND wnd = system.WindowFromPoint(point);
  if (!wnd || system.GetWindowThreadId(wnd) != system.GetCurrentThreadId()) return;
  LRESULT hit = system.SendMessage(wnd, WM_NCHITTEST, 0, MakeLParam(point.X, point.Y));
  system.SendMessage(wnd, WM_SETCURSOR, wnd, static_cast<LPARAM>(LowWord(static_cast<uintptr_t>(hit))));
}

// A name starting with "@" and longer than one character never loads.
int32_t RegisterCursorFile(const UnicodeString& name) {
  auto known = Names.find(name);
  if (known != Names.end()) return known->second;
  // The executable carries no cursor resources here.
  HCURSOR handle = name.size() > 1 && name[0] == u'@' ? 0 : CursorFromFile(name);
  if (!handle) return 0;
  int32_t id = TakeSlot(handle, true);
  Names[name] = id;
  return id;
}

int32_t RegisterCursorImage(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) {
  HCURSOR handle = WindowSystem().CreateCursorFromPixels(argb, width, height, hotSpot);
  return handle ? TakeSlot(handle, true) : 0;
}

// When no window system exists, the handles are dropped without being destroyed.
void ClearCursors() {
  if (TWindowSystem* system = WindowSystemClass)
    for (const TCursorSlot& slot : Slots)
      if (slot.FromImage) system->DestroyCursor(slot.Handle);
  Slots.clear();
  Capacity = 0;
  Names.clear();
}

int32_t RegisteredCursorCount() { return static_cast<int32_t>(Slots.size()); }

bool UpdateLayeredFromImage(HWND, const void*, int32_t, bool) { return false; }

bool SetDarkTitleBar(HWND, bool) { return false; }

// Must run before anything calls through the hooks. DoneWinMouseCursor undoes it.
void InitWinMouseCursor() {
  RegisterCursorFileHook = &RegisterCursorFile;
  RegisterCursorImageHook = &RegisterCursorImage;
}

void DoneWinMouseCursor() {
  ClearCursors();
  RegisterCursorFileHook = nullptr;
  RegisterCursorImageHook = nullptr;
}
