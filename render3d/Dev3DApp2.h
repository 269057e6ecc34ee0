// The application's face of 3D drawing: the screen that binds one window's
// draw device to a renderer, and the application resources made on a screen
// (textures, the triangle batch, shaders, colour tables) that keep their own
// data and make their device objects again after the device died.
//
// The screen and its resources are used on the UI thread. Only the resource
// list is shared: texture builders on loader threads register and leave it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <optional>
#include <vector>

#include "core/SysObj.h"
#include "core/kvIntervalStats.h"
#include "imaging/SysBitmap.h"
#include "imaging/kvGeometry.h"
#include "render3d/Dev3DCore.h"

class TVertexBuffer;
class TCustomTexture;
class T3DScreen;

// The draw parameters of the frame composer.
struct TDrawParams {
  TRect PixelRect;          // target area in pixels of the current render target
  TFloatRect ViewRect;      // where the logical picture lands inside the target, in pixels
  TFloatPoint LogicalSize;  // the picture's size in logical units (X width, Y height)
  TFloatPoint Origin;       // device pixel position of PixelRect's top-left corner
  double OffsetX = 0;       // translation after projection, clip-space units
  double OffsetY = 0;
  friend bool operator==(const TDrawParams&, const TDrawParams&) = default;
};

// tan(30°): the perspective of every screen. Set by the unit's start.
extern double DepthFactor;

// The process-wide engine: made once by the installed back-end
// (BackEnd3DClass), under a lock, on first use; null when no back-end is
// installed.
T3DEngine* Get3DEngine();
// Releases the engine (unit end; tests that swap back-ends).
void Release3DEngine();

// Minimum milliseconds between two presents for a refresh rate in Hz (below
// 1 counts as 60): 15 below 61 Hz, else max(1, 1000 div rate − 1).
int32_t PresentIntervalForRate(int32_t rate);

// The device texture size for a content size: 0 (inverse 0) for n <= 0, else
// the smallest power of two >= n, at least 32, with inverse 1 / size.
int32_t PaddedTextureSize(int32_t n, double& inverse);

// --- Perspective ---------------------------------------------------------------
// The eye stands at eye.Z (negative) in front of the picture plane z = 0, in
// units where a point's depth counts depthFactor times its z.

// Pulls (p.X, p.Y) towards the eye's (x, y) by −eye.Z / (p.Z × depthFactor −
// eye.Z); a point at the eye's depth uses the factor 1000000. Results are
// always finite (points behind the eye included).
TFloatPoint PerspectiveProject(const T3DPoint& p, const T3DPoint& eye, double depthFactor);
// The point of frame's plane (Origin, U, V) on the ray from the eye through
// screenPoint (z = 0); its Z in the frame's units. eye.Z = 0 is an assertion.
void ProjectScreenPointToPlane(T3DPoint& p, TFloatPoint screenPoint, const TFrame3D& frame, const T3DPoint& eye,
                               double depthFactor);
// Whether the frame (Origin, U, V, W = U × V) holds the eye on the negative
// side of W (its z divided by DepthFactor); the edge mesh turns its edge
// normals accordingly.
bool IsBehindViewer(const TFrame3D& frame, const T3DPoint& eye);
// Either vector shorter than 0.1, or the two nearly parallel.
bool IsDegenerateCorner(TFlatVector a, TFlatVector b);
// The bounds of the monitor holding the largest part of rect (the first on a
// tie, monitor 0 when none overlaps); rect itself when no monitor is known.
TRect PickMonitorRect(const TRect& rect);
// dst := src halved: the 2 × 2 box average when src is exactly twice dst,
// else a bilinear resize. Both 32-bit ("A8R8G8B8" or "A8r8g8b8") of one format.
void DownscaleHalf(TSysBitmap* dst, TSysBitmap* src);

// --- Screen ------------------------------------------------------------------------

// One entry of the render-target stack.
class TRenderTargetWrapper : public TRefObject {
 public:
  void Create(TPoint offset, T3DSurface* surface);

  TPoint Offset;
  TRef<T3DSurface> Surface;
};

// Code 1: the renderer was released (device lost or re-created); argument 0.
enum : int32_t { seRendererReleased = 1 };

// A listener in the screen's chain of events.
class TScreenEvent : public TRefObject {
 public:
  using TCallback = std::function<void(T3DScreen* screen, int32_t code, int32_t argument)>;

  // Links the event at the head of screen's chain.
  void Create(T3DScreen* screen, TCallback callback);

  virtual void Notify(int32_t code, int32_t argument);

  T3DScreen* Screen = nullptr;   // null once unlinked
  TScreenEvent* Next = nullptr;  // the chain (not owned)
  TCallback Callback;

 protected:
  // Unlinks the event.
  void Dispose() override;
};

// Sits in the device's attachments; when the device frees it (the window is
// destroyed) the screen forgets the device.
class TDeviceKilledMessenger : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  T3DScreen* Screen = nullptr;

 protected:
  void Dispose() override;
};

// Antialiased quad: 4 × 4 vertices numbered row by row; 5, 6, 9, 10 are the
// quad's corners, the others its one-pixel fringe.
struct TEdgeMesh {
  T3DPoint Points[16];
  TFloatPoint TexCoords[16];
};

class T3DScreen : public TRefObject {
 public:
  // PresentInterval from the display's refresh rate; the batch is made.
  void Create();

  // Binds the screen to a device (asserted) and makes a renderer when the
  // device, its mode or its bounds changed.
  void AssignDevice(TDrawDevice* device);
  void CreateRenderer();
  // Also the renderer's release notification: drops it, empties the target
  // stack and notifies the event chain with (1, 0).
  void ReleaseRenderer();
  // Every resource drops its device object.
  void ReleaseDeviceObjects();
  // A renderer exists and is not waiting for its creation.
  bool HasDevice() const { return Renderer && Renderer->State != rsPending; }
  static bool HasDevice(const T3DScreen* screen) { return screen && screen->HasDevice(); }

  // Nested pairs touch the device once, at the outermost level. The
  // outermost end also sends pictures loaded on other threads ahead of
  // their draws, in steps of SceneEndUploadStep for SceneEndUploadMs at
  // most (one step at least; none where it is 0), while the driver draws
  // the scene.
  void BeginScene();
  bool EndScene(bool present);
  // Presents rect. While the renderer's present waits for the display's
  // vertical blank the frame time comes from it; otherwise presents are
  // kept PresentInterval apart (from one present's start to the next) by
  // the clock. Shown presents add their interval to PresentIntervals.
  bool Present(const TRect& rect, const void* region, uint32_t flags);
  // Called once, after the next present that shows (then cleared): the
  // start-up's end is when its first picture is on the screen.
  std::function<void()> AfterNextPresent;
  // Whether presents are paced by the display (the renderer waits for the
  // vertical blank).
  bool PresentsPacedByDisplay() const { return Renderer && Renderer->PresentWaitsForBlank(); }
  // A frame step drew nothing: the next present starts a new run, its
  // interval (a still picture's length) is not one between frames.
  void PresentsRested() { PresentShown = {}; }
  // Time to spare on the main thread: a part of the pictures loaded on
  // other threads goes to the device now (see T3DRenderer::UploadAhead).
  bool UploadAhead(int64_t bytes) { return HasDevice() && Renderer->UploadAhead(bytes); }
  // Later draws change only the pixels of area, or every pixel again when
  // null (see T3DRenderer::LimitPixelsTo).
  void LimitPixelsTo(const TRect* area) {
    if (HasDevice()) Renderer->LimitPixelsTo(area);
  }
  // As LimitPixelsTo, for the target bound now alone: a target pushed over
  // it meanwhile (a pass of its own, in its own pixels) is drawn whole, and
  // the limit holds again once it is popped. Null ends it.
  void LimitTargetPixelsTo(const TRect* area);

  void GetViewParams(TDrawParams& params) const;
  void SetViewParams(const TDrawParams& params);
  // Pushes texture's level 0 as the target placed at (x, y) in device pixels;
  // null pops back to the previous target.
  void SetRenderTarget(T3DTexture* texture, int32_t x, int32_t y);
  TRect GetTargetRect();
  void Clear(TARGB color, bool withDepth);
  void ClearRect(TARGB color, const TRect& rect);

  // Untextured quad: triangles (p1, p2, p3) and (p2, p4, p3).
  void FillQuad(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, const T3DPoint& p4, TARGB c1, TARGB c2,
                TARGB c3, TARGB c4);
  // The quad of rects[0] placed by the frame: corner(x, y) = origin + U ×
  // (x − offset.X) + V × (y − offset.Y); texture i samples rects[i]. c1 is
  // (left, bottom), c2 (left, top), c3 (right, bottom), c4 (right, top).
  // mode 1 forces the blended draw modulated by the vertex colours.
  void DrawTexturedQuad(std::span<TCustomTexture* const> textures, uint8_t mode, const T3DPoint& origin,
                        TFloatPoint offset, const T3DPoint& u, const T3DPoint& v, std::span<const TFloatRect> rects,
                        TARGB c1, TARGB c2, TARGB c3, TARGB c4);
  // The vertex colour that draws a texture tinted (r, g, b) at opacity a.
  // Premultiplied textures blend their colour as it is (one, inverse source
  // alpha): without a shader the tint is scaled by the opacity too, or the
  // picture would not fade; the composer's shaders take it straight.
  TARGB TextureColour(bool premultiplied, uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;
  // One texture in white with its Opacity (nothing when 0).
  void DrawTexture(TCustomTexture* texture, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                   const T3DPoint& v, const TFloatRect& rect);
  // edges: bit 0 left, 1 top, 2 right, 3 bottom; cleared when the projected
  // quad is degenerate.
  void BuildEdgeMesh(TEdgeMesh& mesh, const T3DPoint& origin, TFloatPoint offset, const T3DPoint& u,
                     const T3DPoint& v, const T3DPoint& eye, const TFloatRect& rect, uint8_t& edges);
  // c1 top-left, c2 top-right, c3 bottom-left, c4 bottom-right; 0 to 3
  // textures (the second and third, a video frame's chroma, sample at half
  // the coordinates).
  // The fringe fades through the vertex alpha, so the draw is always the
  // modulated one, whatever the mode.
  void DrawEdgeMesh(std::span<TCustomTexture* const> textures, uint8_t mode, const TEdgeMesh& mesh, TARGB c1,
                    TARGB c2, TARGB c3, TARGB c4, uint8_t edges);

  // Resource registry (any thread).
  void AddResource(TRefObject* resource);
  void RemoveResource(TRefObject* resource);
  // A copy of the list, for inspection.
  std::vector<TRefObject*> GetResources();
  // The resources, each held by a new reference (those being freed left out).
  std::vector<TRef<TRefObject>> HoldResources();

  TRef<T3DRenderer> Renderer;
  TDrawDevice* Device = nullptr;  // not owned
  TRect Bounds;
  double InvPixelWidth = 0;
  double InvPixelHeight = 0;
  uint8_t Exclusive = 0;
  int32_t Adapter = 0;
  int32_t DeviceStamp = 0;
  TPoint TargetOffset;
  TRef<TVertexBuffer> Batch;
  std::vector<TRef<TRenderTargetWrapper>> TargetStack;
  std::optional<TRect> TargetLimit;  // LimitTargetPixelsTo's, at TargetLimitDepth
  size_t TargetLimitDepth = 0;
  TDeviceKilledMessenger* Messenger = nullptr;  // owned by the device's attachments
  TDrawParams View;
  double ViewCenterX = 0;
  double ViewCenterY = 0;
  double ScaleX = 1;
  double ScaleY = 1;
  double InvScaleX = 1;
  double InvScaleY = 1;
  uint8_t DeviceUsable = 0;
  TScreenEvent* Events = nullptr;  // head of the chain (not owned)
  int32_t SceneDepth = 0;
  int32_t PresentInterval = 15;
  // What a scene's end sends ahead (EndScene): a frame on two shared cores
  // takes 30-70 ms to draw on a software renderer, a megabyte some 1-3 ms
  // to send; the main thread otherwise waits for the drawing meanwhile.
  double SceneEndUploadMs = 6;
  static constexpr int64_t SceneEndUploadStep = int64_t(1) << 20;
  uint32_t LastPresent = 0;
  // The same start on the precise clock, and the end of the last present
  // shown.
  std::chrono::steady_clock::time_point PresentStarted;
  std::chrono::steady_clock::time_point PresentShown;
  TIntervalStats PresentIntervals;
  uint8_t ShaderBound = 0;  // a composer shader draws (T3DDrawer::PushShader)

 protected:
  void Dispose() override;

 private:
  TRect DeviceBounds() const;
  void NotifyEvents(int32_t code, int32_t argument);
  void RecreateShaders();

  std::recursive_mutex ResourceLock;
  std::vector<TRefObject*> Resources;  // not owned: each leaves when disposed
};

// --- Application resources -------------------------------------------------------

// A bitmap over locked texture memory whose pixels are premultiplied: copies
// into it premultiply.
class TSysBitmapPrem : public TSysBitmap {
 public:
  static const TBitmapClassInfo Class;
  TBitmapClass GetBitmapClass() const override { return &Class; }

  // A premultiplied view of a 32-bit bitmap's rows; keeps the bitmap.
  void Create(TSysBitmap* locked);

 protected:
  void Dispose() override;

 private:
  TRef<TSysBitmap> Locked;
};

// A texture with a size, a kind and content it can write again: its device
// texture is made on first use and after the device died.
class TCustomTexture : public TRefObject {
 public:
  // Registers on the screen (asserted); kind 0, opacity 255.
  void Create(T3DScreen* screen);

  // 1. The device texture, made and filled when missing; null without a
  // usable device.
  virtual T3DTexture* GetDeviceTexture();
  // 2. A new size drops the device texture.
  virtual void SetSize(TPoint size);
  // 3. Writes the content into the locked level 0.
  virtual void FillContent(TSysBitmap* bitmap) = 0;
  // 4. Once per device texture.
  virtual void FillMipLevels();
  // 5. Also the device texture's release notification.
  virtual void ReleaseDeviceTexture();
  // 6. GetDeviceTexture, then Update.
  virtual void Prepare();

  void SetKind(uint8_t kind);
  void SetMipmapped(bool flag);
  void SetPremultiplied(bool flag);
  void SetLodBias(double value) { LodBias = value; }
  void SetNearestFilter(bool flag) { NearestFilter = flag; }

  T3DScreen* Screen = nullptr;  // null once the screen died
  TRef<T3DTexture> DeviceTexture;
  uint8_t Kind = tkPicture;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t PaddedWidth = 0;
  int32_t PaddedHeight = 0;
  double InvPaddedWidth = 0;
  double InvPaddedHeight = 0;
  uint8_t Mipmapped = 0;
  // Set around one draw that enlarges every texel: only the base level is
  // read, so the batch samples it without mip levels or anisotropy.
  uint8_t Magnified = 0;
  double LodBias = 0;
  uint8_t MipsEverRequested = 0;
  uint8_t Premultiplied = 0;
  uint8_t Ready = 0;
  uint8_t NearestFilter = 0;
  uint8_t Opacity = 255;
  // Set by FillContent when every texel it wrote has full alpha; handed to
  // the device texture with the content.
  uint8_t OpaqueContent = 0;

 protected:
  void Dispose() override;
  // The area (0, 0, w, h) of level's surface, clamped to the content size.
  TRef<TSysBitmap> LockLevel(int32_t level, int32_t w, int32_t h, T3DSurface*& surface);
};

// The triangle batch of a screen.
class TVertexBuffer : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  void SetCapacity(int32_t triangles, int32_t format);
  void BeginBatch(std::span<TCustomTexture* const> textures, int32_t textureCount);
  // uv arrays hold one pair per bound texture, in texels.
  void AddTriangle(const T3DPoint& p1, const T3DPoint& p2, const T3DPoint& p3, std::span<const TFloatPoint> uv1,
                   std::span<const TFloatPoint> uv2, std::span<const TFloatPoint> uv3, TARGB c1, TARGB c2, TARGB c3,
                   int32_t uvCount);
  void Flush();
  // Also the vertex list's release notification.
  void ReleaseDeviceList();

  T3DScreen* Screen = nullptr;
  TRef<T3DVertexList> VertexList;
  int32_t Capacity = 0;
  int32_t Limit = 0;
  int32_t Count = 0;
  std::vector<TCustomTexture*> Textures;  // borrowed for the batch
  int32_t TextureCount = 0;
  std::vector<TVertexParams> Vertices;
  uint8_t NeedsBlend = 1;
  uint8_t ColouredQuad = 0;

 protected:
  void Dispose() override;
};

// A pixel or vertex shader kept by its code, made again after device loss.
class TShader : public TRefObject {
 public:
  // alphaFromVertex: a pixel shader whose alpha is the vertex colour's
  // (T3DShader::AlphaFromVertex).
  void Create(T3DScreen* screen, const TBytes& bytecode, bool isVertexShader, bool alphaFromVertex = false);

  void ReleaseDeviceShader();
  // Makes the device shader (none without a device).
  void CreateDeviceShader(T3DScreen* screen);

  T3DScreen* Screen = nullptr;
  TBytes Bytecode;
  uint8_t IsVertexShader = 0;
  uint8_t AlphaFromVertex = 0;
  TRef<T3DShader> DeviceShader;

 protected:
  void Dispose() override;
};

// Base of colour look-up textures; the subclass makes its device texture
// on demand.
class TCustomColoringTexture : public TRefObject {
 public:
  void Create(T3DScreen* screen);

  virtual TBaseTexture* GetDeviceTexture() = 0;
  // Also the device texture's release notification (set by the subclass).
  void ReleaseDeviceTexture();

  T3DScreen* Screen = nullptr;
  TRef<TBaseTexture> DeviceTexture;

 protected:
  void Dispose() override;
};

// Unit start and end: the depth factor; the engine and display services
// released.
void InitDev3DApp2();
void DoneDev3DApp2();
