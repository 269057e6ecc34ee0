// Cursors by id: the system cursors of the id table and a registry of extra
// cursors made from files or images.
#pragma once

#include "platform/win/kvInputTypes.h"

// The cursor of an id: a registered one for 1000 .. 1000 + count - 1, else
// the system cursor of the table (0 for crNone).
HCURSOR GetCursorHandle(int32_t id);
// True when the cursor is now the id's (hidden for crNone).
bool SetCursorById(int32_t id);
// Lets the window under the cursor set its own cursor again.
void RefreshCursor();
// The id kept for the name, else a new one for the cursor file (or the
// executable's cursor for "@name"); 0 when it cannot be loaded.
int32_t RegisterCursorFile(const UnicodeString& name);
// A cursor from 32-bit ARGB pixels; 0 when it cannot be made.
int32_t RegisterCursorImage(const uint32_t* argb, int32_t width, int32_t height, TPoint hotSpot);
// Destroys the cursors made from images and empties the registry.
void ClearCursors();
int32_t RegisteredCursorCount();

// A window as a layered window from a 32-bit image: the desktop here has no
// such windows.
bool UpdateLayeredFromImage(HWND wnd, const void* image, int32_t opacity, bool clickThrough);
// The dark title bar: not offered by the desktop here.
bool SetDarkTitleBar(HWND wnd, bool on);

void InitWinMouseCursor();
void DoneWinMouseCursor();
