/*
 * Implements the base control's lifetime, child list, geometry, enabled and visible state, event
 * firing and focus. Create finds the nearest ancestor frame that has a control, inserts itself
 * among that control's children in frame order, then binds its frame. Dispose fires Destroying,
 * releases the children, unlinks from the parent and releases the frame. Most virtual operations
 * just fire their numbered event, so subscribers can react without subclassing. Focus follows
 * FocusedChild links down from the root, and keys go to the deepest focused control before
 * bubbling back up through UnhandledKeyEvent.
 */
#include "ui/kvFrameControls.h"

#include <cmath>
#include <utility>

#include "core/sxExceptions.h"

namespace {

constexpr const char* KvFrameControlsUnit = "kvFrameControls";

}  // namespace

// Starts at 1, so ordinary controls take wheel records; each control reads it once, in Create.
int32_t WheelHitCounter = 1;

// ---- Events with tags ----

void TEventsWithTags::Create(TRefObject* owner) { TEvents::Create(owner, 16); }

// Made on first request, so a control without tags holds no list.
TList* TEventsWithTags::GetTags() {
  if (!Tags) Tags = New<TList>();
  return Tags.get();
}

void TEventsWithTags::Dispose() {
  // The owned tag objects are freed through the list before the list reference is dropped.
  if (Tags) Tags->FreeAllDetached();
  Tags.reset();
  TEvents::Dispose();
}

// ---- Construction and disposal ----

void TFrameControl::Create(TDrawFrame* frame) {
  TFrameHandler::Create();
  // The frame must exist and must not already be bound to a handler.
  Assert(frame && !frame->Handler, u"", KvFrameControlsUnit, 412);
  EnabledState = esInherit;
  TabStop = false;
  Index = -1;
  Baseline = -1;
  WheelHit = WheelHitCounter >= 1;
  // Walks up the frames until one carries a control, so the parent control may be several frames
  // up.
  for (TDrawFrame* f = frame->Parent; f && !Parent; f = f->Parent) Parent = dynamic_cast<TFrameControl*>(f->Handler);
  // Only a frame without a parent frame may lack a control above it, which makes the new control a
  // root.
  Assert(Parent || !frame->Parent, u"", KvFrameControlsUnit, 423);
  if (Parent) {
    int32_t at = Parent->ChildCount;
    // Frame order can only be matched when the frame is a direct child of the parent's frame. The
    // control goes before the first later sibling frame whose control has the same parent,
    // otherwise at the end. Example: frames A, new, B with controls at indices 0 and 1 put the new
    // control at 1 and move B to 2.
    if (frame->Parent == Parent->Frame) {
      for (int32_t i = frame->Index + 1; i < frame->Parent->ChildCount; ++i) {
        auto* sibling = dynamic_cast<TFrameControl*>(frame->Parent->Child(i)->Handler);
        if (sibling && sibling->Parent == Parent) {
          at = sibling->Index;
          break;
        }
      }
    }
    Assert(Parent->InsertChildControl(at, this), u"", KvFrameControlsUnit, 437);
  }
  // Bound after insertion, so ChildAdded subscribers see a control whose parent and frame are both
  // set.
  SetFrame(frame);
  if (Parent) Parent->ChildAdded(this);
}

void TFrameControl::Dispose() {
  // Fired first, so subscribers such as anchors drop their pointers while the control is still
  // whole.
  FireEvent(ceDestroying, nullptr);
  SetFocusedChild(nullptr);
  // The list is moved out and the count zeroed, so a child disposed here does not find itself in
  // it. Detached and a null Parent stop the child's own Dispose from unlinking it again.
  std::vector<TFrameControl*> children = std::move(Children);
  int32_t count = std::exchange(ChildCount, 0);
  for (int32_t i = 0; i < count; ++i) {
    TFrameControl* child = children[size_t(i)];
    child->Index = -1;
    ChildRemoved(child);
    child->Detached = true;
    child->Parent = nullptr;
    child->Release();
  }
  if (!Detached && Parent) {
    TFrameControl* parent = Parent;
    // Focus leaves this control before its slot is removed.
    if (parent->FocusedChild == this) parent->SetFocusedChild(nullptr);
    Assert(Index >= 0 && Index < parent->ChildCount && parent->Children[size_t(Index)] == this, u"", KvFrameControlsUnit, 470);
    // Later siblings move down one slot and are renumbered, so that each Index matches its
    // position.
    for (int32_t i = Index; i + 1 < parent->ChildCount; ++i) {
      parent->Children[size_t(i)] = parent->Children[size_t(i + 1)];
      parent->Children[size_t(i)]->Index = i;
    }
    parent->Children[size_t(--parent->ChildCount)] = nullptr;
    Index = -1;
    parent->ChildRemoved(this);
    Parent = nullptr;
  }
  // Unbinds the frame first, then drops the control's reference to it.
  if (TDrawFrame* frame = Frame) {
    SetFrame(nullptr);
    // The frame's own disposal takes it off the device (hover included).
    frame->Release();
  }
  if (Events) {
    if (Events->Tags) Events->Tags->FreeAllDetached();
    Events.reset();
  }
  TFrameHandler::Dispose();
}

// ---- Tree ----

TFrameControl* TFrameControl::GetRootControl() {
  TFrameControl* control = this;
  while (control->Parent) control = control->Parent;
  return control;
}

TFrameControl* TFrameControl::NextSibling(TFrameControl* child) const {
  Assert(child && child->Index >= 0 && child->Index < ChildCount && Children[size_t(child->Index)] == child, u"", KvFrameControlsUnit,
         521);
  // Null after the last child.
  return child->Index + 1 < ChildCount ? Children[size_t(child->Index + 1)] : nullptr;
}

bool TFrameControl::InsertChildControl(int32_t index, TFrameControl* child) {
  // The index may equal ChildCount to append; a null child or any index outside 0..ChildCount is
  // refused without change.
  if (!child || index < 0 || index > ChildCount) return false;
  GrowChildren(Children, ChildCount);
  // Shifts from the end, so no slot is overwritten before it has been moved.
  for (int32_t i = ChildCount; i > index; --i) {
    Children[size_t(i)] = Children[size_t(i - 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(index)] = child;
  // The parent's reference, given up in Dispose or handed to the caller by RemoveChildControl.
  child->AddRef();
  child->Index = index;
  child->Parent = this;
  ++ChildCount;
  return true;
}

TRef<TFrameControl> TFrameControl::RemoveChildControl(int32_t index) {
  if (index < 0 || index >= ChildCount) return nullptr;
  TFrameControl* child = Children[size_t(index)];
  if (FocusedChild == child) SetFocusedChild(nullptr);
  for (int32_t i = index; i + 1 < ChildCount; ++i) {
    Children[size_t(i)] = Children[size_t(i + 1)];
    Children[size_t(i)]->Index = i;
  }
  Children[size_t(--ChildCount)] = nullptr;
  child->Index = -1;
  ChildRemoved(child);
  // Marked detached, so the child's later Dispose does not try to unlink from a parent again.
  child->Detached = true;
  child->Parent = nullptr;
  // The caller takes over the parent's reference.
  return TRef<TFrameControl>::Adopt(child);
}

// ---- Handler operations ----

void TFrameControl::PositionChanging(int32_t, int32_t) { FireEvent(ceMoving, nullptr); }
void TFrameControl::PositionChanged() { FireEvent(ceMoved, nullptr); }
void TFrameControl::GetPaintBounds(TRect& rect) { UnionRectWith(rect, TRect{0, 0, Width, Height}); }

int32_t TFrameControl::HitTest(TFrameMouse* mouse) {
  // Controls made while WheelHitCounter was below 1 do not take wheel records.
  if (!WheelHit && mouse->Kind == mkWheel) return 0;
  return ContainsPoint(mouse->X, mouse->Y) ? 1 : 0;
}

void TFrameControl::MouseEvent(TFrameMouse* mouse) { FireEvent(ceMouse, mouse); }
void TFrameControl::MouseLeave() { FireEvent(ceMouseLeave, nullptr); }
void TFrameControl::Animate() { DoAnimate(); }

// ---- Introduced operations ----

void TFrameControl::EnabledChanged() {
  FireEvent(ceEnabledChanged, nullptr);
  // Only children that inherit can change along with the parent, and the call recurses through
  // their own inheriting children; children with an explicit state keep it.
  for (int32_t i = 0; i < ChildCount; ++i)
    if (Children[size_t(i)]->EnabledState == esInherit) Children[size_t(i)]->EnabledChanged();
}

void TFrameControl::VisibleChanged() { FireEvent(ceVisibleChanged, nullptr); }

void TFrameControl::ConstrainSize(int32_t& width, int32_t& height) {
  // Negative sizes are clamped to zero; overrides can add further limits.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
}

void TFrameControl::Resizing() { FireEvent(ceResizing, nullptr); }

void TFrameControl::Resized() {
  // Repaints before subscribers hear about the new size.
  Invalidate();
  FireEvent(ceResized, nullptr);
}

void TFrameControl::FocusChanged() { FireEvent(ceFocusChanged, nullptr); }
void TFrameControl::ActiveChanged(bool active) { FireEvent(active ? ceEnter : ceExit, nullptr); }
void TFrameControl::FocusedChildChanging() { FireEvent(ceFocusedChildChanging, nullptr); }
void TFrameControl::FocusedChildChanged() { FireEvent(ceFocusedChildChanged, nullptr); }
void TFrameControl::ChildAdded(TFrameControl* child) { FireEvent(ceChildAdded, child); }
void TFrameControl::ChildRemoved(TFrameControl* child) { FireEvent(ceChildRemoved, child); }
void TFrameControl::DoAnimate() { FireEvent(ceAnimate, nullptr); }
void TFrameControl::Changed(void* data) { FireEvent(ceChange, data); }
void TFrameControl::Click() { FireEvent(ceClick, nullptr); }
bool TFrameControl::GetTabStop() { return TabStop; }
void TFrameControl::SetTabStop(bool value) { TabStop = value; }
int32_t TFrameControl::GetNavigationKinds() { return (1 << nmTab) | (1 << nmArrows); }
void TFrameControl::KeyEvent(TKeyboardData* key) { FireEvent(ceKey, key); }

void TFrameControl::UnhandledKeyEvent(TKeyboardData* key) {
  FireEvent(ceUnhandledKey, key);
  // Only the root turns a key that is still unhandled into focus navigation, after every level
  // below has had its chance.
  if (!Parent && !key->Handled) NavigateFocus(this, key);
}

void TFrameControl::GetFont(TFontParams& font) {
  // Every control takes the root's font unless some control on the path overrides this.
  if (Parent) {
    Parent->GetFont(font);
    return;
  }
  if (TControlStyles* styles = GetControlStyles()) font = styles->Font;
}

void TFrameControl::FontChanged(bool&) {}

TControlStyles* TFrameControl::GetControlStyles() { return Parent ? Parent->GetControlStyles() : nullptr; }

TDrawFrame* TFrameControl::CreateChildFrame() { return Frame ? Frame->AddChildAfter(nullptr) : nullptr; }

bool TFrameControl::ContainsPoint(int32_t x, int32_t y) { return x >= 0 && x < Width && y >= 0 && y < Height; }
int32_t TFrameControl::GetAutoWidth() { return Width; }
int32_t TFrameControl::GetAutoHeight(int32_t) { return Height; }

// ---- Geometry ----

void TFrameControl::SetSize(int32_t width, int32_t height) {
  ConstrainSize(width, height);
  if (width == Width && height == Height) return;
  Resizing();
  Width = width;
  Height = height;
  Resized();
}

TPoint TFrameControl::GetPosition() const { return Frame ? TPoint{Frame->X, Frame->Y} : TPoint{0, 0}; }

void TFrameControl::SetPosition(int32_t x, int32_t y) {
  if (Frame) Frame->SetPosition(x, y);
}

TRect TFrameControl::GetBoundsRect() const {
  TPoint p = GetPosition();
  return TRect{p.X, p.Y, p.X + Width, p.Y + Height};
}

void TFrameControl::SetBoundsRect(const TRect& r) {
  SetPosition(r.Left, r.Top);
  SetSize(r.Width(), r.Height());
}

int32_t TFrameControl::SetWidthFitHeight(int32_t width) {
  int32_t height = GetAutoHeight(width);
  SetSize(width, height);
  return Height;
}

TPoint TFrameControl::ClientToScreen(int32_t x, int32_t y) const {
  return Frame ? Frame->FrameToScreen(TPoint{x, y}) : TPoint{0, 0};
}

TPoint DeviceToControl(TFrameControl* control, int32_t x, int32_t y) {
  TPoint origin = control->ClientToScreen(0, 0);
  return TPoint{x - origin.X, y - origin.Y};
}

int32_t TFrameControl::ScaleX(double value) {
  TControlStyles* styles = GetControlStyles();
  // Example: 10 at scale 1.25 gives 12.5, which rounds to 12 under the default ties-to-even mode.
  return int32_t(std::nearbyint(value * (styles ? styles->ScaleX : 1.0)));
}

int32_t TFrameControl::ScaleY(double value) {
  TControlStyles* styles = GetControlStyles();
  return int32_t(std::nearbyint(value * (styles ? styles->ScaleY : 1.0)));
}

// ---- State ----

bool TFrameControl::IsVisible() const { return Frame && Frame->IsVisible(); }

void TFrameControl::SetVisible(bool visible) {
  if (!Frame || visible == Frame->IsVisible()) return;
  Frame->SetVisible(visible);
  VisibleChanged();
}

bool TFrameControl::IsEnabled() const {
  // An explicit state wins; esInherit follows the parent, and a root that inherits counts as
  // enabled.
  if (EnabledState != esInherit) return EnabledState == esEnabled;
  return Parent ? Parent->IsEnabled() : true;
}

void TFrameControl::SetEnabledState(uint8_t state) {
  if (state == EnabledState) return;
  // EnabledChanged fires only when the effective state flips; for example, going from inherit to
  // enabled under an enabled parent fires nothing.
  bool was = IsEnabled();
  EnabledState = state;
  if (IsEnabled() != was) EnabledChanged();
}

void TFrameControl::SetEnabled(bool enabled) { SetEnabledState(enabled ? esInherit : esDisabled); }

// ---- Events ----

TEventsWithTags* TFrameControl::GetEvents() {
  if (!Events) Events = New<TEventsWithTags>(this);
  return Events.get();
}

// Without an events object there are no subscribers, so none is made just to fire.
bool TFrameControl::FireEvent(int32_t number, void* data) { return Events && Events->Fire(number, data); }

TList* TFrameControl::GetTags() { return GetEvents()->GetTags(); }

// ---- Focus ----

void TFrameControl::SetFocusedChild(TFrameControl* child) {
  // Ignores a repeat and any control that is not a direct child.
  if (child == FocusedChild || (child && child->Parent != this)) return;
  FocusedChildChanging();
  // The old child is deactivated before the new one is activated, and FocusedChild is null in
  // between.
  if (TFrameControl* old = std::exchange(FocusedChild, nullptr)) old->SetActive(false);
  if (child) {
    FocusedChild = child;
    child->SetActive(true);
  }
  FocusedChildChanged();
}

void TFrameControl::SetActive(bool active) {
  ActiveChanged(active);
  // An activated child gains focus only if its parent holds focus; deactivation always drops
  // focus.
  if (active && Parent && Parent->Focused && !Focused)
    SetFocused(true);
  else if (!active && Focused)
    SetFocused(false);
}

void TFrameControl::SetFocused(bool focused) {
  if (focused == Focused) return;
  Focused = focused;
  FocusChanged();
  // Focus spreads down the FocusedChild chain when gained and is withdrawn down the chain when
  // lost.
  if (focused && FocusedChild && !FocusedChild->Focused)
    FocusedChild->SetFocused(true);
  else if (!focused && FocusedChild && FocusedChild->Focused)
    FocusedChild->SetFocused(false);
}

void TFrameControl::SetFocus() {
  if (Focused) return;
  // Makes this its parent's focused child and climbs to the root, where focus is set and then runs
  // back down the chain to this control.
  if (Parent) {
    if (Parent->FocusedChild != this) Parent->SetFocusedChild(this);
    Parent->SetFocus();
  } else {
    SetFocused(true);
  }
}

// ---- Keys and navigation ----

void TFrameControl::DispatchKey(TFrameControl* control, TKeyboardData* key) {
  // Recurses to the deepest focused control, which alone gets KeyEvent; on the way back up, each
  // level gets UnhandledKeyEvent while the key is still unhandled.
  if (control->FocusedChild) {
    DispatchKey(control->FocusedChild, key);
    if (key->Handled) return;
  } else {
    control->KeyEvent(key);
    if (key->Handled) return;
  }
  control->UnhandledKeyEvent(key);
}

void TFrameControl::NavigateFocus(TFrameControl* root, TKeyboardData* key) {
  int32_t mode;
  // Tab counts with no modifier or with Shift only; arrows are key-down codes 37 to 40.
  if (key->Kind == kkChar && key->Key == 9 && (key->Shift & ~uint32_t(fsShiftKey)) == 0)
    mode = nmTab;
  else if (key->Kind == kkDown && key->Key >= 37 && key->Key <= 40)
    mode = nmArrows;
  else
    return;
  // For Tab, Shift means backward; for arrows the next line replaces the result, so only 37 and 38
  // go backward.
  bool backward = (mode == nmTab && key->Shift == fsShiftKey) || key->Key == 37 || key->Key == 38;
  if (mode == nmArrows) backward = key->Key == 37 || key->Key == 38;
  MoveFocus(root, mode, backward);
  key->Handled = true;
}

namespace {

// A single depth-first pass in tree order records the first and last fitting controls, plus the
// nearest fitting ones before and after the current control.
struct TFocusWalk {
  TFrameControl* Current = nullptr;
  int32_t Mode = 0;
  bool CurrentSeen = false;
  TFrameControl* FirstFit = nullptr;
  TFrameControl* LastFit = nullptr;
  TFrameControl* LastBefore = nullptr;
  TFrameControl* FirstAfter = nullptr;

  void Visit(TFrameControl* c) {
    // A hidden or disabled control is skipped together with its whole subtree.
    if (!c->IsVisible() || !c->IsEnabled()) return;
    bool fits = c->GetTabStop() && (c->GetNavigationKinds() & (1 << Mode));
    // The current control can count as the first or last fit for wrap-around, but never as a
    // before or after neighbour.
    if (c == Current) {
      CurrentSeen = true;
      if (fits) {
        if (!FirstFit) FirstFit = c;
        LastFit = c;
      }
    } else if (fits) {
      if (!FirstFit) FirstFit = c;
      LastFit = c;
      if (!CurrentSeen)
        LastBefore = c;
      else if (!FirstAfter)
        FirstAfter = c;
    }
    for (int32_t i = 0; i < c->ChildCount; ++i) Visit(c->Child(i));
  }
};

}  // namespace

void TFrameControl::MoveFocus(TFrameControl* root, int32_t mode, bool backward) {
  TFocusWalk walk;
  walk.Current = root;
  while (walk.Current->FocusedChild) walk.Current = walk.Current->FocusedChild;
  walk.Mode = mode;
  walk.Visit(root);
  TFrameControl* found;
  // Wraps around: with no neighbour in that direction, the last fit (backward) or the first fit
  // (forward) is taken, which may be the current control itself.
  if (backward)
    found = walk.CurrentSeen && walk.LastBefore ? walk.LastBefore : walk.LastFit;
  else
    found = walk.CurrentSeen && walk.FirstAfter ? walk.FirstAfter : walk.FirstFit;
  if (!found) return;
  // Clearing the target's own focused child stops focus from continuing below it.
  found->SetFocusedChild(nullptr);
  found->SetFocus();
}

void TFrameControl::RefreshMouseOver() {
  if (Frame) Frame->RefreshMouseOver();
}

void TFrameControl::NotifyFontChanged() {
  // An override can clear proceed to keep the change from reaching its children.
  bool proceed = true;
  FontChanged(proceed);
  if (!proceed) return;
  for (int32_t i = 0; i < ChildCount; ++i) Children[size_t(i)]->NotifyFontChanged();
}
