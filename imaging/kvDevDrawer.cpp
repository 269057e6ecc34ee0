/*
 * Implements the placement helpers and the base drawer. SetSurfaceDrawMatrix sorts the matrix into
 * Kind so that GetSurfaceDrawBounds can take a shorter path for a pure translation or an
 * axis-aligned scale. The base drawer holds only the target rectangle and a dirty rectangle.
 * AddDirtyRect grows that rectangle during a frame, and EndFrame hands it out and resets it.
 * FillRect and DrawImage are left to subclasses.
 */
#include "imaging/kvDevDrawer.h"

#include <cmath>
#include <limits>

namespace {

constexpr float MatrixEpsilon = 1e-6f;

// NaN becomes 0, and values past either end of the int32 range clamp to that end before the cast,
// because casting them would be undefined; 3e9 gives 2147483647.
int32_t Saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}

// Low edges take the floor and high edges the ceiling, so a fractional placement is covered in
// full: offset 2.5 with width 3 spans 2..6.
int32_t FloorInt(double value) { return Saturate(std::floor(value)); }
int32_t CeilInt(double value) { return Saturate(std::ceil(value)); }

}  // namespace

void InitSurfaceDrawParams(TSurfaceDrawParams& p) { p = TSurfaceDrawParams{}; }

void ClearSurfaceDrawParams(TSurfaceDrawParams& p) { p.Tag.reset(); }

void OffsetSurfaceDrawParams(TSurfaceDrawParams& p, float dx, float dy) {
  p.Offset.X += dx;
  p.Offset.Y += dy;
}

void SetSurfaceDrawMatrix(TSurfaceDrawParams& p, TFloatPoint row1, TFloatPoint row2) {
  p.M11 = row1.X;
  p.M12 = row1.Y;
  p.M21 = row2.X;
  p.M22 = row2.Y;
  // Entries within MatrixEpsilon count as exact, so (1.0000001, 0; 0, 1) is still Kind 0 and is
  // treated as a translation.
  if (std::fabs(p.M12) < MatrixEpsilon && std::fabs(p.M21) < MatrixEpsilon)
    p.Kind = std::fabs(p.M11 - 1) < MatrixEpsilon && std::fabs(p.M22 - 1) < MatrixEpsilon ? 0 : 1;
  else
    p.Kind = 2;
}

void ResetSurfaceDrawMatrix(TSurfaceDrawParams& p) {
  p.M11 = 1;
  p.M12 = 0;
  p.M21 = 0;
  p.M22 = 1;
  p.Kind = 0;
}

void GetSurfaceDrawBounds(const TSurfaceDrawParams& p, TRect& r, int32_t w, int32_t h) {
  double ox = p.Offset.X, oy = p.Offset.Y;
  switch (p.Kind) {
    case 0:
      r = TRect{FloorInt(ox), FloorInt(oy), CeilInt(ox + w), CeilInt(oy + h)};
      return;
    // A negative scale mirrors the picture, so the far edge becomes the low bound: M11 = −2, ox =
    // 10 and w = 4 give right = 2, so Left = 2 and Right = 10.
    case 1: {
      double right = ox + double(w) * p.M11, bottom = oy + double(h) * p.M22;
      r.Left = p.M11 > 0 ? FloorInt(ox) : FloorInt(right);
      r.Right = p.M11 > 0 ? CeilInt(right) : CeilInt(ox);
      r.Top = p.M22 > 0 ? FloorInt(oy) : FloorInt(bottom);
      r.Bottom = p.M22 > 0 ? CeilInt(bottom) : CeilInt(oy);
      return;
    }
    // Under rotation or shear any corner can be extreme, so the images of (0, 0), (w, 0), (0, h)
    // and (w, h) are all boxed.
    default: {
      double ux = double(w) * p.M11, uy = double(w) * p.M12;
      double vx = double(h) * p.M21, vy = double(h) * p.M22;
      double xs[4] = {ox, ox + ux, ox + vx, ox + ux + vx};
      double ys[4] = {oy, oy + uy, oy + vy, oy + uy + vy};
      double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
      for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, xs[i]), maxX = std::max(maxX, xs[i]);
        minY = std::min(minY, ys[i]), maxY = std::max(maxY, ys[i]);
      }
      r = TRect{FloorInt(minX), FloorInt(minY), CeilInt(maxX), CeilInt(maxY)};
      return;
    }
  }
}

void TRefreshParams::Create(void* target, const TRect& rect) {
  TRefObject::Create();
  Target = target;
  Rect = rect;
}

bool TDevDrawer::IsAccelerated() { return false; }

void TDevDrawer::SetTarget(void* target, const TRect& r) {
  Target = target;
  Origin = TPoint{r.Left, r.Top};
  Size = TPoint{r.Right - r.Left, r.Bottom - r.Top};
}

TRect TDevDrawer::AddDirtyRect(const TRect& r) {
  // An empty dirty rectangle is replaced, not united, because the min/max union would otherwise
  // pull in the (0, 0) corner that EndFrame leaves.
  if (DirtyRect.IsEmpty()) {
    DirtyRect = r.IsEmpty() ? TRect{std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
                                    std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min()}
                            : r;
  } else if (!r.IsEmpty()) {
    DirtyRect.Left = std::min(DirtyRect.Left, r.Left);
    DirtyRect.Top = std::min(DirtyRect.Top, r.Top);
    DirtyRect.Right = std::max(DirtyRect.Right, r.Right);
    DirtyRect.Bottom = std::max(DirtyRect.Bottom, r.Bottom);
  }
  return DirtyRect;
}

void TDevDrawer::BeginFrame() {}

// With the reset, the next frame's AddDirtyRect starts from nothing instead of growing the
// previous frame's area.
void TDevDrawer::EndFrame(TRect& r) {
  r = DirtyRect;
  DirtyRect = TRect{};
}

bool TDevDrawer::Present(TRefreshParams*) { return false; }

TRect GetDrawerRect(TDevDrawer* drawer) {
  return TRect{drawer->Origin.X, drawer->Origin.Y, drawer->Origin.X + drawer->Size.X,
               drawer->Origin.Y + drawer->Size.Y};
}
