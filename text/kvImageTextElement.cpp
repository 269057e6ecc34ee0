/*
 * Implements a text element that measures and renders through FontUtils instead of shaping. Each
 * metric is asked of the font services on first use and kept in a field, so calls made without the
 * services installed yield zeros. CacheFlags marks the font metrics and the extent as fetched, and
 * the NotRead sentinel does the same for the underline values; nothing in this file clears them.
 * Renderings live in three colour slots, and GetPartImage picks or makes the one for the font's
 * current colours through FindColorSlot.
 */
#include "text/kvImageTextElement.h"

#include <algorithm>

#include "text/kvTextServices.h"

namespace {
constexpr uint8_t MetricsCached = 1;
constexpr uint8_t ExtentCached = 2;

// Equal text colours and transparency; the back colours count only when
// opaque.
bool SameColors(const TPartColors& a, const TPartColors& b) {
  // Two transparent renderings with different back colours therefore share one slot.
  return a.Transparent == b.Transparent && a.TextColor == b.TextColor && (a.Transparent || a.BackColor == b.BackColor);
}

// The runtime's substring: start below 1 counts as 1, the count is cut at
// the end.
UnicodeString Substring(const UnicodeString& text, int32_t start, int32_t count) {
  if (start < 1) start = 1;
  // In "Hello", start 0 with count 3 gives "Hel", start 6 gives an empty string, and start 4 with
  // count 10 gives "lo".
  if (count <= 0 || size_t(start) > text.size()) return UnicodeString();
  return text.substr(size_t(start) - 1, size_t(count));
}
}  // namespace

TRef<TImageTextElement> CreateImageTextElement(const UnicodeString& text, int32_t start, int32_t count,
                                               const TFontParams& font, int32_t bidiState) {
  if (!FontUtils) return nullptr;
  return New<TImageTextElement>(text, start, count, font, bidiState);
}

void TImageTextElement::Create(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font,
                               int32_t bidiState) {
  TTextElement::Create(font, bidiState);
  Text = Substring(text, start, count);
  Length = int32_t(Text.size());
  // The sentinel marks the underline values as not yet read.
  UnderlineSize = NotRead;
}

void TImageTextElement::Dispose() {
  for (TPartImage& part : PartImages) part.Image.reset();
  TTextElement::Dispose();
}

void TImageTextElement::GetFontMetrics(TFontMetrics& metrics) {
  if (!(CacheFlags & MetricsCached)) {
    MetricsCache = TFontMetrics();
    if (FontUtils) FontUtils->GetFontMetrics(MetricsCache, Font);
    CacheFlags |= MetricsCached;
  }
  metrics = MetricsCache;
}

void TImageTextElement::GetTextExtent(TTextExtent& extent) {
  if (!(CacheFlags & ExtentCached)) {
    LeftOverhang = RightOverhang = 0;
    Width = FontUtils ? FontUtils->MeasureText(Font, Text, 1, Length, LeftOverhang, RightOverhang) : 0;
    BodyWidth = Width - LeftOverhang - RightOverhang;
    CacheFlags |= ExtentCached;
  }
  extent = TTextExtent{LeftOverhang, BodyWidth, RightOverhang, Width};
}

int32_t TImageTextElement::MeasureRange(int32_t start, int32_t count) {
  return FontUtils ? FontUtils->GetTextWidth(Font, Text, start, count) : 0;
}

TCharSpan TImageTextElement::GetCharSpan(int32_t n) {
  // A span runs from the width of the first n − 1 characters to the width of the first n: for n =
  // 3, MeasureRange(1, 2) to MeasureRange(1, 3). n = 0 gives a zero-width span at the start.
  n = std::clamp(n, 0, Length);
  int32_t right = MeasureRange(1, n);
  if (n <= 0) return TCharSpan{right, right};
  return TCharSpan{MeasureRange(1, n - 1), right};
}

bool TImageTextElement::IsClusterContinuation(int32_t) { return false; }

void TImageTextElement::ReadUnderlineMetrics() {
  if (UnderlineSize != NotRead) return;
  int32_t position = 0, thickness = 0;
  if (FontUtils) FontUtils->GetUnderlineMetrics(Font, position, thickness);
  UnderlinePos = position;
  UnderlineSize = thickness;
}

int32_t TImageTextElement::GetUnderlineThickness() {
  ReadUnderlineMetrics();
  return UnderlineSize;
}

int32_t TImageTextElement::GetUnderlinePosition() {
  ReadUnderlineMetrics();
  return UnderlinePos;
}

TRef<TTextElement> TImageTextElement::CopyRange(int32_t start, int32_t count) {
  return New<TImageTextElement>(Text, start, count, Font, BidiState);
}

int32_t TImageTextElement::FindColorSlot(const TPartColors& colors) {
  for (int32_t i = 0; i < ImageCount; ++i) {
    if (!SameColors(PartImages[i].Colors, colors)) continue;
    // Rotating slots 0..i puts slot i first and shifts the others down: A, B, C with a hit on C
    // become C, A, B.
    if (i > 0) std::rotate(PartImages, PartImages + i, PartImages + i + 1);
    return 0;
  }
  // A miss takes the next free slot, or the last slot once all three are used, dropping that
  // slot's rendering.
  if (ImageCount < MaxPartImages) ++ImageCount;
  TPartImage& slot = PartImages[ImageCount - 1];
  slot.Image.reset();
  slot.Colors = colors;
  return ImageCount - 1;
}

TRef<TImage> TImageTextElement::GetPartImage(TPoint& origin) {
  if (Text.empty()) return nullptr;
  int32_t slot = FindColorSlot(TPartColors{Font.TextColor, Font.BackColor, Font.Transparent});
  TPartImage& part = PartImages[slot];
  // A slot is rendered only once, and later calls with the same colours reuse it. The element's
  // single Origin field is handed to the renderer and returned for every slot.
  if (!part.Image && FontUtils) part.Image = FontUtils->RenderTextBitmap(Font, Text, 1, Length, Origin);
  origin = Origin;
  return part.Image;
}
