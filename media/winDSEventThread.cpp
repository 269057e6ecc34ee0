/*
 * Runs OnStart once, then OnTick on a worker thread each time the interval passes or Wake is
 * called, until a stop request. The flags and callbacks live in a TState that the worker holds by
 * shared_ptr. A worker detached by Finish therefore keeps valid state even after its owner is
 * destroyed.
 */
#include "media/winDSEventThread.h"

#include <chrono>

#include "core/sxLog.h"

TDSEventThread::TDSEventThread(std::function<void()> onStart, std::function<void()> onTick, uint32_t intervalMs)
    : State(std::make_shared<TState>()) {
  State->OnStart = std::move(onStart);
  State->OnTick = std::move(onTick);
  State->IntervalMs = intervalMs;
}

TDSEventThread::~TDSEventThread() { Finish(1000); }

void TDSEventThread::Resume() {
  // Once Finish has run, the thread never starts again, and Resume on a running thread does
  // nothing.
  if (!Thread.joinable() && !Finished) Thread = std::thread(&TDSEventThread::Body, State);
}

void TDSEventThread::Wake() {
  {
    std::lock_guard guard(State->Guard);
    State->WakeRequested = true;
  }
  State->Changed.notify_all();
}

void TDSEventThread::Body(std::shared_ptr<TState> state) {
  if (state->OnStart) state->OnStart();
  std::unique_lock lock(state->Guard);
  for (;;) {
    auto woken = [&] { return state->StopRequested || state->WakeRequested; };
    if (state->IntervalMs == INFINITE)
      state->Changed.wait(lock, woken);
    else
      state->Changed.wait_for(lock, std::chrono::milliseconds(state->IntervalMs), woken);
    if (state->StopRequested) break;
    // Several Wake calls before a tick collapse into one. The flag is cleared before OnTick, so a
    // Wake during the tick causes another tick.
    state->WakeRequested = false;
    // OnTick runs unlocked, so Wake and Finish do not wait for a long tick.
    lock.unlock();
    if (state->OnTick) state->OnTick();
    lock.lock();
  }
  state->Ended = true;
  state->Changed.notify_all();
}

bool TDSEventThread::Finish(uint32_t timeoutMs) {
  if (Finished) return true;
  Finished = true;
  if (!Thread.joinable()) return true;
  bool ended;
  {
    std::unique_lock lock(State->Guard);
    State->StopRequested = true;
    State->Changed.notify_all();
    // Waiting on Ended rather than on the notification alone avoids missing an end that came
    // before the wait.
    ended = State->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return State->Ended; });
  }
  if (ended) {
    Thread.join();
    return true;
  }
  GetLog()->Write(u"TDSEventThread: the thread did not end in time; left running");
  Thread.detach();
  return false;
}
