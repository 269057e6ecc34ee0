// A screenshot of the X server's root window (kept apart: Xlib's macros
// clash with GoogleTest's names).
#pragma once

#include <cstdint>
#include <vector>

// The area's pixels as 0x00RRGGBB, row by row; false without a display.
bool GrabScreen(int x, int y, int width, int height, std::vector<uint32_t>& pixels);
