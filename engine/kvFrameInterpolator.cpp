#include "engine/kvFrameInterpolator.h"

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
      Output += Sum * (1.0 / RingSize);
      Output += (x - Output) * 0.16666666666666666;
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
