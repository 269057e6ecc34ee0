// State pictures of styled controls: a generator per style state hands out
// one view per size and renders its picture once, a box with a fill, a
// frame and rounded corners at the form's scale; views tell whether a
// point lies on a visible pixel. Also the blending fills the controls use
// on their own pictures.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/kvBitmap.h"
#include "imaging/kvImage.h"
#include "text/kvDrawSurface.h"

class TStageView;

class TStageGenerator : public TRefObject {
 public:
  static constexpr int32_t BucketCount = 64;

  void Create(float scale);

  // The view of that size, shared: one reference for the caller.
  TRef<TStageView> GetView(int32_t w, int32_t h);
  virtual TRef<TStageView> CreateView(int32_t w, int32_t h);
  // The picture of a view; null for nothing to draw.
  virtual TRef<TImage> RenderView(int32_t w, int32_t h) = 0;

  float Scale = 1;
  TStageView* Buckets[BucketCount] = {};

 private:
  friend class TStageView;
  void Unlink(TStageView* view);
};

class TStageView : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // Rendered at the first request; null when there is nothing to draw.
  TImage* GetImage();
  // Inside the bounds and, unless Square, on a pixel of alpha 128 or more.
  bool HitTest(int32_t x, int32_t y);
  // At (x - Bounds.Left, y - Bounds.Top), clipped.
  void Draw(TDrawSurface* surface, const TRect& clip, int32_t x, int32_t y);

  // Holds its generator, which keeps the view in a bucket (uncounted).
  TRef<TStageGenerator> Generator;
  TStageView* Next = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  TRect Bounds;
  TRef<TImage> Image;
  bool Square = false;
  bool Rendered = false;

 protected:
  void Dispose() override;
};

class TBoxGenerator : public TStageGenerator {
 public:
  // frameWidth and radius in unscaled pixels.
  void Create(float scale, TARGB fill, TARGB frameColor, float frameWidth, float radius);

  TRef<TStageView> CreateView(int32_t w, int32_t h) override;
  // Square boxes whose scaled frame is a whole number of pixels are drawn
  // pixel by pixel (24-bit when opaque, premultiplied when not); anything
  // else goes through the anti-aliased painter into straight 32-bit.
  TRef<TImage> RenderView(int32_t w, int32_t h) override;

  TARGB Fill = 0;
  TARGB FrameColor = 0;
  float FrameWidth = 0;
  float Radius = 0;
};

// A zero-filled w × h bitmap: premultiplied "A8r8g8b8" with alpha, else
// "R8G8B8".
TRef<TDirectBitmap> CreateStageBitmap(int32_t w, int32_t h, bool withAlpha);
// Blends colour over the clipped rectangle of an "R8G8B8" or "A8r8g8b8"
// bitmap; other formats are an internal error.
void BlendFillRect(TDirectBitmap* bitmap, const TRect& rect, TARGB color);
// Four bands of thickness x (left, right) and y (top, bottom) inside r.
void BlendFrameRect(TDirectBitmap* bitmap, const TRect& r, int32_t x, int32_t y, TARGB color);

void InitKvControlStylesUtils();
void DoneKvControlStylesUtils();
