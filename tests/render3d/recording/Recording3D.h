// A 3D back-end on CPU memory for tests: textures, surfaces and back buffers
// are bitmaps, draws are recorded (not rasterised), every device call is
// logged by name, and the test can make a named call fail with a result code
// or make the device lost (the store dies: every object is detached and its
// release notification runs, renderers first, then textures, volume textures,
// vertex lists and shaders).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "render3d/Dev3DCore.h"

class TRecEngine;

// What a DrawVertexList call saw.
struct TRecDraw {
  uint8_t Flags = 0;
  uint8_t BlendMode = 0;
  std::vector<T3DTexture*> Textures;
  std::vector<uint8_t> Anisotropic;  // each texture's, at the time of the draw
  std::vector<TVertexParams> Vertices;
  int32_t PrimitiveCount = 0;
  T3DSurface* Target = nullptr;
  // The pixel shader, the first eight constant registers and the stages
  // bound with SetTexture at the time of the draw.
  T3DShader* Shader = nullptr;
  float Constants[8][4] = {};
  TBaseTexture* Stages[8] = {};
};

// One adapter of the recording engine.
struct TRecAdapter {
  TRect MonitorRect{0, 0, 1920, 1080};
  int32_t RefreshRate = 60;
  int32_t Format = 22;
  uint8_t ShaderLevel = slFull;
  UnicodeString Description = u"Recording adapter";
  std::map<std::string, int32_t> Caps{{"pixelshaderversion", 0x0300},
                                      {"maxtexwidth", 8192},
                                      {"maxtexheight", 8192},
                                      {"maxanisotropy", 4}};
};

class TRecObject {
 public:
  // Set when the device behind the object died; its calls fail from then on.
  bool Dead = false;
};

class TRecSurface : public T3DSurface, public TRecObject {
 public:
  // A surface over a bitmap of the texture or renderer that keeps it.
  void Create(TRecEngine* engine, TSysBitmap* pixels);

  bool ReadPixels(TBitmap* dest) override;
  TPoint GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TRef<TSysBitmap> Lock(const TRect& rect, bool readOnly) override;
  bool Unlock(TRef<TSysBitmap>& bitmap) override;

  TRef<TRecEngine> Engine;
  TRef<TSysBitmap> Pixels;
  int32_t Locks = 0;

 protected:
  void Dispose() override;
};

class TRecTexture : public T3DTexture, public TRecObject {
 public:
  void Create(TRecEngine* engine, uint8_t kind, int32_t width, int32_t height, bool mipMaps);

  int32_t GetLevelCount() override;
  T3DSurface* GetSurface(int32_t level) override;
  void Update() override;

  TRef<TRecEngine> Engine;
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<TRef<TSysBitmap>> Levels;
  std::vector<TRef<TRecSurface>> Surfaces;
  int32_t Updates = 0;

 protected:
  void Dispose() override;
};

class TRecVolumeTexture : public TVolumeTexture, public TRecObject {
 public:
  void Create(TRecEngine* engine, int32_t width, int32_t height, int32_t depth);

  int32_t GetLevelCount() override;
  TRef<TSysBitmap> LockBox(int32_t level, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                           int32_t back) override;
  bool UnlockBox(int32_t level, TRef<TSysBitmap>& bitmap) override;

  TRef<TRecEngine> Engine;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;
  // Slice z, row y is row Height × z + y.
  TRef<TSysBitmap> Texels;

 protected:
  void Dispose() override;
};

class TRecVertexList : public T3DVertexList, public TRecObject {
 public:
  void Create(TRecEngine* engine, int32_t vertexCount, uint8_t options, int32_t texCoordSets);

  bool SetPrimitives(int32_t startVertex, int32_t primitiveCount, uint8_t kind) override;
  bool WriteVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t sourceIndex,
                     int32_t count) override;

  TRef<TRecEngine> Engine;
  std::vector<TVertexParams> Vertices;
  uint8_t Options = 0;
  int32_t TexCoordSets = 0;
  int32_t StartVertex = 0;
  int32_t PrimitiveCount = 0;
  uint8_t PrimitiveKind = ptTriangleList;

 protected:
  void Dispose() override;
};

class TRecShader : public T3DShader, public TRecObject {
 public:
  void Create(TRecEngine* engine, const TBytes& code, bool isVertex);

  TRef<TRecEngine> Engine;
  TBytes Code;
  bool IsVertex = false;

 protected:
  void Dispose() override;
};

class TRecRendererDevice : public TRendererDevice {
 public:
  void SetSize(int32_t width, int32_t height) override;
};

class TRecRenderer : public T3DRenderer, public TRecObject {
 public:
  void Create(TRecEngine* engine, TDrawDevice* device, const TAdapterMode& mode, bool pending);

  bool UpdatePanelBounds() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* sourceRect, const void* region1, const TRect* destRect, const void* region2,
               uint32_t flags) override;
  bool Clear(std::span<const TRect> rects, TARGB color, float z, uint8_t flags) override;
  bool DrawDummyQuad() override;
  bool PresentWaitsForBlank() override;
  bool SetRenderTarget(T3DSurface* surface) override;
  T3DSurface* GetRenderTarget() override;
  bool GetBackBuffer(T3DSurface*& surface) override;
  bool SetViewport(const TRect& rect, float minZ, float maxZ) override;
  bool DrawVertexList(std::span<T3DTexture* const> textures, T3DVertexList* list, uint8_t flags) override;
  bool SetTexture(int32_t stage, TBaseTexture* texture) override;
  TRef<T3DTexture> CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps) override;
  TRef<TVolumeTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) override;
  TRef<T3DVertexList> CreateVertexList(int32_t vertexCount, uint8_t options, int32_t texCoordSets) override;
  bool StretchRect(T3DSurface* source, std::span<const TRect> sourceRects, T3DSurface* dest,
                   std::span<const TRect> destRects) override;
  bool SetBlendMode(uint8_t mode) override;
  bool SetTransform(uint8_t kind, const T3DMatrix& matrix) override;
  bool SetCulling(bool noCulling) override;
  TRef<T3DShader> CreateShader(const TBytes& code, bool isVertex) override;
  bool SetShader(T3DShader* shader) override;
  bool SetShaderConstants(int32_t startRegister, std::span<const float> data, int32_t vector4Count,
                          bool isVertex) override;
  // Logged as "LimitPixelsTo left,top,right,bottom" or "LimitPixelsTo all";
  // the recorded pixels do not follow it.
  void LimitPixelsTo(const TRect* area) override;

  // Ends a pending creation: success makes the renderer ready, failure calls
  // its release notification.
  void CompleteCreation(bool success);

  TRef<TRecEngine> Engine;
  TAdapterMode Mode;
  TRef<TRecSurface> BackBuffer;
  TRef<T3DSurface> Target;
  TRect Viewport;
  T3DMatrix Transforms[3];
  bool NoCulling = false;
  bool InScene = false;
  T3DShader* Shader = nullptr;
  TBaseTexture* Stages[8] = {};
  float Constants[32][4] = {};

 protected:
  void Dispose() override;

 private:
  // Logs the call; false (with LastError and, unless keepState, State 2)
  // when the device is gone or the test made this call fail.
  bool Reach(const char* name, bool keepState = false);
};

class TRecEngine : public T3DEngine {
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

  // --- Test controls (any thread) ---
  // The next `times` calls named `name` fail with `code` (2 out of video
  // memory, 3 device lost or other; 3 also marks the object's DeviceState).
  void FailCall(const std::string& name, uint8_t code, int32_t times = 1);
  // The device dies: every live object is detached and notified.
  void LoseDevice();
  // Forgets the log and the failures; keeps the adapters.
  void Reset();
  // Log entries equal to name.
  int32_t CountOf(const std::string& name);
  std::vector<std::string> TakeLog();

  std::vector<TRecAdapter> Adapters{TRecAdapter()};
  bool DeviceUsable = true;        // CheckDevice's answer
  bool ModeQueryWorks = true;      // GetAdapterMode's answer
  bool CreatePending = false;      // renderers come back in state 1
  bool L8Supported = true;         // renderers can make luminance textures
  bool Logging = true;             // false: only counters, for speed
  int32_t PresentMs = 0;           // how long each present takes
  bool PresentWaits = false;       // presents wait for the display's blank
  int32_t DrawCalls = 0;
  std::vector<TRecDraw> Draws;     // when Logging
  // Runs first in each surface lock, on the thread that locks (set it
  // before the threads that lock start): a test holds a thread there.
  std::function<void()> OnLock;

  // --- Back-end internals ---
  // The device lock: one device call at a time, as a real back-end does.
  std::unique_lock<std::recursive_mutex> LockDevice() { return std::unique_lock<std::recursive_mutex>(Device); }
  // Logs name; the failure code the test asked for, else 0.
  uint8_t Enter(const char* name);
  void Log(const std::string& entry);
  void Register(TRefObject* object);
  void Unregister(TRefObject* object);

 protected:
  void Dispose() override;

 private:
  std::recursive_mutex Lock;
  std::recursive_mutex Device;
  std::vector<std::string> Entries;
  std::map<std::string, std::pair<uint8_t, int32_t>> Failures;
  std::vector<TRefObject*> Live;   // not owned
};

// Installs a back-end making TRecEngine, always available; releases the
// engine made before. The engine is reached by RecEngine().
void InstallRecordingBackEnd();
TRecEngine* RecEngine();
