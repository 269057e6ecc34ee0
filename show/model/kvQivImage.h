// The picture object of a slide (kinds Image and AniImage), the base of the
// objects that draw generated pictures, and the sprite sheets of animated
// pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "show/model/kvQivObjects4.h"

// The sprite sheet of an animated picture: Columns × Rows frames, the first
// Count of them shown for Intervals[i] milliseconds each, RepeatCount passes
// (0: for ever) from Offset milliseconds on.
struct TImageAnimationParams {
  bool Enable = false;
  int32_t Columns = 1;
  int32_t Rows = 1;
  int32_t Count = 0;
  std::vector<int32_t> Intervals;
  int32_t RepeatCount = 0;
  double Offset = 0;
};

// Intervals gets Count entries: the fields of text (malformed ones 0), the
// last field repeated for the rest; an empty text gives 100 each.
void ParseAnimIntervals(UnicodeStringView text, TImageAnimationParams& params);
bool SameAnimParams(const TImageAnimationParams& a, const TImageAnimationParams& b);
TFloatRect AnimFrameRect(float width, float height, int32_t columns, int32_t rows, int32_t column, int32_t row);
// The frame shown at time milliseconds after the start of the object's
// slide; intervals below 1 ms count as 1 ms.
int32_t AnimFrameAt(const TImageAnimationParams& params, double time);

// A picture's level put off before its slide's first frame (its decode
// needs memory other decodes hold): made by the slide's worker after it,
// Done once made (or failed, left to the texture); the picture is drawn
// from then on.
class TDeferredLevel : public TRefObject {
 public:
  void Create(TImage* picture, int32_t level, TPixelFormat* format);
  // Makes the level as the texture will ask for it; Done in any case.
  void Make();

  TRef<TImage> Picture;
  int32_t Level = 0;
  TPixelFormat* Format = nullptr;
  std::atomic<bool> Done{false};
};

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

// A picture of a slide (kinds Image and AniImage), and the base of the
// objects that draw generated pictures.
class TQivImage : public TQivObject {
 public:
  bool NeedsRedraw() override;
  bool HoldsStill() override { return !PictureBusy && !IsAnimated() && !Deferred && !Zoom.Job; }
  void UpdateLayout(bool recurse) override;
  void DrawContent(T3DDrawer* drawer) override;
  TSysBitmap* GetColorLookup() override { return ColorLookup.get(); }
  void LoadFromNode() override;
  void InitDefaults() override;
  TSingleSize GetContentSize() override;
  void CreateResources(T3DDrawer* drawer) override;
  // Makes the level of the picture its texture will be made from, as the
  // drawer will ask for it (the slide decodes its pictures' levels side by
  // side before their textures are made); failures are left for that pass.
  // Where the decode is put off (EDecodeDeferred), a coarser level made now
  // (a progressive JPEG's eighth) becomes the level its zoom starts from,
  // drawn from the first frame on; false when none was: nothing was made.
  bool DecodeDrawnLevel();
  // The drawn level, put off, to be made after the slide's first frame:
  // until it is, the picture is neither preloaded nor drawn (nothing else
  // asks its store, which the worker holds while it decodes).
  TRef<TDeferredLevel> DeferLevel();
  bool LevelDeferred() const { return Deferred && !Deferred->Done.load(std::memory_order_acquire); }
  // Chooses Zoom.Level from the frame as it stands, unless chosen: before
  // the level is made (on the slide's thread).
  void StartZoomLevel();
  // Its zoom starts from a level finer than its first frame needs.
  bool StartsFinerThanItsFrame();
  // Says in the log that the picture is now drawn from level where its
  // frame needs `needed`, how following (one line format, read by the
  // tools that follow a zoom's levels).
  void LogZoomLevelDrawn(int32_t level, int32_t needed, const UnicodeString& how);
  // The slide's measuring pass: the size the picture is drawn at in the
  // frame as it stands, at the slide time of its props (MotionSizes).
  void NoteMotionSize();
  // The largest size the picture is drawn at from slide time `from` to
  // `to`, as its measured motion says (a straight line between the
  // moments measured), and at least `now`, the size of its frame now.
  TSingleSize DrawnSizeUntil(TSingleSize now, double from, double to) const;
  // Its slide is no longer drawn: the textures of the finer levels its zoom
  // made go (one being made goes once made), and the zoom starts again
  // from the first frame's level should the slide be drawn again.
  void GiveBackZoomLevels(T3DDrawer* drawer);
  // Its zoom has not reached the finest level its motion needs.
  bool OwesZoomRoom();
  // The room its zoom still needs beyond the textures it holds, while it
  // has not reached the finest level its motion needs (0 when it has, or
  // never will): that level's texture and, where it fits too, the step
  // before it's (TZoomRoom::Needs), weighed in `left` (the textures' room
  // beside the textures held that stay, its own drawn one among them) less
  // the room `kept` for the zooms that cover it.
  int64_t ZoomRoomOwed(T3DDrawer* drawer, int64_t left, int64_t kept);
  // The room of the textures it is drawn from (0 for none): its level's
  // and its zoom's part's.
  int64_t DrawnTextureRoom(T3DDrawer* drawer);
  // Whether it and other, this one drawn over it, overlap on the slide at
  // any moment of their motions (the areas they are drawn in over their
  // measured motions): only then does the room this zoom needs keep other
  // from it.
  bool CoversAcrossMotion(const TQivImage& other) const;
  // The level the last frame drew it from: its zoom's part's where the
  // frame showed it only within the part, else Level.
  int32_t DrawnLevel() const { return Zoom.PartDrawn ? Zoom.PartLevel : Level; }
  // A finer level for the zoom is being made (a test waits for it).
  bool MakesZoomLevel() const { return Zoom.Job && !Zoom.Job->Done(); }
  // ... whose worker waits for its turn (TZoomTurns).
  bool ZoomWaitsItsTurn() const { return Zoom.Job && Zoom.Job->WaitsTurn.load(); }
  // What of the picture (pixels of its full size) shows over slide times
  // from `from` to `to` by its measured motion: the bounds of what shows
  // at each moment measured between them and at both ends (a straight line
  // between the moments measured); empty where nothing does.
  TFloatRect SeenUntil(double from, double to) const;
  // The part of level to make for what shows, `seen` (SeenUntil): those
  // pixels of the level with a margin, on a grid of ZoomPartGrid; empty
  // where the whole level is made instead (the part would take over three
  // quarters of the level).
  TRect ZoomPartOf(int32_t level, const TFloatRect& seen);
  static constexpr int32_t ZoomPartGrid = 256, ZoomPartMargin = 64;
  // A part is made to cover the frames from when it is drawn this long on,
  // and as long more as the last level took to make.
  static constexpr double ZoomPartAheadMs = 4000;
  // How long a zoom's first part may take to come, before one was drawn:
  // on two cores a part of a large JPEG takes half a second to a second.
  static constexpr double ZoomFirstPartLeadMs = 750;
  void UpdateFrameValues(bool recurse) override;
  uint8_t GetPreloadState(T3DDrawer* drawer, double t) override;

  virtual void GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer);
  // The picture's texture holds premultiplied texels: it has alpha.
  bool DrawsPremultiplied() const;
  // Fetches the picture unless one is loaded. On the main thread it never
  // waits for another thread's decode of it: PictureBusy is set instead
  // and a later frame asks again.
  virtual void LoadImage();
  virtual float GetDrawOpacity() { return GetOpacity(); }

  int32_t CurrentAnimFrame() const;
  bool IsAnimated() const { return AnimParams.Enable; }
  bool CoversOpaquely(const TFloatRect& area) override;

  TRef<TShadow> Shadow;
  bool Loaded = false;
  uint8_t EffectBuffer = 0;
  bool RestoreAlpha = false;
  bool Antialiased = true;
  uint8_t Filtering = 2;  // 0 nearest, 1 bilinear, 2 default
  int32_t Level = 0;
  float MipLodBias = -0.5f;
  int32_t AnimFrame = 0;
  int32_t ImageIndex = NoImageIndex;
  TFloatRect CropAtLoad;
  int32_t MinLevel = -1;
  // A picture that grows in its motion (a zoom in) is drawn from its first
  // frame's level at first, finer ones as the zoom reaches them, each made
  // on a worker of the slide and sent to the device before it is drawn
  // from, so that the level of its largest size is not made before its
  // first frame.
  struct TZoom {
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
    // drawn from (-1: none yet).
    double PartMs = -1;
    // The part is an approximate picture of its whole level (its job's
    // early level), drawn until the job's level comes: the zoom has not
    // reached its level.
    bool PartApproximate = false;
    // The last frame was drawn from the part (for the log), and where the
    // part's time went, said as it is first drawn.
    bool PartDrawn = false;
    UnicodeString PartTimes;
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
    // This frame weighed a retry (UpdateFrameValues).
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
  TZoom Zoom;
  // The size it is drawn at at moments of its motion (slide time, in
  // order): each key time and, where it grows between two, moments between
  // them; what a zoom looks ahead along.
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
  TRef<TSysBitmap> ColorLookup;  // 32 × 1024 R8G8B8
  UnicodeString ImageName;
  TRef<TImage> Picture;
  TRef<TImage> OldPicture;
  TImageAnimationParams AnimParams;
  bool EnableBorder = false;
  float BorderWidth = 1.5f;
  TARGB BorderDrawColor = 0xFFFFFFFF;
  // The name the last fetch asked the accessor for.
  UnicodeString FetchedName;
  // The picture is being decoded by another thread: not fetched yet.
  bool PictureBusy = false;
  // Its drawn level is made after the slide's first frame; kept until the
  // picture is drawn with it.
  TRef<TDeferredLevel> Deferred;
  // Its resources failed (memory ran out, or its texture did not fit): a
  // picture from a file shows its load-error placeholder instead.
  bool LoadErrorShown = false;
  // Its texture found no room in its last draw, though it fits the budget:
  // a frame is asked for once room was given back after RoomAwaitedAfter
  // (TextureRoomGivenCount).
  bool AwaitsRoom = false;
  uint32_t RoomAwaitedAfter = 0;
  // The count of room given back a frame was asked for at (NeedsRedraw),
  // and whether this frame tried its texture: a frame that does not weigh
  // the room (the picture not drawn) asks for no more.
  std::optional<uint32_t> RoomFrameFor;
  bool TextureRoomWeighed = false;

  static constexpr int32_t NoImageIndex = -2147483647;
  // More frames than any sheet holds are not walked.
  static constexpr int64_t MaxAnimFrames = 65536;

 protected:
  void Dispose() override;
  void ChooseTextureLevel() override;
  float GetBorderWidth() override { return EnableBorder && BorderWidth > 0 ? BorderWidth : 0; }
  // Texts and buttons: a plain rectangular shadow made at once.
  virtual bool IsGeneratedPicture() { return false; }
  // The blur factor of the shadow picture.
  virtual float ShadowBlurScale();
  // The length the shadow's distance is a percentage of.
  virtual float ShadowSize() { return std::sqrt(SourceSize.Width * SourceSize.Height); }
  void UpdateImageGeometry();
  void UpdateImageShadow();
  // The picture's resources failed for why (logged once): a picture from a
  // file gets the load-error placeholder, preloaded when preload is set;
  // others keep theirs and draw what the device has of it.
  void ShowLoadError(T3DDrawer* drawer, const UnicodeString& why, bool preload);
  // The picture's axes as drawn and, unless animated, its crop's offset.
  struct TPictureQuad {
    T3DPoint U, V;
    TFloatPoint Offset;
  };
  TPictureQuad GetPictureQuad();

 private:
  void TakeFinishedShadow();
  // A level of the picture, other than params', whose texture the device
  // holds (the nearest finer one first, then the nearest coarser), or -1.
  int32_t LevelOnDevice(T3DDrawer* drawer, TImageDrawParams params);
  // The level a drawn size asks for (with the host's texture headroom).
  int32_t LevelForDrawnSize(TSingleSize size);
  // Takes a finer level made for the zoom once its texture is on the
  // device (sending a step of it each frame until then), or asks for the
  // one this frame needs.
  void FollowZoom(T3DDrawer* drawer);
  // What a frame sends of a zoom's finer texture, as the pump sends a
  // preload's in a rest: on a software renderer some 20 ms of the frame.
  static constexpr int64_t ZoomSendStepBytes = int64_t(2) << 20;
  // The parameters of the picture's texture at level.
  TImageDrawParams ZoomParams(T3DDrawer* drawer, int32_t level);
  // Makes level and its texture on a worker of the slide for FollowZoom.
  void PostZoomJob(T3DDrawer* drawer, int32_t level);
  // The level to make next for a zoom drawn from Zoom.Level, or -1 for none
  // yet: once its size within the host's look-ahead (or the time the next
  // step takes, if longer) outgrows the level drawn, ZoomLevelByCost's.
  int32_t NextZoomLevel(T3DDrawer* drawer);
  // Of the plans "a level now, then the finest its motion needs" and "the
  // finest now", each level no coarser than the frame needs now, the level
  // of the plan whose zoom is drawn the least two levels coarser or more
  // than its size needs (each level beyond one, for as long, until the
  // finest comes: ZoomLevelMs tells when each would), the coarser of two
  // as good. A level whose texture cannot be held beside the finest's is
  // no step: the finest would wait for room while it is drawn.
  int32_t ZoomLevelByCost(T3DDrawer* drawer, TSingleSize now);
  static constexpr double ZoomPlanStepMs = 50, ZoomPlanLastMs = 60000;
  // How long (slide ms) the zoom's level takes from being asked for to
  // being drawn: the last level's making as measured (the host's
  // look-ahead until one was) and its texels' sending at the rate the last
  // level's could be drawn from (its bytes over the time its tiles in view
  // took).
  double ZoomLevelMs(T3DDrawer* drawer, int32_t level);
  // The room the texture its zoom makes of level takes (T3DDrawer::
  // TextureRoom; -1 where no pool covers it: it is never made): the part
  // its frames show ahead where it makes one (ZoomPartNow), else the whole
  // level.
  int64_t ZoomTextureRoom(T3DDrawer* drawer, int32_t level);
  // The room of the texture that goes once the zoom draws a finer one: its
  // part's where it has one, else its level's.
  int64_t ZoomHeldRoom(T3DDrawer* drawer);
  // The part of level its zoom makes now for the frames ahead (ZoomPartOf).
  TRect ZoomPartNow(int32_t level);
  // The finest level the zoom is drawn from where its frames show: its part's
  // where it has one, else Level.
  int32_t ZoomReached() const {
    return Zoom.PartLevel >= 0 && !Zoom.PartApproximate ? std::min(Zoom.PartLevel, Zoom.Level) : Zoom.Level;
  }
  // Draws from the zoom job's early level, as its part, once its texels
  // are on the device; lets it go where the job is done without its
  // having been drawn.
  void TakeEarlyLevel(T3DDrawer* drawer);
  void DropEarlyLevel(T3DDrawer* drawer);
  // ... where its part covers the frames from when a new one could be
  // drawn (else Level): what the zoom plans its next level from.
  int32_t ZoomReachedAhead(T3DDrawer* drawer);
  // The part held will not cover what the frames show from when a new one
  // could be drawn (ZoomLevelMs) for a second.
  bool ZoomPartRunsOut(T3DDrawer* drawer);
  // Draws from the zoom's part (params' level and part) where the frame
  // shows the picture, placed by offset, u and v, only within it.
  void DrawFromZoomPart(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                        TImageDrawParams& params);
  // The texture parameters of the zoom's part.
  TImageDrawParams ZoomPartParams(T3DDrawer* drawer);
  // Lets the zoom's part go (its texture released).
  void DropZoomPart(T3DDrawer* drawer);
  // The finest level its motion needs: where its zoom ends.
  int32_t ZoomFinestLevel();
  // The room its zoom's next level is weighed in now: what is left, the
  // texture drawn, the room kept for the zooms covering it.
  TZoomRoom ZoomRoomNow(T3DDrawer* drawer);
  // Whether the made step `level`, drawn, would leave the zoom's finest
  // level no room (once the texture drawn now goes) where the finest fits
  // without it: textures made since the step's room was taken (the next
  // slide's, made ahead of its transition) took the finest's room beside it.
  bool StepLeavesTheFinestNoRoom(T3DDrawer* drawer, int32_t level);
  // Sends a step of the zoom's level's (or part's: params) texels, the tiles that may show
  // where the picture is drawn now first; true once those are on the
  // device (the others follow in the pump's rests or as they come into
  // view): the picture can be drawn from it.
  bool SendZoomLevelAhead(T3DDrawer* drawer, const TImageDrawParams& params);
  // Measure the zoom's level taken at this frame: made (its texels now
  // sent), then sent as far as it is drawn from.
  void NoteZoomLevelMade();
  void NoteZoomLevelSent(T3DDrawer* drawer, int32_t level);
  // Until a send was measured: the step a frame sends (ZoomSendStepBytes)
  // in some 20 ms of a software renderer's frame.
  static constexpr double ZoomSendBytesPerMsFirst = double(ZoomSendStepBytes) / 20;
  TRef<TShadowJob> ShadowJob;
};
