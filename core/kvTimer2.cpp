#include "core/kvTimer2.h"

#include <algorithm>
#include <atomic>

#include "core/SystemInfoAPI.h"
#include "core/SysLock.h"

namespace {
constexpr const char* KvTimer2Unit = "kvTimer2";

// Clock state. Extended is the last counter value read, with the number of
// wraps seen in its high 32 bits; GetTimeMs is Extended - Origin. One atomic
// word, so that a wrap is counted once however many threads see it.
std::atomic<TTickSource> Source{&TimeGetTime};
std::atomic<uint64_t> Extended{0};
std::atomic<int64_t> Origin{0};

uint64_t ReadExtended() {
  uint64_t last = Extended.load(std::memory_order_acquire);
  for (;;) {
    // Read after loading last, so this value is at least as new as the one
    // behind it: a fall of more than half the range can only be a wrap.
    uint32_t tick = Source.load(std::memory_order_relaxed)();
    uint32_t lastTick = static_cast<uint32_t>(last);
    uint64_t wraps = last >> 32;
    if (lastTick > tick && lastTick - tick > 0x7FFFFFFFu) ++wraps;
    uint64_t now = (wraps << 32) | tick;
    if (now == last) return now;
    // Another thread stored a reading meanwhile: start again from it with a
    // fresh value, or a stale one could count the wrap a second time.
    if (Extended.compare_exchange_weak(last, now, std::memory_order_acq_rel, std::memory_order_acquire)) return now;
  }
}

void StartClock(int64_t from) {
  uint32_t tick = Source.load()();
  Extended.store(tick);
  Origin.store(static_cast<int64_t>(tick) - from);
}

TMultiTimer* MultiTimer = nullptr;
}  // namespace

// Clock

int64_t GetTimeMs() { return static_cast<int64_t>(ReadExtended()) - Origin.load(std::memory_order_relaxed); }

double TimeGetTime64() { return static_cast<double>(GetTimeMs()); }

void DelayMs(uint32_t milliseconds) { SysSleep(milliseconds); }

void BeginTimerPeriod(uint32_t) {}

void EndTimerPeriod(uint32_t) {}

void GetLocalSystemTime(TSystemTime& time) { SystemInfoAPI().GetLocalTime(time); }

TTickSource SetTickSource(TTickSource source) {
  int64_t now = GetTimeMs();
  TTickSource previous = Source.exchange(source ? source : &TimeGetTime);
  StartClock(now);
  return previous;
}

// TCustomTimer

TPlatformTimerAPI* PlatformTimerAPIClass = nullptr;

namespace {
// A system without timers.
class TNoPlatformTimerAPI final : public TPlatformTimerAPI {
 public:
  TRef<TCustomTimer> CreateTimer() override { return nullptr; }
};
}  // namespace

TPlatformTimerAPI& PlatformTimerAPI() {
  static TNoPlatformTimerAPI none;
  TPlatformTimerAPI* api = PlatformTimerAPIClass;
  return api ? *api : none;
}

void TCustomTimer::Create(int32_t interval) {
  TRefObject::Create();
  Interval = interval;
}

void TCustomTimer::Dispose() {
  if (Enabled) SetEnabled(false);
  TRefObject::Dispose();
}

void TCustomTimer::SetEnabled(bool value) {
  if (value == Enabled) return;
  Enabled = value;
  UpdateTimer();
}

void TCustomTimer::SetInterval(int32_t value) {
  if (value == Interval) return;
  Interval = value;
  UpdateTimer();
}

void TCustomTimer::SetOnTimer(TTimerNotify method) {
  if (!method && !OnTimer) return;
  OnTimer = std::move(method);
  UpdateTimer();
}

void TCustomTimer::DoTimer() {
  if (!Enabled || !OnTimer) return;
  // A copy: the method may replace itself while it runs.
  TTimerNotify method = OnTimer;
  method(this);
}

// TMultiTimer

void TMultiTimer::Create() {
  TRefObject::Create();
  PlatformTimer = PlatformTimerAPI().CreateTimer();
  Assert(PlatformTimer != nullptr, u"", KvTimer2Unit, 138);
  PlatformTimer->SetOnTimer([this](TCustomTimer* sender) { Tick(sender); });
}

void TMultiTimer::Dispose() {
  Assert(LiveCount == 0, u"", KvTimer2Unit, 148);
  if (PlatformTimer) {
    // A tick already queued must not reach this object any more.
    PlatformTimer->SetEnabled(false);
    PlatformTimer->SetOnTimer(nullptr);
    PlatformTimer.reset();
  }
  Events.clear();
  TRefObject::Dispose();
}

TMultiTimerEvent* TMultiTimer::Add(TTimerCallback callback, int32_t interval, int32_t param) {
  TMultiTimerEvent* event = New<TMultiTimerEvent>().Detach();  // the list's pin
  event->Callback = std::move(callback);
  event->Interval = interval;
  event->Param = param;
  event->StartTime = static_cast<uint32_t>(GetTimeMs());
  event->Due = event->StartTime + static_cast<uint32_t>(interval);
  event->Busy = 1;
  Events.push_back(event);
  ++LiveCount;
  // The platform timer fires before this event is due: nothing to change.
  if (PlatformTimer->GetEnabled() && static_cast<int32_t>(static_cast<uint32_t>(NextDue) - event->Due) <= 0) return event;
  PlatformTimer->SetInterval(interval);
  NextDue = static_cast<int32_t>(event->Due);
  PlatformTimer->SetEnabled(true);
  return event;
}

void TMultiTimer::Pin(TMultiTimerEvent* event) {
  Assert(event != nullptr, u"", KvTimer2Unit, 156);
  ++event->Busy;
}

void TMultiTimer::Unpin(TMultiTimerEvent* event) {
  Assert(event != nullptr, u"", KvTimer2Unit, 162);
  if (--event->Busy > 0) return;
  RemoveSlot(event);
  --LiveCount;
  event->Release();
  if (LiveCount == 0) PlatformTimer->SetEnabled(false);
}

void TMultiTimer::RemoveSlot(TMultiTimerEvent* event) {
  auto slot = std::find(Events.begin(), Events.end(), event);
  if (slot == Events.end()) return;
  if (Walks > 0)
    *slot = nullptr;  // swept when the walk ends
  else
    Events.erase(slot);
}

void TMultiTimer::Tick(TCustomTimer*) {
  int32_t minWait = 0x7FFFFFFF;
  uint32_t now = static_cast<uint32_t>(GetTimeMs());
  ++Walks;
  auto endWalk = [this] {
    if (--Walks == 0) std::erase(Events, nullptr);
  };
  try {
    // Events added by a callback are visited by this walk too.
    for (size_t i = 0; i < Events.size(); ++i) {
      TMultiTimerEvent* event = Events[i];
      if (!event) continue;
      Pin(event);
      int32_t wait = static_cast<int32_t>(event->Due - now);
      if (wait < 1) {
        // Whole periods up to the first due time after now; a late tick
        // fires once and counts the periods it skipped.
        int64_t periods = (static_cast<int64_t>(event->Interval) - wait) / event->Interval;
        event->Due += static_cast<uint32_t>(periods * event->Interval);
        wait = static_cast<int32_t>(event->Due - now);
        event->Missed = static_cast<int32_t>(periods - 1);
        event->Count = static_cast<int32_t>(static_cast<uint32_t>(event->Count) + static_cast<uint32_t>(periods));
        try {
          event->Callback(event);
        } catch (...) {
          Unpin(event);
          throw;
        }
      }
      minWait = std::min(minWait, wait);
      Unpin(event);
    }
  } catch (...) {
    endWalk();
    throw;
  }
  endWalk();
  // The platform timer follows the nearest due time both ways: a tick that
  // came a millisecond early must not leave it firing every millisecond
  // for as long as any event lives.
  if (minWait != 0x7FFFFFFF && minWait != PlatformTimer->GetInterval()) PlatformTimer->SetInterval(minWait);
  // When the platform timer fires next: an event added before then with an
  // earlier due time shortens it.
  NextDue = static_cast<int32_t>(now + static_cast<uint32_t>(PlatformTimer->GetInterval()));
}

TMultiTimer* GetMultiTimer() { return MultiTimer; }

TMultiTimerEvent* AddMultiTimerEvent(TTimerCallback callback, int32_t interval, int32_t param) {
  if (interval <= 0 || !callback) return nullptr;
  if (!MultiTimer) MultiTimer = New<TMultiTimer>().Detach();
  return MultiTimer->Add(std::move(callback), interval, param);
}

void RemoveMultiTimerEvent(TMultiTimerEvent*& handle) {
  if (!handle) return;
  Assert(MultiTimer != nullptr, u"", KvTimer2Unit, 250);
  TMultiTimerEvent* event = std::exchange(handle, nullptr);
  MultiTimer->Unpin(event);
}

// TMultiTimerLink

void TMultiTimerLink::SetActive(bool value) {
  if (value == IsActive()) return;
  if (!value)
    RemoveMultiTimerEvent(Handle);
  else if (Callback && Interval > 0)
    Handle = AddMultiTimerEvent(Callback, Interval, Param);
}

TMultiTimerLink::~TMultiTimerLink() {
  // After the unit has ended there is nothing left to stop.
  if (MultiTimer) Stop();
}

void TMultiTimerLink::Stop() {
  if (Handle) RemoveMultiTimerEvent(Handle);
}

void TMultiTimerLink::SetCallback(TTimerCallback callback) {
  Callback = std::move(callback);
  if (!Handle) return;
  RemoveMultiTimerEvent(Handle);
  Handle = AddMultiTimerEvent(Callback, Interval, Param);
}

void TMultiTimerLink::SetInterval(int32_t interval) {
  if (interval == Interval) return;
  Interval = interval;
  if (!Handle) return;
  RemoveMultiTimerEvent(Handle);
  Handle = AddMultiTimerEvent(Callback, Interval, Param);
}

// Unit

void InitKvTimer2() { StartClock(0); }

void DoneKvTimer2() {
  if (TMultiTimer* timer = std::exchange(MultiTimer, nullptr)) timer->Release();
}
