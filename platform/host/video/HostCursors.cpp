// Cursors: the system's standard ones and cursors made from pixels.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include <algorithm>

#include "core/sxExceptions.h"
#include "platform/host/video/HostWindowData.h"

namespace {
// Known standard ids map to SDL system cursors; 32640 and 32646 share the four-way size cursor,
// and any other id, 32512 among them, gives the arrow.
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

// An id in these ranges with no case in SystemCursorOf still loads, and then shows as the arrow.
bool IsStandardCursor(uint32_t id) { return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651); }
}  // namespace

HCURSOR THostWindowSystem::LoadCursor(uint32_t cursorId) {
  if (!IsStandardCursor(cursorId)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // A standard cursor's handle is its id, and its SDL cursor is made only when SetCursor first
  // uses it.
  return cursorId;
}

HCURSOR THostWindowSystem::SetCursor(HCURSOR cursor) {
  HCURSOR previous = CurrentCursor;
  CurrentCursor = cursor;
  // The handle is recorded even without video, and setting the current one again changes nothing.
  if (!Video || cursor == previous) return previous;
  if (!cursor) {
    SDL_ShowCursor(SDL_DISABLE);
    return previous;
  }
  // Each handle's slot is made on its first lookup; below 0x20000 it is filled once with a system
  // cursor that later calls reuse.
  void*& made = SdlCursors[cursor];
  if (!made && cursor < 0x20000) made = SDL_CreateSystemCursor(SystemCursorOf(cursor));
  if (made) SDL_SetCursor(static_cast<SDL_Cursor*>(made));
  SDL_ShowCursor(SDL_ENABLE);
  return previous;
}

HCURSOR THostWindowSystem::CreateCursorFromPixels(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot) {
  if (!Video || !argb || width <= 0 || height <= 0 || width > 1024 || height > 1024) return 0;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(argb), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return 0;
  // A 32 by 32 picture with hot spot (40, -3) gets (31, 0).
  int hotX = std::clamp(hotSpot.X, 0, width - 1), hotY = std::clamp(hotSpot.Y, 0, height - 1);
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
  SDL_FreeSurface(surface);
  if (!cursor) return 0;
  HCURSOR handle = NextCursor++;
  SdlCursors[handle] = cursor;
  return handle;
}

bool THostWindowSystem::DestroyCursor(HCURSOR cursor) {
  // Handles below 0x20000 are refused, so the cached system cursors are never freed here.
  if (cursor < 0x20000) return false;
  auto found = SdlCursors.find(cursor);
  if (found == SdlCursors.end()) return false;
  // The arrow goes in first so SDL is not left using the cursor freed next.
  if (CurrentCursor == cursor) SetCursor(LoadCursor(IDC_ARROW));
  SDL_FreeCursor(static_cast<SDL_Cursor*>(found->second));
  SdlCursors.erase(found);
  return true;
}
