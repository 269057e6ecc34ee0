#include "show/model/kvQivImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <typeinfo>

#include "core/SteadyClock.h"
#include "core/kvScopeEnd.h"
#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/kvPixelFormat.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DExt2.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivFileAccessor2.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivSlide.h"

void ParseAnimIntervals(UnicodeStringView text, TImageAnimationParams& params) {
  const int32_t count = std::max(params.Count, 0);
  params.Intervals.assign(size_t(count), 100);
  if (text.empty() || count == 0) return;
  std::vector<int32_t> fields;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u',') continue;
    fields.push_back(StrToIntDef(UnicodeString(text.substr(start, i - start)), 0));
    start = i + 1;
  }
  for (int32_t i = 0; i < count; ++i) params.Intervals[size_t(i)] = fields[std::min(size_t(i), fields.size() - 1)];
}

bool SameAnimParams(const TImageAnimationParams& a, const TImageAnimationParams& b) {
  return a.Enable == b.Enable && a.Columns == b.Columns && a.Rows == b.Rows && a.Count == b.Count &&
         a.Intervals == b.Intervals && a.RepeatCount == b.RepeatCount && a.Offset == b.Offset;
}

TFloatRect AnimFrameRect(float width, float height, int32_t columns, int32_t rows, int32_t column, int32_t row) {
  return {column * width / columns, row * height / rows, (column + 1) * width / columns, (row + 1) * height / rows};
}

int32_t AnimFrameAt(const TImageAnimationParams& p, double time) {
  if (!p.Enable || int64_t(p.Columns) * p.Rows <= 1 || p.Intervals.empty()) return 0;
  const int32_t n =
      int32_t(std::min<int64_t>({int64_t(p.Count), int64_t(p.Columns) * p.Rows, int64_t(p.Intervals.size())}));
  if (n < 1) return 0;
  // Intervals below a millisecond would never move the walk on.
  auto interval = [&p](int32_t i) { return double(std::max(p.Intervals[size_t(i)], 1)); };
  double total = 0;
  for (int32_t i = 0; i < n; ++i) total += interval(i);
  double x = std::max(time - p.Offset, 0.0);
  // Whole passes are skipped at once: the pass holding x is the one whose
  // end is the first at or after it.
  double pass = x > total ? std::ceil(x / total) : 1;
  if (p.RepeatCount > 0 && pass > p.RepeatCount) return n - 1;
  x -= (pass - 1) * total;
  int32_t i = 0;
  double end = interval(0);
  while (x > end && i + 1 < n) end += interval(++i);
  return i;
}

void TQivImage::InitDefaults() {
  Antialiased = true;
  Filtering = 2;
  BorderParams = TBorderParams();
  AnimParams = TImageAnimationParams();
  MipLodBias = -0.5f;
  ImageIndex = NoImageIndex;
  MinLevel = -1;
  Zoom = TZoom();
}

void TQivImage::Dispose() {
  if (ShadowJob) {
    if (TQivSlideHost* host = Parent ? GetSlideHost() : nullptr)
      if (host->ImageTaskQueue) CancelImageTask(host->ImageTaskQueue.get(), GetGuid());
    ShadowJob.reset();
  }
  Picture.reset();
  OldPicture.reset();
  Deferred.reset();
  Shadow.reset();
  ColorLookup.reset();
  TQivObject::Dispose();
}

void TQivImage::LoadFromNode() {
  TQivObjectProps* p = Props;
  auto mark = [this](auto& field, const auto& value) {
    if (field == value) return false;
    field = value;
    Changed = 1;
    return true;
  };
  // A new name or way of fetching: the next layout fetches anew.
  auto refetch = [this] {
    if (Picture) OldPicture = std::move(Picture);
    LoadErrorShown = false;
  };
  mark(Antialiased, TIniItem::GetBool(p->FindKey(u"Antialiased"), true));
  mark(Filtering, ReadChoice(p->FindKey(u"Filtering"), {u"Nearest", u"Bilinear", u"Default"}, 2));
  if (mark(ImageName, p->ReadString(u"ImageName", u""))) refetch();
  mark(MipLodBias, float(TIniItem::GetFloat(p->FindKey(u"MipLodBias"), 0)));
  if (mark(EffectBuffer, uint8_t(TIniItem::GetInt(p->FindKey(u"ReplaceWithEffectBuffer"), 0)))) refetch();

  TBorderParams border;
  bool enableBorder = TIniItem::GetBool(p->FindKey(u"EnableBorder"), false);
  border.Crop = TIniItem::GetBool(p->FindKey(u"EnableCrop"), false);
  border.Frame = TIniItem::GetBool(p->FindKey(u"EnableAspect"), false);
  float borderWidth = float(TIniItem::GetFloat(p->FindKey(u"BorderWidth"), 1.5));
  border.BorderColor = ReadIniColor(p->FindKey(u"BorderColor"), 0xFFFFFFFF);
  TFloatRect crop = ReadIniRectF(p->FindKey(u"CropRect"), TFloatRect{});
  border.CropLeft = crop.Left;
  border.CropTop = crop.Top;
  border.CropRight = crop.Right;
  border.CropBottom = crop.Bottom;
  border.Aspect = float(TIniItem::GetFloat(p->FindKey(u"Aspect"), 0));
  bool geometry = false;
  if (!SameBorderParams(border, BorderParams) || enableBorder != EnableBorder || borderWidth != BorderWidth) {
    BorderParams = LayoutBorder = border;
    EnableBorder = enableBorder;
    BorderWidth = borderWidth;
    Changed = 1;
    geometry = true;
  }

  TImageAnimationParams anim;
  anim.Enable = TIniItem::GetBool(p->FindKey(u"AnimEnable"), false);
  // A sheet has at least one column and one row; it shows no more frames
  // than it holds.
  anim.Columns = std::max(TIniItem::GetInt(p->FindKey(u"AnimColumns"), 1), 1);
  anim.Rows = std::max(TIniItem::GetInt(p->FindKey(u"AnimRows"), 1), 1);
  anim.RepeatCount = TIniItem::GetInt(p->FindKey(u"AnimRepCount"), 0);
  anim.Offset = TIniItem::GetFloat(p->FindKey(u"AnimOffset"), 0);
  int64_t frames = std::min<int64_t>(int64_t(anim.Columns) * anim.Rows, MaxAnimFrames);
  anim.Count = int32_t(std::clamp<int64_t>(TIniItem::GetInt(p->FindKey(u"AnimCount"), 0), 0, frames));
  ParseAnimIntervals(p->ReadString(u"AnimInterval", u""), anim);
  if (!SameAnimParams(anim, AnimParams)) {
    if (anim.Enable != AnimParams.Enable) refetch();
    AnimParams = std::move(anim);
    Changed = 1;
    geometry = true;
  }
  mark(ImageIndex, TIniItem::GetInt(p->FindKey(u"ImageIndex"), NoImageIndex));
  if (mark(RestoreAlpha, TIniItem::GetBool(p->FindKey(u"RestoreAlpha"), false))) refetch();

  TQivSlideHost* host = GetSlideHost();
  BorderDrawColor = BorderParams.BorderColor;
  if (EnableBorder && !ColorManagementOff && host) {
    const TARGB c = BorderParams.BorderColor;
    TFColor converted;
    ConvertColorToProfile(host->ColorProfile.get(), converted, TFColor{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    BorderDrawColor = (c & 0xFF000000u) | uint32_t(converted.R) << 16 | uint32_t(converted.G) << 8 | converted.B;
  }
  if (Picture) {
    if (geometry) UpdateImageGeometry();
    Props->ApplyAspect(float(Picture->Info.Size.X), float(Picture->Info.Size.Y));
  }
  TQivObject::LoadFromNode();
}

void TQivImage::LoadImage() {
  if (Picture) return;
  TQivSlideHost* host = GetSlideHost();
  if (!host || !host->Accessor) return;
  UnicodeString name;
  if (EffectBuffer != 0) {
    ImageName = IntToStr(host->ScreenSize.X) + u", " + IntToStr(host->ScreenSize.Y);
    const char16_t* prefix = GetSlide()->IsEffectSlide ? u"SlideEffectBuffer:" : u"EffectResource:";
    name = prefix + IntToStr(EffectBuffer) + u", " + ImageName;
  } else {
    if (ImageName.empty()) return;  // nothing to fetch
    name = RestoreAlpha ? u"Mask: " + ImageName : ImageName;
    // Only the exact lower-case extension asks the decoder for the frames.
    if (AnimParams.Enable && name.size() >= 4 && name.ends_with(u".gif")) name += u"|framesatlas";
  }
  FetchedName = name;
  PictureBusy = false;
  if (IsMainThread()) {
    // The frames go on meanwhile, with the old picture if there is one.
    Picture = host->Accessor->GetImageUnlessBusy(name, PictureBusy);
    if (PictureBusy) return;
  } else {
    Picture = host->Accessor->GetImage(name);
  }
  if (Picture) Props->ApplyAspect(float(Picture->Info.Size.X), float(Picture->Info.Size.Y));
  OldPicture.reset();
  ColorLookup.reset();
  if (!Picture) return;
  SourceSize = {float(Picture->Info.Size.X), float(Picture->Info.Size.Y)};
  if (EffectBuffer == 0 && !ColorManagementOff) {
    TColorProfile* own = Picture->Store ? Picture->Store->ColorProfile.get() : nullptr;
    if (TRef<TColorTransform> transform = CreateColorTransform(own, host->ColorProfile.get())) {
      TRef<TSysBitmap> lut = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
      for (int32_t row = 0; row < 1024; ++row) {
        TFColor* pixel = lut->Rows24(row);
        for (int32_t k = 0; k < 32; ++k)
          pixel[k] = TFColor{LookupLevel(row / 32), LookupLevel(row % 32), LookupLevel(k)};
      }
      transform->TransformBitmap(lut.get());
      ColorLookup = lut;
    }
  }
  UpdateImageGeometry();
  Loaded = true;
}

TSingleSize TQivImage::GetContentSize() {
  if (EffectBuffer != 0) {
    TSingleSize slide = GetSlide()->SourceSize;
    return {std::round(slide.Width), std::round(slide.Height)};
  }
  if (!Picture) return {};
  return {float(Picture->Info.Size.X), float(Picture->Info.Size.Y)};
}

void TQivImage::UpdateImageGeometry() {
  if (!Picture) return;
  const TPoint size = Picture->Info.Size;
  if (AnimParams.Enable) {
    SourceSize = {float(size.X) / AnimParams.Columns, float(size.Y) / AnimParams.Rows};
    FrameOffset = {0, 0};
    FrameSize = {SourceSize.Width, SourceSize.Height};
    CropRect = {0, 0, float(size.X), float(size.Y)};
    return;
  }
  BorderParams.Zoom = 100;
  BorderParams.PanX = BorderParams.PanY = 0;
  TPoint source = size;
  if (EffectBuffer != 0) {
    TSingleSize content = GetContentSize();
    source = {int32_t(content.Width), int32_t(content.Height)};
  }
  float radius = 0;
  CalcBorderSourceRect(CropRect, BorderParams, source, 1.0f, radius);
  const float b = GetBorderWidth();
  FrameSize = {FloatRectWidth(CropRect) + 2 * b, FloatRectHeight(CropRect) + 2 * b};
  SourceSize = {FrameSize.X, FrameSize.Y};
  FrameOffset = {b, b};
  CropAtLoad = CropRect;
}

void TQivImage::UpdateLayout(bool recurse) {
  LoadImage();
  if (EffectBuffer != 0 && Picture) {
    SourceSize = GetSlide()->SourceSize;
    UpdateImageGeometry();
  }
  UpdateImageShadow();
  TQivObject::UpdateLayout(recurse);
}

int32_t TQivImage::LevelForDrawnSize(TSingleSize size) {
  TQivSlideHost* host = GetSlideHost();
  const double headroom = host ? host->TextureHeadroom : 1;
  const double w = std::max(1.0, std::round(size.Width * headroom));
  const double h = std::max(1.0, std::round(size.Height * headroom));
  if (!(w < 2147483647.0 && h < 2147483647.0)) return 0;
  return MipLevelForSize(
      TPoint{int32_t(std::lround(FloatRectWidth(CropRect))), int32_t(std::lround(FloatRectHeight(CropRect)))},
      int32_t(w), int32_t(h));
}

void TQivImage::ChooseTextureLevel() {
  if (NeededSize.Width > 0 && NeededSize.Height > 0) {
    if (AnimParams.Enable) {
      Level = 0;
    } else {
      Level = std::max(LevelForDrawnSize(NeededSize), Zoom.Level);
    }
  }
  // A texture made at a level keeps it: zooming in later does not reload
  // (the zoom's finer levels lower MinLevel when they are ready).
  if (MinLevel >= 1 && Level < MinLevel) Level = MinLevel;
}

void TQivImage::StartZoomLevel() {
  if (Zoom.Level >= 0 || AnimParams.Enable || NeededSize.Width <= 0 || NeededSize.Height <= 0) return;
  if (typeid(*this) != typeid(TQivImage) || EffectBuffer != 0) return;
  // A zoom that will need the next finer level starts from it where its
  // store reads it as cheaply (a JPEG's eighth, which smaller levels are
  // halved from): its first step comes with its first frame. Three
  // stacked 15000 x 15000 zooms started from 938 x 938, read from their
  // 1875 x 1875 eighth, and the two below waited their turn for that
  // eighth for 4 s.
  const int32_t needed = LevelForDrawnSize(DrawnSizeNow());
  auto* store = Picture ? dynamic_cast<TLevelDecodingStore*>(Picture->Store.get()) : nullptr;
  const bool finerAlike =
      needed > 0 && ZoomFinestLevel() < needed && store && store->FinestLevelReadAlike(needed) < needed;
  Zoom.Restart(finerAlike ? needed - 1 : needed);
  ChooseTextureLevel();
}

void TQivImage::LogZoomLevelDrawn(int32_t level, int32_t needed, const UnicodeString& how) {
  GetLog()->Write(u"Slide: the zooming picture \"" + ImageName + u"\" is drawn from its level " + IntToStr(level) +
                  u" at " + FloatToStrTrim(Props->LastTime() / 1000, 2) + u" s of its slide, where its frame needs " +
                  IntToStr(needed) + how);
}

bool TQivImage::StartsFinerThanItsFrame() {
  return Zoom.Start >= 0 && Zoom.Level == Zoom.Start && Zoom.Start < LevelForDrawnSize(DrawnSizeNow());
}

void TQivImage::NoteMotionSize() {
  TFloatPoint c[4];
  GetScreenCorners(c, 4, 0);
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
  TFloatRect seen = CropRect;
  const TFloatPoint u{c[1].X - c[0].X, c[1].Y - c[0].Y}, v{c[3].X - c[0].X, c[3].Y - c[0].Y};
  const float extent = std::fabs(u.X) + std::fabs(u.Y) + std::fabs(v.X) + std::fabs(v.Y);
  const float near = 1e-3f * std::max(extent, 1.0f);
  const bool flat = std::fabs(c[2].X - c[1].X - v.X) < near && std::fabs(c[2].Y - c[1].Y - v.Y) < near;
  const float det = u.X * v.Y - u.Y * v.X;
  TQivSlide* slide = GetSlide();
  if (flat && std::fabs(det) > 1e-6f * extent * extent && slide && !AnimParams.Enable) {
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
    const float left = CropRect.Left - FrameOffset.X, top = CropRect.Top - FrameOffset.Y;
    seen = {std::max(CropRect.Left, left + x0 * SourceSize.Width), std::max(CropRect.Top, top + y0 * SourceSize.Height),
            std::min(CropRect.Right, left + x1 * SourceSize.Width),
            std::min(CropRect.Bottom, top + y1 * SourceSize.Height)};
    if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) seen = TFloatRect{};
  }
  MotionSizes.push_back({Props->LastTime(), DrawnSizeNow(), bounds, seen});
}

TFloatRect TQivImage::SeenUntil(double from, double to) const {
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

TRect TQivImage::ZoomPartOf(int32_t level, const TFloatRect& seen) {
  if (!Picture || AnimParams.Enable || level < 0 || level > 30) return {};
  if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) return {};
  const int64_t width = ReducedSide(Picture->Info.Size.X, level), height = ReducedSide(Picture->Info.Size.Y, level);
  const double s = std::ldexp(1.0, -level);
  // Out to the grid, a margin beyond what shows.
  auto down = [](double x) { return std::floor((x - ZoomPartMargin) / ZoomPartGrid) * ZoomPartGrid; };
  auto up = [](double x) { return std::ceil((x + ZoomPartMargin) / ZoomPartGrid) * ZoomPartGrid; };
  const double left = std::max(down(seen.Left * s), 0.0), top = std::max(down(seen.Top * s), 0.0);
  const double right = std::min(up(seen.Right * s), double(width)), bottom = std::min(up(seen.Bottom * s), double(height));
  if (!(left < right && top < bottom)) return {};
  // Where it takes over three quarters of the level, the level is made
  // whole: it needs no part made again as the frames move on.
  if ((right - left) * (bottom - top) * 4 > double(width) * double(height) * 3) return {};
  return TRect{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

TRect TQivImage::ZoomPartNow(int32_t level) {
  // From when it is drawn, as the last part took from being asked for to
  // being drawn (made sooner, it is drawn once the frames show no more than
  // it, the level under it until then), ZoomPartAheadMs and as long as the
  // last level took to make.
  const double now = Props->LastTime();
  auto partFrom = [&](double lead) {
    const double t = now + lead;
    return ZoomPartOf(level, SeenUntil(t, t + ZoomPartAheadMs + std::max(Zoom.MakeMs, 0.0)));
  };
  if (Zoom.PartMs >= 0) return partFrom(Zoom.PartMs);
  // The first part's time is not known yet. Taken as long as the host's
  // look-ahead, a part that came sooner waits for the frames to narrow to
  // it (a panorama's, 0.4 s past its first second); taken as
  // ZoomFirstPartLeadMs, the part covers the wider frames before, at a
  // cost where they show much more (a photo's whole level instead of a
  // part): that one is taken where it is at most a quarter larger.
  TQivSlideHost* host = GetSlideHost();
  const double lookAhead = host ? host->ZoomLookAheadMs : 0;
  const TRect later = partFrom(lookAhead);
  if (later.IsEmpty() || lookAhead <= ZoomFirstPartLeadMs) return later;
  const TRect sooner = partFrom(ZoomFirstPartLeadMs);
  auto area = [](const TRect& r) { return int64_t(r.Width()) * r.Height(); };
  return !sooner.IsEmpty() && area(sooner) * 4 <= area(later) * 5 ? sooner : later;
}

bool TQivImage::ZoomPartRunsOut(T3DDrawer* drawer) {
  if (Zoom.PartLevel < 0) return false;
  // What shows from when a new part would be drawn, for a second.
  const double t = Props->LastTime() + ZoomLevelMs(drawer, Zoom.PartLevel);
  const TFloatRect seen = SeenUntil(t, t + 1000);
  if (!(seen.Left < seen.Right && seen.Top < seen.Bottom)) return false;
  const double s = std::ldexp(1.0, -Zoom.PartLevel);
  const TRect& p = Zoom.Part;
  return seen.Left * s < p.Left || seen.Top * s < p.Top || seen.Right * s > p.Right || seen.Bottom * s > p.Bottom;
}

TImageDrawParams TQivImage::ZoomPartParams(T3DDrawer* drawer) {
  TImageDrawParams params = ZoomParams(drawer, Zoom.PartLevel);
  params.Part = Zoom.Part;
  return params;
}

void TQivImage::DropZoomPart(T3DDrawer* drawer) {
  if (Zoom.PartLevel >= 0) drawer->ReleaseTexture(Picture.get(), ZoomPartParams(drawer));
  Zoom.PartLevel = -1;
  Zoom.Part = TRect{};
  Zoom.PartApproximate = false;
  Zoom.PartDrawn = false;
  Zoom.PartTimes.clear();
}

bool TQivImage::CoversAcrossMotion(const TQivImage& other) const {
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

TSingleSize TQivImage::DrawnSizeUntil(TSingleSize now, double from, double to) const {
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

int32_t TQivImage::ZoomReachedAhead(T3DDrawer* drawer) {
  return ZoomPartRunsOut(drawer) ? Zoom.Level : ZoomReached();
}

int32_t TQivImage::NextZoomLevel(T3DDrawer* drawer) {
  const int32_t reached = ZoomReachedAhead(drawer);
  if (ZoomFinestLevel() >= reached) return -1;
  const TSingleSize now = DrawnSizeNow();
  TQivSlideHost* host = GetSlideHost();
  const double lookAhead = host ? host->ZoomLookAheadMs : 0;
  const bool byCost = lookAhead > 0 && host->ZoomLevelsByCost;
  const double t = Props->LastTime();
  // A step that takes longer than the look-ahead is asked for that early.
  const double horizon = byCost ? std::max(lookAhead, ZoomLevelMs(drawer, reached - 1)) : lookAhead;
  const TSingleSize ahead = horizon > 0 ? DrawnSizeUntil(now, t, t + horizon) : now;
  // A finer level is asked for once the picture will be drawn larger than
  // the level drawn now (its texels enlarged), not already within the level
  // choice's headroom: a photo zooming to 130 % of the screen stays at the
  // level of its first frame, as it did before levels followed zooms.
  const TPoint crop{int32_t(std::lround(FloatRectWidth(CropRect))), int32_t(std::lround(FloatRectHeight(CropRect)))};
  if (MipLevelForSize(crop, double(ahead.Width), double(ahead.Height)) >= reached) return -1;
  if (byCost) return ZoomLevelByCost(drawer, now);
  const int32_t wanted = std::max(LevelForDrawnSize(ahead), ZoomFinestLevel());
  // One step at a time while the frame needs no more: the step is made
  // sooner, and the zoom is drawn from it while the next is made.
  const int32_t step = std::min(reached - 1, LevelForDrawnSize(now));
  const int32_t next = std::max(wanted, step);
  return next < reached ? next : -1;
}

int32_t TQivImage::ZoomLevelByCost(T3DDrawer* drawer, TSingleSize now) {
  const double t = Props->LastTime();
  const int32_t finest = ZoomFinestLevel();
  const int32_t reached = ZoomReachedAhead(drawer);
  // Never coarser than the frame needs now.
  const int32_t coarsest = std::max(finest, std::min(reached - 1, LevelForDrawnSize(now)));
  std::vector<double> ms(size_t(reached), 0);
  double longest = 0;
  for (int32_t level = finest; level <= coarsest; ++level) ms[size_t(level)] = ZoomLevelMs(drawer, level);
  for (int32_t level = finest; level <= coarsest; ++level)
    longest = std::max(longest, ms[size_t(level)] + (level > finest ? ms[size_t(finest)] : 0));
  // The level the zoom needs at moments ZoomPlanStepMs apart from now on.
  std::vector<int32_t> needs;
  for (double d = 0; d <= std::min(longest, ZoomPlanLastMs); d += ZoomPlanStepMs)
    needs.push_back(LevelForDrawnSize(DrawnSizeUntil(now, t, t + d)));
  // Each level beyond one that drawn is coarser than needed from `from`
  // to `to` (ms from now), times how long.
  auto coarseness = [&](int32_t drawn, double from, double to) {
    double sum = 0;
    for (size_t k = size_t(from / ZoomPlanStepMs); k < needs.size() && double(k) * ZoomPlanStepMs < to; ++k)
      sum += std::max(drawn - needs[k] - 1, 0);
    return sum;
  };
  const TZoomRoom room = ZoomRoomNow(drawer);
  const int64_t finestRoom = ZoomTextureRoom(drawer, finest);
  int32_t best = finest;
  double bestCoarseness = coarseness(reached, 0, ms[size_t(finest)]);
  for (int32_t level = finest + 1; level <= coarsest; ++level) {
    if (!room.Fits(ZoomTextureRoom(drawer, level), finestRoom)) continue;
    const double made = ms[size_t(level)];
    const double c = coarseness(reached, 0, made) + coarseness(level, made, made + ms[size_t(finest)]);
    if (c <= bestCoarseness) {
      best = level;
      bestCoarseness = c;
    }
  }
  return best;
}

bool TQivImage::SendZoomLevelAhead(T3DDrawer* drawer, const TImageDrawParams& params) {
  const TPictureQuad quad = GetPictureQuad();
  return drawer->SendTextureAhead(Picture.get(), params, ZoomSendStepBytes, Frame.Origin, quad.Offset, quad.U,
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

int64_t TQivImage::ZoomTextureRoom(T3DDrawer* drawer, int32_t level) {
  return RoomOf(drawer, Picture.get(), level, ZoomPartNow(level));
}

int64_t TQivImage::ZoomHeldRoom(T3DDrawer* drawer) {
  // The part drawn goes once a finer one is drawn, the level under it stays;
  // without a part, the level drawn goes.
  if (Zoom.PartLevel >= 0) return std::max<int64_t>(RoomOf(drawer, Picture.get(), Zoom.PartLevel, Zoom.Part), 0);
  return std::max<int64_t>(RoomOf(drawer, Picture.get(), Zoom.Level), 0);
}

int32_t TQivImage::ZoomFinestLevel() { return LevelForDrawnSize(NeededSize); }

TZoomRoom TQivImage::ZoomRoomNow(T3DDrawer* drawer) {
  TZoomRoom room{drawer->TextureRoomLeft(), ZoomHeldRoom(drawer)};
  if (TQivSlide* slide = GetSlide()) slide->WeighZoomRoom(this, drawer, room);
  return room;
}

bool TQivImage::StepLeavesTheFinestNoRoom(T3DDrawer* drawer, int32_t level) {
  const int32_t finest = ZoomFinestLevel();
  if (finest >= level) return false;
  // Weighed as the room stood before the step took its own.
  const int64_t step = ZoomTextureRoom(drawer, level);
  TZoomRoom room = ZoomRoomNow(drawer);
  room.Left += std::max<int64_t>(step, 0);
  const int64_t finestRoom = ZoomTextureRoom(drawer, finest);
  return room.Fits(finestRoom) && !room.Fits(step, finestRoom);
}

double TQivImage::ZoomLevelMs(T3DDrawer* drawer, int32_t level) {
  const double bytes = double(std::max<int64_t>(ZoomTextureRoom(drawer, level), 0));
  const double rate = Zoom.SendBytesPerMs > 0 ? Zoom.SendBytesPerMs : ZoomSendBytesPerMsFirst;
  TQivSlideHost* host = GetSlideHost();
  const double makeMs = Zoom.MakeMs >= 0 ? Zoom.MakeMs : host ? host->ZoomLookAheadMs : 0;
  return makeMs + bytes / rate;
}

void TQivImage::NoteZoomLevelMade() {
  const double t = Props->LastTime();
  if (Zoom.MadeAt >= 0 || Zoom.AskedAt < 0 || t < Zoom.AskedAt) return;
  Zoom.MadeAt = t;
  Zoom.MakeMs = t - Zoom.AskedAt;
}

void TQivImage::NoteZoomLevelSent(T3DDrawer* drawer, int32_t level) {
  const double t = Props->LastTime();
  if (Zoom.MadeAt < 0 || t < Zoom.MadeAt) return;
  const double bytes = double(std::max<int64_t>(ZoomTextureRoom(drawer, level), 0));
  // Sent within the frame that found it made: faster than measured.
  Zoom.SendBytesPerMs = t > Zoom.MadeAt ? bytes / (t - Zoom.MadeAt) : HUGE_VAL;
}

void TQivImage::TZoom::Restart(int32_t start) {
  Level = Start = start;
  Stopped = false;
  Refusals = 0;
  RetryWait = 0;
}

void TQivImage::TZoom::WaitForRoom() {
  RetryWait = std::clamp(RetryWait * 2, RetryFirstMs, RetryLastMs);
  RetryAt = SteadyMs() + RetryWait;
  // Room given back after it was asked for counts: the worker weighed it
  // later.
  RefusedAfter = AskedAfter;
  WakeOnTextureRoom();
}

bool TQivImage::TZoom::WaitsForRoom() const { return RetryWait > 0 && SteadyMs() < RetryAt && !RoomCame(); }

bool TQivImage::TZoom::RoomCame() const {
  return RetryWait > 0 && !Job && !Stopped && RefusedAfter != TextureRoomGivenCount();
}

TImageDrawParams TQivImage::ZoomParams(T3DDrawer* drawer, int32_t level) {
  TImageDrawParams params;
  GetDrawParams(params, drawer);
  params.Level = level;
  return params;
}

void TQivImage::GiveBackZoomLevels(T3DDrawer* drawer) {
  if (Zoom.Start < 0 || !Picture) return;
  if (Zoom.Job) {
    Zoom.Job->Abandoned.store(true);
    DropEarlyLevel(drawer);
    if (Zoom.Job->Done() && Zoom.Job->ClaimRelease()) {
      TImageDrawParams made = ZoomParams(drawer, Zoom.Job->Level);
      made.Part = Zoom.Job->Part;
      drawer->ReleaseTexture(Picture.get(), made);
    }
  }
  if (Zoom.Level != Zoom.Start) drawer->ReleaseTexture(Picture.get(), ZoomParams(drawer, Zoom.Level));
  DropZoomPart(drawer);
  Zoom.Job.reset();
  Zoom.Restart(Zoom.Start);
  MinLevel = Zoom.Start;
  ChooseTextureLevel();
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
      if (!w.Granted && Free(w) &&
          (!best || w.Rank > best->Rank || (w.Rank == best->Rank && w.Ticket < best->Ticket)))
        best = &w;
    if (!best) return;
    best->Granted = true;
    best->Waiting->store(false);
    Granted.notify_all();
  }
}

bool TQivImage::OwesZoomRoom() {
  return Zoom.Start >= 0 && !Zoom.Stopped && Picture && NeededSize.Width > 0 && NeededSize.Height > 0 &&
         ZoomFinestLevel() < ZoomReached();
}

int64_t TQivImage::DrawnTextureRoom(T3DDrawer* drawer) {
  if (!Picture) return 0;
  const int64_t part = Zoom.PartLevel >= 0 ? RoomOf(drawer, Picture.get(), Zoom.PartLevel, Zoom.Part) : 0;
  return std::max<int64_t>(RoomOf(drawer, Picture.get(), Level), 0) + std::max<int64_t>(part, 0);
}

int64_t TQivImage::ZoomRoomOwed(T3DDrawer* drawer, int64_t left, int64_t kept) {
  if (!OwesZoomRoom()) return 0;
  const int32_t finest = ZoomFinestLevel();
  const TZoomRoom room{left, ZoomHeldRoom(drawer), kept};
  // The step before the finest: the largest a plan takes.
  const int64_t step = finest + 1 < ZoomReached() ? ZoomTextureRoom(drawer, finest + 1) : -1;
  return room.Needs(step, ZoomTextureRoom(drawer, finest));
}

void TQivImage::FollowZoom(T3DDrawer* drawer) {
  if ((Zoom.Level <= 0 && Zoom.PartLevel < 0) || Zoom.Stopped || !Picture || !Picture->Store || MinLevel < 0) return;
  // A draw nobody sees (the warm-up of a slide's copy at another moment of
  // its motion) neither asks for nor takes a finer level: its texture
  // would be made for a copy that is not shown, beside the shown one's.
  if (drawer->FramePurpose() == TFramePurpose::CodeOnly) return;
  // The texture the job made: its level's, or its part's.
  auto paramsOf = [this, drawer](const TZoomLevelJob& job) {
    TImageDrawParams params = ZoomParams(drawer, job.Level);
    params.Part = job.Part;
    return params;
  };
  // Draws from a finer level: the texture drawn until now goes (the first
  // frame's too), none coarser being drawn again while the slide is shown.
  // A part goes once a finer part or level is drawn; the level under it
  // stays, drawn where the frame shows the picture beyond the part.
  auto drawFrom = [&](int32_t level, const TZoomLevelJob& job) {
    // Few lines (a zoom's steps): how far a zoom's levels lag, and where
    // their time went, shows in the log.
    const UnicodeString times =
        u"; asked at " + FloatToStrTrim(Zoom.AskedAt / 1000, 2) + u" s after " + IntToStr(Zoom.Refusals) +
        u" refusals for room, its worker began in " + MsBetween(job.AskedMs, job.StartedMs) + u" ms, decoded in " +
        MsBetween(job.StartedMs, job.DecodedMs) + u" ms, made its texture in " + MsBetween(job.DecodedMs, job.MadeMs) +
        u" ms, sent it in " + MsBetween(job.MadeMs, SteadyMs()) + u" ms";
    Zoom.Refusals = 0;
    if (!job.Part.IsEmpty()) {
      DropZoomPart(drawer);
      Zoom.PartLevel = level;
      Zoom.Part = job.Part;
      Zoom.PartMs = std::max(Props->LastTime() - Zoom.AskedAt, 0.0);
      // Said as the part is first drawn (DrawContent).
      Zoom.PartTimes = times;
      return;
    }
    drawer->ReleaseTexture(Picture.get(), ZoomParams(drawer, Zoom.Level));
    if (Zoom.PartLevel >= level) DropZoomPart(drawer);
    Zoom.Level = MinLevel = level;
    ChooseTextureLevel();
    LogZoomLevelDrawn(level, LevelForDrawnSize(DrawnSizeNow()), times);
  };
  if (Zoom.Job) {
    const TZoomOutcome outcome = Zoom.Job->Outcome.load();
    const int32_t level = Zoom.Job->Level;
    const TImageDrawParams made = paramsOf(*Zoom.Job);
    // The early level comes before the level: drawn meanwhile, or let go
    // where the level came first.
    if (outcome == TZoomOutcome::Pending)
      TakeEarlyLevel(drawer);
    else
      DropEarlyLevel(drawer);
    switch (outcome) {
      case TZoomOutcome::Pending:
        return;
      case TZoomOutcome::Made:
        NoteZoomLevelMade();
        // Drawn, such a step would stay to the slide's end, the level drawn
        // not being given back: it goes undrawn, and the finest is asked
        // for in its room.
        if (made.Part.IsEmpty() && StepLeavesTheFinestNoRoom(drawer, level)) {
          drawer->ReleaseTexture(Picture.get(), made);
          Zoom.Job.reset();
          PostZoomJob(drawer, ZoomFinestLevel());
          return;
        }
        // Its texels reach the device a bounded step a frame (and in the
        // pump's rests): a finer level of hundreds of megabytes sent in one
        // frame held the motion for seconds on a software renderer.
        if (!SendZoomLevelAhead(drawer, made)) return;
        NoteZoomLevelSent(drawer, level);
        Zoom.RetryWait = 0;
        drawFrom(level, *Zoom.Job);
        break;
      case TZoomOutcome::TextureRefused:
        drawer->ReleaseTexture(Picture.get(), made);
        Zoom.WaitForRoom();
        break;
      case TZoomOutcome::NoRoom:
        ++Zoom.Refusals;
        // No finer texture fits beside the textures held, the one drawn
        // kept (another slide's, drawn in a transition, gives its own back
        // when it goes): asked again later, not given up.
        Zoom.WaitForRoom();
        break;
      case TZoomOutcome::Failed:
        drawer->ReleaseTexture(Picture.get(), made);
        Zoom.Stopped = true;
        break;
    }
    Zoom.Job.reset();
    // A level just drawn may leave a finer one needed now: it is asked for
    // in this frame, as a picture whose motion has ended draws no frame of
    // its own to ask from.
    if (outcome != TZoomOutcome::Made) return;
  }
  Zoom.RoomWeighed = true;
  if (Zoom.WaitsForRoom()) return;
  // The room that came is seen here: it asks for no more frames.
  Zoom.RefusedAfter = TextureRoomGivenCount();
  const int32_t next = NextZoomLevel(drawer);
  if (next >= 0)
    PostZoomJob(drawer, next);
  // The frames ahead will show the picture beyond its part (a pan) and need
  // no finer level: the part of its level where they will is made ahead.
  else if (ZoomPartRunsOut(drawer) && Zoom.PartLevel < Zoom.Level)
    PostZoomJob(drawer, Zoom.PartLevel);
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

void TQivImage::TakeEarlyLevel(T3DDrawer* drawer) {
  TZoomLevelJob& job = *Zoom.Job;
  if (job.Early.load() != TZoomLevelJob::TEarly::Ready || job.Abandoned.load()) return;
  // A finer part drawn stays: the early level is let go with its job.
  if (Zoom.PartLevel >= 0 && Zoom.PartLevel <= job.EarlyLevel) return;
  TImageDrawParams params = ZoomParams(drawer, job.EarlyLevel);
  params.Part = job.EarlyPart;
  if (!SendZoomLevelAhead(drawer, params) || !job.ClaimEarly(TZoomLevelJob::TEarly::Taken)) return;
  DropZoomPart(drawer);
  Zoom.PartLevel = job.EarlyLevel;
  Zoom.Part = job.EarlyPart;
  Zoom.PartApproximate = true;
  // Said as the part is first drawn (DrawContent).
  Zoom.PartTimes = u", approximate (its file's first scans) until its level " + IntToStr(job.Level) +
                   u" is read; asked at " + FloatToStrTrim(Zoom.AskedAt / 1000, 2) + u" s, made in " +
                   MsBetween(job.StartedMs, job.EarlyMs) + u" ms, sent in " + MsBetween(job.EarlyMs, SteadyMs()) +
                   u" ms";
}

void TQivImage::DropEarlyLevel(T3DDrawer* drawer) {
  if (!Zoom.Job || !Zoom.Job->ClaimEarly(TZoomLevelJob::TEarly::Dropped)) return;
  TImageDrawParams params = ZoomParams(drawer, Zoom.Job->EarlyLevel);
  params.Part = Zoom.Job->EarlyPart;
  drawer->ReleaseTexture(Picture.get(), params);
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
    TTexKey key;
    key.Level = early;
    key.Premultiplied = params.Premultiplied;
    TPixelFormat* format = TextureLevelFormat(picture->Store->Info.PixelFormat, key);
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

void TQivImage::PostZoomJob(T3DDrawer* drawer, int32_t level) {
  TRef<TZoomLevelJob> job = New<TZoomLevelJob>();
  // One approximate part at a time: keyed alike, a second would be the first.
  job->MayMakeEarly = !Zoom.PartApproximate;
  job->AskedMs = SteadyMs();
  Zoom.AskedAt = Props->LastTime();
  Zoom.AskedAfter = TextureRoomGivenCount();
  Zoom.MadeAt = -1;
  const TImageDrawParams params = ZoomParams(drawer, Zoom.Level);
  TQivSlide* slide = GetSlide();
  // The finest level the zoom needs (none finer is asked for), and the
  // room weighed now (what is left is weighed again on the worker).
  const int32_t finest = ZoomFinestLevel();
  job->Level = std::max(level, finest);
  // Where the frames ahead show a small part of it, only that part is made.
  job->Part = ZoomPartNow(job->Level);
  // It takes its turn among the slide's zooms, the picture drawn over the
  // others first.
  if (slide) {
    job->Turns = slide->ZoomTurns();
    job->Ticket = job->Turns->Ask(slide->DrawRank(this), slide->OverlappingRanks(this), job->WaitsTurn);
  }
  const TZoomRoom roomNow = ZoomRoomNow(drawer);
  // The level and its texture are made on a worker of the slide, as its
  // loader makes them; the texture only where it fits beside the one drawn
  // (its texels wait in main memory for the drawing thread to send them).
  // The worker uses the drawer in steps its end waits for, never holding
  // it: a show or device that ends leaves the worker no device to fill.
  auto make = [job, offThread = TRef<TDrawerUse>::Share(drawer->OffThreadUse.get()), params, picture = Picture,
               from = ZoomReachedAhead(drawer), finest, roomNow,
               premultiplied = DrawsPremultiplied()](const std::function<bool()>& stopped) mutable {
    TDrawerUse::TStep step(offThread.get());
    // Its textures go with the picture: within a step.
    TAtScopeEnd letGo([&step, &picture] {
      step.Enter();
      picture.reset();
    });
    T3DDrawer* const drawer = step.Drawer();
    if (!drawer) return job->Finish(TZoomOutcome::Failed);
    // It waits for its turn outside the step, its room weighed once it has
    // it; a slide gone asks it no more.
    step.Leave();
    if (!job->TakeTurn([&] { return stopped() || job->Abandoned.load() || offThread->Ending(); }))
      return job->Finish(TZoomOutcome::NoRoom);
    // Given back whatever ends the worker.
    TAtScopeEnd giveTurn([&job] { job->GiveTurn(); });
    if (!step.Enter()) return job->Finish(TZoomOutcome::Failed);
    auto at = [&params, &job](int32_t level) {
      TImageDrawParams p = params;
      p.Level = level;
      p.Part = job->Part;
      return p;
    };
    // A slide that went (the show closing, or from the screen) does not
    // wait for the texture.
    auto gone = [&stopped, &job, &offThread] { return stopped() || job->Abandoned.load() || offThread->Ending(); };
    TZoomOutcome outcome = TZoomOutcome::Failed;
    job->StartedMs = job->DecodedMs = job->MadeMs = SteadyMs();
    try {
      auto bytes = [&](int32_t l) { return drawer->TextureRoom(picture.get(), at(l)); };
      if (!job->Part.IsEmpty()) {
        // A part is of the level asked for, or not made: its texture taken
        // where it fits beside the room it must leave.
        TPictureBudget::TCharge room;
        bool fits = false;
        for (int32_t tries = 0; tries < MaxRoomTries && !fits; ++tries) {
          TZoomRoom weighed = roomNow;
          weighed.Left = drawer->TextureRoomLeft();
          if (!weighed.Fits(bytes(job->Level))) break;
          fits = drawer->ReserveTextureRoom(picture.get(), at(job->Level), room, weighed.ToLeave());
        }
        if (!fits) return job->Finish(TZoomOutcome::NoRoom);
        // A part whose read takes seconds is drawn approximately meanwhile.
        if (job->MayMakeEarly &&
            !MakeEarlyLevel(*job, step, picture.get(), at(job->Level), job->Level, from, roomNow, gone))
          return job->Finish(TZoomOutcome::Failed);
        step.Leave();
        TPictureBudget::TCharge held;
        TTexKey key;
        key.Level = job->Level;
        key.Premultiplied = premultiplied;
        TRef<TSysBitmap> part = CutLevelPart(picture.get(), job->Level, job->Part,
                                             TextureLevelFormat(picture->Store->Info.PixelFormat, key), held);
        job->DecodedMs = job->MadeMs = SteadyMs();
        if (!step.Enter()) return job->Finish(TZoomOutcome::Failed);
        outcome = TZoomOutcome::NoRoom;
        if (part) {
          TTextureRoomUse use(room);
          const bool preloaded =
              !gone() && drawer->PreloadTexturePart(picture.get(), at(job->Level), part, std::move(held), gone);
          outcome = preloaded ? TZoomOutcome::Made : TZoomOutcome::TextureRefused;
          job->MadeMs = SteadyMs();
        }
        job->Finish(outcome);
        if (job->Abandoned.load() && job->ClaimRelease()) drawer->ReleaseTexture(picture.get(), at(job->Level));
        return;
      }
      // Its room is taken before the level is made, and only where what it
      // must leave is free beside it then, tested and taken in one step: no
      // level is made for a texture the budget cannot take. Where another
      // zoom's worker took room between the weighing and the taking, the
      // room is weighed again (a few times at most).
      TPictureBudget::TCharge room;
      int32_t level = -1;
      for (int32_t tries = 0; tries < MaxRoomTries && level < 0; ++tries) {
        TZoomRoom weighed = roomNow;
        weighed.Left = drawer->TextureRoomLeft();
        const int32_t fitting = ZoomLevelToMake(job->Level, finest, from, bytes, weighed);
        if (fitting < 0) break;
        const int64_t leave = fitting == finest ? weighed.ToLeave() : weighed.ToLeave(bytes(finest));
        if (drawer->ReserveTextureRoom(picture.get(), at(fitting), room, leave)) level = fitting;
      }
      if (level < 0) {
        // The zoom stays at the level it has until textures go.
        job->Finish(TZoomOutcome::NoRoom);
        return;
      }
      job->Level = level;
      TTexKey key;
      key.Level = level;
      key.Premultiplied = premultiplied;
      // So is a level.
      if (job->MayMakeEarly && !MakeEarlyLevel(*job, step, picture.get(), at(level), level, from, roomNow, gone))
        return job->Finish(TZoomOutcome::Failed);
      // The decode needs no drawer: it may end meanwhile.
      step.Leave();
      picture->Store->GetMipLevel(level, TextureLevelFormat(picture->Store->Info.PixelFormat, key),
                                  &TSysBitmap::Class);
      job->DecodedMs = job->MadeMs = SteadyMs();
      if (!step.Enter()) return job->Finish(TZoomOutcome::Failed);
      auto* store = dynamic_cast<TSysBitmapStore*>(picture->Store.get());
      if (!store || !store->ShowsLoadError(level)) {
        // Its tiles are charged from the room taken for them.
        TTextureRoomUse use(room);
        const bool preloaded = !gone() && drawer->PreloadTexture(picture.get(), at(level), true, gone);
        outcome = preloaded ? TZoomOutcome::Made : TZoomOutcome::TextureRefused;
        job->MadeMs = SteadyMs();
      }
    } catch (...) {
      // Taken as a level that failed: the zoom stays at the level it has.
    }
    job->Finish(outcome);
    // Nobody takes it: its texture goes (here or where it was abandoned),
    // and its early level's where nobody took that.
    if (job->Abandoned.load() && job->ClaimEarly(TZoomLevelJob::TEarly::Dropped) && step.Enter()) {
      TImageDrawParams early = at(job->EarlyLevel);
      early.Part = job->EarlyPart;
      drawer->ReleaseTexture(picture.get(), early);
    }
    if (job->Abandoned.load() && job->ClaimRelease() && step.Enter())
      drawer->ReleaseTexture(picture.get(), at(job->Level));
  };
  Zoom.Job = job;
  // No worker: the zoom stays at the level it has rather than make the
  // level on the drawing thread.
  if (!slide || !slide->RunLevelTask(std::move(make))) {
    if (job->Turns) job->Turns->Drop(job->Ticket);
    job->Finish(TZoomOutcome::Failed);
  }
}

int32_t TQivImage::CurrentAnimFrame() const { return AnimFrameAt(AnimParams, Props->LastTime()); }

bool TQivImage::NeedsRedraw() {
  // A level made after the first frame is drawn at once.
  const bool deferredMade = Deferred && Deferred->Done.load(std::memory_order_acquire);
  // A finer level made for a zoom is taken (its texture sent) by frames,
  // also once the motion has stopped.
  const bool zoomMade = Zoom.Job && Zoom.Job->Done();
  // A finer level, or its texture, refused for room is asked for again in a
  // frame once room came, also when the picture holds still.
  const uint32_t given = TextureRoomGivenCount();
  const bool roomCame = Zoom.RoomCame() || (AwaitsRoom && RoomAwaitedAfter != given);
  if (roomCame) RoomFrameFor = given;
  return PictureBusy || deferredMade || zoomMade || roomCame || CurrentAnimFrame() != AnimFrame ||
         TQivObject::NeedsRedraw();
}

uint8_t TQivImage::GetPreloadState(T3DDrawer* drawer, double t) {
  return PictureBusy ? uint8_t(psNotReady) : TQivObject::GetPreloadState(drawer, t);
}

void TQivImage::UpdateFrameValues(bool recurse) {
  AnimFrame = CurrentAnimFrame();
  // Its made level asks for no more frames once a frame has passed it.
  if (Deferred && Deferred->Done.load(std::memory_order_acquire)) Deferred.reset();
  // So does the room given back that asked for it, where the frame did not
  // weigh it (the picture not drawn): it waits for the room given after.
  if (RoomFrameFor) {
    if (!Zoom.RoomWeighed && Zoom.RoomCame()) Zoom.RefusedAfter = *RoomFrameFor;
    if (!TextureRoomWeighed && AwaitsRoom) RoomAwaitedAfter = *RoomFrameFor;
  }
  RoomFrameFor.reset();
  Zoom.RoomWeighed = TextureRoomWeighed = false;
  TQivObject::UpdateFrameValues(recurse);
}

void TQivImage::GetDrawParams(TImageDrawParams& params, T3DDrawer* drawer) {
  params = TImageDrawParams();
  params.SmoothEdges = Antialiased && !AnimParams.Enable;
  params.Premultiplied = DrawsPremultiplied();
  params.Opacity = GetDrawOpacity();
  params.Filtering = Filtering == 0 ? fm_Nearest : Filtering == 1 ? fm_Bilinear : fm_Default;
  params.Level = Level;
  params.LodBias = MipLodBias;
  params.Framed = AnimParams.Enable;
  params.FramesX = AnimParams.Enable ? AnimParams.Columns : 1;
  params.FramesY = AnimParams.Enable ? AnimParams.Rows : 1;
  if (EnableBorder && !AnimParams.Enable) params.Tag = int32_t(BorderDrawColor);
  params.Tinted = 1;
  params.TintColour = TFColor{255, 255, 255};
  TFilterTransition transition;
  GetFilterTransition(transition, drawer);
  params.GradeAmount = float(transition.Fraction);
  params.GradeTable1 = transition.Texture1;
  params.GradeTable2 = transition.Texture2;
  params.GradeMode = transition.Kind;
}

bool TQivImage::DrawsPremultiplied() const {
  TPixelFormat* format = Picture ? Picture->Info.PixelFormat : nullptr;
  return format && format->HasAlpha;
}

void TDeferredLevel::Create(TImage* picture, int32_t level, TPixelFormat* format) {
  TRefObject::Create();
  Picture = TRef<TImage>::Share(picture);
  Level = level;
  Format = format;
}

void TDeferredLevel::Make() {
  try {
    Picture->Store->GetMipLevel(Level, Format, &TSysBitmap::Class);
  } catch (...) {
    // The texture's own request meets the failure again where it is handled.
  }
  Done.store(true, std::memory_order_release);
}

namespace {

// The format the picture's texture will ask its level in.
TPixelFormat* LevelFormat(TQivImage& image, int32_t level) {
  TTexKey key;
  key.Level = level;
  key.Premultiplied = image.DrawsPremultiplied();
  return TextureLevelFormat(image.Picture->Store->Info.PixelFormat, key);
}

}  // namespace

bool TQivImage::DecodeDrawnLevel() {
  // The kinds built on this one draw generated pictures, frames or video.
  if (typeid(*this) != typeid(TQivImage) || EffectBuffer != 0 || !Picture || !Picture->Store) return true;
  if (SourceSize.Width <= 0 || SourceSize.Height <= 0 || LevelDeferred()) return true;
  // Where the drawn level's decode is put off (it would wait for memory
  // other decodes hold, or hold the slide for seconds: a large progressive
  // JPEG's coefficients), the picture starts from the finest coarser level
  // made now (such a JPEG's eighth, read from its DC scans, the coarsest
  // read from its file), drawn from its first frame, and its zoom makes the
  // drawn level after it.
  const int32_t drawn = Level;
  const int32_t coarsest = Zoom.Start == drawn ? drawn + 3 : drawn;
  for (int32_t level = drawn; level <= coarsest; ++level) {
    try {
      // A store another slide's worker is decoding (the same picture on a
      // slide built again) is left to this slide's worker too.
      bool busy = false;
      Picture->Store->GetMipLevelUnlessBusy(level, LevelFormat(*this, level), &TSysBitmap::Class, busy);
      if (busy) return false;
    } catch (const EDecodeDeferred&) {
      continue;
    } catch (...) {
      // The texture's own request meets the failure again where it is
      // handled; a coarser level's leaves the drawn one to be made later.
      return level == drawn;
    }
    if (level != drawn) {
      Zoom.Restart(level);
      ChooseTextureLevel();
      LogZoomLevelDrawn(level, drawn, u" (made after its first frame)");
    }
    return true;
  }
  return false;
}

TRef<TDeferredLevel> TQivImage::DeferLevel() {
  Deferred = New<TDeferredLevel>(Picture.get(), Level, LevelFormat(*this, Level));
  return Deferred;
}

void TQivImage::CreateResources(T3DDrawer* drawer) {
  // A picture whose resources fail leaves the rest of its slide to play.
  try {
    LoadImage();
    // A level still being made after the first frame: its texture is made
    // when the picture is drawn.
    if (SourceSize.Width > 0 && SourceSize.Height > 0 && Picture && drawer->IsDeviceReady() && !LevelDeferred()) {
      StartZoomLevel();
      TImageDrawParams params;
      GetDrawParams(params, drawer);
      // A first level finer than the frame needs only where its texture
      // fits now: else the level the frame needs, halved from it.
      if (StartsFinerThanItsFrame()) {
        const int64_t room = drawer->TextureRoom(Picture.get(), params);
        if (room < 0 || room > drawer->TextureRoomLeft()) {
          Zoom.Restart(LevelForDrawnSize(DrawnSizeNow()));
          ChooseTextureLevel();
          GetDrawParams(params, drawer);
        } else {
          LogZoomLevelDrawn(Level, LevelForDrawnSize(DrawnSizeNow()), u" (its first frame's, read as cheaply)");
        }
      }
      MinLevel = Level;
      // One that fits the budget gets its room when others' textures go.
      if (!drawer->PreloadTexture(Picture.get(), params) && !drawer->TextureAwaitsRoom(Picture.get(), params))
        ShowLoadError(drawer, u"its texture does not fit in the textures' budget", true);
      UpdateImageShadow();
      if (Shadow) Shadow->PreloadTexture(drawer, ShadowDrawColor);
    }
  } catch (const std::bad_alloc&) {
    ShowLoadError(drawer, u"out of memory", true);
  }
  TQivObject::CreateResources(drawer);
}

void TQivImage::ShowLoadError(T3DDrawer* drawer, const UnicodeString& why, bool preload) {
  if (LoadErrorShown) return;
  LoadErrorShown = true;
  const bool fromFile = EffectBuffer == 0 && !IsGeneratedPicture() && !ImageName.empty();
  const UnicodeString line =
      u"Slide: the picture \"" + ImageName + u"\" " + (fromFile ? u"shows its load error: " : u"is not drawn: ") + why;
  TQivSlideHost* host = Parent ? GetSlideHost() : nullptr;
  if (TFileSource* source = host && host->Accessor ? host->Accessor->GetSource() : nullptr)
    source->PictureLines.Write(line, line);
  else
    GetLog()->Write(line);
  if (!fromFile) return;
  // What the failed picture held goes before the placeholder is made.
  Picture.reset();
  OldPicture.reset();
  Deferred.reset();
  ColorLookup.reset();
  Shadow.reset();
  try {
    Picture = MakeMissingMediaPicture(ImageName, true, false);
  } catch (const std::bad_alloc&) {
    Picture.reset();
  }
  Changed = 1;
  MinLevel = -1;
  Zoom = TZoom();
  Level = 0;
  if (!Picture) return;
  SourceSize = {float(Picture->Info.Size.X), float(Picture->Info.Size.Y)};
  Props->ApplyAspect(float(Picture->Info.Size.X), float(Picture->Info.Size.Y));
  UpdateImageGeometry();
  if (!preload || !drawer || !drawer->IsDeviceReady()) return;
  try {
    TImageDrawParams params;
    GetDrawParams(params, drawer);
    drawer->PreloadTexture(Picture.get(), params);
  } catch (const std::bad_alloc&) {
    // Drawn (or not) as the device can: nothing more is tried here.
  }
}

int32_t TQivImage::LevelOnDevice(T3DDrawer* drawer, TImageDrawParams params) {
  const int32_t wanted = params.Level;
  const TPoint size = Picture->Info.Size;
  auto held = [&](int32_t level) {
    params.Level = level;
    return drawer->TextureOnDevice(Picture.get(), params);
  };
  // The finer ones first: the sharper.
  for (int32_t level = wanted - 1; level >= 0; --level)
    if (held(level)) return level;
  for (int32_t level = wanted + 1; level <= 30 && ((size.X >> level) > 0 || (size.Y >> level) > 0); ++level)
    if (held(level)) return level;
  return -1;
}

float TQivImage::ShadowBlurScale() {
  const double s = std::ldexp(1.0, -Level);
  return float(std::sqrt(s * s * SourceSize.Width * SourceSize.Height) / 400);
}

void TQivImage::TakeFinishedShadow() { TakeShadowJob(ShadowJob, Shadow); }

void TQivImage::UpdateImageShadow() {
  TakeFinishedShadow();
  if (!ShadowEnable || !Picture || SourceSize.Width <= 0 || SourceSize.Height <= 0) return;
  TShadowParams& p = ShadowParams;
  p.SetStartAlpha(255);
  p.SetEndAlpha(255);
  p.SetGradientKind(8);
  p.SetLevel(Level);
  p.NoSourceImage = AnimParams.Enable;
  const TPoint size = Picture->Info.Size;
  if (AnimParams.Enable || IsGeneratedPicture()) {
    p.SetRect(0, 0, float((size.X >> std::min(Level, 30)) / AnimParams.Columns),
              float((size.Y >> std::min(Level, 30)) / AnimParams.Rows));
    p.SetSpread(0, 0);
    p.SetOpacity(255);
  } else {
    const float s = float(std::ldexp(1.0, -Level));
    p.SetRect(CropAtLoad.Left * s, CropAtLoad.Top * s, CropAtLoad.Right * s, CropAtLoad.Bottom * s);
    p.SetSpread(FrameOffset.X * s, FrameOffset.Y * s);
    p.SetOpacity(uint8_t(BorderParams.BorderColor >> 24));
  }
  if (Shadow && Shadow->Matches(p) && !Loaded) {
    Shadow->Params.Shadow3D = p.Shadow3D;
    return;
  }
  TQivSlideHost* host = GetSlideHost();
  TImageTaskQueue* queue = host ? host->ImageTaskQueue.get() : nullptr;
  const UnicodeString guid = GetGuid();
  TFileAccessor* accessor = host ? host->Accessor.get() : nullptr;
  const float scale = ShadowBlurScale();
  // A shadow of these parameters is on its way already.
  if (Shadow && queue && ShadowJob && ShadowJob->Key == p.GetCacheKey()) return;
  if (!Shadow || !queue || IsGeneratedPicture()) {
    if (queue) CancelImageTask(queue, guid);
    ShadowJob.reset();
    Shadow = CreateImageShadow(Picture.get(), FetchedName, p, scale, accessor);
  } else {
    // The old shadow is drawn until the new one is ready.
    TRef<TImage> picture = Picture;
    TRef<TFileAccessor> keep = TRef<TFileAccessor>::Share(accessor);
    ShadowJob = PostShadowJob(queue, guid, FetchedName, p.GetCacheKey(),
                              [picture, name = FetchedName, params = p, scale, keep] {
                                return CreateImageShadow(picture.get(), name, params, scale, keep.get());
                              });
  }
  Loaded = false;
}

TQivImage::TPictureQuad TQivImage::GetPictureQuad() {
  const bool animated = AnimParams.Enable;
  const float fx = animated || FrameSize.X == 0 ? 1 : SourceSize.Width / FrameSize.X;
  const float fy = animated || FrameSize.Y == 0 ? 1 : SourceSize.Height / FrameSize.Y;
  TPictureQuad quad;
  quad.U = ScaleVector3D(Frame.U, fx);
  quad.V = ScaleVector3D(Frame.V, fy);
  const TFloatPoint d{PivotOffset.X + FrameOffset.X, PivotOffset.Y + FrameOffset.Y};
  quad.Offset = {CropRect.Left - d.X / fx, CropRect.Top - d.Y / fy};
  return quad;
}

void TQivImage::DrawFromZoomPart(T3DDrawer* drawer, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                                 TImageDrawParams& params) {
  if (Zoom.PartLevel < 0) return;
  const TRect& part = Zoom.Part;
  const float s = float(std::ldexp(1.0, Zoom.PartLevel));
  const TFloatRect within{part.Left * s, part.Top * s, part.Right * s, part.Bottom * s};
  const bool fromPart = drawer->ShowsOnlyWithin(Frame.Origin, offset, u, v, params.Crop, within);
  if (fromPart) {
    params.Level = Zoom.PartLevel;
    params.Part = part;
  }
  if (fromPart == Zoom.PartDrawn) return;
  Zoom.PartDrawn = fromPart;
  const int32_t needed = LevelForDrawnSize(DrawnSizeNow());
  if (!fromPart) {
    LogZoomLevelDrawn(params.Level, needed,
                      u": the frame shows it beyond its part of level " + IntToStr(Zoom.PartLevel));
    return;
  }
  LogZoomLevelDrawn(params.Level, needed,
                    u", from its part of " + IntToStr(part.Width()) + u" x " + IntToStr(part.Height()) + u" at " +
                        IntToStr(part.Left) + u", " + IntToStr(part.Top) + Zoom.PartTimes);
  Zoom.PartTimes.clear();
}

bool TQivImage::CoversOpaquely(const TFloatRect& area) {
  // The kinds built on this one draw generated pictures, frames or video.
  if (typeid(*this) != typeid(TQivImage)) return false;
  if (!Visible || Hidden || !Picture || AnimParams.Enable || EnableBorder || !IsShownInView()) return false;
  if (!(GetOpacity() >= 100) || !(GetDrawOpacity() >= 100) || GetBlur() != 0) return false;
  const TPixelFormat* format = Picture->Info.PixelFormat;
  if (!format || format->HasAlpha || IsEmptyFloatRect(CropRect)) return false;
  const TPictureQuad quad = GetPictureQuad();
  return CropDrawnFlatOver(quad.U, quad.V, quad.Offset, CropRect, area);
}

void TQivImage::DrawContent(T3DDrawer* drawer) {
  if (GetOpacity() == 0 || !Picture) return;
  if (Deferred) {
    // Nothing is drawn until the level is made: the store is busy with it.
    if (!Deferred->Done.load(std::memory_order_acquire)) return;
    Deferred.reset();
  }
  // Drawn without its resources made before (its level was made after the
  // first frame): its texture is made now at the level chosen, which its
  // zoom goes on from.
  if (MinLevel < 0 && Zoom.Start >= 0) {
    MinLevel = Level;
    GetLog()->Write(u"Slide: the picture \"" + ImageName + u"\" is first drawn at " +
                    FloatToStrTrim(Props->LastTime() / 1000, 2) + u" s of its slide, from its level " +
                    IntToStr(Level) + u" made after the slide's first frame");
  }
  TakeFinishedShadow();
  FollowZoom(drawer);
  const bool animated = AnimParams.Enable;
  const TPictureQuad quad = GetPictureQuad();
  const T3DPoint &u = quad.U, &v = quad.V;
  const TFloatPoint pivot{-PivotOffset.X, -PivotOffset.Y};
  if (ShadowEnable && Shadow) {
    Shadow->Size = ShadowSize();
    Shadow->Draw(drawer, Frame.Origin, pivot, Frame.U, Frame.V, ShadowDistance, float(ShadowAngle),
                 GetOpacity() * ShadowOpacity / 100, ShadowDrawColor);
  }
  TImageDrawParams params;
  GetDrawParams(params, drawer);
  TFloatPoint offset;
  if (animated) {
    const int32_t f = CurrentAnimFrame();
    AnimFrame = f;
    const int32_t column = f % AnimParams.Columns, row = f / AnimParams.Columns;
    const TPoint size = Picture->Info.Size;
    params.Crop = AnimFrameRect(float(size.X), float(size.Y), AnimParams.Columns, AnimParams.Rows, column, row);
    OffsetFloatRect(params.Crop, 2 * column + 1, 2 * row + 1);
    offset = {params.Crop.Left - PivotOffset.X, params.Crop.Top - PivotOffset.Y};
  } else {
    params.Crop = CropRect;
    if (EnableBorder)
      drawer->DrawBoxFrame(Frame.Origin, Frame.U, Frame.V, pivot, FrameOffset, {SourceSize.Width, SourceSize.Height},
                           BorderDrawColor, params.Opacity, Antialiased);
    offset = quad.Offset;
    DrawFromZoomPart(drawer, offset, u, v, params);
  }
  // Failed here (a level the preload did not make): the next frame shows
  // the placeholder, unless its texture fits the budget: then room others
  // hold (a slide still drawn in a transition, a zoom's levels, or a copy
  // of this slide that let this level go) comes back, and until it does
  // the picture is drawn from a level of it that the device holds, if any.
  try {
    const uint32_t roomGiven = TextureRoomGivenCount();
    AwaitsRoom = false;
    TextureRoomWeighed = true;
    if (!drawer->DrawImage(Picture.get(), Frame.Origin, offset, u, v, params)) {
      if (!drawer->TextureAwaitsRoom(Picture.get(), params)) {
        ShowLoadError(drawer, u"its texture does not fit in the textures' budget", false);
      } else {
        AwaitsRoom = true;
        RoomAwaitedAfter = roomGiven;
        WakeOnTextureRoom();
        if ((params.Level = LevelOnDevice(drawer, params)) >= 0)
          drawer->DrawImage(Picture.get(), Frame.Origin, offset, u, v, params);
      }
    }
  } catch (const std::bad_alloc&) {
    ShowLoadError(drawer, u"out of memory", false);
  }
}
