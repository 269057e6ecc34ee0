// Video frames on the device: T3DYUV keeps the planes of the frame holder
// (imaging/kvYUVImage.h) as textures of a screen. Planar frames (Y full
// size, 8 bits; U and V halved and interleaved, 8 bits each) are made where
// the frame composer draws them with its YUV shaders; otherwise one 32-bit
// BGRA texture (when asked for) or one grey picture. Every operation runs under the image's monitor:
// the decoder thread writes planes while the UI thread draws.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/kvYUVImage.h"
#include "render3d/Dev3DApp2.h"

class T3DYUV;

// The plane textures: no content of their own (their pixels come through
// LockPlane), made ready; losing the device texture flags the owner.
class TVideoTexture : public TCustomTexture {
 public:
  void Create(T3DScreen* screen, TPoint size, uint8_t kind);
  void FillContent(TSysBitmap*) override {}
  void ReleaseDeviceTexture() override;

  T3DYUV* Owner = nullptr;
};

class TGrayScaleTexture : public TVideoTexture {};
class TRGBATexture : public TVideoTexture {};

// The longest side of a frame texture the device takes, as a drawer read
// it on the drawing thread when it was made; until then 16384, what an
// OpenGL 4.1 device takes at least. A clip of longer frames is refused
// when it opens (its frames would show nothing and fail every upload).
int32_t FrameTextureSideLimit();
// A side of 0 or less (a device that does not tell) leaves it as it is.
void SetFrameTextureSideLimit(int32_t side);

// The one condition for planar frames, shared with the frame composer's
// choice of the YUV shaders: full shader level.
bool IsPlanarVideoLevel(uint8_t shaderLevel);

class T3DYUV : public TYUVImage {
 public:
  void Create(T3DScreen* screen, int32_t width, int32_t height, bool rgba);

  // A view of the plane's texture kept by the image until UnlockPlane; null
  // when the plane does not exist in this image's mode, has no device
  // texture or is locked already.
  TSysBitmap* LockPlane(int32_t plane) override;
  // Pads the plane's edges and unlocks; false when it was not locked.
  bool UnlockPlane(int32_t plane, TSysBitmap* bitmap) override;
  // The written planes go to the device for the next draw.
  void CommitPlanes() override;
  // Waits until no plane is locked, then frees the textures.
  void ReleaseTextures();

  TRef<TVideoTexture> YPlane, UVPlane;
  TRef<TRGBATexture> RGBATexture;
  TRef<TGrayScaleTexture> GreyTexture;
  int32_t LockCount = 0;
  // min(side + 8, next power of two) of the full-size planes; the half-size
  // planes lock half of it.
  int32_t PaddedWidth = 0;
  int32_t PaddedHeight = 0;
  // Set by the composer that made the image, to forget it when it dies.
  std::function<void(T3DYUV*)> OnRelease;

 protected:
  void Dispose() override;

 private:
  TVideoTexture* PlaneTexture(int32_t plane);
  TRef<TSysBitmap> Locked[4];
};

// Before each unlock: in the Y and UV planes the columns right of the
// picture repeat its last column (the UV plane its last pair) and the rows
// below it its last row (the corner its last pixel); the grey and BGRA
// planes are left as written.
void PadPlaneEdges(const TYUVImage* image, int32_t plane, TSysBitmap* bitmap);
