#include "show/model/kvQivZoom.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "core/SteadyClock.h"
#include "core/kvScopeEnd.h"
#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysImage.h"
#include "imaging/kvPixelFormat.h"
#include "render3d/Dev3DExt2.h"
#include "show/model/kvQivImage.h"
#include "show/model/kvQivSlide.h"

void TQivZoom::StartLevel() {
  if (Level >= 0 || Image->AnimParams.Enable || Image->NeededSize.Width <= 0 || Image->NeededSize.Height <= 0) return;
  if (typeid(*Image) != typeid(TQivImage) || Image->EffectBuffer != 0) return;
  // A zoom that will need the next finer level starts from it where its
  // store reads it as cheaply (a JPEG's eighth, which smaller levels are
  // halved from): its first step comes with its first frame. Three
  // stacked 15000 x 15000 zooms started from 938 x 938, read from their
  // 1875 x 1875 eighth, and the two below waited their turn for that
  // eighth for 4 s.
  const int32_t needed = Image->LevelForDrawnSize(Image->DrawnSizeNow());
  auto* store = Image->Picture ? dynamic_cast<TLevelDecodingStore*>(Image->Picture->Store.get()) : nullptr;
  const bool finerAlike = needed > 0 && FinestLevel() < needed && store && store->FinestLevelReadAlike(needed) < needed;
  Restart(finerAlike ? needed - 1 : needed);
  Image->ChooseTextureLevel();
}

void TQivZoom::LogLevelDrawn(int32_t level, int32_t needed, const UnicodeString& how) {
  GetLog()->Write(u"Slide: the zooming picture \"" + Image->ImageName + u"\" is drawn from its level " +
                  IntToStr(level) + u" at " + FloatToStrTrim(Image->Props->LastTime() / 1000, 2) +
                  u" s of its slide, where its frame needs " + IntToStr(needed) + how);
}

bool TQivZoom::StartsFinerThanItsFrame() {
  return Start >= 0 && Level == Start && Start < Image->LevelForDrawnSize(Image->DrawnSizeNow());
}

void TQivZoom::NoteMotionSize() {
  TFloatPoint c[4];
  Image->GetScreenCorners(c, 4, 0);
  TFloatRect bounds{c[0].X, c[0].Y, c[0].X, c[0].Y};
  for (const TFloatPoint& p : c) {
    bounds.Left = std::min(bounds.Left, p.X);
    bounds.Top = std::min(bounds.Top, p.Y);
    bounds.Right = std::max(bounds.Right, p.X);
    bounds.Bottom = std::max(bounds.Bottom, p.Y);
  }
  // What of the picture shows on the slide: found for a picture drawn flat
  // on it, upright or turned (its corners a parallelogram), the crop's
  // pixels of its local units within the bounds of the view's corners
  // mapped onto it; all of its crop otherwise (tilted, the view does not
  // map onto it in straight lines).
  TFloatRect seen = Image->CropRect;
  const TFloatPoint u{c[1].X - c[0].X, c[1].Y - c[0].Y}, v{c[3].X - c[0].X, c[3].Y - c[0].Y};
  const float extent = std::fabs(u.X) + std::fabs(u.Y) + std::fabs(v.X) + std::fabs(v.Y);
  const float near = 1e-3f * std::max(extent, 1.0f);
  const bool flat = std::fabs(c[2].X - c[1].X - v.X) < near && std::fabs(c[2].Y - c[1].Y - v.Y) < near;
  const float det = u.X * v.Y - u.Y * v.X;
  TQivSlide* slide = Image->GetSlide();
  if (flat && std::fabs(det) > 1e-6f * extent * extent && slide && !Image->AnimParams.Enable) {
    const TSingleSize view = slide->SourceSize;
    // The view's corners as fractions of the picture's local width and
    // height: corner = c[0] + x u + y v.
    float x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (const TFloatPoint corner : {TFloatPoint{0, 0}, TFloatPoint{view.Width, 0},
                                     TFloatPoint{view.Width, view.Height}, TFloatPoint{0, view.Height}}) {
      const float dx = corner.X - c[0].X, dy = corner.Y - c[0].Y;
      const float x = (dx * v.Y - dy * v.X) / det, y = (u.X * dy - u.Y * dx) / det;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
    const float left = Image->CropRect.Left - Image->FrameOffset.X, top = Image->CropRect.Top - Image->FrameOffset.Y;
    seen = {std::max(Image->CropRect.Left, left + x0 * Image->SourceSize.Width),
            std::max(Image->CropRect.Top, top + y0 * Image->SourceSize.Height),
            std::min(Image->CropRect.Right, left + x1 * Image->SourceSize.Width),
            std::min(Image->CropRect.Bottom, top + y1 * Image->SourceSize.Height)};
    if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) seen = TFloatRect{};
  }
  MotionSizes.push_back({Image->Props->LastTime(), Image->DrawnSizeNow(), bounds, seen});
}

TFloatRect TQivZoom::SeenUntil(double from, double to) const {
  TFloatRect seen{};
  auto widen = [&seen](const TFloatRect& r) {
    if (!(r.Left < r.Right && r.Top < r.Bottom)) return;
    if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) {
      seen = r;
      return;
    }
    seen = {std::min(seen.Left, r.Left), std::min(seen.Top, r.Top), std::max(seen.Right, r.Right),
            std::max(seen.Bottom, r.Bottom)};
  };
  // A straight line between two moments measured, each edge on its own.
  auto between = [](const TMotionSize& a, const TMotionSize& b, double t) {
    const float f = float((t - a.Time) / (b.Time - a.Time));
    const TFloatRect &p = a.Seen, &q = b.Seen;
    // Where nothing shows at one end, what shows at the other.
    if (!(p.Left < p.Right && p.Top < p.Bottom)) return q;
    if (!(q.Left < q.Right && q.Top < q.Bottom)) return p;
    return TFloatRect{p.Left + (q.Left - p.Left) * f, p.Top + (q.Top - p.Top) * f, p.Right + (q.Right - p.Right) * f,
                      p.Bottom + (q.Bottom - p.Bottom) * f};
  };
  for (size_t i = 0; i < MotionSizes.size(); ++i) {
    const TMotionSize& m = MotionSizes[i];
    if (m.Time >= from && m.Time <= to) widen(m.Seen);
    if (i == 0) continue;
    const TMotionSize& p = MotionSizes[i - 1];
    for (const double t : {from, to})
      if (p.Time < t && t < m.Time) widen(between(p, m, t));
  }
  // Before the first moment measured or after the last: as there.
  if (!MotionSizes.empty()) {
    if (from < MotionSizes.front().Time && to >= from) widen(MotionSizes.front().Seen);
    if (to > MotionSizes.back().Time) widen(MotionSizes.back().Seen);
  }
  return seen;
}

TRect TQivZoom::PartOf(int32_t level, const TFloatRect& seen) {
  if (!Image->Picture || Image->AnimParams.Enable || level < 0 || level > 30) return {};
  if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) return {};
  const int64_t width = ReducedSide(Image->Picture->Info.Size.X, level),
                height = ReducedSide(Image->Picture->Info.Size.Y, level);
  const double s = std::ldexp(1.0, -level);
  // Out to the grid, a margin beyond what shows.
  auto down = [](double x) { return std::floor((x - PartMargin) / PartGrid) * PartGrid; };
  auto up = [](double x) { return std::ceil((x + PartMargin) / PartGrid) * PartGrid; };
  const double left = std::max(down(seen.Left * s), 0.0), top = std::max(down(seen.Top * s), 0.0);
  const double right = std::min(up(seen.Right * s), double(width)),
               bottom = std::min(up(seen.Bottom * s), double(height));
  if (!(left < right && top < bottom)) return {};
  // Where it takes over three quarters of the level, the level is made
  // whole: it needs no part made again as the frames move on.
  if ((right - left) * (bottom - top) * 4 > double(width) * double(height) * 3) return {};
  return TRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

TRect TQivZoom::PartNow(int32_t level) {
  // From when it is drawn, as the last part took from being asked for to
  // being made, PartAheadMs and as long as the last level took to make.
  // Made sooner, it is drawn once the frames show no more than it, the part
  // drawn before held until then: a part smaller than the last covers the
  // frames from as much sooner as it is smaller (a pan's part, a half of
  // the zoom's first one, came in half its time and waited as long for the
  // frames, both parts held), where it is of the same level and stays a
  // part (the frames of a zoom in show more of it sooner).
  const double now = Image->Props->LastTime();
  auto partFrom = [&](double lead) {
    const double t = now + lead;
    return PartOf(level, SeenUntil(t, t + PartAheadMs + std::max(MakeMs, 0.0)));
  };
  auto area = [](const TRect& r) { return int64_t(r.Width()) * r.Height(); };
  if (PartMs >= 0) {
    const TRect part = partFrom(PartMs);
    if (part.IsEmpty() || level != AheadPartLevel() || PartPixels <= 0 || area(part) >= PartPixels) return part;
    const TRect sooner = partFrom(PartMs * double(area(part)) / double(PartPixels));
    return sooner.IsEmpty() ? part : sooner;
  }
  // The first part's time is not known yet. Taken as long as the host's
  // look-ahead, a part that came sooner waits for the frames to narrow to
  // it (a panorama's, 0.4 s past its first second); taken as
  // FirstPartLeadMs, the part covers the wider frames before, at a
  // cost where they show much more (a photo's whole level instead of a
  // part): that one is taken where it is at most a quarter larger.
  TQivSlideHost* host = Image->GetSlideHost();
  const double lookAhead = host ? host->ZoomLookAheadMs : 0;
  const TRect later = partFrom(lookAhead);
  if (later.IsEmpty() || lookAhead <= FirstPartLeadMs) return later;
  const TRect sooner = partFrom(FirstPartLeadMs);
  return !sooner.IsEmpty() && area(sooner) * 4 <= area(later) * 5 ? sooner : later;
}

bool TQivZoom::PartRunsOut(T3DDrawer* drawer) {
  const int32_t level = AheadPartLevel();
  if (level < 0) return false;
  // What shows from when a new part would be drawn, for a second.
  const double t = Image->Props->LastTime() + LevelMs(drawer, level);
  const TFloatRect seen = SeenUntil(t, t + 1000);
  if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) return false;
  const double s = std::ldexp(1.0, -level);
  const TRect& p = AheadPart();
  return seen.Left * s < p.Left || seen.Top * s < p.Top || seen.Right * s > p.Right || seen.Bottom * s > p.Bottom;
}

int32_t TQivZoom::Reached() const {
  int32_t reached = Level;
  if (PartLevel >= 0 && !PartApproximate) reached = std::min(reached, PartLevel);
  if (NextPartLevel >= 0) reached = std::min(reached, NextPartLevel);
  return reached;
}

void TQivZoom::DropNextPart(T3DDrawer* drawer) {
  if (NextPartLevel >= 0) drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, NextPartLevel, NextPart));
  NextPartLevel = -1;
  NextPart = TRect{};
  NextPartTimes.clear();
}

void TQivZoom::DropPart(T3DDrawer* drawer) {
  if (PartLevel >= 0) drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, PartLevel, Part));
  PartLevel = -1;
  Part = TRect{};
  PartApproximate = false;
  PartDrawn = false;
  PartTimes.clear();
}

bool TQivZoom::CoversAcrossMotion(const TQivZoom& other) const {
  // Where each is drawn over its motion; unmeasured, or beyond finite
  // numbers (at or behind the eye), anywhere.
  auto area = [](const std::vector<TMotionSize>& sizes, TFloatRect& r) {
    if (sizes.empty()) return false;
    r = sizes.front().Bounds;
    for (const TMotionSize& m : sizes) {
      r.Left = std::min(r.Left, m.Bounds.Left);
      r.Top = std::min(r.Top, m.Bounds.Top);
      r.Right = std::max(r.Right, m.Bounds.Right);
      r.Bottom = std::max(r.Bottom, m.Bounds.Bottom);
    }
    return std::isfinite(r.Left) && std::isfinite(r.Top) && std::isfinite(r.Right) && std::isfinite(r.Bottom);
  };
  TFloatRect a, b;
  if (!area(MotionSizes, a) || !area(other.MotionSizes, b)) return true;
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

TSingleSize TQivZoom::DrawnSizeUntil(TSingleSize now, double from, double to) const {
  TSingleSize size = now;
  auto widen = [&size](TSingleSize s) {
    size.Width = std::max(size.Width, s.Width);
    size.Height = std::max(size.Height, s.Height);
  };
  for (size_t i = 0; i < MotionSizes.size(); ++i) {
    const TMotionSize& m = MotionSizes[i];
    if (m.Time > from && m.Time <= to) widen(m.Size);
    // The moment `to` lies between two measured ones: a straight line.
    if (i > 0 && MotionSizes[i - 1].Time < to && to < m.Time) {
      const TMotionSize& p = MotionSizes[i - 1];
      const double f = (to - p.Time) / (m.Time - p.Time);
      widen({float(p.Size.Width + (m.Size.Width - p.Size.Width) * f),
             float(p.Size.Height + (m.Size.Height - p.Size.Height) * f)});
    }
  }
  return size;
}

int32_t TQivZoom::ReachedAhead(T3DDrawer* drawer) { return PartRunsOut(drawer) ? Level : Reached(); }

int32_t TQivZoom::NextLevel(T3DDrawer* drawer) {
  const int32_t reached = ReachedAhead(drawer);
  if (FinestLevel() >= reached) return -1;
  const TSingleSize now = Image->DrawnSizeNow();
  TQivSlideHost* host = Image->GetSlideHost();
  const double lookAhead = host ? host->ZoomLookAheadMs : 0;
  const bool byCost = lookAhead > 0 && host->ZoomLevelsByCost;
  const double t = Image->Props->LastTime();
  // A step that takes longer than the look-ahead is asked for that early.
  const double horizon = byCost ? std::max(lookAhead, LevelMs(drawer, reached - 1)) : lookAhead;
  const TSingleSize ahead = horizon > 0 ? DrawnSizeUntil(now, t, t + horizon) : now;
  // A finer level is asked for once the picture will be drawn larger than
  // the level drawn now (its texels enlarged), not already within the level
  // choice's headroom: a photo zooming to 130 % of the screen stays at the
  // level of its first frame, as it did before levels followed zooms.
  const TPoint crop{int32_t(std::lround(FloatRectWidth(Image->CropRect))),
                    int32_t(std::lround(FloatRectHeight(Image->CropRect)))};
  if (MipLevelForSize(crop, double(ahead.Width), double(ahead.Height)) >= reached) return -1;
  if (byCost) return LevelByCost(drawer, now);
  const int32_t wanted = std::max(Image->LevelForDrawnSize(ahead), FinestLevel());
  // One step at a time while the frame needs no more: the step is made
  // sooner, and the zoom is drawn from it while the next is made.
  const int32_t step = std::min(reached - 1, Image->LevelForDrawnSize(now));
  const int32_t next = std::max(wanted, step);
  return next < reached ? next : -1;
}

int32_t TQivZoom::LevelByCost(T3DDrawer* drawer, TSingleSize now) {
  const double t = Image->Props->LastTime();
  const int32_t finest = FinestLevel();
  const int32_t reached = ReachedAhead(drawer);
  // Never coarser than the frame needs now.
  const int32_t coarsest = std::max(finest, std::min(reached - 1, Image->LevelForDrawnSize(now)));
  std::vector<double> ms(size_t(reached), 0);
  double longest = 0;
  for (int32_t level = finest; level <= coarsest; ++level) ms[size_t(level)] = LevelMs(drawer, level);
  for (int32_t level = finest; level <= coarsest; ++level)
    longest = std::max(longest, ms[size_t(level)] + (level > finest ? ms[size_t(finest)] : 0));
  // The level the zoom needs at moments PlanStepMs apart from now on.
  std::vector<int32_t> needs;
  for (double d = 0; d <= std::min(longest, PlanLastMs); d += PlanStepMs)
    needs.push_back(Image->LevelForDrawnSize(DrawnSizeUntil(now, t, t + d)));
  // Each level beyond one that drawn is coarser than needed from `from`
  // to `to` (ms from now), times how long.
  auto coarseness = [&](int32_t drawn, double from, double to) {
    double sum = 0;
    for (size_t k = size_t(from / PlanStepMs); k < needs.size() && double(k) * PlanStepMs < to; ++k)
      sum += std::max(drawn - needs[k] - 1, 0);
    return sum;
  };
  const TZoomRoom room = RoomNow(drawer);
  const int64_t finestRoom = TextureRoom(drawer, finest);
  int32_t best = finest;
  double bestCoarseness = coarseness(reached, 0, ms[size_t(finest)]);
  for (int32_t level = finest + 1; level <= coarsest; ++level) {
    if (!room.Fits(TextureRoom(drawer, level), finestRoom)) continue;
    const double made = ms[size_t(level)];
    const double c = coarseness(reached, 0, made) + coarseness(level, made, made + ms[size_t(finest)]);
    if (c <= bestCoarseness) {
      best = level;
      bestCoarseness = c;
    }
  }
  return best;
}

bool TQivZoom::SendAhead(T3DDrawer* drawer, const TImageDrawParams& params) {
  const TQivImage::TPictureQuad quad = Image->GetPictureQuad();
  return drawer->SendTextureAhead(Image->Picture.get(), params, SendStepBytes, Image->Frame.Origin, quad.Offset, quad.U,
                                  quad.V);
}

namespace {
// The room a picture's texture of level (or of its part, not empty) takes.
int64_t RoomOf(T3DDrawer* drawer, TImage* picture, int32_t level, const TRect& part = {}) {
  TImageDrawParams params;
  params.Level = level;
  params.Part = part;
  return drawer->TextureRoom(picture, params);
}

// The whole milliseconds from `from` to `to` (none where `to` came first),
// as the log gives where a zoom's time went.
UnicodeString MsBetween(double from, double to) { return IntToStr(int32_t(std::lround(std::max(to - from, 0.0)))); }
}  // namespace

int64_t TQivZoom::TextureRoom(T3DDrawer* drawer, int32_t level) {
  return RoomOf(drawer, Image->Picture.get(), level, PartNow(level));
}

int64_t TQivZoom::HeldRoom(T3DDrawer* drawer) {
  // The parts drawn and waiting go once a finer one is drawn, the level
  // under them stays; without a part, the level drawn goes.
  if (PartLevel >= 0) return PartsRoom(drawer);
  return std::max<int64_t>(RoomOf(drawer, Image->Picture.get(), Level), 0);
}

int64_t TQivZoom::PartsRoom(T3DDrawer* drawer) {
  auto room = [&](int32_t level, const TRect& part) {
    return level >= 0 ? std::max<int64_t>(RoomOf(drawer, Image->Picture.get(), level, part), 0) : 0;
  };
  return room(PartLevel, Part) + room(NextPartLevel, NextPart);
}

int32_t TQivZoom::FinestLevel() { return Image->LevelForDrawnSize(Image->NeededSize); }

TZoomRoom TQivZoom::RoomNow(T3DDrawer* drawer) {
  TZoomRoom room{drawer->TextureRoomLeft(), HeldRoom(drawer)};
  if (TQivSlide* slide = Image->GetSlide()) slide->WeighZoomRoom(Image, drawer, room);
  return room;
}

bool TQivZoom::StepLeavesTheFinestNoRoom(T3DDrawer* drawer, int32_t level) {
  const int32_t finest = FinestLevel();
  if (finest >= level) return false;
  // Weighed as the room stood before the step took its own.
  const int64_t step = TextureRoom(drawer, level);
  TZoomRoom room = RoomNow(drawer);
  room.Left += std::max<int64_t>(step, 0);
  const int64_t finestRoom = TextureRoom(drawer, finest);
  return room.Fits(finestRoom) && !room.Fits(step, finestRoom);
}

double TQivZoom::LevelMs(T3DDrawer* drawer, int32_t level) {
  const double bytes = double(std::max<int64_t>(TextureRoom(drawer, level), 0));
  const double rate = SendBytesPerMs > 0 ? SendBytesPerMs : SendBytesPerMsFirst;
  TQivSlideHost* host = Image->GetSlideHost();
  const double makeMs = MakeMs >= 0 ? MakeMs : host ? host->ZoomLookAheadMs : 0;
  return makeMs + bytes / rate;
}

void TQivZoom::NoteMade() {
  const double t = Image->Props->LastTime();
  if (MadeAt >= 0 || AskedAt < 0 || t < AskedAt) return;
  MadeAt = t;
  MakeMs = t - AskedAt;
}

void TQivZoom::NoteSent(T3DDrawer* drawer, int32_t level) {
  const double t = Image->Props->LastTime();
  if (MadeAt < 0 || t < MadeAt) return;
  const double bytes = double(std::max<int64_t>(TextureRoom(drawer, level), 0));
  // Sent within the frame that found it made: faster than measured.
  SendBytesPerMs = t > MadeAt ? bytes / (t - MadeAt) : HUGE_VAL;
}

void TZoomState::Restart(int32_t start) {
  Level = Start = start;
  Stopped = false;
  Refusals = 0;
  RetryWait = 0;
}

void TZoomState::WaitForRoom() {
  RetryWait = std::clamp(RetryWait * 2, RetryFirstMs, RetryLastMs);
  RetryAt = SteadyMs() + RetryWait;
  // Room given back after it was asked for counts: the worker weighed it
  // later.
  RefusedAfter = AskedAfter;
  WakeOnTextureRoom();
}

bool TZoomState::WaitsForRoom() const { return RetryWait > 0 && SteadyMs() < RetryAt && !RoomCame(); }

bool TZoomState::RoomCame() const {
  return RetryWait > 0 && !Job && !Stopped && RefusedAfter != TextureRoomGivenCount();
}

TImageDrawParams TQivZoom::Params(T3DDrawer* drawer, int32_t level, const TRect& part) {
  TImageDrawParams params;
  Image->GetDrawParams(params, drawer);
  params.Level = level;
  params.Part = part;
  return params;
}

void TQivZoom::GiveBackLevels(T3DDrawer* drawer) {
  if (Start < 0 || !Image->Picture) return;
  if (Job) {
    Job->Abandoned.store(true);
    DropEarlyLevel(drawer);
    if (Job->Done() && Job->ClaimRelease())
      drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, Job->Level, Job->Part));
  }
  if (Level != Start) drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, Level));
  DropPart(drawer);
  DropNextPart(drawer);
  Job.reset();
  Restart(Start);
  Image->MinLevel = Start;
  Image->ChooseTextureLevel();
  NoteTextureRoomGiven();
}

uint64_t TZoomTurns::Ask(int32_t rank, std::vector<int32_t> overlaps, std::atomic<bool>& waiting) {
  std::lock_guard<std::mutex> guard(Lock);
  waiting.store(true);
  Waiters.push_back(TWaiter{rank, std::move(overlaps), Tickets, &waiting});
  return Tickets++;
}

bool TZoomTurns::Wait(uint64_t ticket, const std::function<bool()>& stopped) {
  std::unique_lock<std::mutex> guard(Lock);
  auto mine = [this, ticket] {
    return std::find_if(Waiters.begin(), Waiters.end(), [ticket](const TWaiter& w) { return w.Ticket == ticket; });
  };
  // Stopped is asked now and then: the slide's going asks no turn to end.
  // A slide not drawn since hands out none: turns free go after a while.
  const auto asked = std::chrono::steady_clock::now();
  while (mine() != Waiters.end() && !mine()->Granted && !(stopped && stopped())) {
    Granted.wait_for(guard, std::chrono::milliseconds(20));
    if (std::chrono::steady_clock::now() - asked > std::chrono::milliseconds(250)) GrantFreeLocked();
  }
  const auto at = mine();
  if (at == Waiters.end()) return false;
  const bool granted = at->Granted;
  at->Waiting->store(false);
  if (granted) Running.push_back(std::move(*at));
  Waiters.erase(at);
  return granted;
}

void TZoomTurns::Drop(uint64_t ticket) {
  std::lock_guard<std::mutex> guard(Lock);
  std::erase_if(Waiters, [ticket](const TWaiter& w) {
    if (w.Ticket == ticket) w.Waiting->store(false);
    return w.Ticket == ticket;
  });
}

void TZoomTurns::Give(uint64_t ticket) {
  std::lock_guard<std::mutex> guard(Lock);
  std::erase_if(Running, [ticket](const TWaiter& w) { return w.Ticket == ticket; });
  GrantFreeLocked();
}

void TZoomTurns::GrantFree() {
  std::lock_guard<std::mutex> guard(Lock);
  GrantFreeLocked();
}

bool TZoomTurns::Free(const TWaiter& w) const {
  auto overlap = [&w](const TWaiter& other) {
    return other.Rank == w.Rank || std::find(w.Overlaps.begin(), w.Overlaps.end(), other.Rank) != w.Overlaps.end();
  };
  // Granted and not yet running (still in Waiters) count too.
  const auto busy = std::count_if(Running.begin(), Running.end(), overlap) +
                    std::count_if(Waiters.begin(), Waiters.end(),
                                  [&](const TWaiter& o) { return o.Granted && o.Ticket != w.Ticket && overlap(o); });
  return busy < AtOnce;
}

void TZoomTurns::GrantFreeLocked() {
  for (;;) {
    TWaiter* best = nullptr;
    for (TWaiter& w : Waiters)
      if (!w.Granted && Free(w) && (!best || w.Rank > best->Rank || (w.Rank == best->Rank && w.Ticket < best->Ticket)))
        best = &w;
    if (!best) return;
    best->Granted = true;
    best->Waiting->store(false);
    Granted.notify_all();
  }
}

bool TQivZoom::OwesRoom() {
  return Start >= 0 && !Stopped && Image->Picture && Image->NeededSize.Width > 0 && Image->NeededSize.Height > 0 &&
         FinestLevel() < Reached();
}

int64_t TQivZoom::DrawnTextureRoom(T3DDrawer* drawer) {
  if (!Image->Picture) return 0;
  return std::max<int64_t>(RoomOf(drawer, Image->Picture.get(), Image->Level), 0) + PartsRoom(drawer);
}

int64_t TQivZoom::RoomOwed(T3DDrawer* drawer, int64_t left, int64_t kept) {
  if (!OwesRoom()) return 0;
  const int32_t finest = FinestLevel();
  const TZoomRoom room{left, HeldRoom(drawer), kept};
  // The step before the finest: the largest a plan takes.
  const int64_t step = finest + 1 < Reached() ? TextureRoom(drawer, finest + 1) : -1;
  return room.Needs(step, TextureRoom(drawer, finest));
}

void TQivZoom::Follow(T3DDrawer* drawer) {
  if ((Level <= 0 && PartLevel < 0) || Stopped || !Image->Picture || !Image->Picture->Store || Image->MinLevel < 0)
    return;
  // A draw nobody sees (the warm-up of a slide's copy at another moment of
  // its motion) neither asks for nor takes a finer level: its texture
  // would be made for a copy that is not shown, beside the shown one's.
  if (drawer->FramePurpose() == TFramePurpose::CodeOnly) return;
  if (Job && !TakeJob(drawer)) return;
  AskNext(drawer);
}

bool TQivZoom::TakeJob(T3DDrawer* drawer) {
  const TZoomOutcome outcome = Job->Outcome.load();
  const int32_t level = Job->Level;
  // The texture the job made: its level's, or its part's.
  const TImageDrawParams made = Params(drawer, level, Job->Part);
  // The early level comes before the level: drawn meanwhile, or let go
  // where the level came first.
  if (outcome == TZoomOutcome::Pending)
    TakeEarlyLevel(drawer);
  else
    DropEarlyLevel(drawer);
  switch (outcome) {
    case TZoomOutcome::Pending:
      return false;
    case TZoomOutcome::Made:
      NoteMade();
      // Drawn, such a step would stay to the slide's end, the level drawn
      // not being given back: it goes undrawn, and the finest is asked
      // for in its room.
      if (made.Part.IsEmpty() && StepLeavesTheFinestNoRoom(drawer, level)) {
        drawer->ReleaseTexture(Image->Picture.get(), made);
        Job.reset();
        PostJob(drawer, FinestLevel());
        return false;
      }
      // Its texels reach the device a bounded step a frame (and in the
      // pump's rests): a finer level of hundreds of megabytes sent in one
      // frame held the motion for seconds on a software renderer.
      if (!SendAhead(drawer, made)) return false;
      NoteSent(drawer, level);
      RetryWait = 0;
      DrawFrom(drawer, *Job);
      break;
    case TZoomOutcome::TextureRefused:
      drawer->ReleaseTexture(Image->Picture.get(), made);
      WaitForRoom();
      break;
    case TZoomOutcome::NoRoom:
      ++Refusals;
      // No finer texture fits beside the textures held, the one drawn
      // kept (another slide's, drawn in a transition, gives its own back
      // when it goes): asked again later, not given up.
      WaitForRoom();
      break;
    case TZoomOutcome::Failed:
      drawer->ReleaseTexture(Image->Picture.get(), made);
      Stopped = true;
      break;
  }
  Job.reset();
  // A level just drawn may leave a finer one needed now: it is asked for
  // in this frame, as a picture whose motion has ended draws no frame of
  // its own to ask from.
  return outcome == TZoomOutcome::Made;
}

void TQivZoom::DrawFrom(T3DDrawer* drawer, const TZoomLevelJob& job) {
  const int32_t level = job.Level;
  // Few lines (a zoom's steps): how far a zoom's levels lag, and where
  // their time went, shows in the log.
  const UnicodeString times = u"; asked at " + FloatToStrTrim(AskedAt / 1000, 2) + u" s after " + IntToStr(Refusals) +
                              u" refusals for room, its worker began in " + MsBetween(job.AskedMs, job.StartedMs) +
                              u" ms, decoded in " + MsBetween(job.StartedMs, job.DecodedMs) +
                              u" ms, made its texture in " + MsBetween(job.DecodedMs, job.MadeMs) +
                              u" ms, sent it in " + MsBetween(job.MadeMs, SteadyMs()) + u" ms";
  Refusals = 0;
  if (!job.Part.IsEmpty()) {
    PartMs = std::max(Image->Props->LastTime() - AskedAt, 0.0);
    PartPixels = int64_t(job.Part.Width()) * job.Part.Height();
    // The part drawn stays until the frame shows the picture only within
    // this one (HandOver); one made before and never drawn goes. Its times
    // are said as it is first drawn (DrawFromPart).
    DropNextPart(drawer);
    NextPartLevel = level;
    NextPart = job.Part;
    NextPartTimes = times;
    return;
  }
  drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, Level));
  // The level covers what parts as coarse covered: they go, a finer next
  // part becoming the part.
  if (NextPartLevel >= level) DropNextPart(drawer);
  if (PartLevel >= level) DropPart(drawer);
  if (PartLevel < 0 && NextPartLevel >= 0) {
    std::swap(PartLevel, NextPartLevel);
    std::swap(Part, NextPart);
    std::swap(PartTimes, NextPartTimes);
  }
  Level = Image->MinLevel = level;
  Image->ChooseTextureLevel();
  LogLevelDrawn(level, Image->LevelForDrawnSize(Image->DrawnSizeNow()), times);
}

void TQivZoom::AskNext(T3DDrawer* drawer) {
  RoomWeighed = true;
  if (WaitsForRoom()) return;
  // The room that came is seen here: it asks for no more frames.
  RefusedAfter = TextureRoomGivenCount();
  const int32_t next = NextLevel(drawer);
  if (next >= 0) PostJob(drawer, next);
  // The frames ahead will show the picture beyond its part (a pan) and need
  // no finer level: the part of its level where they will is made ahead.
  else if (PartRunsOut(drawer) && AheadPartLevel() < Level)
    PostJob(drawer, AheadPartLevel());
}

namespace {

// A zoom's worker weighs the room again at most this often where other
// workers took it between its weighing and its taking.
constexpr int32_t MaxRoomTries = 4;

// The level a zoom drawn from level `from` makes next, asked for `asked`
// (a step, or `finest`, the finest it needs), or -1 for none: the finest
// from `asked` whose texture (bytes(level)) fits in room, a step by the
// rule for steps (so where the finest fits, a step that would leave it too
// little is not made, but the finest instead).
int32_t ZoomLevelToMake(int32_t asked, int32_t finest, int32_t from, const std::function<int64_t(int32_t)>& bytes,
                        const TZoomRoom& room) {
  const int64_t finestBytes = bytes(finest);
  for (int32_t level = asked; level < from; ++level)
    if (level == finest ? room.Fits(finestBytes) : room.Fits(bytes(level), finestBytes)) return level;
  return room.Fits(finestBytes) ? finest : -1;
}

// The part of the picture's level (its pixels) in a bitmap of its own, its
// bytes taken from the decoded pictures' budget into `charge`: read from the
// file where the store reads parts, else cut from the level read whole for
// the moment, else from the level the store keeps (the reads' memory taken
// as working memory meanwhile). Null where the budget has no room for the
// part now. In `format` where not null (a premultiplied level), as the
// level's texture asks for it.
TRef<TSysBitmap> CutLevelPart(TImage* picture, int32_t level, const TRect& part, TPixelFormat* format,
                              TPictureBudget::TCharge& charge) {
  const int64_t bytes = int64_t(part.Width()) * part.Height() * 4;
  int32_t fitting = -1;
  charge = DecodedPictures().Take([bytes](int32_t) { return bytes; }, 0, 0, fitting);
  if (fitting < 0) return nullptr;
  // `from` holds the part's pixels from `at` on.
  auto cut = [&part, format](TBitmap* from, TPoint at) -> TRef<TSysBitmap> {
    if (!from || at.X < 0 || at.Y < 0 || at.X + part.Width() > from->Width || at.Y + part.Height() > from->Height)
      return nullptr;
    TRef<TBitmap> bitmap = TRef<TBitmap>::Share(from);
    if (at != TPoint{0, 0} || from->Width != part.Width() || from->Height != part.Height() ||
        !dynamic_cast<TSysBitmap*>(from)) {
      TRef<TSysBitmap> copy = NewSysBitmap(part.Width(), part.Height(), from->PixelFormat);
      copy->CopyRect(TRect{0, 0, part.Width(), part.Height()}, from, at, pmNone);
      bitmap = copy;
    }
    if (format && bitmap->PixelFormat != format) bitmap = bitmap->ConvertTo(format, &TSysBitmap::Class);
    return TRef<TSysBitmap>::Share(dynamic_cast<TSysBitmap*>(bitmap.get()));
  };
  if (auto* store = dynamic_cast<TLevelDecodingStore*>(picture->Store.get())) {
    {
      TWorkingMemoryCharge reading(store->LevelPartCost(level, part));
      if (TRef<TBitmap> read = reading.Held() ? store->DecodeLevelPart(level, part) : nullptr)
        return cut(read.get(), TPoint{0, 0});
    }
    TWorkingMemoryCharge reading(store->UnkeptLevelCost(level));
    if (TRef<TBitmap> whole = reading.Held() ? store->DecodeUnkeptLevel(level) : nullptr)
      return cut(whole.get(), TPoint{part.Left, part.Top});
  }
  TBitmap* kept = picture->Store->GetMipLevel(level, nullptr, &TSysBitmap::Class);
  auto* store = dynamic_cast<TSysBitmapStore*>(picture->Store.get());
  // Nothing is cut from the load-error picture drawn in the level's place.
  if (store && store->ShowsLoadError(level)) throw TCommonException(u"the level shows its load error");
  return cut(kept, TPoint{part.Left, part.Top});
}

}  // namespace

void TQivZoom::TakeEarlyLevel(T3DDrawer* drawer) {
  TZoomLevelJob& job = *Job;
  if (job.Early.load() != TZoomLevelJob::TEarly::Ready || job.Abandoned.load()) return;
  // A finer part drawn stays: the early level is let go with its job.
  if ((PartLevel >= 0 && PartLevel <= job.EarlyLevel) || (NextPartLevel >= 0 && NextPartLevel <= job.EarlyLevel))
    return;
  const TImageDrawParams params = Params(drawer, job.EarlyLevel, job.EarlyPart);
  if (!SendAhead(drawer, params) || !job.ClaimEarly(TZoomLevelJob::TEarly::Taken)) return;
  // It covers the whole of its level: drawn from this frame on, where the
  // coarser parts were.
  DropPart(drawer);
  DropNextPart(drawer);
  PartLevel = job.EarlyLevel;
  Part = job.EarlyPart;
  PartApproximate = true;
  // Said as the part is first drawn (DrawContent).
  PartTimes = u", approximate (its file's first scans) until its level " + IntToStr(job.Level) +
              u" is read; asked at " + FloatToStrTrim(AskedAt / 1000, 2) + u" s, made in " +
              MsBetween(job.StartedMs, job.EarlyMs) + u" ms, sent in " + MsBetween(job.EarlyMs, SteadyMs()) + u" ms";
}

void TQivZoom::DropEarlyLevel(T3DDrawer* drawer) {
  if (!Job || !Job->ClaimEarly(TZoomLevelJob::TEarly::Dropped)) return;
  drawer->ReleaseTexture(Image->Picture.get(), Params(drawer, Job->EarlyLevel, Job->EarlyPart));
}

namespace {

// Makes the job's early level (TZoomLevelJob::Early) before its level
// `level`, where the store reads one finer than `from`, the level drawn,
// and its texture fits now beside the room the job holds for the level and
// the room it must leave: set Ready once its texture is made. Its read
// waits for no other decode's memory. Entered into the drawer's step and
// left there; false where the drawer went meanwhile.
bool MakeEarlyLevel(TZoomLevelJob& job, TDrawerUse::TStep& step, TImage* picture, TImageDrawParams params,
                    int32_t level, int32_t from, const TZoomRoom& roomNow, const std::function<bool()>& gone) {
  auto* store = dynamic_cast<TLevelDecodingStore*>(picture->Store.get());
  if (!store) return true;
  const int64_t cost = store->EarlyLevelCost(level);
  if (cost <= 0) return true;
  step.Leave();
  int32_t early = -1;
  TRef<TBitmap> bitmap;
  TPictureBudget::TCharge held;
  {
    TWorkingMemoryCharge::TNoWait noWait;
    TWorkingMemoryCharge reading(cost);
    try {
      if (reading.Held()) bitmap = store->DecodeEarlyLevel(level, early);
    } catch (...) {
      bitmap.reset();  // none: the level is read as it was
    }
    if (!bitmap || early >= from || early < level || !dynamic_cast<TSysBitmap*>(bitmap.get()) ||
        bitmap->Width != ReducedSide(picture->Info.Size.X, early) ||
        bitmap->Height != ReducedSide(picture->Info.Size.Y, early))
      return step.Enter();
    // In the format the level's texture asks its level in.
    TPixelFormat* format = PictureLevelFormat(picture, early, params.Premultiplied);
    if (format && bitmap->PixelFormat != format) bitmap = bitmap->ConvertTo(format, &TSysBitmap::Class);
    if (!bitmap || !dynamic_cast<TSysBitmap*>(bitmap.get())) return step.Enter();
    // Held by its texture from now on, charged by its size.
    const int64_t bytes = int64_t(bitmap->Width) * bitmap->Height * 4;
    int32_t fitting = -1;
    held = DecodedPictures().Take([bytes](int32_t) { return bytes; }, 0, 0, fitting);
    if (fitting < 0) return step.Enter();
  }
  if (!step.Enter()) return false;
  T3DDrawer* const drawer = step.Drawer();
  params.Level = early;
  params.Part = TRect{0, 0, bitmap->Width, bitmap->Height};
  TPictureBudget::TCharge room;
  TZoomRoom weighed = roomNow;
  weighed.Left = drawer->TextureRoomLeft();
  if (!weighed.Fits(drawer->TextureRoom(picture, params)) ||
      !drawer->ReserveTextureRoom(picture, params, room, weighed.ToLeave()))
    return true;
  TTextureRoomUse use(room);
  TRef<TSysBitmap> part = TRef<TSysBitmap>::Share(dynamic_cast<TSysBitmap*>(bitmap.get()));
  if (gone() || !drawer->PreloadTexturePart(picture, params, std::move(part), std::move(held), gone)) {
    drawer->ReleaseTexture(picture, params);
    return true;
  }
  job.EarlyLevel = early;
  job.EarlyPart = params.Part;
  job.EarlyMs = SteadyMs();
  job.Early.store(TZoomLevelJob::TEarly::Ready);
  return true;
}

}  // namespace

namespace {

// A zoom's job made on a worker of its slide: the level, or the part of it
// the job names, and its texture, as the slide's loader makes them; the
// texture only where it fits beside the one drawn (its texels wait in main
// memory for the drawing thread to send them). The worker uses the drawer
// in steps its end waits for, never holding it: a show or device that ends
// leaves the worker no device to fill.
class TZoomWorker {
 public:
  TRef<TZoomLevelJob> Job;
  TRef<TDrawerUse> OffThread;
  // The texture drawn's parameters; the level drawn where its frames show
  // (From), the finest the zoom needs, and the room weighed as it asked.
  TImageDrawParams Drawn;
  TRef<TImage> Picture;
  int32_t From = 0, Finest = 0;
  TZoomRoom Room;
  // Room was taken for the level's texture: it may have been made.
  bool Reserved = false;

  void operator()(const std::function<bool()>& stopped);

 private:
  // The texture of level (of the job's part where it has one).
  TImageDrawParams At(int32_t level) const {
    TImageDrawParams params = Drawn;
    params.Level = level;
    params.Part = Job->Part;
    return params;
  }
  // Takes the room of the level to make, tested and taken in one step, and
  // returns the level (-1: none fits).
  int32_t TakeRoom(T3DDrawer* drawer, TPictureBudget::TCharge& room);
  // Makes the job's level (or part) and its texture within a step.
  TZoomOutcome Make(TDrawerUse::TStep& step, const std::function<bool()>& gone);
  // The one end of every road: the outcome told, and where nobody takes
  // what it made (its slide went), its textures let go.
  void End(TDrawerUse::TStep& step, TZoomOutcome outcome);
};

void TZoomWorker::operator()(const std::function<bool()>& stopped) {
  TDrawerUse::TStep step(OffThread.get());
  // Its textures go with the picture: within a step.
  TAtScopeEnd letGo([this, &step] {
    step.Enter();
    Picture.reset();
  });
  if (!step.Drawer()) return End(step, TZoomOutcome::Failed);
  // A slide that went (the show closing, or from the screen) asks it no
  // more, and does not wait for the texture.
  auto gone = [this, &stopped] { return stopped() || Job->Abandoned.load() || OffThread->Ending(); };
  // It waits for its turn outside the step, its room weighed once it has
  // it.
  step.Leave();
  if (!Job->TakeTurn(gone)) return End(step, TZoomOutcome::NoRoom);
  // Given back whatever ends the worker.
  TAtScopeEnd giveTurn([this] { Job->GiveTurn(); });
  if (!step.Enter()) return End(step, TZoomOutcome::Failed);
  Job->StartedMs = Job->DecodedMs = Job->MadeMs = SteadyMs();
  TZoomOutcome outcome = TZoomOutcome::Failed;
  try {
    outcome = Make(step, gone);
  } catch (...) {
    // Taken as a level that failed: the zoom stays at the level it has.
  }
  End(step, outcome);
}

int32_t TZoomWorker::TakeRoom(T3DDrawer* drawer, TPictureBudget::TCharge& room) {
  auto bytes = [&](int32_t level) { return drawer->TextureRoom(Picture.get(), At(level)); };
  const bool part = !Job->Part.IsEmpty();
  // Its room is taken before the level is made, and only where what it
  // must leave is free beside it then: no level is made for a texture the
  // budget cannot take. Where another zoom's worker took room between the
  // weighing and the taking, the room is weighed again (a few times at
  // most).
  for (int32_t tries = 0; tries < MaxRoomTries; ++tries) {
    TZoomRoom weighed = Room;
    weighed.Left = drawer->TextureRoomLeft();
    // A part is of the level asked for, or not made.
    const int32_t level = part ? (weighed.Fits(bytes(Job->Level)) ? Job->Level : -1)
                               : ZoomLevelToMake(Job->Level, Finest, From, bytes, weighed);
    if (level < 0) return -1;
    const int64_t leave = part || level == Finest ? weighed.ToLeave() : weighed.ToLeave(bytes(Finest));
    if (drawer->ReserveTextureRoom(Picture.get(), At(level), room, leave)) return level;
  }
  return -1;
}

TZoomOutcome TZoomWorker::Make(TDrawerUse::TStep& step, const std::function<bool()>& gone) {
  TPictureBudget::TCharge room;
  const int32_t level = TakeRoom(step.Drawer(), room);
  // The zoom stays at the level it has until textures go.
  if (level < 0) return TZoomOutcome::NoRoom;
  Reserved = true;
  Job->Level = level;
  // A level whose read takes seconds is drawn approximately meanwhile.
  if (Job->MayMakeEarly && !MakeEarlyLevel(*Job, step, Picture.get(), At(level), level, From, Room, gone))
    return TZoomOutcome::Failed;
  // The read needs no drawer: it may end meanwhile.
  step.Leave();
  TPixelFormat* format = PictureLevelFormat(Picture.get(), level, Drawn.Premultiplied);
  const bool whole = Job->Part.IsEmpty();
  TPictureBudget::TCharge held;
  TRef<TSysBitmap> part;
  if (whole)
    Picture->Store->GetMipLevel(level, format, &TSysBitmap::Class);
  else
    part = CutLevelPart(Picture.get(), level, Job->Part, format, held);
  Job->DecodedMs = Job->MadeMs = SteadyMs();
  if (!step.Enter()) return TZoomOutcome::Failed;
  T3DDrawer* const drawer = step.Drawer();
  if (!whole && !part) return TZoomOutcome::NoRoom;  // the decoded pictures' budget had none
  auto* store = dynamic_cast<TSysBitmapStore*>(Picture->Store.get());
  if (whole && store && store->ShowsLoadError(level)) return TZoomOutcome::Failed;
  // Its tiles are charged from the room taken for them.
  TTextureRoomUse use(room);
  const bool preloaded =
      !gone() && (whole ? drawer->PreloadTexture(Picture.get(), At(level), true, gone)
                        : drawer->PreloadTexturePart(Picture.get(), At(level), part, std::move(held), gone));
  Job->MadeMs = SteadyMs();
  return preloaded ? TZoomOutcome::Made : TZoomOutcome::TextureRefused;
}

void TZoomWorker::End(TDrawerUse::TStep& step, TZoomOutcome outcome) {
  Job->Finish(outcome);
  // Nobody takes what it made: its texture goes (here or where it was
  // abandoned), and its early level's where nobody took that.
  if (!Job->Abandoned.load()) return;
  if (Job->ClaimEarly(TZoomLevelJob::TEarly::Dropped) && step.Enter()) {
    TImageDrawParams early = At(Job->EarlyLevel);
    early.Part = Job->EarlyPart;
    step.Drawer()->ReleaseTexture(Picture.get(), early);
  }
  if (Reserved && Job->ClaimRelease() && step.Enter()) step.Drawer()->ReleaseTexture(Picture.get(), At(Job->Level));
}

}  // namespace

void TQivZoom::PostJob(T3DDrawer* drawer, int32_t level) {
  TRef<TZoomLevelJob> job = New<TZoomLevelJob>();
  // One approximate part at a time: keyed alike, a second would be the first.
  job->MayMakeEarly = !PartApproximate;
  job->AskedMs = SteadyMs();
  AskedAt = Image->Props->LastTime();
  AskedAfter = TextureRoomGivenCount();
  MadeAt = -1;
  TQivSlide* slide = Image->GetSlide();
  // The finest level the zoom needs (none finer is asked for), and the
  // room weighed now (what is left is weighed again on the worker).
  const int32_t finest = FinestLevel();
  job->Level = std::max(level, finest);
  // Where the frames ahead show a small part of it, only that part is made.
  job->Part = PartNow(job->Level);
  // It takes its turn among the slide's zooms, the picture drawn over the
  // others first.
  if (slide) {
    job->Turns = slide->ZoomTurns();
    job->Ticket = job->Turns->Ask(slide->DrawRank(Image), slide->OverlappingRanks(Image), job->WaitsTurn);
  }
  TZoomWorker worker{job,
                     TRef<TDrawerUse>::Share(drawer->OffThreadUse.get()),
                     Params(drawer, Level),
                     Image->Picture,
                     ReachedAhead(drawer),
                     finest,
                     RoomNow(drawer)};
  Job = job;
  // No worker: the zoom stays at the level it has rather than make the
  // level on the drawing thread.
  if (!slide || !slide->RunLevelTask(std::move(worker))) {
    if (job->Turns) job->Turns->Drop(job->Ticket);
    job->Finish(TZoomOutcome::Failed);
  }
}

bool TQivZoom::ShowsOnlyWithin(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                               const TFloatRect& crop, int32_t level, const TRect& part) const {
  const float s = float(std::ldexp(1.0, level));
  const TFloatRect within{part.Left * s, part.Top * s, part.Right * s, part.Bottom * s};
  return drawer->ShowsOnlyWithin(Image->Frame.Origin, offset, u, v, crop, within);
}

void TQivZoom::HandOver(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                        const TFloatRect& crop) {
  if (NextPartLevel < 0) return;
  if (PartLevel >= 0 && !ShowsOnlyWithin(drawer, offset, u, v, crop, NextPartLevel, NextPart)) return;
  // Said with the next part's first line: what it took over from.
  const UnicodeString from = PartLevel < 0 ? UnicodeString()
                             : PartDrawn   ? u"; handed over from its part of " + IntToStr(Part.Width()) + u" x " +
                                               IntToStr(Part.Height()) + u" at " + IntToStr(Part.Left) + u", " +
                                               IntToStr(Part.Top) + u" of level " + IntToStr(PartLevel)
                                         : u"; handed over from its level " + IntToStr(Level);
  DropPart(drawer);
  std::swap(PartLevel, NextPartLevel);
  std::swap(Part, NextPart);
  PartTimes = NextPartTimes + from;
  NextPartTimes.clear();
}

void TQivZoom::DrawFromPart(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                            TImageDrawParams& params) {
  HandOver(drawer, offset, u, v, params.Crop);
  if (PartLevel < 0) return;
  const TRect& part = Part;
  const bool fromPart = ShowsOnlyWithin(drawer, offset, u, v, params.Crop, PartLevel, part);
  if (fromPart) {
    params.Level = PartLevel;
    params.Part = part;
  }
  if (fromPart == PartDrawn) return;
  PartDrawn = fromPart;
  const int32_t needed = Image->LevelForDrawnSize(Image->DrawnSizeNow());
  if (!fromPart) {
    LogLevelDrawn(params.Level, needed, u": the frame shows it beyond its part of level " + IntToStr(PartLevel));
    return;
  }
  LogLevelDrawn(params.Level, needed,
                u", from its part of " + IntToStr(part.Width()) + u" x " + IntToStr(part.Height()) + u" at " +
                    IntToStr(part.Left) + u", " + IntToStr(part.Top) + PartTimes);
  PartTimes.clear();
}
