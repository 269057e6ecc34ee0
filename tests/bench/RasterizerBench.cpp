// The anti-aliased painter on the figures it draws most: glyph outlines at
// text and display sizes and large rounded shapes, beside filling the same
// bounding box with FillDirectBitmapRect (plain memory writes). Items are
// pixels of the figure's bounding box.
#include <benchmark/benchmark.h>

#include "text/kvRasterizerUtils.h"
#include "text/kvSvgUtils.h"

namespace {

// A glyph-like outline in a 100 × 100 design box: an "8" with two counters,
// cubic and quadratic curves, read the way icons and stored outlines are.
TPath GlyphPath() {
  TPath path;
  ParseSvgPath(
      u"M 50,2 C 75,2 88,14 88,28 C 88,40 80,47 70,51 C 84,56 93,66 93,78 C 93,92 78,100 50,100 "
      u"C 22,100 7,92 7,78 C 7,66 16,56 30,51 C 20,47 12,40 12,28 C 12,14 25,2 50,2 Z "
      u"M 50,12 Q 28,12 28,29 Q 28,44 50,46 Q 72,44 72,29 Q 72,12 50,12 Z "
      u"M 50,56 Q 23,58 23,76 Q 23,90 50,90 Q 77,90 77,76 Q 77,58 50,56 Z",
      path, 0);
  return path;
}

TPath EllipsePath(float cx, float cy, float rx, float ry) {
  const float kx = 0.5522847f * rx, ky = 0.5522847f * ry;
  TPath path;
  PathAddPoint(path, cx + rx, cy, pkMove);
  const float quarters[4][6] = {{cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry},
                                {cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy},
                                {cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry},
                                {cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy}};
  for (const auto& q : quarters) {
    PathAddPoint(path, q[0], q[1], pkCubic);
    PathAddPoint(path, q[2], q[3], pkCubic);
    PathAddPoint(path, q[4], q[5], pkCubic);
  }
  return path;
}

void Fill(benchmark::State& state, const TPath& path, int32_t size, float scale, TARGB color) {
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(size, size, PixelFormatA8R8G8B8);
  TRef<TRasterHelper> painter = New<TRasterHelper>();
  painter->Color = color;
  painter->OnTransform = [scale](TRasterHelper*, const TPathItem& item) {
    return TFloatPoint{item.X * scale, item.Y * scale};
  };
  painter->BeginPaint(bitmap.get());
  for (auto _ : state) {
    painter->FillPath(path, false);
    benchmark::ClobberMemory();
  }
  painter->EndPaint();
  state.SetItemsProcessed(state.iterations() * int64_t(size) * size);
}

void BM_FillGlyph(benchmark::State& state) {
  int32_t size = int32_t(state.range(0));
  Fill(state, GlyphPath(), size, float(size) / 100, 0xFF202020);
}
BENCHMARK(BM_FillGlyph)->Arg(24)->Arg(100)->Arg(500);

void BM_FillEllipse1000(benchmark::State& state) {
  Fill(state, EllipsePath(500, 500, 499, 400), 1000, 1, 0xFF3060C0);
}
BENCHMARK(BM_FillEllipse1000)->Unit(benchmark::kMicrosecond);

// The same with a half-transparent colour: every pixel is blended.
void BM_FillEllipse1000Blended(benchmark::State& state) {
  Fill(state, EllipsePath(500, 500, 499, 400), 1000, 1, 0x803060C0);
}
BENCHMARK(BM_FillEllipse1000Blended)->Unit(benchmark::kMicrosecond);

// The baseline: the whole 1000 × 1000 box written with one colour.
void BM_FillRect1000(benchmark::State& state) {
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(1000, 1000, PixelFormatA8R8G8B8);
  for (auto _ : state) {
    FillDirectBitmapRect(bitmap.get(), TRect{0, 0, 1000, 1000}, 0xFF3060C0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_FillRect1000)->Unit(benchmark::kMicrosecond);

// Stroking: the outline of the ellipse 3 pixels wide.
void BM_StrokeEllipse1000(benchmark::State& state) {
  TPath path = EllipsePath(500, 500, 499, 400);
  TRef<TDirectBitmap> bitmap = New<TDirectBitmap>(1000, 1000, PixelFormatA8R8G8B8);
  TRef<TRasterHelper> painter = New<TRasterHelper>();
  painter->BeginPaint(bitmap.get());
  for (auto _ : state) {
    painter->StrokePath(path, 3, true);
    benchmark::ClobberMemory();
  }
  painter->EndPaint();
  state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
BENCHMARK(BM_StrokeEllipse1000)->Unit(benchmark::kMicrosecond);

}  // namespace
