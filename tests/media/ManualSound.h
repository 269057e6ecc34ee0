// The sound output rendered by hand (exact cursors) and a millisecond
// clock the test moves, for the output device, its buffers and the timer
// channel.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/kvTimer2.h"
#include "media/SoundMixer.h"
#include "tests/support/PlatformFakes.h"

class TManualSound {
 public:
  explicit TManualSound(uint32_t periodFrames = 512) : Mixer(New<TSoundMixer>(periodFrames)) {}

  std::vector<int16_t> Render(uint32_t frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    Mixer->Render(out.data(), frames);
    return out;
  }

  TRef<TSoundMixer> Mixer;

 private:
  TInstalledAPI<TSoundAPI> Installed{SoundAPIClass, Mixer.get()};
};

// While it lives, the program's millisecond clock moves only by Advance.
class TManualClock {
 public:
  TManualClock() { Previous = SetTickSource(&Read); }
  ~TManualClock() { SetTickSource(Previous); }
  void Advance(uint32_t ms) { Ticks += ms; }

 private:
  static uint32_t Read() { return Ticks.load(); }
  static inline std::atomic<uint32_t> Ticks{1000};
  TTickSource Previous = nullptr;
};

// Waits up to 5 s for a condition another thread makes true.
template <class F>
bool WaitUntil(F condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}
