// The 3D interface's own cost, without a GPU: 10,000 textured quads built
// and drawn through the screen into the recording back-end (its log off),
// beside writing the same vertices into a plain array. Items are quads.
#include <benchmark/benchmark.h>

#include "render3d/Dev3DApp2.h"
#include "tests/render3d/recording/Recording3D.h"

namespace {

// Quads drawn per iteration. With QuadOrigin's 100 columns this gives 100 rows.
constexpr int32_t Quads = 10000;

// Fills its whole bitmap with one opaque colour, so every quad samples the same texel value.
class TWhiteTexture : public TCustomTexture {
 public:
  void FillContent(TSysBitmap* bitmap) override {
    FillSysBitmapRect(bitmap, TRect{0, 0, bitmap->Width, bitmap->Height}, 0xFFFFFFFF);
  }
};

struct TBenchScreen {
  // The recording back-end is installed before any device or screen is made. Turning its logging
  // off keeps per-call log writing out of the timings.
  TBenchScreen() {
    InstallRecordingBackEnd();
    RecEngine()->Logging = false;
    Device = New<TDrawDevice>(THandle(1));
    Device->SetBounds(TRect{0, 0, 1920, 1080}, TPoint{0, 0}, 0);
    Screen = New<T3DScreen>();
    Screen->PresentInterval = 0;
    Screen->AssignDevice(Device.get());
    Texture = New<TWhiteTexture>(Screen.get());
    Texture->SetSize(TPoint{64, 64});
  }
  // Drops the references in reverse order of creation and releases the engine only after all three
  // are gone.
  ~TBenchScreen() {
    Texture.reset();
    Screen.reset();
    Device.reset();
    Release3DEngine();
  }
  TRef<TDrawDevice> Device;
  TRef<T3DScreen> Screen;
  TRef<TWhiteTexture> Texture;
};

// Places quad i on a 100-column grid, 19 units apart across and 10 down; e.g. i = 250 gives
// (50·19, 2·10, 0) = (950, 20, 0).
T3DPoint QuadOrigin(int32_t i) { return T3DPoint{float(i % 100) * 19, float(i / 100) * 10, 0}; }

// One DrawTexturedQuad per quad: one draw call each.
void ScreenQuads(benchmark::State& state) {
  TBenchScreen bench;
  TCustomTexture* bound[1] = {bench.Texture.get()};
  const TFloatRect rect{0, 0, 64, 64};
  for (auto _ : state) {
    bench.Screen->BeginScene();
    for (int32_t i = 0; i < Quads; ++i)
      bench.Screen->DrawTexturedQuad(bound, 1, QuadOrigin(i), TFloatPoint{0, 0}, T3DPoint{0.25f, 0, 0},
                                     T3DPoint{0, 0.125f, 0}, std::span<const TFloatRect>(&rect, 1), 0xFFFFFFFF,
                                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
    // Each iteration is a full scene bracket, so per-scene cost is timed along with the 10,000
    // draw calls.
    bench.Screen->EndScene(false);
  }
  // Items are quads, so rates compare directly across all three benchmarks.
  state.SetItemsProcessed(state.iterations() * Quads);
}
BENCHMARK(ScreenQuads)->Unit(benchmark::kMillisecond);

// One batch of one texture: two triangles per quad, flushed when full.
void ScreenBatch(benchmark::State& state) {
  TBenchScreen bench;
  TCustomTexture* bound[1] = {bench.Texture.get()};
  // The screen's own vertex buffer; BeginBatch binds the single texture for every triangle added
  // until Flush.
  TVertexBuffer* batch = bench.Screen->Batch.get();
  const TFloatPoint lt[1] = {{0, 0}}, rt[1] = {{64, 0}}, lb[1] = {{0, 64}}, rb[1] = {{64, 64}};
  for (auto _ : state) {
    bench.Screen->BeginScene();
    batch->BeginBatch(bound, 1);
    for (int32_t i = 0; i < Quads; ++i) {
      T3DPoint o = QuadOrigin(i);
      // A 16 × 8 quad whose two triangles share corners p1 and p4.
      T3DPoint p1 = o, p2{o.X + 16, o.Y, 0}, p3{o.X, o.Y + 8, 0}, p4{o.X + 16, o.Y + 8, 0};
      batch->AddTriangle(p3, p1, p4, lb, lt, rb, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1);
      batch->AddTriangle(p4, p1, p2, rb, lt, rt, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1);
    }
    // Sends whatever remains after the last automatic flush, before the scene ends.
    batch->Flush();
    bench.Screen->EndScene(false);
  }
  state.SetItemsProcessed(state.iterations() * Quads);
}
BENCHMARK(ScreenBatch)->Unit(benchmark::kMillisecond);

// Baseline: the same six vertices per quad written into an array.
void PlainVertexArray(benchmark::State& state) {
  // Allocated once outside the timed loop, six vertices per quad, so only the writes are timed.
  std::vector<TVertexParams> vertices(6 * size_t(Quads));
  for (auto _ : state) {
    for (int32_t i = 0; i < Quads; ++i) {
      T3DPoint o = QuadOrigin(i);
      TVertexParams* v = &vertices[6 * size_t(i)];
      // Same corners, in the same order, as the two AddTriangle calls above. Texture coordinates
      // scale positions by 1/64, e.g. x = 16 gives 0.25.
      const float xs[6] = {o.X, o.X, o.X + 16, o.X + 16, o.X, o.X + 16};
      const float ys[6] = {o.Y + 8, o.Y, o.Y + 8, o.Y + 8, o.Y, o.Y};
      for (int k = 0; k < 6; ++k) {
        v[k].X = xs[k];
        v[k].Y = ys[k];
        v[k].Z = 0;
        v[k].Diffuse = 0xFFFFFFFF;
        v[k].TexCoords[0] = TFloatPoint{xs[k] * (1.0f / 64), ys[k] * (1.0f / 64)};
      }
    }
    // Keeps the compiler from discarding the writes as unused.
    benchmark::DoNotOptimize(vertices.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * Quads);
}
BENCHMARK(PlainVertexArray)->Unit(benchmark::kMillisecond);

}  // namespace
