// The mixer behind the sound output: secondary buffers summed into one
// stream of 44100 Hz stereo 16-bit frames. Buffers are released before
// their mixer. Render mixes the next frames of
// every playing buffer and moves their play cursors; the platform's device
// calls it from its audio callback, tests call it by hand and get exact
// cursors.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "media/winSoundAPI.h"

class TSoundMixer;

class TMixerBuffer : public TSoundBuffer {
 public:
  void Create(TSoundMixer* mixer, const TWaveFormatEx& format, uint32_t bytes, bool silent);

  bool Lock(uint32_t offset, uint32_t bytes, TSoundRegion& first, TSoundRegion& second) override;
  void Unlock(const TSoundRegion& first, const TSoundRegion& second) override;
  void Play() override;
  void Stop() override;
  bool IsPlaying() override { return Playing.load(); }
  void GetCurrentPosition(uint32_t& play, uint32_t& write) override;
  void SetCurrentPosition(uint32_t play) override;
  int32_t GetVolume() override { return Volume.load(); }
  void SetVolume(int32_t volume) override;

  // Mixing thread only: adds frames of this ring, converted to the
  // device's rate and scaled by its volume, to sum (two int32 per frame)
  // and moves the play cursor. scratch: the mixer's working space.
  void MixInto(int32_t* sum, uint32_t frames, std::vector<int32_t>& scratch);

  static bool CanPlay(const TWaveFormatEx& format);

 protected:
  void Dispose() override;

 private:
  friend class TSoundMixer;
  template <int Bits, int Channels>
  void Widen(int32_t* out, uint32_t frame, uint32_t count, int32_t gain);

  // Not held: a reference released on the mixing thread must never end
  // the mixer there (closing the device from its own callback).
  TSoundMixer* Mixer = nullptr;
  TWaveFormatEx Format;
  std::unique_ptr<uint8_t[]> Data;
  uint32_t Size = 0;
  uint32_t Frames = 0;
  uint32_t LeadBytes = 0;  // write cursor - play cursor
  uint64_t Step = 0;       // source frames per device frame, 32.32
  bool Silent = false;
  uint32_t Phase = 0;  // mixing thread only: fraction of a source frame

  std::atomic<bool> Playing{false};
  std::atomic<uint32_t> PlayFrame{0};
  std::atomic<int32_t> Volume{0};
  std::atomic<int32_t> Gain{65536};  // 16.16
  std::atomic<uint32_t> Published{0};
};

class TSoundMixer : public TSoundAPI {
 public:
  static constexpr uint32_t Rate = 44100;

  // period: frames the device asks for at a time (the write cursor's lead).
  void Create(uint32_t periodFrames = 512);

  // Nothing to open: the caller renders.
  bool OpenDevice() override { return true; }
  TRef<TSoundBuffer> CreateSoundBuffer(const TWaveFormatEx& format, uint32_t bytes, bool silent) override;

  // The next frames of output (interleaved left, right). One thread at a
  // time.
  void Render(int16_t* output, uint32_t frames);
  uint32_t GetPeriodFrames() const { return PeriodFrames; }
  // From the last render on: the next one follows it by its length.
  double MsToNextMix() override;
  // Buffers between Play and Stop.
  size_t PlayingCount();

 protected:
  void Dispose() override;

 private:
  friend class TMixerBuffer;
  void AddPlaying(TMixerBuffer* buffer);
  void RemovePlaying(TMixerBuffer* buffer);

  uint32_t PeriodFrames = 512;
  // Held only to add or remove a buffer and to copy the list.
  std::mutex Registry;
  std::vector<TRef<TMixerBuffer>> PlayingBuffers;
  std::atomic<uint32_t> Version{0};
  // When the last render began and when the next is due (steady clock, ns;
  // 0 before the first render).
  std::atomic<int64_t> NextRenderNs{0};

  // Mixing thread only.
  std::vector<TRef<TMixerBuffer>> Snapshot;
  uint32_t SnapshotVersion = 0;
  std::vector<int32_t> Sum;
  std::vector<int32_t> Scratch;
};
