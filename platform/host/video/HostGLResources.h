// The device objects of the OpenGL back-end and the device store that knows
// every object made for one draw device.
//
// OpenGL objects are made and filled on the main thread only. Pixels written
// through a lock on any thread go into a CPU copy (a twin, pooled per store
// by kind, size and mip flag) and reach the OpenGL texture at its next
// Update, draw or bind on the main thread. When the store dies (device loss
// or the draw device's end) every object is detached and its release
// notification runs: renderers, textures, volume textures, vertex lists,
// shaders. The small pictures' array textures are in HostGLLayers, the
// vertex lists in HostGLVertexList.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/video/HostGLFormat.h"
#include "platform/host/video/HostGLLayers.h"
#include "platform/host/video/HostGLVertexList.h"
#include "render3d/Dev3DCore.h"

struct SDL_Window;
class THostGLEngine;
class THostGLStore;
class THostGLTexture;

// The one lock of every device call, creation, removal and store death.
std::recursive_mutex& GLDeviceLock();

// The back buffer of a draw device: a colour texture and its framebuffer,
// kept top row first. Making it again at another size is the device reset.
// A device that covers an OpenGL window 1:1 draws its frames into the
// window's drawable instead (bottom row first), chosen at each scene's
// start; the framebuffer then no longer holds the last frame.
class THostGLDevice : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Main thread; false (result in `result`) when OpenGL refused.
  bool SetSize(int32_t width, int32_t height, uint32_t& result);

  uint32_t Texture = 0;
  uint32_t Framebuffer = 0;
  TPoint Size;
  // The window whose drawable is the back buffer now; null: the framebuffer.
  SDL_Window* Window = nullptr;
  // Drawn into since the last present; whether the framebuffer holds the
  // last frame drawn.
  bool Drawn = false;
  bool FramebufferCurrent = true;

 protected:
  void Dispose() override;
};

// A CPU copy of every level of a lockable texture.
class THostGLTwin : public TRefObject {
 public:
  void Create(uint8_t kind, int32_t width, int32_t height, bool mipMaps, int32_t levels);

  uint8_t Kind = tkPicture;
  int32_t Width = 0;
  int32_t Height = 0;
  bool MipMaps = false;
  std::vector<TRef<TSysBitmap>> Levels;
};

class THostGLSurface : public T3DSurface {
 public:
  // A level of owner, or (owner null) the store's back buffer.
  void Create(THostGLStore* store, THostGLTexture* owner, int32_t level);

  bool ReadPixels(TBitmap* dest) override;
  TPoint GetSize() override;
  TPixelFormat* GetPixelFormat() override;
  TRef<TSysBitmap> Lock(const TRect& rect, bool readOnly) override;
  bool Unlock(TRef<TSysBitmap>& bitmap) override;

  // Main thread: the framebuffer showing this surface; 0 when dead.
  uint32_t GetFramebuffer();
  // The back buffer while it is a window's drawable (framebuffer 0 of that
  // window, rows bottom-up); null otherwise.
  SDL_Window* DrawableWindow() const;
  bool IsRenderTarget() const;
  // Drops the OpenGL objects (the store died).
  void Detach();

  THostGLStore* Store = nullptr;     // null once the device is gone
  THostGLTexture* Owner = nullptr;   // null for the back buffer and once the texture left
  bool IsBackBuffer = false;
  int32_t Level = 0;
  uint32_t Framebuffer = 0;          // of a texture level, made on first need
  // Lock in progress (one at a time): whether it writes, and where.
  bool Locked = false;
  bool LockWrites = false;
  TRect LockRect;

 protected:
  void Dispose() override;
};

class THostGLTexture : public T3DTexture {
 public:
  void Create(THostGLStore* store, uint8_t kind, int32_t width, int32_t height, bool mipMaps, int32_t levels);

  int32_t GetLevelCount() override;
  T3DSurface* GetSurface(int32_t level) override;
  // Main thread: sends what locks wrote, at most UpdateStepBytes of it now
  // (a preload must not hold a frame up with a 4K photo's 44 MB); the rest
  // goes while the pump has time to spare (UploadAhead) or with SendAll.
  // Other threads leave it all for later.
  void Update() override;
  // Main thread, before the texture is drawn, bound, copied or read: sends
  // all that locks wrote and gives the twin back to the pool.
  void SendAll();
  // Main thread: sends at most about `bytes` of what locks wrote (whole
  // rows, from the top of each level's dirty part, one row at least), the
  // rest left for later calls or the next Update. Answers the bytes sent.
  int64_t UploadAhead(int64_t bytes);
  // UploadAhead under the device lock.
  int64_t SendAhead(int64_t bytes) override;
  bool HasUnsent() override;

  // Main thread: the OpenGL texture, made on first need; 0 when dead or
  // refused (the device result in `result`).
  uint32_t GetName(uint32_t* result = nullptr);
  bool IsLockable() const {
    return Kind == tkPicture || Kind == tkLuminance || Kind == tkColor16 || Kind == tkLuminancePair;
  }
  // GL_TEXTURE_2D_ARRAY for a layer of an array, else GL_TEXTURE_2D.
  uint32_t Target() const;
  TPoint LevelSize(int32_t level) const;
  // The store died: OpenGL objects go, the twin goes back to the pool.
  void Detach();

  THostGLStore* Store = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  bool MipMaps = false;
  int32_t Levels = 1;
  TGLKindFormat Format;
  uint32_t Name = 0;                // 0 for a layer: the array's is GetName's
  // The array whose layer this texture is (a small picture), else null.
  TRef<THostGLLayers> Array;
  int32_t Layer = 0;
  std::vector<TRef<THostGLSurface>> Surfaces;
  // The twin while it holds data or a lock is open on it.
  std::mutex TwinLock;
  TRef<THostGLTwin> Twin;
  bool Dirty = false;
  int32_t OpenLocks = 0;           // locks of the levels not yet unlocked
  std::vector<TRect> DirtyRects;   // per level, united writes
  // Its place in the store's list of textures with data to send, while it
  // is there (the store's WaitingLock).
  bool Waiting = false;
  std::list<THostGLTexture*>::iterator WaitingAt;

 protected:
  void Dispose() override;

 private:
  // Sends up to `bytes` of the dirty rows (all with a negative budget),
  // then, when nothing is left and no lock is open, gives the twin back
  // (TwinLock held).
  int64_t SendDirty(int64_t bytes);
  // Deletes the driver's texture and notes its levels' bytes freed.
  void ReleaseName();
};

// 32-bit ARGB texels; its CPU copy holds the slices one below the other.
class THostGLVolumeTexture : public TVolumeTexture {
 public:
  void Create(THostGLStore* store, int32_t width, int32_t height, int32_t depth);

  int32_t GetLevelCount() override;
  TRef<TSysBitmap> LockBox(int32_t level, int32_t left, int32_t top, int32_t front, int32_t right, int32_t bottom,
                           int32_t back) override;
  bool UnlockBox(int32_t level, TRef<TSysBitmap>& bitmap) override;

  // Main thread: made and sent as needed; 0 when dead or refused.
  uint32_t GetName(uint32_t* result = nullptr);
  void Detach();

  THostGLStore* Store = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Depth = 0;
  uint32_t Name = 0;
  TRef<TSysBitmap> Twin;   // slice z, row y is row Height × z + y
  bool Dirty = false;

 protected:
  void Dispose() override;
};

// GLSL where a shader of the interface carries bytecode.
class THostGLShader : public T3DShader {
 public:
  void Create(THostGLStore* store, std::string source, bool isVertex);

  // Main thread: compiled on first need; 0 when dead or refused.
  uint32_t GetName();
  // The same for the variant whose stages in finerLevels read a finer level
  // and whose stages in `layered` are arrays (TGLPrograms::Compile); masks
  // 0 are GetName. 0 when a variant with arrays is refused.
  uint32_t GetName(uint8_t finerLevels, uint8_t layered = 0);
  void Detach();

  THostGLStore* Store = nullptr;
  std::string Source;
  bool IsVertex = false;
  bool Failed = false;
  uint32_t Name = 0;
  std::map<uint16_t, uint32_t> Variants;  // finer levels | layered << 8

 protected:
  void Dispose() override;
};

class THostGLStore : public TRefObject {
 public:
  // Lists itself in the draw device's attachments.
  void Create(THostGLEngine* engine, TDrawDevice* drawDevice);

  // result: the device result of the creation (hrOk on success).
  TRef<THostGLTexture> CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps, uint32_t& result);
  TRef<THostGLVolumeTexture> CreateVolumeTexture(int32_t width, int32_t height, int32_t depth, uint32_t& result);
  // A twin from the pool, else a new one (any thread).
  TRef<THostGLTwin> AcquireTwin(uint8_t kind, int32_t width, int32_t height, bool mipMaps, int32_t levels);
  void ReleaseTwin(TRef<THostGLTwin>& twin);
  size_t PooledTwins();
  // Main thread, device lock held: sends at most about `bytes` of what
  // locks wrote into the store's textures (THostGLTexture::UploadAhead),
  // the longest waiting texture first; true when more waits.
  bool UploadAhead(int64_t bytes);
  // The textures with data to send (any thread).
  size_t WaitingTextures();
  // Main thread, device lock held, at a scene's start: sends what waits of
  // the small pictures in arrays. Sent in the middle of a scene, a layer of
  // an array the scene has drawn from makes the driver finish those draws
  // first.
  void SendWaitingLayers();

  // Takes the store out of its draw device; the caller's reference then
  // decides its death.
  TRef<THostGLStore> TakeFromDevice();
  // Device lock held: a layer for a small picture of this shape from an
  // array with one free, else from a new array (larger than the last of its
  // shape, up to MaxArrayLayers); `layer` gets its index.
  TRef<THostGLLayers> TakeLayer(uint8_t kind, int32_t width, int32_t height, int32_t levels, int32_t& layer);
  // Device lock held: the layer is free again; an array left empty goes
  // unless it is the last of its shape.
  void GiveLayer(THostGLLayers* array, int32_t layer);

  TDrawDevice* DrawDevice = nullptr;
  THostGLEngine* Engine = nullptr;
  TRef<THostGLDevice> Device;   // null once handed over or gone
  uint8_t AnisotropySupported = 0;
  std::vector<T3DRenderer*> Renderers;
  std::vector<TBaseTexture*> Textures;
  std::vector<T3DVertexList*> VertexLists;
  std::vector<T3DShader*> Shaders;
  std::vector<TRef<THostGLLayers>> LayerArrays;
  // The largest side of a picture kept as a layer of an array (0: none).
  int32_t LayeredPictureSide = 64;

 protected:
  // The death: every object detached and notified, the pool emptied.
  void Dispose() override;

 private:
  std::mutex PoolLock;
  std::map<std::tuple<uint8_t, int32_t, int32_t, bool>, std::vector<TRef<THostGLTwin>>> Pool;
  // Twins of sizes that are no power of two (a whole picture's): the last
  // few, oldest first. A show's photos often share one size; a show of
  // many sizes must not keep them all.
  std::deque<TRef<THostGLTwin>> PictureTwins;
  // The textures whose locks wrote what the device has not had yet, in the
  // order of their first such write: the upload ahead walks these, not
  // every texture (a slide of captions holds thousands, mostly sent).
  // Taken after a texture's TwinLock, never before it.
  std::mutex WaitingLock;
  std::list<THostGLTexture*> Waiting;
  void StartWaiting(THostGLTexture* texture);
  void StopWaiting(THostGLTexture* texture);
  std::vector<TRef<THostGLTexture>> HoldWaiting();

  friend class THostGLTexture;
  friend class THostGLSurface;
};
