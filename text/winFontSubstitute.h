// Font substitution by glyph coverage: a text requested in one font is cut
// into runs, each in a font that covers it — the requested font where it
// can, else the next suitable font of the fallback list, at the requested
// size. What no font covers is reported uncovered.
#pragma once

#include <functional>

#include "core/kvHashLists.h"
#include "core/sxThreads2.h"
#include "text/kvTextElement.h"
#include "text/winDWTextUtils.h"

// The code points a font covers, in pages of 256.
class TFontUnicodeChars : public TRefObject {
 public:
  // Marks low..high inclusive. A page wholly inside the range that has no
  // set yet shares the full set.
  void AddRange(uint32_t low, uint32_t high);
  bool Contains(uint32_t codePoint) const;

  std::vector<TRef<winDWTextUtils::TBitSet>> Pages;
  int32_t PageCount = 0;

 protected:
  void Dispose() override;
};

// One candidate font with its coverage per style index (0 regular, 1 bold,
// 2 italic, 3 bold italic) and its last size match.
class TFontItem : public TRefObject {
 public:
  void Create(const TFontParams& font, uint8_t pitchFlag);

  uint8_t PitchFlag = 0;
  TRef<TFontUnicodeChars> Glyphs[4];
  TFontParams Font;
  int32_t DefaultChar = 63;
  int32_t DefaultGlyph = 3;
  uint8_t SizeKeyFlags = 0;
  TFontMetrics SizeKeyMetrics;
  double MatchedSize = 0;
  bool Loaded = false;
  bool SizeKeySet = false;

 protected:
  void Dispose() override;
};

// Receives one run: the text, the run's 1-based start and count, its font,
// whether a font covers it, and may refuse it (Accept = false) to have it
// offered to the next fallback font.
using TRunCallback = std::function<void(const UnicodeString& text, int32_t start, int32_t count,
                                        const TFontParams& font, bool covered, bool& accept)>;
using TCoverageFunc = bool (*)(const TFontParams& font, TFontUnicodeChars* chars);

// The language whose glyph forms CJK text takes: kana are Japanese, hangul
// Korean, Han characters follow the locale (simplified Chinese when it is
// none of the four).
enum class TCjkLanguage { None, Japanese, Korean, SimplifiedChinese, TraditionalChinese };
// The language of the characters first..last (1-based) of text under the
// locale: the first kana or hangul decides, else any Han character takes
// the locale's; None without CJK characters.
TCjkLanguage CjkLanguageOf(const UnicodeString& text, int32_t first, int32_t last, int32_t localeId);

// Whether the characters first..last (1-based) of text start with an emoji:
// a character shown as an emoji picture by default, or one followed by the
// emoji variation selector.
bool StartsWithEmoji(const UnicodeString& text, int32_t first, int32_t last);

class TFontReplacer : public TRefObject {
 public:
  void Create();

  void SplitRuns(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font,
                 const TRunCallback& callback);
  // The item for font's name, made (and added to the fallback list when
  // asked) if there is none yet, and loaded; nil when its metrics cannot be
  // read.
  TFontItem* RegisterFont(const TFontParams& font, bool addToFallback);
  // Puts the system's fallback fonts for its language at the head of the
  // fallback list, once; the first split of a text or registration of a
  // fallback does it, if nothing did before.
  void RegisterFallbacks();
  TFontItem* LookupFontItem(const TFontParams& font);
  // The size at which the item's font has the first ascent above target's
  // (remembered per metrics and style). Runs no longer take it: they keep
  // the requested size.
  double MatchSizeByAscent(TFontItem* item, const TFontMetrics& target, const TFontParams& request);
  int32_t CountCovered(TFontItem* item, int32_t style, const UnicodeString& text, int32_t index, int32_t count);
  int32_t FallbackCount() const { return FallbackList ? FallbackList->Count() : 0; }
  TFontItem* FallbackItem(int32_t index) const {
    return FallbackList ? static_cast<TFontItem*>(static_cast<TRefObject*>(FallbackList->GetItem(index))) : nullptr;
  }

  // The system locale (language and sublanguage), which chooses the face
  // for Han characters.
  int32_t LocaleId = 0;
  TRef<THashList> ItemsByName;
  TRef<TList> FallbackList;
  TRef<TSafeCriticalSection> Lock;
  TRunCallback RunCallback;
  // A style's coverage where the system reads none for the whole face.
  TCoverageFunc CoverageFn = nullptr;
  int32_t DpiY = 96;
  bool FallbacksRegistered = false;

 protected:
  void Dispose() override;

 private:
  TFontItem* CreateFontItem(const TFontParams& font, bool addToFallback);
  void LoadItem(TFontItem* item);
  void LoadCoverage(TFontItem* item);
  void SplitRange(const UnicodeString& text, int32_t first, int32_t last, TFontItem* item,
                  const TFontParams& request, bool topLevel);
  void EmitCoveredRun(const UnicodeString& text, int32_t pos, int32_t n, TFontItem* item, const TFontParams& request,
                      bool& accept);
  TFontItem* NextCandidate(TFontItem* item, const TFontParams& request, bool topLevel, TCjkLanguage language,
                           bool emoji);
  // The fallback list with its CJK faces in the order that suits language,
  // and its emoji face first for emoji.
  std::vector<TFontItem*> FallbackOrder(TCjkLanguage language, bool emoji) const;
  int32_t AscentAt(const UnicodeString& name, double size, uint8_t style);
};

extern TRef<TFontReplacer> FontReplacer;

// The fallback family names for a Windows version code and the primary
// language of the system locale, in priority order.
std::vector<UnicodeString> FallbackFontNames(int32_t versionCode, int32_t primaryLanguage);

// The SameFontFace rule on name, size and style: the same font for the
// substitution cache.
bool SameFontDesc(const TFontParams& x, const TFontParams& y);

void InitWinFontSubstitute();
void DoneWinFontSubstitute();
