// Pixels drawn in memory shown in a window: in an OpenGL window through its
// picture (HostGLWindows), else the dirty part is copied into the window's
// framebuffer and only that part of the window is updated.
#pragma once

#include "platform/win/winWindowSystem.h"

struct SDL_Window;

bool PresentPixelsInWindow(SDL_Window* window, const TPixelView& pixels, const TRect& source, TPoint dest);
// Forgets what was kept for a window that goes (its OpenGL picture).
void ForgetPresentTarget(SDL_Window* window);
