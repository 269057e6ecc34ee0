// What the loaders charge for a picture, beside the budget itself
// (PictureBudget.h): the reductions worth trying, the bytes of a stored
// picture with its levels, and the refusal of a picture that fits at no
// size.
#pragma once

#include <cstdint>
#include <utility>

#include "core/sxExceptions.h"
#include "core/sxTypes.h"
#include "imaging/PictureBudget.h"

// A charge of bytes from the process's budget, or an empty one (no bytes)
// when they do not fit.
TPictureBudget::TCharge TakePictureBytes(int64_t bytes);

// The most reductions worth trying for a picture: each side is halved
// until the longer one is at most MinReducedPictureSide.
int32_t LastUsefulReduction(int64_t width, int64_t height);

// The bytes a picture's store holds at reduction r with its levels (a
// third more than level 0), and workBytes per pixel of level 0 beside them
// while it is decoded or converted.
int64_t StoredPictureCost(int64_t width, int64_t height, int32_t storeBytes, int32_t workBytes, int32_t r);

// A level whose decode would wait for working memory other decodes hold,
// asked where it must not wait (TWorkingMemoryCharge::TNoWait) or on a
// thread asked to stop: nothing is made, nothing is marked, and the level
// is asked for again later.
OSTREL_COMMON_EXCEPTION(EDecodeDeferred, TCommonException);
// Raises EDecodeDeferred on a thread asked to stop (its slide gone, the
// show ended): decoders ask it between short steps of their reads.
void LeaveDecodeWhenStopped();

// Memory a decode works in only while it runs (a progressive JPEG's
// coefficients), taken from the budget for that time. When it does not
// fit now but other decodes hold theirs, the decode waits for them to end,
// one at a time if need be, instead of failing; it is refused (Held false)
// only when it does not fit and no other decode holds any. Under a TNoWait
// of its thread, or on a thread asked to stop, it does not wait either:
// Held is false and WouldWait true; under a TNoWait nor is more than
// LongDecodeWorkingBytes taken, fitting or not.
// The working memory of a decode that takes seconds: a progressive JPEG of
// some 20 million pixels in colour or more (one of 15000 x 15000 holds 675
// MB of coefficients and takes 2-6 s at an eighth of its size).
inline constexpr int64_t LongDecodeWorkingBytes = int64_t(64) << 20;

class TWorkingMemoryCharge {
 public:
  // keptBytes, what the decode keeps once made (its level), are taken
  // together with the working memory and fit beside it, or neither is
  // taken: a decode that waits or is put off holds none of the budget,
  // which the pictures decoded beside it may need.
  explicit TWorkingMemoryCharge(int64_t bytes, int64_t keptBytes = 0);
  ~TWorkingMemoryCharge();
  TWorkingMemoryCharge(const TWorkingMemoryCharge&) = delete;
  TWorkingMemoryCharge& operator=(const TWorkingMemoryCharge&) = delete;

  // Waits until no decode holds working memory: false where the thread
  // was asked to stop first (work ahead of what is shown gives way to the
  // decodes of what is shown).
  static bool WaitUntilNoneHeld();

  bool Held() const { return IsHeld; }
  bool WouldWait() const { return Waits; }
  // The kept bytes' charge, the caller's from now on; empty unless Held.
  TPictureBudget::TCharge TakeKept() { return std::move(Kept); }

  // For its lifetime, charges made on this thread neither wait for other
  // decodes nor take more than LongDecodeWorkingBytes (a slide's pictures
  // decoded before its first frame: such a decode is made after it).
  class TNoWait {
   public:
    TNoWait();
    ~TNoWait();
    TNoWait(const TNoWait&) = delete;
    TNoWait& operator=(const TNoWait&) = delete;

   private:
    bool Saved;
  };

  // For its lifetime, charges made on this thread are held only where they
  // fit now, of any size; else WouldWait, never refused (a level made
  // ahead of its slide: the budget left decides whether it is, and one not
  // made is made as before, once the slide shows).
  class TOnlyWhereFree {
   public:
    TOnlyWhereFree();
    ~TOnlyWhereFree();
    TOnlyWhereFree(const TOnlyWhereFree&) = delete;
    TOnlyWhereFree& operator=(const TOnlyWhereFree&) = delete;

   private:
    bool Saved;
  };

 private:
  TPictureBudget::TCharge Charge;
  TPictureBudget::TCharge Kept;
  bool IsHeld = false;
  bool Waits = false;
};

// Why the loaders refused a picture whose header they read (its size, the
// budget), for the one line of a caller that says so itself: while one is
// held on a thread, the refusals of the loads made there (loaders run on
// the thread that asks for the picture) are kept in it instead of logged.
class TLoadRefusal {
 public:
  TLoadRefusal();
  ~TLoadRefusal();
  TLoadRefusal(const TLoadRefusal&) = delete;
  TLoadRefusal& operator=(const TLoadRefusal&) = delete;

  // The first reason given while it was held; empty: none.
  const UnicodeString& Reason() const { return First; }

 private:
  friend void RefusePicture(const UnicodeString& name, const UnicodeString& reason);
  TLoadRefusal* Outer;
  UnicodeString First;
};

// A loader refuses the picture name for reason: kept by the thread's
// TLoadRefusal, else logged ("Picture NAME is not shown: REASON").
void RefusePicture(const UnicodeString& name, const UnicodeString& reason);

// Refuses a picture for the budget (RefusePicture): it fits at no size in
// what is left.
void LogPictureOverBudget(const UnicodeString& name, int64_t width, int64_t height);
