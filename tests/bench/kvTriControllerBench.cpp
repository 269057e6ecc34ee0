// One circle-filter frame on 1920 × 1080 with softness 192, through the
// whole-area tile (cut along a 1 × 1 grid) into a recording tile, beside
// writing the same triangles straight into a vector. Items are triangles.
#include <benchmark/benchmark.h>

#include "effects/kvShapeFilters.h"
#include "tests/effects/EffTestTiles.h"

namespace {
const TRect WholeFrame{0, 0, 1920, 1080};

struct CircleFrame {
  TRef<TRecController> Controller = New<TRecController>();
  TRef<TCircleFilter> Filter = New<TCircleFilter>(0.5f, 0.5f, false);
  CircleFrame() {
    Controller->SetOneCell(WholeFrame);
    Filter->Setup(WholeFrame, 1000, 192);
    Filter->DrawRect = WholeFrame;
    Filter->SetTime(500);
  }
  TRecTile* Tile() { return Controller->Recorded(0, 0); }
};

void BM_CircleFrameThroughWholeTile(benchmark::State& state) {
  CircleFrame frame;
  size_t triangles = 0;
  for (auto _ : state) {
    frame.Tile()->Alpha.clear();
    frame.Filter->Apply(frame.Controller.get());
    triangles = frame.Tile()->Alpha.size();
    benchmark::DoNotOptimize(frame.Tile()->Alpha.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * triangles));
}
BENCHMARK(BM_CircleFrameThroughWholeTile);

void BM_CircleFrameTrianglesIntoVector(benchmark::State& state) {
  CircleFrame frame;
  TRecTile* tile = frame.Tile();
  size_t triangles = 0;
  for (auto _ : state) {
    tile->Alpha.clear();
    frame.Filter->DrawInto(tile);
    triangles = tile->Alpha.size();
    benchmark::DoNotOptimize(tile->Alpha.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * triangles));
}
BENCHMARK(BM_CircleFrameTrianglesIntoVector);
}  // namespace
