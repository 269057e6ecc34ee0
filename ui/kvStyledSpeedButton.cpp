/*
 * Reads a speed button's metrics from its style section at the control's scale and implements the
 * styled speed button. The style supplies a default size, the width of the drop-down strip,
 * content margins and lazily made drop-down glyphs. The button uses these to size itself around
 * its caption child, to pick a state picture from its enabled, down, hover and pressed flags, and
 * to split hits between the body and the drop-down strip. A change to the caption, the flags, the
 * size or the styles leads through UpdateState, LayoutContent or Refit to a new layout and a
 * repaint.
 */
#include "ui/kvStyledSpeedButton.h"

#include <cmath>

#include "core/kvRounding.h"
#include "core/kvStringUtils.h"
#include "ui/kvStyledButton.h"

namespace {

int32_t ReadScaled(TIniList* keys, UnicodeStringView name, int32_t defaultValue, float scale) {
  // A missing or non-numeric key falls back to the default before scaling; for example, no def_w
  // at scale 1.25 gives round(32 * 1.25) = 40.
  return RoundHalfEven(StrToIntDef(TIniList::ReadString(keys, name, u""), defaultValue) * double(scale));
}

}  // namespace

// ---- Style ----

void TSpeedButtonStyle::ScaleChanged() {
  TIniList* keys = Section ? Section->Section : nullptr;
  DefaultWidth = ReadScaled(keys, u"def_w", 32, Scale);
  DefaultHeight = ReadScaled(keys, u"def_h", 32, Scale);
  DropWidth = ReadScaled(keys, u"drop_w", 16, Scale);
  ParseMargins(TIniList::ReadString(keys, u"content_marg", u""), 5, ContentMargins);
  // Margins are rounded to whole pixels after scaling; for example, a margin of 5 at scale 1.5
  // becomes 7.5, which rounds half-even to 8.
  for (float& margin : ContentMargins) margin = float(RoundHalfEven(margin * double(Scale)));
  // The glyphs are sized from DropWidth and DefaultHeight, so a scale change drops them to be made
  // again.
  for (int32_t i = 0; i < 2; ++i) {
    DropGlyphs[i].reset();
    GlyphsMade[i] = false;
  }
}

TPoint TSpeedButtonStyle::GetDefaultSize(bool dropDown) const {
  return TPoint{DefaultWidth + (dropDown ? DropWidth : 0), DefaultHeight};
}

TPoint TSpeedButtonStyle::SizeForContent(TPoint content, bool dropDown) const {
  // Margins are used as left, top, right and bottom. For example, content of 50 by 14 with margins
  // of 8 all round and DropWidth 16 gives 82 by 30.
  return TPoint{content.X + int32_t(ContentMargins[0] + ContentMargins[2]) + (dropDown ? DropWidth : 0),
                content.Y + int32_t(ContentMargins[1] + ContentMargins[3])};
}

TRect TSpeedButtonStyle::GetContentRect(int32_t width, int32_t height, bool dropDown) const {
  int32_t l = int32_t(ContentMargins[0]), t = int32_t(ContentMargins[1]);
  // The right edge leaves out the right margin and the strip; for example, width 82 and height 30
  // with margins of 8 and a drop width of 16 give {8, 8, 58, 22}.
  return TRect{l, t, l + width - l - int32_t(ContentMargins[2]) - (dropDown ? DropWidth : 0),
               t + height - t - int32_t(ContentMargins[3])};
}

TImage* TSpeedButtonStyle::GetDropGlyph(int32_t index) {
  if (index < 0 || index > 1) return nullptr;
  if (!GlyphsMade[index]) {
    // Marked before the lookup, so a missing icon is not looked up again.
    GlyphsMade[index] = true;
    if (Store && DropWidth > 0 && DefaultHeight > 0)
      DropGlyphs[index] =
          Store->GetIcon(index == 0 ? u"DropDown" : u"DropDownSep", DropWidth, DefaultHeight, Store->RampColor(1), 0);
  }
  return DropGlyphs[index].get();
}

TSpeedButtonStyle* GetSpeedButtonStyle(TFrameControl* control) {
  return GetCustomStyle<TSpeedButtonStyle>(control, u"spdbtn");
}

// ---- Button ----

void TStyledSpeedButton::Create(TDrawFrame* frame) {
  TFrameSpeedButton::Create(frame);
  Style = GetSpeedButtonStyle(this);
  UpdateState();
  SetSize(Width, Height);
}

void TStyledSpeedButton::Dispose() {
  Image.reset();
  HitImage.reset();
  CaptionControl.reset();
  TFrameSpeedButton::Dispose();
}

TFrameCaption* TStyledSpeedButton::GetCaptionControl() {
  if (!CaptionControl) {
    TDrawFrame* frame = CreateChildFrame();
    if (!frame) return nullptr;
    CaptionControl = New<TFrameCaption>(frame);
    // Shown as given: speed-button texts keep their ampersands.
    CaptionControl->TextFilter = nullptr;
    CaptionControl->SetAlignment(caCenter);
    // Adding or removing a child of the caption leads through HandleEvent to a Refit.
    CaptionControl->GetEvents()->Subscribe(ceChildAdded, this);
    CaptionControl->GetEvents()->Subscribe(ceChildRemoved, this);
    LayoutContent();
  }
  return CaptionControl.get();
}

void TStyledSpeedButton::UpdateState() {
  const char16_t* name = nullptr;
  // A flat button shows no picture when idle or disabled. Down or a press with hover shows down,
  // and a press without hover shows hot.
  if (!IsEnabled())
    name = Flat ? nullptr : StateDisabled;
  else if (Down || (MousePressed && Hover))
    name = StateDown;
  else if (Hover || MousePressed)
    name = StateHot;
  else
    name = Flat ? nullptr : StateDef;
  TStyleState* state = name && Style ? Style->GetState(name) : nullptr;
  if (state == CurrentState) return;
  CurrentState = state;
  Image.reset();
  LayoutContent();
  Invalidate();
}

void TStyledSpeedButton::LayoutContent() {
  if (!CaptionControl || !Style) {
    // -1 means there is no baseline.
    Baseline = -1;
    return;
  }
  TRect r = Style->GetContentRect(Width, Height, DropDown);
  CaptionControl->SetBoundsRect(r);
  // The caption's baseline is moved into button coordinates by the content rectangle's top.
  Baseline = CaptionControl->Baseline >= 0 ? CaptionControl->Baseline + r.Top : -1;
}

void TStyledSpeedButton::Refit() {
  SetSize(Width, Height);
  LayoutContent();
  Invalidate();
}

void TStyledSpeedButton::SetFreeSize(bool value) {
  FreeSize = value;
  SetSize(Width, Height);
}

void TStyledSpeedButton::SetFlat(bool value) {
  Flat = value;
  UpdateState();
}

void TStyledSpeedButton::DownChanged() {
  UpdateState();
  Changed(nullptr);
}

void TStyledSpeedButton::ContentChanged() { Refit(); }

void TStyledSpeedButton::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (CaptionControl && sender == static_cast<TRefObject*>(CaptionControl.get())) {
    Refit();
    return;
  }
  TFrameSpeedButton::HandleEvent(sender, tag, data);
}

void TStyledSpeedButton::ConstrainSize(int32_t& width, int32_t& height) {
  if (!FreeSize && Style) {
    if (AutoWidth || AutoHeight) {
      // Auto sizing may create the caption here; the caption is measured at its natural width,
      // then the margins and strip are wrapped around it.
      TFrameCaption* caption = GetCaptionControl();
      int32_t w = caption ? caption->GetAutoWidth() : 0;
      TPoint size = Style->SizeForContent(TPoint{w, caption ? caption->GetAutoHeight(w) : 0}, DropDown);
      if (AutoWidth) width = size.X;
      if (AutoHeight) height = size.Y;
    }
    TPoint d = Style->GetDefaultSize(DropDown);
    // Never smaller than the style's default size, even when auto sizing asks for less.
    width = std::max(width, d.X);
    height = std::max(height, d.Y);
  }
  TFrameSpeedButton::ConstrainSize(width, height);
}

bool TStyledSpeedButton::ContainsPoint(int32_t x, int32_t y) {
  if (!Style) return TFrameSpeedButton::ContainsPoint(x, y);
  if (Width <= 0 || Height <= 0) {
    HitImage.reset();
    return false;
  }
  // The hit picture is rebuilt whenever its size no longer matches the button.
  if (!HitImage || HitImage->Width != Width || HitImage->Height != Height)
    HitImage = Style->GetStateImage(StateHitTest, Width, Height);
  return HitImage && HitImage->HitTest(x, y);
}

int32_t TStyledSpeedButton::HitTest(TFrameMouse* mouse) {
  int32_t hit = TFrameSpeedButton::HitTest(mouse);
  // Any hit inside the rightmost DropWidth pixels of a drop-down button becomes the drop-down
  // part.
  if (hit && DropDown && Style && mouse->X >= Width - Style->DropWidth) return cpDropDownPart;
  return hit;
}

void TStyledSpeedButton::Resized() {
  TFrameSpeedButton::Resized();
  HitImage.reset();
  Image.reset();
  LayoutContent();
  Invalidate();
}

void TStyledSpeedButton::EnabledChanged() {
  TFrameSpeedButton::EnabledChanged();
  RefreshTextAfterEnabling();
  UpdateState();
}

void TStyledSpeedButton::GetFont(TFontParams& font) { GetFontGreyedWhenDisabled(font); }

void TStyledSpeedButton::StylesChanged() {
  TFrameSpeedButton::StylesChanged();
  // The old style went with the old styles' sections.
  Style = GetSpeedButtonStyle(this);
  // Clearing CurrentState makes UpdateState adopt the new style's state.
  CurrentState = nullptr;
  Image.reset();
  HitImage.reset();
  SetSize(Width, Height);
  UpdateState();
}

TStageView* TStyledSpeedButton::CurrentImage() {
  // Built on first use after UpdateState, Resized or StylesChanged has cleared it.
  if (!Image && CurrentState && Width > 0 && Height > 0) Image = CurrentState->GetImage(Width, Height);
  return Image.get();
}

void TStyledSpeedButton::Paint(TDrawSurfaceEx* surface) {
  TRect bounds{0, 0, Width, Height};
  if (TStageView* image = CurrentImage()) {
    UnionRectWith(bounds, image->Bounds);
    image->Draw(surface, bounds, 0, 0);
  }
  if (!DropDown || !Style) return;
  // Hovering adds the separator glyph over the arrow glyph.
  for (int32_t i = 0; i < (Hover ? 2 : 1); ++i) {
    TImage* glyph = Style->GetDropGlyph(i);
    if (!glyph) continue;
    // Each glyph is centred within the strip at the right edge.
    int32_t x = Width - Style->DropWidth + (Style->DropWidth - glyph->Info.Size.X) / 2;
    int32_t y = (Height - glyph->Info.Size.Y) / 2;
    surface->DrawImageAt(glyph, bounds, x, y);
  }
}

void TStyledSpeedButton::GetPaintBounds(TRect& rect) {
  TFrameSpeedButton::GetPaintBounds(rect);
  if (TStageView* image = CurrentImage()) UnionRectWith(rect, image->Bounds);
}

void TStyledSpeedButton::MouseEvent(TFrameMouse* mouse) {
  TRef<TStyledSpeedButton> keep = TRef<TStyledSpeedButton>::Share(this);
  TFrameSpeedButton::MouseEvent(mouse);
  if (!IsEnabled()) return;
  bool hover = Hover, pressed = MousePressed, press = false;
  if (mouse->Kind == mkMove) {
    Hover = ContainsPoint(mouse->X, mouse->Y);
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) {
    // A press on the strip opens the drop-down and never enters the pressed state.
    if (DropDown && mouse->Hit == cpDropDownPart) {
      DropDownClick();
      return;
    }
    // A press counts only when the last move found the mouse over the hit picture.
    if (Hover) {
      MousePressed = true;
      if (TabStop) SetFocus();
    }
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && MousePressed) {
    MousePressed = false;
    // Press fires only when the release comes while the mouse is still over the button.
    press = Hover;
  }
  if (Hover != hover || MousePressed != pressed) {
    UpdateState();
    Invalidate();  // the drop-down glyph follows the hover
  }
  // Press runs last, after the state update and repaint, while keep holds the button alive.
  if (press) Press();
}

void TStyledSpeedButton::MouseLeave() {
  TFrameSpeedButton::MouseLeave();
  if (!Hover) return;
  Hover = false;
  UpdateState();
  Invalidate();
}

TFrameControl* CreateStyledSpeedButton(TDrawFrame* host, UnicodeStringView name) {
  return HandOverStyledControl(New<TStyledSpeedButton>(host), name);
}

void InitKvStyledSpeedButton() { CreateSpeedButtonProc = &CreateStyledSpeedButton; }
void DoneKvStyledSpeedButton() { CreateSpeedButtonProc = nullptr; }
