/*
 * Runs the process-wide load callback and its four modes. SetLoadCallBackMode stores the mode,
 * restarts the 5 ms clock and installs the mode's routine from ModeRoutines, which long loops then
 * call through LoadCallBack. The two yielding routines share LastYieldMs and sleep only once more
 * than 5 ms have passed since the last yield. The clock and the sleep come from
 * LoadCallBackTiming.
 */
#include "imaging/sxLoadCallBack.h"

#include "core/ProcessAPI.h"
#include "core/SysLock.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"

std::atomic<TLoadCallBackProc> LoadCallBack{&TDefCallBack::GoOn};

namespace {

constexpr int64_t YieldIntervalMs = 5;

std::atomic<uint8_t> Mode{0};
std::atomic<int64_t> LastYieldMs{0};

// A plain function, so it can fill the clock pointer of the timing record.
int64_t ProgramNowMs() { return GetTimeMs(); }

void YieldWhenDue(uint32_t sleepMs) {
  TLoadCallBackTiming& timing = LoadCallBackTiming();
  // Example: last yield at 100 ms. At 106 the gap is 6 > 5, so it sleeps; at 105 it does not. The
  // time is read again after the sleep, so the sleep itself is not counted.
  if (timing.NowMs() - LastYieldMs.load(std::memory_order_relaxed) > YieldIntervalMs) {
    timing.Sleep(sleepMs);
    LastYieldMs.store(timing.NowMs(), std::memory_order_relaxed);
  }
}

// Indexed by mode, so the order must match modes 0 to 3.
constexpr TLoadCallBackProc ModeRoutines[] = {&TDefCallBack::GoOn, &TDefCallBack::YieldEvery5Ms,
                                              &TDefCallBack::SleepEvery5Ms, &TDefCallBack::Stop};

}  // namespace

bool TDefCallBack::GoOn(void*) { return true; }

bool TDefCallBack::YieldEvery5Ms(void*) {
  YieldWhenDue(0);
  return true;
}

bool TDefCallBack::SleepEvery5Ms(void*) {
  YieldWhenDue(1);
  return true;
}

bool TDefCallBack::Stop(void*) { return false; }

TLoadCallBackTiming& LoadCallBackTiming() {
  static TLoadCallBackTiming timing{&ProgramNowMs, &SysSleep};
  return timing;
}

uint8_t GetLoadCallBackMode() { return Mode.load(std::memory_order_relaxed); }

void SetLoadCallBackMode(uint8_t mode) {
  uint8_t previous = Mode.load(std::memory_order_relaxed);
  if (mode == previous) return;
  Assert(mode <= 3, u"", "sxLoadCallBack", 71);
  Mode.store(mode, std::memory_order_relaxed);
  // The first yield of the new mode comes 5 ms after the change, not at once.
  LastYieldMs.store(LoadCallBackTiming().NowMs(), std::memory_order_relaxed);
  LoadCallBack.store(ModeRoutines[mode], std::memory_order_release);
  // The priority class is changed only on entering or leaving mode 2.
  if (mode == 2)
    ProcessAPI().SetPriorityClass(HIGH_PRIORITY_CLASS);
  else if (previous == 2)
    ProcessAPI().SetPriorityClass(NORMAL_PRIORITY_CLASS);
}

void InitSxLoadCallBack() {
  Mode.store(0, std::memory_order_relaxed);
  LastYieldMs.store(LoadCallBackTiming().NowMs(), std::memory_order_relaxed);
  LoadCallBack.store(&TDefCallBack::GoOn, std::memory_order_release);
}
