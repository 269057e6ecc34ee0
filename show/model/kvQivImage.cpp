#include "show/model/kvQivImage.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <optional>
#include <typeinfo>
#include <utility>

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
  Zoom.Reset();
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
  Ahead.reset();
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

void TDeferredLevel::Create(TImage* picture, int32_t level, TPixelFormat* format, bool ahead, bool readOnly) {
  TRefObject::Create();
  Picture = TRef<TImage>::Share(picture);
  Level = level;
  Format = format;
  Ahead = ahead;
  ReadOnly = readOnly;
}

void TDeferredLevel::Make() {
  const double started = SteadyMs();
  auto* decoding = dynamic_cast<TLevelDecodingStore*>(Picture->Store.get());
  const TRect corner{0, 0, 1, 1};
  bool made = false;
  try {
    // Ahead, the budget decides. The decodes of what is shown go first, and
    // room other decodes hold is waited for, holding no lock of the store (a
    // zoom's read of the same picture may wait for that lock meanwhile);
    // the read then takes its memory only where it fits, put off (nothing
    // made, nothing marked) where it does not, and the zoom makes the level
    // later. On two cores an 18000 x 13500 photo's read ahead slowed the
    // zoom of the slide shown before it by two seconds.
    std::optional<TWorkingMemoryCharge::TOnlyWhereFree> whereFree;
    if (Ahead && !TWorkingMemoryCharge::WaitUntilNoneHeld()) throw EDecodeDeferred(u"stopped");
    if (Ahead) {
      if (decoding) {
        TWorkingMemoryCharge waited(ReadOnly ? decoding->LevelPartCost(Level, corner)
                                             : decoding->UnkeptLevelCost(Level));
      }
      whereFree.emplace();
    }
    if (ReadOnly) {
      TWorkingMemoryCharge reading(decoding ? decoding->LevelPartCost(Level, corner) : 0);
      made = decoding && reading.Held() && decoding->DecodeLevelPart(Level, corner);
    } else {
      Picture->Store->GetMipLevel(Level, Format, &TSysBitmap::Class);
      made = true;
    }
  } catch (...) {
    // The texture's own request meets the failure again where it is handled.
  }
  if (Ahead) {
    auto* store = dynamic_cast<TSysBitmapStore*>(Picture->Store.get());
    made = made && !(store && store->ShowsLoadError(Level));
    const UnicodeString ms = IntToStr(int32_t(std::lround(SteadyMs() - started)));
    GetLog()->Write(u"Slide: the picture \"" + Picture->Info.Name + u"\"'s level " + IntToStr(Level) +
                    (!made      ? UnicodeString(u" was not made ahead: no room for its decode then")
                     : ReadOnly ? u" was read ahead of its frames (a part) in " + ms + u" ms"
                                : u" was made ahead of its frames in " + ms + u" ms"));
  }
  Done.store(true, std::memory_order_release);
}

TPixelFormat* PictureLevelFormat(TImage* picture, int32_t level, bool premultiplied) {
  TTexKey key;
  key.Level = level;
  key.Premultiplied = premultiplied;
  return TextureLevelFormat(picture->Store->Info.PixelFormat, key);
}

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
      Picture->Store->GetMipLevelUnlessBusy(level, PictureLevelFormat(Picture.get(), level, DrawsPremultiplied()),
                                            &TSysBitmap::Class, busy);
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
      Zoom.LogLevelDrawn(level, drawn, u" (made after its first frame)");
      NeededAhead = drawn;
    }
    return true;
  }
  return false;
}

TRef<TDeferredLevel> TQivImage::DeferLevel() {
  Deferred = New<TDeferredLevel>(Picture.get(), Level, PictureLevelFormat(Picture.get(), Level, DrawsPremultiplied()));
  return Deferred;
}

bool TQivImage::MakeNeededLevel() {
  if (NeededAhead < 0 || !Picture || !Picture->Store) return false;
  const int32_t needed = NeededAhead;
  try {
    TWorkingMemoryCharge::TOnlyWhereFree whereFree;
    Picture->Store->GetMipLevel(needed, PictureLevelFormat(Picture.get(), needed, DrawsPremultiplied()),
                                &TSysBitmap::Class);
  } catch (...) {
    // No room now, or a failure its texture meets again: left to the worker.
    return false;
  }
  auto* store = dynamic_cast<TSysBitmapStore*>(Picture->Store.get());
  if (store && store->ShowsLoadError(needed)) return false;
  NeededAhead = -1;
  Zoom.Restart(needed);
  ChooseTextureLevel();
  Zoom.LogLevelDrawn(needed, needed, u" (made before its texture)");
  return true;
}

TRef<TDeferredLevel> TQivImage::LevelToMakeAhead(bool builtAhead) {
  const int32_t needed = std::exchange(NeededAhead, -1);
  // A slide needed now leaves the level to its zoom, whose first read of a
  // progressive JPEG draws an approximate quarter meanwhile: a worker's
  // decode of the level held the store that read waits for.
  if (!builtAhead || !Picture || !Picture->Store) return nullptr;
  // A zoom's first finer level whose read takes seconds (a progressive
  // JPEG's, which reads every coefficient of the file once), in a slide
  // with time before it shows: the level its frames need over their first
  // second, read meanwhile. An 18000 x 13500 photo's took 4-5 s from the
  // first frame.
  auto* decoding = dynamic_cast<TLevelDecodingStore*>(Picture->Store.get());
  if (needed < 0 && decoding && Zoom.Start >= 0 && !LevelDeferred()) {
    const double t = Props->LastTime();
    const int32_t soon = LevelForDrawnSize(Zoom.DrawnSizeUntil(DrawnSizeNow(), t, t + 1000));
    // Only read: the zoom reads the parts it shows from what the read kept.
    if (soon < Level && decoding->EarlyLevelCost(soon) > 0) {
      Ahead = New<TDeferredLevel>(Picture.get(), soon, PictureLevelFormat(Picture.get(), soon, DrawsPremultiplied()),
                                  true, true);
      return Ahead;
    }
  }
  if (needed < 0) return nullptr;
  // Its level that did not fit beside the slide's other decodes.
  Ahead =
      New<TDeferredLevel>(Picture.get(), needed, PictureLevelFormat(Picture.get(), needed, DrawsPremultiplied()), true);
  return Ahead;
}

void TQivImage::CreateResources(T3DDrawer* drawer) {
  // A picture whose resources fail leaves the rest of its slide to play.
  try {
    LoadImage();
    // A level still being made after the first frame: its texture is made
    // when the picture is drawn.
    if (SourceSize.Width > 0 && SourceSize.Height > 0 && Picture && drawer->IsDeviceReady() && !LevelDeferred()) {
      Zoom.StartLevel();
      TImageDrawParams params;
      GetDrawParams(params, drawer);
      // A first level finer than the frame needs only where its texture
      // fits now: else the level the frame needs, halved from it.
      if (Zoom.StartsFinerThanItsFrame()) {
        const int64_t room = drawer->TextureRoom(Picture.get(), params);
        if (room < 0 || room > drawer->TextureRoomLeft()) {
          Zoom.Restart(LevelForDrawnSize(DrawnSizeNow()));
          ChooseTextureLevel();
          GetDrawParams(params, drawer);
        } else {
          Zoom.LogLevelDrawn(Level, LevelForDrawnSize(DrawnSizeNow()), u" (its first frame's, read as cheaply)");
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
  Ahead.reset();
  ColorLookup.reset();
  Shadow.reset();
  try {
    Picture = MakeMissingMediaPicture(ImageName, true, false);
  } catch (const std::bad_alloc&) {
    Picture.reset();
  }
  Changed = 1;
  MinLevel = -1;
  Zoom.Reset();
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
  Zoom.Follow(drawer);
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
    Zoom.DrawFromPart(drawer, offset, u, v, params);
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
