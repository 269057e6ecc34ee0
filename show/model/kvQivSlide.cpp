#include "show/model/kvQivSlide.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/ProcessAPI.h"
#include "core/SysLock.h"
#include "core/kvCaseFolding.h"
#include "core/kvStringUtils.h"
#include "core/sxLog.h"
#include "core/sxExceptions.h"
#include "imaging/PictureCost.h"
#include "effects/kvEffectFactory.h"
#include "effects/kvTransitionDraw.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivBox.h"
#include "show/model/kvQivImage.h"

namespace {
constexpr const char* KvQivSlideUnit = "kvQivSlide";
}  // namespace

// ---- TColorGradeWrapper

void TColorGradeWrapper::Create(TObjectFilter* filter) {
  TRefObject::Create();
  Filter = TRef<TObjectFilter>::Share(filter);
  FilterKey = FilterChainRevisionText(filter);
}

void TColorGradeWrapper::SetFilter(TObjectFilter* filter) {
  UnicodeString key = FilterChainRevisionText(filter);
  if (filter != Filter.get()) {
    Filter = TRef<TObjectFilter>::Share(filter);
    FilterKey = std::move(key);
    Dirty = true;
  } else if (key != FilterKey) {
    FilterKey = std::move(key);
    Dirty = true;
  }
}

TCustomColorGradeTexture* TColorGradeWrapper::GetTexture(T3DScreen* screen, uint8_t kind, TSysBitmap* lut) {
  const bool volume = kind == 3;
  if (Texture && Texture->Volume != volume) Texture.reset();
  if (!Texture) {
    Texture = New<TCustomColorGradeTexture>(screen, volume);
    Dirty = true;
  }
  if (Dirty) {
    if (lut) Texture->SetSourceLut(lut, false);
    Texture->SetColorFilter(Filter.get());
    Dirty = false;
  }
  return Texture.get();
}

// ---- TQivSlide

void TQivSlide::Create(TQivSlideHost* host, int32_t loopIndex, TRefObject* producer) {
  Assert(host != nullptr, u"", KvQivSlideUnit, 1);
  RootProps = New<TQivObjectProps>();
  TQivObject::Create(nullptr, RootProps.get());
  SlideHost = TRef<TQivSlideHost>::Share(host);
  LoopIndex = loopIndex;
  Producer = producer;
}

namespace {

void CollectImages(TQivObject* object, std::vector<TQivImage*>& images) {
  for (TQivObject* child : object->Children) {
    if (auto* image = dynamic_cast<TQivImage*>(child)) images.push_back(image);
    CollectImages(child, images);
  }
}

// The level workers of slides gone, asked to stop: the thread that let a
// slide go never waits for its decode to stop; each is joined once it has
// ended (at once then), or at the unit's end.
std::mutex RetiredLock;
std::vector<TRef<TThread>> RetiredWorkers;

void RetireLevelWorkers(std::vector<TRef<TThread>>& workers) {
  std::vector<TRef<TThread>> ended;
  {
    std::lock_guard guard(RetiredLock);
    for (TRef<TThread>& worker : workers) {
      worker->Terminate();
      RetiredWorkers.push_back(std::move(worker));
    }
    workers.clear();
    auto running = [](const TRef<TThread>& worker) { return worker->IsRunning(); };
    auto first = std::stable_partition(RetiredWorkers.begin(), RetiredWorkers.end(), running);
    ended.assign(std::make_move_iterator(first), std::make_move_iterator(RetiredWorkers.end()));
    RetiredWorkers.erase(first, RetiredWorkers.end());
  }
  // Released outside the lock.
}

void StopRetiredLevelWorkers() {
  std::vector<TRef<TThread>> workers;
  {
    std::lock_guard guard(RetiredLock);
    workers.swap(RetiredWorkers);
  }
  for (TRef<TThread>& worker : workers) worker->Terminate();
  // Joined as they go.
}

}  // namespace

void TQivSlide::Dispose() {
  if (!LevelWorkers.empty()) SayPicturesNeverDrawn();
  RetireLevelWorkers(LevelWorkers);
  Transition.reset();
  BackgroundLut.reset();
  BackgroundGrade.reset();
  BackgroundPictures.clear();
  KeyFrames.clear();
  UnderObjects.clear();
  BlendObjects.clear();
  TQivObject::Dispose();
  // The children's nodes hold the children: they go with the root node.
  RootProps.reset();
  MainSection.reset();
  SlideSection.reset();
  TimesSection.reset();
  SlideHost.reset();
}

TSlideRootFinder SlideRootFinder = nullptr;

TIniObject* FirstRootObject(TIniList* section) {
  for (TIniObject* object = TIniList::FirstObject(section); object; object = section->NextObject(object))
    if (object->GetRawValue().CompareText(u"Root") == 0) return object;
  return nullptr;
}

namespace {

TRef<TIniList> CopyOf(TIniList* section) {
  if (!section) return nullptr;
  TRef<TIniItem> copy = section->Clone();
  return TRef<TIniList>::Share(dynamic_cast<TIniList*>(copy.get()));
}

int32_t ReadInt(TIniList* section, const UnicodeString& key, int32_t def) {
  return TIniItem::GetInt(TIniList::FindKey(section, key), def);
}

// 0x00BBGGRR of a colour.
int32_t ColorValue(TFColor c) { return int32_t(c.R) | int32_t(c.G) << 8 | int32_t(c.B) << 16; }

TARGB Argb(TFColor c, uint8_t alpha) {
  return uint32_t(alpha) << 24 | uint32_t(c.R) << 16 | uint32_t(c.G) << 8 | uint32_t(c.B);
}

}  // namespace

TRef<TSysBitmap> IdentityLut24() {
  TRef<TSysBitmap> lut = NewSysBitmap(32, 1024, PixelFormatR8G8B8);
  for (int32_t row = 0; row < 1024; ++row) {
    TFColor* pixel = lut->Rows24(row);
    for (int32_t k = 0; k < 32; ++k) pixel[k] = TFColor{LookupLevel(row / 32), LookupLevel(row % 32), LookupLevel(k)};
  }
  return lut;
}

void TQivSlide::LoadFromProject(TIniList* mainSection, TIniList* slideSection, TIniList* timesSection,
                                bool copySections, int32_t slideIndex, double ownEffectLength, double nextEffectLength,
                                bool keepTimes) {
  ScalesMeasured = false;
  if (copySections) {
    MainSection = CopyOf(mainSection);
    SlideSection = CopyOf(slideSection);
    TimesSection = CopyOf(timesSection);
    mainSection = MainSection.get();
    slideSection = SlideSection.get();
    timesSection = TimesSection.get();
  }
  SlideIndex = slideIndex;
  const int32_t count = ReadInt(timesSection, u"opt_slidescount", 0);
  if (!keepTimes) {
    SlideBegin =
        slideIndex > 0 && slideIndex <= count ? ReadInt(timesSection, u"opt_synchpos" + IntToStr(slideIndex), 0) : 0;
    SlideStop = slideIndex >= 0 && slideIndex < count
                    ? ReadInt(timesSection, u"opt_synchpos" + IntToStr(slideIndex + 1), int32_t(SlideBegin))
                    : SlideBegin;
  }
  OwnEffectLength = ownEffectLength;
  NextEffectLength = nextEffectLength;
  TSlideTimes times;
  times.EffectIn = int32_t(std::lround(OwnEffectLength));
  times.EffectOut = int32_t(std::lround(NextEffectLength));
  times.Span = int32_t(std::lround(SlideStop - SlideBegin)) + times.EffectOut;

  float scale = 0;
  TSlideTimes design = times;
  const int32_t mode = ReadInt(slideSection, u"ScaleMode", 0);
  if (mode == 1 || mode == 2) {
    UnicodeString text = TIniList::ReadString(slideSection, u"ScaleTimes", u"");
    int32_t t[3] = {0, 0, 0};
    size_t start = 0;
    for (int field = 0; field < 3 && start <= text.size(); ++field) {
      size_t comma = text.find(u',', start);
      if (comma == UnicodeString::npos) comma = text.size();
      t[field] = StrToIntDef(text.substr(start, comma - start), 0);
      start = comma + 1;
    }
    double numerator = mode == 2 ? times.Span - times.EffectOut : times.Span;
    double denominator = mode == 2 ? t[0] : double(t[0]) + t[2];
    if (denominator != 0) {
      scale = float(numerator / denominator);
      design = TSlideTimes{t[0] + t[2], t[1], t[2]};
    }
  }
  LoadBackground(mainSection, slideSection);
  if (slideSection) Name = slideSection->GetNameBytes();
  TIniObject* root = SlideRootFinder ? SlideRootFinder(slideSection) : FirstRootObject(slideSection);
  if (root) {
    if (scale != 0) {
      RootProps->Load(root, design);
      RootProps->SetTiming(times, scale);
    } else {
      RootProps->Load(root, times);
    }
  } else {
    RootProps->Clear();
  }
  BuildChildren();
}

void TQivSlide::LoadBackground(TIniList* mainSection, TIniList* slideSection) {
  TSlideBackground& b = Background;
  b = TSlideBackground();
  const bool own = ReadInt(slideSection, u"bstyle", 0) != 0;
  TIniList* section = own ? slideSection : mainSection;
  const UnicodeString prefix = own ? u"" : u"opt_";
  auto key = [&](const char16_t* name) { return TIniList::FindKey(section, prefix + name); };
  auto colour = [&](const char16_t* name, TFColor def) {
    return ColorToRGBBytes(uint32_t(TIniItem::GetInt(key(name), ColorValue(def))));
  };
  switch (TIniItem::GetInt(key(u"bstyle"), 0)) {
    case 1:
      b.Style = 0;
      b.Color1 = colour(u"bcolor", b.Color1);
      break;
    case 2:
      b.FileName = TIniList::ReadString(section, prefix + u"bfn", b.FileName);
      b.Style = b.FileName.empty() ? 0 : 3;
      b.Size = float(TIniItem::GetFloat(key(u"bsize"), 100));
      break;
    case 3: {
      int32_t gradient = TIniItem::GetInt(key(u"bcolorstyle"), 0);
      if (gradient != 1 && gradient != 2) break;
      b.Style = gradient == 1 ? 2 : 1;
      b.Color1 = colour(u"bcolor1", b.Color1);
      b.Color2 = colour(u"bcolor2", b.Color2);
      break;
    }
    default:
      break;
  }
  ConvertBackgroundColours(b);
}

void TQivSlide::ConvertBackgroundColours(TSlideBackground& b) {
  b.DrawColor1 = b.Color1;
  b.DrawColor2 = b.Color2;
  if (ColorManagementOff) return;
  TColorProfile* profile = SlideHost ? SlideHost->ColorProfile.get() : nullptr;
  ConvertColorToProfile(profile, b.DrawColor1, b.Color1);
  if (b.Style == 0 || b.Color1 == b.Color2)
    b.DrawColor2 = b.DrawColor1;
  else
    ConvertColorToProfile(profile, b.DrawColor2, b.Color2);
}

void TQivSlide::SetBackgroundColor1(TFColor colour) {
  if (Background.Color1 == colour) return;
  Background.Color1 = colour;
  ConvertBackgroundColours(Background);
  Changed = 1;
}

void TQivSlide::SetBackgroundColor2(TFColor colour) {
  if (Background.Color2 == colour) return;
  Background.Color2 = colour;
  ConvertBackgroundColours(Background);
  Changed = 1;
}

void TQivSlide::SetBackgroundStyle(uint8_t style) {
  if (Background.Style == style) return;
  Background.Style = style;
  Changed = 1;
}

void TQivSlide::SetBackgroundSize(float size) {
  if (Background.Size == size) return;
  Background.Size = size;
  Changed = 1;
}

void TQivSlide::SetBackgroundFile(const UnicodeString& fileName) {
  if (SameText(Background.FileName, fileName)) return;
  Background.FileName = fileName;
  Changed = 1;
}

void TQivSlide::SetSecondBackground(float blend, uint8_t style, TFColor colour1, TFColor colour2,
                                    const UnicodeString& fileName, float size) {
  BackgroundBlend = blend;
  SecondBackground = TSlideBackground{style, fileName, size, colour1, colour2};
  ConvertBackgroundColours(SecondBackground);
}

void TQivSlide::SetForeignObjects(TQivSlide* underSlide, TQivSlide* blendSlide) {
  if (underSlide) UnderObjects = underSlide->Children;
  if (blendSlide) BlendObjects = blendSlide->Children;
}

const TBackgroundPicture* TQivSlide::GetBackgroundPicture(const TSlideBackground& background) {
  const UnicodeString key = u"SlideBg: " + FloatToStrTrim(background.Size, 6) + u":" + background.FileName;
  for (const TBackgroundPicture& cached : BackgroundPictures)
    if (cached.Key == key) return &cached;
  if (!SlideHost || !SlideHost->Accessor || background.FileName.empty()) return nullptr;
  TRef<TImage> picture = SlideHost->Accessor->GetImage(background.FileName);
  // Sized from the header: the level the tiles are drawn at is made when its
  // texture is, through the pictures' budget, never the whole picture here.
  const TPoint size = picture ? picture->Info.Size : TPoint{0, 0};
  if (size.X < 1 || size.Y < 1) return nullptr;
  if (!ColorManagementOff) {
    BackgroundLut.reset();
    BackgroundGrade.reset();
    if (TRef<TColorTransform> transform =
            CreateColorTransform(picture->Store->ColorProfile.get(), SlideHost->ColorProfile.get())) {
      TRef<TSysBitmap> lut = IdentityLut24();
      transform->TransformBitmap(lut.get());
      BackgroundLut = lut;
    }
  }
  const float sw = SourceSize.Width, sh = SourceSize.Height;
  const float pw = float(size.X), ph = float(size.Y);
  TBackgroundPicture entry;
  entry.Key = key;
  if (sh > 0 && sw / sh >= pw / ph) {
    entry.TileWidth = background.Size / 100 * sw;
    entry.TileHeight = entry.TileWidth * ph / pw;
  } else {
    entry.TileHeight = background.Size / 100 * sh;
    entry.TileWidth = entry.TileHeight * pw / ph;
  }
  // Tiles smaller than a hundredth of the slide would be drawn by the
  // million: such sizes read as a hundredth.
  entry.TileWidth = std::max(entry.TileWidth, sw * 0.01f);
  entry.TileHeight = std::max(entry.TileHeight, sh * 0.01f);
  // A picture far larger than its tiles is drawn from a smaller level.
  entry.Level = MipLevelForSize(size, double(entry.TileWidth), double(entry.TileHeight));
  entry.Picture = picture;
  if (BackgroundPictures.size() > 1) BackgroundPictures.erase(BackgroundPictures.begin());
  BackgroundPictures.push_back(std::move(entry));
  return &BackgroundPictures.back();
}

void TQivSlide::DrawBackground(T3DDrawer* drawer, const T3DPoint* corners, const TSlideBackground& b, uint8_t opacity) {
  if (opacity == 0) return;
  T3DPoint q[4] = {corners[0], corners[1], corners[2], corners[3]};
  q[0].X -= 2, q[0].Y -= 2;
  q[1].X += 2, q[1].Y -= 2;
  q[3].X -= 2, q[3].Y += 2;
  const T3DPoint u = VectorBetween3D(q[0], q[1]), v = VectorBetween3D(q[0], q[3]);
  switch (b.Style) {
    case 0:
      drawer->FillParallelogram({q[0].X, q[0].Y}, {q[1].X, q[1].Y}, {q[3].X, q[3].Y}, Argb(b.Color1, opacity));
      return;
    case 1:
    case 2: {
      TBoxDrawParams box;
      box.Mode = b.Style == 1 ? 6 : 5;
      box.Colour1 = Argb(b.DrawColor1, opacity);
      box.Colour2 = Argb(b.DrawColor2, opacity);
      drawer->DrawBox(q[0], {0, 0}, u, v, box);
      return;
    }
    case 3:
      break;
    default:
      return;
  }
  const TBackgroundPicture* picture = GetBackgroundPicture(b);
  if (!picture || !(picture->TileWidth > 0) || !(picture->TileHeight > 0)) return;
  const float sw = SourceSize.Width, sh = SourceSize.Height;
  const float qw = Distance3D(q[0], q[1]), qh = Distance3D(q[0], q[3]);
  if (!(sw > 0) || !(sh > 0) || !(qw > 0) || !(qh > 0)) return;
  const T3DPoint ux = ScaleVector3D(u, 1 / qw), vy = ScaleVector3D(v, 1 / qh);
  const float tw = qw * picture->TileWidth / sw, th = qh * picture->TileHeight / sh;
  const int32_t n = int32_t(std::lround(sw / picture->TileWidth / 2));
  const int32_t m = int32_t(std::lround(sh / picture->TileHeight / 2));
  const T3DPoint centre = CombineVectors3D(q[0], q[2], 0.5f, 0.5f);
  TImage* image = picture->Picture.get();
  const float pw = float(image->Info.Size.X), ph = float(image->Info.Size.Y);
  TImageDrawParams params;
  params.Level = picture->Level;
  params.Opacity = opacity / 255.0f * 100;
  if (BackgroundLut) {
    if (!BackgroundGrade) BackgroundGrade = New<TColorGradeWrapper>(nullptr);
    TCustomColorGradeTexture* table = BackgroundGrade->GetTexture(drawer->Screen, 3, BackgroundLut.get());
    params.GradeMode = 1;
    params.GradeTable1 = params.GradeTable2 = table;
  }
  const T3DPoint du = ScaleVector3D(ux, tw / pw), dv = ScaleVector3D(vy, th / ph);
  for (int32_t i = -n; i <= n; ++i)
    for (int32_t j = -m; j <= m; ++j) {
      T3DPoint at = AddVectorToPoint3D(centre, CombineVectors3D(ux, vy, i * tw, j * th));
      drawer->DrawImage(image, at, {pw / 2, ph / 2}, du, dv, params);
    }
}

TDrawParams TQivSlide::PlaceForeignObject(const TDrawParams& view, TQivObject* item) {
  TDrawParams p = view;
  TQivSlide* slide = item->GetSlide();
  const float w = slide->SourceSize.Width, h = slide->SourceSize.Height;
  p.LogicalSize = {w, h};
  const TFloatRect& r = view.ViewRect;
  const float left = r.Left + (r.Right - r.Left - w) * 0.5f, top = r.Top + (r.Bottom - r.Top - h) * 0.5f;
  p.ViewRect = {left, top, left + w, top + h};
  return p;
}

double TQivSlide::GetOriginTime(uint8_t origin) {
  switch (origin) {
    case koSlideBegin:
      return SlideBegin;
    case koPrevEffectEnd:
      return SlideBegin + OwnEffectLength;
    case koNextEffectBegin:
      return SlideStop;
    case koSlideEnd:
      return SlideStop + NextEffectLength;
  }
  Assert(false, u"", KvQivSlideUnit, 2);
  return 0;
}

TFrame3D TQivSlide::GetParentTransform() {
  TFrame3D frame;
  InitFrame3D(frame, {SourceSize.Width / 2, SourceSize.Height / 2, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return frame;
}

T3DPoint TQivSlide::GetEyePoint() const {
  return {SourceSize.Width * 0.5f, SourceSize.Height * 0.5f, -SourceSize.Height};
}

void TQivSlide::SetTime(double t, bool recurse) {
  LocalTime = t - SlideBegin;
  TQivObject::SetTime(t, recurse);
}

void TQivSlide::UpdateAtTime(double t, bool recurse) {
  if (t == LastUpdateTime && !NeedsRedraw()) return;
  TQivObject::UpdateAtTime(t, recurse);
  LastUpdateTime = t;
}

void TQivSlide::UpdateLayout(bool recurse) {
  if (!InMeasure) {
    if (ReferenceSize.Width <= 0 || ReferenceSize.Height <= 0) ReferenceSize = SourceSize;
    if (!ScalesMeasured) MeasureMaxScales(recurse);
  }
  TQivObject::UpdateLayout(recurse);
}

void TQivSlide::MeasureMaxScales(bool compare) {
  ScalesMeasured = true;
  SavedTime = Props->LastTime() + SlideBegin;
  KeyFrames.clear();
  CollectKeyTimes(KeyFrames);
  ResetMaxSize();
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  for (TQivImage* image : images) image->Zoom.MotionSizes.clear();
  auto measureAt = [this](double time) {
    InMeasure = true;
    TQivObject::UpdateAtTime(time + SlideBegin, true);
    InMeasure = false;
    bool stop = false;
    SlideHostStopQuery(this, stop);
    return !stop;
  };
  bool measured = true;
  for (TQivKeyFrame* frame : KeyFrames) {
    if (!(measured = measureAt(frame->Time))) break;
    for (TQivObject* child : Children) child->MeasureMaxSize();
    for (TQivImage* image : images) image->Zoom.NoteMotionSize();
  }
  if (measured) MeasureZoomMoments(images, measureAt);
  InMeasure = true;
  TQivObject::UpdateAtTime(SavedTime, true);
  InMeasure = false;
  // Without key frames nothing moves: the objects are measured as they
  // stand (else a picture placed without one would count as unmeasured and
  // be uploaded at its full size, however small it is drawn).
  if (KeyFrames.empty())
    for (TQivObject* child : Children) child->MeasureMaxSize();
  NeededSize = {ScaleX() * ReferenceSize.Width / 100, ScaleY() * ReferenceSize.Height / 100};
  for (TQivObject* child : Children) child->ApplyMaxSize(compare, false);
}

void TQivSlide::MeasureZoomMoments(std::vector<TQivImage*>& images, const std::function<bool(double)>& measureAt) {
  auto byTime = [](const TQivZoom::TMotionSize& a, const TQivZoom::TMotionSize& b) { return a.Time < b.Time; };
  for (TQivImage* image : images) std::sort(image->Zoom.MotionSizes.begin(), image->Zoom.MotionSizes.end(), byTime);
  // Between two key times where a picture grows by more than a quarter
  // (a level's step is twice), at moments ZoomMomentMs apart: a zoom's
  // size within its look-ahead is known to a fraction of a step.
  std::vector<double> moments;
  for (TQivImage* image : images) {
    const std::vector<TQivZoom::TMotionSize>& sizes = image->Zoom.MotionSizes;
    for (size_t i = 1; i < sizes.size(); ++i) {
      const TQivZoom::TMotionSize &a = sizes[i - 1], &b = sizes[i];
      if (!(b.Size.Width > a.Size.Width * 1.25f || b.Size.Height > a.Size.Height * 1.25f)) continue;
      for (double t = a.Time + ZoomMomentMs; t < b.Time && moments.size() < MaxZoomMoments; t += ZoomMomentMs)
        moments.push_back(t);
    }
  }
  std::sort(moments.begin(), moments.end());
  moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
  if (moments.empty()) return;
  for (double t : moments) {
    if (!measureAt(t)) break;
    for (TQivImage* image : images) image->Zoom.NoteMotionSize();
  }
  for (TQivImage* image : images) std::sort(image->Zoom.MotionSizes.begin(), image->Zoom.MotionSizes.end(), byTime);
}

uint8_t TQivSlide::SecondBackgroundAlpha() const { return uint8_t(255 - int32_t((1 - BackgroundBlend) * 255)); }

bool TQivSlide::DrawsOneOpaqueLayer(const TDrawParams& params) {
  if (EffectDrawMode != 0 || !Children.empty() || !BlendObjects.empty() || !UnderObjects.empty()) return false;
  if (SecondBackgroundAlpha() != 0 || GetBlur() != 0) return false;
  return BackgroundCoversView(params);
}

bool TQivSlide::PaintsAllOfItsView(const TDrawParams& params, T3DDrawer* drawer) {
  // A blur spreads the slide's edges into what lies around them.
  if (EffectDrawMode != 0 || GetBlur() != 0) return false;
  if (TopCoveringChild(params, drawer) >= 0) return true;
  const TFloatRect& r = params.ViewRect;
  // An edge across a pixel leaves part of it to what lay under it.
  for (float edge : {r.Left, r.Top, r.Right, r.Bottom})
    if (edge != std::nearbyint(edge)) return false;
  return BackgroundCoversView(params);
}

bool TQivSlide::BackgroundCoversView(const TDrawParams& params) {
  const float w = SourceSize.Width, h = SourceSize.Height;
  if (params.LogicalSize.X != w || params.LogicalSize.Y != h) return false;
  // Untransformed: the background's quad spans the slide, which spans the view.
  T3DPoint quad[4];
  GetCornerPoints(quad, 4, 0);
  const T3DPoint corners[4] = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
  for (int i = 0; i < 4; ++i)
    if (quad[i].X != corners[i].X || quad[i].Y != corners[i].Y || quad[i].Z != corners[i].Z) return false;
  // Gradients are opaque (a plain colour's fill takes its alpha twice, so it
  // is no layer of that alpha); a picture is opaque when its format has no
  // alpha, and one tile covers the slide when it is at least the slide's size.
  if (Background.Style == 1 || Background.Style == 2) return true;
  if (Background.Style != 3) return false;
  const TBackgroundPicture* picture = GetBackgroundPicture(Background);
  if (!picture || !(picture->TileWidth >= w) || !(picture->TileHeight >= h)) return false;
  const TPixelFormat* format = picture->Picture->Info.PixelFormat;
  return format && !format->HasAlpha;
}

int32_t TQivSlide::TopCoveringChild(const TDrawParams& view, T3DDrawer* drawer) {
  // Bounds tracked for a blur, a layer alpha and the slide-as-transition
  // buffer all need the layers as they are.
  if (!SkipsHiddenLayers || EffectDrawMode != 0 || drawer->TrackBounds || drawer->LayerAlpha() != 255) return -1;
  if (view.OffsetX != 0 || view.OffsetY != 0) return -1;
  // The part of the slide's plane the view's pixels show, as the screen's
  // transforms place it (slide units, at depth 0). A renderer's texel
  // offset only moves its pixel centres onto the same places.
  const TRect& p = view.PixelRect;
  const TFloatRect& r = view.ViewRect;
  const double vw = double(r.Right) - r.Left, vh = double(r.Bottom) - r.Top;
  if (!(view.LogicalSize.X > 0) || !(view.LogicalSize.Y > 0) || !(vw > 0) || !(vh > 0)) return -1;
  const double sx = vw / view.LogicalSize.X, sy = vh / view.LogicalSize.Y;
  auto unitX = [&](double pixel) {
    return float((pixel - r.Left - (vw - sx * p.Width()) / 2) / sx - view.Origin.X + p.Left);
  };
  auto unitY = [&](double pixel) {
    return float((pixel - r.Top - (vh - sy * p.Height()) / 2) / sy - view.Origin.Y + p.Top);
  };
  // A picture hides a pixel whose centre it covers; a 64th of a pixel more
  // keeps a centre on its edge out of doubt.
  const float slackX = float(1 / (64 * sx)), slackY = float(1 / (64 * sy));
  const TFloatRect area{unitX(0.5) - slackX, unitY(0.5) - slackY, unitX(p.Width() - 0.5) + slackX,
                        unitY(p.Height() - 0.5) + slackY};
  for (int32_t i = int32_t(Children.size()) - 1; i >= 0; --i)
    if (Children[size_t(i)]->CoversOpaquely(area)) return i;
  return -1;
}

void TQivSlide::Draw(T3DDrawer* drawer) {
  T3DPoint quad[4];
  GetCornerPoints(quad, 4, 0);
  TDrawParams view;
  drawer->Screen->GetViewParams(view);
  // An opaque picture over all of the view hides the backgrounds and the
  // layers under it: they are not drawn.
  const int32_t cover = TopCoveringChild(view, drawer);
  if (EffectDrawMode == 0 && cover < 0) {
    const uint8_t alpha = SecondBackgroundAlpha();
    TRef<TRenderTargetTexture> blend;
    if (!BlendObjects.empty()) {
      blend = drawer->AcquireClearedTarget();
      DrawBackground(drawer, quad, SecondBackground, 255);
      TDrawParams target;
      T3DDrawer::ToTargetSpace(target, view);
      for (TQivObject* object : BlendObjects) drawer->DrawItemAt(object, target);
      drawer->RestoreBackBuffer();
    }
    drawer->Screen->SetViewParams(view);
    DrawBackground(drawer, quad, Background, drawer->LayerAlpha());
    for (TQivObject* object : UnderObjects) drawer->DrawItemAt(object, PlaceForeignObject(view, object));
    if (blend)
      drawer->DrawAndReleaseTarget(blend.get(), alpha, view);
    else
      DrawBackground(drawer, quad, SecondBackground, alpha);
  }
  UpdateFrameValues(false);
  // Rendered for a slide used as the transition (EffectDrawMode set for
  // that render only), the layers up to the first splitter belong to the
  // transition's own slide.
  bool skipping = EffectDrawMode != 0;
  for (int32_t i = 0; i < int32_t(Children.size()); ++i) {
    TQivObject* child = Children[size_t(i)];
    if (skipping) {
      auto* box = dynamic_cast<TQivBox*>(child);
      if (box && box->IsSplitter()) skipping = false;
      continue;
    }
    // Hidden: its frame is over all the same, as if drawn.
    if (i < cover)
      child->UpdateFrameValues(true);
    else
      drawer->DrawItemAt(child, view);
  }
  // Every zoom drawn has asked for its next level: the turns go to the
  // pictures drawn over the others first.
  if (Turns) Turns->GrantFree();
}

namespace {

// Makes the levels put off until after a slide's first frame, one after
// another: each waits for the memory the decodes before it hold; then
// those made ahead, each only where the budget has room for it then.
class TDeferredLevelWorker : public TThread {
 public:
  void Create(std::vector<TRef<TDeferredLevel>> levels) {
    TThread::Create(u"DeferredLevels");
    Levels = std::move(levels);
  }

 protected:
  void Execute() override {
    for (TRef<TDeferredLevel>& level : Levels) {
      // Asked to stop: the rest are made, if ever, by their textures.
      if (!GetTerminated()) level->Make();
      level->Done.store(true, std::memory_order_release);
      // Let go at once: a worker that has ended is kept until the next
      // slide goes, and its slide's pictures must not stay with it.
      level.reset();
    }
  }

 private:
  std::vector<TRef<TDeferredLevel>> Levels;
};

// Runs one task: a level made while the slide plays.
class TLevelTaskWorker : public TThread {
 public:
  void Create(TQivSlide::TLevelTask task) {
    TThread::Create(u"ZoomLevel");
    Task = std::move(task);
  }

 protected:
  void Execute() override {
    Task([this] { return GetTerminated(); });
    // What it holds goes as it ends: a worker that has ended is kept
    // until the next slide goes.
    Task = nullptr;
  }

 private:
  TQivSlide::TLevelTask Task;
};

}  // namespace

bool TQivSlide::RunLevelTask(TLevelTask task) {
  // Workers that have ended go first: a long zoom starts a few.
  std::erase_if(LevelWorkers, [](const TRef<TThread>& worker) { return !worker->IsRunning(); });
  TRef<TLevelTaskWorker> worker = New<TLevelTaskWorker>(std::move(task));
  if (!worker->Start()) return false;
  LevelWorkers.push_back(worker);
  return true;
}

std::shared_ptr<TZoomTurns> TQivSlide::ZoomTurns() {
  if (!Turns) {
    int32_t atOnce = SlideHost ? SlideHost->ZoomWorkersAtOnce : 0;
    if (atOnce <= 0) {
      int32_t cores = ProcessAPI().UsableProcessorCount();
      if (cores <= 0) cores = GetCpuCount();
      // The drawing thread and the renderer's take the rest.
      atOnce = std::max(cores / 2, 1);
    }
    Turns = std::make_shared<TZoomTurns>(atOnce);
  }
  return Turns;
}

int32_t TQivSlide::DrawRank(const TQivImage* image) {
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  return int32_t(std::find(images.begin(), images.end(), image) - images.begin());
}

std::vector<int32_t> TQivSlide::OverlappingRanks(const TQivImage* image) {
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  std::vector<int32_t> ranks;
  for (size_t i = 0; i < images.size(); ++i)
    if (images[i] != image && image->Zoom.CoversAcrossMotion(images[i]->Zoom)) ranks.push_back(int32_t(i));
  return ranks;
}

void TQivSlide::WeighZoomRoom(const TQivImage* image, T3DDrawer* drawer, TZoomRoom& room) {
  room.Kept = room.Beside = room.Returning = 0;
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  const auto at = std::find(images.begin(), images.end(), image);
  if (at == images.end()) return;
  const size_t index = size_t(at - images.begin());
  auto shown = [](TQivImage* i) { return i->Visible && !i->Hidden; };
  // Drawn in by a transition: what the slide drawn out holds comes back
  // once it has gone, a second or so on. A step that fitted beside the
  // finest only then was not made, and the finest, made straight away,
  // came two levels late (a 15000 x 15000 zoom's second slide, 3 s).
  if (auto* outgoing = dynamic_cast<TQivSlide*>(drawer->TransitionOutgoing); outgoing && outgoing != this) {
    std::vector<TQivImage*> leaving;
    CollectImages(outgoing, leaving);
    for (TQivImage* i : leaving)
      if (shown(i)) room.Returning += i->Zoom.DrawnTextureRoom(drawer);
  }
  // What the budget leaves beside the textures the slide's pictures are
  // drawn from, kept while it is shown (another slide's, drawn in a
  // transition, give their room back when they go).
  int64_t left = PictureTextures().GetLimit();
  for (TQivImage* i : images)
    if (shown(i)) left -= i->Zoom.DrawnTextureRoom(drawer);
  // From the top one, the one seen, down: what each zoom owes itself within
  // that less what is kept for those covering it.
  std::vector<int64_t> owed(images.size(), 0);
  for (size_t i = images.size(); i-- > 0;) {
    if (i == index || !shown(images[i]) || !images[i]->Zoom.OwesRoom()) continue;
    int64_t kept = 0;
    for (size_t j = i + 1; j < images.size(); ++j)
      if (owed[j] > 0 && images[j]->Zoom.CoversAcrossMotion(images[i]->Zoom)) kept += owed[j];
    owed[i] = images[i]->Zoom.RoomOwed(drawer, left, kept);
  }
  for (size_t j = 0; j < images.size(); ++j) {
    if (owed[j] <= 0) continue;
    if (!images[j]->Zoom.CoversAcrossMotion(image->Zoom))
      room.Beside += owed[j];
    else if (j > index)
      room.Kept += owed[j];
  }
}

int32_t TQivSlide::PicturesStillBeingMade() {
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  return int32_t(std::count_if(images.begin(), images.end(), [](TQivImage* image) { return image->LevelDeferred(); }));
}

void TQivSlide::LeftView(T3DDrawer* drawer) {
  SayPicturesNeverDrawn();
  // Its zooms' workers stop (a decode at its next progress report): a
  // level still being made for them would hold a core and the textures'
  // room the slides drawn now need. The levels put off until after its
  // first frame go on: drawn again, it would make them while drawing.
  std::vector<TRef<TThread>> zooms;
  std::erase_if(LevelWorkers, [&zooms](TRef<TThread>& worker) {
    if (!dynamic_cast<TLevelTaskWorker*>(worker.get())) return false;
    zooms.push_back(std::move(worker));
    return true;
  });
  RetireLevelWorkers(zooms);
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  for (TQivImage* image : images) image->Zoom.GiveBackLevels(drawer);
}

void TQivSlide::SayPicturesNeverDrawn() {
  if (NeverDrawnSaid) return;
  // Said once, with how many, as a picture lost is said.
  if (const int32_t undrawn = PicturesStillBeingMade()) {
    NeverDrawnSaid = true;
    GetLog()->Write(u"Slide " + IntToStr(SlideIndex + 1) + u" ended with " + IntToStr(undrawn) +
                    (undrawn == 1 ? u" picture" : u" pictures") + u" still being made: never drawn");
  }
}

bool TQivSlide::DecodePictureLevels(const std::function<bool()>& giveWay) {
  // Asked before anything starts: an Escape already waiting costs nothing.
  if (giveWay && giveWay()) return false;
  std::vector<TQivImage*> images;
  CollectImages(this, images);
  int32_t cores = ProcessAPI().UsableProcessorCount();
  if (cores <= 0) cores = GetCpuCount();
  // A few threads: the decoders work from memory, and the rest of the
  // machine (the drawing thread, a clip's decoder) goes on beside them.
  // One picture, or one core: this thread alone, as the textures would
  // make them, but a long decode is still put off.
  const size_t threads = std::min<size_t>({images.size(), size_t(std::max(cores, 1)), 4});
  for (TQivImage* image : images) image->Zoom.StartLevel();
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  // Set by the one thread that decoded the picture; read after the joins.
  std::vector<uint8_t> putOff(images.size(), 0);
  auto take = [&images, &next, &stopped] { return stopped ? images.size() : next++; };
  // Time enough before the slide shows: a picture started from a coarser
  // level gets the one its frame needs before its texture is made.
  const bool ahead = BuiltAheadMs >= NeededLevelsLeadMs;
  auto decode = [&images, &putOff, ahead](size_t i) {
    {
      TWorkingMemoryCharge::TNoWait noWait;
      if (!images[i]->DecodeDrawnLevel()) putOff[i] = 1;
    }
    if (ahead) images[i]->MakeNeededLevel();
  };
  // A helper's decode stops as the builder's would (its worker asked to
  // stop: the slide or the show gone), and where the builder gives way.
  const std::atomic<bool>* builderStop = CurrentThreadStopFlag();
  auto work = [&images, &take, &decode, &stopped, builderStop] {
    TStopScope scope(builderStop, &stopped);
    for (size_t i = take(); i < images.size(); i = take()) decode(i);
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers, or none: this thread decodes the rest.
  }
  // Only this thread asks: the question may look at its window's events.
  for (size_t i = take(); i < images.size(); i = take()) {
    decode(i);
    if (giveWay && giveWay()) stopped = true;
  }
  for (std::thread& helper : helpers) helper.join();
  if (next < images.size()) return false;
  std::vector<TRef<TDeferredLevel>> deferred;
  for (size_t i = 0; i < images.size(); ++i)
    if (putOff[i]) deferred.push_back(images[i]->DeferLevel());
  // Then, in a slide built ahead of its time, the levels the frames need
  // of the pictures started from coarser ones, where the budget has room
  // (waited for while other decodes hold it): made before the slide shows.
  for (TQivImage* image : images)
    if (TRef<TDeferredLevel> made = image->LevelToMakeAhead(ahead)) deferred.push_back(std::move(made));
  if (!deferred.empty()) {
    TRef<TDeferredLevelWorker> worker = New<TDeferredLevelWorker>(deferred);
    if (worker->Start()) {
      LevelWorkers.push_back(worker);
    } else {
      // No worker: the pictures are made as they are drawn.
      for (TRef<TDeferredLevel>& level : deferred) level->Done.store(true, std::memory_order_release);
    }
  }
  return true;
}

void TQivSlide::CreateResources(T3DDrawer* drawer) {
  if (drawer == LastDrawer) return;
  // Laid out even before the device is ready: the builder's thread fetches
  // the pictures (the background's too), not the first frame that draws the
  // slide, and while the window is still being made.
  UpdateLayout(true);
  const TBackgroundPicture* background = Background.Style == 3 ? GetBackgroundPicture(Background) : nullptr;
  if (!drawer->IsDeviceReady()) return;
  // Given way: the rest is made when the slide is drawn or asked again.
  if (!DecodePictureLevels([drawer] { return drawer->GivesWayBetweenFrames(); })) return;
  if (background) {
    TImageDrawParams params;
    params.Level = background->Level;
    drawer->PreloadTexture(background->Picture.get(), params);
  }
  TQivObject::CreateResources(drawer);
  if (Transition && Transition->Effect && Transition->Effect->Kind == ekCustom) {
    auto* filter = dynamic_cast<TDrawFilter*>(Transition->Filter.get());
    if (!filter) {
      TRef<TDrawFilter> made = CreateTransitionFilter(drawer->GetViewRect(), Transition->Effect.get(),
                                                      Transition->Duration, Transition->Softness, this);
      filter = made.get();
      Transition->Filter = std::move(made);
    }
    if (TSlideEffFilter* slideFilter = filter ? filter->AsSlideEffect() : nullptr) {
      slideFilter->Rect = drawer->GetViewRect();
      slideFilter->SetProgress(Transition->Duration > 0 ? float(Transition->CurrentTime / Transition->Duration) : 0);
      slideFilter->CreateResources(drawer);
    }
  }
  LastDrawer = drawer;
}

// ---- main picture

TMainImageFinder MainImageFinder = nullptr;

TQivObject* FindMainImage(TQivObject* object, UnicodeString& fileName, TPoint& size) {
  if (!object) return nullptr;
  if (auto* image = dynamic_cast<TQivImage*>(object); image && image->ImageIndex != TQivImage::NoImageIndex) {
    fileName = image->ImageName;
    if (image->Picture) size = image->Picture->Info.Size;
    return image;
  }
  TMainImageFinder finder = MainImageFinder ? MainImageFinder : &FindMainImage;
  for (TQivObject* child : object->Children)
    if (TQivObject* found = finder(child, fileName, size)) return found;
  return nullptr;
}

void InitQivSlide() { MainImageFinder = &FindMainImage; }

void DoneQivSlide() {
  StopRetiredLevelWorkers();
  if (MainImageFinder == &FindMainImage) MainImageFinder = nullptr;
}
