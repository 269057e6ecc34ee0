/*
 * Lays out a text element as font runs shaped by the system's character placement. Relayout splits
 * the text into runs through FontReplacer while holding LayoutLock. With several runs, LayoutRuns
 * then splits and sorts them into display order in ReorderRuns, and shapes each run in turn in
 * ShapeRun; this appends to GlyphIndexes and fills CaretPos, CharToGlyph and the ink box at the
 * running pen x. The bidi embedding state passes from run to run as an embedding character placed
 * before each run's text. Per-glyph ABC widths and offsets are worked out only on request by
 * PlaceRunOfGlyph and cached for one run in Placed, while TWinFontThread lists the font families
 * in the background.
 */
#include "text/winTextElement.h"

#include <algorithm>
#include <cmath>

#include "core/sxSysInfo.h"
#include "text/winFontUtils.h"

namespace {

// Held only while FontReplacer splits the text; InitWinTextElement creates it.
TLock LayoutLock;

// ReorderRuns and ShapeRun use LayoutFlags; PlaceRunOfGlyph uses GlyphInfoFlags, which is the same
// set without GCP_CLASSIN.
constexpr uint32_t LayoutFlags = GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC | GCP_CLASSIN;
constexpr uint32_t GlyphInfoFlags = GCP_REORDER | GCP_GLYPHSHAPE | GCP_LIGATE | GCP_DIACRITIC;

// The font of params selected into dc for a scope.
class TSelectedFont {
 public:
  TSelectedFont(HDC dc, const TFontParams& params) : DC(dc) {
    Font = CreateFontFromParams(params);
    // When the font cannot be created nothing is selected, so the destructor has nothing to
    // restore or delete.
    Previous = Font ? GdiFontAPI().SelectFont(DC, Font) : 0;
  }
  ~TSelectedFont() {
    if (Previous) GdiFontAPI().SelectFont(DC, Previous);
    if (Font) GdiFontAPI().DeleteFont(Font);
  }
  TSelectedFont(const TSelectedFont&) = delete;
  TSelectedFont& operator=(const TSelectedFont&) = delete;

 private:
  HDC DC;
  HFONT Font = 0;
  HFONT Previous = 0;
};

// Places a run's text s in dc's font as the layout shapes it. White space
// ending a run inside the line keeps the direction of its run (the line's
// end rule does not apply there): a mark of that direction follows it while
// shaping, and its glyph is dropped after.
void PlaceRunText(TCharacterPlacement& p, HDC dc, UnicodeString s, const TTextRun& run, bool endsLine, uint32_t flags,
                  uint32_t arrays) {
  // U+200F is the right-to-left mark and U+200E the left-to-right mark.
  if (!endsLine) s += run.RightToLeft ? char16_t(0x200F) : char16_t(0x200E);
  CharacterPlacement(p, dc, s.data(), int32_t(s.size()), flags, arrays);
  // There is nothing to remove at a line end, or when the order does not have exactly one entry
  // per unit.
  if (endsLine || p.Order.size() != s.size()) return;
  const size_t mark = s.size() - 1;
  const uint32_t glyph = p.Order[mark];
  // A glyph of its own (not shared with the run's last cluster) goes.
  if (!(mark > 0 && p.Order[mark - 1] == glyph) && glyph < p.GlyphCount) {
    // Removing a glyph shifts every later glyph number down: order {2, 1, 0} with the mark on
    // glyph 0 becomes {1, 0, 0}, and {1, 0} after the pop.
    if (glyph < p.Glyphs.size()) p.Glyphs.erase(p.Glyphs.begin() + glyph);
    if (glyph < p.Dx.size()) p.Dx.erase(p.Dx.begin() + glyph);
    for (uint32_t& o : p.Order)
      if (o > glyph) --o;
    --p.GlyphCount;
  }
  // Order and Class are per unit, so they lose the mark's entry whether or not its glyph was
  // shared.
  p.Order.pop_back();
  if (p.Class.size() > mark) p.Class.erase(p.Class.begin() + std::ptrdiff_t(mark));
}

}  // namespace

// States 1 to 4 stand for the embedding and override characters U+202A, U+202B, U+202D and U+202E;
// 0 means none and gives no character.
char16_t EmbeddingChar(int32_t state) {
  switch (state) {
    case 1: return 0x202A;
    case 2: return 0x202B;
    case 3: return 0x202D;
    case 4: return 0x202E;
    default: return 0;
  }
}

// The last of the four characters found in chars sets the state, and any other character leaves it
// unchanged, so a state reaches past the run that set it.
int32_t UpdateBidiState(const char16_t* chars, int32_t count, int32_t state) {
  for (int32_t i = 0; i < count; ++i) {
    switch (chars[i]) {
      case 0x202A: state = 1; break;
      case 0x202B: state = 2; break;
      case 0x202D: state = 3; break;
      case 0x202E: state = 4; break;
      default: break;
    }
  }
  return state;
}

void TWinTextElement::Create(const TFontParams& font, int32_t bidiState) {
  TTextElementEx::Create(font, bidiState);
  if (Font.Size <= 0) Font.Size = 8.0f;
}

void TWinTextElement::Dispose() {
  // Clears the layout state and the cached run before the base class is disposed.
  Placed = TPlacedRun();
  Runs = {};
  CaretPos = {};
  CharToGlyph = {};
  GlyphIndexes = {};
  TTextElementEx::Dispose();
}

// The callbacks are used only when both are set; Release makes the same test, so each DC goes back
// the way it came.
HDC TWinTextElement::Acquire() { return AcquireDC && ReleaseDC ? AcquireDC() : GdiAPI().GetDC(0); }

void TWinTextElement::Release(HDC dc) {
  if (AcquireDC && ReleaseDC) ReleaseDC(dc);
  else GdiAPI().ReleaseDC(0, dc);
}

void TWinTextElement::GetFontMetrics(TFontMetrics& metrics) {
  // Height 0 marks an empty cache; a failed query leaves it at 0, so the next call queries again.
  if (MetricsCache.Height == 0) {
    HDC dc = Acquire();
    {
      TSelectedFont selected(dc, Font);
      TEXTMETRICW tm;
      if (GdiFontAPI().GetTextMetricsW(dc, tm)) MetricsCache = TFontMetrics{tm.tmAscent, tm.tmDescent, tm.tmHeight};
    }
    Release(dc);
  }
  metrics = MetricsCache;
}

TCharSpan TWinTextElement::GetCharSpan(int32_t n) {
  if (CaretPos.empty()) return TCharSpan{};
  n = std::clamp(n, 0, Length);
  // Character n (1-based, clamped to 0..Length) spans CaretPos[n − 1] to CaretPos[n]; n of 0 gives
  // an empty span at the first caret.
  if (n < 1) return TCharSpan{CaretPos[0], CaretPos[0]};
  return TCharSpan{CaretPos[size_t(n - 1)], CaretPos[size_t(n)]};
}

bool TWinTextElement::IsClusterContinuation(int32_t n) {
  if (n <= 1 || n > Length || CharToGlyph.size() < size_t(n)) return false;
  // Character n continues a cluster when it maps to the same glyph as character n − 1: CharToGlyph
  // {0, 0, 1} makes character 2 a continuation and character 3 not.
  return CharToGlyph[size_t(n - 2)] == CharToGlyph[size_t(n - 1)];
}

int32_t TWinTextElement::GetUnderlineThickness() {
  HDC dc = Acquire();
  int32_t thickness = 0;
  {
    TSelectedFont selected(dc, Font);
    OUTLINETEXTMETRICW otm;
    // Thickness stays zero when the font has no outline metrics; the font is released before the
    // DC.
    if (GdiFontAPI().GetOutlineTextMetricsW(dc, otm) != 0) thickness = otm.otmsUnderscoreSize;
  }
  Release(dc);
  return thickness;
}

int32_t TWinTextElement::GetUnderlinePosition() {
  HDC dc = Acquire();
  int32_t position = 0;
  {
    TSelectedFont selected(dc, Font);
    OUTLINETEXTMETRICW otm;
    if (GdiFontAPI().GetOutlineTextMetricsW(dc, otm) != 0) position = otm.otmsUnderscorePosition;
  }
  Release(dc);
  return position;
}

int32_t TWinTextElement::MeasureRange(int32_t start, int32_t count) {
  // start is 1-based while CharStart is 0-based. The first run whose end reaches start is taken,
  // or the last run when none does.
  if (RunCount < 1 || count <= 0) return 0;
  int32_t first = RunCount - 1;
  for (int32_t i = 0; i < RunCount; ++i)
    if (Runs[size_t(i)].CharStart + Runs[size_t(i)].CharCount >= start) {
      first = i;
      break;
    }
  int32_t last = start + count - 1;
  int32_t summed = 0, width = 0;
  HDC dc = Acquire();
  for (int32_t i = first; i < RunCount && summed < count; ++i) {
    const TTextRun& run = Runs[size_t(i)];
    // Each run contributes the part of the range it holds, measured in its own font. Runs [0, 3)
    // and [3, 6) with start 3 and count 3 give a part of 1 from the first run and 2 from the
    // second, and the loop ends once all 3 are summed.
    int32_t partStart = std::max(start, run.CharStart + 1);
    int32_t partEnd = std::min(last, run.CharStart + run.CharCount);
    int32_t part = partEnd - partStart + 1;
    if (partStart <= 0 || part <= 0) continue;
    // The font is selected inside the loop, so each run's font is restored and deleted before the
    // next one is selected.
    TSelectedFont selected(dc, run.Font);
    SIZE extent;
    if (GdiFontAPI().GetTextExtentPoint32W(dc, Text.data() + partStart - 1, part, extent)) width += extent.cx;
    summed += part;
  }
  Release(dc);
  return width;
}

void TWinTextElement::GetTextExtent(TTextExtent& extent) {
  // An empty element has no ink and zero width.
  if (Length == 0) extent = TTextExtent();
  else extent = TTextExtent{InkLeft, InkWidth, RightBearing, TotalWidth};
}

TRef<TTextElement> TWinTextElement::CopyRange(int32_t start, int32_t count) {
  // The copy shares the DC callbacks; inserting at 0 is clamped to position 1 and lays out the
  // copy.
  TRef<TWinTextElement> copy = New<TWinTextElement>(Font, BidiState);
  copy->AcquireDC = AcquireDC;
  copy->ReleaseDC = ReleaseDC;
  copy->InsertText(0, Text, start, count);
  return copy;
}

void TWinTextElement::GetDrawRect(TRect& rect, TPoint pt) {
  TTextElementEx::GetDrawRect(rect, pt);
  // Adds one more pixel column on Vista and later.
  if (GetWindowsVersion() >= wvVista) rect.Right += 1;
}

void TWinTextElement::InsertText(int32_t pos, const UnicodeString& source, int32_t sourceStart, int32_t count) {
  // The source range and position are clamped rather than rejected: a sourceStart of 0 becomes 1,
  // and a position past the end appends. Every insertion lays out the whole text again.
  if (source.empty()) return;
  int32_t sourceLength = int32_t(source.size());
  sourceStart = std::clamp(sourceStart, 1, sourceLength);
  count = std::clamp(count, 0, sourceLength - sourceStart + 1);
  pos = std::clamp(pos, 1, int32_t(Text.size()) + 1);
  Text.insert(size_t(pos - 1), source, size_t(sourceStart - 1), size_t(count));
  Relayout();
}

void TWinTextElement::AddRun(const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font,
                             bool covered, bool& accept) {
  accept = true;
  // Only covered runs go through RunFilter, which can refuse them; uncovered runs always get a
  // fixed face.
  if (covered && RunFilter) RunFilter(text, start, count, font, covered, accept);
  if (!accept) return;
  TTextRun run;
  run.Font = font;
  if (!covered) run.Font.FontName = u"Wingdings";
  // CharStart is stored 0-based.
  run.CharStart = start - 1;
  run.CharCount = count;
  run.Covered = covered;
  // Runs grows by doubling from at least 4 entries, while RunCount is the number in use.
  if (size_t(RunCount) >= Runs.size()) Runs.resize(std::max<size_t>(4, Runs.size() * 2));
  Runs[size_t(RunCount++)] = run;
}

void TWinTextElement::Relayout() {
  Placed = TPlacedRun();
  Length = int32_t(Text.size());
  GlyphCount = RunCount = InkLeft = InkWidth = RightBearing = TotalWidth = 0;
  // All layout results are reset first, so an empty or unsplit layout leaves zeros.
  CharToGlyph.assign(size_t(Length), 0);
  PrefixWidths = {};
  SuffixWidths = {};
  if (Length == 0) {
    // Empty text still has one caret, at 0.
    CaretPos.assign(1, 0);
    return;
  }
  {
    TLockGuard guard(LayoutLock);
    // Without a FontReplacer no run is added, and LayoutRuns returns at once with every caret at
    // 0.
    if (FontReplacer)
      FontReplacer->SplitRuns(Text, 1, Length, Font,
                              [this](const UnicodeString& text, int32_t start, int32_t count, const TFontParams& font,
                                     bool covered, bool& accept) { AddRun(text, start, count, font, covered, accept); });
  }
  // One caret per character, plus the end caret.
  CaretPos.assign(size_t(Length) + 1, 0);
  LayoutRuns();
}

void TWinTextElement::LayoutRuns() {
  if (Length < 1 || RunCount < 1) return;
  // Starts at the extremes so that the first glyph sets both sides of the ink box.
  InkLeft = 2147483647;
  int32_t inkRight = -2147483647;
  TotalWidth = 0;
  GlyphIndexes.assign(size_t(Length), 0);
  CaretPos.assign(size_t(Length) + 1, 0);
  CharToGlyph.assign(size_t(Length), 0);
  GlyphCount = 0;
  HDC dc = Acquire();
  // The DC is released on an exception as well before the exception is passed on.
  try {
    // Only several runs need splitting and sorting into display order.
    if (RunCount > 1) ReorderRuns(dc);
    int32_t state = BidiState;
    for (int32_t i = 0; i < RunCount; ++i) {
      TTextRun& run = Runs[size_t(i)];
      {
        TSelectedFont selected(dc, run.Font);
        // Runs are shaped left to right at the pen x reached so far, each in its own font.
        ShapeRun(size_t(i), TotalWidth, dc, state, inkRight);
      }
      TotalWidth += run.Width;
      // The next run starts in the state that this run's text leaves.
      if (i + 1 < RunCount) state = UpdateBidiState(Text.data() + run.CharStart, run.CharCount, state);
      GlyphCount += run.GlyphCount;
    }
  } catch (...) {
    Release(dc);
    throw;
  }
  Release(dc);
  if (inkRight < InkLeft) inkRight = InkLeft = 0;  // no glyph at all
  InkWidth = inkRight - InkLeft;
  // A TotalWidth of 100 with ink ending at 97 gives a right bearing of 3.
  RightBearing = TotalWidth - inkRight;
}

void TWinTextElement::ReorderRuns(HDC dc) {
  // The whole text is placed once in the element's font, led by the embedding character of
  // BidiState; that character's order entry is dropped again.
  UnicodeString s = Text;
  char16_t embedding = EmbeddingChar(BidiState);
  if (embedding) s.insert(s.begin(), embedding);
  TCharacterPlacement placement;
  {
    TSelectedFont selected(dc, Font);
    CharacterPlacement(placement, dc, s.data(), int32_t(s.size()), LayoutFlags, gaOrder | gaClass | gaGlyphs);
  }
  std::vector<uint32_t> order(placement.Order.begin() + (embedding ? 1 : 0), placement.Order.end());
  const std::vector<bool> continues = ContinuesOnScreen(order, order.size());
  // A run is cut at its first unit that does not continue the one before it on screen. The rest
  // goes to the end of Runs, where the outer loop meets it later and cuts it again if needed.
  for (int32_t r = 0; r < RunCount; ++r) {
    for (int32_t j = 1; j < Runs[size_t(r)].CharCount; ++j) {
      int32_t at = Runs[size_t(r)].CharStart + j;
      if (size_t(at) >= continues.size() || continues[size_t(at)]) continue;
      TTextRun rest = Runs[size_t(r)];
      rest.CharStart += j;
      rest.CharCount -= j;
      Runs[size_t(r)].CharCount = j;
      if (size_t(RunCount) >= Runs.size()) Runs.resize(Runs.size() * 2);
      Runs[size_t(RunCount++)] = rest;
      break;
    }
  }
  // The key is the display position of the run's leftmost cluster.
  auto key = [&](const TTextRun& run) {
    return std::min(order[size_t(run.CharStart)], order[size_t(run.CharStart + run.CharCount - 1)]);
  };
  // A run whose first cluster lies right of its last reads right to left.
  for (int32_t r = 0; r < RunCount; ++r) {
    TTextRun& run = Runs[size_t(r)];
    run.RightToLeft = order[size_t(run.CharStart)] > order[size_t(run.CharStart + run.CharCount - 1)];
  }
  // A bubble sort on that key puts the runs in left-to-right display order; runs with equal keys
  // keep their order.
  for (int32_t pass = 0; pass < RunCount; ++pass)
    for (int32_t i = 0; i + 1 < RunCount - pass; ++i)
      if (key(Runs[size_t(i) + 1]) < key(Runs[size_t(i)])) std::swap(Runs[size_t(i)], Runs[size_t(i) + 1]);
}

void TWinTextElement::ShapeRun(size_t index, int32_t x, HDC dc, int32_t state, int32_t& inkRight) {
  TTextRun& run = Runs[index];
  UnicodeString s;
  char16_t embedding = EmbeddingChar(state);
  if (embedding) s += embedding;
  s.append(Text, size_t(run.CharStart), size_t(run.CharCount));
  TCharacterPlacement p;
  PlaceRunText(p, dc, s, run, run.CharStart + run.CharCount >= Length, LayoutFlags,
               gaOrder | gaDx | gaClass | gaGlyphs);
  std::vector<uint32_t>& order = p.Order;
  std::vector<int32_t>& dx = p.Dx;
  std::vector<uint8_t>& cls = p.Class;
  std::vector<uint16_t>& g = p.Glyphs;
  int32_t glyphs = int32_t(p.GlyphCount);
  // Removes what the embedding character added: if it took glyph 0, the other units' glyphs shift
  // down by one, and the first entries of Dx, Class and Glyphs go.
  if (embedding) {
    if (order[0] == 0)
      for (size_t t = 1; t < order.size(); ++t) --order[t];
    order.erase(order.begin());
    dx.erase(dx.begin());
    cls.erase(cls.begin());
    g.erase(g.begin());
    glyphs = std::max(glyphs - 1, 0);
  }
  int32_t chars = run.CharCount;
  // Glyph arrays are never read past what they hold, whatever the order
  // entries say.
  int32_t maxGlyphs = std::min<int32_t>((chars * 3) / 2 + 16, int32_t(g.size()));
  int32_t end = 0;
  for (int32_t t = 0; t < chars; ++t) {
    // Each order entry is clamped, then made global by adding the glyphs of earlier runs, so a
    // run's glyph 2 after 10 earlier glyphs is 12.
    int32_t o = int32_t(std::min<uint32_t>(order[size_t(t)], uint32_t(maxGlyphs - 1)));
    order[size_t(t)] = uint32_t(o);
    CharToGlyph[size_t(run.CharStart + t)] = GlyphCount + o;
    end = std::max(end, o + 1);
  }
  while (end < maxGlyphs && g[size_t(end)] != 0) ++end;
  // end was first carried past the last cluster's first glyph over the nonzero glyph indexes that
  // follow, so trailing glyphs count too; the buffer keeps room for at least the reported glyph
  // count.
  size_t needed = size_t(GlyphCount) + size_t(std::max(end, glyphs));
  if (GlyphIndexes.size() < needed) GlyphIndexes.resize(needed, 0);
  std::copy_n(g.begin(), end, GlyphIndexes.begin() + GlyphCount);
  run.GlyphCount = glyphs;

  std::vector<ABC> abcs(static_cast<size_t>(end));
  // Without the hook, or when it fails, every width is zero and the ink box shrinks to pen
  // positions.
  if (!GetGlyphABCWidthsHook || !GetGlyphABCWidthsHook(dc, g.data(), 0, end, abcs.data()))
    std::fill(abcs.begin(), abcs.end(), ABC());
  int32_t pen = 0;
  // A glyph's ink runs from pen + A to pen + A + B: x 0, pen 10, A −1 and B 8 give 9 to 17. The
  // pen then moves by the placement's advance.
  for (int32_t w = 0; w < end; ++w) {
    const ABC& abc = abcs[size_t(w)];
    InkLeft = std::min(InkLeft, x + pen + abc.abcA);
    inkRight = std::max(inkRight, x + pen + abc.abcA + int32_t(abc.abcB));
    pen += dx[size_t(w)];
  }
  run.Width = pen;

  // Marks the first glyph of each cluster.
  std::vector<bool> starts(size_t(maxGlyphs), false);
  for (int32_t t = 0; t < chars; ++t) starts[order[size_t(t)]] = true;
  std::vector<int32_t> offsets(size_t(std::max(end, 1)), 0);
  // Offsets are the running sum of advances: Dx {5, 7, 6} gives {0, 5, 12}.
  for (int32_t w = 1; w < end; ++w) offsets[size_t(w)] = offsets[size_t(w) - 1] + dx[size_t(w) - 1];
  // The caret of a right-to-left cluster sits at its right edge.
  auto clusterWidth = [&](int32_t glyph) {
    int32_t width = dx[size_t(glyph)];
    for (int32_t w = glyph + 1; w < end && !starts[size_t(w)]; ++w) width += dx[size_t(w)];
    return width;
  };
  for (int32_t t = 0; t < chars; ++t) {
    // Only the first unit of a cluster moves the caret, so no cluster is shifted twice.
    if (t > 0 && order[size_t(t) - 1] == order[size_t(t)]) continue;
    int32_t glyph = int32_t(order[size_t(t)]);
    // Classes are read by glyph number here, falling back to entry 0; state 4 is the right-to-left
    // override. With the offsets above, a cluster at glyph 1 of width 7 gets a caret at 5 + 7 =
    // 12.
    if (glyph < end && (cls[size_t(glyph) < cls.size() ? size_t(glyph) : 0] == GCPCLASS_ARABIC || state == 4))
      offsets[size_t(glyph)] += clusterWidth(glyph);
  }
  // Each unit's caret is the run's x plus the offset of its glyph.
  for (int32_t t = 0; t < chars; ++t)
    CaretPos[size_t(run.CharStart + t)] = x + offsets[std::min<size_t>(order[size_t(t)], offsets.size() - 1)];
  // The last run also sets the end caret one cluster away from the last unit's caret: 40 with a
  // cluster of 6 gives 46, or 34 when right to left.
  if (run.CharStart + chars == Length && chars > 0) {
    int32_t glyph = int32_t(order[size_t(chars) - 1]);
    int32_t last = glyph < end ? clusterWidth(glyph) : 0;
    if (cls[size_t(chars) - 1] == GCPCLASS_ARABIC || state == 4) last = -last;
    CaretPos[size_t(Length)] = CaretPos[size_t(Length) - 1] + last;
  }
}

void TWinTextElement::GetGlyphInfo(int32_t n, TGlyphInfo& info) {
  info = TGlyphInfo();
  // Glyph numbers out of range leave the info zeroed.
  if (n < 0 || n >= int32_t(GlyphIndexes.size())) return;
  info.GlyphIndex = GlyphIndexes[size_t(n)];
  // The element's font stands until the glyph's run is found.
  info.FontKey = FontKeyOf(Font.FontName, Font.Style);
  info.Size = Font.Size;
  const TPlacedRun* placed = PlaceRunOfGlyph(n);
  if (!placed) return;
  const TTextRun& run = Runs[size_t(placed->Index)];
  // n becomes the glyph's index within its run.
  n -= placed->GlyphBase;
  info.FontKey = FontKeyOf(run.Font.FontName, run.Font.Style);
  info.Size = run.Font.Size;
  info.Ascent = placed->Ascent;
  info.Descent = placed->Descent;
  info.X = placed->X + placed->Offsets[std::min(size_t(n), placed->Offsets.size() - 1)];
  if (placed->HaveAbc) {
    info.A = placed->Abcs[size_t(n)].abcA;
    info.B = int32_t(placed->Abcs[size_t(n)].abcB);
    info.C = placed->Abcs[size_t(n)].abcC;
  } else if (size_t(n) < placed->Dx.size()) {
    // Without ABC widths, the whole advance is reported as B.
    info.B = placed->Dx[size_t(n)];
  }
  info.Advance = info.A + info.B + info.C;
  info.Height = info.Ascent + info.Descent;
}

const TWinTextElement::TPlacedRun* TWinTextElement::PlaceRunOfGlyph(int32_t n) {
  // The cached run answers when n lies within it.
  if (Placed.Index >= 0 && n >= Placed.GlyphBase && n < Placed.GlyphBase + Runs[size_t(Placed.Index)].GlyphCount)
    return &Placed;
  int32_t glyphBase = 0, x = 0, i = 0;
  // Skips whole runs, summing their widths and glyph counts: glyph counts {3, 4} with n 5 stop at
  // run 1 with base 3, and n becomes 2 within that run.
  for (; i < RunCount && Runs[size_t(i)].GlyphCount <= n - glyphBase; ++i) {
    x += Runs[size_t(i)].Width;
    glyphBase += Runs[size_t(i)].GlyphCount;
  }
  if (i >= RunCount) return nullptr;
  const TTextRun& run = Runs[size_t(i)];
  // A run is shaped once for all of its glyphs: shaping it again for each
  // glyph costs the square of its length.
  Placed = TPlacedRun();
  Placed.GlyphBase = glyphBase;
  Placed.X = x;
  HDC dc = Acquire();
  {
    TSelectedFont selected(dc, run.Font);
    TEXTMETRICW tm;
    if (GdiFontAPI().GetTextMetricsW(dc, tm)) {
      Placed.Ascent = tm.tmAscent;
      Placed.Descent = tm.tmDescent;
    }
    // An uncovered run is placed as a string of 'L' of the same length.
    UnicodeString chars = run.Covered ? Text.substr(size_t(run.CharStart), size_t(run.CharCount))
                                      : UnicodeString(size_t(run.CharCount), u'L');
    TCharacterPlacement p;
    PlaceRunText(p, dc, chars, run, run.CharStart + run.CharCount >= Length, GlyphInfoFlags,
                 gaOrder | gaDx | gaClass | gaGlyphs);
    Placed.Abcs.resize(static_cast<size_t>(run.GlyphCount));
    // ABC widths are used only when every glyph of the run is in GlyphIndexes and the hook
    // succeeds.
    Placed.HaveAbc = size_t(glyphBase + run.GlyphCount) <= GlyphIndexes.size() && GetGlyphABCWidthsHook &&
                     GetGlyphABCWidthsHook(dc, GlyphIndexes.data(), glyphBase, run.GlyphCount, Placed.Abcs.data());
    // Offsets[k]: the advances of the run's glyphs before glyph k.
    Placed.Offsets.assign(1, 0);
    for (int32_t dx : p.Dx) Placed.Offsets.push_back(Placed.Offsets.back() + dx);
    Placed.Dx = std::move(p.Dx);
  }
  Release(dc);
  // Index is set last, once Placed is filled.
  Placed.Index = i;
  return &Placed;
}

// --- TWinFontThread ----------------------------------------------------------

void TWinFontThread::Create() {
  TFontThread::Create();
  // Work runs on the thread started here.
  StartWork([this] { Work(); }, false);
}

void TWinFontThread::Work() {
  TRef<TStringList> list = New<TStringList>();
  // The list is sorted and case-insensitive, so Find spots a face already listed under any casing.
  list->SetCaseInsensitive(true);
  list->SetSorted(true);
  if (IsDirectWriteCoverageAvailable()) {
    EnumFontFamiliesDW(list.get());
  } else if (GdiFontAPIClass) {
    HDC dc = GdiAPI().GetDC(0);
    GdiFontAPI().EnumFontFamiliesW(dc, [&](const LOGFONTW& font, const TEXTMETRICW&, uint32_t fontType) {
      UnicodeString name = FaceNameOf(font).substr(0, 31);
      int32_t index = 0;
      // Empty names, names starting with '@' and repeats are skipped; returning true continues the
      // enumeration.
      if (name.empty() || name[0] == u'@' || list->Find(name, index)) return true;
      // A font counts as scalable when it is TrueType, or a device font with variable pitch.
      bool scalable = (fontType & TRUETYPE_FONTTYPE) ||
                      ((fontType & DEVICE_FONTTYPE) && (font.lfPitchAndFamily & VARIABLE_PITCH));
      list->AddObject(name, New<TFontInfo>(name, scalable, (font.lfPitchAndFamily & FIXED_PITCH) != 0).Detach());
      return true;
    });
    GdiAPI().ReleaseDC(0, dc);
  }
  list->SetSorted(false);
  StoreFontList(list.get());

  // Stops when termination is requested or when FontUtils is gone.
  for (int32_t i = 0; i < list->GetCount() && !GetTerminateRequested(); ++i) {
    TFontParams params;
    MakeFontParams(params, list->GetString(i), 9.0f, 0, MakeFColor(0, 0, 0), MakeFColor(255, 255, 255), true);
    TFontMetrics metrics;
    if (!FontUtils) break;
    FontUtils->GetFontMetrics(metrics, params);
    if (metrics.Height <= 0) continue;
    // Scales the size so the cell height comes near 22 pixels: a height of 12 at 9 points gives
    // 16.5, and if that then measures 23, the size drops by 1/22.
    params.Size = params.Size * 22 / float(metrics.Height);
    FontUtils->GetFontMetrics(metrics, params);
    if (metrics.Height > 22) params.Size -= float(metrics.Height - 22) / 22;
    // Lays out a sample in each font at that size; the element is discarded at once.
    TRef<TWinTextElement> element = New<TWinTextElement>(params, 0);
    element->InsertText(1, u"Sample", 1, 6);
  }
}

void InitWinTextElement() {
  // The lock is created before any element can lay out; DoneWinTextElement only removes the
  // factory.
  CreateLock(LayoutLock);
  FontThreadFactory = [] { return TRef<TFontThread>(New<TWinFontThread>()); };
}

void DoneWinTextElement() { FontThreadFactory = nullptr; }
