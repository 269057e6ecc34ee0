/*
 * Backs the GDI font calls with logical fonts made from the installed faces. Font handles map to
 * shared fonts, and each device context keeps the handle and font it selected along with its text
 * colours and background mode. Every query first resolves the context's font, falling back to the
 * stock font when the context has none, then reads metrics from the font, maps characters through
 * it or shapes text with it. The stock font gets its handle when the API is built but is matched
 * only on first use. One mutex guards the handle and context maps.
 */
#include "platform/host/HostFonts.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/host/HostFontFaces.h"
#include "platform/host/HostGlyphOutlines.h"
#include "platform/host/HostShaping.h"
#include "platform/host/HostTextDraw.h"

namespace {

// What one device context has selected for text: the handle that SelectFont returns as the
// previous one, the font it resolved to, and the colours and mode that drawing uses.
struct TDcState {
  HFONT FontHandle = 0;
  std::shared_ptr<THostFont> Font;
  THostTextState Text;
};

class THostFontAPI : public TGdiFontAPI {
 public:
  THostFontAPI() {
    // The screen context's handle is taken from the memory GDI, so that GDI must be installed
    // before this object is built.
    ScreenDC = GdiAPIClass ? GdiAPIClass->GetDC(0) : 0;
    // The stock font's handle now, the font when a context first needs it:
    // matching it starts fontconfig, which the program's start need not
    // wait for.
    StockFont = Next += 4;
  }

  HFONT CreateFontIndirectW(const LOGFONTW& font) override { return NewHandle(NewHostFont(font)); }

  HFONT SelectFont(HDC dc, HFONT font) override {
    // The font is resolved before the context's state is touched, so an unknown handle or a null
    // context changes nothing and returns 0.
    std::shared_ptr<THostFont> found = Find(font);
    if (!found || dc == 0) return 0;
    TDcState& state = StateOf(dc);
    // A context that never selected a font reports the stock handle as its previous one, so a
    // caller can restore it with SelectFont.
    HFONT previous = state.FontHandle ? state.FontHandle : StockFont;
    std::lock_guard<std::mutex> guard(Lock);
    state.FontHandle = font;
    state.Font = found;
    return previous;
  }

  bool DeleteFont(HFONT font) override {
    std::lock_guard<std::mutex> guard(Lock);
    if (font == StockFont) return true;
    // Erasing drops only the handle's share of the font; a context that still has it selected
    // keeps its own reference and can go on using it.
    return Fonts.erase(font) > 0;
  }

  bool GetTextMetricsW(HDC dc, TEXTMETRICW& metrics) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font) return false;
    metrics = font->Metrics;
    return true;
  }

  uint32_t GetOutlineTextMetricsW(HDC dc, OUTLINETEXTMETRICW& metrics) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    // A zero otmSize marks a font without outline metrics, and the call then returns 0, as the
    // system does for such fonts.
    if (!font || font->OutlineMetrics.otmSize == 0) return 0;
    metrics = font->OutlineMetrics;
    return metrics.otmSize;
  }

  bool GetCharABCWidthsW(HDC dc, uint32_t first, uint32_t last, ABC* widths) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    // Code points are limited to the basic plane because the range is walked one UTF-16 unit at a
    // time.
    if (!font || !widths || last < first || last > 0xFFFF) return false;
    for (uint32_t c = first; c <= last; ++c) {
      // As the text is drawn: in the font that stands in for a character
      // this one lacks.
      THostFont* drawn = font->FallbackFor(c);
      if (!drawn) drawn = font.get();
      widths[c - first] = drawn->GlyphABC(drawn->GlyphOf(c));
    }
    return true;
  }

  bool GetCharABCWidthsI(HDC dc, uint32_t first, uint32_t count, const uint16_t* glyphs, ABC* widths) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font || !widths) return false;
    // Without a glyph array the indices run on from first, so first 10 with count 3 gives the
    // widths of glyphs 10, 11 and 12.
    for (uint32_t i = 0; i < count; ++i) widths[i] = font->GlyphABC(glyphs ? glyphs[i] : uint16_t(first + i));
    return true;
  }

  bool GetTextExtentPoint32W(HDC dc, const char16_t* text, int32_t count, SIZE& size) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font || count < 0 || (count > 0 && !text)) return false;
    THostShaped shaped;
    ShapeText(*font, text, count, true, shaped, true);
    // The width comes from shaping the whole run, while the height is always the font's full cell
    // height, whatever characters the text holds.
    size = SIZE{shaped.Width, font->Metrics.tmHeight};
    return true;
  }

  uint32_t GetCharacterPlacementW(HDC dc, const char16_t* text, int32_t count, int32_t, GCP_RESULTSW& results,
                                  uint32_t flags) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font || count <= 0 || !text) return 0;
    THostShaped shaped;
    ShapeText(*font, text, count, (flags & GCP_REORDER) != 0, shaped);
    // The caller's arrays hold nGlyphs entries, so shaping that makes more glyphs than that fails
    // outright rather than writing past them.
    if (shaped.Glyphs.size() > results.nGlyphs) return 0;
    // glyphX holds running sums of the advances, so glyphX[g] is the x where glyph g starts;
    // advances 5, 7 and 6 give 0, 5, 12 and 18.
    std::vector<int32_t> glyphX(shaped.Glyphs.size() + 1, 0);
    for (size_t g = 0; g < shaped.Glyphs.size(); ++g) {
      glyphX[g + 1] = glyphX[g] + shaped.Glyphs[g].Advance;
      if (results.lpDx) results.lpDx[g] = shaped.Glyphs[g].Advance;
      if (results.lpGlyphs) results.lpGlyphs[g] = shaped.Glyphs[g].Glyph;
    }
    for (int32_t t = 0; t < count; ++t) {
      if (results.lpOrder) results.lpOrder[t] = shaped.Order[size_t(t)];
      if (results.lpClass) results.lpClass[t] = shaped.Class[size_t(t)];
      // A unit's caret sits where the glyph it maps to begins, so units that share a ligature get
      // the same caret position.
      if (results.lpCaretPos) results.lpCaretPos[t] = glyphX[shaped.Order[size_t(t)]];
    }
    if (results.lpOutString) {
      std::vector<int32_t> units(static_cast<size_t>(count), 0);
      for (int32_t t = 0; t < count; ++t) units[size_t(t)] = t;
      // Units are sorted by the glyph they map to, in a stable sort so units of one glyph keep
      // their order; with Order {2, 1, 0}, "abc" comes out as "cba".
      std::stable_sort(units.begin(), units.end(),
                       [&](int32_t a, int32_t b) { return shaped.Order[size_t(a)] < shaped.Order[size_t(b)]; });
      for (int32_t t = 0; t < count; ++t) results.lpOutString[t] = text[units[size_t(t)]];
    }
    results.nGlyphs = uint32_t(shaped.Glyphs.size());
    results.nMaxFit = count;
    // Packs the width into the low 16 bits and the height into the high 16, the way the system's
    // call returns its extent.
    return (uint32_t(shaped.Width) & 0xFFFF) | (uint32_t(font->Metrics.tmHeight) << 16);
  }

  uint32_t GetGlyphIndicesW(HDC dc, const char16_t* text, int32_t count, uint16_t* glyphs, uint32_t flags) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font || count < 0 || (count > 0 && (!text || !glyphs))) return GDI_ERROR;
    // Unmapped characters become 0xFFFF when the caller asks to see them marked; otherwise they
    // take the glyph of the font's default character.
    uint16_t missing = (flags & GGI_MARK_NONEXISTING_GLYPHS) ? 0xFFFF : font->GlyphOf(font->Metrics.tmDefaultChar);
    for (int32_t i = 0; i < count; ++i) {
      uint16_t glyph = font->GlyphOf(text[i]);
      glyphs[i] = glyph ? glyph : missing;
    }
    return uint32_t(count);
  }

  uint32_t GetGlyphOutlineW(HDC dc, uint32_t ch, uint32_t format, GLYPHMETRICS& metrics, uint32_t bufferSize,
                            void* buffer, const MAT2& matrix) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font) return GDI_ERROR;
    return HostGlyphOutline(*font, ch, format, metrics, bufferSize, buffer, matrix);
  }

  bool GetColorGlyph(HDC dc, uint16_t glyph, TColorGlyphPicture& picture) override {
    picture = TColorGlyphPicture();
    std::shared_ptr<THostFont> font = FontOf(dc);
    return font && font->LoadColorGlyph(glyph, picture);
  }

  uint32_t GetFontUnicodeRanges(HDC dc, TGlyphSet* glyphSet) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font) return 0;
    // The system's record counts UTF-16 units: the basic plane only.
    std::vector<WCRANGE> ranges;
    uint32_t supported = 0;
    // The ranges are sorted, so once one starts above the basic plane every range after it does as
    // well and the loop can stop.
    for (const DWRITE_UNICODE_RANGE& range : font->Face->Coverage()) {
      if (range.first > 0xFFFF) break;
      uint32_t last = std::min<uint32_t>(range.last, 0xFFFF);
      // A record counts at most 0xFFFF characters, so a long range is split into pieces; 0 through
      // 0xFFFF, which is 0x10000 code points, becomes 0xFFFF code points starting at 0 plus one
      // more starting at 0xFFFF.
      for (uint32_t low = range.first; low <= last; low += 0xFFFF) {
        uint32_t n = std::min<uint32_t>(last - low + 1, 0xFFFF);
        ranges.push_back(WCRANGE{char16_t(low), uint16_t(n)});
        supported += n;
      }
    }
    // Sixteen bytes of header plus four bytes for each range record is the size the caller must
    // provide, and it is returned even when no set is passed.
    uint32_t size = 16 + 4 * uint32_t(ranges.size());
    if (glyphSet) {
      glyphSet->cbThis = size;
      glyphSet->flAccel = 0;
      glyphSet->cGlyphsSupported = supported;
      glyphSet->ranges = std::move(ranges);
    }
    return size;
  }

  bool ExtTextOutW(HDC dc, int32_t x, int32_t y, uint32_t options, const TRect* rect, const char16_t* text,
                   int32_t count, const int32_t* dx) override {
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font) return false;
    // Drawing works on a copy of the context's text state, so colour changes made by other calls
    // while the text is drawn do not reach it.
    THostTextState text_state = StateOf(dc).Text;
    return DrawHostText(dc, *font, text_state, x, y, options, rect, text, count, dx);
  }

  COLORREF SetTextColor(HDC dc, COLORREF color) override {
    std::lock_guard<std::mutex> guard(Lock);
    return std::exchange(StateOfLocked(dc).Text.TextColor, color);
  }
  int32_t SetBkMode(HDC dc, int32_t mode) override {
    // Any mode other than the two the system defines is refused with 0, and the context keeps its
    // current mode.
    if (mode != TRANSPARENT && mode != OPAQUE) return 0;
    std::lock_guard<std::mutex> guard(Lock);
    return std::exchange(StateOfLocked(dc).Text.BkMode, mode);
  }
  COLORREF SetBkColor(HDC dc, COLORREF color) override {
    std::lock_guard<std::mutex> guard(Lock);
    return std::exchange(StateOfLocked(dc).Text.BkColor, color);
  }

  int32_t EnumFontFamiliesW(HDC, const TFontFamilyProc& proc) override {
    bool goOn = true;
    for (const THostFamily& family : HostFontFamilies()) {
      LOGFONTW font;
      size_t length = std::min<size_t>(family.Name.size(), LF_FACESIZE - 1);
      std::copy_n(family.Name.data(), length, font.lfFaceName);
      font.lfCharSet = ANSI_CHARSET;
      font.lfPitchAndFamily = family.FixedPitch ? FIXED_PITCH : VARIABLE_PITCH;
      TEXTMETRICW metrics;
      // The TMPF_FIXED_PITCH bit is set for variable-pitch families and cleared for fixed-pitch
      // ones, following the system's reversed meaning of that bit.
      metrics.tmPitchAndFamily = uint8_t((family.FixedPitch ? 0 : TMPF_FIXED_PITCH) |
                                         (family.Scalable ? TMPF_VECTOR | TMPF_TRUETYPE : 0));
      // The callback returns false to stop the enumeration, and the call then returns 0.
      goOn = proc(font, metrics, family.Scalable ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE);
      if (!goOn) break;
    }
    return goOn ? 1 : 0;
  }

  bool GetMessageFont(LOGFONTW& font) override {
    font = LOGFONTW();
    UnicodeString name = HostDefaultSansFamily();
    std::copy_n(name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1), font.lfFaceName);
    font.lfHeight = -12;  // 9 points at 96 DPI
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    return true;
  }

  COLORREF GetSysColor(int32_t index) override {
    if (index == COLOR_BTNFACE) return 0xF0F0F0;
    if (index == COLOR_HIGHLIGHTTEXT) return 0xFFFFFF;
    if (index == COLOR_MENUHILIGHT) return 0xFF9933;  // the usual light blue
    return 0;  // COLOR_BTNTEXT and the rest: black
  }

  bool DWriteCoverageAvailable() override {
    // The answer is worked out once for the lifetime of the API, so families installed after the
    // first call are not seen.
    std::call_once(CollectionOnce, [this] {
      for (const THostFamily& family : HostFontFamilies())
        if (family.Scalable) HasOutlineFamily = true;
    });
    return HasOutlineFamily;
  }

  bool GetUnicodeRangesDW(HDC dc, uint32_t maxCount, DWRITE_UNICODE_RANGE* ranges, uint32_t& actualCount) override {
    actualCount = 0;
    std::shared_ptr<THostFont> font = FontOf(dc);
    if (!font || !font->Face->Scalable) return false;
    const std::vector<DWRITE_UNICODE_RANGE>& coverage = font->Face->Coverage();
    // The full count is reported even when the buffer is missing or too small, so the caller can
    // allocate enough room and call again.
    actualCount = uint32_t(coverage.size());
    if (!ranges || maxCount < actualCount) return false;
    std::copy(coverage.begin(), coverage.end(), ranges);
    return true;
  }

  void EnumFamilyNamesDW(std::vector<UnicodeString>& names) override {
    names.clear();
    for (const THostFamily& family : HostFontFamilies())
      if (family.Scalable) names.push_back(family.Name);
  }

 private:
  HFONT NewHandle(std::shared_ptr<THostFont> font) {
    if (!font) return 0;
    std::lock_guard<std::mutex> guard(Lock);
    // Handles step by 4 from an odd start, so every font handle is odd and the stock font's is the
    // first of them.
    HFONT handle = Next += 4;
    Fonts[handle] = std::move(font);
    return handle;
  }

  std::shared_ptr<THostFont> Stock() {
    std::call_once(StockOnce, [this] {
      LOGFONTW stock;
      // A positive height asks for a 16-pixel cell height, not a 16-pixel em size.
      stock.lfHeight = 16;
      const char16_t* name = u"Arial";
      std::copy(name, name + 5, stock.lfFaceName);
      std::shared_ptr<THostFont> font = NewHostFont(stock);
      std::lock_guard<std::mutex> guard(Lock);
      // When no face is installed the stock handle stays unmapped, so FindMade returns null and
      // every call that depends on the context's font fails.
      if (font) Fonts[StockFont] = std::move(font);
    });
    return FindMade(StockFont);
  }

  std::shared_ptr<THostFont> Find(HFONT font) { return font == StockFont ? Stock() : FindMade(font); }

  std::shared_ptr<THostFont> FindMade(HFONT font) {
    std::lock_guard<std::mutex> guard(Lock);
    auto found = Fonts.find(font);
    return found == Fonts.end() ? nullptr : found->second;
  }

  // The screen context is each thread's own; memory contexts are shared.
  TDcState& StateOfLocked(HDC dc) {
    if (dc == ScreenDC) {
      thread_local TDcState screen;
      return screen;
    }
    // Any other handle gets an entry created on its first use. References into an unordered_map
    // stay valid as later entries are added, so callers can keep using the reference after the
    // lock is released.
    return States[dc];
  }
  TDcState& StateOf(HDC dc) {
    std::lock_guard<std::mutex> guard(Lock);
    return StateOfLocked(dc);
  }

  std::shared_ptr<THostFont> FontOf(HDC dc) {
    if (dc == 0) return nullptr;
    {
      std::lock_guard<std::mutex> guard(Lock);
      TDcState& state = StateOfLocked(dc);
      if (state.Font) return state.Font;
    }
    // The stock font is fetched outside the lock because its first use matches a face, and the
    // once-only setup takes the lock itself.
    return Stock();
  }

  std::mutex Lock;
  HDC ScreenDC = 0;
  HFONT Next = 0x40000001;  // odd: never a bitmap's handle
  HFONT StockFont = 0;
  std::once_flag StockOnce;
  std::unordered_map<HFONT, std::shared_ptr<THostFont>> Fonts;
  std::unordered_map<HDC, TDcState> States;
  std::once_flag CollectionOnce;
  bool HasOutlineFamily = false;
};

THostFontAPI* Instance = nullptr;

}  // namespace

void InitHostFonts() {
  // The faces are set up first, because building the API may go on to create fonts from them.
  InitHostFontFaces();
  Instance = new THostFontAPI();
  GdiFontAPIClass = Instance;
}

void DoneHostFonts() {
  if (GdiFontAPIClass == Instance) GdiFontAPIClass = nullptr;
  // The API is unhooked before it is deleted, and the faces are torn down last, once the fonts
  // that refer to them have been freed.
  delete Instance;
  Instance = nullptr;
  DoneHostFontFaces();
}
