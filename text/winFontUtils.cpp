/*
 * Builds GDI fonts from text-style records at the screen's vertical DPI, measures text with its
 * bearing overhangs, renders text into a bitmap with straight alpha, and wraps the system's
 * character placement with a fallback. Each metric call opens a screen DC with the font selected
 * through TScreenFont and gives both back on return. RenderTextBitmap measures first and draws
 * into a counted DIB filled with the back colour. It recovers alpha when the text is transparent,
 * and copies the pixels into plain memory once too many counted DIBs are alive. InitWinFontUtils
 * must run before the two hooks report anything but false.
 */
#include "text/winFontUtils.h"

#include <algorithm>
#include <cmath>

#include "imaging/SysBitmap.h"
#include "text/winFontSubstitute.h"

// TCountDib::Create raises this and Dispose lowers it, so it holds the number of counted DIBs
// alive; RenderTextBitmap compares it with MaxLiveDibs. It is atomic because the services may be
// called from different threads.
std::atomic<int32_t> LiveDibCount{0};
// Both hooks stay null until InitWinFontUtils installs them; CharacterPlacement and the text
// element test for null before calling.
TFontCoverageHook GetFontCoverageHook = nullptr;
TGlyphABCWidthsHook GetGlyphABCWidthsHook = nullptr;

namespace {

// The two entry points looked up by name; without the font calls of the
// platform they stay unbound and the hooks answer false.
bool HasUnicodeRanges = false;
// InitWinFontUtils sets both together from GdiFontAPIClass and DoneWinFontUtils clears them; the
// installed hooks check them first.
bool HasABCWidthsI = false;

// The screen DC with a font of params selected, given back on every path.
class TScreenFont {
 public:
  // Selecting Font returns the DC's former font, kept in Previous so the destructor can select it
  // again before deleting Font; a GDI font must not be deleted while it is still selected.
  explicit TScreenFont(const TFontParams& params) {
    DC = GdiAPI().GetDC(0);
    Font = CreateFontFromParams(params);
    Previous = GdiFontAPI().SelectFont(DC, Font);
  }
  // Undoes the constructor in reverse order: the old font goes back, the own font is deleted, and
  // the screen DC is released last.
  ~TScreenFont() {
    if (Previous) GdiFontAPI().SelectFont(DC, Previous);
    if (Font) GdiFontAPI().DeleteFont(Font);
    GdiAPI().ReleaseDC(0, DC);
  }
  TScreenFont(const TScreenFont&) = delete;
  TScreenFont& operator=(const TScreenFont&) = delete;

  HDC DC = 0;
  HFONT Font = 0;
  HFONT Previous = 0;
};

bool CoverageByRanges(const TFontParams& font, TFontUnicodeChars* chars) {
  if (!HasUnicodeRanges) return false;
  TScreenFont screen(font);
  // The first query, with no buffer, only reports the needed size; zero there means the font
  // reports no coverage, and the answer is false.
  if (GdiFontAPI().GetFontUnicodeRanges(screen.DC, nullptr) == 0) return false;
  TGlyphSet glyphs;
  // Each range of cGlyphs code points from wcLow adds wcLow to wcLow + cGlyphs − 1, so 0x41 with
  // 26 adds 0x41..0x5A; widening to 32 bits keeps the sum from wrapping at 16 bits.
  if (GdiFontAPI().GetFontUnicodeRanges(screen.DC, &glyphs) != 0)
    for (const WCRANGE& range : glyphs.ranges)
      if (range.cGlyphs > 0) chars->AddRange(range.wcLow, uint32_t(range.wcLow) + range.cGlyphs - 1);
  return true;
}

bool GlyphABCWidths(HDC dc, const uint16_t* glyphs, int32_t start, int32_t count, ABC* abcs) {
  if (!HasABCWidthsI) return false;
  // The glyphs are passed as an array starting at glyphs[start], so the first-index argument is 0;
  // a negative count becomes 0.
  return GdiFontAPI().GetCharABCWidthsI(dc, 0, uint32_t(std::max(count, 0)), glyphs + start, abcs);
}

// Straight alpha from text drawn over the back colour b: per channel the
// opacity that mixes b towards the pixel, the largest of the three, and
// the colour that mix implies.
void RecoverAlpha(TBitmap* bitmap, TFColor back, TFColor text) {
  // Only a TSysBitmap exposes the 32-bit rows; any other bitmap is left untouched.
  auto* sys = dynamic_cast<TSysBitmap*>(bitmap);
  if (!sys) return;
  // The back colour is kept in the B, G, R order of pixel memory so that b[i] pairs with c[i].
  const int32_t b[3] = {back.B, back.G, back.R};
  for (int32_t y = 0; y < bitmap->Height; ++y) {
    TFColorA* row = sys->Rows32(y);
    for (int32_t x = 0; x < bitmap->Width; ++x) {
      TFColorA& p = row[x];
      TFColor colour{p.B, p.G, p.R};
      // A pixel still exactly the back colour was never touched by text and becomes fully clear; a
      // pixel of exactly the text colour becomes opaque.
      if (colour == back) {
        p.A = 0;
        continue;
      }
      if (colour == text) {
        p.A = 255;
        continue;
      }
      const int32_t c[3] = {p.B, p.G, p.R};
      int32_t alpha = 0;
      for (int32_t i = 0; i < 3; ++i) {
        double a = 0;
        // Per channel, the opacity needed to move b to c: over a white back (255), a channel of
        // 128 gives (255 − 128) × 255 / 255 = 127. Each branch divides only by a nonzero value,
        // since c > b forces b < 255 and c < b forces b > 0.
        if (c[i] > b[i]) a = std::nearbyint((c[i] - b[i]) * 255.0 / (255 - b[i]));
        else if (c[i] < b[i]) a = std::nearbyint((b[i] - c[i]) * 255.0 / b[i]);
        alpha = std::max(alpha, int32_t(std::max(a, 0.0)));
      }
      uint8_t out[3];
      // Unmixes the colour using the largest alpha: in that example (128 − 255) × 255 / 127 + 255
      // gives 0, so mid grey over white becomes black at alpha 127. Clamping keeps channels that
      // needed less alpha within 0..255.
      for (int32_t i = 0; i < 3; ++i)
        out[i] = alpha > 0 ? uint8_t(std::clamp(std::nearbyint((c[i] - b[i]) * 255.0 / alpha + b[i]), 0.0, 255.0)) : 0;
      p = TFColorA{out[0], out[1], out[2], uint8_t(std::min(alpha, 255))};
    }
  }
}

}  // namespace

// Both DPI values come from the screen DC, which is released before return.
void GetScreenDpi(int32_t& dpiX, int32_t& dpiY) {
  HDC dc = GdiAPI().GetDC(0);
  dpiX = GdiAPI().GetDeviceCaps(dc, LOGPIXELSX);
  dpiY = GdiAPI().GetDeviceCaps(dc, LOGPIXELSY);
  GdiAPI().ReleaseDC(0, dc);
}

bool FillLogFont(LOGFONTW& logFont, int32_t dpi, const UnicodeString& name, float size, uint8_t style) {
  // lfFaceName holds 32 UTF-16 units including the terminator, so a longer name is replaced; the
  // replacement is short, so the recursion stops after one step.
  if (name.size() >= 32) return FillLogFont(logFont, dpi, u"Arial", size, style);
  // Value-initialising zeroes every field, which also terminates the copied face name.
  logFont = LOGFONTW();
  float points = float(dpi) * size;
  // A negative height asks for the character height in pixels: dpi 96 and size 9 give 864 / 72 =
  // 12, so lfHeight is −12.
  logFont.lfHeight = -int32_t(std::nearbyint(double(points) * (1.0 / 72)));
  logFont.lfWeight = (style & fsBold) ? FW_BOLD : FW_DONTCARE;
  logFont.lfItalic = (style & fsItalic) ? 1 : 0;
  logFont.lfUnderline = (style & fsUnderline) ? 1 : 0;
  logFont.lfStrikeOut = (style & fsStrikeOut) ? 1 : 0;
  logFont.lfCharSet = DEFAULT_CHARSET;
  logFont.lfQuality = PROOF_QUALITY;
  std::copy(name.begin(), name.end(), logFont.lfFaceName);
  return true;
}

// Only the vertical DPI is used; FillLogFont's result needs no check because it always returns
// true.
HFONT CreateFontFromParams(const TFontParams& params) {
  int32_t dpiX = 0, dpiY = 0;
  GetScreenDpi(dpiX, dpiY);
  LOGFONTW logFont;
  FillLogFont(logFont, dpiY, params.FontName, params.Size, params.Style);
  return GdiFontAPI().CreateFontIndirectW(logFont);
}

int32_t MeasureTextRangeDC(HDC dc, const UnicodeString& text, int32_t start, int32_t count, int32_t& leftOverhang,
                           int32_t& rightOverhang) {
  leftOverhang = rightOverhang = 0;
  // Clips count to the characters left from start: a text of 5 with start 4 and count 10 gives
  // count 2. A start below 1, or nothing left, returns width 0 with zero overhangs.
  count = std::min(count, int32_t(text.size()) - start + 1);
  if (start < 1 || count < 1) return 0;
  ABC first, last;
  // A failed ABC query zeroes the record, so that end of the text adds no overhang.
  if (!GdiFontAPI().GetCharABCWidthsW(dc, text[size_t(start - 1)], text[size_t(start - 1)], &first)) first = ABC();
  char16_t lastChar = text[size_t(start + count - 2)];
  if (!GdiFontAPI().GetCharABCWidthsW(dc, lastChar, lastChar, &last)) last = ABC();
  SIZE extent;
  if (!GdiFontAPI().GetTextExtentPoint32W(dc, text.data() + start - 1, count, extent)) extent = SIZE();
  int32_t width = extent.cx;
  // A negative A on the first glyph means ink left of the pen start, and subtracting it widens the
  // result. An extent of 100 with A = −3 and a last C = −2 gives 105, with overhangs −3 and −2.
  if (first.abcA < 0) {
    width -= first.abcA;
    leftOverhang = first.abcA;
  }
  if (last.abcC < 0) {
    width -= last.abcC;
    rightOverhang = last.abcC;
  }
  return width;
}

void GetTextExtentInfo(TTextExtentInfo& info, HDC dc, const UnicodeString& text, int32_t start, int32_t count) {
  info = TTextExtentInfo();
  info.Width = MeasureTextRangeDC(dc, text, start, count, info.LeftOverhang, info.RightOverhang);
  info.BodyWidth = info.Width - info.LeftOverhang - info.RightOverhang;
  TEXTMETRICW metrics;
  // These are the metrics of the font selected in dc; on failure Ascent, Descent and Height stay
  // 0.
  if (GdiFontAPI().GetTextMetricsW(dc, metrics)) {
    info.Ascent = metrics.tmAscent;
    info.Descent = metrics.tmDescent;
    info.Height = metrics.tmHeight;
  }
}

// Transparent mode leaves the background under the glyphs as it is; opaque mode fills each glyph
// cell with BackColor.
void ApplyTextColors(HDC dc, const TFontParams& params) {
  GdiFontAPI().SetTextColor(dc, FColorToColorRef(params.TextColor));
  if (params.Transparent) {
    GdiFontAPI().SetBkMode(dc, TRANSPARENT);
  } else {
    GdiFontAPI().SetBkMode(dc, OPAQUE);
    GdiFontAPI().SetBkColor(dc, FColorToColorRef(params.BackColor));
  }
}

void TWinFontUtils::GetDefaultFontParams(TFontParams& params) {
  LOGFONTW message;
  if (GdiFontAPI().GetMessageFont(message)) {
    UnicodeString name = FaceNameOf(message);
    int32_t dpiX = 0, dpiY = 0;
    GetScreenDpi(dpiX, dpiY);
    uint8_t style = 0;
    if (message.lfWeight >= FW_BOLD) style |= fsBold;
    if (message.lfItalic) style |= fsItalic;
    if (message.lfUnderline) style |= fsUnderline;
    if (message.lfStrikeOut) style |= fsStrikeOut;
    // The name is cut to 31 units, the longest that FillLogFont keeps.
    params.FontName = name.substr(0, 31);
    // −lfHeight is the message font's character height in pixels, converted here to points: −12 at
    // 96 DPI gives 12 / (96 / 72) = 9.
    params.Size = float(-message.lfHeight / (dpiY / 72.0));
    params.Style = style;
  } else {
    // This fallback is used when the system does not report its message font.
    params.FontName = u"MS Sans Serif";
    params.Size = 8.25f;
    params.Style = 0;
  }
  params.TextColor = ColorRefToFColor(GdiFontAPI().GetSysColor(COLOR_BTNTEXT));
  params.BackColor = ColorRefToFColor(GdiFontAPI().GetSysColor(COLOR_BTNFACE));
  params.Transparent = false;
}

void TWinFontUtils::GetFontMetrics(TFontMetrics& metrics, const TFontParams& params) {
  TScreenFont screen(params);
  TEXTMETRICW tm;
  // Metrics are zeroed first, so a failed query gives Height 0, which the font thread treats as a
  // font to skip.
  metrics = TFontMetrics();
  if (GdiFontAPI().GetTextMetricsW(screen.DC, tm)) metrics = TFontMetrics{tm.tmAscent, tm.tmDescent, tm.tmHeight};
}

void TWinFontUtils::GetUnderlineMetrics(const TFontParams& params, int32_t& position, int32_t& thickness) {
  TScreenFont screen(params);
  OUTLINETEXTMETRICW otm;
  position = thickness = 0;
  // Position and thickness stay 0 for a font without outline metrics.
  if (GdiFontAPI().GetOutlineTextMetricsW(screen.DC, otm) != 0) {
    position = otm.otmsUnderscorePosition;
    thickness = otm.otmsUnderscoreSize;
  }
}

int32_t TWinFontUtils::MeasureText(const TFontParams& params, const UnicodeString& text, int32_t start,
                                   int32_t count, int32_t& leftOverhang, int32_t& rightOverhang) {
  TScreenFont screen(params);
  return MeasureTextRangeDC(screen.DC, text, start, count, leftOverhang, rightOverhang);
}

TRef<TImage> TWinFontUtils::RenderTextBitmap(const TFontParams& params, const UnicodeString& text, int32_t start,
                                             int32_t count, TPoint& origin) {
  origin = TPoint{0, 0};
  // A start below 1 moves to 1, and count is clipped as in MeasureTextRangeDC; when nothing is
  // left to draw there is no image.
  if (start < 1) start = 1;
  count = std::min(count, int32_t(text.size()) - start + 1);
  if (count <= 0) return nullptr;

  TTextExtentInfo info;
  {
    // The screen DC is released before drawing, which uses the DIB's own DC.
    TScreenFont screen(params);
    GetTextExtentInfo(info, screen.DC, text, start, count);
  }
  TRect rect{0, 0, 0, info.Height};
  // Transparent text without lines keeps only the body, starting from the left overhang; otherwise
  // the box starts at 0 or further left.
  if (params.Transparent && !(params.Style & (fsUnderline | fsStrikeOut))) {
    rect.Left = info.LeftOverhang;
    rect.Right = info.BodyWidth;
  } else {
    rect.Left = std::min(0, info.LeftOverhang);
    rect.Right = std::max(info.LeftOverhang + info.BodyWidth, info.LeftOverhang + info.BodyWidth + info.RightOverhang);
  }
  // Adds one extra column on the right.
  rect.Right += 1;
  if (params.Style & fsUnderline) {
    int32_t position = 0, thickness = 0;
    GetUnderlineMetrics(params, position, thickness);
    // Extends the box down to the bottom of the underline: Ascent 12, position −2 and thickness 1
    // give 15.
    rect.Bottom = std::max(rect.Bottom, info.Ascent - position + thickness);
  }
  int32_t width = rect.Width(), height = rect.Height();
  if (width <= 0 || height <= 0) return nullptr;

  // Uses 32 bits when transparent, so that an alpha channel exists, and 24 bits otherwise.
  TRef<TDibBitmap> dib = CreateCountedDibBitmap(width, height, params.Transparent ? 32 : 24);
  TFastDIB* fast = dib->Dib;
  for (int32_t y = 0; y < height; ++y) {
    // Every pixel starts as the back colour; RecoverAlpha later recognises untouched pixels by
    // that exact colour.
    if (params.Transparent) std::fill_n(dib->Rows32(y), width, TFColorA{params.BackColor.B, params.BackColor.G, params.BackColor.R, 255});
    else std::fill_n(reinterpret_cast<TFColor*>(dib->Row(y)), width, params.BackColor);
  }
  {
    HFONT font = CreateFontFromParams(params);
    HFONT previous = GdiFontAPI().SelectFont(fast->DC, font);
    GdiFontAPI().SetTextColor(fast->DC, FColorToColorRef(params.TextColor));
    // TRANSPARENT background mode means drawing changes only the glyph pixels over the fill.
    GdiFontAPI().SetBkMode(fast->DC, TRANSPARENT);
    TRect clip{0, 0, width, height};
    // Drawing at −rect.Left, −rect.Top maps the box's top-left corner to pixel (0, 0): with
    // rect.Left at −3, the text starts at x = 3. The clip keeps ink inside the bitmap.
    GdiFontAPI().ExtTextOutW(fast->DC, -rect.Left, -rect.Top, ETO_CLIPPED, &clip, text.data() + start - 1, count,
                             nullptr);
    if (previous) GdiFontAPI().SelectFont(fast->DC, previous);
    GdiFontAPI().DeleteFont(font);
  }
  if (params.Transparent) RecoverAlpha(dib.get(), params.BackColor, params.TextColor);
  // Tells the caller where the bitmap's top-left corner lies relative to the text origin.
  origin = TPoint{rect.Left, rect.Top};

  TRef<TBitmap> result = dib;
  // When too many counted DIBs are alive, the pixels move into a plain memory bitmap, so the
  // returned image holds no counted DIB.
  if (LiveDibCount.load() > MaxLiveDibs) {
    TRef<TSysDirectWrapper> plain = NewDirectWrapper(width, height, dib->PixelFormat);
    // Row length in bytes: a width of 10 at 24 bits gives 30.
    size_t rowBytes = size_t(width) * size_t(params.Transparent ? 4 : 3);
    for (int32_t y = 0; y < height; ++y) std::copy_n(dib->Row(y), rowBytes, plain->Row(y));
    result = plain;
  }
  return ImageFromBitmap(result.get(), true, UnicodeString());
}

void TCountDib::Create() {
  // The count rises only after the base creation, and Dispose lowers it before the base teardown,
  // so each created DIB is counted once.
  TFastDIB::Create();
  LiveDibCount.fetch_add(1);
}

void TCountDib::Dispose() {
  LiveDibCount.fetch_sub(1);
  TFastDIB::Dispose();
}

TRef<TDibBitmap> CreateCountedDibBitmap(int32_t width, int32_t height, int32_t bitCount) {
  TRef<TCountDib> dib = New<TCountDib>();
  // The DIB is sized before the bitmap is made from it.
  dib->SetSize(width, height, bitCount);
  return dib->CreateBitmap(true);
}

void InitWinFontUtils() {
  // Both entry points are taken as present exactly when the GDI font interface exists.
  HasUnicodeRanges = HasABCWidthsI = GdiFontAPIClass != nullptr;
  GetFontCoverageHook = &CoverageByRanges;
  GetGlyphABCWidthsHook = &GlyphABCWidths;
  FontUtils = New<TWinFontUtils>();
}

// The hooks stay installed but answer false from here on.
void DoneWinFontUtils() { HasUnicodeRanges = HasABCWidthsI = false; }

// 10 characters give 15 + 16 = 31 glyph slots.
int32_t GlyphCapacity(int32_t count) { return (count * 3) / 2 + 16; }

void CharacterPlacement(TCharacterPlacement& result, HDC dc, const char16_t* text, int32_t count, uint32_t flags,
                        uint32_t arrays) {
  result = TCharacterPlacement();
  if (count <= 0) return;
  size_t chars = size_t(count), glyphs = size_t(GlyphCapacity(count));
  GCP_RESULTSW gcp;
  // Each array is allocated and handed to the call only when its bit is set in arrays; the others
  // stay null.
  if (arrays & gaOutString) gcp.lpOutString = (result.OutString.assign(chars, 0), result.OutString.data());
  if (arrays & gaOrder) gcp.lpOrder = (result.Order.assign(chars, 0xFFFFFFFF), result.Order.data());
  if (arrays & gaDx) gcp.lpDx = (result.Dx.assign(glyphs, -1), result.Dx.data());
  if (arrays & gaCaretPos) gcp.lpCaretPos = (result.CaretPos.assign(chars, 0), result.CaretPos.data());
  if (arrays & gaClass) gcp.lpClass = (result.Class.assign(chars, 0), result.Class.data());
  if (arrays & gaGlyphs) gcp.lpGlyphs = (result.Glyphs.assign(glyphs, 0), result.Glyphs.data());
  // Glyph capacity going in; on success the call leaves the real glyph count here.
  gcp.nGlyphs = uint32_t(glyphs);
  gcp.nMaxFit = count;
  result.Ok = GdiFontAPI().GetCharacterPlacementW(dc, text, count, count, gcp, flags) != 0;
  if (result.Ok) {
    result.GlyphCount = gcp.nGlyphs;
    return;
  }
  // The fallback fills only order, advances, caret positions and glyphs; a request for text or
  // classes alone returns with those arrays as allocated.
  if (!(arrays & (gaOrder | gaDx | gaCaretPos | gaGlyphs))) return;
  // The glyph-index call needs a buffer even when glyphs were not asked for.
  if (result.Glyphs.empty()) result.Glyphs.assign(glyphs, 0);
  // One glyph per character, with order 0, 1, 2, … and zero advances until the widths below
  // succeed.
  result.GlyphCount = uint32_t(count);
  for (size_t j = 0; j < chars; ++j) {
    if (arrays & gaOrder) result.Order[j] = uint32_t(j);
    if (arrays & gaDx) result.Dx[j] = 0;
    if (arrays & gaCaretPos) result.CaretPos[j] = 0;
  }
  // Missing glyphs come back as 0xFFFF; if this call fails, the identity order and zero advances
  // remain.
  if (GdiFontAPI().GetGlyphIndicesW(dc, text, count, result.Glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
    return;
  std::vector<ABC> abcs(chars);
  if (!GetGlyphABCWidthsHook || !GetGlyphABCWidthsHook(dc, result.Glyphs.data(), 0, count, abcs.data())) return;
  for (size_t k = 0; k < chars; ++k) {
    // The advance is A + B + C, so A = 1, B = 7 and C = −1 give 7. CaretPos gets each glyph's own
    // advance, not a running sum.
    int32_t advance = abcs[k].abcA + int32_t(abcs[k].abcB) + abcs[k].abcC;
    if (arrays & gaDx) result.Dx[k] = advance;
    if (arrays & gaCaretPos) result.CaretPos[k] = advance;
  }
}

std::vector<bool> ContinuesOnScreen(const std::vector<uint32_t>& order, size_t count) {
  // Count is clipped to the order's length; entry 0 is always false.
  count = std::min(count, order.size());
  std::vector<bool> continues(count, false);
  // The distinct order values, sorted, are the first glyphs of the clusters; end gives the next
  // cluster's first glyph, or UINT32_MAX for the last cluster.
  std::vector<uint32_t> starts(order.begin(), order.begin() + std::ptrdiff_t(count));
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  auto end = [&](uint32_t start) {
    auto next = std::upper_bound(starts.begin(), starts.end(), start);
    return next == starts.end() ? UINT32_MAX : *next;
  };
  for (size_t t = 1; t < count; ++t) {
    const uint32_t before = order[t - 1], here = order[t];
    // Order {0, 2, 1} gives starts {0, 1, 2}. Unit 1 (0 then 2) is false, since end(0) = 1 and
    // end(2) = UINT32_MAX; unit 2 (2 then 1) is true, since end(1) = 2.
    continues[t] = here == before || end(before) == here || end(here) == before;
  }
  return continues;
}
