// The millisecond clock of the program, the abstract periodic timer, and the
// process-wide scheduler that runs any number of periodic callbacks over one
// platform timer on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/SysObj.h"

// Clock

// Milliseconds since the unit started: the 32-bit millisecond counter carried
// across its wrap. Callable from any thread.
int64_t GetTimeMs();
// The same clock as a double.
double TimeGetTime64();
// Sleeps the calling thread (0 gives up the rest of the time slice).
void DelayMs(uint32_t milliseconds);
// The system timer resolution requests. Sleeps and waits are as precise as
// they get here without asking: both do nothing.
void BeginTimerPeriod(uint32_t milliseconds);
void EndTimerPeriod(uint32_t milliseconds);
// The local date and time.
void GetLocalSystemTime(TSystemTime& time);

// The 32-bit millisecond counter behind the clock.
using TTickSource = uint32_t (*)();
// Replaces the counter (nil restores the system's) and returns the previous
// one; the clock goes on from the value it had. Meant for tests, which drive
// the counter across its wrap.
TTickSource SetTickSource(TTickSource source);

// Timers

class TCustomTimer;
using TTimerNotify = std::function<void(TCustomTimer* sender)>;

// A periodic timer: OnTimer runs every Interval milliseconds while Enabled.
// How ticks are made is the descendant's business (UpdateTimer).
class TCustomTimer : public TRefObject {
 public:
  void Create(int32_t interval);

  // Each stores the value and calls UpdateTimer when it changed.
  virtual void SetEnabled(bool value);
  virtual void SetInterval(int32_t value);
  virtual void SetOnTimer(TTimerNotify method);
  virtual void UpdateTimer() {}
  // Calls OnTimer when enabled and set.
  void DoTimer();

  bool GetEnabled() const { return Enabled; }
  int32_t GetInterval() const { return Interval; }

 protected:
  void Dispose() override;

  int32_t Interval = 0;
  bool Enabled = false;
  TTimerNotify OnTimer;
};

// The platform's timers behind the multiplexed callbacks: part of the
// application's contract (kvApplication). The platform application's unit
// installs it (not owned); its timers tick on the main thread, woken
// through the application's WakeOwner.
class TPlatformTimerAPI {
 public:
  virtual ~TPlatformTimerAPI() = default;
  // A new timer, disabled; null when the platform has none.
  virtual TRef<TCustomTimer> CreateTimer() = 0;
};

extern TPlatformTimerAPI* PlatformTimerAPIClass;
// PlatformTimerAPIClass, or the stand-in without timers (it makes none)
// while none is installed.
TPlatformTimerAPI& PlatformTimerAPI();

// Multiplexed timer

class TTimerEvent;
using TTimerCallback = std::function<void(TTimerEvent* event)>;

// A periodic callback and its counts.
class TTimerEvent : public TRefObject {
 public:
  int32_t Interval = 0;
  int32_t Param = 0;  // the caller's value
  TTimerCallback Callback;
  int32_t Count = 0;   // periods elapsed so far
  int32_t Missed = 0;  // periods skipped at the last firing
};

// An event of the multiplexed timer. Due times are the low 32 bits of the
// clock, compared by signed difference so that they survive its wrap.
class TMultiTimerEvent : public TTimerEvent {
 public:
  int32_t Busy = 0;  // pins: the list's own, and one while a tick visits it
  uint32_t StartTime = 0;
  uint32_t Due = 0;
};

// One platform timer for every periodic callback of the process. Lives on
// the main thread and takes no lock.
class TMultiTimer : public TRefObject {
 public:
  void Create();

  // A new event pinned by the list, scheduled one interval from now.
  TMultiTimerEvent* Add(TTimerCallback callback, int32_t interval, int32_t param);
  // Drops a pin; at the last one the event leaves the list and is freed.
  void Unpin(TMultiTimerEvent* event);
  // The platform timer's tick: fires every due event once.
  void Tick(TCustomTimer* sender);

  TCustomTimer* GetPlatformTimer() const { return PlatformTimer.get(); }
  int32_t EventCount() const { return LiveCount; }

 protected:
  void Dispose() override;

 private:
  void Pin(TMultiTimerEvent* event);
  void RemoveSlot(TMultiTimerEvent* event);

  TRef<TCustomTimer> PlatformTimer;
  // In adding order. An event freed while a tick walks the list leaves a
  // nil slot behind, swept when the walk ends, so that no event is skipped.
  std::vector<TMultiTimerEvent*> Events;
  int32_t LiveCount = 0;
  int32_t Walks = 0;  // ticks running (a callback may run a nested one)
  int32_t NextDue = -1;
};

// The process-wide multiplexed timer, made by the first AddMultiTimerEvent;
// nil before.
TMultiTimer* GetMultiTimer();

// Schedules callback every interval milliseconds on the main thread; nil
// (and nothing scheduled) when interval <= 0 or the callback is empty.
TMultiTimerEvent* AddMultiTimerEvent(TTimerCallback callback, int32_t interval, int32_t param);
// Stops the event and clears handle; nothing for nil. An event removed from
// inside its own callback is freed once the callback has returned.
void RemoveMultiTimerEvent(TMultiTimerEvent*& handle);

// What a client of the multiplexed timer holds to switch its callback on and
// off. Stops the callback when it goes.
struct TMultiTimerLink {
  TMultiTimerLink() = default;
  TMultiTimerLink(const TMultiTimerLink&) = delete;
  TMultiTimerLink& operator=(const TMultiTimerLink&) = delete;
  ~TMultiTimerLink();

  // On only with a callback and an interval above 0.
  void SetActive(bool value);
  bool IsActive() const { return Handle != nullptr; }
  void Stop();
  // Both restart a running callback.
  void SetCallback(TTimerCallback callback);
  void SetInterval(int32_t interval);

  TMultiTimerEvent* Handle = nullptr;
  TTimerCallback Callback;
  int32_t Interval = 0;
  int32_t Param = 0;
};

void InitKvTimer2();
// Frees the multiplexed timer; every event must have been removed.
void DoneKvTimer2();
