// The renderer of the OpenGL back-end: one per draw device and screen. It
// keeps its own drawing state (target, viewport, transforms, culling,
// shaders, constants, bound textures) and applies all of it at each draw,
// since every renderer shares the process's one context.
//
// Framebuffers hold the picture top row first: the vertex stage flips clip
// y, so viewports, scissors, copies and read-back use the interface's own
// coordinates. Clip z in [0, w] (the interface's range) is mapped to
// OpenGL's [−w, w].
//
// A device shown in an OpenGL window presents with a swap, which leaves the
// drawable's content undefined: the renderer answers UsesFlipSwap, so every
// frame draws all of the back buffer. A device covering its window 1:1
// draws its frames straight into the window's drawable (rows bottom-up:
// the vertex stage leaves y, and viewports, scissors and copies turn their
// rows), chosen at each scene's start.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "platform/host/video/HostGLPrograms.h"
#include "platform/host/video/HostGLResources.h"
#include "platform/host/video/HostGLSampling.h"
#include "render3d/Dev3DCore.h"

class THostGLRenderer : public T3DRenderer {
 public:
  void Create(THostGLEngine* engine, TDrawDevice* device, bool pending);

  // True in an OpenGL window (a swap presents), false where frames are read
  // back into the window or nothing is shown.
  bool UsesFlipSwap() override;
  bool UpdatePanelBounds() override;
  bool BeginScene() override;
  bool EndScene() override;
  bool Present(const TRect* sourceRect, const void* region1, const TRect* destRect, const void* region2,
               uint32_t flags) override;
  bool Clear(std::span<const TRect> rects, TARGB color, float z, uint8_t flags) override;
  bool DrawDummyQuad() override;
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
  bool SetTransform(uint8_t kind, const T3DMatrix& matrix) override;
  bool SetCulling(bool noCulling) override;
  // OpenGL samples at pixel centres: no offset.
  TTexelOffset GetTexelOffset() override { return TTexelOffset{0, 0}; }
  TRef<T3DShader> CreateShader(const TBytes& code, bool isVertex) override;
  bool SetShader(T3DShader* shader) override;
  bool SetShaderConstants(int32_t startRegister, std::span<const float> data, int32_t vector4Count,
                          bool isVertex) override;
  // The last swap waited for the vertical blank: the driver took such an
  // interval and swaps were not seen coming faster than the display.
  bool PresentWaitsForBlank() override { return SwapWaits && !SwapSeenFast; }
  bool UploadAhead(int64_t bytes) override;
  // A scissor over every draw, clear and copy.
  void LimitPixelsTo(const TRect* area) override;

  // Bound after a successful creation.
  void Attach(THostGLStore* store, bool fullScreen, int32_t refreshRate);
  // The store died: the renderer is dead from now on.
  void Detach();

  TRef<THostGLEngine> Engine;
  THostGLStore* Store = nullptr;   // null once the device is gone
  bool OffScreen = false;
  bool FullScreen = false;
  bool Pending = false;            // its creation waits for the main thread
  int32_t MaxAnisotropy = 1;
  int32_t RefreshRate = 0;
  TRef<THostGLSurface> BackBuffer;
  TRef<T3DSurface> CurrentTarget;
  TRect Viewport;
  float MinZ = 0;
  float MaxZ = 1;
  T3DMatrix Transforms[3];
  bool NoCulling = false;
  bool PixelsLimited = false;      // LimitPixelsTo's area holds
  TRect PixelLimit;
  TRef<TBaseTexture> Stages[8];    // bound by SetTexture for shaders
  TRef<THostGLShader> PixelShader;
  TRef<THostGLShader> VertexShader;
  float PixelConstants[32 * 4] = {};
  float VertexConstants[256 * 4] = {};
  // The height of the bound target while it is a window's drawable (rows
  // bottom-up); 0 for framebuffers.
  int32_t DrawableRows = 0;
  bool SwapWaits = false;
  bool SwapSeenFast = false;
  // Recent swaps quicker than half the display's period, in a row.
  int32_t FastSwaps = 0;
  // Draws that changed the context's program: a software renderer copies
  // its whole drawing state at each, so runs of draws should share one.
  int64_t ProgramChanges = 0;
  std::chrono::steady_clock::time_point LastSwap;

 protected:
  void Dispose() override;

 private:
  // Start of every operation that reaches the device (the caller holds the
  // device lock): false, with State 2, without a store; false with an
  // invalid call off the main thread.
  bool Reach(bool keepState = false);
  // Takes OpenGL's result into State and LastError; true when it is 0.
  bool Check(uint32_t hr);
  // End of every such operation: a lost device takes the store down.
  void CheckDeviceLost();
  // Binds the current target's framebuffer (or window drawable) with the
  // viewport.
  bool BindTarget();
  // At a scene's start: whether the back buffer is the window's drawable.
  void ChooseBackBufferHome();
  // The device's SDL window; null without one (off-screen, no video).
  SDL_Window* DeviceWindow();
  // A row of the interface's coordinates in the bound target's rows.
  int32_t TargetRow(int32_t top, int32_t height) const { return DrawableRows ? DrawableRows - top - height : top; }
  // The scissor of LimitPixelsTo, for a target whose rows run bottom-up
  // over `rows` (0: top row first); none without a limit.
  void ApplyPixelLimit(int32_t rows);
  // Notes a draw into the back buffer.
  void MarkDrawn();
  // A present that swapped: whether the swaps pace by the display.
  void NoteSwap(bool waitsForBlank);
  // The textures SetTexture bound for a shader, from stage firstFree on;
  // their layers noted in `stages`.
  void BindShaderStages(int32_t firstFree, TFixedStages& stages);

  // The steps of DrawVertexList. The textures of the draw bound to their
  // units with their sampling, and the stages' operations.
  struct TDrawStages {
    TFixedStages Stages;
    int32_t Textured = 0;        // stages drawn from a texture
    bool Premultiplied = false;  // some texture is premultiplied
    bool OpaqueStages = true;    // every stage's alpha is full where the vertices' is
    uint64_t StateKey = 0;       // the textures' kinds and sampling, for NoteDrawState
  };
  TDrawStages BindDrawTextures(std::span<T3DTexture* const> textures, uint8_t flags, const THostGLVertexList& vertices,
                               int64_t count);
  // Sets the bound texture's filters for the draw (see HostGLSampling).
  // FinerLevel makes the finer level the texture's base level.
  TGLSampling ApplySampling(const THostGLTexture& texture, int32_t stage, const THostGLVertexList& vertices,
                            int64_t count);
  // The program of the stages and shaders with the transforms and
  // constants; null when none can be made.
  const TGLProgram* UseDrawProgram(const TFixedStages& stages, uint32_t vertexShader, uint32_t pixelShader);
  // Blend state (off for an opaque draw), culling, no depth test.
  void ApplyDrawBlend(bool opaque, bool premultiplied);
  // Counts a draw in a state (program, textures and their sampling,
  // blending, target format) not drawn in before: a software renderer
  // compiles code for it at that draw.
  void NoteDrawState(const TDrawStages& draw, uint32_t program, bool opaque);
};
