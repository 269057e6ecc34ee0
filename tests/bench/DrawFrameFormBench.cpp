// A drawn form of 1920 × 1080 on the software surface, tiled with 80 × 24
// controls: one control invalidated and repainted through an update bracket
// (layout, paint of its rectangle, present) beside the whole form repainted
// through the same bracket. Items are repaints.
#include <benchmark/benchmark.h>

#include "core/kvTimer2.h"
#include "platform/win/winApplication.h"
#include "ui/kvDrawFrameForm.h"
#include "ui/kvFrameControls.h"

namespace {

class TTile : public TFrameControl {
 public:
  void Paint(TDrawSurfaceEx* surface) override {
    Shade = (Shade + 1) & 0xFF;
    surface->FillRect({0, 0, Width, Height}, 0xFF000000u | (Shade << 8) | 0x40);
    surface->FillRect({4, 4, Width - 4, Height - 4}, 0x80FFFFFFu);
  }
  uint32_t Shade = 0;
};

struct TTiledForm {
  TTiledForm() {
    App = New<TWinApplication>();
    App->Initialize();
    Form = New<TDrawFrameForm>(false);
    Root = New<TFrameControl>(TRef<TDrawFrame>::Share(Form->Root.get()).Detach());
    Root->SetSize(1920, 1080);
    for (int32_t y = 0; y < 1080; y += 24)
      for (int32_t x = 0; x < 1920; x += 80) {
        TRef<TTile> tile = New<TTile>(Root->CreateChildFrame());
        tile->SetBoundsRect({x, y, x + 80, y + 24});
        Tiles.push_back(tile);
      }
    Form->SetBounds({0, 0, 1920, 1080});
    Form->SetVisible(true);
    for (int i = 0; i < 20; ++i) {
      App->ProcessMessages();
      DelayMs(2);
    }
  }
  ~TTiledForm() {
    Tiles.clear();
    Root.reset();
    FreeDeferredHandlers();
    Form->Hide();
    Form.reset();
    App->Invoke(App.get(), 0, nullptr);
    App->Shutdown();
    App.reset();
    TMsg msg;
    while (WindowSystem().PeekMessage(msg, 0, 0, 0, true)) {
    }
  }

  TRef<TWinApplication> App;
  TRef<TDrawFrameForm> Form;
  TRef<TFrameControl> Root;
  std::vector<TRef<TTile>> Tiles;
};

void BM_DrawFrameForm_RepaintOneDirtyControl(benchmark::State& state) {
  TTiledForm tiled;
  TTile* tile = tiled.Tiles[tiled.Tiles.size() / 2].get();
  for (auto _ : state) {
    tiled.Form->BeginUpdate();
    tile->Invalidate();
    tiled.Form->EndUpdate();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrameForm_RepaintOneDirtyControl)->Unit(benchmark::kMicrosecond);

// Baseline: the whole client invalidated, every control repainted.
void BM_DrawFrameForm_RepaintWholeForm(benchmark::State& state) {
  TTiledForm tiled;
  for (auto _ : state) {
    tiled.Form->BeginUpdate();
    tiled.Form->Device->InvalidateRect({0, 0, 1920, 1080});
    tiled.Form->EndUpdate();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrameForm_RepaintWholeForm)->Unit(benchmark::kMicrosecond);

}  // namespace
