/*
 * Cuts a text into runs, each drawn in a font whose coverage holds all of it. TFontReplacer keeps
 * its TFontItem objects in a table keyed by case-folded name and in a fallback list in
 * registration order, and the one lock guards both. LoadItem reads each item's metrics, default
 * glyph and coverage once. SplitRuns takes the screen order of the characters and splits each
 * stretch that stays together on screen. SplitRange alternates runs the item covers, which go out
 * through RunCallback, with stretches it does not cover. Those stretches go down the list from
 * NextCandidate, which FallbackOrder arranges by CJK language and emoji.
 */
#include "text/winFontSubstitute.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/kvCaseFolding.h"
#include "core/kvEmoji.h"
#include "core/kvScopeEnd.h"
#include "core/kvStartup.h"
#include "core/sxSysInfo.h"
#include "text/winFontUtils.h"

TRef<TFontReplacer> FontReplacer;

namespace {

// A code point's page is the code point divided by 256, and its bit is the low byte: U+1F600 is
// bit 0 of page 0x1F6.
constexpr int32_t PageSize = 256;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The screen DC with a font selected, given back on every path.
class TSelected {
 public:
  // The object owns font and deletes it on destruction. With a null font nothing is selected,
  // Previous stays 0, and the DC is not restored.
  explicit TSelected(HFONT font) : Font(font) {
    DC = GdiAPI().GetDC(0);
    Previous = font ? GdiFontAPI().SelectFont(DC, font) : 0;
  }
  ~TSelected() {
    if (Previous) GdiFontAPI().SelectFont(DC, Previous);
    if (Font) GdiFontAPI().DeleteFont(Font);
    GdiAPI().ReleaseDC(0, DC);
  }
  TSelected(const TSelected&) = delete;
  TSelected& operator=(const TSelected&) = delete;

  HDC DC = 0;
  HFONT Font = 0;
  HFONT Previous = 0;
};

// From Windows 8 on the fallback list is this head, then the tail with the language's preferred
// faces moved forward.
const char16_t* const Windows8Head[] = {u"Arial", u"Segoe UI", u"Verdana", u"Georgia", u"Ebrima", u"Gadugi"};
const char16_t* const Windows8Tail[] = {u"EmojiOne Color",    u"Leelawadee UI",     u"Malgun Gothic",
                                        u"Microsoft JhengHei UI", u"Microsoft YaHei UI", u"Mongolian Baiti",
                                        u"Microsoft PhagsPa", u"Nirmala UI",        u"Yu Gothic UI"};
// Before Windows 8 the list is this head, followed by the extras for Windows 7 or Vista.
const char16_t* const OlderHead[] = {u"Kartika", u"Vrinda",  u"Mv Boli", u"Gautami", u"Tunga",
                                     u"Shruti",  u"Raavi",   u"Sylfaen", u"Estrangelo Edessa",
                                     u"Arial",   u"Latha",   u"Mangal",  u"Microsoft Sans Serif",
                                     u"Ms Gothic"};
const char16_t* const Windows7Extra[] = {u"Aparajita", u"Kokila", u"Khmer UI", u"Lao UI", u"Meiryo UI",
                                         u"Microsoft PhagsPa", u"Microsoft Tai Le", u"Sakkal Majalla",
                                         u"Malgun Gothic"};
const char16_t* const VistaExtra[] = {u"Batang", u"DFKai-SB", u"FangSong", u"Gulim", u"Malgun Gothic",
                                      u"Meiryo", u"Browallia New", u"Andalus", u"Cordia New"};

// Tail fonts that come first for a primary language: the script of the
// language's own writing.
std::vector<UnicodeString> PreferredTail(int32_t primaryLanguage) {
  // The case values are primary language codes. Korean, 0x12, puts Malgun Gothic right after the
  // head.
  switch (primaryLanguage) {
    case 0x12: return {u"Malgun Gothic"};                                        // Korean
    case 0x04: return {u"Microsoft YaHei UI", u"Microsoft JhengHei UI"};         // Chinese
    case 0x11: return {u"Yu Gothic UI"};                                         // Japanese
    case 0x1E: case 0x54: return {u"Leelawadee UI"};                             // Thai, Lao
    case 0x50: return {u"Mongolian Baiti"};                                      // Mongolian
    case 0x39: case 0x45: case 0x49: case 0x4A: case 0x4B: case 0x4E: case 0x57:  // Indic languages
      return {u"Nirmala UI"};
    default: return {};
  }
}

// The CJK families of the fallback lists by the language they draw.
struct TCjkFamily {
  const char16_t* Name;
  TCjkLanguage Language;
};
// A face not named here has the language None, and FallbackOrder leaves its place in the list
// alone.
const TCjkFamily CjkFamilies[] = {
    {u"Yu Gothic UI", TCjkLanguage::Japanese},
    {u"Meiryo UI", TCjkLanguage::Japanese},
    {u"Meiryo", TCjkLanguage::Japanese},
    {u"Ms Gothic", TCjkLanguage::Japanese},
    {u"Malgun Gothic", TCjkLanguage::Korean},
    {u"Gulim", TCjkLanguage::Korean},
    {u"Batang", TCjkLanguage::Korean},
    {u"Microsoft YaHei UI", TCjkLanguage::SimplifiedChinese},
    {u"FangSong", TCjkLanguage::SimplifiedChinese},
    {u"Microsoft JhengHei UI", TCjkLanguage::TraditionalChinese},
    {u"DFKai-SB", TCjkLanguage::TraditionalChinese},
};

// The fallback lists' face of colour emoji.
bool IsEmojiFamily(const UnicodeString& name) { return SameText(name, u"EmojiOne Color"); }

// Compares names without regard to case and takes the first entry that matches.
TCjkLanguage LanguageOfFamily(const UnicodeString& name) {
  for (const TCjkFamily& family : CjkFamilies)
    if (SameText(name, family.Name)) return family.Language;
  return TCjkLanguage::None;
}

bool IsKana(uint32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F);
}
bool IsHangul(uint32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
         (c >= 0xAC00 && c <= 0xD7FF);
}
bool IsHan(uint32_t c) {
  // Besides the unified ideographs, this counts the radicals, a few ideographic marks, and the
  // supplementary planes 2 and 3 as Han.
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3005 && c <= 0x3007) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// pos is 1-based. A high surrogate is paired only when its low half lies at or before last, so a
// pair cut by last is read as one lone unit. For D83D DE00 the result is 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600, with units 2.
uint32_t CodePointAt(const UnicodeString& text, int32_t pos, int32_t last, int32_t& units) {
  uint32_t c = text[size_t(pos - 1)];
  units = 1;
  if (IsHighSurrogate(char16_t(c)) && pos < last && IsLowSurrogate(text[size_t(pos)])) {
    c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[size_t(pos)]) - 0xDC00);
    units = 2;
  }
  return c;
}

}  // namespace

bool StartsWithEmoji(const UnicodeString& text, int32_t first, int32_t last) {
  // last is clamped to the text; an empty or out-of-range stretch has no emoji.
  last = std::min(last, int32_t(text.size()));
  if (first < 1 || first > last) return false;
  int32_t units = 1;
  const uint32_t c = CodePointAt(text, first, last, units);
  // Otherwise the first character counts only when the emoji variation selector follows it
  // directly.
  if (IsEmojiPresentation(c)) return true;
  const int32_t next = first + units;
  return next <= last && text[size_t(next - 1)] == EmojiVariationSelector;
}

TCjkLanguage CjkLanguageOf(const UnicodeString& text, int32_t first, int32_t last, int32_t localeId) {
  bool han = false;
  last = std::min(last, int32_t(text.size()));
  // The first kana or hangul decides at once, even after Han characters; Han characters are only
  // noted.
  for (int32_t pos = std::max(first, 1); pos <= last; ++pos) {
    uint32_t c = text[size_t(pos - 1)];
    if (IsHighSurrogate(char16_t(c)) && pos < last && IsLowSurrogate(text[size_t(pos)])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[size_t(pos)]) - 0xDC00);
      // Skips the low half of the pair just read.
      ++pos;
    }
    if (IsKana(c)) return TCjkLanguage::Japanese;
    if (IsHangul(c)) return TCjkLanguage::Korean;
    han = han || IsHan(c);
  }
  if (!han) return TCjkLanguage::None;
  // The low 10 bits of the locale id are the primary language and the next 6 the region. 0x0404
  // has region 1 and gives traditional Chinese, 0x0804 has region 2 and gives simplified. Han text
  // under a locale that is not CJK is read as simplified Chinese.
  switch (localeId & 0x3FF) {
    case 0x11: return TCjkLanguage::Japanese;
    case 0x12: return TCjkLanguage::Korean;
    case 0x04: {
      // Taiwan, Hong Kong and Macao write traditional characters.
      const int32_t region = (localeId >> 10) & 0x3F;
      return region == 1 || region == 3 || region == 5 ? TCjkLanguage::TraditionalChinese
                                                       : TCjkLanguage::SimplifiedChinese;
    }
    default: return TCjkLanguage::SimplifiedChinese;
  }
}

// --- TFontUnicodeChars -------------------------------------------------------

void TFontUnicodeChars::AddRange(uint32_t low, uint32_t high) {
  // A reversed range adds nothing.
  if (low > high) return;
  int32_t lastPage = int32_t(high / PageSize);
  // Pages grows from at least 4 by doubling. Range high 0x1F64F needs page 502, so an empty list
  // grows 4, 8, …, 512.
  if (lastPage >= PageCount) {
    int32_t count = std::max(PageCount, 4);
    while (count <= lastPage) count *= 2;
    Pages.resize(size_t(count));
    PageCount = count;
  }
  for (int32_t page = int32_t(low / PageSize); page <= lastPage; ++page) {
    uint32_t pageLow = uint32_t(page) * PageSize, pageHigh = pageLow + PageSize - 1;
    TRef<winDWTextUtils::TBitSet>& set = Pages[size_t(page)];
    // A page that already shares the full set is complete. Including bits here would write into
    // the one shared object.
    if (set.get() == FullBitSet.get() && set) continue;
    // Only a page with no set yet and lying wholly inside the range takes the full set. Range
    // 0x20..0x17F gives page 0 its own set with bits 0x20..0xFF, and page 1 its own set with bits
    // 0..0x7F.
    if (!set && low <= pageLow && high >= pageHigh && FullBitSet) {
      set = FullBitSet;
      continue;
    }
    if (!set) set = New<winDWTextUtils::TBitSet>();
    // The bounds are offsets within the page, clipped to the range.
    set->IncludeRange(int32_t(std::max(low, pageLow) - pageLow), int32_t(std::min(high, pageHigh) - pageLow));
  }
}

bool TFontUnicodeChars::Contains(uint32_t codePoint) const {
  uint32_t page = codePoint / PageSize;
  // A page beyond the list, or one never given a set, covers nothing.
  if (page >= uint32_t(PageCount) || !Pages[page]) return false;
  return Pages[page]->Contains(int32_t(codePoint & 0xFF));
}

void TFontUnicodeChars::Dispose() {
  Pages.clear();
  PageCount = 0;
  TRefObject::Dispose();
}

// --- TFontItem ---------------------------------------------------------------

void TFontItem::Create(const TFontParams& font, uint8_t pitchFlag) {
  TRefObject::Create();
  Font = font;
  PitchFlag = pitchFlag;
}

void TFontItem::Dispose() {
  // The four slots may all hold the same set, when the coverage was read for the whole face.
  for (TRef<TFontUnicodeChars>& glyphs : Glyphs) glyphs = nullptr;
  TRefObject::Dispose();
}

// --- TFontReplacer -----------------------------------------------------------

void TFontReplacer::Create() {
  TRefObject::Create();
  Lock = New<TSafeCriticalSection>();
  // Where the system reads a font's coverage, LoadCoverage asks it when it
  // first needs to: asking lists the system's fonts, which takes longer than
  // a start-up should wait.
  CoverageFn = GetFontCoverageHook;
  // The locale id later chooses Chinese forms for Han text. Of the screen resolution only the
  // vertical one is kept, and size conversions use it.
  TSystemLocaleInfo locale;
  GetSystemLocaleInfo(locale);
  LocaleId = locale.LocaleId;
  int32_t dpiX = 0;
  GetScreenDpi(dpiX, DpiY);
}

void TFontReplacer::Dispose() {
  FallbackList = nullptr;
  if (ItemsByName) {
    ItemsByName->Clear(true);
    ItemsByName = nullptr;
  }
  Lock = nullptr;
  TRefObject::Dispose();
}

TFontItem* TFontReplacer::LookupFontItem(const TFontParams& font) {
  // The key is the case-folded name alone, so every size and style of one family shares one item.
  if (!ItemsByName) ItemsByName = New<THashList>(251);
  UnicodeString key = FoldCase(font.FontName);
  TKeyItem* entry = nullptr;
  if (!ItemsByName->TryFind(key, entry)) return nullptr;
  // A key whose entry does not hold a TFontItem is dropped, and the lookup answers null.
  auto* item = dynamic_cast<TFontItem*>(static_cast<TRefObject*>(entry->GetItem(0)));
  if (!item) ItemsByName->RemoveKey(key);
  return item;
}

TFontItem* TFontReplacer::CreateFontItem(const TFontParams& font, bool addToFallback) {
  TSelected screen(CreateFontFromParams(font));
  TEXTMETRICW metrics;
  // When the font cannot be made or its metrics cannot be read, nothing is added and null is
  // returned.
  if (!screen.Font || !GdiFontAPI().GetTextMetricsW(screen.DC, metrics)) return nullptr;
  if (!ItemsByName) ItemsByName = New<THashList>(251);
  // Only the fixed-pitch bit of the metrics is kept; NextCandidate matches faces by it.
  TRef<TFontItem> item = New<TFontItem>(font, uint8_t(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH));
  ItemsByName->FindOrAdd(FoldCase(font.FontName))->Add(static_cast<TRefObject*>(item.get()));
  if (addToFallback) {
    if (!FallbackList) FallbackList = New<TList>();
    FallbackList->Add(static_cast<TRefObject*>(item.get()));
  }
  return item.Detach();  // the name table holds the reference
}

void TFontReplacer::RegisterFallbacks() {
  TLockGuard guard(*Lock);
  // The flag is set before any fallback is registered. RegisterFont calls back here, and it must
  // return at once rather than start over.
  if (std::exchange(FallbacksRegistered, true)) return;
  TSystemLocaleInfo locale;
  GetSystemLocaleInfo(locale);
  for (const UnicodeString& name : FallbackFontNames(GetWindowsVersion(), locale.PrimaryLanguage)) {
    TFontParams font;
    // The size serves only to make the font that metrics and coverage are read from; the table key
    // is the name.
    MakeFontParams(font, name, 10.0f, 0, TFColor(), TFColor(), false);
    RegisterFont(font, true);
  }
}

TFontItem* TFontReplacer::RegisterFont(const TFontParams& font, bool addToFallback) {
  TLockGuard guard(*Lock);
  // The system's fallbacks come first in the list.
  if (addToFallback) RegisterFallbacks();
  TFontItem* item = LookupFontItem(font);
  if (!item) item = CreateFontItem(font, addToFallback);
  if (item) LoadItem(item);
  return item;
}

void TFontReplacer::LoadItem(TFontItem* item) {
  // Only LoadCoverage sets Loaded. An item whose metrics failed to read stays unloaded and is
  // tried again on its next use.
  if (item->Loaded) return;
  try {
    TSelected screen(CreateFontFromParams(item->Font));
    TEXTMETRICW metrics;
    if (!GdiFontAPI().GetTextMetricsW(screen.DC, metrics)) return;
    item->DefaultChar = metrics.tmDefaultChar;
    char16_t ch = char16_t(item->DefaultChar);
    TCharacterPlacement placement;
    // Coverage is read only when the glyph of the default character could be placed.
    CharacterPlacement(placement, screen.DC, &ch, 1, GCP_GLYPHSHAPE, gaGlyphs);
    if (placement.Ok) {
      item->DefaultGlyph = placement.Glyphs[0];
      LoadCoverage(item);
    }
  } catch (const std::exception&) {
    item->DefaultChar = 63;
    item->DefaultGlyph = 3;
  }
}

void TFontReplacer::LoadCoverage(TFontItem* item) {
  if (item->Loaded) return;
  // DirectWrite coverage describes the whole face, so all four styles share one set. Otherwise
  // CoverageFn reads each style on its own, and without it every set stays empty, so the item
  // covers nothing.
  if (IsDirectWriteCoverageAvailable()) {
    TRef<TFontUnicodeChars> chars = New<TFontUnicodeChars>();
    GetFontCoverageDW(item->Font, chars.get());
    for (TRef<TFontUnicodeChars>& slot : item->Glyphs) slot = chars;
  } else {
    for (int32_t style : {0, 2, 1, 3}) {
      TRef<TFontUnicodeChars> chars = New<TFontUnicodeChars>();
      TFontParams styled = item->Font;
      // The style index doubles as the font's Style: 0 regular, 1 bold, 2 italic, 3 bold italic.
      styled.Style = uint8_t(style);
      if (CoverageFn) CoverageFn(styled, chars.get());
      item->Glyphs[style] = chars;
    }
  }
  item->Loaded = true;
}

int32_t TFontReplacer::CountCovered(TFontItem* item, int32_t style, const UnicodeString& text, int32_t index,
                                    int32_t count) {
  // Without coverage for that style the item covers nothing.
  TFontUnicodeChars* chars = item->Glyphs[style & 3].get();
  if (!chars) return 0;
  // The count is the number of code units covered from index up to the first uncovered one. With
  // index 5 and count 3, positions 5 to 7 are examined.
  int32_t end = index + count;  // 1-based, exclusive
  int32_t pos = index;
  while (pos < end) {
    char16_t c = text[size_t(pos - 1)];
    uint32_t codePoint = c;
    int32_t units = 1;
    if (IsHighSurrogate(c)) {
      // A high surrogate whose low half is missing, or lies at or past end, stops the count there.
      if (pos + 1 >= end || !IsLowSurrogate(text[size_t(pos)])) break;
      codePoint = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(text[size_t(pos)]) - 0xDC00);
      units = 2;
    }
    if (!chars->Contains(codePoint)) break;
    pos += units;
  }
  // A covered surrogate pair adds 2 to the result.
  return pos - index;
}

void TFontReplacer::SplitRuns(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font,
                              const TRunCallback& callback) {
  // start is clamped to 1, and count to the end of the text. A text of 10 units with start 8 and
  // count 5 becomes count 3.
  if (text.empty() || count <= 0) return;
  start = std::max(start, 1);
  count = std::min(count, int32_t(text.size()) - start + 1);
  if (count <= 0) return;
  TLockGuard guard(*Lock);
  RegisterFallbacks();
  // RunCallback holds callback during this split; RestoreAtEnd puts the earlier value back on
  // leaving.
  auto restore = RestoreAtEnd(RunCallback, callback);

  TFontItem* item = LookupFontItem(font);
  // A font met first here is registered but kept out of the fallback list.
  if (!item) item = RegisterFont(font, false);
  if (!item) return;
  LoadItem(item);

  std::vector<uint32_t> order(static_cast<size_t>(count));
  {
    TSelected screen(CreateFontFromParams(font));
    TCharacterPlacement placement;
    // With GCP_REORDER the placement reports where each of the count characters is shown.
    CharacterPlacement(placement, screen.DC, text.data() + start - 1, count, GCP_REORDER, gaOrder);
    order = std::move(placement.Order);
  }
  // Stretches whose neighbours sit next to each other on screen: one
  // direction each, shaped whole.
  const std::vector<bool> continues = ContinuesOnScreen(order, size_t(count));
  int32_t first = 0;
  while (first < count) {
    int32_t last = first;
    while (last + 1 < count && size_t(last) + 1 < continues.size() && continues[size_t(last) + 1]) ++last;
    // first and last are 0-based offsets; adding start turns them into 1-based positions.
    SplitRange(text, start + first, start + last, item, font, true);
    first = last + 1;
  }
}

std::vector<TFontItem*> TFontReplacer::FallbackOrder(TCjkLanguage language, bool emoji) const {
  std::vector<TFontItem*> items;
  for (int32_t i = 0; i < FallbackCount(); ++i) items.push_back(FallbackItem(i));
  // Emoji are pictures in colour before they are symbols of a text face.
  if (emoji)
    std::stable_partition(items.begin(), items.end(),
                          [](TFontItem* item) { return IsEmojiFamily(item->Font.FontName); });
  if (language == TCjkLanguage::None) return items;
  // The CJK faces keep their places in the list, filled with the faces of
  // the language first.
  std::vector<size_t> places;
  std::vector<TFontItem*> cjk;
  // Only the CJK faces are reordered, among their own places. For [Arial, Malgun, Segoe, YaHei,
  // YuGothic] and Japanese text, the result is [Arial, YuGothic, Segoe, Malgun, YaHei].
  for (size_t i = 0; i < items.size(); ++i)
    if (LanguageOfFamily(items[i]->Font.FontName) != TCjkLanguage::None) {
      places.push_back(i);
      cjk.push_back(items[i]);
    }
  std::stable_partition(cjk.begin(), cjk.end(),
                        [&](TFontItem* item) { return LanguageOfFamily(item->Font.FontName) == language; });
  for (size_t k = 0; k < places.size(); ++k) items[places[k]] = cjk[k];
  return items;
}

TFontItem* TFontReplacer::NextCandidate(TFontItem* item, const TFontParams& request, bool topLevel,
                                        TCjkLanguage language, bool emoji) {
  // The order depends on the stretch's language and emoji, so an item's position is looked up in
  // this call's list.
  const std::vector<TFontItem*> list = FallbackOrder(language, emoji);
  const int32_t count = int32_t(list.size());
  auto indexOf = [&](TFontItem* wanted) {
    auto found = std::find(list.begin(), list.end(), wanted);
    return found == list.end() ? -1 : int32_t(found - list.begin());
  };
  // At top level the search starts at the head of the list; deeper calls continue after the
  // current item. An item not in the list also starts the search at the head.
  int32_t from = topLevel ? -1 : indexOf(item);
  for (int32_t d = from + 1; d < count; ++d)
    if (list[size_t(d)]->PitchFlag == item->PitchFlag) return list[size_t(d)];
  // Once no later face shares the item's pitch, faces of the other pitch are tried, but only those
  // after the requested font, and only when the requested font has the item's pitch.
  TFontItem* requested = LookupFontItem(request);
  if (!requested || requested->PitchFlag != item->PitchFlag) return nullptr;
  int32_t position = indexOf(requested);
  for (int32_t d = position + 1; d < count; ++d)
    if (list[size_t(d)]->PitchFlag != item->PitchFlag) return list[size_t(d)];
  return nullptr;
}

void TFontReplacer::SplitRange(const UnicodeString& text, int32_t first, int32_t last, TFontItem* item,
                               const TFontParams& request, bool topLevel) {
  // Coverage is loaded here because candidates from the list may not have been loaded yet.
  LoadCoverage(item);
  int32_t style = FontShapeFlags(request.Style);
  int32_t pos = first;
  // A grapheme counts as covered only when every one of its code units is. The pair also gives its
  // length in units, from GraphemeLength up to last.
  auto covered = [&](int32_t at) {
    int32_t length = GraphemeLength(text, at, last);
    return std::make_pair(CountCovered(item, style, text, at, length) == length, length);
  };
  // Each turn takes the longest covered run of whole graphemes, then the longest uncovered run
  // after it.
  while (pos <= last) {
    int32_t n = 0;
    while (pos + n <= last) {
      auto [whole, length] = covered(pos + n);
      if (!whole) break;
      n += length;
    }
    bool accept = true;
    if (n > 0) EmitCoveredRun(text, pos, n, item, request, accept);
    // When the callback refuses the covered run, n keeps that run's length, and the same
    // characters go to the next candidate as if uncovered.
    if (accept) {
      pos += n;
      n = 0;
      while (pos + n <= last) {
        auto [whole, length] = covered(pos + n);
        if (whole) break;
        n += length;
      }
    }
    if (n > 0) {
      // Language and emoji are judged on the uncovered stretch alone and choose the order of the
      // candidates.
      const TCjkLanguage language = CjkLanguageOf(text, pos, pos + n - 1, LocaleId);
      const bool emoji = StartsWithEmoji(text, pos, pos + n - 1);
      if (TFontItem* candidate = NextCandidate(item, request, topLevel, language, emoji)) {
        // topLevel is false, so the candidate's search continues past its own place in the list.
        SplitRange(text, pos, pos + n - 1, candidate, request, false);
      } else {
        bool ignored = true;
        // With no candidate left, the stretch is reported uncovered in the requested font, and any
        // refusal is ignored.
        if (RunCallback) RunCallback(text, pos, n, request, false, ignored);
      }
      pos += n;
    }
  }
}

int32_t TFontReplacer::AscentAt(const UnicodeString& name, double size, uint8_t style) {
  LOGFONTW logFont;
  FillLogFont(logFont, DpiY, name, float(size), style);
  TSelected screen(GdiFontAPI().CreateFontIndirectW(logFont));
  TEXTMETRICW metrics;
  // A font that cannot be made, or whose metrics cannot be read, has ascent 0.
  return screen.Font && GdiFontAPI().GetTextMetricsW(screen.DC, metrics) ? metrics.tmAscent : 0;
}

double TFontReplacer::MatchSizeByAscent(TFontItem* item, const TFontMetrics& target, const TFontParams& request) {
  // The last result is reused when the style and the target's ascent, descent and height equal the
  // stored key.
  if (item->SizeKeySet && item->SizeKeyFlags == request.Style && item->SizeKeyMetrics.Ascent == target.Ascent &&
      item->SizeKeyMetrics.Descent == target.Descent && item->SizeKeyMetrics.Height == target.Height)
    return item->MatchedSize;
  const UnicodeString& name = item->Font.FontName;
  // h is a negative pixel height; at 96 dpi, h = -16 gives 12 points.
  auto sizeOf = [this](int32_t h) { return h * -72.0 / DpiY; };
  // The search starts 10 points above the requested size: 12 points at 96 dpi gives h = -29.
  float start = float(DpiY) * (request.Size + 10.0f) / 72.0f;
  int32_t h = -int32_t(std::nearbyint(start));
  // Makes the font smaller until its ascent fits the target, stopping once h passes 0.
  while (AscentAt(name, sizeOf(h), request.Style) > target.Ascent) {
    ++h;
    if (h > 0) break;
  }
  double size = sizeOf(h);
  // Then makes it larger while the next size still fits, so size ends at the first size whose
  // ascent exceeds the target's, unless h reaches -256 first.
  do {
    size = sizeOf(h - 1);
    if (AscentAt(name, size, request.Style) > target.Ascent) break;
    --h;
  } while (h > -256);
  item->MatchedSize = size;
  item->SizeKeyMetrics = target;
  item->SizeKeyFlags = request.Style;
  item->SizeKeySet = true;
  return size;
}

void TFontReplacer::EmitCoveredRun(const UnicodeString& text, int32_t pos, int32_t n, TFontItem* item,
                                   const TFontParams& request, bool& accept) {
  TFontParams runFont = request;
  // The run keeps the request's size and style and takes only the item's face name.
  runFont.FontName = item->Font.FontName;
  // Every run keeps the requested size, as the system's text drawing does:
  // matching the faces' ascents shrinks the stand-ins whose ascents leave
  // room for tall marks (CJK and Thai to four fifths of the size asked for).
  if (SameText(runFont.FontName, request.FontName)) runFont.FontName = request.FontName;
  accept = true;
  // Without a callback, accept stays true and the run is taken.
  if (RunCallback) RunCallback(text, pos, n, runFont, true, accept);
}

// --- Fallback list -----------------------------------------------------------

std::vector<UnicodeString> FallbackFontNames(int32_t versionCode, int32_t primaryLanguage) {
  std::vector<UnicodeString> names;
  if (versionCode >= wv8) {
    names.assign(std::begin(Windows8Head), std::end(Windows8Head));
    std::vector<UnicodeString> preferred = PreferredTail(primaryLanguage);
    for (const char16_t* name : Windows8Tail)
      if (std::find(preferred.begin(), preferred.end(), name) != preferred.end()) names.push_back(name);
    for (const char16_t* name : Windows8Tail)
      if (std::find(preferred.begin(), preferred.end(), name) == preferred.end()) names.push_back(name);
    return names;
  }
  names.assign(std::begin(OlderHead), std::end(OlderHead));
  // The version codes are compared exactly, so a version that is neither Windows 7 nor Vista gets
  // the head alone.
  if (versionCode == wv7) names.insert(names.end(), std::begin(Windows7Extra), std::end(Windows7Extra));
  if (versionCode == wvVista) names.insert(names.end(), std::begin(VistaExtra), std::end(VistaExtra));
  return names;
}

bool SameFontDesc(const TFontParams& x, const TFontParams& y) { return SameFontFace(x, y); }

void InitWinFontSubstitute() {
  FontReplacer = New<TFontReplacer>();
  // Reading the fallback fonts takes tens of milliseconds: not before the
  // window shows, unless a text needs them.
  AfterFirstPicture([] {
    // The unit's end waits for this work, so the replacer stays meanwhile.
    if (TRef<TFontReplacer> replacer = FontReplacer) replacer->RegisterFallbacks();
  });
}

void DoneWinFontSubstitute() {
  // The deferred registration is finished before the replacer is released.
  FinishWorkAfterFirstPicture();
  FontReplacer = nullptr;
}
