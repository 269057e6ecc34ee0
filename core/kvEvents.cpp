/*
 * Implements the subscription lists. Each TEvents keeps its subscriptions in one growable array,
 * and every record is threaded into two chains: a doubly linked bucket chain (for its key) and its
 * handler's chain of Older/Newer links, which crosses publishers. Records come from a free list
 * and go back to it on Unlink. Fire walks a key's records with the FireNext cursor, and Unlink
 * moves that cursor past any record it removes. This lets handlers subscribe or unsubscribe while
 * a walk runs, and a nested Fire puts the outer cursor back when it ends.
 */
#include "core/kvEvents.h"

#include <algorithm>

namespace {
constexpr const char* KvEventsUnit = "kvEvents";
}  // namespace

// TEventHandler

void TEventHandler::Dispose() {
  // FirstIndex is read before Unlink changes it. Each Unlink makes the next older subscription the
  // handler's head, so the loop ends once the handler's chain is empty.
  while (FirstEvents) {
    TEvents* events = FirstEvents;
    events->Unlink(FirstIndex);
    events->SubscribersChanged();
  }
  TRefObject::Dispose();
}

// TEvents

void TEvents::Create(TRefObject* owner, int32_t bucketCount) {
  TRefObject::Create();
  Owner = owner;
  BucketCount = std::max(bucketCount, 1);
  BucketHeads.assign(static_cast<size_t>(BucketCount), 0);
}

void TEvents::Dispose() {
  // A head holds index plus one, so Unlink(head - 1) removes the bucket's first record. It also
  // resets head, and the loop repeats until the bucket is empty (0).
  for (int32_t& head : BucketHeads)
    while (head != 0) Unlink(head - 1);
  TRefObject::Dispose();
}

int32_t TEvents::TakeRecord() {
  if (!IsIndex(FreeHead)) {
    // Grow to twice the size; the new records form the free list in order.
    int32_t length = static_cast<int32_t>(Items.size());
    // An empty array grows to 4 records, then 8, 16 and so on. The last new record's NextInBucket
    // equals grown, which is not an index, so the free list ends there and the next exhaustion
    // grows the array again.
    int32_t grown = length == 0 ? 4 : length * 2;
    Items.resize(static_cast<size_t>(grown));
    for (int32_t i = length; i < grown; ++i) {
      At(i).Key = FreeKey;
      At(i).NextInBucket = i + 1;
    }
    FreeHead = length;
  }
  int32_t index = FreeHead;
  FreeHead = At(index).NextInBucket;
  return index;
}

void TEvents::Link(int32_t index, int32_t key, TEventHandler* handler) {
  // The new record becomes the key's first, so a cached first index for this key is dropped.
  if (key == CacheKey) CacheIndex = 0;
  TSubscription& record = At(index);
  record.Key = key;
  record.Handler = handler;
  // Head of its bucket: the newest of a key comes first.
  int32_t& head = BucketHeads[BucketOf(key)];
  record.PrevInBucket = -1;
  // head - 1 is -1 when the bucket was empty, which ends the chain.
  record.NextInBucket = head - 1;
  if (head != 0) At(head - 1).PrevInBucket = index;
  head = index + 1;
  // The handler's newest.
  record.NewerEvents = nullptr;
  record.NewerIndex = -1;
  // The record goes to the front of the handler's chain, and the previous front points back at it
  // as its newer neighbour.
  record.OlderEvents = handler->FirstEvents;
  record.OlderIndex = handler->FirstIndex;
  if (record.OlderEvents) {
    TSubscription& older = record.OlderEvents->At(record.OlderIndex);
    older.NewerEvents = this;
    older.NewerIndex = index;
  }
  handler->FirstEvents = this;
  handler->FirstIndex = index;
}

void TEvents::Unlink(int32_t index) {
  TSubscription& record = At(index);
  if (CacheIndex == index + 1) CacheIndex = 0;
  // A running Fire would visit this record next: it moves past it.
  if (FireNext == index + 1) FireNext = NextOfKey(index) + 1;

  // A PrevInBucket of -1 marks the bucket's head, which is stored as index plus one.
  if (record.PrevInBucket == -1) {
    int32_t& head = BucketHeads[BucketOf(record.Key)];
    Assert(head == index + 1, u"", KvEventsUnit, 138);
    head = record.NextInBucket + 1;
  } else {
    At(record.PrevInBucket).NextInBucket = record.NextInBucket;
  }
  if (record.NextInBucket != -1) At(record.NextInBucket).PrevInBucket = record.PrevInBucket;

  TEventHandler* handler = record.Handler;
  // A record with no newer neighbour is the handler's head, so the head passes to the older
  // record.
  if (!record.NewerEvents) {
    Assert(handler->FirstEvents == this, u"", KvEventsUnit, 149);
    Assert(handler->FirstIndex == index, u"", KvEventsUnit, 150);
    handler->FirstEvents = record.OlderEvents;
    handler->FirstIndex = record.OlderIndex;
  } else {
    TSubscription& newer = record.NewerEvents->At(record.NewerIndex);
    newer.OlderEvents = record.OlderEvents;
    newer.OlderIndex = record.OlderIndex;
  }
  if (record.OlderEvents) {
    TSubscription& older = record.OlderEvents->At(record.OlderIndex);
    older.NewerEvents = record.NewerEvents;
    older.NewerIndex = record.NewerIndex;
  }

  // The cleared record goes onto the free list, where NextInBucket now names the next free record.
  record = TSubscription{};
  record.Key = FreeKey;
  record.NextInBucket = FreeHead;
  FreeHead = index;
}

int32_t TEvents::Lookup(int32_t key) {
  // A miss is cached as well, with CacheIndex 0, and IsIndex(-1) then fails. The next lookup of
  // that key therefore walks the bucket again.
  if (key == CacheKey && IsIndex(CacheIndex - 1)) return CacheIndex - 1;
  int32_t index = BucketHeads[BucketOf(key)] - 1;
  while (index >= 0 && At(index).Key != key) index = At(index).NextInBucket;
  CacheKey = key;
  CacheIndex = index + 1;
  return index;
}

int32_t TEvents::NextOfKey(int32_t index) const {
  // Other keys can share the bucket and are skipped. With 8 buckets, for example, keys 3 and 11
  // share one.
  int32_t key = Items[static_cast<size_t>(index)].Key;
  int32_t next = Items[static_cast<size_t>(index)].NextInBucket;
  while (next >= 0 && Items[static_cast<size_t>(next)].Key != key) next = Items[static_cast<size_t>(next)].NextInBucket;
  return next;
}

void TEvents::SubscribeMany(std::span<const int32_t> keys, TEventHandler* handler) {
  // As in Subscribe, each subscription's tag is its own key.
  for (int32_t key : keys) SubscribeTagged(key, static_cast<uint32_t>(key), handler);
}

void TEvents::SubscribeTagged(int32_t key, uint32_t tag, TEventHandler* handler) {
  Assert(handler != nullptr, u"", KvEventsUnit, 261);
  int32_t index = TakeRecord();
  Link(index, key, handler);
  At(index).Tag = tag;
  SubscribersChanged();
}

bool TEvents::Unsubscribe(int32_t key, TEventHandler* handler) {
  // Within a bucket the newest record of a key comes first, so the first match is the handler's
  // newest subscription to key.
  for (int32_t index = BucketHeads[BucketOf(key)] - 1; index >= 0; index = At(index).NextInBucket) {
    const TSubscription& record = At(index);
    if (record.Key == key && record.Handler == handler) {
      Unlink(index);
      SubscribersChanged();
      return true;
    }
  }
  return false;
}

bool TEvents::RemoveHandler(TEventHandler* handler) {
  if (!handler) return false;
  bool removed = false;
  // Walks the handler's chain across all publishers. The older link is read before Unlink clears
  // the record, and only records in this list are unlinked.
  TEvents* events = handler->FirstEvents;
  int32_t index = handler->FirstIndex;
  while (events) {
    const TSubscription& record = events->At(index);
    TEvents* olderEvents = record.OlderEvents;
    int32_t olderIndex = record.OlderIndex;
    if (events == this) {
      Unlink(index);
      removed = true;
    }
    events = olderEvents;
    index = olderIndex;
  }
  if (removed) SubscribersChanged();
  return removed;
}

bool TEvents::Fire(int32_t key, void* data) {
  Assert(Owner != nullptr, u"", KvEventsUnit, 374);
  int32_t index = Lookup(key);
  if (index < 0) return false;

  // An outer Fire of this list may be walking: its cursor comes back after.
  int32_t savedNext = FireNext;
  // Remembering the key lets finish check that the outer cursor's record still holds that key. If
  // the record was freed or reused, the cursor becomes 0 and the outer walk ends.
  int32_t savedKey = IsIndex(savedNext - 1) ? At(savedNext - 1).Key : FreeKey;
  // A handler may drop the last other reference to the list.
  bool pinned = GetRefCount() > 0;
  // The AddRef taken here is matched by the Release in finish, whether the walk ends normally or
  // by an exception.
  if (pinned) AddRef();
  // Records beyond the array as it is now were added during the walk.
  int32_t limit = static_cast<int32_t>(Items.size());
  auto finish = [&] {
    FireNext = IsIndex(savedNext - 1) && At(savedNext - 1).Key == savedKey ? savedNext : 0;
    if (pinned) Release();
  };
  try {
    for (;;) {
      // The cursor moves on before the handler runs. If the handler unlinks the next record,
      // Unlink advances FireNext past it, and the handler may also unlink its own record.
      FireNext = NextOfKey(index) + 1;
      const TSubscription& record = At(index);
      if (record.Key == key) record.Handler->HandleEvent(Owner, record.Tag, data);
      index = FireNext - 1;
      // New subscriptions link at the bucket's head, behind the cursor. Indices at or past limit
      // end the walk as well.
      if (index < 0 || index >= limit) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  return true;
}
