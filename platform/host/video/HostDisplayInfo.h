// What the 3D screen asks of the display, answered from SDL's displays.
#pragma once

#include "render3d/Dev3DDisplay.h"

class THostDisplayInfo : public TDisplayInfo {
 public:
  std::vector<TRect> GetMonitorRects() override;
  int32_t GetRefreshRate() override;
};

void InitHostDisplayInfo();
void DoneHostDisplayInfo();
