// The text element laid out on the platform's GDI: the font substitution
// cuts the text into runs that each have a covering font, every run is
// shaped by the system's character placement (reordering, ligatures,
// diacritics, contextual forms), the runs are put in display order, and
// per character the caret position and glyph, per glyph its index, are
// kept. Also the font-list worker and the lock that serialises the
// substitution step of every layout.
#pragma once

#include <functional>

#include "core/SysLock.h"
#include "core/winGdiFontAPI.h"
#include "text/kvTextElementEx.h"
#include "text/winFontSubstitute.h"

struct TTextRun {
  TFontParams Font;
  int32_t CharStart = 0;  // 0-based
  int32_t CharCount = 0;
  int32_t GlyphCount = 0;
  int32_t Width = 0;
  bool Covered = false;  // false: laid out in "Wingdings"
  bool RightToLeft = false;  // its clusters run right to left on screen
};

using TAcquireDCFunc = std::function<HDC()>;
using TReleaseDCFunc = std::function<void(HDC)>;

class TWinTextElement : public TTextElementEx {
 public:
  // A size of 0 or less becomes 8 points.
  void Create(const TFontParams& font, int32_t bidiState);

  void GetFontMetrics(TFontMetrics& metrics) override;
  TCharSpan GetCharSpan(int32_t n) override;
  bool IsClusterContinuation(int32_t n) override;
  int32_t GetUnderlineThickness() override;
  int32_t GetUnderlinePosition() override;
  int32_t MeasureRange(int32_t start, int32_t count) override;
  void GetTextExtent(TTextExtent& extent) override;
  TRef<TTextElement> CopyRange(int32_t start, int32_t count) override;
  void GetDrawRect(TRect& rect, TPoint pt) override;
  int32_t GetGlyphCount() override { return GlyphCount; }
  void GetGlyphInfo(int32_t n, TGlyphInfo& info) override;
  // Inserts count characters of source from sourceStart before pos (all
  // 1-based, clamped) and lays the whole text out again.
  virtual void InsertText(int32_t pos, const UnicodeString& source, int32_t sourceStart, int32_t count);

  UnicodeString Text;
  std::vector<TTextRun> Runs;
  int32_t RunCount = 0;
  TFontMetrics MetricsCache;
  int32_t InkLeft = 0;
  int32_t InkWidth = 0;
  int32_t RightBearing = 0;
  int32_t TotalWidth = 0;
  std::vector<int32_t> CaretPos;     // Length + 1 entries
  std::vector<int32_t> CharToGlyph;  // Length entries
  std::vector<uint16_t> GlyphIndexes;
  int32_t GlyphCount = 0;
  // Optional veto over covered runs; a refused run goes on to the next
  // fallback font.
  TRunCallback RunFilter;
  // Both set: they supply and take back the device context; else the
  // screen's is used.
  TAcquireDCFunc AcquireDC;
  TReleaseDCFunc ReleaseDC;

 protected:
  void Dispose() override;

 private:
  // The last run whose glyphs were asked for, shaped.
  struct TPlacedRun {
    int32_t Index = -1;  // in Runs; -1: none
    int32_t GlyphBase = 0;
    int32_t X = 0;  // the widths of the runs before it
    int32_t Ascent = 0;
    int32_t Descent = 0;
    std::vector<int32_t> Dx;
    std::vector<int32_t> Offsets;  // Dx's sums before each glyph, and all of them
    std::vector<ABC> Abcs;
    bool HaveAbc = false;
  };
  TPlacedRun Placed;
  const TPlacedRun* PlaceRunOfGlyph(int32_t n);

  HDC Acquire();
  void Release(HDC dc);
  void AddRun(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font, bool covered,
              bool& accept);
  void Relayout();
  void LayoutRuns();
  void ReorderRuns(HDC dc);
  void ShapeRun(size_t index, int32_t x, HDC dc, int32_t state, int32_t& inkRight);
};

// The embedding character of a starting state (1 U+202A, 2 U+202B, 3
// U+202D, 4 U+202E; 0 none).
char16_t EmbeddingChar(int32_t state);
// The state after the characters: the last embedding or override start
// among them wins; other characters leave it.
int32_t UpdateBidiState(const char16_t* chars, int32_t count, int32_t state);

// The font-list worker: enumerates the installed families once, stores the
// sorted list and lays a sample out in each font to fill the substitution
// caches ahead of use.
class TWinFontThread : public TFontThread {
 public:
  void Create();

 private:
  void Work();
};

void InitWinTextElement();
void DoneWinTextElement();
