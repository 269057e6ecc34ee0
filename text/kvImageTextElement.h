// A light text element for interface text: it measures through the font
// services instead of shaping, and is drawn as an image of its whole text
// that drawing surfaces blit. Up to three renderings are kept, one per
// colour combination, most recently used first, so that a label changing
// colour (hover, pressed) does not render again.
#pragma once

#include <cstdint>

#include "imaging/kvImage.h"
#include "text/kvTextElement.h"

// The colours a rendering was made for.
struct TPartColors {
  TFColor TextColor;
  TFColor BackColor;
  bool Transparent = false;
};

class TImageTextElement : public TTextElement {
 public:
  static constexpr int32_t MaxPartImages = 3;

  // count characters of text from the 1-based start (substring rules).
  void Create(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font, int32_t bidiState);

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCharSpan GetCharSpan(int32_t n) override;
  // Always false: every character is a caret stop.
  bool IsClusterContinuation(int32_t n) override;
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetTextExtent(TTextExtent& extent) override;
  TRef<TTextElement> CopyRange(int32_t start, int32_t count) override;

  // There is something to render.
  bool HasPartImages() const { return !Text.empty(); }
  // The rendering for the font's current colours (made when missing) and
  // where it goes relative to the pen; nil for an empty text.
  TRef<TImage> GetPartImage(TPoint& origin);

  UnicodeString Text;
  struct TPartImage {
    TRef<TImage> Image;
    TPartColors Colors;
  };
  TPartImage PartImages[MaxPartImages];
  int32_t ImageCount = 0;
  TPoint Origin;

 protected:
  void Dispose() override;

 private:
  // The slot of the colours, moved to the front when found; a new slot
  // (the least recently used one when all are taken) otherwise.
  int32_t FindColorSlot(const TPartColors& colors);
  void ReadUnderlineMetrics();

  static constexpr int32_t NotRead = 2147483647;
  int32_t UnderlinePos = 0;
  int32_t UnderlineSize = NotRead;
  TFontMetrics MetricsCache;
  int32_t LeftOverhang = 0;
  int32_t BodyWidth = 0;
  int32_t RightOverhang = 0;
  int32_t Width = 0;
  uint8_t CacheFlags = 0;  // 1 metrics cached, 2 extent cached
};

// Nil when no font services are installed.
TRef<TImageTextElement> CreateImageTextElement(const UnicodeString& text, int32_t start, int32_t count,
                                               const TFontParams& font, int32_t bidiState);
