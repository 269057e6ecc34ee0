#include "media/winTimerChannel.h"

#include <algorithm>
#include <cmath>

#include "core/kvTimer2.h"
#include "media/WavConverter.h"
#include "media/winWaveOutDevice.h"

void TwinTimerChannel::Create(TWaveOutDevice* device) {
  TTimerChannel::Create();
  auto* win = dynamic_cast<TWinWaveOutDevice*>(device);
  if (!win) throw EWaveOutError(u"WaveOutDevice is not TwinWaveOutDevice");
  Sound = TRef<TSoundAPI>::Share(win->GetSound());
  WatchIntervalMs = win->WatchIntervalMs;
  AnchorLocked(GetTimeMs(), 0);
  if (Sound) SoundBuffer = Sound->CreateSoundBuffer(StandardPcmFormat, BufferBytes, true);
  if (!SoundBuffer) throw EWaveOutError(u"SoundBuffer = nil");
}

void TwinTimerChannel::Dispose() {
  if (Playing) Stop();
  EndWatchThread();
  if (!LeftRunning) {
    SoundBuffer.reset();
    Sound.reset();
  }
  TTimerChannel::Dispose();
}

uint32_t TwinTimerChannel::GetTime() {
  if (WaitingForStart.load()) return 0;
  std::lock_guard guard(Lock);
  return uint32_t(int64_t(std::floor(ClockAtLocked(GetTimeMs()))));
}

void TwinTimerChannel::SetTime(uint32_t ms) {
  std::lock_guard guard(Lock);
  BaseMs = KeptMs = ms;
  AnchorLocked(GetTimeMs(), ms);
}

double TwinTimerChannel::ClockAtLocked(int64_t now) const {
  const double elapsed = double(now - AnchorNowMs);
  // What is owed goes back within GiveBackMs, in whole milliseconds as the
  // clock reads; owing more, the clock stands still until it is even.
  const double given = OwedMs >= GiveBackMs ? elapsed : std::floor(elapsed * OwedMs / GiveBackMs);
  return AnchorTime + elapsed - std::min(given, OwedMs);
}

void TwinTimerChannel::AnchorLocked(int64_t now, double time) {
  AnchorNowMs = now;
  AnchorTime = time;
  OwedMs = 0;
}

uint32_t TwinTimerChannel::DeviceTimeLocked() {
  if (!SoundBuffer) return 0;
  if (!Playing) return KeptMs;
  if (LastCursor == -1) return BaseMs;
  // The ring moves a period at a time: between its moves the sound plays
  // on, up to a limit past which the device has stalled.
  const int64_t now = GetTimeMs();
  if (now - LastMoveSeenMs > MaxPlayOnMs) return uint32_t(int64_t(std::floor(CursorTimeLocked() + MaxPlayOnMs)));
  return uint32_t(int64_t(std::floor(double(now) + MoveOffsetMs)));
}

double TwinTimerChannel::CursorTimeLocked() const { return double(BaseMs) + double(LastCursor) / 176.4; }

void TwinTimerChannel::NoteMoveLocked(int64_t now) {
  // A move seen now came after the tick before, which did not see it: the
  // sound's place lies between the two. Of the moves seen lately, the one
  // seen soonest after it came tells the most; that estimate drifts down
  // slowly so that a device a little slower than this clock is followed.
  const double seen = CursorTimeLocked() - double(now);
  const double latest = CursorTimeLocked() - double(PrevTickMs);
  if (LastMoveSeenMs < 0 || now - LastMoveSeenMs > MaxPlayOnMs)
    MoveOffsetMs = seen;
  else
    MoveOffsetMs = std::clamp(MoveOffsetMs - OffsetDriftPerMs * double(now - LastMoveSeenMs), seen, latest);
  LastMoveSeenMs = now;
}

uint32_t TwinTimerChannel::DeviceTime() {
  std::lock_guard guard(Lock);
  return DeviceTimeLocked();
}

void TwinTimerChannel::Play() {
  if (!SoundBuffer || Playing) return;
  Playing = true;
  SoundBuffer->Play();
  WaitingForStart = false;
  SetTime(KeptMs);
  Tick();
  WaitingForStart = true;
  WatchThread = std::make_unique<TDSEventThread>(nullptr, [this] { Tick(); }, WatchIntervalMs);
  WatchThread->Resume();
}

void TwinTimerChannel::Tick() {
  if (!SoundBuffer) return;
  std::lock_guard guard(Lock);
  uint32_t play, write;
  if (WaitingForStart) {
    SoundBuffer->GetCurrentPosition(play, write);
    if (play == 0) return;
    // Sound is moving: the clock restarts at the kept time now.
    LastCursor = int32_t(play);
    LastMoveSeenMs = -1;
    PrevTickMs = GetTimeMs();
    NoteMoveLocked(PrevTickMs);
    AnchorLocked(GetTimeMs(), KeptMs);
    DeviceOffset = int32_t(DeviceTimeLocked() - KeptMs);
    WaitingForStart = false;
  }
  // The ring's position every tick, so that the clock follows the sound's
  // place (not only its rate): half of what it is off by each tick closes
  // a gap within a few ticks (a stall of the device, a start that came
  // late) and halves the jitter of the ring's steps. A clock ahead of the
  // ring slows down instead of stepping back: a picture timed by it would
  // show an earlier frame again.
  SoundBuffer->GetCurrentPosition(play, write);
  const int64_t now = GetTimeMs();
  if (int32_t(play) != LastCursor) {
    if (LastCursor == -1) LastMoveSeenMs = -1;
    if (LastCursor != -1 && int32_t(play) < LastCursor) BaseMs += 2000;
    LastCursor = int32_t(play);
    NoteMoveLocked(now);
  }
  PrevTickMs = now;
  const double clock = ClockAtLocked(now);
  const int32_t ahead = int32_t(DeviceTimeLocked() - uint32_t(DeviceOffset) - uint32_t(int64_t(std::floor(clock))));
  const int32_t step = ahead / 2 != 0 ? ahead / 2 : ahead;
  if (step >= 0) {
    AnchorLocked(now, clock + step);
  } else {
    // A tick that comes late finds the clock back at full speed once it
    // has given back its half.
    AnchorLocked(now, clock);
    OwedMs = -step;
  }
}

void TwinTimerChannel::EndWatchThread() {
  if (!WatchThread) return;
  if (!WatchThread->Finish(1000) && !LeftRunning) {
    // Its tick still reads this object: keep the memory.
    LeftRunning = true;
    AddRef();
  }
  WatchThread.reset();
}

void TwinTimerChannel::Stop() {
  if (!SoundBuffer) return;
  {
    std::lock_guard guard(Lock);
    KeptMs = DeviceTimeLocked();
  }
  Playing = false;
  EndWatchThread();
  std::lock_guard guard(Lock);
  SoundBuffer->Stop();
  SoundBuffer->SetCurrentPosition(0);
  LastCursor = -1;
}
