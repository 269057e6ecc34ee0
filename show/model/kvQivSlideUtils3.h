// Turning the project into playable slides.
//
// TSlideProducer knows the project source, the screen size the show was
// designed for and the view the slides are shown in: it places the slide in
// the view and builds slides for play indexes (also in later passes of a
// looping show), the empty pre-roll slide, custom-effect slides and in-show
// dialogs. TDrawContainer is one built slide with its time span and
// transition. TSlideCache keeps one to three containers around the show
// time: it drops those that left the window, builds the next missing one and
// rebuilds slides after a view-size change.
//
// Threads: the cache, and with it every slide build, runs on the engine's
// slide-loader thread; the view geometry may be read from any thread (the
// resource factory asks for the view size, the engine for the view
// rectangle).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "show/container/kvQivSource2.h"
#include "show/model/kvQivSlide.h"

class TQivDialog;
class TDrawContainer;

class TSlideProducer : public TRefObject {
 public:
  // source must be given (assertion failure). A null slideHost makes one
  // over the source's file accessor, owned by this producer.
  void Create(TQivSource* source, bool ownsSource, TQivSlideHost::TEffectResourceCallback effectResource,
              TQivSlideHost* slideHost);

  // The view (each side at least 10 from the engine), its scale to slide
  // units in percent and the cover setting; computes the slide's pixel size.
  void SetViewSize(TPoint viewSize, float scaleX, float scaleY, bool cover);
  bool IsCoverMode() const;
  // The slide's pixel rectangle in a view of that size; in cover mode it
  // may reach beyond the view.
  void GetViewRect(TRect& rect, TPoint viewSize) const;
  // The slide's pixel rectangle in the current view, clipped to it.
  TRect GetSlideRect() const;
  // The slide's size in slide units; false (with a 32-unit wide stand-in)
  // when it is narrower than 32 units.
  bool GetSlideSize(TSingleSize& size) const;
  // The span of a play index: -1 the pre-roll, below that before the
  // show, later passes of a looping show moved by whole show lengths.
  TTransitionSpan GetSlideSpan(int32_t index) const;
  // The first index whose span has not ended at t, searched from the index
  // found last.
  int32_t FindSlideAtTime(double t);
  // The times strictly between which FindSlideAtTime answers index: from
  // the end of the span before it to the end of its own (unbounded before
  // the pre-roll and after the last slide of a show that does not repeat).
  void TimesOfIndex(int32_t index, double& from, double& to);

  // Null when the index has no section or loading failed (the failure is
  // not passed on). A non-negative index without slides in the show is an
  // assertion failure.
  TRef<TQivSlide> CreateSlide(int32_t index, int32_t loopPass);
  // The body of a slide used as a transition; null without a section.
  TRef<TQivSlide> CreateEffectSlide(TIniList* effectSection);
  // "help": the first dialog section marked help; other names through the
  // custom dialog names, else section "dialog_" + name. Null when none.
  TRef<TQivDialog> CreateDialog(const UnicodeString& name);
  // Null for a show without slides. A missing CurrentTiming is an
  // assertion failure.
  TRef<TDrawContainer> CreateContainer(int32_t index);
  // A producer over the same source and slide host (for the bodies of
  // slides used as transitions).
  TRef<TSlideProducer> CreateSubProducer();

  // Sets the slide host's screen size too.
  void SetScreenSize(TPoint size);

  TRef<TQivSource> Source;
  bool OwnsSource = false;
  bool OwnsHost = false;
  TRef<TQivSlideHost> SlideHost;
  TPoint ScreenSize;
  bool FixedSize = false;
  int32_t Cursor = 0;
  // The engine's shared show-time holder; every container takes a reference.
  TRef<TRefObject> CurrentTiming;

  // Last view (under ViewLock; read them through the accessors from other
  // threads).
  TPoint ViewSize;
  float ScaleX = 100, ScaleY = 100;
  double Aspect = 1.333333333;
  bool CoverMode = false;
  TFloatPoint ViewCentre;
  TPoint SlideSize;

 protected:
  void Dispose() override;

 private:
  // Pixel size of a slide of aspect in a view of that size.
  TPoint FitSlide(TPoint view, double aspect, bool cover) const;
  void SetSlideScale(TQivSlide* slide, TSingleSize size) const;
  TSingleSize UnclampedSlideSize() const;
  TTransitionSpan SpanOf(int32_t index) const;
  mutable std::mutex ViewLock;
};

// One built slide with its time span and transition.
class TDrawContainer : public TRefObject {
 public:
  void Create(int32_t index, TRefObject* timing);
  // The slide's time (moved back by the loop offset) and the transition's.
  void SetTime(double t);

  TSingleSize SlideSize;
  TRef<TRefObject> Timing;
  TRef<TQivSlide> Slide;
  double Start = 0, Stop = 0, InLength = 0, OutLength = 0;
  double LoopOffset = 0;
  TQivFilter* Transition = nullptr;  // the slide's
  int32_t Index = 0;

 protected:
  void Dispose() override;
};

class TSlideCache : public TRefObject {
 public:
  static constexpr int32_t MaxItems = 3;
  using TAddEvent = std::function<void(TSlideCache* cache, TDrawContainer* container)>;
  // items[0 .. count - 1] sorted by index; high is the last slot (2).
  using TChangeEvent =
      std::function<void(TSlideCache* cache, const TRef<TDrawContainer>* items, int32_t high, int32_t count)>;
  using TClock = std::function<int64_t()>;
  using TSleep = std::function<void(uint32_t milliseconds)>;

  // producer must be given and wanted be 1..3 (assertion failures).
  void Create(TSlideProducer* producer, bool ownsProducer, int32_t wanted);

  // Keeps the wanted containers around t: drops those outside, builds one
  // missing container, or rebuilds those of another slide size. True when
  // a container was built or rebuilt.
  bool Update(double t);
  // After an Update that found every container there at the slide size:
  // the times strictly between which the next finds the same; false when
  // something was left to do.
  bool SettledBetween(double& from, double& to) const;

  int32_t GetCount() const { return Count; }
  TDrawContainer* GetItem(int32_t index) const {
    return index >= 0 && index < Count ? Items[size_t(index)].get() : nullptr;
  }

  TRef<TSlideProducer> Producer;
  bool OwnsProducer = false;
  int32_t Count = 0;
  std::array<TRef<TDrawContainer>, MaxItems> Items;
  int32_t Wanted = 1;
  int64_t LastRebuild = 0;
  bool Settled = false;
  double SettledFrom = 0, SettledTo = 0;
  TAddEvent OnAdd;
  TChangeEvent OnChange;
  // The millisecond clock and the loader's sleep (tests give their own).
  TClock Clock;
  TSleep Sleep;

 protected:
  void Dispose() override;

 private:
  void Insert(int32_t position, TRef<TDrawContainer> container);
  void Remove(int32_t position);
  void Changed();
  bool RebuildResized();
};

// A slide shown over the show by the overlay; it draws no background and
// its objects are faded by Opacity.
class TQivDialog : public TQivSlide {
 public:
  void Draw(T3DDrawer* drawer) override;
  // It fades in and out.
  bool HoldsStill() override { return false; }
  float GetSlideOpacity() override { return Opacity; }

  UnicodeString Name;
  float Opacity = 0;
  bool DialogPause = true;
};
