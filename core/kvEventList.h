// Event lists: chains of handlers by numeric event id, and the posting list
// that queues events from any thread for its owner thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/kvEventUtils.h"
#include "core/sxThreads2.h"

// A handler: a method bound to its object. Two handlers are the same when
// both the code and the object are.
struct TEventListHandler {
  using TCode = void (*)(void* object, TRefObject* sender, int32_t eventId, TRefObject* param);

  TCode Code = nullptr;
  void* Object = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  bool operator==(const TEventListHandler&) const = default;
  void operator()(TRefObject* sender, int32_t eventId, TRefObject* param) const {
    Code(Object, sender, eventId, param);
  }

  template <auto Method, class T>
  static void Call(void* object, TRefObject* sender, int32_t eventId, TRefObject* param) {
    (static_cast<T*>(object)->*Method)(sender, eventId, param);
  }
};

// The handler for Method of object: MakeEventListHandler<&TFoo::OnEvent>(foo).
template <auto Method, class T>
TEventListHandler MakeEventListHandler(T* object) {
  return TEventListHandler{&TEventListHandler::Call<Method, T>, object};
}

// One handler entry of a chain; the chain holds one reference on it.
class TEventListItem : public TRefObject {
 public:
  TEventListItem* Next = nullptr;
  int32_t EventId = 0;
  TEventListHandler Handler;
};

class TCustomEventList : public TRefObject {
 public:
  virtual int32_t NewEventId() = 0;
  virtual void AddHandler(int32_t eventId, const TEventListHandler& handler) = 0;
  virtual void RemoveHandler(int32_t eventId, const TEventListHandler& handler) = 0;
  // Calls every handler of eventId on the calling thread, oldest first.
  virtual void Invoke(TRefObject* sender, int32_t eventId, TRefObject* param) = 0;
};

// Handler chains in hashed buckets under one lock. Handlers never run under
// the lock: a handler removed while earlier ones run is skipped, one added
// during an invocation is not called by it.
class TEventList : public TCustomEventList {
 public:
  // bucketCount is kept within 1..4096; the first id handed out is firstId.
  void Create(int32_t bucketCount, int32_t firstId);

  int32_t NewEventId() override;
  void AddHandler(int32_t eventId, const TEventListHandler& handler) override;
  void RemoveHandler(int32_t eventId, const TEventListHandler& handler) override;
  void Invoke(TRefObject* sender, int32_t eventId, TRefObject* param) override;
  // A new id with handler added under it.
  int32_t RegisterEvent(const TEventListHandler& handler);

  // Entered with the lock held; leaves it before any handler runs.
  virtual void InvokeChain(TEventListItem* entry, TRefObject* sender, int32_t eventId, TRefObject* param);
  // Under the lock.
  virtual TEventListItem* GetChainHead(int32_t eventId);
  virtual void SetChainHead(int32_t eventId, TEventListItem* entry);
  virtual void Clear();
  // Makes eventId the next one NewEventId hands out (last recycled first).
  virtual void RecycleEventId(int32_t eventId);

  int32_t GetBucketCount() const { return BucketCount; }

 protected:
  void Dispose() override;

 private:
  size_t BucketOf(int32_t eventId) const { return static_cast<uint32_t>(eventId) % static_cast<uint32_t>(BucketCount); }

  std::vector<TEventListItem*> Buckets;  // chain heads, grown up to the bucket used
  TRef<TCriticalSection> Lock;
  int32_t BucketCount = 1;
  TRef<TInterlockedCounter> IdCounter;
  std::vector<int32_t> FreeIds;  // its size is the stack's capacity
  std::atomic<int32_t> FreeCount{0};
};

class TPostEventList : public TEventList {
 public:
  // Queues the event; param belongs to the list from now on.
  virtual void Post(int32_t eventId, TRefObject* param) = 0;
  // Delivers the event and returns once it was handled; the caller keeps
  // param.
  virtual void Send(int32_t eventId, TRefObject* param) = 0;
};

// One queued event; a posting list keeps delivered ones for its next posts.
class TEventItem : public TRefObject {
 public:
  int32_t Seq = 0;
  int32_t EventId = 0;
  TRefObject* Param = nullptr;  // owned unless the event was sent
  TRef<TEvent> WaitEvent;       // set for sent events
  TEventItem* Next = nullptr;
};

// Queues events posted or sent from any thread and delivers them on its
// owner thread. The owner is woken through WakeOwner (one wake-up per queued
// event) and answers each with DispatchPosted(seq). Sent events go to the
// head of the queue, ahead of everything posted.
class TPostEventListEx : public TPostEventList {
 public:
  void Create(int32_t bucketCount, int32_t firstId);

  void Post(int32_t eventId, TRefObject* param) override;
  void Send(int32_t eventId, TRefObject* param) override;
  virtual bool IsOwnerThread();
  // Callable from any thread, never blocking on the owner: true when the
  // owner will call DispatchPosted(seq) later, false when it no longer
  // accepts wake-ups.
  virtual bool WakeOwner(int32_t seq) = 0;

  // Owner thread: delivers the queued event seq; false when it is not
  // queued.
  bool DispatchPosted(int32_t seq);
  // Owner thread: delivers everything queued.
  void DispatchAllPosted();
  int32_t QueuedCount();

  // Observers told before (state 1) and after (state 2) each delivery.
  // Linked and unlinked on the owner thread.
  TNotifyItem* Observers = nullptr;

 protected:
  void Dispose() override;

  int32_t NextSeq = 0;  // guarded by QueueLock

 private:
  // Gives the item its sequence number and queues it; returns the number.
  // Under QueueLock.
  int32_t Link(TEventItem* item, bool atHead);
  int32_t Enqueue(TEventItem* item, bool atHead);
  // Queues a posted event in a kept item (a new one when none is left),
  // taking the queue's lock once; returns its sequence number.
  int32_t EnqueuePosted(int32_t eventId, TRefObject* param);
  // Unlinks the event seq; nil when it is not queued.
  TEventItem* TakeQueued(int32_t seq);
  void Deliver(TEventItem* item);
  // Lets the sender go or the parameter go, and keeps the item for reuse.
  void Finish(TEventItem* item);
  void Recycle(TEventItem* item);

  TRef<TCriticalSection> QueueLock;  // the queue and NextSeq
  TRef<TSafeCriticalSection> SendLock;
  TRef<TEvent> SendEvent;
  TEventItem* QueueHead = nullptr;
  TEventItem* QueueTail = nullptr;
  // Delivered items kept for reuse (linked by Next), so that a post
  // allocates nothing; guarded by QueueLock.
  TEventItem* FreeItems = nullptr;
  int32_t FreeCount = 0;
};

// An observer of one posting list that unlinks itself when it goes.
class TEventNotifier : public TCallbackNotifyItem {
 public:
  // Links itself into list's observers.
  void Create(TPostEventListEx* list, TCallback callback);

  TPostEventListEx* List = nullptr;

 protected:
  void Dispose() override;
};
