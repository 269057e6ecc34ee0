/*
 * Implements a one-line caption control: text measured into a text element, optional child
 * controls placed beside it on a shared baseline, and an ellipsis cut when the text is too wide.
 * Text and font changes go through Rebuild, which drops the cached elements and recreates the text
 * element; Layout then picks the mode, computes TextX, TextY and Baseline, and places the
 * children. Paint, paint bounds and hit testing read only that mode and the cached elements, so
 * Layout must follow any change in size, alignment or children. The reading direction of the text
 * flips direction alignment and the order of the cut parts.
 */
#include "ui/kvFrameCaption.h"

#include <algorithm>

#include "core/sxExceptions.h"

namespace {

constexpr const char* KvFrameCaptionUnit = "kvFrameCaption";

// The direction class of a character: 1 left to right, 2 right to left,
// 5 Arabic; 0 for everything that does not decide.
int32_t DirectionClass(char16_t c) {
  if ((c >= 0x41 && c <= 0x5A) || (c >= 0x61 && c <= 0x7A) || (c >= 0xC0 && c <= 0xF6) || (c >= 0xF9 && c <= 0x2A8) ||
      (c >= 0x401 && c <= 0x44F) || (c >= 0x451 && c <= 0x45C))
    return 1;
  if (c >= 0x591 && c <= 0x5F4) return 2;
  if ((c >= 0x621 && c <= 0x64A) || (c >= 0x66E && c <= 0x6D3)) return 5;
  return 0;
}

// The longest prefix not wider than width. The fitting steps jump by the
// measured proportion so that a huge text in a narrow caption costs a few
// measurements instead of one per character, then climb back one
// character at a time to the longest prefix that fits.
int32_t FitPrefix(TTextElement* element, int32_t width) {
  // Scales the count by width over the measured width: 100 characters measuring 500 px against a
  // width of 200 give 40. A zero width falls back to one character fewer.
  auto jump = [width](TTextElement* e, int32_t count, int32_t) {
    int32_t w = e->GetRangeWidth(1, count);
    return w > 0 ? int32_t(int64_t(count) * width / w) : count - 1;
  };
  int32_t n = element->GetFitCount(1, width, jump);
  while (n < element->Length && element->GetRangeWidth(1, n + 1) <= width) ++n;
  return n;
}

// Only face and text colours are compared, so a font that matches on both does not trigger a
// Rebuild.
bool SameFont(const TFontParams& x, const TFontParams& y) { return SameFontFace(x, y) && SameTextColors(x, y); }

}  // namespace

// A single character, measured once into EllipsisElement and reused until the font changes.
const UnicodeString CaptionEllipsisText = u"\u2026";

// The first character that decides settles it: a class-1 character before any class-2 or class-5
// one means left to right. Text with no deciding character counts as left to right.
bool IsRightToLeftText(UnicodeStringView text) {
  for (char16_t c : text) {
    int32_t cls = DirectionClass(c);
    if (cls == 1) return false;
    if (cls == 2 || cls == 5) return true;
  }
  return false;
}

int32_t AlignInSpan(uint8_t alignment, bool rightToLeft, int32_t left, int32_t right, int32_t width) {
  if (alignment == caDirection) alignment = rightToLeft ? caRight : caLeft;
  // Centring 40 in the span 0..100 gives 30; a width larger than the span gives an offset before
  // left. Any other alignment value ends in an assertion failure.
  switch (alignment) {
    case caCenter:
      return (right - left - width) / 2 + left;
    case caLeft:
      return left;
    case caRight:
      return right - width;
  }
  AssertFailure(u"", KvFrameCaptionUnit, 96);
}

TRef<TFrameCaption> CreateCaption(TDrawFrame* frame, UnicodeStringView name) {
  TRef<TFrameCaption> caption = New<TFrameCaption>(frame);
  caption->SetName(name);
  return caption;
}

void TFrameCaption::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  // A mouse-transparent caption never reports a hit. The nonzero mask keeps it following inherited
  // font changes.
  MouseTransparent = true;
  Ellipsis = true;
  TFrameControl::GetFont(Font);
  ParentFontMask = 15;
}

void TFrameCaption::Dispose() {
  // Set first, so ChildRemoved calls during the base Dispose skip relayout and unsubscribing.
  Disposing = true;
  TextElement.reset();
  TruncatedElement.reset();
  EllipsisElement.reset();
  TFrameControl::Dispose();
}

void TFrameCaption::SetText(const UnicodeString& text) {
  UnicodeString filtered;
  if (TextFilter)
    TextFilter(filtered, text);
  else
    filtered = text;
  // The filtered text is compared, so a change the filter removes costs no rebuild. The direction
  // is recomputed before the layout uses it.
  if (filtered == Text) return;
  Text = std::move(filtered);
  RightToLeft = IsRightToLeftText(Text);
  Rebuild(true, false);
}

void TFrameCaption::CopyInheritedFont() {
  TFontParams inherited;
  TFrameControl::GetFont(inherited);
  CopyFontParams(Font, inherited, ParentFontMask);
}

void TFrameCaption::SetFont(const TFontParams& font, uint32_t mask) {
  // The mask is stored first, so CopyInheritedFont replaces the masked parts of the given font
  // with the inherited ones. Children are told even when the caption's own font is unchanged.
  ParentFontMask = uint8_t(mask);
  TFontParams old = Font;
  Font = font;
  if (mask != 0) CopyInheritedFont();
  if (!SameFont(old, Font)) Rebuild(true, true);
  for (int32_t i = 0; i < ChildCount; ++i) Child(i)->NotifyFontChanged();
}

void TFrameCaption::GetFont(TFontParams& font) { font = Font; }

void TFrameCaption::FontChanged(bool& proceed) {
  // A caption with mask 0 keeps its own font and reports false through proceed.
  proceed = ParentFontMask != 0;
  if (!proceed) return;
  CopyInheritedFont();
  Rebuild(false, true);
}

void TFrameCaption::StylesChanged() {
  if (ParentFontMask == 0) return;
  CopyInheritedFont();
  Rebuild(false, true);
}

void TFrameCaption::SetAlignment(uint8_t value) {
  if (value == Alignment) return;
  Alignment = value;
  Layout();
}

void TFrameCaption::Rebuild(bool notify, bool newEllipsis) {
  // Invalidating before the elements go repaints the old text area. Resetting TruncatedCount makes
  // Layout copy a fresh prefix from the new element. Text positions start at 1.
  Invalidate();
  TextElement.reset();
  TruncatedElement.reset();
  TruncatedCount = 0;
  if (newEllipsis) EllipsisElement.reset();
  if (Frame && !Text.empty()) TextElement = Frame->CreateTextElement(Text, 1, int32_t(Text.size()), Font, 0);
  Layout();
  if (newEllipsis)
    for (int32_t i = 0; i < ChildCount; ++i) Child(i)->NotifyFontChanged();
  if (notify) Changed(nullptr);
}

void TFrameCaption::Layout() {
  if (!Frame) return;
  Invalidate();
  // The children: their total width, the ascent and descent of those on
  // the baseline, the height of the others.
  int32_t childWidth = 0, ascent = 0, descent = 0, otherHeight = 0;
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    if (!c->IsVisible()) continue;
    childWidth += c->Width;
    if (c->Baseline >= 0) {
      ascent = std::max(ascent, c->Baseline);
      descent = std::max(descent, c->Height - c->Baseline);
    } else {
      otherHeight = std::max(otherHeight, c->Height);
    }
  }
  int32_t childHeight = std::max(otherHeight, ascent + descent);
  // The gap counts only when the visible children have width: a gap of 4 with children 16 and 20
  // wide gives 40.
  int32_t total = childWidth > 0 ? ChildGap + childWidth : 0;
  TFontMetrics metrics;
  if (TextElement) {
    TextElement->GetFontMetrics(metrics);
    ascent = std::max(ascent, metrics.Ascent);
    descent = std::max(descent, metrics.Descent);
  } else {
    Frame->GetFontMetrics(Font, metrics);
  }
  int32_t blockHeight = std::max(childHeight, ascent + descent);
  // The text is centred by its font height, not by the block height.
  TextY = (Height - metrics.Height) / 2;
  Baseline = TextY + metrics.Ascent;

  int32_t extent = Width - total;
  // With no text or no room left beside the children, nothing is drawn.
  if (!TextElement || extent <= 0) {
    Mode = cmNone;
    extent = 0;
    TruncatedElement.reset();
    TruncatedCount = 0;
  } else if (Ellipsis && extent < TextElement->GetTextWidth()) {
    Mode = cmCut;
    if (!EllipsisElement)
      EllipsisElement = Frame->CreateTextElement(CaptionEllipsisText, 1, int32_t(CaptionEllipsisText.size()), Font, 0);
    int32_t ellipsisWidth = EllipsisElement ? EllipsisElement->GetTextWidth() : 0;
    // When the ellipsis alone does not fit, the cut shows only the ellipsis part.
    if (ellipsisWidth < extent) {
      int32_t n = FitPrefix(TextElement.get(), extent - ellipsisWidth);
      // The prefix is copied again only when its length changes. The extent becomes the drawn
      // width (ellipsis plus prefix), so alignment places what is actually painted.
      if (n != TruncatedCount || (n > 0 && !TruncatedElement)) {
        TruncatedElement = n > 0 ? TextElement->CopyRange(1, n) : nullptr;
        TruncatedCount = n;
      }
      extent = ellipsisWidth + (TruncatedElement ? TruncatedElement->GetTextWidth() : 0);
    } else {
      TruncatedElement.reset();
      TruncatedCount = 0;
    }
  } else {
    Mode = cmWhole;
    extent = TextElement->GetTextWidth();
    TruncatedElement.reset();
    TruncatedCount = 0;
  }

  // The children share the text's baseline: the block's top plus its
  // ascent, which is the text's own baseline whenever the text is the
  // tallest part of the block.
  int32_t blockTop = (Height - blockHeight) / 2;
  int32_t otherTop = (Height - childHeight) / 2;
  int32_t x;
  switch (ChildPlacement) {
    case cpLeft:
      TextX = AlignInSpan(Alignment, RightToLeft, total, Width, extent);
      x = 0;
      break;
    case cpRight:
      TextX = AlignInSpan(Alignment, RightToLeft, 0, Width - total, extent);
      x = Width - childWidth;
      break;
    default: {
      // The text and children are aligned as one run: children first for left-to-right text, the
      // text first for right-to-left. With Width 200, extent 100 and total 40, left alignment
      // gives children at 0 and text at 40; right-to-left with direction alignment gives text at
      // 60 and children at 164.
      int32_t x0 = AlignInSpan(Alignment, RightToLeft, 0, Width, extent + total);
      if (RightToLeft) {
        TextX = x0;
        x = x0 + extent + ChildGap;
      } else {
        x = x0;
        TextX = x0 + total;
      }
    }
  }
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    if (!c->IsVisible()) continue;
    // Baseline children sit on the block's baseline; the others are centred within the band of
    // child heights.
    if (c->Baseline >= 0)
      c->SetPosition(x, blockTop + ascent - c->Baseline);
    else
      c->SetPosition(x, otherTop + (childHeight - c->Height) / 2);
    x += c->Width;
  }
  // The second invalidate covers the area at the new position.
  Invalidate();
}

int32_t TFrameCaption::GetAutoWidth() {
  int32_t width = 0;
  for (int32_t i = 0; i < ChildCount; ++i)
    if (Child(i)->IsVisible()) width += Child(i)->Width;
  // Uses the full text width, ignoring any cut.
  return width + (TextElement ? TextElement->GetTextWidth() : 0);
}

int32_t TFrameCaption::GetAutoHeight(int32_t) {
  if (!Frame) return 0;
  int32_t ascent = 0, descent = 0, otherHeight = 0;
  for (int32_t i = 0; i < ChildCount; ++i) {
    TFrameControl* c = Child(i);
    if (!c->IsVisible()) continue;
    if (c->Baseline >= 0) {
      ascent = std::max(ascent, c->Baseline);
      descent = std::max(descent, c->Height - c->Baseline);
    } else {
      otherHeight = std::max(otherHeight, c->Height);
    }
  }
  TFontMetrics metrics;
  Frame->GetFontMetrics(Font, metrics);
  // Measured from the font rather than the text element, so an empty caption still gets one line
  // of height.
  return std::max({otherHeight, ascent + descent, metrics.Height});
}

void TFrameCaption::Resized() {
  Layout();
  // Keeps the subtree clipped to the new size.
  if (Frame) Frame->SetClipRect(TRect{0, 0, Width, Height});
  TFrameControl::Resized();
}

void TFrameCaption::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  if (Disposing) return;
  // The resize subscription lets HandleEvent lay the caption out again when a child changes size.
  child->GetEvents()->Subscribe(ceResized, this);
  Layout();
  Changed(nullptr);
}

void TFrameCaption::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  if (Disposing) return;
  // The child's events may already be gone.
  if (child->Events) child->Events->Unsubscribe(ceResized, this);
  Layout();
  Changed(nullptr);
}

void TFrameCaption::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  auto* child = dynamic_cast<TFrameControl*>(sender);
  // Only resizes of the caption's own children are handled here.
  if (tag == ceResized && child && child->Parent == this) {
    Layout();
    Changed(nullptr);
    return;
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TFrameCaption::MouseEvent(TFrameMouse* mouse) {
  // A left press that is not captured clicks the caption; the base handler still gets the event.
  if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) Click();
  TFrameControl::MouseEvent(mouse);
}

int32_t TFrameCaption::CutParts(TCutPart (&parts)[2]) {
  // Visual order: for right-to-left text the ellipsis is on the left. Missing elements are
  // skipped, and the parts that remain follow each other from TextX, so 0 to 2 parts come back.
  TTextElement* ordered[2];
  if (RightToLeft) {
    ordered[0] = EllipsisElement.get();
    ordered[1] = TruncatedElement.get();
  } else {
    ordered[0] = TruncatedElement.get();
    ordered[1] = EllipsisElement.get();
  }
  int32_t count = 0, x = TextX;
  for (TTextElement* e : ordered) {
    if (!e) continue;
    parts[count++] = TCutPart{e, x};
    x += e->GetTextWidth();
  }
  return count;
}

bool TFrameCaption::ContainsPoint(int32_t x, int32_t y) {
  // Only the painted text rectangles are hit, and only when the caption is not mouse-transparent.
  if (MouseTransparent) return false;
  auto inside = [x, y](const TRect& r) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; };
  TRect r;
  if (Mode == cmWhole && TextElement) {
    TextElement->GetTextRect(r, TPoint{TextX, TextY});
    return inside(r);
  }
  if (Mode == cmCut) {
    TCutPart parts[2];
    int32_t count = CutParts(parts);
    for (int32_t i = 0; i < count; ++i) {
      parts[i].Element->GetTextRect(r, TPoint{parts[i].X, TextY});
      if (inside(r)) return true;
    }
  }
  return false;
}

void TFrameCaption::GetPaintBounds(TRect& rect) {
  // A cut claims the whole control; with no mode the paint bounds are empty.
  if (Mode == cmWhole && TextElement)
    TextElement->GetDrawRect(rect, TPoint{TextX, TextY});
  else if (Mode == cmCut)
    rect = TRect{0, 0, Width, Height};
  else
    rect = TRect{};
}

void TFrameCaption::Paint(TDrawSurfaceEx* surface) {
  // Text is clipped to the control's own rectangle.
  TRect clip{0, 0, Width, Height};
  if (Mode == cmWhole && TextElement) {
    surface->DrawTextElement(TextElement.get(), TPoint{TextX, TextY}, clip);
  } else if (Mode == cmCut) {
    TCutPart parts[2];
    int32_t count = CutParts(parts);
    for (int32_t i = 0; i < count; ++i) surface->DrawTextElement(parts[i].Element, TPoint{parts[i].X, TextY}, clip);
  }
}
