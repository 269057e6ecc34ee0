// Monitors (a recursive lock whose holder can wait until another thread has
// entered it), monitors with their own worker thread, and the abstract post
// box between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "core/sxThreads2.h"

// The holder of a monitor can Wait: it gives the monitor up and gets it back
// after some other thread has entered and left it. Entering is the pulse;
// there is no separate one.
class TMonitor : public TRefObject {
 public:
  void Create();
  virtual void Enter();
  void Leave();
  // Gives up the whole recursion until another thread has entered and left.
  void Wait();
  // Gives up the whole recursion for ms milliseconds.
  void SleepUnlocked(uint32_t ms);

  int32_t GetRecursionCount() const { return RecursionCount; }

 protected:
  void Dispose() override;
  // Enter without a descendant's additions.
  void BaseEnter();

 private:
  void Reacquire(int32_t savedCount);

  TRef<TSafeCriticalSection> Lock;  // held at most once at the mutex level
  TRef<TCriticalSection> Gate;      // one waiter at a time waits on Event
  int32_t RecursionCount = 0;       // only the holder touches it
  TRef<TEvent> Event;               // signalled by every entry
};

class TActiveMonitor;

// The worker thread of an active monitor: runs one method of it.
class TActiveThread : public TThread {
 public:
  void Create(UnicodeString name, std::function<void()> method);
  // Makes thread the monitor's worker, with one reference on the monitor,
  // and starts it; false (nothing kept) when the thread has no method or
  // cannot start.
  static bool AttachAndStart(TActiveThread* thread, TActiveMonitor* monitor);

 protected:
  void Execute() override;

 private:
  friend class TActiveMonitor;
  std::atomic<TActiveMonitor*> Monitor{nullptr};  // one counted reference while attached
  std::function<void()> Method;
};

// Worker states of an active monitor.
enum : int32_t {
  amsNone = 0,
  amsStarting = 1,
  amsRunning = 2,
  amsFinished = 3,
};

// A monitor with one worker thread that runs a method of it. The state is
// kept under the monitor; the worker holds a reference on the monitor until
// its method has returned.
class TActiveMonitor : public TMonitor {
 public:
  // With startLocked the method runs inside the monitor (it must Wait or
  // Leave to let others in). False when a worker exists already or the
  // thread cannot start.
  bool StartWork(std::function<void()> method, bool startLocked);
  // Waits while a worker is still starting.
  void Enter() override;
  // Sets TerminateRequested under the lock; the method polls it.
  virtual void Terminate();
  // Returns once the worker is no longer running its method.
  void WaitFinished();

  int32_t GetState();
  bool GetTerminateRequested() const { return TerminateRequested; }
  TActiveThread* GetWorker() const { return Worker.get(); }

 protected:
  void Dispose() override;

  // Read and written inside the monitor only.
  int32_t State = amsNone;
  bool TerminateRequested = false;

 private:
  friend class TActiveThread;
  TRef<TActiveThread> Worker;
};

// Active-monitor workers started and not yet released, process-wide.
int32_t ActiveWorkerCount();

// Hands (id, object) messages from any thread to a receiver. Post queues and
// returns; Send returns once the receiver handled the message. Closed once.
class TPostBox : public TMonitor {
 public:
  // Posts an object that from now on belongs to the box: when the box is
  // closed or refuses it, the object is released at once.
  void PostObject(int32_t id, TRefObject* data);
  // The first Close calls DoClose under the lock; later ones do nothing.
  void Close();
  bool IsClosed();

  virtual bool Post(int32_t id, TRefObject* data) = 0;
  virtual void Send(int32_t id, TRefObject* data) = 0;

 protected:
  virtual void DoClose() {}

  bool Closed = false;
};

void DoneKvMonitors();
