/*
 * A vertical list of drawn items. The list keeps Items in order, each item's ItemIndex equal to
 * its position, and stacks the visible items from the top at the list's full width, painting their
 * backgrounds through a shared theme that also sees each item's visible neighbours. Items add
 * themselves to the list during their Create and leave it through the list's ChildRemoved. Update
 * brackets defer layout and the change notice until the outermost bracket closes; a focus change
 * is itself bracketed between FocusedChildChanging and FocusedChildChanged. Keys and presses on
 * items move the list's focused child, and with SelectOnFocus the selection follows it.
 */
#include "ui/kvFrameList.h"

#include <algorithm>

#include "core/sxExceptions.h"
#include "platform/win/winWindowSystem.h"

namespace {

constexpr const char* KvFrameListUnit = "kvFrameList";

// Runs step inside an update bracket of list, closed also on failure.
template <class F>
void InUpdate(TFrameList* list, F step) {
  // Closing the bracket on failure keeps UpdateCount balanced; otherwise it would never return to
  // 0 and layout would stay deferred.
  list->BeginUpdate();
  try {
    step();
  } catch (...) {
    list->EndUpdate();
    throw;
  }
  list->EndUpdate();
}

}  // namespace

// ---- List ----

void TFrameList::Create(TDrawFrame* frame) {
  TFrameControl::Create(frame);
  TControlStyles* styles = GetControlStyles();
  Theme = TRef<TListTheme>::Share(GetListTheme(styles));
  // Without styles the background is 0, which Paint treats as transparent.
  BackColor = styles ? styles->TextFone : 0;
  // TabStopWanted is the requested setting; the list itself is a tab stop only while no item holds
  // the focus, which FocusedChildChanged and SetTabStop keep up.
  SelectOnFocus = true;
  TabStopWanted = true;
  TabStop = true;
}

void TFrameList::Dispose() {
  // Set first, so Changed, Layout, EndUpdate, ChildRemoved and the focus hooks do nothing while
  // children are torn down.
  Disposing = true;
  // Unhooked items find no list: their Dispose skips the focus hand-over and their neighbour
  // lookups return null.
  for (TFrameListItem* item : Items) {
    item->List = nullptr;
    item->ItemIndex = -1;
  }
  Items.clear();
  Anchor = nullptr;
  LeavingItem = nullptr;
  TFrameControl::Dispose();
  Theme.reset();
}

void TFrameList::BeginUpdate() { ++UpdateCount; }

void TFrameList::EndUpdate() {
  Assert(UpdateCount >= 1, u"", KvFrameListUnit, 310);
  // Only the outermost EndUpdate does work. Example: two BeginUpdate calls need two EndUpdate
  // calls.
  if (--UpdateCount > 0 || Disposing) return;
  // Flags are cleared before Layout, so a change raised during it is recorded anew rather than
  // lost.
  if (!ChangePending && !LayoutPending) return;
  bool change = ChangePending;
  ChangePending = false;
  LayoutPending = false;
  int32_t oldHeight = ContentHeight;
  Layout();
  // A layout caused only by resizing notifies just when the content height moved. Example: 120
  // before and 144 after notifies; 120 both times does not.
  if (change || ContentHeight != oldHeight) TFrameControl::Changed(nullptr);
}

TFrameListItem* TFrameList::GetItem(int32_t index) const {
  // Out of range, -1 included, gives null.
  return index >= 0 && index < Count() ? Items[size_t(index)] : nullptr;
}

TFrameListItem* TFrameList::InsertTextItem(int32_t index, const UnicodeString& text) {
  // index may equal Count, which appends; anything else out of range makes nothing.
  if (index < 0 || index > Count()) return nullptr;
  TFrameListItem* result = nullptr;
  InUpdate(this, [&] {
    // The item puts itself into Items during Create; the bracket makes that and the caption text
    // lay out once.
    TRef<TFrameListItem> item = New<TFrameListItem>(this, index);
    item->GetCaption(true)->SetText(text);
    result = item.get();
  });
  return result;
}

TFrameListItem* TFrameList::InsertDivider(int32_t index, int32_t height) {
  if (index < 0 || index > Count()) return nullptr;
  TFrameListItem* result = nullptr;
  // The divider's own Changed call inside Create is deferred into the same single layout.
  InUpdate(this, [&] { result = New<TDivItem>(this, index, height).get(); });
  return result;
}

void TFrameList::Clear() {
  InUpdate(this, [&] {
    // Each goes as its reference is dropped.
    while (ChildCount > 0) RemoveChildControl(ChildCount - 1);
  });
}

void TFrameList::SetColor(TARGB colour) {
  if (colour == BackColor) return;
  BackColor = colour;
  Invalidate();
}

TFrameListItem* TFrameList::GetFocusedItem() const {
  auto* item = dynamic_cast<TFrameListItem*>(FocusedChild);
  return item && item->List == this ? item : nullptr;
}

TFrameListItem* TFrameList::NextSelectable(TFrameListItem* item, bool backward) const {
  int32_t step = backward ? -1 : 1;
  // With no usable item the search starts at the end it moves from. Example: backward with no item
  // starts at Count() - 1.
  int32_t i =
      item && item->List == this && item->ItemIndex >= 0 ? item->ItemIndex + step : (backward ? Count() - 1 : 0);
  for (; i >= 0 && i < Count(); i += step) {
    TFrameListItem* candidate = Items[size_t(i)];
    // An item the layout skips cannot show its focus.
    if (candidate->IsVisible() && candidate->IsEnabled() && candidate->IsSelectable()) return candidate;
  }
  return nullptr;
}

TFrameListItem* TFrameList::ItemAtScreen(int32_t x, int32_t y) const {
  for (TFrameListItem* item : Items) {
    if (!item->IsVisible()) continue;
    // Compares in screen coordinates, so the caller may pass a point over any item; the first
    // visible item containing it wins.
    TPoint origin = item->ClientToScreen(0, 0);
    if (x >= origin.X && x < origin.X + item->Width && y >= origin.Y && y < origin.Y + item->Height) return item;
  }
  return nullptr;
}

void TFrameList::Layout() {
  // Guards against re-entry: items resized below call back into Changed, which returns at once
  // while LayingOut is set.
  if (LayingOut || Disposing) return;
  LayingOut = true;
  try {
    int32_t y = 0;
    for (TFrameListItem* item : Items) {
      if (!item->IsVisible()) continue;
      item->SetPosition(0, y);
      // SetWidthFitHeight's result advances y. Example: visible heights 24 and 30 put the items at
      // 0 and 24 and make ContentHeight 54; hidden items take no room.
      y += item->SetWidthFitHeight(Width);
    }
    ContentHeight = y;
  } catch (...) {
    LayingOut = false;
    throw;
  }
  LayingOut = false;
}

void TFrameList::Changed(void* data) {
  if (LayingOut || Disposing) return;
  // Inside a bracket the change only marks itself; EndUpdate lays out and notifies once.
  if (UpdateCount > 0) {
    ChangePending = true;
    return;
  }
  Layout();
  TFrameControl::Changed(data);
}

void TFrameList::Resized() {
  // A resize inside a bracket is laid out at EndUpdate, like a pending change.
  if (UpdateCount > 0)
    LayoutPending = true;
  else
    Layout();
  TFrameControl::Resized();
}

void TFrameList::KeyEvent(TKeyboardData* key) {
  // Handlers reached from here, such as Click, may drop the list's last reference; this one holds
  // it until return.
  TRef<TFrameList> keep = TRef<TFrameList>::Share(this);
  InUpdate(this, [&] {
    TFrameControl::KeyEvent(key);
    if (key->Handled) return;
    TFrameListItem* focused = GetFocusedItem();
    if (key->Kind == kkChar) {
      // Enter clicks the focused item and is marked handled even with no item focused.
      if (key->Key != 13) return;
      if (focused) focused->Click();
      key->Handled = true;
      return;
    }
    if (key->Kind != kkDown) return;
    switch (key->Key) {
      case VK_SPACE:
        // Ctrl+Space with no other of the four low shift bits toggles the focused item's selection
        // and moves the anchor to it.
        if ((key->Shift & 15u) == fsCtrl && focused) {
          if (focused->IsSelectable()) focused->SetSelected(!focused->Selected);
          Anchor = focused;
        }
        break;
      case VK_HOME:
      case VK_END:
        // Home goes to the first selectable item, End to the last; with none the key is left
        // unhandled.
        if (TFrameListItem* target = NextSelectable(nullptr, key->Key == VK_END)) {
          SetFocusedChild(target);
          key->Handled = true;
        }
        break;
      case VK_UP:
      case VK_DOWN:
        // Up and Down are marked handled even at the end of the list, where the focus stays put.
        if (TFrameListItem* target = NextSelectable(focused, key->Key == VK_UP)) SetFocusedChild(target);
        key->Handled = true;
        break;
      case VK_LEFT:
      case VK_RIGHT:
        // Left and Right are swallowed.
        key->Handled = true;
        break;
      default:
        break;
    }
  });
}

void TFrameList::FocusedChildChanging() {
  TFrameControl::FocusedChildChanging();
  if (Disposing) return;
  // Paired with the EndUpdate in FocusedChildChanged, so the selection and restyling of one focus
  // move lay out once; no bracket opens while disposing, matching that method's early return.
  BeginUpdate();
  LeavingItem = GetFocusedItem();
  // The leaving item drops its tab stop; FocusedChildChanged gives it to the new item or to the
  // list.
  if (LeavingItem) LeavingItem->SetTabStop(false);
}

void TFrameList::FocusedChildChanged() {
  if (Disposing) {
    TFrameControl::FocusedChildChanged();
    return;
  }
  TFrameListItem* focused = GetFocusedItem();
  try {
    // Example: with TabStopWanted true and an item focused, the item is the tab stop and the list
    // is not; with no item focused the list is.
    TabStop = TabStopWanted && !focused;
    if (focused) focused->SetTabStop(TabStopWanted);
    if (SelectOnFocus) {
      // The focused item becomes the only selected one and the range anchor.
      for (TFrameListItem* item : Items) item->SetSelected(item == focused);
      Anchor = focused;
    }
    // The focused item looks different also while the list is inactive.
    if (TFrameListItem* leaving = std::exchange(LeavingItem, nullptr)) Restyle(leaving);
    if (focused) Restyle(focused);
  } catch (...) {
    // Closes the bracket from FocusedChildChanging before passing the failure on.
    EndUpdate();
    throw;
  }
  EndUpdate();
  TFrameControl::FocusedChildChanged();
}

void TFrameList::FocusChanged() {
  Invalidate();
  // Highlighted items change colours with the list's activity.
  NotifyFontChanged();
  TFrameControl::FocusChanged();
}

void TFrameList::ChildRemoved(TFrameControl* child) {
  // The base goes first; then a removed item of this list leaves Items and the rest relayout.
  TFrameControl::ChildRemoved(child);
  if (Disposing) return;
  auto* item = dynamic_cast<TFrameListItem*>(child);
  if (!item || item->List != this) return;
  if (item == LeavingItem) LeavingItem = nullptr;
  if (RemoveItem(item)) Changed(nullptr);
}

void TFrameList::Paint(TDrawSurfaceEx* surface) {
  // A fully transparent background is not filled.
  if (AlphaOf(BackColor) != 0) surface->FillRect(TRect{0, 0, Width, Height}, BackColor);
}

int32_t TFrameList::GetAutoWidth() {
  int32_t width = 0;
  // The widest auto width over all items, hidden ones included.
  for (TFrameListItem* item : Items) width = std::max(width, item->GetAutoWidth());
  return width;
}

int32_t TFrameList::GetAutoHeight(int32_t forWidth) {
  int32_t height = 0;
  for (TFrameListItem* item : Items)
    if (item->IsVisible()) height += item->GetAutoHeight(forWidth);
  return height;
}

bool TFrameList::GetTabStop() { return TabStop; }

void TFrameList::SetTabStop(bool value) {
  // Stored as the wish; the current tab stop goes to the focused item if there is one, otherwise
  // to the list.
  TabStopWanted = value;
  TFrameListItem* focused = GetFocusedItem();
  TabStop = value && !focused;
  if (focused) focused->SetTabStop(value);
}

void TFrameList::SelectAll() {
  InUpdate(this, [&] {
    for (TFrameListItem* item : Items)
      if (item->IsSelectable()) item->SetSelected(true);
  });
}

void TFrameList::ClearSelection() {
  InUpdate(this, [&] {
    for (TFrameListItem* item : Items)
      if (item->IsSelectable()) item->SetSelected(false);
  });
}

void TFrameList::InsertItem(TFrameListItem* item, int32_t index) {
  // An index past the end appends.
  index = std::min(index, Count());
  Items.insert(Items.begin() + index, item);
  Renumber(index);
  Changed(nullptr);
}

void TFrameList::MoveItem(TFrameListItem* item, int32_t index) {
  int32_t from = item->ItemIndex;
  // Example: moving the item at 1 to 3 rotates positions 1..3, so the old items 2 and 3 move up to
  // 1 and 2, and only 1..3 are renumbered.
  int32_t to = std::clamp(index, 0, Count() - 1);
  if (from == to) return;
  auto at = Items.begin();
  if (from < to)
    std::rotate(at + from, at + from + 1, at + to + 1);
  else
    std::rotate(at + to, at + from, at + from + 1);
  int32_t first = std::min(from, to), last = std::max(from, to);
  for (int32_t i = first; i <= last; ++i) Items[size_t(i)]->ItemIndex = i;
  // Outlines join neighbours: every item that changed place repaints, and
  // so does the one below the range, whose upper neighbour changed.
  for (int32_t i = first; i <= last; ++i) Items[size_t(i)]->Invalidate();
  // The first visible item below the range repaints, since its upper neighbour changed.
  if (TFrameListItem* below = Items[size_t(last)]->VisibleNeighbour(true)) below->Invalidate();
  Changed(nullptr);
}

bool TFrameList::RemoveItem(TFrameListItem* item) {
  // An item already gone gives false, so its removal is not reported twice.
  auto it = std::find(Items.begin(), Items.end(), item);
  if (it == Items.end()) return false;
  int32_t index = int32_t(it - Items.begin());
  Items.erase(it);
  item->ItemIndex = -1;
  Renumber(index);
  // A removed item cannot stay the selection anchor.
  if (Anchor == item) Anchor = nullptr;
  return true;
}

void TFrameList::Renumber(int32_t from) {
  for (int32_t i = from; i < Count(); ++i) Items[size_t(i)]->ItemIndex = i;
}

void TFrameList::Restyle(TFrameListItem* item) {
  item->NotifyFontChanged();
  item->Invalidate();
  if (TFrameListItem* below = item->VisibleNeighbour(true)) below->Invalidate();
}

// ---- Item ----

void TFrameListItem::Create(TFrameList* list, int32_t index) {
  Assert(list && list->Frame, u"", KvFrameListUnit, 520);
  TFrameListItem* at = list->GetItem(index);
  // The drawing frame goes before the item now at index, so frame order matches Items; with no
  // item there it is added at the end.
  TDrawFrame* frame = at ? list->Frame->AddChildBefore(at->Frame) : list->Frame->AddChildAfter(nullptr);
  TFrameControl::Create(frame);
  List = list;
  Selectable = true;
  // A negative index makes an item that is not in Items.
  if (index >= 0) list->InsertItem(this, index);
}

void TFrameListItem::Dispose() {
  TFrameList* list = List;
  if (list && !Detached && list->FocusedChild == this) {
    // The focus goes on to the next item, or back at the end.
    TFrameListItem* next = list->NextSelectable(this, false);
    if (!next) next = list->NextSelectable(this, true);
    list->SetFocusedChild(next);
  }
  TFrameControl::Dispose();
  List = nullptr;
}

void TFrameListItem::SetItemIndex(int32_t index) {
  // Moves only items of a list that are in Items; MoveItem clamps the index.
  if (List && ItemIndex >= 0) List->MoveItem(this, index);
}

TRect TFrameListItem::GetContentBounds() {
  TRect bounds;
  TFrameCaption* caption = GetCaption(false);
  // The union of all children's bounds except the caption's.
  for (int32_t i = 0; i < ChildCount; ++i)
    if (Child(i) != caption) UnionRectWith(bounds, Child(i)->GetBoundsRect());
  return bounds;
}

void TFrameListItem::SetSelectable(bool value) { Selectable = value; }

void TFrameListItem::SetSelected(bool value) {
  if (value == Selected) return;
  Selected = value;
  // Restyle also repaints the visible item below, whose outline depends on this one.
  if (List) TFrameList::Restyle(this);
  Changed(nullptr);
}

bool TFrameListItem::IsSelectable() { return Selectable; }

TRect TFrameListItem::GetMargins() {
  if (!List || !List->Theme) return TRect{};
  TControlStyles* styles = GetControlStyles();
  // The theme's margins at the styles' horizontal scale, 1.0 without styles; no list or theme
  // gives empty margins.
  return List->Theme->ScaledMargins(styles ? styles->ScaleX : 1.0);
}

TFrameCaption* TFrameListItem::GetCaption(bool create) {
  for (int32_t i = 0; i < ChildCount; ++i)
    if (auto* caption = dynamic_cast<TFrameCaption*>(Child(i))) return caption;
  if (!create || !List) return nullptr;
  // The item holds it as its child.
  return CreateCaption(CreateChildFrame(), u"").get();
}

int32_t TFrameListItem::StateOf(TFrameListItem* item) {
  if (!item) return 0;
  int32_t state = item->Selected ? lisSelected : 0;
  // Selected and focused combine as bits; a null item has state 0.
  if (item->List && item->List->FocusedChild == item) state |= lisFocused;
  return state;
}

TFrameListItem* TFrameListItem::VisibleNeighbour(bool after) const {
  if (!List || ItemIndex < 0) return nullptr;
  int32_t step = after ? 1 : -1;
  for (int32_t i = ItemIndex + step; i >= 0 && i < List->Count(); i += step)
    if (List->Items[size_t(i)]->IsVisible()) return List->Items[size_t(i)];
  return nullptr;
}

void TFrameListItem::ApplyClick(TFrameMouse* mouse) {
  // A point outside this item, as when the pointer moved while pressed, picks the item under it by
  // screen position.
  TFrameListItem* target =
      TFrameControl::ContainsPoint(mouse->X, mouse->Y) ? this : List->ItemAtScreen(mouse->ScreenX, mouse->ScreenY);
  if (!target || !target->IsSelectable() || !target->IsEnabled()) return;
  if (List->FocusedChild == target) {
    int32_t selected = 0;
    for (TFrameListItem* item : List->Items) selected += item->Selected;
    // With at most one item selected, clicking the focused item changes nothing.
    if (selected <= 1) return;
    // Focusing it again makes it the only selected item.
    List->SetFocusedChild(nullptr);
  }
  List->SetFocusedChild(target);
}

void TFrameListItem::MouseEvent(TFrameMouse* mouse) {
  TRef<TFrameListItem> keep = TRef<TFrameListItem>::Share(this);
  if (mouse->Kind == mkWheel) {
    // The wheel is handled by the list as a whole.
    if (List) List->MouseEvent(mouse);
    return;
  }
  bool reacts = List && IsSelectable() && IsEnabled();
  if (reacts) {
    bool firstPress = mouse->Kind == mkDown && mouse->Button == mbLeft && !mouse->Captured;
    if (firstPress) List->SetFocus();
    if (mouse->Kind == mkDown) DeferredSelect = false;
    // A press on a selected item waits for the release, so that a drag of
    // the selection does not first reduce it to one item.
    if (firstPress) DeferredSelect = Selected && List->FocusedChild != this;
    // With hot tracking, moving over an item focuses it as a press would.
    if ((firstPress || (mouse->Kind == mkMove && List->HotTracking)) && !DeferredSelect) {
      ApplyClick(mouse);
    } else if (mouse->Kind == mkUp && mouse->Button == mbLeft && DeferredSelect) {
      ApplyClick(mouse);
      DeferredSelect = false;
    }
  }
  TFrameControl::MouseEvent(mouse);
  if (!reacts || !List) return;
  // A captured left release is a click on the item; a left double click is a click on the list.
  if (mouse->Kind == mkUp && mouse->Button == mbLeft && mouse->Captured)
    Click();
  else if (mouse->Kind == mkDoubleClick && mouse->Button == mbLeft)
    List->Click();
}

void TFrameListItem::MouseLeave() {
  TRef<TFrameListItem> keep = TRef<TFrameListItem>::Share(this);
  // With hot tracking the focus follows the pointer, so leaving the focused item clears it.
  if (List && List->HotTracking && List->FocusedChild == this) List->SetFocusedChild(nullptr);
  TFrameControl::MouseLeave();
}

void TFrameListItem::KeyEvent(TKeyboardData* key) {
  TFrameControl::KeyEvent(key);
  // Keys the item left unhandled fall through to the list's navigation.
  if (!key->Handled && List) List->KeyEvent(key);
}

void TFrameListItem::Paint(TDrawSurfaceEx* surface) {
  if (!List || !List->Theme) return;
  // The theme gets the states of the visible neighbours above and below so joined outlines can be
  // drawn.
  List->Theme->PaintItemBackground(List->Focused, IsEnabled(), StateOf(this), StateOf(VisibleNeighbour(false)),
                                   StateOf(VisibleNeighbour(true)), surface, TRect{0, 0, Width, Height});
}

void TFrameListItem::GetFont(TFontParams& font) {
  TControlStyles* styles = GetControlStyles();
  if (!List || !List->Theme || !styles) {
    TFrameControl::GetFont(font);
    return;
  }
  font = styles->Font;
  TFColor frame;
  // Only the font is kept; the frame colour the theme also returns is not used here.
  List->Theme->GetItemFont(List->Focused, IsEnabled(), StateOf(this), font, frame);
}

void TFrameListItem::FocusChanged() {
  TFrameControl::FocusChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameListItem::EnabledChanged() {
  TFrameControl::EnabledChanged();
  NotifyFontChanged();
  Invalidate();
}

void TFrameListItem::VisibleChanged() {
  // Showing or hiding an item changes which items take room, so the list lays out again.
  if (List) List->Changed(nullptr);
  TFrameControl::VisibleChanged();
}

void TFrameListItem::Changed(void* data) {
  TFrameControl::Changed(data);
  if (List) List->Changed(nullptr);
}

void TFrameListItem::ChildAdded(TFrameControl* child) {
  TFrameControl::ChildAdded(child);
  // A child's change drops the cached sizes, since the caption's text decides them.
  child->GetEvents()->Subscribe(ceChange, this);
  DropCachedSizes();
}

void TFrameListItem::ChildRemoved(TFrameControl* child) {
  TFrameControl::ChildRemoved(child);
  if (child->Events) child->Events->Unsubscribe(ceChange, this);
  DropCachedSizes();
}

void TFrameListItem::HandleEvent(TRefObject* sender, uint32_t tag, void* data) {
  auto* child = dynamic_cast<TFrameControl*>(sender);
  // Only changes of direct children count; others go to the base.
  if (tag == ceChange && child && child->Parent == this) {
    DropCachedSizes();
    Changed(nullptr);
    return;
  }
  TFrameControl::HandleEvent(sender, tag, data);
}

void TFrameListItem::Resized() {
  if (TFrameCaption* caption = GetCaption(false)) {
    TRect m = GetMargins();
    // The caption fills the item inside the theme's margins.
    caption->SetBoundsRect(TRect{m.Left, m.Top, Width - m.Right, Height - m.Bottom});
  }
  TFrameControl::Resized();
}

int32_t TFrameListItem::GetAutoWidth() {
  // -1 marks an unknown width; DropCachedSizes resets it.
  if (CachedWidth >= 0) return CachedWidth;
  TRect m = GetMargins();
  TFrameCaption* caption = GetCaption(false);
  CachedWidth = m.Left + (caption && caption->IsVisible() ? caption->GetAutoWidth() : 0) + m.Right;
  return CachedWidth;
}

int32_t TFrameListItem::GetAutoHeight(int32_t forWidth) {
  TFrameCaption* caption = GetCaption(false);
  // Without a visible caption the current height is kept.
  if (!caption || !caption->IsVisible()) return Height;
  // Two widths are cached, newest first. Example: after asking for 200 then 180, entry 0 holds 180
  // and entry 1 holds 200, and both answer without measuring.
  for (const TSizePair& pair : CachedHeights)
    if (pair.Width == forWidth) return pair.Height;
  TRect m = GetMargins();
  // The caption is measured at the width left after the margins, never below 0.
  int32_t height = caption->GetAutoHeight(std::max(forWidth - m.Left - m.Right, 0)) + m.Top + m.Bottom;
  CachedHeights[1] = CachedHeights[0];
  CachedHeights[0] = TSizePair{forWidth, height};
  return height;
}

void TFrameListItem::DropCachedSizes() {
  CachedWidth = -1;
  CachedHeights[0] = TSizePair{};
  CachedHeights[1] = TSizePair{};
}

// ---- Divider ----

void TDivItem::Create(TFrameList* list, int32_t index, int32_t height) {
  TFrameListItem::Create(list, index);
  // Becomes unselectable after Create has already inserted it, so the list's navigation and
  // selection skip it from here on.
  Selectable = false;
  DivHeight = height;
  // Its height is known now: the list lays it out again.
  list->Changed(nullptr);
}

int32_t TDivItem::GetAutoHeight(int32_t) {
  // A non-negative DivHeight is fixed; otherwise the height is the margins plus the two drawn
  // rows. Example: top and bottom margins of 3 give 8.
  if (DivHeight >= 0) return DivHeight;
  if (!List) return 2;
  TRect m = GetMargins();
  return m.Top + m.Bottom + 2;
}

void TDivItem::Paint(TDrawSurfaceEx* surface) {
  TControlStyles* styles = GetControlStyles();
  if (!List || !styles) return;
  TRect m = GetMargins();
  // Two rows: a shadow and a light line, as the theme's ramp gives them.
  bool dark = styles->IsDark();
  TARGB upper = styles->Store->RampColor(dark ? -0.2f : 0.4f);
  TARGB lower = styles->Store->RampColor(dark ? 0.5f : -0.1f);
  // A fixed height centres the two rows, as height 10 draws at rows 4 and 5; otherwise they start
  // at the top margin.
  int32_t y = DivHeight < 0 ? m.Top : (Height - 2) / 2;
  surface->FillRect(TRect{m.Left, y, Width - m.Right, y + 1}, upper);
  surface->FillRect(TRect{m.Left, y + 1, Width - m.Right, y + 2}, lower);
}
