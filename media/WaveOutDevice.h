// What the music player and its channels see of the sound output: the
// device, its looping ring buffers that a notification thread keeps
// filled through the owner's callbacks, and the timer channel (the
// sound-card clock).
#pragma once

#include <cstdint>
#include <functional>

#include "core/SysObj.h"
#include "media/LocalBuffer.h"

class TWaveOutBuffer;
class TTimerChannel;

class TWaveOutDevice : public TRefObject {
 public:
  // False when there is no sound output: no music plays.
  virtual bool IsReady() = 0;
  // A ring of two seconds of the format; null when it cannot be made.
  virtual TRef<TWaveOutBuffer> CreateBuffer(const TWaveFormatEx& format) = 0;
  virtual TRef<TTimerChannel> CreateTimerChannel() = 0;
};

class TWaveOutBuffer : public TRefObject {
 public:
  // (sender, region of the ring, its size in bytes); run on the buffer's
  // notification thread.
  using TFillEvent = std::function<void(TWaveOutBuffer* sender, uint8_t* data, uint32_t bytes)>;

  // Fills the first GetFillLimit bytes before playback starts.
  TFillEvent OnStart;
  // Rewrites queued data after StopFeeding (the owner fades it out).
  TFillEvent OnRewrite;
  // Appends new data behind the queued data.
  TFillEvent OnFill;

  virtual float GetVolume() = 0;
  virtual void SetVolume(float volume) = 0;
  // Starts the notification thread; the callbacks are set before. False
  // when the buffer could not be made (nothing will play or be called).
  virtual bool StartFeeding() = 0;
  // Asks for one rewrite of the queued data at the next tick, at once.
  virtual void StopFeeding() = 0;
  virtual uint32_t GetFillLimit() = 0;
  // From inside OnFill: the bytes queued before the end of the data being
  // written.
  virtual uint32_t GetQueuedBytes() = 0;
  // Milliseconds played.
  virtual uint32_t GetPlayTime() = 0;
  // Milliseconds from now until a ring started now is first heard.
  virtual double GetStartDelayMs() { return 0; }
  // The first part is written and the ring is in the output's mix: from
  // then on what OnStart wrote is heard. Any thread.
  virtual bool IsStarted() = 0;
};

class TTimerChannel : public TRefObject {
 public:
  // Milliseconds; readable from any thread without a lock.
  virtual uint32_t GetTime() = 0;
  virtual void SetTime(uint32_t ms) = 0;
  virtual bool IsPlaying() = 0;
  virtual void Play() = 0;
  virtual void Stop() = 0;
};

// Makes the output device; installed by unit winWaveOutDevice.
extern TRef<TWaveOutDevice> (*WaveOutDeviceFactory)();
