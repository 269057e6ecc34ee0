// Threads, locks and signals as reference-counted objects.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "core/SysLock.h"
#include "core/SysObj.h"

OSTREL_COMMON_EXCEPTION(EThreadError, TCommonException);
OSTREL_COMMON_EXCEPTION(EMutexTakeOwnershipError, EThreadError);

// True on the thread that ran the start-up of the units (the main thread).
bool IsMainThread();
// True on a worker thread (a TThread running its Execute) that was asked
// to terminate: long steps deep in its work (unpacking a show's entry)
// give up instead of holding the end of the show.
bool CurrentThreadStopRequested();
// The flag CurrentThreadStopRequested reads on this thread (null: none),
// for the helpers a worker starts.
const std::atomic<bool>* CurrentThreadStopFlag();
// For its scope a helper thread of a worker counts as asked to stop when
// the worker is (its CurrentThreadStopFlag) or when `also` is set: a
// decode on the helper leaves as one on the worker does.
class TStopScope {
 public:
  TStopScope(const std::atomic<bool>* inherited, const std::atomic<bool>* also = nullptr);
  ~TStopScope();
  TStopScope(const TStopScope&) = delete;
  TStopScope& operator=(const TStopScope&) = delete;

 private:
  const std::atomic<bool>* SavedStop;
  const std::atomic<bool>* SavedAlso;
};

// Recursive lock for its owning thread; the cheapest lock.
class TCriticalSection : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }
  void Enter() { Section.lock(); }
  // Enters when no other thread holds it; false at once otherwise.
  bool TryEnter() { return Section.try_lock(); }
  void Leave() { Section.unlock(); }

 private:
  std::recursive_mutex Section;
};

// Manual-reset signal, made non-signalled.
class TEvent : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }
  bool Signal();
  bool Reset();
  // True only when the wait ended with the event signalled.
  bool WaitFor(uint32_t timeoutMs);

 private:
  std::mutex Guard;
  std::condition_variable Changed;
  bool Signaled = false;
};

// Recursive mutex that reports a dead owner. Once found abandoned, it
// stays so: later waits answer false at once.
class TMutex : public TRefObject {
 public:
  void Create();
  // True when acquired. An abandoned mutex is released again at once and
  // answers false; abandoned receives the current Abandoned.
  bool WaitFor(uint32_t timeoutMs, bool& abandoned);
  bool Acquire();
  bool Release();
  bool IsAbandoned() const { return Abandoned; }

 protected:
  void Dispose() override;

 private:
  std::shared_ptr<TMutexHandle> Handle;
  bool Abandoned = false;
};

// The lock most units use where a waiter must learn that the previous owner
// died: Enter goes on after an abandoned owner and records it.
class TSafeCriticalSection : public TRefObject {
 public:
  void Create();
  void Enter();
  void Leave();
  bool IsAbandoned() const { return Abandoned; }

 protected:
  void Dispose() override;

 private:
  std::shared_ptr<TMutexHandle> Handle;
  std::atomic<bool> Abandoned{false};
};

class TInterlockedCounter : public TRefObject {
 public:
  void Create(int32_t initial);
  // Adds one; returns the new value.
  int32_t Increment() { return Value.fetch_add(1) + 1; }
  int32_t GetValue() const { return Value.load(); }

 private:
  std::atomic<int32_t> Value{0};
};

// Base of every worker thread. Each run owns a fresh run mutex for its whole
// life and never releases it: once the thread has ended the mutex is found
// abandoned, which is how waiters learn that it finished. Disposal asks the
// thread to terminate and joins it for 3000 ms; a thread still running after
// that cannot be killed safely here, so it is reported and left running,
// and the object's memory is left to it (never freed).
class TThread : public TRefObject {
 public:
  void Create(UnicodeString name);
  // False when the thread is still running.
  bool Start();
  // Sets the stop request that Execute polls.
  virtual void Terminate();
  bool IsRunning();
  // True when the thread has finished (or was never started). The time-out
  // applies to each of the two waits in turn.
  bool WaitForTimeout(uint32_t timeoutMs);
  bool WaitFor() { return WaitForTimeout(INFINITE); }
  // Stops waiting for a thread that does not end: it is reported and left
  // running on its own.
  void Kill();
  // The system's thread priority (-15..15, 0 normal).
  int32_t GetPriority() const { return Priority.load(); }
  // False when the system refused (raising needs privileges here).
  bool SetPriority(int32_t priority);

  const UnicodeString& GetName() const { return Name; }
  bool GetTerminated() const { return Terminated.load(std::memory_order_relaxed); }
  // True once a join gave up and the thread was left running.
  bool IsLeftRunning() const { return LeftRunning; }

 protected:
  // The thread's work, run on the new thread.
  virtual void Execute() = 0;
  void Dispose() override;

  // Atomic so that the owner's request and Execute's polling need no lock.
  std::atomic<bool> Terminated{false};

 private:
  // What the thread itself keeps of its run, shared so that it outlives an
  // object disposed on the thread or left running.
  struct TRunState {
    std::atomic<bool> Launched{false};  // Start has stored the handle
    std::atomic<bool> BodyEnded{false};
    std::atomic<int64_t> SystemId{0};
  };
  static void Body(TThread* self, std::shared_ptr<TRunState> state);
  void CloseHandle();

  TRef<TMutex> RunMutex;
  std::thread Handle;
  TRef<TEvent> StartedEvent;
  UnicodeString Name;
  std::shared_ptr<TRunState> Run;
  std::atomic<int32_t> Priority{0};
  bool LeftRunning = false;
};

void InitSxThreads2();
