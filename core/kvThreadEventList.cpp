#include "core/kvThreadEventList.h"

#include <exception>

// TMessageItem

void TMessageItem::Create(int32_t eventId, TRefObject* data) {
  TRefObject::Create();
  EventId = eventId;
  Data = data;
}

void TMessageItem::Dispose() {
  if (TRefObject* data = std::exchange(Data, nullptr)) data->Release();
  WaitEvent.reset();
  TRefObject::Dispose();
}

// TThreadEventList

void TThreadEventList::Create() {
  TPostEventList::Create(1024, 1);
  Lock = New<TSafeCriticalSection>();
  Arrived = New<TEvent>();
}

void TThreadEventList::Dispose() {
  if (Lock) Close();
  Lock.reset();
  TPostEventList::Dispose();
}

void TThreadEventList::Post(int32_t eventId, TRefObject* data) {
  if (IsClosed()) {
    if (data) data->Release();
    return;
  }
  TMessageItem* item = nullptr;
  try {
    item = New<TMessageItem>(eventId, data).Detach();  // the queue's reference
  } catch (...) {
    if (data) data->Release();
    throw;
  }
  bool queued = false;
  std::exception_ptr failure;
  try {
    TLockGuard guard(*Lock);
    if (!IsClosed()) {
      Pending.push_back(item);
      HasPending.store(true, std::memory_order_release);
      queued = true;
      Queued(false);
      Arrived->Signal();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Closed meanwhile: the message goes, and the data with it (outside the
  // lock, as the data's clean-up may do anything).
  if (!queued) item->Release();
  if (failure) std::rethrow_exception(failure);
}

void TThreadEventList::Send(int32_t eventId, TRefObject* data) {
  if (IsClosed()) return;
  TRef<TMessageItem> item = New<TMessageItem>(eventId, data);  // the sender's reference
  item->WaitEvent = New<TEvent>();
  bool queued = false;
  std::exception_ptr failure;
  try {
    TLockGuard guard(*Lock);
    if (!IsClosed()) {
      Pending.push_back(item.get());
      HasPending.store(true, std::memory_order_release);
      item->AddRef();  // the queue's
      queued = true;
      Queued(true);
      Arrived->Signal();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (queued) item->WaitEvent->WaitFor(INFINITE);
  item->Data = nullptr;  // the caller's
  if (failure) std::rethrow_exception(failure);
}

void TThreadEventList::Invoke(TRefObject*, int32_t eventId, TRefObject* data) {
  bool handled = false;
  if (InvokeHook) InvokeHook(this, eventId, data, handled);
  if (!handled) TPostEventList::Invoke(this, eventId, data);
}

bool TThreadEventList::TakeFirst(TMessageItem*& item) {
  item = nullptr;
  // A message queued after this check is taken by the next drain, as if it
  // had come just after the lock was left.
  if (!HasPending.load(std::memory_order_acquire)) return false;
  TLockGuard guard(*Lock);
  if (!IsClosed() && !Pending.empty()) {
    item = Pending.front();
    Pending.pop_front();
  }
  HasPending.store(!Pending.empty(), std::memory_order_relaxed);
  return item != nullptr;
}

void TThreadEventList::ReleaseMessageItem(TMessageItem* item) {
  if (item->WaitEvent) item->WaitEvent->Signal();
  item->Release();
}

void TThreadEventList::DrainMessages() {
  TMessageItem* item = nullptr;
  while (TakeFirst(item)) {
    try {
      Invoke(this, item->EventId, item->Data);
    } catch (...) {
      // A sender never waits for a message that failed.
      ReleaseMessageItem(item);
      throw;
    }
    ReleaseMessageItem(item);
  }
}

bool TThreadEventList::WaitForMessage(uint32_t timeoutMs) {
  // Reset before looking: a message queued after the look signals again.
  Arrived->Reset();
  if (HasPending.load(std::memory_order_acquire) || IsClosed()) return true;
  return Arrived->WaitFor(timeoutMs);
}

void TThreadEventList::Close() {
  if (IsClosed()) return;
  std::deque<TMessageItem*> dropped;
  {
    TLockGuard guard(*Lock);
    if (!IsClosed()) {
      Closed.store(true, std::memory_order_release);
      dropped.swap(Pending);
      HasPending.store(false, std::memory_order_relaxed);
      for (TMessageItem* item : dropped)
        if (item->WaitEvent) item->WaitEvent->Signal();
      if (Arrived) Arrived->Signal();
    }
  }
  // Outside the lock: freeing posted data may post or send again.
  for (TMessageItem* item : dropped) item->Release();
}
