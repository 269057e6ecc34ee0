/*
 * Keeps a tree of drawn frames, each optionally painted by a handler, on a device standing for the
 * window. Setters only flag frames and queue them up to the root, whose device is then asked for a
 * layout; the layout pass walks the queued or moved branches, fixes device offsets and shared clip
 * regions, and invalidates old and new painted areas. The device also routes mouse records with
 * button capture and runs the animation queue, and handlers released during a dispatch are freed
 * only when the outermost dispatch ends.
 */
#include "ui/kvDrawFrames.h"

#include <utility>

#include "core/sxExceptions.h"

namespace {

constexpr const char* KvDrawFramesUnit = "kvDrawFrames";

// Process-wide dispatch depth and the handlers waiting to be given back.
int32_t DispatchDepth = 0;
// Created on first use by Deferred and deleted by DoneKvDrawFrames; holds each handler at most
// once, since ReleaseInstance sets FreeQueued before pushing.
std::vector<TFrameHandler*>* DeferredHandlers = nullptr;

std::vector<TFrameHandler*>& Deferred() {
  if (!DeferredHandlers) DeferredHandlers = new std::vector<TFrameHandler*>;
  return *DeferredHandlers;
}

// Any other button gives 0, so a capture by such a button is never ended by a missing shift bit.
uint32_t HeldBitOf(int32_t button) {
  switch (button) {
    case mbLeft:
      return fsLeftButton;
    case mbRight:
      return fsRightButton;
    case mbMiddle:
      return fsMiddleButton;
    default:
      return 0;
  }
}

}  // namespace

void FreeDeferredHandlers() {
  if (!DeferredHandlers) return;
  // Freeing may release further handlers: they join the list and go in the
  // same sweep.
  for (size_t i = 0; i < DeferredHandlers->size(); ++i) {
    TFrameHandler* handler = std::exchange((*DeferredHandlers)[i], nullptr);
    handler->FreeInstance();
  }
  // Cleared only after the loop, so handlers added during the sweep keep valid indices until they
  // are freed.
  DeferredHandlers->clear();
}

// ---- Tree building ----

TRef<TDrawFrame> CreateRootFrame(TFrameDevice* device) {
  TRef<TDrawFrame> root = New<TDrawFrame>();
  root->Device = device;
  root->SetVisible(true);
  return root;
}

// Accepts 0 through ChildCount; the parent keeps the reference Detach hands over, which
// RemoveChild gives back. Later children shift one place right with Index renumbered: inserting at
// 1 into [a, b] gives [a, new, b] with b at 2. Only dfVisible is set, so nothing is queued until a
// change or a handler arrives.
TDrawFrame* TDrawFrame::InsertChild(int32_t index) {
  if (index < 0 || index > ChildCount) return nullptr;
  TDrawFrame* child = New<TDrawFrame>().Detach();
  child->Device = Device;
  child->Parent = this;
  child->Flags = dfVisible;
  GrowChildren(Children, ChildCount);
  for (int32_t i = ChildCount; i > index; --i) {
    Children[size_t(i)] = Children[size_t(i - 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(index)] = child;
  child->Index = index;
  ++ChildCount;
  return child;
}

TDrawFrame* TDrawFrame::AddChildAfter(TDrawFrame* sibling) {
  return InsertChild(sibling && sibling->Parent == this ? sibling->Index + 1 : ChildCount);
}

TDrawFrame* TDrawFrame::AddChildBefore(TDrawFrame* sibling) {
  return InsertChild(sibling && sibling->Parent == this ? sibling->Index : 0);
}

TRef<TDrawFrame> TDrawFrame::RemoveChild(int32_t index) {
  // Out of range gives null; otherwise the later children move one place left with Index
  // renumbered, the freed tail slot is cleared and the parent's reference passes to the caller.
  if (index < 0 || index >= ChildCount) return nullptr;
  TDrawFrame* child = Children[size_t(index)];
  for (int32_t i = index; i + 1 < ChildCount; ++i) {
    Children[size_t(i)] = Children[size_t(i + 1)];
    Children[size_t(i)]->Index = i;
  }
  --ChildCount;
  Children[size_t(ChildCount)] = nullptr;
  child->Parent = nullptr;
  child->Index = 0;
  return TRef<TDrawFrame>::Adopt(child);
}

TDrawFrame* TDrawFrame::GetRoot() {
  TDrawFrame* frame = this;
  while (frame->Parent) frame = frame->Parent;
  return frame;
}

// Unqueues the handler's animation and invalidates its shown area while the device is still known;
// the handler is only unlinked, not freed, and PaintBounds empties because nothing paints the
// frame now.
void TDrawFrame::DropHandler() {
  TFrameHandler* handler = Handler;
  if (!handler) return;
  if (Device) {
    Device->RemoveAnimation(handler);
    InvalidateShownArea();
  }
  handler->Frame = nullptr;
  Handler = nullptr;
  SetRectEmpty(PaintBounds);
}

void TDrawFrame::Dispose() {
  // A frame under the pointer clears the device's hover and capture so routing never reaches it
  // again.
  if (Device && Device->HoverFrame == this) {
    Device->HoverFrame = nullptr;
    Device->Mouse->Captured = false;
  }
  if (Parent) {
    Assert(Index >= 0 && Index < Parent->ChildCount && Parent->Children[size_t(Index)] == this, u"", KvDrawFramesUnit, 871);
    TDrawFrame* parent = Parent;
    for (int32_t i = Index; i + 1 < parent->ChildCount; ++i) {
      parent->Children[size_t(i)] = parent->Children[size_t(i + 1)];
      parent->Children[size_t(i)]->Index = i;
    }
    --parent->ChildCount;
    parent->Children[size_t(parent->ChildCount)] = nullptr;
    Parent = nullptr;
  }
  DropHandler();
  Device = nullptr;
  Flags = 0;
  DropClipRef(Clip);
  // Children are moved out and each is unlinked (Parent cleared) before its release, so a child's
  // own disposal skips the parent unlink above and cannot shift this list.
  std::vector<TDrawFrame*> children = std::move(Children);
  int32_t count = std::exchange(ChildCount, 0);
  for (int32_t i = 0; i < count; ++i) {
    TDrawFrame* child = children[size_t(i)];
    if (child->Device && child->Device->HoverFrame == child) {
      child->Device->HoverFrame = nullptr;
      child->Device->Mouse->Captured = false;
    }
    child->DropHandler();
    child->Device = nullptr;
    child->Parent = nullptr;
    child->Release();
  }
  TRefObject::Dispose();
}

// ---- Changes ----

void TDrawFrame::MarkQueued() {
  // Sets dfQueued upward until an ancestor already has it, since that ancestor's path and its
  // layout request are already in place. Only a walk that reaches an unqueued root sends the empty
  // invalidation: queuing two siblings sends it once.
  TDrawFrame* frame = this;
  TDrawFrame* last = this;
  while (frame) {
    if (frame->Flags & dfQueued) return;
    frame->Flags |= dfQueued;
    last = frame;
    frame = frame->Parent;
  }
  if (last->Device) last->Device->InvalidateRect(TRect{});
}

// A frame that its clip took off the device is no longer laid out; it must
// still be queued when it moves back, so its parent's state counts too.
bool TDrawFrame::NeedsLayoutOnChange() const { return IsLaidOut() || !Parent || Parent->IsLaidOut(); }

void TDrawFrame::Invalidate() {
  // A set dfRepaint makes a repeated call do nothing; the layout pass clears it together with
  // dfQueued.
  if (Flags & dfRepaint) return;
  Flags |= dfRepaint;
  MarkQueued();
}

void TDrawFrame::SetPosition(int32_t x, int32_t y) {
  if (x == X && y == Y) return;
  if (Handler) Handler->PositionChanging(x, y);
  X = x;
  Y = y;
  // dfMoved makes the layout pass compare this frame's device offset even when its parent's offset
  // held.
  Flags |= dfMoved;
  if (NeedsLayoutOnChange()) MarkQueued();
  if (Handler) Handler->PositionChanged();
}

void TDrawFrame::SetVisible(bool visible) {
  if (visible == IsVisible()) return;
  if (visible)
    Flags |= dfVisible;
  else
    Flags &= uint8_t(~dfVisible);
  if (NeedsLayoutOnChange()) MarkQueued();
}

void TDrawFrame::SetClip(const TRect& rect, bool enabled) {
  if (enabled) {
    // Enabling with the same rectangle while clipped, or disabling while unclipped (the rectangle
    // is still stored), changes nothing and queues nothing.
    if (SameRect(rect, ClipRect) && IsClipped()) return;
    if (!SameRect(rect, ClipRect)) ClipRect = rect;
    Flags |= dfClipped;
  } else {
    ClipRect = rect;
    if (!IsClipped()) return;
    Flags &= uint8_t(~dfClipped);
  }
  if (NeedsLayoutOnChange()) MarkQueued();
}

void TDrawFrame::SetClipped(bool clipped) {
  if (clipped != IsClipped()) SetClip(ClipRect, clipped);
}

void TDrawFrame::SetClipRect(const TRect& rect) { SetClip(rect, IsClipped()); }

// ---- Layout pass ----

struct TDrawFrame::TWalkState {
  TPoint Offset;
  TClipRef* Clip = nullptr;
  bool Force = true;
};

void TDrawFrame::UpdateLayout(TDrawFrame* root, TPoint origin, const TRect& clipRect) {
  // An equal rectangle reuses the root's region, so an unchanged clip keeps the same pointer and
  // is no geometry change below; an empty clip hides the whole tree.
  TClipRef* clip = nullptr;
  if (ClipRefEquals(root->Clip, clipRect) && !clipRect.IsEmpty())
    clip = TakeClipRef(root->Clip);
  else if (!clipRect.IsEmpty())
    clip = NewClipRef(clipRect);
  if (!clip) {
    root->HideSubtree();
    return;
  }
  // Force starts true so the root's offset is compared with origin even when the root has not
  // moved.
  TWalkState state{origin, clip, true};
  root->LayoutWalk(state);
  DropClipRef(clip);
}

// Offset, clip and force are saved on entry and restored on leaving, so each sibling starts from
// its parent's values.
void TDrawFrame::LayoutWalk(TWalkState& state) {
  if (!IsVisible()) {
    HideSubtree();
    return;
  }
  TPoint savedOffset = state.Offset;
  bool savedForce = state.Force;
  state.Offset.X += X;
  state.Offset.Y += Y;
  TClipRef* savedClip = nullptr;
  bool ownClip = false;
  // Parent region {0,0,100,100} and a frame at (10,10) with ClipRect {0,0,50,200} give
  // {10,10,60,100}; it differs, so the frame gets its own region, reusing its old one when equal.
  // A clip no narrower shares the parent's region.
  if (IsClipped()) {
    TRect r = ClipRect;
    OffsetRectBy(r, state.Offset.X, state.Offset.Y);
    if (!IntersectRectWith(r, state.Clip->Rect)) {
      HideSubtree();
      state.Offset = savedOffset;
      return;
    }
    if (!SameRect(state.Clip->Rect, r)) {
      savedClip = state.Clip;
      ownClip = true;
      state.Clip = ClipRefEquals(Clip, r) ? TakeClipRef(Clip) : NewClipRef(r);
    }
  }
  // Offsets are compared only where forced or moved; Force passes down only when this offset
  // really changed, so unmoved descendants of an unchanged frame skip the comparison.
  bool offsetChanged = (state.Force || (Flags & dfMoved)) && DeviceOffset != state.Offset;
  state.Force = offsetChanged;
  bool geometryChanged = offsetChanged || (Clip != state.Clip && !(Clip && SameRect(Clip->Rect, state.Clip->Rect)));
  // A repaint invalidates the old area, takes the new offset and region, asks the handler for
  // fresh PaintBounds and lets UpdateShown invalidate the new area; a pure geometry change keeps
  // the old PaintBounds.
  if (Flags & dfRepaint) {
    InvalidateShownArea();
    DeviceOffset = state.Offset;
    if (Clip != state.Clip) {
      DropClipRef(Clip);
      Clip = TakeClipRef(state.Clip);
    }
    if (Handler) {
      PaintBounds = TRect{};
      Handler->GetPaintBounds(PaintBounds);
      UpdateShown();
    }
  } else if (geometryChanged) {
    InvalidateShownArea();
    DeviceOffset = state.Offset;
    if (Clip != state.Clip) {
      DropClipRef(Clip);
      Clip = TakeClipRef(state.Clip);
    }
    UpdateShown();
  }
  bool queued = Flags & dfQueued;
  // A child may go away while its parent walks (a handler reacting to
  // ShownChanged): the count is read afresh.
  for (int32_t i = 0; i < ChildCount; ++i) {
    TDrawFrame* child = Children[size_t(i)];
    // A geometry change revisits every child; otherwise only queued children of a queued frame are
    // walked.
    if (geometryChanged || (queued && (child->Flags & dfQueued))) child->LayoutWalk(state);
  }
  Flags &= uint8_t(~(dfQueued | dfRepaint | dfMoved));
  if (ownClip) {
    DropClipRef(state.Clip);
    state.Clip = savedClip;
  }
  state.Offset = savedOffset;
  state.Force = savedForce;
}

// dfShown marks painted bounds partly inside the region, dfPartlyHidden bounds partly outside.
// Bounds {0,0,20,20} at offset (90,0) in {0,0,100,100} become {90,0,110,20}, cut to {90,0,100,20}:
// shown, partly hidden, only the cut part invalidated.
void TDrawFrame::UpdateShown() {
  uint8_t old = Flags;
  uint8_t flags = Flags & uint8_t(~(dfShown | dfPartlyHidden));
  if (Clip && !PaintBounds.IsEmpty()) {
    TRect r = PaintBounds;
    OffsetRectBy(r, DeviceOffset.X, DeviceOffset.Y);
    TRect v = r;
    if (!IntersectRectWith(v, Clip->Rect)) {
      flags |= dfPartlyHidden;
    } else {
      if (Device) Device->InvalidateRect(v);
      flags |= dfShown;
      if (v != r) flags |= dfPartlyHidden;
    }
  }
  Flags = flags;
  bool shown = flags & dfShown;
  if (shown != bool(old & dfShown) && Handler) Handler->ShownChanged(shown);
}

void TDrawFrame::InvalidateShownArea() {
  // Nothing was shown, so nothing needs repainting; a partly hidden frame invalidates just its
  // visible part.
  if (!Device || !Clip || !(Flags & dfShown)) return;
  TRect r = PaintBounds;
  OffsetRectBy(r, DeviceOffset.X, DeviceOffset.Y);
  if (Flags & dfPartlyHidden) {
    if (IntersectRectWith(r, Clip->Rect)) Device->InvalidateRect(r);
  } else {
    Device->InvalidateRect(r);
  }
}

void TDrawFrame::HideSubtree() {
  // A frame holding no region and not queued counts as already hidden, and its subtree is not
  // visited.
  if (Clip) {
    InvalidateShownArea();
    DropClipRef(Clip);
  } else if (!(Flags & dfQueued)) {
    return;
  }
  bool wasShown = Flags & dfShown;
  Flags &= uint8_t(~(dfQueued | dfShown | dfPartlyHidden));
  if (wasShown && Handler) Handler->ShownChanged(false);
  for (int32_t i = 0; i < ChildCount; ++i) Children[size_t(i)]->HideSubtree();
}

// Called while the leaving handler is still attached: its bounds are emptied and it hears it is no
// longer shown.
void TDrawFrame::ResetShown() {
  SetRectEmpty(PaintBounds);
  bool wasShown = Flags & dfShown;
  Flags &= uint8_t(~(dfShown | dfPartlyHidden));
  if (wasShown && Handler) Handler->ShownChanged(false);
}

// ---- Paint pass ----

void TDrawFrame::PaintTree(TDrawSurfaceEx* surface, TDrawFrame* root, TPoint origin, const TRect& clipRect) {
  TPoint savedOrigin = surface->Origin;
  TRect savedClip = surface->ClipRect;
  surface->Origin = origin;
  surface->ClipRect = clipRect;
  root->PaintFrame(surface);
  surface->Origin = savedOrigin;
  surface->ClipRect = savedClip;
}

void TDrawFrame::PaintFrame(TDrawSurfaceEx* surface) {
  if (!IsVisible() || (!Handler && ChildCount == 0)) return;
  TPoint savedOrigin = surface->Origin;
  TPoint origin{savedOrigin.X + X, savedOrigin.Y + Y};
  if (IsClipped()) {
    TRect c = ClipRect;
    OffsetRectBy(c, origin.X, origin.Y);
    // A clip missing the surface's clip skips the frame's content and all its children.
    if (IntersectRectWith(c, surface->ClipRect)) {
      TRect savedClip = surface->ClipRect;
      surface->ClipRect = c;
      surface->Origin = origin;
      PaintContent(surface);
      surface->ClipRect = savedClip;
    }
  } else {
    surface->Origin = origin;
    PaintContent(surface);
  }
  surface->Origin = savedOrigin;
}

void TDrawFrame::PaintContent(TDrawSurfaceEx* surface) {
  if (Handler) {
    TRect bounds = PaintBounds;
    // A frame still waiting for layout has stale PaintBounds, so the handler is asked again before
    // IsRectVisible decides whether it paints.
    if (Flags & dfRepaint) {
      bounds = TRect{};
      Handler->GetPaintBounds(bounds);
    }
    if (surface->IsRectVisible(bounds)) Handler->Paint(surface);
  }
  for (int32_t i = 0; i < ChildCount; ++i) Children[size_t(i)]->PaintFrame(surface);
}

// ---- Hit test and geometry ----

int32_t TDrawFrame::FindFrameAt(TDrawFrame* frame, TFrameMouse* mouse, TDrawFrame*& found) {
  // Coordinates become frame-local on the way down; children are tried last first, so the one
  // painted on top wins, then the frame's own handler. A hit leaves the record local: (30,40) over
  // a child at (10,10) reaches it as (20,30). A miss restores the coordinates.
  if (!frame->IsVisible()) return 0;
  int32_t savedX = mouse->X, savedY = mouse->Y;
  mouse->X -= frame->X;
  mouse->Y -= frame->Y;
  const TRect& c = frame->ClipRect;
  bool inside =
      !frame->IsClipped() || (c.Left <= mouse->X && mouse->X < c.Right && c.Top <= mouse->Y && mouse->Y < c.Bottom);
  int32_t hit = 0;
  if (inside) {
    for (int32_t i = frame->ChildCount - 1; i >= 0; --i) {
      hit = FindFrameAt(frame->Children[size_t(i)], mouse, found);
      if (hit != 0) return hit;
    }
    if (frame->Handler) hit = frame->Handler->HitTest(mouse);
  }
  if (hit != 0) {
    found = frame;
  } else {
    mouse->X = savedX;
    mouse->Y = savedY;
  }
  return hit;
}

TPoint TDrawFrame::GetScreenOrigin() const {
  // Sums the positions of the frame and every ancestor, then adds the device's screen origin for
  // the root.
  TPoint p{0, 0};
  const TDrawFrame* frame = this;
  const TDrawFrame* root = this;
  for (; frame; frame = frame->Parent) {
    p.X += frame->X;
    p.Y += frame->Y;
    root = frame;
  }
  if (root->Device) {
    TPoint o = root->Device->GetScreenOrigin(const_cast<TDrawFrame*>(root));
    p.X += o.X;
    p.Y += o.Y;
  }
  return p;
}

TPoint TDrawFrame::FrameToScreen(TPoint p) const {
  TPoint o = GetScreenOrigin();
  return TPoint{p.X + o.X, p.Y + o.Y};
}

TRef<TTextElement> TDrawFrame::CreateTextElement(const UnicodeString& text, int32_t start, int32_t length,
                                                 const TFontParams& font, int32_t flags) {
  if (!Device) return nullptr;
  return Device->CreateTextElement(text, start, length, font, flags);
}

void TDrawFrame::GetFontMetrics(const TFontParams& font, TFontMetrics& metrics) {
  if (Device) {
    Device->GetFontMetrics(font, metrics);
    return;
  }
  // Without a device: the metrics of a 9-point face at 96 DPI.
  metrics = TFontMetrics{12, 3, 15};
}

int32_t TDrawFrame::RefreshMouseOver() {
  TDrawFrame* root = GetRoot();
  return root->Device ? root->Device->RefreshMouseOver(root) : 0;
}

// ---- Handlers ----

void TFrameHandler::SetFrame(TDrawFrame* frame) {
  // A frame takes only one handler. The old frame's area is invalidated and its shown state reset
  // before unlinking, the new frame is queued for repaint, and a queued animation moves only when
  // the device changes.
  Assert(!frame || !frame->Handler, u"", KvDrawFramesUnit, 1130);
  TFrameDevice* oldDevice = nullptr;
  if (Frame) {
    TDrawFrame* old = Frame;
    oldDevice = old->Device;
    Assert(old->Handler == this, u"", KvDrawFramesUnit, 1136);
    old->InvalidateShownArea();
    old->ResetShown();
    old->Handler = nullptr;
  }
  Frame = frame;
  if (frame) {
    frame->Handler = this;
    frame->Invalidate();
  }
  TFrameDevice* newDevice = frame ? frame->Device : nullptr;
  if (oldDevice && oldDevice != newDevice && oldDevice->RemoveAnimation(this) && newDevice)
    newDevice->AddAnimation(this);
}

void TFrameHandler::Invalidate() {
  if (Frame) Frame->Invalidate();
}

bool TFrameHandler::RequestAnimation() {
  if (!Frame || !Frame->Device) return false;
  Frame->Device->AddAnimation(this);
  return true;
}

void TFrameHandler::Dispose() {
  if (Frame) SetFrame(nullptr);
  TEventHandler::Dispose();
}

void TFrameHandler::ReleaseInstance() {
  // Queues the handler once instead of freeing it; the queue empties when the outermost dispatch
  // ends or at DoneKvDrawFrames.
  if (FreeQueued) return;
  FreeQueued = true;
  Deferred().push_back(this);
}

// ---- Device ----

void TFrameDevice::Create(float dpiX, float dpiY) {
  TRefObject::Create();
  Mouse = New<kvDrawFrameUtils::TMouseEx>();
  DpiX = dpiX;
  DpiY = dpiY;
}

void TFrameDevice::Dispose() {
  Mouse.reset();
  for (int32_t i = 0; i < AnimationCount; ++i)
    if (TFrameHandler* h = AnimationQueue[size_t(i)]) h->AnimationSlot = 0;
  AnimationCount = 0;
  TRefObject::Dispose();
}

int32_t TFrameDevice::RouteMouse(TDrawFrame* root, TPoint point, TPoint screenPoint, uint32_t shift, int32_t kind,
                                 int32_t button, bool inside) {
  // The shared record is refilled per event; a move leaves Button none and keeps the last
  // WheelDelta, a wheel carries its notches in the button argument.
  kvDrawFrameUtils::TMouseData* m = Mouse.get();
  LastPoint = point;
  m->X = point.X;
  m->Y = point.Y;
  m->ScreenX = screenPoint.X;
  m->ScreenY = screenPoint.Y;
  m->Kind = kind;
  m->Shift = shift;
  m->Button = mbNone;
  if (kind == mkWheel) {
    m->WheelDelta = button;
  } else if (kind != mkMove) {
    m->Button = button;
    m->WheelDelta = 0;
  }
  bool captureEnded = false;
  // While captured, the captured frame gets every event in its own coordinates. When the shift
  // state lacks the captured button the capture ends: a matching up is delivered as is and then
  // routed on as a move; any other event reaches the captured frame as that button's up, then
  // routes on unchanged.
  if (m->Captured && HoverFrame) {
    for (TDrawFrame* f = HoverFrame; f && f != root; f = f->Parent) {
      m->X -= f->X;
      m->Y -= f->Y;
    }
    TFrameHandler* handler = HoverFrame->Handler;
    m->Hit = handler ? handler->HitTest(m) : 0;
    int32_t nextKind = m->Kind, nextButton = m->Button;
    uint32_t held = HeldBitOf(m->CaptureButton);
    if (held != 0 && !(m->Shift & held)) {
      if (m->Kind == mkUp && m->Button == m->CaptureButton) {
        nextKind = mkMove;
        nextButton = mbNone;
      } else {
        m->Kind = mkUp;
        m->Button = m->CaptureButton;
      }
      captureEnded = true;
    }
    m->Cursor = DefaultCursor;
    if (handler) handler->MouseEvent(m);
    if (captureEnded) {
      m->Captured = false;
      m->CaptureHit = 0;
      m->Kind = nextKind;
      m->Button = nextButton;
    }
    m->X = point.X;
    m->Y = point.Y;
    // A capture still in force answers the captured handler's cursor and skips hover tracking.
    if (!captureEnded) return m->Cursor;
  } else if (m->Captured) {
    // The capture frame went away.
    m->Captured = false;
    m->CaptureHit = 0;
  }
  m->CaptureButton = 0;
  MouseInside = inside;
  TDrawFrame* found = nullptr;
  m->Hit = inside ? TDrawFrame::FindFrameAt(root, m, found) : 0;
  // When a capture just ended over the frame that held it, that frame already had this event and
  // gets no second one.
  if (found != HoverFrame || !captureEnded) {
    if (found != HoverFrame && HoverFrame && HoverFrame->Handler) {
      // The leave may release the found frame's control: the frame stays
      // until this routing is done with it.
      TRef<TDrawFrame> keepFound = TRef<TDrawFrame>::Share(found);
      HoverFrame->Handler->MouseLeave();
      HoverFrame = found;
      m->Cursor = 0;
      if (found && found->Handler) found->Handler->MouseEvent(m);
    } else {
      HoverFrame = found;
      m->Cursor = 0;
      if (found && found->Handler) found->Handler->MouseEvent(m);
    }
  }
  // A left, right or middle down over a frame starts a capture for that button, remembering the
  // hit; the event that ended a capture never starts one.
  if (!captureEnded && m->Kind == mkDown && (m->Button == mbLeft || m->Button == mbRight || m->Button == mbMiddle) &&
      HoverFrame) {
    m->Captured = true;
    m->CaptureButton = m->Button;
    m->CaptureHit = m->Hit;
  }
  m->X = point.X;
  m->Y = point.Y;
  return m->Cursor;
}

int32_t TFrameDevice::MouseOutside(TDrawFrame* root, TPoint point, TPoint screenPoint) {
  return RouteMouse(root, point, screenPoint, Mouse->Shift, mkMove, mbNone, false);
}

int32_t TFrameDevice::MouseWheel(TDrawFrame* root, uint32_t modifiers, int32_t delta) {
  // Keeps the held-button bits and takes the four modifier bits from the caller; the wheel goes to
  // the last point, inside or outside as the last routing found.
  uint32_t shift = (Mouse->Shift & ~15u) | (modifiers & 15u);
  return RouteMouse(root, LastPoint, TPoint{Mouse->ScreenX, Mouse->ScreenY}, shift, mkWheel, delta, MouseInside);
}

int32_t TFrameDevice::RefreshMouseOver(TDrawFrame* root) {
  // Re-routes a move at the last point, so hover follows a tree that changed under a resting
  // pointer.
  return RouteMouse(root, LastPoint, TPoint{Mouse->ScreenX, Mouse->ScreenY}, Mouse->Shift, mkMove, mbNone, MouseInside);
}

bool TFrameDevice::SetShiftBit(uint32_t bit, bool down) {
  uint32_t shift = down ? (Mouse->Shift | bit) : (Mouse->Shift & ~bit);
  if (shift == Mouse->Shift) return false;
  Mouse->Shift = shift;
  return true;
}

void TFrameDevice::AddAnimation(TFrameHandler* handler) {
  // AnimationSlot is the 1-based position in whichever queue holds the handler, 0 for none. The
  // queue starts at 64 slots and doubles; SetAnimationActive(true) fires only on the first
  // addition after idling.
  int32_t pos = handler->AnimationSlot - 1;
  if (pos >= 0 && pos < AnimationCount && AnimationQueue[size_t(pos)] == handler) return;
  // Still waiting in the run under way: it gets its step there.
  if (pos >= 0 && pos < RunningCount && SpareQueue[size_t(pos)] == handler) return;
  if (size_t(AnimationCount) >= AnimationQueue.size())
    AnimationQueue.resize(AnimationQueue.empty() ? 64 : AnimationQueue.size() * 2, nullptr);
  AnimationQueue[size_t(AnimationCount)] = handler;
  handler->AnimationSlot = ++AnimationCount;
  if (!AnimationActive) {
    AnimationActive = true;
    SetAnimationActive(true);
  }
}

bool TFrameDevice::RemoveAnimation(TFrameHandler* handler) {
  // False when the handler is queued on neither list; removal leaves a null hole that the run
  // skips.
  int32_t pos = handler->AnimationSlot - 1;
  if (pos < 0) return false;
  if (pos < AnimationCount && AnimationQueue[size_t(pos)] == handler) {
    AnimationQueue[size_t(pos)] = nullptr;
  } else if (pos < RunningCount && SpareQueue[size_t(pos)] == handler) {
    // Taken by the run under way but not animated yet: it must not be.
    SpareQueue[size_t(pos)] = nullptr;
  } else {
    return false;
  }
  handler->AnimationSlot = 0;
  return true;
}

void TFrameDevice::RunAnimations() {
  // Reentry is ignored. Swapping the queues sends handlers added during the run to a fresh queue,
  // while RunningCount lets AddAnimation and RemoveAnimation see those still waiting. Animation
  // stops only when a run ends with nothing requeued.
  if (!AnimationActive || RunningCount > 0) return;
  int32_t count = std::exchange(AnimationCount, 0);
  std::swap(AnimationQueue, SpareQueue);
  RunningCount = count;
  try {
    for (int32_t i = 0; i < count; ++i) {
      TFrameHandler* handler = SpareQueue[size_t(i)];
      if (!handler) continue;
      SpareQueue[size_t(i)] = nullptr;
      Assert(handler->AnimationSlot == i + 1, u"", KvDrawFramesUnit, 1290);
      handler->AnimationSlot = 0;
      handler->Animate();
    }
  } catch (...) {
    RunningCount = 0;
    throw;
  }
  RunningCount = 0;
  if (AnimationActive && AnimationCount == 0) {
    AnimationActive = false;
    SetAnimationActive(false);
  }
}

// ---- Deferred freeing ----

void BeginFrameDispatch() { ++DispatchDepth; }

void EndFrameDispatch() {
  // Frees deferred handlers only when the outermost dispatch ends, so none freed during a nested
  // one disappears while an outer call may still use it.
  --DispatchDepth;
  Assert(DispatchDepth >= 0, u"FrameDispatchDepth < 0", KvDrawFramesUnit, 1321);
  if (DispatchDepth == 0) FreeDeferredHandlers();
}

int32_t FrameDispatchDepth() { return DispatchDepth; }

void InitKvDrawFrames() {
  DispatchDepth = 0;
  // Forgets queued handlers without freeing them.
  Deferred().clear();
}

void DoneKvDrawFrames() {
  FreeDeferredHandlers();
  delete DeferredHandlers;
  DeferredHandlers = nullptr;
}
