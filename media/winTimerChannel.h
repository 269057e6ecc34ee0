// The sound-card clock: a silent two-second ring that plays in a loop while
// the clock runs. Its time is the millisecond clock, started when the ring
// really starts moving and then steered every 10 ms by half of its distance
// to the time the ring's play position implies, so that pictures and the
// channels timed by it follow the sound card's place. The ring's position
// moves a period at a time and is looked at every tick: its place is taken
// from the moves seen soonest after they came, not from the latest alone,
// which is up to a tick old. Behind the ring it
// steps forward; ahead of it, it slows down until it has given back that
// half: while it plays, its time never goes back.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/WaveOutDevice.h"
#include "media/winDSEventThread.h"
#include "media/winSoundAPI.h"

class TwinTimerChannel : public TTimerChannel {
 public:
  void Create(TWaveOutDevice* device);

  uint32_t GetTime() override;
  void SetTime(uint32_t ms) override;
  bool IsPlaying() override { return Playing.load(); }
  void Play() override;
  void Stop() override;

  // The watch thread's routine (public for tests that tick by hand).
  void Tick();

 protected:
  void Dispose() override;

 private:
  static constexpr uint32_t BufferBytes = 352800;
  static constexpr uint32_t MaxPlayOnMs = 100;
  uint32_t DeviceTime();
  uint32_t DeviceTimeLocked();
  double ClockAtLocked(int64_t now) const;
  double CursorTimeLocked() const;
  void NoteMoveLocked(int64_t now);
  void AnchorLocked(int64_t now, double time);
  void EndWatchThread();

  TRef<TSoundAPI> Sound;
  TRef<TSoundBuffer> SoundBuffer;
  int32_t LastCursor = -1;
  // The sound's place less the millisecond clock, from the ring's moves;
  // the tick that saw the last move, and the tick before any.
  double MoveOffsetMs = 0;
  int64_t LastMoveSeenMs = -1;
  int64_t PrevTickMs = 0;
  static constexpr double OffsetDriftPerMs = 0.02;
  std::mutex Lock;
  uint32_t BaseMs = 0;
  std::unique_ptr<TDSEventThread> WatchThread;
  uint32_t WatchIntervalMs = 10;
  std::atomic<bool> Playing{false};
  uint32_t KeptMs = 0;
  // The clock's time at AnchorNowMs; from there it runs at the millisecond
  // clock's rate, slowed until it has given back OwedMs.
  int64_t AnchorNowMs = 0;
  double AnchorTime = 0;
  double OwedMs = 0;
  static constexpr double GiveBackMs = 5;
  int32_t DeviceOffset = 0;
  std::atomic<bool> WaitingForStart{true};
  bool LeftRunning = false;
};
