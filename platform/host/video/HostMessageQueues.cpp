/*
 * Keeps one queue per thread in a process-wide registry keyed by a number handed out from 1
 * upward. CurrentQueue makes the calling thread's queue on first use, keeps it in a thread-local
 * slot and registers it, so other threads can find it through QueueOfThread. Posting and sending
 * append under the queue's lock and then wake its thread. The owner takes sent messages with
 * TakeSent and answers each with CompleteSent, which signals the sender's queue. When the thread
 * ends, its slot marks the queue dead, releases waiting senders with 0 and drops it from the
 * registry.
 */
#include "platform/host/video/HostMessageQueues.h"

#include <unordered_map>

namespace {
struct TQueueRegistry {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::shared_ptr<TMessageQueue>> Queues;
  // Numbering starts at 1, so a queue's id is never the default 0.
  std::atomic<uint32_t> NextId{1};
};

// Never destroyed: threads may end after static destruction has begun.
TQueueRegistry& Registry() {
  static TQueueRegistry* registry = new TQueueRegistry();
  return *registry;
}

// Ends the thread's queue with the thread: senders still waiting on it are
// released, and posts to it fail from now on.
struct TThreadSlot {
  std::shared_ptr<TMessageQueue> Queue;

  ~TThreadSlot() {
    if (!Queue) return;
    std::deque<std::shared_ptr<TSentMessage>> orphans;
    {
      std::lock_guard guard(Queue->Lock);
      Queue->Dead = true;
      orphans.swap(Queue->Sent);
      Queue->Posted.clear();
    }
    // Done after this queue's lock is released: CompleteSent takes the sender queue's lock, so two
    // queue locks are never held at once.
    for (auto& sent : orphans) CompleteSent(*sent, 0);
    TQueueRegistry& registry = Registry();
    std::lock_guard guard(registry.Lock);
    registry.Queues.erase(Queue->ThreadId);
  }
};

thread_local TThreadSlot Slot;
}  // namespace

std::shared_ptr<TMessageQueue> CurrentQueue() {
  if (!Slot.Queue) {
    auto queue = std::make_shared<TMessageQueue>();
    TQueueRegistry& registry = Registry();
    // The atomic counter gives threads making their queues at the same time distinct ids without
    // the registry lock.
    queue->ThreadId = registry.NextId.fetch_add(1);
    std::lock_guard guard(registry.Lock);
    registry.Queues[queue->ThreadId] = queue;
    Slot.Queue = queue;
  }
  return Slot.Queue;
}

uint32_t CurrentThreadNumber() { return CurrentQueue()->ThreadId; }

std::shared_ptr<TMessageQueue> QueueOfThread(uint32_t threadId) {
  TQueueRegistry& registry = Registry();
  std::lock_guard guard(registry.Lock);
  auto found = registry.Queues.find(threadId);
  return found == registry.Queues.end() ? nullptr : found->second;
}

void WakeQueue(TMessageQueue& queue) {
  queue.Signal.notify_all();
  if (queue.ExtraWake) queue.ExtraWake();
}

bool PostToQueue(TMessageQueue& queue, const TMsg& msg) {
  {
    std::lock_guard guard(queue.Lock);
    // A caller may still hold the queue through a shared pointer after its thread ended; Dead
    // refuses such late messages.
    if (queue.Dead) return false;
    queue.Posted.push_back(msg);
  }
  WakeQueue(queue);
  return true;
}

bool SendToQueue(TMessageQueue& queue, std::shared_ptr<TSentMessage> sent) {
  {
    std::lock_guard guard(queue.Lock);
    if (queue.Dead) return false;
    queue.Sent.push_back(std::move(sent));
  }
  WakeQueue(queue);
  return true;
}

void CompleteSent(TSentMessage& sent, LRESULT result) {
  std::shared_ptr<TMessageQueue> sender = sent.Sender;
  if (!sender) return;
  {
    std::lock_guard guard(sender->Lock);
    // Set under the lock the sender waits with, so its wait on Signal cannot miss the change.
    sent.Result = result;
    sent.Done = true;
  }
  sender->Signal.notify_all();
}

std::shared_ptr<TSentMessage> TakeSent(TMessageQueue& queue) {
  std::lock_guard guard(queue.Lock);
  if (queue.Sent.empty()) return nullptr;
  std::shared_ptr<TSentMessage> sent = std::move(queue.Sent.front());
  queue.Sent.pop_front();
  return sent;
}
