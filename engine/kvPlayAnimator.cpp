#include "engine/kvPlayAnimator.h"

#include <algorithm>
#include <cmath>

#include "core/kvApplication.h"
#include "core/kvFrameWork.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "platform/win/winApplication.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DDisplay.h"
#include "ui/kvFormServices.h"

namespace {
constexpr const char* KvPlayAnimatorUnit = "kvQivShowViewer";
}  // namespace

void TPlayAnimator::Create(TFormServices* services, TAnimatorClock clock) {
  TEventHandler::Create();
  Services = services;
  if (Services) Services->Events->Subscribe(0, this);
  Clock = clock ? std::move(clock) : TAnimatorClock(&TimeGetTime64);
  Assert(Application != nullptr, u"", KvPlayAnimatorUnit, 1011);
  EventId = Application->RegisterEvent(MakeEventListHandler<&TPlayAnimator::PumpEvent>(this));
  RefreshRate = DisplayRefreshRate();
  Interval = PresentIntervalForRate(RefreshRate);
  Stopped = true;
}

void TPlayAnimator::Forget() {
  if (Services) Services->Events->RemoveHandler(this);
  Services = nullptr;
}

void TPlayAnimator::Dispose() {
  // A running pump or a posted event would reach a freed animator.
  Assert(!Posted, u"", KvPlayAnimatorUnit, 1044);
  Forget();
  if (Application && EventId >= 0)
    Application->RemoveHandler(EventId, MakeEventListHandler<&TPlayAnimator::PumpEvent>(this));
  TEventHandler::Dispose();
}

void TPlayAnimator::HandleEvent(TRefObject*, uint32_t tag, void*) {
  if (tag != 0) return;
  Forget();
  OwnerGone = true;
}

void TPlayAnimator::SetStopped(bool stopped) {
  if (stopped == Stopped) return;
  Stopped = stopped;
  if (!Stopped && !Posted && Application) {
    Posted = true;
    Application->Post(EventId, nullptr);
  }
  if (OnStateChange) OnStateChange();
}

void TPlayAnimator::PumpEvent(TRefObject*, int32_t eventId, TRefObject*) {
  Assert(eventId == EventId, u"", KvPlayAnimatorUnit, 1101);
  Assert(Posted, u"", KvPlayAnimatorUnit, 1102);
  TRef<TPlayAnimator> self = TRef<TPlayAnimator>::Share(this);
  try {
    if (Services && Services->IsBlocked())
      Stopped = true;
    else
      Run();
  } catch (...) {
    // A failed frame must not stop the show for good (the event list keeps
    // a handler's failure to itself): it is reported and the pump goes on
    // from a new event, after what waits in the queue.
    HandleLoopException();
    if (!Stopped && !OwnerGone && Application && !Application->GetTerminated()) {
      Application->Post(EventId, nullptr);
      return;
    }
  }
  Posted = false;
}

void TPlayAnimator::Run() {
  Resync = true;
  if (Stopped) return;
  double offset = 0;
  while (Application && !Application->GetTerminated()) {
    double a = Clock();
    if (Resync) {
      offset = Time - a;
      Resync = false;
    } else {
      Time = a + offset;
    }
    ++Frames;
    const TFrameWorkCounts work = MainThreadWork().Counts();
    const TStepResult step = OnTick ? OnTick(Time, Stopped) : TStepResult{};
    Application->ProcessMessages();
    if (OwnerGone || Stopped) break;
    double elapsed = std::nearbyint(Clock() - a);
    uint32_t d = elapsed > 0 ? static_cast<uint32_t>(std::min(elapsed, 4294967295.0)) : 0;
    uint32_t lateAfter = static_cast<uint32_t>(Interval);
    if (PacedByDisplay && PacedByDisplay()) lateAfter = static_cast<uint32_t>(std::lround(1500.0 / RefreshRate));
    if (!step.Changed) {
      // No present paced this tick: rest until the next one is due.
      ++IdleFrames;
      if (RestWhileQuiet(a, step.StillMs)) continue;
      // A change due before the next regular tick gets a tick at its time,
      // not up to an interval after it (a display's blank still paces the
      // present where there is one).
      double next = step.StillMs > 0 ? std::min(double(Interval), step.StillMs) : double(Interval);
      if (step.ChangeInMs > 0) next = std::min(next, step.ChangeInMs);
      if (double(d) < next) {
        RestUntil(a + next);
        continue;
      }
    }
    if (d < static_cast<uint32_t>(Interval)) {
      DelayMs(0);
    } else {
      if (d > lateAfter) ++LateFrames;
      if (d >= static_cast<uint32_t>(std::max(3 * Interval, 50))) {
        ++Stalls;
        Resync = true;
        if (OnStall) OnStall(d, DescribeFrameWork(work, MainThreadWork().Counts()));
      }
    }
  }
}

bool TPlayAnimator::RestWhileQuiet(double tickMs, double stillMs) {
  // The change's own frame comes from regular ticks: the rest ends this
  // many intervals before it.
  constexpr double LeadIntervals = 2;
  // The show's clock and the pump's drift apart over a long rest.
  constexpr double LongestMs = 1000;
  // The show's clock (the sound card's) may run faster than the pump's by
  // this share (SDL's disk driver plays about 5 % fast): the rest ends
  // early by as much, so that it still ends before the change.
  constexpr double FastestShowClock = 0.1;
  // After an arrival (a moving pointer, a key) the ticks are regular again
  // for this long, rather than one per event.
  constexpr double RegularAfterArrivalMs = 1000;
  if (!(stillMs > 0) || tickMs < RegularUntil) return false;
  const double rest = std::min(stillMs * (1 - FastestShowClock) - LeadIntervals * Interval, LongestMs);
  if (!(rest > Interval)) return false;
  ++QuietRests;
  // What arrives meets a tick first: a key or a wheel acts on the show's
  // time of its arrival, not on that of the rest's start.
  if (!RestUntil(tickMs + rest, true)) RegularUntil = Clock() + RegularAfterArrivalMs;
  return true;
}

bool TPlayAnimator::RestUntil(double dueMs, bool endOnArrival) {
  // A piece of spare work takes a millisecond or two: none starts closer
  // to the next tick than this.
  constexpr double SpareWorkMarginMs = 4;
  bool spareWork = bool(OnSpareTime);
  for (;;) {
    double left = std::ceil(dueMs - Clock());
    if (!(left > 0) || !Application || Application->GetTerminated()) return true;
    if (endOnArrival && Application->HasWaiting()) return false;
    if (spareWork && left > SpareWorkMarginMs) {
      spareWork = OnSpareTime();
      continue;
    }
    Application->WaitForWake(static_cast<uint32_t>(std::min(left, 1000.0)));
    if (endOnArrival) continue;
    Application->ProcessMessages();
    if (OwnerGone || Stopped) return true;
  }
}
