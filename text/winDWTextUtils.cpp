/*
 * Reads a face's Unicode coverage and the system's family names through the GDI font API's
 * DirectWrite calls, and holds the one shared set for wholly covered pages.
 * IsDirectWriteCoverageAvailable asks once and caches the answer in an atomic. InitWinDWTextUtils
 * clears that answer and makes FullBitSet; DoneWinDWTextUtils releases it. GetFontCoverageDW
 * selects the font into the screen DC, asks first for the range count and then for the ranges, and
 * puts the DC back as it was.
 */
#include "text/winDWTextUtils.h"

#include <atomic>
#include <vector>

#include "core/winGdiFontAPI.h"
#include "text/winFontSubstitute.h"
#include "text/winFontUtils.h"

TRef<TFullBitSet> winDWTextUtils::FullBitSet;

namespace {
std::atomic<int32_t> DirectWriteState{0};  // 0 not known yet, 1 yes, -1 no
}

void winDWTextUtils::TBitSet::IncludeRange(int32_t low, int32_t high) {
  for (int32_t i = low; i <= high; ++i) Include(i);
}

bool IsDirectWriteCoverageAvailable() {
  int32_t state = DirectWriteState.load();
  if (state == 0) {
    // A missing API class counts as no, and a no is cached like a yes, so the API is not asked
    // again until InitWinDWTextUtils resets the state.
    state = GdiFontAPIClass && GdiFontAPIClass->DWriteCoverageAvailable() ? 1 : -1;
    DirectWriteState.store(state);
  }
  return state > 0;
}

bool GetFontCoverageDW(const TFontParams& font, TFontUnicodeChars* chars) {
  if (!GdiFontAPIClass) return false;
  TGdiFontAPI& api = GdiFontAPI();
  HDC dc = GdiAPI().GetDC(0);
  HFONT handle = CreateFontFromParams(font);
  HFONT previous = api.SelectFont(dc, handle);
  uint32_t count = 0;
  // Called with no buffer, this only reports the number of ranges into count; the second call
  // fills the vector.
  api.GetUnicodeRangesDW(dc, 0, nullptr, count);
  std::vector<DWRITE_UNICODE_RANGE> ranges(count);
  // A face with zero ranges counts as not read, and chars is left untouched.
  bool read = count > 0 && api.GetUnicodeRangesDW(dc, count, ranges.data(), count);
  if (read)
    for (const DWRITE_UNICODE_RANGE& range : ranges) chars->AddRange(range.first, range.last);
  if (previous) api.SelectFont(dc, previous);
  if (handle) api.DeleteFont(handle);
  GdiAPI().ReleaseDC(0, dc);
  return read;
}

void EnumFontFamiliesDW(TStringList* list) {
  if (!GdiFontAPIClass) return;
  std::vector<UnicodeString> names;
  GdiFontAPI().EnumFamilyNamesDW(names);
  for (UnicodeString& name : names) {
    while (!name.empty() && name.back() < 33) name.pop_back();
    if (name.size() < 32) list->Add(name);
  }
}

void InitWinDWTextUtils() {
  DirectWriteState.store(0);
  // AddRange hands this set to wholly covered pages. While it is null, each page gets its own bit
  // set instead.
  FullBitSet = New<TFullBitSet>();
}

void DoneWinDWTextUtils() { FullBitSet = nullptr; }
