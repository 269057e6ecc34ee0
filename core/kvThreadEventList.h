// The event list of a show worker: any thread posts or sends into it, and
// whoever owns it drains it by calling ProcessMessages when it chooses.
#pragma once

#include <atomic>
#include <deque>
#include <functional>

#include "core/kvEventList.h"

// One queued message. A posted message owns its data; a sent one carries
// the event its sender waits on.
class TMessageItem : public TRefObject {
 public:
  void Create(int32_t eventId, TRefObject* data);

  TRef<TEvent> WaitEvent;  // sent messages only
  int32_t EventId = 0;
  TRefObject* Data = nullptr;

 protected:
  void Dispose() override;
};

// Consulted before the registered handlers; setting handled keeps them from
// running.
using TInvokeHook = std::function<void(TRefObject* sender, int32_t eventId, TRefObject* data, bool& handled)>;

// Messages wait in posting order (sends too) until the owner drains them.
// An owner with nothing else to do may sleep in WaitForMessage. Once closed,
// the list takes nothing more: posted data is freed at once and senders
// return at once.
class TThreadEventList : public TPostEventList {
 public:
  // 1024 buckets, ids from 1.
  void Create();

  // Queues the message and returns; data belongs to the list from now on.
  void Post(int32_t eventId, TRefObject* data) override;
  // Queues the message and waits until the owner has handled it or the list
  // was closed; the caller keeps data. Never from the draining thread.
  void Send(int32_t eventId, TRefObject* data) override;
  // The hook first, then (unless it handled the event) the handlers, with
  // the list as sender.
  void Invoke(TRefObject* sender, int32_t eventId, TRefObject* data) override;
  // Called inside the lock after a message was queued (sent: by Send).
  virtual void Queued(bool /*sent*/) {}

  // Removes the oldest message; false when there is none or the list is
  // closed. The caller gets the queue's reference.
  bool TakeFirst(TMessageItem*& item);
  // Hands every waiting message to Invoke, oldest first, on the calling
  // thread. Inline, since a frame loop calls it every frame and nearly
  // always finds nothing.
  void ProcessMessages() {
    if (HasPending.load(std::memory_order_acquire)) DrainMessages();
  }
  // Drops every waiting message (posted data is freed, senders return);
  // final.
  void Close();
  bool IsClosed() const { return Closed.load(std::memory_order_acquire); }
  // Returns once a message waits, the list is closed or timeoutMs passed
  // (INFINITE: no limit); true unless the time ran out. For the owner only.
  bool WaitForMessage(uint32_t timeoutMs);

  TInvokeHook InvokeHook;

 protected:
  void Dispose() override;

 private:
  // Lets a waiting sender go and drops the queue's reference.
  static void ReleaseMessageItem(TMessageItem* item);
  void DrainMessages();

  std::deque<TMessageItem*> Pending;  // oldest first; guarded by Lock
  // Written under Lock; lets a drain with nothing queued skip the lock.
  std::atomic<bool> HasPending{false};
  std::atomic<bool> Closed{false};
  TRef<TSafeCriticalSection> Lock;
  // Signalled by every post, send and the close: wakes a waiting owner.
  TRef<TEvent> Arrived;
};
