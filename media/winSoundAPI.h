// The sound output the wave-out device plays through: one output device of
// the process (44100 Hz, stereo, 16 bits) mixing secondary buffers, each a
// looping ring of PCM in its own format with a play cursor and a write
// cursor. The platform layer installs the implementation; without one, or
// when its device does not open, there is no sound and the device reports
// itself not ready. Tests install a mixer they render by hand
// (tests/media/ManualSound.h).
#pragma once

#include <cstdint>

#include "core/SysObj.h"
#include "media/LocalBuffer.h"

// One part of a locked ring range.
struct TSoundRegion {
  uint8_t* Data = nullptr;
  uint32_t Bytes = 0;
};

// Volumes are hundredths of a decibel: 0 is the data as written, -10000
// silence.
enum : int32_t { SoundVolumeMin = -10000, SoundVolumeMax = 0 };

class TSoundBuffer : public TRefObject {
 public:
  // The ring's range from offset for bytes: one region, or two when it
  // crosses the end (second starts at offset 0). False for a range outside
  // the ring. Writing ahead of the write cursor is safe while playing.
  virtual bool Lock(uint32_t offset, uint32_t bytes, TSoundRegion& first, TSoundRegion& second) = 0;
  // Publishes what was written to the mixing thread.
  virtual void Unlock(const TSoundRegion& first, const TSoundRegion& second) = 0;
  // Plays the ring in a loop from the play cursor; heard until Stop.
  virtual void Play() = 0;
  virtual void Stop() = 0;
  virtual bool IsPlaying() = 0;
  // Byte offsets in the ring: where the device reads now, and the first
  // byte that may still be written (one device period ahead, whole frames).
  virtual void GetCurrentPosition(uint32_t& play, uint32_t& write) = 0;
  virtual void SetCurrentPosition(uint32_t play) = 0;
  virtual int32_t GetVolume() = 0;
  // Clamped to SoundVolumeMin..SoundVolumeMax.
  virtual void SetVolume(int32_t volume) = 0;
};

class TSoundAPI : public TRefObject {
 public:
  // Opens the output device on first use; false when there is none.
  virtual bool OpenDevice() = 0;
  // A ring of bytes of PCM (8 or 16 bits, 1 or 2 channels, any rate),
  // filled with silence, stopped at offset 0. A silent ring is never heard:
  // only its play cursor moves (a clock). Null for a format that cannot be
  // played or a size that is not a whole number of frames.
  virtual TRef<TSoundBuffer> CreateSoundBuffer(const TWaveFormatEx& format, uint32_t bytes, bool silent) = 0;
  // Milliseconds until the device next takes frames: a buffer started now
  // is heard from then. 0 when not known. Any thread.
  virtual double MsToNextMix() { return 0; }
  // Milliseconds from a mix to its sound being heard (the device's buffer);
  // 0 when not known. Any thread.
  virtual double OutputLatencyMs() { return 0; }
};

// The process's output: installed (not owned) by the platform's sound unit,
// which keeps it; whoever makes buffers on it holds a reference as well, so
// the output outlives its buffers.
extern TSoundAPI* SoundAPIClass;
// SoundAPIClass, or the stand-in without a device (OpenDevice answers
// false) while none is installed.
TSoundAPI& SoundAPI();
