// The platform-neutral side of text layout: a text element is one text in
// one requested font, laid out once and then asked for metrics, caret
// positions, widths, fitting and drawing rectangles. Positions are 1-based
// UTF-16 positions, widths integer pixels. Also the font-list worker and
// the record of one installed family.
#pragma once

#include <functional>
#include <vector>

#include "core/kvMonitors.h"
#include "core/kvStrings.h"
#include "core/sxTypes.h"
#include "imaging/kvColors.h"

struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
};

// The ABC extent of a laid-out text: left bearing, ink width, right
// bearing; A + B + C = Advance.
struct TTextExtent {
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
};

// Caret x before and after a character.
struct TCharSpan {
  int32_t Left = 0;
  int32_t Right = 0;
  friend bool operator==(const TCharSpan&, const TCharSpan&) = default;
};

// One laid-out glyph: its font (the key "Name:" followed by the style
// words), index, size in points, ABC widths, metrics of its font and pen x
// from the start of the line.
struct TGlyphInfo {
  UnicodeString FontKey;
  uint16_t GlyphIndex = 0;
  float Size = 0;
  int32_t A = 0;
  int32_t B = 0;
  int32_t C = 0;
  int32_t Advance = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t Reserved[3] = {};
  int32_t X = 0;
};

// "Bold", "Italic", "Underline", "StrikeOut" for the style bits set, in
// that order, joined with commas.
UnicodeString FontStyleWords(uint8_t style);
// The glyph font key of a font: its name, ":" and the style words.
UnicodeString FontKeyOf(const UnicodeString& fontName, uint8_t style);

class TTextElement;
// The caller's line-breaking rule: given the element and a candidate count,
// a smaller count (the previous break opportunity); the third argument is
// always 0.
using TBreakFunc = std::function<int32_t(TTextElement* element, int32_t count, int32_t reserved)>;

class TTextElement : public TRefObject {
 public:
  void Create(const TFontParams& font, int32_t bidiState);

  virtual void GetFontMetrics(TFontMetrics& metrics) = 0;
  // N is clamped to 0..Length; for N <= 0 both values are the start caret.
  virtual TCharSpan GetCharSpan(int32_t n) = 0;
  // Character N belongs to the glyph cluster of character N-1.
  virtual bool IsClusterContinuation(int32_t n) = 0;
  virtual int32_t GetUnderlineThickness() = 0;
  // Above the baseline, as the font reports it.
  virtual int32_t GetUnderlinePosition() = 0;
  // Width of count characters from start, uncached.
  virtual int32_t MeasureRange(int32_t start, int32_t count) = 0;
  // All zero for an empty text.
  virtual void GetTextExtent(TTextExtent& extent) = 0;
  // Characters from start that fit in width (see the definition).
  virtual int32_t GetFitCount(int32_t start, int32_t width, const TBreakFunc& breakFunc);
  // A new element of the same class, font and starting embedding holding
  // count characters from start.
  virtual TRef<TTextElement> CopyRange(int32_t start, int32_t count) = 0;
  // The area that drawing touches with the pen at pt.
  virtual void GetDrawRect(TRect& rect, TPoint pt);
  // The layout box at pt.
  virtual void GetTextRect(TRect& rect, TPoint pt);

  int32_t GetTextWidth();
  // Cached width of a character range.
  int32_t GetRangeWidth(int32_t start, int32_t count);

  // Entry k-1: width of the first (last) k characters; -1 until measured.
  std::vector<int32_t> PrefixWidths;
  std::vector<int32_t> SuffixWidths;
  // Starting embedding: 0 none, 1 LRE, 2 RLE, 3 LRO, 4 RLO.
  int32_t BidiState = 0;
  int32_t Length = 0;
  TFontParams Font;

 protected:
  void Dispose() override;
};

// One installed font family of the font list.
class TFontInfo : public TRefObject {
 public:
  void Create(const UnicodeString& familyName, bool scalable, bool fixedPitch);

  UnicodeString FamilyName;
  bool Scalable = false;
  bool FixedPitch = false;
};

// The background worker that builds the sorted list of installed families.
class TFontThread : public TActiveMonitor {
 public:
  // Under the lock: FontList becomes a copy of list, strings and objects;
  // the objects' references pass to FontList (list gives them up).
  void StoreFontList(TStringList* list);
  // Asks the worker to stop and waits until it has.
  virtual void Finish();

  TRef<TStringList> FontList;

 protected:
  void Dispose() override;
};

// Installed by the platform unit that implements the worker; never called
// by the player itself.
using TFontThreadFactory = TRef<TFontThread> (*)();
extern TFontThreadFactory FontThreadFactory;
