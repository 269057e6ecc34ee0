// The lightest lock of the system, the mutex handle behind every lock that
// reports a dead owner, and small process helpers (COM gate, processor
// count, sleep, run time).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A wait without time-out.
constexpr uint32_t INFINITE = 0xFFFFFFFF;

enum class TWaitResult {
  Signaled,   // acquired
  Abandoned,  // acquired; the previous owner ended without releasing it
  Timeout,
  Failed,     // the handle was closed
};

// An unnamed mutex as the system knows it: recursive for its owning thread,
// and when the owner thread ends while holding it, the next waiter acquires
// it and is told that it was abandoned (once). Shared between its holders
// and the owner thread's exit bookkeeping, so it lives as long as either.
class TMutexHandle : public std::enable_shared_from_this<TMutexHandle> {
 public:
  static std::shared_ptr<TMutexHandle> Make() { return std::make_shared<TMutexHandle>(); }

  TWaitResult Wait(uint32_t timeoutMs);
  // False when the calling thread does not own the mutex.
  bool Release();
  // Later waits fail; an owner keeps what it holds until it releases.
  void Close();

  // Called by the thread-exit bookkeeping of the owner thread.
  void OwnerEnded(std::thread::id owner);

 private:
  std::mutex Guard;
  std::condition_variable Freed;
  std::thread::id Owner;
  int32_t Recursion = 0;
  bool AbandonPending = false;
  bool Closed = false;
};

// A lock embedded in its owner as a plain field; made by CreateLock.
struct TLock {
  std::shared_ptr<TMutexHandle> Handle;
};

// Every lock handle made by CreateLock, and the gate that keeps worker
// threads from starting COM work once the process closes its locks.
class TLockTable {
 public:
  void CreateLock(TLock& lock);
  // Waits (Sleep(0) steps) while COM threads remain, up to timeoutMs; false
  // without closing anything on time-out, else closes every lock, newest
  // first.
  bool FreeLocks(uint32_t timeoutMs);
  bool ThreadCoInitialize();
  int32_t ThreadCoUninitialize();

  int32_t LockCount() const { return static_cast<int32_t>(LockHandles.size()); }
  int32_t LockCapacity() const { return static_cast<int32_t>(LockHandles.capacity()); }
  int32_t ComThreadCount() const { return ComThreads.load(); }
  bool ClosingLocks() const { return Closing.load(); }

 private:
  // No lock of its own: locks are made while caches and registries are
  // built, normally during start-up or on the main thread.
  std::vector<std::shared_ptr<TMutexHandle>> LockHandles;
  std::atomic<int32_t> ComThreads{0};
  std::atomic<bool> Closing{false};
};

// The process-wide table.
TLockTable& LockTable();

void CreateLock(TLock& lock);
// Waits without time-out; an abandoned lock counts as acquired.
void EnterLock(TLock& lock);
void LeaveLock(TLock& lock);
bool FreeLocks(uint32_t timeoutMs);

// Holds a lock for its scope: entered when made (or adopted, already held,
// with std::adopt_lock), left when the scope ends, by an exception too. For
// every lock of the system with Enter and Leave (TCriticalSection,
// TSafeCriticalSection, TMonitor, ...) and for TLock:
//   TLockGuard guard(*Lock);
template <class TLockable>
class TLockGuard {
 public:
  explicit TLockGuard(TLockable& lock) : Lock(lock) { Lock.Enter(); }
  TLockGuard(TLockable& lock, std::adopt_lock_t) : Lock(lock) {}
  ~TLockGuard() { Lock.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLockable& Lock;
};

template <>
inline TLockGuard<TLock>::TLockGuard(TLock& lock) : Lock(lock) {
  EnterLock(lock);
}
template <>
inline TLockGuard<TLock>::~TLockGuard() {
  LeaveLock(Lock);
}

// Worker bodies call these around their work. COM does not exist here: only
// the count of threads inside and the shutdown gate remain.
bool ThreadCoInitialize();
int32_t ThreadCoUninitialize();

// Stores newValue when target equals comparand; returns the previous value.
intptr_t AtomicCmpExchange(std::atomic<intptr_t>& target, intptr_t newValue, intptr_t comparand);
// Number of processors, asked once; at least 1.
int32_t GetCpuCount();
// Sleep(0) gives up the rest of the time slice.
void SysSleep(uint32_t milliseconds);
// Milliseconds of a monotonic clock (wraps after about 49.7 days).
uint32_t TimeGetTime();
// Milliseconds since the unit started.
uint32_t GetRunTime();

void InitSysLock();
void DoneSysLock();
