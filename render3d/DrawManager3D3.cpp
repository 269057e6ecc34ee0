/*
 * Draws a tree of draw items on a T3DScreen. DrawItem opens and closes the scene around the
 * outermost item; nested items draw inside that scene. DrawFrame sets the view parameters and the
 * eye for one item and puts them back afterwards. DrawItemFiltered sends a blurred item through
 * BlurPass, which draws it into a full-size target, halves it and applies Gaussian passes. A
 * sharpened item goes through an offscreen target and the unsharp shader. Pictures take their
 * multi-textures from TextureSource, are cut to their ink, and get a shader chosen by
 * premultiplication and grading. Render targets come from three pools that PrepareTargets sizes.
 * TDrawerUse lets other threads work with the drawer until Dispose closes it. ViewParams mirrors
 * the screen's parameters, and every pass restores both.
 */
#include "render3d/DrawManager3D3.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "core/kvScopeEnd.h"
#include "core/kvTimer2.h"
#include "core/sxExceptions.h"

namespace {

const char* const DrawManager3D3Unit = "DrawManager3D3";

T3DPoint Add(const T3DPoint& a, const T3DPoint& b) { return T3DPoint{a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
T3DPoint Scale(const T3DPoint& a, double s) {
  return T3DPoint{float(a.X * s), float(a.Y * s), float(a.Z * s)};
}
// Example: origin (10,0,0), offset (2,3), u (1,0,0), v (0,1,0), point (5,5) gives (13,2,0).
T3DPoint FramePoint(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v, float x,
                    float y) {
  return Add(origin, Add(Scale(u, double(x) - offset.X), Scale(v, double(y) - offset.Y)));
}
// The comparisons are negated, so a rect with a NaN side counts as empty.
bool IsEmptyRect(const TFloatRect& r) { return !(r.Right > r.Left) || !(r.Bottom > r.Top); }
TFloatRect ToFloatRect(const TRect& r) { return TFloatRect{float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)}; }
TFloatRect ContentRect(const TCustomTexture* t) { return TFloatRect{0, 0, float(t->Width), float(t->Height)}; }
const T3DPoint UnitU{1, 0, 0};
const T3DPoint UnitV{0, 1, 0};
const T3DPoint Zero{0, 0, 0};
const TARGB White = 0xFFFFFFFF;
// Left and Top start at INT_MAX and Right and Bottom at INT_MIN, so the first tracked quad's min
// and max replace them.
const TRect EmptyBounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};

// Rounding to nearest, ties to even, as the players' arithmetic does; a
// degenerate view (NaN) gives 0 and values beyond the integers saturate.
int32_t RoundEven(double v) {
  if (std::isnan(v)) return 0;
  // Examples: 2.5 gives 2 and 3.5 gives 4.
  return int32_t(std::clamp(std::nearbyint(v), double(INT_MIN), double(INT_MAX)));
}

// Alpha bytes of the opacities: truncation where the system truncates.
uint8_t TruncOpacity(double percent) { return uint8_t(std::clamp(std::trunc(percent * 2.55), 0.0, 255.0)); }

}  // namespace

// --- Free functions ----------------------------------------------------------------------

TARGB ScaleAlphaPercent(TARGB colour, float percent) {
  // 100 % or more, or NaN, returns the colour as it is. Example: alpha 200 at 50 % gives 100.
  // Negative percentages give alpha 0.
  if (!(percent < 100)) return colour;
  uint32_t alpha = colour >> 24;
  double scaled = std::trunc(alpha * double(percent) * 0.01);
  uint32_t a = uint32_t(std::clamp(scaled, 0.0, 255.0));
  return (colour & 0x00FFFFFF) | (a << 24);
}

namespace {
// True when size (both sides positive) is no wider in proportion than box,
// so that it fits by its height. The usual box is compared exactly and
// without dividing (the frame step asks this twice); a box of no height
// keeps the answer of the quotients.
bool FitsByHeight(TPoint size, TPoint box) {
  // The comparison is done in 64 bits, so the products cannot overflow. Example: 400 × 300 in 800
  // × 400 gives 160000 ≤ 240000, so it fits by its height.
  if (box.Y > 0) return int64_t(size.X) * box.Y <= int64_t(box.X) * size.Y;
  return double(size.X) / size.Y <= double(box.X) / box.Y;
}
}  // namespace

TPoint ShrinkSizeToFit(TPoint size, TPoint box) {
  // A size with a side of 0 or less comes back as it is.
  if (size.X <= 0 || size.Y <= 0) return size;
  TPoint result;
  // The size never grows here, because each side is taken with min. Example: 400 × 300 in 200 ×
  // 100 gives height 100 and width RoundEven(133.33) = 133.
  if (FitsByHeight(size, box)) {
    result.Y = std::min(size.Y, box.Y);
    result.X = RoundEven(double(size.X) * result.Y / size.Y);
  } else {
    result.X = std::min(size.X, box.X);
    result.Y = RoundEven(double(size.Y) * result.X / size.X);
  }
  return result;
}

TPoint FitSizeToBox(TPoint size, TPoint box) {
  if (size.X <= 0 || size.Y <= 0) return size;
  TPoint result;
  // Unlike ShrinkSizeToFit, this scales up as well. Example: 400 × 300 in 800 × 400 gives 400 high
  // and RoundEven(533.33) = 533 wide.
  if (FitsByHeight(size, box)) {
    result.Y = box.Y;
    result.X = RoundEven(double(size.X) * box.Y / size.Y);
  } else {
    result.X = box.X;
    result.Y = RoundEven(double(size.Y) * box.X / size.X);
  }
  return result;
}

void BoxCornerColours(int32_t mode, TARGB c1, TARGB c2, TARGB corners[4]) {
  Assert(mode >= 0 && mode <= 8, u"", DrawManager3D3Unit, 988);
  TARGB avg = AverageARGB(c1, c2);
  static const struct {
    uint8_t TL, TR, BL, BR;  // 1: Colour1, 2: Colour2, 0: average
  } Table[9] = {{1, 0, 0, 2}, {0, 1, 2, 0}, {2, 0, 0, 1}, {0, 2, 1, 0}, {2, 2, 1, 1},
                {1, 1, 2, 2}, {1, 2, 1, 2}, {2, 1, 2, 1}, {1, 1, 1, 1}};
  auto pick = [&](uint8_t k) { return k == 1 ? c1 : k == 2 ? c2 : avg; };
  // Corners are written in the order top left, top right, bottom left, bottom right, taken from
  // the row chosen by mode.
  corners[0] = pick(Table[mode].TL);
  corners[1] = pick(Table[mode].TR);
  corners[2] = pick(Table[mode].BL);
  corners[3] = pick(Table[mode].BR);
}

TBlurPlan PlanBlur(double x) {
  TBlurPlan plan;
  // 0.00001 ≤ x < 1 blends the sharp and the halved picture. MixWeight runs from 0 at the low end
  // to nearly 1 just below x = 1.
  if (!(x >= 1 || x < 0.00001)) {
    plan.Mix = true;
    plan.MixWeight = (x - 0.00001) / 0.99999;
    return plan;
  }
  // Beyond 7, each full pass doubles the step. Example: x = 20 gives h ≈ 1.515, so 2 passes with
  // last weight ≈ 0.515. x = 28 gives h = 2 exactly, so 2 passes with last weight 1.
  if (x > 7) {
    double h = std::log2(x / 7);
    plan.Passes = int32_t(std::trunc(h));
    double g = h - plan.Passes;
    if (g > 0)
      ++plan.Passes;
    else
      g = 1;
    plan.LastWeight = g;
  } else {
    plan.Passes = 0;
    // Example: x = 4 gives weight 0.5. Below 0.00001, and for negative x, the weight is 0.
    plan.LastWeight = x > 1 ? (x - 1) / 6 : 0;
  }
  return plan;
}

// --- Life ------------------------------------------------------------------------------------

void TDrawerUse::Create(T3DDrawer* drawer) {
  TRefObject::Create();
  Drawer = drawer;
}

bool TDrawerUse::TStep::Enter() {
  // A step that has already entered enters again without counting.
  if (Entered) return true;
  std::unique_lock lock(Use->Lock);
  // After Close, the caller gets false only once Ended has run, so its own let-go of device
  // objects follows the drawer's Dispose.
  if (Use->Closed.load()) {
    Use->Changed.wait(lock, [this] { return Use->Over; });
    return false;
  }
  ++Use->Steps;
  // Steps is counted under Lock, so Close cannot miss a step that has entered.
  Entered = Use->Drawer;
  return true;
}

void TDrawerUse::TStep::Leave() {
  if (!Entered) return;
  Entered = nullptr;
  {
    std::lock_guard guard(Use->Lock);
    --Use->Steps;
  }
  // Leaving wakes Close, which waits for Steps to reach 0.
  Use->Changed.notify_all();
}

void TDrawerUse::Close() {
  std::unique_lock lock(Lock);
  Closed.store(true);
  // Closed is set before the wait, so no new step enters while the steps already inside finish.
  Changed.wait(lock, [this] { return Steps == 0; });
  // Drawer is cleared only after the last step has left.
  Drawer = nullptr;
}

void TDrawerUse::Ended() {
  {
    std::lock_guard guard(Lock);
    // Over is set under Lock, so no waiter in Enter can miss it between its check and its wait.
    Over = true;
  }
  Changed.notify_all();
}

void T3DDrawer::Create(T3DScreen* screen) {
  TRefObject::Create();
  Screen = screen;
  TextureSource = New<TTextureSource>(screen);
  OffThreadUse = New<TDrawerUse>(this);
  // Clips open on the slide loader's worker, which cannot ask the device.
  if (T3DEngine* engine = screen ? Get3DEngine() : nullptr)
    SetFrameTextureSideLimit(
        std::min(engine->GetCap("maxtexwidth", screen->Adapter), engine->GetCap("maxtexheight", screen->Adapter)));
}

void T3DDrawer::Dispose() {
  // Before anything of the device goes; work on other threads lets go of
  // what it holds of it once all has gone.
  if (OffThreadUse) OffThreadUse->Close();
  // Ended runs as Dispose returns, on both the normal and the exceptional path, and frees the
  // threads waiting in Enter.
  TAtScopeEnd ended([this] {
    if (OffThreadUse) OffThreadUse->Ended();
  });
  // The loop walks a copy, so OnRelease erasing from YUVImages cannot disturb it. OnRelease is
  // cleared so the images no longer reach this drawer.
  for (T3DYUV* image : std::vector<T3DYUV*>(YUVImages)) {
    image->ReleaseTextures();
    image->OnRelease = nullptr;
  }
  YUVImages.clear();
  ShaderStack.clear();
  for (TRef<TShader>& shader : Shaders) shader.reset();
  OffscreenTarget.reset();
  MotionFrameTarget.reset();
  MotionAccumTarget.reset();
  Effecter.reset();
  TargetPool.reset();
  HalfTargetPool.reset();
  MotionTargetPool.reset();
  BoxAntialiaser.reset();
  TextureSource.reset();
  Screen = nullptr;
  TRefObject::Dispose();
}

void T3DDrawer::CreateShaders() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  // Only empty slots are filled, so calling this again keeps the shaders already made.
  for (int i = 0; i < csShaderCount; ++i)
    if (!Shaders[i])
      Shaders[i] = New<TShader>(Screen, GetShaderCode(TComposerShader(i)), false,
                                ShaderAlphaFromVertex(TComposerShader(i)));
  // The targets are sized under the same lock, after the shaders.
  PrepareTargets();
}

// --- Frame and items ------------------------------------------------------------------------

bool T3DDrawer::IsDeviceReady() const { return T3DScreen::HasDevice(Screen); }

uint8_t T3DDrawer::GetShaderLevel() {
  T3DEngine* engine = Get3DEngine();
  // With no engine or no screen, the level is slNone.
  return engine && Screen ? engine->GetShaderLevel(Screen->Adapter) : uint8_t(slNone);
}

void T3DDrawer::BeginFrame() {
  // The pools and the effecter follow the frame's PixelRect before the scene starts.
  PrepareTargets();
  Screen->BeginScene();
  // A renderer made by this scene start has not seen the frame's parameters.
  Screen->SetViewParams(ViewParams);
}

bool T3DDrawer::EndFrame() { return Screen->EndScene(Purpose == TFramePurpose::Shown); }

bool T3DDrawer::DrawItem(TDrawItem* item) {
  // Depth is counted on entry and dropped by the scope guard, even when Draw throws.
  ++FrameDepth;
  TAtScopeEnd depth([this] { --FrameDepth; });
  // A nested item draws inside the outer scene without beginning or ending one. It is refused when
  // the device is gone or the frame has given way.
  if (FrameDepth > 1) {
    if (!IsDeviceReady() || GivesWayNow()) return false;
    item->Draw(this);
    return true;
  }
  bool result = false;
  GaveWay = false;
  // Example: GiveWayAfterMs 50 at time 1000 makes the first check at 1050.
  NextGiveWayAt = GetTimeMs() + GiveWayAfterMs;
  try {
    BeginFrame();
    // The same states in one tile of a software renderer's target.
    const bool limited = Purpose == TFramePurpose::CodeOnly;
    // Only frames drawn for the CodeOnly purpose are limited to CodeOnlyArea; the guard on the
    // next line lifts the limit.
    if (limited) Screen->LimitPixelsTo(&CodeOnlyArea);
    TAtScopeEnd unlimit([this, limited] {
      if (limited) Screen->LimitPixelsTo(nullptr);
    });
    if (IsDeviceReady()) item->Draw(this);
    // A frame that gave way is ended with false and returns false.
    if (GaveWay)
      Screen->EndScene(false);
    else
      result = EndFrame();
  } catch (...) {
    // The scene still ends, so that the next frame starts at depth 0.
    if (Screen->SceneDepth > 0) Screen->EndScene(false);
    item->PrepareFrame();
    throw;
  }
  // PrepareFrame runs after every outermost draw, on both the normal and the exceptional path.
  item->PrepareFrame();
  return result;
}

bool T3DDrawer::GivesWayNow() {
  // Giving way sticks for the rest of the frame; with no callback it never happens.
  if (GaveWay || !GiveWay) return GaveWay;
  const int64_t now = GetTimeMs();
  // The callback is asked at most once per GiveWayAfterMs.
  if (now < NextGiveWayAt) return false;
  NextGiveWayAt = now + GiveWayAfterMs;
  GaveWay = GiveWay();
  return GaveWay;
}

bool T3DDrawer::DrawItemAt(TDrawItem* item, const TDrawParams& params) {
  return DrawFrame(item, params, TFramePurpose::Shown);
}

bool T3DDrawer::DrawLayerAt(TDrawItem* item, const TDrawParams& params, uint8_t alpha) {
  auto back = RestoreAtEnd(Alpha, alpha);
  return DrawItemAt(item, params);
}

bool T3DDrawer::DrawFrame(TDrawItem* root, const TDrawParams& params, TFramePurpose purpose) {
  // Only the outermost draw sets Purpose; nested draws keep their frame's purpose.
  if (FrameDepth == 0) Purpose = purpose;
  TDrawParams saved;
  Screen->GetViewParams(saved);
  // The eye of an outer item comes back with its parameters.
  auto eye = RestoreAtEnd(EyePoint);
  // The screen's parameters (and the composer's copy) come back too.
  TAtScopeEnd restore([this, saved] {
    ViewParams = saved;
    Screen->SetViewParams(saved);
  });
  ViewParams = params;
  Screen->SetViewParams(params);
  // The eye sits over the centre of the logical area, one logical height in front. Example: 1920 ×
  // 1080 gives (960, 540, -1080).
  EyePoint = T3DPoint{params.LogicalSize.X * 0.5f, params.LogicalSize.Y * 0.5f, -params.LogicalSize.Y};
  return DrawItemFiltered(root);
}

bool T3DDrawer::DrawItemFiltered(TDrawItem* item) {
  static uint64_t stamps = 0;
  // The counter is shared by every drawer and grows on each call.
  item->DrawStamp = ++stamps;
  // While a blur or a sharpen tracks bounds, inner items draw without their own filters.
  if (TrackBounds) return DrawItem(item);
  float v = item->GetBlur();
  if (v >= 0.00001f) {
    TrackBounds = 1;
    DrawnBounds = EmptyBounds;
    TAtScopeEnd off([this] { TrackBounds = 0; });
    // The radius is the blur value per thousand of the view scale. Example: v = 10 at scale 0.5
    // gives radius 0.005.
    BlurPass(item, GetViewScale() * v / 1000);
    return true;
  }
  // Sharpening is not nested; a value that is not a number draws plainly.
  if (!(v < 0) || OffscreenTarget) return DrawItem(item);
  TrackBounds = 1;
  TAtScopeEnd off([this] { TrackBounds = 0; });
  BeginOffscreen();
  TDrawParams p;
  ToTargetSpace(p, OffscreenSavedParams);
  bool result = DrawItemAt(item, p);
  // Example: v = -50 at scale 1 gives an amount of 0.5.
  EndOffscreenSharpen(GetViewScale() * -v / 100);
  return result;
}

// --- Parameters and geometry ---------------------------------------------------------------

void T3DDrawer::ToTargetSpace(TDrawParams& dst, const TDrawParams& src) {
  dst = src;
  // The rect is moved to (0,0) and the origin by the same amount. Example: PixelRect left 100 and
  // top 50 with origin (300, 200) give origin (200, 150).
  dst.PixelRect = TRect{0, 0, src.PixelRect.Width(), src.PixelRect.Height()};
  dst.Origin = TFloatPoint{src.Origin.X - src.PixelRect.Left, src.Origin.Y - src.PixelRect.Top};
}

void T3DDrawer::SetTargetOrigin(TFloatPoint point) {
  // The target's rect is the device size placed at the rounded point. View and logical size both
  // equal the device, which makes the view scale 1.
  int32_t x = RoundEven(point.X), y = RoundEven(point.Y);
  int32_t w = DeviceRect.Width(), h = DeviceRect.Height();
  TDrawParams p;
  p.PixelRect = TRect{x, y, x + w, y + h};
  p.ViewRect = TFloatRect{0, 0, float(w), float(h)};
  p.LogicalSize = TFloatPoint{float(w), float(h)};
  p.Origin = point;
  Screen->SetViewParams(p);
  ViewParams = p;
}

void T3DDrawer::CenterViewParams(TDrawParams& dst, const TDrawParams& src) {
  dst = src;
  dst.Origin = TFloatPoint{float(src.PixelRect.Left), float(src.PixelRect.Top)};
  float vw = src.ViewRect.Right - src.ViewRect.Left, vh = src.ViewRect.Bottom - src.ViewRect.Top;
  // Example: pixels 800 × 600 and a view 400 × 300 give a view rect from (200, 150).
  float left = (src.PixelRect.Width() - vw) * 0.5f, top = (src.PixelRect.Height() - vh) * 0.5f;
  dst.ViewRect = TFloatRect{left, top, left + vw, top + vh};
  dst.LogicalSize = TFloatPoint{vw, vh};
}

TRect T3DDrawer::GetViewRect() const {
  const TFloatRect& r = ViewParams.ViewRect;
  return TRect{RoundEven(r.Left), RoundEven(r.Top), RoundEven(r.Right), RoundEven(r.Bottom)};
}

double T3DDrawer::GetViewScale() const {
  double logical = ViewParams.LogicalSize.X;
  // A logical width of 0 or less, or NaN, gives scale 1.
  if (!(logical > 0)) return 1;
  return (double(ViewParams.ViewRect.Right) - ViewParams.ViewRect.Left) / logical;
}

TFloatPoint T3DDrawer::ProjectToPixels(const T3DPoint& p) const {
  TFloatPoint q = PerspectiveProject(p, EyePoint, DepthFactor);
  const TDrawParams& v = ViewParams;
  // Each axis maps logical units to view pixels and falls back to 1 when its logical side is not
  // positive.
  double sx = v.LogicalSize.X > 0 ? (double(v.ViewRect.Right) - v.ViewRect.Left) / v.LogicalSize.X : 1;
  double sy = v.LogicalSize.Y > 0 ? (double(v.ViewRect.Bottom) - v.ViewRect.Top) / v.LogicalSize.Y : 1;
  return TFloatPoint{float(sx * q.X + v.ViewRect.Left), float(sy * q.Y + v.ViewRect.Top)};
}

void T3DDrawer::TrackRectBounds(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                                const TFloatRect& r) {
  if (!TrackBounds) return;
  TrackQuadBounds(FramePoint(origin, offset, u, v, r.Left, r.Top), FramePoint(origin, offset, u, v, r.Right, r.Top),
                  FramePoint(origin, offset, u, v, r.Right, r.Bottom),
                  FramePoint(origin, offset, u, v, r.Left, r.Bottom));
}

void T3DDrawer::TrackQuadBounds(const T3DPoint& a, const T3DPoint& b, const T3DPoint& c, const T3DPoint& d) {
  if (!TrackBounds) return;
  const T3DPoint* corners[4] = {&a, &b, &c, &d};
  double zNear = std::min({a.Z, b.Z, c.Z, d.Z});
  // zNear is the nearest corner's depth, clamped between the eye and the plane z = 0.
  zNear = std::max(std::min(zNear, 0.0), double(EyePoint.Z));
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const T3DPoint* p : corners) {
    double x, y;
    // Corners that are not in front of the eye are never projected.
    if (p->Z <= EyePoint.Z) {
      // At or behind the viewer: the corner runs off the device on its side.
      x = p->X > EyePoint.X ? DeviceRect.Right : DeviceRect.Left;
      y = p->Y > EyePoint.Y ? DeviceRect.Bottom : DeviceRect.Top;
    } else {
      TFloatPoint q = ProjectToPixels(*p);
      x = q.X;
      y = q.Y;
    }
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  // Infinite extremes are clamped into the int range before converting.
  auto clampInt = [](double v) { return int32_t(std::clamp(v, double(INT_MIN), double(INT_MAX))); };
  TRect& r = DrawnBounds;
  // The union is kept within the device; DeviceRect always starts at (0,0).
  r.Left = std::max(0, std::min(r.Left, clampInt(std::trunc(minX))));
  r.Top = std::max(0, std::min(r.Top, clampInt(std::trunc(minY))));
  r.Right = std::min(DeviceRect.Right, std::max(r.Right, clampInt(std::ceil(maxX))));
  r.Bottom = std::min(DeviceRect.Bottom, std::max(r.Bottom, clampInt(std::ceil(maxY))));
  // EyePoint.Z is never positive here, so k lies between 0 and 1, and the box widens towards the
  // device edges by that share. Example: eye at -1080 and zNear -540 give k = 0.5; Left 100
  // becomes 50, and Right 1000 on 1920 becomes 1460.
  double k = EyePoint.Z != 0 ? zNear / EyePoint.Z : 0;
  r.Left = RoundEven((1 - k) * r.Left);
  r.Top = RoundEven((1 - k) * r.Top);
  r.Right = r.Right + RoundEven((double(DeviceRect.Right) - r.Right) * k);
  r.Bottom = r.Bottom + RoundEven((double(DeviceRect.Bottom) - r.Bottom) * k);
}

void T3DDrawer::PrepareTargets() {
  int32_t w = ViewParams.PixelRect.Width(), h = ViewParams.PixelRect.Height();
  // With no width of its own, and with a device, the screen's view size is used.
  if (Screen && Screen->HasDevice() && w <= 0) {
    w = Screen->View.PixelRect.Width();
    h = Screen->View.PixelRect.Height();
  }
  w = std::max(w, 0);
  h = std::max(h, 0);
  DeviceRect = TRect{0, 0, w, h};
  // The eye is placed over the PixelRect's centre, at a distance equal to its height.
  EyePoint = T3DPoint{float(ViewParams.PixelRect.Left + w * 0.5), float(ViewParams.PixelRect.Top + h * 0.5), float(-h)};
  // Every pool keeps premultiplied textures; only the motion pool is high precision.
  if (!TargetPool) TargetPool = New<TRenderTargetManager>(true, false);
  if (!MotionTargetPool) MotionTargetPool = New<TRenderTargetManager>(true, true);
  if (!HalfTargetPool) HalfTargetPool = New<TRenderTargetManager>(true, false);
  TargetPool->SetSize(w, h);
  MotionTargetPool->SetSize(w, h);
  // Example: 1920 × 1080 gives full targets of 2048 × 2048 and half targets of 960 × 540, rounded
  // to 1024 × 1024.
  HalfTargetPool->SetSize(w / 2, h / 2);
  // The effecter is made once, by the hook, and shares TargetPool.
  if (!Effecter && Screen && CreateEffecterHook) Effecter = CreateEffecterHook(Screen, TargetPool.get());
  if (Effecter) {
    // Two empty rects count as equal even when their coordinates differ, so no new rect is set
    // between them.
    if (Effecter->EffectRect != DeviceRect && !(Effecter->EffectRect.IsEmpty() && DeviceRect.IsEmpty()))
      Effecter->SetEffectRect(DeviceRect);
    Effecter->SetClipRect(GetViewRect());
  }
}

// --- Shaders ------------------------------------------------------------------------------

void T3DDrawer::PushShader(TShader* shader) {
  if (shader) {
    ShaderStack.push_back(shader);
  } else {
    // Popping an empty stack does nothing, not even a flush.
    if (ShaderStack.empty()) return;
    ShaderStack.pop_back();
  }
  T3DRenderer* renderer = Renderer();
  if (!renderer) return;
  // Triangles waiting in the batch belong to the shader they were added under.
  Screen->Batch->Flush();
  TShader* top = ShaderStack.empty() ? nullptr : ShaderStack.back();
  T3DShader* device = top ? top->DeviceShader.get() : nullptr;
  // Whether the device accepted the shader is kept in ShaderBound; with no shader, ShaderBound is
  // 0.
  bool bound = renderer->SetShader(device);
  Screen->ShaderBound = uint8_t(device && bound);
}

void T3DDrawer::SetConstant(int32_t reg, float x, float y, float z, float w) {
  T3DRenderer* renderer = Renderer();
  if (!renderer) return;
  const float data[4] = {x, y, z, w};
  // One four-float register per call.
  renderer->SetShaderConstants(reg, data, 1, false);
}

void T3DDrawer::BindStage(int32_t stage, TCustomColoringTexture* table) {
  T3DRenderer* renderer = Renderer();
  if (renderer) renderer->SetTexture(stage, table ? table->GetDeviceTexture() : nullptr);
}

// --- Passes --------------------------------------------------------------------------------

void T3DDrawer::ClearTarget(TRenderTargetTexture* target, TARGB colour) {
  // The padded size is cleared, so the margin beyond Width and Height is empty too.
  Screen->ClearRect(colour, TRect{0, 0, target->PaddedWidth, target->PaddedHeight});
}

void T3DDrawer::BlurPass(TDrawItem* item, double radius) {
  Screen->GetViewParams(BlurSavedParams);
  // The item is drawn into a full-size target in target space; the bounds of what it drew are
  // collected meanwhile.
  TRef<TRenderTargetTexture> full = TargetPool->Acquire(Screen);
  Screen->SetRenderTarget(full->GetDeviceTexture(), 0, 0);
  ClearTarget(full.get(), 0);
  TDrawParams p;
  ToTargetSpace(p, BlurSavedParams);
  DrawItemAt(item, p);
  Screen->SetRenderTarget(nullptr, 0, 0);
  TRect bounds = DrawnBounds;
  // Nothing drawn: nothing to blur (and no extent to compute with).
  if (bounds.IsEmpty()) {
    Screen->SetViewParams(BlurSavedParams);
    ViewParams = BlurSavedParams;
    TargetPool->Release(full.get());
    return;
  }
  TRef<TRenderTargetTexture> half = HalfTargetPool->Acquire(Screen);
  Screen->SetRenderTarget(half->GetDeviceTexture(), 0, 0);
  ClearTarget(half.get(), 0);
  SetTargetOrigin(TFloatPoint{0, 0});
  BlurWidth = bounds.Width();
  BlurHeight = bounds.Height();
  // The halved bounds are centred in the half target. Example: half width 1024 and bounds width
  // 800 give x = trunc(312) = 312.
  BlurOrigin = TFloatPoint{float(std::trunc((half->Width - BlurWidth * 0.5) * 0.5)),
                           float(std::trunc((half->Height - BlurHeight * 0.5) * 0.5))};
  // The full target is drawn at half scale, so bounds.Left and bounds.Top land on BlurOrigin.
  Screen->DrawTexture(full.get(), T3DPoint{BlurOrigin.X, BlurOrigin.Y, 0},
                      TFloatPoint{float(bounds.Left), float(bounds.Top)}, T3DPoint{0.5f, 0, 0},
                      T3DPoint{0, 0.5f, 0}, ToFloatRect(bounds));
  Screen->SetRenderTarget(nullptr, 0, 0);
  // The radius is halved because the passes run on the half-size copy.
  double x = radius * 0.5;
  TBlurPlan plan = PlanBlur(x);
  if (!plan.Mix) {
    TRef<TRenderTargetTexture> tmp = HalfTargetPool->Acquire(Screen);
    double step = 1;
    // Each pass blurs across into tmp and down back into half. Example: plan.Passes 2 runs steps 1
    // and 2, and the last pass uses step 4.
    for (int32_t i = 0; i < plan.Passes; ++i) {
      BlurStep(half.get(), tmp.get(), step, false, 1.0);
      BlurStep(tmp.get(), half.get(), step, true, 1.0);
      step *= 2;
    }
    BlurStep(half.get(), tmp.get(), step, false, plan.LastWeight);
    // The last vertical pass draws to the current render target, no longer a half target.
    BlurStep(tmp.get(), nullptr, step, true, plan.LastWeight);
    HalfTargetPool->Release(tmp.get());
  } else {
    // Small radii blend the sharp full target with the halved one, without passes.
    SetTargetOrigin(TFloatPoint{float(BlurSavedParams.PixelRect.Left), float(BlurSavedParams.PixelRect.Top)});
    BlurMix(full.get(), half.get(), plan.MixWeight);
  }
  Screen->SetViewParams(BlurSavedParams);
  ViewParams = BlurSavedParams;
  HalfTargetPool->Release(half.get());
  TargetPool->Release(full.get());
}

void T3DDrawer::BlurStep(TRenderTargetTexture* src, TRenderTargetTexture* dst, double step, bool vertical,
                         double w) {
  T3DPoint u, v;
  if (dst) {
    Screen->SetRenderTarget(dst->GetDeviceTexture(), 0, 0);
    ClearTarget(dst, 0);
    SetTargetOrigin(TFloatPoint{0, 0});
    u = UnitU;
    v = UnitV;
  } else {
    // The current render target takes the result at twice the size, to undo the halving.
    SetTargetOrigin(TFloatPoint{float(BlurSavedParams.PixelRect.Left), float(BlurSavedParams.PixelRect.Top)});
    u = T3DPoint{2, 0, 0};
    v = T3DPoint{0, 2, 0};
  }
  PushShader(ShaderOf(vertical ? csGaussBlurV7 : csGaussBlurH7));
  double texel = vertical ? double(src->PaddedHeight) : double(src->PaddedWidth);
  // The step in texture coordinates, per padded side. A side of 0 gives 0.
  SetConstant(1, float(texel > 0 ? step / texel : 0));
  // w scales the weights and gives its remainder to the last constant. Example: w = 0 gives (0, 0,
  // 0, 1).
  SetConstant(0, float(0.065722 * w), float(0.108356 * w), float(0.17865 * w), float((1 - w) + 0.294544 * w));
  // The drawn rect reaches 7 steps beyond the halved bounds on every side, clamped to the texture.
  // Example: step 4 reaches 28 pixels.
  double r = 7 * step;
  TFloatRect rect{float(std::max(0.0, BlurOrigin.X - r)), float(std::max(0.0, BlurOrigin.Y - r)),
                  float(std::min(double(src->Width), BlurOrigin.X + BlurWidth * 0.5 + r)),
                  float(std::min(double(src->Height), BlurOrigin.Y + BlurHeight * 0.5 + r))};
  if (dst)
    Screen->DrawTexture(src, Zero, TFloatPoint{0, 0}, u, v, rect);
  else
    Screen->DrawTexture(src, T3DPoint{float(DrawnBounds.Left), float(DrawnBounds.Top), 0}, BlurOrigin, u, v, rect);
  PushShader(nullptr);
  if (dst) Screen->SetRenderTarget(nullptr, 0, 0);
}

void T3DDrawer::BlurMix(TRenderTargetTexture* full, TRenderTargetTexture* half, double w) {
  PushShader(ShaderOf(csGaussMix));
  SetConstant(0, float(w));
  TCustomTexture* textures[2] = {full, half};
  // The first rect is the drawn bounds in the full target; the second is their halved copy in the
  // half target.
  TFloatRect rects[2] = {ToFloatRect(DrawnBounds),
                         TFloatRect{BlurOrigin.X, BlurOrigin.Y, float(BlurOrigin.X + BlurWidth * 0.5),
                                    float(BlurOrigin.Y + BlurHeight * 0.5)}};
  Screen->DrawTexturedQuad(textures, 1, Zero, TFloatPoint{0, 0}, UnitU, UnitV, rects, White, White, White, White);
  PushShader(nullptr);
}

void T3DDrawer::BeginOffscreen() {
  Screen->GetViewParams(OffscreenSavedParams);
  // OffscreenTarget stays set until EndOffscreenSharpen, which keeps DrawItemFiltered from nesting
  // a sharpen.
  OffscreenTarget = TargetPool->Acquire(Screen);
  Screen->SetRenderTarget(OffscreenTarget->GetDeviceTexture(), 0, 0);
  Screen->Clear(0, false);
}

void T3DDrawer::EndOffscreenSharpen(double amount) {
  Screen->SetRenderTarget(nullptr, 0, 0);
  PushShader(ShaderOf(csUnsharp));
  TRenderTargetTexture* target = OffscreenTarget.get();
  SetConstant(0, float(target->PaddedWidth > 0 ? 1.0 / target->PaddedWidth : 0),
              float(target->PaddedHeight > 0 ? 1.0 / target->PaddedHeight : 0));
  SetConstant(1, 0);
  // The amount is divided again here. Example: 0.5 gives 0.005.
  SetConstant(2, float(amount / 100));
  SetTargetOrigin(
      TFloatPoint{float(OffscreenSavedParams.PixelRect.Left), float(OffscreenSavedParams.PixelRect.Top)});
  Screen->DrawTexture(target, Zero, TFloatPoint{0, 0}, UnitU, UnitV, ContentRect(target));
  Screen->SetViewParams(OffscreenSavedParams);
  ViewParams = OffscreenSavedParams;
  PushShader(nullptr);
  // The target goes back to the pool before the member is cleared.
  TargetPool->Release(target);
  OffscreenTarget.reset();
}

void T3DDrawer::BeginMotionBlurFrame() {
  // Calls must come in order: Begin, then AccumulateMotionBlur any number of times, then
  // EndMotionBlurFrame.
  Screen->GetViewParams(MotionSavedParams);
  MotionFrameTarget = MotionTargetPool->Acquire(Screen);
  Screen->SetRenderTarget(MotionFrameTarget->GetDeviceTexture(), 0, 0);
  // Motion targets start opaque black.
  ClearTarget(MotionFrameTarget.get(), 0xFF000000);
}

void T3DDrawer::AccumulateMotionBlur(double w1, double w2) {
  TRef<TRenderTargetTexture> next = MotionTargetPool->Acquire(Screen);
  Screen->SetRenderTarget(next->GetDeviceTexture(), 0, 0);
  Screen->Clear(0xFF000000, false);
  // On the first call, the accumulation target is made and cleared to black.
  if (!MotionAccumTarget) {
    MotionAccumTarget = MotionTargetPool->Acquire(Screen);
    Screen->SetRenderTarget(MotionAccumTarget->GetDeviceTexture(), 0, 0);
    Screen->Clear(0xFF000000, false);
    Screen->SetRenderTarget(nullptr, 0, 0);
  }
  PushShader(ShaderOf(csMotionBlur));
  // w1 weighs the accumulation and w2 the frame, given in that texture order.
  SetConstant(0, float(w1), float(w2));
  SetTargetOrigin(TFloatPoint{float(MotionSavedParams.PixelRect.Left), float(MotionSavedParams.PixelRect.Top)});
  TCustomTexture* textures[2] = {MotionAccumTarget.get(), MotionFrameTarget.get()};
  TFloatRect rects[2] = {ContentRect(MotionAccumTarget.get()), ContentRect(MotionFrameTarget.get())};
  Screen->DrawTexturedQuad(textures, 1, Zero, TFloatPoint{0, 0}, UnitU, UnitV, rects, White, White, White, White);
  PushShader(nullptr);
  Screen->SetRenderTarget(nullptr, 0, 0);
  // The old accumulation goes back to the pool and next takes its place, so the pooled textures
  // take turns.
  MotionTargetPool->Release(MotionAccumTarget.get());
  MotionAccumTarget = next;
}

void T3DDrawer::EndMotionBlurFrame() {
  Screen->SetRenderTarget(nullptr, 0, 0);
  TRef<TRenderTargetTexture> result;
  // With an accumulation, the frame target is done with; without one, the frame itself is drawn.
  if (MotionAccumTarget) {
    MotionTargetPool->Release(MotionFrameTarget.get());
    result = std::move(MotionAccumTarget);
  } else {
    result = MotionFrameTarget;
  }
  MotionFrameTarget.reset();
  SetTargetOrigin(TFloatPoint{float(MotionSavedParams.PixelRect.Left), float(MotionSavedParams.PixelRect.Top)});
  Screen->DrawTexture(result.get(), Zero, TFloatPoint{0, 0}, UnitU, UnitV, ContentRect(result.get()));
  Screen->SetViewParams(MotionSavedParams);
  ViewParams = MotionSavedParams;
  // The drawn result goes back to the pool as well, so both motion targets end up in it.
  MotionTargetPool->Release(result.get());
}

TRef<TRenderTargetTexture> T3DDrawer::AcquireClearedTarget() {
  TRef<TRenderTargetTexture> target = TargetPool->Acquire(Screen);
  // The cleared target is left bound. RestoreBackBuffer and DrawAndReleaseTarget complete its use.
  Screen->SetRenderTarget(target->GetDeviceTexture(), 0, 0);
  ClearTarget(target.get(), 0);
  return target;
}

void T3DDrawer::RestoreBackBuffer() { Screen->SetRenderTarget(nullptr, 0, 0); }

void T3DDrawer::DrawAndReleaseTarget(TRenderTargetTexture* target, uint8_t opacity, const TDrawParams& params) {
  // The opacity is lent only for this draw and restored before the pooled target can be handed out
  // again.
  uint8_t kept = target->Opacity;
  target->Opacity = opacity;
  SetTargetOrigin(TFloatPoint{float(params.PixelRect.Left), float(params.PixelRect.Top)});
  PushShader(ShaderOf(csPremul4));
  Screen->DrawTexture(target, Zero, TFloatPoint{0, 0}, UnitU, UnitV, ContentRect(target));
  PushShader(nullptr);
  target->Opacity = kept;
  TargetPool->Release(target);
}

// --- Other services -----------------------------------------------------------------------

void T3DDrawer::ClearRect(TARGB colour, const TRect& rect) { Screen->ClearRect(colour, rect); }

namespace {
TTexKey KeyOf(const TImageDrawParams& params) {
  TTexKey key;
  key.Level = params.Level;
  key.FramesX = params.FramesX;
  key.FramesY = params.FramesY;
  key.Framed = params.Framed;
  key.Premultiplied = params.Premultiplied;
  key.Part = params.Part;
  return key;
}

// A part's texels lie at its pixels of the level: source rect and offset
// (level pixels) in the part's texture.
void ToPartTexels(const TRect& part, TFloatRect& source, TFloatPoint& offset) {
  // An empty Part means the whole level, which needs no change. Example: part (100,200,300,400)
  // and source (150,150,500,500) give (50,0,200,200), and the offset drops by (100,200).
  if (part.IsEmpty()) return;
  const float x = float(part.Left), y = float(part.Top);
  source = TFloatRect{std::max(source.Left - x, 0.0f), std::max(source.Top - y, 0.0f),
                      std::min(source.Right - x, float(part.Width())), std::min(source.Bottom - y, float(part.Height()))};
  offset = TFloatPoint{offset.X - x, offset.Y - y};
}

// Cuts source (texels of the picture at 1 / scale) to the picture's ink and
// the reach of the sampling around it; false when nothing is left. Only
// where the texels left out change no pixel: an upright quad of straight
// texels blended by alpha, or of premultiplied ones through the composer's
// premultiplied shader (which gives a texel of no alpha no colour), with no
// fringe, other shader or colour grading that could make a transparent
// texel count. The reach covers trilinear and
// anisotropic sampling at the quad's least scale: the footprint (up to the
// minification along the longer axis) and the coarser mip level's texels.
bool CropToInk(TImage* image, const TImageDrawParams& params, bool plainPipeline, const T3DPoint& origin,
               const T3DPoint& u, const T3DPoint& v, double scaleX, double scaleY, double scale, TFloatRect& source) {
  // Fringes, grading or any other shader keep the whole source.
  if (params.SmoothEdges || params.GradeMode != 0 || !plainPipeline) return true;
  // Upright and flat: the cut quad's pixels take the same texture
  // coordinates as the whole quad's, to the last bit.
  if (origin.Z != 0 || u.Z != 0 || v.Z != 0 || u.Y != 0 || v.X != 0) return true;
  const TInkBounds* ink = TBitmapStore::FindTag<TInkBounds>(image->Store.get());
  // A picture with no ink tag is drawn whole; an empty ink rect draws nothing.
  if (!ink) return true;
  if (ink->Rect.IsEmpty()) return false;
  // The 2 × 2 map from texels to pixels, scaled to the screen.
  double a = u.X * scaleX, b = u.Y * scaleY, c = v.X * scaleX, d = v.Y * scaleY;
  double sum = a * a + b * b + c * c + d * d, det = a * d - b * c;
  // The smaller singular value, squared, of the texel-to-pixel map.
  double least = (sum - std::sqrt(std::max(0.0, sum * sum - 4 * det * det))) / 2;
  // Beyond a minification of 64, or for a degenerate map, nothing is cut.
  if (!(least > 1.0 / 4096)) return true;
  double minified = std::max(1.0, 1 / std::sqrt(least)) * std::exp2(std::max(0.0f, params.LodBias));
  // Example: least 0.25 with no positive bias gives a minification of 2 and a reach of ceil(10) +
  // 2 = 12 texels.
  float reach = float(std::ceil(5 * minified) + 2);
  // The ink rect is divided by scale (2 to the power of the level) and widened by reach, but never
  // beyond source.
  TFloatRect cut{std::max(source.Left, float(std::floor(ink->Rect.Left / scale)) - reach),
                 std::max(source.Top, float(std::floor(ink->Rect.Top / scale)) - reach),
                 std::min(source.Right, float(std::ceil(ink->Rect.Right / scale)) + reach),
                 std::min(source.Bottom, float(std::ceil(ink->Rect.Bottom / scale)) + reach)};
  if (!(cut.Left < cut.Right && cut.Top < cut.Bottom)) return false;
  source = cut;
  return true;
}
}  // namespace

bool T3DDrawer::PreloadTexture(TImage* image, const TImageDrawParams& params, bool inSteps,
                               const std::function<bool()>& stopped) {
  if (!TextureSource || !image) return true;
  // True with nothing made; otherwise the upload's result.
  TMultiTexture6* texture = TextureSource->GetTexture(image, KeyOf(params));
  if (!texture) return true;
  texture->Mipmapped = 1;
  if (inSteps) texture->PooledOnly = 1;
  return texture->Upload(stopped);
}

bool T3DDrawer::PreloadTexturePart(TImage* image, const TImageDrawParams& params, TRef<TSysBitmap> part,
                                   TPictureBudget::TCharge charge, const std::function<bool()>& stopped) {
  // Only a part is made here: a whole picture goes through PreloadTexture.
  if (!TextureSource || !image || !part || params.Part.IsEmpty()) return true;
  const TTexKey key = KeyOf(params);
  TRef<TMultiTexture6> made = CreateKeyedMultiTexture(TextureSource->Manager.get(), part.get(), key);
  // The charge moves with the texture. When AddTexture keeps an older texture, the new one is
  // dropped together with the charge.
  made->SourceCharge = std::move(charge);
  TMultiTexture6* texture = TextureSource->AddTexture(image, key, std::move(made));
  if (!texture) return true;
  texture->Mipmapped = 1;
  texture->PooledOnly = 1;
  return texture->Upload(stopped);
}

int64_t T3DDrawer::TextureRoom(TImage* image, const TImageDrawParams& params) {
  if (!TextureSource || !image) return 0;
  if (!params.Part.IsEmpty())
    return TextureSource->Manager->PictureTextureBytes(params.Part.Width(), params.Part.Height(), true);
  // Levels are clamped to 0..30 before the level's sides are reduced.
  const int32_t level = std::clamp(params.Level, 0, 30);
  return TextureSource->Manager->PictureTextureBytes(int32_t(ReducedSide(image->Info.Size.X, level)),
                                                     int32_t(ReducedSide(image->Info.Size.Y, level)), true);
}

bool T3DDrawer::ReserveTextureRoom(TImage* image, const TImageDrawParams& params, TPictureBudget::TCharge& room,
                                   int64_t leave) {
  // An earlier reservation in room is let go first, so it is not counted twice.
  room.Release();
  const int64_t bytes = TextureRoom(image, params);
  leave = std::max<int64_t>(leave, 0);
  // A negative size reserves nothing and fails. Nothing to reserve and nothing to leave succeeds
  // without a charge.
  if (bytes < 0 || (bytes == 0 && leave == 0)) return bytes == 0;
  // With zero bytes and some to leave, this still checks that the bytes to leave are free.
  if (!TextureSource->Manager->ChargeTile(bytes + leave, room)) return false;
  // The bytes to leave go back at once: charged with the room, they were free.
  room.Split(leave);
  return true;
}

int64_t T3DDrawer::TextureRoomLeft() {
  TPictureBudget& budget = PictureTextures();
  const int64_t idle = TextureSource ? TextureSource->Manager->IdleTileBytes() : 0;
  // Budget left over, floored at 0, plus the idle tile bytes.
  return std::max<int64_t>(budget.GetLimit() - budget.InUse(), 0) + idle;
}

void T3DDrawer::ReleaseTexture(TImage* image, const TImageDrawParams& params) {
  if (!TextureSource || !image) return;
  // With no store, nothing happens and nothing is made.
  if (TTexStore* store = GetTexStore(image, false)) store->Remove(TextureSource->Manager.get(), KeyOf(params));
}

namespace {
// The picture's texture for params on the drawer's device, if made.
TRef<TMultiTexture6> FindTexture(TTextureSource* source, TImage* image, const TImageDrawParams& params) {
  TTexStore* store = source && image ? GetTexStore(image, false) : nullptr;
  if (!store) return nullptr;
  std::lock_guard<std::mutex> guard(store->Lock);
  TTexItem* item = store->Find(source->Manager.get(), KeyOf(params));
  // A reference is returned, so the texture outlives the guard even if Remove runs meanwhile.
  return item ? item->Texture : nullptr;
}
}  // namespace

bool T3DDrawer::TextureAwaitsRoom(TImage* image, const TImageDrawParams& params) {
  TRef<TMultiTexture6> texture = FindTexture(TextureSource.get(), image, params);
  if (!texture) return false;
  {
    // One another thread makes meanwhile is not waited for: it may get its room.
    std::unique_lock<std::recursive_mutex> guard(texture->Lock, std::try_to_lock);
    // A texture that is free and not refused is not waiting.
    if (guard.owns_lock() && !texture->Refused) return false;
  }
  const int64_t bytes = TextureRoom(image, params);
  // Only a texture that could fit within the whole budget is said to wait. Example: one larger
  // than the limit gives false.
  return bytes >= 0 && bytes <= PictureTextures().GetLimit();
}

bool T3DDrawer::TextureOnDevice(TImage* image, const TImageDrawParams& params) {
  TRef<TMultiTexture6> texture = FindTexture(TextureSource.get(), image, params);
  return texture && texture->OnDevice();
}

bool T3DDrawer::SendTextureAhead(TImage* image, const TImageDrawParams& params, int64_t bytes) {
  TRef<TMultiTexture6> texture = FindTexture(TextureSource.get(), image, params);
  // With no texture made, there is nothing to send, and the result is true.
  return !texture || texture->SendAhead(bytes);
}

bool T3DDrawer::SendTextureAhead(TImage* image, const TImageDrawParams& params, int64_t bytes,
                                 const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v) {
  TRef<TMultiTexture6> texture = FindTexture(TextureSource.get(), image, params);
  if (!texture) return true;
  // Placed as DrawImage places the level's texels.
  const double s = std::ldexp(1.0, params.Level);
  TFloatPoint levelOffset{float(offset.X / s), float(offset.Y / s)};
  TFloatRect unused;
  ToPartTexels(params.Part, unused, levelOffset);
  const T3DPoint levelU = Scale(u, s), levelV = Scale(v, s);
  // The lambda captures locals by reference and is used only during the call.
  return texture->SendAhead(
      bytes, [&](const TFloatRect& rect) { return MayShow(origin, levelOffset, levelU, levelV, rect); });
}

bool T3DDrawer::MayShow(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                        const TFloatRect& rect) const {
  const double w = DeviceRect.Width(), h = DeviceRect.Height();
  // An empty device, or a corner at or behind the eye, answers true.
  if (!(w > 0 && h > 0)) return true;
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const TFloatPoint corner : {TFloatPoint{rect.Left, rect.Top}, TFloatPoint{rect.Right, rect.Top},
                                   TFloatPoint{rect.Right, rect.Bottom}, TFloatPoint{rect.Left, rect.Bottom}}) {
    const T3DPoint p = FramePoint(origin, offset, u, v, corner.X, corner.Y);
    // At or behind the viewer: it runs off the device on every side.
    if (!(p.Z > EyePoint.Z)) return true;
    const TFloatPoint q = ProjectToPixels(p);
    minX = std::min(minX, double(q.X));
    maxX = std::max(maxX, double(q.X));
    minY = std::min(minY, double(q.Y));
    maxY = std::max(maxY, double(q.Y));
  }
  // The check allows one device size around the device. Example: 1920 wide accepts projected x
  // from -1920 to 3840.
  return maxX >= DeviceRect.Left - w && minX <= DeviceRect.Right + w && maxY >= DeviceRect.Top - h &&
         minY <= DeviceRect.Bottom + h;
}

bool T3DDrawer::ShowsOnlyWithin(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                                const TFloatRect& drawn, const TFloatRect& within) const {
  const double w = DeviceRect.Width(), h = DeviceRect.Height();
  // An empty device is never enough to prove the answer, so it gives false.
  if (!(w > 0 && h > 0)) return false;
  // A few pixels beyond the device: the sampling's reach and the edges'
  // fringes.
  const double margin = 4;
  auto offDevice = [&](const TFloatRect& rect) {
    // An empty band shows nothing, so it counts as off the device.
    if (!(rect.Left < rect.Right && rect.Top < rect.Bottom)) return true;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const TFloatPoint corner : {TFloatPoint{rect.Left, rect.Top}, TFloatPoint{rect.Right, rect.Top},
                                     TFloatPoint{rect.Right, rect.Bottom}, TFloatPoint{rect.Left, rect.Bottom}}) {
      const T3DPoint p = FramePoint(origin, offset, u, v, corner.X, corner.Y);
      // A corner at or behind the eye, or a projection that is not finite, means the band may
      // show.
      if (!(p.Z > EyePoint.Z)) return false;
      const TFloatPoint q = ProjectToPixels(p);
      if (!std::isfinite(q.X) || !std::isfinite(q.Y)) return false;
      minX = std::min(minX, double(q.X));
      maxX = std::max(maxX, double(q.X));
      minY = std::min(minY, double(q.Y));
      maxY = std::max(maxY, double(q.Y));
    }
    // A plane's quad in front of the eye projects within its corners'.
    return maxX < DeviceRect.Left - margin || minX > DeviceRect.Right + margin || maxY < DeviceRect.Top - margin ||
           minY > DeviceRect.Bottom + margin;
  };
  // What of `drawn` lies outside `within`: the bands above and below it,
  // and left and right of it between them.
  const float top = std::clamp(within.Top, drawn.Top, drawn.Bottom);
  const float bottom = std::clamp(within.Bottom, top, drawn.Bottom);
  const float left = std::clamp(within.Left, drawn.Left, drawn.Right);
  const float right = std::clamp(within.Right, left, drawn.Right);
  return offDevice({drawn.Left, drawn.Top, drawn.Right, top}) &&
         offDevice({drawn.Left, bottom, drawn.Right, drawn.Bottom}) &&
         offDevice({drawn.Left, top, left, bottom}) && offDevice({right, top, drawn.Right, bottom});
}

bool T3DDrawer::ReadBackBuffer(TBitmap* bitmap) {
  // Frames not being captured read nothing and succeed.
  if (Purpose != TFramePurpose::Captured) return true;
  T3DRenderer* renderer = Renderer();
  T3DSurface* back = nullptr;
  if (!renderer || !renderer->GetBackBuffer(back) || !back) return false;
  return back->ReadPixels(bitmap);
}

TRef<TImage> T3DDrawer::CaptureFrame() {
  if (!Screen) return nullptr;
  // An opaque format found by name is preferred; otherwise the bitmap takes PixelFormatA8R8G8B8.
  TPixelFormat* opaque = FindPixelFormat ? FindPixelFormat(u"X8R8G8B8") : nullptr;
  TRef<TSysBitmap> bitmap =
      NewSysBitmap(Screen->Bounds.Width(), Screen->Bounds.Height(), opaque ? opaque : PixelFormatA8R8G8B8);
  if (!ReadBackBuffer(bitmap.get())) return nullptr;
  return ImageFromBitmap(bitmap.get(), true, u"");
}

TRef<T3DYUV> T3DDrawer::CreateYUVImage(int32_t width, int32_t height, bool rgba) {
  TRef<T3DYUV> image = New<T3DYUV>(Screen, width, height, rgba);
  // The list holds raw pointers; the release callback takes each image out of it.
  image->OnRelease = [this](T3DYUV* dying) { std::erase(YUVImages, dying); };
  YUVImages.push_back(image.get());
  return image;
}

// --- Drawing operations -------------------------------------------------------------------

bool T3DDrawer::DrawImage(TImage* image, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                          const T3DPoint& v, const TImageDrawParams& params) {
  if (!image) return true;
  TList* tags = image->GetTags();
  int32_t index = 0;
  TCustomTexture* attached = nullptr;
  // A texture attached to the picture's tags is drawn in place of the store's textures.
  if (tags && tags->FindInstanceOf<TCustomTexture>(index))
    attached = static_cast<TCustomTexture*>(static_cast<TRefObject*>(tags->GetItem(index)));
  bool premultiplied = params.Premultiplied || (attached && attached->Premultiplied);
  TMultiTexture6* texture = nullptr;
  T3DPoint u2, v2;
  TFloatPoint offset2;
  TFloatRect source;
  TARGB colour = 0;
  int32_t drawnLevel = params.Level;
  if (attached) {
    attached->NearestFilter = params.Filtering == fm_Nearest;
    // The attached texture works in picture pixels, scaled by ImageScaleX and ImageScaleY.
    double sx = ImageScaleX, sy = ImageScaleY;
    if (IsEmptyRect(params.Crop))
      source = TFloatRect{0, 0, float(image->Info.Size.X), float(image->Info.Size.Y)};
    else
      source = TFloatRect{float(params.Crop.Left / sx), float(params.Crop.Top / sy), float(params.Crop.Right / sx),
                          float(params.Crop.Bottom / sy)};
    offset2 = TFloatPoint{float(offset.X / sx), float(offset.Y / sy)};
    u2 = Scale(u, sx);
    v2 = Scale(v, sy);
  } else {
    if (!TextureSource) return true;
    TTexKey key = KeyOf(params);
    bool busy = false;
    texture = TextureSource->GetTexture(image, key, &busy);
    // When the level is still being made, a coarser texture stands in, and LevelAwaited records
    // the wait.
    if (busy) {
      LevelAwaited = true;
      texture = TextureSource->FindCoarserTexture(image, key);
    }
    if (!texture) return true;
    drawnLevel = key.Level;
    // A texel of level L covers 2^L picture pixels. Example: level 1 halves the offset and doubles
    // u and v.
    double s = std::ldexp(1.0, drawnLevel);
    offset2 = TFloatPoint{float(offset.X / s), float(offset.Y / s)};
    u2 = Scale(u, s);
    v2 = Scale(v, s);
    texture->ColourModulate = params.Tinted || params.GradeMode != 0;
    texture->TintColour = params.TintColour;
    texture->Tag = params.Tag;
    // Example: 50 % gives nearbyint(127.5) = 128, where TruncOpacity gives 127.
    texture->Opacity = int32_t(std::clamp(std::nearbyint(params.Opacity * 2.55), 0.0, 255.0));
    texture->NearestFilter = params.Filtering == fm_Nearest;
    texture->Mipmapped = 1;
    texture->LodBias = params.LodBias;
    texture->SmoothEdges = params.SmoothEdges;
    // A part with no crop starts from the whole level's size; ToPartTexels then cuts it to the
    // part.
    if (IsEmptyRect(params.Crop) && !params.Part.IsEmpty())
      source = TFloatRect{0, 0, float(ReducedSide(image->Info.Size.X, std::clamp(params.Level, 0, 30))),
                          float(ReducedSide(image->Info.Size.Y, std::clamp(params.Level, 0, 30)))};
    else if (IsEmptyRect(params.Crop))
      source = TFloatRect{0, 0, float(texture->SourceRect.Width()), float(texture->SourceRect.Height())};
    else
      source = TFloatRect{float(params.Crop.Left / s), float(params.Crop.Top / s), float(params.Crop.Right / s),
                          float(params.Crop.Bottom / s)};
  }
  // Bounds are tracked before the cut to ink.
  TrackRectBounds(origin, offset2, u2, v2, source);
  T3DRenderer* renderer = Renderer();
  bool plainPipeline = ShaderStack.empty() && renderer && renderer->BlendMode != bmMaximum;
  // Only store textures are cut to ink; an ink that leaves nothing draws nothing and still returns
  // true.
  if (texture && !CropToInk(image, params, plainPipeline, origin, u2, v2, Screen->ScaleX, Screen->ScaleY,
                            std::ldexp(1.0, drawnLevel), source))
    return true;
  if (texture) {
    ToPartTexels(params.Part, source, offset2);
    // A source that is empty after the cut to the part draws nothing and returns true.
    if (!(source.Left < source.Right && source.Top < source.Bottom)) return true;
  }
  bool grading = params.GradeMode == 1 || params.GradeMode == 2;
  TShader* shader = nullptr;
  // Premultiplied input without grading takes the premultiplied shader; straight input without
  // grading takes none.
  if (params.GradeMode == 0 && premultiplied)
    shader = ShaderOf(csPremul4);
  else if (params.GradeMode == 1)
    shader = ShaderOf(premultiplied ? csColorGradePrem : csColorGrading);
  else if (params.GradeMode == 2)
    shader = ShaderOf(premultiplied ? csColorGradeLinearPrem : csColorGradeLinear);
  if (shader) PushShader(shader);
  // Known only now: whether a shader takes the colour straight.
  if (attached)
    colour = Screen->TextureColour(attached->Premultiplied != 0, 255, 255, 255, TruncOpacity(params.Opacity));
  if (grading) {
    BindStage(1, params.GradeTable1);
    BindStage(2, params.GradeTable2);
    SetConstant(0, params.GradeAmount);
  }
  if (texture) {
    // A texture sent ahead leaves its tiles out of view waiting.
    std::function<bool(const TFloatRect&)> shown;
    // Only textures sent in steps get the visibility test.
    if (texture->PooledOnly)
      shown = [&](const TFloatRect& rect) { return MayShow(origin, offset2, u2, v2, rect); };
    texture->Draw(TQuadFrame{origin, u2, v2}, offset2, EyePoint, source, shown);
  } else if (params.SmoothEdges) {
    TEdgeMesh mesh;
    // All four edge bits (1, 2, 4, 8), as in DrawBox, are smoothed.
    uint8_t edges = 15;
    Screen->BuildEdgeMesh(mesh, origin, offset2, u2, v2, EyePoint, source, edges);
    Screen->DrawEdgeMesh(std::span<TCustomTexture* const>(&attached, 1), 1, mesh, colour, colour, colour, colour,
                         edges);
  } else {
    Screen->DrawTexturedQuad(std::span<TCustomTexture* const>(&attached, 1), 1, origin, offset2, u2, v2,
                             std::span<const TFloatRect>(&source, 1), colour, colour, colour, colour);
  }
  if (shader) PushShader(nullptr);
  if (grading) {
    BindStage(1, nullptr);
    BindStage(2, nullptr);
  }
  // Only a texture that was refused gives false.
  return !(texture && texture->Refused);
}

void T3DDrawer::DrawVideoFrame(TYUVImage* frame, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                               const T3DPoint& v, const TVideoDrawParams& params) {
  auto* yuv = dynamic_cast<T3DYUV*>(frame);
  Assert(yuv != nullptr, u"", DrawManager3D3Unit, 1162);
  Assert(!IsEmptyRect(params.Crop), u"", DrawManager3D3Unit, 1170);
  TARGB colour = MakeARGB(255, 255, 255, TruncOpacity(params.Opacity));
  const TFloatRect& luma = params.Crop;
  // The chroma rect is the luma rect halved.
  TFloatRect chroma{luma.Left * 0.5f, luma.Top * 0.5f, luma.Right * 0.5f, luma.Bottom * 0.5f};
  TrackRectBounds(origin, offset, u, v, luma);
  TEdgeMesh mesh;
  uint8_t edges = 15;
  // The mesh is built only for smooth edges and is used only by the planar and RGBA draws.
  if (params.SmoothEdges) Screen->BuildEdgeMesh(mesh, origin, offset, u, v, EyePoint, luma, edges);
  // The same condition that made the frame planar.
  bool yuvShaders = IsPlanarVideoLevel(GetShaderLevel());
  auto drawQuad = [&](std::span<TCustomTexture* const> textures, std::span<const TFloatRect> rects, bool smooth) {
    if (smooth)
      Screen->DrawEdgeMesh(textures, 1, mesh, colour, colour, colour, colour, edges);
    else
      Screen->DrawTexturedQuad(textures, 1, origin, offset, u, v, rects, colour, colour, colour, colour);
  };
  if (yuvShaders && yuv->YPlane) {
    TComposerShader kind;
    float offsY[2] = {0, 0};
    // Deinterlace 2 shifts the two fields in opposite directions.
    if (params.Deinterlace == 2) {
      offsY[0] = 1.0f;
      offsY[1] = -1.0f;
    }
    // A grading table overrides the conversion matrix.
    const bool matrix = params.Matrix && !params.GradeTable1;
    if (!params.ChromaKey) {
      Assert(params.Deinterlace <= 2, u"", DrawManager3D3Unit, 1216);
      kind = params.Deinterlace == 0 ? (matrix ? csVideoMatrix : csColorGradeVideo)
                                     : (matrix ? csVideoMatrixDeinter : csColorGradeDeinter);
    } else {
      Assert(params.Deinterlace <= 2, u"", DrawManager3D3Unit, 1196);
      kind = params.Deinterlace == 0 ? (matrix ? csVideoMatrixChromaKey : csColorGradeChromaKey)
                                     : (matrix ? csVideoMatrixChromaDeinter : csColorGradeChromaDeinter);
    }
    PushShader(ShaderOf(kind));
    if (matrix) {
      const TYuvFactors& m = *params.Matrix;
      SetConstant(5, m.YScale, m.YOffset, m.ChromaCentre);
      SetConstant(6, m.RV, m.GU, m.GV, m.BU);
    }
    if (params.ChromaKey) {
      SetConstant(3, params.KeyThreshold, params.KeyThreshold > 0 ? 1 / params.KeyThreshold : 0);
      SetConstant(4, params.KeyU, params.KeyV);
    }
    int32_t padded = yuv->YPlane->PaddedHeight;
    SetConstant(0, params.GradeAmount);
    // The padded luma height and its reciprocal; a height of 0 gives 0 for the reciprocal.
    SetConstant(1, float(padded), padded > 0 ? 1.0f / padded : 0);
    SetConstant(2, offsY[0], offsY[1]);
    BindStage(3, params.GradeTable1);
    BindStage(4, params.GradeTable2);
    TCustomTexture* planes[2] = {yuv->YPlane.get(), yuv->UVPlane.get()};
    TFloatRect rects[2] = {luma, chroma};
    drawQuad(planes, rects, params.SmoothEdges != 0);
    PushShader(nullptr);
    BindStage(3, nullptr);
    BindStage(4, nullptr);
    return;
  }
  // Without YUV shaders, or without an RGBA texture, the frame is drawn as RGBA or grey, with no
  // grading and no smooth edges.
  if (!yuvShaders || !yuv->RGBATexture) {
    TCustomTexture* fallback = yuv->RGBATexture ? static_cast<TCustomTexture*>(yuv->RGBATexture.get())
                                                : static_cast<TCustomTexture*>(yuv->GreyTexture.get());
    // With neither texture, nothing is drawn.
    if (!fallback) return;
    drawQuad(std::span<TCustomTexture* const>(&fallback, 1), std::span<const TFloatRect>(&luma, 1), false);
    return;
  }
  TCustomTexture* rgba = yuv->RGBATexture.get();
  if (params.GradeMode == 0) {
    drawQuad(std::span<TCustomTexture* const>(&rgba, 1), std::span<const TFloatRect>(&luma, 1),
             params.SmoothEdges != 0);
    return;
  }
  PushShader(ShaderOf(params.GradeMode == 1 ? csColorGrading : csColorGradeLinear));
  BindStage(1, params.GradeTable1);
  BindStage(2, params.GradeTable2);
  SetConstant(0, params.GradeAmount);
  drawQuad(std::span<TCustomTexture* const>(&rgba, 1), std::span<const TFloatRect>(&luma, 1),
           params.SmoothEdges != 0);
  PushShader(nullptr);
  BindStage(1, nullptr);
  BindStage(2, nullptr);
}

void T3DDrawer::DrawBox(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                        const TBoxDrawParams& params) {
  // An opacity of 0 or less, or NaN, draws nothing.
  if (!(params.Opacity > 0)) return;
  // a is the box's top left; offset moves it against u and v.
  T3DPoint a = Add(origin, Add(Scale(u, -double(offset.X)), Scale(v, -double(offset.Y))));
  T3DPoint u2 = Scale(u, params.ScaleX), v2 = Scale(v, params.ScaleY);
  T3DPoint b = Add(a, u2), c = Add(a, v2), d = Add(b, v2);
  // The corners go round in order a, b, d, c.
  TrackQuadBounds(a, b, d, c);
  TARGB corners[4];
  BoxCornerColours(params.Mode, ScaleAlphaPercent(params.Colour1, params.Opacity),
                   ScaleAlphaPercent(params.Colour2, params.Opacity), corners);
  // Edge bits: 1 left, 2 top, 4 right, 8 bottom.
  uint8_t edges = (params.EdgeLeft ? 1 : 0) | (params.EdgeTop ? 2 : 0) | (params.EdgeRight ? 4 : 0) |
                  (params.EdgeBottom ? 8 : 0);
  if (!edges) {
    Screen->FillQuad(a, b, c, d, corners[0], corners[1], corners[2], corners[3]);
    return;
  }
  // The antialiaser is made on first need and kept.
  if (!BoxAntialiaser) BoxAntialiaser = New<TBoxAntialiaser>(Screen);
  BoxAntialiaser->DrawBox(a, EyePoint, u2, v2, corners[0], corners[1], corners[2], corners[3], edges);
}

void T3DDrawer::DrawBoxFrame(const T3DPoint& origin, const T3DPoint& u, const T3DPoint& v, TFloatPoint offset,
                             TFloatPoint thickness, TFloatPoint size, TARGB colour, float opacity,
                             uint8_t smoothEdges) {
  if (!(thickness.X > 0 && thickness.Y > 0)) return;
  float tx = thickness.X, ty = thickness.Y, w = size.X, h = size.Y;
  TBoxDrawParams p;
  p.Colour1 = colour;
  p.Opacity = opacity;
  TBoxDrawParams left = p;
  left.EdgeLeft = left.EdgeTop = left.EdgeBottom = smoothEdges;
  left.ScaleX = tx;
  left.ScaleY = h;
  // The left and right sides take the full height; the top and bottom fit between them.
  DrawBox(origin, offset, u, v, left);
  TBoxDrawParams right = left;
  right.EdgeLeft = 0;
  right.EdgeRight = smoothEdges;
  // Example: width 100 and thickness 10 put the right side at 90 to 100, and the top and bottom at
  // 10 to 90.
  DrawBox(origin, TFloatPoint{offset.X - w + tx, offset.Y}, u, v, right);
  TBoxDrawParams top = p;
  top.EdgeTop = smoothEdges;
  top.ScaleX = w - 2 * tx;
  top.ScaleY = ty;
  DrawBox(origin, TFloatPoint{offset.X - tx, offset.Y}, u, v, top);
  TBoxDrawParams bottom = top;
  bottom.EdgeTop = 0;
  bottom.EdgeBottom = smoothEdges;
  DrawBox(origin, TFloatPoint{offset.X - tx, offset.Y - h + ty}, u, v, bottom);
}

void T3DDrawer::FillParallelogram(TFloatPoint p, TFloatPoint q, TFloatPoint r, TARGB colour) {
  TBoxDrawParams box;
  box.Mode = 8;
  box.Colour1 = colour;
  // The colour's alpha becomes the opacity in percent. Example: alpha 255 gives 100, which
  // ScaleAlphaPercent leaves as it is.
  box.Opacity = float((colour >> 24) / 255.0 * 100);
  DrawBox(T3DPoint{p.X, p.Y, 0}, TFloatPoint{0, 0}, T3DPoint{q.X - p.X, q.Y - p.Y, 0},
          T3DPoint{r.X - p.X, r.Y - p.Y, 0}, box);
}

void T3DDrawer::FillOutsideView(TFColor colour) {
  TRect pixel = ViewParams.PixelRect;
  TRect view = GetViewRect();
  // The view rect is moved into device pixels by the PixelRect's top left.
  view = TRect{view.Left + pixel.Left, view.Top + pixel.Top, view.Right + pixel.Left, view.Bottom + pixel.Top};
  // The pixel rect is widened by one pixel on every side.
  TRect p{pixel.Left - 1, pixel.Top - 1, pixel.Right + 1, pixel.Bottom + 1};
  TARGB c = FColorToARGB(colour, 255);
  // The top and bottom bars span the whole width; the left and right bars lie between them.
  const TRect bars[4] = {TRect{p.Left, p.Top, p.Right, view.Top}, TRect{p.Left, view.Top, view.Left, view.Bottom},
                         TRect{view.Right, view.Top, p.Right, view.Bottom},
                         TRect{p.Left, view.Bottom, p.Right, p.Bottom}};
  for (const TRect& bar : bars)
    if (!bar.IsEmpty()) ClearRect(c, bar);
}

void T3DDrawer::DrawMasked(TDrawItem* mask, TDrawItem* content, TImage* pattern, double opacity) {
  // The mask needs shaders, so below level 1 nothing is drawn.
  if (GetShaderLevel() < 1) return;
  TDrawParams saved;
  Screen->GetViewParams(saved);
  TDrawParams target;
  ToTargetSpace(target, saved);
  TRef<TRenderTargetTexture> c = TargetPool->Acquire(Screen);
  Screen->SetRenderTarget(c->GetDeviceTexture(), 0, 0);
  ClearTarget(c.get(), 0);
  if (pattern && pattern->Info.Size.X > 0 && pattern->Info.Size.Y > 0) {
    SetTargetOrigin(TFloatPoint{0, 0});
    int32_t pw = pattern->Info.Size.X, ph = pattern->Info.Size.Y;
    TImageDrawParams defaults;
    // The pattern is tiled from the origin past the target's far edges. Example: width 2048 and
    // pattern 300 give tiles i = 0..7.
    for (int32_t i = 0; i <= (c->Width - 1) / pw + 1; ++i)
      for (int32_t j = 0; j <= (c->Height - 1) / ph + 1; ++j)
        DrawImage(pattern, T3DPoint{float(i * pw), float(j * ph), 0}, TFloatPoint{0, 0}, UnitU, UnitV, defaults);
  }
  DrawItemAt(content, target);
  Screen->SetRenderTarget(nullptr, 0, 0);
  TRef<TRenderTargetTexture> m = TargetPool->Acquire(Screen);
  Screen->SetRenderTarget(m->GetDeviceTexture(), 0, 0);
  // The mask target starts opaque black.
  Screen->Clear(0xFF000000, true);
  DrawItemAt(mask, target);
  Screen->SetRenderTarget(nullptr, 0, 0);
  T3DRenderer* renderer = Renderer();
  // Separate alpha blending applies only to this quad; plain alpha blending is restored after it.
  if (renderer) renderer->SetBlendMode(bmSeparateAlpha);
  PushShader(ShaderOf(csPremul3));
  TARGB colour = MakeARGB(255, 255, 255, uint32_t(std::clamp(std::nearbyint(opacity * 2.55), 0.0, 255.0)));
  SetTargetOrigin(TFloatPoint{float(saved.PixelRect.Left), float(saved.PixelRect.Top)});
  TCustomTexture* textures[2] = {m.get(), c.get()};
  TFloatRect rects[2] = {ContentRect(c.get()), ContentRect(c.get())};
  Screen->DrawTexturedQuad(textures, 1, Zero, TFloatPoint{0, 0}, UnitU, UnitV, rects, colour, colour, colour, colour);
  PushShader(nullptr);
  if (renderer) renderer->SetBlendMode(bmAlpha);
  Screen->SetViewParams(saved);
  ViewParams = saved;
  TargetPool->Release(m.get());
  TargetPool->Release(c.get());
}

// --- Transitions ----------------------------------------------------------------------------

TRef<TDrawEffecter> (*CreateEffecterHook)(T3DScreen* screen, TRenderTargetManager* sharedPool) = nullptr;
// Both hooks start null. PrepareTargets uses CreateEffecterHook; DrawTransition hands the whole
// change to DrawTransitionHook.
void (*DrawTransitionHook)(T3DDrawer* drawer, TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition,
                           const TDrawParams& params, TFloatPoint incomingSize) = nullptr;

TDrawParams IncomingSlideParams(const TDrawParams& params, TFloatPoint incomingSize) {
  TDrawParams q = params;
  q.LogicalSize = incomingSize;
  // The incoming logical size is centred in the pixel rect. Example: 1920 × 1080 with incoming
  // 1440 × 1080 gives an origin of (240, 0).
  q.Origin = TFloatPoint{float(params.PixelRect.Left + (params.PixelRect.Width() - incomingSize.X) * 0.5),
                         float(params.PixelRect.Top + (params.PixelRect.Height() - incomingSize.Y) * 0.5)};
  return q;
}

void T3DDrawer::DrawTransition(TDrawItem* outgoing, TDrawItem* incoming, TQivFilter* transition,
                               const TDrawParams& params, TFloatPoint incomingSize) {
  TransitionOutgoing = outgoing;
  // TransitionOutgoing is set only during this call, the hook's included.
  TAtScopeEnd drawn([this] { TransitionOutgoing = nullptr; });
  if (DrawTransitionHook) {
    DrawTransitionHook(this, outgoing, incoming, transition, params, incomingSize);
    return;
  }
  // No transition filters in this program: the change is a cut.
  if (!transition)
    DrawItemAt(outgoing, params);
  else
    DrawItemAt(incoming, IncomingSlideParams(params, incomingSize));
}

void T3DDrawer::EffecterDrawCallback() {
  // With no EffecterItem, nothing is drawn.
  if (EffecterItem) DrawItemAt(EffecterItem, EffecterParams);
}
