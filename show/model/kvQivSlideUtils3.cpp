/*
 * Builds slides, effect slides, dialogs and draw containers from one project source, and keeps the
 * view geometry (view size, scale, aspect, slide pixel size) that sizes them under ViewLock.
 * TSlideCache holds a sorted window of containers for consecutive show indices, starting at the
 * one FindSlideAtTime gives for a time. Each Update makes at most one missing container or
 * rebuilds those whose slide size no longer matches. A container passes show time to its slide,
 * less the loop offset, and to its transition, relative to its start.
 */
#include "show/model/kvQivSlideUtils3.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/kvCaseFolding.h"
#include "core/kvStringUtils.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "render3d/DrawManager3D3.h"
#include "show/container/kvQivSlideRandom.h"

namespace {

constexpr const char* KvQivSlideUtils3Unit = "kvQivSlideUtils3";
// The pre-roll slide begins far before any slide time and ends at 0.
constexpr double PreRollStart = -1073741823;
// Used wherever a ratio cannot be computed or reads as non-finite or not positive.
constexpr double DefaultAspect = 1.333333333;
// A slide narrower than this in slide units counts as not sized, and GetSlideSize falls back.
constexpr float MinSlideWidth = 32;
// Rows of the slide's Scale.X and Scale.Y in its props.
constexpr int32_t ScaleXRow = 4, ScaleYRow = 5;

// To the nearest integer, ties to even; what is not a number gives 0.
int32_t RoundInt(double value) {
  // The clamp comes before the cast because converting an out-of-range double to int32_t is
  // undefined. Examples: 2.5 gives 2, 3.5 gives 4, 1e10 gives 2147483647.
  if (!std::isfinite(value)) return 0;
  return int32_t(std::clamp(std::nearbyint(value), -2147483647.0, 2147483647.0));
}

// An odd side below the view's is made even.
int32_t EvenBelow(int32_t side, int32_t view) { return side % 2 != 0 && side < view ? side + 1 : side; }

// Zero or inverted width or height both count as empty.
bool IsEmpty(const TRect& r) { return r.Right <= r.Left || r.Bottom <= r.Top; }

}  // namespace

// ---- TSlideProducer

void TSlideProducer::Create(TQivSource* source, bool ownsSource, TQivSlideHost::TEffectResourceCallback effectResource,
                            TQivSlideHost* slideHost) {
  TRefObject::Create();
  // Source is shared, not taken over; OwnsSource only records the flag.
  Assert(source != nullptr, u"", KvQivSlideUtils3Unit, 300);
  Source = TRef<TQivSource>::Share(source);
  OwnsSource = ownsSource;
  TIniList* main = source->MainSection;
  // A given host is shared and OwnsHost stays false, so Dispose leaves its callbacks alone.
  if (slideHost) {
    SlideHost = TRef<TQivSlideHost>::Share(slideHost);
  } else {
    TIniFile* project = source->Project.get();
    // This host asks the producer's slide rectangle for the view size and the project for
    // sections. Both callbacks capture this producer or its project, which is why Dispose replaces
    // them.
    SlideHost = New<TQivSlideHost>(
        source->Accessor.get(), false, TIniList::ReadString(main, u"PathToButtons", u""),
        [this] {
          TRect r = GetSlideRect();
          return TPoint{r.Right - r.Left, r.Bottom - r.Top};
        },
        [project](const UnicodeString& name) { return TIniFile::FindSection(project, name); },
        std::move(effectResource));
    OwnsHost = true;
  }
  // Missing keys give 1920 x 1080.
  ScreenSize = {TIniItem::GetInt(TIniList::FindKey(main, u"opt_scr_width"), 1920),
                TIniItem::GetInt(TIniList::FindKey(main, u"opt_scr_height"), 1080)};
  FixedSize = TIniItem::GetBool(TIniList::FindKey(main, u"opt_scr_fullfixedsize"), false);
  SlideHost->SlideCount = source->SlideCount;
  SlideHost->ScreenSize = ScreenSize;
  SlideHost->VideoSourceFlags[0] = SlideHost->VideoSourceFlags[1] = 1;
}

void TSlideProducer::Dispose() {
  if (SlideHost && OwnsHost) {
    // The host may outlive this producer in slides still held elsewhere:
    // its callbacks must not reach back into it.
    SlideHost->ViewSizeCallback = [] { return TPoint{0, 0}; };
    SlideHost->SectionLookup = [](const UnicodeString&) -> TIniList* { return nullptr; };
  }
  SlideHost.reset();
  CurrentTiming.reset();
  Source.reset();
  TRefObject::Dispose();
}

TRef<TSlideProducer> TSlideProducer::CreateSubProducer() {
  return New<TSlideProducer>(Source.get(), false, TQivSlideHost::TEffectResourceCallback(), SlideHost.get());
}

void TSlideProducer::SetScreenSize(TPoint size) {
  // ViewLock guards ScreenSize, ScaleX/Y, Aspect, CoverMode, ViewSize, ViewCentre and SlideSize
  // together.
  std::lock_guard<std::mutex> lock(ViewLock);
  ScreenSize = size;
  SlideHost->ScreenSize = size;
}

TPoint TSlideProducer::FitSlide(TPoint view, double aspect, bool cover) const {
  // The view in slide units: pixels divided by the scale percent. For example, 960 px at scale 50
  // is 1920.
  const TSingleSize p{float(view.X / ScaleX * 100), float(view.Y / ScaleY * 100)};
  TSingleSize c{float(p.Height * aspect), p.Height};
  // c has the aspect and p's height; k comes from FitScale, or from its inverse over the swapped
  // pair in cover mode.
  float k = cover ? 1 / FitScale(c, p) : FitScale(p, c);
  // A zero side makes k infinite or NaN; the slide then gets size 0.
  if (!std::isfinite(k)) k = 0;  // nothing to cover
  // A k within 1e-5 of 1 leaves c untouched, so no rounding drift creeps in.
  if (std::fabs(k - 1) > 1e-5f) c = {c.Width * k, c.Height * k};
  // Back to pixels; an odd side below the view's is made even. For example, 899 in a view of 1000
  // gives 900, but 1001 stays.
  return {EvenBelow(RoundInt(c.Width * ScaleX / 100), view.X), EvenBelow(RoundInt(c.Height * ScaleY / 100), view.Y)};
}

void TSlideProducer::SetViewSize(TPoint viewSize, float scaleX, float scaleY, bool cover) {
  std::lock_guard<std::mutex> lock(ViewLock);
  ScaleX = scaleX;
  ScaleY = scaleY;
  TIniList* main = Source->MainSection;
  // A missing MinorVersion reads as 13. From 13 on, the aspect comes from the screen size; older
  // projects read opt_scr_ratio and default to the view's ratio.
  if (TIniItem::GetInt(TIniList::FindKey(main, u"MinorVersion"), 13) >= 13)
    Aspect = viewSize.Y > 0 && ScreenSize.Y != 0 ? double(ScreenSize.X) / ScreenSize.Y : DefaultAspect;
  else
    Aspect = TIniItem::GetFloat(TIniList::FindKey(main, u"opt_scr_ratio"),
                                viewSize.Y > 0 ? double(viewSize.X) / viewSize.Y : DefaultAspect);
  // A damaged ratio would size the slide by infinities.
  if (!std::isfinite(Aspect) || Aspect <= 0) Aspect = DefaultAspect;
  CoverMode = cover;
  ViewSize = viewSize;
  ViewCentre = {viewSize.X * 0.5f, viewSize.Y * 0.5f};
  // A fixed size shrinks the screen size into the view; otherwise the slide is fitted by aspect.
  SlideSize = FixedSize ? ShrinkSizeToFit(ScreenSize, ViewSize) : FitSlide(ViewSize, Aspect, CoverMode);
}

bool TSlideProducer::IsCoverMode() const {
  std::lock_guard<std::mutex> lock(ViewLock);
  return CoverMode;
}

void TSlideProducer::GetViewRect(TRect& rect, TPoint viewSize) const {
  std::lock_guard<std::mutex> lock(ViewLock);
  // Uses the screen's aspect, whatever the project version.
  double aspect = viewSize.Y > 0 && ScreenSize.Y != 0 ? double(ScreenSize.X) / ScreenSize.Y : DefaultAspect;
  if (!std::isfinite(aspect) || aspect <= 0) aspect = DefaultAspect;
  const TPoint size = FitSlide(viewSize, aspect, CoverMode);
  TRect r;
  r.Left = RoundInt(viewSize.X * 0.5 - size.X * 0.5);
  r.Top = RoundInt(viewSize.Y * 0.5 - size.Y * 0.5);
  r.Right = r.Left + size.X;
  r.Bottom = r.Top + size.Y;
  // In cover mode the unclipped rectangle is returned and may reach past the view, unless it
  // misses the view entirely. For example, view 1920 x 1080 and size 1440 x 1080 give 240, 0,
  // 1680, 1080.
  TRect clipped{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, viewSize.X), std::min(r.Bottom, viewSize.Y)};
  if (IsEmpty(clipped))
    rect = TRect{0, 0, 0, 0};
  else
    rect = CoverMode ? r : clipped;
}

TRect TSlideProducer::GetSlideRect() const {
  std::lock_guard<std::mutex> lock(ViewLock);
  // Centred on ViewCentre, clipped to the view; an empty result is all zeros.
  const int32_t left = RoundInt(ViewCentre.X - SlideSize.X * 0.5f);
  const int32_t top = RoundInt(ViewCentre.Y - SlideSize.Y * 0.5f);
  TRect r{std::max(left, 0), std::max(top, 0), std::min(ViewSize.X, left + SlideSize.X),
          std::min(ViewSize.Y, top + SlideSize.Y)};
  return IsEmpty(r) ? TRect{0, 0, 0, 0} : r;
}

TSingleSize TSlideProducer::UnclampedSlideSize() const {
  std::lock_guard<std::mutex> lock(ViewLock);
  // Unlike GetSlideSize, no minimum is applied here.
  return {float(SlideSize.X / double(ScaleX) * 100), float(SlideSize.Y / double(ScaleY) * 100)};
}

bool TSlideProducer::GetSlideSize(TSingleSize& size) const {
  TPoint pixels;
  {
    // One view: the loader may change it meanwhile.
    std::lock_guard<std::mutex> lock(ViewLock);
    pixels = SlideSize;
    size = {float(pixels.X / double(ScaleX) * 100), float(pixels.Y / double(ScaleY) * 100)};
  }
  // A zero scale makes the size infinite, which fails here and takes the fallback.
  if (size.Width >= MinSlideWidth && std::isfinite(size.Width) && std::isfinite(size.Height)) return true;
  // The fallback keeps the pixel aspect at width MinSlideWidth. For example, 16 x 9 px at scale
  // 100 is 16 wide, too small, so it becomes 32 x 18; with no pixels it is 32 x 18 as well.
  if (pixels.X > 0 && pixels.Y > 0)
    size = {MinSlideWidth, MinSlideWidth * pixels.Y / pixels.X};
  else
    size = {MinSlideWidth, 18};
  return false;
}

TTransitionSpan TSlideProducer::SpanOf(int32_t index) const {
  TTransitionSpan span;
  Source->GetSlideTimes(index, span);
  return span;
}

TTransitionSpan TSlideProducer::GetSlideSpan(int32_t index) const { return SpanOf(index); }

int32_t TSlideProducer::FindSlideAtTime(double t) {
  // Cursor persists between calls, so the search walks from the last answer; NaN leaves it where
  // it is.
  if (std::isnan(t)) return Cursor;
  // Rounded and clamped like the ends it is compared with, so the comparisons stay finite.
  const double tr = std::nearbyint(std::clamp(t, -4e18, 4e18));
  auto end = [&](int32_t index) {
    TTransitionSpan span = SpanOf(index);
    return std::nearbyint(span.Stop + span.OutLength);
  };
  const int32_t n = Source->SlideCount;
  const double length = Source->ShowLength;
  // Spans repeat only in a show of some length; otherwise the walk ends at
  // the last slide (the pre-roll in a show without slides).
  const bool repeats = n > 0 && length > 0;
  // Room is left above the last index for the window of the cache.
  const int32_t last = repeats ? std::numeric_limits<int32_t>::max() - 4 : n - 1;
  // With no slides and no repeats, last is -1, which pins Cursor at the pre-roll.
  Cursor = std::clamp(Cursor, -1, std::max(last, -1));
  if (repeats) {
    // Whole passes the walk would only step through are skipped: a seek
    // far into (or back in) a looping show does not visit every slide in
    // between. Pass q ends its slides between lowest + qL and highest + qL.
    double lowest = end(0), highest = lowest;
    for (int32_t m = 1; m < n; ++m) {
      lowest = std::min(lowest, end(m));
      highest = std::max(highest, end(m));
    }
    // Example: n = 3, length 10000, lowest 2000, tr 25000 gives floor(2.3) = 2, then (2 + 1) * 3 +
    // 1 = 10, so a Cursor above 10 drops to 10. With highest 9000, above is floor(1.6) * 3 = 3, so
    // a Cursor below 3 rises to 3.
    const double below = (std::floor((tr - lowest) / length) + 1) * n + 1;  // every end before it is past tr
    if (below < Cursor) Cursor = int32_t(std::max(below, 0.0));
    const double above = std::floor((tr - highest) / length) * n;  // every slide before it has ended
    if (above > Cursor) Cursor = int32_t(std::min(above, double(last)));
  }
  while (Cursor > -1 && tr < end(Cursor - 1)) --Cursor;
  while (Cursor < last && end(Cursor) < tr) ++Cursor;
  return Cursor;
}

void TSlideProducer::TimesOfIndex(int32_t index, double& from, double& to) {
  auto end = [&](int32_t i) {
    TTransitionSpan span = SpanOf(i);
    return std::nearbyint(span.Stop + span.OutLength);
  };
  const int32_t n = Source->SlideCount;
  const bool repeats = n > 0 && Source->ShowLength > 0;
  const int32_t last = repeats ? std::numeric_limits<int32_t>::max() - 4 : n - 1;
  // The interval in which FindSlideAtTime answers index, open-ended for the pre-roll and the last
  // index.
  from = index > -1 ? end(index - 1) : -std::numeric_limits<double>::infinity();
  to = index < last ? end(index) : std::numeric_limits<double>::infinity();
}

void TSlideProducer::SetSlideScale(TQivSlide* slide, TSingleSize size) const {
  TPoint pixels;
  {
    std::lock_guard<std::mutex> lock(ViewLock);
    pixels = SlideSize;
  }
  // The scale is a percent of pixels over slide units. For example, 960 px for 1920 units gives
  // 50; a zero size gives 100.
  slide->RootProps->SetParamValue(ScaleXRow, size.Width != 0 ? pixels.X * 100 / size.Width : 100);
  slide->RootProps->SetParamValue(ScaleYRow, size.Height != 0 ? pixels.Y * 100 / size.Height : 100);
}

TRef<TQivSlide> TSlideProducer::CreateSlide(int32_t index, int32_t loopPass) {
  const int32_t n = Source->SlideCount;
  TIniList* main = Source->MainSection;
  TIniList* times = Source->TimesSection;
  TSingleSize size;
  // A fallback size is accepted; the return value is not used.
  GetSlideSize(size);
  // The pre-roll slide draws the show's background with the first slide's section. It leads into
  // slide 0 with that slide's in-length.
  if (index < 0) {
    TRef<TQivSlide> slide = New<TQivSlide>(SlideHost.get(), 0, this);
    slide->SetSourceSize(size.Width, size.Height);
    SetSlideScale(slide.get(), size);
    slide->SlideBegin = PreRollStart;
    slide->OwnEffectLength = 0;
    slide->SlideStop = 0;
    slide->NextEffectLength = n > 0 ? Source->Timings[0].InLength : 0;
    slide->LoadBackground(main, n > 0 ? GetSlideSection(Source->Project.get(), 0) : nullptr);
    return slide;
  }
  Assert(n > 0, u"No Slides in Presentation", KvQivSlideUtils3Unit, 425);
  // A looped index wraps to its slide. A missing section, or an exception while loading, gives
  // null.
  if (index >= n) index %= n;
  TIniList* section = GetSlideSection(Source->Project.get(), index);
  if (!section) return nullptr;
  try {
    TRef<TQivSlide> slide = New<TQivSlide>(SlideHost.get(), loopPass, this);
    slide->SlideIndex = index;
    slide->SetSourceSize(size.Width, size.Height);
    const TSlideInfo& timing = Source->Timings[size_t(index)];
    slide->LoadFromProject(main, section, times, false, index, timing.InLength, timing.OutLength, false);
    // Loading reads the root's values afresh: the scale comes after it.
    SetSlideScale(slide.get(), size);
    double duration = 0;
    float softness = 0;
    // The filter is made even when ReadTransition returns no effect.
    TRef<TQivEffect> effect = Source->ReadTransition(index, duration, softness);
    slide->Transition = New<TQivFilter>(effect.get(), duration, softness);
    return slide;
  } catch (const std::exception&) {
    return nullptr;
  }
}

TRef<TQivSlide> TSlideProducer::CreateEffectSlide(TIniList* effectSection) {
  if (!effectSection) return nullptr;
  // Effect slides and dialogs take the size without the MinSlideWidth fallback.
  const TSingleSize size = UnclampedSlideSize();
  TRef<TQivSlide> slide = New<TQivSlide>(SlideHost.get(), 0, this);
  slide->SetSourceSize(size.Width, size.Height);
  slide->SlideBegin = 0;
  // The stop defaults to 2000 when CustomEffTime is missing.
  slide->SlideStop = TIniItem::GetInt(effectSection->FindKey(u"CustomEffTime"), 2000);
  slide->LoadFromProject(Source->MainSection, effectSection, Source->TimesSection, false, -1, 0, 0, true);
  SetSlideScale(slide.get(), size);
  return slide;
}

TRef<TQivDialog> TSlideProducer::CreateDialog(const UnicodeString& name) {
  TIniFile* project = Source->Project.get();
  TIniList* main = Source->MainSection;
  TIniList* section = nullptr;
  if (name == u"help") {
    // Scans dialog_1_, dialog_2_, ... up to the first missing section and takes the first one with
    // help set.
    for (int32_t i = 1;; ++i) {
      TIniList* candidate = project->FindSection(u"dialog_" + IntToStr(i) + u"_");
      if (!candidate) break;
      if (TIniItem::GetBool(candidate->FindKey(u"help"), false)) {
        section = candidate;
        break;
      }
    }
    if (!section) return nullptr;
  } else {
    // A damaged count cannot name more dialogs than Main has keys.
    const int32_t count = std::min(TIniItem::GetInt(TIniList::FindKey(main, u"opt_customdialogscount"), 0),
                                   main ? main->Count() : 0);
    // Names are compared without regard to case; failing that, a section named dialog_<name> is
    // tried.
    for (int32_t i = 1; i <= count && !section; ++i)
      if (SameText(TIniList::ReadString(main, u"custom_dialog" + IntToStr(i), u""), name))
        section = project->FindSection(u"dialog_" + IntToStr(i) + u"_");
    if (!section) section = project->FindSection(u"dialog_" + name);
    if (!section) return nullptr;
  }
  const TSingleSize size = UnclampedSlideSize();
  TRef<TQivDialog> dialog = New<TQivDialog>(SlideHost.get(), 0, this);
  dialog->DialogPause = TIniItem::GetBool(section->FindKey(u"DialogPause"), true);
  dialog->SetSourceSize(size.Width, size.Height);
  dialog->SlideBegin = dialog->SlideStop = dialog->OwnEffectLength = dialog->NextEffectLength = 0;
  dialog->Name = name;
  // The dialog starts invisible and is laid out at time 0.
  dialog->Opacity = 0;
  dialog->LoadFromProject(main, section, Source->TimesSection, false, -1, 0, 0, true);
  SetSlideScale(dialog.get(), size);
  dialog->UpdateAtTime(0, true);
  return dialog;
}

TRef<TDrawContainer> TSlideProducer::CreateContainer(int32_t index) {
  // CurrentTiming must be set before any container is made.
  Assert(CurrentTiming != nullptr, u"TSlideProducer.CurrentTiming not Assigned", KvQivSlideUtils3Unit, 529);
  const int32_t n = Source->SlideCount;
  // A show without slides still has its pre-roll: the show's background,
  // drawn until the show ends.
  if (n <= 0 && index >= 0) return nullptr;
  TRef<TDrawContainer> container = New<TDrawContainer>(index, CurrentTiming.get());
  // The span comes from the unwrapped index, so looped passes keep their own times.
  const TTransitionSpan span = GetSlideSpan(index);
  container->Start = span.Start;
  container->Stop = span.Stop;
  container->InLength = span.InLength;
  container->OutLength = span.OutLength;
  GetLog()->WriteInt(u"....................................... ", index);
  int32_t pass = 0;
  if (index >= n) {
    // Example: n = 4 and index 9 give pass 2, slide 1, offset 2 * ShowLength. Negative indices
    // keep pass 0.
    pass = index / n;
    container->LoopOffset = pass * Source->ShowLength;
    index %= n;
  }
  container->Slide = CreateSlide(index, pass);
  // A container whose slide failed is still returned, with no slide.
  if (container->Slide) {
    container->SlideSize = container->Slide->SourceSize;
    container->Transition = container->Slide->Transition.get();
  }
  return container;
}

// ---- TDrawContainer

void TDrawContainer::Create(int32_t index, TRefObject* timing) {
  TRefObject::Create();
  Index = index;
  Timing = TRef<TRefObject>::Share(timing);
}

void TDrawContainer::Dispose() {
  // Transition points into the slide's filter, so it is cleared before the slide is released.
  Transition = nullptr;
  Slide.reset();
  Timing.reset();
  TRefObject::Dispose();
}

void TDrawContainer::SetTime(double t) {
  // Example: LoopOffset 60000 and t 61000 give slide time 1000.
  if (Slide) Slide->UpdateAtTime(t - LoopOffset, true);
  if (Transition) Transition->CurrentTime = t - Start;
}

// ---- TSlideCache

void TSlideCache::Create(TSlideProducer* producer, bool ownsProducer, int32_t wanted) {
  TRefObject::Create();
  Assert(producer != nullptr, u"", KvQivSlideUtils3Unit, 639);
  Assert(wanted >= 1 && wanted <= MaxItems, u"", KvQivSlideUtils3Unit, 640);
  Producer = TRef<TSlideProducer>::Share(producer);
  OwnsProducer = ownsProducer;
  // Clock and Sleep are fields so they can be replaced.
  Wanted = std::clamp(wanted, 1, MaxItems);
  Clock = [] { return GetTimeMs(); };
  Sleep = [](uint32_t ms) { DelayMs(ms); };
}

void TSlideCache::Dispose() {
  for (TRef<TDrawContainer>& item : Items) item.reset();
  Count = 0;
  Producer.reset();
  TRefObject::Dispose();
}

void TSlideCache::Changed() {
  if (OnChange) OnChange(this, Items.data(), MaxItems - 1, Count);
}

void TSlideCache::Insert(int32_t position, TRef<TDrawContainer> container) {
  // Insert does not call Changed; Update does, after the insert.
  Assert(Count < MaxItems, u"", KvQivSlideUtils3Unit, 668);
  Assert(position >= 0 && position <= Count, u"", KvQivSlideUtils3Unit, 669);
  for (int32_t i = Count; i > position; --i) Items[size_t(i)] = std::move(Items[size_t(i - 1)]);
  Items[size_t(position)] = std::move(container);
  ++Count;
}

void TSlideCache::Remove(int32_t position) {
  Assert(position >= 0 && position < Count, u"", KvQivSlideUtils3Unit, 681);
  // The removed container lives until the function returns, so OnChange sees the new list before
  // it is released.
  TRef<TDrawContainer> removed = std::move(Items[size_t(position)]);
  for (int32_t i = position; i < Count - 1; ++i) Items[size_t(i)] = std::move(Items[size_t(i + 1)]);
  --Count;
  Items[size_t(Count)].reset();
  Changed();
}

bool TSlideCache::RebuildResized() {
  TSingleSize size;
  // At most one pass per 100 ms after the last rebuild, and only while the slide size is valid.
  if (Clock() - LastRebuild < 100 || !Producer->GetSlideSize(size)) return false;
  bool rebuilt = false;
  for (int32_t i = 0; i < Count; ++i) {
    TDrawContainer* old = Items[size_t(i)].get();
    // A container without a slide has nothing the size could change.
    if (!old->Slide || old->SlideSize == size) continue;
    // The new container is announced through OnAdd before it replaces the old one, and the old one
    // is released after Changed. Each rebuild is followed by a 50 ms pause.
    TRef<TDrawContainer> container = Producer->CreateContainer(old->Index);
    if (!container) continue;
    if (OnAdd) OnAdd(this, container.get());
    TRef<TDrawContainer> released = std::move(Items[size_t(i)]);
    Items[size_t(i)] = std::move(container);
    Changed();
    released.reset();
    LastRebuild = Clock();
    rebuilt = true;
    Sleep(50);
  }
  return rebuilt;
}

bool TSlideCache::Update(double t) {
  Settled = false;
  int32_t first = Producer->FindSlideAtTime(t);
  const int32_t found = first;
  const int32_t last = first + Wanted - 1;
  // Containers outside the window go, but the last one left is kept.
  for (int32_t i = 0; i < Count && Count > 1;) {
    const int32_t index = Items[size_t(i)]->Index;
    if (index < first || index > last)
      Remove(i);
    else
      ++i;
  }
  // Items are sorted by index, so first steps past the run already held. For example, window 5..7
  // with items 5 and 7 leaves first at 6.
  for (int32_t i = 0; i < Count; ++i)
    if (Items[size_t(i)]->Index == first) ++first;
  // Everything is held. Settled means no container with a slide differs from a valid slide size;
  // an invalid size always settles. It then records the time range of the found index.
  if (first > last) {
    if (RebuildResized()) return true;
    TSingleSize size;
    const bool sized = Producer->GetSlideSize(size);
    Settled = std::none_of(Items.begin(), Items.begin() + Count, [&](const TRef<TDrawContainer>& c) {
      return sized && c->Slide && !(c->SlideSize == size);
    });
    if (Settled) Producer->TimesOfIndex(found, SettledFrom, SettledTo);
    return false;
  }
  TRef<TDrawContainer> container = Producer->CreateContainer(first);
  if (!container) return false;
  if (OnAdd) OnAdd(this, container.get());
  int32_t position = 0;
  while (position < Count && Items[size_t(position)]->Index < first) ++position;
  Insert(position, std::move(container));
  Changed();
  return true;
}

bool TSlideCache::SettledBetween(double& from, double& to) const {
  from = SettledFrom;
  to = SettledTo;
  return Settled;
}

// ---- TQivDialog

void TQivDialog::Draw(T3DDrawer* drawer) {
  TDrawParams view;
  // Children are drawn in the screen's own view, not in a slide placement, and frame values are
  // updated after them.
  drawer->Screen->GetViewParams(view);
  for (TQivObject* child : Children) drawer->DrawItemAt(child, view);
  UpdateFrameValues(false);
}
