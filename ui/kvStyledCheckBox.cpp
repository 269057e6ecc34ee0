/*
 * Implements the check box drawn from the shared "checkbox" style. TCheckBoxStyle derives the box
 * square and the gap from its scale, places the box and the caption for either reading direction,
 * and builds one icon glyph per state and enabled pair on first use. TStyledCheckBox uses those
 * rectangles to lay out its caption and to split points into box, caption and gap parts for hit
 * tests and hover. It paints the unchecked glyph with the current state's glyph over it.
 */
#include "ui/kvStyledCheckBox.h"

#include <algorithm>
#include <cmath>

#include "core/kvRounding.h"

// ---- Style ----

void TCheckBoxStyle::ScaleChanged() {
  // A NaN or negative scale would give a box of nonsense size.
  double scale = std::isfinite(Scale) && Scale > 0 ? Scale : 0;
  // Scale 1.5 gives a 20-pixel box (19.5 rounds half-even to 20) and a gap of 9; an invalid scale
  // gives a zero box, for which GetCheckGlyph makes no icon.
  int32_t side = RoundHalfEven(13 * scale);
  Box = TRect{0, 0, side, side};
  Gap = RoundHalfEven(6 * scale);
}

UnicodeString TCheckBoxStyle::GetIconName(uint8_t state) {
  // Any state other than grayed or checked uses the empty box icon.
  if (state == cbGrayed) return u"CheckNet";
  if (state == cbChecked) return u"Check";
  return u"CheckBox";
}

void TCheckBoxStyle::Dispose() {
  for (auto& row : Glyphs)
    for (auto& glyph : row) glyph.reset();
  TCustomStyle::Dispose();
}

TPoint TCheckBoxStyle::SizeForContent(int32_t captionWidth) const {
  // No caption, no gap: a bare box is square.
  if (captionWidth <= 0) return TPoint{Box.Width(), Box.Height()};
  // The width spans box, gap and caption: a 13-wide box at 0, gap 6 and caption 40 give 59.
  return TPoint{Box.Right + captionWidth + Gap - Box.Left, Box.Bottom - Box.Top};
}

TRect TCheckBoxStyle::GetBoxRect(int32_t width, bool rightToLeft) const {
  if (!rightToLeft) return Box;
  // Mirrors the box onto the right edge: width 100 and box 0..13 give 87..100.
  return TRect{width - Box.Right, Box.Top, width - Box.Left, Box.Bottom};
}

TRect TCheckBoxStyle::GetCaptionRect(int32_t width, bool rightToLeft, int32_t captionWidth) const {
  TRect r{0, Box.Top, 0, Box.Bottom};
  if (!rightToLeft) {
    r.Left = Box.Right + Gap;
    // The caption shares the box's rows and is clipped to the control, at width here and at 0 when
    // right-to-left, so a narrow control shortens the caption.
    r.Right = std::min(width, r.Left + captionWidth);
  } else {
    r.Right = GetBoxRect(width, true).Left - Gap;
    r.Left = std::max(0, r.Right - captionWidth);
  }
  return r;
}

TImage* TCheckBoxStyle::GetCheckGlyph(uint8_t state, bool enabled) {
  // Other state values fall back to unchecked, keeping the index within the three columns.
  if (state > cbChecked) state = cbUnchecked;
  int e = enabled ? 1 : 0;
  if (!GlyphMade[e][state]) {
    // The flag is set before the attempt, so a missing store or icon is not retried on later
    // calls.
    GlyphMade[e][state] = true;
    if (Store && Box.Width() > 0)
      Glyphs[e][state] =
          Store->GetIcon(GetIconName(state), Box.Width(), Box.Height(), Store->RampColor(enabled ? 1.0f : 0.5f), 0);
  }
  return Glyphs[e][state].get();
}

TCheckBoxStyle* GetCheckBoxStyle(TFrameControl* control) {
  return GetCustomStyle<TCheckBoxStyle>(control, u"checkbox");
}

// ---- Shared with the radio button ----

int32_t CaptionWidthFor(TFrameCaption* caption, bool autoSize) {
  if (!caption) return 0;
  // No caption counts as width 0, which SizeForContent turns into a bare box.
  return autoSize ? caption->GetAutoWidth() : caption->Width;
}

TRef<TFrameCaption> MakeBoxCaption(TFrameControl* control) {
  TDrawFrame* frame = control->CreateChildFrame();
  // Returns null when the control cannot make a child frame; the subscription routes caption
  // changes to the control's HandleEvent.
  if (!frame) return nullptr;
  TRef<TFrameCaption> caption = New<TFrameCaption>(frame);
  caption->TextFilter = CaptionTextFilter;
  caption->SetAlignment(caCenter);
  caption->GetEvents()->Subscribe(ceChange, control);
  return caption;
}

// ---- Check box ----

void TStyledCheckBox::Create(TDrawFrame* frame) {
  TStyledBoxControl::Create(frame);
  // SetSize runs after the base Create set the style, so ConstrainSize fixes the height to the
  // box's.
  SetSize(Width, Height);
}

void TStyledCheckBox::LayoutCaption() {
  if (!CaptionControl || !Style) return;
  CaptionControl->SetBoundsRect(Style->GetCaptionRect(Width, RightToLeft, CaptionControl->GetAutoWidth()));
}

void TStyledCheckBox::CheckedChanged() {
  Invalidate();
  TFrameCheckBox::CheckedChanged();
}

int32_t TStyledCheckBox::PartAt(int32_t x, int32_t y) {
  // Tests the box, then the caption's real bounds, then the gap between them across their combined
  // rows, which lies on the other side when right-to-left; for box 0..13 and caption 19..59, x
  // from 13 to 18 is gap. Without a style, the base rectangle counts as box.
  if (!Style) return TFrameCheckBox::ContainsPoint(x, y) ? cpBox : cpNone;
  TRect box = Style->GetBoxRect(Width, RightToLeft);
  if (x >= box.Left && x < box.Right && y >= box.Top && y < box.Bottom) return cpBox;
  if (!CaptionControl) return cpNone;
  TRect caption = CaptionControl->GetBoundsRect();
  if (x >= caption.Left && x < caption.Right && y >= caption.Top && y < caption.Bottom) return cpCaption;
  int32_t left = RightToLeft ? caption.Right : box.Right;
  int32_t right = RightToLeft ? box.Left : caption.Left;
  int32_t top = std::min(box.Top, caption.Top), bottom = std::max(box.Bottom, caption.Bottom);
  if (x >= left && x < right && y >= top && y < bottom) return cpGap;
  return cpNone;
}

int32_t TStyledCheckBox::HitTest(TFrameMouse* mouse) {
  // Wheel events hit nothing (0, cpNone) unless WheelHit is set.
  if (!WheelHit && mouse->Kind == mkWheel) return 0;
  return PartAt(mouse->X, mouse->Y);
}

bool TStyledCheckBox::ContainsPoint(int32_t x, int32_t y) { return PartAt(x, y) != cpNone; }

void TStyledCheckBox::Paint(TDrawSurfaceEx* surface) {
  if (!Style) return;
  TRect box = Style->GetBoxRect(Width, RightToLeft);
  bool enabled = IsEnabled();
  // The empty box is always painted first and the state's glyph centered over it, so an unchecked
  // box draws the same glyph twice.
  for (uint8_t state : {uint8_t(cbUnchecked), State}) {
    TImage* glyph = Style->GetCheckGlyph(state, enabled);
    if (!glyph) continue;
    TPoint size = glyph->Info.Size;
    surface->DrawImageAt(glyph, box, box.Left + (box.Width() - size.X) / 2, box.Top + (box.Height() - size.Y) / 2);
  }
}

void TStyledCheckBox::GetPaintBounds(TRect& rect) {
  TFrameCheckBox::GetPaintBounds(rect);
  if (!Style) return;
  UnionRectWith(rect, Style->GetBoxRect(Width, RightToLeft));
  // The caption's area is added only while the control is focused and focus is visible.
  if (Focused && CaptionControl && FocusHelper && FocusHelper->IsFocusVisible())
    UnionRectWith(rect, CaptionControl->GetBoundsRect());
}

void TStyledCheckBox::MouseEvent(TFrameMouse* mouse) {
  TRef<TStyledCheckBox> keep = TRef<TStyledCheckBox>::Share(this);
  TFrameCheckBox::MouseEvent(mouse);
  if (!IsEnabled()) return;
  if (mouse->Kind == mkMove) {
    // The hit part from HitTest drives hover; a left press starts regardless of part, and release
    // toggles only if the pointer is still over some part.
    if (mouse->Hit != HoverPart) {
      HoverPart = mouse->Hit;
      Invalidate();
    }
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft) {
    MousePressed = true;
    Invalidate();
    if (TabStop) SetFocus();
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && MousePressed) {
    MousePressed = false;
    Invalidate();
    if (HoverPart != cpNone) Toggle();
  }
}

void TStyledCheckBox::MouseLeave() {
  TFrameCheckBox::MouseLeave();
  // Clearing the hover part means a release after leaving does not toggle.
  HoverPart = cpNone;
}

void TStyledCheckBox::StylesChanged() {
  TFrameCheckBox::StylesChanged();
  // The old style went with the old styles' sections.
  Style = FindStyle();
  // SetSize runs before LayoutCaption so the caption is placed at the new width with the new
  // style.
  SetSize(Width, Height);
  LayoutCaption();
  Invalidate();
}

TFrameControl* CreateStyledCheckBox(TDrawFrame* host, UnicodeStringView name) {
  return HandOverStyledControl(New<TStyledCheckBox>(host), name);
}

// Makes the check box factory produce styled check boxes; DoneKvStyledCheckBox resets it to null.
void InitKvStyledCheckBox() { CreateCheckBoxProc = &CreateStyledCheckBox; }
void DoneKvStyledCheckBox() { CreateCheckBoxProc = nullptr; }
