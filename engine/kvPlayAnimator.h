// The animation pump of the show viewer: while the show plays it ticks the
// viewer back to back from inside a posted application event, dispatching
// window messages between frames, yielding only when a frame was quicker
// than the display's interval (the frame's present keeps the pace: by the
// display's vertical blank, or by the screen's clock). A tick that drew
// nothing presented nothing either: the pump then rests until the next
// tick is due or something arrives for the main thread; when the tick knew
// the picture stays as it is for longer, it rests until a couple of ticks
// before it changes, or until something arrives, which a tick then meets
// first; a change due before the next regular tick gets a tick at its
// time. It counts frames, late frames and stalls.
#pragma once

#include <cstdint>
#include <functional>

#include "core/kvEvents.h"
#include "core/kvStrings.h"
#include "engine/kvStepResult.h"

class TFormServices;

using TAnimatorClock = std::function<double()>;
// Called once per frame with the animator's time and its stopped state;
// answers what the frame's step found, which paces the next tick.
using TAnimatorTick = std::function<TStepResult(double time, bool stopped)>;

class TPlayAnimator : public TEventHandler {
 public:
  // services: the form whose blocking (a modal form, a popup) stops the pump;
  // clock: milliseconds (the program's clock when empty). Needs the application.
  void Create(TFormServices* services, TAnimatorClock clock = {});

  // Running posts the pump once; stopping lets a running pump leave after
  // its frame.
  void SetStopped(bool stopped);
  // The pump: frames until stopped, the owner gone or the application ends.
  void Run();
  void HandleEvent(TRefObject* sender, uint32_t tag, void* data) override;

  TFormServices* Services = nullptr;  // not owned; nil once gone
  bool OwnerGone = false;
  TAnimatorClock Clock;
  int32_t EventId = -1;
  double Time = 0;
  bool Stopped = true;
  bool Posted = false;
  bool Resync = false;
  int32_t Interval = 15;
  TAnimatorTick OnTick;
  // Called for each stall: its length and what the main thread did in it
  // (DescribeFrameWork).
  std::function<void(uint32_t ms, const UnicodeString& work)> OnStall;
  // Called while the pump rests, before it sleeps, for a short piece of
  // work done ahead of the frame that would need it (pictures sent to the
  // device); true when more waits: the pump calls again while the rest
  // leaves time for it.
  std::function<bool()> OnSpareTime;
  std::function<void()> OnStateChange;
  // Whether the frames' presents wait for the display's vertical blank: a
  // frame is then late when it missed a blank (longer than one and a half
  // display periods), not when it took longer than Interval.
  std::function<bool()> PacedByDisplay;
  int32_t RefreshRate = 60;

  // Frames run; frames that took longer than the interval; frames that took
  // at least max(3 x interval, 50) ms (their time does not move the show).
  int64_t Frames = 0;
  int64_t LateFrames = 0;
  int64_t Stalls = 0;
  // Ticks that drew nothing.
  int64_t IdleFrames = 0;
  // Rests over a picture known to stay (a tick's StillMs).
  int64_t QuietRests = 0;

 protected:
  void Dispose() override;

 private:
  void PumpEvent(TRefObject* sender, int32_t eventId, TRefObject* param);
  // Dispatches what arrives until the clock reaches dueMs, sleeping between;
  // with endOnArrival it dispatches nothing and returns false as soon as
  // something waits.
  bool RestUntil(double dueMs, bool endOnArrival = false);
  // The rest after a tick (begun at tickMs) over a picture that stays for
  // stillMs; false when there is none to take.
  bool RestWhileQuiet(double tickMs, double stillMs);

  // Regular ticks until then: something arrived in a quiet rest.
  double RegularUntil = -1e300;
  void Forget();
};
