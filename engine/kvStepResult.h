// What a frame step found, handed back up from the engine's step through
// the viewer's tick to the animation pump, which paces the next tick by it.
#pragma once

struct TStepResult {
  // The picture changed: the step prepared a frame, which the tick draws
  // and presents. A step that found nothing to draw presents nothing.
  bool Changed = true;
  // Such a step: for how many milliseconds of the show the picture stays
  // as drawn unless something arrives (0: it may change by the next step).
  double StillMs = 0;
  // Such a step: in how many milliseconds of the show the picture passes a
  // slide's time, whether or not it moves meanwhile, or its wait for the
  // sound ends, so that the step showing the change comes then rather than
  // up to a frame interval after it (0: not known).
  double ChangeInMs = 0;
};
