// Smooths the show clock. The clock comes from the sound device and moves
// in steps that do not match the display's frames: each frame's time is
// predicted from the mean advance of the last 32 frames and moved only a
// sixth of the way toward the measured value, unless the two lie more than
// half a frame (at least MinSnapMs) apart: then the frame takes the
// measured value, so that the picture never trails the sound after a stall
// or a jump. While held (playback paused or starting) samples pass through
// unchanged.
#pragma once

#include <cstdint>

#include "core/SysObj.h"

class TFrameInterpolator : public TRefObject {
 public:
  void Create();

  // The next 16 samples pass through; the ring is refilled before smoothing
  // starts again. Output, the last sample and the ring's old deltas stay.
  void Reset();
  // True holds at once; false ends the hold after the next sample.
  void SetHold(bool hold);
  double Sample(double x);

  bool IsHeld() const { return Hold; }

 private:
  static constexpr int32_t RingSize = 32;
  static constexpr double MinSnapMs = 4;

  double Output = 0;
  int32_t SkipCount = 0;
  double PrevSample = 0;
  double Ring[RingSize] = {};
  int32_t Count = 0;
  int32_t Index = 0;
  double Sum = 0;
  bool Hold = false;
  bool ReleasePending = false;
};
