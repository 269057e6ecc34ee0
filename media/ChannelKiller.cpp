/*
 * Runs one worker, made lazily, that collects posted music channels, checks them every 10 ms, and
 * hands each expired one back to its owner while holding the hand-back lock. Feeding threads post
 * through AddChannel. Terminate sets Stopping under Guard and wakes the worker, which then ends
 * and logs how many channels it still held.
 */
#include "media/ChannelKiller.h"

#include <chrono>
#include <thread>

#include "core/sxLog.h"

namespace {
std::mutex KillerLock;
TRef<TChannelKiller> Killer;
}  // namespace

std::mutex& TChannelKiller::HandBackLock() {
  static std::mutex lock;
  return lock;
}

void TChannelKiller::Create() {
  TThread::Create(u"TChannelKiller");
  Start();
  while (!Started.load()) std::this_thread::yield();
}

void TChannelKiller::AddChannel(TMusicChannel* channel) {
  {
    std::lock_guard guard(Guard);
    Posted.push_back(TRef<TMusicChannel>::Share(channel));
  }
  Wake.notify_all();
}

void TChannelKiller::Terminate() {
  {
    std::lock_guard guard(Guard);
    Stopping = true;
  }
  TThread::Terminate();
  Wake.notify_all();
}

void TChannelKiller::Execute() {
  std::vector<TRef<TMusicChannel>> waiting;
  Started = true;
  for (;;) {
    {
      std::unique_lock lock(Guard);
      // Posted channels move into the worker's own list under Guard, so AddChannel never waits for
      // a pass over the waiting channels.
      for (auto& channel : Posted) waiting.push_back(std::move(channel));
      Posted.clear();
      if (Stopping) break;
      if (waiting.empty()) {
        // Idle: only a new channel or the end can give it work, and both wake it.
        Wake.wait(lock, [&] { return Stopping || !Posted.empty(); });
        continue;
      }
    }
    // Last added first.
    for (size_t i = waiting.size(); i-- > 0;) {
      if (!waiting[i]->IsExpired()) continue;
      TRef<TMusicChannel> channel = std::move(waiting[i]);
      waiting.erase(waiting.begin() + ptrdiff_t(i));
      {
        std::lock_guard handBack(HandBackLock());
        // A channel without an owner is released when channel goes out of scope.
        if (TChannelMusic* owner = channel->GetOwner()) owner->MusicChannelDone(channel.get());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!waiting.empty())
    GetLog()->Write(u"TChannelKiller: music channels still waiting at the end: " +
                    IntToStr(int32_t(waiting.size())));
}

TChannelKiller* GetChannelKiller() {
  std::lock_guard guard(KillerLock);
  if (!Killer) Killer = New<TChannelKiller>();
  return Killer.get();
}

void InitChannelKiller() {}

void DoneChannelKiller() {
  TRef<TChannelKiller> killer;
  {
    std::lock_guard guard(KillerLock);
    // The reference is taken out under the lock and dropped when the function returns, after the
    // lock is released.
    killer = std::move(Killer);
  }
}
