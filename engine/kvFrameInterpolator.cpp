#include "engine/kvFrameInterpolator.h"

#include <algorithm>
#include <cmath>

void TFrameInterpolator::Create() {
  TRefObject::Create();
  Reset();
}

void TFrameInterpolator::Reset() {
  SkipCount = 16;
  Count = 0;
  Index = 0;
  Sum = 0;
}

void TFrameInterpolator::SetHold(bool hold) {
  if (hold) {
    Hold = true;
    ReleasePending = false;
  } else if (Hold) {
    ReleasePending = true;
  }
}

[[gnu::hot]] double TFrameInterpolator::Sample(double x) {
  if (Hold || SkipCount > 0) {
    if (!Hold) --SkipCount;
    Output = x;
  } else {
    ++Count;
    if (Count > RingSize) Sum -= Ring[Index];
    double delta = x - PrevSample;
    Sum += delta;
    Ring[Index] = delta;
    Index = (Index + 1) % RingSize;
    if (Count > RingSize) {
      const double meanDelta = Sum * (1.0 / RingSize);
      Output += meanDelta;
      // Jitter of the clock's steps is smoothed; a frame that came late (a
      // stall) or a clock that moved on (a jump, a resynchronised device)
      // is taken at once, so that the picture shows the sound's time.
      if (std::fabs(x - Output) > std::max(MinSnapMs, 0.5 * std::fabs(meanDelta))) {
        Output = x;
        // A jump is no frame's advance: the ring keeps the others' mean.
        const double steady = (Sum - delta) / (RingSize - 1);
        Sum += steady - delta;
        Ring[(Index + RingSize - 1) % RingSize] = steady;
      } else {
        Output += (x - Output) * 0.16666666666666666;
      }
    } else {
      Output = x;
    }
  }
  PrevSample = x;
  if (ReleasePending) {
    ReleasePending = false;
    Hold = false;
  }
  return Output;
}
