/*
 * Builds and runs the show objects of a slide from its object property nodes, and hosts the
 * resources that slides ask for by name. An object links itself to its node and copies its
 * settings from the node's keys. It then rebuilds its children from the child nodes, reusing any
 * object a node still holds. Each frame, SetTime evaluates the node and decides visibility.
 * UpdateLayout then turns the values into a scale, a rotation matrix, a 3D frame and a pivot, and
 * compares them with the snapshot that UpdateFrameValues took after the last draw, so change flags
 * tell what must be redrawn. The slide host makes button, shadow, text, mask, effect and
 * placeholder pictures from a name's prefix, behind a gate that Dispose closes before anything
 * those calls read is released.
 */
#include "show/model/kvQivObjects4.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <numbers>
#include <typeinfo>

#include "core/kvScopeEnd.h"
#include "core/kvStringUtils.h"
#include "core/sxExceptions.h"
#include "core/sxThreads2.h"
#include "effects/ButtonGenerator2.h"
#include "effects/ShadowGenerator2.h"
#include "effects/kvMaskGenerator.h"
#include "imaging/PictureCost.h"
#include "imaging/SysBilinearUtils.h"
#include "imaging/SysBitmap.h"
#include "imaging/SysBitmapUtils.h"
#include "imaging/SysImage.h"
#include "imaging/kvPixelFormat.h"
#include "imaging/sxLoadCallBack.h"
#include "render3d/Dev3DApp2.h"
#include "show/container/kvIniValues.h"
#include "show/container/kvQivLoader2.h"
#include "show/model/kvQivSlide.h"
#include "text/kvGlyphCache.h"
#include "text/kvTextImage.h"
#include "text/kvTextProducer2.h"

namespace {
constexpr const char* KvQivObjects4Unit = "kvQivObjects4";
}  // namespace

// Not ready wins over everything, and ready needs both sides ready: ready with partly ready gives
// partly ready.
uint8_t CombineReadyState(uint8_t a, uint8_t b) {
  if (a == psNotReady || b == psNotReady) return psNotReady;
  if (a == psReady && b == psReady) return psReady;
  return psPartlyReady;
}

// Row-vector convention, r = a·b: a point goes through a first and then b. UpdateLayout therefore
// applies the child's local matrix before its parent's.
TMatrix3 MulMatrix3(const TMatrix3& a, const TMatrix3& b) {
  TMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.M[i][j] = a.M[i][0] * b.M[0][j] + a.M[i][1] * b.M[1][j] + a.M[i][2] * b.M[2][j];
  return r;
}

// Multiplies v as a row vector on the left of m, matching the order MulMatrix3 composes in.
TVector3 MulVecMatrix3(const TVector3& v, const TMatrix3& m) {
  TVector3 r;
  for (int j = 0; j < 3; ++j) r.V[j] = v.V[0] * m.M[0][j] + v.V[1] * m.M[1][j] + v.V[2] * m.M[2][j];
  return r;
}

// The largest uniform factor that fits inner inside outer. Outer 800×600 and inner 400×400 give
// min(2, 1.5) = 1.5. An inner side of 0 gives 0.
float FitScale(TSingleSize outer, TSingleSize inner) {
  if (inner.Width == 0 || inner.Height == 0) return 0;
  return std::min(outer.Width / inner.Width, outer.Height / inner.Height);
}

// The progress hook shared by the button host, the text producer, the mask generator and the
// shadow generator: work stops as soon as CallLoadCallBack answers false.
void SlideHostStopQuery(void* /*task*/, bool& stop) { stop = !CallLoadCallBack(); }

// While null, BuildChildren makes no new objects and keeps only those the nodes already hold.
TObjectKindFactory ObjectKindFactory = nullptr;

// ---- TQivParams

void TQivParams::Create(TQivObjectProps* props) {
  TDrawItem::Create();
  Props = props;
}

// ---- TQivObject

uint8_t ReadChoice(const TIniItem* item, std::initializer_list<const char16_t*> names, uint8_t def) {
  if (!item) return def;
  uint8_t index = 0;
  for (const char16_t* name : names) {
    if (item->GetRawValue().CompareText(name) == 0) return index;
    ++index;
  }
  return def;
}

namespace {

// The negated comparison also sends a NaN length to the fallback, so a degenerate axis never
// yields a NaN direction.
T3DPoint UnitOr(const T3DPoint& v, const T3DPoint& fallback) {
  float length = std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z);
  if (!(length > 1e-12f)) return fallback;
  return {v.X / length, v.Y / length, v.Z / length};
}

}  // namespace

void TQivObject::Create(TQivObject* parent, TQivObjectProps* props) {
  TQivParams::Create(props);
  // A node carries at most one object at a time, and BuildChildren relies on Object to find it
  // again.
  Assert(props != nullptr && !props->Object, u"", KvQivObjects4Unit, 1511);
  // The node owns the object; a slide owns its root node instead.
  if (parent) props->Object = TRef<TRefObject>::Share(this);
  Parent = parent;
  if (parent) parent->Children.push_back(this);
  Name = props->Name();
  // Not laid out nor drawn yet: the next update must reach it.
  Changed = 1;
  // The kind's defaults are captured right after InitDefaults, so a later LoadFromNode falls back
  // to them when a key is missing instead of to a value loaded earlier.
  InitDefaults();
  DefaultShadowEnable = ShadowEnable;
  DefaultTranspForClick = TranspForClick;
}

// A child whose node drops it may be disposed at once. Its own Dispose then erases it from this
// Children list, so the loop walks a copy.
void TQivObject::Dispose() {
  FilterWrappers.clear();
  // The children go with this object: each leaves its node, which holds it.
  std::vector<TQivObject*> children = Children;
  for (TQivObject* child : children)
    if (child->Props && child->Props->Object.get() == child) child->Props->Object.reset();
  // Children still held elsewhere survive; they are detached so they no longer point at this
  // object.
  for (TQivObject* child : Children) child->Parent = nullptr;
  Children.clear();
  // Only objects with a parent look for a host here; pending picture tasks are keyed by this
  // object's GUID.
  if (TQivSlideHost* host = Parent ? GetSlideHost() : nullptr)
    if (host->ImageTaskQueue) CancelImageTask(host->ImageTaskQueue.get(), GetGuid());
  if (Parent) {
    auto& siblings = Parent->Children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    Parent = nullptr;
  }
  if (Props && Props->Object.get() == this) Props->Object.reset();
  TQivParams::Dispose();
}

// -1 for a root, and for an object missing from its parent's list.
int32_t TQivObject::GetIndexInParent() const {
  if (!Parent) return -1;
  auto found = std::find(Parent->Children.begin(), Parent->Children.end(), this);
  return found == Parent->Children.end() ? -1 : int32_t(found - Parent->Children.begin());
}

UnicodeString TQivObject::GetGuid() const { return Props->Guid().ToUnicode(); }

// Walks up the parents. A parentless object that reaches this body is an assertion failure and
// returns null, so GetSlide calls need a chain that ends where a slide answers.
TQivSlide* TQivObject::GetSlide() {
  if (Parent) return Parent->GetSlide();
  Assert(false, u"", KvQivObjects4Unit, 1731);
  return nullptr;
}

TQivSlideHost* TQivObject::GetSlideHost() { return Parent ? Parent->GetSlideHost() : nullptr; }

double TQivObject::GetOriginTime(uint8_t origin) { return GetSlide()->GetOriginTime(origin); }

// A root has a zero parent size, so percent positions and fit scales computed from it come out 0.
TSingleSize TQivObject::GetParentSize() { return Parent ? Parent->SourceSize : TSingleSize{}; }

// A root lays itself out in the identity frame at the origin.
TFrame3D TQivObject::GetParentTransform() {
  if (Parent) return Parent->Frame;
  TFrame3D frame;
  InitFrame3D(frame, {}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  return frame;
}

bool TQivObject::QueryHost() {
  TQivSlideHost* host = GetSlideHost();
  return host && host->ObjectCallback && host->ObjectCallback(this);
}

// Changed is set only on a real change, so writing an equal value does not force a redraw.
void TQivObject::SetShadowEnable(bool value) {
  if (ShadowEnable == value) return;
  ShadowEnable = value;
  Changed = 1;
}

void TQivObject::SetShadowDistance(float value) {
  if (ShadowDistance == value) return;
  ShadowDistance = value;
  Changed = 1;
}

void TQivObject::SetShadowAngle(double value) {
  if (ShadowAngle == value) return;
  ShadowAngle = value;
  Changed = 1;
}

void TQivObject::Load(TQivObjectProps* /*props*/, bool /*reuse*/) {
  LoadFromNode();
  BuildChildren();
}

// Each key missing from the node falls back to a fixed default or to the default captured in
// Create.
void TQivObject::LoadFromNode() {
  TQivObjectProps* p = Props;
  FitMode = ReadChoice(p->FindKey(u"FitMode"), {u"None", u"PlaceInto", u"Cover"}, fmPlaceInto);
  PosMode = ReadChoice(p->FindKey(u"PosMode"), {u"Absolute", u"Percent"}, pmPercent);
  CenterMode = ReadChoice(p->FindKey(u"CenterMode"), {u"Absolute", u"Percent"}, pmPercent);
  TranspForClick = TIniItem::GetBool(p->FindKey(u"TranspForClick"), DefaultTranspForClick);
  ShadowEnable = TIniItem::GetBool(p->FindKey(u"ShadowEnable"), DefaultShadowEnable);
  ShadowParams.SetBlur(float(TIniItem::GetFloat(p->FindKey(u"ShadowSize"), 16)));
  ShadowColor = ReadIniColorRGB(p->FindKey(u"ShadowColor"), TFColor{0, 0, 0});
  ShadowOpacity = float(TIniItem::GetFloat(p->FindKey(u"ShadowOpacity"), 59));
  ShadowDistance = float(TIniItem::GetFloat(p->FindKey(u"ShadowDistance"), 1.5));
  ShadowAngle = TIniItem::GetFloat(p->FindKey(u"ShadowAngle"), 45);
  ShadowParams.SetSpreadIndex(TIniItem::GetInt(p->FindKey(u"ShadowSpreadIndex"), 0));
  ShadowParams.Shadow3D = TIniItem::GetBool(p->FindKey(u"3DShadow"), false);
  // HideMode is read as two bits: 1 hides the front, 2 the back, 3 both; 0 hides neither.
  int32_t hideMode = TIniItem::GetInt(p->FindKey(u"HideMode"), 0);
  HideBack = hideMode > 1;
  HideFront = hideMode % 2 != 0;
  ChildInvis = TIniItem::GetBool(p->FindKey(u"ChildInvis"), false);
  Action = p->ReadString(u"Action", u"");
  TQivSlideHost* host = GetSlideHost();
  // The shadow colour is converted to the host's colour profile only when colour management is on,
  // the shadow is enabled and a host exists.
  if (ColorManagementOff || !ShadowEnable || !host)
    ShadowDrawColor = ShadowColor;
  else
    ConvertColorToProfile(host->ColorProfile.get(), ShadowDrawColor, ShadowColor);
}

// Rebuilds the list in node order. An object a surviving node still holds is reattached and
// reloaded with reuse true. Other nodes get a new object from the factory, and a node the factory
// refuses gets no object.
void TQivObject::BuildChildren() {
  Children.clear();
  for (int32_t i = 0; i < Props->ChildCount(); ++i) {
    TQivObjectProps* childProps = Props->Child(i);
    Assert(childProps != nullptr, u"", KvQivObjects4Unit, 2198);
    if (childProps->Object) {
      auto* child = dynamic_cast<TQivObject*>(childProps->Object.get());
      Assert(child != nullptr, u"", KvQivObjects4Unit, 2200);
      Children.push_back(child);
      child->Parent = this;
      child->Load(childProps, true);
      continue;
    }
    TRef<TQivObject> child = ObjectKindFactory ? ObjectKindFactory(childProps->Kind(), this, childProps) : nullptr;
    if (!child) continue;
    childProps->Object = child;
    child->Load(childProps, false);
  }
}

// ---- time and layout

void TQivObject::SetTime(double t, bool recurse) {
  double begin = GetOriginTime(koSlideBegin);
  Props->Evaluate(t - begin, false);
  if (recurse)
    for (TQivObject* child : Children) child->SetTime(t, true);
  // Visible in [begin + delta 0, end − delta 1], with 1e-5 of slack at both ends. Begin 1000,
  // delta 0 of 200, end 5000 and delta 1 of 0 show the object for t from 1200 to 5000.
  double from = begin + Props->GetDeltaTime(0);
  double to = GetOriginTime(koSlideEnd) - Props->GetDeltaTime(1);
  bool visible = t - from > -1e-5 && t - to < 1e-5;
  // A flip of visibility alone is enough to mark the frame changed.
  if (visible != Visible) FrameChanged() = 1;
  Visible = visible;
}

void TQivObject::UpdateAtTime(double t, bool recurse) {
  // Values must be evaluated before the layout reads them.
  SetTime(t, recurse);
  UpdateLayout(recurse);
}

void TQivObject::UpdateLayout(bool recurse) {
  const TSingleSize P = GetParentSize();
  const TSingleSize S = SourceSize;
  double f = 1;
  // Parent 1920×1080 with source 960×720: Cover gives max(2, 1.5) = 2, PlaceInto gives 1.5, None
  // keeps 1.
  switch (FitMode) {
    case fmNone:
      break;
    case fmCover:
      // Any zero side leaves nothing to cover with.
      f = (S.Width == 0 || S.Height == 0 || P.Width == 0 || P.Height == 0)
              ? 0
              : std::max(double(P.Width) / S.Width, double(P.Height) / S.Height);
      break;
    default:
      f = FitScale(P, S);
  }
  // Scales are percents: Scale 100 with f 1.5 gives 1.5.
  EffScaleX = ScaleX() * f * 0.01;
  EffScaleY = ScaleY() * f * 0.01;

  constexpr double toRadians = std::numbers::pi / 180;
  // Angles are in degrees. The three rows below become the frame's U, V and W axes; the third row
  // takes the Y scale.
  SinX = std::sin(AngleX() * toRadians), CosX = std::cos(AngleX() * toRadians);
  SinY = std::sin(AngleY() * toRadians), CosY = std::cos(AngleY() * toRadians);
  SinZ = std::sin(Angle() * toRadians), CosZ = std::cos(Angle() * toRadians);
  const double sa = SinX, ca = CosX, sb = SinY, cb = CosY, sc = SinZ, cc = CosZ;
  const double kx = EffScaleX, ky = EffScaleY;
  TMatrix3 local{{{float(kx * cb * cc), float(kx * cb * sc), float(kx * sb)},
                  {float(ky * (sa * sb * cc - ca * sc)), float(ky * (sa * sb * sc + ca * cc)), float(ky * -sa * cb)},
                  {float(ky * -(ca * sb * cc + sa * sc)), float(ky * (sa * cc - ca * sb * sc)), float(ky * ca * cb)}}};
  Matrix = Parent ? MulMatrix3(local, Parent->Matrix) : local;

  float x = 0, y = 0;
  const TFloatPoint pos = Pos();
  // Percent positions are in two-hundredths of the parent's side: Pos.X 50 with a parent width of
  // 1000 gives x = 250. PosZ uses the parent's height the same way.
  if (PosMode == pmAbsolute) {
    x = pos.X;
    y = pos.Y;
  } else {
    Assert(PosMode == pmPercent, u"", KvQivObjects4Unit, 1797);
    x = float(P.Width * pos.X * 0.005);
    y = float(P.Height * pos.Y * 0.005);
  }
  const float z = PosZ() * P.Height / 200;
  const TFrame3D parentFrame = GetParentTransform();
  const T3DPoint origin = FramePoint3D(parentFrame, {x, y, z});

  const TFrame3D oldFrame = Frame;
  const TFloatPoint oldPivot = PivotOffset;
  FrameValid =
      InitFrame3D(Frame, origin, {Matrix.M[0][0], Matrix.M[0][1], Matrix.M[0][2]},
                  {Matrix.M[1][0], Matrix.M[1][1], Matrix.M[1][2]}, {Matrix.M[2][0], Matrix.M[2][1], Matrix.M[2][2]});

  const TFloatPoint center = Center();
  // Percent pivot: centre 0 puts the source's middle on the frame origin. Width 400 with Center.X
  // 100 gives −200 − 200 = −400.
  if (CenterMode == pmPercent)
    PivotOffset = {float(-S.Width * center.X * 0.005 - S.Width * 0.5),
                   float(-S.Height * center.Y * 0.005 - S.Height * 0.5)};
  else  // the pivot in source pixels from the centre
    PivotOffset = {-center.X - S.Width / 2, -center.Y - S.Height / 2};

  ChooseTextureLevel();
  uint8_t kind = Props->Kind();
  if (kind == okImage || kind == okAniImage || kind == okVideo) UpdatePictureFrame();

  // Computed before the children's layout, so each child reads its parent's current Hidden.
  Hidden = (ChildInvis && !IsShownInView()) || (Parent && Parent->Hidden);

  // Once the frame is flagged changed, the comparison is skipped. Otherwise any difference from
  // the values UpdateFrameValues stored flags it.
  if (!FrameChanged()) {
    bool same = GetOpacity() == CachedOpacity && GetBlur() == CachedBlur && !ColorFilterChanged() &&
                SameFrame3D(Frame, oldFrame) && PivotOffset == oldPivot && CropRect == CachedCrop;
    if (!same) FrameChanged() = 1;
  }
  if (recurse)
    for (TQivObject* child : Children) child->UpdateLayout(true);
}

// Turns Zoom and the pans into a crop of the content: LayoutBorder.Zoom = 10000 / Zoom, so Zoom
// 200 gives 50. The border's frame flag turns on when any zoom or pan is present.
void TQivObject::UpdatePictureFrame() {
  LayoutBorder = BorderParams;
  if (!BorderParams.Frame) LayoutBorder.Aspect = 0;
  const float zoom = Zoom();
  LayoutBorder.Zoom = float(100 / (zoom * 0.01));
  LayoutBorder.PanX = OffsX();
  LayoutBorder.PanY = OffsY();
  LayoutBorder.Frame =
      BorderParams.Frame || LayoutBorder.Zoom != 100 || LayoutBorder.PanX != 0 || LayoutBorder.PanY != 0;
  CropScale = LayoutBorder.Zoom;
  Pan = {LayoutBorder.PanX, LayoutBorder.PanY};
  // The content size is rounded to whole pixels, and FrameSize adds the border width on each side
  // of the crop.
  const TSingleSize content = GetContentSize();
  float radius = 0;
  CalcBorderSourceRect(CropRect, LayoutBorder,
                       TPoint{int32_t(std::lround(content.Width)), int32_t(std::lround(content.Height))}, 1.0f, radius);
  const float b = GetBorderWidth();
  FrameSize = {FloatRectWidth(CropRect) + 2 * b, FloatRectHeight(CropRect) + 2 * b};
}

// Takes the snapshot that UpdateLayout and ColorFilterChanged compare against, then clears the
// change flags and marks the node synced.
void TQivObject::UpdateFrameValues(bool recurse) {
  CachedOpacity = GetOpacity();
  CachedBlur = GetBlur();
  CachedCrop = CropRect;
  CachedColorFraction = Props->Segment(pgColor).Fraction;
  Changed = 0;
  FrameChanged() = 0;
  Props->MarkSynced();
  if (recurse)
    for (TQivObject* child : Children) child->UpdateFrameValues(true);
}

// Opacity is a percent of the slide's opacity: with a slide opacity of 1, Opacity 50 gives 0.5.
float TQivObject::GetOpacity() { return GetSlide()->GetSlideOpacity() * Opacity() / 100; }

// Blur is relative to the slide's source width.
float TQivObject::GetBlur() { return BlurValue() * GetSlide()->SourceSize.Width; }

bool TQivObject::IsShownInView() {
  T3DPoint eye = GetSlide()->GetEyePoint();
  // The eye stands at negative z and W = U × V of an unturned object points
  // into the screen, so the eye on W's negative side sees the front.
  bool seesBack = !IsBehindViewer(Frame, eye);
  // The side the eye sees chooses which hide flag applies.
  return seesBack ? !HideBack : !HideFront;
}

// ---- drawing and resources

double TQivObject::StillUntil(double t) {
  if (Changed || ContentChanged || !HoldsStill() || !Props->HoldsValues()) return t;
  // Where SetTime turns Visible over.
  const double begin = GetOriginTime(koSlideBegin);
  const double from = begin + Props->GetDeltaTime(0);
  const double to = GetOriginTime(koSlideEnd) - Props->GetDeltaTime(1);
  double until = std::numeric_limits<double>::infinity();
  if (t < from)
    until = from;
  else if (t <= to)
    until = to;
  for (TQivObject* child : Children) until = std::min(until, child->StillUntil(t));
  return until;
}

bool TQivObject::NeedsRedraw() {
  if (Changed || FrameChanged()) return true;
  for (TQivObject* child : Children)
    if (child->NeedsRedraw()) return true;
  return false;
}

void TQivObject::PrepareFrame() {
  for (TQivObject* child : Children) child->PrepareFrame();
}

void TQivObject::Draw(T3DDrawer* drawer) {
  // The snapshot below covers this object alone; each child goes through the drawer.
  if (Visible && IsShownInView() && !Hidden) DrawContent(drawer);
  UpdateFrameValues(false);
  for (TQivObject* child : Children) drawer->DrawItemFiltered(child);
}

void TQivObject::CreateResources(T3DDrawer* drawer) {
  // Without a ready device, the whole subtree is skipped.
  if (!drawer->IsDeviceReady()) return;
  for (TQivObject* child : Children) child->CreateResources(drawer);
}

void TQivObject::Preload(T3DDrawer* drawer, double t) {
  if (!drawer->IsDeviceReady()) return;
  for (TQivObject* child : Children) child->Preload(drawer, t);
}

// With no children the state is ready. The loop stops at the first not-ready child, since nothing
// later can lift the combined state.
uint8_t TQivObject::GetPreloadState(T3DDrawer* drawer, double t) {
  uint8_t state = psReady;
  for (TQivObject* child : Children) {
    state = CombineReadyState(state, child->GetPreloadState(drawer, t));
    if (state == psNotReady) break;
  }
  return state;
}

// ---- colour filters between key frames

namespace {
// A key frame's filters count only while the colour group has key frames (Last at least 0). A bad
// index gives null.
TObjectFilter* ColorChain(TQivObjectProps* props, int32_t index) {
  TQivKeyFrame* frame = props->KeyFrame(index);
  return frame && props->Segment(pgColor).Last >= 0 ? frame->Filters() : nullptr;
}
}  // namespace

// The wrapper list grows to the key frame count and is never shrunk. A wrapper keeps its slot by
// key frame index and only has its filter swapped.
void TQivObject::GetFilterTransition(TFilterTransition& out, T3DDrawer* drawer) {
  TSysBitmap* lut = GetColorLookup();
  const TGroupSegment& segment = Props->Segment(pgColor);
  const bool colorFrames = segment.Last >= 0;
  const int32_t count = Props->KeyFrameCount();
  if (int32_t(FilterWrappers.size()) < count) FilterWrappers.resize(size_t(count));
  auto wrapperOf = [this](int32_t index, TObjectFilter* filter) {
    TRef<TColorGradeWrapper>& wrapper = FilterWrappers[size_t(index)];
    if (wrapper)
      wrapper->SetFilter(filter);
    else
      wrapper = New<TColorGradeWrapper>(filter);
    return wrapper.get();
  };
  for (int32_t i = 0; i < count; ++i) {
    TObjectFilter* filter = ColorChain(Props, i);
    if (filter || lut) wrapperOf(i, filter);
  }
  // The result stays empty for segment indices out of range, or when there are neither colour key
  // frames nor a lookup.
  out = TFilterTransition();
  const int32_t cur = segment.Current, next = segment.Next;
  if (cur < 0 || cur >= count || next < 0 || next >= count || !(colorFrames || lut)) return;
  TObjectFilter* a = ColorChain(Props, cur);
  TObjectFilter* b = ColorChain(Props, next);
  // A lookup forces kind 3; kind 0 or 1 needs no transition. Kind 3 is reported as 1 and every
  // other kind as 2.
  uint8_t kind = lut ? uint8_t(3) : std::max(GetChainKind(a), GetChainKind(b));
  if (kind <= 1) return;
  T3DScreen* screen = drawer ? drawer->Screen : nullptr;
  out.Fraction = segment.Fraction;
  out.Texture1 = wrapperOf(cur, a)->GetTexture(screen, kind, lut);
  out.Texture2 = wrapperOf(next, b)->GetTexture(screen, kind, lut);
  out.Kind = kind == 3 ? 1 : 2;
}

// True only between two different key frames with a chain on at least one side, once the fraction
// moves from the last drawn one.
bool TQivObject::ColorFilterChanged() {
  const TGroupSegment& segment = Props->Segment(pgColor);
  const int32_t count = Props->KeyFrameCount();
  const int32_t cur = segment.Current, next = segment.Next;
  if (cur == next || cur < 0 || cur >= count || next < 0 || next >= count) return false;
  if (!ColorChain(Props, cur) && !ColorChain(Props, next)) return false;
  return segment.Fraction != CachedColorFraction;
}

// ---- geometry and hit testing

bool TQivObject::ScreenToLocal(TFloatPoint screen, TFloatPoint& local) {
  TQivSlide* slide = GetSlide();
  TFrame3D frame = Frame;
  // A degenerate frame is used only if the host's callback accepts it. Its InvDet then comes from
  // the slide: scales 100 and a source of 1000×500 give 1e6 / 500000 = 2.
  if (!FrameValid) {
    if (!QueryHost()) return false;
    const TSingleSize s = slide->SourceSize;
    frame.InvDet = 1e6 / (slide->ScaleY() * (slide->ScaleX() * s.Width / 100 * s.Height) / 100);
  }
  const T3DPoint eye = slide->GetEyePoint();
  // A slide without height has no eye to look from.
  if (eye.Z == 0) return false;
  T3DPoint onPlane;
  ProjectScreenPointToPlane(onPlane, screen, frame, eye, DepthFactor);
  const T3DPoint c = FrameCoords3DPersp(frame, onPlane, DepthFactor);
  local = {c.X, c.Y};
  // The hit test compares the frame coordinates with the source rectangle moved by the pivot
  // offset.
  return PivotOffset.X <= c.X && c.X <= PivotOffset.X + SourceSize.Width && PivotOffset.Y <= c.Y &&
         c.Y <= PivotOffset.Y + SourceSize.Height;
}

// Children are tried last to first, so later children are tested before earlier ones. This object
// is tested only after every child misses, and an empty accept takes anything. local holds the
// coordinates of the last test made.
TQivObject* TQivObject::HitTest(TFloatPoint screen, const THitAccept& accept, TFloatPoint& local) {
  for (auto it = Children.rbegin(); it != Children.rend(); ++it)
    if (TQivObject* hit = (*it)->HitTest(screen, accept, local)) return hit;
  if (ScreenToLocal(screen, local) && (!accept || accept(this))) return this;
  return nullptr;
}

TQivObject* TQivObject::TestPoint(TFloatPoint screen, bool deep, TFloatPoint& local) {
  // deep tests the subtree with no accept filter; otherwise only this object is tested.
  if (deep) return HitTest(screen, {}, local);
  return ScreenToLocal(screen, local) ? this : nullptr;
}

// Fills four corners clockwise from the top left of the source rectangle moved by the pivot. A
// margin pushes each corner outward along unit U and V. Only the first four entries are written,
// whatever count is.
void TQivObject::GetCornerPoints(T3DPoint* corners, int32_t count, float margin) {
  Assert(count >= 4, u"", KvQivObjects4Unit, 2033);
  const float w = SourceSize.Width, h = SourceSize.Height;
  const TFloatPoint local[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  for (int i = 0; i < 4; ++i)
    corners[i] = FramePoint3D(Frame, {local[i].X + PivotOffset.X, local[i].Y + PivotOffset.Y, 0});
  if (margin == 0) return;
  const T3DPoint u = UnitOr(Frame.U, {1, 0, 0});
  const T3DPoint v = UnitOr(Frame.V, {0, 1, 0});
  const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; ++i) {
    corners[i].X += margin * (signs[i][0] * u.X + signs[i][1] * v.X);
    corners[i].Y += margin * (signs[i][0] * u.Y + signs[i][1] * v.Y);
    corners[i].Z += margin * (signs[i][0] * u.Z + signs[i][1] * v.Z);
  }
}

void TQivObject::GetScreenCorners(TFloatPoint* corners, int32_t count, float margin) {
  T3DPoint points[4];
  GetCornerPoints(points, 4, margin);
  const T3DPoint eye = GetSlide()->GetEyePoint();
  // Writes min(count, 4) projected corners.
  for (int i = 0; i < std::min(count, 4); ++i) corners[i] = PerspectiveProject(points[i], eye, DepthFactor);
}

// ---- measuring

void TQivObject::ResetMaxSize() {
  MaxWidth = MaxHeight = 0;
  // MinDepth starts high so that the first measured depth replaces it.
  MinDepth = 1000000.0;
  for (TQivObject* child : Children) child->ResetMaxSize();
}

// Accumulates over calls made since ResetMaxSize. Width is the longer of the top and bottom edges
// times Zoom / 100: edges of 400 and 380 at Zoom 150 give 600.
void TQivObject::MeasureMaxSize() {
  T3DPoint c[4];
  GetCornerPoints(c, 4, 0);
  const double zoom = Zoom();
  MaxWidth = std::max(MaxWidth, zoom * std::max(Distance3D(c[2], c[3]), Distance3D(c[0], c[1])) * 0.01);
  MaxHeight = std::max(MaxHeight, zoom * std::max(Distance3D(c[1], c[2]), Distance3D(c[0], c[3])) * 0.01);
  for (const T3DPoint& p : c) MinDepth = std::min(MinDepth, double(p.Z));
  for (TQivObject* child : Children) child->MeasureMaxSize();
}

namespace {

// The enlargement of the perspective at depth (the nearest point).
double PerspectiveEnlargement(TQivObject& object, double depth) {
  // With the eye depth at −1000, depth −500 gives 2, depth 0 gives 1 and depth 1000 gives 0.5.
  const double eyeDepth = object.GetSlide()->GetEyePoint().Z / DepthFactor;
  // At or behind the eye the perspective has no finite enlargement.
  return depth <= eyeDepth ? 10 : 1 / (1 - depth / eyeDepth);
}

}  // namespace

// The same measure as MeasureMaxSize, for the current pose alone and with the perspective applied.
TSingleSize TQivObject::DrawnSizeNow() {
  T3DPoint c[4];
  GetCornerPoints(c, 4, 0);
  const double zoom = Zoom();
  double depth = c[0].Z;
  for (const T3DPoint& p : c) depth = std::min(depth, double(p.Z));
  const double g = PerspectiveEnlargement(*this, depth);
  return {float(zoom * std::max(Distance3D(c[2], c[3]), Distance3D(c[0], c[1])) * 0.01 * g),
          float(zoom * std::max(Distance3D(c[1], c[2]), Distance3D(c[0], c[3])) * 0.01 * g)};
}

// With compare, a change means a difference above 1e-6. Without it, a change happens only when
// forced. A changed object forces every descendant to report a change.
void TQivObject::ApplyMaxSize(bool compare, bool force) {
  const double g = PerspectiveEnlargement(*this, MinDepth);
  const TSingleSize size{float(MaxWidth * g), float(MaxHeight * g)};
  bool changed;
  if (compare && !force) {
    changed = std::fabs(size.Width - NeededSize.Width) > 1e-6 || std::fabs(size.Height - NeededSize.Height) > 1e-6;
  } else {
    changed = force;
  }
  NeededSize = size;
  if (changed) NeededSizeChanged();
  for (TQivObject* child : Children) child->ApplyMaxSize(compare, changed);
}

// Keeps one key frame per distinct Time across the subtree, matched by exact equality; the first
// one met wins.
void TQivObject::CollectKeyTimes(std::vector<TQivKeyFrame*>& list) {
  for (int32_t i = 0; i < Props->KeyFrameCount(); ++i) {
    TQivKeyFrame* frame = Props->KeyFrame(i);
    bool known = std::any_of(list.begin(), list.end(), [frame](TQivKeyFrame* k) { return k->Time == frame->Time; });
    if (!known) list.push_back(frame);
  }
  for (TQivObject* child : Children) child->CollectKeyTimes(list);
}

// ---- shadow jobs

TRef<TShadowJob> PostShadowJob(TImageTaskQueue* queue, const UnicodeString& key, const UnicodeString& source,
                               const UnicodeString& target, std::function<TRef<TShadow>()> build) {
  TRef<TShadowJob> job = New<TShadowJob>();
  job->Key = target;
  PostImageTask(
      queue,
      [job, build = std::move(build)](TImageTask*) {
        TRef<TShadow> shadow = build();
        std::lock_guard guard(job->Lock);
        job->Result = std::move(shadow);
        job->Done = true;
      },
      key, source, target, 0);
  return job;
}

// A finished job's shadow replaces the current one.
void TakeShadowJob(TRef<TShadowJob>& job, TRef<TShadow>& shadow) {
  if (!job) return;
  {
    std::lock_guard guard(job->Lock);
    if (!job->Done) return;
    if (job->Result) shadow = std::move(job->Result);
  }
  // Released outside its own lock: this may be the last reference.
  job.reset();
}

// A current shadow that matches ends the call. A job already running for the same cache key is
// left to finish while the old shadow stays shown.
void UpdateBoxShadow(TQivObject& object, TShadowParams& p, TRef<TShadow>& shadow, TRef<TShadowJob>& job) {
  if (shadow && shadow->Matches(p)) return;
  TQivSlideHost* host = object.GetSlideHost();
  TImageTaskQueue* queue = host ? host->ImageTaskQueue.get() : nullptr;
  TFileAccessor* accessor = host ? host->Accessor.get() : nullptr;
  if (shadow && queue && job && job->Key == p.GetCacheKey()) return;
  // The lambda keeps its own accessor reference, so the build does not depend on the host's
  // Accessor outliving it.
  if (shadow && queue) {
    TRef<TFileAccessor> keep = TRef<TFileAccessor>::Share(accessor);
    job = PostShadowJob(queue, object.GetGuid(), u"", p.GetCacheKey(),
                        [params = p, keep] { return CreateBoxShadow(params, keep.get()); });
    return;
  }
  // With no shadow to show meanwhile, or no queue, tasks pending for this object are cancelled and
  // the shadow is built right here.
  if (queue) CancelImageTask(queue, object.GetGuid());
  job.reset();
  shadow = CreateBoxShadow(p, accessor);
}

// True only when the crop, laid out along u and v from the frame origin, stays exactly at z 0,
// forms an exact axis-aligned rectangle and covers area.
bool TQivObject::CropDrawnFlatOver(const T3DPoint& u, const T3DPoint& v, const TFloatPoint& offset,
                                   const TFloatRect& crop, const TFloatRect& area) const {
  const TFloatPoint corner[4] = {{crop.Left, crop.Top}, {crop.Right, crop.Top}, {crop.Right, crop.Bottom},
                                 {crop.Left, crop.Bottom}};
  T3DPoint c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = AddVectorToPoint3D(Frame.Origin, CombineVectors3D(u, v, corner[i].X - offset.X, corner[i].Y - offset.Y));
    if (c[i].Z != 0) return false;
  }
  if (c[0].Y != c[1].Y || c[2].Y != c[3].Y || c[0].X != c[3].X || c[1].X != c[2].X) return false;
  // Smooth edges fringe outward, so the quad's own pixels are opaque.
  return c[0].X <= area.Left && c[0].Y <= area.Top && c[2].X >= area.Right && c[2].Y >= area.Bottom;
}

// ---- slide host

namespace {

// Case-sensitive, so the prefixes below match only as written.
bool HasPrefix(const UnicodeString& name, std::u16string_view prefix) {
  return name.size() >= prefix.size() && std::u16string_view(name).substr(0, prefix.size()) == prefix;
}

constexpr std::u16string_view ButtonPrefix = u"Button: ";
constexpr std::u16string_view ShadowPrefix = u"Shadow: ";
constexpr std::u16string_view TextPrefix = u"Text: ";
constexpr std::u16string_view MaskPrefix = u"Mask: ";
constexpr std::u16string_view PresetMaskPrefix = u"PresetedMask:";
constexpr std::u16string_view SlideEffectBufferPrefix = u"SlideEffectBuffer:";
constexpr std::u16string_view EffectResourcePrefix = u"EffectResource:";
constexpr std::u16string_view TextWithSizePrefix = u"TextWithSize:";

// CR, LF and CRLF each end a line, and a trailing break adds an empty last line: "a\r\nb\n" gives
// "a", "b" and "". Empty text gives no lines.
std::vector<UnicodeString> SplitLines(const UnicodeString& text) {
  std::vector<UnicodeString> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\r' && text[i] != u'\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  return lines;
}

}  // namespace

// Counts the resource calls running; once closed, lets no new one in.
struct TResourceGate {
  bool Enter() {
    std::lock_guard guard(Lock);
    if (Closed) return false;
    ++Running;
    return true;
  }
  void Leave() {
    std::lock_guard guard(Lock);
    // The last call to leave wakes CloseAndWait.
    if (--Running == 0) Idle.notify_all();
  }
  // After this, Enter refuses, and the call returns only when no entered call is still running.
  void CloseAndWait() {
    std::unique_lock guard(Lock);
    Closed = true;
    Idle.wait(guard, [this] { return Running == 0; });
  }
  std::mutex Lock;
  std::condition_variable Idle;
  int32_t Running = 0;
  bool Closed = false;
};

void TQivSlideHost::Create(TFileAccessor* accessor, bool ownsAccessor, const UnicodeString& buttonsPath,
                           TViewSizeCallback viewSize, TSectionLookup sectionLookup,
                           TEffectResourceCallback effectResource) {
  TRefObject::Create();
  Assert(bool(viewSize), u"", KvQivObjects4Unit, 1272);
  Assert(bool(sectionLookup), u"", KvQivObjects4Unit, 1274);
  Assert(accessor != nullptr, u"", KvQivObjects4Unit, 1270);
  Accessor = TRef<TFileAccessor>::Share(accessor);
  OwnsAccessor = ownsAccessor;
  ButtonsPath = buttonsPath;
  ViewSizeCallback = std::move(viewSize);
  SectionLookup = std::move(sectionLookup);
  EffectResourceCallback = std::move(effectResource);
  ResourceGate = std::make_shared<TResourceGate>();
  // The callback holds its own pointer to the gate, so a late call finds the gate closed instead
  // of gone. The scope guard leaves the gate even when MakeResource throws.
  ResourceHandle = accessor->GetSource()->AddCallback(
      [this, gate = ResourceGate](TFileSource*, const UnicodeString& name) -> TRef<TImage> {
        if (!gate->Enter()) return nullptr;
        TAtScopeEnd leave([&gate] { gate->Leave(); });
        return MakeResource(name);
      });
  ButtonHost = New<TButtonProducerHost>();
  ButtonHost->Loader = [this](const UnicodeString& path) -> TRef<TImage> {
    return TFileAccessor::GetImage(Accessor.get(), ButtonsPath + path);
  };
  ButtonHost->Progress = &SlideHostStopQuery;
  TextProducer = New<TTextProducer>();
  TextProducer->OnCheckStop = [](TTextProducer* sender, bool& stop) { SlideHostStopQuery(sender, stop); };
  MaskGenerator = New<TMaskGenerator>();
  MaskGenerator->Progress = &SlideHostStopQuery;
  TextureHeadroom = double(1.3333f);

  // The show's id keeps glyphs of another show out of the font cache.
  if (TRef<TStream> stream = accessor->OpenStream(u"ExeGUID")) {
    try {
      // The entry is a 32-bit length followed by that many UTF-16 little-endian units; a size of
      // 20 allows 8. A negative or oversized length, or a short read, leaves the cache unchanged.
      int64_t available = (stream->GetSize() - 4) / 2;
      int32_t length = stream->ReadLongInt();
      if (length >= 0 && length <= available) {
        std::vector<uint8_t> bytes(size_t(length) * 2);
        if (stream->Read(bytes, int32_t(bytes.size())) == int32_t(bytes.size())) {
          UnicodeString id(size_t(length), u'\0');
          for (size_t i = 0; i < id.size(); ++i) id[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
          if (FontCache) FontCache->SetOwnerGuid(id);
        }
      }
    } catch (const EStreamError&) {
      // A damaged entry leaves the font cache alone, like a missing one.
    }
  }
}

void TQivSlideHost::Dispose() {
  // A shadow task on the picture thread may be inside MakeResource now; it
  // must be out before the members it reads go.
  if (ResourceGate) ResourceGate->CloseAndWait();
  ResourceHandle.reset();
  ButtonHost.reset();
  TextProducer.reset();
  SharedPattern.reset();
  MaskGenerator.reset();
  // The queue is stopped before it is released.
  if (ImageTaskQueue) StopImageTaskQueue(ImageTaskQueue.get());
  ImageTaskQueue.reset();
  Accessor.reset();
  Extractors.clear();
  TRefObject::Dispose();
}

// The list is guarded by ExtractorsLock; the first wrapper with the key is returned.
TRef<TAbstractExtractorWrapper> TQivSlideHost::FindExtractor(const UnicodeString& key) {
  std::lock_guard guard(ExtractorsLock);
  for (const auto& wrapper : Extractors)
    if (wrapper->Key == key) return wrapper;
  return nullptr;
}

void TQivSlideHost::AddExtractor(TAbstractExtractorWrapper* wrapper) {
  std::lock_guard guard(ExtractorsLock);
  Extractors.push_back(TRef<TAbstractExtractorWrapper>::Share(wrapper));
}

// Removes only the first entry holding this wrapper.
void TQivSlideHost::RemoveExtractor(TAbstractExtractorWrapper* wrapper) {
  std::lock_guard guard(ExtractorsLock);
  auto found = std::find_if(Extractors.begin(), Extractors.end(), [wrapper](auto& w) { return w.get() == wrapper; });
  if (found != Extractors.end()) Extractors.erase(found);
}

// Prefixes are tried in a fixed order and the first match wins; a name with no known prefix gives
// null.
TRef<TImage> TQivSlideHost::MakeResource(const UnicodeString& name) {
  if (HasPrefix(name, ButtonPrefix)) {
    TButtonKey key = ParseButtonKey(name);
    TButtonProducer* producer = ButtonHost ? ButtonHost->GetProducer(key.Theme) : nullptr;
    if (!producer || !producer->Loaded) return nullptr;
    return producer->MakeBitmap(key.State, key.Width, key.Hue, key.Saturation, key.Lightness);
  }
  if (HasPrefix(name, ShadowPrefix)) {
    TShadowParams params;
    params.ParseKey(name);
    // Each shadow gets a fresh generator carrying the stop hook, so an unwanted load can end it
    // early.
    TRef<TShadowGenerator> generator = New<TShadowGenerator>(TGeneratorProgress(&SlideHostStopQuery));
    return BuildShadowBitmap(generator.get(), params, Accessor.get());
  }
  if (HasPrefix(name, TextPrefix)) {
    TRef<TCachedVectorText> vectorText;
    TTextParams params;
    TFileAccessor* accessor = Accessor.get();
    TPoint size = MeasureTextImage(
        name, [accessor](const UnicodeString& entry) { return accessor->OpenStream(entry); }, vectorText, params);
    TRef<TTextBitmapStore> store =
        New<TTextBitmapStore>(name, size, accessor->GetSource()->LoadParams, vectorText.get(), params);
    return New<TImage>(store.get());
  }
  if (HasPrefix(name, MaskPrefix)) return MakeMaskPicture(name);
  if (HasPrefix(name, PresetMaskPrefix)) {
    TMaskParams params;
    ParseMaskKey(name, params);
    return MaskGenerator ? MaskGenerator->Generate(params) : nullptr;
  }
  if (HasPrefix(name, SlideEffectBufferPrefix)) {
    // A blank bitmap of the view's size, or null when the view has no area.
    TPoint size = ViewSizeCallback();
    if (size.X < 1 || size.Y < 1) return nullptr;
    TRef<TSysBitmap> bitmap = NewSysBitmap(size.X, size.Y, PixelFormatR8G8B8);
    return ImageFromBitmap(bitmap.get(), true, SlideEffectBufferName);
  }
  if (HasPrefix(name, EffectResourcePrefix)) return MakeEffectResource(name);
  if (HasPrefix(name, TextWithSizePrefix)) return MakeSizedText(name);
  return nullptr;
}

namespace {

// A picture file seen as a mask: each level is made from the picture's own
// level, as the picture's store makes it, its brightness turned into alpha
// when the picture has none, and charged to the decoded pictures' budget
// as it is made. A mask drawn small never holds its picture whole.
class TMaskLevelStore : public TSysBitmapStore {
 public:
  void Create(const UnicodeString& name, TImage* picture) {
    TSysBitmapStore::Create(name, picture->Info.Size, PixelFormatA8R8G8B8, DefaultLoadParams);
    Picture = TRef<TImage>::Share(picture);
    ChargesByLevel = true;
  }

  // Only levels 0 to 30 are made. The charge is taken before decoding and absorbed only once the
  // mask exists.
  void DecodeLevel(TMipLevelResult& result, int32_t level) override {
    result.Bitmap.reset();
    if (!Picture || level < 0 || level > 30) return;
    const int64_t w = ReducedSide(Info.Size.X, level), h = ReducedSide(Info.Size.Y, level);
    // The level and the smaller ones its texture halves from it.
    TPictureBudget::TCharge charge = TakeLevelCharge(level, LevelCost32(level), u"what it masks is drawn without it");
    TBitmap* source = Picture->Store->GetMipLevel(level, nullptr, nullptr);
    // The level must exist at exactly its reduced size, or decoding this level fails with an
    // exception.
    if (!source || source->Width != w || source->Height != h) throw TCommonException(u"its picture has no such level");
    // Its picture refused at this size (or undecodable) shows the load-error
    // picture: a mask of that picture's brightness would hide what it masks.
    auto* pictureStore = dynamic_cast<TSysBitmapStore*>(Picture->Store.get());
    if (pictureStore && pictureStore->ShowsLoadError(level))
      throw EPictureOverBudget(u"Mask " + Info.Name + u" at " + IntToStr(int32_t(w)) + u" x " + IntToStr(int32_t(h)) +
                               u": its picture shows its load error at this size, so what it masks is drawn without it");
    TRef<TSysBitmap> mask = NewSysBitmap(source->Width, source->Height, PixelFormatA8R8G8B8);
    mask->CopyFrom(source);
    // Decided once, from the first level made, so that every level masks alike.
    if (OwnAlpha < 0) {
      TPixelFormat* format = Picture->Info.PixelFormat;
      OwnAlpha = format && format->HasAlpha && !IsBitmapOpaque(mask.get()) ? 1 : 0;
    }
    if (OwnAlpha == 0) BlackToAlpha(mask.get());
    Charge.Absorb(std::move(charge));
    result = TMipLevelResult{mask, true, level};
  }

 protected:
  void Dispose() override {
    Picture.reset();
    TSysBitmapStore::Dispose();
  }

 private:
  TRef<TImage> Picture;
  int32_t OwnAlpha = -1;  // 1: the picture's alpha is the mask; 0: its brightness is; -1: not known yet
};

}  // namespace

// The picture's path is the text after the prefix. A missing picture, or one with no area, gives
// null.
TRef<TImage> TQivSlideHost::MakeMaskPicture(const UnicodeString& name) {
  TRef<TImage> picture = TFileAccessor::GetImage(Accessor.get(), name.substr(MaskPrefix.size()));
  if (!picture || picture->Info.Size.X < 1 || picture->Info.Size.Y < 1) return nullptr;
  return New<TImage>(New<TMaskLevelStore>(name, picture.get()).get());
}

TRef<TImage> TQivSlideHost::MakeEffectResource(const UnicodeString& name) {
  if (name.size() <= EffectResourcePrefix.size()) return nullptr;
  // Exactly one digit after the prefix selects resource 0 to 9; anything after it is ignored.
  char16_t digit = name[EffectResourcePrefix.size()];
  if (digit < u'0' || digit > u'9' || !EffectResourceCallback) return nullptr;
  TRef<TImage> picture = EffectResourceCallback(digit - u'0');
  TBitmap* source = picture ? picture->GetBitmap() : nullptr;
  TPoint size = ViewSizeCallback();
  if (!source || source->Width < 1 || source->Height < 1 || size.X < 1 || size.Y < 1) return nullptr;
  // The resize needs one pixel format on both sides.
  TRef<TSysBitmap> converted = NewSysBitmap(source->Width, source->Height, PixelFormatR8G8B8);
  converted->CopyFrom(source);
  TRef<TSysBitmap> resized = NewSysBitmap(size.X, size.Y, PixelFormatR8G8B8);
  if (!BilinearResize(resized.get(), converted.get())) return nullptr;
  return ImageFromBitmap(resized.get(), true, EffectResourceName);
}

// Draws a placeholder: the back colour over the whole bitmap, then an ink rectangle inset by 2% of
// the height, with the text centred on it.
TRef<TImage> TQivSlideHost::MakeSizedText(const UnicodeString& name) {
  UnicodeString text;
  TPoint size{0, 0};
  ParseTextWithSizeKey(name, text, size);
  // No side below a pixel: the picture is missing.
  if (size.X < 1 || size.Y < 1) return nullptr;
  const int32_t w = size.X, h = size.Y;
  constexpr TARGB back = 0xFFAAAAAA, ink = 0xFF646464;
  TRef<TSysBitmap> bitmap = NewSysBitmap(w, h, PixelFormatR8G8B8);
  FillSysBitmapRect(bitmap.get(), TRect{0, 0, w, h}, back);
  const int32_t inset = int32_t(std::lround(h * 0.02));
  FillSysBitmapRect(bitmap.get(), TRect{inset, inset, w - inset, h - inset}, ink);

  std::vector<UnicodeString> lines = SplitLines(text);
  if (!lines.empty()) {
    TRef<TStringList> list = New<TStringList>();
    for (const UnicodeString& line : lines) list->Add(line);
    TRef<TSimpleVectorText> vectorText = CreateVectorText(DefaultVectorTextFont, list.get());
    TRef<TImage> rendered;
    {
      // TextProducer is shared, so the text is set, rendered and detached again under TextLock.
      std::lock_guard guard(TextLock);
      TextProducer->SetVectorText(vectorText.get(), true);
      TFloatPoint natural = GetVectorTextSize(vectorText.get(), 1, 0);
      // An empty text has no size to scale by: the placeholder stays plain.
      if (natural.X > 0 && natural.Y > 0) {
        // The text fits a box of 90% of the width and 20% of the height. At 1000×500 the box is
        // 900×100; natural text of 300×50 is less wide than the box, so g = 100 / 50 = 2.
        double g = w * 0.9 / (h * 0.2) <= double(natural.X) / natural.Y ? w * 0.9 / natural.X : h * 0.2 / natural.Y;
        rendered = TextProducer->RenderEx(ink, back, g, false, false, {0, 0}, name);
      }
      TextProducer->SetVectorText(nullptr, false);
    }
    if (TBitmap* picture = rendered ? rendered->GetBitmap() : nullptr) {
      TPoint at{(w - picture->Width) / 2, (h - picture->Height) / 2};
      bitmap->CopyRect(TRect{at.X, at.Y, at.X + picture->Width, at.Y + picture->Height}, picture, TPoint{0, 0}, pmNone);
    }
  }
  return ImageFromBitmap(bitmap.get(), true, SizedTextName);
}
