// The slide loader's supplier over the show model's slide producer and
// slide cache: each cached draw container becomes a stack entry (the same
// entry for as long as the container stays cached). Its unit start installs
// it into CreateSlideSupplierHook.
#pragma once

#include <mutex>
#include <vector>

#include "engine/kvQivSlideLoader.h"
#include "show/model/kvQivSlideUtils3.h"

class TContainerEntry : public TSlideStackEntry {
 public:
  void Create(TDrawContainer* container, TSharedTime* time);

  TDrawItem* GetContainer() override { return Container->Slide.get(); }
  TFloatPoint GetContainerSize() override { return {Container->SlideSize.Width, Container->SlideSize.Height}; }
  void SetTime(double t) override { Container->SetTime(t); }
  // Without a composer nothing is made and the slide counts as ready.
  void CreateResources(T3DDrawer* drawer) override;
  void Preload(T3DDrawer* drawer, double t) override;
  uint8_t GetPreloadState(T3DDrawer* drawer, double t) override;
  // The slide's objects see the pointer; true when the one hit has an action.
  bool ProcessMouse(const TSlideMouse& mouse, TQivActionInfo& action, UnicodeString& hoverName) override;

  TRef<TDrawContainer> Container;
};

class TProducerSupplier : public TSlideSupplier {
 public:
  void Create(TQivSource* source, TSharedTime* time, int32_t wantedCount);

  TRect GetViewRect(TPoint viewSize) override;
  TPoint GetSlideSize() override;
  TPoint GetViewSize() override { return Producer->ViewSize; }  // the loader's thread only
  bool IsCoverMode() override { return Producer->IsCoverMode(); }
  void SetViewSize(TPoint size, int32_t scaleX, int32_t scaleY, bool cover) override {
    Producer->SetViewSize(size, float(scaleX), float(scaleY), cover);
  }
  bool Update(TSharedTime* time) override {
    std::lock_guard<std::mutex> guard(BuildLock);
    return Cache->Update(time->Get());
  }
  bool AwaitsResources() override;
  bool SettledBetween(double& from, double& to) override {
    std::lock_guard<std::mutex> guard(BuildLock);
    return Cache->SettledBetween(from, to);
  }
  int32_t GetWantedCount() override { return Cache->Wanted; }
  // Waits for a slide the worker is building: both use the slide host.
  TRef<TQivDialog> CreateDialog(const UnicodeString& name) override {
    std::lock_guard<std::mutex> guard(BuildLock);
    return Producer->CreateDialog(name);
  }
  TColorProfile* GetDisplayProfile() override { return Producer->SlideHost->ColorProfile.get(); }
  void RevisitBuilt(const std::function<bool(TSlideStackEntry* entry)>& again) override;

  TRef<TSlideProducer> Producer;
  TRef<TSlideCache> Cache;

 protected:
  void Dispose() override;

 private:
  TContainerEntry* EntryOf(TDrawContainer* container);

  TRef<TSharedTime> Time;
  std::vector<TRef<TContainerEntry>> Entries;  // of the cached containers
  std::mutex BuildLock;
};

TRef<TSlideSupplier> CreateProducerSupplier(TQivSource* source, TIniFile* settings, TSharedTime* time,
                                            int32_t wantedCount);

void InitKvQivSlideSupplier();
void DoneKvQivSlideSupplier();
