// The base of the show's long-running workers, and the worker that frees
// finished workers so that their owner never waits for a join.
#pragma once

#include <atomic>
#include <deque>

#include "core/kvMonitors.h"
#include "core/kvThreadEventList.h"

// A worker that runs Init, then Step until it is asked to terminate, then
// Done. Its Events exist from creation on: any thread posts or sends into
// them, and whoever owns the worker's work drains them with
// Events->ProcessMessages; each message goes to ProcessEvent first, then,
// unless handled there, to the handlers registered on the list.
class TQivThread : public TThread {
 public:
  void Create();

  // Closes Events (waiting messages are dropped, senders let go), then sets
  // the stop request.
  void Terminate() override;
  // True when the thread started.
  virtual bool Start();
  // Terminate, then wait until the thread has ended.
  virtual void Stop();

  TThreadEventList* GetEvents() const { return Events.get(); }
  // From a successful Start until Done.
  bool GetRunning() const { return Running.load(); }

 protected:
  void Execute() override;
  void Dispose() override;

  virtual void ProcessEvent(TRefObject* /*sender*/, int32_t /*eventId*/, TRefObject* /*data*/, bool& /*handled*/) {}
  virtual void Init() {}
  // One pass of the work; it must return regularly so that termination is
  // seen.
  virtual void Step() = 0;
  virtual void Done() { Running = false; }
  // Sleeps until a message arrives, the worker is asked to stop or
  // timeoutMs passed: for a step that has nothing to do until then.
  void WaitForEvents(uint32_t timeoutMs) {
    if (Events) Events->WaitForMessage(timeoutMs);
  }

  TRef<TThreadEventList> Events;
  std::atomic<bool> Running{false};
};

// Frees objects on its own worker, oldest first. An active monitor is first
// waited for until its worker has finished. The worker ends once termination
// was requested and nothing is left to free.
class TKillThread : public TActiveMonitor {
 public:
  void Create();
  // Takes over the caller's reference on object. After termination was
  // requested the object is freed at once, on the calling thread.
  void Add(TRefObject* object);
  int32_t QueuedCount();

 protected:
  void Dispose() override;

 private:
  void Run();

  std::deque<TRefObject*> Queue;  // newest first; inside the monitor
};
