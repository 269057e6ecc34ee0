// The screen: the monitors with their rectangles, work areas and primary
// flag, the monitor that best covers a rectangle, the desktop's union, the
// primary screen, the cursor, dots per inch and colour depth (the refresh
// rate is the display's: DisplayRefreshRate()).
// A desktop that cannot list its monitors is answered by one primary
// monitor covering the primary screen.
#pragma once

#include <climits>
#include <vector>

#include "core/SysObj.h"
#include "platform/win/winWindowSystem.h"

using HMONITOR = uintptr_t;

// The single-monitor fallback's handle and device name.
constexpr HMONITOR PrimaryMonitorFallback = 0x12340042;

// One monitor of the list (the system's sxScreen monitor record).
class TScreenMonitor {
 public:
  HMONITOR Handle = 0;
  int32_t Index = 0;

  // The inverted rectangle for nil; the empty one when the query fails.
  static TRect GetBoundsRect(const TScreenMonitor* monitor);
  TRect GetWorkArea() const;
  bool IsPrimary() const;
};

constexpr TRect NoMonitorRect{INT_MAX, INT_MAX, INT_MIN, INT_MIN};

class TScreen : public TRefObject {
 public:
  void Create();

  int32_t GetMonitorCount() const { return static_cast<int32_t>(Monitors.size()); }
  const TScreenMonitor* GetMonitor(int32_t index) const;
  // The largest overlap wins, the first on a tie; nil for an empty
  // rectangle or one that meets no monitor.
  const TScreenMonitor* MonitorFromRect(const TRect& rect) const;
  // Unites every monitor into rect.
  void GetDesktopRect(TRect& rect) const;
  TPoint GetSize() const;
  void GetWorkArea(TRect& rect) const;
  TPoint GetCursorPos() const;
  // Read once and kept.
  TPoint GetPixelsPerInch();
  int32_t GetBitsPerPixel() const;

 private:
  std::vector<TScreenMonitor> Monitors;
  TPoint PixelsPerInch;
};

// The process-wide screen, made on first use (its monitor list is taken
// then and kept).
TScreen* GetScreen();
// rcMonitor of a monitor handle; empty when unknown.
TRect GetMonitorBounds(HMONITOR monitor);
// The monitor query with the single-monitor fallback.
bool GetMonitorInfo(HMONITOR monitor, TMonitorInfo& info);
std::vector<HMONITOR> EnumDisplayMonitors();

void DoneSxScreen();
