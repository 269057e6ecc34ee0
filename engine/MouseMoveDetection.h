// A passive watcher of pointer positions: it tells real movement (more than
// 5 pixels from the last accepted position) from jitter, and whether the
// pointer has been still for a time-out.
#pragma once

#include <cstdint>

#include "core/SysObj.h"

class TMouseMoveDetector : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // True when the pointer really moved. The first position is only taken
  // down; small steps keep the old position, so slow creeping adds up.
  bool MouseMove(int32_t x, int32_t y);
  // True: idle at once. False: busy from the next query on.
  void SetIdle(bool value);
  bool IsIdle();

  int32_t MoveCount = 0;
  bool RestartPending = false;
  int32_t LastX = 0;
  int32_t LastY = 0;
  uint32_t LastMove = 0;
  int32_t IdleTimeout = 0;  // ms, set by the owner
};
