/*
 * Software mixer. Each TMixerBuffer owns a ring of PCM bytes written through Lock and Unlock. Play
 * and Stop add or remove it from the mixer's list under Registry and bump Version. Render, on one
 * thread, recopies that list into Snapshot only when Version changed. Each playing buffer widens
 * its next source frames to gain-scaled 32-bit samples, steps through them at its 32.32 rate and
 * adds them to a stereo sum, which is clamped to 16 bits. Play cursors are atomics shared between
 * the mixing thread and SetCurrentPosition.
 */
#include "media/SoundMixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
// One source frame in 32.32 fixed point.
constexpr uint64_t OneFrame = uint64_t(1) << 32;

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// TMixerBuffer

bool TMixerBuffer::CanPlay(const TWaveFormatEx& format) {
  // Only the layouts Widen handles: PCM, 8 or 16 bits, mono or stereo, 1000 to 384000 Hz, and
  // tightly packed frames.
  return format.FormatTag == WAVE_FORMAT_PCM && (format.Channels == 1 || format.Channels == 2) &&
         (format.BitsPerSample == 8 || format.BitsPerSample == 16) && format.SamplesPerSec >= 1000 &&
         format.SamplesPerSec <= 384000 && format.BlockAlign == format.Channels * format.BitsPerSample / 8;
}

void TMixerBuffer::Create(TSoundMixer* mixer, const TWaveFormatEx& format, uint32_t bytes, bool silent) {
  TSoundBuffer::Create();
  Mixer = mixer;
  Format = format;
  Size = bytes;
  // Example: two seconds of 44100 Hz stereo 16-bit is 352800 bytes, 88200 frames.
  Frames = bytes / format.BlockAlign;
  Silent = silent;
  // Written once, with silence: a two-second ring is made with every
  // player, on the thread that opens the show.
  Data = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  // Silence is 128 for unsigned 8-bit samples and 0 for signed 16-bit ones.
  std::fill_n(Data.get(), bytes, uint8_t(format.BitsPerSample == 8 ? 128 : 0));
  // Example: 22050 Hz gives 0x80000000, half a source frame per device frame; 44100 Hz gives
  // exactly OneFrame, which MixInto adds without interpolating.
  Step = (uint64_t(format.SamplesPerSec) << 32) / TSoundMixer::Rate;
  // The device reads a period ahead, and never less than 10 ms.
  uint64_t periodFrames = (uint64_t(mixer->GetPeriodFrames()) * format.SamplesPerSec + TSoundMixer::Rate - 1) /
                          TSoundMixer::Rate;
  // Example: a 512-frame period at 22050 Hz needs ceil(512*22050/44100) = 256 frames, more than 10
  // ms (221), so the lead is 256 frames.
  uint64_t leadFrames = std::max<uint64_t>(periodFrames, (format.SamplesPerSec + 99) / 100);
  // Kept below the ring's length; CreateSoundBuffer's two-frame minimum keeps this at least 1.
  leadFrames = std::min<uint64_t>(leadFrames, Frames - 1);
  LeadBytes = uint32_t(leadFrames) * format.BlockAlign;
}

void TMixerBuffer::Dispose() {
  // Stop runs while Mixer is still set, since it reaches the mixer's list through it.
  if (Mixer) Stop();
  Mixer = nullptr;
  Data.reset();
  TSoundBuffer::Dispose();
}

bool TMixerBuffer::Lock(uint32_t offset, uint32_t bytes, TSoundRegion& first, TSoundRegion& second) {
  first = {};
  second = {};
  // Example: Size 1000, offset 900, bytes 300 gives 100 bytes at 900 and 200 wrapped to 0.
  if (offset >= Size || bytes > Size) return false;
  first = {Data.get() + offset, std::min(bytes, Size - offset)};
  if (first.Bytes < bytes) second = {Data.get(), bytes - first.Bytes};
  return true;
}

void TMixerBuffer::Unlock(const TSoundRegion&, const TSoundRegion&) {
  // This release pairs with the acquire in MixInto, so bytes written between Lock and Unlock are
  // seen by the mixing thread.
  Published.fetch_add(1, std::memory_order_release);
}

void TMixerBuffer::Play() {
  // The exchange registers the buffer once, however often Play is called.
  if (!Playing.exchange(true)) Mixer->AddPlaying(this);
}

void TMixerBuffer::Stop() {
  if (Playing.exchange(false)) Mixer->RemovePlaying(this);
}

void TMixerBuffer::GetCurrentPosition(uint32_t& play, uint32_t& write) {
  // Byte cursors are frame times BlockAlign, so they always fall on whole frames.
  play = PlayFrame.load(std::memory_order_acquire) * Format.BlockAlign;
  write = (play + LeadBytes) % Size;
}

void TMixerBuffer::SetCurrentPosition(uint32_t play) {
  // Wrapped into the ring, then rounded down to a whole frame.
  PlayFrame.store(play % Size / Format.BlockAlign, std::memory_order_release);
}

void TMixerBuffer::SetVolume(int32_t volume) {
  volume = std::clamp(volume, int32_t(SoundVolumeMin), int32_t(SoundVolumeMax));
  Volume = volume;
  // Hundredths of a decibel: the amplitude factor is 10^(v / 2000).
  Gain = volume <= SoundVolumeMin ? 0 : int32_t(std::lround(std::pow(10.0, volume / 2000.0) * 65536.0));
}

// count frames from frame on (not across the end), as 32-bit samples
// scaled by gain (16.16), Channels a frame.
template <int Bits, int Channels>
void TMixerBuffer::Widen(int32_t* __restrict out, uint32_t frame, uint32_t count, int32_t gain) {
  uint32_t n = count * Channels;
  if constexpr (Bits == 16) {
    const int16_t* __restrict p = reinterpret_cast<const int16_t*>(Data.get()) + size_t(frame) * Channels;
    for (uint32_t i = 0; i < n; ++i) out[i] = (int32_t(p[i]) * gain) >> 16;
  } else {
    const uint8_t* __restrict p = Data.get() + size_t(frame) * Channels;
    // 8-bit samples are centred on 128 and raised to the 16-bit range: 255 becomes 127*256 = 32512
    // at unity gain.
    for (uint32_t i = 0; i < n; ++i) out[i] = ((int32_t(p[i]) - 128) * 256 * gain) >> 16;
  }
}

namespace {
// Adds frames of widened source to the stereo sum, stepping through the
// source by step (32.32) from phase with linear interpolation; mono feeds
// both sides.
template <int Channels>
void Interpolate(int32_t* __restrict sum, const int32_t* __restrict source, uint32_t frames, uint64_t position,
                 uint64_t step) {
  for (uint32_t i = 0; i < frames; ++i, position += step) {
    const int32_t* s = source + Channels * (position >> 32);
    // The fraction's top 15 bits weight the step from this frame to the next.
    int32_t f = int32_t(uint32_t(position) >> 17);  // 15 bits
    // s[Channels] is the next frame; MixInto widens advance + 2 frames, so it is always in the
    // scratch run.
    int32_t left = s[0] + (((s[Channels] - s[0]) * f) >> 15);
    if constexpr (Channels == 2) {
      sum[2 * i] += left;
      sum[2 * i + 1] += s[1] + (((s[3] - s[1]) * f) >> 15);
    } else {
      sum[2 * i] += left;
      sum[2 * i + 1] += left;
    }
  }
}
}  // namespace

void TMixerBuffer::MixInto(int32_t* __restrict sum, uint32_t frames, std::vector<int32_t>& scratch) {
  // Pairs with Unlock's release before the ring is read.
  Published.load(std::memory_order_acquire);
  uint32_t start = PlayFrame.load(std::memory_order_acquire);
  // Example: Phase 0, 512 frames, step 0x80000000 gives end 256<<32, so advance is 256.
  uint64_t end = uint64_t(Phase) + uint64_t(frames) * Step;  // 32.32 from start
  uint32_t advance = uint32_t(end >> 32);
  int32_t gain = Gain.load(std::memory_order_relaxed);
  // A silent or muted buffer reads no data but its cursor still moves.
  if (!Silent && gain != 0) {
    // The source frames this render reads (one more for interpolation),
    // widened into one run without the ring's wrap.
    uint32_t needed = advance + 2;
    uint32_t channels = Format.Channels;
    // Scratch only grows and is reused by every buffer in a render.
    if (scratch.size() < size_t(needed) * channels) scratch.resize(size_t(needed) * channels);
    int32_t* __restrict source = scratch.data();
    for (uint32_t done = 0, frame = start; done < needed;) {
      // Copies up to the ring's end, then continues from frame 0: from frame 88100 of 88200, 258
      // frames come as 100 then 158.
      uint32_t count = std::min(needed - done, Frames - frame);
      int32_t* out = source + done * channels;
      if (Format.BitsPerSample == 16) {
        if (channels == 2)
          Widen<16, 2>(out, frame, count, gain);
        else
          Widen<16, 1>(out, frame, count, gain);
      } else {
        if (channels == 2)
          Widen<8, 2>(out, frame, count, gain);
        else
          Widen<8, 1>(out, frame, count, gain);
      }
      done += count;
      frame = 0;
    }
    if (Step == OneFrame && channels == 2) {
      for (uint32_t i = 0; i < 2 * frames; ++i) sum[i] += source[i];
    } else if (Step == OneFrame) {
      for (uint32_t i = 0; i < frames; ++i) {
        sum[2 * i] += source[i];
        sum[2 * i + 1] += source[i];
      }
    } else if (channels == 2) {
      Interpolate<2>(sum, source, frames, Phase, Step);
    } else {
      Interpolate<1>(sum, source, frames, Phase, Step);
    }
  }
  // The fraction is kept so stepping continues without a jump in the next render.
  Phase = uint32_t(end);
  // The cursor moves by the whole source frames consumed.
  uint32_t frame = uint32_t((uint64_t(start) + advance) % Frames);
  // A position set meanwhile by another thread wins.
  PlayFrame.compare_exchange_strong(start, frame, std::memory_order_release);
}

// TSoundMixer

void TSoundMixer::Create(uint32_t periodFrames) {
  TSoundAPI::Create();
  PeriodFrames = std::max<uint32_t>(periodFrames, 1);
}

void TSoundMixer::Dispose() {
  // The list is taken under the lock; flags are cleared and references released outside it.
  std::vector<TRef<TMixerBuffer>> playing;
  {
    std::lock_guard guard(Registry);
    playing.swap(PlayingBuffers);
  }
  // A plain store, not Stop: the list is already empty, so RemovePlaying would find nothing.
  for (const auto& buffer : playing) buffer->Playing = false;
  playing.clear();
  Snapshot.clear();
  TSoundAPI::Dispose();
}

TRef<TSoundBuffer> TSoundMixer::CreateSoundBuffer(const TWaveFormatEx& format, uint32_t bytes, bool silent) {
  // At least two frames, so the write cursor's lead can be kept at one frame or more.
  if (!TMixerBuffer::CanPlay(format) || bytes == 0 || bytes % format.BlockAlign != 0 || bytes / format.BlockAlign < 2)
    return nullptr;
  return New<TMixerBuffer>(this, format, bytes, silent);
}

void TSoundMixer::AddPlaying(TMixerBuffer* buffer) {
  std::lock_guard guard(Registry);
  // The list holds a reference, so a playing buffer lives at least until it is removed.
  PlayingBuffers.push_back(TRef<TMixerBuffer>::Share(buffer));
  Version.fetch_add(1, std::memory_order_release);
}

void TSoundMixer::RemovePlaying(TMixerBuffer* buffer) {
  TRef<TMixerBuffer> removed;  // released after the lock
  std::lock_guard guard(Registry);
  auto it = std::find_if(PlayingBuffers.begin(), PlayingBuffers.end(),
                         [buffer](const TRef<TMixerBuffer>& b) { return b.get() == buffer; });
  // An unknown buffer changes nothing and leaves Version alone.
  if (it == PlayingBuffers.end()) return;
  removed = std::move(*it);
  PlayingBuffers.erase(it);
  Version.fetch_add(1, std::memory_order_release);
}

size_t TSoundMixer::PlayingCount() {
  std::lock_guard guard(Registry);
  return PlayingBuffers.size();
}

double TSoundMixer::MsToNextMix() {
  int64_t next = NextRenderNs.load(std::memory_order_relaxed);
  if (next == 0) return 0;
  // A render already due reads as 0 ms.
  return double(std::max<int64_t>(next - SteadyNs(), 0)) / 1e6;
}

void TSoundMixer::Render(int16_t* output, uint32_t frames) {
  // Example: 512 frames is 512e9/44100 ≈ 11,609,977 ns.
  NextRenderNs.store(SteadyNs() + int64_t(frames) * 1000000000 / Rate, std::memory_order_relaxed);
  // The lock is taken only when the list has changed since the last copy.
  if (Version.load(std::memory_order_acquire) != SnapshotVersion) {
    std::vector<TRef<TMixerBuffer>> fresh;
    {
      std::lock_guard guard(Registry);
      fresh = PlayingBuffers;
      // Read under the lock, so the copy and its version match; a later bump causes another copy.
      SnapshotVersion = Version.load();
    }
    Snapshot.swap(fresh);  // the old snapshot is released outside the lock
  }
  Sum.assign(size_t(frames) * 2, 0);
  for (const auto& buffer : Snapshot)
    if (buffer->IsPlaying()) buffer->MixInto(Sum.data(), frames, Scratch);
  const int32_t* __restrict sum = Sum.data();
  int16_t* __restrict out = output;
  for (uint32_t i = 0; i < 2 * frames; ++i) {
    int32_t v = sum[i];
    // Sums saturate: two 30000 samples make 60000, written as 32767.
    v = v < -32768 ? -32768 : v;
    out[i] = int16_t(v > 32767 ? 32767 : v);
  }
}
