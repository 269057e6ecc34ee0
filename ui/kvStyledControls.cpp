/*
 * Implements the style objects' state lookups and picture sizing, the hand-over of factory-made
 * controls, and the styled thumb. A thumb picks a state name from its enabled, hover and dragging
 * flags, asks its style for that state, and caches that state's picture at its own size until the
 * state or the size changes. A separate hit-test picture, fetched on resize and on style change,
 * decides which points belong to the thumb. Mouse records go from MouseEvent through Track, which
 * updates the flags, moves the thumb through an optional drag filter and fires Click according to
 * ClickMode.
 */
#include "ui/kvStyledControls.h"

// ---- Styles ----

void TCustomStyle::Create(TStyleItem* section, float scale) {
  TRefObject::Create();
  Section = section;
  // Without a section, Store stays null and every later state lookup returns null.
  Store = section ? section->Store : nullptr;
  Scale = scale;
}

TStyleState* TCustomStyle::GetState(UnicodeStringView name) {
  return Section ? Section->GetState(name, Scale) : nullptr;
}

TRef<TStageView> TCustomStyle::GetStateImage(UnicodeStringView name, int32_t width, int32_t height) {
  // An empty size gives no picture, and no state lookup is made.
  if (width <= 0 || height <= 0) return nullptr;
  TStyleState* state = GetState(name);
  return state ? state->GetImage(width, height) : nullptr;
}

bool TCustomStyle::UpdateStateImage(TRef<TStageView>& image, UnicodeStringView name, int32_t width, int32_t height) {
  // An empty size drops any picture the caller holds; the result says whether image changed, so
  // false here means there was nothing to drop.
  if (width <= 0 || height <= 0) {
    if (!image) return false;
    image.reset();
    return true;
  }
  return TStyleState::UpdateImage(GetState(name), image, width, height);
}

// ---- Thumb ----

TFrameControl* HandOverStyledControl(TRef<TFrameControl> control, UnicodeStringView name) {
  control->SetName(name);
  // Without a parent control, nothing else holds the control, so its reference is handed to the
  // caller; otherwise the parent keeps it and the returned pointer is borrowed.
  if (!control->Parent) return control.Detach();
  return control.get();
}

void TStyledThumb::Create(TDrawFrame* frame, TCustomStyle* style) {
  TFrameControl::Create(frame);
  Style = style;
  Cursor = 0;
  UpdateState();
}

void TStyledThumb::Dispose() {
  Icon.reset();
  Image.reset();
  HitImage.reset();
  TFrameControl::Dispose();
}

void TStyledThumb::SetIcon(TImage* icon) {
  Icon = TRef<TImage>::Share(icon);
  Invalidate();
}

void TStyledThumb::UpdateState() {
  const char16_t* name = StateDef;
  bool hover = Flags & tfHover, dragging = Flags & tfDragging;
  // Disabled wins over everything; hovering while dragging shows down, dragging off the thumb
  // shows press, and hovering alone shows hot.
  if (!IsEnabled())
    name = StateDisabled;
  else if (hover && dragging)
    name = StateDown;
  else if (hover)
    name = StateHot;
  else if (dragging)
    name = StatePress;
  TStyleState* state = Style ? Style->GetState(name) : nullptr;
  // The same state means the cached picture still fits, so nothing is repainted.
  if (state == CurrentState) return;
  CurrentState = state;
  ImageDirty = true;
  Invalidate();
}

TStageView* TStyledThumb::CurrentImage() {
  if (ImageDirty) {
    Image.reset();
    // The picture is rebuilt here, at paint or bounds time, so several state flips before one
    // paint cost only one picture.
    if (CurrentState && Width > 0 && Height > 0) Image = CurrentState->GetImage(Width, Height);
    ImageDirty = false;
  }
  return Image.get();
}

void TStyledThumb::Paint(TDrawSurfaceEx* surface) {
  TRect bounds{0, 0, Width, Height};
  if (TStageView* image = CurrentImage()) {
    // The picture may reach past the control, for example with a shadow; drawing into the union
    // keeps it from being clipped to Width by Height.
    UnionRectWith(bounds, image->Bounds);
    image->Draw(surface, bounds, 0, 0);
  }
  if (Icon) surface->DrawImageAt(Icon.get(), TRect{0, 0, Width, Height}, 0, 0);
}

void TStyledThumb::GetPaintBounds(TRect& rect) {
  TFrameControl::GetPaintBounds(rect);
  // Shadows and glows may reach past the control.
  if (TStageView* image = CurrentImage()) UnionRectWith(rect, image->Bounds);
}

// Without a hit-test picture the thumb takes no points at all.
bool TStyledThumb::ContainsPoint(int32_t x, int32_t y) { return HitImage && HitImage->HitTest(x, y); }

void TStyledThumb::Resized() {
  TFrameControl::Resized();
  // The hit picture depends only on size, so it is rebuilt here at once; the state picture is only
  // marked stale.
  HitImage = Style ? Style->GetStateImage(StateHitTest, Width, Height) : nullptr;
  ImageDirty = true;
}

void TStyledThumb::EnabledChanged() {
  TFrameControl::EnabledChanged();
  UpdateState();
}

void TStyledThumb::StylesChanged() {
  TFrameControl::StylesChanged();
  HitImage = Style ? Style->GetStateImage(StateHitTest, Width, Height) : nullptr;
  // Clearing CurrentState gets UpdateState past its same-state check, so the thumb adopts the new
  // style's state and rebuilds its picture.
  CurrentState = nullptr;
  UpdateState();
}

void TStyledThumb::Track(TFrameMouse* mouse) {
  uint8_t old = Flags;
  bool click = false;
  // A null record means the mouse has left: hover and dragging both end, and no click is made.
  if (!mouse) {
    Flags &= uint8_t(~(tfHover | tfDragging));
  } else {
    if (ContainsPoint(mouse->X, mouse->Y))
      Flags |= tfHover;
    else
      Flags &= uint8_t(~tfHover);
    bool hover = Flags & tfHover, dragging = Flags & tfDragging;
    if (hover || dragging) {
      if ((mouse->Kind == mkMove || mouse->Kind == mkUp) && dragging) {
        // Losing capture or the left button ends the drag; with tcOnRelease it clicks only when
        // the release happens over the thumb.
        if (!mouse->Captured || !(mouse->Shift & fsLeftButton)) {
          Flags &= uint8_t(~tfDragging);
          click = ClickMode == tcOnRelease && hover;
        } else if (IsEnabled() && DragFilter) {
          // Screen points keep the grab point under the mouse while the
          // thumb itself moves.
          int32_t x = mouse->ScreenX - GrabX, y = mouse->ScreenY - GrabY;
          // The filter may clamp or rewrite the proposed position before it is applied.
          DragFilter(DragData, x, y);
          SetPosition(x, y);
        }
      } else if (mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured) {
        Flags |= tfDragging;
        TPoint p = GetPosition();
        // Grab offset between the press point and the thumb position; for example, a thumb at 40
        // pressed at screen point 47 gives GrabX 7.
        GrabX = mouse->ScreenX - p.X;
        GrabY = mouse->ScreenY - p.Y;
        click = ClickMode == tcOnPress;
      }
    }
  }
  // The state is recomputed only when a flag flipped, and before Click, so handlers see the new
  // look.
  if (Flags != old) UpdateState();
  if (click) Click();
}

void TStyledThumb::MouseEvent(TFrameMouse* mouse) {
  // The handler may go while clicking; the record is read after.
  TRef<TStyledThumb> keep = TRef<TStyledThumb>::Share(this);
  Track(mouse);
  // A disabled thumb reports cursor 0 instead of its own Cursor.
  mouse->Cursor = IsEnabled() ? Cursor : 0;
  TFrameControl::MouseEvent(mouse);
}

void TStyledThumb::MouseLeave() {
  Track(nullptr);
  TFrameControl::MouseLeave();
}
