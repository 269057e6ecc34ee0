/*
 * Wraps a slide producer and its slide cache as a slide supplier. The cache's add and change
 * callbacks become stack entries, one TContainerEntry per cached draw container, which EntryOf
 * finds or makes and Entries holds. An entry shares its container, the show clock and the
 * container's span and transition. It passes resource making, preloading and mouse hits on to the
 * container's slide. RevisitBuilt, AwaitsResources, Update and SettledBetween hold BuildLock. Init
 * installs CreateProducerSupplier as the supplier hook and Done removes it.
 */
#include "engine/kvQivSlideSupplier.h"

#include <algorithm>
#include <cmath>

#include "show/model/kvQivObjectKinds.h"

// TContainerEntry

void TContainerEntry::Create(TDrawContainer* container, TSharedTime* time) {
  TSlideStackEntry::Create();
  Container = TRef<TDrawContainer>::Share(container);
  TimeSource = TRef<TSharedTime>::Share(time);
  Span = TTransitionSpan{container->Start, container->Stop, container->InLength, container->OutLength};
  Transition = TRef<TQivFilter>::Share(container->Transition);
}

void TContainerEntry::CreateResources(T3DDrawer* drawer) {
  if (!Container->Slide) return;
  // Its first frame comes as the show's time reaches its span.
  Container->Slide->BuiltAheadMs = std::max(Span.Start - TimeSource->Get(), 0.0);
  if (drawer)
    Container->Slide->CreateResources(drawer);
  else
    Container->Slide->UpdateLayout(true);  // its pictures fetched all the same
}

void TContainerEntry::Preload(T3DDrawer* drawer, double t) {
  if (drawer && Container->Slide) Container->Slide->Preload(drawer, t);
}

uint8_t TContainerEntry::GetPreloadState(T3DDrawer* drawer, double t) {
  // Reports 2 when there is no drawer or no slide; otherwise the slide's own state is returned.
  if (!drawer || !Container->Slide) return 2;
  return Container->Slide->GetPreloadState(drawer, t);
}

bool TContainerEntry::ProcessMouse(const TSlideMouse& mouse, TQivActionInfo& action, UnicodeString& hoverName) {
  if (!Container->Slide) return false;
  TQivObject* hit =
      ::ProcessMouse(Container->Slide.get(), mouse.Shift, mouse.X, mouse.Y, mouse.Button, mouse.Kind, action, true);
  // A hit on an object without an action counts as no hit, and hoverName is left untouched.
  if (!hit || hit->Action.empty()) return false;
  hoverName = StdUtf8ToUnicode(hit->ClassName());
  return true;
}

// TProducerSupplier

void TProducerSupplier::Create(TQivSource* source, TSharedTime* time, int32_t wantedCount) {
  TSlideSupplier::Create();
  Time = TRef<TSharedTime>::Share(time);
  Producer = New<TSlideProducer>(source, false, nullptr, nullptr);
  Producer->CurrentTiming = TRef<TRefObject>::Share(time);
  // A show without slides has only its pre-roll to keep: the engine, which
  // waits for as many slides as the cache wants, then plays it to its end.
  Cache = New<TSlideCache>(Producer.get(), false,
                           source->SlideCount > 0 ? std::clamp(wantedCount, 1, TSlideCache::MaxItems) : 1);
  Cache->OnAdd = [this](TSlideCache*, TDrawContainer* container) {
    if (OnBuilt) OnBuilt(EntryOf(container));
  };
  // EntryOf searches the old Entries before they are replaced, so a container that stays cached
  // keeps its entry. Entries of containers the cache dropped are released with the old vector.
  Cache->OnChange = [this](TSlideCache*, const TRef<TDrawContainer>* items, int32_t, int32_t count) {
    std::vector<TRef<TContainerEntry>> kept;
    std::vector<TSlideStackEntry*> raw;
    for (int32_t i = 0; i < count; ++i) {
      if (!items[i]) continue;
      TContainerEntry* entry = EntryOf(items[i].get());
      kept.push_back(TRef<TContainerEntry>::Share(entry));
      raw.push_back(entry);
    }
    Entries = std::move(kept);
    if (OnChanged) OnChanged(raw.data(), int32_t(raw.size()));
  };
}

void TProducerSupplier::RevisitBuilt(const std::function<bool(TSlideStackEntry* entry)>& again) {
  std::lock_guard<std::mutex> guard(BuildLock);
  if (!OnBuilt) return;
  // The loop walks a copy, so OnBuilt may change Entries without disturbing it, and every entry
  // stays alive meanwhile.
  std::vector<TRef<TContainerEntry>> entries = Entries;
  std::vector<TSlideStackEntry*> raw;
  bool revisited = false;
  for (const TRef<TContainerEntry>& entry : entries) {
    raw.push_back(entry.get());
    if (!again(entry.get())) continue;
    OnBuilt(entry.get());
    revisited = true;
  }
  // OnChanged gets the whole list once, and only when at least one entry was revisited.
  if (revisited && OnChanged) OnChanged(raw.data(), int32_t(raw.size()));
}

bool TProducerSupplier::AwaitsResources() {
  std::lock_guard<std::mutex> guard(BuildLock);
  return std::any_of(Entries.begin(), Entries.end(), [](const TRef<TContainerEntry>& entry) {
    return !entry->ResourcesMade.load(std::memory_order_acquire);
  });
}

// Containers are matched by pointer. An unknown container gets a new entry appended, so later
// calls for it return that same entry.
TContainerEntry* TProducerSupplier::EntryOf(TDrawContainer* container) {
  for (const TRef<TContainerEntry>& entry : Entries)
    if (entry->Container.get() == container) return entry.get();
  Entries.push_back(New<TContainerEntry>(container, Time.get()));
  return Entries.back().get();
}

TRect TProducerSupplier::GetViewRect(TPoint viewSize) {
  TRect rect;
  Producer->GetViewRect(rect, viewSize);
  return rect;
}

TPoint TProducerSupplier::GetSlideSize() {
  TSingleSize size;
  Producer->GetSlideSize(size);
  // The size is rounded to the nearest pixel: 1279.6 x 719.5 becomes 1280 x 720.
  return TPoint{int32_t(std::lround(size.Width)), int32_t(std::lround(size.Height))};
}

void TProducerSupplier::Dispose() {
  if (Cache) {
    // The callbacks are cleared before anything is released, so the cache can no longer reach
    // Entries or the OnBuilt and OnChanged handlers.
    Cache->OnAdd = nullptr;
    Cache->OnChange = nullptr;
  }
  Entries.clear();
  Cache.reset();
  Producer.reset();
  Time.reset();
  TSlideSupplier::Dispose();
}

TRef<TSlideSupplier> CreateProducerSupplier(TQivSource* source, TIniFile* /*settings*/, TSharedTime* time,
                                            int32_t wantedCount) {
  return New<TProducerSupplier>(source, time, wantedCount);
}

void InitKvQivSlideSupplier() { CreateSlideSupplierHook = &CreateProducerSupplier; }

void DoneKvQivSlideSupplier() {
  // The hook is cleared only if it still points here, so a supplier installed by another unit
  // stays in place.
  if (CreateSlideSupplierHook == &CreateProducerSupplier) CreateSlideSupplierHook = nullptr;
}
