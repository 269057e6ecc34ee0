// Pixels drawn in memory shown in an OpenGL window: the dirty part is
// uploaded into a texture the size of the picture, and the texture is copied
// to the window. This is the one place the 3D back-end's present replaces.
#pragma once

#include "platform/win/winWindowSystem.h"

struct SDL_Window;

bool PresentPixelsInWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest);
// Forgets what was kept for a window that goes.
void ForgetPresentTarget(SDL_Window* window);
