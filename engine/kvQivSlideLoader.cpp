#include "engine/kvQivSlideLoader.h"

#include <algorithm>

#include "core/SysLock.h"
#include "core/kvLog.h"
#include "core/kvStartup.h"
#include "core/sxExceptions.h"
#include "engine/kvQivDrawController.h"
#include "show/model/kvQivSlideUtils3.h"  // TQivDialog

namespace {

constexpr const char* KvQivSlideLoaderUnit = "kvQivSlideLoader";
std::atomic<int32_t> LoaderCounter{0};

}  // namespace

TRef<TQivDialog> TSlideSupplier::CreateDialog(const UnicodeString& /*name*/) { return nullptr; }

TRef<TSlideSupplier> (*CreateSlideSupplierHook)(TQivSource* source, TIniFile* settings, TSharedTime* time,
                                                int32_t wantedCount) = nullptr;

int32_t LastSlideLoaderId() { return LoaderCounter.load(); }

// TSlidesCache

void TSlidesCache::Create(TRefObject* owner) {
  TRefObject::Create();
  Owner = owner;
}

void TSlidesCache::Fill(TSlideStackEntry* const* entries, int32_t high, int32_t n, bool addRef) {
  n = std::min(n, high + 1);
  // Checked before the clear: a fill never silently drops what it holds.
  Assert(Top + std::max(n, 0) <= Capacity, u"", KvQivSlideLoaderUnit, 130);
  Clear();
  for (int32_t i = 0; i < n; ++i) {
    TSlideStackEntry* entry = entries[i];
    if (!entry) continue;
    if (addRef) entry->AddRef();
    Items[Top++] = entry;
  }
}

void TSlidesCache::Assign(TSlidesCache* other, bool addRef) {
  Clear();
  if (other) Fill(other->Items, other->Top - 1, std::min(other->Top, Capacity), addRef);
}

void TSlidesCache::Clear() {
  for (TSlideStackEntry*& item : Items) item = nullptr;
  Top = 0;
}

void TSlidesCache::ReleaseAll() {
  while (Top > 0) {
    TSlideStackEntry* entry = Items[--Top];
    Items[Top] = nullptr;
    if (entry) entry->Release();
  }
}

bool TSlidesCache::Covers(double t) const {
  int32_t overlapping = 0;
  for (int32_t i = 0; i < Top; ++i) {
    const TTransitionSpan& s = Items[i]->Span;
    if (s.Start + s.InLength <= t && t <= s.Stop) return true;
    if (s.Start <= t && t <= s.Stop + s.OutLength) ++overlapping;
  }
  return overlapping >= 2;
}

void TSlidesCache::Dispose() {
  ReleaseAll();
  TRefObject::Dispose();
}

// TQivSlideLoader

void TQivSlideLoader::Create(TQivSource* source, bool ownsSource, TQivDrawController* controller, TIniFile* settings,
                             TSlideSupplier::TBuilt built, TArrived arrived, double startTime, int32_t wantedCount) {
  TAppPostMonitor::Create(false);
  Id = ++LoaderCounter;
  Assert(source != nullptr, u"", KvQivSlideLoaderUnit, 199);
  Assert(bool(arrived), u"", KvQivSlideLoaderUnit, 200);
  Assert(controller != nullptr, u"", KvQivSlideLoaderUnit, 201);
  Source = ownsSource ? TRef<TQivSource>::Adopt(source) : TRef<TQivSource>::Share(source);
  DrawController = controller;
  Arrived = std::move(arrived);
  SharedTime = New<TSharedTime>(startTime);
  Wake = New<TEvent>();
  Assert(CreateSlideSupplierHook != nullptr, u"No slide producer", KvQivSlideLoaderUnit, 210);
  Supplier = CreateSlideSupplierHook(source, settings, SharedTime.get(), wantedCount);
  Assert(Supplier != nullptr, u"No slide producer", KvQivSlideLoaderUnit, 211);
  // A slide whose resources fail is drawn with what it has: the failure
  // must not end the worker, which every later slide waits for.
  if (built)
    Supplier->OnBuilt = [built = std::move(built)](TSlideStackEntry* entry) {
      try {
        built(entry);
      } catch (const std::exception& e) {
        GetLog()->Write(u"Slide loader: a slide's resources failed: " + StdUtf8ToUnicode(e.what()));
        entry->ResourcesMade.store(true, std::memory_order_release);
      }
    };
  Supplier->OnChanged = [this](TSlideStackEntry* const* entries, int32_t count) { CacheChanged(entries, count); };
  NeededCount = Supplier->GetWantedCount();
  UpdateViewSize();
  StartThread();
}

void TQivSlideLoader::Execute() {
  // With the slides settled for the time, the worker rests until the time
  // leaves their span, the view changes or this passes: those are all that
  // change what it would build, so this is only a guard, as long as the
  // frame pump's longest rest.
  constexpr uint32_t SettledRestMs = 1000;
  constexpr double Unsettled = std::numeric_limits<double>::quiet_NaN();
  for (;;) {
    // Before the time is read: a time set after it wakes the rest below.
    Wake->Reset();
    UpdateViewSize();
    Enter();
    bool stop = TerminateRequested;
    Leave();
    if (stop) return;
    // Before building more: the first frame waits for these.
    MakeMissingResources();
    // Read first: a time set during the pass is not taken as settled.
    double t = SharedTime->Get();
    bool built = Supplier->Update(SharedTime.get());
    SettledTime.store(built ? Unsettled : t, std::memory_order_release);
    double from = Unsettled, to = Unsettled;
    // A slide still waiting for the composer's device is looked after soon.
    if (built || Supplier->AwaitsResources() || !Supplier->SettledBetween(from, to) || !(from < t && t < to)) {
      SettledFrom.store(Unsettled, std::memory_order_release);
      SettledTo.store(Unsettled, std::memory_order_release);
      SysSleep(10);
      continue;
    }
    SettledFrom.store(from, std::memory_order_release);
    SettledTo.store(to, std::memory_order_release);
    Wake->WaitFor(SettledRestMs);
  }
}

void TQivSlideLoader::Terminate() {
  TAppPostMonitor::Terminate();
  if (Wake) Wake->Signal();
}

void TQivSlideLoader::UpdateViewSize() {
  TRect view = DrawController ? DrawController->GetViewRect() : TRect{};
  // Building never divides by a side of zero.
  TPoint size{std::max(view.Right - view.Left, 10), std::max(view.Bottom - view.Top, 10)};
  bool cover = Cover.load();
  TPoint current = Supplier->GetViewSize();
  if (current.X == size.X && current.Y == size.Y && Supplier->IsCoverMode() == cover) return;
  Supplier->SetViewSize(size, 100, 100, cover);
}

void TQivSlideLoader::MakeMissingResources() {
  if (!DrawController) return;
  T3DDrawer* drawer = DrawController->GetDrawer();
  if (!drawer || !drawer->IsDeviceReady()) return;
  // Slides given their resources now are handed over again: until then the
  // worker has not settled (a busy machine takes it seconds for a few
  // photos).
  if (Supplier->AwaitsResources())
    SettledTime.store(std::numeric_limits<double>::quiet_NaN(), std::memory_order_release);
  Supplier->RevisitBuilt(
      [](TSlideStackEntry* entry) { return !entry->ResourcesMade.load(std::memory_order_acquire); });
}

void TQivSlideLoader::CacheChanged(TSlideStackEntry* const* entries, int32_t count) {
  NoteStartupPhase(u"slides built");
  TRef<TSlidesCache> stack = New<TSlidesCache>(this);
  stack->Fill(entries, count - 1, count, true);
  Box->PostObject(1, stack.Detach());
}

void TQivSlideLoader::PostCallback(int32_t id, TRefObject*& value) {
  Assert(id == 1, u"-TQivSlideLoader.PostCallback: Unknown EventID", KvQivSlideLoaderUnit, 400);
  TRef<TSlidesCache> stack = TRef<TSlidesCache>::Adopt(static_cast<TSlidesCache*>(value));
  value = nullptr;
  NoteStartupPhase(u"slides arrived");
  if (stack) Arrived(stack.get());
}

void TQivSlideLoader::Dispose() {
  // The worker holds a reference until it has returned: it is gone here.
  if (Supplier) {
    Supplier->OnChanged = nullptr;
    Supplier->OnBuilt = nullptr;
  }
  Supplier.reset();
  Source.reset();
  SharedTime.reset();
  TAppPostMonitor::Dispose();
}
