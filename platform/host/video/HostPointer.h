// The pointer and a window's place as the X server has them now, asked of
// the server instead of taken from the events seen so far.
#pragma once

#include <cstdint>

#include "core/sxTypes.h"

struct SDL_Window;

// Main thread: the pointer on the screen and the top left of the window's
// client area, both from one question to the X server; false (nothing
// changed) off x11 or without the window.
bool QueryServerPointer(SDL_Window* window, TPoint& screen, TPoint& origin);
// Main thread: the mouse buttons (MK_LBUTTON, MK_RBUTTON, MK_MBUTTON) held
// now as the X server has them, over any window; false off x11 or without
// the window.
bool QueryServerButtons(SDL_Window* window, uint32_t& buttons);
