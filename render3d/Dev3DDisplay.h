// What the 3D screen asks of the display: the monitors' rectangles and the
// vertical refresh rate. A platform contract: the window layer's unit
// installs its implementation at start-up (before other threads draw) and
// removes it at its end.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sxTypes.h"

class TDisplayInfo {
 public:
  virtual ~TDisplayInfo() = default;

  // Monitor rectangles in desktop pixels, in the monitor list's order.
  virtual std::vector<TRect> GetMonitorRects() = 0;
  // Hz; 0 when the display does not tell.
  virtual int32_t GetRefreshRate() = 0;
};

// Taken when the display does not tell its rate.
constexpr int32_t DefaultRefreshRate = 60;

// The installed display services (not owned), null while none is.
extern TDisplayInfo* DisplayInfoClass;
// The installed services; until one is installed, a stand-in with no
// monitors and a refresh rate of 0 (counted as 60 Hz).
TDisplayInfo& DisplayInfo();
// The installed display's refresh rate in Hz, DefaultRefreshRate when it
// does not tell: the one answer every pacing decision takes.
int32_t DisplayRefreshRate();
