/*
 * Sizes the charges for pictures and holds working memory under one lock, so those charges are
 * taken one at a time, and one that does not fit may wait for the others to end. Scoped guards set
 * thread-local flags that change this behaviour on their thread, and a thread-local chain of
 * TLoadRefusal objects decides whether a refusal is kept or logged.
 */
#include "imaging/PictureCost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/sxLog.h"
#include "core/sxThreads2.h"

TPictureBudget::TCharge TakePictureBytes(int64_t bytes) {
  int32_t reduction = 0;
  // A single reduction whose cost is the bytes themselves, so either all of them are taken or
  // none.
  return DecodedPictures().Take([bytes](int32_t) { return bytes; }, 0, 0, reduction);
}

int32_t LastUsefulReduction(int64_t width, int64_t height) {
  // For 12000 x 9000 the longer side goes 12000, 6000, 3000, 1500, 750, 375, so 5 is returned; 30
  // halvings bound the loop.
  int32_t last = 0;
  while (last < 30 && std::max(ReducedSide(width, last), ReducedSide(height, last)) > MinReducedPictureSide) ++last;
  return last;
}

int64_t StoredPictureCost(int64_t width, int64_t height, int32_t storeBytes, int32_t workBytes, int32_t r) {
  const int64_t pixels = ReducedSide(width, r) * ReducedSide(height, r);
  // Four thirds counts the smaller levels (a quarter, a sixteenth and so on of this one). For 4000
  // x 3000 at r 1 with 4 and 3 bytes, the 3,000,000 pixels give 16,000,000 plus 9,000,000 bytes.
  return pixels * storeBytes * 4 / 3 + pixels * workBytes;
}

namespace {

// The decodes holding working memory, and the signal of one ending.
std::mutex WorkingLock;
std::condition_variable WorkingGiven;
int32_t WorkingHolders = 0;
thread_local bool NoWaitHere = false;
thread_local bool OnlyWhereFreeHere = false;

}  // namespace

TWorkingMemoryCharge::TNoWait::TNoWait() : Saved(NoWaitHere) { NoWaitHere = true; }
TWorkingMemoryCharge::TNoWait::~TNoWait() { NoWaitHere = Saved; }
TWorkingMemoryCharge::TOnlyWhereFree::TOnlyWhereFree() : Saved(OnlyWhereFreeHere) { OnlyWhereFreeHere = true; }
TWorkingMemoryCharge::TOnlyWhereFree::~TOnlyWhereFree() { OnlyWhereFreeHere = Saved; }

TWorkingMemoryCharge::TWorkingMemoryCharge(int64_t bytes, int64_t keptBytes) {
  // Under TNoWait a large charge is put off without the budget even being tried.
  if (NoWaitHere && bytes > LongDecodeWorkingBytes) {
    Waits = true;
    return;
  }
  std::unique_lock lock(WorkingLock);
  for (;;) {
    // Working and kept bytes are taken as one, so either both fit or nothing is taken, and nothing
    // is held while waiting.
    Charge = TakePictureBytes(bytes + keptBytes);
    if (Charge.GetBytes() == bytes + keptBytes) break;
    if (OnlyWhereFreeHere) {
      Waits = true;
      return;
    }
    // No other decode holds working memory that could come back, so the charge is refused: neither
    // Held nor WouldWait.
    if (WorkingHolders == 0) return;
    if (NoWaitHere || CurrentThreadStopRequested()) {
      Waits = true;
      return;
    }
    // Pictures let go elsewhere make room too: looked at again now and then.
    WorkingGiven.wait_for(lock, std::chrono::milliseconds(50));
  }
  // The kept bytes move to their own charge, which TakeKept can hand on to outlive this one.
  Kept = Charge.Split(keptBytes);
  ++WorkingHolders;
  IsHeld = true;
}

bool TWorkingMemoryCharge::WaitUntilNoneHeld() {
  std::unique_lock lock(WorkingLock);
  while (WorkingHolders > 0) {
    if (CurrentThreadStopRequested()) return false;
    WorkingGiven.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

TWorkingMemoryCharge::~TWorkingMemoryCharge() {
  if (!IsHeld) return;
  {
    std::lock_guard lock(WorkingLock);
    Charge.Release();
    Kept.Release();
    --WorkingHolders;
  }
  WorkingGiven.notify_all();
}

namespace {
thread_local TLoadRefusal* HeldRefusal = nullptr;
}  // namespace

// Refusals nest per thread: the innermost one receives the reasons, and its end restores the one
// around it.
TLoadRefusal::TLoadRefusal() : Outer(HeldRefusal) { HeldRefusal = this; }
TLoadRefusal::~TLoadRefusal() { HeldRefusal = Outer; }

void RefusePicture(const UnicodeString& name, const UnicodeString& reason) {
  // A held refusal keeps only the first reason it is given.
  if (!HeldRefusal)
    GetLog()->Write(u"Picture " + name + u" is not shown: " + reason);
  else if (HeldRefusal->First.empty())
    HeldRefusal->First = reason;
}

void LogPictureOverBudget(const UnicodeString& name, int64_t width, int64_t height) {
  TPictureBudget& budget = DecodedPictures();
  const int64_t left = std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0);
  // Sides are capped to fit int32_t, and the bytes left are shown in whole MiB, rounded down.
  RefusePicture(name, u"at " + IntToStr(int32_t(std::min<int64_t>(width, INT32_MAX))) + u" x " +
                          IntToStr(int32_t(std::min<int64_t>(height, INT32_MAX))) + u" it fits at no size in the " +
                          IntToStr(int32_t(left >> 20)) + u" MiB left of the decoded pictures' budget");
}

void LeaveDecodeWhenStopped() {
  if (CurrentThreadStopRequested()) throw EDecodeDeferred(u"the decode was stopped");
}
