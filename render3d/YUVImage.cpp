/*
 * Keeps a decoded video frame as device textures. Create chooses planar Y and UV textures, one
 * BGRA texture or one grey texture. The decoder fills a plane between LockPlane and UnlockPlane,
 * CommitPlanes hands the planes to the device, and ReleaseTextures or Dispose frees them. These
 * run under the image's monitor, with LockCount and Locked tracking open locks. Each texture's
 * Owner lets a lost device texture mark the image's content invalid.
 */
#include "render3d/YUVImage.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/SysLock.h"
#include "core/kvBitUtils.h"
#include "core/sxExceptions.h"

namespace {
const char* const YUVImageUnit = "YUVImage";

std::atomic<int32_t> TextureSideLimit{16384};

// Adds up to 8 texels of edge room without passing the next power of two. For example, 100 gives
// 108, 120 gives 128, and 64 gives 64 with no room; a side of 0 or less gives 0.
int32_t PaddedSide(int32_t side) {
  if (side <= 0) return 0;
  return std::min(side + 8, int32_t(CeilPowerOfTwo(uint32_t(side))));
}
}  // namespace

void TVideoTexture::Create(T3DScreen* screen, TPoint size, uint8_t kind) {
  TCustomTexture::Create(screen);
  SetKind(kind);
  SetSize(size);
  Ready = 1;
}

void TVideoTexture::ReleaseDeviceTexture() {
  TCustomTexture::ReleaseDeviceTexture();
  if (!Owner) return;
  // The decoder thread reads the flag under the monitor.
  TLockGuard<TMonitor> guard(*Owner);
  Owner->ContentInvalid = 1;
}

int32_t FrameTextureSideLimit() { return TextureSideLimit.load(std::memory_order_relaxed); }

void SetFrameTextureSideLimit(int32_t side) {
  if (side > 0) TextureSideLimit.store(side, std::memory_order_relaxed);
}

bool IsPlanarVideoLevel(uint8_t shaderLevel) { return shaderLevel >= slFull; }

void T3DYUV::Create(T3DScreen* screen, int32_t width, int32_t height, bool rgba) {
  TYUVImage::Create(width, height);
  IsBGRA = uint8_t(rgba);
  PaddedWidth = PaddedSide(width);
  PaddedHeight = PaddedSide(height);
  T3DEngine* engine = Get3DEngine();
  // Without an engine or a screen the level is slNone, so the frame is never planar.
  uint8_t level = engine && screen ? engine->GetShaderLevel(screen->Adapter) : uint8_t(slNone);
  bool luminance = screen && screen->Renderer && screen->Renderer->L8Supported;
  // Planar only where the composer draws planar frames: one condition for
  // both, else a frame made planar at a lower level would show nothing.
  if (IsPlanarVideoLevel(level) && luminance && !rgba) {
    YPlane = New<TVideoTexture>(screen, TPoint{width, height}, tkLuminance);
    // Halving is integer division, so a width of 101 gives a UV plane 50 pairs wide.
    UVPlane = New<TVideoTexture>(screen, TPoint{width / 2, height / 2}, tkLuminancePair);
    SinglePlane = 0;
  } else if (rgba) {
    RGBATexture = New<TRGBATexture>(screen, TPoint{width, height}, tkPicture);
    SinglePlane = 0;
  } else {
    GreyTexture = New<TGrayScaleTexture>(screen, TPoint{width, height}, tkColor16);
    SinglePlane = 1;
  }
  for (TVideoTexture* texture : {YPlane.get(), UVPlane.get(),
                                 static_cast<TVideoTexture*>(RGBATexture.get()),
                                 static_cast<TVideoTexture*>(GreyTexture.get())}) {
    // Each texture gets its device texture now and points back at this image, so
    // ReleaseDeviceTexture can flag it.
    if (!texture) continue;
    texture->GetDeviceTexture();
    texture->Owner = this;
  }
}

TVideoTexture* T3DYUV::PlaneTexture(int32_t plane) {
  switch (plane) {
    case yuvPlaneY:
      return YPlane.get();
    case yuvPlaneUV:
      return UVPlane.get();
    case yuvPlaneGrey:
      return GreyTexture.get();
    case yuvPlaneBGRA:
      return RGBATexture.get();
    default:
      AssertFailure(u"Invalid plane", YUVImageUnit, 0);
  }
}

TSysBitmap* T3DYUV::LockPlane(int32_t plane) {
  TLockGuard<TMonitor> guard(*this);
  TVideoTexture* texture = PlaneTexture(plane);
  // A second lock of the same plane fails until that plane is unlocked.
  if (!texture || !texture->DeviceTexture || Locked[plane]) return nullptr;
  T3DSurface* surface = texture->DeviceTexture->GetSurface(0);
  if (!surface) return nullptr;
  bool half = plane == yuvPlaneUV;
  // The lock covers the padded area so PadPlaneEdges can fill it; the UV plane locks half the
  // padded size.
  TRect rect{0, 0, half ? PaddedWidth / 2 : PaddedWidth, half ? PaddedHeight / 2 : PaddedHeight};
  Locked[plane] = surface->Lock(rect, false);
  if (!Locked[plane]) return nullptr;
  // Counted only on success; ReleaseTextures waits until the count reaches 0.
  ++LockCount;
  return Locked[plane].get();
}

bool T3DYUV::UnlockPlane(int32_t plane, TSysBitmap* bitmap) {
  TLockGuard<TMonitor> guard(*this);
  Assert(LockCount >= 1, u"Unbalanced UnlockPlane", YUVImageUnit, 0);
  TVideoTexture* texture = PlaneTexture(plane);
  // A bitmap other than the one this plane handed out changes nothing and returns false.
  if (!bitmap || Locked[plane].get() != bitmap) return false;
  // The padding is written before Unlock, so the device receives the padded edges.
  PadPlaneEdges(this, plane, bitmap);
  T3DSurface* surface = texture && texture->DeviceTexture ? texture->DeviceTexture->GetSurface(0) : nullptr;
  // The plane counts as unlocked even when its device went meanwhile.
  bool unlocked = surface ? surface->Unlock(Locked[plane]) : false;
  Locked[plane].reset();
  --LockCount;
  return unlocked;
}

void T3DYUV::CommitPlanes() {
  TLockGuard<TMonitor> guard(*this);
  for (TVideoTexture* texture : {YPlane.get(), UVPlane.get(),
                                 static_cast<TVideoTexture*>(RGBATexture.get()),
                                 static_cast<TVideoTexture*>(GreyTexture.get())})
    if (texture) texture->Prepare();
}

void T3DYUV::ReleaseTextures() {
  TLockGuard<TMonitor> guard(*this);
  while (LockCount > 0) Wait();
  for (TVideoTexture* texture : {YPlane.get(), UVPlane.get(),
                                 static_cast<TVideoTexture*>(RGBATexture.get()),
                                 static_cast<TVideoTexture*>(GreyTexture.get())})
    if (texture) texture->Owner = nullptr;
  YPlane.reset();
  UVPlane.reset();
  RGBATexture.reset();
  GreyTexture.reset();
  OnRelease = nullptr;
}

void T3DYUV::Dispose() {
  Assert(LockCount == 0, u"Planes still locked", YUVImageUnit, 0);
  if (OnRelease) {
    // The callback is moved out and cleared before the call, so it runs at most once.
    auto release = std::move(OnRelease);
    OnRelease = nullptr;
    release(this);
  }
  ReleaseTextures();
  TYUVImage::Dispose();
}

void PadPlaneEdges(const TYUVImage* image, int32_t plane, TSysBitmap* bitmap) {
  Assert(plane >= 0, u"Invalid plane", YUVImageUnit, 0);
  // Only the Y and UV planes are padded.
  if (plane > yuvPlaneUV || !bitmap) return;
  const bool pairs = plane == yuvPlaneUV;
  int32_t w = pairs ? image->Width / 2 : image->Width;
  int32_t h = pairs ? image->Height / 2 : image->Height;
  w = std::min(w, bitmap->Width);
  h = std::min(h, bitmap->Height);
  if (w <= 0 || h <= 0) return;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = bitmap->Row(y);
    if (!pairs) {
      // For example, a picture 100 wide in a bitmap 108 wide fills columns 100..107 with column
      // 99's byte.
      std::memset(row + w, row[w - 1], size_t(bitmap->Width - w));
      continue;
    }
    // Each pair past the picture copies the last pair's two bytes, at 2w - 2 and 2w - 1.
    for (int32_t x = w; x < bitmap->Width; ++x) {
      row[2 * x] = row[2 * w - 2];
      row[2 * x + 1] = row[2 * w - 1];
    }
  }
  // Whole rows, so that the corner below and right of the picture repeats
  // its last pixel too and filtering there reads no stale bytes.
  const size_t rowBytes = size_t(bitmap->Width) * (pairs ? 2 : 1);
  for (int32_t y = h; y < bitmap->Height; ++y) std::memcpy(bitmap->Row(y), bitmap->Row(h - 1), rowBytes);
}
