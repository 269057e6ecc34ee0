// One page-roll frame (1920 × 1080, radius 150, with depth) into a
// recording controller, beside writing the same number of vertices straight
// into a buffer. Items are vertices.
#include <benchmark/benchmark.h>

#include "effects/kvRollEffect2.h"
#include "tests/effects/Eff3DTestTiles.h"

namespace {
const TRect Full{0, 0, 1920, 1080};

struct RollFrame {
  TRef<TRec3DController> Controller = New<TRec3DController>();
  TRef<TRollEffect2> Filter = New<TRollEffect2>(14, 1);
  RollFrame() {
    Controller->SetCells(Full);
    Filter->Radius = 150;
    Filter->Depth = 1;
    Filter->DepthScale = 1;
    Filter->Setup(Full, 1000, 0);
    Filter->DrawRect = Full;
    Filter->SetTime(500);
  }
  size_t Vertices() {
    Controller->ClearAll();
    Filter->Apply(Controller.get());
    return Controller->Recorded(0, 0)->Triangles.size() * 3;
  }
};

void BM_RollFrameIntoRecordingController(benchmark::State& state) {
  RollFrame frame;
  size_t vertices = 0;
  for (auto _ : state) {
    vertices = frame.Vertices();
    benchmark::DoNotOptimize(frame.Controller->Recorded(0, 0)->Triangles.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * vertices));
}
BENCHMARK(BM_RollFrameIntoRecordingController);

// Position, texture coordinates and colour, as a vertex buffer holds them.
struct Vertex {
  float X, Y, Z, U, V;
  uint32_t Colour;
};

void BM_RollFrameVerticesIntoBuffer(benchmark::State& state) {
  const size_t count = RollFrame().Vertices();
  std::vector<Vertex> buffer;
  buffer.reserve(count);
  for (auto _ : state) {
    buffer.clear();
    for (size_t i = 0; i < count; ++i) {
      const auto f = static_cast<float>(i);
      buffer.push_back({f, f * 0.5f, -f, f / 1920, f / 1080, 0xFFFFFFFFu});
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_RollFrameVerticesIntoBuffer);
}  // namespace
