// Drawing surfaces: what painting code talks to. A surface fills
// rectangles, draws pictures at a point or under a transform, tiles a
// picture and draws text elements; concrete surfaces (the device surfaces
// of the window layer) forward the work to a drawer.
#pragma once

#include <cstdint>

#include "imaging/kvColors.h"
#include "imaging/kvDevDrawer.h"
#include "text/kvTextElement.h"

// The font's metrics from the installed font utilities; all zero without
// them.
void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font);

class TDrawSurface : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // True here.
  virtual bool IsRectVisible(const TRect& r);
  virtual void FillRect(const TRect& r, TARGB color, float opacity = 1.0f) = 0;
  // Lays copies of the picture on the grid through origin over r, each
  // drawn with DrawImageAt clipped to r.
  virtual void TileImage(const TRect& r, TImage* image, TPoint origin);
  virtual void DrawTextElement(TTextElement* element, TPoint position, const TRect& clip) = 0;
  virtual void DrawImageAt(TImage* image, const TRect& clip, int32_t x, int32_t y) = 0;
  virtual void DrawImageParams(TImage* image, const TRect& clip, TSurfaceDrawParams& params) = 0;
};

class TDrawSurfaceEx : public TDrawSurface {
 public:
  // Added to everything the surface draws.
  TPoint Origin;
  TRect ClipRect;
};
