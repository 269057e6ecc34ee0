// The notification thread of a ring buffer (and the watch thread of the
// timer channel): runs OnStart once, then OnTick at every interval and at
// once whenever woken, until stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/SysLock.h"

class TDSEventThread {
 public:
  // An interval of INFINITE ticks only when woken.
  TDSEventThread(std::function<void()> onStart, std::function<void()> onTick, uint32_t intervalMs);
  TDSEventThread(const TDSEventThread&) = delete;
  TDSEventThread& operator=(const TDSEventThread&) = delete;
  // Stops it (see Finish).
  ~TDSEventThread();

  void Resume();
  void Wake();
  // Asks the thread to end and waits up to timeoutMs. A thread that does
  // not end cannot be killed safely: it is logged and left running with
  // its callbacks, so their objects must stay allocated (false then).
  bool Finish(uint32_t timeoutMs);

 private:
  struct TState {
    std::mutex Guard;
    std::condition_variable Changed;
    bool StopRequested = false;
    bool WakeRequested = false;
    bool Ended = false;
    std::function<void()> OnStart, OnTick;
    uint32_t IntervalMs = 100;
  };
  static void Body(std::shared_ptr<TState> state);

  std::shared_ptr<TState> State;
  std::thread Thread;
  bool Finished = false;
};
