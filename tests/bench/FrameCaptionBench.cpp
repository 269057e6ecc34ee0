// Caption layout when its width changes: a 20,000-character text cut with
// the ellipsis at about 200 pixels, beside the baseline of a short text
// that fits whole. Both measure with the installed fonts (Arial). Items
// are layouts.
#include <benchmark/benchmark.h>

#include "tests/support/TextFrameDevice.h"
#include "text/kvTextServices.h"
#include "ui/kvFrameCaption.h"

namespace {

void ResizeLoop(benchmark::State& state, const UnicodeString& text) {
  TRef<TTextFrameDevice> device = New<TTextFrameDevice>();
  TRef<TFrameControl> root = New<TFrameControl>(CreateRootFrame(device.get()).Detach());
  TFrameCaption* caption = CreateCaption(root->CreateChildFrame(), u"caption").get();
  TFontParams font;
  MakeFontParams(font, u"Arial", 12, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
  caption->SetFont(font, 0);
  caption->SetText(text);
  int32_t width = 200;
  for (auto _ : state) {
    width ^= 8;
    caption->SetSize(width, 24);
    benchmark::DoNotOptimize(caption->TextX);
  }
  state.SetItemsProcessed(state.iterations());
  root.reset();
  device.reset();
  FreeDeferredHandlers();
}

void BM_FrameCaption_CutLongText(benchmark::State& state) {
  UnicodeString text;
  while (text.size() < 20000) text += u"The quick brown fox jumps over the lazy dog. ";
  ResizeLoop(state, text);
}
BENCHMARK(BM_FrameCaption_CutLongText);

// Baseline: the whole text fits, nothing is cut.
void BM_FrameCaption_WholeShortText(benchmark::State& state) { ResizeLoop(state, u"OK"); }
BENCHMARK(BM_FrameCaption_WholeShortText);

}  // namespace
