/*
 * Builds each frame's slot list from slide entries ordered bottom first. Prepare finds the topmost
 * entry whose span has started at the show time plus TimeOffset. While a transition runs, it keeps
 * the entry below that one as well, sets their times and fills Slots with the slides, then the
 * overlay last. SetSlot compares each slot with the previous frame's to set SlotsChanged, and
 * NoteLeftSlides queues the slides that dropped out for DrawWith to report. NeedsRedraw,
 * StillUntil, PrepareFrame and DrawWith read what Prepare left, so Prepare runs first each frame.
 */
#include "engine/kvRootItem.h"

#include <algorithm>
#include <limits>

#include "effects/kvDrawFilter.h"

void TRootItem::Create(bool fillOutside) {
  TDrawItem::Create();
  FillOutside = fillOutside;
}

[[gnu::hot]] void TRootItem::SetSlot(TDrawItem* item, bool isSlide, TFloatPoint size) {
  size_t index = Slots.size();
  // Slots are compared by position, so the same item at another index counts as a change.
  TDrawItem* previous = index < PreviousSlots.size() ? PreviousSlots[index].Item.get() : nullptr;
  if (item != previous) SlotsChanged = true;
  Slots.push_back(TSlot{TRef<TDrawItem>::Share(item), isSlide, size});
}

[[gnu::hot]] bool TRootItem::Prepare(TSlideStackEntry* const* entries, int32_t count, TDrawItem* overlay) {
  // Swapped, not moved: both vectors keep their room, so a frame allocates nothing.
  Slots.swap(PreviousSlots);
  Slots.clear();
  // Everything is reset before the early returns, so a frame with nothing to draw has no slots and
  // no transition.
  Transition.reset();
  TransitionActive = false;
  SlotsChanged = false;
  TransitionChanged = false;
  if (count <= 0) return false;

  TSharedTime* clock = entries[0]->TimeSource.get();
  double t = (clock ? clock->Get() : 0) + TimeOffset;
  int32_t top = -1;
  // Searching from the top, the first started entry wins: starts 0, 5 and 10 with t = 7 give top =
  // 1.
  for (int32_t i = count - 1; i >= 0; --i)
    if (t >= entries[i]->Span.Start) {
      top = i;
      break;
    }
  if (top < 0) return false;

  int32_t first = top;
  // Only an entry with a transition of its own brings the entry below it into the frame.
  if (top > 0 && entries[top]->Transition) {
    const TTransitionSpan& previous = entries[top - 1]->Span;
    // The previous slide is still on its way out.
    if (t >= previous.Start && previous.Stop + previous.OutLength >= t) first = top - 1;
  }
  for (int32_t k = first; k <= top; ++k) {
    double time = t;
    // Only the top slide's time is capped, at the end of its out phase: Stop 10 and OutLength 1
    // hold t = 12 at 11.
    if (k == top) time = std::min(t, entries[top]->Span.Stop + entries[top]->Span.OutLength);
    entries[k]->SetTime(time);
    LastTime = time;
  }

  TSlideStackEntry* topEntry = entries[top];
  // The drawing filter is made from the record's effect at the first draw, so
  // a record with an effect counts as having one.
  if (first < top && topEntry->Transition && (topEntry->Transition->Effect || topEntry->Transition->Filter)) {
    SetSlot(entries[first]->GetContainer(), true, entries[first]->GetContainerSize());
    SetSlot(topEntry->GetContainer(), true, topEntry->GetContainerSize());
    SetSlot(overlay, false, {});
    Transition = topEntry->Transition;
    TransitionActive = true;
    // TransitionChanged is set only when the filter's own time has moved since the last transition
    // frame.
    if (Transition->CurrentTime != TransitionTime) {
      TransitionChanged = true;
      TransitionTime = Transition->CurrentTime;
    }
  } else if (first < top) {
    SetSlot(entries[first]->GetContainer(), true, entries[first]->GetContainerSize());
    SetSlot(overlay, false, {});
  } else {
    SetSlot(topEntry->GetContainer(), true, topEntry->GetContainerSize());
    SetSlot(overlay, false, {});
  }
  if (SlotsChanged) NoteLeftSlides();
  return true;
}

bool TRootItem::InSlots(const TDrawItem* item) const {
  return std::any_of(Slots.begin(), Slots.end(), [item](const TSlot& slot) { return slot.Item.get() == item; });
}

void TRootItem::NoteLeftSlides() {
  for (const TSlot& slot : PreviousSlots) {
    if (!slot.IsSlide || !slot.Item || InSlots(slot.Item.get())) continue;
    // Each slide is queued once, so one that leaves twice before a draw is reported only once.
    if (std::find(LeftItems.begin(), LeftItems.end(), slot.Item) == LeftItems.end()) LeftItems.push_back(slot.Item);
  }
}

[[gnu::hot]] bool TRootItem::NeedsRedraw() {
  if (SlotsChanged || TransitionChanged) return true;
  for (const TSlot& slot : Slots)
    if (slot.Item && slot.Item->NeedsRedraw()) return true;
  return false;
}

double TRootItem::StillUntil(double t) {
  if (TransitionActive) return t;
  double until = std::numeric_limits<double>::infinity();
  for (const TSlot& slot : Slots)
    if (slot.Item) until = std::min(until, slot.Item->StillUntil(t));
  return until;
}

void TRootItem::PrepareFrame() {
  for (const TSlot& slot : Slots)
    if (slot.Item) slot.Item->PrepareFrame();
  // The record's untyped slot holds a drawing filter: a slide used as the
  // transition hands its clips their next frames there.
  if (Transition)
    if (auto* filter = dynamic_cast<TDrawFilter*>(Transition->Filter.get())) filter->PrepareFrame();
}

[[gnu::hot]] TDrawParams TRootItem::SlotParams(const TSlot& slot) const {
  TDrawParams params = DrawParams;
  if (!slot.IsSlide) return params;
  const TFloatRect& r = DrawParams.ViewRect;
  params.LogicalSize = slot.Size;
  // A view 1920 wide with a slide 1280 wide gives Origin.X = 0 + (1920 - 1280) * 0.5 = 320.
  params.Origin = TFloatPoint{float(r.Left + ((r.Right - r.Left) - slot.Size.X) * 0.5),
                              float(r.Top + ((r.Bottom - r.Top) - slot.Size.Y) * 0.5)};
  return params;
}

void TRootItem::Draw(T3DDrawer* drawer) {
  TDrawerComposer composer(drawer);
  DrawWith(&composer);
}

[[gnu::hot]] void TRootItem::DrawWith(TRootComposer* composer) {
  // Before the slides drawn now judge what fits on the device.
  if (!LeftItems.empty()) {
    for (const TRef<TDrawItem>& item : LeftItems)
      if (!InSlots(item.get())) composer->LeftView(item.get());
    LeftItems.clear();
  }
  if (Slots.empty()) return;
  // At shader level 2 or above, the slides go offscreen in target space and are sharpened
  // together. The overlay, in the last slot, is drawn afterwards with plain parameters.
  bool sharpen = Sharpen > 0 && composer->GetShaderLevel() >= 2;
  auto paramsOf = [&](const TSlot& slot) {
    TDrawParams params = SlotParams(slot);
    if (!sharpen) return params;
    TDrawParams moved;
    composer->ToTargetSpace(moved, params);
    return moved;
  };
  if (sharpen) composer->BeginOffscreen();
  size_t last = Slots.size() - 1;
  size_t i = 0;
  // Slots 0 and 1 are the outgoing and incoming pair, drawn at slot 0's parameters with the
  // incoming slide's size.
  if (TransitionActive && Transition && Slots.size() >= 2) {
    composer->DrawTransition(Slots[0].Item.get(), Slots[1].Item.get(), Transition.get(), paramsOf(Slots[0]),
                             Slots[1].Size);
    i = 2;
  }
  // The loop stops before the last slot, which is drawn only after sharpening ends.
  for (; i < last; ++i)
    if (Slots[i].Item) composer->DrawItemAt(Slots[i].Item.get(), paramsOf(Slots[i]));
  if (sharpen) composer->EndOffscreenSharpen(Sharpen);
  if (Slots[last].Item)
    composer->DrawItemAt(Slots[last].Item.get(), SlotParams(Slots[last]));
  else if (FillOutside)
    composer->FillOutsideView(BackColor);
}

void TRootItem::Dispose() {
  LeftItems.clear();
  Slots.clear();
  PreviousSlots.clear();
  Transition.reset();
  TDrawItem::Dispose();
}
