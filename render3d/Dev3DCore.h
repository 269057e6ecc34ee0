// The abstract 3D interface every frame is drawn through: an engine that
// knows the adapters and makes renderers, a draw device for one window (or a
// hidden off-screen target), a renderer bound to one device with the drawing
// state, and the device objects a renderer makes (textures, volume textures,
// surfaces, vertex lists, shaders).
//
// Callers hold only these classes; a back-end implements them. The numeric
// codes below are stored and compared by callers, so every back-end keeps
// them. Device failures never raise: operations answer false or null and
// leave a result code in LastError and a state in DeviceState. Inconsistent
// calls (unknown kinds, mismatched array lengths) are assertion failures of
// the back-end.
//
// Virtual operations are declared in their slot order; a back-end keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/SysObj.h"
#include "core/sxTypes.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvGeometry.h"

// Texture kinds of T3DRenderer::CreateTexture. Kinds 1, 2 and 5 can be
// render targets; 0, 3, 4 and 6 are filled by locking.
enum : uint8_t {
  tkPicture = 0,              // 32-bit ARGB with alpha
  tkRenderTarget = 1,         // opaque render target
  tkRenderTargetAlpha = 2,    // render target with alpha
  tkLuminance = 3,            // 8-bit luminance
  tkColor16 = 4,              // 16-bit colour (5-6-5)
  tkRenderTargetHigh = 5,     // 16 bits per channel where the device has it
  tkLuminancePair = 6,        // two 8-bit channels, sampled as (first, second, 0, 1)
};

// Blend modes of T3DRenderer::SetBlendMode.
enum : uint8_t {
  bmAlpha = 0,           // normal alpha blending
  bmMaximum = 1,         // each channel keeps the larger of source and destination
  bmSeparateAlpha = 2,   // colour blending, destination alpha accumulates coverage
};

// Transform kinds of T3DRenderer::SetTransform.
enum : uint8_t { tsWorld = 0, tsView = 1, tsProjection = 2 };

// Primitive kinds of T3DVertexList::SetPrimitives.
enum : uint8_t {
  ptPointList = 0,
  ptLineList = 1,
  ptLineStrip = 2,
  ptTriangleList = 3,
  ptTriangleStrip = 4,
  ptTriangleFan = 5,
};

// Texture address modes and filters.
enum : uint8_t { taWrap = 0, taClamp = 1, taMirror = 2 };
enum : uint8_t { tfPoint = 0, tfLinear = 1 };

// Vertex-list options of T3DRenderer::CreateVertexList (bits).
enum : uint8_t { voDiffuse = 1, voNormal = 2, voSpecular = 4 };

// Flags of T3DRenderer::DrawVertexList (bits).
enum : uint8_t {
  dfTextured = 1,        // bind the given textures
  dfModulateColor = 2,   // texture colour × vertex colour
  dfModulateAlpha = 4,   // texture alpha × vertex alpha (blended)
  dfLighting = 8,
};

// Flags of T3DRenderer::Clear (bits).
enum : uint8_t { cfTarget = 1, cfDepth = 2 };

// Renderer states. State 2 is final: the owner releases the renderer.
enum : uint8_t {
  rsReady = 0,
  rsPending = 1,   // its creation waits for the main thread
  rsGone = 2,      // the device is gone
};

// Result codes left in LastError by device calls.
enum : uint8_t {
  reOk = 0,
  reInvalidCall = 1,
  reOutOfVideoMemory = 2,
  reDeviceLost = 3,   // device lost, or any other failure
};

// DeviceState of a device object: 2 once its device was lost.
enum : uint8_t { dsOk = 0, dsLost = 2 };

// Shader levels of T3DEngine::GetShaderLevel.
enum : uint8_t {
  slNone = 0,      // no usable pixel shaders
  slLimited = 1,   // pixel shaders 2.x on an adapter of vendor 0x8086
  slFull = 2,
};

class T3DRenderer;
class TDrawDevice;
class TRendererDevice;

// Called by the back-end when the device behind an object dies (device loss
// or device release); the object is dead from then on and its owner drops
// it. Set by the owner; may be empty.
using TReleaseNotify = std::function<void()>;

// 4 × 4 singles, row-major, row-vector convention (v' = v × M).
struct T3DMatrix {
  float M[4][4] = {};
  static T3DMatrix Identity() {
    T3DMatrix m;
    for (int i = 0; i < 4; ++i) m.M[i][i] = 1;
    return m;
  }
};

// The vertex handed to T3DVertexList::WriteVertices.
struct TVertexParams {
  float X = 0, Y = 0, Z = 0;
  TFloatPoint TexCoords[8];   // one (U, V) pair per texture-coordinate set
  TARGB Diffuse = 0;
  TARGB Specular = 0;
  float Normal[3] = {};
};

// A display mode. T3DEngine::GetAdapterMode fills the first three fields;
// the caller sets Adapter before T3DEngine::CreateRenderer.
struct TAdapterMode {
  TRect MonitorRect;          // the adapter's monitor in desktop pixels
  int32_t RefreshRate = 0;    // Hz
  int32_t Format = 0;         // display format code (22: 32-bit RGB)
  int32_t Adapter = 0;
};

// Pixel-centre offset of a back-end.
struct TTexelOffset {
  float X = 0;
  float Y = 0;
};

class T3DEngine : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // 1. A device without a visible window, sized width × height.
  virtual TRef<TRendererDevice> CreateOffscreenDevice(int32_t width, int32_t height) = 0;
  // 2. The adapter whose monitor overlaps rect with the largest area; 0
  // when none does.
  virtual int32_t GetAdapterForRect(const TRect& rect) = 0;
  // 3. A capability by case-insensitive key: "pixelshaderversion",
  // "maxtexwidth", "maxtexheight", "maxanisotropy", "raster", "vendor",
  // "deviceid", "subsysid", "revision"; 0 for an unknown key or adapter.
  virtual int32_t GetCap(const AnsiString& key, int32_t adapter) = 0;
  // 4. "vendor" gives the adapter's description; other keys give "".
  virtual UnicodeString GetCapString(const AnsiString& key, int32_t adapter) = 0;
  // 5.
  virtual bool GetAdapterMode(TAdapterMode& mode, int32_t adapter) = 0;
  // 6. Null on failure. May come back in state rsPending when the creation
  // had to be handed to the main thread: not usable until it ran.
  virtual TRef<T3DRenderer> CreateRenderer(TDrawDevice* device, const TAdapterMode& mode) = 0;
  // 7. Whether rendering may proceed now.
  virtual bool CheckDevice() { return true; }
  // 8. slNone, slLimited or slFull.
  virtual uint8_t GetShaderLevel(int32_t adapter) = 0;

  uint8_t LastError = reOk;
  uint8_t DeviceState = dsOk;
};

// One drawing target: a window area, or a hidden window for off-screen work.
class TDrawDevice : public TRefObject {
 public:
  void Create(THandle windowHandle);

  // 1. Stores new bounds, origin and mode and tells every renderer of the
  // device (UpdatePanelBounds); nothing when they equal the stored ones (two
  // empty rectangles count as equal).
  virtual void SetBounds(const TRect& rect, TPoint origin, uint8_t fullScreen);
  // 2. Whether the window can hold an exclusive device now.
  virtual bool IsReady() { return true; }

  // (Origin, Origin + the size of Bounds): the area in desktop pixels.
  TRect GetOriginRect() const;

  // The first attachment of class T, or null.
  template <class T>
  T* FindAttachment() const {
    for (const TRef<TRefObject>& a : Attachments)
      if (T* found = dynamic_cast<T*>(a.get())) return found;
    return nullptr;
  }
  void AddAttachment(TRef<TRefObject> object);
  // Takes object out of the attachments and hands the device's reference to
  // the caller; null when it was not attached.
  TRef<TRefObject> TakeAttachment(TRefObject* object);

  // The renderers bound to this device (not owned: a renderer adds itself
  // when made and removes itself when released).
  std::vector<T3DRenderer*> Renderers;
  // 1: the device covers its monitor; 0: a window area given by Bounds.
  uint8_t FullScreen = 0;
  // The drawing area in the window's client coordinates.
  TRect Bounds;
  // The desktop position of the drawing area's top-left corner.
  TPoint Origin;
  THandle WindowHandle = 0;
  // Raised by the device's owner when the window changed in a way that needs
  // a new renderer (a screen compares it with the stamp it copied).
  int32_t Stamp = 0;
  std::function<void(TDrawDevice* sender)> OnNotify;
  // Objects owned by the device, found by their class; freed with it.
  std::vector<TRef<TRefObject>> Attachments;

 protected:
  // Frees the attachments and unbinds every renderer still bound.
  void Dispose() override;
};

class TRendererDevice : public TDrawDevice {
 public:
  // 3. Resizes an off-screen device.
  virtual void SetSize(int32_t width, int32_t height) = 0;
};

class T3DSurface;
class T3DVertexList;
class T3DShader;
class TBaseTexture;
class T3DTexture;
class TVolumeTexture;

// Bound to one device; made only by T3DEngine::CreateRenderer. Every
// operation that reaches the device fails when the renderer has no device
// (never made, or lost), and all but CreateTexture and CreateVolumeTexture
// then set State to rsGone. UsesFlipSwap, UpdatePanelBounds, GetRenderTarget,
// GetBackBuffer once made, SetBlendMode and GetTexelOffset do not touch the
// device.
class T3DRenderer : public TRefObject {
 public:
  // Binds the renderer to device (may be null) and lists it there.
  void Create(TDrawDevice* device);

  // 1. True when presenting discards the back buffer.
  virtual bool UsesFlipSwap() { return true; }
  // 2. Moves the renderer's presentation to the device's Bounds.
  virtual bool UpdatePanelBounds() = 0;
  // 3. Begins a scene, binds the current target, draws DrawDummyQuad.
  virtual bool BeginScene() = 0;
  // 4.
  virtual bool EndScene() = 0;
  // 5. Null rectangles mean the whole back buffer; the regions and flags
  // are passed on for back-ends that use them.
  virtual bool Present(const TRect* sourceRect, const void* region1, const TRect* destRect, const void* region2,
                       uint32_t flags) = 0;
  // 6. Clears every rectangle (cfTarget, cfDepth); the depth buffer only
  // when the renderer has one.
  virtual bool Clear(std::span<const TRect> rects, TARGB color, float z, uint8_t flags) = 0;
  // 7. A tiny transparent quad.
  virtual bool DrawDummyQuad() = 0;
  // 8. Makes surface render target 0 and, on success only, the current
  // target. Null fails and keeps the current target.
  virtual bool SetRenderTarget(T3DSurface* surface) = 0;
  // 9. The current target (borrowed).
  virtual T3DSurface* GetRenderTarget() = 0;
  // 10. The back buffer, made once and kept by the renderer (borrowed).
  virtual bool GetBackBuffer(T3DSurface*& surface) = 0;
  // 11.
  virtual bool SetViewport(const TRect& rect, float minZ, float maxZ) = 0;
  // 12. Draws the list's primitives; stage i gets textures[i] (at most 8).
  virtual bool DrawVertexList(std::span<T3DTexture* const> textures, T3DVertexList* list, uint8_t flags) = 0;
  // 13. Binds a 2-D or volume texture for shaders (linear, clamped); null
  // unbinds.
  virtual bool SetTexture(int32_t stage, TBaseTexture* texture) = 0;
  // 14.
  virtual TRef<T3DTexture> CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps) = 0;
  // 15. 32-bit ARGB texels.
  virtual TRef<TVolumeTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth) = 0;
  // 16. options: voDiffuse | voNormal | voSpecular; 0 to 8 coordinate sets.
  virtual TRef<T3DVertexList> CreateVertexList(int32_t vertexCount, uint8_t options, int32_t texCoordSets) = 0;
  // 17. Copies rectangle pairs without filtering; both spans as long.
  virtual bool StretchRect(T3DSurface* source, std::span<const TRect> sourceRects, T3DSurface* dest,
                           std::span<const TRect> destRects) = 0;
  // 18. The mode of later draws; always true.
  virtual bool SetBlendMode(uint8_t mode) {
    BlendMode = mode;
    return true;
  }
  // 19.
  virtual bool SetTransform(uint8_t kind, const T3DMatrix& matrix) = 0;
  // 20. True draws both faces; false culls counter-clockwise triangles.
  virtual bool SetCulling(bool noCulling) = 0;
  // 21. Offset between pixel and texel centres.
  virtual TTexelOffset GetTexelOffset() { return TTexelOffset{0.5f, 0.5f}; }
  // 22. code: 4 bytes of length (little-endian), then the shader's code.
  virtual TRef<T3DShader> CreateShader(const TBytes& code, bool isVertex) = 0;
  // 23. Binds a pixel or vertex shader; null unbinds both.
  virtual bool SetShader(T3DShader* shader) = 0;
  // 24. Four singles per register.
  virtual bool SetShaderConstants(int32_t startRegister, std::span<const float> data, int32_t vector4Count,
                                  bool isVertex) = 0;
  // 25. True while Present waits for the display's vertical blank: the
  // screen then takes its frame time from the presents and paces nothing
  // itself. Never touches the device.
  virtual bool PresentWaitsForBlank() { return false; }
  // 26. Main thread, while it has time to spare: sends at most about `bytes`
  // of the pixels that locks on other threads wrote, ahead of the draw that
  // would otherwise send them all in its frame. True when more waits.
  virtual bool UploadAhead(int64_t bytes) {
    (void)bytes;
    return false;
  }
  // 27. Main thread. With an area, later draws, clears and copies change
  // only the pixels of each target inside it; everything else about them
  // stays as it is, so that a driver builds the same code for them. Null
  // lets them reach every pixel again.
  virtual void LimitPixelsTo(const TRect* area) { (void)area; }

  // Not bound to a device: never made, or detached when it was released.
  TDrawDevice* Device = nullptr;
  uint8_t State = rsReady;
  uint8_t LastError = reOk;
  uint8_t L8Supported = 0;  // luminance textures of one channel and of two

  uint8_t BlendMode = bmAlpha;
  TReleaseNotify OnRelease;

 protected:
  // Leaves the device's renderer list.
  void Dispose() override;

  friend class TDrawDevice;
};

class TBaseTexture : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // 1. Mip level count; 0 without a device texture.
  virtual int32_t GetLevelCount() = 0;

  uint8_t LastError = reOk;
  uint8_t DeviceState = dsOk;
  TReleaseNotify OnRelease;
};

// A new texture has address modes wrap/wrap, point filtering, anisotropy off
// and bias 0; the setters store what the back-end applies when drawing.
class T3DTexture : public TBaseTexture {
 public:
  void Create(uint8_t kind);

  // 2. The level's surface, made on first use and kept (borrowed).
  virtual T3DSurface* GetSurface(int32_t level) = 0;
  // 3. Makes the device texture take what was written through locks.
  virtual void Update() = 0;
  // 3a. Main thread: sends at most about `bytes` of what locks wrote and the
  // device has not taken yet; answers the bytes sent. A device that takes
  // writes at once sends nothing here.
  virtual int64_t SendAhead(int64_t) { return 0; }
  // 3b. What locks wrote still waits to reach the device.
  virtual bool HasUnsent() { return false; }
  // 4.-9.
  virtual void SetAddressMode(uint8_t u, uint8_t v) {
    AddressU = u;
    AddressV = v;
  }
  virtual void GetAddressMode(uint8_t& u, uint8_t& v) {
    u = AddressU;
    v = AddressV;
  }
  virtual void SetFilter(uint8_t filter) { Filter = filter; }
  virtual void GetFilter(uint8_t& filter) { filter = Filter; }
  virtual void SetAnisotropic(bool on) { Anisotropic = on; }
  virtual void SetLodBias(float bias) { LodBias = bias; }

  uint8_t Kind = tkPicture;
  // Set by the owner when the colours are premultiplied by alpha.
  uint8_t Premultiplied = 0;
  uint8_t AddressU = taWrap;
  uint8_t AddressV = taWrap;
  uint8_t Filter = tfPoint;
  bool Anisotropic = false;
  float LodBias = 0;
  // Every texel's alpha is full (content written from a source without
  // alpha): a draw that takes alpha only from it and opaque vertices needs
  // no blending.
  bool Opaque = false;
};

class TVolumeTexture : public TBaseTexture {
 public:
  // 2. A writable 32-bit ARGB view of the box: right − left wide and
  // (back − front) × (bottom − top) rows, the depth slices one below the
  // other (row (bottom − top) × z + y is row y of slice z).
  virtual TRef<TSysBitmap> LockBox(int32_t level, int32_t left, int32_t top, int32_t front, int32_t right,
                                   int32_t bottom, int32_t back) = 0;
  // 3. Ends the lock and frees the view.
  virtual bool UnlockBox(int32_t level, TRef<TSysBitmap>& bitmap) = 0;
};

// Row 0 of a surface is the top of the picture (texture coordinate v = 0).
class T3DSurface : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // 1. Copies the whole surface to dest at (0, 0), without premultiplying.
  virtual bool ReadPixels(TBitmap* dest) = 0;
  // 2. (0, 0) on failure.
  virtual TPoint GetSize() = 0;
  // 3.
  virtual TPixelFormat* GetPixelFormat() = 0;
  // 4. A view of the locked pixels in the surface's format (not owning them).
  virtual TRef<TSysBitmap> Lock(const TRect& rect, bool readOnly) = 0;
  // 5. Ends the lock, frees the view and clears the variable.
  virtual bool Unlock(TRef<TSysBitmap>& bitmap) = 0;

  uint8_t LastError = reOk;
  uint8_t DeviceState = dsOk;
};

class T3DVertexList : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // 1. Always true.
  virtual bool SetPrimitives(int32_t startVertex, int32_t primitiveCount, uint8_t kind) = 0;
  // 2. Writes vertices[sourceIndex .. sourceIndex + count − 1] from vertex
  // destIndex on, in the list's layout.
  virtual bool WriteVertices(int32_t destIndex, std::span<const TVertexParams> vertices, int32_t sourceIndex,
                             int32_t count) = 0;

  uint8_t LastError = reOk;
  uint8_t DeviceState = dsOk;
  TReleaseNotify OnRelease;
};

class T3DShader : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // A pixel shader whose alpha is its vertex colour's alpha: where the
  // vertices are opaque, so is what it draws (the back-end may skip the
  // blend there).
  uint8_t AlphaFromVertex = 0;
  uint8_t LastError = reOk;
  uint8_t DeviceState = dsOk;
  TReleaseNotify OnRelease;
};

// Calls an object's release notification once: it is taken out of the
// object first, so the owner may clear or replace it from inside the call.
// Back-ends use it when the device dies.
inline void NotifyRelease(TReleaseNotify& notify) {
  TReleaseNotify call = std::move(notify);
  notify = nullptr;
  if (call) call();
}

// The 3D back-end of the process: whether it can draw here, and the engine
// it draws with. A back-end's unit start installs it (not owned) and its end
// removes it; tests install the recording back-end
// (tests/render3d/recording).
class T3DBackEnd {
 public:
  virtual ~T3DBackEnd() = default;
  // False where no device can be made (no driver, no context).
  virtual bool IsAvailable() = 0;
  // The engine, null when none can be made; Get3DEngine asks once.
  virtual TRef<T3DEngine> CreateEngine() = 0;
};

extern T3DBackEnd* BackEnd3DClass;
// BackEnd3DClass, or the stand-in without 3D (not available, no engine)
// while none is installed.
T3DBackEnd& BackEnd3D();
