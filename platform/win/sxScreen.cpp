/*
 * Answers screen and monitor queries through the installed window system. When there is no system,
 * or its monitor list fails or is empty, one primary monitor covering the whole screen stands in.
 * The free functions re-query the monitor list on every call. TScreen stores only the handles seen
 * when it was made and looks up each monitor's rectangles through them every time. GetScreen makes
 * the single screen on first use and DoneSxScreen drops it.
 */
#include "platform/win/sxScreen.h"

#include <algorithm>

namespace {
// The process-wide screen, made by GetScreen and released by DoneSxScreen.
TRef<TScreen> Screen;

// The screen answers for a default screen while no window system is
// installed (start-up checks, a late clean-up): the one place that looks.
TWindowSystem* InstalledSystem() { return WindowSystemClass; }

TMonitorInfo FallbackMonitor() {
  TWindowSystem* system = InstalledSystem();
  // With no system, the fallback monitor is the empty rectangle at the origin and its work area
  // equals its bounds.
  TPoint size = system ? system->GetScreenSize() : TPoint{0, 0};
  TMonitorInfo info;
  info.Handle = PrimaryMonitorFallback;
  info.Bounds = {0, 0, size.X, size.Y};
  info.Work = system ? system->GetWorkArea() : info.Bounds;
  info.Primary = true;
  info.Device = u"DISPLAY";
  return info;
}

std::vector<TMonitorInfo> Monitors() {
  std::vector<TMonitorInfo> monitors;
  TWindowSystem* system = InstalledSystem();
  if (!system || !system->GetMonitors(monitors) || monitors.empty())
    monitors.assign(1, FallbackMonitor());
  return monitors;
}

// Widened to 64 bits so the product of large sides cannot overflow; empty rectangles count as 0.
int64_t Area(const TRect& rect) { return rect.IsEmpty() ? 0 : static_cast<int64_t>(rect.Width()) * rect.Height(); }
}  // namespace

std::vector<HMONITOR> EnumDisplayMonitors() {
  std::vector<HMONITOR> handles;
  for (const TMonitorInfo& info : Monitors()) handles.push_back(info.Handle);
  return handles;
}

// Linear search of a freshly listed set; false when the handle is not in it, for example a monitor
// gone since TScreen was made.
bool GetMonitorInfo(HMONITOR monitor, TMonitorInfo& info) {
  for (const TMonitorInfo& candidate : Monitors())
    if (candidate.Handle == monitor) {
      info = candidate;
      return true;
    }
  return false;
}

TRect GetMonitorBounds(HMONITOR monitor) {
  TMonitorInfo info;
  return GetMonitorInfo(monitor, info) ? info.Bounds : TRect{};
}

// TScreenMonitor

TRect TScreenMonitor::GetBoundsRect(const TScreenMonitor* monitor) {
  if (!monitor) return NoMonitorRect;
  return GetMonitorBounds(monitor->Handle);
}

TRect TScreenMonitor::GetWorkArea() const {
  TMonitorInfo info;
  return GetMonitorInfo(Handle, info) ? info.Work : TRect{};
}

bool TScreenMonitor::IsPrimary() const {
  TMonitorInfo info;
  return GetMonitorInfo(Handle, info) && info.Primary;
}

// TScreen

void TScreen::Create() {
  TRefObject::Create();
  // Index records each monitor's position in the list.
  for (HMONITOR handle : EnumDisplayMonitors())
    Monitors.push_back(TScreenMonitor{handle, static_cast<int32_t>(Monitors.size())});
}

const TScreenMonitor* TScreen::GetMonitor(int32_t index) const {
  return index >= 0 && index < GetMonitorCount() ? &Monitors[static_cast<size_t>(index)] : nullptr;
}

const TScreenMonitor* TScreen::MonitorFromRect(const TRect& rect) const {
  if (rect.IsEmpty()) return nullptr;
  const TScreenMonitor* best = nullptr;
  // Starting at 0 with a strict comparison means no overlap gives null and the first monitor wins
  // a tie.
  int64_t bestArea = 0;
  for (const TScreenMonitor& monitor : Monitors) {
    int64_t area = Area(IntersectRects(rect, TScreenMonitor::GetBoundsRect(&monitor)));
    if (area > bestArea) {
      best = &monitor;
      bestArea = area;
    }
  }
  return best;
}

void TScreen::GetDesktopRect(TRect& rect) const {
  // rect is both input and output: a non-empty rect passed in is widened, and an empty one is
  // replaced by the first monitor's bounds. Monitors whose bounds query comes back empty are
  // skipped.
  for (const TScreenMonitor& monitor : Monitors) {
    TRect bounds = TScreenMonitor::GetBoundsRect(&monitor);
    if (bounds.IsEmpty()) continue;
    rect = rect.IsEmpty() ? bounds
                          : TRect{std::min(rect.Left, bounds.Left), std::min(rect.Top, bounds.Top),
                                  std::max(rect.Right, bounds.Right), std::max(rect.Bottom, bounds.Bottom)};
  }
}

TPoint TScreen::GetSize() const {
  TWindowSystem* system = InstalledSystem();
  return system ? system->GetScreenSize() : TPoint{};
}

void TScreen::GetWorkArea(TRect& rect) const {
  // With no system, rect is left as passed.
  if (TWindowSystem* system = InstalledSystem()) rect = system->GetWorkArea();
}

TPoint TScreen::GetCursorPos() const {
  TPoint point;
  if (TWindowSystem* system = InstalledSystem()) system->GetCursorPos(point);
  return point;
}

TPoint TScreen::GetPixelsPerInch() {
  // A zero X marks "not read yet", so a system reporting 0 is asked again on the next call;
  // without a system, 96 by 96 is used and kept.
  if (PixelsPerInch.X == 0) {
    TWindowSystem* system = InstalledSystem();
    PixelsPerInch = system ? system->GetScreenDpi() : TPoint{96, 96};
  }
  return PixelsPerInch;
}

int32_t TScreen::GetBitsPerPixel() const {
  TWindowSystem* system = InstalledSystem();
  return system ? system->GetBitsPerPixel() : 32;
}

TScreen* GetScreen() {
  if (!Screen) Screen = New<TScreen>();
  return Screen.get();
}

void DoneSxScreen() { Screen.reset(); }
