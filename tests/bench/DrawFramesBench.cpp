// The layout pass of a 10,000-frame tree (100 panels of 99 leaves, each
// with a handler) after one leaf was invalidated, beside a full layout of
// the same tree forced by moving the origin. The first walks one path; the
// second every frame. Items are layout passes.
#include <benchmark/benchmark.h>

#include "tests/support/FakeFrameDevice.h"

namespace {

class TLeaf : public TFrameHandler {
 public:
  void GetPaintBounds(TRect& r) override { UnionRectWith(r, TRect{0, 0, 8, 8}); }
};

struct TTree {
  TTree() {
    Device = New<TFakeFrameDevice>(96.0f, 4000, 4000);
    for (int32_t p = 0; p < 100; ++p) {
      TDrawFrame* panel = Device->Root->AddChildAfter(nullptr);
      panel->SetPosition((p % 10) * 400, (p / 10) * 400);
      for (int32_t i = 0; i < 99; ++i) {
        TDrawFrame* leaf = panel->AddChildAfter(nullptr);
        leaf->SetPosition((i % 10) * 10, (i / 10) * 10);
        TRef<TLeaf> handler = New<TLeaf>();
        handler->SetFrame(leaf);
        Handlers.push_back(handler);
        Leaf = leaf;
      }
    }
    Device->Layout();
  }
  ~TTree() {
    Handlers.clear();
    Device.reset();
    FreeDeferredHandlers();
  }

  TRef<TFakeFrameDevice> Device;
  std::vector<TRef<TLeaf>> Handlers;
  TDrawFrame* Leaf = nullptr;
};

void BM_DrawFrames_LayoutAfterOneLeafInvalidated(benchmark::State& state) {
  TTree tree;
  TRect client{0, 0, 4000, 4000};
  for (auto _ : state) {
    tree.Leaf->Invalidate();
    TDrawFrame::UpdateLayout(tree.Device->Root.get(), TPoint{0, 0}, client);
    tree.Device->Repaints.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrames_LayoutAfterOneLeafInvalidated);

// Baseline: every frame's offset changes, so every frame is laid out.
void BM_DrawFrames_FullLayout(benchmark::State& state) {
  TTree tree;
  TRect client{0, 0, 4000, 4000};
  int32_t shift = 0;
  for (auto _ : state) {
    shift ^= 1;
    TDrawFrame::UpdateLayout(tree.Device->Root.get(), TPoint{shift, 0}, client);
    tree.Device->Repaints.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrames_FullLayout);

}  // namespace
