// The pointer and a window's place as the X server has them now, asked of
// the server instead of taken from the events seen so far.
#pragma once

#include "core/sxTypes.h"

struct SDL_Window;

// Main thread: the pointer on the screen and the top left of the window's
// client area, both from one question to the X server; false (nothing
// changed) off x11 or without the window.
bool QueryServerPointer(SDL_Window* window, TPoint& screen, TPoint& origin);
