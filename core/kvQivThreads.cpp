#include "core/kvQivThreads.h"

namespace {
constexpr const char* KvQivThreadsUnit = "kvQivThreads";

// Frees one object handed to the killer.
void FreeHandedOver(TRefObject* object) {
  if (!object) return;
  if (TActiveMonitor* monitor = dynamic_cast<TActiveMonitor*>(object)) monitor->WaitFinished();
  object->Release();
}
}  // namespace

// TQivThread

void TQivThread::Create() {
  TThread::Create(u"");
  Events = New<TThreadEventList>();
  Events->InvokeHook = [this](TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) {
    ProcessEvent(sender, eventId, data, handled);
  };
}

void TQivThread::Dispose() {
  // Terminates (closing Events) and joins.
  TThread::Dispose();
  if (Events) {
    // Whoever still holds the list must not reach this object through it.
    Events->InvokeHook = nullptr;
    Events.reset();
  }
}

void TQivThread::Terminate() {
  if (Events) Events->Close();
  TThread::Terminate();
}

bool TQivThread::Start() {
  if (IsRunning()) return false;
  // Set before the thread exists: a run that ends at once clears it, and
  // nothing here may overwrite that afterwards.
  Running = true;
  bool started = TThread::Start();
  if (!started) Running = false;
  return started;
}

void TQivThread::Stop() {
  Terminate();
  WaitFor();
}

void TQivThread::Execute() {
  try {
    Init();
    while (!GetTerminated()) Step();
  } catch (...) {
    // The thread ends here: it no longer counts as running.
    Running = false;
    throw;
  }
  Done();
}

// TKillThread

void TKillThread::Create() {
  TActiveMonitor::Create();
  StartWork([this] { Run(); }, false);
}

void TKillThread::Dispose() {
  Assert(Queue.empty(), u"", KvQivThreadsUnit, 156);
  TActiveMonitor::Dispose();
}

void TKillThread::Add(TRefObject* object) {
  {
    TLockGuard guard(*this);  // entering wakes the worker
    if (!TerminateRequested) {
      Queue.push_front(object);
      return;
    }
  }
  if (object) object->Release();
}

int32_t TKillThread::QueuedCount() {
  TLockGuard guard(*this);
  return static_cast<int32_t>(Queue.size());
}

void TKillThread::Run() {
  for (;;) {
    TRefObject* object = nullptr;
    {
      TLockGuard guard(*this);
      while (!TerminateRequested && Queue.empty()) Wait();
      if (Queue.empty()) return;
      object = Queue.back();
      Queue.pop_back();
    }
    FreeHandedOver(object);
  }
}
