// The playback engine: plays one show. It opens the show at a time, lets
// the slide loader build slides on its worker, reads the music player's
// clock through the frame interpolator, honours stop and loop points and
// timed slide events, draws the slide stack through the root item and
// reports positions to its owner through posted events. Its own thread
// does nothing: every step runs on the UI thread, under the engine lock,
// inside the viewer's paint.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "core/kvEventList.h"
#include "core/kvIni.h"
#include "core/kvQivThreads.h"
#include "core/sxThreads2.h"
#include "engine/QivThirdSlide3.h"
#include "engine/kvFrameInterpolator.h"
#include "engine/kvFrameTally.h"
#include "engine/kvPlayState.h"
#include "engine/kvQivDrawController.h"
#include "engine/kvQivSlideLoader.h"
#include "engine/kvRootItem.h"
#include "engine/kvStepResult.h"
#include "engine/kvSyncTally.h"
#include "media/kvQivMusicPlayer2.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivSource2.h"
#include "show/model/kvObjectActions.h"

// Engine events (engine to owner).
enum : int32_t {
  qeFirstFrame = 1,      // no integers
  qePosition = 2,        // request id, time ms, show length ms, ended 0/1
  qeAction = 12,         // code, value; a TStrValue with the text, or none
  qeCapturedFrame = 14,  // the captured picture, owned
  qePlacement = 17,      // width, height, mode (0 full screen, 1 bordered, 2 borderless)
};
// Owner requests (queued in the engine's own event list).
enum : int32_t {
  qrCaptureFrame = 13,
  qrCloseDialog = 15,
  qrShowHelp = 16,
};

class TQivEventData : public TRefObject {
 public:
  void Create(int32_t id, std::vector<int32_t> ints, TRefObject* obj, bool ownsObj);

  int32_t Id = 0;
  std::vector<int32_t> Ints;
  TRefObject* Obj = nullptr;
  bool OwnsObj = false;  // Obj is released with the event

 protected:
  void Dispose() override;
};

// The text of an action event.
class TStrValue : public TRefObject {
 public:
  void Create(const UnicodeString& text) {
    TRefObject::Create();
    Text = text;
  }
  UnicodeString Text;
};

class TCustomQivEngine : public TQivThread {
 public:
  using TFirstFrame = std::function<void(TCustomQivEngine* engine)>;
  using TPosition = std::function<void(TCustomQivEngine* engine, int32_t time, int32_t length, bool ended)>;
  using TOtherEvent = std::function<void(TCustomQivEngine* engine, TQivEventData* data)>;

  // Registers the engine's event in owner, the owner's event list.
  void Create(TPostEventListEx* owner);

  // Any thread; returns at once.
  void PostEvent(int32_t id, std::vector<int32_t> ints = {}, TRefObject* obj = nullptr, bool ownsObj = false);
  int32_t NextRequestId() { return ++RequestCounter; }

  TFirstFrame OnFirstFrame;
  TPosition OnPosition;
  TOtherEvent OnOtherEvent;

 protected:
  void Dispose() override;

  TRef<TPostEventListEx> Owner;
  int32_t EventId = 0;
  int32_t RequestCounter = 0;

 private:
  // UI thread: position events of an older request are dropped.
  void DispatchEvent(TRefObject* sender, int32_t eventId, TRefObject* param);
  TEventListHandler Handler() { return MakeEventListHandler<&TCustomQivEngine::DispatchEvent>(this); }
};

// A request of the owner: a project opens it, none only sets the position.
class TOpenParams : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  bool Paused = false;
  int32_t RequestId = 0;
  TRef<TFileAccessor> FileAccessor;
  TRef<TIniFile> Project;
  int32_t Position = 0;
};

// The next stop or loop point.
struct TRepStopInfo {
  bool Found = false;
  int32_t SlideIndex = 0;
  double Time = 0;
  double LoopLength = 0;  // 0 or less: a stop point
};

// The next timed slide event.
struct TNamedEvent {
  int32_t SlideIndex = 2147483646;
  double Time = 3.4e38;
  UnicodeString Text;
};

// The owner's mouse record.
struct TEngineMouse {
  uint32_t Shift = 0;
  int32_t X = 0, Y = 0;
  int32_t Button = 0;
  int32_t Kind = 0;  // 1 press
};

// Others read the engine through its const accessors; what it holds is its
// own. Tests reach inside through TEngineTestAccess (tests/engine).
class TQivEngine : public TCustomQivEngine {
 public:
  static constexpr int32_t NoPostedTime = -2147483647;

  // screen may be null (nothing is drawn). The worker starts at once.
  void Create(TPostEventListEx* owner, T3DScreen* screen, bool paused, bool overlayOption);

  // While paused. A null project is an assertion failure; ownsProject hands
  // over the caller's reference. start is kept within the show.
  void Open(TFileAccessor* accessor, TIniFile* project, bool ownsProject, int32_t start);
  // Below 0: ignored.
  void SetPosition(int32_t ms);
  void SetPause(bool paused);
  // A show stopped at a stop point goes on (nothing when it is not there).
  void ReleaseBarrier();
  // Whether slide objects act on the pointer and timed slide events run.
  void SetActionsEnabled(bool on) { ActionsEnabled = on; }
  // The owner's view: the device rectangle the frames are drawn in, and
  // whether it fills the screen (the overlay's layout).
  void SetView(const TRect& view, bool fullScreen);
  // The frame step under the engine lock, drawing the frame when the
  // picture changed since the last one drawn; markChanged: the window needs
  // the whole frame (exposed, resized), whatever changed. mayStart false:
  // a repaint between the owner's steps, which leaves the start of play to
  // the next step (it comes after the input that arrived before it, a
  // pause typed before the first picture). Answers what the step found.
  TStepResult Paint(bool markChanged, bool mayStart = true);
  // The frame drawn in the last step reached the screen now (the owner
  // calls it once its paint presented): counts how far it stood from the
  // sound, and how long frames take to the screen, which the next frames
  // take as their lead.
  void NoteShown();
  // The frame step without its draw: the clock, events, slides and the
  // frame's items are brought up to date. Its answer is Changed when the
  // picture changed and DrawSteppedFrame must draw it (the animation pump
  // repaints only then), else how long the picture stays.
  TStepResult StepFrame(bool markChanged);
  // Draws the frame the last StepFrame asked for (nothing when it did not).
  void DrawSteppedFrame();
  bool SlidesReadyForTime();
  // Every slide's device resources are made (covering: those of the slides
  // the show time shows), or there is no device to make them on.
  bool ResourcesMade(bool covering);
  void Stop() override;
  void Terminate() override;

  double GetTime();
  TRepStopInfo FindBarrier(double t);
  // The owner's pointer; action is what the owner's input mapping made of it.
  void HandleMouse(const TEngineMouse& mouse, const TQivActionInfo& action);
  bool HitTest(const TEngineMouse& mouse);
  // Posts the action to the owner (event 12); false for no action.
  bool ProcessAction(const TQivActionInfo& action, TActionOrigin origin);
  TRef<TImage> CaptureFrame();
  // Time to spare while a still slide rests: what the next changes will
  // draw is drawn unseen, one moment a call (WarmMoments), so that the
  // renderer has built what their frames draw with (a software renderer
  // compiles code for each drawing state at its first draw) before the
  // first one is due. Only while playing, with the slides ready and the
  // next change at least WarmLeadMs away. True when a draw was made.
  bool WarmNextTransition();
  static constexpr double WarmLeadMs = 500;
  // While paused: dialog and bar fades go on. False when the overlay has
  // nothing in motion; changed: it must be drawn again.
  bool UpdatePausedOverlay(bool& changed);
  double LoaderTime() const { return SlideLoader ? SlideLoader->GetTime() : BaseTime; }
  // The frame lines of the tally and the processor time, up to now; the
  // slides shown say what they never drew (TQivSlide::SayPicturesNeverDrawn).
  std::vector<UnicodeString> ClosingLines();

  // What others read.
  const TPlayState& GetPlayState() const { return State; }
  // The object the pointer is over has an action; the name of its kind
  // (or "NavPanel" over the bar).
  bool GetHoverHasAction() const { return HoverHasAction; }
  const UnicodeString& GetHoverName() const { return HoverName; }
  // The bar and the dialogs over the slides; null before a show opens.
  const TThirdSlide* GetOverlay() const { return Overlay.get(); }
  const TQivSource* GetSource() const { return Source.get(); }
  // Null when the show's slides cannot be built.
  const TQivSlideLoader* GetSlideLoader() const { return SlideLoader.get(); }
  const TSlidesCache& GetSlides() const { return *Slides; }
  const TRootItem& GetRootItem() const { return *RootItem; }
  // The request whose positions the engine reports.
  int32_t GetRequestId() const { return RequestId; }
  // The show time the clock starts from (the loader's while stopped).
  double GetBaseTime() const { return BaseTime; }
  const TNamedEvent& GetNamedEvent() const { return NamedEvent; }
  const TSyncTally& GetSyncTally() const { return SyncTally; }

  // Called (outside the lock) when a request or a slide that arrived needs
  // a frame while the pump does not run.
  std::function<void()> OnRedrawRequest;
  // The process-wide cover mode of the command line.
  static inline bool CoverMode = false;

 protected:
  void Dispose() override;
  void ProcessEvent(TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled) override;
  void Step() override;

  // Replaced by tests.
  virtual TRef<TQivDrawController> MakeDrawController(T3DScreen* screen);
  virtual TRef<TQivMusicPlayer> MakeMusicPlayer(TQivSource* source);
  // Milliseconds of the program clock: the show's clock when no music
  // player could be made.
  virtual double ProgramClock();

 private:
  friend struct TEngineTestAccess;

  void SetLoaderTime(double t) {
    if (SlideLoader) SlideLoader->SetTime(t);
  }
  void SetActive(bool active);
  bool SlidesReady(bool strict);
  bool IsReadyToPlay();
  bool IsMusicReady();
  bool CheckEnd();
  TNamedEvent FindNamedEvent(double t);
  // Prepares the frame's items for the time: true when they must be drawn
  // (forced, owed from a step not drawn, the view moved, or an item changed).
  bool FrameNeedsDraw(bool forced);
  // The draw parameters of the view: its pixels and the part of the slides
  // it shows, at the slides' size for the view.
  TDrawParams ViewDrawParams() const;
  // Draws the frame FrameNeedsDraw prepared.
  bool DrawPreparedFrame();
  // The answer of a step of a show at the loader's time t whose frame was
  // not due: how long the picture stays, when it passes a slide's time.
  TStepResult QuietStep(double t);
  // ChangeInMs while the picture waits for the sound.
  double HoldEndsAfter();
  // Why the picture still waits for the sound, for the log.
  UnicodeString HoldReason();
  void OpenAt(TQivSource* source, double x, bool reopen);
  void CloseShow(bool releaseMusic);
  void PostRequest(TRef<TOpenParams> request);
  void ProcessRequest();
  // draw: the frame is drawn here when due; else it is only prepared, and
  // the play state's Frame says whether it is. Answers what the step found.
  TStepResult MainLoop(bool draw, bool mayStart);
  // The play state as the step leaves it must be legal (TPlayState::Broken).
  void CheckPlayState() const;
  // Counts a drawn frame in the tally.
  void NoteFrame();
  [[gnu::cold, gnu::noinline]] void StartCpuTally();
  // Rare steps of MainLoop, kept out of its code (see MainLoop).
  [[gnu::noinline]] void StartMusicLoader();
  // The clock reached the barrier at t: stop there, or jump back by whole loops.
  [[gnu::noinline]] void ReachBarrier(double t);
  [[gnu::noinline]] void RunNamedEvent();
  // Starts a wait of the picture for the sound at show time `time` (none
  // for a show without sound).
  void BeginHold(double time);
  // The time of a step while the picture waits (the step draws only what
  // it must); ends the wait once the clock runs at the held time.
  [[gnu::noinline]] double HeldTime(double t);
  // Before the first picture of a show about to play with sound: true while
  // that picture waits for the music and the slides play needs (forMusic),
  // or play waits for that picture to be drawn; false once they are there
  // or after HoldBoundMs from that wait's own start (logged).
  [[gnu::noinline]] bool StartWaits(bool forMusic);
  // The first picture reached the screen at ms (SteadyMs).
  void NoteFirstPictureShownAt(double ms);
  // Logs the time from the first picture to the first sound, once both are
  // known (a step of the playing show asks until then).
  [[gnu::cold, gnu::noinline]] void NoteFirstSound();
  void SlidesArrived(TSlidesCache* stack);
  void SlideResources(TSlideStackEntry* entry);
  void CreatePlayer();
  void MakeOverlay();
  // The show's dialog of that name, or null.
  TRef<TQivDialog> MakeDialog(const UnicodeString& name);
  void PostPlacement();
  void ResetPositionState(double x);
  bool HitTestIn(const TEngineMouse& mouse, const TRect& view);
  // The overlay's part of the hit test (a show with a bar or dialogs).
  [[gnu::noinline]] bool HitTestOverlay(const TSlideMouse& mouse, TQivActionInfo& action);
  // The pointer in the slides' own space (the slide's design size fitted
  // into the view keeping its aspect ratio), the same for every slide; false
  // when the slide has no size. Computed again only when the pointer, the
  // view or the design size changed: the hit test of every frame needs it.
  bool SlidePoint(const TRect& view, TSlideMouse& mouse);
  struct TSlidePointKey {
    TPoint Design, View, Pointer;
    friend bool operator==(const TSlidePointKey&, const TSlidePointKey&) = default;
  };
  [[gnu::noinline]] void FitPointer(const TSlidePointKey& key);
  // Posts event 2 for the current request.
  void PostPosition(int32_t time, int32_t length, bool ended);
  // The data for the next position event: the oldest when the owner has
  // let it go, else a new one.
  TQivEventData* NextPositionData();
  // A new one for the list: off the path of the frames once the list is full.
  [[gnu::cold, gnu::noinline]] TQivEventData* NewPositionData();

  // The music player's clock, or the program clock without one.
  double ClockTime();
  void ClockSetPlaying(bool playing);
  void ClockSetTime(double position, double endTime);
  double ClockEndTime();

  TPlayState State;
  TRef<TQivSource> Source;
  TRef<TFrameInterpolator> Interpolator;
  int32_t RequestId = 0;
  TRef<TOpenParams> PendingRequest;
  TRef<TQivDrawController> DrawController;
  TRef<TRootItem> RootItem;
  double BaseTime = 0;
  TRef<TQivMusicPlayer> MusicPlayer;
  TQivSource* MusicPlayerSource = nullptr;  // compared only
  TRef<TThirdSlide> Overlay;
  bool OverlayOption = false;
  TRef<TQivSlideLoader> SlideLoader;
  TRef<TKillThread> Killer;
  TRef<TSlidesCache> Slides;
  int32_t LastPostedTime = NoPostedTime;
  TRepStopInfo Barrier;
  TNamedEvent NamedEvent;
  float Volume = 1.0f;
  // Only ever held for a scope, so never abandoned: the plain recursive
  // lock, the cheapest of the system, taken every frame.
  TRef<TCriticalSection> Lock;
  // Set when the worker is to end: until then it only waits.
  TRef<TEvent> WorkerEnd;
  double LastDrawnTime = 0;
  double LastOverlaySeek = -1;
  // The frames drawn and the processor time from the first one, for the
  // log at the close.
  TFrameTally Tally;
  // The picture against the sound clock, frame by frame (see NoteShown).
  TSyncTally SyncTally;
  double FrameLeadMs = 0;  // added to the sound clock's time for the frame drawn
  // The latest time drawn while playing: the next is never earlier.
  double PlayedTime = -std::numeric_limits<double>::infinity();
  double StepMs = 0;  // the steady clock at the last frame step
  double DrawnFrameTime = 0;
  TCpuTally Cpu;
  // The next slide WarmNextTransition last drew for (only compared, never
  // read) with its transition record, and the moments drawn of it.
  TRef<TQivFilter> WarmedTransition;
  const TSlideStackEntry* WarmedIncoming = nullptr;
  int32_t WarmDraws = 0;
  // A show time drawn unseen, the two slides about it, and whether a
  // transition runs between them then. WarmMoments lists them for the
  // change into entries[next] and the one after it: each transition early
  // and late (a cut: none), then its incoming slide alone across its time.
  struct TWarmMoment {
    TSlideStackEntry* Outgoing;
    TSlideStackEntry* Incoming;
    double Time;
    bool Transition;
  };
  static std::vector<TWarmMoment> WarmMoments(TSlideStackEntry* const* entries, int32_t count, int32_t next);
  // What those draws held the main thread for: a key pressed meanwhile
  // waits that long.
  struct TWarmCost {
    int32_t Draws = 0;
    double TotalMs = 0;
    double LongestMs = 0;
  } WarmCost;
  // The view of the last frame drawn: a frame on another view is drawn.
  TRect DrawnPixelRect;
  TFloatRect DrawnViewRect;
  bool ActionsEnabled = false;
  TEngineMouse MouseRecord;
  bool HoverHasAction = false;
  UnicodeString HoverName;
  // The data of the position events, in posting order from NextPosition
  // on. The owner lets them go in that order, so the oldest is the next to
  // come back free: a frame step allocates no data for its position.
  std::vector<TRef<TQivEventData>> PositionData;
  struct TSlidePointCache {
    TSlidePointKey Key;  // what Local was computed for
    TPoint Local;
    bool Inside = false;
  } Fit;
  size_t NextPosition = 0;
  bool SilentPlaying = false;
  double SilentBase = 0;  // show time while stopped; clock offset while playing
  // When the first picture was shown (SteadyMs; NaN before), and whether
  // the line of the first sound after it was written.
  double FirstPictureShownMs = std::numeric_limits<double>::quiet_NaN();
  bool FirstSoundNoted = false;
  double SilentEnd = TQivMusicPlayer::NoEnd;
};
