// The sound output on SDL2: one audio device of the process (44100 Hz,
// 16-bit stereo, 512 frames per period) whose callback renders the mixer.
// The device opens on first use; when it does not open (no sound card, no
// driver) the output stays closed and music does not play. SDL's dummy
// driver drops the output and calls back late by the system's sleep slack:
// its rings move by the monotonic clock instead, as a sound card would.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/SoundMixer.h"

class THostSoundAPI : public TSoundMixer {
 public:
  void Create();
  bool OpenDevice() override;
  // Closes the device (no more callbacks); buffers stay usable but silent.
  void CloseDevice();
  // The device's buffer as SDL opened it.
  double OutputLatencyMs() override { return LatencyMs.load(); }

 protected:
  void Dispose() override;

 private:
  static void Callback(void* self, uint8_t* stream, int length);
  void RenderByClock(uint8_t* stream, int length);

  std::mutex OpenLock;
  uint32_t Device = 0;
  bool Tried = false;
  bool Opened = false;
  bool PacedByClock = false;
  std::atomic<double> LatencyMs{0};
  // Callback only.
  std::chrono::steady_clock::time_point PaceStart;
  uint64_t PacedFrames = 0;
  std::vector<int16_t> Scratch;
};

void InitHostSoundOutput();
void DoneHostSoundOutput();
