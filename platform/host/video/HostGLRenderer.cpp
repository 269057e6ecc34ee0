#include "platform/host/video/HostGLRenderer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/kvFrameWork.h"
#include "core/sxLog.h"
#include "platform/host/HostPageMemory.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostGLPanel.h"
#include "platform/host/video/HostGLPresent.h"
#include "platform/host/video/HostGLPrograms.h"
#include "platform/host/video/HostGLSampling.h"
#include "platform/host/video/HostGLWindows.h"
#include "platform/host/video/HostWindowSystem.h"

namespace {
const char* const HostGLRendererUnit = "HostGLRenderer";

T3DMatrix Multiply(const T3DMatrix& a, const T3DMatrix& b) {
  T3DMatrix c;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.M[i][k] * b.M[k][j];
      c.M[i][j] = sum;
    }
  return c;
}

GLint AddressMode(uint8_t mode) {
  switch (mode) {
    case taWrap: return GL_REPEAT;
    case taClamp: return GL_CLAMP_TO_EDGE;
    case taMirror: return GL_MIRRORED_REPEAT;
    default: return 0;  // other values leave the sampler as it was
  }
}

GLenum PrimitiveMode(uint8_t kind) {
  const GLenum modes[] = {GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
  Assert(kind <= ptTriangleFan, u"unknown primitive kind", HostGLRendererUnit, 1);
  return modes[kind];
}

int64_t VerticesOf(uint8_t kind, int64_t primitives) {
  switch (kind) {
    case ptPointList: return primitives;
    case ptLineList: return 2 * primitives;
    case ptLineStrip: return primitives + 1;
    case ptTriangleList: return 3 * primitives;
    default: return primitives + 2;
  }
}

// Makes `name` the unit's texture of `target` and leaves it none of the
// other targets (target 0: none at all), changing only what differs: a
// software renderer copies its whole drawing state (33 KB on llvmpipe) at a
// draw after any change of the bound textures, even back to the same one.
void BindUnit(int32_t unit, GLenum target, GLuint name) {
  glActiveTexture(GL_TEXTURE0 + GLenum(unit));
  const std::pair<GLenum, GLenum> targets[] = {{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D},
                                               {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY},
                                               {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D}};
  for (const auto& [kind, binding] : targets) {
    const GLuint wanted = kind == target ? name : 0;
    GLint bound = 0;
    glGetIntegerv(binding, &bound);
    if (GLuint(bound) != wanted) glBindTexture(kind, wanted);
  }
}

// A layer of an array shares the array's sampler state: what a texture of
// its own would have had by default, it is given.
GLint LayerAddressMode(const THostGLTexture& texture, uint8_t mode) {
  GLint gl = AddressMode(mode);
  return gl || !texture.Array ? gl : GL_REPEAT;
}

// The stage reads a layer of an array.
void NoteLayer(TFixedStages& stages, int32_t stage, const THostGLTexture& texture) {
  stages.Layered[stage] = texture.Array ? 1 : 0;
  stages.Layer[stage] = texture.Array ? float(texture.Layer) : 0.0f;
}
}  // namespace

void THostGLRenderer::Create(THostGLEngine* engine, TDrawDevice* device, bool pending) {
  T3DRenderer::Create(device);
  Engine = TRef<THostGLEngine>::Share(engine);
  OffScreen = dynamic_cast<TGLOffscreenDevice*>(device) != nullptr;
  Pending = pending;
  State = pending ? rsPending : rsReady;
  L8Supported = 1;
  for (T3DMatrix& m : Transforms) m = T3DMatrix::Identity();
}

void THostGLRenderer::Attach(THostGLStore* store, bool fullScreen, int32_t refreshRate) {
  Store = store;
  FullScreen = fullScreen;
  RefreshRate = refreshRate;
  BlendMode = bmAlpha;
  BackBuffer = New<THostGLSurface>(store, nullptr, 0);
  CurrentTarget = BackBuffer;
  TPoint size = BackBuffer->GetSize();
  Viewport = TRect{0, 0, size.X, size.Y};
  State = rsReady;
  LastError = reOk;
}

void THostGLRenderer::Detach() {
  Store = nullptr;
  if (BackBuffer) BackBuffer->Detach();
}

void THostGLRenderer::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (Pending && Engine) Engine->ForgetPending(this);
    if (Store) {
      std::erase(Store->Renderers, static_cast<T3DRenderer*>(this));
      if (FullScreen && Device) {
        // The window gets its rectangle back and the device goes.
        TRect rect = Device->Bounds;
        GetLog()->WriteRect(u"Dispose FullScreen, R= ", rect);
        if (!GLContext().OnContextThread()) {
          GetLog()->Write(u"T3DRenderer9.Dispose: exclusive mode, not main thread");
          Engine->ReleaseOnMainThread(std::move(Store->Device), Device->WindowHandle, rect);
        } else {
          Store->Device.reset();
          SetNormalPlacement(Device->WindowHandle, rect, false);
        }
      }
    }
    Store = nullptr;
    BackBuffer.reset();
    CurrentTarget.reset();
    for (TRef<TBaseTexture>& stage : Stages) stage.reset();
    PixelShader.reset();
    VertexShader.reset();
  }
  T3DRenderer::Dispose();
}

bool THostGLRenderer::Reach(bool keepState) {
  if (!Store || !Store->Device) {
    LastError = reDeviceLost;
    if (!keepState) State = rsGone;
    return false;
  }
  return true;
}

bool THostGLRenderer::Check(uint32_t hr) {
  uint8_t state = dsOk;
  LastError = CheckDxResult(hr, state);
  State = state == dsLost ? uint8_t(rsGone) : uint8_t(rsReady);
  return LastError == reOk;
}

void THostGLRenderer::CheckDeviceLost() {
  if (State != rsGone || !Store) return;
  TRef<THostGLStore> store = Store->TakeFromDevice();
  GetLog()->Write(u"T3DRenderer9: DEVICE LOST!");
  // The store's death detaches and notifies every object made on it.
  store.reset();
  Store = nullptr;
}

SDL_Window* THostGLRenderer::DeviceWindow() {
  THostWindowSystem* windows = HostWindowSystem();
  if (OffScreen || !Device || !Device->WindowHandle || !windows) return nullptr;
  return windows->NativeWindow(HWND(Device->WindowHandle));
}

bool THostGLRenderer::UsesFlipSwap() { return IsGLWindow(DeviceWindow()); }

void THostGLRenderer::ChooseBackBufferHome() {
  THostGLDevice* back = Store && Store->Device ? Store->Device.get() : nullptr;
  if (!back || !GLContext().OnContextThread()) return;
  SDL_Window* window = DeviceWindow();
  // The window area starts at the device's bounds (the whole monitor for
  // full screen).
  TRect rect = FullScreen ? TRect{0, 0, back->Size.X, back->Size.Y} : Device ? Device->Bounds : TRect{};
  back->Window = window && DrawsIntoWindow(window, rect, back->Size) ? window : nullptr;
}

void THostGLRenderer::MarkDrawn() {
  auto* target = dynamic_cast<THostGLSurface*>(CurrentTarget.get());
  if (!target || !target->IsBackBuffer || !Store || !Store->Device) return;
  Store->Device->Drawn = true;
  // A frame drawn into the window's drawable leaves the framebuffer behind.
  Store->Device->FramebufferCurrent = DrawableRows == 0;
}

bool THostGLRenderer::BindTarget() {
  if (!GLContext().OnContextThread()) return false;
  GLContext().FlushDeleted();
  auto* target = dynamic_cast<THostGLSurface*>(CurrentTarget.get());
  SDL_Window* window = target ? target->DrawableWindow() : nullptr;
  DrawableRows = window ? BindWindowDrawable(window) : 0;
  if (window && !DrawableRows) return false;
  GLuint framebuffer = target && !window ? target->GetFramebuffer() : 0;
  if (!framebuffer && !window) return false;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(Viewport.Left, TargetRow(Viewport.Top, Viewport.Height()), Viewport.Width(), Viewport.Height());
  glDepthRange(MinZ, MaxZ);
  ApplyPixelLimit(DrawableRows);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  return true;
}

void THostGLRenderer::ApplyPixelLimit(int32_t rows) {
  if (!PixelsLimited) {
    glDisable(GL_SCISSOR_TEST);
    return;
  }
  glEnable(GL_SCISSOR_TEST);
  const TRect& r = PixelLimit;
  glScissor(r.Left, rows ? rows - r.Bottom : r.Top, r.Width(), r.Height());
}

void THostGLRenderer::LimitPixelsTo(const TRect* area) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  PixelsLimited = area != nullptr;
  if (area) PixelLimit = *area;
}

bool THostGLRenderer::UpdatePanelBounds() { return MoveDevicePanel(Device); }

bool THostGLRenderer::BeginScene() {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  ChooseBackBufferHome();
  bool bound = BindTarget();
  if (Check(bound ? GLContext().TakeResult() : hrInvalidCall)) {
    DrawDummyQuad();
    if (Store) Store->SendWaitingLayers();
  }
  CheckDeviceLost();
  return bound && LastError == reOk;
}

bool THostGLRenderer::UploadAhead(int64_t bytes) {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach(true) || !GLContext().OnContextThread()) return false;
  bool more = Store->UploadAhead(bytes);
  CheckDeviceLost();
  return more;
}

bool THostGLRenderer::EndScene() {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  const bool drawingThread = GLContext().OnContextThread();
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (!Reach()) return false;
    // The scene's commands go to the driver now: the frame is drawn while
    // the screen waits for its present, not inside the present.
    if (drawingThread) glFlush();
    Check(drawingThread ? GLContext().TakeResult() : hrInvalidCall);
    CheckDeviceLost();
  }
  // While the driver's threads draw the frame, and without the device's
  // lock: the system takes the pages for milliseconds, tens after a slide's
  // tiles went, and a worker making a texture meanwhile must not wait.
  if (drawingThread) GiveBackFreedLibraryBlocks();
  return LastError == reOk;
}

bool THostGLRenderer::Present(const TRect* sourceRect, const void*, const TRect* destRect, const void*, uint32_t) {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::unique_lock<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (!GLContext().OnContextThread()) return Check(hrInvalidCall);
  uint32_t hr = GLContext().TakeResult();
  // An off-screen device shows nothing: presenting only checks the device.
  SDL_Window* window = hr == hrOk ? DeviceWindow() : nullptr;
  TRef<THostGLDevice> back = Store->Device;
  // The swap waits for the driver to draw the whole frame, tens of
  // milliseconds on a software renderer, and reads nothing other threads
  // make or let go: it runs without the lock, or a texture made on a worker
  // waited a frame for each of its tiles. Only this thread makes device
  // calls; the store may have gone meanwhile.
  auto unlocked = [&guard, this](auto&& swap) {
    guard.unlock();
    const uint32_t result = swap();
    guard.lock();
    return Store ? result : uint32_t(hrDeviceLost);
  };
  bool swapped = window && IsGLWindow(window);
  // A swap shows a whole frame: with nothing new drawn since the last one
  // there is nothing to show (the caller draws the frame again).
  bool framebufferShows = !back->Window && back->FramebufferCurrent;
  if (swapped && !back->Drawn && !framebufferShows) {
    LastError = reOk;
    return false;
  }
  bool waits = false;
  if (swapped && back->Window) {
    hr = unlocked([&] { return SwapDeviceWindow(window, Engine ? Engine->PresentIntervalMode : 0, waits); });
    back->Drawn = false;
  } else if (hr == hrOk && !OffScreen && Device && Device->WindowHandle) {
    TPoint size = back->Size;
    TRect all{0, 0, size.X, size.Y};
    TRect source = IntersectRects(sourceRect ? *sourceRect : all, all);
    TRect dest = destRect ? *destRect : all;
    // The window area starts at the device's bounds (the whole monitor for
    // full screen).
    TPoint at = FullScreen ? TPoint{0, 0} : TPoint{Device->Bounds.Left, Device->Bounds.Top};
    dest = TRect{dest.Left + at.X, dest.Top + at.Y, dest.Right + at.X, dest.Bottom + at.Y};
    if (sourceRect && destRect && sourceRect->Width() == destRect->Width() &&
        sourceRect->Height() == destRect->Height())
      dest = TRect{dest.Left + source.Left - sourceRect->Left, dest.Top + source.Top - sourceRect->Top,
                   dest.Left + source.Right - sourceRect->Left, dest.Top + source.Bottom - sourceRect->Top};
    if (swapped) {
      // A device over all of its window stays over all of it while the
      // window's size runs ahead of the back buffer: its frame is scaled.
      TRect client;
      TPoint shown = GLWindowSize(window);
      bool covers =
          WindowSystem().GetClientRect(HWND(Device->WindowHandle), client) && (FullScreen || Device->Bounds == client);
      if (covers && shown != size) {
        source = all;
        dest = TRect{0, 0, shown.X, shown.Y};
      }
      const uint32_t framebuffer = back->Framebuffer;
      hr = unlocked([&] {
        return PresentFramebufferInWindow(window, framebuffer, source, dest, Engine ? Engine->PresentIntervalMode : 0,
                                          waits);
      });
    } else
      hr = PresentToWindow(Device->WindowHandle, back->Framebuffer, source, dest);
    back->Drawn = false;
  }
  if (swapped) NoteSwap(waits);
  Check(hr);
  CheckDeviceLost();
  return LastError == reOk;
}

bool THostGLRenderer::Clear(std::span<const TRect> rects, TARGB color, float, uint8_t flags) {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (!BindTarget()) return Check(hrInvalidCall);
  // No depth buffer exists: only the colour target is cleared.
  if (flags & cfTarget) {
    glClearColor(float((color >> 16) & 255) / 255.0f, float((color >> 8) & 255) / 255.0f,
                 float(color & 255) / 255.0f, float(color >> 24) / 255.0f);
    // Rectangles are clipped to the viewport; none clears all of it.
    std::vector<TRect> areas(rects.begin(), rects.end());
    if (areas.empty()) areas.push_back(Viewport);
    TPoint size = CurrentTarget->GetSize();
    for (const TRect& r : areas) {
      TRect area = IntersectRects(r, Viewport);
      if (PixelsLimited) area = IntersectRects(area, PixelLimit);
      if (area.IsEmpty()) continue;
      // All of the target clears without a scissor: software drivers then
      // clear in place of drawing a quad over it.
      bool whole = area == TRect{0, 0, size.X, size.Y};
      if (!whole) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(area.Left, TargetRow(area.Top, area.Height()), area.Width(), area.Height());
      }
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      MarkDrawn();
    }
  }
  Check(GLContext().TakeResult());
  CheckDeviceLost();
  return LastError == reOk;
}

bool THostGLRenderer::DrawDummyQuad() {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  // The transparent quad never changes a pixel: binding the target is the
  // whole of its effect here.
  Check(BindTarget() ? GLContext().TakeResult() : hrInvalidCall);
  CheckDeviceLost();
  return LastError == reOk;
}

bool THostGLRenderer::SetRenderTarget(T3DSurface* surface) {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  auto* target = dynamic_cast<THostGLSurface*>(surface);
  Assert(!surface || target, u"not a surface of this back-end", HostGLRendererUnit, 2);
  if (!target || !target->IsRenderTarget() || !GLContext().OnContextThread() || !target->GetFramebuffer())
    return Check(hrInvalidCall);
  CurrentTarget = TRef<T3DSurface>::Share(surface);
  // A new target resets the viewport to all of it.
  TPoint size = target->GetSize();
  Viewport = TRect{0, 0, size.X, size.Y};
  MinZ = 0;
  MaxZ = 1;
  Check(GLContext().TakeResult());
  CheckDeviceLost();
  return LastError == reOk;
}

T3DSurface* THostGLRenderer::GetRenderTarget() { return CurrentTarget.get(); }

bool THostGLRenderer::GetBackBuffer(T3DSurface*& surface) {
  surface = BackBuffer.get();
  return surface != nullptr;
}

bool THostGLRenderer::SetViewport(const TRect& rect, float minZ, float maxZ) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  Viewport = rect;
  MinZ = minZ;
  MaxZ = maxZ;
  return Check(hrOk);
}

void THostGLRenderer::BindShaderStages(int32_t firstFree, TFixedStages& stages) {
  for (int32_t i = firstFree; i < 8; ++i) {
    TBaseTexture* texture = Stages[i].get();
    auto* flat = dynamic_cast<THostGLTexture*>(texture);
    if (auto* volume = dynamic_cast<THostGLVolumeTexture*>(texture)) {
      GLuint name = volume->GetName();
      BindUnit(i, GL_TEXTURE_3D, name);
      if (!name) continue;
      for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
        glTexParameteri(GL_TEXTURE_3D, wrap, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    } else if (flat) {
      // A send binds the texture to the active unit: this stage's.
      glActiveTexture(GL_TEXTURE0 + GLenum(i));
      flat->SendAll();
      GLuint name = flat->GetName();
      const GLenum target = flat->Target();
      BindUnit(i, target, name);
      if (!name) continue;
      NoteLayer(stages, i, *flat);
      glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
    } else {
      BindUnit(i, 0, 0);
    }
  }
}

namespace {
// True when the first count vertices from the list's start all have full
// alpha (a list without colours draws white).
bool VerticesOpaque(const THostGLVertexList& list, int64_t count) {
  if (!list.HasDiffuse) return true;
  for (int64_t k = 0; k < count; ++k) {
    uint32_t diffuse = 0;
    std::memcpy(&diffuse, list.Data.data() + (list.StartVertex + k) * list.Stride + list.DiffuseOffset, 4);
    if (diffuse >> 24 != 255) return false;
  }
  return true;
}
}  // namespace

namespace {
// Consecutive triangles of a list that are all opaque or all not.
struct TOpacityRun {
  int64_t First = 0;
  int64_t Count = 0;
  bool Opaque = false;
};
// More runs cost more in draw calls than blending saves.
constexpr size_t MaxOpacityRuns = 4;

std::vector<TOpacityRun> OpacityRuns(const THostGLVertexList& list, int64_t count) {
  std::vector<TOpacityRun> runs;
  for (int64_t k = 0; k + 3 <= count; k += 3) {
    bool opaque = true;
    for (int64_t i = 0; i < 3 && opaque; ++i) {
      uint32_t diffuse = 0;
      std::memcpy(&diffuse, list.Data.data() + (list.StartVertex + k + i) * list.Stride + list.DiffuseOffset, 4);
      opaque = diffuse >> 24 == 255;
    }
    if (!runs.empty() && runs.back().Opaque == opaque)
      runs.back().Count += 3;
    else if (runs.size() > MaxOpacityRuns)
      break;
    else
      runs.push_back({k, 3, opaque});
  }
  return runs;
}

void LogSamplingOnce(bool software, int32_t maxAnisotropy) {
  static std::once_flag logged;
  std::call_once(logged, [&] {
    UnicodeString angled =
        software            ? u"no anisotropic filtering (a software renderer)"
        : maxAnisotropy > 1 ? u"anisotropic filtering (" + IntToStr(maxAnisotropy) + u"x) for pieces seen at an angle"
                            : u"no anisotropic filtering (the driver has none)";
    GetLog()->Write(u"OpenGL: sampling: " + angled +
                    u", mip levels for pictures shown smaller than their size, linear at about their size");
  });
}
}  // namespace

TGLSampling THostGLRenderer::ApplySampling(const THostGLTexture& texture, int32_t stage,
                                           const THostGLVertexList& vertices, int64_t count) {
  const TGLContext& gl = GLContext();
  TGLSamplingCase c;
  c.Software = IsSoftwareRenderer(gl.Renderer);
  c.MaxAnisotropy = MaxAnisotropy;
  c.Point = texture.Filter == tfPoint;
  c.MipLevelsAllowed = Store->AnisotropySupported && texture.Anisotropic && texture.Levels > 1;
  c.LodBias = texture.LodBias;
  c.FinerLevelAllowed = FinerLevelRoad() != TFinerLevelRoad::Off;
  if (c.MipLevelsAllowed) LogSamplingOnce(c.Software, MaxAnisotropy);
  // A software renderer measures every piece: one shown texel for pixel
  // reads the nearest texel only.
  if (c.MipLevelsAllowed || (c.Software && !c.Point)) {
    if (vertices.Kind == ptTriangleList && stage < vertices.TexCoordSets) {
      T3DMatrix all = Multiply(Multiply(Transforms[tsWorld], Transforms[tsView]), Transforms[tsProjection]);
      std::span<const uint8_t> data(vertices.Data.data() + size_t(vertices.StartVertex) * size_t(vertices.Stride),
                                    size_t(count) * size_t(vertices.Stride));
      c.Footprint = MeasureFootprint(data, vertices.Stride, vertices.TexCoordOffset + 8 * stage, all, Viewport.Width(),
                                     Viewport.Height(), texture.Width, texture.Height);
    } else {
      // Strips and fans are not measured: sampled as a piece at an angle.
      c.Footprint.Angled = true;
    }
  }
  TGLSampling sampling = ChooseSampling(c);
  const GLenum target = texture.Target();
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, sampling == TGLSampling::Nearest ? GL_NEAREST : GL_LINEAR);
  // Every road but FinerLevel reads from level 0 up.
  glTexParameteri(target, GL_TEXTURE_BASE_LEVEL,
                  sampling == TGLSampling::FinerLevel ? std::min(FinerLevelOf(c), texture.Levels - 1) : 0);
  switch (sampling) {
    case TGLSampling::Nearest:
    case TGLSampling::Linear:
      // No mip filter: level 0 only.
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, sampling == TGLSampling::Nearest ? GL_NEAREST : GL_LINEAR);
      glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
      break;
    case TGLSampling::FinerLevel:
      // The program reads the base level, that finer one, with no mip
      // filter: llvmpipe then works out no level of detail, and its four
      // linear reads cost less than one trilinear read, where through the
      // mip filter they cost half as much again. That road is kept to
      // compare (its bias keeps its reads on the base level).
      if (FinerLevelRoad() == TFinerLevelRoad::MipFilter) {
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
        glTexParameterf(target, GL_TEXTURE_LOD_BIAS, -0.5f);
      } else {
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      }
      glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, 1.0f);
      break;
    case TGLSampling::MipLinear:
    case TGLSampling::Anisotropic:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
      glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY,
                      sampling == TGLSampling::Anisotropic ? float(MaxAnisotropy) : 1.0f);
      glTexParameterf(target, GL_TEXTURE_LOD_BIAS, texture.LodBias);
      break;
  }
  return sampling;
}

THostGLRenderer::TDrawStages THostGLRenderer::BindDrawTextures(std::span<T3DTexture* const> textures, uint8_t flags,
                                                               const THostGLVertexList& vertices, int64_t count) {
  TDrawStages draw;
  draw.Stages.Lighting = flags & dfLighting;
  draw.Textured = (flags & dfTextured) ? int32_t(textures.size()) : 0;
  draw.Stages.Count = uint8_t(draw.Textured);
  for (int32_t i = 0; i < draw.Textured; ++i) {
    auto* texture = dynamic_cast<THostGLTexture*>(textures[size_t(i)]);
    if (!texture) {
      BindUnit(i, 0, 0);
      draw.OpaqueStages = false;
      continue;
    }
    // A send binds the texture to the active unit: this stage's.
    glActiveTexture(GL_TEXTURE0 + GLenum(i));
    texture->SendAll();
    GLuint name = texture->GetName();
    const GLenum target = texture->Target();
    BindUnit(i, target, name);
    if (!name) {
      draw.OpaqueStages = false;
      continue;
    }
    NoteLayer(draw.Stages, i, *texture);
    draw.Premultiplied = draw.Premultiplied || texture->Premultiplied;
    if (GLint u = LayerAddressMode(*texture, texture->AddressU)) glTexParameteri(target, GL_TEXTURE_WRAP_S, u);
    if (GLint v = LayerAddressMode(*texture, texture->AddressV)) glTexParameteri(target, GL_TEXTURE_WRAP_T, v);
    const TGLSampling sampling =
        texture->Filter <= tfLinear ? ApplySampling(*texture, i, vertices, count) : TGLSampling::Linear;
    if (sampling == TGLSampling::FinerLevel) draw.Stages.FinerLevel[i] = 1;
    draw.StateKey = draw.StateKey * 131 + texture->Kind * 8 + uint64_t(sampling) * 2 + texture->Premultiplied;
    draw.Stages.Color[i] = (flags & dfModulateColor) ? soModulate : soSelectTexture;
    // An opaque target's alpha, and a straight target's, come from the vertex.
    bool ignoresAlpha =
        texture->Kind == tkRenderTarget || (texture->Kind == tkRenderTargetAlpha && !texture->Premultiplied);
    draw.Stages.Alpha[i] = !(flags & dfModulateAlpha) ? soSelectTexture : ignoresAlpha ? soSelectCurrent : soModulate;
    if (draw.Stages.Alpha[i] != soSelectCurrent && !texture->Opaque) draw.OpaqueStages = false;
  }
  return draw;
}

const TGLProgram* THostGLRenderer::UseDrawProgram(const TFixedStages& stages, uint32_t vertexShader,
                                                  uint32_t pixelShader) {
  const TGLProgram* program = GLPrograms().Get(stages, vertexShader, pixelShader);
  if (!program) return nullptr;
  GLint current = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  if (GLuint(current) != program->Name) {
    glUseProgram(program->Name);
    ++ProgramChanges;
  }
  if (!program->Drawn) [[unlikely]] {
    program->Drawn = true;
    MainThreadWork().ProgramFirstDrawn();
  }
  T3DMatrix all = Multiply(Multiply(Transforms[tsWorld], Transforms[tsView]), Transforms[tsProjection]);
  if (program->WorldViewProj >= 0) glUniformMatrix4fv(program->WorldViewProj, 1, GL_FALSE, &all.M[0][0]);
  if (program->PixelConstants >= 0) glUniform4fv(program->PixelConstants, 32, PixelConstants);
  if (program->VertexConstants >= 0) glUniform4fv(program->VertexConstants, 256, VertexConstants);
  if (program->ClipFlipY >= 0) glUniform1f(program->ClipFlipY, DrawableRows ? 1.0f : -1.0f);
  return program;
}

void THostGLRenderer::ApplyDrawBlend(bool opaque, bool premultiplied) {
  // Blending: normal alpha; premultiplied sources add with one; a straight
  // source into a premultiplied target keeps colour and accumulates alpha.
  GLenum source = GL_SRC_ALPHA;
  GLenum equation = GL_FUNC_ADD;
  bool separate = false;
  auto* target = dynamic_cast<THostGLSurface*>(CurrentTarget.get());
  bool premultipliedTarget = target && target->Owner && target->Owner->Premultiplied;
  switch (BlendMode) {
    case bmAlpha:
      if (premultiplied)
        source = GL_ONE;
      else if (premultipliedTarget)
        separate = true;
      break;
    case bmMaximum:
      equation = GL_MAX;
      break;
    case bmSeparateAlpha:
      separate = true;
      break;
  }
  if (opaque)
    glDisable(GL_BLEND);
  else
    glEnable(GL_BLEND);
  glBlendEquation(equation);
  if (separate)
    glBlendFuncSeparate(source, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  else
    glBlendFunc(source, GL_ONE_MINUS_SRC_ALPHA);
  // The vertex stage flips y into framebuffers, which keeps the interface's
  // winding: its counter-clockwise faces are OpenGL's back faces. Into a
  // drawable, unflipped, they are OpenGL's clockwise ones.
  if (NoCulling) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glFrontFace(DrawableRows ? GL_CW : GL_CCW);
    glCullFace(GL_BACK);
  }
  glDisable(GL_DEPTH_TEST);
}

void THostGLRenderer::NoteDrawState(const TDrawStages& draw, uint32_t program, bool opaque) {
  auto* target = dynamic_cast<THostGLSurface*>(CurrentTarget.get());
  const uint64_t targetKind = target && target->Owner ? target->Owner->Kind + 8 * target->Owner->Premultiplied
                              : DrawableRows                ? 16
                                                            : 0;
  uint64_t key = ((uint64_t(program) * 131 + draw.StateKey) * 131 + BlendMode * 4 + opaque * 2 + draw.Premultiplied);
  key = (key * 131 + targetKind) * 4 + NoCulling;
  // The context is the process's one: so are the states its driver built.
  static std::unordered_set<uint64_t> seen;
  if (seen.insert(key).second) MainThreadWork().StateFirstDrawn();
}

bool THostGLRenderer::DrawVertexList(std::span<T3DTexture* const> textures, T3DVertexList* list, uint8_t flags) {
  Assert(textures.size() <= 8, u"more than eight textures", HostGLRendererUnit, 3);
  auto* vertices = dynamic_cast<THostGLVertexList*>(list);
  Assert(vertices != nullptr, u"not a vertex list of this back-end", HostGLRendererUnit, 4);
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (!vertices->Store || !BindTarget()) return Check(hrInvalidCall);

  int64_t count = std::min<int64_t>(VerticesOf(vertices->Kind, vertices->PrimitiveCount),
                                    int64_t(vertices->VertexCount) - vertices->StartVertex);
  TDrawStages draw = BindDrawTextures(textures, flags, *vertices, std::max<int64_t>(count, 0));
  BindShaderStages(draw.Textured, draw.Stages);
  GLuint vertexShader = VertexShader ? VertexShader->GetName() : 0;
  GLuint pixelShader =
      PixelShader ? PixelShader->GetName(FinerLevelMask(draw.Stages), LayeredMask(draw.Stages)) : 0;
  const TGLProgram* program = UseDrawProgram(draw.Stages, vertexShader, pixelShader);
  if (!program) return Check(hrInvalidCall);

  // A source of full alpha everywhere blends to itself: without blending
  // software renderers save about a quarter of a full-frame pass. A pixel
  // shader's alpha is its own, unless it takes the vertex colour's.
  const bool alphaOfVertices = pixelShader ? PixelShader->AlphaFromVertex != 0 : draw.OpaqueStages;
  bool opaqueSource = BlendMode == bmAlpha && alphaOfVertices && count > 0;
  bool opaque = opaqueSource && VerticesOpaque(*vertices, count);
  // A picture with soft edges is opaque inside: its inner triangles go
  // unblended, in their order, when the list parts into few runs.
  std::vector<TOpacityRun> runs;
  if (opaqueSource && !opaque && vertices->Kind == ptTriangleList) runs = OpacityRuns(*vertices, count);
  if (runs.size() < 2 || runs.size() > MaxOpacityRuns) {
    runs.clear();
    runs.push_back({0, count, opaque});
  }

  // Each stage's layer, for those that read an array: stages 0-3 in the
  // vertices (draws of one array then differ in no drawing state), the
  // rarer ones beyond for the whole draw.
  vertices->SetLayers(std::max<int64_t>(count, 0), std::span<const float, 4>(draw.Stages.Layer, 4));
  vertices->Bind();
  glVertexAttrib4fv(alLayers + 1, draw.Stages.Layer + 4);
  if (vertices->PrimitiveCount > 0 && count > 0) {
    // The vertices' layout makes a state of its own for the vertex stage.
    draw.StateKey = (draw.StateKey * 131 + uint64_t(vertices->Stride)) * 8 + vertices->Kind;
    for (const TOpacityRun& run : runs) {
      ApplyDrawBlend(run.Opaque, draw.Premultiplied);
      NoteDrawState(draw, program->Name, run.Opaque);
      glDrawArrays(PrimitiveMode(vertices->Kind), GLint(vertices->StartVertex + run.First), GLsizei(run.Count));
    }
    MarkDrawn();
  } else {
    ApplyDrawBlend(opaque, draw.Premultiplied);
  }
  // The vertex array and the draw's textures stay bound for the next draw,
  // which changes only what differs (see BindUnit); a stage set for a
  // shader lasts one draw.
  for (int32_t i = 0; i < draw.Textured; ++i) Stages[i].reset();
  Check(GLContext().TakeResult());
  CheckDeviceLost();
  return LastError == reOk;
}

bool THostGLRenderer::SetTexture(int32_t stage, TBaseTexture* texture) {
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (stage < 0 || stage >= 8) return Check(hrInvalidCall);
  // The written pixels are sent now when this is the main thread, else at
  // the next draw.
  if (auto* volume = dynamic_cast<THostGLVolumeTexture*>(texture))
    volume->GetName();
  else if (auto* flat = dynamic_cast<THostGLTexture*>(texture))
    flat->Update();
  Stages[stage] = TRef<TBaseTexture>::Share(texture);
  Check(GLContext().OnContextThread() ? GLContext().TakeResult() : hrOk);
  CheckDeviceLost();
  return LastError == reOk;
}

TRef<T3DTexture> THostGLRenderer::CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach(true)) return nullptr;
  uint32_t hr = hrOk;
  TRef<THostGLTexture> texture = Store->CreateTexture(kind, width, height, mipMaps, hr);
  Check(hr);
  return texture;
}

TRef<TVolumeTexture> THostGLRenderer::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach(true)) return nullptr;
  uint32_t hr = hrOk;
  TRef<THostGLVolumeTexture> texture = Store->CreateVolumeTexture(width, height, depth, hr);
  Check(hr);
  return texture;
}

TRef<T3DVertexList> THostGLRenderer::CreateVertexList(int32_t vertexCount, uint8_t options, int32_t texCoordSets) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return nullptr;
  if (vertexCount <= 0) {
    Check(hrInvalidCall);
    return nullptr;
  }
  TRef<THostGLVertexList> list = New<THostGLVertexList>(Store, vertexCount, options, texCoordSets);
  Store->VertexLists.push_back(list.get());
  Check(hrOk);
  return list;
}

bool THostGLRenderer::StretchRect(T3DSurface* source, std::span<const TRect> sourceRects, T3DSurface* dest,
                                  std::span<const TRect> destRects) {
  Assert(sourceRects.size() == destRects.size(), u"rectangle counts differ", HostGLRendererUnit, 5);
  auto* from = dynamic_cast<THostGLSurface*>(source);
  auto* to = dynamic_cast<THostGLSurface*>(dest);
  Assert(from && to, u"not a surface of this back-end", HostGLRendererUnit, 6);
  TRef<T3DRenderer> self = TRef<T3DRenderer>::Share(this);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (!GLContext().OnContextThread()) return Check(hrInvalidCall);
  if (from->Owner) from->Owner->SendAll();
  // A window's drawable is the back buffer of one window at a time: its rows
  // run bottom-up, so a copy from or to it turns them.
  SDL_Window* fromWindow = from->DrawableWindow();
  SDL_Window* toWindow = to->DrawableWindow();
  int32_t fromRows = fromWindow ? BindWindowDrawable(fromWindow) : 0;
  int32_t toRows = toWindow ? BindWindowDrawable(toWindow) : 0;
  GLuint read = fromWindow ? 0 : from->GetFramebuffer();
  GLuint draw = toWindow ? 0 : to->GetFramebuffer();
  if ((!read && !fromRows) || (!draw && !toRows) || (fromWindow && toWindow && fromWindow != toWindow))
    return Check(hrInvalidCall);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw);
  // The scissor limits a copy's writes as it limits a draw's.
  ApplyPixelLimit(toRows);
  auto row = [](int32_t rows, int32_t y) { return rows ? rows - y : y; };
  for (size_t i = 0; i < sourceRects.size(); ++i) {
    const TRect& s = sourceRects[i];
    const TRect& d = destRects[i];
    glBlitFramebuffer(s.Left, row(fromRows, s.Top), s.Right, row(fromRows, s.Bottom), d.Left, row(toRows, d.Top),
                      d.Right, row(toRows, d.Bottom), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (!Check(GLContext().TakeResult())) break;
  }
  if (to->IsBackBuffer && Store->Device) {
    Store->Device->Drawn = true;
    Store->Device->FramebufferCurrent = !toWindow;
  }
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  CheckDeviceLost();
  return LastError == reOk;
}

bool THostGLRenderer::SetTransform(uint8_t kind, const T3DMatrix& matrix) {
  Assert(kind <= tsProjection, u"unknown transform", HostGLRendererUnit, 7);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  Transforms[kind] = matrix;
  return Check(hrOk);
}

bool THostGLRenderer::SetCulling(bool noCulling) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  NoCulling = noCulling;
  return Check(hrOk);
}

TRef<T3DShader> THostGLRenderer::CreateShader(const TBytes& code, bool isVertex) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return nullptr;
  uint32_t length = 0;
  if (code.size() >= 4) std::memcpy(&length, code.data(), 4);
  if (code.size() < 4 || length != code.size() - 4) {
    Check(hrInvalidCall);
    return nullptr;
  }
  TRef<THostGLShader> shader =
      New<THostGLShader>(Store, std::string(code.begin() + 4, code.end()), isVertex);
  // Compiled at once on the main thread, so that a refusal shows here.
  if (GLContext().OnContextThread() && !shader->GetName()) {
    shader->Store = nullptr;
    Check(hrInvalidCall);
    return nullptr;
  }
  Store->Shaders.push_back(shader.get());
  Check(hrOk);
  return shader;
}

bool THostGLRenderer::SetShader(T3DShader* shader) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  if (!shader) {
    VertexShader.reset();
    PixelShader.reset();
    return Check(hrOk);
  }
  auto* made = dynamic_cast<THostGLShader*>(shader);
  Assert(made != nullptr, u"not a shader of this back-end", HostGLRendererUnit, 8);
  if (!made->Store) return Check(hrInvalidCall);
  (made->IsVertex ? VertexShader : PixelShader) = TRef<THostGLShader>::Share(made);
  return Check(hrOk);
}

bool THostGLRenderer::SetShaderConstants(int32_t startRegister, std::span<const float> data, int32_t vector4Count,
                                         bool isVertex) {
  Assert(vector4Count >= 0 && data.size() >= size_t(vector4Count) * 4, u"too few constants", HostGLRendererUnit, 9);
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  if (!Reach()) return false;
  int32_t registers = isVertex ? 256 : 32;
  if (startRegister < 0 || startRegister + vector4Count > registers) return Check(hrInvalidCall);
  float* into = (isVertex ? VertexConstants : PixelConstants) + 4 * startRegister;
  std::copy_n(data.begin(), 4 * size_t(vector4Count), into);
  return Check(hrOk);
}

void THostGLRenderer::NoteSwap(bool waitsForBlank) {
  auto now = std::chrono::steady_clock::now();
  if (waitsForBlank && !SwapSeenFast && LastSwap.time_since_epoch().count() != 0) {
    // A driver may take the interval and still swap at once: a run of swaps
    // far quicker than the display's period shows it, and the screen then
    // keeps its own clock.
    double period = 1000.0 / (RefreshRate > 0 ? RefreshRate : 60);
    double ms = std::chrono::duration<double, std::milli>(now - LastSwap).count();
    FastSwaps = ms < period * 0.75 ? FastSwaps + 1 : 0;
    if (FastSwaps >= 8) {
      SwapSeenFast = true;
      GetLog()->Write(u"OpenGL: swaps do not wait for the vertical blank; presents keep the clock");
    }
  }
  SwapWaits = waitsForBlank;
  LastSwap = now;
}
