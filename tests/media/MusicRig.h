// The device player over the manual sound output, its rings ticked by
// hand, and music files made in memory (DC levels, ramps, tones) that the
// player's open-stream method hands out by name.
#pragma once

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "media/MusicChannel.h"
#include "media/winWaveOutDevice.h"
#include "tests/media/ManualSound.h"
#include "tests/media/WaveTestFiles.h"

// 16-bit PCM of frames frames, value(frame, channel).
template <class F>
std::vector<uint8_t> Wave16(uint32_t rate, uint16_t channels, uint32_t frames, F value) {
  std::vector<int16_t> samples;
  samples.reserve(size_t(frames) * channels);
  for (uint32_t f = 0; f < frames; ++f)
    for (uint16_t c = 0; c < channels; ++c) samples.push_back(int16_t(value(f, c)));
  TWaveLayout layout;
  layout.Channels = channels;
  layout.Rate = rate;
  return MakeWave(layout, Samples16(samples));
}

inline std::vector<uint8_t> DcWave(int16_t level, uint32_t ms) {
  return Wave16(44100, 2, 44100 * ms / 1000, [level](uint32_t, uint16_t) { return level; });
}

struct TMusicRig {
  TMusicRig() {
    SavedFactory = WaveOutDeviceFactory;
    WaveOutDeviceFactory = [] {
      auto device = New<TWinWaveOutDevice>();
      device->NotifyIntervalMs = INFINITE;
      device->WatchIntervalMs = INFINITE;
      return TRef<TWaveOutDevice>(std::move(device));
    };
    Player = New<TMusicPlayerClass>();
    Player->SetOnOpenStream([this](TRefObject*, const UnicodeString& name) -> TRef<TStream> {
      std::lock_guard guard(Lock);
      Opened.push_back(name);
      auto it = Files.find(name);
      if (it == Files.end()) return nullptr;
      auto stream = New<TMemoryStream>();
      stream->WriteData(it->second, 0, int32_t(it->second.size()));
      stream->SetPosition(0);
      return stream;
    });
  }
  ~TMusicRig() {
    Player.reset();
    WaveOutDeviceFactory = SavedFactory;
  }

  void Add(const UnicodeString& name, std::vector<uint8_t> bytes) {
    std::lock_guard guard(Lock);
    Files[name] = std::move(bytes);
  }

  static TWinWaveOutBuffer* Ring(TMusicChannel* channel) {
    return static_cast<TWinWaveOutBuffer*>(channel->GetBuffer());
  }
  // Waits until the ring of the music channel plays (its start routine ran).
  bool WaitPlaying(size_t count) {
    return WaitUntil([&] { return Sound.Mixer->PlayingCount() == count; });
  }

  TManualSound Sound;
  TRef<TWaveOutDevice> (*SavedFactory)() = nullptr;
  TRef<TMusicPlayerClass> Player;
  std::mutex Lock;
  std::map<UnicodeString, std::vector<uint8_t>> Files;
  std::vector<UnicodeString> Opened;
};
