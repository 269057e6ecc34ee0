/*
 * Answers the 3D screen's questions about monitors and refresh rate from the installed window
 * system and SDL's first display; Init points DisplayInfoClass at one static instance, and Done
 * clears it only while it still points there.
 */
#include "platform/host/video/HostDisplayInfo.h"

#include <SDL.h>

#include "platform/host/video/HostWindowSystem.h"

std::vector<TRect> THostDisplayInfo::GetMonitorRects() {
  std::vector<TMonitorInfo> monitors;
  std::vector<TRect> rects;
  TWindowSystem* system = WindowSystemClass;
  if (system && system->GetMonitors(monitors))
    for (const TMonitorInfo& monitor : monitors) rects.push_back(monitor.Bounds);
  return rects;
}

int32_t THostDisplayInfo::GetRefreshRate() {
  THostWindowSystem* system = HostWindowSystem();
  SDL_DisplayMode mode{};
  // Gives 0 without a host window system or video, or when the query fails.
  if (!system || !system->HasVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
  return mode.refresh_rate;
}

namespace {
THostDisplayInfo Installed;
}  // namespace

void InitHostDisplayInfo() { DisplayInfoClass = &Installed; }

void DoneHostDisplayInfo() {
  if (DisplayInfoClass == &Installed) DisplayInfoClass = nullptr;
}
