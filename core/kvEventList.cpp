#include "core/kvEventList.h"

#include <algorithm>
#include <array>

namespace {
constexpr const char* KvEventListUnit = "kvEventList";
constexpr int32_t MaxBuckets = 4096;
constexpr int32_t LastSeq = 0x7FFFFFFF;
// Delivered items kept for reuse: more than an owner lets pile up between
// two drains.
constexpr int32_t MaxFreeItems = 256;

// The entries of one invocation, pinned while their handlers run. Most
// chains are short: no allocation below eight entries.
class TPinnedEntries {
 public:
  // Releases the pins of handlers that did not run (after a failure).
  ~TPinnedEntries() {
    for (size_t i = 0; i < Count - Done; ++i) At(i)->Release();
  }
  void Add(TEventListItem* entry) {
    entry->AddRef();
    if (Count < Local.size())
      Local[Count] = entry;
    else
      More.push_back(entry);
    ++Count;
  }
  // Pinned newest first; handlers run oldest first.
  template <class TCall>
  void RunOldestFirst(TCall&& call) {
    while (Done < Count) {
      TEventListItem* entry = At(Count - 1 - Done);
      // Still held by its chain as well as by the pin: not removed meanwhile.
      bool live = entry->GetRefCount() > 1;
      ++Done;
      try {
        if (live) call(entry);
      } catch (...) {
        entry->Release();
        throw;
      }
      entry->Release();
    }
  }

 private:
  TEventListItem* At(size_t i) const { return i < Local.size() ? Local[i] : More[i - Local.size()]; }

  std::array<TEventListItem*, 8> Local{};
  std::vector<TEventListItem*> More;
  size_t Count = 0;
  size_t Done = 0;
};
}  // namespace

// TEventList

void TEventList::Create(int32_t bucketCount, int32_t firstId) {
  TCustomEventList::Create();
  BucketCount = std::clamp(bucketCount, 1, MaxBuckets);
  Lock = New<TCriticalSection>();
  IdCounter = New<TInterlockedCounter>(firstId);
}

void TEventList::Dispose() {
  if (Lock) Clear();
  Lock.reset();
  IdCounter.reset();
  TCustomEventList::Dispose();
}

int32_t TEventList::NewEventId() {
  if (FreeCount.load() != 0) {
    TLockGuard guard(*Lock);
    int32_t count = FreeCount.load();
    if (count != 0) {
      if (count < 1) AssertFailure(u"", KvEventListUnit, 318);
      int32_t id = FreeIds[count - 1];
      FreeCount = count - 1;
      return id;
    }
  }
  return IdCounter->Increment() - 1;
}

void TEventList::RecycleEventId(int32_t eventId) {
  TLockGuard guard(*Lock);
  int32_t count = FreeCount.load();
  if (count == static_cast<int32_t>(FreeIds.size())) FreeIds.resize(FreeIds.empty() ? 8 : FreeIds.size() * 2);
  if (count >= static_cast<int32_t>(FreeIds.size())) AssertFailure(u"", KvEventListUnit, 336);
  FreeIds[count] = eventId;
  FreeCount = count + 1;
}

int32_t TEventList::RegisterEvent(const TEventListHandler& handler) {
  int32_t id = NewEventId();
  AddHandler(id, handler);
  return id;
}

TEventListItem* TEventList::GetChainHead(int32_t eventId) {
  size_t bucket = BucketOf(eventId);
  return bucket < Buckets.size() ? Buckets[bucket] : nullptr;
}

void TEventList::SetChainHead(int32_t eventId, TEventListItem* entry) {
  size_t bucket = BucketOf(eventId);
  if (bucket >= Buckets.size()) Buckets.resize(bucket + 1, nullptr);
  Buckets[bucket] = entry;
}

void TEventList::AddHandler(int32_t eventId, const TEventListHandler& handler) {
  TEventListItem* entry = New<TEventListItem>().Detach();  // the chain's reference
  entry->EventId = eventId;
  entry->Handler = handler;
  TLockGuard guard(*Lock);
  entry->Next = GetChainHead(eventId);
  SetChainHead(eventId, entry);
}

void TEventList::RemoveHandler(int32_t eventId, const TEventListHandler& handler) {
  TEventListItem* entry = nullptr;
  {
    TLockGuard guard(*Lock);
    TEventListItem* previous = nullptr;
    entry = GetChainHead(eventId);
    while (entry && !(entry->EventId == eventId && entry->Handler == handler)) {
      previous = entry;
      entry = entry->Next;
    }
    if (entry) {
      if (previous) {
        previous->Next = entry->Next;
      } else if (entry->Next) {
        SetChainHead(eventId, entry->Next);
      } else if (BucketOf(eventId) + 1 == Buckets.size()) {
        Buckets.pop_back();  // alone in the last bucket
      } else {
        SetChainHead(eventId, nullptr);
      }
      entry->Next = nullptr;
    }
  }
  if (entry) entry->Release();
}

void TEventList::Invoke(TRefObject* sender, int32_t eventId, TRefObject* param) {
  Lock->Enter();
  InvokeChain(GetChainHead(eventId), sender, eventId, param);
}

void TEventList::InvokeChain(TEventListItem* entry, TRefObject* sender, int32_t eventId, TRefObject* param) {
  TPinnedEntries pinned;
  {
    TLockGuard held(*Lock, std::adopt_lock);  // entered by Invoke
    for (; entry; entry = entry->Next)
      if (entry->EventId == eventId) pinned.Add(entry);
  }
  pinned.RunOldestFirst([&](TEventListItem* item) { item->Handler(sender, eventId, param); });
}

void TEventList::Clear() {
  std::vector<TEventListItem*> buckets;
  {
    TLockGuard guard(*Lock);
    buckets.swap(Buckets);
  }
  for (TEventListItem* entry : buckets)
    while (entry) {
      TEventListItem* next = entry->Next;
      entry->Next = nullptr;
      entry->Release();
      entry = next;
    }
}

// TPostEventListEx

void TPostEventListEx::Create(int32_t bucketCount, int32_t firstId) {
  TPostEventList::Create(bucketCount, firstId);
  QueueLock = New<TCriticalSection>();
  SendLock = New<TSafeCriticalSection>();
  SendEvent = New<TEvent>();
}

void TPostEventListEx::Dispose() {
  // What is still queued goes now: posted parameters with their events, and
  // any waiting sender is let go (it keeps its parameter).
  if (QueueLock) {
    TEventItem* item = nullptr;
    {
      TLockGuard guard(*QueueLock);
      item = std::exchange(QueueHead, nullptr);
      QueueTail = nullptr;
    }
    while (item) {
      TEventItem* next = std::exchange(item->Next, nullptr);
      Finish(item);
      item = next;
    }
    {
      TLockGuard guard(*QueueLock);
      item = std::exchange(FreeItems, nullptr);
      FreeCount = 0;
    }
    while (item) {
      TEventItem* next = std::exchange(item->Next, nullptr);
      item->Release();
      item = next;
    }
  }
  if (SendLock) {
    TLockGuard guard(*SendLock);
    SendEvent.reset();
  }
  SendLock.reset();
  QueueLock.reset();
  while (Observers) {
    TNotifyItem* observer = Observers;
    Assert(UnlinkNotifyItem(observer, Observers), u"", KvEventListUnit, 394);
    if (TEventNotifier* notifier = dynamic_cast<TEventNotifier*>(observer)) notifier->List = nullptr;
  }
  TPostEventList::Dispose();
}

bool TPostEventListEx::IsOwnerThread() { return IsMainThread(); }

int32_t TPostEventListEx::Enqueue(TEventItem* item, bool atHead) {
  TLockGuard guard(*QueueLock);
  return Link(item, atHead);
}

int32_t TPostEventListEx::EnqueuePosted(int32_t eventId, TRefObject* param) {
  TLockGuard guard(*QueueLock);
  TEventItem* item = FreeItems;
  if (item) {
    FreeItems = std::exchange(item->Next, nullptr);
    --FreeCount;
  } else {
    item = New<TEventItem>().Detach();  // the queue's reference
  }
  item->EventId = eventId;
  item->Param = param;
  return Link(item, false);
}

int32_t TPostEventListEx::Link(TEventItem* item, bool atHead) {
  int32_t seq = NextSeq;
  item->Seq = seq;
  NextSeq = NextSeq == LastSeq ? 0 : NextSeq + 1;
  if (atHead) {
    item->Next = QueueHead;
    QueueHead = item;
    if (!QueueTail) QueueTail = item;
  } else {
    if (QueueTail)
      QueueTail->Next = item;
    else
      QueueHead = item;
    QueueTail = item;
  }
  return seq;
}

TEventItem* TPostEventListEx::TakeQueued(int32_t seq) {
  TLockGuard guard(*QueueLock);
  TEventItem* previous = nullptr;
  TEventItem* item = QueueHead;
  while (item && item->Seq != seq) {
    previous = item;
    item = item->Next;
  }
  if (item) {
    if (previous)
      previous->Next = item->Next;
    else
      QueueHead = item->Next;
    if (QueueTail == item) QueueTail = previous;
    item->Next = nullptr;
  }
  return item;
}

void TPostEventListEx::Post(int32_t eventId, TRefObject* param) {
  // Once queued, the item may be delivered (and reused) by the owner at any
  // moment: only its sequence number is used from here on.
  int32_t seq = EnqueuePosted(eventId, param);
  if (WakeOwner(seq)) return;
  // Nobody will dispatch it: take it back, unless a drain on the owner
  // thread has already delivered it.
  if (TEventItem* taken = TakeQueued(seq)) Finish(taken);
}

void TPostEventListEx::Send(int32_t eventId, TRefObject* param) {
  if (IsOwnerThread()) {
    Invoke(this, eventId, param);
    return;
  }
  // One sender at a time: the item carries the one send event from the
  // moment it is queued, so the dispatcher always finds it attached.
  TLockGuard guard(*SendLock);
  SendEvent->Reset();
  TEventItem* item = New<TEventItem>().Detach();
  item->EventId = eventId;
  item->Param = param;
  item->WaitEvent = SendEvent;
  int32_t seq = Enqueue(item, true);
  bool wait = WakeOwner(seq);
  if (!wait) {
    // The parameter is the sender's: the item must not reach a handler
    // after this returns. A drain on the owner thread may be delivering it
    // right now; then wait for that delivery to finish.
    if (TEventItem* taken = TakeQueued(seq)) {
      taken->Param = nullptr;
      taken->Release();
    } else {
      wait = true;
    }
  }
  if (wait) SendEvent->WaitFor(INFINITE);
}

void TPostEventListEx::Finish(TEventItem* item) {
  if (item->WaitEvent) {
    item->Param = nullptr;  // the sender's
    item->WaitEvent->Signal();
  }
  TRefObject* param = std::exchange(item->Param, nullptr);
  Recycle(item);
  if (param) param->Release();
}

void TPostEventListEx::Recycle(TEventItem* item) {
  item->WaitEvent.reset();
  {
    TLockGuard guard(*QueueLock);
    if (FreeCount < MaxFreeItems) {
      item->Next = FreeItems;
      FreeItems = item;
      ++FreeCount;
      return;
    }
  }
  item->Release();
}

void TPostEventListEx::Deliver(TEventItem* item) {
  try {
    NotifyChain(Observers, 1, 0);
    try {
      Invoke(this, item->EventId, item->Param);
    } catch (...) {
      // A handler's failure stays with the event.
    }
    NotifyChain(Observers, 2, 0);
  } catch (...) {
    Finish(item);
    throw;
  }
  Finish(item);
}

bool TPostEventListEx::DispatchPosted(int32_t seq) {
  TEventItem* item = TakeQueued(seq);
  if (!item) return false;
  Deliver(item);
  return true;
}

void TPostEventListEx::DispatchAllPosted() {
  for (;;) {
    TEventItem* item = nullptr;
    {
      TLockGuard guard(*QueueLock);
      item = QueueHead;
      if (item) {
        QueueHead = item->Next;
        if (QueueTail == item) QueueTail = nullptr;
        item->Next = nullptr;
      }
    }
    if (!item) return;
    Deliver(item);
  }
}

int32_t TPostEventListEx::QueuedCount() {
  TLockGuard guard(*QueueLock);
  int32_t count = 0;
  for (TEventItem* item = QueueHead; item; item = item->Next) ++count;
  return count;
}

// TEventNotifier

void TEventNotifier::Create(TPostEventListEx* list, TCallback callback) {
  TCallbackNotifyItem::Create(std::move(callback));
  List = list;
  if (List) LinkNotifyItem(this, List->Observers);
}

void TEventNotifier::Dispose() {
  if (List) {
    bool unlinked = UnlinkNotifyItem(this, List->Observers);
    List = nullptr;
    Assert(unlinked, u"", KvEventListUnit, 527);
  }
  TCallbackNotifyItem::Dispose();
}
