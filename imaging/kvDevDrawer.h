// The drawer: the back-end that owns the pixels a drawing surface paints
// (a CPU back buffer, a window, a 3D device). It keeps the dirty rectangle
// of the frame being painted and presents it. TSurfaceDrawParams places a
// picture for a draw: an offset, a 2 × 2 matrix and an opacity.
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "imaging/kvColors.h"
#include "imaging/kvGeometry.h"
#include "imaging/kvImage.h"

// A point (x, y) of the picture lands on
// Offset + (x M11 + y M21, x M12 + y M22).
struct TSurfaceDrawParams {
  // Where the picture's top-left corner lands.
  TFloatPoint Offset;
  float M11 = 1;
  float M12 = 0;
  float M21 = 0;
  float M22 = 1;
  // 0 translation only, 1 axis-aligned scale, 2 general.
  uint8_t Kind = 0;
  // Work a drawer caches for this record (a resized copy); the record holds
  // one reference.
  TRef<TRefObject> Tag;
  float Opacity = 1;  // 0..1
  int32_t Flags = 0;  // not read by the drawers here
};

// Offset (0, 0), identity, Kind 0, no Tag, Opacity 1, Flags 0.
void InitSurfaceDrawParams(TSurfaceDrawParams& p);
// Releases the Tag.
void ClearSurfaceDrawParams(TSurfaceDrawParams& p);
void OffsetSurfaceDrawParams(TSurfaceDrawParams& p, float dx, float dy);
// Rows (M11, M12) and (M21, M22). Kind 2 unless both off-diagonal entries
// are within 1e−6 of 0; then Kind 0 when the diagonal is within 1e−6 of 1,
// else Kind 1.
void SetSurfaceDrawMatrix(TSurfaceDrawParams& p, TFloatPoint row1, TFloatPoint row2);
void ResetSurfaceDrawMatrix(TSurfaceDrawParams& p);
// The integer box (floor of the low edges, ceiling of the high ones) of a
// w × h picture placed by p.
void GetSurfaceDrawBounds(const TSurfaceDrawParams& p, TRect& r, int32_t w, int32_t h);

// What a drawer is asked to present: the target the frame is meant for (a
// drawer presents only its own) and the area.
class TRefreshParams : public TRefObject {
 public:
  void Create(void* target, const TRect& rect);

  void* Target = nullptr;
  TRect Rect;
};

class TDevDrawer : public TRefObject {
 public:
  void Create() { TRefObject::Create(); }

  // False here.
  virtual bool IsAccelerated();
  // Stores the target, Origin = r's top-left and Size = r's extents.
  virtual void SetTarget(void* target, const TRect& r);
  // Unites r with the dirty rectangle and returns it. An empty r leaves a
  // dirty rectangle as it is; on an empty one it gives an inverted
  // rectangle that unites with anything.
  virtual TRect AddDirtyRect(const TRect& r);
  virtual void BeginFrame();
  virtual void FillRect(const TRect& r, TARGB color) = 0;
  virtual void DrawImage(TImage* image, const TRect& clip, TSurfaceDrawParams& params) = 0;
  // Hands out the dirty rectangle and resets it to (0, 0, 0, 0).
  virtual void EndFrame(TRect& r);
  // False here: nothing is presented.
  virtual bool Present(TRefreshParams* params);

  TDevDrawer* GetSelf() { return this; }

  // The target rectangle's top-left and its width and height.
  TPoint Origin;
  TPoint Size;
  // The platform's target (a window for the window drawers).
  void* Target = nullptr;
  TRect DirtyRect;
};

// (Origin, Origin + Size).
TRect GetDrawerRect(TDevDrawer* drawer);
