/*
 * Keeps singly linked observer chains: linking pushes an item at the head, unlinking walks the
 * chain through its link pointers, and notifying recurses to the tail so that the item linked
 * first is told first.
 */
#include "core/kvEventUtils.h"

void TCallbackNotifyItem::Create(TCallback callback) {
  TNotifyItem::Create();
  Callback = std::move(callback);
}

void TCallbackNotifyItem::Notify(int32_t state, intptr_t param) {
  if (Callback) Callback(state, param);
}

void LinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  Assert(item != nullptr, u"", "kvEventUtils", 49);
  item->Next = chain;
  chain = item;
}

bool UnlinkNotifyItem(TNotifyItem* item, TNotifyItem*& chain) {
  for (TNotifyItem** link = &chain; *link; link = &(*link)->Next)
    if (*link == item) {
      *link = item->Next;
      item->Next = nullptr;
      return true;
    }
  return false;
}

void NotifyChain(TNotifyItem* chain, int32_t state, intptr_t param) {
  // The newest item is at the head: notify from the tail back.
  if (!chain) return;
  // The recursion is as deep as the chain is long. For example, linking A and then B gives B→A, so
  // A is notified before B.
  NotifyChain(chain->Next, state, param);
  chain->Notify(state, param);
}
