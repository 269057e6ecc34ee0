/*
 * Puts the 3D engine interface on top of the single OpenGL context. Capability and adapter queries
 * are answered from the context's recorded facts and the monitor list, and CheckDxResult turns
 * device results into engine codes. Renderers are made only on the context thread: a request from
 * another thread is queued in Pending and PendingModes under GLDeviceLock, then run by a posted
 * main-thread call or by CheckDevice. InternalCreateRenderer gets or makes the device's
 * THostGLStore and back buffer, records LastError and DeviceState, and attaches the renderer. The
 * unit hooks install the back end and, at the end, release the engine, then the programs, then the
 * context.
 */
#include "platform/host/video/HostGLEngine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/kvApplication.h"
#include "core/sxLog.h"
#include "core/sxThreads2.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLPanel.h"
#include "platform/host/video/HostGLPrograms.h"
#include "platform/host/video/HostGLRenderer.h"
#include "platform/win/winSessionInformation.h"
#include "platform/win/winWindowSystem.h"
#include "render3d/Dev3DApp2.h"
#include "render3d/Dev3DDisplay.h"

namespace {
// How long the main thread waits for a released device's other holders.
constexpr uint32_t ReleaseWaitMs = 2000;

// Set by Create and cleared by Dispose only when it still points to that engine; posted calls find
// the engine through GLEngine rather than by holding it.
THostGLEngine* Installed = nullptr;

// Each char is cast through uint8_t because tolower takes only unsigned char values or EOF.
AnsiString Lower(const AnsiString& key) {
  AnsiString lower = key;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  return lower;
}

// Only text is lowered, so part must already be lowercase.
bool Contains(const std::string& text, const char* part) {
  std::string lower = text;
  for (char& c : lower) c = char(std::tolower(uint8_t(c)));
  return lower.find(part) != std::string::npos;
}

// Computed in int64_t so that the product of two large sides cannot overflow int32; an empty
// rectangle counts as 0.
int64_t Area(const TRect& r) { return r.IsEmpty() ? 0 : int64_t(r.Width()) * r.Height(); }

// Runs a call on the main thread through the application, when there is one.
void PostToMain(std::function<void()> work) {
  // With no application, the work is dropped rather than run.
  if (!Application) return;
  TRef<TCallHandle> call = New<TCallHandle>();
  call->Proc = [work = std::move(work)](void*, uint32_t, TRefObject*) { work(); };
  call->AddRef();
  Application->Post(Application->GetCallEventId(), call.Detach());
}
}  // namespace

// state is reset to dsOk, and only hrDeviceLost sets dsLost; unknown codes give reDeviceLost with
// the state left dsOk. Success codes return without logging. hrInvalidCall logs "Dx Error =
// -2005530516  $FFFFFFFF8876086C", because the value is sign-extended before the hex print.
uint8_t CheckDxResult(uint32_t hr, uint8_t& state) {
  state = dsOk;
  uint8_t result;
  switch (hr) {
    case hrOk:
    case 0x08760877:  // mode changed
    case 0x08760878:  // occluded
      return reOk;
    case hrNotImplemented:
    case hrInvalidCall:
      result = reInvalidCall;
      break;
    case hrOutOfVideoMemory:
      result = reOutOfVideoMemory;
      break;
    case hrDeviceLost:
      result = reDeviceLost;
      state = dsLost;
      break;
    default:
      result = reDeviceLost;
  }
  char hex[24];
  std::snprintf(hex, sizeof(hex), "%08llX", static_cast<unsigned long long>(int64_t(int32_t(hr))));
  std::string text = std::to_string(int32_t(hr)) + "  $" + hex;
  GetLog()->Write(u"Dx Error = " + UnicodeString(text.begin(), text.end()));
  return result;
}

// Checks intel, then nvidia, then amd, and the first match wins; for example, renderer "Mesa
// Intel(R) UHD Graphics" gives 0x8086. Strings with no match give 0.
int32_t GLVendorId(const std::string& vendor, const std::string& renderer) {
  if (Contains(vendor, "intel") || Contains(renderer, "intel")) return 0x8086;
  if (Contains(vendor, "nvidia") || Contains(renderer, "nvidia")) return 0x10DE;
  if (Contains(vendor, "amd") || Contains(vendor, "ati technologies") || Contains(renderer, "radeon") ||
      Contains(renderer, "amd"))
    return 0x1002;
  return 0;
}

// Called through GetShaderLevel with an open context, the version is always 3.0, so the result is
// slFull for every vendor.
uint8_t ShaderLevelOf(int32_t vendor, int32_t pixelShaderVersion) {
  uint32_t p = uint32_t(pixelShaderVersion);
  if (vendor == 0x8086) {
    if (p >= PixelShaderVersion(3, 0)) return slFull;
    return p >= PixelShaderVersion(2, 0) ? slLimited : slNone;
  }
  return p >= PixelShaderVersion(2, 0) ? slFull : slNone;
}

// The rectangle is logged even when there is no window; SW_SHOWNA shows the window without
// activating it.
void SetNormalPlacement(THandle window, const TRect& rect, bool activate) {
  GetLog()->WriteRect(u"Setwndposlocal ", rect);
  if (!window || !WindowSystemClass) return;
  TWindowPlacement placement;
  placement.NormalPosition = rect;
  placement.ShowCmd = activate ? SW_SHOW : SW_SHOWNA;
  WindowSystem().SetWindowPlacement(HWND(window), placement);
}

// Polls every millisecond until the caller's reference is the only one left; with 2000 ms it gives
// up after about 2000 polls, logs, and returns false.
bool WaitForLastReference(TRefObject* object, uint32_t timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (object->GetRefCount() > 1) {
    if (std::chrono::steady_clock::now() >= deadline) {
      GetLog()->WriteInt(u"T3DEngine9.HandleEvent: device still held after ms ", int32_t(timeoutMs));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// --- Off-screen devices -----------------------------------------------------------------

void TGLOffscreenDevice::SetSize(int32_t width, int32_t height) {
  TRect rect{0, 0, width, height};
  // Both-empty sizes count as equal: going from 0 x 0 to 0 x 5 leaves the bounds untouched.
  if (rect == Bounds || (rect.IsEmpty() && Bounds.IsEmpty())) return;
  SetBounds(rect, TPoint{0, 0}, 0);
}

// --- Engine -----------------------------------------------------------------------------------

void THostGLEngine::Create() {
  T3DEngine::Create();
  // The engine takes a copy of the global present-interval setting when it is created.
  PresentIntervalMode = ::PresentIntervalMode;
  Installed = this;
}

std::vector<TRect> THostGLEngine::Monitors() {
  std::vector<TRect> monitors;
  monitors = DisplayInfo().GetMonitorRects();
  // Without display services the context's one adapter stands alone.
  if (monitors.empty()) monitors.push_back(TRect{0, 0, 1920, 1080});
  return monitors;
}

TRef<TRendererDevice> THostGLEngine::CreateOffscreenDevice(int32_t width, int32_t height) {
  // Handle 0 means the device has no window.
  TRef<TGLOffscreenDevice> device = New<TGLOffscreenDevice>(THandle(0));
  device->SetSize(width, height);
  return device;
}

// The monitor with the largest overlap wins, and ties keep the earlier one; with no overlap the
// answer is 0. With monitors 0..1920 and 1920..3840, a rect spanning x 1800..2200 overlaps by 120
// and 280, so adapter 1 wins.
int32_t THostGLEngine::GetAdapterForRect(const TRect& rect) {
  std::vector<TRect> monitors = Monitors();
  int32_t best = 0;
  int64_t bestArea = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    int64_t area = Area(IntersectRects(monitors[i], rect));
    if (area > bestArea) {
      best = int32_t(i);
      bestArea = area;
    }
  }
  return best;
}

// Keys are case-insensitive. Every adapter reports the one context's limits, and unknown keys, a
// closed context or a bad adapter give 0.
int32_t THostGLEngine::GetCap(const AnsiString& key, int32_t adapter) {
  TGLContext& gl = GLContext();
  if (!gl.IsOpen() || adapter < 0 || size_t(adapter) >= Monitors().size()) return 0;
  AnsiString k = Lower(key);
  if (k == "pixelshaderversion") return int32_t(PixelShaderVersion(3, 0));
  if (k == "maxtexwidth" || k == "maxtexheight") return gl.MaxTextureSize;
  if (k == "maxanisotropy") return gl.MaxAnisotropy;
  // Mip-map bias always; anisotropic filtering where the driver has it.
  if (k == "raster") return 0x2000 | (gl.MaxAnisotropy > 1 ? 0x20000 : 0);
  if (k == "vendor") return GLVendorId(gl.Vendor, gl.Renderer);
  return 0;
}

UnicodeString THostGLEngine::GetCapString(const AnsiString& key, int32_t adapter) {
  TGLContext& gl = GLContext();
  // Only the "vendor" key is answered, and it returns the renderer string.
  if (!gl.IsOpen() || adapter < 0 || size_t(adapter) >= Monitors().size() || Lower(key) != "vendor") return {};
  return UnicodeString(gl.Renderer.begin(), gl.Renderer.end());
}

bool THostGLEngine::GetAdapterMode(TAdapterMode& mode, int32_t adapter) {
  std::vector<TRect> monitors = Monitors();
  if (adapter < 0 || size_t(adapter) >= monitors.size()) {
    // Goes through CheckDxResult so that the bad adapter is logged and LastError is set.
    LastError = CheckDxResult(hrInvalidCall, DeviceState);
    return false;
  }
  mode.MonitorRect = monitors[size_t(adapter)];
  mode.RefreshRate = DisplayRefreshRate();
  mode.Format = 22;
  LastError = reOk;
  DeviceState = dsOk;
  return true;
}

bool THostGLEngine::CheckDevice() {
  // While the session is locked the device counts as unusable. On the context thread, polling here
  // also runs queued creations.
  if (IsSessionLocked()) return false;
  if (GLContext().OnContextThread()) RunPendingCreations();
  return true;
}

uint8_t THostGLEngine::GetShaderLevel(int32_t adapter) {
  return ShaderLevelOf(GetCap("Vendor", adapter), GetCap("PixelShaderVersion", adapter));
}

TRef<T3DRenderer> THostGLEngine::CreateRenderer(TDrawDevice* device, const TAdapterMode& mode) {
  // Before the context opens, the main thread stands in for the context thread, since Open binds
  // it there.
  bool onMain = GLContext().IsOpen() ? GLContext().OnContextThread() : IsMainThread();
  if (!onMain) {
    // Made on the main thread later; the caller treats it as not ready.
    TRef<THostGLRenderer> renderer = New<THostGLRenderer>(this, device, true);
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    // Pending holds raw pointers; a renderer that goes away before it is run is taken out through
    // ForgetPending.
    Pending.push_back(renderer.get());
    PendingModes.push_back(mode);
    // The posted call finds the engine through GLEngine, so it does nothing once the engine is
    // disposed.
    PostToMain([] {
      if (THostGLEngine* engine = GLEngine()) engine->RunPendingCreations();
    });
    return renderer;
  }
  // Earlier queued creations run first, so renderers are made in the order they were asked for.
  RunPendingCreations();
  TRef<THostGLRenderer> renderer = New<THostGLRenderer>(this, device, false);
  // A failed creation returns null; InternalCreateRenderer has already marked the renderer gone
  // and notified its release.
  if (!InternalCreateRenderer(device, mode, renderer.get())) return nullptr;
  return renderer;
}

void THostGLEngine::RunPendingCreations() {
  // The lock is recursive because InternalCreateRenderer takes it again. Pending and PendingModes
  // are parallel, so entry i of each belongs to the same request.
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  while (!Pending.empty()) {
    THostGLRenderer* renderer = Pending.front();
    TAdapterMode mode = PendingModes.front();
    Pending.erase(Pending.begin());
    PendingModes.erase(PendingModes.begin());
    // Held for the creation: a failure's notification may drop the owner's.
    if (!renderer->TryAddRef()) continue;
    TRef<THostGLRenderer> held = TRef<THostGLRenderer>::Adopt(renderer);
    // Cleared before creation so the renderer no longer counts as waiting.
    renderer->Pending = false;
    if (renderer->Device) InternalCreateRenderer(renderer->Device, mode, renderer);
  }
}

void THostGLEngine::ForgetPending(THostGLRenderer* renderer) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  // Removes the first match from both vectors at the same index, which keeps them parallel.
  for (size_t i = 0; i < Pending.size(); ++i)
    if (Pending[i] == renderer) {
      Pending.erase(Pending.begin() + ptrdiff_t(i));
      PendingModes.erase(PendingModes.begin() + ptrdiff_t(i));
      return;
    }
}

bool THostGLEngine::InternalCreateRenderer(TDrawDevice* device, const TAdapterMode& mode,
                                           THostGLRenderer* renderer) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  uint32_t hr = hrOk;
  THostGLStore* store = device ? device->FindAttachment<THostGLStore>() : nullptr;
  // Full screen takes the monitor's rectangle; a windowed device keeps its own bounds.
  TRect rect = device ? (device->FullScreen ? mode.MonitorRect : device->Bounds) : TRect{};
  if (!device || !GLContext().Open()) {
    hr = 0x80004005;  // no context: a failure of its own kind
  } else {
    // Full screen is a borderless window over the monitor: composition stays on.
    if (device->FullScreen) SetNormalPlacement(device->WindowHandle, rect, true);
    GetLog()->WriteRect(u"T3DEngine9.InternalCreateRenderer: init windowed device: ", rect);
    if (!store) store = New<THostGLStore>(this, device).get();  // the device's attachments hold it
    TRef<THostGLDevice> back = store->Device;
    // An existing back buffer is reused and resized; otherwise a new one is made.
    if (back) {
      if (!renderer->OffScreen) GetLog()->Write(u"before reseteX");
    } else {
      back = New<THostGLDevice>();
    }
    // The back buffer at the new size: the reset.
    if (back->SetSize(rect.Width(), rect.Height(), hr)) store->Device = back;
  }
  LastError = CheckDxResult(hr, DeviceState);
  GetLog()->WriteInt(u"T3DEngine9.InternalCreateRenderer: create device res= ", LastError);
  if (LastError != reOk) {
    // The renderer is marked gone before the release notification, which may drop the owner's
    // reference.
    renderer->State = rsGone;
    NotifyRelease(renderer->OnRelease);
    return false;
  }
  TGLContext& gl = GLContext();
  store->AnisotropySupported = uint8_t(gl.MaxAnisotropy > 1);
  store->Renderers.push_back(renderer);
  // Capped at 4: a driver limit of 16 gives 4, and a limit of 1 stays 1.
  renderer->MaxAnisotropy = std::min(4, gl.MaxAnisotropy);
  renderer->Attach(store, device->FullScreen != 0, mode.RefreshRate);
  // The panel the device draws into, at the back buffer's rectangle.
  try {
    // Panel errors are only logged, and creation still counts as successful.
    PlaceDevicePanel(device, rect);
  } catch (const Exception& e) {
    GetLog()->Write(u"DxPanel: " + e.Message);
  }
  return true;
}

void THostGLEngine::ReleaseOnMainThread(TRef<TRefObject> device, THandle window, const TRect& rect) {
  // The lambda holds its own copy of device, so the wait ends when that copy is the last
  // reference; reset then drops it on the running thread. The window is placed only when the
  // engine is gone or CheckDevice passes.
  auto release = [device, window, rect]() mutable {
    // Others may still be finishing with it; never wait for ever.
    WaitForLastReference(device.get(), ReleaseWaitMs);
    device.reset();
    if (window && (!GLEngine() || GLEngine()->CheckDevice())) SetNormalPlacement(window, rect, false);
  };
  // Runs inline on the context thread, or when there is no application to post to.
  if (GLContext().OnContextThread() || !Application)
    release();
  else
    PostToMain(std::move(release));
}

// --- Hooks and unit ----------------------------------------------------------------------------

bool IsOpenGL3DAvailable() {
  // Once the context is open, any thread gets true; before that, only the main thread may try to
  // open it.
  if (GLContext().IsOpen()) return true;
  if (!IsMainThread()) return false;
  return GLContext().Open();
}

TRef<T3DEngine> CreateGLEngine() {
  // Asked first on another thread, the engine is made all the same (the
  // interface keeps the first answer): the context follows on the main
  // thread, and renderers fail to be made without one.
  if (IsMainThread() && !IsOpenGL3DAvailable()) return nullptr;
  return New<THostGLEngine>();
}

THostGLEngine* GLEngine() { return Installed; }

void THostGLEngine::Dispose() {
  // Clears Installed only when it still points here, so a newer engine stays registered.
  if (Installed == this) Installed = nullptr;
  T3DEngine::Dispose();
}

namespace {
class THostGLBackEnd final : public T3DBackEnd {
 public:
  bool IsAvailable() override { return IsOpenGL3DAvailable(); }
  TRef<T3DEngine> CreateEngine() override { return CreateGLEngine(); }
};
}  // namespace

T3DBackEnd* HostGLBackEnd() {
  // A static that lives for the process; DoneHostGLEngine compares against this same pointer.
  static THostGLBackEnd backEnd;
  return &backEnd;
}

void InitHostGLEngine() {
  // Releases any engine from an earlier back end before this one is installed.
  Release3DEngine();
  BackEnd3DClass = HostGLBackEnd();
}

void DoneHostGLEngine() {
  Release3DEngine();
  // The back end is cleared only if it is still this one; the context closes last, after the
  // engine and programs that use it.
  if (BackEnd3DClass == HostGLBackEnd()) BackEnd3DClass = nullptr;
  GLPrograms().Clear();
  GLContext().Close();
}

std::span<const TUnit> HostGLUnits() {
  // One unit, with this file's init and done hooks.
  static const TUnit units[] = {{"HostGLEngine", &InitHostGLEngine, &DoneHostGLEngine}};
  return units;
}
