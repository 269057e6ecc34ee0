// The slide loader: a worker that keeps the slide producer's cache in step
// with the show time and the view size, and hands the UI thread small
// immutable stacks of built slides (TSlidesCache) whenever the cache's set
// of slides changes. The engine draws only from its own copy of a stack.
//
// What the loader needs of the producer and its cache is declared here
// (TSlideSupplier) and in kvSlideStackEntry (one built slide);
// kvQivSlideSupplier puts the show model's producer and cache behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include "core/SysObj.h"
#include "core/kvIni.h"
#include "core/sxTypes.h"
#include "engine/kvSlideStackEntry.h"
#include "platform/win/kvAppPostman.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivSource2.h"
#include "show/container/kvQivTypes2.h"
#include "show/model/kvObjectActions.h"

class TColorProfile;
class TQivDialog;
class TQivDrawController;
class TSlidesCache;

// The producer with its cache of built slides.
class TSlideSupplier : public TRefObject {
 public:
  using TChanged = std::function<void(TSlideStackEntry* const* entries, int32_t count)>;
  using TBuilt = std::function<void(TSlideStackEntry* entry)>;

  void Create() { TRefObject::Create(); }

  // The centred slide rectangle of a view size.
  virtual TRect GetViewRect(TPoint viewSize) = 0;
  virtual TPoint GetSlideSize() = 0;
  virtual TPoint GetViewSize() = 0;
  virtual bool IsCoverMode() = 0;
  virtual void SetViewSize(TPoint size, int32_t scaleX, int32_t scaleY, bool cover) = 0;
  // Drops slides outside the time window, builds at most one missing
  // slide per 100 ms; reports through OnBuilt and OnChanged (worker).
  // False when it found nothing to build.
  virtual bool Update(TSharedTime* time) = 0;
  // After an Update that found nothing to build: the show times strictly
  // between which the next would find nothing either; false when it cannot
  // tell (the worker then looks again soon).
  virtual bool SettledBetween(double& /*from*/, double& /*to*/) { return false; }
  virtual int32_t GetWantedCount() = 0;
  // The show's in-show dialog of that name (UI thread), or null.
  virtual TRef<TQivDialog> CreateDialog(const UnicodeString& name);
  // The display's colour profile the slides are drawn for, or null.
  virtual TColorProfile* GetDisplayProfile() { return nullptr; }
  // Worker: OnBuilt again for each slide of the cache that `again` picks,
  // then, when it picked one, OnChanged with the same set (its owner sees
  // the slides ready).
  virtual void RevisitBuilt(const std::function<bool(TSlideStackEntry* entry)>& again) { (void)again; }
  // Worker: a slide of the cache still has no resources.
  virtual bool AwaitsResources() { return false; }

  TChanged OnChanged;
  TBuilt OnBuilt;
};

// Makes the producer and its cache for a source, with time as the slides'
// time source. Installed by kvQivSlideSupplier's unit start (the show
// model's producer); tests put their own. Null, or a null answer: no loader
// can be made.
extern TRef<TSlideSupplier> (*CreateSlideSupplierHook)(TQivSource* source, TIniFile* settings, TSharedTime* time,
                                                       int32_t wantedCount);

// A stack of at most three entries, bottom first.
class TSlidesCache : public TRefObject {
 public:
  static constexpr int32_t Capacity = 3;

  void Create(TRefObject* owner);

  // Clears, then pushes the first min(n, high + 1) entries (nil skipped);
  // more than three in all is an assertion failure.
  void Fill(TSlideStackEntry* const* entries, int32_t high, int32_t n, bool addRef);
  void Assign(TSlidesCache* other, bool addRef);
  // Forgets the entries without releasing them.
  void Clear();
  // Releases the entries from the top down.
  void ReleaseAll();
  int32_t Count() const { return Top; }
  TSlideStackEntry* Item(int32_t i) const { return i >= 0 && i < Top && i < Capacity ? Items[i] : nullptr; }
  TSlideStackEntry* const* Entries() const { return Items; }
  // One entry alone fills the picture at t, or two overlap it.
  bool Covers(double t) const;

  TRefObject* Owner = nullptr;  // the loader that made it (not owned)

 protected:
  void Dispose() override;

 private:
  TSlideStackEntry* Items[Capacity] = {};
  int32_t Top = 0;
};

class TQivSlideLoader : public TAppPostMonitor {
 public:
  using TArrived = std::function<void(TSlidesCache* stack)>;

  // source, arrived and controller are required (assertion failures). The
  // cache calls built for every slide it makes (on the worker).
  void Create(TQivSource* source, bool ownsSource, TQivDrawController* controller, TIniFile* settings,
              TSlideSupplier::TBuilt built, TArrived arrived, double startTime, int32_t wantedCount);

  void Execute() override;
  void PostCallback(int32_t id, TRefObject*& value) override;
  void UpdateViewSize();

  double GetTime() const { return SharedTime->Get(); }
  // A time outside the span the worker settled for wakes it.
  void SetTime(double t) {
    SharedTime->Set(t);
    if (!(SettledFrom.load(std::memory_order_acquire) < t - 0.5 && t + 0.5 < SettledTo.load(std::memory_order_acquire)))
      Wake->Signal();
  }
  // Has the worker look again at once (the view changed).
  void WakeWorker() { Wake->Signal(); }
  void Terminate() override;
  // The worker has nothing left to build for the show time t, nor
  // resources to make for what it built: every stack it made for t is
  // posted already. A waiter for slides tells by it the slides still
  // coming from those that never will.
  bool IsSettledAt(double t) const { return SettledTime.load(std::memory_order_acquire) == t; }
  void SetCover(bool cover) {
    Cover.store(cover);
    WakeWorker();
  }

  int32_t Id = 0;
  TRef<TQivSource> Source;
  TQivDrawController* DrawController = nullptr;  // not owned
  TRef<TSlideSupplier> Supplier;
  int32_t NeededCount = 0;
  TRef<TSharedTime> SharedTime;

 protected:
  void Dispose() override;

 private:
  void CacheChanged(TSlideStackEntry* const* entries, int32_t count);
  // Worker: slides built before the composer had a device get their
  // resources here once it has one, so that the main thread never fills
  // their pictures.
  void MakeMissingResources();

  std::atomic<bool> Cover{false};
  // Where the worker's last pass left nothing to build for any time
  // strictly between (NaN: it looks again soon), and its wake-up.
  std::atomic<double> SettledFrom{std::numeric_limits<double>::quiet_NaN()};
  std::atomic<double> SettledTo{std::numeric_limits<double>::quiet_NaN()};
  TRef<TEvent> Wake;
  // The time of the worker's last pass that built nothing (NaN after one
  // that built).
  std::atomic<double> SettledTime{std::numeric_limits<double>::quiet_NaN()};
  TArrived Arrived;
};

// Serial number of the last loader made in the process.
int32_t LastSlideLoaderId();
