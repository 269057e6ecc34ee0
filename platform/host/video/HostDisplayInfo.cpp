#include "platform/host/video/HostDisplayInfo.h"

#include "platform/win/winWindowSystem.h"

std::vector<TRect> THostDisplayInfo::GetMonitorRects() {
  std::vector<TMonitorInfo> monitors;
  std::vector<TRect> rects;
  TWindowSystem* system = WindowSystemClass;
  if (system && system->GetMonitors(monitors))
    for (const TMonitorInfo& monitor : monitors) rects.push_back(monitor.Bounds);
  return rects;
}

int32_t THostDisplayInfo::GetRefreshRate() {
  TWindowSystem* system = WindowSystemClass;
  return system ? system->GetRefreshRate() : 0;
}

namespace {
THostDisplayInfo Installed;
}  // namespace

void InitHostDisplayInfo() { DisplayInfoClass = &Installed; }

void DoneHostDisplayInfo() {
  if (DisplayInfoClass == &Installed) DisplayInfoClass = nullptr;
}
