/*
 * Hosts one frame list inside a scroll box and reacts to the list's change, mouse, unhandled-key
 * and focus events in HandleEvent. A change resizes the Client to the list's automatic size. The
 * wheel scrolls by whole item heights. PgUp and PgDn move the focus by a page, and each focus
 * change scrolls the focused item into view. Item rectangles reach Client coordinates by adding
 * the list's position, and scrolling sets the Client's vertical offset.
 */
#include "ui/kvFrameListBox.h"

#include "platform/win/winWindowSystem.h"

void TFrameListBox::Create(TDrawFrame* frame) {
  TFrameScrollBox::Create(frame);
  TControlStyles* styles = GetControlStyles();
  Viewport->SetColour(styles ? styles->TextFone : 0);
  List = CreateListControl(CreateChildFrame());
  List->SetName(u"list");
  FitListToClient = false;
  List->SetColor(0);
  // These four subscriptions are what route the list's events into HandleEvent below.
  for (int32_t event : {ceChange, ceMouse, ceUnhandledKey, ceFocusedChildChanged})
    List->GetEvents()->Subscribe(event, this);
}

TFrameList* TFrameListBox::CreateListControl(TDrawFrame* frame) { return New<TFrameList>(frame).get(); }

void TFrameListBox::UpdateLayout() {
  if (!List) return;
  int32_t w = List->GetAutoWidth();
  int32_t h = List->GetAutoHeight(w);
  Client->SetSize(w, h);
  // A list narrower than the viewport gets a Client widened to the viewport and moved back to x 0,
  // so nothing is left to scroll sideways.
  if (Client->Width < Viewport->Width) {
    Client->SetSize(Viewport->Width, h);
    Client->SetPosition(0, Client->GetPosition().Y);
  }
  // When all the content fits, the offset goes back to 0 so nothing stays scrolled away.
  if (Client->Height <= Viewport->Height) SetClientY(0);
  // With FitListToClient the list fills the possibly widened Client; otherwise it keeps its own
  // automatic size.
  if (FitListToClient)
    List->SetSize(Client->Width, Client->Height);
  else
    List->SetSize(w, h);
}

void TFrameListBox::Resized() {
  TFrameScrollBox::Resized();
  UpdateLayout();
}

TRect TFrameListBox::ItemRect(TFrameListItem* item) const {
  TRect r = item->GetBoundsRect();
  TPoint at = List->GetPosition();
  OffsetRectBy(r, at.X, at.Y);
  return r;
}

// A Client y of −k shows content from k at the viewport top. An item above the view is brought to
// the top, and one reaching the bottom is aligned to the bottom. Example: viewport 100, y 0, item
// 90..120 gives 120 ≥ 100, so y becomes −20.
void TFrameListBox::ScrollIntoView(const TRect& rect) {
  int32_t y = Client->GetPosition().Y;
  if (rect.Top + y < 0)
    SetClientY(-rect.Top);
  else if (rect.Bottom + y >= Viewport->Height)
    SetClientY(Viewport->Height - rect.Bottom);
}

void TFrameListBox::ScrollFocusedIntoView() {
  if (TFrameListItem* item = List ? List->GetFocusedItem() : nullptr) ScrollIntoView(ItemRect(item));
}

TFrameListItem* TFrameListBox::PageTarget(bool backward) {
  TFrameListItem* focused = List->GetFocusedItem();
  if (!focused) return List->NextSelectable(nullptr, false);
  ScrollFocusedIntoView();
  // top is the content coordinate now at the viewport top, taken after the focused item was
  // brought into view.
  int32_t top = -Client->GetPosition().Y;
  TRect at = ItemRect(focused);
  // The farthest selectable item from the focused one that still lies in
  // the page from limit on (backward: item tops at or below limit;
  // forward: item bottoms at or above it).
  auto farthest = [&](int32_t limit) {
    TFrameListItem* found = focused;
    for (TFrameListItem* item = List->NextSelectable(focused, backward); item;
         item = List->NextSelectable(item, backward)) {
      TRect r = ItemRect(item);
      if (backward ? r.Top < limit : r.Bottom > limit) break;
      found = item;
    }
    return found;
  };
  int32_t view = Viewport->Height;
  TFrameListItem* target = farthest(backward ? top : top + view);
  // Already at the page's edge: one page further.
  if (target == focused) target = farthest(backward ? at.Bottom - view : at.Top + view);
  return target;
}

void TFrameListBox::WheelScroll(TFrameMouse* mouse) {
  if (Client->Height <= Viewport->Height) return;
  // Uses the small step when the flag is set or the list has no theme; otherwise it uses one theme
  // item height.
  int32_t step =
      (Flags & lbfWheelBySmallStep) || !List->Theme ? VertSteps.Small : List->Theme->GetItemHeight(List->Frame);
  // The bars' update clamps the offset.
  SetClientY(Client->GetPosition().Y + step * mouse->WheelDelta);
}

void TFrameListBox::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  if (!List || sender != List) {
    TFrameScrollBox::HandleEvent(sender, tag, data);
    return;
  }
  switch (tag) {
    case ceChange:
      UpdateLayout();
      break;
    case ceMouse:
      if (auto* mouse = static_cast<TFrameMouse*>(data); mouse && mouse->Kind == mkWheel) WheelScroll(mouse);
      break;
    case ceUnhandledKey: {
      auto* key = static_cast<TKeyboardData*>(data);
      // Only unhandled plain key-downs pass; Ctrl combinations are left alone. A PgUp or PgDn is
      // marked handled even when no target is found.
      if (!key || key->Handled || key->Kind != kkDown || (key->Shift & fsCtrl)) break;
      if (key->Key != VK_PRIOR && key->Key != VK_NEXT) break;
      if (TFrameListItem* target = PageTarget(key->Key == VK_PRIOR)) List->SetFocusedChild(target);
      key->Handled = true;
      break;
    }
    case ceFocusedChildChanged:
      ScrollFocusedIntoView();
      break;
    default:
      break;
  }
}

int32_t TFrameListBox::GetAutoWidth() {
  // The list's width plus the box's own width beyond its viewport.
  return (List ? List->GetAutoWidth() : 0) + Width - (Viewport ? Viewport->Width : 0);
}
