// The periodic timer whose ticks a worker thread posts into an event list,
// so that they run on the thread that owns the list.
#pragma once

#include <functional>

#include "core/kvEventList.h"
#include "core/kvMonitors.h"
#include "core/kvTimer2.h"

// The worker behind a thread timer: waits one interval at a time and calls
// Callback (inside the monitor) after each full interval while Active. The
// timer's owner writes Active and Interval inside the monitor and signals
// WakeEvent when they change.
class TTimeMonitor : public TActiveMonitor {
 public:
  void Create(std::function<void()> callback);
  // The worker loop; ends once termination was requested.
  void Run();

  TRef<TEvent> WakeEvent;
  std::function<void()> Callback;
  bool Active = false;
  uint32_t Interval = 0;
};

// A timer whose ticks run on the owner thread of an event list: OnTimer is
// called by the list's dispatch. At most one tick waits in the list, so a
// busy owner never piles them up. A tick carries the timer's worker, not the
// timer: once the owner lets the timer go, a tick still queued finds no
// handler and calls nothing.
class TThreadTimer : public TCustomTimer {
 public:
  // Interval 1000 ms. A tickId of -1 asks the list for a new id; the event
  // secondId (unless -1) detaches the timer from the list for good.
  void Create(TPostEventList* eventList, int32_t secondId, int32_t tickId);

  void UpdateTimer() override;
  // Ends the worker and unhooks the timer from its list; no ticks after.
  void Detach();

  int32_t GetTickId() const { return TickId; }
  int32_t GetSecondId() const { return SecondId; }
  TPostEventList* GetEventList() const { return EventList; }
  bool HasWorker() const { return Monitor != nullptr; }

 protected:
  void Dispose() override;

 private:
  // On the worker, inside the monitor.
  void PostTick(TTimeMonitor* monitor);
  // On the list's owner thread.
  void HandleEvent(TRefObject* sender, int32_t eventId, TRefObject* param);
  TEventListHandler Handler() { return MakeEventListHandler<&TThreadTimer::HandleEvent>(this); }

  TRef<TTimeMonitor> Monitor;
  TPostEventList* EventList = nullptr;  // not owned
  int32_t TickId = -1;
  int32_t SecondId = -1;
  bool OwnsTickId = false;  // handed out by the list: given back on Detach
  bool TickPending = false;  // inside the monitor once it exists
};
