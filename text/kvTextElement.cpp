/*
 * Builds font keys from a name and style bits, measures text elements and fits them into a width,
 * and keeps a font thread's font list. Range widths come from MeasureRange and are cached by count
 * in prefix and suffix arrays, which are made on first use and freed on Dispose. GetFitCount
 * shrinks its candidate count through the break function until the range fits.
 */
#include "text/kvTextElement.h"

#include <algorithm>

TFontThreadFactory FontThreadFactory = nullptr;

// Bits 0 to 3 name Bold, Italic, Underline and StrikeOut, joined by commas; style 5 gives
// "Bold,Underline", and higher bits are ignored.
UnicodeString FontStyleWords(uint8_t style) {
  static const char16_t* const Words[] = {u"Bold", u"Italic", u"Underline", u"StrikeOut"};
  UnicodeString words;
  for (int32_t bit = 0; bit < 4; ++bit) {
    if (!(style & (1 << bit))) continue;
    if (!words.empty()) words += u',';
    words += Words[bit];
  }
  return words;
}

UnicodeString FontKeyOf(const UnicodeString& fontName, uint8_t style) {
  return fontName + u":" + FontStyleWords(style);
}

void TTextElement::Create(const TFontParams& font, int32_t bidiState) {
  TRefObject::Create();
  Font = font;
  BidiState = bidiState;
}

void TTextElement::Dispose() {
  PrefixWidths = {};
  SuffixWidths = {};
  TRefObject::Dispose();
}

int32_t TTextElement::GetTextWidth() {
  TTextExtent extent;
  GetTextExtent(extent);
  return extent.Advance;
}

int32_t TTextElement::GetRangeWidth(int32_t start, int32_t count) {
  if (count == 0) return 0;
  // Positions are 1-based, and a range covering the whole text reuses the full text width.
  if (start <= 1 && count == Length) return GetTextWidth();
  // Clamps the count to the characters left from start: with Length 10, start 8 and count 5, the
  // count becomes 3.
  count = std::min(count, Length - start + 1);
  // Nothing left to measure: a range before the text or past its end, or a
  // negative count, would index outside the caches.
  if (count <= 0) return 0;
  if (PrefixWidths.empty()) PrefixWidths.assign(size_t(Length), -1);
  if (SuffixWidths.empty()) SuffixWidths.assign(size_t(Length), -1);
  bool cacheable = count <= Length;
  bool fromStart = start == 1 && cacheable;
  bool toEnd = start + count - 1 == Length && cacheable;
  // Slot count-1 holds the width of the first or last count characters. A value of -1 marks a slot
  // not yet measured, and a stored width of 0 is measured again.
  size_t slot = size_t(count - 1);
  if (fromStart && PrefixWidths[slot] > 0) return PrefixWidths[slot];
  if (toEnd && SuffixWidths[slot] > 0) return SuffixWidths[slot];
  int32_t width = MeasureRange(start, count);
  if (fromStart) PrefixWidths[slot] = width;
  if (toEnd) SuffixWidths[slot] = width;
  return width;
}

int32_t TTextElement::GetFitCount(int32_t start, int32_t width, const TBreakFunc& breakFunc) {
  if (Length == 0) return 0;
  if (start <= 0) start = 1;
  if (start > Length) start = Length;
  int32_t n = Length - start + 1;
  // A whole text that fits the width is taken at once, without measuring any range.
  if (n == 0 || (start == 1 && GetTextWidth() <= width)) return n;
  while (n > 0 && GetRangeWidth(start, n) > width) {
    int32_t next = breakFunc(this, n, 0);
    // A rule that does not shorten the candidate would loop forever.
    n = next < n ? next : n - 1;
  }
  return std::max(n, 0);
}

void TTextElement::GetTextRect(TRect& rect, TPoint pt) {
  TFontMetrics metrics;
  GetFontMetrics(metrics);
  rect = TRect{pt.X, pt.Y, pt.X + GetTextWidth(), pt.Y + metrics.Height};
}

void TTextElement::GetDrawRect(TRect& rect, TPoint pt) {
  TFontMetrics metrics;
  GetFontMetrics(metrics);
  rect.Top = pt.Y;
  rect.Bottom = pt.Y + metrics.Height;
  TTextExtent e;
  GetTextExtent(e);
  // A transparent font without underline or strike-out spans only the ink, from A to A+B;
  // otherwise the box also covers the start point and the full advance.
  if (Font.Transparent && !(Font.Style & (fsUnderline | fsStrikeOut))) {
    rect.Left = pt.X + e.A;
    rect.Right = pt.X + e.A + e.B;
  } else {
    rect.Left = std::min(pt.X, pt.X + e.A);
    rect.Right = std::max(pt.X + e.A + e.B, pt.X + e.A + e.B + e.C);
  }
  rect.Right += 1;
  if (Font.Style & fsUnderline)
    rect.Bottom = std::max(rect.Bottom, pt.Y + metrics.Ascent - GetUnderlinePosition() + GetUnderlineThickness());
}

void TFontInfo::Create(const UnicodeString& familyName, bool scalable, bool fixedPitch) {
  TRefObject::Create();
  FamilyName = familyName;
  Scalable = scalable;
  FixedPitch = fixedPitch;
}

void TFontThread::StoreFontList(TStringList* list) {
  TLockGuard guard(*this);
  if (FontList) FontList->ClearAll(true);
  else FontList = New<TStringList>();
  FontList->Assign(list);
  // The objects now belong to FontList.
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (TStringItem* item = list->GetItem(i)) item->SetObject(nullptr);
}

// Asks the thread to stop, then blocks until it has finished.
void TFontThread::Finish() {
  Terminate();
  WaitFinished();
}

void TFontThread::Dispose() {
  if (FontList) {
    FontList->ClearAll(true);
    FontList = nullptr;
  }
  TActiveMonitor::Dispose();
}
