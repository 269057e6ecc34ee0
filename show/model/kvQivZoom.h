// The zoom of a picture that grows in its motion (a zoom in): the finer
// levels it is drawn from as its frames reach them, each made on a worker of
// its slide (a part of the level where its frames show a small part of it)
// and sent to the device before it is drawn from; the room their textures are
// weighed in, the turns the slide's workers take, and the picture's measured
// motion the zoom looks ahead along.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "show/model/kvQivObjects4.h"

class TQivImage;

// What a zoom's worker found for the finer level asked for: the one value
// the drawing thread acts on (Pending until the worker is done).
enum class TZoomOutcome : uint8_t {
  Pending,
  // The level and its texture were made; its texels may still wait to
  // reach the device.
  Made,
  // The level was made but its texture was not (it did not fit after all,
  // or the device made none).
  TextureRefused,
  // Nothing made: no finer level's texture fits beside the textures held
  // and the room the zooms drawn over it keep.
  NoRoom,
  // The level failed (not within the budgets, or no worker to make it).
  Failed,
};

// The textures' room a zoom's finer level is weighed in, at one moment:
// what is left (the textures' budget less the textures held, the pools'
// idle tiles counted free), what the texture drawn now takes (it goes once
// a finer one is drawn), what is kept for the zooms that cover this one and
// what the zooms beside it (on its slide, neither covering it nor covered
// by it) still need. The one rule of what fits, for the zoom's planner, its
// worker and the drawing thread alike.
struct TZoomRoom {
  int64_t Left = 0;
  int64_t Drawn = 0;
  int64_t Kept = 0;
  int64_t Beside = 0;
  // What the slide a transition draws out holds: it comes back when that
  // slide has gone, in a second or so.
  int64_t Returning = 0;

  // The zoom's finest level, of `finest` bytes, can be had: it fits beside
  // the room kept and what the zooms beside it still need, once the slide
  // drawn out has gone.
  bool FinestCanBeHad(int64_t finest) const { return finest >= 0 && finest + Kept + Beside <= Left + Returning; }
  // What a texture taken now must leave free beside it: the room kept and,
  // for a step toward a finest level of `finest` bytes (-1: the texture is
  // the finest) that can be had, the room the finest then needs once the
  // texture drawn goes and the slide drawn out has given its room back. A
  // step drawn is not given back while its slide is shown: one that left
  // the finest too little stayed for good. Where the zooms beside it need
  // that room, they share it as it comes.
  int64_t ToLeave(int64_t finest = -1) const {
    return Kept + (FinestCanBeHad(finest) ? std::max<int64_t>(finest - Drawn - Returning, 0) : 0);
  }
  // A texture of `bytes` (-1: no pool covers it, never made) fits beside
  // what it must leave.
  bool Fits(int64_t bytes, int64_t finest = -1) const { return bytes >= 0 && bytes + ToLeave(finest) <= Left; }
  // The room beyond the textures it holds that a zoom needs until its
  // finest is drawn, by the step of `step` bytes (-1: none) where that
  // fits, else straight; nothing where the finest does not fit.
  int64_t Needs(int64_t step, int64_t finest) const {
    if (!Fits(finest)) return 0;
    return Fits(step, finest) ? step + ToLeave(finest) - Kept : finest;
  }
};

// The turns a slide's zoom workers take where its cores cannot make several
// finer levels at once: on two cores beside the drawing thread, three
// workers at once each took three times as long, and the picture drawn over
// the others (the one seen) came last. Of pictures that overlap, at most
// AtOnce workers make theirs at a time, the highest rank first (the picture
// drawn over the others), the earlier asked of equal ranks; pictures apart
// (side by side) do not wait for one another. Turns are asked for on the
// drawing thread and handed out once the slide's frame has asked for all its
// zooms' (GrantFree), or as a worker gives its turn back.
class TZoomTurns {
 public:
  explicit TZoomTurns(int32_t atOnce) : AtOnce(std::max(atOnce, 1)) {}
  // A turn asked for by the picture of rank, which overlaps those of
  // `overlaps`, `waiting` set until it is given; its ticket.
  uint64_t Ask(int32_t rank, std::vector<int32_t> overlaps, std::atomic<bool>& waiting);
  // Waits for the ticket's turn; false where stopped said so first (no
  // turn held, the ticket dropped).
  bool Wait(uint64_t ticket, const std::function<bool()>& stopped);
  // A ticket never waited for goes.
  void Drop(uint64_t ticket);
  void Give(uint64_t ticket);
  // The turns free go to the best of those asked for.
  void GrantFree();

 private:
  struct TWaiter {
    int32_t Rank = 0;
    std::vector<int32_t> Overlaps;
    uint64_t Ticket = 0;
    std::atomic<bool>* Waiting = nullptr;
    bool Granted = false;
  };
  // A turn for w is free: fewer than AtOnce of the pictures it overlaps
  // (or of its own rank) make theirs.
  bool Free(const TWaiter& w) const;
  void GrantFreeLocked();
  std::mutex Lock;
  std::condition_variable Granted;
  const int32_t AtOnce;
  uint64_t Tickets = 0;
  // Those waiting, and those granted until they give their turns back.
  std::vector<TWaiter> Waiters, Running;
};

// A finer level of a picture made on a worker of its slide for a picture
// zooming in; its object takes it at a later frame.
class TZoomLevelJob : public TRefObject {
 public:
  // The level asked for; the worker sets the one its outcome is about.
  int32_t Level = 0;
  // The part of that level (its pixels) to make, empty: the whole level.
  TRect Part;
  // Written last by the worker, read by the drawing thread.
  std::atomic<TZoomOutcome> Outcome{TZoomOutcome::Pending};
  // Its picture's slide went from the screen (set by the drawing thread):
  // the texture is not taken, and whichever side sees both the outcome and
  // this lets it go, once: both may see both (ClaimRelease).
  std::atomic<bool> Abandoned{false};
  // True for the one side that lets the abandoned level's texture go: a
  // second release by key could take a texture made anew for the same
  // level once the slide came back.
  bool ClaimRelease() { return !Released.exchange(true); }
  std::atomic<bool> Released{false};

  // An approximate picture of the level, or of a coarser one finer than
  // the level drawn, made first where the level's own read takes seconds
  // (a progressive JPEG's first scans, before every scan is read:
  // TLevelDecodingStore::DecodeEarlyLevel), drawn while the worker reads
  // the level: its texture is a part covering the whole of EarlyLevel
  // (EarlyPart), keyed apart from that level's own. The worker sets Early
  // to Ready once the texture is made (EarlyLevel and EarlyPart set
  // before); the drawing thread takes it (Taken: the zoom's part from
  // then on), and where it is not taken (the level came first, or the
  // slide went) the one side that claims it (Dropped) lets it go.
  enum class TEarly : uint8_t { None, Ready, Taken, Dropped };
  std::atomic<TEarly> Early{TEarly::None};
  int32_t EarlyLevel = -1;
  TRect EarlyPart;
  // Set by the zoom: none is made where the zoom draws one already.
  bool MayMakeEarly = true;
  double EarlyMs = 0;  // when (steady ms) its texture was made
  // Moves a Ready early level to `to` for the one caller that sees true.
  bool ClaimEarly(TEarly to) {
    TEarly ready = TEarly::Ready;
    return Early.compare_exchange_strong(ready, to);
  }

  // When (steady ms) it was asked for, its worker began, its level was
  // made and its texture: what the log tells of where a zoom's time goes.
  double AskedMs = 0, StartedMs = 0, DecodedMs = 0, MadeMs = 0;

  // The slide's turns (none: it takes none), and whether its worker waits
  // for one or holds one.
  std::shared_ptr<TZoomTurns> Turns;
  uint64_t Ticket = 0;
  std::atomic<bool> WaitsTurn{false};
  bool HoldsTurn = false;
  // Waits for the worker's turn; false where stopped first.
  bool TakeTurn(const std::function<bool()>& stopped) {
    HoldsTurn = !Turns || Turns->Wait(Ticket, stopped);
    return HoldsTurn;
  }

  bool Done() const { return Outcome.load() != TZoomOutcome::Pending; }
  // The turn goes to the next worker before the outcome is seen: a frame
  // that sees this job done sees the next one started.
  void Finish(TZoomOutcome outcome) {
    GiveTurn();
    Outcome.store(outcome);
  }
  void GiveTurn() {
    if (HoldsTurn && Turns) Turns->Give(Ticket);
    HoldsTurn = false;
  }
};

// What a zoom keeps between frames; starts empty again with its picture.
struct TZoomState {
  // The level drawn from now; -1: not chosen yet (the level of its
  // largest size).
  int32_t Level = -1;
  int32_t Start = -1;  // the level of its first frame
  // The finer level being made, or made and not taken yet.
  TRef<TZoomLevelJob> Job;
  // A part of a finer level (its pixels; none: PartLevel -1), made where
  // its whole level would cost far more than the part its frames show:
  // drawn from where the frame shows the picture within it, the whole
  // level Level elsewhere.
  int32_t PartLevel = -1;
  TRect Part;
  // How long (slide ms) the last part took from being asked for to being
  // made and sent (-1: none yet), and its pixels.
  double PartMs = -1;
  int64_t PartPixels = 0;
  // The part is an approximate picture of its whole level (its job's
  // early level), drawn until the job's level comes: the zoom has not
  // reached its level.
  bool PartApproximate = false;
  // The last frame was drawn from the part (for the log), and where the
  // part's time went, said as it is first drawn.
  bool PartDrawn = false;
  UnicodeString PartTimes;
  // A part made while a part is drawn (ahead of a pan, or of frames that
  // narrow as the zoom goes in), held on the device: the part drawn stays
  // until the frame shows the picture only within this one, which is then
  // handed over (make before break: a part made sooner had the part drawn
  // let go at once, and the frames until then were drawn from the whole
  // coarse level). NextPartLevel -1: none.
  int32_t NextPartLevel = -1;
  TRect NextPart;
  UnicodeString NextPartTimes;
  // A finer level failed (not within the budgets): drawn from the level
  // it has.
  bool Stopped = false;
  // The finer level's texture found no room beside the textures the
  // device holds (another slide's, still drawn in a transition): asked
  // again no sooner than RetryAt (steady milliseconds), each time after
  // twice as long, or at once once textures' room was given back since
  // it was asked for (TextureRoomGivenCount; its slide then asks for a
  // frame, also when still).
  double RetryAt = 0;
  double RetryWait = 0;
  uint32_t RefusedAfter = 0;
  uint32_t AskedAfter = 0;
  // This frame weighed a retry (TQivImage::UpdateFrameValues).
  bool RoomWeighed = false;
  // What its last finer level took, in slide time (-1: not yet): when
  // asked for, when seen made, how long it took to make, and the bytes a
  // millisecond its texels went to the device at until it could be drawn.
  double AskedAt = -1, MadeAt = -1, MakeMs = -1, SendBytesPerMs = -1;
  // The requests found no room since the last level drawn (for the log).
  int32_t Refusals = 0;

  static constexpr double RetryFirstMs = 250, RetryLastMs = 2000;

  // Starts again from the first frame's level start.
  void Restart(int32_t start);
  // A finer texture found no room: the next request waits (see RetryAt).
  void WaitForRoom();
  bool WaitsForRoom() const;
  // Refused, and room was given back since.
  bool RoomCame() const;
};

// The zoom of one picture (TQivImage::Zoom): it is drawn from its first
// frame's level at first, finer ones as the zoom reaches them, so that the
// level of its largest size is not made before its first frame. Its
// functions run on the drawing thread (the level's own making on a worker).
class TQivZoom : public TZoomState {
 public:
  explicit TQivZoom(TQivImage* image) : Image(image) {}
  // Empty again (its measured motion kept).
  void Reset() { static_cast<TZoomState&>(*this) = TZoomState(); }

  // Chooses Level from the frame as it stands, unless chosen: before the
  // picture's level is made (on the slide's thread).
  void StartLevel();
  // It starts from a level finer than its first frame needs.
  bool StartsFinerThanItsFrame();
  // Says in the log that the picture is now drawn from level where its
  // frame needs `needed`, how following (one line format, read by the
  // tools that follow a zoom's levels).
  void LogLevelDrawn(int32_t level, int32_t needed, const UnicodeString& how);
  // Takes a finer level made for the zoom once its texture is on the
  // device (sending a step of it each frame until then), or asks for the
  // one this frame needs.
  void Follow(T3DDrawer* drawer);
  // Draws from the zoom's part (params' level and part) where the frame
  // shows the picture, placed by offset, u and v, only within it.
  void DrawFromPart(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                    TImageDrawParams& params);
  // The picture's slide is no longer drawn: the textures of the finer
  // levels the zoom made go (one being made goes once made), and the zoom
  // starts again from the first frame's level should the slide be drawn
  // again.
  void GiveBackLevels(T3DDrawer* drawer);

  // The zoom has not reached the finest level its motion needs.
  bool OwesRoom();
  // The room it still needs beyond the textures it holds, while it has not
  // reached the finest level its motion needs (0 when it has, or never
  // will): that level's texture and, where it fits too, the step before
  // it's (TZoomRoom::Needs), weighed in `left` (the textures' room beside
  // the textures held that stay, its own drawn one among them) less the
  // room `kept` for the zooms that cover it.
  int64_t RoomOwed(T3DDrawer* drawer, int64_t left, int64_t kept);
  // The room of the textures the picture is drawn from (0 for none): its
  // level's and its part's.
  int64_t DrawnTextureRoom(T3DDrawer* drawer);
  // A finer level is being made (a test waits for it).
  bool MakesLevel() const { return Job && !Job->Done(); }
  // ... whose worker waits for its turn (TZoomTurns).
  bool WaitsItsTurn() const { return Job && Job->WaitsTurn.load(); }

  // The size the picture is drawn at at moments of its motion (slide
  // time, in order): each key time and, where it grows between two,
  // moments between them; what the zoom looks ahead along.
  struct TMotionSize {
    double Time = 0;
    TSingleSize Size;
    // The part of the slide's plane it is drawn over then.
    TFloatRect Bounds;
    // What of the picture (pixels of its full size) shows on the slide
    // then: all of its crop where that is not known (tilted out of the
    // slide's plane), an empty rectangle where none shows.
    TFloatRect Seen;
  };
  std::vector<TMotionSize> MotionSizes;
  // The slide's measuring pass: the size the picture is drawn at in the
  // frame as it stands, at the slide time of its props.
  void NoteMotionSize();
  // The largest size the picture is drawn at from slide time `from` to
  // `to`, as its measured motion says (a straight line between the
  // moments measured), and at least `now`, the size of its frame now.
  TSingleSize DrawnSizeUntil(TSingleSize now, double from, double to) const;
  // Whether it and other's, this one's picture drawn over other's, overlap
  // on the slide at any moment of their motions (the areas they are drawn
  // in over their measured motions): only then does the room this zoom
  // needs keep other from it.
  bool CoversAcrossMotion(const TQivZoom& other) const;
  // What of the picture (pixels of its full size) shows over slide times
  // from `from` to `to` by its measured motion: the bounds of what shows
  // at each moment measured between them and at both ends (a straight line
  // between the moments measured); empty where nothing does.
  TFloatRect SeenUntil(double from, double to) const;
  // The part of level to make for what shows, `seen` (SeenUntil): those
  // pixels of the level with a margin, on a grid of PartGrid; empty where
  // the whole level is made instead (the part would take over three
  // quarters of the level).
  TRect PartOf(int32_t level, const TFloatRect& seen);
  static constexpr int32_t PartGrid = 256, PartMargin = 64;
  // A part is made to cover the frames from when it is drawn this long on,
  // and as long more as the last level took to make.
  static constexpr double PartAheadMs = 4000;
  // How long a zoom's first part may take to come, before one was drawn:
  // on two cores a part of a large JPEG takes half a second to a second.
  static constexpr double FirstPartLeadMs = 750;

 private:
  TQivImage* Image;

  // Takes the job's outcome: false where it is still to come (or its
  // texels to be sent), true where the frame asks for the next level.
  bool TakeJob(T3DDrawer* drawer);
  // Draws from the finer level (or part) the job made: the texture drawn
  // until now goes (the first frame's too), none coarser being drawn
  // again while the slide is shown. A part goes once a finer part or level
  // is drawn; the level under it stays, drawn where the frame shows the
  // picture beyond the part.
  void DrawFrom(T3DDrawer* drawer, const TZoomLevelJob& job);
  // Asks for the level (or part) the frames ahead need, if any.
  void AskNext(T3DDrawer* drawer);
  // What a frame sends of a zoom's finer texture, as the pump sends a
  // preload's in a rest: on a software renderer some 20 ms of the frame.
  static constexpr int64_t SendStepBytes = int64_t(2) << 20;
  // The parameters of the picture's texture at level (and part).
  TImageDrawParams Params(T3DDrawer* drawer, int32_t level, const TRect& part = {});
  // Makes level and its texture on a worker of the slide for Follow.
  void PostJob(T3DDrawer* drawer, int32_t level);
  // The level to make next for a zoom drawn from Level, or -1 for none
  // yet: once its size within the host's look-ahead (or the time the next
  // step takes, if longer) outgrows the level drawn, LevelByCost's.
  int32_t NextLevel(T3DDrawer* drawer);
  // Of the plans "a level now, then the finest its motion needs" and "the
  // finest now", each level no coarser than the frame needs now, the level
  // of the plan whose zoom is drawn the least two levels coarser or more
  // than its size needs (each level beyond one, for as long, until the
  // finest comes: LevelMs tells when each would), the coarser of two
  // as good. A level whose texture cannot be held beside the finest's is
  // no step: the finest would wait for room while it is drawn.
  int32_t LevelByCost(T3DDrawer* drawer, TSingleSize now);
  static constexpr double PlanStepMs = 50, PlanLastMs = 60000;
  // How long (slide ms) the zoom's level takes from being asked for to
  // being drawn: the last level's making as measured (the host's
  // look-ahead until one was) and its texels' sending at the rate the last
  // level's could be drawn from (its bytes over the time its tiles in view
  // took).
  double LevelMs(T3DDrawer* drawer, int32_t level);
  // The room the texture it makes of level takes (T3DDrawer::TextureRoom;
  // -1 where no pool covers it: it is never made): the part its frames
  // show ahead where it makes one (PartNow), else the whole level.
  int64_t TextureRoom(T3DDrawer* drawer, int32_t level);
  // The room of the texture that goes once the zoom draws a finer one: its
  // part's where it has one, else its level's.
  int64_t HeldRoom(T3DDrawer* drawer);
  // The room of its part and next part.
  int64_t PartsRoom(T3DDrawer* drawer);
  // The part of level it makes now for the frames ahead (PartOf).
  TRect PartNow(int32_t level);
  // The finest level it is drawn from where its frames show: its part's
  // (or next part's) where it has one, else Level.
  int32_t Reached() const;
  // The part the frames go on to: the next part where one waits, else the
  // part drawn (level -1: none).
  int32_t AheadPartLevel() const { return NextPartLevel >= 0 ? NextPartLevel : PartLevel; }
  const TRect& AheadPart() const { return NextPartLevel >= 0 ? NextPart : Part; }
  // The frame shows the picture (placed by offset, u and v, drawn of crop)
  // only within the part of level.
  bool ShowsOnlyWithin(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                       const TFloatRect& crop, int32_t level, const TRect& part) const;
  // The next part becomes the part drawn where the frame shows the picture
  // only within it (or no part is drawn): the part drawn until then goes.
  void HandOver(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v, const TFloatRect& crop);
  void DropNextPart(T3DDrawer* drawer);
  // Draws from the job's early level, as its part, once its texels are on
  // the device; lets it go where the job is done without its having been
  // drawn.
  void TakeEarlyLevel(T3DDrawer* drawer);
  void DropEarlyLevel(T3DDrawer* drawer);
  // ... where the part the frames go on to covers them from when a new
  // one could be drawn (else Level): what it plans its next level from.
  int32_t ReachedAhead(T3DDrawer* drawer);
  // The part the frames go on to (AheadPart) will not cover what they show
  // from when a new one could be drawn (LevelMs) for a second.
  bool PartRunsOut(T3DDrawer* drawer);
  // Lets the part go (its texture released).
  void DropPart(T3DDrawer* drawer);
  // The finest level its motion needs: where it ends.
  int32_t FinestLevel();
  // The room its next level is weighed in now: what is left, the texture
  // drawn, the room kept for the zooms covering it.
  TZoomRoom RoomNow(T3DDrawer* drawer);
  // Whether the made step `level`, drawn, would leave the finest level no
  // room (once the texture drawn now goes) where the finest fits without
  // it: textures made since the step's room was taken (the next slide's,
  // made ahead of its transition) took the finest's room beside it.
  bool StepLeavesTheFinestNoRoom(T3DDrawer* drawer, int32_t level);
  // Sends a step of the level's (or part's: params) texels, the tiles that
  // may show where the picture is drawn now first; true once those are on
  // the device (the others follow in the pump's rests or as they come into
  // view): the picture can be drawn from it.
  bool SendAhead(T3DDrawer* drawer, const TImageDrawParams& params);
  // Measure the level taken at this frame: made (its texels now sent),
  // then sent as far as it is drawn from.
  void NoteMade();
  void NoteSent(T3DDrawer* drawer, int32_t level);
  // Until a send was measured: the step a frame sends (SendStepBytes) in
  // some 20 ms of a software renderer's frame.
  static constexpr double SendBytesPerMsFirst = double(SendStepBytes) / 20;
};
