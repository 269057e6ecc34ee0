#include "core/sxThreads2.h"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "core/ProcessAPI.h"
#include "core/kvFrameWork.h"
#include "core/kvScopeEnd.h"

namespace {
constexpr const char* SxThreads2Unit = "sxThreads2";
constexpr uint32_t JoinTimeoutMs = 3000;

std::thread::id MainThreadId;
// The stop request of the TThread running on this thread, while its Execute runs.
thread_local const std::atomic<bool>* CurrentStop = nullptr;
// A second flag a helper of a worker also answers to (TStopScope).
thread_local const std::atomic<bool>* CurrentStopAlso = nullptr;

void ReportLeftRunning(const UnicodeString& name) {
  std::fprintf(stderr, "TThread: \"%s\" did not end within %u ms; left running\n", UnicodeToStdUtf8(name).c_str(),
               JoinTimeoutMs);
}
}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId; }

bool CurrentThreadStopRequested() {
  return (CurrentStop && CurrentStop->load(std::memory_order_relaxed)) ||
         (CurrentStopAlso && CurrentStopAlso->load(std::memory_order_relaxed));
}

const std::atomic<bool>* CurrentThreadStopFlag() { return CurrentStop; }

TStopScope::TStopScope(const std::atomic<bool>* inherited, const std::atomic<bool>* also)
    : SavedStop(CurrentStop), SavedAlso(CurrentStopAlso) {
  CurrentStop = inherited;
  CurrentStopAlso = also;
}

TStopScope::~TStopScope() {
  CurrentStop = SavedStop;
  CurrentStopAlso = SavedAlso;
}

void InitSxThreads2() { MainThreadId = std::this_thread::get_id(); }

// TEvent

bool TEvent::Signal() {
  {
    std::lock_guard guard(Guard);
    Signaled = true;
  }
  Changed.notify_all();
  return true;
}

bool TEvent::Reset() {
  std::lock_guard guard(Guard);
  Signaled = false;
  return true;
}

bool TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock guard(Guard);
  if (Signaled) return true;
  // A wait of the main thread holds its frame up: counted for the stall log.
  const bool counted = IsMainThread();
  const auto start = counted ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  TAtScopeEnd count([counted, start] {
    if (counted)
      MainThreadWork().Waited(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  });
  if (timeoutMs == INFINITE) {
    Changed.wait(guard, [this] { return Signaled; });
    return true;
  }
  return Changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return Signaled; });
}

// TMutex

void TMutex::Create() {
  TRefObject::Create();
  Handle = TMutexHandle::Make();
}

void TMutex::Dispose() {
  Handle.reset();
  TRefObject::Dispose();
}

bool TMutex::WaitFor(uint32_t timeoutMs, bool& abandoned) {
  bool acquired = false;
  if (!Abandoned) {
    switch (Handle->Wait(timeoutMs)) {
      case TWaitResult::Signaled:
        acquired = true;
        break;
      case TWaitResult::Abandoned:
        Abandoned = true;
        Handle->Release();
        break;
      default:
        break;
    }
  }
  abandoned = Abandoned;
  return acquired;
}

bool TMutex::Acquire() {
  bool abandoned = false;
  return WaitFor(INFINITE, abandoned);
}

bool TMutex::Release() { return Handle->Release(); }

// TSafeCriticalSection

void TSafeCriticalSection::Create() {
  TRefObject::Create();
  Handle = TMutexHandle::Make();
}

void TSafeCriticalSection::Dispose() {
  Handle.reset();
  TRefObject::Dispose();
}

void TSafeCriticalSection::Enter() {
  switch (Handle->Wait(INFINITE)) {
    case TWaitResult::Signaled:
      return;
    case TWaitResult::Abandoned:
      Abandoned = true;
      return;
    default:
      AssertFailure(u"Error: TSafeCriticalSection.Enter", SxThreads2Unit, 420);
  }
}

void TSafeCriticalSection::Leave() { Handle->Release(); }

// TInterlockedCounter

void TInterlockedCounter::Create(int32_t initial) {
  TRefObject::Create();
  Value = initial;
}

// TThread

void TThread::Create(UnicodeString name) {
  TRefObject::Create();
  Name = std::move(name);
}

bool TThread::Start() {
  if (IsRunning()) return false;
  RunMutex = New<TMutex>();
  CloseHandle();
  Terminated = false;
  StartedEvent = New<TEvent>();
  Run = std::make_shared<TRunState>();
  try {
    Handle = std::thread(&TThread::Body, this, Run);
  } catch (const std::system_error&) {
    // Nothing runs: look like a thread that was never started.
    RunMutex.reset();
    StartedEvent.reset();
    Run.reset();
    return false;
  }
  Run->Launched = true;
  Run->Launched.notify_one();
  return true;
}

void TThread::Body(TThread* self, std::shared_ptr<TRunState> state) {
  // A body that disposes its own object must not do so while Start is
  // still storing the handle.
  state->Launched.wait(false);
  state->SystemId = ProcessAPI().CurrentThreadId();
  // Once the process closes its locks no new work starts.
  if (!ThreadCoInitialize()) {
    state->BodyEnded = true;
    return;
  }
  try {
    if (!self->RunMutex->Acquire()) throw EMutexTakeOwnershipError();
    self->StartedEvent->Signal();
    // The object may be gone once Execute returns (disposed on this thread):
    // nothing below touches it.
    CurrentStop = &self->Terminated;
    self->Execute();
    CurrentStop = nullptr;
  } catch (const std::exception& e) {
    CurrentStop = nullptr;
    ShowException(&e);
  } catch (...) {
    CurrentStop = nullptr;
    ShowException(nullptr);
  }
  ThreadCoUninitialize();
  state->BodyEnded = true;
  // The run mutex is never released: the thread's end abandons it.
}

void TThread::Terminate() { Terminated = true; }

bool TThread::IsRunning() {
  if (!RunMutex || Run->BodyEnded) return false;
  bool abandoned = false;
  if (RunMutex->WaitFor(0, abandoned)) {
    // Started, but the body does not own its run mutex yet.
    RunMutex->Release();
    return true;
  }
  return !abandoned;
}

bool TThread::WaitForTimeout(uint32_t timeoutMs) {
  // A body that ended without taking its run mutex (refused at shutdown)
  // never signals StartedEvent: it has finished all the same.
  if (Run && Run->BodyEnded) return true;
  if (StartedEvent && !StartedEvent->WaitFor(timeoutMs)) return false;
  if (!RunMutex) return true;
  bool abandoned = false;
  bool acquired = RunMutex->WaitFor(timeoutMs, abandoned);
  return acquired || abandoned;
}

void TThread::Kill() {
  if (!IsRunning() || LeftRunning) return;
  // A thread cannot be ended safely from outside here: it is reported and
  // keeps running detached; its object's memory stays with it.
  ReportLeftRunning(Name);
  LeftRunning = true;
}

bool TThread::SetPriority(int32_t priority) {
  int64_t id = Run ? Run->SystemId.load() : 0;
  if (id == 0 || !ProcessAPI().SetThreadPriority(id, priority)) return false;
  Priority = priority;
  return true;
}

void TThread::CloseHandle() {
  if (!Handle.joinable()) return;
  if (LeftRunning || Handle.get_id() == std::this_thread::get_id())
    Handle.detach();
  else
    Handle.join();
}

void TThread::Dispose() {
  Terminate();
  if (!WaitForTimeout(JoinTimeoutMs)) Kill();
  CloseHandle();
  if (LeftRunning) {
    // The running thread still reads this object (Terminated, its own
    // fields): keep one reference for it so the memory is never freed.
    AddRef();
  } else {
    RunMutex.reset();
    StartedEvent.reset();
  }
  TRefObject::Dispose();
}
