#include "text/kvDrawSurface.h"

#include "text/kvTextServices.h"

void GetFontMetrics(TFontMetrics& metrics, const TFontParams& font) {
  metrics = TFontMetrics{};
  if (FontUtils) FontUtils->GetFontMetrics(metrics, font);
}

bool TDrawSurface::IsRectVisible(const TRect&) { return true; }

namespace {

// The largest origin + k × step not greater than limit.
int64_t GridStart(int64_t origin, int64_t step, int64_t limit) {
  int64_t k = (limit - origin) / step;
  if (origin + k * step > limit) --k;
  return origin + k * step;
}

}  // namespace

void TDrawSurface::TileImage(const TRect& r, TImage* image, TPoint origin) {
  if (!image || r.IsEmpty()) return;
  int64_t w = image->Info.Size.X, h = image->Info.Size.Y;
  // An empty picture covers nothing (and would never advance).
  if (w < 1 || h < 1) return;
  int64_t left = GridStart(origin.X, w, r.Left);
  for (int64_t y = GridStart(origin.Y, h, r.Top); y < r.Bottom; y += h)
    for (int64_t x = left; x < r.Right; x += w) DrawImageAt(image, r, int32_t(x), int32_t(y));
}
