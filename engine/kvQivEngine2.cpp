#include "engine/kvQivEngine2.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "core/SteadyClock.h"
#include "core/SysLock.h"
#include "core/SystemInfoAPI.h"
#include "core/kvFrameWork.h"
#include "core/kvLog.h"
#include "core/kvScopeEnd.h"
#include "core/kvStartup.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "imaging/sxLoadCallBack.h"
#include "media/QivVideoExtractor.h"
#include "media/winSoundAPI.h"
#include "render3d/Dev3DDisplay.h"
#include "show/model/kvQivSlide.h"

namespace {

constexpr const char* KvQivEngine2Unit = "kvQivEngine2";
constexpr double LargestSingle = 3.4e38;
// The action of a position the navigation bar asks for (a time in ms).
constexpr int32_t GoToTimeAction = 19;
// Position events whose data is kept for reuse: more than a UI thread lets
// pile up between two drains.
constexpr size_t MaxPositionData = 256;

int32_t Truncated(double ms) {
  if (!(ms > -2147483647.0)) return -2147483647;
  if (ms > 2147483647.0) return 2147483647;
  return int32_t(ms);
}

// A slide shows the time t: Start < t <= Stop + OutLength, 0 counting as 0.1.
bool SpanShows(const TTransitionSpan& span, double t) {
  if (t == 0) t = 0.1;
  return span.Start < t && t <= span.Stop + span.OutLength;
}

// The start-up's end, once per process, after the present that showed the
// first picture. The benchmark of start-up (scripts/startup-bench.sh) waits
// for this line.
void NoteFirstPictureShown() {
  static bool logged = false;
  if (std::exchange(logged, true)) return;
  NoteStartupPhase(u"first picture shown");
  GetLog()->Write(u"Start-up: first picture after " + IntToStr(int32_t(GetTimeMs() - LogStartTick)) + u" ms");
  GetLog()->Write(TakeStartupPhaseLine());
  StartWorkAfterFirstPicture();
}

}  // namespace

// TQivEventData

void TQivEventData::Create(int32_t id, std::vector<int32_t> ints, TRefObject* obj, bool ownsObj) {
  TRefObject::Create();
  Id = id;
  Ints = std::move(ints);
  Obj = obj;
  OwnsObj = ownsObj;
}

void TQivEventData::Dispose() {
  if (OwnsObj && Obj) Obj->Release();
  Obj = nullptr;
  TRefObject::Dispose();
}

// TCustomQivEngine

void TCustomQivEngine::Create(TPostEventListEx* owner) {
  TQivThread::Create();
  Assert(owner != nullptr, u"", KvQivEngine2Unit, 60);
  Owner = TRef<TPostEventListEx>::Share(owner);
  EventId = Owner->RegisterEvent(Handler());
}

void TCustomQivEngine::PostEvent(int32_t id, std::vector<int32_t> ints, TRefObject* obj, bool ownsObj) {
  TRef<TQivEventData> data = New<TQivEventData>(id, std::move(ints), obj, ownsObj);
  Owner->Post(EventId, data.Detach());
}

void TCustomQivEngine::DispatchEvent(TRefObject* /*sender*/, int32_t eventId, TRefObject* param) {
  if (eventId != EventId || !param) return;
  auto* data = static_cast<TQivEventData*>(param);
  if (data->Id == qePosition) {
    if (data->Ints.size() >= 4 && data->Ints[0] == RequestCounter && OnPosition)
      OnPosition(this, data->Ints[1], data->Ints[2], data->Ints[3] != 0);
    return;
  }
  if (data->Id == qeFirstFrame && OnFirstFrame) OnFirstFrame(this);
  if (OnOtherEvent) OnOtherEvent(this, data);
}

void TCustomQivEngine::Dispose() {
  if (Owner) {
    Owner->RemoveHandler(EventId, Handler());
    Owner.reset();
  }
  TQivThread::Dispose();
}

// TQivEngine: creation, requests, opening and closing

void TQivEngine::Create(TPostEventListEx* owner, T3DScreen* screen, bool paused, bool overlayOption) {
  TCustomQivEngine::Create(owner);
  Slides = New<TSlidesCache>(nullptr);
  Lock = New<TCriticalSection>();
  Interpolator = New<TFrameInterpolator>();
  Volume = 1.0f;
  DrawController = MakeDrawController(screen);
  RootItem = New<TRootItem>(true);
  State.Paused = paused;
  OverlayOption = overlayOption;
  Killer = New<TKillThread>();
  WorkerEnd = New<TEvent>();
  Start();
}

TRef<TQivDrawController> TQivEngine::MakeDrawController(T3DScreen* screen) { return New<TQivDrawController>(screen); }

TRef<TQivMusicPlayer> TQivEngine::MakeMusicPlayer(TQivSource* source) { return New<TQivMusicPlayer>(source, false); }

namespace {
// The longest the picture waits for the sound to start (see TPlayState::State.Holding): a
// sound that never starts (a device that stalls) leaves the show going on.
// The first picture's wait for the music is as long (StartWaits), and so
// is its wait for slides the loader has made all it will of.
constexpr double HoldBoundMs = 1000;
}  // namespace

double TQivEngine::ProgramClock() { return double(GetTimeMs()); }

// Timer resolution requests change nothing here, so the worker has nothing
// to do: it waits for its end instead of waking every millisecond beside
// the frame step.
void TQivEngine::Step() { WorkerEnd->WaitFor(INFINITE); }

void TQivEngine::Terminate() {
  TCustomQivEngine::Terminate();
  if (WorkerEnd) WorkerEnd->Signal();
}

void TQivEngine::Open(TFileAccessor* accessor, TIniFile* project, bool ownsProject, int32_t start) {
  Assert(project != nullptr, u"", KvQivEngine2Unit, 395);
  TRef<TIniFile> held = ownsProject ? TRef<TIniFile>::Adopt(project) : TRef<TIniFile>::Share(project);
  TRef<TQivSource> source = New<TQivSource>(accessor, project);
  double x = std::min(double(start), source->ShowLength);
  if (x < 0) x = 0;
  OpenAt(source.get(), x, false);
}

void TQivEngine::ResetPositionState(double x) {
  BaseTime = x;
  SetLoaderTime(x);
  PlayedTime = -std::numeric_limits<double>::infinity();
  LastPostedTime = NoPostedTime;
  NamedEvent = FindNamedEvent(x);
  Barrier = FindBarrier(x);
  // A new place is no stop point.
  if (State.AtBarrier()) State.Phase = TPlayPhase::Stopped;
}

void TQivEngine::OpenAt(TQivSource* source, double x, bool reopen) {
  TLockGuard guard(*Lock);
  State.EndPosted = false;
  if (State.Paused) SetActive(false);
  CloseShow(State.Paused);
  PlayedTime = -std::numeric_limits<double>::infinity();
  Source = TRef<TQivSource>::Share(source);
  if (!Source) return;
  if (!reopen) {
    PostPlacement();
    DrawController->InitDrawer();
  }
  // A show whose slides cannot be built still opens: it shows nothing and
  // reports its positions.
  try {
    SlideLoader = New<TQivSlideLoader>(
        source, false, DrawController.get(), nullptr, [this](TSlideStackEntry* entry) { SlideResources(entry); },
        [this](TSlidesCache* stack) { SlidesArrived(stack); }, x, 3);
  } catch (const Exception& e) {
    GetLog()->Write(u"TQivEngine: no slide loader: " + e.Message);
    SlideLoader.reset();
  }
  if (State.Paused) CreatePlayer();
  if (SlideLoader) SlideLoader->SetCover(CoverMode);
  MakeOverlay();
  if (State.Paused) ResetPositionState(x);
}

void TQivEngine::MakeOverlay() {
  TOverlayCallbacks callbacks;
  callbacks.IsPlaying = [this] { return !State.Paused; };
  callbacks.Seek = [this](double timeMs) {
    int32_t t = Truncated(std::nearbyint(timeMs));
    if (t == LastOverlaySeek) return;
    LastOverlaySeek = t;
    TQivActionInfo action;
    SetActionInfo(action, GoToTimeAction, t, u"");
    ProcessAction(action, TActionOrigin::Person);
  };
  callbacks.SetVolume = [this](double volume) {
    Volume = float(volume);
    if (MusicPlayer) MusicPlayer->SetVolume(Volume);
  };
  TRect view = DrawController->GetViewRect();
  TColorProfile* display = SlideLoader ? SlideLoader->Supplier->GetDisplayProfile() : nullptr;
  Overlay = New<TThirdSlide>(Source->Accessor.get(), Source->Project.get(), std::nearbyint(Source->ShowLength),
                             MusicPlayer ? MusicPlayer->GetVolume() : 0.0, TPoint{view.Width(), view.Height()},
                             std::move(callbacks), OverlayOption, false, RootItem.get(), display);
  // While the slide loader builds the first slide: that frame need not
  // make the overlay's textures.
  if (T3DDrawer* drawer = DrawController->GetDrawer()) Overlay->Preload(drawer);
}

void TQivEngine::CreatePlayer() {
  // Without a player the show runs silent on the program clock.
  try {
    MusicPlayer = MakeMusicPlayer(Source.get());
    State.MusicLoad = MusicPlayer && SlideLoader ? TMusicLoad::Held : TMusicLoad::Started;
    if (State.MusicLoad == TMusicLoad::Held)
      MusicPlayer->StartWithoutLoader();
    else if (MusicPlayer)
      MusicPlayer->Start();
  } catch (const Exception& e) {
    GetLog()->Write(u"TQivEngine: no music player: " + e.Message);
    MusicPlayer.reset();
  }
  MusicPlayerSource = Source.get();
  SilentPlaying = false;
  SilentBase = 0;
  SilentEnd = TQivMusicPlayer::NoEnd;
}

void TQivEngine::PostPlacement() {
  TRect view = DrawController->GetViewRect();
  if (Source->Project->ReadInteger(u"main", u"opt_scr_full", 1) == 1) {
    TRect screen = view;
    std::vector<TRect> monitors = DisplayInfo().GetMonitorRects();
    if (!monitors.empty()) screen = monitors[0];
    PostEvent(qePlacement, {screen.Width(), screen.Height(), 0});
    return;
  }
  int32_t width = Source->Project->ReadInteger(u"main", u"opt_scr_width", view.Width());
  int32_t height = Source->Project->ReadInteger(u"main", u"opt_scr_height", view.Height());
  int32_t mode = Source->Project->ReadInteger(u"main", u"opt_scr_full", 1) == 0 &&
                         Source->Project->ReadInteger(u"main", u"opt_withoutborder", 1) == 0
                     ? 1
                     : 2;
  PostEvent(qePlacement, {width, height, mode});
}

void TQivEngine::CloseShow(bool releaseMusic) {
  Slides->ReleaseAll();
  if (SlideLoader) {
    // Its box closes first: no stack of this loader reaches the engine.
    SlideLoader->Terminate();
    Killer->Add(SlideLoader.Detach());
  }
  if (releaseMusic && MusicPlayer) {
    MusicPlayer->SetPlaying(false);
    Killer->Add(MusicPlayer.Detach());
  }
  Overlay.reset();
}

void TQivEngine::SetPosition(int32_t ms) {
  if (ms < 0) return;
  TRef<TOpenParams> request = New<TOpenParams>();
  request->RequestId = NextRequestId();
  request->Position = ms;
  PostRequest(std::move(request));
}

void TQivEngine::PostRequest(TRef<TOpenParams> request) {
  {
    TLockGuard guard(*Lock);
    request->Paused = PendingRequest ? PendingRequest->Paused : State.Paused;
    if (request->Project || !PendingRequest) {
      PendingRequest = std::move(request);
    } else {
      PendingRequest->RequestId = request->RequestId;
      PendingRequest->Position = request->Position;
    }
    ProcessRequest();
  }
  if (State.Paused && OnRedrawRequest) OnRedrawRequest();
}

void TQivEngine::ProcessRequest() {
  TRef<TOpenParams> request = std::move(PendingRequest);
  if (!request) return;
  if (request->Project) {
    Open(request->FileAccessor.get(), request->Project.get(), false, request->Position);
  } else {
    SetActive(false);
    ResetPositionState(request->Position);
    // A jump while playing keeps the picture on the screen until the music
    // plays at the new place. The music opens there at once, beside the
    // slides' loading, rather than at the first step that finds them ready.
    if (!request->Paused && State.HasDrawn) {
      BeginHold(request->Position);
      if (MusicPlayer) ClockSetTime(LoaderTime(), Barrier.Time);
    }
  }
  RequestId = request->RequestId;
  State.Paused = request->Paused;
}

void TQivEngine::ReleaseBarrier() {
  TLockGuard guard(*Lock);
  if (State.AtBarrier()) State.Phase = TPlayPhase::Stopped;
}

void TQivEngine::SetView(const TRect& view, bool fullScreen) {
  DrawController->SetViewRect(view);
  TLockGuard guard(*Lock);
  if (Overlay) Overlay->SetViewSize(TPoint{view.Width(), view.Height()}, CoverMode, fullScreen);
}

void TQivEngine::SetPause(bool paused) {
  TLockGuard guard(*Lock);
  if (PendingRequest)
    PendingRequest->Paused = paused;
  else
    State.Paused = paused;
}

void TQivEngine::Stop() {
  TCustomQivEngine::Stop();
  TLockGuard guard(*Lock);
  CloseShow(true);
}

void TQivEngine::Dispose() {
  // A present after the engine is gone must not reach it.
  if (DrawController && DrawController->Screen) DrawController->Screen->AfterNextPresent = nullptr;
  if (Lock) Stop();
  if (Slides) Slides->ReleaseAll();
  if (Killer) {
    Killer->Terminate();
    Killer->WaitFinished();
    Killer.reset();
  }
  PendingRequest.reset();
  PositionData.clear();
  RootItem.reset();
  DrawController.reset();
  Interpolator.reset();
  Source.reset();
  Slides.reset();
  Lock.reset();
  TCustomQivEngine::Dispose();
}

// Slides from the loader

void TQivEngine::SlidesArrived(TSlidesCache* stack) {
  bool redraw = false;
  {
    TLockGuard guard(*Lock);
    Assert(stack->Owner == SlideLoader.get(), u"", KvQivEngine2Unit, 892);
    bool covers = stack->Covers(LoaderTime());
    if (!State.Paused || covers) {
      Slides->ReleaseAll();
      Slides->Assign(stack, false);
      stack->Clear();
      // A show waiting to start (its music not ready yet) shows its first
      // picture as soon as it is here: nothing else would paint it. Once
      // it is drawn, the next step takes the new slides, after starting
      // play when it can: a repaint now would draw them first (and send
      // their pictures to the device) while the start waits.
      redraw = State.Paused ? covers : !State.HasDrawn && !State.Playing() && !State.Holding;
    }
  }
  if (redraw && OnRedrawRequest) OnRedrawRequest();
}

void TQivEngine::SlideResources(TSlideStackEntry* entry) {
  // The slide loader's worker: nothing here is the main thread's work.
  T3DDrawer* drawer = DrawController->GetDrawer();
  entry->CreateResources(drawer);
  double t = std::clamp(entry->TimeSource ? entry->TimeSource->Get() : 0.0, entry->Span.Start, entry->Span.Stop);
  entry->Preload(drawer, t - entry->Span.Start);
  if (drawer && drawer->IsDeviceReady()) entry->ResourcesMade.store(true, std::memory_order_release);
}

bool TQivEngine::ResourcesMade(bool covering) {
  T3DDrawer* drawer = DrawController->GetDrawer();
  // Without a device nothing can be made ahead: the draw makes what it can.
  if (!drawer || !drawer->IsDeviceReady()) return true;
  const double t = LoaderTime();
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    TSlideStackEntry* entry = Slides->Item(i);
    const TTransitionSpan& s = entry->Span;
    if (covering && !(s.Start <= t && t <= s.Stop + s.OutLength)) continue;
    if (!entry->ResourcesMade.load(std::memory_order_acquire)) return false;
  }
  return true;
}

// The clock

[[gnu::hot]] double TQivEngine::ClockTime() {
  if (MusicPlayer) return MusicPlayer->GetTime();
  double t = SilentPlaying ? ProgramClock() - SilentBase : SilentBase;
  return std::min(t, SilentEnd);
}

void TQivEngine::ClockSetPlaying(bool playing) {
  if (MusicPlayer) {
    MusicPlayer->SetPlaying(playing);
    return;
  }
  if (playing == SilentPlaying) return;
  // The base flips between the stopped time and the running offset.
  SilentBase = ProgramClock() - SilentBase;
  if (!playing) SilentBase = std::min(SilentBase, SilentEnd);
  SilentPlaying = playing;
}

void TQivEngine::ClockSetTime(double position, double endTime) {
  if (MusicPlayer) {
    MusicPlayer->SetTime(position, endTime);
    return;
  }
  if (position >= 0) {
    SilentPlaying = false;
    SilentBase = position;
  }
  if (endTime >= 0) SilentEnd = endTime;
}

double TQivEngine::ClockEndTime() { return MusicPlayer ? MusicPlayer->GetRequestedEndTime() : SilentEnd; }

[[gnu::hot]] double TQivEngine::GetTime() {
  if (!State.Playing()) [[unlikely]]
    return BaseTime;
  return Interpolator->Sample(ClockTime() - BaseTime);
}

void TQivEngine::SetActive(bool active) {
  if (active == State.Playing()) return;
  PlayedTime = -std::numeric_limits<double>::infinity();
  if (!active) {
    Interpolator->SetHold(true);
    State.Phase = TPlayPhase::Stopped;
    ClockSetPlaying(false);
    // The clock's time, without the frames' lead: playing on adds it again.
    BaseTime = LoaderTime() - FrameLeadMs;
    SetLoadCallBackMode(0);
    if (Source && MusicPlayerSource != Source.get()) {
      if (MusicPlayer) Killer->Add(MusicPlayer.Detach());
      CreatePlayer();
    }
    return;
  }
  if (ClockEndTime() != Barrier.Time) ClockSetTime(-2147483647.0, Barrier.Time);
  const double shown = BaseTime;
  // The priority service may refuse the raise: playback goes on regardless.
  // Raised before the play request, the threads that start the sound
  // (and those they make) run above the machine's other work.
  SetLoadCallBackMode(2);
  // The sound starts a lead after the request, whatever the main thread
  // does meanwhile: what is left of the slides' resources is made after it,
  // in the lead and the wait for the sound, not before it.
  ClockSetPlaying(true);
  State.Phase = TPlayPhase::Playing;
  BaseTime = GetTime();
  BeginHold(shown);
  Interpolator->SetHold(false);
  T3DDrawer* drawer = DrawController->GetDrawer();
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    TSlideStackEntry* entry = Slides->Item(i);
    if (!drawer) continue;
    if (!entry->ResourcesMade.load(std::memory_order_acquire)) MainThreadWork().SlidePrepared();
    // As on the loader's worker: a slide whose resources fail plays with
    // what it has, and the show goes on.
    try {
      entry->CreateResources(drawer);
      // An Escape (or the end) waiting: what is left is made as it is drawn.
      if (drawer->GivesWayBetweenFrames()) break;
      entry->Preload(drawer, shown - entry->Span.Start);
    } catch (const std::bad_alloc& e) {
      GetLog()->Write(u"Engine: a slide's resources failed: " + StdUtf8ToUnicode(e.what()));
    }
    if (drawer->IsDeviceReady()) entry->ResourcesMade.store(true, std::memory_order_release);
  }
}

// Readiness

bool TQivEngine::SlidesReady(bool strict) {
  if (!SlideLoader) return false;
  T3DDrawer* drawer = DrawController->GetDrawer();
  double t = LoaderTime();
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    TSlideStackEntry* entry = Slides->Item(i);
    uint8_t state = entry->GetPreloadState(drawer, t - entry->Span.Start);
    if (strict ? state != 2 : state == 0) return false;
  }
  return true;
}

[[gnu::hot]] bool TQivEngine::IsReadyToPlay() {
  if (State.Playing()) return true;
  if (!SlideLoader || Slides->Count() < SlideLoader->NeededCount) return false;
  double t = LoaderTime();
  const TTransitionSpan& bottom = Slides->Item(0)->Span;
  const TTransitionSpan& top = Slides->Item(Slides->Count() - 1)->Span;
  if (t < bottom.Start + bottom.InLength) return false;
  if (t > top.Stop + top.OutLength) return false;
  // The worker fills the slides' pictures: playing starts once it has, so
  // that the start does not fill them on the main thread.
  return SlidesReady(true) && ResourcesMade(false);
}

[[gnu::hot]] bool TQivEngine::SlidesReadyForTime() {
  if (!SlideLoader) return false;
  if (State.Playing()) [[likely]]
    return true;
  // The worker fills the pictures of the frame: a frame waits for them (the
  // pump asks again each tick; the worker hands the slides over again when
  // it has filled them).
  return Slides->Covers(LoaderTime()) && ResourcesMade(true);
}

[[gnu::hot]] bool TQivEngine::IsMusicReady() {
  if (!MusicPlayer && !MusicPlayerSource) return false;
  // Only a new place is a seek: a seek opens the music there anew.
  if (!State.Playing() && (ClockTime() != LoaderTime() || ClockEndTime() != Barrier.Time))
    ClockSetTime(ClockTime() != LoaderTime() ? LoaderTime() : -2147483647.0, Barrier.Time);
  // The program clock never waits for music.
  return MusicPlayer ? MusicPlayer->IsMusicReady() : true;
}

[[gnu::hot]] bool TQivEngine::CheckEnd() {
  // A show of no length has nothing to repeat: it ends as one that does not
  // repeat (it showed a black window for ever).
  if (!SlideLoader || !Source || (Source->RepeatMode == rmRepeat && Source->ShowLength > 0)) return false;
  // The clock stops at the length: a playing show whose time reached it has
  // ended, also one of no length, whose time never moves.
  double t = LoaderTime();
  if (!(t > Source->ShowLength || (State.Playing() && t >= Source->ShowLength))) [[likely]]
    return false;
  SetLoaderTime(Source->ShowLength);
  if (!State.EndPosted) {
    int32_t length = Truncated(Source->ShowLength);
    PostPosition(length, length, true);
    // The end was reported: no plain position event repeats it.
    LastPostedTime = length;
    State.EndPosted = true;
  }
  return true;
}

[[gnu::hot]] TQivEventData* TQivEngine::NextPositionData() {
  // A count of one: only this list holds it. The owner dispatches on the UI
  // thread, where the step runs.
  if (!PositionData.empty() && PositionData[NextPosition]->GetRefCount() == 1) [[likely]] {
    TQivEventData* data = PositionData[NextPosition].get();
    NextPosition = (NextPosition + 1) % PositionData.size();
    return data;
  }
  return NewPositionData();
}

TQivEventData* TQivEngine::NewPositionData() {
  TRef<TQivEventData> data = New<TQivEventData>(qePosition, std::vector<int32_t>(4), nullptr, false);
  // An owner that keeps events (or lets many pile up) gets new ones beyond
  // the list's bound.
  if (PositionData.size() < MaxPositionData)
    PositionData.insert(PositionData.begin() + ptrdiff_t(NextPosition), data);
  else
    PositionData[NextPosition] = data;
  NextPosition = (NextPosition + 1) % PositionData.size();
  return data.get();
}

[[gnu::hot]] void TQivEngine::PostPosition(int32_t time, int32_t length, bool ended) {
  TQivEventData* data = NextPositionData();
  // Position data is made with its four integers (NewPositionData).
  if (data->Ints.size() != 4) [[unlikely]]
    data->Ints.resize(4);
  int32_t* ints = data->Ints.data();
  ints[0] = RequestId;
  ints[1] = time;
  ints[2] = length;
  ints[3] = ended ? 1 : 0;
  data->AddRef();  // the queue's
  Owner->Post(EventId, data);
}

// Barriers and named events

TRepStopInfo TQivEngine::FindBarrier(double t) {
  bool once = Source && Source->RepeatMode != rmRepeat;
  TRepStopInfo result;
  result.SlideIndex = once ? Source->SlideCount - 1 : 2147483646;
  result.Time = once ? Source->ShowLength : LargestSingle;
  if (!ActionsEnabled || !Source || Source->SlideCount <= 0) return result;
  int32_t count = Source->SlideCount;
  int32_t index = t == Barrier.Time ? Barrier.SlideIndex : Source->GetSlideAtTime(t);
  if (index < 0) index = 0;
  int32_t last = once ? count - 1 : 2147483646;
  // More slides in a row that end by t than the show has: none ends after
  // it (a show of no length repeats without moving on).
  for (int32_t examined = 0, passed = 0; index <= last && examined < count; ++index) {
    TTransitionSpan span;
    Source->GetSlideTimes(index, span);
    if (span.Stop <= t) {
      if (++passed > count) break;
      continue;
    }
    ++examined;
    double value = 0;
    if (Source->GetEndAction(index % count, value)) {
      result.Found = true;
      result.SlideIndex = index;
      result.Time = span.Stop;
      result.LoopLength = value;
      return result;
    }
  }
  return result;
}

TNamedEvent TQivEngine::FindNamedEvent(double t) {
  TNamedEvent result;
  if (!ActionsEnabled || !Source || Source->SlideCount <= 0) return result;
  int32_t count = Source->SlideCount;
  int32_t index = t == NamedEvent.Time ? NamedEvent.SlideIndex + 1 : Source->GetSlideAtTime(t);
  if (index < 0) index = 0;
  for (int32_t n = 0; n < count && index < 2147483646; ++n, ++index) {
    TTransitionSpan span;
    Source->GetSlideTimes(index, span);
    UnicodeString fileName;
    if (Source->GetRunAppFileName(index % count, fileName) && t < span.Start + 1) {
      result.SlideIndex = index;
      result.Time = span.Start + 1;
      result.Text = fileName;
      return result;
    }
  }
  return result;
}

// The frame step. The functions run in every frame are marked hot: the
// compiler keeps them together, so the step's code shares the instruction
// cache with a composer without evicting it (see docs/design.md).

[[gnu::hot]] TStepResult TQivEngine::Paint(bool markChanged, bool mayStart) {
  if (markChanged) DrawController->MarkChanged();
  TLockGuard guard(*Lock);
  return MainLoop(true, mayStart);
}

[[gnu::hot]] TStepResult TQivEngine::StepFrame(bool markChanged) {
  if (markChanged) DrawController->MarkChanged();
  TLockGuard guard(*Lock);
  return MainLoop(false, true);
}

[[gnu::hot]] void TQivEngine::DrawSteppedFrame() {
  TLockGuard guard(*Lock);
  if (State.Frame != TOwedFrame::Prepared) return;
  State.Frame = TOwedFrame::Owed;
  DrawPreparedFrame();
}

[[gnu::hot]] TStepResult TQivEngine::MainLoop(bool draw, bool mayStart) {
  if (State.Frame == TOwedFrame::Prepared) State.Frame = TOwedFrame::Owed;
  // Until the slides show: nothing to draw, and it may change by the next step.
  TStepResult step{.Changed = false};
  if (MusicPlayer && MusicPlayer->GetVolume() != Volume) MusicPlayer->SetVolume(Volume);
  if (Events->IsClosed()) [[unlikely]]
    return step;
  Events->ProcessMessages();
  // Frame images of clips dropped in earlier steps, once their decoders
  // have let them go: a dropped clip never waits for its decoder.
  TQivVideoExtractor::ReleaseStoppedImages(false);
  if (PendingRequest) [[unlikely]]
    ProcessRequest();
  // A show about to play opens its music at once: its first picture waits
  // for it (StartWaits).
  if (State.MusicLoad == TMusicLoad::Due || (State.MusicLoad == TMusicLoad::Held && !State.Paused)) [[unlikely]]
    StartMusicLoader();
  uint32_t state = DrawController->GetState();

  bool newActive = !State.Paused && !State.AtBarrier() &&
                   !(Overlay && Overlay->HasLiveParts() && Overlay->HasPausingDialog()) && IsReadyToPlay() &&
                   IsMusicReady();
  if (!Source || (Source->PauseWhenInactive && !(state & dsHasDevice))) newActive = false;
  if (State.Playing() && CheckEnd()) newActive = false;
  if (!newActive && State.Playing()) state |= dsDrawAll;
  if ((state & (dsDeviceLost | dsComposerReady)) == (dsDeviceLost | dsComposerReady)) {
    State.FirstFramePosted = false;
    newActive = false;
  }
  // The sound starts a lead after the play: the first picture, whose draw
  // builds the driver's programs (hundreds of ms on a busy machine), is
  // drawn first. A repaint that may not start play leaves it to the next
  // step.
  if (newActive && !State.Playing() && (!mayStart || StartWaits(false))) [[unlikely]]
    newActive = false;
  if (newActive != State.Playing()) [[unlikely]]
    SetActive(newActive);
  if (GetTerminated()) [[unlikely]]
    return step;

  StepMs = SteadyMs();
  double t = GetTime();
  // The frame shows the time the sound will be at when the frame is seen.
  // A clock stopped at the show's end has nothing left to lead: a lead below
  // zero (a long sound buffer) would hold the show short of its end for good
  // once no frame is drawn to renew it. Nor does a lead end the show: the
  // show ends when the clock gets there, so its last picture is seen for
  // its whole time.
  if (State.Playing() && !(Source && t >= Source->ShowLength)) [[likely]] {
    t += FrameLeadMs;
    if (Source && Source->RepeatMode != rmRepeat) t = std::min(t, std::nextafter(Source->ShowLength, 0.0));
  }
  if (State.Holding) [[unlikely]]
    t = HeldTime(t);
  // While the show plays its time never goes back: a clock reading or a
  // lead a little below the last would show an earlier clip frame again.
  // The picture waits instead; a jump or a loop goes through SetActive.
  if (State.Playing()) [[likely]] {
    t = std::max(t, PlayedTime);
    PlayedTime = t;
  }
  if (Overlay && Overlay->HasLiveParts()) Overlay->Update(t);

  if (State.Playing() && Barrier.Found && t >= Barrier.Time) [[unlikely]]
    ReachBarrier(t);
  else if (SlideLoader)
    SetLoaderTime(t);

  CheckEnd();

  if (State.Playing() && LoaderTime() >= NamedEvent.Time) [[unlikely]]
    RunNamedEvent();

  if (Slides->Count() > 0) [[likely]] {
    bool forced = (state & (dsDrawAll | dsDeviceLost)) != 0;
    bool due;
    if (SlidesReadyForTime()) [[likely]] {
      due = FrameNeedsDraw(forced);
      LastDrawnTime = LoaderTime();
    } else {
      RootItem->TimeOffset = LastDrawnTime - LoaderTime();
      due = FrameNeedsDraw(forced);
      RootItem->TimeOffset = 0;
    }
    // A waiting picture is drawn only when it must be (the window exposed).
    if (State.Holding) [[unlikely]]
      due = due && forced;
    // The first picture of a show about to play waits for its music to be
    // opened, decoded and primed, and for the slides play needs: the sound
    // then follows it a start's lead later, instead of the picture standing
    // silent while the music opens or the next slides are made.
    if (due && !State.HasDrawn && StartWaits(true)) [[unlikely]]
      due = false;
    if (due && draw)
      DrawPreparedFrame();
    else if (due)
      State.Frame = TOwedFrame::Prepared;
    if (due)
      step.Changed = true;
    else
      step = QuietStep(LoaderTime());
  }

  if (State.MusicLoad == TMusicLoad::Held && Slides->Count() > 0) [[unlikely]]
    State.MusicLoad = TMusicLoad::Due;
  if (State.Playing() && !FirstSoundNoted) [[unlikely]]
    NoteFirstSound();

  if (SlideLoader && std::fabs(LoaderTime() - LastPostedTime) > 20) {
    LastPostedTime = Truncated(LoaderTime());
    PostPosition(LastPostedTime, Source ? Truncated(Source->ShowLength) : 0, false);
  }
  CheckPlayState();
  return step;
}

void TQivEngine::CheckPlayState() const {
  if (const char* broken = State.Broken()) [[unlikely]]
    AssertFailure(StdUtf8ToUnicode(broken), KvQivEngine2Unit, 1020);
}

// The rare steps of the frame step are functions of their own, so that the
// code run in every frame stays small.

void TQivEngine::StartMusicLoader() {
  State.MusicLoad = TMusicLoad::Started;
  if (MusicPlayer) MusicPlayer->StartLoader();
}

bool TQivEngine::StartWaits(bool forMusic) {
  bool& over = forMusic ? State.StartWaitOver : State.PlayWaitOver;
  if (State.HasDrawn || over || State.Paused || State.AtBarrier() || !MusicPlayer || !MusicPlayer->HasSound())
    return false;
  // The step that starts play comes right after the picture only when all
  // it needs is there when the picture is drawn.
  const bool music = !forMusic || MusicPlayer->IsMusicReady(), slides = !forMusic || IsReadyToPlay();
  if (forMusic && music && slides) return false;
  double& since = forMusic ? State.StartWaitSinceMs : State.PlayWaitSinceMs;
  const double now = SteadyMs();
  if (!(since >= 0)) since = now;
  // Slides the loader still makes will come: the picture waits for them
  // however long a busy machine takes (play waits for them all the same, and
  // a picture shown before them stands silent), and for a second after the
  // first step that finds it has made all it will, as for the music. That
  // second counts from a step, not from the last one that found it at work:
  // on a busy machine the steps themselves may be more than a second apart.
  if (!slides && SlideLoader && !SlideLoader->IsSettledAt(LoaderTime()))
    State.SlidesSettledSinceMs = -1;
  else if (!slides && !(State.SlidesSettledSinceMs >= 0))
    State.SlidesSettledSinceMs = now;
  const bool musicComing = !music && now - since <= HoldBoundMs;
  const bool slidesComing = !slides && (!(State.SlidesSettledSinceMs >= 0) ||
                                        now - std::max(since, State.SlidesSettledSinceMs) <= HoldBoundMs);
  if (forMusic ? musicComing || slidesComing : now - since <= HoldBoundMs) return true;
  over = true;
  const UnicodeString waited = IntToStr(int32_t(now - since));
  if (!forMusic)
    GetLog()->Write(u"The show waited " + waited + u" ms for its first picture and plays");
  else
    GetLog()->Write(u"The first picture waited " + waited + u" ms for " +
                    (music ? u"the slides after it" : slides ? u"the music" : u"the music and the slides after it") +
                    u" and is shown before they are ready");
  return false;
}

void TQivEngine::NoteFirstPictureShownAt(double ms) {
  if (std::isnan(FirstPictureShownMs)) FirstPictureShownMs = ms;
}

void TQivEngine::NoteFirstSound() {
  // A show without sound has no first sound to wait for.
  if (!MusicPlayer || !MusicPlayer->HasSound()) FirstSoundNoted = true;
  if (FirstSoundNoted || std::isnan(FirstPictureShownMs)) return;
  const double heard = MusicPlayer->StartHeardAt();
  if (std::isnan(heard)) return;
  FirstSoundNoted = true;
  GetLog()->Write(u"Start-up: first sound " + IntToStr(int32_t(std::lround(heard - FirstPictureShownMs))) +
                  u" ms after the first picture");
}

void TQivEngine::ReachBarrier(double t) {
  SetActive(false);
  if (!(Barrier.LoopLength > 0)) {
    // A loop of no length (or none at all) would never end: it stops like a stop point.
    State.Phase = TPlayPhase::AtBarrier;
    SetLoaderTime(Barrier.Time);
    Barrier = FindBarrier(Barrier.Time);
  } else {
    double loops = std::floor((t - Barrier.Time) / Barrier.LoopLength) + 1;
    double loaderTime = t - loops * Barrier.LoopLength;
    if (loaderTime >= Barrier.Time) loaderTime = Barrier.Time - Barrier.LoopLength;
    SetLoaderTime(loaderTime);
    // Going back is a jump: the picture at the barrier stays until the
    // music plays at the loop's start.
    if (State.HasDrawn) BeginHold(loaderTime);
  }
  BaseTime = LoaderTime();
  ClockSetTime(LoaderTime(), Barrier.Time);
}

void TQivEngine::RunNamedEvent() {
  TQivActionInfo action;
  SetActionInfo(action, pcRunApp, 0, NamedEvent.Text);
  NamedEvent = FindNamedEvent(NamedEvent.Time);
  // The slide asks by itself: nobody clicked.
  if (!action.Text.empty()) ProcessAction(action, TActionOrigin::Show);
}

void TQivEngine::BeginHold(double time) {
  // A show without sound has nothing to wait for.
  if (!MusicPlayer || !MusicPlayer->HasSound()) return;
  State.Holding = true;
  State.HoldTime = time;
  State.HoldSinceMs = SteadyMs();
}

double TQivEngine::HeldTime(double t) {
  // Stopped, the music is opened at the new place; playing, the clock runs
  // up to the held time. A pause shows the new place at once.
  const bool waiting = !State.Paused && MusicPlayer &&
                       (!State.Playing() || !MusicPlayer->IsClockRunning() ||
                        (t < State.HoldTime && MusicPlayer->GetTime() < MusicPlayer->GetRequestedEndTime()));
  if (waiting && StepMs - State.HoldSinceMs <= HoldBoundMs) return State.Playing() ? State.HoldTime : t;
  if (waiting)
    GetLog()->Write(u"The picture waited " + IntToStr(int32_t(StepMs - State.HoldSinceMs)) + u" ms for the sound at " +
                    IntToStr(Truncated(State.HoldTime)) + u" ms and goes on without it: " + HoldReason());
  State.Holding = false;
  return t;
}

UnicodeString TQivEngine::HoldReason() {
  if (State.Playing()) {
    if (!MusicPlayer->IsClockRunning()) return u"the sound clock had not started";
    return u"the sound clock stood at " + IntToStr(Truncated(MusicPlayer->GetTime())) + u" ms";
  }
  if (!IsReadyToPlay()) return u"the slides at the new place were not ready";
  return u"the music at the new place had not opened";
}

double TQivEngine::HoldEndsAfter() {
  // The wait ends on the first step that finds the clock running at the
  // held time (HeldTime): that step comes then, a clock's tick after it,
  // rather than up to a frame interval later. Before the music plays, the
  // time is not known.
  if (!State.Playing() || State.Paused || !MusicPlayer) return 0;
  double left = MusicPlayer->UntilClockRuns();
  if (!(left > 0) && MusicPlayer->IsClockRunning()) left = State.HoldTime - (GetTime() + FrameLeadMs);
  return left > 0 ? left + 1 : 0;
}

void TQivEngine::NoteShown() {
  TLockGuard guard(*Lock);
  if (!State.FrameToShow || !State.Playing()) return;
  State.FrameToShow = false;
  const double latency = SoundAPI().OutputLatencyMs();
  SyncTally.FrameShown(StepMs, SteadyMs(), DrawnFrameTime, ClockTime() - BaseTime - latency);
  FrameLeadMs = SyncTally.LeadMs(latency);
}

void TQivEngine::NoteFrame() {
  if (!Cpu.Started()) [[unlikely]]
    StartCpuTally();
  const TQivFilter* transition = RootItem->TransitionActive ? RootItem->Transition.get() : nullptr;
  if (!transition) return Tally.Frame(GetTimeMs(), nullptr, {}, 0);
  Tally.Frame(GetTimeMs(), transition, transition->Effect ? EffectKindName(transition->Effect->Kind) : UnicodeString(),
              transition->Duration);
}

[[gnu::hot]] bool TQivEngine::FrameNeedsDraw(bool forced) {
  if (!SlideLoader) return false;
  TDrawParams params = ViewDrawParams();
  const TRect& view = params.PixelRect;
  RootItem->DrawParams = params;
  if (!RootItem->Prepare(Slides->Entries(), Slides->Count(), Overlay.get())) [[unlikely]]
    return false;
  // Prepare compares the slots with the previous step's: a change found by a
  // step that was not drawn stays owed until a frame is.
  bool viewMoved = !(view == DrawnPixelRect) || !(params.ViewRect == DrawnViewRect);
  // The loader builds the slides for the view's size.
  if (viewMoved) SlideLoader->WakeWorker();
  // A picture drawn without the level another thread was making is drawn
  // again until the level is there.
  T3DDrawer* drawer = DrawController->GetDrawer();
  const bool awaited = drawer && drawer->TakeLevelAwaited();
  if (!State.DrawOwed() && (forced || viewMoved || awaited || RootItem->NeedsRedraw())) State.Frame = TOwedFrame::Owed;
  return State.DrawOwed();
}

TDrawParams TQivEngine::ViewDrawParams() const {
  TRect view = DrawController->GetViewRect();
  TRect slide = SlideLoader->Supplier->GetViewRect(TPoint{view.Width(), view.Height()});
  TDrawParams params;
  params.PixelRect = view;
  params.ViewRect = TFloatRect{float(slide.Left), float(slide.Top), float(slide.Right), float(slide.Bottom)};
  params.LogicalSize = TFloatPoint{float(slide.Width()), float(slide.Height())};
  return params;
}

TStepResult TQivEngine::QuietStep(double t) {
  // A slide's picture holds through its time itself (a cut shows the
  // outgoing slide at its stop): the change is first seen a clock's tick,
  // a millisecond, after it.
  constexpr double PastTimeMs = 1;
  TStepResult step{.Changed = false};
  // The wait for the sound ends on the step that finds the clock at the
  // held time; until then a step may start the show at any time.
  if (State.Holding) [[unlikely]] {
    step.ChangeInMs = HoldEndsAfter();
    return step;
  }
  // Stopped, or waiting (for slides, for a request), a step may start the
  // show at any time: nothing is known.
  if (!State.Playing() || State.Paused || !SlideLoader || PendingRequest) return step;
  // The slides' times: where one comes in, stays, goes out. The picture
  // passes the first at t or after it; it stays until the first after t.
  double passes = std::numeric_limits<double>::infinity();
  double after = passes;
  for (int32_t i = 0; i < Slides->Count(); ++i) {
    const TTransitionSpan& span = Slides->Item(i)->Span;
    for (double at : {span.Start, span.Start + span.InLength, span.Stop, span.Stop + span.OutLength}) {
      if (at >= t) passes = std::min(passes, at);
      if (at > t) after = std::min(after, at);
    }
  }
  if (std::isfinite(passes)) step.ChangeInMs = passes - t + PastTimeMs;
  // The music loader starts at a step of its own, which may draw.
  if (State.MusicLoad != TMusicLoad::Started) return step;
  double until = std::min(RootItem->StillUntil(t), after);
  if (Barrier.Found) until = std::min(until, Barrier.Time);
  until = std::min(until, NamedEvent.Time);
  if (Source && Source->RepeatMode != rmRepeat && Source->ShowLength > t) until = std::min(until, Source->ShowLength);
  if (until > t) step.StillMs = until - t;
  return step;
}

[[gnu::hot]] bool TQivEngine::DrawPreparedFrame() {
  const TDrawParams& params = RootItem->DrawParams;
  HitTestIn(MouseRecord, params.PixelRect);
  if (Source) {
    RootItem->BackColor = Source->HiderColor;
    RootItem->Sharpen = Source->UnsharpAmount;
  }
  if (!State.FirstFramePosted) [[unlikely]]
    NoteStartupPhase(u"slides ready");
  if (!DrawController->DrawRoot(RootItem.get(), params, TFramePurpose::Shown)) [[unlikely]]
    return false;
  State.Frame = TOwedFrame::None;
  DrawnPixelRect = params.PixelRect;
  DrawnViewRect = params.ViewRect;
  State.HasDrawn = true;
  NoteFrame();
  State.FrameToShow = State.Playing();
  DrawnFrameTime = LoaderTime();
  if (!State.FirstFramePosted) [[unlikely]] {
    NoteStartupPhase(u"first picture drawn");
    // Without a screen nothing presents it: drawn is shown.
    if (T3DScreen* screen = DrawController->Screen.get())
      screen->AfterNextPresent = [this] {
        NoteFirstPictureShown();
        NoteFirstPictureShownAt(SteadyMs());
      };
    else
      NoteFirstPictureShownAt(SteadyMs());
    PostEvent(qeFirstFrame);
    State.FirstFramePosted = true;
  }
  return true;
}

namespace {
TProcessTimes ProcessTimesNow() {
  TProcessTimes times;
  SystemInfoAPI().GetProcessTimes(times.User, times.System);
  return times;
}
}  // namespace

void TQivEngine::StartCpuTally() { Cpu.Start(GetTimeMs(), ProcessTimesNow()); }

std::vector<UnicodeString> TQivEngine::ClosingLines() {
  // The show closes on the slides it shows, and the process ends without
  // letting them go: they say here what they never drew.
  if (Slides && Lock) {
    TLockGuard guard(*Lock);
    const double t = LoaderTime();
    for (int32_t i = 0; i < Slides->Count(); ++i)
      if (TSlideStackEntry* entry = Slides->Item(i); entry && SpanShows(entry->Span, t))
        if (auto* slide = dynamic_cast<TQivSlide*>(entry->GetContainer())) slide->SayPicturesNeverDrawn();
  }
  int64_t now = GetTimeMs();
  std::vector<UnicodeString> lines = Tally.Lines(now);
  UnicodeString cpu = Cpu.Line(now, ProcessTimesNow());
  if (!cpu.empty()) lines.push_back(cpu);
  if (WarmCost.Draws > 0)
    lines.push_back(u"Frames: " + IntToStr(WarmCost.Draws) + u" transition frames drawn unseen ahead of them, " +
                    FloatToStrTrim(WarmCost.TotalMs / WarmCost.Draws, 1) + u" ms on average, longest " +
                    FloatToStrTrim(WarmCost.LongestMs, 1) + u" ms");
  return lines;
}

// Requests of the owner, input and capture

void TQivEngine::ProcessEvent(TRefObject* /*sender*/, int32_t eventId, TRefObject* /*data*/, bool& handled) {
  handled = true;
  switch (eventId) {
    case qrCaptureFrame:
      if (TRef<TImage> picture = CaptureFrame()) PostEvent(qeCapturedFrame, {}, picture.Detach(), true);
      break;
    case qrCloseDialog:
      if (Overlay) Overlay->CloseDialog();
      break;
    case qrShowHelp:
      if (Overlay) Overlay->ShowDialog(MakeDialog(u"help"));
      break;
    default:
      Assert(false, u"", KvQivEngine2Unit, 886);
  }
}

TRef<TQivDialog> TQivEngine::MakeDialog(const UnicodeString& name) {
  return SlideLoader ? SlideLoader->Supplier->CreateDialog(name) : nullptr;
}

[[gnu::hot]] bool TQivEngine::ProcessAction(const TQivActionInfo& action, TActionOrigin origin) {
  if (action.Code == pcNone) [[likely]]
    return false;
  // The bar took the event: nothing to carry out, but it is not the slide's.
  if (action.Code == NavEventConsumed) return true;
  if (Overlay) {
    switch (action.Code) {
      case pcPrevSlide:
      case pcNextSlide:
      case pcGotoSlide:
      case pcRunPresentation:
        Overlay->ClosePausingDialogs();
        break;
      case pcHelp:
        Overlay->ShowDialog(MakeDialog(u"help"));
        return true;
      case pcOpenDialog:
        Overlay->ShowDialog(MakeDialog(action.Text));
        return true;
      case pcCloseDialog:
        if (!Overlay->HasDialog()) break;
        Overlay->CloseDialog();
        return true;
      default:
        break;
    }
  }
  TRefObject* text = action.Text.empty() ? nullptr : New<TStrValue>(action.Text).Detach();
  PostEvent(qeAction, {action.Code, action.Value, int32_t(origin)}, text, true);
  return true;
}

void TQivEngine::HandleMouse(const TEngineMouse& mouse, const TQivActionInfo& action) {
  TLockGuard guard(*Lock);
  MouseRecord = mouse;
  bool press = mouse.Kind == 1;
  if (press) LastOverlaySeek = -1;
  if (!HitTest(MouseRecord) && action.Code != pcNone) ProcessAction(action, TActionOrigin::Person);
  MouseRecord.Button = 0;
  MouseRecord.Kind = 0;
  if (press) HitTest(MouseRecord);
}

bool TQivEngine::UpdatePausedOverlay(bool& changed) {
  changed = false;
  TLockGuard guard(*Lock);
  if (!Overlay || !Overlay->IsBusy()) return false;
  changed = Overlay->Update(GetTime());
  return true;
}

bool TQivEngine::HitTest(const TEngineMouse& mouse) { return HitTestIn(mouse, DrawController->GetViewRect()); }

[[gnu::hot]] bool TQivEngine::HitTestIn(const TEngineMouse& mouse, const TRect& view) {
  HoverHasAction = false;
  if (!HoverName.empty()) HoverName.clear();
  TSlideMouse slideMouse{mouse.Shift, mouse.X, mouse.Y, mouse.Button, mouse.Kind};
  TQivActionInfo action;
  bool handled = Overlay && Overlay->HasLiveParts() && HitTestOverlay(slideMouse, action);
  TSlideMouse local = slideMouse;
  if (!handled && SlideLoader && SlidePoint(view, local)) [[likely]] {
    double t = LoaderTime();
    for (int32_t i = Slides->Count() - 1; i >= 0; --i) {
      TSlideStackEntry* entry = Slides->Item(i);
      if (!SpanShows(entry->Span, t)) continue;
      TQivActionInfo found;
      // The hover name is written only when the object hit has an action.
      if (entry->ProcessMouse(local, found, HoverName)) HoverHasAction = true;
      if (found.Code != pcNone) {
        action = std::move(found);
        break;
      }
    }
  }
  // Objects act on a click (a press and its release), the bars on theirs.
  return ProcessAction(action, TActionOrigin::Person);
}

bool TQivEngine::HitTestOverlay(const TSlideMouse& mouse, TQivActionInfo& action) {
  TQivObject* hit = nullptr;
  bool handled = Overlay->HandleMouse(mouse, action, hit);
  if (handled && hit && !hit->Action.empty()) {
    HoverHasAction = true;
    HoverName = StdUtf8ToUnicode(hit->ClassName());
  } else if (Overlay->GetNavState() == 2) {
    HoverName = u"NavPanel";
  }
  return handled;
}

[[gnu::hot]] bool TQivEngine::SlidePoint(const TRect& view, TSlideMouse& mouse) {
  TSlidePointKey key{SlideLoader->Supplier->GetSlideSize(), TPoint{view.Width(), view.Height()},
                     TPoint{mouse.X, mouse.Y}};
  if (key != Fit.Key) [[unlikely]]
    FitPointer(key);
  mouse.X = Fit.Local.X;
  mouse.Y = Fit.Local.Y;
  return Fit.Inside;
}

std::vector<TQivEngine::TWarmMoment> TQivEngine::WarmMoments(TSlideStackEntry* const* entries, int32_t count,
                                                              int32_t next) {
  // A transition's first frame, which shows its pieces flat (a software
  // renderer samples a piece lying texel for pixel otherwise than one at
  // an angle), then early in it and late in it: some families turn their
  // cards or swap the slides' order half-way. Its last frame shows what
  // comes in just before its end (a panel fading in over it).
  constexpr double TransitionMoments[] = {0, 0.25, 0.75};
  constexpr double LastFrameMs = 16;
  // The incoming slide alone, from the transition's end on: drawn straight
  // to the screen rather than into a transition's render, with what comes
  // in after the transition (a caption fading in, a picture panning).
  constexpr double AloneMoments[] = {0, 0.125, 0.25, 0.5, 0.75};
  std::vector<TWarmMoment> moments;
  // The next change and, where the stack holds it, the one after: a slide
  // that moves all its time leaves no spare time to draw its successor's.
  for (int32_t k = next; k < count && k <= next + 1; ++k) {
    TSlideStackEntry* outgoing = entries[k - 1];
    TSlideStackEntry* incoming = entries[k];
    TQivFilter* transition = incoming->Transition.get();
    const TTransitionSpan& span = incoming->Span;
    const double length = outgoing->Span.Stop + outgoing->Span.OutLength - span.Start;
    // A cut draws the incoming slide alone from its first frame, where a
    // clip's first picture would otherwise build its video program.
    const bool cut = !transition || !(transition->Effect || transition->Filter) || !(length > 0);
    // A slide shows alone once the outgoing one has gone (a record of no
    // length overlaps them at the very start).
    const double gone = std::max(span.Start, outgoing->Span.Stop + outgoing->Span.OutLength);
    if (!cut) {
      for (double m : TransitionMoments) moments.push_back({outgoing, incoming, span.Start + length * m, true});
      moments.push_back({outgoing, incoming, span.Start + length - std::min(LastFrameMs, length / 8), true});
    }
    for (double m : AloneMoments) {
      const double at = m == 0 ? std::nextafter(gone, INFINITY) : gone + std::max(0.0, span.Stop - gone) * m;
      if (m == 0 || at > moments.back().Time) moments.push_back({outgoing, incoming, at, false});
    }
  }
  return moments;
}

bool TQivEngine::WarmNextTransition() {
  TLockGuard guard(*Lock);
  if (!State.Playing() || !State.HasDrawn || State.DrawOwed() || RootItem->TransitionActive || !SlideLoader)
    return false;
  TSlideStackEntry* const* entries = Slides->Entries();
  const int32_t count = Slides->Count();
  if (count < 2 || !entries[0]->TimeSource) return false;
  const double now = entries[0]->TimeSource->Get();
  int32_t next = 0;
  while (next < count && entries[next]->Span.Start <= now) ++next;
  if (next == 0 || next == count) return false;
  TSlideStackEntry* incoming = entries[next];
  if (incoming != WarmedIncoming || incoming->Transition.get() != WarmedTransition.get()) {
    WarmedTransition = incoming->Transition;
    WarmedIncoming = incoming;
    WarmDraws = 0;
  }
  // The draw takes a frame's time and more: never close to the change.
  if (incoming->Span.Start - now < WarmLeadMs) return false;
  const std::vector<TWarmMoment> moments = WarmMoments(entries, count, next);
  if (WarmDraws >= int32_t(moments.size())) return false;
  const TWarmMoment& moment = moments[size_t(WarmDraws)];
  T3DDrawer* drawer = DrawController->GetDrawer();
  // The slide's pictures are filled on the loader's worker: a draw before
  // that would fill and upload them here, a 4K photo at once.
  const bool device = drawer && drawer->IsDeviceReady();
  for (TSlideStackEntry* entry : {moment.Outgoing, moment.Incoming})
    if (entry->Span.Start > now && (entry->GetPreloadState(drawer, 0) != 2 ||
                                    (device && !entry->ResourcesMade.load(std::memory_order_acquire))))
      return false;

  TRef<TRootItem> trial = New<TRootItem>(RootItem->FillOutside);
  trial->DrawParams = RootItem->DrawParams;
  trial->BackColor = RootItem->BackColor;
  trial->Sharpen = RootItem->Sharpen;
  double offset = moment.Time - now;
  // The first frame's moment must not round to just before it.
  while (now + offset < moment.Time) offset = std::nextafter(offset, INFINITY);
  trial->TimeOffset = offset;
  ++WarmDraws;
  // The slides go back to the times they had; the next step sets its own.
  TAtScopeEnd back([slides = std::array{moment.Outgoing, moment.Incoming}, now] {
    for (TSlideStackEntry* entry : slides) entry->SetTime(entry->Span.Start <= now ? now : entry->Span.Start);
  });
  if (!trial->Prepare(entries, count, Overlay.get()) || trial->TransitionActive != moment.Transition) return false;
  const auto start = std::chrono::steady_clock::now();
  // Nobody sees its pixels: only the driver's code for its states matters.
  const bool drawn = DrawController->DrawRoot(trial.get(), trial->DrawParams, TFramePurpose::CodeOnly);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++WarmCost.Draws;
  WarmCost.TotalMs += ms;
  WarmCost.LongestMs = std::max(WarmCost.LongestMs, ms);
  return drawn;
}

void TQivEngine::FitPointer(const TSlidePointKey& key) {
  Fit.Key = key;
  TPoint fitted = FitSizeToBox(key.Design, key.View);
  Fit.Inside = fitted.X > 0 && fitted.Y > 0;
  if (!Fit.Inside) return;
  Fit.Local.X = int32_t(std::nearbyint((key.Pointer.X - (key.View.X - fitted.X) * 0.5) / fitted.X * key.Design.X));
  Fit.Local.Y = int32_t(std::nearbyint((key.Pointer.Y - (key.View.Y - fitted.Y) * 0.5) / fitted.Y * key.Design.Y));
}

TRef<TImage> TQivEngine::CaptureFrame() {
  T3DDrawer* drawer = DrawController->GetDrawer();
  if (!drawer || !SlideLoader) return nullptr;
  // A captured frame shows the slides without the bar.
  TThirdSlide* overlay = Overlay.get();
  if (overlay) overlay->HideNavOnDraw = true;
  TAtScopeEnd showNavAgain([overlay] {
    if (overlay) overlay->HideNavOnDraw = false;
  });
  // At the slides' design size, centred in the view.
  TDrawParams params = ViewDrawParams();
  const TRect& view = params.PixelRect;
  TPoint design = SlideLoader->Supplier->GetSlideSize();
  params.LogicalSize = TFloatPoint{float(design.X), float(design.Y)};
  params.Origin = TFloatPoint{float(view.Left + (view.Width() - design.X) * 0.5),
                              float(view.Top + (view.Height() - design.Y) * 0.5)};
  TRef<TImage> picture;
  RootItem->DrawParams = params;
  if (RootItem->Prepare(Slides->Entries(), Slides->Count(), Overlay.get())) {
    if (Source) {
      RootItem->BackColor = Source->HiderColor;
      RootItem->Sharpen = Source->UnsharpAmount;
    }
    // A captured frame shows every video at its exact frame.
    if (DrawController->DrawRoot(RootItem.get(), params, TFramePurpose::Captured)) picture = drawer->CaptureFrame();
  }
  return picture;
}
