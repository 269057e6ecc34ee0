// The OpenGL 3.3 back-end of the 3D interface: the engine (adapters are the
// displays; one context for the process, made on the main thread), the
// device result codes with their log line, and the unit that installs the
// back-end's hooks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/Units.h"
#include "render3d/Dev3DCore.h"

class THostGLRenderer;

// The device result of an HRESULT-style code: 0 ok (also the two "present"
// successes), 1 invalid call or not implemented, 2 out of video memory, 3
// device lost (state 2) or anything else. A non-zero result writes
// "Dx Error = <signed decimal>  $<hex of the sign-extended 64-bit value>".
uint8_t CheckDxResult(uint32_t hr, uint8_t& state);

// The vendor id of an adapter from OpenGL's vendor and renderer strings:
// 0x8086 Intel, 0x10DE NVIDIA, 0x1002 AMD; 0 for others (software ones).
int32_t GLVendorId(const std::string& vendor, const std::string& renderer);
// The pixel-shader version token 0xFFFF0000 + (major shl 8) + minor.
constexpr uint32_t PixelShaderVersion(uint32_t major, uint32_t minor) {
  return 0xFFFF0000u + (major << 8) + minor;
}
// slFull, slLimited or slNone for an adapter's vendor and pixel-shader token.
uint8_t ShaderLevelOf(int32_t vendor, int32_t pixelShaderVersion);

// An off-screen draw device: no window; its present shows nothing.
class TGLOffscreenDevice : public TRendererDevice {
 public:
  void SetSize(int32_t width, int32_t height) override;
};

class THostGLEngine : public T3DEngine {
 public:
  void Create();

  TRef<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) override;
  int32_t GetAdapterForRect(const TRect& rect) override;
  int32_t GetCap(const AnsiString& key, int32_t adapter) override;
  UnicodeString GetCapString(const AnsiString& key, int32_t adapter) override;
  bool GetAdapterMode(TAdapterMode& mode, int32_t adapter) override;
  TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const TAdapterMode& mode) override;
  bool CheckDevice() override;
  uint8_t GetShaderLevel(int32_t adapter) override;

  // Main thread: the renderer creations asked for on other threads.
  void RunPendingCreations();
  // A renderer that left before its creation ran.
  void ForgetPending(THostGLRenderer* renderer);
  // Runs the creation of renderer for device; false when it failed (the
  // renderer then got its release notification, or is to be dropped).
  bool InternalCreateRenderer(TDrawDevice* device, const TAdapterMode& mode, THostGLRenderer* renderer);
  // Hands a full-screen device's back buffer to the main thread, which waits
  // (bounded) until nothing else holds it, releases it and restores the
  // window rectangle.
  void ReleaseOnMainThread(TRef<TRefObject> device, THandle window, const TRect& rect);

  // Test switch: the adapter lacks 16-bit-per-channel targets (kind 5 then
  // makes 8-bit ones).
  bool HighSupported = true;
  uint8_t PresentIntervalMode = 0;

 protected:
  void Dispose() override;

 private:
  std::vector<TRect> Monitors();

  // Creations waiting for the main thread (renderers not owned); guarded by
  // the device lock.
  std::vector<THostGLRenderer*> Pending;
  std::vector<TAdapterMode> PendingModes;
};

// Places a window normally over rect ("Setwndposlocal " in the log).
void SetNormalPlacement(THandle window, const TRect& rect, bool activate);
// Waits up to timeoutMs for object to have no reference but the caller's;
// false (and a log line) when others still hold it.
bool WaitForLastReference(TRefObject* object, uint32_t timeoutMs);

// Answers whether an OpenGL 3.3 core context exists (made on the first call
// on the main thread); false with a log line, never a failure, without one.
bool IsOpenGL3DAvailable();
TRef<T3DEngine> CreateGLEngine();
// The back-end over these two that the unit installs.
T3DBackEnd* HostGLBackEnd();
// The installed engine when it is this back-end's.
THostGLEngine* GLEngine();

void InitHostGLEngine();
void DoneHostGLEngine();
// The back-end's units: start after Render3DUnits().
std::span<const TUnit> HostGLUnits();
