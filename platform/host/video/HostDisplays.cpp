// Displays: their bounds, work areas, resolution and colour depth.
#include "platform/host/video/HostWindowSystem.h"

#include <SDL.h>

#include "platform/host/video/HostWindowData.h"

// Displays

TRect THostWindowSystem::MonitorBounds(int32_t index) {
  // Without video, display 0 counts as 1920 by 1080 at the origin.
  SDL_Rect bounds{0, 0, 1920, 1080};
  if (Video) SDL_GetDisplayBounds(index, &bounds);
  // Position and size become left, top, right, bottom: {1920, 0, 2560, 1440} gives {1920, 0, 4480,
  // 1440}.
  return {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
}

bool THostWindowSystem::IsFullScreen(HWND wnd) {
  TWindow* window = Find(wnd);
  // The whole mask must match: SDL's desktop full-screen flag includes the plain full-screen bit,
  // so a window in exclusive full screen does not count here.
  return window && window->Native && (SDL_GetWindowFlags(window->Native) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                                         SDL_WINDOW_FULLSCREEN_DESKTOP;
}

bool THostWindowSystem::GetMonitors(std::vector<TMonitorInfo>& monitors) {
  monitors.clear();
  int count = Video ? SDL_GetNumVideoDisplays() : 0;
  if (count <= 0) return false;
  for (int i = 0; i < count; ++i) {
    SDL_Rect usable{};
    TMonitorInfo info;
    // Handles are the index plus one, so no monitor's handle is zero.
    info.Handle = static_cast<uintptr_t>(i) + 1;
    info.Bounds = MonitorBounds(i);
    info.Work = info.Bounds;
    // The work area stays the full bounds where SDL cannot tell the usable part.
    if (SDL_GetDisplayUsableBounds(i, &usable) == 0)
      info.Work = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    // Display 0 is taken as the primary.
    info.Primary = i == 0;
    const char* name = SDL_GetDisplayName(i);
    info.Device = StdUtf8ToUnicode(name ? name : "DISPLAY");
    monitors.push_back(info);
  }
  return true;
}

TPoint THostWindowSystem::GetScreenSize() {
  TRect bounds = MonitorBounds(0);
  return {bounds.Width(), bounds.Height()};
}

TPoint THostWindowSystem::GetScreenDpi() {
  float horizontal = 0, vertical = 0;
  // Desktops that tell no resolution count as the usual 96 dots per inch.
  if (!Video || SDL_GetDisplayDPI(0, nullptr, &horizontal, &vertical) != 0 || horizontal <= 0 || vertical <= 0)
    return {96, 96};
  // Rounded to the nearest: 143.7 dots per inch gives 144.
  return {static_cast<int32_t>(horizontal + 0.5f), static_cast<int32_t>(vertical + 0.5f)};
}

int32_t THostWindowSystem::GetBitsPerPixel() {
  SDL_DisplayMode mode{};
  if (!Video || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
  int32_t bits = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
  // 24-bit colour in 32-bit pixels, as the system counts it.
  return bits == 24 ? 32 : bits;
}


