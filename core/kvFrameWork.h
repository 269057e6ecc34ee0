// What the main thread did that can hold a frame up, counted as it happens
// so that a frame that took too long can say why: the 3D back-end counts
// the programs it built, the first draws with each program and in each
// drawing state (a software renderer compiles its code for them then:
// program, sampling, blending and target format) and the picture bytes it
// uploaded, the engine the slides whose resources it made, the wait
// primitives the time the main thread waited for other threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/sxTypes.h"

struct TFrameWorkCounts {
  int64_t ProgramsBuilt = 0;
  int64_t ProgramsFirstDrawn = 0;
  int64_t BytesUploaded = 0;
  int64_t SlidesPrepared = 0;
  int64_t WaitedMicroseconds = 0;
  int64_t StatesFirstDrawn = 0;
};

class TFrameWork {
 public:
  void ProgramBuilt() { ProgramsBuilt.fetch_add(1, std::memory_order_relaxed); }
  void ProgramFirstDrawn() { ProgramsFirstDrawn.fetch_add(1, std::memory_order_relaxed); }
  void Uploaded(int64_t bytes) { BytesUploaded.fetch_add(bytes, std::memory_order_relaxed); }
  void SlidePrepared() { SlidesPrepared.fetch_add(1, std::memory_order_relaxed); }
  void Waited(int64_t microseconds) { WaitedMicroseconds.fetch_add(microseconds, std::memory_order_relaxed); }
  void StateFirstDrawn() { StatesFirstDrawn.fetch_add(1, std::memory_order_relaxed); }
  TFrameWorkCounts Counts() const;

 private:
  std::atomic<int64_t> ProgramsBuilt{0};
  std::atomic<int64_t> ProgramsFirstDrawn{0};
  std::atomic<int64_t> BytesUploaded{0};
  std::atomic<int64_t> SlidesPrepared{0};
  std::atomic<int64_t> WaitedMicroseconds{0};
  std::atomic<int64_t> StatesFirstDrawn{0};
};

// The main thread's counts (work on other threads is not counted here).
TFrameWork& MainThreadWork();

// The work between two counts, in words ("built 2 programs, drew with 3
// programs for the first time, drew in 4 new drawing states, uploaded 31.6 MB of pictures, prepared 1
// slide, waited 40 ms for other threads"); "nothing counted" when none.
UnicodeString DescribeFrameWork(const TFrameWorkCounts& before, const TFrameWorkCounts& after);
