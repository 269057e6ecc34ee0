#include "core/kvThreadTimer.h"

namespace {
constexpr const char* KvThreadTimerUnit = "kvThreadTimer";
}  // namespace

// TTimeMonitor

void TTimeMonitor::Create(std::function<void()> callback) {
  TActiveMonitor::Create();
  WakeEvent = New<TEvent>();
  Callback = std::move(callback);
}

void TTimeMonitor::Run() {
  uint32_t wait = INFINITE;
  bool wasActive = false;
  bool stop = false;
  do {
    // Signalled or timed out: the state under the monitor decides.
    WakeEvent->WaitFor(wait);
    TLockGuard guard(*this);
    WakeEvent->Reset();
    // Only a wait of one full interval, with nothing changed, is a tick:
    // switching on or changing the interval costs a full interval.
    if (wasActive && Active && wait == Interval && Callback) Callback();
    wasActive = Active;
    wait = Active ? Interval : INFINITE;
    stop = TerminateRequested;
  } while (!stop);
}

// TThreadTimer

void TThreadTimer::Create(TPostEventList* eventList, int32_t secondId, int32_t tickId) {
  TCustomTimer::Create(1000);
  Assert(eventList != nullptr, u"", KvThreadTimerUnit, 61);
  OwnsTickId = tickId == -1;
  TickId = OwnsTickId ? eventList->NewEventId() : tickId;
  SecondId = secondId;
  EventList = eventList;
  EventList->AddHandler(TickId, Handler());
  if (SecondId != -1) EventList->AddHandler(SecondId, Handler());
}

void TThreadTimer::Dispose() {
  Detach();
  TCustomTimer::Dispose();
}

void TThreadTimer::UpdateTimer() {
  if (!EventList) return;
  bool active = Enabled && Interval != 0;
  if (!active && !Monitor) return;
  TRef<TTimeMonitor> made;
  TTimeMonitor* monitor = Monitor.get();
  if (!monitor) {
    made = New<TTimeMonitor>(nullptr);
    monitor = made.get();
    monitor->Callback = [this, monitor] { PostTick(monitor); };
  }
  {
    TLockGuard guard(*monitor);
    if (active != monitor->Active || (active && static_cast<uint32_t>(Interval) != monitor->Interval))
      monitor->WakeEvent->Signal();
    monitor->Active = active;
    monitor->Interval = static_cast<uint32_t>(Interval);
  }
  // A worker that cannot start leaves the timer without one: the next
  // change tries again.
  if (made && made->StartWork([monitor] { monitor->Run(); }, false))
    Monitor = std::move(made);
}

void TThreadTimer::PostTick(TTimeMonitor* monitor) {
  if (TickPending || !EventList) return;
  TickPending = true;
  // The worker holds the monitor alive, so the reference taken here is
  // never the first one after the last.
  monitor->AddRef();
  EventList->Post(TickId, monitor);
}

void TThreadTimer::HandleEvent(TRefObject* sender, int32_t eventId, TRefObject* param) {
  if (!EventList || sender != EventList) return;
  if (eventId == TickId && Monitor && param == Monitor.get()) {
    // OnTimer may release the owner's reference or detach the timer.
    TRef<TThreadTimer> self = TRef<TThreadTimer>::Share(this);
    auto tickDone = [this] {
      if (!Monitor) {
        TickPending = false;
        return;
      }
      TLockGuard guard(*Monitor);
      TickPending = false;
    };
    try {
      DoTimer();
    } catch (...) {
      // A failing tick must not stop the timer for good.
      tickDone();
      throw;
    }
    tickDone();
  } else if (SecondId != -1 && eventId == SecondId) {
    Detach();
  }
}

void TThreadTimer::Detach() {
  if (Monitor) {
    TTimeMonitor* monitor = Monitor.get();
    {
      TLockGuard guard(*monitor);
      monitor->Terminate();
      monitor->Callback = nullptr;
      monitor->Active = false;
      monitor->WakeEvent->Signal();
    }
    monitor->WaitFinished();
    // A tick still queued holds the monitor until it is dropped.
    Monitor.reset();
  }
  if (EventList) {
    if (SecondId != -1) EventList->RemoveHandler(SecondId, Handler());
    EventList->RemoveHandler(TickId, Handler());
    if (OwnsTickId) EventList->RecycleEventId(TickId);
    EventList = nullptr;
  }
}
