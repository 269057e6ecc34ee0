#include "core/kvMonitors.h"

namespace {
constexpr const char* KvMonitorsUnit = "kvMonitors";

std::atomic<int32_t> Workers{0};

// Releases a posted object nobody took.
void ReleaseData(TRefObject* data) {
  if (data) data->Release();
}
}  // namespace

int32_t ActiveWorkerCount() { return Workers.load(); }

// TMonitor

void TMonitor::Create() {
  TRefObject::Create();
  Lock = New<TSafeCriticalSection>();
  Gate = New<TCriticalSection>();
  Event = New<TEvent>();
}

void TMonitor::Dispose() {
  Lock.reset();
  Gate.reset();
  Event.reset();
  TRefObject::Dispose();
}

void TMonitor::Enter() { BaseEnter(); }

void TMonitor::BaseEnter() {
  Lock->Enter();
  // The mutex itself is held once, however often the holder entered.
  if (++RecursionCount > 1) Lock->Leave();
  Event->Signal();
}

void TMonitor::Leave() {
  if (--RecursionCount == 0) Lock->Leave();
}

void TMonitor::Reacquire(int32_t savedCount) {
  Lock->Enter();
  RecursionCount = savedCount;
  // Lets the next queued waiter get past its wait as well.
  Event->Signal();
}

void TMonitor::Wait() {
  int32_t saved = RecursionCount;
  try {
    TLockGuard gate(*Gate);
    Event->Reset();
    RecursionCount = 0;
    Lock->Leave();
    SysSleep(0);
    Event->WaitFor(INFINITE);
  } catch (...) {
    Reacquire(saved);
    throw;
  }
  // Blocks until the thread that entered has left.
  Reacquire(saved);
}

void TMonitor::SleepUnlocked(uint32_t ms) {
  int32_t saved = RecursionCount;
  RecursionCount = 0;
  Lock->Leave();
  try {
    SysSleep(ms);
  } catch (...) {
    Reacquire(saved);
    throw;
  }
  Reacquire(saved);
}

// TActiveThread

void TActiveThread::Create(UnicodeString name, std::function<void()> method) {
  TThread::Create(std::move(name));
  Method = std::move(method);
}

bool TActiveThread::AttachAndStart(TActiveThread* thread, TActiveMonitor* monitor) {
  Assert(thread != nullptr, u"", KvMonitorsUnit, 230);
  Assert(monitor != nullptr, u"", KvMonitorsUnit, 231);
  Assert(monitor->GetRefCount() >= 1, u"", KvMonitorsUnit, 232);
  if (!thread->Method) return false;
  monitor->AddRef();
  thread->Monitor = monitor;
  monitor->Worker = TRef<TActiveThread>::Share(thread);
  if (thread->Start()) return true;
  monitor->Worker.reset();
  thread->Monitor = nullptr;
  monitor->Release();
  return false;
}

void TActiveThread::Execute() {
  TActiveMonitor* monitor = Monitor.load();
  if (!monitor) return;
  bool held = false;
  if (monitor->State == amsStarting) {
    monitor->BaseEnter();
    monitor->State = amsRunning;
    held = true;
  }
  // The monitor is left and its reference dropped even when the method
  // raises, so that nobody waits for a worker that is gone.
  auto finish = [&] {
    if (!held) monitor->BaseEnter();
    monitor->State = amsFinished;
    Monitor = nullptr;
    monitor->Leave();
    // May be the last reference: this thread object can be gone after it.
    monitor->Release();
  };
  try {
    Method();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// TActiveMonitor

bool TActiveMonitor::StartWork(std::function<void()> method, bool startLocked) {
  Assert(static_cast<bool>(method), u"", KvMonitorsUnit, 329);
  if (Worker) return false;
  State = startLocked ? amsStarting : amsRunning;
  TRef<TActiveThread> worker = New<TActiveThread>(u"ActiveThread:" + AsciiToUnicode(ClassName()), std::move(method));
  if (!TActiveThread::AttachAndStart(worker.get(), this)) return false;
  Workers.fetch_add(1);
  return true;
}

void TActiveMonitor::Enter() {
  BaseEnter();
  while (State == amsStarting) Wait();
}

void TActiveMonitor::Terminate() {
  TLockGuard guard(*this);
  TerminateRequested = true;
  // Work deep inside the method learns it from its thread.
  if (Worker) Worker->Terminate();
}

void TActiveMonitor::WaitFinished() {
  TLockGuard guard(*this);
  while (State == amsRunning) Wait();
}

int32_t TActiveMonitor::GetState() {
  BaseEnter();
  int32_t state = State;
  Leave();
  return state;
}

void TActiveMonitor::Dispose() {
  TMonitor::Dispose();
  if (Worker) {
    Assert(Worker->Monitor.load() == nullptr, u"", KvMonitorsUnit, 291);
    // Joins the worker; on the worker's own thread that returns at once.
    Worker.reset();
    Workers.fetch_sub(1);
  }
}

// TPostBox

void TPostBox::PostObject(int32_t id, TRefObject* data) {
  TLockGuard guard(*this);
  if (Closed || !Post(id, data)) ReleaseData(data);
}

void TPostBox::Close() {
  TLockGuard guard(*this);
  if (!Closed) {
    Closed = true;
    DoClose();
  }
}

bool TPostBox::IsClosed() {
  TLockGuard guard(*this);
  return Closed;
}

void DoneKvMonitors() {
  uint32_t start = GetRunTime();
  while (Workers.load() > 0 && GetRunTime() - start < 10000) SysSleep(10);
}
