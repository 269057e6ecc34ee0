// The sound output on SDL2: one audio device of the process (44100 Hz,
// 16-bit stereo, 512 frames per period) whose callback renders the mixer.
// The device opens on first use; when it does not open (no sound card, no
// driver) the output stays closed and music does not play.
#pragma once

#include <cstdint>
#include <mutex>

#include "media/SoundMixer.h"

class THostSoundAPI : public TSoundMixer {
 public:
  void Create();
  bool OpenDevice() override;
  // Closes the device (no more callbacks); buffers stay usable but silent.
  void CloseDevice();

 protected:
  void Dispose() override;

 private:
  static void Callback(void* self, uint8_t* stream, int length);

  std::mutex OpenLock;
  uint32_t Device = 0;
  bool Tried = false;
  bool Opened = false;
};

void InitHostSoundOutput();
void DoneHostSoundOutput();
