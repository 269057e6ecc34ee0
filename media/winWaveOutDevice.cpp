/*
 * Plays PCM through the installed sound output: each buffer owns a looping ring of about two
 * seconds, fed by its own TDSEventThread. StartRoutine fills the first three quarters through
 * OnStart and starts playback. Each Tick then applies a pending rewrite, fills behind the play
 * cursor through OnFill, and records the cursor for the play clock. FillLock guards the write
 * position and Closing against Dispose; ClockLock guards the cursor and time that GetPlayTime
 * reads from other threads.
 */
#include "media/winWaveOutDevice.h"

#include <algorithm>
#include <cmath>

#include "core/kvTimer2.h"
#include "media/winTimerChannel.h"

namespace {

// From a to b going forward around a ring.
uint32_t RingDistance(uint32_t a, uint32_t b, uint32_t size) { return b >= a ? b - a : size - (a - b); }
}  // namespace

// TWinWaveOutDevice

void TWinWaveOutDevice::Create() {
  TWaveOutDevice::Create();
  TSoundAPI& sound = SoundAPI();
  // If the device does not open, Sound stays null and Ready false, and buffers made later get no
  // ring.
  if (sound.OpenDevice()) {
    Sound = TRef<TSoundAPI>::Share(&sound);
    Ready = true;
  }
}

void TWinWaveOutDevice::Dispose() {
  Sound.reset();
  TWaveOutDevice::Dispose();
}

TRef<TWaveOutBuffer> TWinWaveOutDevice::CreateBuffer(const TWaveFormatEx& format) {
  // Two seconds of data: at 44100 Hz, 16-bit stereo, AvgBytesPerSec is 176400, so the ring is
  // 352800 bytes.
  auto buffer = New<TWinWaveOutBuffer>(this, 2 * format.AvgBytesPerSec, format);
  // A ring the output cannot make is no buffer: the caller makes no channel.
  if (!buffer->GetSoundBuffer()) return nullptr;
  return buffer;
}

TRef<TTimerChannel> TWinWaveOutDevice::CreateTimerChannel() { return New<TwinTimerChannel>(this); }

TRef<TWaveOutDevice> CreateWinWaveOutDevice() { return New<TWinWaveOutDevice>(); }

void InitWinWaveOutDevice() { WaveOutDeviceFactory = &CreateWinWaveOutDevice; }

void DoneWinWaveOutDevice() {
  // Clears the factory only if it is still this one, so a factory installed later is kept.
  if (WaveOutDeviceFactory == &CreateWinWaveOutDevice) WaveOutDeviceFactory = nullptr;
}

// TWinWaveOutBuffer

void TWinWaveOutBuffer::Create(TWaveOutDevice* device, uint32_t size, const TWaveFormatEx& format) {
  TWaveOutBuffer::Create();
  Format = format;
  // Whole frames, so that no region ever ends inside a frame.
  RingSize = WholeFrames(size);
  // At most half a second per fill, which is 88200 bytes in the example above.
  MaxFill = WholeFrames(format.AvgBytesPerSec / 2);
  auto* win = dynamic_cast<TWinWaveOutDevice*>(device);
  if (!win) throw EWaveOutError(u"WaveOutDevice is not TWinWaveOutDevice");
  NotifyIntervalMs = win->NotifyIntervalMs;
  Sound = TRef<TSoundAPI>::Share(win->GetSound());
  if (Sound && RingSize > 0) SoundBuffer = Sound->CreateSoundBuffer(format, RingSize, false);
}

void TWinWaveOutBuffer::Dispose() {
  {
    std::lock_guard guard(FillLock);
    // Stopping and setting Closing under FillLock means a Tick or StartRoutine waiting on the lock
    // returns without touching the ring.
    if (SoundBuffer) SoundBuffer->Stop();
    Closing = true;
  }
  if (EventThread && !EventThread->Finish(1000)) {
    // The thread still runs this object's tick (which now does nothing):
    // keep its memory.
    AddRef();
    TWaveOutBuffer::Dispose();
    return;
  }
  EventThread.reset();
  SoundBuffer.reset();
  Sound.reset();
  TWaveOutBuffer::Dispose();
}

uint32_t TWinWaveOutBuffer::WholeFrames(uint32_t bytes) const {
  // Example: 16-bit stereo with BlockAlign 0 gives a frame of 4 bytes, so 1003 rounds down to
  // 1000.
  uint32_t frame = Format.BlockAlign ? Format.BlockAlign : Format.Channels * Format.BitsPerSample / 8;
  return frame > 1 ? bytes - bytes % frame : bytes;
}

float TWinWaveOutBuffer::GetVolume() {
  float cached = CachedVolume.load();
  if (cached >= 0) return cached;
  int32_t v = SoundBuffer ? SoundBuffer->GetVolume() : 0;
  if (v == 0) return 1.0f;
  if (v <= SoundVolumeMin) return 0.0f;
  // Hundredths of a decibel become a linear gain, 600 per halving: -600 gives 0.5.
  return float(std::exp2(v / 600.0));
}

void TWinWaveOutBuffer::SetVolume(float volume) {
  CachedVolume = volume;
  int32_t v = SoundVolumeMin;
  // The inverse mapping: 0.5 gives -600, and anything that rounds below -10000 is clamped to
  // silence; 0 or less is silence.
  if (volume > 0) v = int32_t(std::clamp(std::lround(600.0 * std::log2(double(volume))), long(SoundVolumeMin), 0L));
  if (SoundBuffer) SoundBuffer->SetVolume(v);
}

bool TWinWaveOutBuffer::StartFeeding() {
  if (!SoundBuffer) return false;
  if (EventThread) return true;
  // The callbacks capture this, which is why Dispose keeps the object's memory when the thread
  // does not end.
  EventThread = std::make_unique<TDSEventThread>([this] { StartRoutine(); }, [this] { Tick(); }, NotifyIntervalMs);
  EventThread->Resume();
  return true;
}

void TWinWaveOutBuffer::StopFeeding() {
  // Only sets a flag; the rewrite runs on the thread's next tick, which Wake brings forward.
  RewriteRequested = true;
  if (EventThread) EventThread->Wake();
}

// Three quarters of the ring: 264600 bytes for the 352800-byte example.
uint32_t TWinWaveOutBuffer::GetFillLimit() { return WholeFrames(uint32_t(uint64_t(RingSize) * 3 / 4)); }

uint32_t TWinWaveOutBuffer::GetQueuedBytes() {
  if (!SoundBuffer) return 0;
  uint32_t play, write;
  SoundBuffer->GetCurrentPosition(play, write);
  uint32_t end = EndMark.load();
  // Counts from the play cursor forward to EndMark around the ring. Example: play 300000 and end
  // 10000 in 352800 gives 62800; an end equal to play counts as a full ring.
  return end > play ? end - play : end + RingSize - play;
}

uint32_t TWinWaveOutBuffer::GetWritePosition() {
  std::lock_guard guard(FillLock);
  return WritePosition;
}

uint32_t TWinWaveOutBuffer::GetPlayTime() {
  std::lock_guard guard(ClockLock);
  uint32_t time = BaseTimeMs;
  if (LastPlayCursor != -1) {
    uint32_t perTenMs = Format.AvgBytesPerSec / 100;
    // Example: at 176400 bytes per second, perTenMs is 1764, so cursor 17640 adds 100 ms. The
    // milliseconds since the last tick are then added on top.
    if (perTenMs) time += 10 * uint32_t(LastPlayCursor) / perTenMs;
    time += uint32_t(GetTimeMs()) - LastTickMs;
  }
  return time;
}

void TWinWaveOutBuffer::StartRoutine() {
  if (!SoundBuffer) return;
  uint32_t n = GetFillLimit();
  {
    std::lock_guard guard(FillLock);
    if (Closing) return;
    WritePosition = n;
    EndMark = 0;
  }
  TSoundRegion first, second;
  // A range from offset 0 shorter than the ring never wraps, so the first region holds all n
  // bytes.
  if (SoundBuffer->Lock(0, n, first, second)) {
    if (OnStart) OnStart(this, first.Data, first.Bytes);
    SoundBuffer->Unlock(first, second);
  }
  std::lock_guard guard(FillLock);
  if (Closing) return;
  // Closing is checked again because OnStart ran unlocked; a Dispose during the fill keeps the
  // ring from starting.
  SoundBuffer->Play();
  Started.store(true, std::memory_order_release);
}

void TWinWaveOutBuffer::Tick() {
  std::lock_guard guard(FillLock);
  if (Closing || !SoundBuffer) return;
  if (RewriteRequested.exchange(false)) Rewrite();
  if (Fill()) UpdateClock();
}

void TWinWaveOutBuffer::Rewrite() {
  uint32_t play, write;
  SoundBuffer->GetCurrentPosition(play, write);
  // A quarter of a second divided by ten, i.e. 25 ms of frames: 1102 × 2 × 2 = 4408 bytes for
  // 44100 Hz 16-bit stereo.
  uint32_t lead = Format.SamplesPerSec / 40 * (Format.BitsPerSample / 8) * Format.Channels;
  uint32_t start = (write + lead) % RingSize;
  if (start == WritePosition) return;
  // Only queued data is rewritten: a start at or past the end of the data
  // would reach round into the sound that is playing now. A write position
  // on the play cursor is a full ring.
  uint32_t queued = WritePosition == play ? RingSize : RingDistance(play, WritePosition, RingSize);
  if (RingDistance(play, start, RingSize) >= queued) return;
  uint32_t length = RingDistance(start, WritePosition, RingSize);
  TSoundRegion first, second;
  if (!SoundBuffer->Lock(start, length, first, second)) return;
  // The end of queued data moves back to where the rewrite starts, before the callback refills
  // from there.
  EndMark = start;
  if (OnRewrite) OnRewrite(this, first.Data, first.Bytes);
  if (second.Bytes) {
    EndMark = 0;
    if (OnRewrite) OnRewrite(this, second.Data, second.Bytes);
  }
  SoundBuffer->Unlock(first, second);
}

bool TWinWaveOutBuffer::Fill() {
  uint32_t play, write;
  SoundBuffer->GetCurrentPosition(play, write);
  // A write position on the play cursor means the ring is full; nothing is written, and Tick skips
  // the clock update.
  if (WritePosition == play) return false;
  // Example: write 300000 and play 100000 in 352800 gives 152800 free, capped at 88200.
  uint32_t free = WholeFrames(std::min(RingDistance(WritePosition, play, RingSize), MaxFill));
  if (free == 0) return true;
  TSoundRegion first, second;
  if (!SoundBuffer->Lock(WritePosition, free, first, second)) return true;
  EndMark = WritePosition + free;
  if (OnFill) OnFill(this, first.Data, first.Bytes);
  if (second.Bytes && OnFill) OnFill(this, second.Data, second.Bytes);
  SoundBuffer->Unlock(first, second);
  // After a wrap, the next write starts at the second region's length. From 300000, 88200 bytes
  // split into 52800 and 35400, so the position becomes 35400.
  WritePosition = (second.Bytes ? second.Bytes : WritePosition + first.Bytes) % RingSize;
  return true;
}

void TWinWaveOutBuffer::UpdateClock() {
  uint32_t play, write;
  SoundBuffer->GetCurrentPosition(play, write);
  std::lock_guard guard(ClockLock);
  LastTickMs = uint32_t(GetTimeMs());
  // A play cursor that moved back has wrapped the ring, so the base advances by the ring's two
  // seconds.
  if (LastPlayCursor != -1 && int32_t(play) < LastPlayCursor) BaseTimeMs += 2000;
  LastPlayCursor = int32_t(play);
}
