/*
 * Implements a recording 3D back-end whose objects keep their pixels in CPU bitmaps and whose
 * draws are copied into records instead of being rasterised. Every device call first takes the
 * engine's device mutex through LockDevice, then passes through Enter (directly or via the
 * renderer's Reach), which logs its name and hands back any failure code the test armed with
 * FailCall. Renderers, textures, volume textures, vertex lists and shaders register with the
 * engine when created and unregister when disposed. LoseDevice walks that live list, marks each
 * object and its surfaces dead, and runs release notifications in a fixed type order.
 * InstallRecordingBackEnd swaps in the back-end that makes these engines, and RecEngine recovers
 * the current one.
 */
#include "tests/render3d/recording/Recording3D.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "render3d/Dev3DApp2.h"

namespace {
// Any kind not listed here gets 32-bit A8R8G8B8 levels.
TPixelFormat* FormatOfKind(uint8_t kind) {
  switch (kind) {
    case tkLuminance:
      return PixelFormatY8;
    case tkColor16:
      return PixelFormatB5G6R5;
    case tkLuminancePair:
      return FindPixelFormat(u"G8R8");
    default:
      return PixelFormatA8R8G8B8;
  }
}

// The product is taken in 64 bits so large overlaps cannot overflow int32; an empty rectangle
// counts 0, and 1920×1080 gives 2073600.
int64_t Area(const TRect& r) { return r.IsEmpty() ? 0 : int64_t(r.Width()) * r.Height(); }

// Each side is clamped to at least 1, so a zero or negative size still gets a bitmap; for example
// 0×5 becomes 1×5.
TRef<TSysBitmap> NewPixels(int32_t width, int32_t height, TPixelFormat* format) {
  return NewDirectWrapper(std::max(1, width), std::max(1, height), format);
}

// Not owned; Dispose clears it only when it still points at the engine being disposed, so
// disposing an older engine does not forget a newer one.
TRecEngine* Installed = nullptr;

TRef<T3DEngine> MakeRecEngine() {
  TRef<TRecEngine> engine = New<TRecEngine>();
  Installed = engine.get();
  return engine;
}

// InstallRecordingBackEnd keeps a single static instance of this.
class TRecBackEnd final : public T3DBackEnd {
 public:
  bool IsAvailable() override { return true; }
  TRef<T3DEngine> CreateEngine() override { return MakeRecEngine(); }
};
}  // namespace

// --- Engine ---------------------------------------------------------------------------

void TRecEngine::Create() { T3DEngine::Create(); }

void TRecEngine::Dispose() {
  if (Installed == this) Installed = nullptr;
  T3DEngine::Dispose();
}

// Logging is optional, but armed failures apply either way. Each hit decrements the remaining
// count, and the entry is erased at zero: after FailCall("Present", 3, 2) the next two Present
// calls get 3 and the third gets reOk.
uint8_t TRecEngine::Enter(const char* name) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Logging) Entries.emplace_back(name);
  // Skips the map lookup when nothing is armed.
  if (Failures.empty()) return reOk;
  auto found = Failures.find(name);
  if (found == Failures.end()) return reOk;
  uint8_t code = found->second.first;
  if (--found->second.second <= 0) Failures.erase(found);
  return code;
}

void TRecEngine::Log(const std::string& entry) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (Logging) Entries.push_back(entry);
}

// Live holds raw pointers only; LoseDevice later revives them with TryAddRef.
void TRecEngine::Register(TRefObject* object) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Live.push_back(object);
}

void TRecEngine::Unregister(TRefObject* object) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  std::erase(Live, object);
}

// A non-positive count disarms the name; otherwise the new code and count replace any earlier ones
// instead of adding to them.
void TRecEngine::FailCall(const std::string& name, uint8_t code, int32_t times) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  if (times <= 0)
    Failures.erase(name);
  else
    Failures[name] = {code, times};
}

// Adapters, PresentMs, PresentWaits, OnLock and the live object list are left as they were.
void TRecEngine::Reset() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  Entries.clear();
  Failures.clear();
  Draws.clear();
  DrawCalls = 0;
  DeviceUsable = ModeQueryWorks = Logging = L8Supported = true;
  CreatePending = false;
}

int32_t TRecEngine::CountOf(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return int32_t(std::count(Entries.begin(), Entries.end(), name));
}

// Moves the log out and leaves Entries empty, so successive calls return disjoint parts of the
// log.
std::vector<std::string> TRecEngine::TakeLog() {
  std::lock_guard<std::recursive_mutex> guard(Lock);
  return std::exchange(Entries, {});
}

// The strong references in held keep every object alive through its notifications, even if a
// callback drops the last outside reference. Live is cleared, so later Unregister calls from these
// objects find nothing, and objects made afterwards start a fresh list. Lock is released before
// any callback runs.
void TRecEngine::LoseDevice() {
  std::vector<TRef<TRefObject>> held;
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    Entries.emplace_back("LoseDevice");
    for (TRefObject* object : Live)
      if (object->TryAddRef()) held.push_back(TRef<TRefObject>::Adopt(object));
    Live.clear();
  }
  // Surfaces never register, so they are reached through the texture or renderer that keeps them;
  // null slots are texture levels never fetched with GetSurface.
  auto markSurface = [](TRecSurface* surface) {
    if (!surface) return;
    surface->Dead = true;
    surface->DeviceState = dsLost;
  };
  for (const TRef<TRefObject>& object : held) {
    // Every type that registers itself here also derives from TRecObject.
    dynamic_cast<TRecObject*>(object.get())->Dead = true;
    if (auto* texture = dynamic_cast<TRecTexture*>(object.get()))
      for (const TRef<TRecSurface>& surface : texture->Surfaces) markSurface(surface.get());
    if (auto* renderer = dynamic_cast<TRecRenderer*>(object.get())) markSurface(renderer->BackBuffer.get());
  }
  // Renderers, textures, volume textures, vertex lists, shaders.
  auto notifyAll = [&held]<class T>(T*) {
    for (const TRef<TRefObject>& object : held)
      if (auto* typed = dynamic_cast<T*>(object.get())) {
        typed->DeviceState = dsLost;
        NotifyRelease(typed->OnRelease);
      }
  };
  // Renderers are notified first, and they also get State rsGone and LastError reDeviceLost.
  for (const TRef<TRefObject>& object : held)
    if (auto* renderer = dynamic_cast<TRecRenderer*>(object.get())) {
      renderer->State = rsGone;
      renderer->LastError = reDeviceLost;
      NotifyRelease(renderer->OnRelease);
    }
  // The order of these four calls sets the notification order after renderers.
  notifyAll(static_cast<T3DTexture*>(nullptr));
  notifyAll(static_cast<TVolumeTexture*>(nullptr));
  notifyAll(static_cast<T3DVertexList*>(nullptr));
  notifyAll(static_cast<T3DShader*>(nullptr));
}

// The code from Enter is ignored, so an armed failure is logged and used up but the device is
// still made.
TRef<TRendererDevice> TRecEngine::CreateOffscreenDevice(int32_t width, int32_t height) {
  Enter("CreateOffscreenDevice");
  TRef<TRecRendererDevice> device = New<TRecRendererDevice>(THandle(0));
  device->SetSize(width, height);
  return device;
}

// Picks the adapter whose monitor overlaps rect most. Ties keep the lower index, and no overlap at
// all returns 0; a rect covering 1000 px² of adapter 0 and 1200 px² of adapter 1 picks 1.
int32_t TRecEngine::GetAdapterForRect(const TRect& rect) {
  int32_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < Adapters.size(); ++i) {
    int64_t area = Area(IntersectRects(Adapters[i].MonitorRect, rect));
    if (area > bestArea) {
      best = int32_t(i);
      bestArea = area;
    }
  }
  return best;
}

// The key is lower-cased before lookup, so "MaxTexWidth" finds "maxtexwidth"; unknown keys and
// out-of-range adapters give 0.
int32_t TRecEngine::GetCap(const AnsiString& key, int32_t adapter) {
  if (adapter < 0 || size_t(adapter) >= Adapters.size()) return 0;
  AnsiString lower = key;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  const auto& caps = Adapters[size_t(adapter)].Caps;
  auto found = caps.find(lower);
  return found == caps.end() ? 0 : found->second;
}

// "vendor", in any case, is the only key with a string answer: the adapter's Description.
UnicodeString TRecEngine::GetCapString(const AnsiString& key, int32_t adapter) {
  if (adapter < 0 || size_t(adapter) >= Adapters.size()) return {};
  AnsiString lower = key;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  return lower == "vendor" ? Adapters[size_t(adapter)].Description : UnicodeString();
}

// Enter runs before the checks, so the call is logged even when it fails, and an armed code is
// used up but ignored.
bool TRecEngine::GetAdapterMode(TAdapterMode& mode, int32_t adapter) {
  Enter("GetAdapterMode");
  if (!ModeQueryWorks || adapter < 0 || size_t(adapter) >= Adapters.size()) return false;
  const TRecAdapter& a = Adapters[size_t(adapter)];
  mode.MonitorRect = a.MonitorRect;
  mode.RefreshRate = a.RefreshRate;
  mode.Format = a.Format;
  return true;
}

// On an armed failure LastError keeps the code and the result is null. With CreatePending set, the
// renderer starts pending and waits for CompleteCreation.
TRef<T3DRenderer> TRecEngine::CreateRenderer(TDrawDevice* device, const TAdapterMode& mode) {
  uint8_t code = Enter("CreateRenderer");
  LastError = code;
  if (code != reOk) return nullptr;
  return New<TRecRenderer>(this, device, mode, CreatePending);
}

// Any armed code is used up but ignored; only DeviceUsable decides the answer.
bool TRecEngine::CheckDevice() {
  Enter("CheckDevice");
  return DeviceUsable;
}

// An out-of-range adapter reports slNone.
uint8_t TRecEngine::GetShaderLevel(int32_t adapter) {
  if (adapter < 0 || size_t(adapter) >= Adapters.size()) return slNone;
  return Adapters[size_t(adapter)].ShaderLevel;
}

// The function-level static keeps the back-end alive for the rest of the program; the engine made
// before is released before BackEnd3DClass is switched.
void InstallRecordingBackEnd() {
  static TRecBackEnd backEnd;
  Release3DEngine();
  BackEnd3DClass = &backEnd;
}

// Null when the current engine is not a recording one.
TRecEngine* RecEngine() { return dynamic_cast<TRecEngine*>(Get3DEngine()); }

void TRecRendererDevice::SetSize(int32_t width, int32_t height) {
  // Only the bounds change, to width×height at 0,0; Origin and FullScreen keep their values.
  SetBounds(TRect{0, 0, width, height}, Origin, FullScreen);
}

// --- Renderer --------------------------------------------------------------------------

void TRecRenderer::Create(TRecEngine* engine, TDrawDevice* device, const TAdapterMode& mode, bool pending) {
  T3DRenderer::Create(device);
  Engine = TRef<TRecEngine>::Share(engine);
  Mode = mode;
  State = pending ? rsPending : rsReady;
  L8Supported = engine->L8Supported;
  for (T3DMatrix& m : Transforms) m = T3DMatrix::Identity();
  // A full-screen device takes its adapter mode's monitor size, a windowed one its own bounds, and
  // no device gives an empty rect that NewPixels turns into 1×1.
  TRect area = device && device->FullScreen ? mode.MonitorRect : (device ? device->Bounds : TRect{});
  BackBuffer = New<TRecSurface>(engine, NewPixels(area.Width(), area.Height(), PixelFormatA8R8G8B8).get());
  // Target starts as the back buffer, so Clear fills the back buffer until SetRenderTarget picks
  // another surface.
  Target = BackBuffer;
  engine->Register(this);
}

void TRecRenderer::Dispose() {
  // Unregisters before dropping surfaces, so LoseDevice no longer reaches the renderer.
  if (Engine) Engine->Unregister(this);
  Target.reset();
  BackBuffer.reset();
  T3DRenderer::Dispose();
}

// For a renderer made while CreatePending was set; failure sets rsGone and fires OnRelease, much
// as a lost device does.
void TRecRenderer::CompleteCreation(bool success) {
  auto device = Engine->LockDevice();
  if (success) {
    State = rsReady;
    return;
  }
  State = rsGone;
  NotifyRelease(OnRelease);
}

// Enter runs before the dead check, so the call is logged and any armed failure used up even on a
// dead renderer. A dead renderer, or one without Device, reports reDeviceLost whatever code was
// armed. keepState lets creation calls fail without moving the renderer to rsGone.
bool TRecRenderer::Reach(const char* name, bool keepState) {
  uint8_t code = Engine->Enter(name);
  if (Dead || !Device) {
    LastError = reDeviceLost;
    if (!keepState) State = rsGone;
    return false;
  }
  LastError = code;
  return code == reOk;
}

bool TRecRenderer::UpdatePanelBounds() {
  auto device = Engine->LockDevice();
  Engine->Log("UpdatePanelBounds");
  return true;
}

// Also draws the dummy quad, so a scene start logs both names. A failure armed on DrawDummyQuad
// makes BeginScene return false with InScene already true.
bool TRecRenderer::BeginScene() {
  auto device = Engine->LockDevice();
  if (!Reach("BeginScene")) return false;
  InScene = true;
  return DrawDummyQuad();
}

void TRecRenderer::LimitPixelsTo(const TRect* area) {
  auto device = Engine->LockDevice();
  Engine->Log(area ? "LimitPixelsTo " + std::to_string(area->Left) + "," + std::to_string(area->Top) + "," +
                         std::to_string(area->Right) + "," + std::to_string(area->Bottom)
                   : std::string("LimitPixelsTo all"));
}

bool TRecRenderer::EndScene() {
  auto device = Engine->LockDevice();
  if (!Reach("EndScene")) return false;
  InScene = false;
  return true;
}

// Takes no device lock and logs nothing.
bool TRecRenderer::PresentWaitsForBlank() { return Engine && Engine->PresentWaits; }

bool TRecRenderer::Present(const TRect*, const void*, const TRect*, const void*, uint32_t) {
  auto device = Engine->LockDevice();
  // The sleep runs under the device lock, so device calls on other threads also wait out the
  // simulated present time.
  if (Engine->PresentMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(Engine->PresentMs));
  return Reach("Present");
}

bool TRecRenderer::Clear(std::span<const TRect> rects, TARGB color, float, uint8_t flags) {
  auto device = Engine->LockDevice();
  if (!Reach("Clear")) return false;
  auto* target = dynamic_cast<TRecSurface*>(Target.get());
  // Only cfTarget touches pixels, and only when the target is a recording surface; the depth value
  // is not used.
  if (target && (flags & cfTarget))
    for (const TRect& r : rects) FillSysBitmapRect(target->Pixels.get(), r, color);
  return true;
}

bool TRecRenderer::DrawDummyQuad() {
  auto device = Engine->LockDevice();
  return Reach("DrawDummyQuad");
}

bool TRecRenderer::SetRenderTarget(T3DSurface* surface) {
  auto device = Engine->LockDevice();
  if (!Reach("SetRenderTarget")) return false;
  // A null surface fails with reInvalidCall after being logged, and the old target stays.
  if (!surface) {
    LastError = reInvalidCall;
    return false;
  }
  Target = TRef<T3DSurface>::Share(surface);
  return true;
}

T3DSurface* TRecRenderer::GetRenderTarget() {
  auto device = Engine->LockDevice();
  return Target.get();
}

bool TRecRenderer::GetBackBuffer(T3DSurface*& surface) {
  auto device = Engine->LockDevice();
  surface = BackBuffer.get();
  return surface != nullptr;
}

bool TRecRenderer::SetViewport(const TRect& rect, float, float) {
  auto device = Engine->LockDevice();
  if (!Reach("SetViewport")) return false;
  Viewport = rect;
  return true;
}

bool TRecRenderer::DrawVertexList(std::span<T3DTexture* const> textures, T3DVertexList* list, uint8_t flags) {
  auto device = Engine->LockDevice();
  if (!Reach("DrawVertexList")) return false;
  auto* vertices = dynamic_cast<TRecVertexList*>(list);
  // The list must be a live recording vertex list, or the draw fails with reInvalidCall.
  if (!vertices || vertices->Dead) {
    LastError = reInvalidCall;
    return false;
  }
  for (T3DTexture* texture : textures)
    if (texture) texture->Update();
  // DrawCalls counts even with Logging off, after each non-null texture has had Update; the
  // snapshot below is built only with Logging.
  ++Engine->DrawCalls;
  if (Engine->Logging) {
    TRecDraw draw;
    draw.Flags = flags;
    draw.BlendMode = BlendMode;
    draw.Textures.assign(textures.begin(), textures.end());
    for (T3DTexture* texture : textures) draw.Anisotropic.push_back(texture && texture->Anisotropic ? 1 : 0);
    // Triangle lists take 3 vertices per primitive, any other kind 1. With StartVertex 2,
    // PrimitiveCount 4 and 20 vertices in a triangle list, min(18, 12) gives 12 copied vertices.
    int32_t perPrimitive = vertices->PrimitiveKind == ptTriangleList ? 3 : 1;
    int32_t used = std::min<int32_t>(int32_t(vertices->Vertices.size()) - vertices->StartVertex,
                                     vertices->PrimitiveCount * perPrimitive);
    draw.Vertices.assign(vertices->Vertices.begin() + vertices->StartVertex,
                         vertices->Vertices.begin() + vertices->StartVertex + std::max(0, used));
    draw.PrimitiveCount = vertices->PrimitiveCount;
    draw.Target = Target.get();
    draw.Shader = Shader;
    // Copies only the first 8 of the 32 registers (32 floats), which is what TRecDraw::Constants
    // holds.
    std::copy(&Constants[0][0], &Constants[0][0] + 32, &draw.Constants[0][0]);
    std::copy(Stages, Stages + 8, draw.Stages);
    Engine->Draws.push_back(std::move(draw));
  }
  return true;
}

bool TRecRenderer::SetTexture(int32_t stage, TBaseTexture* texture) {
  auto device = Engine->LockDevice();
  if (!Reach("SetTexture")) return false;
  // Stages has 8 slots; a stage outside 0..7 fails with reInvalidCall after being logged.
  if (stage < 0 || stage >= 8) {
    LastError = reInvalidCall;
    return false;
  }
  Stages[stage] = texture;
  return true;
}

TRef<T3DTexture> TRecRenderer::CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps) {
  auto device = Engine->LockDevice();
  // keepState: a failed creation leaves the renderer's State alone, unlike CreateVertexList.
  if (!Reach("CreateTexture", true)) return nullptr;
  // Written after the plain name that Reach logged, for example "CreateTexture 0 64x32".
  Engine->Log("CreateTexture " + std::to_string(kind) + " " + std::to_string(width) + "x" + std::to_string(height));
  return New<TRecTexture>(Engine.get(), kind, width, height, mipMaps);
}

TRef<TVolumeTexture> TRecRenderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  auto device = Engine->LockDevice();
  if (!Reach("CreateVolumeTexture", true)) return nullptr;
  return New<TRecVolumeTexture>(Engine.get(), width, height, depth);
}

TRef<T3DVertexList> TRecRenderer::CreateVertexList(int32_t vertexCount, uint8_t options, int32_t texCoordSets) {
  auto device = Engine->LockDevice();
  // No keepState here, so an armed failure also moves the renderer to rsGone.
  if (!Reach("CreateVertexList")) return nullptr;
  return New<TRecVertexList>(Engine.get(), vertexCount, options, texCoordSets);
}

bool TRecRenderer::StretchRect(T3DSurface* source, std::span<const TRect> sourceRects, T3DSurface* dest,
                               std::span<const TRect> destRects) {
  auto device = Engine->LockDevice();
  if (!Reach("StretchRect")) return false;
  Assert(sourceRects.size() == destRects.size(), u"rectangle counts differ", "Recording3D", 1);
  auto* from = dynamic_cast<TRecSurface*>(source);
  auto* to = dynamic_cast<TRecSurface*>(dest);
  if (!from || !to) {
    LastError = reInvalidCall;
    return false;
  }
  for (size_t i = 0; i < sourceRects.size(); ++i) {
    const TRect& s = sourceRects[i];
    const TRect& d = destRects[i];
    // Same-size pairs are copied directly; the others are stretched by picking the nearest source
    // texel.
    if (s.Width() == d.Width() && s.Height() == d.Height()) {
      to->Pixels->CopyRect(d, from->Pixels.get(), TPoint{s.Left, s.Top}, pmNone);
      continue;
    }
    // Nearest texel, as an unfiltered stretch does.
    int32_t size = from->Pixels->GetBytesPerPixel();
    // The destination loops stay inside the target bitmap even when d reaches past it.
    for (int32_t y = std::max(0, d.Top); y < std::min(d.Bottom, to->Pixels->Height); ++y) {
      // The 64-bit product avoids overflow. Integer division maps a destination height 4 onto a
      // source height 2 as rows 0,0,1,1.
      int32_t sy = s.Top + int32_t(int64_t(y - d.Top) * s.Height() / d.Height());
      for (int32_t x = std::max(0, d.Left); x < std::min(d.Right, to->Pixels->Width); ++x) {
        int32_t sx = s.Left + int32_t(int64_t(x - d.Left) * s.Width() / d.Width());
        std::copy_n(from->Pixels->Row(sy) + size_t(sx) * size, size, to->Pixels->Row(y) + size_t(x) * size);
      }
    }
  }
  return true;
}

bool TRecRenderer::SetBlendMode(uint8_t mode) {
  auto device = Engine->LockDevice();
  // Does not go through Reach, so it cannot be made to fail and still works on a dead renderer;
  // the base method's result is returned.
  Engine->Log("SetBlendMode");
  return T3DRenderer::SetBlendMode(mode);
}

bool TRecRenderer::SetTransform(uint8_t kind, const T3DMatrix& matrix) {
  auto device = Engine->LockDevice();
  // Checked before Reach; Transforms has one slot per kind up to tsProjection.
  Assert(kind <= tsProjection, u"unknown transform", "Recording3D", 2);
  if (!Reach("SetTransform")) return false;
  Transforms[kind] = matrix;
  return true;
}

bool TRecRenderer::SetCulling(bool noCulling) {
  auto device = Engine->LockDevice();
  if (!Reach("SetCulling")) return false;
  NoCulling = noCulling;
  return true;
}

TRef<T3DShader> TRecRenderer::CreateShader(const TBytes& code, bool isVertex) {
  auto device = Engine->LockDevice();
  if (!Reach("CreateShader")) return nullptr;
  // The first four bytes are read as a little-endian length that must equal the number of bytes
  // after them. An 8-byte buffer starting 04 00 00 00 passes, while any buffer under 4 bytes fails
  // with reInvalidCall.
  uint32_t length = code.size() >= 4 ? uint32_t(code[0]) | uint32_t(code[1]) << 8 | uint32_t(code[2]) << 16 |
                                           uint32_t(code[3]) << 24
                                     : 0;
  if (code.size() < 4 || length != code.size() - 4) {
    LastError = reInvalidCall;
    return nullptr;
  }
  return New<TRecShader>(Engine.get(), code, isVertex);
}

bool TRecRenderer::SetShader(T3DShader* shader) {
  auto device = Engine->LockDevice();
  if (!Reach("SetShader")) return false;
  Shader = shader;
  return true;
}

bool TRecRenderer::SetShaderConstants(int32_t startRegister, std::span<const float> data, int32_t vector4Count,
                                      bool isVertex) {
  auto device = Engine->LockDevice();
  Assert(data.size() >= size_t(vector4Count) * 4, u"too few constants", "Recording3D", 3);
  if (!Reach("SetShaderConstants")) return false;
  // Vertex-shader constants are checked and logged but not stored. Pixel ones outside registers
  // 0..31 are skipped silently: start 30 with count 4 writes 30 and 31 only.
  if (!isVertex)
    for (int32_t i = 0; i < vector4Count; ++i)
      if (startRegister + i >= 0 && startRegister + i < 32)
        std::copy(data.begin() + 4 * i, data.begin() + 4 * i + 4, Constants[startRegister + i]);
  return true;
}

// --- Device objects ----------------------------------------------------------------------

void TRecSurface::Create(TRecEngine* engine, TSysBitmap* pixels) {
  T3DSurface::Create();
  Engine = TRef<TRecEngine>::Share(engine);
  // The bitmap is shared with the texture or renderer that keeps it, and the surface does not
  // register, so LoseDevice reaches it only through its owner.
  Pixels = TRef<TSysBitmap>::Share(pixels);
}

void TRecSurface::Dispose() {
  Pixels.reset();
  T3DSurface::Dispose();
}

bool TRecSurface::ReadPixels(TBitmap* dest) {
  auto device = Engine->LockDevice();
  // An armed failure, a dead surface or a null destination all return false with nothing copied; a
  // destination of any other bitmap type also returns false.
  if (Engine->Enter("ReadPixels") != reOk || Dead || !dest) return false;
  TRect all{0, 0, Pixels->Width, Pixels->Height};
  if (auto* sys = dynamic_cast<TSysBitmap*>(dest))
    sys->CopyRect(all, Pixels.get(), TPoint{0, 0}, pmNone);
  else if (auto* direct = dynamic_cast<TDirectBitmap*>(dest))
    direct->CopyRect(all, Pixels.get(), TPoint{0, 0});
  else
    return false;
  return true;
}

// A dead surface reports 0×0.
TPoint TRecSurface::GetSize() { return Dead ? TPoint{0, 0} : TPoint{Pixels->Width, Pixels->Height}; }

TPixelFormat* TRecSurface::GetPixelFormat() { return Pixels->PixelFormat; }

TRef<TSysBitmap> TRecSurface::Lock(const TRect& rect, bool) {
  // OnLock runs before the device lock is taken, so a test can hold a thread here without blocking
  // other device calls.
  if (Engine->OnLock) Engine->OnLock();
  auto device = Engine->LockDevice();
  uint8_t code = Engine->Enter("Lock");
  LastError = Dead ? uint8_t(reDeviceLost) : code;
  TRect area = IntersectRects(rect, TRect{0, 0, Pixels->Width, Pixels->Height});
  // The request is clipped to the surface, and an empty result returns null even with LastError at
  // reOk. The crop bitmap writes straight into Pixels, and Locks counts the locks still
  // outstanding.
  if (LastError != reOk || area.IsEmpty()) return nullptr;
  ++Locks;
  return New<TCropBitmap>(area, Pixels.get(), true);
}

bool TRecSurface::Unlock(TRef<TSysBitmap>& bitmap) {
  auto device = Engine->LockDevice();
  Engine->Enter("Unlock");
  // A null bitmap returns false and leaves Locks as it was; an armed code is used up but ignored.
  if (!bitmap) return false;
  bitmap.reset();
  --Locks;
  return true;
}

void TRecTexture::Create(TRecEngine* engine, uint8_t kind, int32_t width, int32_t height, bool mipMaps) {
  T3DTexture::Create(kind);
  Engine = TRef<TRecEngine>::Share(engine);
  Width = width;
  Height = height;
  int32_t w = width, h = height;
  // Each level halves both sides, clamped at 1, until both reach 1: 8×2 gives 8×2, 4×1, 2×1 and
  // 1×1, four levels. Without mipMaps there is one level.
  for (;;) {
    Levels.push_back(NewPixels(w, h, FormatOfKind(kind)));
    if (!mipMaps || (w <= 1 && h <= 1)) break;
    w = std::max(1, w / 2);
    h = std::max(1, h / 2);
  }
  // One empty surface slot per level, filled on demand by GetSurface.
  Surfaces.resize(Levels.size());
  engine->Register(this);
}

void TRecTexture::Dispose() {
  if (Engine) Engine->Unregister(this);
  Surfaces.clear();
  Levels.clear();
  T3DTexture::Dispose();
}

int32_t TRecTexture::GetLevelCount() { return Dead ? 0 : int32_t(Levels.size()); }

T3DSurface* TRecTexture::GetSurface(int32_t level) {
  auto device = Engine->LockDevice();
  if (Dead || level < 0 || size_t(level) >= Levels.size()) return nullptr;
  TRef<TRecSurface>& surface = Surfaces[size_t(level)];
  // Made on first request and then cached, so repeated calls return the same pointer.
  if (!surface) surface = New<TRecSurface>(Engine.get(), Levels[size_t(level)].get());
  return surface.get();
}

void TRecTexture::Update() {
  auto device = Engine->LockDevice();
  if (Engine->Logging) Engine->Log("Update");
  // Counts even with Logging off.
  ++Updates;
}

void TRecVolumeTexture::Create(TRecEngine* engine, int32_t width, int32_t height, int32_t depth) {
  TVolumeTexture::Create();
  Engine = TRef<TRecEngine>::Share(engine);
  Width = width;
  Height = height;
  Depth = depth;
  // Slices are stacked vertically in one bitmap of width×(height·depth): 4×4×3 becomes 4×12.
  Texels = NewPixels(width, height * depth, PixelFormatA8R8G8B8);
  engine->Register(this);
}

void TRecVolumeTexture::Dispose() {
  if (Engine) Engine->Unregister(this);
  Texels.reset();
  TVolumeTexture::Dispose();
}

int32_t TRecVolumeTexture::GetLevelCount() { return Dead ? 0 : 1; }

TRef<TSysBitmap> TRecVolumeTexture::LockBox(int32_t level, int32_t left, int32_t top, int32_t front, int32_t right,
                                            int32_t bottom, int32_t back) {
  auto device = Engine->LockDevice();
  uint8_t code = Engine->Enter("LockBox");
  LastError = Dead ? uint8_t(reDeviceLost) : code;
  if (LastError != reOk) return nullptr;
  // Only level 0 and a non-empty box inside the texture are accepted.
  if (level != 0 || left < 0 || top < 0 || front < 0 || right > Width || bottom > Height || back > Depth ||
      left >= right || top >= bottom || front >= back) {
    LastError = reInvalidCall;
    return nullptr;
  }
  std::vector<uint8_t*> rows;
  for (int32_t z = front; z < back; ++z)
    for (int32_t y = top; y < bottom; ++y) rows.push_back(Texels->Row(Height * z + y) + size_t(left) * 4);
  TPoint size{right - left, int32_t(rows.size())};
  return New<TRefBitmap>(size, PixelFormatA8R8G8B8, std::move(rows), 0, Texels.get(), true);
}

bool TRecVolumeTexture::UnlockBox(int32_t, TRef<TSysBitmap>& bitmap) {
  auto device = Engine->LockDevice();
  Engine->Enter("UnlockBox");
  // An armed code is used up but ignored; only a null bitmap fails.
  if (!bitmap) return false;
  bitmap.reset();
  return true;
}

void TRecVertexList::Create(TRecEngine* engine, int32_t vertexCount, uint8_t options, int32_t texCoordSets) {
  T3DVertexList::Create();
  Engine = TRef<TRecEngine>::Share(engine);
  // A negative count gives an empty list.
  Vertices.resize(size_t(std::max(0, vertexCount)));
  Options = options;
  TexCoordSets = texCoordSets;
  engine->Register(this);
}

void TRecVertexList::Dispose() {
  if (Engine) Engine->Unregister(this);
  T3DVertexList::Dispose();
}

bool TRecVertexList::SetPrimitives(int32_t startVertex, int32_t primitiveCount, uint8_t kind) {
  auto device = Engine->LockDevice();
  // Not logged, cannot be made to fail and works on a dead list; the values are stored as given
  // and clamped only when drawn.
  Assert(kind <= ptTriangleFan, u"unknown primitive kind", "Recording3D", 4);
  StartVertex = startVertex;
  PrimitiveCount = primitiveCount;
  PrimitiveKind = kind;
  return true;
}

bool TRecVertexList::WriteVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t sourceIndex,
                                   int32_t count) {
  auto device = Engine->LockDevice();
  uint8_t code = Engine->Enter("WriteVertices");
  // The failure and dead checks run before the range Assert, so a dead list returns false without
  // checking the indices.
  LastError = Dead ? uint8_t(reDeviceLost) : code;
  if (LastError != reOk) return false;
  Assert(sourceIndex >= 0 && count >= 0 && size_t(sourceIndex) + size_t(count) <= vertices.size() && destIndex >= 0 &&
             size_t(destIndex) + size_t(count) <= Vertices.size(),
         u"vertex range", "Recording3D", 5);
  std::copy_n(vertices.begin() + sourceIndex, count, Vertices.begin() + destIndex);
  return true;
}

void TRecShader::Create(TRecEngine* engine, const TBytes& code, bool isVertex) {
  T3DShader::Create();
  Engine = TRef<TRecEngine>::Share(engine);
  Code = code;
  IsVertex = isVertex;
  engine->Register(this);
}

void TRecShader::Dispose() {
  if (Engine) Engine->Unregister(this);
  T3DShader::Dispose();
}
