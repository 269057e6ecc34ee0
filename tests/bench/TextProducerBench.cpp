// Slide text: a line rendered from cached vector text (outlines filled by
// the anti-aliased painter) beside the platform's own text rendering of the
// same line (FreeType's rasteriser behind the font services), and the
// layout that builds the vector text. Items are pixels of the bitmap made.
#include <benchmark/benchmark.h>

#include "text/kvGlyphCache.h"
#include "text/kvTextServices.h"

namespace {

const UnicodeString Line = u"The quick brown fox jumps over the lazy dog";

TFontParams BenchFont(float size) {
  TFontParams font = DefaultVectorTextFont;
  font.Size = size;
  return font;
}

TRef<TStringList> Lines() {
  TRef<TStringList> lines = New<TStringList>();
  lines->Add(Line);
  return lines;
}

void BM_RenderCachedVectorText(benchmark::State& state) {
  TFontParams font = BenchFont(float(state.range(0)));
  // Glyphs are cached at the size of their first use: start from an empty
  // cache so that they belong to this size.
  FontCache->Clear();
  TRef<TCachedVectorText> text = CreateCachedVectorText(font, Lines().get());
  TRef<TTextProducer> producer = New<TTextProducer>();
  producer->SetVectorText(text.get(), false);
  int64_t pixels = 0;
  for (auto _ : state) {
    TRef<TImage> image = producer->Render(0xFFFFFFFF, 0x00FFFFFF, 1.0);
    pixels = int64_t(image->Info.Size.X) * image->Info.Size.Y;
    benchmark::DoNotOptimize(image.get());
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_RenderCachedVectorText)->Arg(12)->Arg(36)->Arg(72);

void BM_RenderPlatformText(benchmark::State& state) {
  TFontParams font = BenchFont(float(state.range(0)));
  int64_t pixels = 0;
  for (auto _ : state) {
    TPoint origin;
    TRef<TImage> image = FontUtils->RenderTextBitmap(font, Line, 1, int32_t(Line.size()), origin);
    pixels = int64_t(image->Info.Size.X) * image->Info.Size.Y;
    benchmark::DoNotOptimize(image.get());
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}
BENCHMARK(BM_RenderPlatformText)->Arg(12)->Arg(36)->Arg(72);

// Layout with every glyph already cached: shaping and glyph lookups.
void BM_CreateCachedVectorText(benchmark::State& state) {
  TFontParams font = BenchFont(36);
  TRef<TStringList> lines = Lines();
  FontCache->Clear();
  CreateCachedVectorText(font, lines.get());
  for (auto _ : state) {
    TRef<TCachedVectorText> text = CreateCachedVectorText(font, lines.get());
    benchmark::DoNotOptimize(text.get());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(Line.size()));
}
BENCHMARK(BM_CreateCachedVectorText);

}  // namespace
