/*
 * Computes a control's rectangle in root coordinates by adding up positions along its parent
 * chain, and implements the anchor. Create subscribes to Destroying, Resized and Moved of both
 * controls and captures the current distances. Later changes of the reference reapply those
 * distances to the control, while changes the control makes on its own are captured as new
 * distances. The Applying flag keeps the anchor's own SetBoundsRect from overwriting the stored
 * margins.
 */
#include "ui/kvFrameControlHelpers.h"

TPoint RootPosition(const TFrameControl* control) {
  TPoint p{0, 0};
  // Starts with the control's own position and then adds each ancestor's; a control without a
  // frame adds 0,0.
  for (const TFrameControl* c = control; c; c = c->Parent) {
    TPoint own = c->GetPosition();
    p.X += own.X;
    p.Y += own.Y;
  }
  return p;
}

TRect RootRect(const TFrameControl* control) {
  TPoint p = RootPosition(control);
  return TRect{p.X, p.Y, p.X + control->Width, p.Y + control->Height};
}

void TFrameAnchor::Create(TFrameControl* reference, TFrameControl* control, uint8_t sides) {
  TEventHandler::Create();
  Reference = reference;
  Control = control;
  const int32_t heard[] = {ceDestroying, ceResized, ceMoved};
  if (reference) reference->GetEvents()->SubscribeMany(heard, this);
  // Skipped when both are the same control, so that it is not subscribed twice.
  if (control && control != reference) control->GetEvents()->SubscribeMany(heard, this);
  Sides = sides;
  CaptureMargins();
}

TRef<TFrameAnchor> AnchorControl(TFrameControl* reference, TFrameControl* control, uint8_t sides) {
  return New<TFrameAnchor>(reference, control, sides);
}

void TFrameAnchor::CaptureMargins() {
  if (!Reference || !Control) return;
  TRect rc = RootRect(Control), rr = RootRect(Reference);
  // Example: a control spanning 10..90 inside a reference spanning 0..100 gets a left margin of 10
  // and a right margin of 10, both measured inward.
  Margins = TRect{rc.Left - rr.Left, rc.Top - rr.Top, rr.Right - rc.Right, rr.Bottom - rc.Bottom};
}

void TFrameAnchor::SetMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Margins = TRect{left, top, right, bottom};
  ApplyMargins();
}

void TFrameAnchor::ApplyMargins() {
  if (Sides == 0 || !Reference || !Control || Applying) return;
  TRect rc = RootRect(Control), rr = RootRect(Reference);
  if (Sides & asLeft) rc.Left = rr.Left + Margins.Left;
  if (Sides & asTop) rc.Top = rr.Top + Margins.Top;
  if (Sides & asRight) {
    int32_t w = rc.Width();
    rc.Right = rr.Right - Margins.Right;
    // With only the right side anchored, the width is kept and the control shifts; with both
    // sides, it stretches.
    if (!(Sides & asLeft)) rc.Left = rc.Right - w;
  }
  if (Sides & asBottom) {
    int32_t h = rc.Height();
    rc.Bottom = rr.Bottom - Margins.Bottom;
    if (!(Sides & asTop)) rc.Top = rc.Bottom - h;
  }
  // Converts from root coordinates back to the parent's coordinates, which SetBoundsRect works in.
  TPoint origin = Control->Parent ? RootPosition(Control->Parent) : TPoint{0, 0};
  OffsetRectBy(rc, -origin.X, -origin.Y);
  // The control's own Moved and Resized from here are not new distances.
  Applying = true;
  try {
    Control->SetBoundsRect(rc);
  } catch (...) {
    Applying = false;
    throw;
  }
  Applying = false;
}

void TFrameAnchor::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (tag == ceDestroying) {
    // Cleared so that later events make CaptureMargins and ApplyMargins return early instead of
    // touching a control that is going.
    if (sender == Control) Control = nullptr;
    if (sender == Reference) Reference = nullptr;
  } else if (tag == ceResized || tag == ceMoved) {
    if (sender == Control) {
      if (!Applying) CaptureMargins();
    } else if (sender == Reference) {
      ApplyMargins();
    }
  }
  TEventHandler::HandleEvent(sender, tag, data);
}
