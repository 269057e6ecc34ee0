/*
 * Implements a recursive mutex handle that reports a dead owner, a process-wide table of every
 * lock handle with a shutdown gate for worker threads, and small timing helpers built on
 * std::chrono::steady_clock. Each thread keeps a thread-local list of the handles it owns, and
 * that list's destructor hands them on as abandoned when the thread ends. FreeLocks first closes
 * the gate, then waits for the worker count to reach zero, and only then closes every handle,
 * newest first. InitSysLock sets the origin that GetRunTime measures from, and DoneSysLock calls
 * FreeLocks with a 5000 ms limit.
 */
#include "core/SysLock.h"

#include <algorithm>
#include <chrono>

#include "core/sxExceptions.h"

namespace {
constexpr const char* SysLockUnit = "SysLock";

// The mutexes a thread holds. When the thread ends, whatever it still holds
// is handed on as abandoned, as the system does for a dead owner.
struct THeldMutexes {
  std::vector<std::shared_ptr<TMutexHandle>> Held;
  // Handles are still listed here only if the thread never released them, and the shared pointers
  // keep them alive until this point.
  ~THeldMutexes() {
    std::thread::id self = std::this_thread::get_id();
    for (const std::shared_ptr<TMutexHandle>& handle : Held) handle->OwnerEnded(self);
  }
};

THeldMutexes& HeldByThisThread() {
  thread_local THeldMutexes held;
  return held;
}

uint32_t UnitStartTime = 0;
}  // namespace

TWaitResult TMutexHandle::Wait(uint32_t timeoutMs) {
  std::thread::id self = std::this_thread::get_id();
  std::unique_lock guard(Guard);
  if (Closed) return TWaitResult::Failed;
  // A recursive entry only raises the count and does not add the handle to the held list again, so
  // the list holds one entry per owned handle.
  if (Owner == self) {
    ++Recursion;
    return TWaitResult::Signaled;
  }
  // Treating Closed as free wakes waiters blocked in the wait when Close runs, and the check below
  // turns that wake-up into Failed.
  auto isFree = [this] { return Owner == std::thread::id() || Closed; };
  if (timeoutMs == INFINITE)
    Freed.wait(guard, isFree);
  else if (!Freed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
    return TWaitResult::Timeout;
  if (Closed) return TWaitResult::Failed;
  Owner = self;
  Recursion = 1;
  HeldByThisThread().Held.push_back(shared_from_this());
  // Only the first thread to acquire after an abandonment sees Abandoned, because it clears the
  // flag.
  if (AbandonPending) {
    AbandonPending = false;
    return TWaitResult::Abandoned;
  }
  return TWaitResult::Signaled;
}

bool TMutexHandle::Release() {
  std::thread::id self = std::this_thread::get_id();
  // If that list entry were the last reference, dropping it inside the guarded scope would destroy
  // Guard while it is still locked.
  std::shared_ptr<TMutexHandle> keep;  // dropped after the guard is released
  {
    std::lock_guard guard(Guard);
    if (Owner != self) return false;
    // For example, after three Waits by the owner, Recursion is 3, so the first two Releases
    // return true with ownership kept and the third frees the handle.
    if (--Recursion > 0) return true;
    Owner = std::thread::id();
    std::vector<std::shared_ptr<TMutexHandle>>& held = HeldByThisThread().Held;
    auto it = std::find_if(held.begin(), held.end(), [this](const auto& h) { return h.get() == this; });
    if (it != held.end()) {
      keep = std::move(*it);
      held.erase(it);
    }
  }
  Freed.notify_one();
  return true;
}

void TMutexHandle::Close() {
  {
    std::lock_guard guard(Guard);
    Closed = true;
  }
  Freed.notify_all();
}

void TMutexHandle::OwnerEnded(std::thread::id owner) {
  {
    std::lock_guard guard(Guard);
    if (Owner != owner) return;
    Owner = std::thread::id();
    Recursion = 0;
    AbandonPending = true;
  }
  Freed.notify_one();
}

// TLockTable

void TLockTable::CreateLock(TLock& lock) {
  lock.Handle = TMutexHandle::Make();
  // Capacity grows 16, 32, 64, and so on, so push_back never reallocates, which the Assert checks.
  if (LockHandles.size() == LockHandles.capacity()) LockHandles.reserve(LockHandles.empty() ? 16 : LockHandles.capacity() * 2);
  Assert(LockHandles.size() < LockHandles.capacity(), u"", SysLockUnit, 171);
  LockHandles.push_back(lock.Handle);
}

bool TLockTable::FreeLocks(uint32_t timeoutMs) {
  uint32_t start = TimeGetTime();
  // Closing is set before waiting so that ThreadCoInitialize refuses new workers, and it stays set
  // after a time-out.
  Closing = true;
  while (ComThreads.load() > 0) {
    std::this_thread::yield();
    // The unsigned subtraction still gives the elapsed time correctly when the clock wraps.
    if (TimeGetTime() - start > timeoutMs) return false;
  }
  for (auto it = LockHandles.rbegin(); it != LockHandles.rend(); ++it) (*it)->Close();
  LockHandles.clear();
  return true;
}

bool TLockTable::ThreadCoInitialize() {
  if (Closing.load()) return false;
  ComThreads.fetch_add(1);
  return true;
}

int32_t TLockTable::ThreadCoUninitialize() { return ComThreads.fetch_sub(1) - 1; }

TLockTable& LockTable() {
  // Never destroyed: worker threads may still end after static destruction.
  static TLockTable* table = new TLockTable;
  return *table;
}

void CreateLock(TLock& lock) { LockTable().CreateLock(lock); }

void EnterLock(TLock& lock) {
  // A lock that CreateLock never made gives Failed, which trips the Assert.
  TWaitResult result = lock.Handle ? lock.Handle->Wait(INFINITE) : TWaitResult::Failed;
  Assert(result == TWaitResult::Signaled || result == TWaitResult::Abandoned, u"", SysLockUnit, 183);
}

void LeaveLock(TLock& lock) {
  if (lock.Handle) lock.Handle->Release();
}

bool FreeLocks(uint32_t timeoutMs) { return LockTable().FreeLocks(timeoutMs); }

bool ThreadCoInitialize() { return LockTable().ThreadCoInitialize(); }

int32_t ThreadCoUninitialize() { return LockTable().ThreadCoUninitialize(); }

intptr_t AtomicCmpExchange(std::atomic<intptr_t>& target, intptr_t newValue, intptr_t comparand) {
  target.compare_exchange_strong(comparand, newValue);
  // On failure, compare_exchange_strong writes the current value into comparand; on success,
  // comparand already equals the previous value.
  return comparand;  // holds the previous value either way
}

int32_t GetCpuCount() {
  static const int32_t count = [] {
    unsigned reported = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown.
    return reported == 0 ? 1 : static_cast<int32_t>(reported);
  }();
  return count;
}

void SysSleep(uint32_t milliseconds) {
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint32_t TimeGetTime() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t GetRunTime() { return TimeGetTime() - UnitStartTime; }

void InitSysLock() { UnitStartTime = TimeGetTime(); }

void DoneSysLock() { FreeLocks(5000); }
