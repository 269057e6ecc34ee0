/*
 * Sizes a scroll bar from its style, lays out two arrow squares, two page areas and a thumb child
 * control, and turns mouse input into position changes. Thumb layout and thumb dragging both map
 * Position in 0..1 onto the track between the arrows. UpdateDepth stops the layout and the drag
 * filter from feeding back into each other while one of them is setting the other. Pressing an
 * arrow or a page area records PressedPart and steps once; DoAnimate then repeats Step on
 * animation ticks while RepeatCount is positive. Paint caches the arrow pictures together with the
 * part, hover and enabled state they were drawn for.
 */
#include "ui/kvStyledScrollBar.h"

#include <algorithm>
#include <cmath>

#include "core/kvRounding.h"
#include "core/kvTimer2.h"

namespace {

bool Inside(const TRect& r, int32_t x, int32_t y) { return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom; }

constexpr TARGB SelectionGrey = 0xFF808080;

}  // namespace

// ---- Style ----

void TScrollStyle::ScaleChanged() {
  // A NaN or negative scale would give a bar of nonsense thickness.
  double scale = std::isfinite(Scale) && Scale > 0 ? Scale : 0;
  // The bar is 16 px thick at scale 1; for example, scale 1.5 gives 24, and a bad scale gives 0.
  Width = RoundHalfEven(16 * scale);
}

void TScrollStyle::Dispose() {
  for (auto& row : ArrowGlyphs)
    for (auto& glyph : row) glyph.reset();
  TCustomStyle::Dispose();
}

TImage* TScrollStyle::GetArrowGlyph(int32_t direction, int32_t color) {
  // Indices outside the 4 by 3 tables give null.
  if (direction < adLeft || direction > adDown || color < acFull || color > acDimmed) return nullptr;
  if (!GlyphMade[direction][color]) {
    // Marked as made before the attempt, so a failed icon lookup is not retried and the slot stays
    // null.
    GlyphMade[direction][color] = true;
    // Same parity as the bar so that the glyph centres exactly.
    int32_t side = RoundHalfEven(Width * 0.5);
    // For example, Width 16 gives side 8; Width 17 rounds 8.5 half-even to 8, which is bumped to 9
    // to stay odd.
    if (side % 2 != Width % 2) ++side;
    if (Store && side > 0) {
      // Selection uses the store's selcolor, and dimmed uses the ramp at half. The rotation
      // direction*90 - 180 gives left -180, up -90, right 0 and down 90.
      TARGB argb = color == acSelection ? Store->GetColor(u"selcolor", SelectionGrey)
                                        : Store->RampColor(color == acDimmed ? 0.5f : 1.0f);
      // The icon points right unrotated.
      ArrowGlyphs[direction][color] = Store->GetIcon(u"Arrow", side, side, argb, direction * 90 - 180);
    }
  }
  return ArrowGlyphs[direction][color].get();
}

TScrollStyle* GetScrollStyle(TFrameControl* control) { return GetCustomStyle<TScrollStyle>(control, u"scroll"); }

// ---- Bar ----

void TStyledScrollBar::Create(TDrawFrame* frame, uint8_t kind) {
  TFrameScrollBar::Create(frame, kind);
  Style = GetScrollStyle(this);
  // The thumb lets wheel records through as the bar does.
  --WheelHitCounter;
  if (TDrawFrame* thumbFrame = CreateChildFrame()) Thumb = New<TStyledThumb>(thumbFrame, Style);
  ++WheelHitCounter;
  if (Thumb) {
    // The filter receives the bar as its data, so it can clamp drags and turn them into Position.
    Thumb->DragFilter = &ThumbDragFilter;
    Thumb->DragData = this;
  }
  SetSize(Width, Height);
}

void TStyledScrollBar::Dispose() {
  for (auto& image : ArrowImages) image.reset();
  TFrameScrollBar::Dispose();
  Thumb.reset();
}

void TStyledScrollBar::LayoutThumb() {
  // Skipped while a guarded move or a drag filter is running, so the thumb is not pulled away from
  // the mouse during its own drag.
  if (UpdateDepth > 0 || !Thumb) return;
  int32_t w = Thickness();
  TRect r;
  if (IsVertical()) {
    // Thumb length is PageSize's share of the track, but never less than the bar's thickness. For
    // example, Height 200, w 16 and PageSize 0.25 give max(42, 16) = 42, and Position 0.5 puts Top
    // at 16 + round(126 * 0.5) = 79.
    int32_t size = std::max(RoundHalfEven((Height - 2 * w) * double(PageSize)), w);
    r.Left = 0;
    r.Top = w + RoundHalfEven((Height - size - 2 * w) * double(Position));
    r.Right = Width;
    r.Bottom = r.Top + size;
  } else {
    int32_t size = std::max(RoundHalfEven((Width - 2 * w) * double(PageSize)), w);
    r.Top = 0;
    r.Left = w + RoundHalfEven((Width - size - 2 * w) * double(Position));
    r.Bottom = Height;
    r.Right = r.Left + size;
  }
  // Raised around the move, so any LayoutThumb or drag-filter position update reached from it
  // returns early.
  ++UpdateDepth;
  Thumb->SetBoundsRect(r);
  --UpdateDepth;
}

void TStyledScrollBar::ThumbDragFilter(void* data, int32_t& x, int32_t& y) {
  auto* bar = static_cast<TStyledScrollBar*>(data);
  int32_t w = bar->Thickness();
  float position;
  if (bar->IsVertical()) {
    int32_t size = bar->Thumb->Height;
    x = 0;
    // Clamped to the track: above the first arrow it snaps to w, and past the end it snaps to the
    // last spot where the whole thumb still fits.
    y = y < w ? w : std::min(y, bar->Height - w - size);
    int32_t track = bar->Height - size - 2 * w;
    // The inverse of LayoutThumb: for example, track 126 and y 79 give 63 / 126 = 0.5, and a thumb
    // that fills the track gives 0.
    position = track > 0 ? float(y - w) / float(track) : 0;
  } else {
    int32_t size = bar->Thumb->Width;
    y = 0;
    x = x < w ? w : std::min(x, bar->Width - size - w);
    int32_t track = bar->Width - size - 2 * w;
    position = track > 0 ? float(x - w) / float(track) : 0;
  }
  // The thumb keeps the point the mouse gave it meanwhile.
  if (bar->UpdateDepth > 0) return;
  ++bar->UpdateDepth;
  bar->SetPosition(position, bar->PageSize, true);
  --bar->UpdateDepth;
}

TRect TStyledScrollBar::GetPartRect(int32_t part) {
  // Page areas reach half a thickness under the arrows and under the thumb. For example, a
  // vertical bar with w 16 has its page-before area run from 8 to t.Top + 8.
  int32_t w = Thickness(), half = w / 2;
  TRect t = Thumb ? Thumb->GetBoundsRect() : TRect{};
  bool v = IsVertical();
  switch (part) {
    case spArrow1:
      return TRect{0, 0, w, w};
    case spArrow2:
      return v ? TRect{0, Height - w, w, Height} : TRect{Width - w, 0, Width, w};
    case spPageBefore:
      return v ? TRect{0, w - half, w, t.Top + half} : TRect{w - half, 0, t.Left + half, w};
    case spPageAfter:
      return v ? TRect{0, t.Bottom - half, w, Height - w + half} : TRect{t.Right - half, 0, Width - w + half, w};
    default:
      return TRect{};
  }
}

bool TStyledScrollBar::OnThumb(int32_t x, int32_t y) {
  if (!Thumb) return false;
  TPoint p = Thumb->GetPosition();
  return Thumb->ContainsPoint(x - p.X, y - p.Y);
}

int32_t TStyledScrollBar::PartAt(int32_t x, int32_t y) {
  // The thumb is checked first because it overlaps the page areas; arrows come before page areas
  // in the loop, so any overlap between them goes to the arrow.
  if (!Inside(TRect{0, 0, Width, Height}, x, y) || OnThumb(x, y)) return spNone;
  for (int32_t part = spArrow1; part <= spPageAfter; ++part)
    if (Inside(GetPartRect(part), x, y)) return part;
  return spNone;
}

int32_t TStyledScrollBar::HitTest(TFrameMouse* mouse) {
  // Wheel records are refused, with 0, unless WheelHit is set.
  if (!WheelHit && mouse->Kind == mkWheel) return 0;
  return PartAt(mouse->X, mouse->Y);
}

bool TStyledScrollBar::ContainsPoint(int32_t x, int32_t y) { return PartAt(x, y) != spNone; }

void TStyledScrollBar::ConstrainSize(int32_t& width, int32_t& height) {
  TFrameScrollBar::ConstrainSize(width, height);
  if (!Style) return;
  // The style fixes the bar's thickness, while its length stays whatever the base class allows.
  if (IsVertical())
    width = Style->Width;
  else
    height = Style->Width;
}

void TStyledScrollBar::Resized() {
  LayoutThumb();
  TFrameScrollBar::Resized();
}

void TStyledScrollBar::PositionChanged() { LayoutThumb(); }

void TStyledScrollBar::EnabledChanged() {
  Invalidate();
  TFrameScrollBar::EnabledChanged();
}

void TStyledScrollBar::StylesChanged() {
  TFrameScrollBar::StylesChanged();
  // The old style went with the old styles' sections.
  Style = GetScrollStyle(this);
  if (Thumb) {
    Thumb->Style = Style;
    Thumb->StylesChanged();
  }
  for (auto& image : ArrowImages) image.reset();
  SetSize(Width, Height);
  LayoutThumb();
  Invalidate();
}

void TStyledScrollBar::StartRepeat() {
  // Only the first start requests animation; later starts just count, and DoAnimate keeps
  // requesting while any remain.
  if (RepeatCount++ == 0) RequestAnimation();
}

void TStyledScrollBar::StopRepeat() {
  if (RepeatCount > 0) --RepeatCount;
}

void TStyledScrollBar::Step() {
  switch (PressedPart) {
    case spArrow1:
      // Arrows move by SmallStep and page areas by LargeStep, each clamped by SetPosition.
      SetPosition(Position - SmallStep, PageSize, true);
      break;
    case spArrow2:
      SetPosition(Position + SmallStep, PageSize, true);
      break;
    case spPageBefore:
      SetPosition(Position - LargeStep, PageSize, true);
      Invalidate();
      break;
    case spPageAfter:
      SetPosition(Position + LargeStep, PageSize, true);
      Invalidate();
      break;
    default:
      return;
  }
  // A held page area ends when the thumb has reached the mouse.
  if (PressedPart > spNone &&
      (!Inside(GetPartRect(PressedPart), PressPoint.X, PressPoint.Y) || OnThumb(PressPoint.X, PressPoint.Y))) {
    // For example, pressing below the thumb pages down until the thumb covers the press point or
    // the page-after area no longer holds it; then the press ends.
    StopRepeat();
    Invalidate();
    PressedPart = spNone;
  }
}

void TStyledScrollBar::MouseEvent(TFrameMouse* mouse) {
  TRef<TStyledScrollBar> keep = TRef<TStyledScrollBar>::Share(this);
  TFrameScrollBar::MouseEvent(mouse);
  if (!IsEnabled()) return;
  // The candidate starts as the current part, so records that say nothing new leave the press
  // unchanged.
  int32_t candidate = PressedPart;
  if (mouse->Kind == mkMove) {
    bool hot = mouse->Hit == spArrow1 || mouse->Hit == spArrow2;
    if (hot != ArrowHot) {
      ArrowHot = hot;
      Invalidate();
    }
    if (mouse->Captured && mouse->CaptureButton == mbLeft) {
      PressPoint = TPoint{mouse->X, mouse->Y};
      // While the left button is held, leaving the part first pressed pauses the repeat, and
      // coming back resumes it.
      candidate = mouse->Hit == mouse->CaptureHit ? mouse->Hit : spNone;
    }
  } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) {
    PressPoint = TPoint{mouse->X, mouse->Y};
    candidate = mouse->Hit;
    // The first repeat waits ScrollRepeatDelay after the press; the press's own step happens
    // below.
    NextRepeat = GetTimeMs() + ScrollRepeatDelay;
  } else if (mouse->Kind == mkUp && mouse->Button == mbLeft) {
    candidate = spNone;
  }
  if (candidate == PressedPart) return;
  // A part change stops the old part's repeat, then starts the new one and steps it once right
  // away.
  if (PressedPart != spNone) {
    StopRepeat();
    Invalidate();
  }
  PressedPart = candidate;
  if (candidate == spNone) return;
  StartRepeat();
  Invalidate();
  Step();
}

void TStyledScrollBar::MouseLeave() {
  // Both arrows are drawn brighter while one is hovered.
  if (ArrowHot) Invalidate();
  ArrowHot = false;
  TFrameScrollBar::MouseLeave();
}

void TStyledScrollBar::DoAnimate() {
  TRef<TStyledScrollBar> keep = TRef<TStyledScrollBar>::Share(this);
  TFrameScrollBar::DoAnimate();
  if (RepeatCount <= 0) return;
  int64_t now = GetTimeMs();
  // For example, a press at 1000 sets NextRepeat to 1400; the first tick after 1450 steps and sets
  // NextRepeat to now, so steps come more than 50 ms apart.
  if (PressedPart > spNone && now - NextRepeat > ScrollRepeatInterval) {
    NextRepeat = now;
    Step();
  }
  // Step may have ended the press, so animation is requested again only while repeats remain.
  if (RepeatCount > 0) RequestAnimation();
}

void TStyledScrollBar::Paint(TDrawSurfaceEx* surface) {
  TControlStyles* styles = GetControlStyles();
  // Without control styles, the page areas are filled with colour 0.
  TARGB face = styles ? styles->DefaultFone : 0;
  surface->FillRect(GetPartRect(spPageBefore), face);
  surface->FillRect(GetPartRect(spPageAfter), face);
  bool enabled = IsEnabled();
  TRect control{0, 0, Width, Height};
  bool vertical = IsVertical();
  int32_t shift = Style ? RoundHalfEven(Style->Scale) : 0;
  for (int32_t i = 0; i < 2; ++i) {
    int32_t part = spArrow1 + i;
    TRect r = GetPartRect(part);
    TRef<TStageView>& image = ArrowImages[i];
    bool pressed = PressedPart == part;
    // A cached arrow picture is dropped when its size, pressed, hover or enabled state differs
    // from the one it was painted with.
    if (enabled != PaintedEnabled) image.reset();
    if (image && (image->Width != r.Width() || image->Height != r.Height() || pressed != (PaintedPart == part) ||
                  ArrowHot != PaintedHot))
      image.reset();
    if (!image && Style) image = Style->GetStateImage(StateDisabled, r.Width(), r.Height());
    if (image) image->Draw(surface, control, r.Left, r.Top);
    int32_t direction = vertical ? (i == 0 ? adUp : adDown) : (i == 0 ? adLeft : adRight);
    // Both glyphs are full only while the bar is enabled and an arrow is hovered; otherwise they
    // are dimmed.
    TImage* glyph = Style ? Style->GetArrowGlyph(direction, enabled && ArrowHot ? acFull : acDimmed) : nullptr;
    if (!glyph) continue;
    TPoint size = glyph->Info.Size;
    int32_t x = r.Left + (r.Width() - size.X) / 2, y = r.Top + (r.Height() - size.Y) / 2;
    // Pointing the way it scrolls.
    if (direction == adLeft) x -= shift;
    if (direction == adRight) x += shift;
    if (direction == adUp) y -= shift;
    if (direction == adDown) y += shift;
    // A pressed arrow's glyph sinks one pixel right and down.
    if (pressed) ++x, ++y;
    surface->DrawImageAt(glyph, control, x, y);
  }
  // Recorded for the next paint's cache checks.
  PaintedPart = PressedPart;
  PaintedHot = ArrowHot;
  PaintedEnabled = enabled;
}

TFrameControl* CreateStyledScrollBar(TDrawFrame* host, uint8_t kind, UnicodeStringView name) {
  return HandOverStyledControl(New<TStyledScrollBar>(host, kind), name);
}

void InitKvStyledScrollBar() { CreateScrollBarProc = &CreateStyledScrollBar; }
void DoneKvStyledScrollBar() { CreateScrollBarProc = nullptr; }
