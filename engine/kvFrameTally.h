// Counts the frames the engine draws, over the whole show and during each
// transition, so that the log says how smoothly a show played: a transition
// of 1.5 s shown in six frames looks like six stills.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sxTypes.h"

class TQivFilter;

class TFrameTally {
 public:
  // A frame drawn at the program clock's nowMs while transition ran (null:
  // none). The transition is only compared, never reached.
  void Frame(int64_t nowMs, const TQivFilter* transition, UnicodeString family, double durationMs);
  // "Frames: N in S s, F per second" from the first frame to endMs (the
  // last frame when negative: a show resting on a still draws none until
  // its close) and a line per transition ("Transition k (family, D ms): N
  // frames, F per second"; one the show ended in says so instead of a
  // rate); none before a frame.
  std::vector<UnicodeString> Lines(int64_t endMs = -1) const;
  int64_t Frames() const { return Count; }

 private:
  struct TTransitionFrames {
    const TQivFilter* Transition = nullptr;
    UnicodeString Family;
    double DurationMs = 0;
    int64_t Frames = 0;
    int64_t LastFrame = 0;  // the show's frame number of its last frame
  };
  int64_t Count = 0;
  int64_t FirstMs = 0;
  int64_t LastMs = 0;
  std::vector<TTransitionFrames> Transitions;
};

// Processor time of the process, in seconds.
struct TProcessTimes {
  double User = 0;
  double System = 0;
};

// The processor time a show took, from its first frame to the close, as
// cores: a show resting on a photo should cost next to nothing.
class TCpuTally {
 public:
  // The first frame: from here on.
  void Start(int64_t nowMs, TProcessTimes times);
  bool Started() const { return IsStarted; }
  // "CPU: U s user, S s system in W s: C cores (user Cu, system Cs)"; empty
  // before Start or when no time passed.
  UnicodeString Line(int64_t nowMs, TProcessTimes times) const;

 private:
  bool IsStarted = false;
  int64_t StartMs = 0;
  TProcessTimes StartTimes;
};
