/*
 * Separates real pointer moves from jitter and times idleness. MouseMove keeps the last accepted
 * position and its time, SetIdle backdates that time or schedules a restart, and IsIdle applies a
 * pending restart before comparing the elapsed milliseconds with IdleTimeout.
 */
#include "engine/MouseMoveDetection.h"

#include <cstdlib>

#include "core/kvTimer2.h"

bool TMouseMoveDetector::MouseMove(int32_t x, int32_t y) {
  if (MoveCount == 0) {
    LastX = x;
    LastY = y;
    ++MoveCount;
    return false;
  }
  int64_t d = std::llabs(int64_t{x} - LastX) + std::llabs(int64_t{y} - LastY);
  if (d <= 5) return false;
  LastX = x;
  LastY = y;
  LastMove = uint32_t(GetTimeMs());
  ++MoveCount;
  return true;
}

void TMouseMoveDetector::SetIdle(bool value) {
  if (value) {
    RestartPending = false;
    // Backdated by the time-out plus one, so the next IsIdle is true at once.
    LastMove = uint32_t(GetTimeMs()) - static_cast<uint32_t>(IdleTimeout) - 1;
  } else {
    RestartPending = true;
  }
}

bool TMouseMoveDetector::IsIdle() {
  if (RestartPending) {
    RestartPending = false;
    LastMove = uint32_t(GetTimeMs());
  }
  // Unsigned subtraction keeps the elapsed time right across the wrap of the 32-bit millisecond
  // count.
  return static_cast<uint32_t>(IdleTimeout) < uint32_t(GetTimeMs()) - LastMove;
}
