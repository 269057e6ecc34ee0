// Mouse moves over a styled button that keep its state (hot): the hit
// shape's pixel test and the state comparison, beside the baseline of the
// same moves over a plain control (rectangle hit test, no look). Items are
// routed moves.
#include <benchmark/benchmark.h>

#include "core/kvStream.h"
#include "tests/support/FakeFrameDevice.h"
#include "text/kvVectorIcons.h"
#include "ui/kvStyledButton.h"

namespace {

class TStyledRoot : public TFrameControl {
 public:
  TControlStyles* GetControlStyles() override { return Styles.get(); }
  TRef<TControlStyles> Styles;
};

template <class T>
void MoveLoop(benchmark::State& state) {
  TRef<TFakeFrameDevice> device = New<TFakeFrameDevice>();
  TRef<TStringStream> text = New<TStringStream>(AnsiString(DefaultStylesText));
  TRef<TStylesStore> store = New<TStylesStore>(text.get(), u"darkcolors");
  TRef<TStyledRoot> root = New<TStyledRoot>(TRef<TDrawFrame>::Share(device->Root.get()).Detach());
  root->Styles = New<TControlStyles>(store.get(), device.get());
  root->SetSize(640, 480);
  T* control = New<T>(root->CreateChildFrame()).get();
  control->SetBoundsRect(TRect{100, 100, 185, 127});
  device->Layout();
  int32_t x = 140;
  for (auto _ : state) {
    x ^= 2;
    benchmark::DoNotOptimize(device->Route(x, 113, 0, mkMove, mbNone));
  }
  state.SetItemsProcessed(state.iterations());
  root.reset();
  store.reset();
  device.reset();
  FreeDeferredHandlers();
}

void BM_StyledButton_HoverMoves(benchmark::State& state) { MoveLoop<TStyledButton>(state); }
BENCHMARK(BM_StyledButton_HoverMoves);

// Baseline: a plain control under the same moves.
void BM_StyledButton_PlainControlMoves(benchmark::State& state) { MoveLoop<TFrameControl>(state); }
BENCHMARK(BM_StyledButton_PlainControlMoves);

}  // namespace
