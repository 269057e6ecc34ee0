// What the 3D screen asks of the display: the monitors' rectangles and the
// vertical refresh rate. The window layer installs its implementation at
// start-up; until then the screen sees no monitors and a refresh rate of 0
// (counted as 60 Hz).
#pragma once

#include <cstdint>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"

class TDisplayInfo : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Monitor rectangles in desktop pixels, in the monitor list's order.
  virtual std::vector<TRect> GetMonitorRects() = 0;
  // Hz; 0 when unknown.
  virtual int32_t GetRefreshRate() = 0;
};

// The installed display services, or null. Set during start-up (before
// other threads draw) and cleared at the end.
TDisplayInfo* GetDisplayInfo();
void SetDisplayInfo(TRef<TDisplayInfo> info);
