// The software drawer: paints into a 24-bit back buffer in memory. The
// window layer derives from it to make that buffer a DIB and copy it to a
// window.
#pragma once

#include "imaging/SysBitmap.h"
#include "imaging/kvDevDrawer.h"

class TSysDevDrawer : public TDevDrawer {
 public:
  // A changed origin or size makes a new buffer with CreateBuffer; an
  // empty target leaves none.
  void SetTarget(void* target, const TRect& r) override;
  // Alpha 255 fills, alpha 0 does nothing, other alphas blend into the
  // buffer: b + (alpha × (c − b)) div 256 per channel.
  void FillRect(const TRect& r, TARGB color) override;
  // Draws at the rounded offset, scaled by the matrix diagonal (through a
  // resized copy cached in params.Tag), clipped to clip, the dirty
  // rectangle and the buffer, blended by the opacity and the picture's
  // alpha.
  void DrawImage(TImage* image, const TRect& clip, TSurfaceDrawParams& params) override;

  // A w × h bitmap in "R8G8B8" or "B8G8R8".
  virtual TRef<TSysBitmap> CreateBuffer(int32_t w, int32_t h) = 0;

  TRef<TSysBitmap> Buffer;

 protected:
  void Dispose() override;
};

// The resized copy of a picture that the software drawer keeps in a draw
// record.
class TSysImageTag : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // The picture the copy was made from. Held, so that a new picture at the
  // same address is never taken for it.
  TRef<TImage> Image;
  TRef<TSysBitmap> Bitmap;

 protected:
  void Dispose() override;
};
