/*
 * Keeps the OpenGL objects behind one draw device: its back buffer, its 2-D and volume textures
 * with their surfaces, and its shaders, all listed by a store that attaches itself to the draw
 * device. A lockable texture is written through a main-memory twin. Lock hands out a view of the
 * twin; Unlock widens the level's dirty rectangle and puts the texture on the store's waiting
 * list; SendDirty later uploads those rectangles on the main thread, whole or a budget of rows at
 * a time, and then gives the twin back to the store's pools. Small pictures share layers of
 * texture arrays held by the store. OpenGL is called only on the context's thread; the store's
 * lists sit under the device lock, twins under the pool and texture locks, and the waiting list
 * under its own lock.
 */
#include "platform/host/video/HostGLResources.h"

#include <algorithm>
#include <cstring>

#include "core/kvFrameWork.h"
#include "core/sxLog.h"
#include "platform/host/HostPageMemory.h"
#include "platform/host/video/HostGLContext.h"
#include "platform/host/video/HostGLEngine.h"
#include "platform/host/video/HostGLPrograms.h"
#include "platform/host/video/HostGLRenderer.h"
#include "platform/host/video/HostGLWindows.h"

namespace {
// The unit name that this file's assertions report.
const char* const HostGLResourcesUnit = "HostGLResources";

// Counts the levels while halving the larger side down to 1. For 300×200 the sides run 300, 150,
// 75, 37, 18, 9, 4, 2, 1, which gives 9 levels.
int32_t FullChainLevels(int32_t width, int32_t height) {
  int32_t levels = 1;
  for (int32_t size = std::max(width, height); size > 1; size >>= 1) ++levels;
  return levels;
}

// OpenGL is touched only on the context's thread; elsewhere the callers return 0 or false.
bool OnMain() { return GLContext().OnContextThread(); }

// n & (n−1) clears the lowest set bit, so only a single set bit leaves 0. 64 gives true and 96
// gives false (96 & 95 = 64); n > 0 shuts out 0 and negatives.
bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Twins whose sides are not both powers of two are kept for reuse, at most this many.
const size_t PictureTwinsKept = 4;
// And no more than this in all: four 4K photos' twins would hold 180 MB of
// main memory for good, beside the textures' budget.
const int64_t PictureTwinsKeptBytes = int64_t(64) << 20;
// Twins of tile sizes kept for the next textures, in bytes: a slide of
// large pictures fills many tiles at once, and a software renderer keeps
// every texture in main memory beside them.
const int64_t TileTwinsKeptBytes = int64_t(32) << 20;

// The first array of small pictures of a shape holds a few of them; each
// next one twice as many as the last, up to the least every OpenGL 3.3
// device takes.
const int32_t FirstArrayLayers = 16;
// TakeLayer doubles an array's capacity from FirstArrayLayers up to this cap.
const int32_t MaxArrayLayers = 256;

// Sums the bytes of every level. A full 256×256 chain of 4-byte pixels comes to 262,144 + 65,536 +
// … + 4 = 349,524 bytes.
int64_t TwinBytes(const THostGLTwin& twin) {
  int64_t bytes = 0;
  for (const TRef<TSysBitmap>& level : twin.Levels)
    bytes += int64_t(level->Width) * level->Height * level->PixelFormat->BytesPerPixel;
  return bytes;
}

// An opaque target stores no alpha: it reads as 1.
void SetAlphaOpaque(uint8_t* pixels, size_t count) {
  // Works on 32-bit pixels whose top byte is alpha; count is in pixels, not bytes.
  auto* words = reinterpret_cast<uint32_t*>(pixels);
  for (size_t i = 0; i < count; ++i) words[i] |= 0xFF000000u;
}

// True when each row starts exactly pitch bytes after the one before, so one glReadPixels with
// pack alignment 1 can fill the bitmap. A bitmap of one row always passes.
bool RowsInOneBlock(TSysBitmap* bitmap, size_t pitch) {
  for (int32_t y = 1; y < bitmap->Height; ++y)
    if (bitmap->Row(y) != bitmap->Row(0) + pitch * size_t(y)) return false;
  return true;
}

// Holds a reference to every object of a list that is not being freed.
template <class T>
std::vector<TRef<T>> HoldAll(const std::vector<T*>& list) {
  // TryAddRef fails for an object already being freed, and such an object is skipped. The
  // references held keep the others alive while the caller detaches them.
  std::vector<TRef<T>> held;
  for (T* object : list)
    if (object->TryAddRef()) held.push_back(TRef<T>::Adopt(object));
  return held;
}

// Into the bound texture of `target`; into its layer for an array.
void UploadRect(GLenum target, int32_t level, int32_t layer, const TRect& r, TSysBitmap* source,
                const TGLKindFormat& f) {
  // Alignment 1 because 1- and 2-byte rows need not start on 4-byte boundaries. ROW_LENGTH makes
  // the strip read from within the twin's full-width rows.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, source->Width);
  // Address of the rect's top-left pixel: with Left 10 and 4-byte pixels, that is 40 bytes into
  // row Top.
  const uint8_t* pixels = source->Row(r.Top) + size_t(r.Left) * size_t(f.BytesPerPixel);
  if (target == GL_TEXTURE_2D_ARRAY)
    glTexSubImage3D(target, level, r.Left, r.Top, layer, r.Width(), r.Height(), 1, f.Format, f.Type, pixels);
  else
    glTexSubImage2D(target, level, r.Left, r.Top, r.Width(), r.Height(), f.Format, f.Type, pixels);
  // Reset so that later uploads in the same context read tight rows again.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // The bytes sent are reported to MainThreadWork, which keeps the count of upload work.
  MainThreadWork().Uploaded(int64_t(r.Width()) * r.Height() * f.BytesPerPixel);
}
}  // namespace

// One recursive mutex for the whole process, built on first use. Because it is recursive, a holder
// may enter code that locks it again, as SendAhead does through texture code.
std::recursive_mutex& GLDeviceLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The default is 4-byte BGRA with the reversed 8888 type, which is A8R8G8B8 in memory.
// tkRenderTargetHigh keeps this default unless highSupported is set. tkLuminancePair's pixel
// format is null when FindPixelFormat is absent or finds nothing.
TGLKindFormat GLKindFormat(uint8_t kind, bool highSupported) {
  TGLKindFormat f;
  f.Internal = GL_RGBA8;
  f.Format = GL_BGRA;
  f.Type = GL_UNSIGNED_INT_8_8_8_8_REV;
  f.BytesPerPixel = 4;
  f.PixelFormat = PixelFormatA8R8G8B8;
  switch (kind) {
    case tkPicture:
    case tkRenderTarget:
    case tkRenderTargetAlpha:
      break;
    case tkLuminance:
      f = TGLKindFormat{GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, PixelFormatA8};
      break;
    case tkColor16:
      f = TGLKindFormat{GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, PixelFormatB5G6R5};
      break;
    case tkLuminancePair:
      f = TGLKindFormat{GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, FindPixelFormat ? FindPixelFormat(u"G8R8") : nullptr};
      break;
    case tkRenderTargetHigh:
      if (highSupported) f = TGLKindFormat{GL_RGBA16, GL_BGRA, GL_UNSIGNED_SHORT, 8, PixelFormatA16R16G16B16};
      break;
    default:
      // After the assertion, the default 4-byte format is what is returned.
      Assert(false, u"unknown texture kind", HostGLResourcesUnit, 1);
  }
  return f;
}

// --- Back buffer ----------------------------------------------------------------------

bool THostGLDevice::SetSize(int32_t width, int32_t height, uint32_t& result) {
  result = hrOk;
  // A request for the current size, with a texture already made, succeeds without touching OpenGL.
  if (Texture && Size == TPoint{width, height}) return true;
  // Zero, negative or too-large sizes are refused, and the existing texture and framebuffer are
  // left as they were.
  if (width <= 0 || height <= 0 || width > GLContext().MaxTextureSize || height > GLContext().MaxTextureSize) {
    result = hrInvalidCall;
    return false;
  }
  // The names are made once and kept across resizes; only the storage is allocated again.
  if (!Texture) {
    glGenTextures(1, &Texture);
    glGenFramebuffers(1, &Framebuffer);
  }
  glBindTexture(GL_TEXTURE_2D, Texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  // A single level, so the framebuffer sees a complete texture.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Texture, 0);
  // TakeResult gathers the errors raised since the last take, which covers the allocation and the
  // attachment.
  result = GLContext().TakeResult();
  if (result == hrOk && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) result = hrInvalidCall;
  // On failure Size becomes 0×0, so the next SetSize with any valid size allocates again instead
  // of taking the early return.
  Size = result == hrOk ? TPoint{width, height} : TPoint{0, 0};
  return result == hrOk;
}

void THostGLDevice::Dispose() {
  GLContext().Delete(TGLName::Framebuffer, Framebuffer);
  GLContext().Delete(TGLName::Texture, Texture);
  Framebuffer = Texture = 0;
  TRefObject::Dispose();
}

// --- Twins ------------------------------------------------------------------------------

void THostGLTwin::Create(uint8_t kind, int32_t width, int32_t height, bool mipMaps, int32_t levels) {
  // One main-memory bitmap per level, each side halved down to a minimum of 1: level 3 of 300×200
  // is 37×25. The pixel format is taken with highSupported false.
  TRefObject::Create();
  Kind = kind;
  Width = width;
  Height = height;
  MipMaps = mipMaps;
  TPixelFormat* format = GLKindFormat(kind, false).PixelFormat;
  for (int32_t i = 0; i < levels; ++i)
    Levels.push_back(NewDirectWrapper(std::max(1, width >> i), std::max(1, height >> i), format));
}

// --- Surfaces ---------------------------------------------------------------------------

void THostGLSurface::Create(THostGLStore* store, THostGLTexture* owner, int32_t level) {
  T3DSurface::Create();
  Store = store;
  Owner = owner;
  // A surface without an owning texture is the device's back buffer.
  IsBackBuffer = owner == nullptr;
  Level = level;
}

void THostGLSurface::Dispose() {
  // Only surfaces of texture levels make a framebuffer of their own; the back buffer uses the
  // device's.
  GLContext().Release(TGLName::Framebuffer, Framebuffer);
  T3DSurface::Dispose();
}

// The object lives on but is lost: with Store null, every later call fails or returns empty.
void THostGLSurface::Detach() {
  GLContext().Release(TGLName::Framebuffer, Framebuffer);
  Store = nullptr;
  DeviceState = dsLost;
}

// Lockable textures are written through Lock; the other kinds are written only by drawing, so they
// count as render targets.
bool THostGLSurface::IsRenderTarget() const { return IsBackBuffer || (Owner && !Owner->IsLockable()); }

TPoint THostGLSurface::GetSize() {
  if (!Store) return TPoint{0, 0};
  if (IsBackBuffer) return Store->Device ? Store->Device->Size : TPoint{0, 0};
  return Owner ? Owner->LevelSize(Level) : TPoint{0, 0};
}

TPixelFormat* THostGLSurface::GetPixelFormat() {
  if (IsBackBuffer || !Owner) return PixelFormatA8R8G8B8;
  return Owner->Format.PixelFormat;
}

SDL_Window* THostGLSurface::DrawableWindow() const {
  return IsBackBuffer && Store && Store->Device ? Store->Device->Window : nullptr;
}

// The back buffer returns the device's framebuffer. A texture level gets one made lazily over its
// level, or over its layer when it sits in an array. An incomplete framebuffer is deleted and 0
// returned, so the next call tries again.
uint32_t THostGLSurface::GetFramebuffer() {
  if (!Store || !OnMain()) return 0;
  if (IsBackBuffer) return Store->Device ? Store->Device->Framebuffer : 0;
  if (!Owner) return 0;
  if (Framebuffer) return Framebuffer;
  GLuint texture = Owner->GetName();
  if (!texture) return 0;
  glGenFramebuffers(1, &Framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, Framebuffer);
  if (Owner->Array)
    glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, Level, Owner->Layer);
  else
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, Level);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    glDeleteFramebuffers(1, &Framebuffer);
    Framebuffer = 0;
  }
  return Framebuffer;
}

TRef<TSysBitmap> THostGLSurface::Lock(const TRect& rect, bool readOnly) {
  if (!Store || !Owner) {
    LastError = reDeviceLost;
    return nullptr;
  }
  // Render targets are read with ReadPixels.
  TPoint size = Owner->LevelSize(Level);
  // The request is clipped to the level: (−5, −5, 20, 20) on a 16×16 level becomes (0, 0, 16, 16).
  TRect area = IntersectRects(rect, TRect{0, 0, size.X, size.Y});
  // A surface holds one lock at a time, and an area that clips to nothing is refused.
  if (IsRenderTarget() || Locked || area.IsEmpty()) {
    LastError = reInvalidCall;
    return nullptr;
  }
  TRef<THostGLTwin> twin;
  {
    // TwinLock orders this against SendDirty on the main thread, which reads and returns the same
    // twin.
    std::lock_guard<std::mutex> guard(Owner->TwinLock);
    // The first lock of any level takes a twin from the store's pools; one twin serves all of the
    // texture's levels.
    if (!Owner->Twin)
      Owner->Twin = Store->AcquireTwin(Owner->Kind, Owner->Width, Owner->Height, Owner->MipMaps, Owner->Levels);
    twin = Owner->Twin;
    // While OpenLocks is above 0, SendDirty keeps the twin instead of giving it back.
    ++Owner->OpenLocks;
  }
  Locked = true;
  LockWrites = !readOnly;
  LockRect = area;
  LastError = reOk;
  // A cropped view into the twin's level, so writes land in main memory until they are sent.
  return New<TCropBitmap>(area, twin->Levels[size_t(Level)].get(), true);
}

bool THostGLSurface::Unlock(TRef<TSysBitmap>& bitmap) {
  Assert(bitmap != nullptr && Locked, u"unlock without a lock", HostGLResourcesUnit, 2);
  bitmap.reset();
  Locked = false;
  // If the texture was disposed during the lock, the owner is gone and nothing is recorded.
  if (!Owner) return false;
  std::lock_guard<std::mutex> guard(Owner->TwinLock);
  --Owner->OpenLocks;
  if (LockWrites) {
    TRect& dirty = Owner->DirtyRects[size_t(Level)];
    // Union of the old and new rectangles: dirty (0, 0, 8, 8) and lock (4, 4, 16, 12) give (0, 0,
    // 16, 12). A read-only lock leaves the rectangle alone.
    dirty = dirty.IsEmpty() ? LockRect
                            : TRect{std::min(dirty.Left, LockRect.Left), std::min(dirty.Top, LockRect.Top),
                                    std::max(dirty.Right, LockRect.Right), std::max(dirty.Bottom, LockRect.Bottom)};
    // The store is told only when the texture goes from clean to dirty.
    if (!Owner->Dirty && Owner->Store) Owner->Store->StartWaiting(Owner);
    Owner->Dirty = true;
  }
  return true;
}

bool THostGLSurface::ReadPixels(TBitmap* dest) {
  if (!Store || !dest || !OnMain()) return false;
  // Writes still in the twin are sent first, so the read sees them.
  if (Owner) Owner->SendAll();
  TPoint size = GetSize();
  // A window's drawable holds its rows bottom-up.
  SDL_Window* window = DrawableWindow();
  // A back buffer bound as the window's drawable reads from framebuffer 0 with its rows bottom-up.
  bool bottomUp = window && BindWindowDrawable(window) > 0;
  GLuint framebuffer = bottomUp ? 0 : GetFramebuffer();
  if ((!framebuffer && !bottomUp) || size.X <= 0 || size.Y <= 0) return false;
  // The back buffer is read in the default 4-byte format.
  TGLKindFormat f = IsBackBuffer || !Owner ? GLKindFormat(tkRenderTarget, false) : Owner->Format;
  size_t pitch = size_t(size.X) * size_t(f.BytesPerPixel);
  // The back buffer and tkRenderTarget textures read as opaque, their alpha forced to 0xFF, as the
  // swizzle in GetName does for drawing.
  bool opaque = IsBackBuffer || (Owner && Owner->Kind == tkRenderTarget);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // A destination of the same format whose rows lie in one block takes the
  // pixels directly.
  auto* sysDest = dynamic_cast<TSysBitmap*>(dest);
  // The direct path needs rows that run top first and a destination of the same format and size
  // laid out in one block.
  if (!bottomUp && sysDest && sysDest->PixelFormat == f.PixelFormat && sysDest->Width == size.X &&
      sysDest->Height == size.Y && RowsInOneBlock(sysDest, pitch)) {
    glReadPixels(0, 0, size.X, size.Y, f.Format, f.Type, sysDest->Row(0));
    uint8_t state = dsOk;
    // CheckDxResult turns the OpenGL result into the error code and the device state.
    LastError = CheckDxResult(GLContext().TakeResult(), state);
    DeviceState = state;
    if (LastError != reOk) return false;
    if (opaque) SetAlphaOpaque(sysDest->Row(0), size_t(size.X) * size_t(size.Y));
    return true;
  }
  // Otherwise the pixels go into a tight temporary buffer first and are copied from there.
  std::vector<uint8_t> pixels(pitch * size_t(size.Y));
  glReadPixels(0, 0, size.X, size.Y, f.Format, f.Type, pixels.data());
  uint8_t state = dsOk;
  LastError = CheckDxResult(GLContext().TakeResult(), state);
  DeviceState = state;
  if (LastError != reOk) return false;
  if (opaque) SetAlphaOpaque(pixels.data(), size_t(size.X) * size_t(size.Y));
  std::vector<uint8_t*> rows(size_t(size.Y));
  // Bottom-up rows are flipped through the row table without moving any pixels: with a height of
  // 4, view row 0 points at buffer row 3.
  for (int32_t y = 0; y < size.Y; ++y) rows[size_t(y)] = pixels.data() + pitch * size_t(bottomUp ? size.Y - 1 - y : y);
  TRef<TSysBitmap> view = New<TSysBitmap>(size, f.PixelFormat, std::move(rows), int32_t(pitch));
  TRect all{0, 0, size.X, size.Y};
  // The copy is chosen by the destination's class; any other bitmap class gets false.
  if (auto* sys = dynamic_cast<TSysBitmap*>(dest))
    sys->CopyRect(all, view.get(), TPoint{0, 0}, pmNone);
  else if (auto* direct = dynamic_cast<TDirectBitmap*>(dest))
    direct->CopyRect(all, view.get(), TPoint{0, 0});
  else
    return false;
  return true;
}

// --- 2-D textures ---------------------------------------------------------------------

void THostGLTexture::Create(THostGLStore* store, uint8_t kind, int32_t width, int32_t height, bool mipMaps,
                            int32_t levels) {
  T3DTexture::Create(kind);
  Store = store;
  Width = width;
  Height = height;
  MipMaps = mipMaps;
  Levels = levels;
  Format = GLKindFormat(kind, store->Engine->HighSupported);
  // One lazily made surface and one dirty rectangle per level.
  Surfaces.resize(size_t(levels));
  DirtyRects.resize(size_t(levels));
}

void THostGLTexture::Dispose() {
  {
    // The device lock guards the store's lists, the waiting list bookkeeping and the array's
    // layers.
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (Store) {
      std::erase(Store->Textures, static_cast<TBaseTexture*>(this));
      Store->StopWaiting(this);
      Store->ReleaseTwin(Twin);
      if (Array) Store->GiveLayer(Array.get(), Layer);
    }
    Array.reset();
  }
  // Surfaces still held by callers turn lost and drop their owner pointer, so they no longer reach
  // this texture.
  for (TRef<THostGLSurface>& surface : Surfaces)
    if (surface) {
      surface->Detach();
      surface->Owner = nullptr;
    }
  Surfaces.clear();
  Twin.reset();
  ReleaseName();
  T3DTexture::Dispose();
}

// The store died: the twin goes back, unsent writes are dropped with Dirty, and the name is
// released; the texture stays as a lost object.
void THostGLTexture::Detach() {
  for (TRef<THostGLSurface>& surface : Surfaces)
    if (surface) surface->Detach();
  {
    std::lock_guard<std::mutex> guard(TwinLock);
    if (Store) {
      Store->StopWaiting(this);
      Store->ReleaseTwin(Twin);
    }
    Dirty = false;
  }
  ReleaseName();
  Store = nullptr;
  DeviceState = dsLost;
}

// A texture in an array layer never sets Name, so nothing is counted for it. Otherwise a full
// 256×256 4-byte chain counts 349,524 bytes.
void THostGLTexture::ReleaseName() {
  if (Name) {
    // The driver's blocks of its levels go back to the heap, and from
    // there to the system at the end of a frame (HostPageMemory).
    int64_t bytes = 0;
    for (int32_t level = 0; level < Levels; ++level) {
      TPoint size = LevelSize(level);
      bytes += int64_t(size.X) * size.Y * Format.BytesPerPixel;
    }
    NoteLibraryBlocksFreed(bytes);
  }
  GLContext().Release(TGLName::Texture, Name);
}

uint32_t THostGLTexture::Target() const { return Array ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D; }

// For example, 300×200 at level 3 is 37×25, and at level 9 it is 1×1.
TPoint THostGLTexture::LevelSize(int32_t level) const {
  return TPoint{std::max(1, Width >> level), std::max(1, Height >> level)};
}

int32_t THostGLTexture::GetLevelCount() { return Store ? Levels : 0; }

// Surfaces are made on first request and cached per level; the result is null for an out-of-range
// level or a lost texture.
T3DSurface* THostGLTexture::GetSurface(int32_t level) {
  if (!Store || level < 0 || level >= Levels) return nullptr;
  TRef<THostGLSurface>& surface = Surfaces[size_t(level)];
  if (!surface) surface = New<THostGLSurface>(Store, this, level);
  return surface.get();
}

// Main thread only. A texture in an array layer answers with the array's name.
uint32_t THostGLTexture::GetName(uint32_t* result) {
  if (result) *result = hrOk;
  if (!Store || !OnMain()) return 0;
  if (Array) return Array->GetName(result);
  if (Name) return Name;
  // Clears older errors, so made reflects only the calls below.
  GLContext().TakeResult();
  glGenTextures(1, &Name);
  glBindTexture(GL_TEXTURE_2D, Name);
  // Its levels known before they are given: Mesa otherwise holds level 0
  // apart from the chain made for the smaller levels until the texture is
  // first drawn, some three quarters more memory for every tile sent ahead.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, Levels - 1);
  for (int32_t level = 0; level < Levels; ++level) {
    TPoint size = LevelSize(level);
    // Every level's storage is allocated here with no data; the pixels come later through
    // SendDirty.
    glTexImage2D(GL_TEXTURE_2D, level, GLint(Format.Internal), size.X, size.Y, 0, Format.Format, Format.Type,
                 nullptr);
  }
  // A tkRenderTarget texture reads alpha as 1 when sampled.
  if (Kind == tkRenderTarget) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  // Luminance copies red into RGB and reads alpha as 1.
  if (Kind == tkLuminance) {
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  uint32_t made = GLContext().TakeResult();
  if (result) *result = made;
  // On failure the name is deleted, so the next call starts afresh.
  if (made != hrOk) {
    glDeleteTextures(1, &Name);
    Name = 0;
  }
  return Name;
}

void THostGLTexture::Update() {
  // A step of 4 << 20 = 4,194,304 bytes.
  constexpr int64_t UpdateStepBytes = 4 << 20;
  UploadAhead(UpdateStepBytes);
}

void THostGLTexture::SendAll() {
  if (!Store || !OnMain()) return;
  std::lock_guard<std::mutex> guard(TwinLock);
  // A negative budget sends everything that is dirty.
  SendDirty(-1);
}

int64_t THostGLTexture::UploadAhead(int64_t bytes) {
  if (!Store || !OnMain() || bytes <= 0) return 0;
  std::lock_guard<std::mutex> guard(TwinLock);
  return SendDirty(bytes);
}

int64_t THostGLTexture::SendAhead(int64_t bytes) {
  // The device lock is taken before TwinLock, which UploadAhead takes next.
  std::lock_guard<std::recursive_mutex> device(GLDeviceLock());
  return UploadAhead(bytes);
}

bool THostGLTexture::HasUnsent() {
  std::lock_guard<std::mutex> guard(TwinLock);
  return Dirty;
}

// Called with TwinLock held. Levels go in order, each as a strip from the top of its dirty
// rectangle. With a budget, the rows sent are the bytes left divided by rowBytes, clamped to at
// least one row, so a step may overshoot by up to one row. A 512-wide 4-byte level has rowBytes
// 2048: 1 MB sends 512 rows, and 1000 bytes still sends 1 row.
int64_t THostGLTexture::SendDirty(int64_t bytes) {
  if (!Dirty) return 0;
  Assert(Twin != nullptr, u"no twin", HostGLResourcesUnit, 3);
  uint32_t result = hrOk;
  GLuint name = GetName(&result);
  int64_t sent = 0;
  bool left = false;
  if (name) {
    glBindTexture(Target(), name);
    for (int32_t level = 0; level < Levels; ++level) {
      TRect& dirty = DirtyRects[size_t(level)];
      if (dirty.IsEmpty()) continue;
      int64_t rowBytes = int64_t(dirty.Width()) * Format.BytesPerPixel;
      int32_t rows = dirty.Height();
      if (bytes >= 0) {
        // The budget is spent before this level: the rest waits for a later call.
        if (sent >= bytes) {
          left = true;
          break;
        }
        rows = int32_t(std::clamp<int64_t>((bytes - sent) / rowBytes, 1, rows));
      }
      TRect strip{dirty.Left, dirty.Top, dirty.Right, dirty.Top + rows};
      UploadRect(Target(), level, Layer, strip, Twin->Levels[size_t(level)].get(), Format);
      sent += rowBytes * rows;
      // The rectangle shrinks from the top; once used up it is reset to an empty rectangle.
      dirty.Top += rows;
      if (dirty.IsEmpty()) {
        dirty = TRect{};
      } else {
        left = true;
        break;
      }
    }
    // One take gathers the errors of every upload above.
    result = GLContext().TakeResult();
  }
  uint8_t state = dsOk;
  LastError = CheckDxResult(result, state);
  DeviceState = state;
  if (LastError != reOk) GetLog()->Write(u"update tex fail");
  // A failed send is not tried again: the twin goes back as after a whole one.
  if (left && LastError == reOk) return sent;
  // Whether everything was sent or the send failed, the texture ends clean and leaves the waiting
  // list.
  for (TRect& dirty : DirtyRects) dirty = TRect{};
  // A loader fills the levels one lock after another: a lock still open
  // writes into the twin, which must stay this texture's until it is sent.
  if (OpenLocks == 0) Store->ReleaseTwin(Twin);
  Store->StopWaiting(this);
  Dirty = false;
  return sent;
}

// --- Volume textures ----------------------------------------------------------------------

void THostGLVolumeTexture::Create(THostGLStore* store, int32_t width, int32_t height, int32_t depth) {
  // The volume's twin is one bitmap of Width × (Height·Depth), with slice z starting at row
  // z·Height.
  TVolumeTexture::Create();
  Store = store;
  Width = width;
  Height = height;
  Depth = depth;
  Twin = NewDirectWrapper(width, height * depth, PixelFormatA8R8G8B8);
}

void THostGLVolumeTexture::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (Store) std::erase(Store->Textures, static_cast<TBaseTexture*>(this));
  }
  GLContext().Release(TGLName::Texture, Name);
  Twin.reset();
  TVolumeTexture::Dispose();
}

void THostGLVolumeTexture::Detach() {
  GLContext().Release(TGLName::Texture, Name);
  Store = nullptr;
  DeviceState = dsLost;
}

int32_t THostGLVolumeTexture::GetLevelCount() { return Store ? 1 : 0; }

TRef<TSysBitmap> THostGLVolumeTexture::LockBox(int32_t level, int32_t left, int32_t top, int32_t front,
                                               int32_t right, int32_t bottom, int32_t back) {
  if (!Store) {
    LastError = reDeviceLost;
    return nullptr;
  }
  // The box is half-open and must lie within the volume, at level 0 only.
  if (level != 0 || left < 0 || top < 0 || front < 0 || right > Width || bottom > Height || back > Depth ||
      left >= right || top >= bottom || front >= back) {
    LastError = reInvalidCall;
    return nullptr;
  }
  std::vector<uint8_t*> rows;
  for (int32_t z = front; z < back; ++z)
    for (int32_t y = top; y < bottom; ++y) rows.push_back(Twin->Row(Height * z + y) + size_t(left) * 4);
  LastError = reOk;
  TPoint size{right - left, int32_t(rows.size())};
  return New<TRefBitmap>(size, PixelFormatA8R8G8B8, std::move(rows), 0, Twin.get(), true);
}

bool THostGLVolumeTexture::UnlockBox(int32_t, TRef<TSysBitmap>& bitmap) {
  Assert(bitmap != nullptr, u"unlock without a lock", HostGLResourcesUnit, 4);
  bitmap.reset();
  // Any unlock marks the whole volume dirty; GetName uploads all of it at its next call.
  Dirty = true;
  return Store != nullptr;
}

uint32_t THostGLVolumeTexture::GetName(uint32_t* result) {
  if (result) *result = hrOk;
  if (!Store || !OnMain()) return 0;
  if (!Name) {
    GLContext().TakeResult();
    glGenTextures(1, &Name);
    glBindTexture(GL_TEXTURE_3D, Name);
    glTexImage3D(GL_TEXTURE_3D, 0, GL_RGBA8, Width, Height, Depth, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, 0);
    uint32_t made = GLContext().TakeResult();
    if (result) *result = made;
    if (made != hrOk) {
      glDeleteTextures(1, &Name);
      Name = 0;
      return 0;
    }
  }
  if (Dirty) {
    // The twin's rows are the slices one below the other: OpenGL's layout.
    glBindTexture(GL_TEXTURE_3D, Name);
    // Alignment 4 with row length 0 reads tight rows of Width·4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, Width, Height, Depth, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    Twin->Row(0));
    Dirty = false;
  }
  return Name;
}

// --- Shaders --------------------------------------------------------------------------------

void THostGLShader::Create(THostGLStore* store, std::string source, bool isVertex) {
  T3DShader::Create();
  Store = store;
  // The source is kept and compiled at first use, on the main thread.
  Source = std::move(source);
  IsVertex = isVertex;
}

void THostGLShader::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    if (Store) std::erase(Store->Shaders, static_cast<T3DShader*>(this));
  }
  Detach();
  T3DShader::Dispose();
}

// Releases the plain program and every variant.
void THostGLShader::Detach() {
  GLPrograms().Release(Name);
  Name = 0;
  for (const auto& [mask, name] : Variants) GLPrograms().Release(name);
  Variants.clear();
  Store = nullptr;
  DeviceState = dsLost;
}

uint32_t THostGLShader::GetName() {
  // Failed sticks, so a refused shader is not compiled again at each draw.
  if (!Store || Failed || !OnMain()) return 0;
  if (Name) return Name;
  std::string log;
  Name = GLPrograms().Compile(Source, IsVertex, log);
  if (!Name) {
    Failed = true;
    GetLog()->Write(u"OpenGL: shader refused: " + UnicodeString(log.begin(), log.end()));
  }
  return Name;
}

uint32_t THostGLShader::GetName(uint8_t finerLevels, uint8_t layered) {
  if ((!finerLevels && !layered) || IsVertex || !GetName()) return GetName();
  // finerLevels fills the low byte and layered the high byte: 0x03 and 0x01 give 0x0103. Plain
  // requests, vertex shaders and shaders whose plain program failed go to GetName().
  const uint16_t key = uint16_t(finerLevels | layered << 8);
  auto found = Variants.find(key);
  if (found != Variants.end()) return found->second;
  std::string log;
  uint32_t name = GLPrograms().Compile(Source, false, log, finerLevels, layered);
  // The plain program compiled: a refused variant is a driver's limit, drawn
  // without the filter. A body that reads an array's stage otherwise than
  // by texture() or StageTexel is refused too: the stages draw without it.
  if (!name) {
    GetLog()->Write(u"OpenGL: shader variant refused: " + UnicodeString(log.begin(), log.end()));
    // The fallbacks are: not layered, the plain program; layered with finer levels, the
    // layered-only variant; layered only, 0. The result is cached with the rest, so each key is
    // compiled once.
    name = !layered ? Name : finerLevels ? GetName(0, layered) : 0;
  }
  Variants.emplace(key, name);
  return name;
}

// --- Store --------------------------------------------------------------------------------

void THostGLStore::Create(THostGLEngine* engine, TDrawDevice* drawDevice) {
  TRefObject::Create();
  Engine = engine;
  DrawDevice = drawDevice;
  // The draw device holds the store as an attachment.
  drawDevice->AddAttachment(TRef<TRefObject>::Share(this));
}

TRef<THostGLStore> THostGLStore::TakeFromDevice() {
  // Takes the draw device's reference back and adopts it; the result is null when there is no
  // device or no attachment.
  TRef<TRefObject> held = DrawDevice ? DrawDevice->TakeAttachment(this) : nullptr;
  DrawDevice = nullptr;
  return TRef<THostGLStore>::Adopt(static_cast<THostGLStore*>(held.Detach()));
}

TRef<THostGLTexture> THostGLStore::CreateTexture(uint8_t kind, int32_t width, int32_t height, bool mipMaps,
                                                 uint32_t& result) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  Assert(kind <= tkLuminancePair, u"unknown texture kind", HostGLResourcesUnit, 7);
  int32_t limit = GLContext().MaxTextureSize;
  if (!Device || width <= 0 || height <= 0 || width > limit || height > limit) {
    result = Device ? hrInvalidCall : hrDeviceLost;
    GetLog()->Write(u"create tex fail");
    return nullptr;
  }
  // Only these kinds have twins and can be locked.
  bool lockable = kind == tkPicture || kind == tkLuminance || kind == tkColor16 || kind == tkLuminancePair;
  // A full chain only for a lockable, mipmapped texture with anisotropy supported; otherwise one
  // level. 300×200 gets 9 levels.
  int32_t levels = lockable && mipMaps && AnisotropySupported ? FullChainLevels(width, height) : 1;
  TRef<THostGLTexture> texture = New<THostGLTexture>(this, kind, width, height, lockable && mipMaps, levels);
  // Small pictures go into a layer of a shared array.
  if (kind == tkPicture && width <= LayeredPictureSide && height <= LayeredPictureSide)
    texture->Array = TakeLayer(kind, width, height, levels, texture->Layer);
  result = hrOk;
  // Made at once on the main thread, so that a refusal shows here.
  if (OnMain() && !texture->GetName(&result)) {
    GetLog()->Write(u"create tex fail");
    if (texture->Array) GiveLayer(texture->Array.get(), texture->Layer);
    texture->Array.reset();
    texture->Store = nullptr;
    return nullptr;
  }
  // Raw pointers; each texture removes itself in its Dispose.
  Textures.push_back(texture.get());
  return texture;
}

TRef<THostGLVolumeTexture> THostGLStore::CreateVolumeTexture(int32_t width, int32_t height, int32_t depth,
                                                             uint32_t& result) {
  std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
  int32_t limit = GLContext().MaxTextureSize;
  if (!Device || width <= 0 || height <= 0 || depth <= 0 || width > limit || height > limit || depth > limit) {
    result = Device ? hrInvalidCall : hrDeviceLost;
    return nullptr;
  }
  TRef<THostGLVolumeTexture> texture = New<THostGLVolumeTexture>(this, width, height, depth);
  result = hrOk;
  if (OnMain() && !texture->GetName(&result)) {
    texture->Store = nullptr;
    return nullptr;
  }
  Textures.push_back(texture.get());
  return texture;
}

TRef<THostGLTwin> THostGLStore::AcquireTwin(uint8_t kind, int32_t width, int32_t height, bool mipMaps,
                                           int32_t levels) {
  {
    std::lock_guard<std::mutex> guard(PoolLock);
    // Tile sizes are pooled by exact shape first; after that, the most recently kept picture twin
    // of the same shape.
    auto found = Pool.find(std::make_tuple(kind, width, height, mipMaps));
    if (found != Pool.end() && !found->second.empty()) {
      TRef<THostGLTwin> twin = std::move(found->second.back());
      found->second.pop_back();
      return twin;
    }
    for (auto it = PictureTwins.rbegin(); it != PictureTwins.rend(); ++it) {
      const THostGLTwin& t = **it;
      if (t.Kind == kind && t.Width == width && t.Height == height && t.MipMaps == mipMaps) {
        TRef<THostGLTwin> twin = std::move(*it);
        // std::next(it).base() is the forward iterator to the element that it points at.
        PictureTwins.erase(std::next(it).base());
        return twin;
      }
    }
  }
  return New<THostGLTwin>(kind, width, height, mipMaps, levels);
}

void THostGLStore::ReleaseTwin(TRef<THostGLTwin>& twin) {
  if (!twin) return;
  // Freed after the lock.
  std::vector<TRef<THostGLTwin>> dropped;
  std::lock_guard<std::mutex> guard(PoolLock);
  // A tile twin, with both sides powers of two, is pooled while the pool's bytes stay within 32
  // MB: 96 full 256×256 chains of 349,524 bytes fit.
  if (IsPowerOfTwo(twin->Width) && IsPowerOfTwo(twin->Height)) {
    int64_t kept = 0;
    for (const auto& [key, chain] : Pool)
      if (!chain.empty()) kept += int64_t(chain.size()) * TwinBytes(*chain.front());
    if (kept + TwinBytes(*twin) <= TileTwinsKeptBytes)
      Pool[std::make_tuple(twin->Kind, twin->Width, twin->Height, twin->MipMaps)].push_back(std::move(twin));
    else
      dropped.push_back(std::move(twin));
  } else {
    PictureTwins.push_back(std::move(twin));
    int64_t kept = 0;
    for (const TRef<THostGLTwin>& t : PictureTwins) kept += TwinBytes(*t);
    // The oldest picture twins go first until at most four and 64 MB remain; a single twin above
    // 64 MB is dropped as soon as it is added.
    while (PictureTwins.size() > PictureTwinsKept || (kept > PictureTwinsKeptBytes && !PictureTwins.empty())) {
      kept -= TwinBytes(*PictureTwins.front());
      dropped.push_back(std::move(PictureTwins.front()));
      PictureTwins.pop_front();
    }
  }
  twin.reset();
}

size_t THostGLStore::PooledTwins() {
  std::lock_guard<std::mutex> guard(PoolLock);
  size_t count = 0;
  for (const auto& [key, chain] : Pool) count += chain.size();
  return count + PictureTwins.size();
}

void THostGLStore::StartWaiting(THostGLTexture* texture) {
  std::lock_guard<std::mutex> guard(WaitingLock);
  if (texture->Waiting) return;
  // The list iterator is stored in the texture for removal in constant time; the Waiting flag
  // keeps duplicates out.
  texture->WaitingAt = Waiting.insert(Waiting.end(), texture);
  texture->Waiting = true;
}

void THostGLStore::StopWaiting(THostGLTexture* texture) {
  std::lock_guard<std::mutex> guard(WaitingLock);
  if (!texture->Waiting) return;
  Waiting.erase(texture->WaitingAt);
  texture->Waiting = false;
}

std::vector<TRef<THostGLTexture>> THostGLStore::HoldWaiting() {
  std::lock_guard<std::mutex> guard(WaitingLock);
  std::vector<TRef<THostGLTexture>> held;
  held.reserve(Waiting.size());
  // References are taken under the lock, so the textures outlive it; those being freed are
  // skipped.
  for (THostGLTexture* texture : Waiting)
    if (texture->TryAddRef()) held.push_back(TRef<THostGLTexture>::Adopt(texture));
  return held;
}

void THostGLStore::SendWaitingLayers() {
  // Only textures in array layers are sent, each of them whole.
  for (const TRef<THostGLTexture>& texture : HoldWaiting())
    if (texture->Array) texture->SendAll();
}

size_t THostGLStore::WaitingTextures() {
  std::lock_guard<std::mutex> guard(WaitingLock);
  return Waiting.size();
}

TRef<THostGLLayers> THostGLStore::TakeLayer(uint8_t kind, int32_t width, int32_t height, int32_t levels,
                                            int32_t& layer) {
  // Takes a free layer from the first array of the same shape. Otherwise a new array gets twice
  // the capacity of the largest full one, starting at 16 and capped at 256: full arrays of 16 and
  // 32 give a new one of 64.
  int32_t capacity = FirstArrayLayers;
  for (const TRef<THostGLLayers>& array : LayerArrays) {
    if (!array->Holds(kind, width, height, levels)) continue;
    layer = array->Take();
    if (layer >= 0) return array;
    capacity = std::min(MaxArrayLayers, std::max(capacity, 2 * array->Capacity));
  }
  TRef<THostGLLayers> array =
      New<THostGLLayers>(GLKindFormat(kind, Engine->HighSupported), kind, width, height, levels, capacity);
  LayerArrays.push_back(array);
  layer = array->Take();
  return array;
}

void THostGLStore::GiveLayer(THostGLLayers* array, int32_t layer) {
  array->Give(layer);
  // An emptied array is removed only while another array of the same shape remains, so one array
  // per shape stays for the next picture.
  if (array->Taken() > 0) return;
  auto sameShape = [array](const TRef<THostGLLayers>& other) {
    return other.get() != array && other->Holds(array->Kind, array->Width, array->Height, array->Levels);
  };
  if (std::any_of(LayerArrays.begin(), LayerArrays.end(), sameShape))
    std::erase_if(LayerArrays, [array](const TRef<THostGLLayers>& other) { return other.get() == array; });
}

bool THostGLStore::UploadAhead(int64_t bytes) {
  // The waiting textures share one budget in order, each getting what is left.
  int64_t left = bytes;
  for (const TRef<THostGLTexture>& texture : HoldWaiting()) {
    left -= texture->UploadAhead(left);
    if (left <= 0) break;
  }
  // Whole rows seldom fill the step exactly: while this step sent
  // something, a picture with more to send waits for the next one (a step
  // that can send nothing does not ask for another).
  return left != bytes && WaitingTextures() > 0;
}

void THostGLStore::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> guard(GLDeviceLock());
    // A full-screen device gives its window back its rectangle.
    auto* first = Renderers.empty() ? nullptr : dynamic_cast<THostGLRenderer*>(Renderers.front());
    if (first && first->FullScreen && DrawDevice) {
      TRect rect = DrawDevice->Bounds;
      GetLog()->WriteRect(u"Store.Dispose FullScreen, R= ", rect);
      // Off the main thread, the device and the window's restoring are handed to the engine for
      // the main thread. Device is moved out, so the reset at the end leaves it alone.
      if (!OnMain()) {
        GetLog()->Write(u"TDevStore.Dispose, not main thread");
        Engine->ReleaseOnMainThread(std::move(Device), DrawDevice->WindowHandle, rect);
      } else {
        SetNormalPlacement(DrawDevice->WindowHandle, rect, false);
      }
    }
    // Renderers, textures, volume textures, vertex lists, shaders; each list
    // from last to first.
    auto renderers = HoldAll(Renderers);
    auto textures = HoldAll(Textures);
    auto vertexLists = HoldAll(VertexLists);
    auto shaders = HoldAll(Shaders);
    Renderers.clear();
    Textures.clear();
    VertexLists.clear();
    Shaders.clear();
    for (auto it = renderers.rbegin(); it != renderers.rend(); ++it) {
      if (auto* renderer = dynamic_cast<THostGLRenderer*>(it->get())) renderer->Detach();
      NotifyRelease((*it)->OnRelease);
    }
    // Textures holds both kinds: 2-D textures are detached in one pass and volume textures in the
    // next.
    for (auto it = textures.rbegin(); it != textures.rend(); ++it)
      if (auto* texture = dynamic_cast<THostGLTexture*>(it->get())) {
        texture->Detach();
        NotifyRelease(texture->OnRelease);
      }
    for (auto it = textures.rbegin(); it != textures.rend(); ++it)
      if (auto* volume = dynamic_cast<THostGLVolumeTexture*>(it->get())) {
        volume->Detach();
        NotifyRelease(volume->OnRelease);
      }
    for (auto it = vertexLists.rbegin(); it != vertexLists.rend(); ++it) {
      static_cast<THostGLVertexList*>(it->get())->Detach();
      NotifyRelease((*it)->OnRelease);
    }
    for (auto it = shaders.rbegin(); it != shaders.rend(); ++it) {
      static_cast<THostGLShader*>(it->get())->Detach();
      NotifyRelease((*it)->OnRelease);
    }
    for (const TRef<THostGLLayers>& array : LayerArrays) array->Detach();
    LayerArrays.clear();
  }
  {
    std::lock_guard<std::mutex> guard(PoolLock);
    Pool.clear();
    PictureTwins.clear();
  }
  {
    std::lock_guard<std::mutex> guard(WaitingLock);
    // Flags are cleared together with the list, so no texture later erases through an iterator
    // into the cleared list.
    for (THostGLTexture* texture : Waiting) texture->Waiting = false;
    Waiting.clear();
  }
  Device.reset();
  TRefObject::Dispose();
}
