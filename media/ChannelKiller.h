// The one worker of the process that takes music channels whose data has
// ended (or whose fade-out reached silence), waits until each one's queued
// sound has played (its kill delay) and hands it back to its owner.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/sxThreads2.h"
#include "media/MusicChannel.h"

class TChannelKiller : public TThread {
 public:
  // Starts the thread and waits until it runs.
  void Create();
  // From any thread (the feeding threads).
  void AddChannel(TMusicChannel* channel);
  void Terminate() override;

  // Held while a channel is handed back: an owner that lets go of its
  // channels takes it too, so no hand-back is under way once it has.
  static std::mutex& HandBackLock();

 protected:
  void Execute() override;

 private:
  std::mutex Guard;
  std::condition_variable Wake;
  std::vector<TRef<TMusicChannel>> Posted;
  bool Stopping = false;
  std::atomic<bool> Started{false};
};

TChannelKiller* GetChannelKiller();

void InitChannelKiller();
void DoneChannelKiller();
