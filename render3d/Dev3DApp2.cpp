/*
 * Keeps the 3D drawing state for one screen. T3DScreen gets a renderer from the shared engine for
 * its draw device, and collects triangles in one TVertexBuffer batch that it flushes as a single
 * draw. It also keeps a stack of render targets. Textures, vertex buffers, shaders and colour
 * tables register with their screen through AddResource; the screen walks that list to drop their
 * device copies, rebuild shaders and unlink them when it is disposed. A frame runs BeginScene,
 * then draws, then EndScene, which can upload pending pictures and Present at the paced interval.
 * Each device object's OnRelease calls back into its owner's release method, so the owner must
 * clear that callback before dropping the object itself.
 */
#include "render3d/Dev3DApp2.h"

#include <algorithm>
#include <utility>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/SteadyClock.h"
#include "core/SysLock.h"
#include "core/sxExceptions.h"
#include "core/sxLog.h"
#include "imaging/SysBilinearUtils.h"
#include "render3d/Dev3DDisplay.h"

namespace {
// Unit name given to each Assert below, together with its own id number.
const char* const Dev3DApp2Unit = "Dev3DApp2";

// Guards the resources' links to their screen: the screen's end clears
// them under it, and a resource let go on another thread (a picture's
// tiles, its last reference dropped by a worker) reads and uses its link
// under it. Taken before the screen's own lock.
std::recursive_mutex& ScreenLinks() {
  // A function-local static is built on first use, so resources disposed during program start or
  // end still find the lock.
  static std::recursive_mutex lock;
  return lock;
}
// BeginBatch copies up to this many textures into a stack array, and Flush binds at most this
// many.
constexpr int32_t MaxBatchTextures = 8;

// EngineLock guards Engine and EngineTried, which together form one shared engine that is made on
// demand and dropped by Release3DEngine.
std::mutex EngineLock;
TRef<T3DEngine> Engine;
bool EngineTried = false;

// Two empty rectangles count as equal whatever their coordinates, so a window that stays empty
// while it moves does not rebuild the renderer.
bool SameBounds(const TRect& a, const TRect& b) { return a == b || (a.IsEmpty() && b.IsEmpty()); }

// The product is taken in 64 bits, so a 50000 by 50000 overlap (2.5e9) does not overflow.
int64_t Area(const TRect& r) { return r.IsEmpty() ? 0 : int64_t(r.Width()) * r.Height(); }

// Keeps a projected coordinate inside the single range.
float FiniteSingle(double v) {
  // NaN becomes 0 and infinities clamp to ±FLT_MAX, so the float conversion never yields inf or
  // NaN; 1e40 becomes FLT_MAX.
  if (std::isnan(v)) return 0;
  return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}

// Maps frame coordinates (x, y) to 3D as origin + u·(x − offset.X) + v·(y − offset.Y). With a zero
// origin, u = (1,0,0), v = (0,1,0), offset (10,10) and (x, y) = (15, 12), the result is (5, 2, 0).
T3DPoint FramePoint(const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u, const T3DPoint& v, float x,
                    float y) {
  float s = x - offset.X;
  float t = y - offset.Y;
  return T3DPoint{origin.X + u.X * s + v.X * t, origin.Y + u.Y * s + v.Y * t, origin.Z + u.Z * s + v.Z * t};
}

UnicodeString BoolText(bool value) { return value ? u"True" : u"False"; }
}  // namespace

double DepthFactor = 0;

T3DEngine* Get3DEngine() {
  // After EngineTried is set, a null from CreateEngine is kept and never retried until
  // Release3DEngine resets the flag.
  std::lock_guard<std::mutex> guard(EngineLock);
  // Without a back-end nothing is tried: one installed later still is.
  if (!EngineTried && BackEnd3DClass) {
    EngineTried = true;
    Engine = BackEnd3DClass->CreateEngine();
  }
  return Engine.get();
}

// The engine is moved into a local inside the lock, so its last reference drops after EngineLock
// is released, when the function returns. Clearing EngineTried lets the next Get3DEngine create a
// new one.
void Release3DEngine() {
  TRef<T3DEngine> engine;
  {
    std::lock_guard<std::mutex> guard(EngineLock);
    engine = std::move(Engine);
    EngineTried = false;
  }
}

// Milliseconds from one present's start to the next. A rate below 1 falls back to
// DefaultRefreshRate, and any rate up to 60 gives 15. Faster displays get 1000/rate − 1, at least
// 1: 75 Hz gives 12, 144 Hz gives 5 and 1000 Hz gives 1.
int32_t PresentIntervalForRate(int32_t rate) {
  if (rate < 1) rate = DefaultRefreshRate;
  if (rate < 61) return 15;
  return std::max(1, 1000 / rate - 1);
}

// Gives the smallest power of two that is at least 32 and not below n, plus its inverse, which
// AddTriangle uses to turn texel coordinates into 0..1. For example, 100 gives 128 (inverse
// 0.0078125) and 20 gives 32. A size of 0 or less gives 0 with a zero inverse.
int32_t PaddedTextureSize(int32_t n, double& inverse) {
  if (n <= 0) {
    inverse = 0;
    return 0;
  }
  int32_t p = 32;
  while (p < n) p *= 2;
  inverse = 1.0 / p;
  return p;
}

// The depth-scaled Z is measured from the eye, and x and y shrink toward the eye's x and y by
// −eye.Z/d. Take an eye at (0,0,−10), a depth factor of 1 and the point (5,0,0): d = 10 and x = 5.
// The same point at Z = 10 gives d = 20 and x = 2.5. A depth within 1e-6 of the eye uses a factor
// of 1e6 rather than dividing by zero.
TFloatPoint PerspectiveProject(const T3DPoint& p, const T3DPoint& eye, double depthFactor) {
  double d = double(p.Z) * depthFactor - eye.Z;
  double factor = std::fabs(d) < 0.000001 ? 1000000.0 : 1.0 / d;
  double x = (double(p.X) - eye.X) * -double(eye.Z) * factor + eye.X;
  double y = (double(p.Y) - eye.Y) * -double(eye.Z) * factor + eye.Y;
  return TFloatPoint{FiniteSingle(x), FiniteSingle(y)};
}

// Intersects the ray from the eye through the screen point, which lies at z = 0, with the frame's
// plane. The plane's normal is U×V in depth-scaled units, and the ray reaches the screen at t = 1.
// Take a plane through the origin with U = (1,0,0) and V = (0,1,0): the normal is (0,0,1), both
// dot products equal −eye.Z, t is 1, and the result is the screen point at Z = 0. The final Z is
// divided back by the depth factor unless that factor is zero.
void ProjectScreenPointToPlane(T3DPoint& p, TFloatPoint screenPoint, const TFrame3D& frame, const T3DPoint& eye,
                               double depthFactor) {
  // The ray's z step is −eye.Z, so a zero eye.Z would make the ray parallel to the screen.
  Assert(eye.Z != 0, u"", Dev3DApp2Unit, 438);
  // In depth-scaled units, where the eye and the screen plane live.
  double ox = frame.Origin.X, oy = frame.Origin.Y, oz = double(frame.Origin.Z) * depthFactor;
  double ux = frame.U.X, uy = frame.U.Y, uz = double(frame.U.Z) * depthFactor;
  double vx = frame.V.X, vy = frame.V.Y, vz = double(frame.V.Z) * depthFactor;
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  double dx = double(screenPoint.X) - eye.X, dy = double(screenPoint.Y) - eye.Y, dz = -double(eye.Z);
  double denominator = nx * dx + ny * dy + nz * dz;
  // A ray nearly parallel to the plane keeps its sign but is held 1e-6 away from zero; an exact
  // zero becomes +1e-6.
  if (std::fabs(denominator) < 0.000001) denominator = denominator < 0 ? -0.000001 : 0.000001;
  double t = (nx * (ox - eye.X) + ny * (oy - eye.Y) + nz * (oz - eye.Z)) / denominator;
  double z = double(eye.Z) + t * dz;
  p = T3DPoint{FiniteSingle(eye.X + t * dx), FiniteSingle(eye.Y + t * dy),
               FiniteSingle(depthFactor != 0 ? z / depthFactor : z)};
}

// Builds a frame whose normal is U×V and checks the sign of the eye's third coordinate, as
// FrameCoords3DPersp gives it with DepthFactor. A frame that InitFrame3D rejects counts as facing
// the viewer.
bool IsBehindViewer(const TFrame3D& frame, const T3DPoint& eye) {
  TFrame3D f;
  if (!InitFrame3D(f, frame.Origin, frame.U, frame.V, CrossProduct3D(frame.U, frame.V))) return false;
  return FrameCoords3DPersp(f, eye, DepthFactor).Z < 0;
}

// A corner counts as degenerate when either projected edge is 0.1 pixel or shorter (squared length
// ≤ 0.01). It also counts when cos² of the angle between the edges exceeds 0.99, which means the
// edges are within about 5.7° of parallel.
bool IsDegenerateCorner(TFlatVector a, TFlatVector b) {
  double aa = double(a.X) * a.X + double(a.Y) * a.Y;
  double bb = double(b.X) * b.X + double(b.Y) * b.Y;
  if (aa <= 0.01 || bb <= 0.01) return true;
  double ab = double(a.X) * b.X + double(a.Y) * b.Y;
  return ab * ab / (aa * bb) > 0.99;
}

// Picks the monitor that overlaps rect the most. On a tie the earlier monitor wins, because the
// comparison is strict. With no overlap at all the first monitor is returned, and with no monitors
// the rect itself is.
TRect PickMonitorRect(const TRect& rect) {
  std::vector<TRect> monitors = DisplayInfo().GetMonitorRects();
  if (monitors.empty()) return rect;
  size_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t area = Area(IntersectRects(monitors[i], rect));
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  return monitors[best];
}

// Exact halving uses the packed averaging below. Any other size ratio goes to BilinearResize: a
// level that is 101 pixels wide over one that is 50 wide, for example, is not an exact half.
void DownscaleHalf(TSysBitmap* dst, TSysBitmap* src) {
  Assert(dst && src, u"", Dev3DApp2Unit, 387);
  Assert(dst->PixelFormat == src->PixelFormat, u"", Dev3DApp2Unit, 388);
  Assert(src->PixelFormat == PixelFormatA8R8G8B8 || src->PixelFormat == PixelFormatA8r8g8b8, u"", Dev3DApp2Unit, 389);
  if (src->Width != 2 * dst->Width || src->Height != 2 * dst->Height) {
    BilinearResize(dst, src);
    return;
  }
  // Each channel is the floor of its four samples' mean. A word holds two
  // pixels side by side; each channel's sums sit in 16-bit lanes (four
  // bytes sum to at most 1020): the mip levels of every new texture are
  // made here.
  constexpr uint64_t Lanes = 0x00FF00FF00FF00FFull;
  // Keeps the low byte of each 16-bit half of a 32-bit word once the sums have been divided by
  // four.
  constexpr uint32_t Even = 0x00FF00FFu;
  for (int32_t y = 0; y < dst->Height; ++y) {
    const uint8_t* a = src->Row(2 * y);
    const uint8_t* b = src->Row(2 * y + 1);
    uint8_t* d = dst->Row(y);
    // Each destination pixel reads 8 bytes, which are two source pixels, from each of the two
    // source rows.
    for (int32_t x = 0; x < dst->Width; ++x, a += 8, b += 8, d += 4) {
      uint64_t top, bottom;
      std::memcpy(&top, a, 8);
      std::memcpy(&bottom, b, 8);
      // Bytes 0, 2, 4 and 6 of both rows go into even lanes and bytes 1, 3, 5 and 7 into odd
      // lanes, with both rows' samples added per lane.
      uint64_t even = (top & Lanes) + (bottom & Lanes);
      uint64_t odd = ((top >> 8) & Lanes) + ((bottom >> 8) & Lanes);
      // Adding the upper 32 bits folds the right-hand pixel's lanes onto the left one's, so each
      // 16-bit lane now holds the sum of four samples.
      uint32_t evenSum = uint32_t(even + (even >> 32)), oddSum = uint32_t(odd + (odd >> 32));
      // The shift by 2 floors the division by four, and the mask drops the two bits that slid in
      // from the next lane. For example, the samples 10, 11, 12 and 13 sum to 46 and give 11.
      uint32_t mean = ((evenSum >> 2) & Even) | (((oddSum >> 2) & Even) << 8);
      std::memcpy(d, &mean, 4);
    }
  }
}

// --- Screen parts ---------------------------------------------------------------------

void TRenderTargetWrapper::Create(TPoint offset, T3DSurface* surface) {
  // Offset is where this target sits in screen pixels; SetRenderTarget restores it as TargetOffset
  // when the target is popped back to.
  TRefObject::Create();
  Offset = offset;
  Surface = TRef<T3DSurface>::Share(surface);
}

// The event is pushed onto the front of the screen's singly linked Events list. An event made with
// a null screen is never notified.
void TScreenEvent::Create(T3DScreen* screen, TCallback callback) {
  TRefObject::Create();
  Callback = std::move(callback);
  if (!screen) return;
  Screen = screen;
  Next = screen->Events;
  screen->Events = this;
}

// Screen is null once the screen has been disposed, but NotifyEvents stops at any event without a
// screen, so it never calls back with one.
void TScreenEvent::Notify(int32_t code, int32_t argument) {
  if (Callback) Callback(Screen, code, argument);
}

// Unlinks the event by walking the link pointers. After the screen's Dispose has cleared Screen,
// there is no list left to touch.
void TScreenEvent::Dispose() {
  if (Screen) {
    TScreenEvent** link = &Screen->Events;
    while (*link && *link != this) link = &(*link)->Next;
    if (*link) *link = Next;
  }
  Screen = nullptr;
  Next = nullptr;
  TRefObject::Dispose();
}

// This object lives as an attachment of the draw device. When it is disposed, it clears the
// screen's Device and Messenger so the screen stops drawing through that device.
void TDeviceKilledMessenger::Create(T3DScreen* screen) {
  TRefObject::Create();
  Screen = screen;
}

void TDeviceKilledMessenger::Dispose() {
  if (Screen) {
    Screen->Device = nullptr;
    Screen->Messenger = nullptr;
    Screen = nullptr;
  }
  TRefObject::Dispose();
}

// --- Screen --------------------------------------------------------------------------------

void T3DScreen::Create() {
  // The batch's Create registers it as one of this screen's resources, so device changes release
  // its vertex list too.
  TRefObject::Create();
  PresentInterval = PresentIntervalForRate(DisplayRefreshRate());
  Batch = New<TVertexBuffer>(this);
}

// A full-screen device uses the whole monitor it mostly covers; a windowed one uses its own
// rectangle.
TRect T3DScreen::DeviceBounds() const {
  TRect rect = Device->GetOriginRect();
  return Device->FullScreen ? PickMonitorRect(rect) : rect;
}

// Returns early when the device, its full-screen state and its bounds all match what the screen
// already uses. Otherwise the screen's messenger moves from the old device to the new one, or a
// new messenger is made, and the renderer is rebuilt.
void T3DScreen::AssignDevice(TDrawDevice* device) {
  Assert(device != nullptr, u"", Dev3DApp2Unit, 585);
  TRect rect = device->GetOriginRect();
  TRect bounds = device->FullScreen ? PickMonitorRect(rect) : rect;
  GetLog()->WriteRect(u"T3DScreen.AssignDevice, bounds= ", bounds);
  if (device == Device && device->FullScreen == Exclusive && SameBounds(bounds, Bounds)) return;
  bool changed = device != Device;
  if (changed) {
    TRef<TRefObject> messenger;
    if (Device && Messenger) messenger = Device->TakeAttachment(Messenger);
    if (!messenger) {
      TRef<TDeviceKilledMessenger> made = New<TDeviceKilledMessenger>(this);
      Messenger = made.get();
      messenger = std::move(made);
    }
    device->AddAttachment(std::move(messenger));
  }
  // Device copies are dropped when the device changes, or when the old or new state is full
  // screen. A windowed bounds change keeps them.
  if (changed || Exclusive || device->FullScreen) ReleaseDeviceObjects();
  Bounds = bounds;
  Device = device;
  Exclusive = device->FullScreen;
  DeviceStamp = device->Stamp;
  CreateRenderer();
}

// Empty bounds return before anything changes, so the old renderer and view stay as they are. Each
// later failure leaves Renderer null, so HasDevice is false and drawing is skipped until a
// BeginScene rebuilds it.
void T3DScreen::CreateRenderer() {
  if (Bounds.IsEmpty()) return;
  float w = float(Bounds.Width()), h = float(Bounds.Height());
  View.PixelRect = TRect{0, 0, Bounds.Width(), Bounds.Height()};
  View.ViewRect = TFloatRect{0, 0, w, h};
  View.LogicalSize = TFloatPoint{w, h};
  ReleaseRenderer();
  if (!Device) {
    GetLog()->Write(u"No window to draw");
    return;
  }
  T3DEngine* engine = Get3DEngine();
  if (!engine || !engine->CheckDevice()) {
    GetLog()->Write(u"Can't init");
    return;
  }
  Adapter = engine->GetAdapterForRect(Bounds);
  TAdapterMode mode;
  if (!engine->GetAdapterMode(mode, Adapter)) {
    GetLog()->Write(u"Can't GetDisplayMode");
    return;
  }
  mode.Adapter = Adapter;
  Renderer = engine->CreateRenderer(Device, mode);
  // The callback holds a raw this; ReleaseRenderer and Dispose clear it before they drop the
  // renderer.
  if (Renderer) Renderer->OnRelease = [this] { ReleaseRenderer(); };
}

// The callback is cleared before the last reference drops, so dropping the renderer cannot call
// back into this method. Setting DeviceUsable to 0 makes the next usable BeginScene recreate
// shaders. The target wrappers are cleared because they hold surfaces of the old renderer.
void T3DScreen::ReleaseRenderer() {
  TRef<T3DRenderer> renderer = std::move(Renderer);
  if (renderer) renderer->OnRelease = nullptr;
  renderer.reset();
  DeviceUsable = 0;
  TargetStack.clear();
  NotifyEvents(seRendererReleased, 0);
}

// The walk stops at the first event whose screen was cleared.
void T3DScreen::NotifyEvents(int32_t code, int32_t argument) {
  for (TScreenEvent* event = Events; event && event->Screen; event = event->Next) event->Notify(code, argument);
}

// Returns referenced copies taken under ResourceLock, so callers can run resource methods after
// the lock is released. Adopt takes over the reference that TryAddRef just added.
std::vector<TRef<TRefObject>> T3DScreen::HoldResources() {
  std::lock_guard<std::recursive_mutex> guard(ResourceLock);
  std::vector<TRef<TRefObject>> held;
  held.reserve(Resources.size());
  // A resource whose last reference is going is skipped: it leaves by itself.
  for (TRefObject* resource : Resources)
    if (resource->TryAddRef()) held.push_back(TRef<TRefObject>::Adopt(resource));
  return held;
}

// Asks each live resource to drop its device-side object while keeping its own data, so the object
// can be made again for the next renderer.
void T3DScreen::ReleaseDeviceObjects() {
  for (const TRef<TRefObject>& held : HoldResources()) {
    TRefObject* resource = held.get();
    if (auto* buffer = dynamic_cast<TVertexBuffer*>(resource))
      buffer->ReleaseDeviceList();
    else if (auto* texture = dynamic_cast<TCustomTexture*>(resource))
      texture->ReleaseDeviceTexture();
    else if (auto* coloring = dynamic_cast<TCustomColoringTexture*>(resource))
      coloring->ReleaseDeviceTexture();
    else if (auto* shader = dynamic_cast<TShader*>(resource))
      shader->ReleaseDeviceShader();
  }
}

// Only shaders with no device shader, or whose device shader is not dsOk, are rebuilt for the
// current renderer.
void T3DScreen::RecreateShaders() {
  for (const TRef<TRefObject>& held : HoldResources()) {
    auto* shader = dynamic_cast<TShader*>(held.get());
    if (!shader || (shader->DeviceShader && shader->DeviceShader->DeviceState == dsOk)) continue;
    shader->ReleaseDeviceShader();
    shader->CreateDeviceShader(this);
  }
}

// Only the outermost call does any work. When the device cannot be used, SceneDepth has still been
// raised, so EndScene must still be called to balance it.
void T3DScreen::BeginScene() {
  if (++SceneDepth > 1) return;
  if (Device) {
    TRect bounds = DeviceBounds();
    if (!Renderer || !SameBounds(bounds, Bounds) || DeviceStamp != Device->Stamp || Exclusive != Device->FullScreen) {
      GetLog()->WriteRect(u"T3DScreen.BeginScene, R= ", bounds);
      // Only a full-screen change on either side drops the resources' device copies; a windowed
      // rebuild keeps them.
      if (Exclusive || Device->FullScreen) ReleaseDeviceObjects();
      Exclusive = Device->FullScreen;
      Bounds = bounds;
      DeviceStamp = Device->Stamp;
      CreateRenderer();
    }
  }
  bool usable = HasDevice();
  // Shaders are rebuilt once, when the device becomes usable again after being unusable.
  if (usable && !DeviceUsable) RecreateShaders();
  DeviceUsable = usable;
  if (!usable) return;
  Renderer->SetCulling(true);
  // The list is made anew only when it is missing or holds fewer than 32 triangles; otherwise
  // Limit is set to 32, so each batch flushes at that count.
  Batch->SetCapacity(32, 2);
  // The first scene after a renderer is made, or after it is released, seeds the base target at
  // offset 0 with the full view.
  if (TargetStack.empty()) {
    TargetStack.push_back(New<TRenderTargetWrapper>(TPoint{0, 0}, Renderer->GetRenderTarget()));
    TargetOffset = TPoint{0, 0};
    TDrawParams view = View;
    view.OffsetX = 0;
    view.OffsetY = 0;
    SetViewParams(view);
  }
  Renderer->BeginScene();
}

// Inner levels return true. At the outermost level, pending triangles are flushed before the
// renderer ends its scene. With present set, the result is Present's rather than EndScene's.
bool T3DScreen::EndScene(bool present) {
  Assert(SceneDepth >= 1, u"", Dev3DApp2Unit, 716);
  if (--SceneDepth > 0) return true;
  if (!HasDevice()) return false;
  Batch->Flush();
  bool ended = Renderer->EndScene();
  // The scene's commands went to the driver: pictures that wait to be sent
  // go now, a piece a frame, beside its drawing rather than all in the
  // frame that first draws them (a photo's 16 MB held that frame 100 ms
  // and more). The pieces that are drawn soonest (a zoom's finer level)
  // are sent by their draws as well.
  if (ended && SceneEndUploadMs > 0) {
    const double started = SteadyMs();
    // At least one upload step runs. The loop ends when UploadAhead reports nothing more to send
    // or the SceneEndUploadMs budget is spent.
    while (UploadAhead(SceneEndUploadStep) && SteadyMs() - started < SceneEndUploadMs) {
    }
  }
  if (present) return Present(TRect{0, 0, Bounds.Width(), Bounds.Height()}, nullptr, 1);
  return ended;
}

namespace {
// Waits until `until`: the system's sleep for all but its last half
// millisecond, which a sleep may overshoot under load, then by yielding.
void WaitUntil(std::chrono::steady_clock::time_point until) {
  using namespace std::chrono;
  // With 10 ms to go, the thread sleeps until 0.5 ms before the deadline and yields for the rest.
  // With 0.6 ms or less to go, it only yields.
  if (until - steady_clock::now() > microseconds(600)) std::this_thread::sleep_until(until - microseconds(500));
  while (steady_clock::now() < until) std::this_thread::yield();
}
}  // namespace

bool T3DScreen::Present(const TRect& rect, const void* region, uint32_t flags) {
  using namespace std::chrono;
  // From the start of one present to the next: the interval paces the
  // frames however long the back-end takes to show one. The clock aims a
  // millisecond early, as a sleep of the interval less one did: the pump
  // counts a frame late past the interval in whole milliseconds, and the
  // margin takes up a present that runs slower than the one before. A
  // present that waits for the blank paces itself.
  if (PresentInterval > 0 && !PresentsPacedByDisplay() && PresentStarted.time_since_epoch().count() != 0)
    WaitUntil(PresentStarted + microseconds(PresentInterval * 1000 - 1000));
  // The wait is skipped on the first present, while PresentStarted is still zero, and when the
  // interval is 0. With an interval of 15, the next present starts 14 ms after this one started.
  PresentStarted = steady_clock::now();
  LastPresent = GetRunTime();
  bool shown = Renderer && Renderer->Present(&rect, region, &rect, region, flags);
  if (shown) {
    steady_clock::time_point now = steady_clock::now();
    // Intervals are measured between successful presents only; the first success records none.
    if (PresentShown.time_since_epoch().count() != 0)
      PresentIntervals.Add(duration<double, std::milli>(now - PresentShown).count());
    PresentShown = now;
    // The callback is taken out before it is called, so it runs once and can install another one
    // for the following present.
    if (AfterNextPresent) std::exchange(AfterNextPresent, nullptr)();
  }
  return shown;
}

void T3DScreen::GetViewParams(TDrawParams& params) const {
  params = View;
  params.OffsetX = View.OffsetX;
  params.OffsetY = View.OffsetY;
}

// Does nothing, and leaves View unchanged, when there is no device or the pixel rect is empty.
// Points are row vectors multiplied by the matrices; the translation sits in the bottom row.
void T3DScreen::SetViewParams(const TDrawParams& params) {
  if (!HasDevice() || params.PixelRect.IsEmpty()) return;
  const TRect& p = params.PixelRect;
  Renderer->SetViewport(p, 0, 1.0f);
  View = params;
  double wp = p.Width(), hp = p.Height();
  InvPixelWidth = 1 / wp;
  InvPixelHeight = 1 / hp;
  double viewWidth = double(params.ViewRect.Right) - params.ViewRect.Left;
  double viewHeight = double(params.ViewRect.Bottom) - params.ViewRect.Top;
  double logicalWidth = params.LogicalSize.X, logicalHeight = params.LogicalSize.Y;
  // A logical size of zero would poison every matrix: draw one unit per pixel.
  ScaleX = logicalWidth > 0 ? viewWidth / logicalWidth : 1;
  ScaleY = logicalHeight > 0 ? viewHeight / logicalHeight : 1;
  InvScaleX = ScaleX != 0 ? 1 / ScaleX : 1;
  InvScaleY = ScaleY != 0 ? 1 / ScaleY : 1;
  // With a pixel rect and view rect both 0..1920 at scale 1, the centre is 960 + 0 − 960 = 0, so
  // the view matrix adds no shift.
  ViewCenterX = viewWidth * 0.5 + (params.ViewRect.Left - wp * ScaleX * 0.5);
  ViewCenterY = viewHeight * 0.5 + (params.ViewRect.Top - hp * ScaleY * 0.5);
  TTexelOffset t = Renderer->GetTexelOffset();
  double a = -2 * double(t.X) / wp;
  double b = 2 * double(t.Y) / hp;

  // Turns pixels into clip space, where 0..wp maps to −1..+1 with y flipped, adjusted by the
  // renderer's texel offset. Z is scaled by DepthFactor over the logical height, and 1 is added to
  // it.
  T3DMatrix world = T3DMatrix::Identity();
  world.M[0][0] = float(2 / wp);
  world.M[1][1] = float(-2 / hp);
  world.M[2][0] = float(a / hp);
  world.M[2][1] = float(b / hp);
  // Z is multiplied by DepthFactor over the height. The world z that results becomes the w divisor
  // below.
  world.M[2][2] = float(logicalHeight > 0 ? DepthFactor / logicalHeight : DepthFactor / hp);
  world.M[3][0] = float(a - 2 * (p.Left - double(params.Origin.X)) / wp - 1);
  world.M[3][1] = float(2 * (p.Top - double(params.Origin.Y)) / hp + b + 1);
  world.M[3][2] = 1.0f;
  world.M[3][3] = 1;
  Renderer->SetTransform(tsWorld, world);

  // Shifts by the view centre at the inverse scale, plus the caller's OffsetX and OffsetY, which
  // are 0 for every call made inside this file.
  T3DMatrix view = T3DMatrix::Identity();
  view.M[2][0] = float(ViewCenterX * 2 / wp * InvScaleX + (1 - InvScaleX));
  view.M[2][1] = float((InvScaleY - 1) - ViewCenterY * 2 / hp * InvScaleY);
  view.M[3][0] = float(params.OffsetX);
  view.M[3][1] = float(-params.OffsetY);
  Renderer->SetTransform(tsView, view);

  // w becomes the world z, so a point at Z = 0 has w = 1 and stays unchanged. A point whose scaled
  // Z reaches 1 has w = 2 and is drawn at half size about the centre. Depth is z − 0.01.
  T3DMatrix projection;
  projection.M[0][0] = float(ScaleX);
  projection.M[1][1] = float(ScaleY);
  projection.M[2][2] = 1.0f;
  projection.M[2][3] = 1.0f;
  projection.M[3][2] = -0.01f;
  projection.M[3][3] = 0;
  Renderer->SetTransform(tsProjection, projection);
}

// Remembers the clip together with the stack depth it belongs to, which is at least 1, so that
// SetRenderTarget can clear it for deeper targets and apply it again on returning.
void T3DScreen::LimitTargetPixelsTo(const TRect* area) {
  if (!HasDevice()) return;
  TargetLimit = area ? std::optional<TRect>(*area) : std::nullopt;
  TargetLimitDepth = std::max<size_t>(TargetStack.size(), 1);
  Renderer->LimitPixelsTo(area);
}

// A non-null texture pushes its surface at (x, y); null pops back toward the base, which is never
// popped. Pending triangles are flushed first so they land on the previous target. The viewport is
// then reset to the new target's size.
void T3DScreen::SetRenderTarget(T3DTexture* texture, int32_t x, int32_t y) {
  if (!HasDevice()) return;
  Batch->Flush();
  if (TargetStack.empty()) TargetStack.push_back(New<TRenderTargetWrapper>(TPoint{0, 0}, Renderer->GetRenderTarget()));
  if (texture) {
    TargetOffset = TPoint{x, y};
    T3DSurface* surface = texture->GetSurface(0);
    TargetStack.push_back(New<TRenderTargetWrapper>(TargetOffset, surface));
    Renderer->SetRenderTarget(surface);
  } else {
    if (TargetStack.size() > 1) {
      Assert(TargetStack.back() != nullptr, u"", Dev3DApp2Unit, 1417);
      TargetStack.pop_back();
    }
    TRenderTargetWrapper* top = TargetStack.back().get();
    Assert(top != nullptr, u"", Dev3DApp2Unit, 1422);
    Renderer->SetRenderTarget(top->Surface.get());
    TargetOffset = top->Offset;
  }
  // A limit set at depth 1 is removed while a texture target makes the depth 2, and is applied
  // again when that target is popped.
  if (TargetLimit) Renderer->LimitPixelsTo(TargetStack.size() == TargetLimitDepth ? &*TargetLimit : nullptr);
  TRect target = GetTargetRect();
  TDrawParams view = View;
  view.PixelRect = TRect{0, 0, target.Width(), target.Height()};
  view.OffsetX = 0;
  view.OffsetY = 0;
  SetViewParams(view);
}

// Without a device, the screen's size at 0,0 is returned. With one, the bound target's size is
// placed at TargetOffset, and a null target gives an empty rect there.
TRect T3DScreen::GetTargetRect() {
  if (!HasDevice()) return TRect{0, 0, Bounds.Width(), Bounds.Height()};
  T3DSurface* target = Renderer->GetRenderTarget();
  TPoint size = target ? target->GetSize() : TPoint{0, 0};
  return TRect{TargetOffset.X, TargetOffset.Y, TargetOffset.X + size.X, TargetOffset.Y + size.Y};
}

// Clears the whole screen, and the depth buffer to 1.0 when withDepth is set.
void T3DScreen::Clear(TARGB color, bool withDepth) {
  if (!HasDevice()) return;
  TRect rect{0, 0, Bounds.Width(), Bounds.Height()};
  Renderer->Clear(std::span<const TRect>(&rect, 1), color, 1.0f, withDepth ? cfTarget | cfDepth : cfTarget);
}

void T3DScreen::ClearRect(TARGB color, const TRect& rect) {
  if (!HasDevice()) return;
  Renderer->Clear(std::span<const TRect>(&rect, 1), color, 1.0f, cfTarget);
}

// The quad is split along p2–p3, so p1 and p4 must be opposite corners. The batch is flushed right
// away, so the fill draws now.
void T3DScreen::FillQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4, TARGB c1,
                         TARGB c2, TARGB c3, TARGB c4) {
  Batch->BeginBatch({}, 0);
  Batch->AddTriangle(p1, p2, p3, {}, {}, {}, c1, c2, c3, 0);
  Batch->AddTriangle(p2, p4, p3, {}, {}, {}, c2, c4, c3, 0);
  Batch->Flush();
}

// Geometry comes from rects[0] alone; each texture's own rect gives its texel coordinates, which
// AddTriangle scales. The corner colours run c1 bottom-left, c2 top-left, c3 bottom-right and c4
// top-right.
void T3DScreen::DrawTexturedQuad(std::span<TCustomTexture* const> textures, uint8_t mode, const T3DPoint& origin,
                                 TFloatPoint offset, const T3DPoint& u, const T3DPoint& v,
                                 std::span<const TFloatRect> rects, TARGB c1, TARGB c2, TARGB c3, TARGB c4) {
  if (rects.empty()) return;
  // Each bound texture needs its own rectangle; the batch takes seven sets.
  int32_t count = int32_t(std::min({textures.size(), rects.size(), size_t(7)}));
  const TFloatRect& r = rects[0];
  T3DPoint lt = FramePoint(origin, offset, u, v, r.Left, r.Top);
  T3DPoint rt = FramePoint(origin, offset, u, v, r.Right, r.Top);
  T3DPoint lb = FramePoint(origin, offset, u, v, r.Left, r.Bottom);
  T3DPoint rb = FramePoint(origin, offset, u, v, r.Right, r.Bottom);
  TFloatPoint uvLT[7], uvRT[7], uvLB[7], uvRB[7];
  for (int32_t i = 0; i < count; ++i) {
    uvLT[i] = TFloatPoint{rects[i].Left, rects[i].Top};
    uvRT[i] = TFloatPoint{rects[i].Right, rects[i].Top};
    uvLB[i] = TFloatPoint{rects[i].Left, rects[i].Bottom};
    uvRB[i] = TFloatPoint{rects[i].Right, rects[i].Bottom};
  }
  size_t n = size_t(count);
  Batch->BeginBatch(textures, count);
  // A non-zero mode makes Flush modulate by the vertex colours; the flag is reset after the flush
  // so later batches are unaffected.
  Batch->ColouredQuad = mode != 0;
  Batch->AddTriangle(lb, lt, rb, {uvLB, n}, {uvLT, n}, {uvRB, n}, c1, c2, c3, count);
  Batch->AddTriangle(rb, lt, rt, {uvRB, n}, {uvLT, n}, {uvRT, n}, c3, c2, c4, count);
  Batch->Flush();
  Batch->ColouredQuad = 0;
}

// Without a bound shader, a premultiplied texture needs its tint premultiplied too, rounded to the
// nearest value. For r = 100 and a = 128, (12800 + 127)/255 gives 50.
TARGB T3DScreen::TextureColour(bool premultiplied, uint8_t r, uint8_t g, uint8_t b, uint8_t a) const {
  if (premultiplied && !ShaderBound) {
    auto scaled = [a](uint8_t c) { return (uint32_t(c) * a + 127) / 255; };
    return MakeARGB(scaled(r), scaled(g), scaled(b), a);
  }
  return MakeARGB(r, g, b, a);
}

// A fully transparent texture draws nothing. Otherwise white is tinted by the texture's opacity.
void T3DScreen::DrawTexture(TCustomTexture* texture, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                            const T3DPoint& v, const TFloatRect& rect) {
  Assert(texture != nullptr, u"", Dev3DApp2Unit, 918);
  if (texture->Opacity == 0) return;
  TARGB color = TextureColour(texture->Premultiplied != 0, 255, 255, 255, texture->Opacity);
  DrawTexturedQuad(std::span<TCustomTexture* const>(&texture, 1), 1, origin, offset, u, v,
                   std::span<const TFloatRect>(&rect, 1), color, color, color, color);
}

// Builds a 4×4 vertex grid, where index = row·4 + column and 5, 6, 9 and 10 are the rect's
// corners. The outer ring is pushed out by each enabled edge's normal, scaled by the inverse view
// scale. Edges is cleared when any corner is degenerate, and DrawEdgeMesh asserts non-zero edges,
// so callers must check it.
void T3DScreen::BuildEdgeMesh(TEdgeMesh& mesh, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                              const T3DPoint& v, const T3DPoint& eye, const TFloatRect& rect, uint8_t& edges) {
  T3DPoint* p = mesh.Points;
  p[5] = FramePoint(origin, offset, u, v, rect.Left, rect.Top);
  p[6] = FramePoint(origin, offset, u, v, rect.Right, rect.Top);
  p[9] = FramePoint(origin, offset, u, v, rect.Left, rect.Bottom);
  p[10] = FramePoint(origin, offset, u, v, rect.Right, rect.Bottom);

  TFloatPoint s5 = PerspectiveProject(p[5], eye, DepthFactor);
  TFloatPoint s6 = PerspectiveProject(p[6], eye, DepthFactor);
  TFloatPoint s9 = PerspectiveProject(p[9], eye, DepthFactor);
  TFloatPoint s10 = PerspectiveProject(p[10], eye, DepthFactor);
  TFlatVector left = VectorBetween(s9, s5);
  TFlatVector top = VectorBetween(s5, s6);
  TFlatVector right = VectorBetween(s6, s10);
  TFlatVector bottom = VectorBetween(s10, s9);
  if (IsDegenerateCorner(left, top) || IsDegenerateCorner(right, top) || IsDegenerateCorner(left, bottom) ||
      IsDegenerateCorner(right, bottom))
    edges = 0;

  TFrame3D frame;
  frame.Origin = origin;
  frame.U = u;
  frame.V = v;
  bool behind = IsBehindViewer(frame, eye);
  // A disabled edge gets a zero normal, so its ring points coincide with the inner corner. The
  // rotation flips when the frame faces away from the viewer.
  auto normal = [&](TFlatVector edge, int bit, double scale) {
    if (!(edges & (1 << bit))) return TFlatVector{0, 0};
    TFlatVector n = NormalizeByMaxComponent(behind ? RotateVectorCW(edge) : RotateVectorCCW(edge));
    return ScaleVector(n, float(scale));
  };
  TFlatVector nLeft = normal(left, 0, InvScaleX);
  TFlatVector nTop = normal(top, 1, InvScaleY);
  TFlatVector nRight = normal(right, 2, InvScaleX);
  TFlatVector nBottom = normal(bottom, 3, InvScaleY);

  // The fringe stays one pixel wide at any depth.
  auto moved = [&](int inner, TFlatVector a, TFlatVector b) {
    const T3DPoint& q = p[inner];
    // The offset grows with depth to undo projection. For an eye at Z = −10, a depth factor of 1
    // and a point at Z = 10, grow is 2 while projection scales by 10/20, which leaves 1 pixel.
    double grow = eye.Z != 0 ? 1 - double(q.Z) * DepthFactor / eye.Z : 1;
    return T3DPoint{FiniteSingle(q.X + (double(a.X) + b.X) * grow), FiniteSingle(q.Y + (double(a.Y) + b.Y) * grow),
                    q.Z};
  };
  const TFlatVector none{0, 0};
  p[1] = moved(5, nTop, none);
  p[4] = moved(5, nLeft, none);
  p[0] = moved(5, nTop, nLeft);
  p[2] = moved(6, nTop, none);
  p[7] = moved(6, nRight, none);
  p[3] = moved(6, nTop, nRight);
  p[8] = moved(9, nLeft, none);
  p[13] = moved(9, nBottom, none);
  p[12] = moved(9, nLeft, nBottom);
  p[11] = moved(10, nRight, none);
  p[14] = moved(10, nBottom, none);
  p[15] = moved(10, nRight, nBottom);

  TFloatPoint* t = mesh.TexCoords;
  t[5] = TFloatPoint{rect.Left, rect.Top};
  t[6] = TFloatPoint{rect.Right, rect.Top};
  t[9] = TFloatPoint{rect.Left, rect.Bottom};
  t[10] = TFloatPoint{rect.Right, rect.Bottom};
  // Ring vertices repeat their corner's texel coordinates, so the fringe samples the edge texels
  // while it fades.
  for (int i : {0, 1, 4}) t[i] = t[5];
  for (int i : {2, 3, 7}) t[i] = t[6];
  for (int i : {8, 12, 13}) t[i] = t[9];
  for (int i : {11, 14, 15}) t[i] = t[10];
}

void T3DScreen::DrawEdgeMesh(std::span<TCustomTexture* const> textures, uint8_t /*mode*/, const TEdgeMesh& mesh,
                             TARGB c1, TARGB c2, TARGB c3, TARGB c4, uint8_t edges) {
  int32_t count = int32_t(textures.size());
  Assert(count >= 0 && count <= 3, u"", Dev3DApp2Unit, 809);
  Assert(edges != 0, u"", Dev3DApp2Unit, 855);
  TARGB colors[16];
  for (int i = 0; i < 16; ++i) {
    int row = i / 4, column = i % 4;
    TARGB c = row < 2 ? (column < 2 ? c1 : c2) : (column < 2 ? c3 : c4);
    bool inner = i == 5 || i == 6 || i == 9 || i == 10;
    // Inner corners keep their colour. Ring vertices drop the top byte, the alpha of an ARGB
    // value, so the fringe fades to transparent.
    colors[i] = inner ? c : (c & 0x00FFFFFFu);
  }
  TFloatPoint uv[16][3];
  for (int i = 0; i < 16; ++i) {
    uv[i][0] = mesh.TexCoords[i];
    // Texture sets 1 and 2 get the coordinates halved, so they are read as if at half the first
    // texture's size in texels.
    uv[i][1] = uv[i][2] = TFloatPoint{mesh.TexCoords[i].X * 0.5f, mesh.TexCoords[i].Y * 0.5f};
  }
  size_t n = size_t(count);
  Batch->BeginBatch(textures, count);
  // The fringe fades through the vertex alpha: always the modulated draw.
  Batch->ColouredQuad = 1;
  // A quad (a, b, c, d) runs bottom-left, top-left, top-right, bottom-right.
  auto quad = [&](int a, int b, int c, int d) {
    Batch->AddTriangle(mesh.Points[a], mesh.Points[b], mesh.Points[d], {uv[a], n}, {uv[b], n}, {uv[d], n},
                       colors[a], colors[b], colors[d], count);
    Batch->AddTriangle(mesh.Points[d], mesh.Points[b], mesh.Points[c], {uv[d], n}, {uv[b], n}, {uv[c], n},
                       colors[d], colors[b], colors[c], count);
  };
  // Each enabled edge gets its strip, and each corner quad needs both of its neighbouring edges.
  // The centre is always drawn.
  bool l = edges & 1, t = edges & 2, r = edges & 4, b = edges & 8;
  if (l) quad(8, 4, 5, 9);
  if (t) quad(5, 1, 2, 6);
  if (r) quad(10, 6, 7, 11);
  if (b) quad(13, 9, 10, 14);
  if (l && t) quad(4, 0, 1, 5);
  if (t && r) quad(6, 2, 3, 7);
  if (l && b) quad(12, 8, 9, 13);
  if (r && b) quad(14, 10, 11, 15);
  quad(9, 5, 6, 10);
  Batch->Flush();
  Batch->ColouredQuad = 0;
}

// The recursive lock lets the same thread take ResourceLock again while it already holds it.
void T3DScreen::AddResource(TRefObject* resource) {
  std::lock_guard<std::recursive_mutex> guard(ResourceLock);
  Resources.push_back(resource);
}

void T3DScreen::RemoveResource(TRefObject* resource) {
  std::lock_guard<std::recursive_mutex> guard(ResourceLock);
  std::erase(Resources, resource);
}

// Returns a copy of the raw pointers with no references added.
std::vector<TRefObject*> T3DScreen::GetResources() {
  std::lock_guard<std::recursive_mutex> guard(ResourceLock);
  return Resources;
}

// Unlinks the events, clearing their Screen, and detaches the messenger from the device. The
// messenger's Screen is cleared first, so its Dispose leaves this screen alone. Resources are only
// unlinked here, not released.
void T3DScreen::Dispose() {
  while (Events) {
    TScreenEvent* event = Events;
    Events = event->Next;
    event->Screen = nullptr;
    event->Next = nullptr;
  }
  if (Device && Messenger) {
    Messenger->Screen = nullptr;
    TRef<TRefObject> messenger = Device->TakeAttachment(Messenger);
    Messenger = nullptr;
    messenger.reset();
  }
  if (Renderer) Renderer->OnRelease = nullptr;
  Renderer.reset();
  Batch.reset();
  TargetStack.clear();
  {
    // The order ScreenLinks, then ResourceLock, is the same one TCustomTexture::Dispose uses
    // through RemoveResource.
    std::lock_guard<std::recursive_mutex> links(ScreenLinks());
    std::lock_guard<std::recursive_mutex> guard(ResourceLock);
    for (TRefObject* resource : Resources) {
      if (auto* buffer = dynamic_cast<TVertexBuffer*>(resource))
        buffer->Screen = nullptr;
      else if (auto* texture = dynamic_cast<TCustomTexture*>(resource))
        texture->Screen = nullptr;
      else if (auto* coloring = dynamic_cast<TCustomColoringTexture*>(resource))
        coloring->Screen = nullptr;
      else if (auto* shader = dynamic_cast<TShader*>(resource))
        shader->Screen = nullptr;
    }
    Resources.clear();
  }
  TRefObject::Dispose();
}

// --- Application resources -------------------------------------------------------------

const TBitmapClassInfo TSysBitmapPrem::Class{"TSysBitmapPrem", &TSysBitmap::Class};

// Presents the locked bitmap's own rows under the premultiplied format; Locked keeps that bitmap
// alive for as long as the view.
void TSysBitmapPrem::Create(TSysBitmap* locked) {
  TSysBitmap::Create(TPoint{locked->Width, locked->Height}, PixelFormatA8r8g8b8, locked->RowTable(), locked->Pitch);
  Locked = TRef<TSysBitmap>::Share(locked);
}

void TSysBitmapPrem::Dispose() {
  Locked.reset();
  TSysBitmap::Dispose();
}

void TCustomTexture::Create(T3DScreen* screen) {
  TRefObject::Create();
  Assert(screen != nullptr, u"", Dev3DApp2Unit, 1678);
  Screen = screen;
  screen->AddResource(this);
  Kind = tkPicture;
  Opacity = 255;
}

// The same size changes nothing. A new size drops the device copy and pads anew: 100×20 becomes
// 128×32.
void TCustomTexture::SetSize(TPoint size) {
  if (size.X == Width && size.Y == Height) return;
  ReleaseDeviceTexture();
  Width = size.X;
  Height = size.Y;
  PaddedWidth = PaddedTextureSize(Width, InvPaddedWidth);
  PaddedHeight = PaddedTextureSize(Height, InvPaddedHeight);
}

// The copy is dropped even when the kind is unchanged.
void TCustomTexture::SetKind(uint8_t kind) {
  ReleaseDeviceTexture();
  Kind = kind;
}

// The first request for mipmaps drops a ready copy, so it is rebuilt with levels. After that,
// switching the flag either way keeps the copy that already has levels.
void TCustomTexture::SetMipmapped(bool flag) {
  if (uint8_t(flag) == Mipmapped) return;
  if (!MipsEverRequested && Ready) ReleaseDeviceTexture();
  MipsEverRequested |= uint8_t(flag);
  Mipmapped = uint8_t(flag);
}

void TCustomTexture::SetPremultiplied(bool flag) {
  Premultiplied = uint8_t(flag);
  if (DeviceTexture) DeviceTexture->Premultiplied = Premultiplied;
}

// Clearing Ready makes the next GetDeviceTexture refill the content. The callback is cleared
// before the local reference drops.
void TCustomTexture::ReleaseDeviceTexture() {
  Ready = 0;
  TRef<T3DTexture> texture = std::move(DeviceTexture);
  if (texture) texture->OnRelease = nullptr;
}

// Creates the copy lazily at its padded size. A size of zero, or no usable device, gives none. Any
// copy that is not Ready is refilled on every call until a fill succeeds.
T3DTexture* TCustomTexture::GetDeviceTexture() {
  if (!DeviceTexture && PaddedWidth > 0 && PaddedHeight > 0) {
    if (!T3DScreen::HasDevice(Screen)) return nullptr;
    T3DRenderer* renderer = Screen->Renderer.get();
    auto create = [&] {
      DeviceTexture = renderer->CreateTexture(Kind, PaddedWidth, PaddedHeight, Mipmapped != 0);
      if (DeviceTexture) DeviceTexture->Premultiplied = Premultiplied;
    };
    create();
    bool target = Kind == tkRenderTarget || Kind == tkRenderTargetAlpha;
    if (target) GetLog()->WriteBool(u"Rt Create First Attempt Ok= ", DeviceTexture != nullptr);
    if (!DeviceTexture && target && renderer->LastError == reOutOfVideoMemory) {
      // Free the device copies of ordinary textures, half of what is left
      // each time, starting with the most recent, until the target fits.
      std::vector<TCustomTexture*> managed;
      std::vector<TRef<TRefObject>> held = Screen->HoldResources();
      for (const TRef<TRefObject>& resource : held) {
        auto* texture = dynamic_cast<TCustomTexture*>(resource.get());
        if (texture && texture != this &&
            (texture->Kind == tkPicture || texture->Kind == tkLuminance || texture->Kind == tkLuminancePair))
          managed.push_back(texture);
      }
      int32_t n = int32_t(managed.size());
      GetLog()->WriteInt(u"Managed Texs= ", n);
      // Round i frees indexes n>>(i−1) − 1 down to n>>i, working from the newest. For n = 10,
      // rounds 1 to 4 free 9..5, 4..2, 1 and then 0.
      for (int32_t i = 1; !DeviceTexture && (int64_t(1) << (i - 1)) < n; ++i) {
        int32_t from = (n >> (i - 1)) - 1;
        int32_t to = n >> i;
        for (int32_t j = from; j >= to; --j) managed[size_t(j)]->ReleaseDeviceTexture();
        create();
        GetLog()->Write(u"Released Managed Texs from " + IntToStr(from) + u" to " + IntToStr(to) + u" Rt Create " +
                        IntToStr(i) + u"nd Attempt Ok= " + BoolText(DeviceTexture != nullptr));
      }
    }
    // A new copy has no content yet, so it is filled below.
    Ready = 0;
    if (DeviceTexture) DeviceTexture->OnRelease = [this] { ReleaseDeviceTexture(); };
  }
  if (DeviceTexture && !Ready) FillMipLevels();
  return DeviceTexture.get();
}

// Locks only the content part of the level, never the padding. A missing surface gives null.
TRef<TSysBitmap> TCustomTexture::LockLevel(int32_t level, int32_t w, int32_t h, T3DSurface*& surface) {
  surface = DeviceTexture->GetSurface(level);
  if (!surface) return nullptr;
  TRect rect{0, 0, std::min(w, std::max(1, Width)), std::min(h, std::max(1, Height))};
  return surface->Lock(rect, false);
}

// Ready is set first and cleared again on any failure. Render targets have no content to fill.
// Every level stays locked until the end because level i is made from level i − 1. Levels are
// unlocked in reverse order, and an exception unlocks them and rethrows.
void TCustomTexture::FillMipLevels() {
  Ready = 1;
  if (DeviceTexture) DeviceTexture->Opaque = false;
  if (Kind == tkRenderTarget || Kind == tkRenderTargetAlpha || Kind == tkRenderTargetHigh) return;
  int32_t levels = DeviceTexture->GetLevelCount();
  Assert(levels <= 16, u"", Dev3DApp2Unit, 1830);
  struct TLocked {
    T3DSurface* Surface;
    TRef<TSysBitmap> Bitmap;
  };
  std::vector<TLocked> locked;
  auto unlockAll = [&] {
    for (auto it = locked.rbegin(); it != locked.rend(); ++it) it->Surface->Unlock(it->Bitmap);
    locked.clear();
  };
  try {
    for (int32_t i = 0; i < levels; ++i) {
      T3DSurface* surface = nullptr;
      TRef<TSysBitmap> bitmap = LockLevel(i, std::max(1, Width >> i), std::max(1, Height >> i), surface);
      if (!bitmap) {
        Ready = 0;
        break;
      }
      locked.push_back(TLocked{surface, bitmap});
      if (i == 0) {
        OpaqueContent = 0;
        if (Premultiplied) {
          Assert(bitmap->PixelFormat->BitsPerPixel == 32, u"", Dev3DApp2Unit, 1837);
          FillContent(New<TSysBitmapPrem>(bitmap.get()).get());
        } else {
          FillContent(bitmap.get());
        }
        DeviceTexture->Opaque = OpaqueContent != 0;
      } else {
        // Level sizes follow Width>>i, so odd sizes fall back to the bilinear path in
        // DownscaleHalf.
        DownscaleHalf(bitmap.get(), locked[size_t(i) - 1].Bitmap.get());
      }
    }
  } catch (...) {
    Ready = 0;
    unlockAll();
    throw;
  }
  unlockAll();
}

void TCustomTexture::Prepare() {
  if (T3DTexture* texture = GetDeviceTexture()) texture->Update();
}

void TCustomTexture::Dispose() {
  ReleaseDeviceTexture();
  {
    std::lock_guard<std::recursive_mutex> links(ScreenLinks());
    if (Screen) Screen->RemoveResource(this);
    Screen = nullptr;
  }
  TRefObject::Dispose();
}

// --- Vertex buffer -------------------------------------------------------------------------

void TVertexBuffer::Create(T3DScreen* screen) {
  // NeedsBlend starts at 1.
  TRefObject::Create();
  Assert(screen != nullptr, u"", Dev3DApp2Unit, 1454);
  Screen = screen;
  screen->AddResource(this);
  NeedsBlend = 1;
}

// Flushes first. The list is made anew only when it is missing or smaller than asked for;
// otherwise only Limit changes, so Limit never exceeds Capacity. Without a device, Capacity is
// still set but no list is made, and BeginBatch tries again later.
void TVertexBuffer::SetCapacity(int32_t triangles, int32_t format) {
  Flush();
  if (!VertexList || Capacity < triangles) {
    TRef<T3DVertexList> old = std::move(VertexList);
    if (old) old->OnRelease = nullptr;
    old.reset();
    Capacity = Limit = triangles;
    if (T3DScreen::HasDevice(Screen)) {
      VertexList = Screen->Renderer->CreateVertexList(3 * triangles, voDiffuse, format);
      if (VertexList) VertexList->OnRelease = [this] { ReleaseDeviceList(); };
    }
  } else {
    Limit = triangles;
  }
}

// Flushes any earlier batch, making the list with 1024 triangles when there is none, and sizes
// Vertices to three per triangle of capacity.
void TVertexBuffer::BeginBatch(std::span<TCustomTexture* const> textures, int32_t textureCount) {
  Assert(textureCount >= 0 && size_t(textureCount) <= textures.size(), u"", Dev3DApp2Unit, 1502);
  // The flush below empties Textures: take the caller's array first (it may
  // be a copy of it).
  TCustomTexture* copy[MaxBatchTextures] = {};
  std::vector<TCustomTexture*> many;
  bool small = textureCount <= MaxBatchTextures;
  if (small)
    std::copy_n(textures.begin(), textureCount, copy);
  else
    many.assign(textures.begin(), textures.begin() + textureCount);
  if (!VertexList)
    SetCapacity(Capacity > 0 ? Capacity : 1024, textureCount);
  else
    Flush();
  Vertices.resize(3 * size_t(Capacity));
  TCustomTexture* first = textureCount > 0 ? (small ? copy[0] : many[0]) : nullptr;
  if (textureCount == 1 && first) NeedsBlend = (NeedsBlend == 0 && first->Opacity == 255) ? 0 : 1;
  if (small)
    Textures.assign(copy, copy + textureCount);
  else
    Textures = std::move(many);
  TextureCount = textureCount;
}

void TVertexBuffer::AddTriangle(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3,
                                std::span<const TFloatPoint> uv1, std::span<const TFloatPoint> uv2,
                                std::span<const TFloatPoint> uv3, TARGB c1, TARGB c2, TARGB c3, int32_t uvCount) {
  if (!T3DScreen::HasDevice(Screen)) return;
  Assert(uv1.size() == size_t(uvCount), u"", Dev3DApp2Unit, 1610);
  Assert(uv2.size() == size_t(uvCount), u"", Dev3DApp2Unit, 1611);
  Assert(uv3.size() == size_t(uvCount), u"", Dev3DApp2Unit, 1612);
  Assert(uvCount <= 7, u"", Dev3DApp2Unit, 1613);
  Assert(uvCount <= TextureCount, u"", Dev3DApp2Unit, 1614);
  // A full batch is drawn and restarted with the same textures, which is allowed only with at most
  // one texture. The copy is needed because Flush clears Textures.
  if (Count >= Limit) {
    Assert(TextureCount <= 1, u"", Dev3DApp2Unit, 1571);
    std::vector<TCustomTexture*> textures = Textures;
    Flush();
    BeginBatch(textures, int32_t(textures.size()));
    Assert(Count < Limit, u"", Dev3DApp2Unit, 1594);
  }
  TVertexParams* v = &Vertices[3 * size_t(Count)];
  const T3DPoint* points[3] = {&p1, &p2, &p3};
  const std::span<const TFloatPoint>* uvs[3] = {&uv1, &uv2, &uv3};
  const TARGB colors[3] = {c1, c2, c3};
  for (int k = 0; k < 3; ++k) {
    TVertexParams& vertex = v[k];
    vertex.X = points[k]->X;
    vertex.Y = points[k]->Y;
    vertex.Z = points[k]->Z;
    vertex.Diffuse = colors[k];
    for (int32_t i = 0; i < uvCount; ++i) {
      const TCustomTexture* texture = Textures[size_t(i)];
      TFloatPoint uv = (*uvs[k])[size_t(i)];
      // Texel coordinates become 0..1 through the padded size: (64, 16) on a 128×32 texture gives
      // (0.5, 0.5). A null texture takes the coordinates as given.
      vertex.TexCoords[i] = texture ? TFloatPoint{float(uv.X * texture->InvPaddedWidth),
                                                  float(uv.Y * texture->InvPaddedHeight)}
                                    : uv;
    }
  }
  ++Count;
}

// Getting a texture's device copy may create and fill it here. Count, Textures and TextureCount
// are cleared whether or not anything was drawn.
void TVertexBuffer::Flush() {
  if (VertexList && T3DScreen::HasDevice(Screen) && Count > 0) {
    T3DRenderer* renderer = Screen->Renderer.get();
    VertexList->WriteVertices(0, Vertices, 0, 3 * Count);
    VertexList->SetPrimitives(0, Count, ptTriangleList);
    // A device draws with at most eight textures.
    T3DTexture* bound[MaxBatchTextures] = {};
    int32_t boundCount = std::min(TextureCount, MaxBatchTextures);
    bool premultiplied = false;
    bool complete = true;
    for (int32_t i = 0; i < boundCount; ++i) {
      TCustomTexture* texture = Textures[size_t(i)];
      T3DTexture* device = texture ? texture->GetDeviceTexture() : nullptr;
      bound[i] = device;
      if (!device) {
        complete = false;
        continue;
      }
      premultiplied = premultiplied || device->Premultiplied;
      device->SetAddressMode(taClamp, taClamp);
      device->SetFilter(texture->NearestFilter ? tfPoint : tfLinear);
      device->SetAnisotropic(texture->Mipmapped != 0 && !texture->Magnified);
      device->SetLodBias(float(texture->LodBias));
    }
    // With no textures, only the vertex colour and alpha are used. A coloured quad or any
    // premultiplied texture modulates both; a single texture that needs blending modulates alpha
    // only; otherwise the texture is drawn as it is.
    uint8_t flags;
    if (TextureCount == 0)
      flags = dfModulateColor | dfModulateAlpha;
    else if (ColouredQuad || premultiplied)
      flags = dfTextured | dfModulateColor | dfModulateAlpha;
    else if (TextureCount == 1 && NeedsBlend)
      flags = dfTextured | dfModulateAlpha;
    else
      flags = dfTextured;
    // A texture without its device copy leaves a hole rather than a blank quad.
    if (complete)
      renderer->DrawVertexList(std::span<T3DTexture* const>(bound, size_t(boundCount)), VertexList.get(), flags);
  }
  Textures.clear();
  TextureCount = 0;
  Count = 0;
}

// With Limit at 0, the next BeginBatch sees no list and calls SetCapacity, which sets Limit again;
// Capacity is kept.
void TVertexBuffer::ReleaseDeviceList() {
  TRef<T3DVertexList> list = std::move(VertexList);
  if (list) list->OnRelease = nullptr;
  list.reset();
  Textures.clear();
  Vertices.clear();
  TextureCount = 0;
  Limit = 0;
  Count = 0;
}

void TVertexBuffer::Dispose() {
  ReleaseDeviceList();
  if (Screen) Screen->RemoveResource(this);
  Screen = nullptr;
  TRefObject::Dispose();
}

// --- Shaders and colour tables -------------------------------------------------------------

void TShader::Create(T3DScreen* screen, const TBytes& bytecode, bool isVertexShader, bool alphaFromVertex) {
  // The device shader is made now only when the screen can draw. Otherwise RecreateShaders makes
  // it at the next usable BeginScene. A null screen registers nothing.
  TRefObject::Create();
  Bytecode = bytecode;
  IsVertexShader = uint8_t(isVertexShader);
  AlphaFromVertex = uint8_t(alphaFromVertex);
  if (T3DScreen::HasDevice(screen)) CreateDeviceShader(screen);
  Screen = screen;
  if (screen) screen->AddResource(this);
}

// Needs a screen whose renderer exists, which its callers check. A null result leaves the shader
// to be retried by RecreateShaders.
void TShader::CreateDeviceShader(T3DScreen* screen) {
  DeviceShader = screen->Renderer->CreateShader(Bytecode, IsVertexShader != 0);
  if (!DeviceShader) return;
  DeviceShader->AlphaFromVertex = AlphaFromVertex;
  DeviceShader->OnRelease = [this] { ReleaseDeviceShader(); };
}

void TShader::ReleaseDeviceShader() {
  TRef<T3DShader> shader = std::move(DeviceShader);
  if (shader) shader->OnRelease = nullptr;
}

void TShader::Dispose() {
  ReleaseDeviceShader();
  if (Screen) Screen->RemoveResource(this);
  Screen = nullptr;
  TRefObject::Dispose();
}

void TCustomColoringTexture::Create(T3DScreen* screen) {
  TRefObject::Create();
  Assert(screen != nullptr, u"", Dev3DApp2Unit, 1655);
  Screen = screen;
  screen->AddResource(this);
}

void TCustomColoringTexture::ReleaseDeviceTexture() {
  TRef<TBaseTexture> texture = std::move(DeviceTexture);
  if (texture) texture->OnRelease = nullptr;
}

void TCustomColoringTexture::Dispose() {
  ReleaseDeviceTexture();
  if (Screen) Screen->RemoveResource(this);
  Screen = nullptr;
  TRefObject::Dispose();
}

// The tangent of 30°, about 0.577, gives the scale applied to Z by the projection helpers and the
// world matrix.
void InitDev3DApp2() { DepthFactor = std::tan(30 * 0.017453292519943295); }

// Drops the shared engine, so a later Get3DEngine would create a new one.
void DoneDev3DApp2() { Release3DEngine(); }
