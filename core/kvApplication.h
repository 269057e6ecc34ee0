// The platform-neutral base of the program's one application object: a
// posting event list owned by the main thread, into which any thread posts
// events or calls to be run there.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kvEventList.h"

class TApplication;
using TApplicationNotify = std::function<void(TApplication* sender)>;

// The application's platform contract: the platform application supplies
// the message loop, the one wake-up of the main thread (WakeOwner: posted
// events, platform events, window messages and timer ticks all come through
// it, in one queue order), the platform timer (its unit installs
// PlatformTimerAPIClass of kvTimer2) and the rest of the abstract
// operations.
class TApplication : public TPostEventListEx {
 public:
  // A second application is an assertion failure.
  void Create();

  // Ends a run after the loop: releases platform resources, drains posted
  // events.
  virtual void Shutdown() = 0;
  // True once the loop must stop.
  virtual bool GetTerminated() = 0;
  virtual UnicodeString GetTitle() = 0;
  virtual void SetTitle(const UnicodeString& title) = 0;
  // Prepares the platform side before Run.
  virtual void Initialize() = 0;
  // The message loop until terminated, then Shutdown.
  virtual void Run() = 0;
  // Dispatches waiting platform messages without blocking.
  virtual void ProcessMessages() = 0;
  // Waits until something for the main thread arrives (a posted or sent
  // event, a platform event, a timer tick) or timeoutMs pass, dispatching
  // nothing: the animation pump rests so between frames that draw nothing.
  // The base only sleeps the time.
  virtual void WaitForWake(uint32_t timeoutMs);
  // True when something for the main thread waits to be dispatched; the
  // base cannot tell and answers true.
  virtual bool HasWaiting() { return true; }
  // Sets Terminated once and calls OnTerminate the first time; an override
  // calls this one, then ends the loop. For the main thread.
  virtual void Terminate();
  // Objects whose work must finish before shutdown completes.
  virtual void AddWaiter(TRefObject* object) = 0;
  virtual void RemoveWaiter(TRefObject* object) = 0;

  int32_t GetCallEventId() const { return CallEventId; }

  bool Terminated = false;
  TApplicationNotify OnTerminate;

 protected:
  void Dispose() override;
  // The handler of calls marshalled to the main thread.
  TEventListHandler CallHandler() { return MakeEventListHandler<&TApplication::HandleCall>(this); }

 private:
  void HandleCall(TRefObject* sender, int32_t eventId, TRefObject* data);

  int32_t CallEventId = -1;
};

// The one application; nil before it is made and after it is gone.
extern TApplication* Application;

// Makes the program's application object; the platform layer installs it,
// the program's main block calls it once.
using TAppCreationHook = void (*)();
extern TAppCreationHook AppCreationHook;

using TCallProc = std::function<void(void* arg, uint32_t value, TRefObject* owned)>;

// A call to be run on the main thread: post it under the application's call
// event id with two references, the queue's and the call's own. The main
// thread runs Proc(Arg, Value, Owned) and drops the call's own reference;
// a call whose own reference was dropped before (only the queue's left) is
// skipped. Owned goes with the handle.
class TCallHandle : public TRefObject {
 public:
  TCallProc Proc;
  void* Arg = nullptr;
  uint32_t Value = 0;
  TRef<TRefObject> Owned;

 protected:
  void Dispose() override;
};

// The 3D layer's presentation interval, read when a device is made: 1 (set
// at unit start) waits for the display's vertical blank; any other value
// presents at once.
extern uint8_t PresentIntervalMode;

void InitKvApplication();
