// The load callback: one process-wide function that long loops (decoding,
// recolouring, reading packed show files, building slides) call between
// steps. Its mode decides whether work goes on at full speed, gives up the
// processor every 5 ms (mode 2 with the process at high priority), or stops.
#pragma once

#include <atomic>
#include <cstdint>

// True: go on; false: stop. The context is the caller's and is not used by
// the routines of the modes.
using TLoadCallBackProc = bool (*)(void* context);

// Read it whole: a thread that reads it while the mode changes sees the
// old or the new routine.
extern std::atomic<TLoadCallBackProc> LoadCallBack;

inline bool CallLoadCallBack(void* context = nullptr) {
  return LoadCallBack.load(std::memory_order_acquire)(context);
}

// The routines of the four modes.
struct TDefCallBack {
  static bool GoOn(void* context);         // mode 0
  static bool YieldEvery5Ms(void* context);  // mode 1: Sleep(0) every 5 ms
  static bool SleepEvery5Ms(void* context);  // mode 2: Sleep(1) every 5 ms
  static bool Stop(void* context);         // mode 3
};

uint8_t GetLoadCallBackMode();
// Nothing when mode is the current one. Otherwise installs its routine and
// restarts the 5 ms; entering mode 2 raises the process to the high
// priority class, leaving it restores the normal class. A mode above 3 is
// an assertion failure.
void SetLoadCallBackMode(uint8_t mode);

// The clock and the sleep the yielding modes use; tests replace them.
struct TLoadCallBackTiming {
  int64_t (*NowMs)();
  void (*Sleep)(uint32_t milliseconds);
};
TLoadCallBackTiming& LoadCallBackTiming();

// Unit start: mode 0 without touching the priority.
void InitSxLoadCallBack();
