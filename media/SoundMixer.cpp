#include "media/SoundMixer.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr uint64_t OneFrame = uint64_t(1) << 32;

template <int Bits, int Channels>
inline void ReadFrame(const uint8_t* data, uint32_t frame, int32_t& left, int32_t& right) {
  if constexpr (Bits == 16) {
    const int16_t* p = reinterpret_cast<const int16_t*>(data) + size_t(frame) * Channels;
    left = p[0];
    right = Channels == 2 ? p[1] : left;
  } else {
    const uint8_t* p = data + size_t(frame) * Channels;
    left = (int32_t(p[0]) - 128) * 256;
    right = Channels == 2 ? (int32_t(p[1]) - 128) * 256 : left;
  }
}
}  // namespace

// TMixerBuffer

bool TMixerBuffer::CanPlay(const TWaveFormatEx& format) {
  return format.FormatTag == WAVE_FORMAT_PCM && (format.Channels == 1 || format.Channels == 2) &&
         (format.BitsPerSample == 8 || format.BitsPerSample == 16) && format.SamplesPerSec >= 1000 &&
         format.SamplesPerSec <= 384000 && format.BlockAlign == format.Channels * format.BitsPerSample / 8;
}

void TMixerBuffer::Create(TSoundMixer* mixer, const TWaveFormatEx& format, uint32_t bytes, bool silent) {
  TSoundBuffer::Create();
  Mixer = TRef<TSoundMixer>::Share(mixer);
  Format = format;
  Size = bytes;
  Frames = bytes / format.BlockAlign;
  Silent = silent;
  Data = std::make_unique<uint8_t[]>(bytes);
  std::fill_n(Data.get(), bytes, uint8_t(format.BitsPerSample == 8 ? 128 : 0));
  Step = (uint64_t(format.SamplesPerSec) << 32) / TSoundMixer::Rate;
  // The device reads a period ahead, and never less than 10 ms.
  uint64_t periodFrames = (uint64_t(mixer->GetPeriodFrames()) * format.SamplesPerSec + TSoundMixer::Rate - 1) /
                          TSoundMixer::Rate;
  uint64_t leadFrames = std::max<uint64_t>(periodFrames, (format.SamplesPerSec + 99) / 100);
  leadFrames = std::min<uint64_t>(leadFrames, Frames - 1);
  LeadBytes = uint32_t(leadFrames) * format.BlockAlign;
}

void TMixerBuffer::Dispose() {
  if (Mixer) Stop();
  Mixer.reset();
  Data.reset();
  TSoundBuffer::Dispose();
}

bool TMixerBuffer::Lock(uint32_t offset, uint32_t bytes, TSoundRegion& first, TSoundRegion& second) {
  first = {};
  second = {};
  if (offset >= Size || bytes > Size) return false;
  first = {Data.get() + offset, std::min(bytes, Size - offset)};
  if (first.Bytes < bytes) second = {Data.get(), bytes - first.Bytes};
  return true;
}

void TMixerBuffer::Unlock(const TSoundRegion&, const TSoundRegion&) {
  Published.fetch_add(1, std::memory_order_release);
}

void TMixerBuffer::Play() {
  if (!Playing.exchange(true)) Mixer->AddPlaying(this);
}

void TMixerBuffer::Stop() {
  if (Playing.exchange(false)) Mixer->RemovePlaying(this);
}

void TMixerBuffer::GetCurrentPosition(uint32_t& play, uint32_t& write) {
  play = PlayFrame.load(std::memory_order_acquire) * Format.BlockAlign;
  write = (play + LeadBytes) % Size;
}

void TMixerBuffer::SetCurrentPosition(uint32_t play) {
  PlayFrame.store(play % Size / Format.BlockAlign, std::memory_order_release);
}

void TMixerBuffer::SetVolume(int32_t volume) {
  volume = std::clamp(volume, int32_t(SoundVolumeMin), int32_t(SoundVolumeMax));
  Volume = volume;
  // Hundredths of a decibel: the amplitude factor is 10^(v / 2000).
  Gain = volume <= SoundVolumeMin ? 0 : int32_t(std::lround(std::pow(10.0, volume / 2000.0) * 65536.0));
}

template <int Bits, int Channels>
void TMixerBuffer::MixFormat(int32_t* sum, uint32_t frames, uint32_t& frame, uint32_t& phase, int32_t gain) {
  const uint8_t* data = Data.get();
  int32_t left, right;
  if (Step == OneFrame) {
    for (uint32_t i = 0; i < frames; ++i) {
      ReadFrame<Bits, Channels>(data, frame, left, right);
      sum[2 * i] += (left * gain) >> 16;
      sum[2 * i + 1] += (right * gain) >> 16;
      if (++frame == Frames) frame = 0;
    }
    return;
  }
  // Linear interpolation between neighbouring frames; the phase
  // accumulator carries the fraction from one render to the next.
  int32_t nextLeft, nextRight;
  for (uint32_t i = 0; i < frames; ++i) {
    uint32_t next = frame + 1 == Frames ? 0 : frame + 1;
    ReadFrame<Bits, Channels>(data, frame, left, right);
    ReadFrame<Bits, Channels>(data, next, nextLeft, nextRight);
    int32_t f = int32_t(phase >> 17);  // 15 bits
    left += ((nextLeft - left) * f) >> 15;
    right += ((nextRight - right) * f) >> 15;
    sum[2 * i] += (left * gain) >> 16;
    sum[2 * i + 1] += (right * gain) >> 16;
    uint64_t position = uint64_t(phase) + Step;
    phase = uint32_t(position);
    frame += uint32_t(position >> 32);
    while (frame >= Frames) frame -= Frames;
  }
}

void TMixerBuffer::MixInto(int32_t* sum, uint32_t frames) {
  Published.load(std::memory_order_acquire);
  uint32_t start = PlayFrame.load(std::memory_order_acquire);
  uint32_t frame = start;
  int32_t gain = Gain.load(std::memory_order_relaxed);
  if (Silent || gain == 0) {
    uint64_t position = uint64_t(Phase) + uint64_t(frames) * Step;
    Phase = uint32_t(position);
    frame = uint32_t((uint64_t(start) + (position >> 32)) % Frames);
  } else if (Format.BitsPerSample == 16) {
    if (Format.Channels == 2)
      MixFormat<16, 2>(sum, frames, frame, Phase, gain);
    else
      MixFormat<16, 1>(sum, frames, frame, Phase, gain);
  } else {
    if (Format.Channels == 2)
      MixFormat<8, 2>(sum, frames, frame, Phase, gain);
    else
      MixFormat<8, 1>(sum, frames, frame, Phase, gain);
  }
  // A position set meanwhile by another thread wins.
  PlayFrame.compare_exchange_strong(start, frame, std::memory_order_release);
}

// TSoundMixer

void TSoundMixer::Create(uint32_t periodFrames) {
  TSoundAPI::Create();
  PeriodFrames = std::max<uint32_t>(periodFrames, 1);
}

void TSoundMixer::Dispose() {
  {
    std::lock_guard guard(Registry);
    PlayingBuffers.clear();
  }
  Snapshot.clear();
  TSoundAPI::Dispose();
}

TRef<TSoundBuffer> TSoundMixer::CreateSoundBuffer(const TWaveFormatEx& format, uint32_t bytes, bool silent) {
  if (!TMixerBuffer::CanPlay(format) || bytes == 0 || bytes % format.BlockAlign != 0 || bytes / format.BlockAlign < 2)
    return nullptr;
  return New<TMixerBuffer>(this, format, bytes, silent);
}

void TSoundMixer::AddPlaying(TMixerBuffer* buffer) {
  std::lock_guard guard(Registry);
  PlayingBuffers.push_back(TRef<TMixerBuffer>::Share(buffer));
  Version.fetch_add(1, std::memory_order_release);
}

void TSoundMixer::RemovePlaying(TMixerBuffer* buffer) {
  TRef<TMixerBuffer> removed;  // released after the lock
  std::lock_guard guard(Registry);
  auto it = std::find_if(PlayingBuffers.begin(), PlayingBuffers.end(),
                         [buffer](const TRef<TMixerBuffer>& b) { return b.get() == buffer; });
  if (it == PlayingBuffers.end()) return;
  removed = std::move(*it);
  PlayingBuffers.erase(it);
  Version.fetch_add(1, std::memory_order_release);
}

size_t TSoundMixer::PlayingCount() {
  std::lock_guard guard(Registry);
  return PlayingBuffers.size();
}

void TSoundMixer::Render(int16_t* output, uint32_t frames) {
  if (Version.load(std::memory_order_acquire) != SnapshotVersion) {
    std::vector<TRef<TMixerBuffer>> fresh;
    {
      std::lock_guard guard(Registry);
      fresh = PlayingBuffers;
      SnapshotVersion = Version.load();
    }
    Snapshot.swap(fresh);  // the old snapshot is released outside the lock
  }
  Sum.assign(size_t(frames) * 2, 0);
  for (const auto& buffer : Snapshot)
    if (buffer->IsPlaying()) buffer->MixInto(Sum.data(), frames);
  for (size_t i = 0; i < Sum.size(); ++i) output[i] = int16_t(std::clamp(Sum[i], -32768, 32767));
}
