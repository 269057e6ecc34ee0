// One message queue per thread: posted messages, messages sent from other
// threads, and the quit flag. A thread gets its queue on its first window
// call; when the thread ends, its queue dies and every sender still waiting
// on it is released with result 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/win/winWindowSystem.h"

struct TMessageQueue;

// A message sent to a window of another thread. The sender waits until Done
// (set under the sender queue's lock); a notification has no sender.
struct TSentMessage {
  HWND Wnd = 0;
  uint32_t Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
  bool Done = false;
  std::shared_ptr<TMessageQueue> Sender;
};

struct TMessageQueue {
  uint32_t ThreadId = 0;
  std::mutex Lock;
  std::condition_variable Signal;
  std::deque<TMsg> Posted;
  std::deque<std::shared_ptr<TSentMessage>> Sent;
  bool QuitPosted = false;
  int32_t QuitCode = 0;
  bool Dead = false;
  // Called after something was queued for this thread from another one, to
  // wake a wait that does not listen to Signal alone.
  std::function<void()> ExtraWake;
};

// The calling thread's queue and id (made on first use).
std::shared_ptr<TMessageQueue> CurrentQueue();
uint32_t CurrentThreadNumber();
// The queue of a living thread; nil when there is none.
std::shared_ptr<TMessageQueue> QueueOfThread(uint32_t threadId);

// Queues a posted message; false when the queue is dead.
bool PostToQueue(TMessageQueue& queue, const TMsg& msg);
// Queues a sent message for the owner thread; false when the queue is dead.
bool SendToQueue(TMessageQueue& queue, std::shared_ptr<TSentMessage> sent);
// Marks a sent message done and wakes its sender.
void CompleteSent(TSentMessage& sent, LRESULT result);
// Takes the oldest sent message waiting for the calling thread; nil when none.
std::shared_ptr<TSentMessage> TakeSent(TMessageQueue& queue);
// Wakes whatever the thread of the queue waits in.
void WakeQueue(TMessageQueue& queue);
