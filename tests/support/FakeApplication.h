// A stand-in for the application object of the platform layer: its wake-up
// queues sequence numbers for the owner thread, as the private window
// message does, and the owner answers each with DispatchPosted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/kvEventList.h"

class TFakeApplication : public TPostEventListEx {
 public:
  void Create() { TPostEventListEx::Create(1024, 1); }

  bool WakeOwner(int32_t seq) override {
    {
      std::lock_guard guard(WakeLock);
      if (ShutDown) return false;
      Wakeups.push_back(seq);
    }
    WokenUp.notify_one();
    return true;
  }

  // Owner thread: waits up to timeout for one wake-up and dispatches it.
  // False when none came; a wake-up without its event is a failure.
  bool DispatchNext(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    int32_t seq = 0;
    {
      std::unique_lock guard(WakeLock);
      if (!WokenUp.wait_for(guard, timeout, [this] { return !Wakeups.empty(); })) return false;
      seq = Wakeups.front();
      Wakeups.pop_front();
    }
    Assert(DispatchPosted(seq), u"", "TFakeApplication", 1);
    return true;
  }

  // The shutdown drain: everything queued, then no more wake-ups, then
  // once more; wake-ups still waiting are dropped with the window.
  void Shutdown() {
    DispatchAllPosted();
    {
      std::lock_guard guard(WakeLock);
      ShutDown = true;
      Wakeups.clear();
    }
    DispatchAllPosted();
  }

  void SetNextSeq(int32_t seq) { NextSeq = seq; }

  size_t PendingWakeups() {
    std::lock_guard guard(WakeLock);
    return Wakeups.size();
  }

 private:
  std::mutex WakeLock;
  std::condition_variable WokenUp;
  std::deque<int32_t> Wakeups;
  bool ShutDown = false;
};
