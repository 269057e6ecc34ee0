// A slide producer and cache for tests of the slide loader and the engine:
// the test chooses the slides (spans, transitions, sizes, readiness) and
// when the cache reports a new set; the report is made by the loader's
// worker at its next update, as the real cache does. TFakeSupplierScope
// installs the hook that hands the prepared supplier to the next loader.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/kvQivSlideLoader.h"
#include "show/model/kvQivSlideUtils3.h"

// The slide's draw container: records the times it was given.
class TFakeContainer : public TDrawItem {
 public:
  void Create(std::string name) {
    TDrawItem::Create();
    Name = std::move(name);
  }
  void Draw(T3DDrawer* /*drawer*/) override {}
  bool NeedsRedraw() override { return Dirty; }
  // Still for good unless the test says until when it stays.
  double StillUntil(double t) override { return std::max(t, StillTill); }
  std::string Name;
  std::vector<double> Times;
  bool Dirty = false;
  double StillTill = 1e300;
};

class TFakeSlideEntry : public TSlideStackEntry {
 public:
  void Create(const std::string& name, TTransitionSpan span, TQivFilter* transition = nullptr,
              TFloatPoint size = {800, 600}) {
    TSlideStackEntry::Create();
    Span = span;
    Transition = TRef<TQivFilter>::Share(transition);
    Size = size;
    Container = New<TFakeContainer>(name);
  }

  TDrawItem* GetContainer() override { return Container.get(); }
  TFloatPoint GetContainerSize() override { return Size; }
  void SetTime(double t) override { Container->Times.push_back(t); }
  void CreateResources(T3DDrawer* /*drawer*/) override { ++ResourceCalls; }
  void Preload(T3DDrawer* /*drawer*/, double /*t*/) override { ++PreloadCalls; }
  uint8_t GetPreloadState(T3DDrawer* /*drawer*/, double /*t*/) override { return State.load(); }
  bool ProcessMouse(const TSlideMouse& mouse, TQivActionInfo& action, UnicodeString& hoverName) override {
    LastMouse = mouse;
    // Hovering shows the object's action; a press carries it out.
    if (mouse.Kind == 1) action = Action;
    if (Action.Code != 0) hoverName = u"TQivButton";
    return Action.Code != 0;
  }

  TRef<TFakeContainer> Container;
  TFloatPoint Size;
  std::atomic<uint8_t> State{2};
  std::atomic<int32_t> ResourceCalls{0};
  std::atomic<int32_t> PreloadCalls{0};
  TSlideMouse LastMouse;
  TQivActionInfo Action;
};

class TFakeSlideSupplier : public TSlideSupplier {
 public:
  void Create(int32_t wantedCount = 3, TPoint slideSize = {800, 600}) {
    TSlideSupplier::Create();
    Wanted = wantedCount;
    SlideSize = slideSize;
  }

  // The slides the cache reports at the worker's next update. Their time
  // source becomes the loader's shared time.
  void Publish(std::vector<TRef<TFakeSlideEntry>> entries) {
    std::lock_guard guard(Lock);
    Pending = std::move(entries);
  }
  bool Published() {
    std::lock_guard guard(Lock);
    return !Pending;
  }

  TRect GetViewRect(TPoint viewSize) override {
    TPoint fitted = FitSizeToBox(SlideSize, viewSize);
    int32_t left = (viewSize.X - fitted.X) / 2, top = (viewSize.Y - fitted.Y) / 2;
    return TRect{left, top, left + fitted.X, top + fitted.Y};
  }
  TPoint GetSlideSize() override { return SlideSize; }
  TPoint GetViewSize() override {
    std::lock_guard guard(Lock);
    return ViewSize;
  }
  bool IsCoverMode() override {
    std::lock_guard guard(Lock);
    return Cover;
  }
  void SetViewSize(TPoint size, int32_t /*scaleX*/, int32_t /*scaleY*/, bool cover) override {
    std::lock_guard guard(Lock);
    ViewSize = size;
    Cover = cover;
    ViewSizes.push_back(size);
  }
  bool Update(TSharedTime* time) override {
    if (OnUpdate) OnUpdate();
    std::optional<std::vector<TRef<TFakeSlideEntry>>> entries;
    {
      std::lock_guard guard(Lock);
      LastTime = time->Get();
      ++Updates;
      std::swap(entries, Pending);
    }
    if (!entries) return false;
    {
      std::lock_guard guard(Lock);
      if (TracksResources) Last = *entries;
    }
    std::vector<TSlideStackEntry*> raw;
    for (const TRef<TFakeSlideEntry>& e : *entries) {
      // An entry reported again keeps its time source: the UI thread may read it.
      if (e->TimeSource.get() != time) e->TimeSource = TRef<TSharedTime>::Share(time);
      if (OnBuilt) OnBuilt(e.get());
      raw.push_back(e.get());
    }
    if (OnChanged) OnChanged(raw.data(), int32_t(raw.size()));
    ++Reported;
    return true;
  }
  bool SettledBetween(double& from, double& to) override {
    std::lock_guard guard(Lock);
    from = SettledFrom;
    to = SettledTo;
    return SettledFrom < SettledTo;
  }
  int32_t GetWantedCount() override { return Wanted; }
  // With TracksResources, the slides last reported whose resources are not
  // made await them; the worker makes them (after OnRevisit) and reports
  // the set again, as the real cache does for slides built before the
  // composer had a device.
  bool AwaitsResources() override {
    std::lock_guard guard(Lock);
    return TracksResources && std::any_of(Last.begin(), Last.end(), [](const TRef<TFakeSlideEntry>& e) {
             return !e->ResourcesMade.load(std::memory_order_acquire);
           });
  }
  void RevisitBuilt(const std::function<bool(TSlideStackEntry* entry)>& again) override {
    std::vector<TRef<TFakeSlideEntry>> entries;
    {
      std::lock_guard guard(Lock);
      if (!TracksResources) return;
      entries = Last;
    }
    if (OnRevisit) OnRevisit();
    std::vector<TSlideStackEntry*> raw;
    bool revisited = false;
    for (const TRef<TFakeSlideEntry>& e : entries) {
      raw.push_back(e.get());
      if (!again(e.get())) continue;
      if (OnBuilt) OnBuilt(e.get());
      e->ResourcesMade.store(true, std::memory_order_release);
      revisited = true;
    }
    if (revisited && OnChanged) OnChanged(raw.data(), int32_t(raw.size()));
  }
  TRef<TQivDialog> CreateDialog(const UnicodeString& name) override { return MakeDialog ? MakeDialog(name) : nullptr; }

  std::vector<TPoint> TakeViewSizes() {
    std::lock_guard guard(Lock);
    return std::exchange(ViewSizes, {});
  }

  std::function<void()> OnUpdate;  // set before the loader starts
  std::function<void()> OnRevisit;  // the same
  bool TracksResources = false;     // the same
  std::function<TRef<TQivDialog>(const UnicodeString& name)> MakeDialog;
  std::atomic<int32_t> Reported{0};
  std::mutex Lock;
  int32_t Wanted = 3;
  TPoint SlideSize;
  TPoint ViewSize;
  bool Cover = false;
  double LastTime = 0;
  int32_t Updates = 0;
  // From below to: the times the worker may rest in after a pass that
  // built nothing.
  double SettledFrom = 0, SettledTo = 0;
  std::vector<TPoint> ViewSizes;
  std::optional<std::vector<TRef<TFakeSlideEntry>>> Pending;
  std::vector<TRef<TFakeSlideEntry>> Last;  // the set last reported (TracksResources)
};

// While it lives, the next loaders get Next (or, when it is null, the
// loader cannot be made).
class TFakeSupplierScope {
 public:
  TFakeSupplierScope() {
    Current = this;
    Saved = CreateSlideSupplierHook;
    CreateSlideSupplierHook = &Make;
    Next = New<TFakeSlideSupplier>();
  }
  ~TFakeSupplierScope() {
    CreateSlideSupplierHook = Saved;
    Current = nullptr;
  }
  TFakeSlideSupplier* operator->() const { return Next.get(); }

  TRef<TFakeSlideSupplier> Next;
  int32_t Made = 0;

 private:
  static TRef<TSlideSupplier> Make(TQivSource*, TIniFile*, TSharedTime*, int32_t) {
    Assert(Current->Next != nullptr, u"No slide producer in this test", "TFakeSupplierScope", 1);
    ++Current->Made;
    return Current->Next;
  }
  static inline TFakeSupplierScope* Current = nullptr;
  TRef<TSlideSupplier> (*Saved)(TQivSource*, TIniFile*, TSharedTime*, int32_t) = nullptr;
};

inline TTransitionSpan Span(double start, double stop, double in = 0, double out = 0) {
  return TTransitionSpan{start, stop, in, out};
}
